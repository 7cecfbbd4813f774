// Scheduling a team: leases, the blackboard's ownership notes, messages,
// the scheduler with its slot limit, starting and failing tasks, wait
// cycles and the tick that runs them in order.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <cstdio>

#include "memory/memory.hpp"
#include "team/coordinator.hpp"
#include "team/coordinator_detail.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::team {

namespace {

using coordinator_detail::kLeaseSeconds;
using coordinator_detail::event_name;
using coordinator_detail::cut;
using coordinator_detail::kChosenCannot;
using coordinator_detail::waits_for_chosen;

// The limit is exclusive: a heartbeat exactly 180 seconds old still passes, and the tick fails the
// task once it is 181 seconds old.
constexpr std::int64_t kStallSeconds = 180;
// A full blackboard refuses new keys but still takes new values for keys it already has. Team
// memory behaves differently at its own limit: it drops its first item to make room.
constexpr std::size_t kBlackboardLimit = 60;
constexpr std::size_t kValueChars = 400;
constexpr std::size_t kFailureChars = 400;
constexpr std::size_t kPayloadChars = 1500;
// Counts automatic retries, not attempts: with 2, a task runs up to three times before it stops.
// The retry message in fail_task spells out "/2" by hand, so both have to change together.
constexpr std::uint8_t kMostRetries = 2;
constexpr std::size_t kMemoryChars = 300;
constexpr std::size_t kMemoryLimit = 40;

// The start of the failure of a task that no agent of the team can take; the
// tick knows such a task by it, to start it again once an agent can.
constexpr std::string_view kNoTaker = "No agent of this team can take ";

// A role's or a tier's word after its article: "a UI task", "an Animation Agent task".
std::string with_article(std::string_view word) {
  // U is not in the vowel list, so "UI" gets "a". The empty test has to come first because front()
  // on an empty view is undefined; an empty word comes back as just "a ".
  const bool vowel = !word.empty() && std::string_view("AEIOaeio").find(word.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(word);
}

bool ends_with(std::string_view s, std::string_view end) { return s.size() >= end.size() && s.ends_with(end); }

// The Unix second of a time text the team wrote (UTC, "Z"), or none when it
// does not read as one.
std::optional<std::int64_t> unix_seconds(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
  // The %n stores how many characters were read but does not count towards the result, so 6 means
  // that all six numbers were found. What follows the seconds is then checked by hand from that
  // offset.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used) != 6) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(used));
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    const auto digits = rest.find_first_not_of("0123456789");
    // A dot must be followed by at least one digit. For "05.250Z" the rest is "250Z", three digits
    // are skipped and "Z" remains; the fraction is dropped, not rounded.
    if (digits == 0) return std::nullopt;
    rest.remove_prefix(digits == std::string_view::npos ? rest.size() : digits);
  }
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  // The calendar check refuses days such as February 30. Second 60 is let through, as UTC has leap
  // seconds, and counts as the first second of the next minute.
  if (rest != "Z" || !ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  const auto days = std::chrono::sys_days(ymd).time_since_epoch();
  // Whole days since 1970 become seconds, then the time of day is added: 1970-01-02T01:00:00Z
  // gives 86400 + 3600 = 90000.
  return std::chrono::duration_cast<std::chrono::seconds>(days).count() + h * 3600 + mi * 60 + sec;
}

// Both numbers are unsigned, so an agent that has overspent must be caught before the subtraction;
// otherwise it would wrap to an enormous budget and the agent would qualify for everything.
std::uint64_t remaining_budget(const TeamAgent& a) {
  return a.tokens_used >= a.token_budget ? 0 : a.token_budget - a.tokens_used;
}

// Complexity 0 counts as 1, and everything from 4 upwards needs the highest tier, so there is no
// value without an answer.
intelligence::CapabilityTier needed_tier(std::uint8_t complexity) {
  using enum intelligence::CapabilityTier;
  if (complexity <= 1) return Basic;
  if (complexity == 2) return Standard;
  if (complexity == 3) return Advanced;
  return Frontier;
}

// One agent that may take a task, with what the ranking in schedule needs. The pointer refers into
// the caller's list of agents, so a candidate must not outlive that list or a change to its size.
struct Candidate {
  const TeamAgent* agent;
  std::string reason;
  bool stealing;
  bool same_provider;
};

// Tests role, then budget, then model, and gives none at the first that fails. It ignores whether
// the agent is busy or paused: schedule checks that itself, while nobody_can_take relies on it
// being left out to judge the whole team.
std::optional<Candidate> assignment_reason(const TeamTask& task, const TeamAgent& agent,
                                           std::span<const intelligence::ModelCapability> models,
                                           std::span<const std::string> reviewers) {
  if (!can_take(agent.role, task.role_required)) return std::nullopt;
  if (remaining_budget(agent) < task.token_budget) return std::nullopt;
  const auto tier = intelligence::models::capabilities_for(models, agent.provider_id, agent.model).capability;
  // A model of unknown tier is given the benefit of the doubt and passes at every complexity. The
  // comparison depends on the tiers being declared from weakest to strongest.
  if (tier != intelligence::CapabilityTier::Unknown && tier < needed_tier(task.estimated_complexity))
    return std::nullopt;
  // The role check above has already passed, so a different role here means one that is allowed to
  // step in. The flag later ranks such an agent behind those whose role matches.
  const bool stealing = agent.role != task.role_required;
  std::string reason = stealing ? std::string(label(agent.role)) + " agent took " + with_article(label(task.role_required)) +
                                      " task (work stealing)"
                                : "role match";
  // With no reviewers this is false for every agent, so the provider then plays no part in the
  // ranking and the reason text does not mention it.
  const bool same = std::find(reviewers.begin(), reviewers.end(), agent.provider_id) != reviewers.end();
  if (!reviewers.empty() && !same) reason += " \u00b7 reviewer from another provider";
  return Candidate{&agent, std::move(reason), stealing, same};
}

// Works out how many tasks may run at once, from the mode, the team's own cap and the machine.
// Later limits only narrow the result, and it never falls below 1, so a team can always make
// progress.
std::uint64_t slot_limit(PerformanceMode mode, std::optional<std::uint64_t> cap, const TeamCoordinator::Budget& b,
                         std::size_t agents) {
  const std::uint64_t cpu = b.cpu_logical_count.value_or(4);
  std::uint64_t limit = 1;
  switch (mode) {
    // In this mode even a generous cap is held to 2: a cap of 5 gives 2, and a cap of 0 gives 1.
    // Without a cap, 8 logical processors or more allow 2.
    case PerformanceMode::Eco: limit = cap ? std::clamp<std::uint64_t>(*cap, 1, 2) : (cpu >= 8 ? 2 : 1); break;
    case PerformanceMode::Balanced:
      if (cap) {
        limit = std::clamp<std::uint64_t>(*cap, 1, 6);
      } else {
        // Half the processors, between 1 and 4: 8 processors give 4, or 3 while the studio is
        // connected, and a single processor gives 0, raised to 1. An explicit cap skips this
        // branch and is not lowered for the studio.
        limit = std::clamp<std::uint64_t>(cpu / 2, 1, 4);
        if (b.studio_connected && limit > 1) --limit;
      }
      break;
    case PerformanceMode::Performance:
      // The test for 0 processors matters because the count is unsigned: 0 - 1 would wrap and
      // clamp to 6 instead of 1.
      limit = cap ? std::clamp<std::uint64_t>(*cap, 1, 6) : std::clamp<std::uint64_t>(cpu > 0 ? cpu - 1 : 0, 1, 6);
      break;
  }
  // A worker maximum of 0 is read as 1, since a limit of 0 would leave every ready task deferred
  // for good.
  if (b.max_agent_workers) limit = std::min(limit, std::max<std::uint64_t>(*b.max_agent_workers, 1));
  // More slots than agents would be of no use, as an agent holds one task at a time. A team
  // without agents still gets 1.
  return std::min<std::uint64_t>(limit, std::max<std::size_t>(agents, 1));
}

std::string_view tier_name(intelligence::CapabilityTier tier) {
  using enum intelligence::CapabilityTier;
  switch (tier) {
    case Basic: return "basic";
    case Standard: return "standard";
    case Advanced: return "advanced";
    case Frontier: return "frontier";
    case Unknown: break;
  }
  return "known";
}

// Why no agent of the team, busy, paused or idle, may ever take the task as
// the team stands (its role, the budget left, its model); none when one may.
// It says what is missing only: the page beside it offers the way out.
std::optional<std::string> nobody_can_take(const TeamTask& task, const std::vector<TeamAgent>& agents,
                                           std::span<const intelligence::ModelCapability> models) {
  // Runs the same check as the scheduler, so the two cannot disagree about who qualifies. The
  // reviewers are left empty because they affect only the ranking, never whether an agent may take
  // a task.
  if (std::any_of(agents.begin(), agents.end(),
                  [&](const TeamAgent& a) { return assignment_reason(task, a, models, {}).has_value(); }))
    return std::nullopt;
  // Each answer has to begin with kNoTaker: the tick recognises its own blocked tasks by that
  // prefix, and a task whose text lacked it would not be released again.
  const std::string head = std::string(kNoTaker) + with_article(label(task.role_required)) + " task";
  const auto may = [&](const TeamAgent& a) { return can_take(a.role, task.role_required); };
  if (std::none_of(agents.begin(), agents.end(), may)) return head + ".";
  // The tests go from role to role with budget, and the first that leaves nobody names the cause.
  // Once both have passed, only the model can be what is missing, which the last line reports.
  if (std::none_of(agents.begin(), agents.end(),
                   [&](const TeamAgent& a) { return may(a) && remaining_budget(a) >= task.token_budget; }))
    return head + ": none that may take it has " + std::to_string(task.token_budget) + " tokens of its budget left.";
  return head + ": it needs " + with_article(tier_name(needed_tier(task.estimated_complexity))) + " model or better.";
}

// Why the agent the user chose for a task cannot take it as things stand
// (its own task failed, its budget, its model); none when it may, or is
// only busy or paused for now.
std::optional<std::string> chosen_cannot_take(const TeamTask& task, const TeamAgent& agent,
                                              std::span<const intelligence::ModelCapability> models) {
  const std::string head(kChosenCannot);
  // A failed agent that still has a current task is not refused here. The last agent of the task
  // tells the two texts apart: its own failed attempt, or a failure elsewhere.
  if (agent.status == TeamAgentStatus::Failed && !agent.current_task_id)
    return head + (task.last_agent_id == agent.id ? "failed on it." : "failed on another task.");
  if (remaining_budget(agent) < task.token_budget)
    return head + "has not " + std::to_string(task.token_budget) + " tokens of its budget left.";
  const auto tier = intelligence::models::capabilities_for(models, agent.provider_id, agent.model).capability;
  const auto needed = needed_tier(task.estimated_complexity);
  if (tier != intelligence::CapabilityTier::Unknown && tier < needed)
    return head + "needs " + with_article(tier_name(needed)) + " model or better.";
  return std::nullopt;
}

// A task the user chose an agent for waits for that agent: blocked, with
// why, while the agent cannot take it, and back in the plan once it can. A
// choice of an agent the team no longer has, or of one that may not take
// the task, is let go.
void hold_for_chosen(TeamCoordinator& c, std::span<const intelligence::ModelCapability> models) {
  // Works in two passes with a refresh between them. The first frees tasks whose obstacle is gone,
  // the refresh can make them ready, and the second checks the ready ones again, all before the
  // tick asks for a schedule.
  bool freed = false;
  for (TeamTask& t : c.graph.tasks) {
    if (!waits_for_chosen(t)) continue;
    const TeamAgent* a = c.find_agent_ptr(*t.assigned_agent_id);
    if (!a || !can_take(a->role, t.role_required)) {
      coordinator_detail::drop_choice(t);
      freed = true;
      continue;
    }
    // Only a task blocked with the chosen-agent prefix is touched. One blocked for another reason,
    // such as a lease conflict, keeps its state and text.
    if (t.status != TeamTaskStatus::Blocked || !t.failure || !t.failure->starts_with(kChosenCannot)) continue;
    if (auto why = chosen_cannot_take(t, *a, models)) {
      // The obstacle may have changed, for instance from a failed attempt to a spent budget, so
      // the text is renewed. The task was already blocked, so no second event is sent.
      t.failure = std::move(*why);
    } else {
      t.status = TeamTaskStatus::Planned;
      t.failure.reset();
      freed = true;
    }
  }
  if (freed) c.graph.refresh_ready();
  for (TeamTask& t : c.graph.tasks) {
    if (t.status != TeamTaskStatus::Ready || !t.assigned_agent_id) continue;
    const TeamAgent* a = c.find_agent_ptr(*t.assigned_agent_id);
    // An assigned agent that is not in the team gives no reason, so the task stays ready; schedule
    // then treats it as having no chosen agent.
    auto why = a ? chosen_cannot_take(t, *a, models) : std::nullopt;
    if (!why) continue;
    t.status = TeamTaskStatus::Blocked;
    t.failure = std::move(*why);
    c.push_event(event_name(EventKind::TaskBlocked), a->id, t.id,
                 "\"" + t.title + "\" is blocked: " + a->name + ", chosen for it, cannot take it now");
  }
}

// Why a ready task waits for the agent chosen for it, which is not free.
std::string waiting_for(const TeamAgent& a) {
  if (a.paused) return "waiting for " + a.name + ", who is paused";
  if (a.status == TeamAgentStatus::Failed && !a.current_task_id) return "waiting for " + a.name + ", whose task failed";
  // This also covers an agent that was idle until an earlier task in the same schedule, chosen for
  // the same agent, took it.
  return "waiting for " + a.name + " to finish its task";
}

// The timeline's word for a team whose tasks are all over: "every task is
// done" only when none of them was cancelled, and an integration offered
// only when a done task proposed a change.
std::string all_over_message(const TaskGraph& graph) {
  const auto cancelled = static_cast<std::size_t>(std::count_if(
      graph.tasks.begin(), graph.tasks.end(), [](const TeamTask& t) { return t.status == TeamTaskStatus::Cancelled; }));
  // Treating everything not cancelled as done holds only when all tasks are over, which the tick
  // checks before it calls this.
  const std::size_t done = graph.tasks.size() - cancelled;
  if (done == 0) return "Every task was cancelled: nothing to integrate";
  const bool changed = std::any_of(graph.tasks.begin(), graph.tasks.end(), [](const TeamTask& t) {
    return t.status == TeamTaskStatus::Done && !t.changeset_ids.empty();
  });
  const std::string next = changed ? "ready to prepare the integration"
                                   : "no task produced a change, so there is nothing to integrate";
  if (cancelled == 0)
    return changed ? std::string(event_kind(EventKind::AllTasksDone).fixed_message) : "Every task is done: " + next;
  // With three tasks of which one was cancelled, this reads "2 tasks done, 1 cancelled: " followed
  // by the next step.
  return std::to_string(done) + (done == 1 ? " task" : " tasks") + " done, " + std::to_string(cancelled) +
         " cancelled: " + next;
}

}  // namespace

// Turns one scope entry into a resource, by its shape alone. "src/a" and "main.luau" become files,
// "game.Server.Main" a studio script, and a word with neither slash nor dot, such as "physics",
// stays a system.
ResourceId ResourceId::from_scope(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  ResourceId r{ResourceKind::System, std::string(t)};
  if (t.empty()) return r;
  // The file endings must be tested before the plain dot, or "main.luau" would be taken for a
  // studio script and leased as a different resource.
  if (t.find('/') != std::string_view::npos || ends_with(t, ".luau") || ends_with(t, ".lua") || ends_with(t, ".json"))
    r.kind = ResourceKind::File;
  else if (t.find('.') != std::string_view::npos)
    r.kind = ResourceKind::StudioScript;
  return r;
}

// Takes all the resources or none. The first loop looks for a conflict on every one before the
// second writes anything, so a refused task leaves no half-taken leases behind to block others.
std::optional<LeaseConflict> LeaseTable::acquire(std::span<const ResourceId> resources, const std::string& agent_id,
                                                 const std::string& task_id, std::int64_t now) {
  // A lease ends at the very second it expires, and one that has ended must not cause a conflict.
  std::erase_if(leases, [&](const Lease& l) { return l.expires_at <= now; });
  for (const ResourceId& r : resources)
    for (const Lease& l : leases)
      if (l.resource == r && l.agent_id != agent_id) return LeaseConflict{r, l.agent_id, l.task_id};
  for (const ResourceId& r : resources) {
    auto it = std::find_if(leases.begin(), leases.end(), [&](const Lease& l) { return l.resource == r; });
    // An agent's existing lease on the resource is replaced, so it gets a full new term and now
    // belongs to the new task. Releasing the earlier task will then no longer free it.
    const Lease fresh{r, agent_id, task_id, now, now + kLeaseSeconds, now};
    if (it == leases.end()) leases.push_back(fresh);
    else *it = fresh;
  }
  return std::nullopt;
}

// The removed leases are copied out before they go, because the tick needs their agent, task and
// resource to announce them.
std::vector<Lease> LeaseTable::reclaim_expired(std::int64_t now) {
  std::vector<Lease> gone;
  std::erase_if(leases, [&](const Lease& l) {
    if (l.expires_at > now) return false;
    gone.push_back(l);
    return true;
  });
  return gone;
}

// Moves a lease whoever holds it now, and gives the new holder a full term. Without an existing
// lease it fails instead of creating one; acquire is the way to get a new one.
Result<void> LeaseTable::transfer(const ResourceId& resource, const std::string& agent_id, const std::string& task_id,
                                  std::int64_t now) {
  auto it = std::find_if(leases.begin(), leases.end(), [&](const Lease& l) { return l.resource == resource; });
  if (it == leases.end()) return fail(CoreError::not_found("lease for " + resource.id));
  *it = {resource, agent_id, task_id, now, now + kLeaseSeconds, now};
  return {};
}

void LeaseTable::release_task(std::string_view task_id) {
  std::erase_if(leases, [&](const Lease& l) { return l.task_id == task_id; });
}

bool LeaseTable::holds(std::string_view agent_id, std::string_view path, std::int64_t now) const {
  const ResourceId r = ResourceId::from_scope(path);
  // An exact lease settles the question first: if another agent holds this very script, the answer
  // is no, even when the asking agent holds its parent.
  for (const Lease& l : leases)
    if (l.expires_at > now && l.resource == r) return l.agent_id == agent_id;
  if (r.kind != ResourceKind::StudioScript) return false;
  // A lease on a studio script also covers what lies below it. "game.Server" covers
  // "game.Server.Main" but not "game.ServerTools", because the character after the prefix must be
  // a dot; the size test keeps that index in range.
  return std::any_of(leases.begin(), leases.end(), [&](const Lease& l) {
    return l.expires_at > now && l.agent_id == agent_id && l.resource.kind == ResourceKind::StudioScript &&
           r.id.size() > l.resource.id.size() && r.id.starts_with(l.resource.id) && r.id[l.resource.id.size()] == '.';
  });
}

// Returns the version of the entry after the write, or none when it was refused: empty key or
// value, a value that looks like a secret, or a new key on a full board.
std::optional<std::uint32_t> Blackboard::write(std::string_view key, BlackboardCategory category,
                                               std::string_view value, std::string_view writer) {
  const std::string_view k = trim_white_space(key);
  const std::string v = cut(trim_white_space(value), kValueChars);
  if (k.empty() || v.empty() || memory::looks_like_secret(v)) return std::nullopt;
  for (BlackboardEntry& e : entries) {
    // Keys match without regard to ASCII case, and the first spelling is kept: "owner: a" updates
    // "Owner: a" instead of adding a second entry.
    if (!util::ascii_iequal(e.key, k)) continue;
    // Writing the same value again leaves version, writer, category and time as they were, so a
    // higher version means a changed value. The comparison uses the cut text, so a difference
    // beyond the limit goes unnoticed.
    if (e.value == v) return e.version;
    e.value = v;
    e.category = category;
    e.updated_by = std::string(writer);
    ++e.version;
    e.updated_at = util::now_rfc3339();
    return e.version;
  }
  if (entries.size() >= kBlackboardLimit) return std::nullopt;
  entries.push_back({std::string(k), category, v, 1, std::string(writer), util::now_rfc3339()});
  return 1;
}

void TeamMemory::remember(std::string_view key, std::string_view value) {
  const std::string_view k = trim_white_space(key);
  const std::string v = cut(trim_white_space(value), kMemoryChars);
  if (k.empty() || v.empty() || memory::looks_like_secret(v)) return;
  for (TeamMemoryItem& item : items)
    if (util::ascii_iequal(item.key, k)) {
      item.value = v;
      item.updated_at = util::now_rfc3339();
      return;
    }
  // The first item goes when the list is full. An update leaves an item in its place, so this is
  // the one added longest ago, even if its value was renewed recently.
  if (items.size() >= kMemoryLimit) items.erase(items.begin());
  items.push_back({std::string(k), v, util::now_rfc3339()});
}

// The text is trimmed, cut and redacted here, so callers can pass it raw. Priorities outside 1 to
// 5 are pulled in: 0 becomes 1 and 9 becomes 5.
AgentMessage AgentMessage::make(std::string from, MessageTarget to, MessageKind kind,
                                std::optional<std::string> task_id, std::string_view text, std::uint8_t priority) {
  const std::string payload = intelligence::compiler::redact_secrets(cut(trim_white_space(text), kPayloadChars), {});
  return {util::new_uuid(), std::move(from), std::move(to), kind, std::move(task_id), payload,
          std::clamp<std::uint8_t>(priority, 1, 5), util::now_rfc3339(), std::nullopt, std::nullopt};
}

std::optional<LeaseConflict> TeamCoordinator::start_assignment(const std::string& task_id,
                                                               const std::string& agent_id, std::int64_t now) {
  auto task = std::find_if(graph.tasks.begin(), graph.tasks.end(), [&](const TeamTask& t) { return t.id == task_id; });
  auto agent = std::find_if(agents.begin(), agents.end(), [&](const TeamAgent& a) { return a.id == agent_id; });
  if (task == graph.tasks.end() || agent == agents.end()) return std::nullopt;
  std::vector<ResourceId> resources;
  for (const std::string& entry : task->workspace_scope) resources.push_back(ResourceId::from_scope(entry));
  // The leases come before any change of state: on a conflict the task and the agent are still as
  // they were, and the tick decides what becomes of the task.
  if (auto conflict = leases.acquire(resources, agent_id, task_id, now)) return conflict;
  task->status = TeamTaskStatus::Running;
  task->assigned_agent_id = agent_id;
  // Kept apart from the assigned agent, which is cleared after a failure; fail_task and the check
  // of a chosen agent need to know who tried last.
  task->last_agent_id = agent_id;
  task->started_at = util::now_rfc3339();
  task->failure.reset();
  agent->status = TeamAgentStatus::Working;
  agent->current_task_id = task_id;
  // The heartbeat starts afresh with the task. Otherwise an agent idle for over 180 seconds could
  // be judged stalled on the next tick by its old heartbeat.
  agent->last_heartbeat_at = util::now_rfc3339();
  agent->failure.reset();
  std::string owned;
  for (const ResourceId& r : resources) {
    blackboard.write("Owner: " + r.id, BlackboardCategory::Ownership, agent_id + " (task " + task_id + ")",
                     "coordinator");
    owned += owned.empty() ? r.id : ", " + r.id;
  }
  std::string message = "Started \"" + task->title + "\"";
  if (!owned.empty()) message += " \u00b7 owns " + owned;
  push_event(event_name(EventKind::AgentAssigned), agent_id, task_id, std::move(message));
  return std::nullopt;
}

// Ends an attempt: frees the agent and the leases, tells the team, then either plans a retry or
// stops the task for the user to decide. The first two failures are retried and the third stops
// it.
void TeamCoordinator::fail_task(const std::string& task_id, std::string_view reason) {
  auto task = std::find_if(graph.tasks.begin(), graph.tasks.end(), [&](const TeamTask& t) { return t.id == task_id; });
  if (task == graph.tasks.end()) return;
  // What is stored or shown to other agents carries no secret; the stored
  // texts are cut, the timeline and the message carry the whole reason.
  const std::string whole = intelligence::compiler::redact_secrets(reason, {});
  const std::string why = cut(whole, kFailureChars);
  const std::optional<std::string> agent_id = task->assigned_agent_id ? task->assigned_agent_id : task->last_agent_id;
  TeamAgent* agent = nullptr;
  for (TeamAgent& a : agents)
    if (agent_id && a.id == *agent_id) agent = &a;
  if (agent) {
    agent->current_task_id.reset();
    agent->status = TeamAgentStatus::Failed;
    agent->failure = why;
  }
  // Released on both paths, so that other tasks can use the resources; a retry has to acquire them
  // again when it starts.
  leases.release_task(task_id);
  append_message(AgentMessage::make(agent ? agent->id : "coordinator", MessageTarget::team(),
                                    MessageKind::TaskFailed, task_id, whole, 4));
  task->failure = why;
  const std::string title = task->title;
  if (task->retries < kMostRetries) {
    ++task->retries;
    task->status = TeamTaskStatus::Planned;
    // The user's choice of agent outlasts the attempt: its retry is the
    // chosen agent's, not the ranking's.
    if (!task->assigned_by_user) task->assigned_agent_id.reset();
    const std::string retry = std::to_string(task->retries);
    // Undoes the failed state set above, since schedule gives work only to idle or done agents.
    // The failure text remains until the agent starts another task.
    if (agent) agent->status = TeamAgentStatus::Idle;
    graph.refresh_ready();
    push_event(event_name(EventKind::TaskFailed), agent_id, task_id,
               "\"" + title + "\" failed (" + whole + "); automatic retry " + retry + "/2");
    return;
  }
  task->status = TeamTaskStatus::Failed;
  task->assigned_agent_id.reset();
  task->assigned_by_user = false;
  // Any earlier record goes first, so a task has one entry in the list, with its latest reason.
  // The agent stays failed here and gets no work until retry_task sets it idle.
  std::erase_if(stopped, [&](const StoppedTask& s) { return s.task_id == task_id; });
  stopped.push_back({task_id, agent_id, why,
                     {"ESCALATE_MODEL", "CHANGE_STRATEGY", "SEND_TO_DEBUG_AGENT", "ASK_USER", "CANCEL"}});
  push_event(event_name(EventKind::TaskStopped), agent_id, task_id,
             "\"" + title + "\" stopped after " + std::to_string(task->retries) + " retries: " + whole);
}

// The user's way to start a task again, whatever its state except running. A named agent becomes
// its chosen one; with none named, the earlier assignment is dropped and the ranking decides.
Result<void> TeamCoordinator::retry_task(std::string_view task_id, std::optional<ModelChoice> model,
                                         std::optional<std::string> agent_id) {
  auto task = std::find_if(graph.tasks.begin(), graph.tasks.end(), [&](const TeamTask& t) { return t.id == task_id; });
  if (task == graph.tasks.end()) return fail(CoreError::not_found("task"));
  if (task->status == TeamTaskStatus::Running) return fail(CoreError::conflict("the task is running"));
  const std::string id = task->id;
  std::optional<std::string> target = agent_id;
  // This target only decides whose model changes: the named agent, else the one the task stopped
  // with, else the one still assigned. It does not choose who runs the retry.
  if (!target)
    for (const StoppedTask& s : stopped)
      if (s.task_id == id && s.agent_id) {
        target = s.agent_id;
        break;
      }
  if (!target) target = task->assigned_agent_id;
  if (model && target) {
    if (auto changed = set_agent_model(*target, model->provider_id, model->model); !changed) return changed;
    push_event(event_name(EventKind::ModelEscalated), target, id,
               "Model changed to " + std::string(trim_white_space(model->model)) + " for the retry");
  }
  if (agent_id) {
    const TeamAgent* a = find_agent_ptr(*agent_id);
    if (!a) return fail(CoreError::not_found("agent"));
    if (!can_take(a->role, task->role_required))
      return fail(CoreError::invalid(std::string(label(a->role)) + " cannot take " +
                                     with_article(label(task->role_required)) + " task"));
  }
  std::erase_if(stopped, [&](const StoppedTask& s) { return s.task_id == id; });
  task->status = TeamTaskStatus::Planned;
  // Back to zero, so the task has both automatic retries again.
  task->retries = 0;
  // The agent named is the one to take it: the task waits for it, and no
  // other agent takes it meanwhile.
  task->assigned_agent_id = agent_id;
  task->assigned_by_user = agent_id.has_value();
  task->failure.reset();
  // Every failed agent without a current task is set idle, not just the one from this task, so a
  // retry can bring several agents back to work.
  for (TeamAgent& a : agents)
    if (a.status == TeamAgentStatus::Failed && !a.current_task_id) {
      a.status = TeamAgentStatus::Idle;
      a.failure.reset();
    }
  graph.refresh_ready();
  const EventKindInfo& e = event_kind(EventKind::TaskRetried);
  push_event(std::string(e.kind), agent_id, id, std::string(e.fixed_message));
  return {};
}

// The pointer refers into the agents list and is good only until that list changes; null means no
// such agent.
const TeamAgent* TeamCoordinator::find_agent_ptr(std::string_view agent_id) const {
  auto it = std::find_if(agents.begin(), agents.end(), [&](const TeamAgent& a) { return a.id == agent_id; });
  return it == agents.end() ? nullptr : &*it;
}

Result<void> TeamCoordinator::transfer_ownership(std::string_view resource, const std::string& agent_id,
                                                 const std::string& task_id, std::int64_t now) {
  const ResourceId r = ResourceId::from_scope(resource);
  // The lease moves first, and a failure returns before the notes, waits or tasks are touched, so
  // the blackboard does not name an owner the lease table does not know.
  if (auto moved = leases.transfer(r, agent_id, task_id, now); !moved) return moved;
  blackboard.write("Owner: " + r.id, BlackboardCategory::Ownership, agent_id + " (task " + task_id + ")",
                   "coordinator");
  // The task now holds what it was waiting for. Its old waits have to go, or they could later be
  // found as part of a cycle that no longer exists.
  std::erase_if(waits, [&](const TextPair& w) { return w.first == task_id; });
  for (TeamTask& t : graph.tasks)
    if (t.id == task_id && t.status == TeamTaskStatus::Blocked) t.status = TeamTaskStatus::Planned;
  graph.refresh_ready();
  push_event(event_name(EventKind::OwnershipTransferred), agent_id, task_id,
             "Ownership of " + std::string(resource) + " transferred");
  return {};
}

// One round of the team's work, in an order that matters: fail stalled tasks, reclaim expired
// leases, break a wait cycle, release blocked tasks, then schedule and start. What the early steps
// free can so be used in the same round. Blocking hopeless tasks and checking for the end come
// last, when the starts are known.
TeamCoordinator::TickOutcome TeamCoordinator::tick(std::int64_t now, const Budget& budget,
                                                   std::span<const intelligence::ModelCapability> models) {
  TickOutcome outcome;
  if (team.status != TeamStatus::Running && team.status != TeamStatus::Integrating) return outcome;

  // Stalled workers: a running task whose agent's last heartbeat is over 180 s old.
  std::vector<std::pair<std::string, std::string>> stalled;
  // Stalled tasks are gathered first and failed afterwards, because fail_task changes the tasks
  // and agents this loop is reading.
  for (const TeamTask& t : graph.tasks) {
    if (t.status != TeamTaskStatus::Running || !t.assigned_agent_id ||
        (budget.worker_alive && budget.worker_alive(t.id)))
      continue;
    for (const TeamAgent& a : agents) {
      if (a.id != *t.assigned_agent_id || !a.last_heartbeat_at) continue;
      const auto beat = unix_seconds(*a.last_heartbeat_at);
      // A heartbeat that cannot be read as a time counts as stalled, while an agent with none at
      // all is passed over above.
      if (!beat || now - *beat > kStallSeconds) stalled.emplace_back(t.id, a.id);
    }
  }
  for (const auto& [task_id, agent_id] : stalled) {
    fail_task(task_id, "worker stalled (no heartbeat)");
    outcome.stalled.push_back(task_id);
    for (TeamAgent& a : agents)
      if (a.id == agent_id) {
        // Has to follow fail_task, which sets the agent idle when it plans a retry. Left idle, the
        // silent agent could be given work again later in this same tick.
        a.status = TeamAgentStatus::Failed;
        a.failure = "stalled: no heartbeat";
      }
  }

  for (const Lease& l : leases.reclaim_expired(now))
    push_event(event_name(EventKind::LeaseReclaimed), l.agent_id, l.task_id,
               "Expired lease on " + l.resource.id + " reclaimed");

  deadlock = graph.find_wait_cycle(waits);
  if (deadlock) {
    const std::set<std::string> cycle(deadlock->begin(), deadlock->end());
    // Searches from the newest wait back and drops one only. If A waits for B was added before B
    // waits for A, the second goes and B returns to the plan. The i-- > 0 form reaches index 0
    // without the unsigned counter wrapping.
    for (std::size_t i = waits.size(); i-- > 0;) {
      if (!cycle.contains(waits[i].first) || !cycle.contains(waits[i].second)) continue;
      const TextPair dropped = waits[i];
      waits.erase(waits.begin() + static_cast<std::ptrdiff_t>(i));
      push_event(event_name(EventKind::DeadlockResolved), std::nullopt, dropped.first,
                 "Wait " + dropped.first + " \u2192 " + dropped.second +
                     " dropped to break a cycle; task returned to READY");
      for (TeamTask& t : graph.tasks)
        if (t.id == dropped.first && t.status == TeamTaskStatus::Blocked) t.status = TeamTaskStatus::Planned;
      graph.refresh_ready();
      deadlock = graph.find_wait_cycle(waits);
      break;
    }
    // The cycle was looked for again after the drop, so this reports only one that is left, and
    // the deadlock field keeps it.
    if (deadlock) {
      const EventKindInfo& e = event_kind(EventKind::Deadlock);
      push_event(std::string(e.kind), std::nullopt, std::nullopt, std::string(e.fixed_message));
    }
  }

  // A task held for want of a role goes back to the plan once an agent can take it.
  bool released = false;
  // Before the schedule, so that a task released here can start in this tick if it becomes ready.
  for (TeamTask& t : graph.tasks)
    if (t.status == TeamTaskStatus::Blocked && t.failure && t.failure->starts_with(kNoTaker) &&
        !nobody_can_take(t, agents, models)) {
      t.status = TeamTaskStatus::Planned;
      t.failure.reset();
      released = true;
    }
  if (released) graph.refresh_ready();
  hold_for_chosen(*this, models);

  const std::uint64_t limit = slot_limit(performance_mode, team.max_concurrent_agents, budget, agents.size());
  // Providers of the agents that have handed work over; schedule prefers a different one for
  // reviewing tasks. Repeats make no difference as the list is only searched, and with diversity
  // off it stays empty.
  std::vector<std::string> reviewers;
  if (reviewer_diversity)
    for (const HandoffPacket& h : handoffs)
      for (const TeamAgent& a : agents)
        if (a.id == h.agent_id) reviewers.push_back(a.provider_id);
  const ScheduleResult result = schedule(graph, agents, limit, reviewers, models);

  // The schedule does not look at leases, so a planned start can still be refused. Of two tasks in
  // one plan that want the same file, the first starts and the second lands in the conflict
  // branch.
  for (const Assignment& as : result.assignments) {
    auto conflict = start_assignment(as.task_id, as.agent_id, now);
    if (!conflict) {
      outcome.started.push_back(as);
      continue;
    }
    std::string options;
    for (const std::string& o : conflict->options) options += (options.empty() ? "" : " / ") + o;
    const std::string text = "Cannot start: " + conflict->resource.id + " is owned by " + conflict->holder_agent_id +
                             " (task " + conflict->holder_task_id + "). Options: " + options;
    push_event(event_name(EventKind::LeaseConflict), as.agent_id, as.task_id, text);
    append_message(AgentMessage::make("coordinator", MessageTarget::to_agent(as.agent_id), MessageKind::Conflict,
                                      as.task_id, text, 4));
    for (TeamTask& t : graph.tasks)
      if (t.id == as.task_id) {
        t.status = TeamTaskStatus::Blocked;
        t.failure = text;
      }
    // Records that this task waits for the one holding the resource; the cycle search of the next
    // tick reads these pairs.
    waits.emplace_back(as.task_id, conflict->holder_task_id);
  }
  last_schedule = result;

  // A ready task that no agent of the team may ever take (by role, budget left
  // or model) would wait for good: it is blocked with the way out, which the
  // user takes (a new agent, a change to one, or a cancel).
  // A team without agents is still being set up: nothing is given up on yet.
  for (TeamTask& t : graph.tasks) {
    if (agents.empty()) break;
    // Tasks with an assigned agent are left to hold_for_chosen, which judges that agent alone and
    // not the whole team.
    if (t.status != TeamTaskStatus::Ready || t.assigned_agent_id) continue;
    auto why = nobody_can_take(t, agents, models);
    if (!why) continue;
    t.status = TeamTaskStatus::Blocked;
    t.failure = std::move(*why);
    push_event(event_name(EventKind::TaskBlocked), std::nullopt, t.id,
               "\"" + t.title + "\" is blocked: no agent of this team can take " +
                   with_article(label(t.role_required)) + " task");
  }

  // The empty test is needed because all_of is true for an empty list, and a team without tasks
  // would count as finished at once.
  const bool finished = !graph.tasks.empty() && std::all_of(graph.tasks.begin(), graph.tasks.end(), [](const TeamTask& t) {
    return t.status == TeamTaskStatus::Done || t.status == TeamTaskStatus::Cancelled;
  });
  // The change of status makes this happen once: the next tick finds the team integrating and does
  // not announce the end again.
  if (finished && team.status == TeamStatus::Running) {
    team.status = TeamStatus::Integrating;
    push_event(std::string(event_kind(EventKind::AllTasksDone).kind), std::nullopt, std::nullopt,
               all_over_message(graph));
  }
  return outcome;
}

// Plans without changing anything: graph and agents are read only, and the caller carries out the
// assignments. Ready tasks are ranked, then each in turn gets its chosen agent, the best free one,
// or a reason for waiting.
ScheduleResult schedule(const TaskGraph& graph, const std::vector<TeamAgent>& agents, std::uint64_t slot_limit,
                        std::span<const std::string> reviewers,
                        std::span<const intelligence::ModelCapability> models) {
  ScheduleResult out;
  const auto running = static_cast<std::uint64_t>(std::count_if(
      graph.tasks.begin(), graph.tasks.end(), [](const TeamTask& t) { return t.status == TeamTaskStatus::Running; }));
  // Running tasks may exceed the limit, for example after it was lowered, and the unsigned
  // difference would then wrap. With a limit of 3 and one running, 2 slots are left.
  out.slots_available = running >= slot_limit ? 0 : slot_limit - running;
  std::vector<std::size_t> ready;
  // A ready task with an assigned agent waits for that agent, chosen for it.
  for (std::size_t i = 0; i < graph.tasks.size(); ++i)
    if (graph.tasks[i].status == TeamTaskStatus::Ready) ready.push_back(i);
  // Only ready tasks are ranked, so only theirs are counted.
  std::map<std::string_view, const TeamTask*> by_id;
  for (const TeamTask& t : graph.tasks) by_id.emplace(t.id, &t);
  std::vector<std::size_t> downstream(graph.tasks.size(), 0);
  for (std::size_t i : ready) downstream[i] = graph.downstream_count(graph.tasks[i].id, by_id);
  // Tasks that hold up others come forward: 3 tasks downstream with priority 1 give 7, ahead of
  // priority 5 with none downstream, which gives 5.
  const auto rank = [&](std::size_t i) { return 2 * downstream[i] + graph.tasks[i].priority; };
  // On equal rank the higher priority wins: priority 5 with nothing downstream goes before
  // priority 3 with one, both ranking 5. If that is equal too, the stable sort keeps the order of
  // the graph.
  std::stable_sort(ready.begin(), ready.end(), [&](std::size_t a, std::size_t b) {
    if (rank(a) != rank(b)) return rank(a) > rank(b);
    return graph.tasks[a].priority > graph.tasks[b].priority;
  });
  std::set<std::string> taken;
  // The agents' own status does not change while planning, so the taken set is what stops one
  // agent from getting two tasks in the same schedule.
  const auto free = [&](const TeamAgent& a) {
    return !a.paused && (a.status == TeamAgentStatus::Idle || a.status == TeamAgentStatus::Done) &&
           !a.current_task_id && !taken.contains(a.id);
  };
  // An agent the user chose for a ready task takes that one and no other.
  const auto chosen_for = [&](const TeamTask& t) -> const TeamAgent* {
    if (!t.assigned_agent_id) return nullptr;
    auto it = std::find_if(agents.begin(), agents.end(), [&](const TeamAgent& a) { return a.id == *t.assigned_agent_id; });
    return it == agents.end() ? nullptr : &*it;
  };
  // Gathered over all ready tasks before anything is assigned. Otherwise a higher-ranked task with
  // no choice could take the agent that a later task was promised.
  std::set<std::string> held;
  for (std::size_t i : ready)
    if (const TeamAgent* a = chosen_for(graph.tasks[i])) held.insert(a->id);
  for (std::size_t i : ready) {
    const TeamTask& task = graph.tasks[i];
    // Counts the assignments made so far, for chosen agents and ranked ones alike. The loop goes
    // on after the last slot so that each remaining task gets its reason for waiting.
    if (out.assignments.size() >= out.slots_available) {
      out.deferred.emplace_back(task.id, "waiting for a free worker slot");
      continue;
    }
    // Only integration and QA tasks take the provider into account; for other roles the empty list
    // switches that preference off.
    const bool review = task.role_required == AgentRole::Integration || task.role_required == AgentRole::Qa;
    const std::span<const std::string> providers = review ? reviewers : std::span<const std::string>();
    if (const TeamAgent* chosen = chosen_for(task)) {
      auto c = free(*chosen) ? assignment_reason(task, *chosen, models, providers) : std::nullopt;
      if (!c) {
        out.deferred.emplace_back(task.id, free(*chosen) ? "waiting for " + chosen->name + ", who cannot take it now"
                                                          : waiting_for(*chosen));
        // The task waits instead of falling through to the ranking, which would hand it to an
        // agent the user did not choose.
        continue;
      }
      taken.insert(chosen->id);
      out.assignments.push_back({task.id, chosen->id, rank(i), c->reason});
      continue;
    }
    // Separates two reasons for waiting: nobody is free at all, or somebody is but lacks the role,
    // budget or model.
    bool any_free = false;
    std::vector<Candidate> eligible;
    for (const TeamAgent& a : agents) {
      if (!free(a) || held.contains(a.id)) continue;
      any_free = true;
      if (auto c = assignment_reason(task, a, models, providers)) eligible.push_back(std::move(*c));
    }
    if (!any_free) {
      out.deferred.emplace_back(task.id, "no idle agent");
      continue;
    }
    if (eligible.empty()) {
      out.deferred.emplace_back(task.id, "no idle " + std::string(label(task.role_required)) +
                                             " agent with enough capability and budget");
      continue;
    }
    // Matching role comes first, then another provider than the reviewers', then the most budget
    // left. An agent of the right role with 5000 tokens left goes before one stepping in with
    // 90000; full ties keep the order of the team.
    std::stable_sort(eligible.begin(), eligible.end(), [](const Candidate& a, const Candidate& b) {
      if (a.stealing != b.stealing) return !a.stealing;
      if (a.same_provider != b.same_provider) return !a.same_provider;
      return remaining_budget(*a.agent) > remaining_budget(*b.agent);
    });
    taken.insert(eligible.front().agent->id);
    out.assignments.push_back({task.id, eligible.front().agent->id, rank(i), eligible.front().reason});
  }
  return out;
}

}  // namespace zelvador::team
