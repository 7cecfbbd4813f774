// What a start repairs before a command may touch it: the project
// creations a kill interrupted, then every registered project's applies and
// undos that a kill cut off. Each is held from the start until its repair is
// done; a command that touches a held project (or creates or opens a project
// folder while creations are held) waits, holding no worker, and runs once
// the repair is done. Commands on other projects, and those that name no
// project, run at once.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

class AppState;
struct CommandCall;

class StartRepairs {
 public:
  // What a call touches, as far as the repairs go: a creation's folder
  // (create_project, open_project_folder), the project its `projectId`
  // names, or any project (a change set named by `changesetId`).
  struct Touches {
    enum class Kind { Nothing, Creations, Project, AnyProject } kind = Kind::Nothing;
    std::string project_id;
  };
  static Touches touched_by(const CommandCall& call);

  // From the start, before any command can come.
  void hold(const std::vector<std::string>& project_ids);
  void release_creations();
  void release(std::string_view project_id);
  // Releases whatever is still held: the repairs are over, whatever became of them.
  void release_all();
  // Runs `run` now when nothing the call touches is held, else once it is released.
  void run_when_repaired(const Touches& touches, std::function<void()> run);

 private:
  struct Waiting {
    Touches touches;
    std::function<void()> run;
  };
  bool held_locked(const Touches& t) const;
  // Takes the waiting runs no longer held (under the lock); the caller runs them after.
  std::vector<std::function<void()>> ready_locked();

  std::atomic<bool> holding_{false};
  std::mutex mutex_;
  bool creations_ = false;
  std::set<std::string, std::less<>> projects_;
  std::vector<Waiting> waiting_;
};

// The start's repairs, in order, releasing each as it is done: the
// interrupted creations, then the projects with nothing unfinished and no
// write cut short (read from their records alone), then the interrupted
// applies and undos and the temporaries of killed writes, removed only where
// those writes recorded they had begun (and not in a project whose apply or
// undo is still unfinished). `started` is when the start began: nothing
// written since is debris.
void repair_at_start(AppState& state, std::chrono::system_clock::time_point started);
// The same repairs for one command of the headless driver, before it runs:
// the creations, and the project the command names.
void repair_before_command(AppState& state, const CommandCall& call);

}  // namespace quorvane
