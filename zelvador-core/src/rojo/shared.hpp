// The manager's shared state and the record of the running serve process,
// held by the manager and by each task of a run. Internal to rojo/.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "guarded.hpp"
#include "process/process.hpp"
#include "rojo/rojo.hpp"
#include "runtime/runtime.hpp"

namespace zelvador::rojo {

// A regular file itself, not a link to one.
inline bool is_regular(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(p, ec));
}

// The serve process with its exit. Stop and supervisor both reach the
// process through `mutex`, so the group is killed only while its leader is
// unreaped and its id cannot have been handed to another process.
struct ServeProcess {
  std::mutex mutex;
  std::optional<process::Child> child;
  bool reaped = false;
  std::condition_variable done_cv;
  bool supervisor_done = false;
};

struct ServeRun {
  std::string project_id;
  std::optional<std::uint32_t> pid;
  runtime::CancellationToken cancel;
  std::uint64_t generation = 0;
  std::uint16_t port = kDefaultPort;
  bool ready = false;
  std::shared_ptr<ServeProcess> process;
};

struct RojoManagerState {
  std::deque<std::string> log_tail;
  std::optional<std::filesystem::path> executable;
  std::optional<std::string> version;
  std::optional<ServeRun> run;
  std::optional<std::string> error;
  std::uint64_t generation = 0;
  bool managed_only = false;
};

// A task of a run, joined when the manager goes.
struct Task {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

struct RojoManager::Shared {
  std::filesystem::path data_dir;
  std::vector<bridge::PluginModule> plugin_modules;  // Core first
  std::uint16_t port = kDefaultPort;
  Guarded<RojoManagerState> state;
  // Serialises starts; taken before the state lock, never after it.
  std::mutex start_lock;
  // Serialises the plugin builds and the Rojo downloads, which share the
  // build folder, the marker and the download file.
  std::mutex install_lock;

  std::mutex config_mutex;
  std::optional<std::filesystem::path> plugins_dir_override;
  ExecutableOverride executable_override;
  Release release = Release::pinned();

  std::mutex tasks_mutex;
  std::vector<Task> tasks;

  std::mutex upkeep_mutex;
  std::condition_variable upkeep_cv;
  bool upkeep_stop = false;
  std::thread upkeep;
};

// The state under its lock; a poisoned lock stops the caller for good.
Guarded<RojoManagerState>::Lock lock_state(RojoManager::Shared& shared);

// Runs a Rojo or archive command to its end: "Could not {action}: {detail}"
// (`Invalid`) when it cannot start or ends with a non-zero code.
Result<void> run_command(process::Command command, std::string_view action);
// Unpacks a ZIP or tar archive into `destination` (libarchive). `Invalid`.
Result<void> unpack(const std::filesystem::path& archive, const std::filesystem::path& destination);

// The program's file name on this platform.
inline constexpr std::string_view kProgramName = "rojo";

}  // namespace zelvador::rojo
