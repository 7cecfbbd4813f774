// The 3D engine's record: a copy of the user's Blender settings, what the
// search for an executable found (kept until the settings change or an
// install), and the engine state shown to the user, under its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset3d/asset3d.hpp"
#include "blender/install.hpp"
#include "error.hpp"
#include "resources/resources.hpp"
#include "settings/settings.hpp"

namespace zelvador::blender {

using asset3d::BlenderCandidate;
using asset3d::BlenderStatus;
using asset3d::ThirdPartyNotice;
using EngineState = asset3d::BlenderEngineState;

// The executable a search settled on.
struct ResolvedBlender {
  std::string executable;
  std::string version;
  std::optional<std::string> runtime_dir;  // the managed runtime's version folder
  bool is_external = false;
  bool is_managed = false;
  bool operator==(const ResolvedBlender&) const = default;
};

inline constexpr std::string_view kNotInstalledText = "The Quorvane 3D Engine is not installed yet.";

class BlenderRuntime {
 public:
  using Clock = std::chrono::steady_clock;

  explicit BlenderRuntime(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  // Keeps a copy of the section (blank path unset, keep-warm time 1..30) and
  // drops what the searches found, so the next one looks afresh. Never fails.
  void apply_settings(const BlenderSettings& settings);
  BlenderSettings settings() const;
  std::filesystem::path data_folder() const { return data_dir_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // Installations found in the system places, asked anew after 120 s.
  std::vector<BlenderCandidate> discovered();
  // Drops the resolution, the discovery list and the wait after a fruitless search.
  void invalidate();

  // The executable for a job: the cached one, else a search by mode.
  Result<ResolvedBlender> resolve();
  // The engine's status; a failed search reads as not installed.
  BlenderStatus status();
  // The state, version and message `status` would give, without searching
  // or waiting for the record; none when that would take a search.
  struct Snapshot {
    EngineState state = EngineState::NotInstalled;
    std::optional<std::string> version;
    std::optional<std::string> message;
  };
  std::optional<Snapshot> status_now();
  // `managed`: whether the Blender in use is the managed runtime, which
  // alone the notice calls managed.
  ThirdPartyNotice third_party_notice(std::optional<std::string> version, bool managed) const;

  // What the job runner records around a job.
  void note_job_started(std::uint64_t at_unix_seconds);
  void note_job_ended(std::uint64_t at_unix_seconds, bool ok, std::optional<std::string> message);
  EngineState state() const;

  // Installs the managed runtime (download, digest, unpack, move into
  // place) unless it is there; the managed executable's path. `progress`
  // gets {"type":"progress",...} per MiB and {"type":"unpacking"}.
  // Each message is written with `type` first, then its own keys in order.
  using InstallProgress = std::function<void(const nlohmann::ordered_json&)>;
  Result<std::string> install(const InstallProgress& progress);
  // The sentence `install` would refuse with before downloading anything:
  // no managed build for this system, or none with a trusted checksum.
  std::optional<std::string> install_refusal();

  // Test seams: the system places searched for installations; the managed
  // build to install and the origin that serves its download's path; the
  // folder of root's runtime files in place of `install::kSharedRuntimesDir`.
  void set_search_roots(install::SearchRoots roots);
  void set_install_source(install::ManagedRuntimeDescriptor descriptor, std::string origin);
  void set_shared_runtimes(std::filesystem::path folder);

 private:
  std::filesystem::path data_dir_;
  mutable std::mutex mutex_;
  BlenderSettings settings_ = normalize_blender_settings(BlenderSettings{});
  std::optional<std::uint64_t> last_activity_at_;
  std::optional<ResolvedBlender> resolved_;
  std::optional<std::string> message_;
  std::optional<std::pair<std::vector<BlenderCandidate>, Clock::time_point>> discovered_;
  std::optional<Clock::time_point> failed_at_;
  EngineState state_ = EngineState::NotInstalled;
  install::SearchRoots roots_ = install::default_search_roots();
  std::optional<std::pair<install::ManagedRuntimeDescriptor, std::string>> install_source_;
  std::filesystem::path shared_runtimes_{install::kSharedRuntimesDir};
  std::mutex install_mutex_;  // held for a whole installation
};

// Ends the Blender runs of every 3D tab that a program killed meanwhile left
// running, and removes what their jobs left; called at start.
void end_runs_left_behind(const std::filesystem::path& data_dir);

// Whether a Blender job of the resource manager is running.
bool engine_presence(const std::vector<resources::ResourceJob>& jobs);

}  // namespace zelvador::blender
