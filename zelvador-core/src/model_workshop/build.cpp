// One model build: the job recorded as building, the job folder's files,
// headless Blender under its time limit, and result.json read back.
#include <fmt/format.h>

#include <cctype>

#include "model_workshop/model_workshop.hpp"
#include "model_workshop/sandbox_prelude.hpp"
#include "process/process.hpp"
#include "text.hpp"
#include "util.hpp"
#include "builder_script.hpp"

namespace zelvador::model_workshop {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The base job's blend, as the new job's copy.
constexpr std::string_view kBaseBlend = "base.blend";
// Where Mesa keeps the shaders it compiled, in a sandboxed job's folder.
constexpr std::string_view kShaderCache = ".shader-cache";
// The folder, in a sandboxed job's folder, whose sitecustomize runs the
// sandbox's prelude in each Python the script starts.
constexpr std::string_view kSitePython = ".python";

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

// Steps 7 to 8: the builder, the agent's script and job.json. The base
// job's blend is copied in: that folder was a script's too.
Result<void> write_job_files(const ModelJob& job, const BuildRequest& request, const std::optional<ModelJob>& base,
                             bool copy_base) {
  if (auto w = write_text(job.file("quorvane_model_builder.py"), builder_script()); !w) return w;
  if (auto w = write_text(job.file("model.py"), request.script); !w) return w;
  Json base_blend = nullptr;
  if (base) {
    const fs::path copy = job.file(kBaseBlend);
    std::error_code ec;
    if (copy_base) {
      fs::remove(copy, ec);
      auto copied = process::copy_left_file(base->folder, "source.blend", output_cap("source.blend"), copy);
      if (!copied && copied.error().kind != process::LeftFileError::Kind::Missing)
        return fail(CoreError::invalid(
            fmt::format("The base model's source.blend cannot be used: {}.", copied.error().why)));
    }
    if (fs::is_regular_file(fs::symlink_status(copy, ec))) base_blend = util::path_utf8(copy);
  }
  nlohmann::ordered_json spec{{"script_path", util::path_utf8(job.file("model.py"))},
                              {"out_dir", util::path_utf8(job.folder)},
                              {"max_triangles", kMaxTriangles},
                              {"name", job.name},
                              {"base_blend", base_blend}};
  return write_text(job.file("job.json"), codec::write_value(spec));
}

// What a sandboxed build may use. A build of a detailed model stays far
// below each (about 1.2 GB of data memory, two processes, a few MB of files,
// some 150 entries in its folder and a dozen in /tmp, a socket or two, 14
// descriptors, 2,300 mappings in each process and two pipes at once). Forked
// 64 times, Blender still maps less than half the mappings it may.
constexpr process::SandboxLimits kLimits{.memory = 3ull << 30,
                                         .processes = 64,
                                         .tmp = 512ull << 20,
                                         .folder = 512ull << 20,
                                         .file = 256ull << 20,
                                         .entries = 20000,
                                         .sockets = 64,
                                         .descriptors = 256,
                                         .mappings = 1u << 18,
                                         .pipes = 256};

std::string stopped_text(std::string_view limit) { return fmt::format("The build was stopped at {}.", limit); }

// The sandbox of an agent's script, but for its folder. It never sees the
// home, the data folder (the plugin's install key, other projects' models)
// or the project, not even through Blender's folder.
process::Sandbox agent_sandbox(const ModelJobStore& store, const BuildRequest& request) {
  process::Sandbox box;
  box.limits = kLimits;
  // Each by what it is: a folder moved inside Blender's is still the one hidden.
  if (auto home = request.home ? request.home : util::user_home())
    if (auto h = process::hidden_folder(*home, "your home")) box.hidden.push_back(std::move(*h));
  if (auto data = process::hidden_folder(store.root().parent_path(), "Quorvane's data folder"))
    box.hidden.push_back(std::move(*data));
  if (const auto& p = request.project_folder)
    box.hidden.push_back({static_cast<dev_t>(p->device), static_cast<ino_t>(p->inode), "the project's folder"});
  return box;
}

// What a sandboxed build starts with in its folder, beside the shaders.
constexpr std::string_view kInputs[] = {"job.json", "quorvane_model_builder.py", "model.py", kBaseBlend};

// Steps 10 and 11: Blender run to its end; the text of what went wrong
// otherwise. The child, and in a sandbox everything it started, is gone
// before this returns, so that nothing writes into the folder afterwards.
// A sandboxed run writes a folder of its own, seen through `ran_in`, which
// starts with the job's files and the shaders kept in `shaders`.
std::expected<void, std::string> run_blender(const ModelJob& job, const BuildRequest& request, process::Sandbox box,
                                             const runtime::CancellationToken* cancel,
                                             std::chrono::milliseconds limit, process::SandboxFolder& ran_in,
                                             const std::optional<fs::path>& shaders = std::nullopt) {
  process::Command command;
  command.program = request.blender;
  command.args = {"--background", "--factory-startup"};
  if (request.sandbox) {
    // Counted per user inside the sandbox's own namespace, so set there;
    // then what ordinary script code needs where the sandbox refuses it.
    const unsigned threads = process::sandbox_thread_cap(kLimits.processes);
    command.args.insert(command.args.end(),
                        {"--python-expr", fmt::format("import resource as r; r.setrlimit(r.RLIMIT_NPROC, ({0}, {0}))",
                                                      threads) + std::string(kSandboxPrelude)});
  }
  command.args.insert(command.args.end(), {"--python", util::path_utf8(job.file("quorvane_model_builder.py")), "--",
                                           util::path_utf8(job.file("job.json")),
                                           util::path_utf8(job.file("result.json"))});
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
  process::SandboxFds fds;
  if (request.sandbox) {
    // The script is the agent's: it sees the system read-only, writes only
    // its job folder, and has no network, home, other program or power.
    box.writable = job.folder;
    for (const std::string_view name : kInputs) box.inputs.emplace_back(name, job.file(name));
    // Blender's own Python runs the prelude from its command line; the
    // Pythons the script starts run it as their sitecustomize, found on
    // PYTHONPATH and, for the system's Python, in its own place too, so that
    // one started with -I or a cleared environment runs it as well.
    box.python_startup = kSandboxPrelude;
    const fs::path site = job.file(kSitePython);
    std::error_code ec;
    fs::create_directories(site, ec);
    leftovers.push_back(site);
    if (auto w = util::write_file_atomic(site / "sitecustomize.py", kSandboxPrelude); !w)
      return std::unexpected(CoreError::io(w.error()).message());
    box.inputs.emplace_back(kSitePython, site);
    command.set_env["PYTHONPATH"] = util::path_utf8(site);
    if (shaders) {
      command.set_env["MESA_SHADER_CACHE_DIR"] = util::path_utf8(job.file(kShaderCache));
      box.inputs.emplace_back(kShaderCache, *shaders);
    }
    auto boxed = process::sandboxed(command, box);
    if (!boxed) return std::unexpected(no_sandbox_text(boxed.error()));
    command = std::move(boxed->command);
    fds = std::move(boxed->fds);
  } else {
    std::error_code ec;
    fs::create_directories(temp, ec);
    command.set_env["TMPDIR"] = temp.string();
    leftovers.push_back(temp);
  }
  std::optional<std::string> over;
  {
    auto child = process::Child::spawn(command);
    fds.close_child_ends();
    if (!child) return std::unexpected(fmt::format("Could not start Blender: {}", child.error()));
    if (request.sandbox) {
      auto folder = fds.open_folder();
      if (!folder) {
        // The command waits for its start: it never runs.
        process::Child::Exit exit;
        child->kill_group();
        (void)child->wait(exit, nullptr, std::chrono::seconds(10));
        return std::unexpected(no_sandbox_text(folder.error()));
      }
      ran_in = std::move(*folder);
    }
    const auto record = request.runs_dir.empty()
                            ? process::RunRecords::Entry()
                            : process::RunRecords(request.runs_dir).add(child->pid(), leftovers, fds.cgroup_path());
    std::optional<process::SandboxWatch> watch;
    if (request.sandbox) watch.emplace(child->pid(), ran_in.fd(), kLimits, fds.cgroup());
    process::Child::Exit exit;
    const auto waited = child->wait(exit, cancel, limit);
    if (watch) over = watch->stop();
    if (waited != process::Child::Wait::Exited || over) {
      // Killed and reaped here, so that no Blender writes into the folder
      // once the slot is free.
      child->kill_group();
      (void)child->wait(exit, nullptr, std::chrono::seconds(10));
    }
    // Its namespace ends with its first process: wait for that too.
    (void)fds.wait_gone(std::chrono::seconds(10));
    if (!over && waited == process::Child::Wait::Cancelled)
      return std::unexpected(std::string("The build was interrupted before it finished."));
    if (!over && waited == process::Child::Wait::TimedOut)
      return std::unexpected(fmt::format(
          "The build took longer than {} seconds and was stopped: make the model simpler.", kBuildLimit.count()));
  }
  if (!request.sandbox) process::remove_tree(temp);
  if (over) return std::unexpected(stopped_text(*over));
  return {};
}

// Steps 11 and 12's reading: result.json, taken like every file the script left.
std::expected<Json, std::string> read_result(const ModelJob& job) {
  auto text = process::read_left_file(job.folder, "result.json", output_cap("result.json"));
  if (!text) {
    if (text.error().kind == process::LeftFileError::Kind::Refused)
      return std::unexpected(fmt::format("The build's result.json was refused: {}.", text.error().why));
    return std::unexpected(std::string("Blender stopped without a result."));
  }
  auto result = codec::parse_json(*text);
  if (!result) return std::unexpected(fmt::format("Unreadable build result: {}", result.error().message));
  return std::move(*result);
}

// The files of the job folder the desktop reads, and the most bytes of each.
constexpr std::pair<std::string_view, std::uintmax_t> kOutputs[] = {
    {"result.json", 16ull << 20}, {"model.glb", 128ull << 20}, {"roblox.json", 16ull << 20},
    {"preview.png", 16ull << 20}, {"views.png", 16ull << 20},  {"source.blend", 256ull << 20}};

// Once the script has run, its folder (open as `ran_in`; none when it never
// started) is its, and a copy of what it left costs the real disk: a known
// output is copied into the job folder only as a plain file checked through
// a descriptor, and only once the build is known to need it. The sentence
// that fails the build when one is refused.
std::optional<std::string> take_output(const ModelJob& job, int ran_in, std::string_view name, std::uintmax_t cap) {
  if (ran_in < 0) return std::nullopt;
  auto copied = process::copy_left_file(ran_in, name, cap, job.file(name));
  if (copied || copied.error().kind == process::LeftFileError::Kind::Missing) return std::nullopt;
  return fmt::format("The build's {} was refused: {}.", name, copied.error().why);
}

// First the result alone, in place of what the job started with: a failed
// build keeps nothing else, whatever the script left beside it, unless it
// ended over its triangle budget.
std::optional<std::string> take_result_file(const ModelJob& job, int ran_in) {
  process::remove_all_but(job.folder, {"job-state.json"});
  return take_output(job, ran_in, "result.json", output_cap("result.json"));
}

// Then, for a ready or over-budget build, the model's files and what the job
// started with.
std::optional<std::string> take_model_files(const ModelJob& job, const BuildRequest& request,
                                            const std::optional<ModelJob>& base, int ran_in) {
  for (const auto& [name, cap] : kOutputs) {
    if (name == "result.json") continue;
    if (auto refused = take_output(job, ran_in, name, cap)) return refused;
  }
  (void)write_job_files(job, request, base, false);
  return std::nullopt;
}

// What a failed build's folder keeps: its result and its record.
void leave_only_result(const ModelJob& job) { process::remove_all_but(job.folder, {"job-state.json", "result.json"}); }

std::uintmax_t megabytes(std::uintmax_t bytes) { return (bytes + (1u << 20) - 1) >> 20; }

// What the user can do when the project's models fill their cap.
std::string disk_cap_text(std::string_view taken, const ModelJobStore& store, const BuildRequest& request,
                          std::uintmax_t used) {
  return fmt::format("{} {} MB on the disk, more than the {} MB Quorvane keeps for one project. Ask the user to "
                     "decline the models they do not want, or to delete the folders of models they no longer need "
                     "from {}; then build again.",
                     taken, megabytes(used), megabytes(request.disk_cap),
                     util::path_utf8(store.root() / request.project_id));
}

// A build's model is kept only where the project's models stay within their
// cap, once older failed and declined jobs made what room they could; an
// over-budget one keeps its own error first. Whether it was kept.
bool keep_within_disk_cap(ModelJobStore& store, const BuildRequest& request, ModelJob& job) {
  const auto used = store.make_room(request.project_id, request.disk_cap);
  if (used <= request.disk_cap) return true;
  if (job.status == ModelJobStatus::ready) {
    job.status = ModelJobStatus::failed;
    job.error = disk_cap_text("The model was built but not kept: with it, this project's models would take", store,
                              request, used);
  } else {
    job.error = job.error.value_or("") + " " +
                disk_cap_text("Its files were not kept: with them, this project's models would take", store, request,
                              used);
  }
  leave_only_result(job);
  return false;
}

// The builder wrote every file of a model over its triangle budget before it
// said so: the agent looks at it and revises it like a ready one.
bool over_budget(const Json& result) {
  if (!result.is_object()) return false;
  const auto it = result.find("status");
  return it != result.end() && *it == "over_budget";
}

// A refusal by the sandbox's caps reaches the script as an error of its
// own; the build says which cap it was.
std::optional<std::string> limit_in(std::string_view error) {
  if (error.find("MemoryError") != std::string_view::npos)
    return "the memory limit of " + std::to_string(kLimits.memory >> 30) + " GB";
  if (error.find("Resource temporarily unavailable") != std::string_view::npos)
    return fmt::format("the limit of {} processes", kLimits.processes);
  if (error.find("File too large") != std::string_view::npos)
    return fmt::format("the limit of {} MB for one file", kLimits.file >> 20);
  if (error.find("Too many open files") != std::string_view::npos)
    return fmt::format("the limit of {} open files in each process", kLimits.descriptors);
  return std::nullopt;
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

// The job's shaders become its window's. The script could have written
// anything there: only plain files and folders are kept, 64 MB, 2,000
// entries and 4 levels at most, so that no link leads the next copy out of
// the job and no heap of files slows every later build.
void keep_shaders(const ModelJobStore& store, const BuildRequest& request, int ran_in) {
  constexpr process::TreeCaps kCaps{.bytes = 64ull << 20, .entries = 2000, .depth = 4};
  const fs::path kept = kept_shaders(store, request);
  fs::path fresh = kept;
  fresh += ".new";
  process::remove_tree(fresh);
  const auto copied = process::copy_left_tree(ran_in, kShaderCache, kCaps, fresh);
  if (copied && *copied > 0) {
    process::remove_tree(kept);
    std::error_code ec;
    fs::rename(fresh, kept, ec);
  }
  process::remove_tree(fresh);
}

}  // namespace

std::uintmax_t output_cap(std::string_view name) {
  for (const auto& [known, cap] : kOutputs)
    if (known == name) return cap;
  return 0;
}

Result<std::string> read_job_output(const ModelJob& job, std::string_view name) {
  auto bytes = process::read_left_file(job.folder, name, output_cap(name));
  if (bytes) return std::move(*bytes);
  if (bytes.error().kind == process::LeftFileError::Kind::Missing)
    return fail(CoreError::not_found(fmt::format("This model has no {}.", name)));
  return fail(CoreError::invalid(fmt::format("This model's {} cannot be used: {}.", name, bytes.error().why)));
}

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
  // The job's paths reach Blender as text.
  if (auto folder = util::data_folder_text(store.root()); !folder) return fail(folder.error());
  const process::Sandbox box = agent_sandbox(store, request);
  if (request.sandbox) {
    if (auto made = process::sandbox_available(); !made) return fail(CoreError::invalid(no_sandbox_text(made.error())));
    // A Blender the sandbox would show with more than its own files, or run
    // as root, is refused before anything is recorded, in the sentence that
    // says what to do.
    if (auto binds = process::program_binds(request.blender, box); !binds)
      return fail(CoreError::invalid(binds.error()));
  }
  std::optional<ModelJob> base;
  if (request.base_job_id) {
    auto found = base_job(store, request);
    if (!found) return fail(std::move(found).error());
    base = std::move(*found);
  }
  if (const auto used = store.make_room(request.project_id, request.disk_cap, base ? base->id : std::string());
      used > request.disk_cap)
    return fail(CoreError::invalid(
        disk_cap_text("The model was not built: this project's models take", store, request, used)));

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
    // Whether the folder keeps the model's files.
    bool kept = false;
    auto written = write_job_files(job, request, base, true);
    if (!written) {
      job.status = ModelJobStatus::failed;
      job.error = written.error().message();
    } else {
      std::error_code ec;
      fs::remove(job.file("result.json"), ec);
      // A job starts from the shaders its window's builds left.
      const auto shaders = request.sandbox ? std::optional(kept_shaders(store, request)) : std::nullopt;
      process::SandboxFolder ran_in;
      auto ran = run_blender(job, request, box, cancel, limit, ran_in, shaders);
      if (ran_in.fd() >= 0) keep_shaders(store, request, ran_in.fd());
      // A fake Blender of the tests leaves what it saw: only a script's
      // folder is cleared.
      const auto refusal = request.sandbox ? take_result_file(job, ran_in.fd()) : std::nullopt;
      std::expected<Json, std::string> result = !ran      ? std::unexpected(ran.error())
                                                : refusal ? std::unexpected(*refusal)
                                                          : read_result(job);
      if (result) {
        take_result(job, *result);
        kept = job.status == ModelJobStatus::ready || over_budget(*result);
        if (!job_state_fits(job)) {
          kept = false;
          job.status = ModelJobStatus::failed;
          job.report = nullptr;
          job.error = fmt::format("The build's result.json was refused: what it reports would take more than {} MB "
                                  "in the job's record.",
                                  kJobStateBytes >> 20);
        } else if (job.status == ModelJobStatus::failed && request.sandbox) {
          if (auto cap = limit_in(job.error.value_or(""))) job.error = stopped_text(*cap);
        }
      } else {
        job.status = ModelJobStatus::failed;
        job.error = result.error();
      }
      if (kept && request.sandbox) {
        if (auto refused = take_model_files(job, request, base, ran_in.fd())) {
          job.status = ModelJobStatus::failed;
          job.error = std::move(refused);
          kept = false;
        }
      }
      if (kept) kept = keep_within_disk_cap(store, request, job);
    }
    if (job.status == ModelJobStatus::failed && request.sandbox && !kept) leave_only_result(job);
    store.save(job);
    finish.done = true;
  }
  return job;
}

}  // namespace zelvador::model_workshop
