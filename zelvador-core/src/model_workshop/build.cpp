// One model build: the job recorded as building, the job folder's files,
// headless Blender under its time limit, and result.json read back.
#include <fmt/format.h>

#include <cctype>

#include "model_workshop/model_workshop.hpp"
#include "process/process.hpp"
#include "text.hpp"
#include "util.hpp"
#include "builder_script.hpp"

namespace zelvador::model_workshop {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::string new_job_id() {
  std::string hex;
  for (char c : util::new_uuid())
    if (c != '-') hex += c;
  return "m" + hex.substr(0, 10);
}

Result<ModelJob> base_job(ModelJobStore& store, const BuildRequest& request) {
  auto base = store.get(*request.base_job_id);
  if (!base)
    return fail(CoreError::invalid(
        fmt::format("No model {}: use the job id a previous blender_build returned.", *request.base_job_id)));
  if (base->project_id != request.project_id)
    return fail(CoreError::invalid("That model belongs to another project."));
  return std::move(*base);
}

std::string no_sandbox_text(std::string_view why) {
  return fmt::format("The model's script was not run: Quorvane runs it only in a sandbox, and none can be made on "
                     "this computer: {}.",
                     why);
}

Result<void> write_text(const fs::path& path, std::string_view text) {
  if (auto w = util::write_file_atomic(path, text); !w) return fail(CoreError::io(w.error()));
  return {};
}

// Steps 7 to 8: the builder, the agent's script and job.json.
Result<void> write_job_files(const ModelJob& job, const BuildRequest& request, const std::optional<ModelJob>& base) {
  if (auto w = write_text(job.file("quorvane_model_builder.py"), builder_script()); !w) return w;
  if (auto w = write_text(job.file("model.py"), request.script); !w) return w;
  Json base_blend = nullptr;
  if (base) {
    std::error_code ec;
    if (fs::is_regular_file(base->file("source.blend"), ec)) base_blend = util::path_utf8(base->file("source.blend"));
  }
  nlohmann::ordered_json spec{{"script_path", util::path_utf8(job.file("model.py"))},
                              {"out_dir", util::path_utf8(job.folder)},
                              {"max_triangles", kMaxTriangles},
                              {"name", job.name},
                              {"base_blend", base_blend}};
  return write_text(job.file("job.json"), codec::write_value(spec));
}

// Steps 10 and 11: Blender run to its end, then its result; the text of
// what went wrong otherwise. The child is ended and reaped before this returns.
std::expected<Json, std::string> run_blender(const ModelJob& job, const BuildRequest& request,
                                             const std::optional<ModelJob>& base,
                                             const runtime::CancellationToken* cancel,
                                             std::chrono::milliseconds limit,
                                             const std::optional<fs::path>& shader_cache = std::nullopt) {
  process::Command command;
  command.program = request.blender;
  command.args = {"--background",
                  "--factory-startup",
                  "--python",
                  util::path_utf8(job.file("quorvane_model_builder.py")),
                  "--",
                  util::path_utf8(job.file("job.json")),
                  util::path_utf8(job.file("result.json"))};
  command.remove_env = {"BLENDER_USER_SCRIPTS"};
  process::use_system_python(command);
  command.cwd = job.folder;
  command.in = process::Stdio::Null;
  command.out = process::Stdio::Null;
  command.err = process::Stdio::Null;
  command.die_with_parent = true;
  const fs::path temp = job.file(".tmp");
  // What a run killed with this program leaves behind, removed at the next start.
  std::vector<fs::path> leftovers{job.file("job.json"), job.file("quorvane_model_builder.py")};
  if (shader_cache) {
    command.set_env["MESA_SHADER_CACHE_DIR"] = util::path_utf8(*shader_cache);
    leftovers.push_back(*shader_cache);
  }
  if (request.sandbox) {
    // The script is the agent's: it sees the system read-only, writes only
    // its job folder, and has no network, home or other program.
    process::Sandbox box;
    box.writable = job.folder;
    if (base) box.readable.push_back(base->file("source.blend"));
    auto boxed = process::sandboxed(command, box);
    if (!boxed) return std::unexpected(no_sandbox_text(boxed.error()));
    command = std::move(*boxed);
  } else {
    std::error_code ec;
    fs::create_directories(temp, ec);
    command.set_env["TMPDIR"] = temp.string();
    leftovers.push_back(temp);
  }
  {
    auto child = process::Child::spawn(command);
    if (!child) return std::unexpected(fmt::format("Could not start Blender: {}", child.error()));
    const auto record = request.runs_dir.empty() ? process::RunRecords::Entry()
                                                 : process::RunRecords(request.runs_dir).add(child->pid(), leftovers);
    process::Child::Exit exit;
    const auto waited = child->wait(exit, cancel, limit);
    if (waited != process::Child::Wait::Exited) {
      // Killed and reaped here, so that no Blender writes into the folder
      // once the slot is free.
      child->kill_group();
      (void)child->wait(exit, nullptr, std::chrono::seconds(10));
      if (waited == process::Child::Wait::Cancelled)
        return std::unexpected(std::string("The build was interrupted before it finished."));
      return std::unexpected(fmt::format(
          "The build took longer than {} seconds and was stopped: make the model simpler.", kBuildLimit.count()));
    }
  }
  if (!request.sandbox) {
    std::error_code ignored;
    fs::remove_all(temp, ignored);
  }
  auto text = util::read_file(job.file("result.json"));
  if (!text) return std::unexpected(std::string("Blender stopped without a result."));
  auto result = codec::parse_json(*text);
  if (!result) return std::unexpected(fmt::format("Unreadable build result: {}", result.error().message));
  return std::move(*result);
}

void take_result(ModelJob& job, const Json& result) {
  const auto member = [&](std::string_view key) -> const Json* {
    if (!result.is_object()) return nullptr;
    const auto it = result.find(key);
    return it == result.end() ? nullptr : &*it;
  };
  const Json* report = member("report");
  job.report = report ? *report : Json();
  const Json* error = member("error");
  job.error = error && error->is_string() ? std::optional(error->get<std::string>()) : std::nullopt;
  const Json* ok = member("ok");
  job.status = ok && ok->is_boolean() && ok->get<bool>() ? ModelJobStatus::ready : ModelJobStatus::failed;
}

// Mesa keeps the shaders it compiled for the pictures in the user's home,
// which the sandbox hides, so each boxed build compiled them all again
// (about three seconds). The shaders an agent's builds compiled are kept for
// that agent's next build, and for no one else's: a job starts from the copy
// its window left, and leaves its own in its place.
fs::path kept_shaders(const ModelJobStore& store, const BuildRequest& request) {
  std::string owner = request.window_id.value_or("none");
  std::erase_if(owner, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_'; });
  return store.root() / request.project_id / (".shaders-" + owner);
}

// A copy for the job; none when there is nothing to start from.
std::optional<fs::path> start_shaders(const ModelJobStore& store, const BuildRequest& request, const ModelJob& job) {
  const fs::path kept = kept_shaders(store, request);
  const fs::path mine = job.file(".shader-cache");
  std::error_code ec;
  if (fs::is_directory(kept, ec)) {
    fs::copy(kept, mine, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) fs::remove_all(mine, ec);
  }
  return mine;
}

// The job's shaders become its window's. The script could have written
// anything there: only plain files and folders are kept, 64 MB at most, so
// that no link leads the next copy out of the job.
void keep_shaders(const ModelJobStore& store, const BuildRequest& request, const fs::path& mine) {
  constexpr std::uintmax_t kMostBytes = 64ull << 20;
  std::error_code ec;
  std::uintmax_t bytes = 0;
  bool plain = fs::is_directory(fs::symlink_status(mine, ec));
  for (auto it = fs::recursive_directory_iterator(mine, ec); plain && !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto st = it->symlink_status(ec);
    if (fs::is_regular_file(st) && it->hard_link_count(ec) == 1) bytes += it->file_size(ec);
    else if (!fs::is_directory(st)) plain = false;
  }
  const fs::path kept = kept_shaders(store, request);
  if (plain && !ec && bytes > 0 && bytes <= kMostBytes) {
    fs::remove_all(kept, ec);
    fs::rename(mine, kept, ec);
  }
  fs::remove_all(mine, ec);
}

}  // namespace

std::string builder_script() {
  std::string out;
  out.reserve(kBuilderScript.size() + kBuilderScript.size() / 20);
  for (char c : kBuilderScript) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

Result<ModelJob> build_model(ModelJobStore& store, const BuildRequest& request,
                             const runtime::CancellationToken* cancel, std::chrono::milliseconds limit) {
  if (trim_white_space(request.script).empty()) return fail(CoreError::invalid("The script is empty."));
  if (request.script.size() > kMaxScriptBytes) return fail(CoreError::invalid("The script is too long for a model."));
  if (request.sandbox)
    if (auto box = process::sandbox_available(); !box) return fail(CoreError::invalid(no_sandbox_text(box.error())));
  std::optional<ModelJob> base;
  if (request.base_job_id) {
    auto found = base_job(store, request);
    if (!found) return fail(std::move(found).error());
    base = std::move(*found);
  }

  ModelJob job;
  job.id = new_job_id();
  job.folder = store.root() / request.project_id / job.id;
  if (std::error_code ec; !fs::create_directories(job.folder, ec) && ec) return fail(CoreError::io(ec));
  std::string name(trim_white_space(request.name));
  if (name.empty()) name = base ? base->name : std::string("Model");
  job.name = clean_model_name(name);
  job.project_id = request.project_id;
  job.window_id = request.window_id;
  job.base_job_id = base ? std::optional(base->id) : std::nullopt;
  job.created_at = util::now_rfc3339();
  job.report = nullptr;
  store.save(job);

  // Whatever ends this call (a failure, a cancel, an exception), the job
  // does not stay building.
  struct Finish {
    ModelJobStore& store;
    ModelJob& job;
    bool done = false;
    ~Finish() {
      if (done) return;
      job.status = ModelJobStatus::failed;
      job.error = "The build was interrupted before it finished.";
      store.save(job);
    }
  } finish{store, job};

  {
    auto slot = store.acquire_build_slot();
    auto written = write_job_files(job, request, base);
    if (!written) {
      job.status = ModelJobStatus::failed;
      job.error = written.error().message();
    } else {
      std::error_code ec;
      fs::remove(job.file("result.json"), ec);
      const auto shaders = request.sandbox ? start_shaders(store, request, job) : std::nullopt;
      auto result = run_blender(job, request, base, cancel, limit, shaders);
      if (shaders) keep_shaders(store, request, *shaders);
      if (result) {
        take_result(job, *result);
      } else {
        job.status = ModelJobStatus::failed;
        job.error = result.error();
      }
    }
    store.save(job);
    finish.done = true;
  }
  return job;
}

}  // namespace zelvador::model_workshop
