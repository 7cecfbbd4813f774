// The work plan of a game plan: agree the contracts first, build the first
// playable's systems in dependency order, then its screens, its 3D assets and
// its first content, and finish with an end-to-end check.
#include <fmt/format.h>

#include <algorithm>

#include "plan_work/plan_work.hpp"
#include "plan_work/work_tables.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::gameplan {

namespace {

using team::AgentRole;

bool holds(const std::vector<SystemKind>& kinds, SystemKind k) { return std::ranges::find(kinds, k) != kinds.end(); }

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

AgentRole builder_role(SystemKind k) {
  switch (k) {
    case SystemKind::Saving:
    case SystemKind::Matchmaking:
    case SystemKind::Monetization: return AgentRole::Architecture;
    case SystemKind::Ui:
    case SystemKind::Feedback: return AgentRole::Ui;
    default: return AgentRole::Gameplay;
  }
}

WorkItem item(const tables::ItemText& text, AgentRole role) {
  WorkItem w;
  w.id = util::new_uuid();
  w.title = std::string(text.title);
  w.purpose = std::string(text.purpose);
  w.input = std::string(text.input);
  w.expected_output = std::string(text.expected_output);
  w.definition_of_done = std::string(text.definition_of_done);
  w.executor = WorkExecutor::agent(role);
  return w;
}

struct Builder {
  const GamePlan& plan;
  ProjectWorkPlan out;
  std::optional<std::string> contracts_id;
  std::vector<std::pair<SystemKind, std::string>> system_items;

  void contracts() {
    const auto& list = plan.architecture.contracts;
    if (list.empty()) return;
    std::vector<std::string> names;
    for (const ContractPlan& c : list) names.push_back(c.name);
    WorkItem w = item(tables::contracts_item(), AgentRole::Architecture);
    w.input = fmt::format("The first playable: {}", plan.first_playable.summary);
    w.expected_output = fmt::format("A module defining {}.", joined(names, ", "));
    contracts_id = w.id;
    out.items.push_back(std::move(w));
  }

  const std::string* item_of(SystemKind k) const {
    for (const auto& [kind, id] : system_items)
      if (kind == k) return &id;
    return nullptr;
  }

  void systems() {
    const auto graph = loopgen::dependency_graph(plan.systems);
    for (SystemKind kind : loopgen::build_order(graph, plan.systems)) {
      if (!holds(plan.first_playable.systems, kind)) continue;
      const auto s = std::ranges::find(plan.systems.systems, kind, &PlannedSystem::kind);
      if (s == plan.systems.systems.end()) continue;
      WorkItem w;
      w.id = util::new_uuid();
      w.title = fmt::format("Build {}", to_lower(s->label));
      w.purpose = s->reason;
      if (contracts_id) w.depends_on.push_back(*contracts_id);
      std::vector<std::string> needs;
      for (const SystemDependency& e : graph.edges) {
        if (e.system != kind) continue;
        needs.push_back(to_lower(plain_label(e.depends_on)));
        if (const std::string* id = item_of(e.depends_on)) w.depends_on.push_back(*id);
      }
      // An item that waits on the contracts alone lists no system.
      w.input = w.depends_on.empty() ? std::string(tables::kStartsImmediately)
                                     : fmt::format("Needs first: {}.", joined(needs, ", "));
      w.expected_output =
          fmt::format("{} working, with {} owning its state.", s->label, to_lower(label(s->authority)));
      w.definition_of_done =
          fmt::format("A player can {} and the result survives a rejoin where it should.", to_lower(s->label));
      w.executor = WorkExecutor::agent(builder_role(kind));
      w.system = kind;
      system_items.emplace_back(kind, w.id);
      out.items.push_back(std::move(w));
    }
  }

  void screens() {
    const auto& first = plan.first_playable.systems;
    for (const tables::ScreenRow& row : tables::screen_rows()) {
      if (std::ranges::none_of(row.when, [&](SystemKind k) { return holds(first, k); })) continue;
      UiRequirement r{std::string(row.name), std::string(row.purpose), {}, row.system};
      for (std::string_view c : row.must_convey) r.must_convey.emplace_back(c);
      out.ui_requirements.push_back(std::move(r));
    }
    if (out.ui_requirements.empty()) return;
    std::vector<std::string> shown, names;
    for (SystemKind k : first) shown.push_back(to_lower(plain_label(k)));
    for (const UiRequirement& r : out.ui_requirements) names.push_back(r.name);
    WorkItem w = item(tables::screens_item(), AgentRole::Ui);
    w.input = fmt::format("The systems they display: {}.", joined(shown, ", "));
    w.expected_output = joined(names, ", ");
    if (contracts_id) w.depends_on.push_back(*contracts_id);
    if (!system_items.empty()) w.depends_on.push_back(system_items.front().second);
    w.system = SystemKind::Ui;
    out.items.push_back(std::move(w));
  }

  void assets(const GameConceptModel& concept_model) {
    const auto& t = tables::asset_texts();
    if (!concept_model.primary_verbs.empty())
      out.asset_requirements.push_back(
          {fmt::format("Whatever the player uses to {}", to_lower(concept_model.primary_verbs.front().label())),
           std::string(t.tool_function), true});
    out.asset_requirements.push_back(
        {std::string(t.place_name), fmt::format("Has to make it obvious where to go for: {}.", to_lower(summary(plan.core_loop))),
         true});
    if (holds(plan.first_playable.systems, SystemKind::Currency))
      out.asset_requirements.push_back({std::string(t.market_name), std::string(t.market_function), true});
    std::vector<std::string> names;
    for (const AssetRequirement& a : out.asset_requirements) names.push_back(a.name);
    WorkItem w = item(tables::assets_item(), AgentRole::Asset3dDesigner);
    w.expected_output = joined(names, ", ");
    out.items.push_back(std::move(w));
  }

  void content(const ContentPlan& content) {
    std::vector<const ContentLine*> picked;
    for (const ContentLine& l : content.lines)
      if (l.first_version.first != 0 && picked.size() < 4) picked.push_back(&l);
    if (picked.empty()) return;
    WorkItem w = item(tables::content_item(), AgentRole::Gameplay);
    const auto driven = std::ranges::find_if(picked, [](const ContentLine* l) { return l->data_driven_as.has_value(); });
    w.input = driven == picked.end() ? std::string(tables::kContentInput) : *(*driven)->data_driven_as;
    std::vector<std::string> counts;
    for (const ContentLine* l : picked) counts.push_back(fmt::format("{} {}", l->first_version.first, to_lower(l->label)));
    w.expected_output = joined(counts, ", ");
    w.is_content = true;
    out.items.push_back(std::move(w));
  }

  // Three agent items or fewer are one person's work.
  void small_team() {
    const auto doers = std::ranges::count_if(out.items, [](const WorkItem& w) {
      return w.executor.is_agent() && !w.executor.is_agent(AgentRole::Qa);
    });
    if (doers > 3) return;
    for (WorkItem& w : out.items)
      if (w.executor.is_agent() && !w.executor.is_agent(AgentRole::Qa)) w.executor.role = AgentRole::Gameplay;
  }

  void sequencing() {
    std::vector<AgentRole> roles;
    for (const WorkItem& w : out.items)
      if (w.executor.is_agent() && std::ranges::find(roles, w.executor.role) == roles.end())
        roles.push_back(w.executor.role);
    const auto waiting = std::ranges::count_if(out.items, [](const WorkItem& w) { return !w.depends_on.empty(); });
    if (roles.size() < 3 || waiting == 0) return;
    WorkItem w = item(tables::sequencing_item(), AgentRole::Lead);
    w.purpose = fmt::format("{} tasks wait on something else; somebody has to notice when one of them stops moving.",
                            waiting);
    out.items.insert(out.items.begin(), std::move(w));
  }

  void check() {
    WorkItem w = item(tables::check_item(), AgentRole::Qa);
    w.input = plan.first_playable.summary;
    for (const WorkItem& other : out.items)
      if (!other.executor.is_agent(AgentRole::Lead)) w.depends_on.push_back(other.id);
    const auto& done = plan.first_playable.definition_of_done;
    w.definition_of_done = done.empty() ? std::string(tables::kCheckDone) : done.front();
    out.items.push_back(std::move(w));
  }

  void roles() {
    for (const WorkItem& w : out.items) {
      if (!w.executor.is_agent()) continue;
      auto need = std::ranges::find(out.roles, w.executor.role, &RoleNeed::role);
      if (need == out.roles.end())
        out.roles.push_back({w.executor.role, std::string(team::label(w.executor.role)),
                             std::string(need_reason(w.executor.role)), {w.id}});
      else
        need->task_ids.push_back(w.id);
    }
    auto lead = std::ranges::find(out.roles, AgentRole::Lead, &RoleNeed::role);
    if (lead != out.roles.end()) std::rotate(out.roles.begin(), lead, lead + 1);
  }

  void milestones() {
    const auto& m = tables::milestone_texts();
    auto add = [&](std::string_view name, std::string goal, auto&& pick) {
      WorkMilestone ms{std::string(name), std::move(goal), {}};
      for (const WorkItem& w : out.items)
        if (pick(w)) ms.item_ids.push_back(w.id);
      if (!ms.item_ids.empty()) out.milestones.push_back(std::move(ms));
    };
    auto contracts = [](const WorkItem& w) { return w.title.find("contracts") != std::string::npos; };
    add(m.shape_name, std::string(m.shape_goal), contracts);
    add(m.loop_name, plan.first_playable.summary, [&](const WorkItem& w) {
      return !contracts(w) && !w.is_content && !w.executor.is_agent(AgentRole::Qa);
    });
    add(m.fill_name, std::string(m.fill_goal), [](const WorkItem& w) { return w.is_content; });
    add(m.prove_name, std::string(m.prove_goal), [](const WorkItem& w) { return w.executor.is_agent(AgentRole::Qa); });
  }
};

}  // namespace

std::string_view need_reason(team::AgentRole role) {
  for (const auto& [r, reason] : tables::need_reasons())
    if (r == role) return reason;
  return tables::kOtherNeedReason;
}

GameConceptModel plan_concept(const GamePlan& plan) {
  if (plan.game_concept) return *plan.game_concept;
  return concept_model::build(plan.intent.idea, plan.intent.multiplayer);
}

ProjectWorkPlan work_plan(const GamePlan& plan, const GameConceptModel& concept_model, const ContentPlan& content) {
  Builder b{plan, {}, std::nullopt, {}};
  b.contracts();
  b.systems();
  b.screens();
  b.assets(concept_model);
  b.content(content);
  b.small_team();
  b.sequencing();
  b.check();
  b.roles();
  b.milestones();
  b.out.validation_requirements = plan.first_playable.definition_of_done;
  return std::move(b.out);
}

}  // namespace zelvador::gameplan
