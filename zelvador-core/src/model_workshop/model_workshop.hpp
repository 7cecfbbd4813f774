// The model workshop: 3D models that coding agents build with a Blender
// script. Its jobs and their store (one job-state.json per job folder), the
// build report and the bank package of a job, and the build itself, which
// runs headless Blender with the builder script carried here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "error.hpp"
#include "runtime/runtime.hpp"

namespace zelvador::model_workshop {

// The triangle limit of every build, as the agent reads it.
inline constexpr int kMaxTriangles = 20000;
// The longest agent script a build takes, in bytes.
inline constexpr std::size_t kMaxScriptBytes = 262144;
// How long Blender may run one build.
inline constexpr std::chrono::seconds kBuildLimit{240};
// The most the job folders of one project take on the disk. A cube's files
// take under 2 MB, a detailed model's about 8 MB: this holds hundreds of
// models, and stops a script that fills its outputs from filling the disk.
inline constexpr std::uintmax_t kProjectDiskCap = 2ull << 30;

enum class ModelJobStatus : std::uint8_t { building, ready, failed, presented, accepted, changes_requested, declined };
constexpr auto codec_enum(codec::Of<ModelJobStatus>) {
  return codec::enum_texts("building", "ready", "failed", "presented", "accepted", "changes_requested", "declined");
}

struct ModelJob {
  std::string id;
  std::string project_id;
  std::optional<std::string> window_id;
  std::string name;
  ModelJobStatus status = ModelJobStatus::building;
  nlohmann::json report;  // the builder's report, null until a build finished
  std::optional<std::string> error;
  std::optional<std::string> base_job_id;
  std::string created_at;
  bool banked = false;
  // The job's folder; never written.
  std::filesystem::path folder;

  // The path of a file of the job's folder.
  std::filesystem::path file(std::string_view name) const { return folder / std::string(name); }
};
constexpr auto codec_record(codec::Of<ModelJob>) {
  using namespace codec;
  using R = ModelJob;
  return record<R>("ModelJob", required<&R::id>("id"), required<&R::project_id>("projectId"),
                   defaulted<&R::window_id>("windowId"), required<&R::name>("name"), required<&R::status>("status"),
                   required<&R::report>("report"), defaulted<&R::error>("error"),
                   defaulted<&R::base_job_id>("baseJobId"), required<&R::created_at>("createdAt"),
                   defaulted<&R::banked>("banked"));
}

// The reply of decide_model: the job after the decision and, for an
// accept, Studio's answer and the project path of the copied file, or the
// sentence that says why it was not copied (a link on its way).
struct ModelDecision {
  ModelJob job;
  std::optional<std::string> studio;
  std::optional<std::string> file;
  std::optional<std::string> not_copied;
};
constexpr auto codec_record(codec::Of<ModelDecision>) {
  using namespace codec;
  using R = ModelDecision;
  return record<R>("ModelDecision", required<&R::job>("job"), defaulted<&R::studio>("studio"),
                   defaulted<&R::file>("file"), defaulted<&R::not_copied>("notCopied"));
}

// The status as the agent reads it: "Building", "Ready", ...
std::string status_title(ModelJobStatus status);

// The jobs of the workshop: every job in memory, one job-state.json per job
// folder (root / project id / job id), and the one-build-at-a-time slot.
class ModelJobStore {
 public:
  // Reads every readable job below `root`; never fails, creates nothing. A
  // job saved while building loads as failed (in memory only).
  static std::shared_ptr<ModelJobStore> load(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  // A copy of the job with exactly this id.
  std::optional<ModelJob> get(const std::string& id) const;
  // Writes job-state.json (through a temporary file; a failure is ignored)
  // and puts a copy in the table.
  void save(const ModelJob& job);
  // Removes ready, failed, changes_requested and declined jobs created more
  // than `days` ago, with their folders, and the shaders kept for a window
  // that no build has used for as long.
  void prune(int days);
  // The bytes the project's folder takes on the disk (its blocks; links are
  // counted, never followed).
  std::uintmax_t project_bytes(const std::string& project_id) const;
  // Removes the failed jobs of the project's folder, then its declined ones,
  // oldest first, with their folders, until the folder takes at most `cap`
  // bytes or none is left; never the job `spare`, which a build is about to
  // start from. The bytes it takes then.
  std::uintmax_t make_room(const std::string& project_id, std::uintmax_t cap, std::string_view spare = {});
  // Accepted jobs not yet banked, oldest first.
  std::vector<ModelJob> jobs_to_bank() const;
  // The project's presented jobs, oldest first.
  std::vector<ModelJob> pending(const std::string& project_id) const;

  // Held by a build for its whole Blender run.
  class Slot {
   public:
    explicit Slot(ModelJobStore& store) : store_(&store) {}
    Slot(Slot&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    ModelJobStore* store_;
  };
  // Waits for the build slot.
  Slot acquire_build_slot();

  // Held by a decision on one job for its whole run, so that two answers to
  // one proposal go one after the other.
  std::unique_lock<std::mutex> lock_decision(const std::string& job_id);

 private:
  explicit ModelJobStore(std::filesystem::path root) : root_(std::move(root)) {}
  std::vector<ModelJob> sorted_matching(const std::function<bool(const ModelJob&)>& match) const;
  // The job's folder and its record, gone.
  void remove_job(const ModelJob& job);

  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, ModelJob> jobs_;
  std::vector<std::string> order_;  // table order: first insertion of each id
  std::mutex slot_mutex_;
  std::condition_variable slot_free_;
  bool slot_taken_ = false;
  std::mutex decisions_mutex_;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> decisions_;
};

// The most job-state.json holds: loading passes over a longer one.
inline constexpr std::uintmax_t kJobStateBytes = 16u << 20;
// job-state.json's text: pretty, two spaces, no final line break.
std::string job_state_text(const ModelJob& job);
// Whether that text stays within kJobStateBytes, found without writing it:
// a report nested deep takes many times its own size laid out so.
bool job_state_fits(const ModelJob& job);
// A job read from job-state.json's text; none when it is not one job record.
std::optional<ModelJob> read_job_state(std::string_view text);

// ---------------------------------------------------------------------------
// Reports and names.

// The answer to a finished blender_build.
std::string model_build_report(const ModelJob& job);
// The numbers of a size array of the report joined by " × ", 2 decimals.
std::string size_text(const nlohmann::json& report, std::string_view key);
// The names of the variants that are objects with a string name.
std::vector<std::string> variant_names(const nlohmann::json& variants);
// Letters, digits, spaces, "-" and "_" kept, words joined by one space, 40
// characters at most; "Model" when nothing is left.
std::string clean_model_name(std::string_view name);

// What the asset bank receives to save a model.
struct ModelPackage {
  std::string project_id;
  std::string name;
  std::string description;
  std::filesystem::path glb_path;
  std::optional<std::filesystem::path> roblox_json_path;
  std::optional<std::filesystem::path> preview_path;
  std::string job_id;
  std::optional<std::string> creator;
  nlohmann::json report;
};
ModelPackage model_summary(const ModelJob& job, std::optional<std::string> creator);

// The names of the signed-in account that a model's maker is credited by.
struct AccountNames {
  std::string display_name;
  std::string email;
  struct Discord {
    std::string username;
    std::optional<std::string> global_name;
  };
  std::optional<Discord> discord;
};
// The first non-empty of the display name, the Discord name and the email's
// local part, each trimmed and cut to 40 characters; none without an account.
std::optional<std::string> model_creator_name(const std::optional<AccountNames>& account);

// ---------------------------------------------------------------------------
// The build.

// The most bytes read back of a file a build leaves (model.glb,
// roblox.json, preview.png, views.png, result.json, source.blend); 0 for
// any other name.
std::uintmax_t output_cap(std::string_view name);
// A file the build left in the job's folder, taken as a script's: never
// through a link, never waiting on a FIFO, a plain file under its cap. The
// error is the sentence for the user or agent.
Result<std::string> read_job_output(const ModelJob& job, std::string_view name);

// quorvane_model_builder.py, with CR LF line ends.
std::string builder_script();

struct BuildRequest {
  std::filesystem::path blender;
  std::string project_id;
  std::optional<std::string> window_id;
  std::string name;
  std::string script;
  std::optional<std::string> base_job_id;
  // Where the run is recorded while it lasts (none: not recorded).
  std::filesystem::path runs_dir;
  // The agent's script runs in a sandbox; only tests of other things with a
  // fake Blender turn it off.
  bool sandbox = true;
  // Folders the script must never see, besides the data folder that holds
  // the store: the user's home (none: HOME's) and the project's folder, by
  // what it is as registered (its device and inode), wherever it stands now.
  std::optional<std::filesystem::path> home;
  struct Folder {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  std::optional<Folder> project_folder;
  // The most the project's job folders may take (kProjectDiskCap but in tests).
  std::uintmax_t disk_cap = kProjectDiskCap;
};
// Records a building job, runs Blender on it (one build at a time, 240 s at
// most) and returns the finished job, ready or failed. A failed job's folder
// keeps only result.json beside its job-state.json, but one over its triangle
// budget keeps the model's files as a ready one does, to be looked at and
// revised; a ready or over-budget one whose files take the project past its
// disk cap, once failed and declined jobs made what room they could, is
// failed so; the base job is not removed to make room. Fails, recording
// nothing, on an empty or too long script, an unknown base job or one of
// another project, a project already past its disk cap, or a job folder that
// cannot be made. A cancelled token ends Blender and saves the job failed.
// `limit` replaces 240 s in tests.
// Where no sandbox can be made for the script, or the sandbox would show it
// more of Blender's folder than Blender's own files, or run it as root,
// refuses with the sentence that says why and records nothing.
Result<ModelJob> build_model(ModelJobStore& store, const BuildRequest& request,
                             const runtime::CancellationToken* cancel = nullptr,
                             std::chrono::milliseconds limit = kBuildLimit);

}  // namespace zelvador::model_workshop
