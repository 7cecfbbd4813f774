// The team facade: the registry of the projects' teams kept in step with
// their state files. An operation acts on a copy of the team and the copy
// replaces the registry's only once the file holds it, so an error always
// means that nothing changed, in memory as on disk.
#include <chrono>
#include <system_error>

#include "intelligence/intelligence.hpp"
#include "projects/projects.hpp"
#include "resources/resources.hpp"
#include "service.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoTeam = "no AI team for this project";
constexpr std::string_view kPoisoned = "team registry poisoned";

// Whole seconds, the one time unit handed to snapshots, ticks, heartbeats, prompts and lease
// transfers.
std::int64_t now_epoch() {
  return std::chrono::duration_cast<std::chrono::seconds>(util::now().time_since_epoch()).count();
}

// The file's text; none when there is no file. A file that exists and cannot
// be read is an error, not a missing team.
Result<std::optional<std::string>> read_team_file(const fs::path& path) {
  auto bytes = util::read_file(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().code == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  return fail(CoreError::io(std::move(bytes.error())));
}

// The team of the file, or none when there is no file or its text is not a team.
Result<std::optional<team::TeamCoordinator>> load_team(const fs::path& data_dir, std::string_view project_id) {
  const auto path = team::team_state_path(data_dir, project_id);
  if (!path) return std::optional<team::TeamCoordinator>();
  auto text = read_team_file(*path);
  if (!text) return fail(text.error());
  if (!*text) return std::optional<team::TeamCoordinator>();
  auto parsed = team::parse_state(**text);
  if (!parsed) return std::optional<team::TeamCoordinator>();
  return std::optional<team::TeamCoordinator>(std::move(*parsed));
}

// The write is atomic, so a failure leaves the previous state file whole, which run_team relies on
// when it keeps the old team in the registry.
Result<void> save_team(const fs::path& data_dir, std::string_view project_id, const team::TeamCoordinator& t) {
  const auto path = team::team_state_path(data_dir, project_id);
  if (!path) return fail(CoreError::invalid("a project id must be one plain file name to hold a team"));
  const std::string text = team::serialize(t);
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail(CoreError::io(ec));
  if (auto w = util::write_file_atomic(*path, text); !w) return fail(CoreError::io(std::move(w.error())));
  return {};
}

// A file that is there but is no team is kept beside the new one, named
// `<projectId>.json.corrupt-<UTC time>`, instead of being overwritten.
Result<void> set_aside_unreadable(const fs::path& data_dir, std::string_view project_id) {
  const auto path = team::team_state_path(data_dir, project_id);
  if (!path) return {};
  auto text = read_team_file(*path);
  if (!text) return fail(text.error());
  // A file that still parses as a team is left in place, and the save that follows replaces it.
  if (!*text || team::parse_state(**text)) return {};
  std::string stamp = util::now_rfc3339();
  // A time such as 12:30:05 becomes 12-30-05 in the name.
  for (char& c : stamp)
    if (c == ':') c = '-';  // no colon in a file name
  fs::path aside = *path;
  aside += ".corrupt-" + stamp;
  std::error_code ec;
  fs::rename(*path, aside, ec);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

}  // namespace

// The one path by which the other methods read or change a team. It holds the registry's lock from
// lookup to save, so operations on teams run one after another and `act` must not call back into a
// method that takes this lock. `act` may be empty, `view` asks for a snapshot of the result, and
// `fresh` supplies a new team in place of the stored one.
Result<std::optional<team::TeamStateView>> Service::run_team(std::string_view project_id, const TeamAct& act,
                                                             bool view, std::optional<team::TeamCoordinator> fresh) {
  auto lock = teams_->lock();
  if (!lock) return fail(CoreError::invalid(std::string(kPoisoned)));
  auto& teams = **lock;
  auto it = teams.find(project_id);
  team::TeamCoordinator work;
  if (fresh) {
    // A new team replaces whatever was there; a file that is no team is kept aside.
    if (auto aside = set_aside_unreadable(data_dir_, project_id); !aside) return fail(aside.error());
    work = std::move(*fresh);
  } else {
    // First use since the start, or since a deletion: the team comes from its file. It can enter
    // the registry before `act` runs, because it equals what the file holds.
    if (it == teams.end()) {
      auto loaded = load_team(data_dir_, project_id);
      if (!loaded) return fail(loaded.error());
      if (!*loaded) return fail(CoreError::not_found(std::string(kNoTeam)));
      it = teams.emplace(std::string(project_id), std::move(**loaded)).first;
    }
    // A copy, so that an `act` that fails halfway leaves the registry's team untouched.
    work = it->second;
  }
  if (act)
    if (auto r = act(work); !r) return fail(r.error());
  std::optional<team::TeamStateView> answer;
  // Taken before the save, while `work` still holds the team; it is moved into the registry
  // afterwards.
  if (view) answer = team::snapshot(work, now_epoch());
  // The file goes first. Were the registry updated before it, a failed write would leave memory
  // ahead of the disk.
  if (auto saved = save_team(data_dir_, project_id, work); !saved) return fail(saved.error());
  // Reached with no entry only for a fresh team, since the other branch has loaded one by now.
  if (it == teams.end()) teams.emplace(std::string(project_id), std::move(work));
  else it->second = std::move(work);
  return answer;
}

// The double dereference holds because run_team fills the answer whenever a view is asked for and
// it succeeds.
Result<team::TeamStateView> Service::with_team(std::string_view project_id, const TeamAct& act) {
  auto r = run_team(project_id, act, true);
  if (!r) return fail(r.error());
  return std::move(**r);
}

// Spares the snapshot for callers that do not show the team.
Result<void> Service::with_team_quiet(std::string_view project_id, const TeamAct& act) {
  if (auto r = run_team(project_id, act, false); !r) return fail(r.error());
  return {};
}

// An empty act changes nothing, but the team still passes through run_team, so its file is written
// again and a write error fails the read.
Result<team::TeamStateView> Service::get_team_state(std::string_view project_id) {
  return with_team(project_id, nullptr);
}

// Builds the team from the stored settings and lets `fill` add to it before the first save. If
// `fill` fails, the new team reaches neither the registry nor the state file. An existing team of
// the project is replaced.
Result<team::TeamStateView> Service::create_team(std::string_view project_id, std::string_view name,
                                                 team::TeamMode mode, const TeamAct& fill) {
  if (auto project = projects::get_project(*store_, project_id); !project) return fail(project.error());
  if (mode == team::TeamMode::Solo)
    return fail(CoreError::invalid("SOLO is the ordinary single-agent workflow; pick TEAM or STUDIO"));
  auto app = settings_->read();
  if (!app) return fail(app.error());
  const TeamSettings& s = app->team;
  const std::string_view given = trim_white_space(name).empty() ? std::string_view("AI Team") : name;
  auto created = team::TeamCoordinator::create(project_id, given, mode);
  // The setting can lower the team's own maximum but not raise it, and counts as at least 2: with
  // a maximum of 8, a limit of 1 gives 2, 5 gives 5 and 20 gives 8.
  created.team.max_agents = std::min(created.team.max_agents, std::max<std::uint64_t>(s.agent_limit, 2));
  // Without a setting the team keeps its own value; otherwise 0 becomes 1 and 9 becomes 6.
  if (s.max_concurrent) created.team.max_concurrent_agents = std::clamp<std::uint64_t>(*s.max_concurrent, 1, 6);
  created.reviewer_diversity = s.reviewer_diversity;
  created.performance_mode = s.performance_mode;

  auto r = run_team(project_id, fill, true, std::move(created));
  if (!r) return fail(r.error());
  return std::move(**r);
}

// Clears both the registry and the file, since an entry left in memory would be written back by
// the next operation. Deleting a team that does not exist succeeds.
Result<void> Service::delete_team(std::string_view project_id) {
  if (auto lock = teams_->lock()) {
    auto& teams = **lock;
    if (auto it = teams.find(project_id); it != teams.end()) teams.erase(it);
  }
  const auto path = team::team_state_path(data_dir_, project_id);
  // Such an id can have no state file, as save_team refuses it too.
  if (!path) return {};
  std::error_code ec;
  // A missing file is not an error for remove; it returns false and leaves `ec` clear.
  fs::remove(*path, ec);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

// The provider is checked before the team is touched, so an unknown one costs neither a load nor a
// save.
Result<team::TeamStateView> Service::add_team_agent(std::string_view project_id, team::TeamAgentInput input) {
  if (auto known = providers().get(input.provider_id); !known) return fail(known.error());
  // Moving `input` out is fine because run_team calls the act at most once.
  return with_team(project_id, [&](team::TeamCoordinator& c) -> Result<void> {
    if (auto a = c.add_agent(std::move(input)); !a) return fail(a.error());
    return {};
  });
}

Result<team::TeamStateView> Service::remove_team_agent(std::string_view project_id, std::string_view agent_id) {
  return with_team(project_id, [&](team::TeamCoordinator& c) { return c.remove_agent(agent_id); });
}

Result<team::TeamStateView> Service::pause_team_agent(std::string_view project_id, std::string_view agent_id,
                                                      bool paused) {
  return with_team(project_id, [&](team::TeamCoordinator& c) { return c.set_agent_paused(agent_id, paused); });
}

Result<team::TeamStateView> Service::set_team_agent_model(std::string_view project_id, std::string_view agent_id,
                                                          std::string_view provider_id, std::string_view model) {
  if (auto known = providers().get(provider_id); !known) return fail(known.error());
  return with_team(project_id,
                   [&](team::TeamCoordinator& c) { return c.set_agent_model(agent_id, provider_id, model); });
}

Result<team::TeamStateView> Service::set_team_concurrency(std::string_view project_id,
                                                          std::optional<std::uint64_t> max, PerformanceMode mode) {
  return with_team(project_id, [&](team::TeamCoordinator& c) -> Result<void> {
    // Cleared first, so that passing no `max` removes an earlier limit instead of keeping it.
    c.team.max_concurrent_agents.reset();
    if (max) c.team.max_concurrent_agents = std::clamp<std::uint64_t>(*max, 1, 6);
    c.performance_mode = mode;
    return {};
  });
}

Result<team::TeamStateView> Service::add_team_task(std::string_view project_id, team::TaskInput input) {
  return with_team(project_id, [&](team::TeamCoordinator& c) -> Result<void> {
    if (auto id = c.add_task(std::move(input)); !id) return fail(id.error());
    return {};
  });
}

// Records the agent's status at the current second and saves the team, without building a view.
Result<void> Service::team_heartbeat(std::string_view project_id, std::string_view agent_id,
                                     team::TeamAgentStatus status) {
  return with_team_quiet(project_id, [&](team::TeamCoordinator& c) -> Result<void> {
    c.heartbeat(agent_id, status, now_epoch());
    return {};
  });
}

Result<team::TeamStateView> Service::retry_team_task(std::string_view project_id, std::string_view task_id,
                                                     std::optional<team::TeamCoordinator::ModelChoice> model,
                                                     std::optional<std::string> reassign_to) {
  // The replacement model is optional. When given, its provider must be registered and its name is
  // trimmed before the blank check, so the task receives the trimmed form.
  if (model) {
    if (auto known = providers().get(model->provider_id); !known) return fail(known.error());
    model->model = std::string(trim_white_space(model->model));
    if (model->model.empty()) return fail(CoreError::invalid("the new model must not be blank"));
  }
  return with_team(project_id, [&](team::TeamCoordinator& c) {
    return c.retry_task(task_id, std::move(model), std::move(reassign_to));
  });
}

// The prompt is made inside the act, as building it works on the team itself, and it is returned
// only once that team is saved.
Result<team::TeamRunPrompt> Service::prepare_team_run(std::string_view project_id, const team::TeamRunSpec& spec) {
  if (auto project = projects::get_project(*store_, project_id); !project) return fail(project.error());
  std::optional<team::TeamRunPrompt> out;
  auto done = with_team_quiet(project_id, [&](team::TeamCoordinator& c) -> Result<void> {
    auto prompt = team::team_task_prompt(c, spec, now_epoch());
    if (!prompt) return fail(prompt.error());
    out = std::move(*prompt);
    return {};
  });
  if (!done) return fail(done.error());
  // Filled whenever `done` holds, since the act fails if there is no prompt.
  return std::move(*out);
}

// Gathers what the gates need before taking the registry's lock, then records the run in one act.
// The caller gets no result: if the team is missing or cannot be saved, the run goes unrecorded.
void Service::record_team_run(std::string_view project_id, const team::FinishedTeamRun& run,
                              std::optional<bridge::ProjectGraph> graph) {
  const std::vector<intelligence::ModelCapability> models = intelligence::models::known_models();
  team::GateContext context;
  // Each of these lookups may fail on its own; its part of the context then stays at its default
  // and the run is still recorded.
  if (auto project = projects::get_project(*store_, project_id)) context.engine = engine_adapter(project->engine);
  if (auto features = memories().list_protected_features(project_id)) context.protected_features = std::move(*features);
  if (auto blueprint = memories().get_blueprint(project_id)) context.intent_items = blueprint->intent;
  context.graph = std::move(graph);
  (void)with_team_quiet(project_id, [&](team::TeamCoordinator& c) -> Result<void> {
    team::record_team_run(c, run, context, models);
    return {};
  });
}

Result<std::vector<memory::MemorySuggestion>> Service::team_memory_suggestions(std::string_view project_id) {
  auto app = settings_->read();
  if (!app) return fail(app.error());
  std::vector<memory::MemorySuggestion> out;
  // Both switches must be on. Otherwise the answer is an empty list, not an error, and the team is
  // not even loaded.
  if (!app->memory.project_memory || !app->memory.auto_suggestions) return out;
  auto done = with_team_quiet(project_id, [&](team::TeamCoordinator& c) -> Result<void> {
    out = team::team_memory_suggestions(c);
    return {};
  });
  if (!done) return fail(done.error());
  return out;
}

Result<team::TeamStateView> Service::cancel_team_task(std::string_view project_id, std::string_view task_id) {
  return with_team(project_id, [&](team::TeamCoordinator& c) { return c.cancel_task(task_id); });
}

Result<team::TeamStateView> Service::cancel_team(std::string_view project_id) {
  return with_team(project_id, [](team::TeamCoordinator& c) -> Result<void> {
    c.cancel();
    return {};
  });
}

// Advances the team by one step and tells the caller which tasks started and which stalled.
// Resource events are passed on once by means of a mark per project, holding the sequence number
// reached by the last saved tick.
Result<Service::TeamTick> Service::team_tick(std::string_view project_id, std::uint64_t running_workers,
                                             bool studio_connected,
                                             std::function<bool(const std::string& task_id)> worker_alive) {
  const std::vector<intelligence::ModelCapability> models = intelligence::models::known_models();
  TeamTick out;
  std::optional<std::uint64_t> seen;
  auto view = with_team(project_id, [&](team::TeamCoordinator& c) -> Result<void> {
    // The team's own limit goes in with the machine's load, so the allowance takes account of
    // both.
    const auto allowance = resources_->team_budget(running_workers, studio_connected, c.team.max_concurrent_agents);
    // Runs under the registry's lock, which also guards the marks.
    auto mark = team_event_marks_.find(project_id);
    // A project without a mark starts from 0.
    const std::uint64_t last = mark == team_event_marks_.end() ? 0 : mark->second;
    // Read before the events are fetched, so that one arriving between the two calls is numbered
    // above the mark and the next tick still asks for it.
    seen = resources_->event_seq();
    for (const auto& e : resources_->recent_events(last))
      if (e.major) c.push_event("resource", std::nullopt, std::nullopt, e.message);
    team::TeamCoordinator::Budget budget{allowance.cpu_logical_count, allowance.max_agent_workers,
                                         allowance.studio_connected, std::move(worker_alive)};
    auto outcome = c.tick(now_epoch(), budget, models);
    out.started = std::move(outcome.started);
    out.stalled = std::move(outcome.stalled);
    return {};
  });
  // On failure the mark stays put. The events pushed to the discarded copy are then fetched again
  // by the next tick.
  if (!view) return fail(view.error());
  // Only a saved tick has passed its events on.
  if (auto lock = teams_->lock(); lock && seen) team_event_marks_.insert_or_assign(std::string(project_id), *seen);
  out.view = std::move(*view);
  return out;
}

// Moves the lease on a resource to another agent and task. Checking and moving happen in one act
// under the registry's lock, so no tick can start or end a task in between.
Result<team::TeamStateView> Service::transfer_team_ownership(std::string_view project_id, std::string_view resource,
                                                             const std::string& agent_id, const std::string& task_id) {
  return with_team(project_id, [&](team::TeamCoordinator& c) -> Result<void> {
    const auto r = team::ResourceId::from_scope(resource);
    const bool leased = std::any_of(c.leases.leases.begin(), c.leases.leases.end(),
                                    [&](const team::Lease& l) { return l.resource == r; });
    if (!leased) return fail(CoreError::not_found("lease for " + std::string(resource)));
    // The new holder must be there, and a running task of the previous holder keeps its lease.
    if (std::none_of(c.agents.begin(), c.agents.end(), [&](const team::TeamAgent& a) { return a.id == agent_id; }))
      return fail(CoreError::not_found("agent"));
    if (std::none_of(c.graph.tasks.begin(), c.graph.tasks.end(), [&](const team::TeamTask& t) { return t.id == task_id; }))
      return fail(CoreError::not_found("task"));
    for (const team::Lease& l : c.leases.leases) {
      // A lease already held by the target task does not block, so a running task can pass its
      // resource to another agent. If task A holds the lease and runs, a transfer to task B is
      // refused until A has stopped.
      if (l.resource != r || l.task_id == task_id) continue;
      for (const team::TeamTask& t : c.graph.tasks)
        if (t.id == l.task_id && t.status == team::TeamTaskStatus::Running)
          return fail(CoreError::conflict("task " + t.id + " of agent " + l.agent_id + " is still running on " +
                                          r.id + "; cancel it first"));
    }
    return c.transfer_ownership(resource, agent_id, task_id, now_epoch());
  });
}

}  // namespace zelvador
