// The game plan commands: reading an idea and answering its questions,
// generating a plan version (with what the Asset Bank already holds),
// resolving its suggestions, writing it into the blueprint, the latest plan,
// every version, and saving an edited plan.
#include <string>

#include <fmt/format.h>

#include "assetbank/assetbank.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "commands/plan.hpp"
#include "core_link.hpp"
#include "memory/memory.hpp"
#include "plan/plan.hpp"
#include "projects/projects.hpp"
#include "service.hpp"
#include "state.hpp"
#include "text.hpp"
#include "util.hpp"

namespace quorvane {

namespace codec = zelvador::codec;
namespace gameplan = zelvador::gameplan;

namespace {

// The plan arrives whole from the caller, and the project it belongs to is read from inside it, so
// there is no separate project id that could disagree with plan.project_id.
struct SaveGamePlanArgs {
  gameplan::GamePlan plan;
  bool as_new_version = false;
};
// The unused tag parameter carries the struct's type, which is how overload resolution finds this
// record for it: the namespace of a template argument takes part in the lookup. The quoted names
// are the keys callers send, so renaming a member is harmless while renaming a key breaks the
// callers.
constexpr auto codec_record(codec::Of<SaveGamePlanArgs>) {
  using namespace codec;
  using R = SaveGamePlanArgs;
  return record<R>("SaveGamePlanArgs", required<&R::plan>("plan"), required<&R::as_new_version>("asNewVersion"));
}

struct StartGamePlanArgs {
  std::string project_id;
  std::string idea;
  gameplan::CreationMode mode = gameplan::CreationMode::Guided;
};
constexpr auto codec_record(codec::Of<StartGamePlanArgs>) {
  using namespace codec;
  using R = StartGamePlanArgs;
  return record<R>("StartGamePlanArgs", required<&R::project_id>("projectId"), required<&R::idea>("idea"),
                   required<&R::mode>("mode"));
}

struct PreviewGameIdeaArgs {
  std::string idea;
  std::string target_platform;
  gameplan::CreationMode mode = gameplan::CreationMode::Guided;
};
constexpr auto codec_record(codec::Of<PreviewGameIdeaArgs>) {
  using namespace codec;
  using R = PreviewGameIdeaArgs;
  return record<R>("PreviewGameIdeaArgs", required<&R::idea>("idea"), required<&R::target_platform>("targetPlatform"),
                   required<&R::mode>("mode"));
}

// No project id here: the intent travels with the question, and the changed intent goes back as
// the reply. Between two questions the caller holds the state, not the store.
struct AnswerPlanQuestionArgs {
  gameplan::GameIntent intent;
  std::string question_id;
  std::string option_id;
};
constexpr auto codec_record(codec::Of<AnswerPlanQuestionArgs>) {
  using namespace codec;
  using R = AnswerPlanQuestionArgs;
  return record<R>("AnswerPlanQuestionArgs", required<&R::intent>("intent"), required<&R::question_id>("questionId"),
                   required<&R::option_id>("optionId"));
}

struct GenerateGamePlanArgs {
  std::string project_id;
  gameplan::GameIntent intent;
};
constexpr auto codec_record(codec::Of<GenerateGamePlanArgs>) {
  using namespace codec;
  using R = GenerateGamePlanArgs;
  return record<R>("GenerateGamePlanArgs", required<&R::project_id>("projectId"), required<&R::intent>("intent"));
}

struct ResolvePlanSuggestionArgs {
  std::string project_id;
  std::string suggestion_id;
  gameplan::SuggestionStatus status = gameplan::SuggestionStatus::Open;
};
constexpr auto codec_record(codec::Of<ResolvePlanSuggestionArgs>) {
  using namespace codec;
  using R = ResolvePlanSuggestionArgs;
  return record<R>("ResolvePlanSuggestionArgs", required<&R::project_id>("projectId"),
                   required<&R::suggestion_id>("suggestionId"), required<&R::status>("status"));
}

// A plan is saved only into a registered project's history.
zelvador::Result<gameplan::GamePlan> save_game_plan(zelvador::Store& store, SaveGamePlanArgs a) {
  // The id comes out of the submitted plan, so it is looked up before anything is written; an id
  // the store does not have ends the command with the lookup's own error.
  if (auto project = zelvador::projects::get_project(store, a.plan.project_id); !project)
    return zelvador::fail(project.error());
  // The time is fixed once, before the call, while the id is handed over as a function and is made
  // only if the save asks for one. Moving a.plan leaves a.as_new_version intact, as it is a
  // separate member.
  return gameplan::save_game_plan(store, std::move(a.plan), a.as_new_version, zelvador::util::now_rfc3339(),
                                  [] { return zelvador::util::new_uuid(); });
}

// The idea is read for the project's own target.
zelvador::Result<gameplan::PlanClarification> start_game_plan(zelvador::Store& store, const StartGamePlanArgs& a) {
  // The project is kept, not just checked, because its target decides how the idea is read.
  // Nothing is stored by this step; the caller gets the clarification and continues from there.
  auto project = zelvador::projects::get_project(store, a.project_id);
  if (!project) return zelvador::fail(project.error());
  return gameplan::clarify_idea(a.idea, zelvador::target_name(project->target), a.mode);
}

// Takes its arguments by value because the answer is applied to the intent in place. Sanitizing
// comes after the answer, so what the answer wrote is covered as well as what the caller sent.
zelvador::Result<gameplan::GameIntent> answer_plan_question(AnswerPlanQuestionArgs a) {
  gameplan::apply_answer(a.intent, a.question_id, a.option_id);
  return gameplan::GameIntent::sanitize(std::move(a.intent));
}

// Points each planned asset at the newest banked asset that matches its name.
void reuse_banked_assets(gameplan::GamePlan& plan, const std::vector<zelvador::assetbank::AssetRecord>& assets) {
  namespace ab = zelvador::assetbank;
  // With an empty bank no item could match, so the plan stays exactly as it was generated.
  if (assets.empty()) return;
  for (gameplan::PlannedAsset& item : plan.asset_plan.items) {
    ab::AssetQuery q;
    q.text = item.name;
    q.project_id = plan.project_id;
    q.limit = 1;
    // The planned kind narrows the search to one asset type, so an icon named "Coin" is not
    // matched with a sound of that name. Kinds without a case set no type here and search by name
    // and project alone.
    switch (item.kind) {
      case gameplan::AssetKind::ThreeD: q.asset_types = {ab::AssetType::ThreeDModel}; break;
      case gameplan::AssetKind::Ui: q.asset_types = {ab::AssetType::UiComponent}; break;
      case gameplan::AssetKind::Icon: q.asset_types = {ab::AssetType::Icon}; break;
      case gameplan::AssetKind::Sound: q.asset_types = {ab::AssetType::Sound}; break;
      default: break;
    }
    const auto hits = ab::asset_bank_filter(assets, q);
    // An item without a hit keeps its reuse fields untouched, and the loop goes on with the next
    // one.
    if (hits.empty()) continue;
    std::string fields;
    // Joins the matched fields for the note: {"name", "tags"} becomes "name, tags", with the
    // separator added only once something precedes it.
    for (const std::string& m : hits[0].matched) fields += (fields.empty() ? "" : ", ") + m;
    item.reuse_asset_id = hits[0].asset.id;
    item.reuse_note = fmt::format("{} is already in your Asset Bank ({}).", hits[0].asset.name, fields);
  }
}

// A new version of a registered project's plan, numbered when it is stored.
zelvador::Result<gameplan::GamePlan> generate_game_plan(zelvador::Store& store, GenerateGamePlanArgs a) {
  // Sanitized first, since the concept and the loops below are both built from this intent. Only
  // a.intent is moved from here; a.project_id is still needed for the lookup and for the plan.
  gameplan::GameIntent intent = gameplan::GameIntent::sanitize(std::move(a.intent));
  if (auto project = zelvador::projects::get_project(store, a.project_id); !project)
    return zelvador::fail(project.error());
  // Must run before the plan is generated: it reads the idea and the multiplayer setting from the
  // intent, which the next statement moves away.
  gameplan::GameConceptModel concept_model = gameplan::GameConceptModel::sanitize(
      gameplan::concept_model::build(intent.idea, intent.multiplayer));
  gameplan::GamePlan plan =
      gameplan::loopgen::generate(std::move(a.project_id), std::move(intent), std::move(concept_model));
  // A bank that cannot be read ends the command before the insert, so no version without its reuse
  // notes is stored.
  auto assets = zelvador::assetbank::list_assets(store, false);
  if (!assets) return zelvador::fail(assets.error());
  // Done before the insert so that the stored version already carries the links and notes.
  reuse_banked_assets(plan, *assets);
  return gameplan::insert_next_game_plan(store, std::move(plan));
}

// Changes the latest version in place: the plan goes back through upsert_game_plan, not through
// insert_next_game_plan as a newly generated one does. An older version is out of reach here.
zelvador::Result<gameplan::GamePlan> resolve_plan_suggestion(zelvador::Store& store, const ResolvePlanSuggestionArgs& a) {
  auto plan = latest_plan(store, a.project_id);
  if (!plan) return plan;
  // Searches by the id member through a projection. The iterator points into the loaded plan, so
  // setting the status through it changes the plan that is stored and returned below.
  const auto it = std::ranges::find(plan->suggestions, a.suggestion_id, &gameplan::DesignSuggestion::id);
  if (it == plan->suggestions.end()) return zelvador::fail(zelvador::CoreError::not_found("no such suggestion"));
  it->status = a.status;
  plan->updated_at = zelvador::util::now_rfc3339();
  // The plan is returned only once it is stored, so the caller never sees a status that was not
  // kept.
  if (auto stored = gameplan::upsert_game_plan(store, *plan); !stored) return zelvador::fail(stored.error());
  return plan;
}

// Joins with line breaks and leaves none at the end: {"a", "b"} gives "a\nb". An empty list gives
// an empty text, which apply_plan_to_blueprint leaves out of its count.
std::string lines(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : "\n") + i;
  return out;
}

// The enum's value is the index, so the labels must stay in the enumerators' order and cover each
// value, here 0 to 3. A change to Priority needs this table changed with it.
std::string_view priority_label(gameplan::Priority p) {
  static constexpr std::string_view labels[] = {"Core", "Important", "Later", "Optional"};
  return labels[static_cast<std::size_t>(p)];
}

// The plan's nine blueprint entries, intent and rules, written as one change.
zelvador::Result<std::uint64_t> apply_plan_to_blueprint(zelvador::Service& core, const ProjectArgs& a) {
  using S = zelvador::memory::BlueprintSection;
  auto plan = latest_plan(core.store(), a.project_id);
  if (!plan) return zelvador::fail(plan.error());
  const gameplan::GamePlan& p = *plan;
  // Each list is flattened to one line per item first, because a blueprint entry holds a single
  // text.
  std::vector<std::string> systems, places, milestones;
  for (const auto& s : p.systems.systems)
    systems.push_back(fmt::format("{} — {} ({})", gameplan::label(s.kind), priority_label(s.priority),
                                  gameplan::label(s.authority)));
  for (const auto& l : p.architecture.locations) places.push_back(l.container + ": " + l.holds);
  for (const auto& m : p.roadmap.milestones) milestones.push_back(m.title + " — " + m.goal);
  const auto& art = p.art_direction;
  const std::vector<zelvador::memory::Memories::EntryText> entries = {
      {S::Overview, "Pitch", p.intent.short_pitch},
      {S::CoreDesign, "Core loop", gameplan::summary(p.core_loop)},
      {S::CoreDesign, "Core fantasy", p.intent.core_fantasy},
      {S::CoreDesign, "Long-term goal", p.core_loop.long_term_goal},
      {S::Systems, "Planned systems", lines(systems)},
      {S::TechnicalArchitecture, "Where things live", lines(places)},
      {S::ArtDirection, "Visual direction",
       art.visual_style + "\nShapes: " + art.shape_language + "\nColour: " + art.color_mood},
      {S::Performance, "Performance contract", lines(p.architecture.performance.rules)},
      {S::Roadmap, "Milestones", lines(milestones)},
  };
  auto written = core.memories().write_blueprint_entries(a.project_id, entries, p.project_intent, p.project_rules);
  if (!written) return zelvador::fail(written.error());
  // The result counts the entries that have text, not the entries passed on: with no milestones
  // and a blank long-term goal, nine entries give 7. Intent and rules are not part of the number.
  return static_cast<std::uint64_t>(std::ranges::count_if(
      entries, [](const auto& e) { return !zelvador::trim_white_space(e.text).empty(); }));
}

}  // namespace

// Two layers are unwrapped: the outer result fails when the read fails, and the inner optional is
// empty when there is no plan. Both become errors here, so callers can use the plan without a
// further check.
zelvador::Result<gameplan::GamePlan> latest_plan(zelvador::Store& store, std::string_view project_id) {
  auto latest = gameplan::latest_game_plan(store, project_id);
  if (!latest) return zelvador::fail(latest.error());
  if (!*latest) return zelvador::fail(zelvador::CoreError::not_found("this project has no game plan yet"));
  return std::move(**latest);
}

void register_plan_commands(Registry& registry) {
  add_command(registry, "generate_game_plan",
              [](CommandContext& c, GenerateGamePlanArgs a) { return generate_game_plan(store(c), std::move(a)); });
  add_command(registry, "resolve_plan_suggestion",
              [](CommandContext& c, ResolvePlanSuggestionArgs a) { return resolve_plan_suggestion(store(c), a); });
  add_command(registry, "apply_plan_to_blueprint",
              [](CommandContext& c, ProjectArgs a) { return apply_plan_to_blueprint(*c.state->service(), a); });
  add_command(registry, "start_game_plan",
              [](CommandContext& c, StartGamePlanArgs a) { return start_game_plan(store(c), a); });
  // Needs neither project nor store: the platform comes from the caller, where start_game_plan
  // takes it from the project.
  add_command(registry, "preview_game_idea", [](CommandContext&, PreviewGameIdeaArgs a) {
    return gameplan::clarify_idea(a.idea, a.target_platform, a.mode);
  });
  add_command(registry, "answer_plan_question",
              [](CommandContext&, AnswerPlanQuestionArgs a) { return answer_plan_question(std::move(a)); });
  // Calls the gameplan function directly instead of latest_plan, so a project without a plan gets
  // an empty answer here and not a NotFound error.
  add_command(registry, "game_plan",
              [](CommandContext& c, ProjectArgs a) { return gameplan::latest_game_plan(store(c), a.project_id); });
  add_command(registry, "game_plan_versions",
              [](CommandContext& c, ProjectArgs a) { return gameplan::list_game_plans(store(c), a.project_id); });
  add_command(registry, "save_game_plan",
              [](CommandContext& c, SaveGamePlanArgs a) { return save_game_plan(store(c), std::move(a)); });
}

}  // namespace quorvane
