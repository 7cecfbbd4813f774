/*
 * Runs one job in a headless Blender process and turns its result file into a return value.
 * execute_job() prepares the work folder, script and job file, starts the process, drains its
 * output while passing progress on, waits for the exit and only then reads the result. Files carry
 * the job in and the result out; standard output serves progress alone. Cancellation is checked
 * both while reading and while waiting.
 */
#include "blender/worker.hpp"

#include <fmt/format.h>

#include <system_error>

#include "codec/codec.hpp"
#include "process/process.hpp"
#include "util.hpp"
#include "worker_script.hpp"

namespace zelvador::blender::worker {

namespace fs = std::filesystem;

namespace {

// Clearing up is best effort: a missing folder is no error, and a failed removal must not hide the
// job's own outcome.
void remove_work_dir(const fs::path& work) {
  std::error_code ignored;
  fs::remove_all(work, ignored);
}

// A folder that is already there counts as success, so a work folder left by an earlier run is
// simply used again.
Result<void> make_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

}  // namespace

std::string_view worker_script() { return kWorkerScript; }

Result<fs::path> write_worker_script(const fs::path& work_dir) {
  const fs::path path = work_dir / "quorvane_worker.py";
  if (auto written = util::write_file_atomic(path, kWorkerScript); !written) return fail(CoreError::io(written.error()));
  return path;
}

Result<asset3d::WorkerResult> execute_job(const fs::path& executable, const fs::path& version_dir,
                                          const std::string& kind,
                                          const std::vector<asset3d::WorkerOperation>& operations,
                                          const std::optional<asset3d::WorkerRender>& render,
                                          const std::optional<asset3d::WorkerExport>& export_settings,
                                          const Progress& progress, const runtime::CancellationToken& cancel,
                                          const fs::path& runs_dir) {
  // The name is fixed, so two runs at once in the same version folder would overwrite each other's
  // job and result files.
  const fs::path work = version_dir / ".job";
  // The job names its folder to Blender as text.
  auto folder = util::data_folder_text(version_dir);
  if (!folder) return fail(folder.error());
  if (auto made = make_dir(version_dir); !made) return fail(made.error());
  if (auto made = make_dir(work); !made) return fail(made.error());
  auto script = write_worker_script(work);
  if (!script) return fail(script.error());
  // Filled by position, so the order must follow the struct's fields. The job's id is new for each
  // run and is compared with the result's below.
  asset3d::WorkerJob job{util::new_uuid(), util::new_uuid(), std::move(*folder), kind, operations, render,
                         export_settings};
  const fs::path job_path = work / "job.json";
  const fs::path result_path = work / "result.json";
  {
    std::error_code ignored;
    fs::remove(result_path, ignored);  // never read an earlier run's result
  }
  if (auto written = util::write_file_atomic(job_path, codec::write_json(job)); !written)
    return fail(CoreError::io(written.error()));

  process::Command command;
  command.program = executable;
  // Blender leaves what follows `--` to the script, which gets the job path first and the result
  // path second. `--factory-startup` keeps saved preferences out.
  command.args = {"--background", "--factory-startup", "--python", script->string(), "--",
                  job_path.string(),  result_path.string()};
  // The user's own Blender scripts and preferences stay out of the run, and
  // so does any other Python on PATH; Blender's temporary files go into the
  // work folder, which goes when the run is over or found left behind.
  command.remove_env = {"BLENDER_USER_SCRIPTS"};
  process::use_system_python(command);
  const fs::path temp = work / "tmp";
  if (auto made = make_dir(temp); !made) return fail(made.error());
  command.set_env["TMPDIR"] = temp.string();
  command.in = process::Stdio::Null;
  command.out = process::Stdio::Pipe;
  // Only standard output is read here; a piped error stream that nobody drains could fill up and
  // stall Blender.
  command.err = process::Stdio::Null;
  command.die_with_parent = true;
  auto child = process::Child::spawn(command);
  if (!child) return fail(CoreError::invalid("could not start the 3D engine: " + child.error()));
  // Held in a named variable so that the entry lasts until this function returns, whichever way it
  // does.
  const auto record = runs_dir.empty() ? process::RunRecords::Entry()
                                       : process::RunRecords(runs_dir).add(child->pid(), {work});

  const auto cancelled = [&]() -> Result<asset3d::WorkerResult> {
    // The kill comes before the removal, since a living Blender could go on writing into the
    // folder being deleted.
    child->kill_group();
    remove_work_dir(work);
    return fail(CoreError::invalid("3D job cancelled"));
  };
  // Lines are matched on their bytes and decoded lossily, and the output is
  // read to its end, so Blender never blocks on a full pipe.
  std::string line;
  for (;;) {
    const auto read = child->read_line(line, cancel);
    if (read == process::Child::Read::Cancelled) return cancelled();
    if (read != process::Child::Read::Line) break;
    // The five bytes of the prefix are cut off: `QUOR:50` is handed on as `50`. The view points
    // into `line`, which the next read reuses, so a callback that keeps the text must copy it.
    // Other output is dropped.
    if (line.starts_with("QUOR:") && progress) progress(std::string_view(line).substr(5));
  }
  process::Child::Exit exit;
  // The output can end before the process does, so the token is watched here as well.
  if (child->wait(exit, &cancel, std::nullopt) == process::Child::Wait::Cancelled) return cancelled();

  // The result file decides, not the exit status: the status is only quoted when there is no file
  // to read, as a number or as "killed" when there is no code.
  auto text = util::read_file(result_path);
  if (!text)
    return fail(CoreError::invalid(fmt::format(
        "the 3D engine exited without a result (status {}). This asset version failed; your previous version is "
        "untouched.",
        exit.code ? std::to_string(*exit.code) : std::string("killed"))));
  auto result = codec::read_json<asset3d::WorkerResult>(*text);
  if (!result) return fail(CoreError::invalid("invalid 3D result: " + result.error().message));
  if (result->job_id != job.job_id) return fail(CoreError::invalid("3D engine returned a result for a different job."));
  // The result is in memory by now, so the folder goes before the outcome is looked at, for a
  // success and a reported failure alike.
  remove_work_dir(work);
  if (!result->ok) return fail(CoreError::invalid("3D generation failed: " + result->error.value_or("unknown error")));
  return std::move(*result);
}

}  // namespace zelvador::blender::worker
