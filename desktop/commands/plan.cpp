// The game plan commands: reading an idea and answering its questions, the
// latest plan, every version, and saving an edited plan.
#include <string>

#include "codec/codec.hpp"
#include "command_body.hpp"
#include "core_link.hpp"
#include "plan/plan.hpp"
#include "projects/projects.hpp"
#include "service.hpp"
#include "state.hpp"
#include "util.hpp"

namespace quorvane {

namespace codec = zelvador::codec;
namespace gameplan = zelvador::gameplan;

namespace {

struct SaveGamePlanArgs {
  gameplan::GamePlan plan;
  bool as_new_version = false;
};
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

zelvador::Store& store(CommandContext& c) { return c.state->service()->store(); }

// A plan is saved only into a registered project's history.
zelvador::Result<gameplan::GamePlan> save_game_plan(zelvador::Store& store, SaveGamePlanArgs a) {
  if (auto project = zelvador::projects::get_project(store, a.plan.project_id); !project)
    return zelvador::fail(project.error());
  return gameplan::save_game_plan(store, std::move(a.plan), a.as_new_version, zelvador::util::now_rfc3339(),
                                  [] { return zelvador::util::new_uuid(); });
}

// The idea is read for the project's own target.
zelvador::Result<gameplan::PlanClarification> start_game_plan(zelvador::Store& store, const StartGamePlanArgs& a) {
  auto project = zelvador::projects::get_project(store, a.project_id);
  if (!project) return zelvador::fail(project.error());
  return gameplan::clarify_idea(a.idea, zelvador::projects::target_name(project->target), a.mode);
}

gameplan::GameIntent answer_plan_question(AnswerPlanQuestionArgs a) {
  gameplan::apply_answer(a.intent, a.question_id, a.option_id);
  return gameplan::GameIntent::sanitize(std::move(a.intent));
}

}  // namespace

void register_plan_commands(Registry& registry) {
  add_command(registry, "start_game_plan",
              [](CommandContext& c, StartGamePlanArgs a) { return start_game_plan(store(c), a); });
  add_command(registry, "preview_game_idea", [](CommandContext&, PreviewGameIdeaArgs a) {
    return gameplan::clarify_idea(a.idea, a.target_platform, a.mode);
  });
  add_command(registry, "answer_plan_question",
              [](CommandContext&, AnswerPlanQuestionArgs a) { return answer_plan_question(std::move(a)); });
  add_command(registry, "game_plan",
              [](CommandContext& c, ProjectArgs a) { return gameplan::latest_game_plan(store(c), a.project_id); });
  add_command(registry, "game_plan_versions",
              [](CommandContext& c, ProjectArgs a) { return gameplan::list_game_plans(store(c), a.project_id); });
  add_command(registry, "save_game_plan",
              [](CommandContext& c, SaveGamePlanArgs a) { return save_game_plan(store(c), std::move(a)); });
}

}  // namespace quorvane
