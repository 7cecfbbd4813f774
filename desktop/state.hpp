// The shell's one managed state: the long-lived objects of the desktop side
// and the four registries of cancellation tokens through which a command
// refuses to start work that already runs and another command cancels it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"
#include "guarded.hpp"
#include "repairs.hpp"
#include "runtime/runtime.hpp"

namespace zelvador {
class Service;
}

namespace zelvador::platform {
class DesktopLauncher;
}

namespace zelvador::bridge {
class Bridge;
}

namespace zelvador::agent_window {
class AgentWindowRegistry;
}

namespace zelvador::model_workshop {
class ModelJobStore;
}
namespace zelvador::animation_workshop {
class AnimationJobStore;
}

namespace quorvane {

using zelvador::Result;
using zelvador::runtime::CancellationToken;

// An internal failure that stops the calling command (a broken registry);
// not a CoreError, so the page gets it as a plain text.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where outside links, key pages, sign-in pages and folders are opened: the
// system's launcher unless replaced (tests record them).
void set_desktop_launcher(std::shared_ptr<zelvador::platform::DesktopLauncher> launcher);
std::shared_ptr<zelvador::platform::DesktopLauncher> desktop_launcher();

class AppState {
 public:
  // `service` may be null in a build without the core service.
  AppState(std::shared_ptr<zelvador::Service> service, std::filesystem::path graph_dir,
           std::filesystem::path data_dir);

  const std::shared_ptr<zelvador::Service>& service() const { return service_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& graph_dir() const { return graph_dir_; }
  // The Studio bridge, made here with the graph folder; the setup hook starts it.
  zelvador::bridge::Bridge& bridge() const { return *bridge_; }
  // The same, kept alive by a task that may outlast the shell.
  std::shared_ptr<zelvador::bridge::Bridge> shared_bridge() const { return bridge_; }
  // What this start repairs before a command may touch it.
  StartRepairs& start_repairs() { return start_repairs_; }
  // The open agent windows of the process; the windows' waiting threads share it.
  const std::shared_ptr<zelvador::agent_window::AgentWindowRegistry>& agent_windows() const { return agent_windows_; }
  // The model workshop's jobs, loaded from the data folder's "models".
  zelvador::model_workshop::ModelJobStore& model_jobs() const { return *model_jobs_; }
  // The animation workshop's jobs, loaded from the data folder's "animations".
  zelvador::animation_workshop::AnimationJobStore& animation_jobs() const { return *animation_jobs_; }

  // Agent tasks, one per project: a fresh task id (UUID v4) and token, or
  // Busy "The agent is already working on a task for this project.".
  Result<std::pair<std::string, CancellationToken>> begin_task(const std::string& project_id);
  void end_task(const std::string& project_id);
  // True when a running task was found and its token cancelled.
  bool cancel_task(const std::string& project_id);

  // Team and UI design workers, by worker key; Busy "this team worker is
  // already running" when the key runs.
  Result<CancellationToken> begin_team_worker(const std::string& key);
  void end_team_worker(const std::string& key);
  bool cancel_team_worker(const std::string& key);
  // Entries whose key starts with `prefix` + ":".
  std::size_t count_team_workers(const std::string& prefix);
  // Whether a worker runs under exactly this key.
  bool team_worker_running(const std::string& key);

  // 3D jobs, one per project; Busy "a 3D job is already running for this project".
  Result<CancellationToken> begin_asset_job(const std::string& project_id);
  void end_asset_job(const std::string& project_id);
  bool cancel_asset_job(const std::string& project_id);

  // The provider sign-in started last: a new token, cancelling the older one.
  CancellationToken begin_login();
  void cancel_login();

  // Agent tasks plus team workers, cancelled-but-not-ended ones included.
  std::size_t running_agents();
  // Hands the resource manager the running agents, whether Studio is
  // connected and whether a Studio write is pending; the resource commands
  // and the team tick call it first. Takes no reading; never fails.
  void refresh_busy_snapshot();

  // How the running program asks itself to exit through its normal exit
  // path (the window's close, the page-only mode's stop); none: not set.
  void set_exit_request(std::function<void()> request);
  // After `delay`, the exit request, or, with none set, the end of the
  // process with code 0. A second call while one waits changes nothing.
  void start_exit_task(std::chrono::milliseconds delay);
  // Stops a waiting exit task and forgets the exit request; the shell calls
  // it before it takes itself apart.
  void stop_exit_task();

  // Which page connection holds the UI session of this run. A page that
  // reloads begins its session on a new connection, while the end it sent
  // from the old one may come before or after: only the holder's end counts,
  // and a begin while another page held the session ends that one first (a
  // page that went away is not a crash of the program).
  //
  // Runs `begin` under the session's lock, told whether this run had begun a
  // session before, and makes `page` the holder.
  void begin_ui_session(const std::shared_ptr<void>& page, const std::function<void(bool previous_page_left)>& begin);
  // Runs `end` under the lock when `page` holds the session or none was
  // begun in this run; false when it did not run.
  bool end_ui_session(const std::shared_ptr<void>& page, const std::function<void()>& end);

  // Application events to the web UI: the server's emit once the shell has
  // one (none in the headless driver); dropped while none is set.
  using EventEmitter = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;
  void set_event_emitter(EventEmitter emit);
  void emit_event(std::string_view event, const nlohmann::ordered_json& payload);
  // An event a page that loads later must not miss (a day's backup that was
  // not made): emitted now, its last payload kept, and emitted again by
  // repeat_notices when a page begins its session.
  void emit_notice(std::string_view event, const nlohmann::ordered_json& payload);
  void repeat_notices();

  // The commands that failed lately, newest last, for a problem report: at
  // most kRecentFailures, each with its time, the command and its message.
  struct Failure {
    std::string at;
    std::string command;
    std::string message;
  };
  static constexpr std::size_t kRecentFailures = 50;
  void note_failure(std::string command, std::string message);
  std::vector<Failure> recent_failures();

  // For tests of the poisoned-registry path: leaves the task registry's lock
  // by an exception.
  void poison_task_registry_for_test();

 private:
  using TokenMap = std::unordered_map<std::string, CancellationToken>;

  std::shared_ptr<zelvador::Service> service_;
  std::filesystem::path graph_dir_;
  std::filesystem::path data_dir_;
  // Before the bridge: a tool call the bridge still runs may use it.
  std::shared_ptr<zelvador::model_workshop::ModelJobStore> model_jobs_;
  std::shared_ptr<zelvador::animation_workshop::AnimationJobStore> animation_jobs_;
  std::shared_ptr<zelvador::bridge::Bridge> bridge_;
  std::shared_ptr<zelvador::agent_window::AgentWindowRegistry> agent_windows_;
  zelvador::Guarded<TokenMap> tasks_;
  zelvador::Guarded<TokenMap> team_;
  zelvador::Guarded<TokenMap> assets_;
  zelvador::Guarded<std::optional<CancellationToken>> login_;
  struct UiSession {
    bool begun = false;
    std::weak_ptr<void> page;
  };
  zelvador::Guarded<UiSession> ui_session_;
  StartRepairs start_repairs_;
  std::mutex emit_mutex_;
  EventEmitter emit_;
  std::map<std::string, nlohmann::ordered_json, std::less<>> notices_;
  std::mutex failures_mutex_;
  std::deque<Failure> failures_;
  std::mutex exit_mutex_;
  std::function<void()> exit_request_;
  std::jthread exit_task_;  // last: it stops before anything it reads goes
};

}  // namespace quorvane
