// A design session's GUI changes as a change set: the proposal with its UI
// task, the diff, and the record of what Studio confirmed on apply and undo.
#include <fmt/format.h>

#include "agent/agent.hpp"
#include "changeset/changeset.hpp"
#include "projects/projects.hpp"
#include "ui/ui.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::ui {

namespace {

// apply_changeset compares this text with the payload of a NotFound error to recognise a project
// without a design session. It must match the message such an error carries, or applying a set
// without a session ends in that error after the set is already stored.
const std::string kNoDesignSession = "no UI design session for this project";

// The part after the last dot, "Shop" for "StarterGui.Shop"; a path without a dot comes back
// whole. The result is a view into path and must not outlive it.
std::string_view last_segment(std::string_view path) {
  const auto dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

// A text quoted with its special characters escaped.
std::string escaped_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Renders the pairs in their stored order, as in [("Text", "Play"), ("Visible", "true")], or []
// when there are none. write_record hashes this text, so another separator, escape or order gives
// another hash for the same change.
std::string properties_text(const changeset::UiChange& change) {
  std::string out = "[";
  for (std::size_t i = 0; i < change.properties.size(); ++i) {
    if (i) out += ", ";
    out += "(" + escaped_text(change.properties[i].first) + ", " + escaped_text(change.properties[i].second) + ")";
  }
  return out + "]";
}

// Describes one change as a write with its own new id. An apply keeps the hash of the old value as
// the original and the hash of the new state as the applied one. An undo puts the old value back,
// so that hash becomes the applied one and the original stays blank.
changeset::StudioWriteRecord write_record(const changeset::ChangeSet& set, const changeset::UiChange& change,
                                          const std::string& at, bool undo) {
  changeset::StudioWriteRecord r;
  r.id = util::new_uuid();
  r.project_id = set.project_id;
  r.changeset_id = set.id;
  r.task_id = set.task_id;
  r.script_name = std::string(last_segment(change.path));
  r.class_name = change.class_name;
  r.path = change.path;
  // A change without an old value is hashed as empty text, so the field still holds a hash.
  const auto old_hash = util::sha256_hex(change.old_value.value_or(""));
  if (undo) {
    r.original_sha256 = "";
    r.applied_sha256 = old_hash;
    r.undo_state = "reverted";
    r.reverted_at = at;
  } else {
    r.original_sha256 = old_hash;
    // A change with a single new value hashes that value; one without it hashes its whole property
    // list instead.
    r.applied_sha256 = util::sha256_hex(change.new_value ? *change.new_value : properties_text(change));
    r.undo_state = "applied";
  }
  r.agent_name = set.agent.name;
  r.provider_id = set.provider_id;
  r.model = set.model;
  r.applied_at = at;
  return r;
}

}  // namespace

// Builds the plan text that propose_changeset stores on the task. Primary actions and responsive
// rules get a line only when the spec has some.
std::string design_summary(const UISpec& spec) {
  // Indexed by the numeric value of layout_type, so the entries must follow the enumerator order,
  // and a new layout needs its label here to keep the index in range.
  static constexpr std::string_view kLayouts[] = {"Columns", "Rows", "Grid", "Overlay", "Stack"};
  std::string sections;
  for (const auto& s : spec.sections) sections += (sections.empty() ? "" : " · ") + s.name;
  std::string out = fmt::format("{} DESIGN\nStyle: {}\nLayout: {} ({}, {} sections)\n", to_upper(spec.screen_name),
                                spec.visual_style, sections, kLayouts[static_cast<std::size_t>(spec.layout_type)],
                                spec.sections.size());
  if (!spec.primary_actions.empty()) out += fmt::format("Primary actions: {}\n", fmt::join(spec.primary_actions, ", "));
  if (!spec.responsive_rules.empty())
    out += fmt::format("{}: {}\n", spec.target_platform == TargetPlatform::Pc ? "Responsive" : "Mobile",
                       fmt::join(spec.responsive_rules, "; "));
  out += fmt::format("Spacing {} · radius {} · touch target ≥ {}px", fmt::join(spec.spacing_scale, "/"),
                     spec.corner_radius, spec.touch_target_size);
  return out;
}

// Turns the session's GUI changes into a stored change set and the task that carries it. The
// checks and both saves run inside the session callback, which fills set by reference; a refusal
// there comes back as the session error, and the half-filled set is dropped.
Result<changeset::ChangeSet> Studio::propose_changeset(std::string_view project_id) {
  if (auto ok = check_project_id(project_id); !ok) return fail(ok.error());
  auto project = projects::get_project(store_, project_id);
  if (!project) return fail(project.error());
  auto settings = settings_.read();
  if (!settings) return fail(settings.error());
  changeset::ChangeSet set;
  auto session = change_session(project_id, [&](UiDesignSession& s) -> Result<void> {
    if (s.changes.empty())
      return fail(CoreError::conflict("no GUI changes to propose; generate the implementation first"));
    // A design needs approval only when the mode is not Quick, its class is 2 or higher and the
    // settings do not waive it. Class 1 goes through unapproved; class 2 in another mode is
    // refused until design_approved is set.
    if (s.mode != UiGenerationMode::Quick && s.task_class >= 2 && !settings->ui.skip_design_approval &&
        !s.design_approved)
      return fail(CoreError::conflict("approve the design before generating the Studio ChangeSet"));
    // Only a Fail verdict blocks. A session without a gate result passes, and the gate's warnings
    // are copied into the set's problems further down.
    if (s.gate && s.gate->verdict == GateVerdict::Fail)
      return fail(CoreError::conflict("the UI Quality Gate failed; fix the listed problems first"));
    auto agent = runner_.get_agent(project_id);
    if (!agent) return fail(agent.error());

    const std::string label = s.spec ? s.spec->screen_name : "UI";
    std::size_t created = 0;
    // Whatever is not a CreateInstance counts as an update: five changes with three creations read
    // "5 GUI change(s) (3 created, 2 updated)".
    for (const auto& c : s.changes) created += c.kind == changeset::UiChangeKind::CreateInstance ? 1 : 0;
    const std::string now = util::now_rfc3339();
    const auto model = intelligence::ModelRef::make(agent->provider_id, agent->model);

    agent::AgentTask task;
    // A session that has proposed before keeps its task id, so a new proposal is saved under the
    // same task while the change set gets a fresh id.
    task.id = s.task_id.value_or(util::new_uuid());
    task.project_id = s.project_id;
    task.agent_id = agent->id;
    task.prompt = s.request;
    task.status = agent::AgentTaskStatus::AwaitingApproval;
    task.plan = s.spec ? design_summary(*s.spec) : std::string();
    task.provider_id = agent->provider_id;
    task.model = agent->model;
    task.created_at = now;
    task.finished_at = now;
    intelligence::TaskIntelligence ti;
    ti.profile = intelligence::profile_task(intelligence::TaskProfileInput{.prompt = s.request});
    ti.recommendation_reason = "UI design session";
    ti.configured_model = model;
    ti.requested_model = model;
    task.intelligence = std::move(ti);

    set.id = util::new_uuid();
    set.project_id = s.project_id;
    set.task_id = task.id;
    set.status = changeset::ChangeSetStatus::Proposed;
    set.summary = fmt::format("{} UI: {} GUI change(s) ({} created, {} updated)", label, s.changes.size(), created,
                              s.changes.size() - created);
    for (const auto& p : s.change_problems)
      set.problems.push_back(changeset::Problem::make(changeset::ProblemSeverity::Warning, std::nullopt, p));
    if (s.gate)
      for (const auto& check : s.gate->checks)
        if (check.warning)
          set.problems.push_back(changeset::Problem::make(changeset::ProblemSeverity::Warning, std::nullopt,
                                                          "UI gate: " + check.name + " — " + check.detail));
    set.agent = changeset::AgentRef{agent->id, "UI Implementer", permissions::AgentMode::Plan};
    set.provider_id = agent->provider_id;
    set.model = agent->model;
    set.created_at = now;
    set.ui_changes = s.changes;
    // The link has to be in place before save_task, or the stored task would not name its change
    // set.
    task.changeset_id = set.id;

    // Both saves come before the session is touched, so an early return leaves its task id, change
    // set id and stage as they were.
    if (auto ok = runner_.save_task(task, *settings); !ok) return ok;
    if (auto ok = changeset::HistoryStore(store_).upsert_changeset(set); !ok) return ok;
    s.task_id = task.id;
    s.changeset_id = set.id;
    s.stage = UiDesignStage::ChangesetProposed;
    log_event(s, "changeset_proposed", "ChangeSet " + set.id + " awaits the user's Diff approval");
    return {};
  });
  if (!session) return fail(session.error());
  return set;
}

Result<std::vector<std::string>> Studio::changeset_diff(std::string_view changeset_id) {
  auto set = changeset::HistoryStore(store_).get_changeset(changeset_id);
  if (!set) return fail(set.error());
  return ui_diff_lines(set->ui_changes);
}

// Hands out the changes to be written and leaves the status alone; apply_changeset and
// undo_changeset record the outcome. Because an apply needs a Proposed set and an undo an Applied
// one, a set whose apply is recorded is not handed out for applying again. A set without GUI
// changes is refused with the same message as a wrong status.
Result<std::vector<changeset::UiChange>> Studio::changes_to_write(std::string_view changeset_id, bool writes_enabled,
                                                                  bool undo) {
  if (!writes_enabled) return fail(CoreError::invalid("Studio writes are disabled for this project"));
  auto set = changeset::HistoryStore(store_).get_changeset(changeset_id);
  if (!set) return fail(set.error());
  const auto wanted = undo ? changeset::ChangeSetStatus::Applied : changeset::ChangeSetStatus::Proposed;
  if (set->status != wanted || set->ui_changes.empty())
    return fail(CoreError::conflict(undo ? "only an applied UI ChangeSet can be undone"
                                         : "only a proposed UI ChangeSet can be applied"));
  return std::move(set->ui_changes);
}

// Records a write that the plugin reports as done; nothing is sent to Studio from here. Once the
// paths are confirmed, the steps run in a fixed order: change set, task status, one write record
// per change, team callback, session.
Result<changeset::ChangeSet> Studio::apply_changeset(std::string_view changeset_id,
                                                     const std::vector<std::string>& confirmed_paths) {
  changeset::HistoryStore history(store_);
  auto set = history.get_changeset(changeset_id);
  if (!set) return fail(set.error());
  if (set->status != changeset::ChangeSetStatus::Proposed)
    return fail(CoreError::conflict("this ChangeSet is not proposed"));
  // Paths are compared exactly. With changes to A.B and A.C and only A.B confirmed, the count is 1
  // and the whole set is refused before anything is stored. Extra confirmed paths are ignored.
  const auto unconfirmed = std::ranges::count_if(set->ui_changes, [&](const changeset::UiChange& c) {
    return std::ranges::find(confirmed_paths, c.path) == confirmed_paths.end();
  });
  if (unconfirmed > 0) return fail(CoreError::conflict(fmt::format("the plugin did not confirm {} change(s)", unconfirmed)));
  const std::string now = util::now_rfc3339();
  for (auto& c : set->ui_changes) c.applied = true;
  set->status = changeset::ChangeSetStatus::Applied;
  set->decided_at = now;
  set->applied_at = now;
  if (auto ok = history.upsert_changeset(*set); !ok) return fail(ok.error());
  // A task missing from the store does not stop the apply; other errors do.
  if (auto ok = runner_.set_task_status(set->task_id, agent::AgentTaskStatus::Applied);
      !ok && ok.error().kind() != ErrorKind::NotFound)
    return fail(ok.error());
  for (const auto& c : set->ui_changes)
    if (auto ok = history.upsert_studio_write(write_record(*set, c, now, false)); !ok) return fail(ok.error());
  // Runs only for a set that belongs to a team and when a callback is installed. By then the
  // Applied status and the write records are stored.
  if (set->team_id && team_applied_) team_applied_(*set);
  auto session = change_session(set->project_id, [&](UiDesignSession& s) -> Result<void> {
    // Cancelled serves as a signal here: the session points at another change set, so the callback
    // leaves before changing it, and the check below does not treat this as a failure.
    if (s.changeset_id != set->id) return fail(CoreError::cancelled());
    s.stage = UiDesignStage::Applied;
    log_event(s, "applied", "Applied to Roblox Studio through the transactional pipeline; preview container to clear");
    return {};
  });
  // No session, or one that moved on to a later change set, is left alone.
  if (!session && session.error().kind() != ErrorKind::Cancelled &&
      !(session.error().kind() == ErrorKind::NotFound && session.error().payload() == kNoDesignSession))
    return fail(session.error());
  return std::move(*set);
}

// Accepts only an Applied set, so a second undo is refused. The write records get new ids and the
// "reverted" state, which leaves those of the apply in place as history.
Result<changeset::ChangeSet> Studio::undo_changeset(std::string_view changeset_id) {
  changeset::HistoryStore history(store_);
  auto set = history.get_changeset(changeset_id);
  if (!set) return fail(set.error());
  if (set->status != changeset::ChangeSetStatus::Applied)
    return fail(CoreError::conflict("this ChangeSet is not applied"));
  const std::string now = util::now_rfc3339();
  set->status = changeset::ChangeSetStatus::Reverted;
  set->reverted_at = now;
  for (auto& c : set->ui_changes) c.applied = false;
  if (auto ok = history.upsert_changeset(*set); !ok) return fail(ok.error());
  for (const auto& c : set->ui_changes)
    if (auto ok = history.upsert_studio_write(write_record(*set, c, now, true)); !ok) return fail(ok.error());
  return std::move(*set);
}

}  // namespace zelvador::ui
