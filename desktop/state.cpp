/*
 * Keeps the state that commands share while the program runs: the agent tasks, team workers, 3D
 * jobs and login in progress, the events and failures reported, a delayed exit and the page
 * session. A task, worker or 3D job enters a cancellation token under its key when it begins;
 * cancelling signals that token, and the key is free again only after the matching end call. These
 * groups are locked separately. A key already in use comes back as a busy error, while a registry
 * broken by an earlier exception throws FatalError.
 */
#include "state.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>

#include "agent_window/agent_window.hpp"
#include "animation_workshop/animation_workshop.hpp"
#include "bridge/bridge.hpp"
#include "model_workshop/model_workshop.hpp"
#include "platform/platform.hpp"
#include "resources/resources.hpp"
#include "service.hpp"
#include "util.hpp"

namespace quorvane {

namespace {

std::shared_ptr<zelvador::platform::DesktopLauncher>& launcher_slot() {
  // Built at the first use, even when that use is set_desktop_launcher, which then replaces it.
  static std::shared_ptr<zelvador::platform::DesktopLauncher> launcher = zelvador::platform::make_system_launcher();
  return launcher;
}

template <class T>
auto lock_or_die(zelvador::Guarded<T>& g, const char* name) {
  auto lock = g.lock();
  if (!lock) throw FatalError(std::string(name) + " registry poisoned");
  // The guard itself is moved out, so the registry stays locked for as long as the caller keeps
  // the result.
  return std::move(*lock);
}

Result<CancellationToken> begin_in(zelvador::Guarded<std::unordered_map<std::string, CancellationToken>>& g,
                                   const char* name, const std::string& key, const char* busy_text) {
  auto map = lock_or_die(g, name);
  // The check and the insertion share one lock, so of two simultaneous begins with the same key
  // just one succeeds.
  if (map->contains(key)) return zelvador::fail(zelvador::CoreError::busy(busy_text));
  CancellationToken token;
  map->emplace(key, token);
  return token;
}

void end_in(zelvador::Guarded<std::unordered_map<std::string, CancellationToken>>& g, const char* name,
            const std::string& key) {
  auto map = lock_or_die(g, name);
  map->erase(key);  // the token is released, never cancelled
}

bool cancel_in(zelvador::Guarded<std::unordered_map<std::string, CancellationToken>>& g, const char* name,
               const std::string& key) {
  auto map = lock_or_die(g, name);
  const auto it = map->find(key);
  if (it == map->end()) return false;
  // The entry stays: after a cancel of "p1", begin_in still reports "p1" busy until the job has
  // wound down and end_in removes it.
  it->second.cancel();
  return true;
}

}  // namespace

void set_desktop_launcher(std::shared_ptr<zelvador::platform::DesktopLauncher> launcher) {
  launcher_slot() = std::move(launcher);
}

std::shared_ptr<zelvador::platform::DesktopLauncher> desktop_launcher() { return launcher_slot(); }

// Members are initialised in the order the class declares them, not the order written here, so
// graph_dir_ and data_dir_ must be declared before the stores and the bridge that read them.
AppState::AppState(std::shared_ptr<zelvador::Service> service, std::filesystem::path graph_dir,
                   std::filesystem::path data_dir)
    : service_(std::move(service)),
      graph_dir_(std::move(graph_dir)),
      data_dir_(std::move(data_dir)),
      model_jobs_(zelvador::model_workshop::ModelJobStore::load(data_dir_ / "models")),
      animation_jobs_(zelvador::animation_workshop::AnimationJobStore::load(data_dir_ / "animations")),
      bridge_(std::make_shared<zelvador::bridge::Bridge>(graph_dir_)),
      agent_windows_(std::make_shared<zelvador::agent_window::AgentWindowRegistry>()) {
  bridge_->set_plugin_key_file(zelvador::bridge::plugin_key_path(data_dir_));
}

void AppState::set_event_emitter(EventEmitter emit) {
  std::lock_guard lock(emit_mutex_);
  emit_ = std::move(emit);
}

void AppState::emit_event(std::string_view event, const nlohmann::ordered_json& payload) {
  // The emitter runs under the lock, so events go out one at a time and a replaced emitter is no
  // longer in use once set_event_emitter returns. An emitter must not call back into these
  // methods, which need the same lock.
  std::lock_guard lock(emit_mutex_);
  if (emit_) emit_(event, payload);
}

void AppState::emit_notice(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(emit_mutex_);
  // Stored even when no emitter is set, and only the latest payload per event name, so
  // repeat_notices can bring a page that opens later up to date.
  notices_.insert_or_assign(std::string(event), payload);
  if (emit_) emit_(event, payload);
}

void AppState::repeat_notices() {
  std::lock_guard lock(emit_mutex_);
  if (!emit_) return;
  for (const auto& [event, payload] : notices_) emit_(event, payload);
}

void AppState::note_failure(std::string command, std::string message) {
  // The time is taken and the strings are moved before locking; the oldest entries are dropped
  // first once the limit is passed.
  Failure f{zelvador::util::now_rfc3339(), std::move(command), std::move(message)};
  std::lock_guard lock(failures_mutex_);
  failures_.push_back(std::move(f));
  while (failures_.size() > kRecentFailures) failures_.pop_front();
}

std::vector<AppState::Failure> AppState::recent_failures() {
  std::lock_guard lock(failures_mutex_);
  return {failures_.begin(), failures_.end()};
}

Result<std::pair<std::string, CancellationToken>> AppState::begin_task(const std::string& project_id) {
  auto map = lock_or_die(tasks_, "task");
  if (map->contains(project_id))
    return zelvador::fail(zelvador::CoreError::busy("The agent is already working on a task for this project."));
  CancellationToken token;
  // Made under the lock: a failing random source poisons this registry.
  std::string task_id = zelvador::util::new_uuid();
  map->emplace(project_id, token);
  return std::pair{std::move(task_id), token};
}

void AppState::end_task(const std::string& project_id) { end_in(tasks_, "task", project_id); }
bool AppState::cancel_task(const std::string& project_id) { return cancel_in(tasks_, "task", project_id); }

Result<CancellationToken> AppState::begin_team_worker(const std::string& key) {
  return begin_in(team_, "team", key, "this team worker is already running");
}
void AppState::end_team_worker(const std::string& key) { end_in(team_, "team", key); }
bool AppState::cancel_team_worker(const std::string& key) { return cancel_in(team_, "team", key); }

std::size_t AppState::count_team_workers(const std::string& prefix) {
  auto map = lock_or_die(team_, "team");
  // The colon keeps similar prefixes apart: "p1" counts "p1:a" but not "p10:a".
  const std::string head = prefix + ":";
  std::size_t n = 0;
  for (const auto& [key, token] : *map)
    if (key.starts_with(head)) ++n;
  return n;
}

bool AppState::team_worker_running(const std::string& key) {
  auto map = lock_or_die(team_, "team");
  return map->contains(key);
}

Result<CancellationToken> AppState::begin_asset_job(const std::string& project_id) {
  return begin_in(assets_, "asset", project_id, "a 3D job is already running for this project");
}
void AppState::end_asset_job(const std::string& project_id) { end_in(assets_, "asset", project_id); }
bool AppState::cancel_asset_job(const std::string& project_id) { return cancel_in(assets_, "asset", project_id); }

CancellationToken AppState::begin_login() {
  CancellationToken token;
  auto slot = lock_or_die(login_, "login");
  // The newest login wins: its token takes the slot before the older one is cancelled, both under
  // one lock, so two logins starting together cannot both stay current.
  std::optional<CancellationToken> older = std::exchange(*slot, token);
  if (older) older->cancel();
  return token;
}

void AppState::cancel_login() {
  auto slot = lock_or_die(login_, "login");
  std::optional<CancellationToken> older = std::exchange(*slot, std::nullopt);
  if (older) older->cancel();
}

std::size_t AppState::running_agents() {
  // Both locks are held for the sum, so it describes a single moment: one task and two workers
  // give 3. Code that needs both must take them in this order, task before team, or it could
  // deadlock with this method.
  std::optional tasks{lock_or_die(tasks_, "task")};
  auto team = team_.lock();
  if (!team) {
    // Let go of the task lock first: leaving it by the exception would break
    // the task registry too.
    tasks.reset();
    throw FatalError("team registry poisoned");
  }
  return (*tasks)->size() + (*team)->size();
}

void AppState::refresh_busy_snapshot() {
  // Throws when either registry is poisoned, in which case no activity is recorded.
  const std::size_t agents = running_agents();
  const auto status = bridge_->status();
  if (!service_) return;
  service_->resource_manager().record_activity(
      agents, status.state == zelvador::bridge::BridgeConnectionState::connected,
      status.apply_pending || status.ui_apply_pending);
}

void AppState::set_exit_request(std::function<void()> request) {
  std::lock_guard lock(exit_mutex_);
  exit_request_ = std::move(request);
}

void AppState::start_exit_task(std::chrono::milliseconds delay) {
  std::lock_guard lock(exit_mutex_);
  // A finished thread stays joinable until stop_exit_task moves it out, so repeated calls change
  // nothing and the first delay holds.
  if (exit_task_.joinable()) return;
  exit_task_ = std::jthread([this, delay](std::stop_token stop) {
    // Nobody notifies this condition variable; it serves as a sleep that a stop request can cut
    // short. With a delay of 500 ms, a stop at 200 ms ends the thread without running the request.
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock wait_lock(m);
    // Stopped early means the shell is going away by itself.
    if (cv.wait_for(wait_lock, stop, delay, [] { return false; }) || stop.stop_requested()) return;
    std::function<void()> request;
    {
      std::lock_guard lock(exit_mutex_);
      // Copied so that the request runs without the lock and may itself call set_exit_request.
      request = exit_request_;
    }
    if (request) return request();
    // _Exit runs no destructors or exit handlers and need not flush open streams, so they are
    // flushed first.
    std::fflush(nullptr);
    std::_Exit(0);
  });
}

void AppState::stop_exit_task() {
  // Declared outside the block so that its destructor, which requests the stop and joins, runs
  // after the lock is released. The exit request must not call this method from the exit thread,
  // as a thread cannot join itself.
  std::jthread task;
  {
    std::lock_guard lock(exit_mutex_);
    exit_request_ = nullptr;
    task = std::move(exit_task_);
  }
  // Joined outside the lock: the task takes it to read the request.
}

void AppState::poison_task_registry_for_test() {
  try {
    // The guard must still be alive at the throw: being released during unwinding is what poisons
    // the registry.
    auto map = lock_or_die(tasks_, "task");
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

namespace {

bool same_page(const std::weak_ptr<void>& holder, const std::shared_ptr<void>& page) {
  // Compares ownership rather than addresses, so it still works once the held page has expired,
  // and a new page at a reused address is not mistaken for it.
  return !holder.owner_before(page) && !page.owner_before(holder);
}

}  // namespace

// The session lock never poisons: the next page must always get its session.
void AppState::begin_ui_session(const std::shared_ptr<void>& page, const std::function<void(bool)>& begin) {
  auto s = ui_session_.lock_ignoring_poison();
  const bool previous = s->begun;
  s->begun = true;
  s->page = page;
  // Runs under the session lock, so no other begin or end can interleave. It receives true if a
  // session was begun before, even one since ended, because end_ui_session leaves the flag set.
  begin(previous);
}

bool AppState::end_ui_session(const std::shared_ptr<void>& page, const std::function<void()>& end) {
  auto s = ui_session_.lock_ignoring_poison();
  // A late end from a replaced page is refused: if A begins and then B, A's end returns false and
  // B's session goes on. Before the first begin, an end from any page is accepted.
  if (s->begun && !same_page(s->page, page)) return false;
  end();
  return true;
}

}  // namespace quorvane
