// A worker's result through the Quality Gate into a handoff, the contracts
// proposed, activated and changed, and the messages agents post.
#include <algorithm>

#include "intelligence/intelligence.hpp"
#include "team/coordinator.hpp"
#include "team/coordinator_detail.hpp"
#include "team/prompt.hpp"
#include "team/quality.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::team {

namespace {

using coordinator_detail::event_name;
using coordinator_detail::cut;

// Caps on the text and lists that agents supply. Those ending in Chars are passed to `cut`; the
// two ending in Items count list entries.
constexpr std::size_t kHandoffSummaryChars = 800;
constexpr std::size_t kHandoffItemChars = 200;
constexpr std::size_t kHandoffItems = 30;
constexpr std::size_t kContractItems = 60;
constexpr std::size_t kDescriptionChars = 600;
constexpr std::size_t kSchemaChars = 1000;
constexpr std::size_t kResultChars = 600;
constexpr std::size_t kBlockedChars = 200;
constexpr std::size_t kEventPayloadChars = 120;

std::string redact(std::string_view text) { return intelligence::compiler::redact_secrets(text, {}); }

// The handoff's lists: trimmed, cut, blanks dropped, the first 30 kept.
std::vector<std::string> handoff_items(std::vector<std::string> items) {
  std::vector<std::string> out;
  for (const std::string& item : items) {
    // Tested before each push, and blanks never reach the list, so they use up no place: forty
    // items with ten blanks among them give thirty.
    if (out.size() == kHandoffItems) break;
    if (auto t = trim_white_space(item); !t.empty()) out.push_back(redact(cut(t, kHandoffItemChars)));
  }
  return out;
}

// A contract's lists: trimmed, bullets dropped, blanks and repeats dropped, the first 60 kept.
std::vector<std::string> contract_items(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& item : items) {
    if (out.size() == kContractItems) break;
    // The first trim exposes the bullet, the loop strips repeated ones, and the second trim
    // removes what padded them: "- -  open()" ends as "open()".
    std::string_view t = trim_white_space(item);
    while (t.starts_with("- ")) t.remove_prefix(2);
    t = trim_white_space(t);
    if (t.empty()) continue;
    // Repeats are compared after redaction, so two entries that differ just in a redacted part
    // count as one. The comparison is by exact text, case included.
    std::string clean = redact(t);
    if (std::find(out.begin(), out.end(), clean) == out.end()) out.push_back(std::move(clean));
  }
  return out;
}

// Trimming comes first so that leading white space does not use up the character limit.
std::string contract_description(std::string_view text) { return redact(cut(trim_white_space(text), kDescriptionChars)); }
std::string contract_schema(std::string_view text) { return redact(cut(trim_white_space(text), kSchemaChars)); }

// Names the same five roles as is_review_role, so a new review role has to be added in both.
// complete_task uses it to demand a verdict from the reviewer.
bool reviewing(AgentRole r) {
  using enum AgentRole;
  return r == Integration || r == Qa || r == VisualCritic || r == AssetVisualCritic || r == AssetQa;
}

}  // namespace

// Cleans the summary and every list, while ids, title and contract name are stored as given. The
// result is a standalone record; storing it and replacing an older one is left to complete_task.
HandoffPacket HandoffPacket::from_result(std::string task_id, std::string task_title, std::string agent_id,
                                         std::string_view summary,
                                         std::optional<std::pair<std::string, std::uint32_t>> contract,
                                         std::vector<std::string> files_changed,
                                         std::vector<std::string> scripts_changed, std::vector<std::string> public_api,
                                         std::vector<std::string> assumptions, std::vector<std::string> tests,
                                         std::vector<std::string> known_risks,
                                         std::vector<std::string> next_dependencies) {
  HandoffPacket p;
  p.task_id = std::move(task_id);
  p.task_title = std::move(task_title);
  p.agent_id = std::move(agent_id);
  p.result_summary = redact(cut(trim_white_space(summary), kHandoffSummaryChars));
  // Name and version are set together or not at all, which is what handoff_text tests before it
  // prints the contract line.
  if (contract) {
    p.contract = std::move(contract->first);
    p.contract_version = contract->second;
  }
  p.files_changed = handoff_items(std::move(files_changed));
  p.scripts_changed = handoff_items(std::move(scripts_changed));
  p.public_api = handoff_items(std::move(public_api));
  p.assumptions = handoff_items(std::move(assumptions));
  p.tests = handoff_items(std::move(tests));
  p.known_risks = handoff_items(std::move(known_risks));
  p.next_dependencies = handoff_items(std::move(next_dependencies));
  p.created_at = util::now_rfc3339();
  return p;
}

// Fails on a blank name and on nothing else. The contract starts as version 1 and Proposed, and it
// takes activate_contracts to make it active and give it consumers.
Result<SystemContract> SystemContract::from_proposal(std::string_view project_id, std::optional<std::string> owner,
                                                     const ContractProposal& p) {
  const std::string_view name = trim_white_space(p.name);
  if (name.empty()) return fail(CoreError::invalid("a contract needs a name"));
  SystemContract c;
  c.id = util::new_uuid();
  c.project_id = std::string(project_id);
  c.name = std::string(name);
  c.version = 1;
  c.owner_agent_id = std::move(owner);
  c.description = contract_description(p.description);
  c.public_api = contract_items(p.functions);
  c.events = contract_items(p.events);
  // A schema that is blank after cleaning leaves data_schema unset, so contract_text prints no
  // data line for it.
  if (p.data)
    if (std::string schema = contract_schema(*p.data); !schema.empty()) c.data_schema = std::move(schema);
  c.status = ContractStatus::Proposed;
  c.created_at = util::now_rfc3339();
  c.updated_at = c.created_at;
  return c;
}

// Functions and events are replaced as a whole, so an empty list in the proposal removes them all.
// The status is not touched: an active contract stays active under its new version number.
ContractChange SystemContract::apply_change(const ContractProposal& p) {
  // Captured before anything is overwritten, so it still holds the old version and the consumers
  // to notify. At version 2 it records 2 and 3.
  ContractChange change{name, consumers, {}, {}, version, version + 1};
  std::vector<std::string> functions = contract_items(p.functions), new_events = contract_items(p.events);
  // Must run before the lists are moved in below. From {open(), close()} to {open(), save()} it
  // reports close() as removed, while the added save() is not reported. Entries are compared as
  // whole strings, so a changed signature counts as the old one being removed.
  for (const std::string& f : public_api)
    if (std::find(functions.begin(), functions.end(), f) == functions.end()) change.removed_functions.push_back(f);
  for (const std::string& e : events)
    if (std::find(new_events.begin(), new_events.end(), e) == new_events.end()) change.removed_events.push_back(e);
  public_api = std::move(functions);
  events = std::move(new_events);
  // A blank description or a missing data field means "no change", and the old value stays.
  if (!trim_white_space(p.description).empty()) description = contract_description(p.description);
  if (p.data) data_schema = contract_schema(*p.data);
  ++version;
  updated_at = util::now_rfc3339();
  return change;
}

// Takes one of three paths by name: revise a contract that is not active, bump an active one to
// its next version, or create a new one. It returns the name as stored, so "inventory" gives back
// "Inventory" when that is the existing spelling.
Result<std::string> TeamCoordinator::propose_contract(std::string_view agent_id, std::optional<std::string> task_id,
                                                      const ContractProposal& proposal) {
  auto it = std::find_if(contracts.begin(), contracts.end(),
                         [&](const SystemContract& c) { return util::ascii_iequal(c.name, proposal.name); });
  // A revision keeps version and status and sends no message or event, since consumers are
  // recorded when a contract is activated. Here, unlike in apply_change, a blank description
  // clears the old one.
  if (it != contracts.end() && it->status != ContractStatus::Active) {
    // A revision before activation is cleaned and capped like a new contract.
    it->public_api = contract_items(proposal.functions);
    it->events = contract_items(proposal.events);
    it->description = contract_description(proposal.description);
    it->updated_at = util::now_rfc3339();
    return it->name;
  }
  if (it != contracts.end()) {
    // The returned record is needed from here on, because the contract itself already carries the
    // new version and lists.
    const ContractChange change = it->apply_change(proposal);
    const std::string v_new = std::to_string(change.new_version), v_old = std::to_string(change.old_version);
    // Uses the same key as activate_contracts, so both write about a contract under one name.
    blackboard.write("Contract: " + change.name, BlackboardCategory::SystemContract, "v" + v_new + " ACTIVE",
                     agent_id);
    team_memory.remember(change.name + " contract", "v" + v_new + " active");
    // This one text goes to every affected agent, for example "Inventory changed v1 → v2; removed:
    // close()".
    std::string text = change.name + " changed v" + v_old + " \u2192 v" + v_new;
    if (!change.removed_functions.empty()) {
      text += "; removed: ";
      for (std::size_t i = 0; i < change.removed_functions.size(); ++i)
        text += (i ? ", " : "") + change.removed_functions[i];
    }
    // Consumers are task ids, as activate_contracts stored them. An id that matches no task is
    // passed over.
    for (const std::string& consumer : change.consumers)
      for (TeamTask& t : graph.tasks) {
        if (t.id != consumer) continue;
        // The notice needs an assignee, but the status check below does not: a finished task goes
        // back to review either way.
        if (t.assigned_agent_id)
          append_message(AgentMessage::make(std::string(agent_id), MessageTarget::to_agent(*t.assigned_agent_id),
                                            MessageKind::ContractChanged, t.id, text, 4));
        // A finished task was built against the older version, so it has to be looked at again. A
        // task in any other state keeps its status.
        if (t.status == TeamTaskStatus::Done) {
          t.status = TeamTaskStatus::Review;
          t.failure = change.name + " changed to v" + v_new + ": revalidate";
        }
        break;
      }
    push_event(event_name(EventKind::ContractChanged), std::string(agent_id), std::nullopt,
               change.name + " v" + v_old + " \u2192 v" + v_new +
                   " \u00b7 affected tasks: " + std::to_string(change.consumers.size()));
    return change.name;
  }
  auto made = SystemContract::from_proposal(team.project_id, std::string(agent_id), proposal);
  if (!made) return fail(made.error());
  // Copied before the contract is moved into the list, as the message, the event and the return
  // value still need it.
  const std::string name = made->name;
  contracts.push_back(std::move(*made));
  append_message(AgentMessage::make(std::string(agent_id), MessageTarget::team(), MessageKind::ContractProposal,
                                    task_id, "Contract " + name + " proposed", 3));
  push_event(event_name(EventKind::ContractProposed), std::string(agent_id), task_id,
             "Contract " + name + " v1 proposed");
  return name;
}

// Can be run again on an active contract: it rebuilds the consumers and the versions they have
// seen without raising the version. An unknown name fails before anything changes.
Result<void> TeamCoordinator::activate_contracts(std::string_view name) {
  auto it = std::find_if(contracts.begin(), contracts.end(),
                         [&](const SystemContract& c) { return util::ascii_iequal(c.name, name); });
  if (it == contracts.end()) return fail(CoreError::not_found("contract " + std::string(name)));
  SystemContract& c = *it;
  c.status = ContractStatus::Active;
  c.updated_at = util::now_rfc3339();
  // Cleared first because the loop adds every matching task; otherwise a second activation would
  // list each consumer twice.
  c.consumers.clear();
  for (TeamTask& t : graph.tasks)
    if (std::any_of(t.uses_contracts.begin(), t.uses_contracts.end(),
                    [&](const std::string& u) { return util::ascii_iequal(u, name); })) {
      c.consumers.push_back(t.id);
      // Records which version the task is working from. The key uses the contract's own spelling,
      // such as "contract:Inventory", whatever case the task wrote.
      t.seen_versions.insert_or_assign("contract:" + c.name, c.version);
    }
  // A contract without an owner is signed "coordinator" on the blackboard and in the message,
  // while the event below keeps the agent empty.
  const std::string author = c.owner_agent_id.value_or("coordinator");
  const std::string version = "v" + std::to_string(c.version);
  blackboard.write("Contract: " + c.name, BlackboardCategory::SystemContract, version + " ACTIVE", author);
  team_memory.remember(c.name + " contract", version + " active");
  append_message(AgentMessage::make(author, MessageTarget::team(), MessageKind::ContractReady, std::nullopt,
                                    c.name + " " + version + " is active", 3));
  push_event(event_name(EventKind::ContractActivated), c.owner_agent_id, std::nullopt,
             c.name + " " + version + " active \u00b7 " + std::to_string(c.consumers.size()) + " consumer task(s)");
  return {};
}

// Runs in a fixed order: contract proposals, the gate, then either fail_task or the closing steps
// that store the handoff, free the agent and release the dependents. An unknown task returns
// nothing and changes nothing. Otherwise the gate's report comes back in both cases, so callers
// must read its verdict.
std::optional<GateReport> TeamCoordinator::complete_task(const TaskOutcome& outcome, const GateContext& context) {
  if (std::none_of(graph.tasks.begin(), graph.tasks.end(), [&](const TeamTask& t) { return t.id == outcome.task_id; }))
    return std::nullopt;
  std::vector<std::string> accepted;
  // Proposals go in before the gate because the gate is handed the contract list. A refused one is
  // logged and does not by itself stop the task.
  for (const ContractProposal& p : outcome.contract_proposals) {
    auto name = propose_contract(outcome.agent_id, outcome.task_id, p);
    if (name) accepted.push_back(std::move(*name));
    else push_event(event_name(EventKind::ContractRejected), outcome.agent_id, outcome.task_id, name.error().message());
  }
  // Copied after the proposals, since changing an active contract can alter tasks. The copy keeps
  // title and dependents steady while the graph is edited below. The lookup needs no end check:
  // the test at the top found the task and no step since removes one.
  const TeamTask task = *std::find_if(graph.tasks.begin(), graph.tasks.end(),
                                      [&](const TeamTask& t) { return t.id == outcome.task_id; });

  // Pairs of task id and path for the work other tasks have handed off. The task itself is
  // skipped, so a repeat run is not held against its own earlier files.
  std::vector<std::pair<std::string, std::string>> other_paths;
  for (const TeamTask& t : graph.tasks) {
    if (t.id == task.id || t.changeset_ids.empty()) continue;
    auto h = std::find_if(handoffs.begin(), handoffs.end(), [&](const HandoffPacket& p) { return p.task_id == t.id; });
    if (h == handoffs.end()) continue;
    for (const std::string& path : h->files_changed) other_paths.emplace_back(t.id, path);
    for (const std::string& path : h->scripts_changed) other_paths.emplace_back(t.id, path);
  }
  GateReport report = quality::gate_task({task, outcome.agent_id, outcome.changesets, contracts, leases,
                                          context.protected_features, context.intent_items, other_paths, outcome.now,
                                          context.graph ? &*context.graph : nullptr, context.engine.get()});
  // A reviewer's task needs an explicit pass. Without one the verdict becomes Fail, whatever the
  // gate found, and the added check carries the reason into the failure text.
  if (reviewing(task.role_required)) {
    report.checks.push_back({"review_verdict", outcome.review_passed, false,
                             outcome.review_passed ? "reviewer verdict: pass"
                                                   : "reviewer reported a failure or gave no verdict"});
    if (!outcome.review_passed) report.verdict = GateVerdict::Fail;
  }
  // Keeps one report per task, the latest, so a retry replaces the earlier result.
  std::erase_if(gate_reports, [&](const GateReport& r) { return r.task_id == task.id; });
  gate_reports.push_back(report);
  push_event(event_name(EventKind::QualityGate), outcome.agent_id, task.id,
             "Quality Gate " + codec::enum_debug(report.verdict) + " (" + std::to_string(report.checks.size()) +
                 " check(s))");

  // Lists just the checks that did not pass, as "name: detail" joined by "; ". Any verdict other
  // than Fail goes on to the closing steps.
  if (report.verdict == GateVerdict::Fail) {
    std::string reason = "Quality Gate failed \u2014 ";
    bool first = true;
    for (const GateCheck& c : report.checks)
      if (!c.passed) {
        reason += (first ? "" : "; ") + c.name + ": " + c.detail;
        first = false;
      }
    // Returning here leaves the earlier handoff, the leases and the waits to fail_task, and none
    // of the accepted proposals is activated.
    fail_task(task.id, reason);
    return report;
  }

  // Held back until the gate has passed. The result can be ignored because propose_contract has
  // just returned these names from the contract list, so the lookup finds them.
  for (const std::string& name : accepted) (void)activate_contracts(name);
  // Read after the activation, so the handoff names the version now in force. It stays empty when
  // the task defines no contract or none of that name exists.
  std::optional<std::pair<std::string, std::uint32_t>> contract;
  if (task.defines_contract)
    for (const SystemContract& c : contracts)
      if (util::ascii_iequal(c.name, *task.defines_contract)) {
        contract = std::pair{c.name, c.version};
        break;
      }
  // Studio and UI changes are both listed as scripts, apart from the plain file changes.
  std::vector<std::string> files, scripts, next;
  for (const changeset::ChangeSet& cs : outcome.changesets) {
    for (const auto& f : cs.changes) files.push_back(f.path);
    for (const auto& s : cs.studio_changes) scripts.push_back(s.path);
    for (const auto& u : cs.ui_changes) scripts.push_back(u.path);
  }
  for (const std::string& d : task.dependents)
    for (const TeamTask& t : graph.tasks)
      if (t.id == d) {
        next.push_back(t.title);
        break;
      }
  const HandoffNote note = outcome.handoff.value_or(HandoffNote{});
  // The worker's handoff note is preferred, and the outcome's summary steps in when the note is
  // missing or its summary is empty. Both views point into `outcome`, which lives for the whole
  // call.
  const std::string_view summary = outcome.handoff && !outcome.handoff->summary.empty()
                                       ? std::string_view(outcome.handoff->summary)
                                       : std::string_view(outcome.summary);
  // One handoff per task: a repeat run replaces the old one, so dependents do not read two
  // results.
  std::erase_if(handoffs, [&](const HandoffPacket& h) { return h.task_id == task.id; });
  handoffs.push_back(HandoffPacket::from_result(task.id, task.title, outcome.agent_id, summary, std::move(contract),
                                                std::move(files), std::move(scripts), note.api, note.assumptions,
                                                note.tests, note.risks, std::move(next)));
  blackboard.write("Handoff: " + task.title, BlackboardCategory::Handoff, outcome.summary, outcome.agent_id);

  for (TeamTask& t : graph.tasks)
    if (t.id == task.id) {
      t.status = TeamTaskStatus::Done;
      t.completed_at = util::now_rfc3339();
      t.result_summary = cut(redact(outcome.summary), kResultChars);
      // Replaced and not extended, so after a repeat run the task lists the change sets of that
      // run alone.
      t.changeset_ids.clear();
      for (const changeset::ChangeSet& cs : outcome.changesets) t.changeset_ids.push_back(cs.id);
      break;
    }
  leases.release_task(task.id);
  // Ownership entries are tied to the task by its id appearing in their value. The keys are copied
  // out first because the erase below moves the entries they would refer to.
  std::vector<std::string> owned_keys;
  for (const BlackboardEntry& e : blackboard.entries)
    if (e.category == BlackboardCategory::Ownership && e.value.find(task.id) != std::string::npos)
      owned_keys.push_back(e.key);
  for (const std::string& key : owned_keys)
    std::erase_if(blackboard.entries, [&](const BlackboardEntry& e) { return util::ascii_iequal(e.key, key); });
  for (TeamAgent& a : agents)
    if (a.id == outcome.agent_id) {
      a.status = TeamAgentStatus::Idle;
      a.current_task_id.reset();
      break;
    }
  // Each pair holds the waiting task and the one it waits for, as post_message stores them. Waits
  // on this task are over, while one in which it is the waiting side is not matched.
  std::erase_if(waits, [&](const TextPair& w) { return w.second == task.id; });
  // Comes after the task is marked Done and its waits are gone, so the refresh works on the
  // finished state.
  graph.refresh_ready();
  // A dependent that already has an agent gets a direct message. One without an assignee gets
  // none, as there is nobody to address.
  for (const std::string& d : task.dependents)
    for (const TeamTask& t : graph.tasks)
      if (t.id == d) {
        if (t.assigned_agent_id)
          append_message(AgentMessage::make(outcome.agent_id, MessageTarget::to_agent(*t.assigned_agent_id),
                                            MessageKind::HandoffReady, task.id,
                                            "Handoff ready for \"" + task.title + "\"", 3));
        break;
      }
  append_message(AgentMessage::make(outcome.agent_id, MessageTarget::team(), MessageKind::TaskComplete, task.id,
                                    outcome.summary, 2));
  push_event(event_name(EventKind::HandoffReady), outcome.agent_id, task.id,
             "\"" + task.title + "\" done \u00b7 handoff created \u00b7 " + std::to_string(task.dependents.size()) +
                 " dependent task(s) notified");
  return report;
}

// Records the message, tries to answer it from what the team already knows, and applies the side
// effects of two kinds: a block and a change notice. The answer, if there is one, is returned
// beside the message.
TeamCoordinator::Posted TeamCoordinator::post_message(std::string_view from, MessageTarget to, MessageKind kind,
                                                      std::optional<std::string> task_id, std::string_view payload,
                                                      std::uint8_t priority) {
  // An addressee the team does not have reaches the whole team instead.
  if (to.agent && !find_agent_ptr(*to.agent)) to = MessageTarget::team();
  AgentMessage m = AgentMessage::make(std::string(from), std::move(to), kind, task_id, payload, priority);
  // Looks in contracts, handoffs and blackboard for an answer. When found, the message is marked
  // resolved and the timeline says so; it is still added to the message list.
  auto answer = quality::project_state_graph(m, contracts, handoffs, blackboard.entries);
  const std::string label(message_label(kind));
  if (answer) {
    m.resolved_at = util::now_rfc3339();
    m.resolution = "local:" + answer->first;
    push_event(event_name(EventKind::RequestResolvedLocally), std::string(from), task_id,
               label + " answered from " + answer->first + " without an agent call");
  } else {
    push_event(event_name(EventKind::AgentMessage), std::string(from), task_id,
               label + ": " + cut(m.payload, kEventPayloadChars));
  }
  if (kind == MessageKind::BlockedBy && task_id) {
    // The blocking task is found by its title inside the message, ignoring case: "waiting for
    // inventory ui" matches a task titled "Inventory UI".
    const std::string said = to_lower(payload);
    for (const TeamTask& t : graph.tasks)
      if (t.id != *task_id && t.status != TeamTaskStatus::Done && t.status != TeamTaskStatus::Cancelled &&
          said.find(to_lower(t.title)) != std::string::npos) {
        // The first open task that matches is taken as the blocker. If none does, no wait is
        // recorded, yet the task and its agent are still marked blocked below.
        waits.emplace_back(*task_id, t.id);
        break;
      }
    for (TeamTask& t : graph.tasks)
      if (t.id == *task_id) {
        t.status = TeamTaskStatus::Blocked;
        t.failure = cut(m.payload, kBlockedChars);
        break;
      }
    for (TeamAgent& a : agents)
      if (a.id == from) {
        a.status = TeamAgentStatus::Blocked;
        break;
      }
  } else if (kind == MessageKind::ChangeNotice) {
    blackboard.write("Notice from " + std::string(from), BlackboardCategory::Notice, m.payload, from);
  }
  // Stored last so that the kept copy includes the resolution; after that `m` can be moved into
  // the result.
  append_message(m);
  return {std::move(m), std::move(answer)};
}

}  // namespace zelvador::team
