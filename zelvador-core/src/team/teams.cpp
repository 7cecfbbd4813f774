// The projects' teams and their state files; an operation keeps its change
// only once the file holds it.
#include "team/teams.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "intelligence/intelligence.hpp"
#include "projects/projects.hpp"
#include "resources/resources.hpp"
#include "settings/settings.hpp"
#include "store/store.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::team {

namespace fs = std::filesystem;

namespace {

// Also the answer for a file whose text does not parse, since load_team reports that case and a
// missing file alike as none.
constexpr std::string_view kNoTeam = "no AI team for this project";
// Answered when the registry's lock cannot be had; run_team then stops before it reads a file or
// looks at a team.
constexpr std::string_view kPoisoned = "team registry poisoned";

// Whole seconds with the fraction dropped, so 12.9 seconds past the epoch gives 12. Snapshots,
// ticks, heartbeats and lease transfers all take their time from here and so share one unit.
std::int64_t now_epoch() {
  return std::chrono::duration_cast<std::chrono::seconds>(util::now().time_since_epoch()).count();
}

// The file's text; none when there is no file. A file that exists and cannot
// be read is an error, not a missing team.
Result<std::optional<std::string>> read_team_file(const fs::path& path) {
  auto bytes = util::read_file(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // Absence is told apart from other failures because set_aside_unreadable goes on when there is
  // no file. If a denied read counted as absence too, a new team would be written over a file that
  // nobody had managed to look at.
  if (bytes.error().code == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  return fail(CoreError::io(std::move(bytes.error())));
}

// The team of the file, or none when there is no file or its text is not a team.
Result<std::optional<TeamCoordinator>> load_team(const fs::path& data_dir, std::string_view project_id) {
  // An id that gives no path cannot have a saved team, so loading answers none, while save_team
  // treats the same id as an error.
  const auto path = team_state_path(data_dir, project_id);
  if (!path) return std::optional<TeamCoordinator>();
  auto text = read_team_file(*path);
  if (!text) return fail(text.error());
  if (!*text) return std::optional<TeamCoordinator>();
  auto parsed = parse_state(**text);
  // The unparsable file stays where it is. Its project answers as one without a team until
  // create_team moves the file aside.
  if (!parsed) return std::optional<TeamCoordinator>();
  return std::optional<TeamCoordinator>(std::move(*parsed));
}

// The last step that can fail before run_team updates the registry, so an error from here leaves
// the registry's team as it was. The parent directory is made on the way; one that already exists
// is no error.
Result<void> save_team(const fs::path& data_dir, std::string_view project_id, const TeamCoordinator& t) {
  const auto path = team_state_path(data_dir, project_id);
  if (!path) return fail(CoreError::invalid("a project id must be one plain file name to hold a team"));
  const std::string text = serialize(t);
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail(CoreError::io(ec));
  if (auto w = util::write_file_atomic(*path, text); !w) return fail(CoreError::io(std::move(w.error())));
  return {};
}

// A file that is there but is no team is kept beside the new one, named
// `<projectId>.json.corrupt-<UTC time>`, instead of being overwritten.
Result<void> set_aside_unreadable(const fs::path& data_dir, std::string_view project_id) {
  const auto path = team_state_path(data_dir, project_id);
  if (!path) return {};
  auto text = read_team_file(*path);
  if (!text) return fail(text.error());
  // A file that parses is left in place, because the save that follows is meant to replace it.
  // Only text that parse_state turns down goes on to the rename.
  if (!*text || parse_state(**text)) return {};
  // A time such as 10:20:30 in the stamp ends up as 10-20-30.
  std::string stamp = util::now_rfc3339();
  for (char& c : stamp)
    if (c == ':') c = '-';  // no colon in a file name
  // The suffix is appended to the file name itself, with no path separator, so the renamed file
  // stays in the same directory and the plain name is free for the new team.
  fs::path aside = *path;
  aside += ".corrupt-" + stamp;
  std::error_code ec;
  fs::rename(*path, aside, ec);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

}  // namespace

Teams::Teams(Store& store, fs::path data_dir, settings::Settings& settings, projects::Projects& projects,
             memory::Memories& memories, resources::ResourceManager& resources, Hooks hooks)
    : store_(store),
      data_dir_(std::move(data_dir)),
      settings_(settings),
      projects_(projects),
      memories_(memories),
      resources_(resources),
      hooks_(std::move(hooks)) {}

// Holds the registry's lock from the lookup to the final assignment, so operations on the teams
// run one after another, file access included. `act` runs under that lock and must not call
// with_team again: even if the lock allowed it, this call's older copy would overwrite the inner
// change. `act` runs at most once, which is why callers may move their arguments inside it. `view`
// decides whether a snapshot is built, and `fresh` skips loading the old team.
Result<std::optional<TeamStateView>> Teams::run_team(std::string_view project_id, const TeamAct& act,
                                                             bool view, std::optional<TeamCoordinator> fresh) {
  auto lock = registry_.lock();
  if (!lock) return fail(CoreError::invalid(std::string(kPoisoned)));
  auto& teams = **lock;
  // May be the end iterator, and with `fresh` it stays so for a project not yet in the registry;
  // the last step relies on this to choose between inserting and assigning.
  auto it = teams.find(project_id);
  TeamCoordinator work;
  if (fresh) {
    // A new team replaces whatever was there; a file that is no team is kept aside.
    if (auto aside = set_aside_unreadable(data_dir_, project_id); !aside) return fail(aside.error());
    work = std::move(*fresh);
  } else {
    if (it == teams.end()) {
      auto loaded = load_team(data_dir_, project_id);
      if (!loaded) return fail(loaded.error());
      if (!*loaded) return fail(CoreError::not_found(std::string(kNoTeam)));
      // The loaded team is kept even if `act` fails later, which is harmless to consistency
      // because it still equals its file. Later calls then skip the read.
      it = teams.emplace(std::string(project_id), std::move(**loaded)).first;
    }
    // A copy, not a reference: an `act` that changes half of the team and then fails leaves
    // nothing behind in the registry.
    work = it->second;
  }
  // An empty `act` is allowed and means no change; get_team_state and a create_team without `fill`
  // depend on that.
  if (act)
    if (auto r = act(work); !r) return fail(r.error());
  std::optional<TeamStateView> answer;
  // Taken after `act`, so the answer shows its effect, and before the save, because `work` is
  // moved away afterwards.
  if (view) answer = snapshot(work, now_epoch());
  // Runs for reads as well, so get_team_state also writes the file and fails when it cannot be
  // written.
  if (auto saved = save_team(data_dir_, project_id, work); !saved) return fail(saved.error());
  if (it == teams.end()) teams.emplace(std::string(project_id), std::move(work));
  else it->second = std::move(work);
  return answer;
}

Result<TeamStateView> Teams::with_team(std::string_view project_id, const TeamAct& act) {
  auto r = run_team(project_id, act, true);
  if (!r) return fail(r.error());
  // Both dereferences hold: `r` was checked, and with `view` true a successful run_team has filled
  // the optional.
  return std::move(**r);
}

Result<void> Teams::with_team_quiet(std::string_view project_id, const TeamAct& act) {
  if (auto r = run_team(project_id, act, false); !r) return fail(r.error());
  return {};
}

Result<TeamStateView> Teams::get_team_state(std::string_view project_id) {
  // The null `act` leaves the team as it is, but the call still takes the whole path of loading,
  // snapshot and save.
  return with_team(project_id, nullptr);
}

Result<TeamStateView> Teams::create_team(std::string_view project_id, std::string_view name,
                                                 TeamMode mode, const TeamAct& fill) {
  if (auto project = projects::get_project(store_, project_id); !project) return fail(project.error());
  if (mode == TeamMode::Solo)
    return fail(CoreError::invalid("SOLO is the ordinary single-agent workflow; pick TEAM or STUDIO"));
  auto app = settings_.read();
  if (!app) return fail(app.error());
  const TeamSettings& s = app->team;
  // Trimming serves only to detect a blank name; a name with other characters is passed on with
  // its outer spaces.
  const std::string_view given = trim_white_space(name).empty() ? std::string_view("AI Team") : name;
  auto created = TeamCoordinator::create(project_id, given, mode);
  // The setting can lower the new team's own limit but not raise it, and counts as at least 2. If
  // the team starts with 5, a setting of 1 gives 2, 3 gives 3 and 9 leaves 5.
  created.team.max_agents = std::min(created.team.max_agents, std::max<std::uint64_t>(s.agent_limit, 2));
  // A setting of 0 becomes 1 and 9 becomes 6; with no setting, the value that
  // TeamCoordinator::create chose stays.
  if (s.max_concurrent) created.team.max_concurrent_agents = std::clamp<std::uint64_t>(*s.max_concurrent, 1, 6);
  created.reviewer_diversity = s.reviewer_diversity;
  created.performance_mode = s.performance_mode;

  // The settings are already applied here, so `fill` sees the final limits and may itself change
  // them.
  auto r = run_team(project_id, fill, true, std::move(created));
  if (!r) return fail(r.error());
  return std::move(**r);
}

Result<void> Teams::delete_team(std::string_view project_id) {
  if (auto lock = registry_.lock()) {
    auto& teams = **lock;
    // The registry's copy has to go as well as the file: a later operation would find it there,
    // skip the load and write the deleted team back to disk.
    if (auto it = teams.find(project_id); it != teams.end()) teams.erase(it);
  }
  const auto path = team_state_path(data_dir_, project_id);
  if (!path) return {};
  std::error_code ec;
  // Removing a file that does not exist sets no error, so deleting a project's team twice succeeds
  // both times.
  fs::remove(*path, ec);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

Result<TeamStateView> Teams::add_team_agent(std::string_view project_id, TeamAgentInput input) {
  // Reads provider_id before the lambda moves `input` away.
  if (auto known = hooks_.check_provider(input.provider_id); !known) return fail(known.error());
  return with_team(project_id, [&](TeamCoordinator& c) -> Result<void> {
    if (auto a = c.add_agent(std::move(input)); !a) return fail(a.error());
    return {};
  });
}

Result<TeamStateView> Teams::remove_team_agent(std::string_view project_id, std::string_view agent_id) {
  return with_team(project_id, [&](TeamCoordinator& c) { return c.remove_agent(agent_id); });
}

Result<TeamStateView> Teams::pause_team_agent(std::string_view project_id, std::string_view agent_id,
                                                      bool paused) {
  return with_team(project_id, [&](TeamCoordinator& c) { return c.set_agent_paused(agent_id, paused); });
}

Result<TeamStateView> Teams::set_team_agent_model(std::string_view project_id, std::string_view agent_id,
                                                          std::string_view provider_id, std::string_view model) {
  if (auto known = hooks_.check_provider(provider_id); !known) return fail(known.error());
  return with_team(project_id,
                   [&](TeamCoordinator& c) { return c.set_agent_model(agent_id, provider_id, model); });
}

Result<TeamStateView> Teams::set_team_concurrency(std::string_view project_id,
                                                          std::optional<std::uint64_t> max, PerformanceMode mode) {
  return with_team(project_id, [&](TeamCoordinator& c) -> Result<void> {
    c.team.max_concurrent_agents.reset();
    // As at creation, 0 is stored as 1 and 9 as 6. Without `max` the reset above stands, which
    // clears a cap set earlier.
    if (max) c.team.max_concurrent_agents = std::clamp<std::uint64_t>(*max, 1, 6);
    c.performance_mode = mode;
    return {};
  });
}

Result<TeamStateView> Teams::add_team_task(std::string_view project_id, TaskInput input) {
  return with_team(project_id, [&](TeamCoordinator& c) -> Result<void> {
    if (auto id = c.add_task(std::move(input)); !id) return fail(id.error());
    return {};
  });
}

Result<void> Teams::team_heartbeat(std::string_view project_id, std::string_view agent_id,
                                     TeamAgentStatus status) {
  return with_team_quiet(project_id, [&](TeamCoordinator& c) -> Result<void> {
    // A beat may arrive after the run it was sent for has ended: it renews,
    // but an agent that run left idle or failed, with no task, stays so.
    const TeamAgent* a = c.find_agent_ptr(agent_id);
    // Both parts are needed: an idle agent that still has a task is not treated as ended, and
    // neither is one without a task in some other status. An unknown agent id gives false, so the
    // sent status is passed on.
    const bool ended = a && !a->current_task_id &&
                       (a->status == TeamAgentStatus::Idle || a->status == TeamAgentStatus::Failed);
    c.heartbeat(agent_id, ended ? TeamAgentStatus::Idle : status, now_epoch());
    return {};
  });
}

Result<TeamStateView> Teams::retry_team_task(std::string_view project_id, std::string_view task_id,
                                                     std::optional<TeamCoordinator::ModelChoice> model,
                                                     std::optional<std::string> reassign_to) {
  if (model) {
    if (auto known = hooks_.check_provider(model->provider_id); !known) return fail(known.error());
    // The trimmed name is what gets stored, so " m1 " is retried as "m1", and a name of spaces
    // alone is turned down before the team is locked.
    model->model = std::string(trim_white_space(model->model));
    if (model->model.empty()) return fail(CoreError::invalid("the new model must not be blank"));
  }
  return with_team(project_id, [&](TeamCoordinator& c) {
    return c.retry_task(task_id, std::move(model), std::move(reassign_to));
  });
}

Result<TeamRunPrompt> Teams::prepare_team_run(std::string_view project_id, const TeamRunSpec& spec) {
  if (auto project = projects::get_project(store_, project_id); !project) return fail(project.error());
  std::optional<TeamRunPrompt> out;
  // The prompt is built inside the operation so that it matches the team being saved. If the save
  // fails, the prompt is dropped and the caller gets the error instead.
  auto done = with_team_quiet(project_id, [&](TeamCoordinator& c) -> Result<void> {
    auto prompt = team_task_prompt(c, spec, now_epoch());
    if (!prompt) return fail(prompt.error());
    out = std::move(*prompt);
    return {};
  });
  if (!done) return fail(done.error());
  return std::move(*out);
}

std::size_t Teams::end_interrupted_runs(std::span<const std::pair<std::string, std::string>> task_runs) {
  auto listed = projects::list_projects(store_);
  if (!listed) return 0;
  // Taken once for the whole loop, so no other operation can slip in between a team's copy and its
  // replacement. The loop therefore calls load_team and save_team directly instead of going
  // through run_team.
  auto lock = registry_.lock();
  if (!lock) return 0;
  auto& teams = **lock;
  std::size_t ended = 0;
  for (const Project& p : *listed) {
    std::optional<TeamCoordinator> work;
    // The registry's team comes first, and the file is read only for a project not yet there. A
    // load that fails or finds nothing leaves `work` empty, and the project is skipped below.
    if (auto it = teams.find(p.id); it != teams.end()) work = it->second;
    else if (auto loaded = load_team(data_dir_, p.id); loaded && *loaded) work = std::move(**loaded);
    std::vector<std::string> tasks;
    for (const auto& [project, task] : task_runs)
      if (project == p.id) tasks.push_back(task);
    // A team that reports no change is neither saved nor added to the registry, so a start does
    // not rewrite the files of teams at rest.
    if (!work || !work->end_interrupted_runs(tasks)) continue;
    if (!save_team(data_dir_, p.id, *work)) continue;
    // Inserts a team that came from its file and replaces one that was already held; the count
    // rises only after the save has succeeded.
    teams.insert_or_assign(p.id, std::move(*work));
    ++ended;
  }
  return ended;
}

void Teams::record_team_run(std::string_view project_id, const FinishedTeamRun& run,
                              std::optional<bridge::ProjectGraph> graph) {
  const std::vector<intelligence::ModelCapability> models = intelligence::models::known_models();
  GateContext context;
  // Each lookup that fails leaves its part of the context at its default, and the run is still
  // recorded.
  if (auto project = projects::get_project(store_, project_id)) context.engine = hooks_.engine(project->engine);
  if (auto features = memories_.list_protected_features(project_id)) context.protected_features = std::move(*features);
  if (auto blueprint = memories_.get_blueprint(project_id)) context.intent_items = blueprint->intent;
  context.graph = std::move(graph);
  (void)with_team_quiet(project_id, [&](TeamCoordinator& c) -> Result<void> {
    // The qualifier is needed: inside the class the plain name would find this member, not the
    // free function.
    team::record_team_run(c, run, context, models);
    return {};
  });
}

Result<std::vector<memory::MemorySuggestion>> Teams::team_memory_suggestions(std::string_view project_id) {
  auto app = settings_.read();
  if (!app) return fail(app.error());
  std::vector<memory::MemorySuggestion> out;
  // Either switch being off is enough to answer an empty list.
  if (!app->memory.project_memory || !app->memory.auto_suggestions) return out;
  auto done = with_team_quiet(project_id, [&](TeamCoordinator& c) -> Result<void> {
    out = team::team_memory_suggestions(c);
    return {};
  });
  if (!done) return fail(done.error());
  return out;
}

Result<TeamStateView> Teams::cancel_team_task(std::string_view project_id, std::string_view task_id) {
  return with_team(project_id, [&](TeamCoordinator& c) { return c.cancel_task(task_id); });
}

Result<TeamStateView> Teams::cancel_team(std::string_view project_id) {
  return with_team(project_id, [](TeamCoordinator& c) -> Result<void> {
    c.cancel();
    return {};
  });
}

Result<Teams::TeamTick> Teams::team_tick(std::string_view project_id, std::uint64_t running_workers,
                                             bool studio_connected,
                                             std::function<bool(const std::string& task_id)> worker_alive) {
  const std::vector<intelligence::ModelCapability> models = intelligence::models::known_models();
  TeamTick out;
  std::optional<std::uint64_t> seen;
  auto view = with_team(project_id, [&](TeamCoordinator& c) -> Result<void> {
    // Computed inside the operation, so the cap it uses is that of the copy about to be ticked,
    // not one read before the lock.
    const auto allowance = resources_.team_budget(running_workers, studio_connected, c.team.max_concurrent_agents);
    // Runs under the registry's lock, which also guards the marks.
    auto mark = event_marks_.find(project_id);
    // A project without a mark starts at 0. Marks live in memory and are not part of the team's
    // file.
    const std::uint64_t last = mark == event_marks_.end() ? 0 : mark->second;
    seen = resources_.event_seq();
    // Minor events are not put on the timeline, yet the mark moves past them too, so they are not
    // offered to this team again.
    for (const auto& e : resources_.recent_events(last))
      if (e.major) c.push_event("resource", std::nullopt, std::nullopt, e.message);
    TeamCoordinator::Budget budget{allowance.cpu_logical_count, allowance.max_agent_workers,
                                         allowance.studio_connected, std::move(worker_alive)};
    auto outcome = c.tick(now_epoch(), budget, models);
    out.started = std::move(outcome.started);
    out.stalled = std::move(outcome.stalled);
    return {};
  });
  if (!view) return fail(view.error());
  // Only a saved tick has passed its events on.
  if (auto lock = registry_.lock(); lock && seen) event_marks_.insert_or_assign(std::string(project_id), *seen);
  out.view = std::move(*view);
  return out;
}

Result<TeamStateView> Teams::transfer_team_ownership(std::string_view project_id, std::string_view resource,
                                                             const std::string& agent_id, const std::string& task_id) {
  return with_team(project_id, [&](TeamCoordinator& c) -> Result<void> {
    const auto r = ResourceId::from_scope(resource);
    const bool leased = std::any_of(c.leases.leases.begin(), c.leases.leases.end(),
                                    [&](const Lease& l) { return l.resource == r; });
    if (!leased) return fail(CoreError::not_found("lease for " + std::string(resource)));
    // The new holder must be there, and a running task of the previous holder keeps its lease.
    if (std::none_of(c.agents.begin(), c.agents.end(), [&](const TeamAgent& a) { return a.id == agent_id; }))
      return fail(CoreError::not_found("agent"));
    if (std::none_of(c.graph.tasks.begin(), c.graph.tasks.end(), [&](const TeamTask& t) { return t.id == task_id; }))
      return fail(CoreError::not_found("task"));
    // Checks every lease on the resource, not just the first. A lease already held for `task_id`
    // is passed over, so a running task's lease can move to another agent for that same task; one
    // held for another task blocks the transfer while that task runs.
    for (const Lease& l : c.leases.leases) {
      if (l.resource != r || l.task_id == task_id) continue;
      for (const TeamTask& t : c.graph.tasks)
        if (t.id == l.task_id && t.status == TeamTaskStatus::Running)
          return fail(CoreError::conflict("task " + t.id + " of agent " + l.agent_id + " is still running on " +
                                          r.id + "; cancel it first"));
    }
    return c.transfer_ownership(resource, agent_id, task_id, now_epoch());
  });
}

}  // namespace zelvador::team
