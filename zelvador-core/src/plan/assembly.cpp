// Putting a plan version together: the loop first, then every part built
// from it in a fixed order, then the plan's own fixed texts.
#include <algorithm>

#include "plan/planning.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::gameplan::loopgen {

// The steps run in dependency order: the loop is settled first because systems, onboarding, scope
// and the rest read it, then each part takes the parts made before it. The three parameters are
// the function's own copies and are moved into the plan only at the end, so a new step that reads
// intent or concept_model has to go above those moves.
GamePlan generate(std::string project_id, GameIntent intent, GameConceptModel concept_model) {
  GamePlan p;
  const CoreLoop templ = loop_templates(intent.idea, intent.genre);
  LoopOptions options = loop_options(concept_model, templ);
  // One candidate supplies both the loop and its validation, so the two describe the same loop.
  // Both are copied, since the whole candidate list is stored in the plan later.
  p.core_loop = options.candidates.front().core_loop;
  p.loop_validation = options.candidates.front().validation;
  // Only primary verbs select the concept route; a concept holding just secondary verbs still gets
  // systems planned from idea, genre and multiplayer.
  if (!concept_model.primary_verbs.empty()) {
    p.systems = concept_systems(concept_model);
    p.planning_mode = concept_model.model_assisted ? PlanningMode::ModelAssisted : PlanningMode::Semantic;
  } else {
    p.systems = planned_systems(intent.idea, intent.genre, intent.multiplayer, p.core_loop);
    p.planning_mode = PlanningMode::Basic;
  }
  const bool progress_kept = keeps_progress(intent);
  // This may add Saving or raise it to Core and then re-sorts the systems, so it has to come
  // before the dependency graph and everything else derived from them.
  if (progress_kept) keep_progress(p.systems);
  p.dependencies = dependency_graph(p.systems);
  p.responsibilities = responsibilities(p.systems, p.dependencies);
  p.data_flows = data_flows(p.systems, p.responsibilities);
  p.content = content_plan(concept_model, p.systems);
  p.constraints = constraints(concept_model, intent.idea, intent.target_platform);
  p.session = session_model(concept_model);
  p.onboarding = first_minutes(p.core_loop, concept_model);
  p.reward_rhythm = reward_rhythm(concept_model);
  p.mvp = mvp_scope(p.core_loop, p.systems, intent.idea);
  p.first_playable = first_playable(p.core_loop, p.systems, p.dependencies, progress_kept);
  p.roadmap = roadmap(p.first_playable, p.systems, p.mvp);
  p.ui_plan = ui_plan(p.systems, p.core_loop);
  p.asset_plan = asset_plan(p.systems, p.core_loop, p.ui_plan);
  p.architecture = architecture(p.systems, p.core_loop, intent.target_platform);
  p.art_direction = art_direction(intent);

  p.pacing = {30, 60, 180, 480, "Design targets for a new player's first session, not rules."};
  const bool mobile = intent.target_platform == "mobile";
  p.project_intent = {"The game is about " + to_lower(p.core_loop.primary_action),
                      "A new player should reach the loop without being told how",
                      "Every action should confirm itself immediately"};
  if (mobile) p.project_intent.emplace_back("Mobile first: if it does not work with a thumb, it does not work");
  p.project_intent.emplace_back("Keep the interface out of the way of the game");
  p.project_rules = {"The server owns gameplay-critical state.",
                     "One owner per system; do not add a second controller for the same thing.",
                     "Prefer reusable ModuleScripts over copied code."};
  // Saving may have come from a verb, from a rule or from keep_progress(); checking the finished
  // list covers all three.
  if (std::ranges::any_of(p.systems.systems, [](const PlannedSystem& s) { return s.kind == SystemKind::Saving; }))
    p.project_rules.emplace_back("Every DataStore call is wrapped and its failure handled.");
  if (mobile) p.project_rules.emplace_back("Mobile support is required, not optional.");
  p.project_rules.emplace_back("Generated interfaces follow the project's own style.");

  p.suggestions = suggestions(intent, p.core_loop, p.systems, p.mvp, p.first_playable, p.pacing);
  // The depth given to scope() is the size of the largest dependency closure among the planned
  // systems, and 0 for a plan without systems.
  std::size_t depth = 0;
  for (const PlannedSystem& s : p.systems.systems) depth = std::max(depth, dependency_closure(p.dependencies, s.kind).size());
  p.scope_assessment = scope(concept_model, p.systems, p.content, depth, p.ui_plan.screens.size());
  // The critique reads finished parts, including the scope assessment, so it follows them. Both
  // dereferenced members were assigned above.
  p.critique = critique_loop({concept_model, p.systems, p.dependencies, p.responsibilities, *p.loop_validation,
                              p.reward_rhythm, p.onboarding, *p.scope_assessment, p.constraints, intent.idea});
  p.loop_options = std::move(options);

  // The clock is read once, so a new plan starts with equal creation and update times.
  p.updated_at = util::now_rfc3339();
  p.id = util::new_uuid();
  p.created_at = p.updated_at;
  p.version = 1;
  p.project_id = std::move(project_id);
  p.confidence = concept_model.confidence;
  p.model_assisted = concept_model.model_assisted;
  p.intent = std::move(intent);
  p.game_concept = std::move(concept_model);
  return p;
}

// A rebuild is a complete new plan from the same project and intent, with its own id and update
// time. Version and creation time are then carried over: rebuilding version 3 gives version 4 with
// the creation date of version 3.
GamePlan rebuild_loops(const GamePlan& plan, GameConceptModel concept_model) {
  // Read before concept_model is moved away. Once a plan was model-assisted, its rebuilds stay
  // marked so, even with an unassisted concept.
  const bool assisted = plan.model_assisted || concept_model.model_assisted;
  GamePlan next = generate(plan.project_id, plan.intent, std::move(concept_model));
  next.version = plan.version + 1;
  next.created_at = plan.created_at;
  next.model_assisted = assisted;
  return next;
}

}  // namespace zelvador::gameplan::loopgen
