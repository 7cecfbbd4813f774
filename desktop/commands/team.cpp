// The AI team's commands: read, create and delete a project's team, manage
// its agents and tasks, the scheduling step, heartbeats, ownership transfer,
// retries, cancels, the team roles, and the team's agent runs: the Lead's
// plan, a worker's task and a message to one agent.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "bridge/bridge.hpp"
#include "state.hpp"
#include "team/team.hpp"
#include "text.hpp"
#include "util.hpp"

namespace quorvane {

using zelvador::Result;

namespace codec = zelvador::codec;
namespace team = zelvador::team;

namespace {

// Decodes a call's keyed arguments into a struct, by the codec record beside it, and hands them to
// the core's team service, whose result goes back to the caller. The three commands that start an
// agent share one path: they fill a run spec, add what the bridge knows of Studio, let the core
// prepare the request and run it while a worker key is held and a heartbeat thread beats. Those
// keys are the shared state: cancelling and the scheduling step find a running task by building
// its key again, so both sides must use the same format.
struct CreateTeamArgs {
  std::string project_id;
  std::string name;
  team::TeamMode mode = team::TeamMode::Team;
};
// The quoted names are the keys of the call, so a member can be renamed freely while a key cannot
// without changing the callers. The initializer of the mode gives a default-made struct a defined
// enum value.
constexpr auto codec_record(codec::Of<CreateTeamArgs>) {
  using namespace codec;
  using R = CreateTeamArgs;
  return record<R>("CreateTeamArgs", required<&R::project_id>("projectId"), required<&R::name>("name"),
                   required<&R::mode>("mode"));
}

struct AgentInputArgs {
  std::string project_id;
  team::TeamAgentInput input;
};
constexpr auto codec_record(codec::Of<AgentInputArgs>) {
  using namespace codec;
  using R = AgentInputArgs;
  return record<R>("AgentInputArgs", required<&R::project_id>("projectId"), required<&R::input>("input"));
}

struct TaskInputArgs {
  std::string project_id;
  team::TaskInput input;
};
constexpr auto codec_record(codec::Of<TaskInputArgs>) {
  using namespace codec;
  using R = TaskInputArgs;
  return record<R>("TaskInputArgs", required<&R::project_id>("projectId"), required<&R::input>("input"));
}

// Serves both the removal of an agent and the heartbeat command, so a change of its shape touches
// two commands.
struct TeamAgentArgs {
  std::string project_id;
  std::string agent_id;
};
constexpr auto codec_record(codec::Of<TeamAgentArgs>) {
  using namespace codec;
  using R = TeamAgentArgs;
  return record<R>("TeamAgentArgs", required<&R::project_id>("projectId"), required<&R::agent_id>("agentId"));
}

struct TeamAgentModelArgs {
  std::string project_id;
  std::string agent_id;
  std::string provider_id;
  std::string model;
};
constexpr auto codec_record(codec::Of<TeamAgentModelArgs>) {
  using namespace codec;
  using R = TeamAgentModelArgs;
  return record<R>("TeamAgentModelArgs", required<&R::project_id>("projectId"), required<&R::agent_id>("agentId"),
                   required<&R::provider_id>("providerId"), required<&R::model>("model"));
}

struct PauseTeamAgentArgs {
  std::string project_id;
  std::string agent_id;
  bool paused = false;
};
constexpr auto codec_record(codec::Of<PauseTeamAgentArgs>) {
  using namespace codec;
  using R = PauseTeamAgentArgs;
  return record<R>("PauseTeamAgentArgs", required<&R::project_id>("projectId"), required<&R::agent_id>("agentId"),
                   required<&R::paused>("paused"));
}

struct TeamConcurrencyArgs {
  std::string project_id;
  // Stays empty when the call names no limit and reaches the core as it is, so an absent limit and
  // a limit of zero remain two different inputs.
  std::optional<std::uint64_t> max_concurrent;
  zelvador::PerformanceMode performance_mode = zelvador::PerformanceMode::Balanced;
};
constexpr auto codec_record(codec::Of<TeamConcurrencyArgs>) {
  using namespace codec;
  using R = TeamConcurrencyArgs;
  return record<R>("TeamConcurrencyArgs", required<&R::project_id>("projectId"),
                   optional<&R::max_concurrent>("maxConcurrent"), required<&R::performance_mode>("performanceMode"));
}

struct TeamTaskArgs {
  std::string project_id;
  std::string task_id;
};
constexpr auto codec_record(codec::Of<TeamTaskArgs>) {
  using namespace codec;
  using R = TeamTaskArgs;
  return record<R>("TeamTaskArgs", required<&R::project_id>("projectId"), required<&R::task_id>("taskId"));
}

struct RetryArgs {
  std::string project_id;
  std::string task_id;
  // Counts only together with the model below; the reassignment is independent of both.
  std::optional<std::string> provider_id;
  std::optional<std::string> model;
  std::optional<std::string> reassign_to;
};
constexpr auto codec_record(codec::Of<RetryArgs>) {
  using namespace codec;
  using R = RetryArgs;
  return record<R>("RetryArgs", required<&R::project_id>("projectId"), required<&R::task_id>("taskId"),
                   optional<&R::provider_id>("providerId"), optional<&R::model>("model"),
                   optional<&R::reassign_to>("reassignTo"));
}

struct TransferArgs {
  std::string project_id;
  std::string resource;
  std::string to_agent;
  std::string to_task;
};
constexpr auto codec_record(codec::Of<TransferArgs>) {
  using namespace codec;
  using R = TransferArgs;
  return record<R>("TransferArgs", required<&R::project_id>("projectId"), required<&R::resource>("resource"),
                   required<&R::to_agent>("toAgent"), required<&R::to_task>("toTask"));
}

struct PlanTeamArgs {
  std::string project_id;
  std::string request;
  // Carries the run's events out while the command is still at work. The command's own reply is
  // the result of the run.
  Channel on_event;
};
constexpr auto codec_record(codec::Of<PlanTeamArgs>) {
  using namespace codec;
  using R = PlanTeamArgs;
  return record<R>("PlanTeamArgs", required<&R::project_id>("projectId"), required<&R::request>("request"),
                   required<&R::on_event>("onEvent"));
}

struct RunTeamTaskArgs {
  std::string project_id;
  std::string task_id;
  Channel on_event;
};
constexpr auto codec_record(codec::Of<RunTeamTaskArgs>) {
  using namespace codec;
  using R = RunTeamTaskArgs;
  return record<R>("RunTeamTaskArgs", required<&R::project_id>("projectId"), required<&R::task_id>("taskId"),
                   required<&R::on_event>("onEvent"));
}

struct MessageTeamAgentArgs {
  std::string project_id;
  std::string agent_id;
  std::string text;
  Channel on_event;
};
constexpr auto codec_record(codec::Of<MessageTeamAgentArgs>) {
  using namespace codec;
  using R = MessageTeamAgentArgs;
  return record<R>("MessageTeamAgentArgs", required<&R::project_id>("projectId"), required<&R::agent_id>("agentId"),
                   required<&R::text>("text"), required<&R::on_event>("onEvent"));
}

// The worker key of a task run.
std::string task_worker_key(const std::string& project_id, const std::string& task_id) {
  // For project p1 and task t7 the key is p1:t7. Running, cancelling and the tick's liveness check
  // all build it here, because a key spelled differently would miss the worker.
  return project_id + ":" + task_id;
}

// The worker key of a run of each kind.
std::string worker_key(const std::string& project_id, const team::TeamRunSpec& spec) {
  // The key decides what counts as the same worker. Project p1 has p1:plan for planning, a key
  // such as p1:t7 for each task and one such as p1:chat:a2 for each agent spoken to. Cancelling a
  // team goes over the task keys, which is why the other two kinds carry on.
  switch (spec.kind) {
    case team::TeamRunKind::Plan: return project_id + ":plan";
    case team::TeamRunKind::Task: return task_worker_key(project_id, spec.task_id.value_or(""));
    case team::TeamRunKind::Message: return project_id + ":chat:" + spec.agent_id.value_or("");
  }
  // Reached only by a value outside the three kinds; it keeps the function from running off its
  // end.
  return project_id;
}

// The run's own heartbeat, every 30 s while it lasts: a lost run stalls
// within the tick's 180 s, a live one never depends on the view. It renews
// the beat and the leases only; the agent's status is the run's to set.
class WorkerHeartbeat {
 public:
  // The thread starts inside the member initializer and uses the mutex and the condition variable,
  // so both must be declared, and thus built, before it. The service is captured by reference and
  // must outlive this object; the two ids are moved into the thread's own closure.
  WorkerHeartbeat(zelvador::Service& service, std::string project_id, std::string agent_id)
      : thread_([&service, project_id = std::move(project_id), agent_id = std::move(agent_id),
                 this](std::stop_token stop) {
          // Nothing else takes this mutex. The condition variable needs a lock to wait with, and
          // the loop gives it up only during the wait.
          std::unique_lock lock(mutex_);
          while (true) {
            (void)wake_.wait_for(lock, stop, std::chrono::seconds(30), [] { return false; });
            // The predicate never holds, so the wait ends after the full 30 s or as soon as a stop
            // is requested, and this test tells the two apart. The first beat comes 30 s after the
            // start, so a run of 20 s sends none. The result of a beat is ignored: after a failed
            // one the loop simply tries again 30 s later.
            if (stop.stop_requested()) return;
            (void)service.teams().team_heartbeat(project_id, agent_id, team::TeamAgentStatus::Idle);
          }
        }) {}

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

// Registers the worker under its key, runs the prepared request on the agent
// runner with its events on the channel, and frees the key however it ends.
Result<OJson> run_team_agent(AppState& state, zelvador::agent::AgentTaskRequest request, const std::string& key,
                             const Channel& on_event) {
  auto token = state.begin_team_worker(key);
  // Returns before the guard below exists. A refused start must not release the key, since it may
  // belong to a worker that is still running.
  if (!token) return zelvador::fail(token.error());
  // Frees the key on each way out, an exception included. It keeps references, so the state and
  // the key string must live until this function returns; the caller's temporary key does, as it
  // lasts to the end of the calling expression.
  struct Hold {
    AppState& state;
    const std::string& key;
    ~Hold() { state.end_team_worker(key); }
  } hold{state, key};
  zelvador::Service& service = *state.service();
  // Reads the request before it is moved from below; a request without a team gives an empty agent
  // id. Declared after the guard, the heartbeat is destroyed first, so its thread has been joined
  // by the time the key is free again.
  const WorkerHeartbeat beat(service, request.project_id, request.team ? request.team->agent.id : std::string());
  // The sink owns a copy of the channel. The result of a send is dropped, so a view that no longer
  // listens does not end the run.
  auto sink = [on_event](const zelvador::agent::AgentEvent& e) { (void)on_event.send(zelvador::agent::ipc_body(e)); };
  // The token from the registration goes in here, which is how cancelling the key reaches the run.
  // The guard and the heartbeat last until this call returns.
  return reply(service.runner().start_agent_task(std::move(request), zelvador::util::new_uuid(), sink, *token));
}

// What the bridge holds for a team run: the shared scripts, whether Studio
// is connected, its graph then, the GUI tree for a task, and the lookup of
// related scripts.
void gather_studio(zelvador::bridge::Bridge& b, team::TeamRunSpec& spec) {
  // Read once and kept in the spec, so that the flag and the decision to take the graph rest on
  // the same answer.
  spec.studio_connected = b.status().state == zelvador::bridge::BridgeConnectionState::connected;
  // Does not depend on the connection: scripts the bridge already holds go along even when Studio
  // is not connected. The braces fill the entry by position, so the order of the values matters.
  if (auto sources = b.script_sources())
    for (auto& s : sources->scripts)
      spec.selected_scripts.push_back({std::move(s.name), std::move(s.class_name), std::move(s.path),
                                       std::move(s.source), std::move(s.sha256), s.truncated});
  if (spec.studio_connected) spec.graph = b.graph();
  if (spec.kind == team::TeamRunKind::Task)
    if (auto gui = b.gui_snapshot()) spec.gui = std::move(gui->roots);
  // Looks scripts up when it is called, not now. It holds the bridge by reference, so neither the
  // spec nor a copy of this function may outlive the bridge.
  spec.related_scripts = [&b](std::span<const std::string> paths) { return b.related_scripts(paths); };
}

Result<OJson> start_team_run(CommandContext& c, const std::string& project_id, team::TeamRunSpec spec,
                             const Channel& on_event) {
  // Must come before the preparation, which builds the request from the completed spec.
  gather_studio(c.state->bridge(), spec);
  auto request = zelvador::agent::prepare_team_agent_run(c.state->service()->teams(), project_id, spec);
  // No worker is registered yet at this point, so a failed preparation leaves no key to free.
  if (!request) return zelvador::fail(request.error());
  // The spec is still whole here, as it was passed on without a move; its kind and ids make the
  // worker key.
  return run_team_agent(*c.state, std::move(*request), worker_key(project_id, spec), on_event);
}

// The view, or null for a project without a team (also one whose file is no team).
Result<OJson> team_state_or_null(zelvador::Service& service, const std::string& project_id) {
  auto view = service.teams().get_team_state(project_id);
  if (view) return codec::to_value(*view);
  // Only this kind of error becomes null. Other failures stay errors, so that a team that could
  // not be read is not shown as one that does not exist.
  if (view.error().kind() == zelvador::ErrorKind::NotFound) return OJson(nullptr);
  return zelvador::fail(view.error());
}

}  // namespace

// Handlers take their arguments by value and may therefore move from them. Those whose reply type
// differs from what the core returns, or that fail by hand, spell out their return type.
void register_team_commands(Registry& registry) {
  add_command(registry, "get_team_state",
              [](CommandContext& c, ProjectArgs a) { return team_state_or_null(core(c), a.project_id); });
  add_command(registry, "create_team", [](CommandContext& c, CreateTeamArgs a) {
    return core(c).teams().create_team(a.project_id, a.name, a.mode);
  });
  add_command(registry, "delete_team",
              [](CommandContext& c, ProjectArgs a) { return core(c).teams().delete_team(a.project_id); });
  add_command(registry, "add_team_agent", [](CommandContext& c, AgentInputArgs a) {
    return core(c).teams().add_team_agent(a.project_id, std::move(a.input));
  });
  add_command(registry, "remove_team_agent", [](CommandContext& c, TeamAgentArgs a) {
    return core(c).teams().remove_team_agent(a.project_id, a.agent_id);
  });
  add_command(registry, "set_team_agent_model", [](CommandContext& c, TeamAgentModelArgs a) {
    return core(c).teams().set_team_agent_model(a.project_id, a.agent_id, a.provider_id, a.model);
  });
  add_command(registry, "pause_team_agent", [](CommandContext& c, PauseTeamAgentArgs a) {
    return core(c).teams().pause_team_agent(a.project_id, a.agent_id, a.paused);
  });
  add_command(registry, "set_team_concurrency", [](CommandContext& c, TeamConcurrencyArgs a) {
    return core(c).teams().set_team_concurrency(a.project_id, a.max_concurrent, a.performance_mode);
  });
  add_command(registry, "add_team_task", [](CommandContext& c, TaskInputArgs a) {
    return core(c).teams().add_team_task(a.project_id, std::move(a.input));
  });
  add_command(registry, "team_heartbeat", [](CommandContext& c, TeamAgentArgs a) {
    // Reports the agent as working, while the run's own heartbeat thread passes the idle status.
    return core(c).teams().team_heartbeat(a.project_id, a.agent_id, team::TeamAgentStatus::Working);
  });
  // A new model only with both a provider and a model that is not blank;
  // either one alone is dropped.
  add_command(registry, "retry_team_task", [](CommandContext& c, RetryArgs a) {
    std::optional<team::TeamCoordinator::ModelChoice> model;
    // Trimming serves the test alone: a model of two spaces counts as none, while one with a space
    // at its end is passed on with that space.
    if (a.provider_id && a.model && !zelvador::trim_white_space(*a.model).empty())
      model = team::TeamCoordinator::ModelChoice{*a.provider_id, *a.model};
    return core(c).teams().retry_team_task(a.project_id, a.task_id, std::move(model), std::move(a.reassign_to));
  });
  // The worker's token is cancelled even when the core then refuses the task.
  add_command(registry, "cancel_team_task", [](CommandContext& c, TeamTaskArgs a) {
    // Uses the key under which the run registered itself, so it reaches a task run and not a plan
    // or a conversation.
    c.state->cancel_team_worker(task_worker_key(a.project_id, a.task_id));
    return core(c).teams().cancel_team_task(a.project_id, a.task_id);
  });
  // The workers of the team's tasks; a planning or conversation run goes on.
  add_command(registry, "cancel_team", [](CommandContext& c, ProjectArgs a) -> Result<team::TeamStateView> {
    auto view = core(c).teams().get_team_state(a.project_id);
    // The task ids come from this view, so without it nothing is cancelled and the error is the
    // whole answer.
    if (!view) return zelvador::fail(view.error());
    // Goes over all tasks of the graph whatever their status, so a worker is reached even when its
    // task is no longer marked as running.
    for (const team::TeamTask& t : view->coordinator.graph.tasks)
      c.state->cancel_team_worker(task_worker_key(a.project_id, t.id));
    return core(c).teams().cancel_team(a.project_id);
  });
  // The step's started assignments and the view after it, as a pair. A task
  // whose worker runs here is alive; one failed as stalled has its worker
  // cancelled, so that its next run can start.
  add_command(registry, "team_tick", [](CommandContext& c, ProjectArgs a) -> Result<OJson> {
    AppState& state = *c.state;
    state.refresh_busy_snapshot();
    const std::uint64_t running = state.count_team_workers(a.project_id);
    const bool studio = state.bridge().status().state == zelvador::bridge::BridgeConnectionState::connected;
    // One copy serves the callback, which holds its own, and the loop over the stalled tasks
    // further down.
    const std::string project = a.project_id;
    auto tick = core(c).teams().team_tick(a.project_id, running, studio, [&state, project](const std::string& task_id) {
      return state.team_worker_running(task_worker_key(project, task_id));
    });
    if (!tick) return zelvador::fail(tick.error());
    // Comes after the error check, so a failed step cancels no worker.
    for (const std::string& task_id : tick->stalled) state.cancel_team_worker(task_worker_key(project, task_id));
    // The order is the contract with the caller: the started assignments at index 0, the view at
    // index 1.
    OJson pair = OJson::array();
    pair.push_back(codec::to_value(tick->started));
    pair.push_back(codec::to_value(tick->view));
    return pair;
  });
  add_command(registry, "transfer_team_ownership", [](CommandContext& c, TransferArgs a) {
    return core(c).teams().transfer_team_ownership(a.project_id, a.resource, a.to_agent, a.to_task);
  });
  add_command(registry, "team_memory_suggestions",
              [](CommandContext& c, ProjectArgs a) { return core(c).teams().team_memory_suggestions(a.project_id); });
  add_command(registry, "plan_team", [](CommandContext& c, PlanTeamArgs a) {
    // Members not named here keep their defaults, so a plan carries neither a task id nor an agent
    // id.
    return start_team_run(c, a.project_id, {.kind = team::TeamRunKind::Plan, .text = std::move(a.request)},
                          a.on_event);
  });
  add_command(registry, "run_team_task", [](CommandContext& c, RunTeamTaskArgs a) {
    return start_team_run(c, a.project_id, {.kind = team::TeamRunKind::Task, .task_id = std::move(a.task_id)},
                          a.on_event);
  });
  add_command(registry, "message_team_agent", [](CommandContext& c, MessageTeamAgentArgs a) {
    // The agent id ends up in the worker key, so conversations with two agents are two separate
    // workers. Designated members must follow the order in which the spec declares them.
    return start_team_run(
        c, a.project_id,
        {.kind = team::TeamRunKind::Message, .agent_id = std::move(a.agent_id), .text = std::move(a.text)},
        a.on_event);
  });
  add_command(registry, "team_roles", [](CommandContext&) {
    // Needs neither a project nor the state. The list is copied into a vector because the reply
    // type owns its elements.
    const auto roles = team::all_roles();
    return Result<std::vector<team::AgentRole>>(std::vector<team::AgentRole>(roles.begin(), roles.end()));
  });
}

}  // namespace quorvane
