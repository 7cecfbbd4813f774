// The game plan commands after the plan: what a model's answer changes
// (refine_game_plan, refine_game_concept) and the model pass that asks for
// one, the concept request and the plan context it carries, the work plan
// and the team it starts, the verdict on a change of scope, and the reading
// of an open Studio place.
#include <string>

#include "agent/agent.hpp"
#include "assetbank/assetbank.hpp"
#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "commands/plan.hpp"
#include "core_link.hpp"
#include "memory/memory.hpp"
#include "plan/plan.hpp"
#include "plan_work/plan_work.hpp"
#include "service.hpp"
#include "state.hpp"
#include "util.hpp"

namespace quorvane {

namespace codec = zelvador::codec;
namespace gameplan = zelvador::gameplan;
using zelvador::Result;
using zelvador::fail;

namespace {

// Without `captured` the command asks the default model itself (below).
struct CapturedArgs {
  std::string project_id;
  // Absent and empty differ: an empty string counts as an answer and is parsed as one, while only
  // a missing value starts a model pass.
  std::optional<std::string> captured;
};
constexpr auto codec_record(codec::Of<CapturedArgs>) {
  using namespace codec;
  using R = CapturedArgs;
  return record<R>("CapturedArgs", required<&R::project_id>("projectId"), optional<&R::captured>("captured"));
}

// The intent comes from the caller and not from a stored plan, so the context can be compiled for
// a project that has no plan yet.
struct PlanContextArgs {
  std::string project_id;
  gameplan::GameIntent intent;
};
constexpr auto codec_record(codec::Of<PlanContextArgs>) {
  using namespace codec;
  using R = PlanContextArgs;
  return record<R>("PlanContextArgs", required<&R::project_id>("projectId"), required<&R::intent>("intent"));
}

struct ScopeChangeArgs {
  std::string project_id;
  std::string request;
};
constexpr auto codec_record(codec::Of<ScopeChangeArgs>) {
  using namespace codec;
  using R = ScopeChangeArgs;
  return record<R>("ScopeChangeArgs", required<&R::project_id>("projectId"), required<&R::request>("request"));
}

// Which model pass: reading the idea, or improving the pitch and loop.
Result<gameplan::GamePlanRefinement> refine_game_plan(zelvador::Store& store, const CapturedArgs& a) {
  // This is a copy in memory; the store sees the changes only through the upsert below.
  auto plan = latest_plan(store, a.project_id);
  if (!plan) return fail(plan.error());
  gameplan::GamePlanReply reply = gameplan::parse_plan_reply(a.captured.value_or(""));
  // Stores only when the reply changed something. At 0 the plan goes back as it was read, with no
  // write; above 0 the same version is updated in place, unlike refine_game_concept, which adds
  // one.
  if (gameplan::apply_reply(*plan, reply, zelvador::util::now_rfc3339()) > 0)
    if (auto stored = gameplan::upsert_game_plan(store, *plan); !stored) return fail(stored.error());
  return gameplan::GamePlanRefinement{std::move(*plan), std::move(reply)};
}

// A merged answer is a new version around the changed concept.
Result<gameplan::GameConceptRefinement> refine_game_concept(zelvador::Store& store, const CapturedArgs& a) {
  auto plan = latest_plan(store, a.project_id);
  if (!plan) return fail(plan.error());
  // The concept is worked on apart from the plan, so a reply that merges nothing can return the
  // plan unchanged and add no version.
  gameplan::GameConceptModel concept_model = gameplan::plan_concept(*plan);
  gameplan::ConceptReply reply = gameplan::concept_model::parse_reply(a.captured.value_or(""));
  if (gameplan::concept_model::merge_reply(concept_model, reply) == 0)
    return gameplan::GameConceptRefinement{std::move(*plan), std::move(reply)};
  // The merged concept is sanitized before the loops are rebuilt from it, because the model's text
  // has just gone into it.
  gameplan::GamePlan next =
      gameplan::loopgen::rebuild_loops(*plan, gameplan::GameConceptModel::sanitize(std::move(concept_model)));
  auto stored = gameplan::insert_next_game_plan(store, std::move(next));
  if (!stored) return fail(stored.error());
  // Returns what the insert gave back, not the plan passed in, as the version number is set on
  // storing.
  return gameplan::GameConceptRefinement{std::move(*stored), std::move(reply)};
}

// Style notes only while cross-project memory is on; a failed search gives none.
std::vector<std::string> style_notes(zelvador::Service& core, const zelvador::AppSettings& s, std::string_view idea) {
  std::vector<std::string> notes;
  if (!s.memory.cross_project_memory) return notes;
  zelvador::memory::MemoryQuery q;
  q.text = std::string(idea);
  q.scope = zelvador::memory::MemoryScope::User;
  // Fetches six hits to fill at most three notes, since the filter below drops those that are not
  // about style. If hits 1, 2, 4 and 5 pass, the notes come from 1, 2 and 4, each cut to 160
  // characters.
  q.limit = 6;
  auto found = core.memories().search_memories(q);
  if (!found) return notes;
  for (const auto& hit : *found) {
    if (!gameplan::is_style_note(hit.entry.title, hit.entry.summary)) continue;
    notes.push_back(zelvador::util::truncate_chars(hit.entry.summary, 160));
    if (notes.size() == 3) break;
  }
  return notes;
}

// Unreadable settings or an unreadable bank fail the whole context, whereas a failed note search
// only leaves the notes empty.
Result<gameplan::PlanContext> compile_plan_context(zelvador::Service& core, std::string_view project_id,
                                                   const gameplan::GameIntent& intent) {
  auto settings = core.settings().read();
  if (!settings) return fail(settings.error());
  const std::vector<std::string> notes = style_notes(core, *settings, intent.idea);
  auto assets = zelvador::assetbank::list_assets(core.store(), false);
  if (!assets) return fail(assets.error());
  std::vector<std::string> made;
  for (const auto& asset : *assets) {
    // Assets of other projects are skipped; those tied to no project count as usable here. The
    // list stops at eight names, in the order the bank returned them, which bounds the length of
    // the block.
    if (asset.project_id && *asset.project_id != project_id) continue;
    made.push_back(asset.name + " (" + std::string(zelvador::assetbank::type_label(asset.asset_type)) + ")");
    if (made.size() == 8) break;
  }
  return gameplan::plan_context_block(intent, notes, made);
}

// An empty optional is a success: it says that the concept needs no model pass. Errors are kept
// for a missing plan or a context that could not be compiled.
Result<std::optional<gameplan::ConceptRequest>> compile_concept_request(zelvador::Service& core,
                                                                        std::string_view project_id) {
  auto plan = latest_plan(core.store(), project_id);
  if (!plan) return fail(plan.error());
  // Checked before the context is compiled, so the settings, memory and bank reads are spared when
  // no request would come of it.
  if (!gameplan::concept_model::worth_a_model_pass(gameplan::plan_concept(*plan)))
    return std::optional<gameplan::ConceptRequest>();
  auto context = compile_plan_context(core, project_id, plan->intent);
  if (!context) return fail(context.error());
  return gameplan::concept_request(gameplan::plan_concept(*plan), std::move(*context));
}

// Computed from the latest plan on each call and not stored. start_building derives its work with
// the same call and arguments, so both follow the same plan as long as it does not change in
// between.
Result<gameplan::ProjectWorkPlan> project_work_plan(zelvador::Store& store, std::string_view project_id) {
  auto plan = latest_plan(store, project_id);
  if (!plan) return fail(plan.error());
  return gameplan::work_plan(*plan, gameplan::plan_concept(*plan), plan->content);
}

// Everything that can refuse is checked on the new team before it replaces
// the project's, so a failed start leaves the old team as it was.
Result<gameplan::BuildStart> start_building(zelvador::Service& core, std::string_view project_id) {
  auto plan = latest_plan(core.store(), project_id);
  if (!plan) return fail(plan.error());
  const gameplan::ProjectWorkPlan work = gameplan::work_plan(*plan, gameplan::plan_concept(*plan), plan->content);
  auto settings = core.settings().read();
  if (!settings) return fail(settings.error());
  auto build = gameplan::team_build(*plan, work, settings->default_provider_id, settings->default_model);
  if (!build) return fail(build.error());
  // The team is built for the default provider, so that provider must be found before a team is
  // created; otherwise the command ends here with the old team still in place.
  if (auto known = core.providers().get(settings->default_provider_id); !known) return fail(known.error());
  // The new team is filled inside the callback, where a failing assemble can still refuse it. The
  // callback reads build by reference, which is why the summary is moved out only after this call
  // has returned.
  auto team = core.teams().create_team(project_id, build->name, build->mode,
                               [&](zelvador::team::TeamCoordinator& t) { return gameplan::assemble(t, *build); });
  if (!team) return fail(team.error());
  return std::move(build->summary);
}

gameplan::ProjectScan read_existing_project(AppState& state) {
  zelvador::bridge::Bridge& bridge = state.bridge();
  std::optional<zelvador::bridge::ProjectGraph> graph;
  // The graph is taken only while Studio is connected. In any other state the scan gets an empty
  // optional, so a graph left from an earlier connection is not presented as the open place.
  if (bridge.status().state == zelvador::bridge::BridgeConnectionState::connected) graph = bridge.graph();
  return gameplan::read_existing_project(graph);
}

// Gives a verdict only: the plan is loaded as a copy and nothing is written back, whatever the
// request asks for.
Result<gameplan::ScopeChangeAssessment> assess_scope_change(zelvador::Store& store, const ScopeChangeArgs& a) {
  auto plan = latest_plan(store, a.project_id);
  if (!plan) return fail(plan.error());
  return gameplan::assess_change(*plan, a.request);
}

// One answer from the settings' default provider and model, with the fallback.
Result<std::string> ask_model(zelvador::Service& core, std::string prompt,
                              const zelvador::runtime::CancellationToken& cancel) {
  auto settings = core.settings().read();
  if (!settings) return fail(settings.error());
  auto& runner = core.runner();
  // Resolved before the request is built, so a provider that cannot be used ends the call before
  // anything is sent.
  auto primary = runner.provider_with_key(settings->default_provider_id, settings->default_model);
  if (!primary) return fail(primary.error());
  const zelvador::agent::FallbackRoute fallback = runner.fallback_route(*settings, settings->default_provider_id);
  zelvador::provider::ChatRequest request;
  request.model = settings->default_model;
  request.messages.push_back({zelvador::provider::ChatRole::User, std::move(prompt)});
  // Both callbacks are empty because the caller wants just the final text: partial output and the
  // record of a fallback are dropped. The token is the one registered by ask_when_not_captured,
  // which lets the pass be cancelled while it runs.
  auto answer = zelvador::agent::router::route(
      *primary, fallback, std::move(request), [](const zelvador::provider::ProviderEvent&) {},
      [](const zelvador::agent::FallbackRecord&) {}, cancel);
  if (!answer) return fail(answer.error());
  return std::move(answer->output.text);
}

// A refinement called without an answer makes the model pass itself: the
// plan's context and the pass's prompt go to the default model, and its
// answer is refined as if it had been captured. The idea goes to a provider
// this way only when the user asks for the pass.
Result<void> ask_when_not_captured(CommandContext& c, CapturedArgs& a, std::string_view ask) {
  // Leaves an answer that was handed in alone. Otherwise the answer is written into the arguments,
  // so the refinement that follows runs the same way in both cases.
  if (a.captured) return {};
  zelvador::Service& core = *c.state->service();
  auto plan = latest_plan(core.store(), a.project_id);
  if (!plan) return fail(plan.error());
  auto context = compile_plan_context(core, a.project_id, plan->intent);
  if (!context) return fail(context.error());
  // The key names the project but not the kind of pass, so refine_game_plan and
  // refine_game_concept exclude each other: while one waits under "plan:p1", the other gets the
  // busy error for p1, and other projects go on.
  const std::string key = "plan:" + a.project_id;
  // Begun only after the plan and context are ready, so the early returns above have no worker to
  // end.
  auto token = c.state->begin_team_worker(key);
  if (!token) return fail(zelvador::CoreError::busy("a model is already reading this plan"));
  auto answer = ask_model(core, context->block + std::string(ask), *token);
  // Ended before the answer is checked: an early return on a failed answer would otherwise leave
  // the key taken and later passes refused as busy.
  c.state->end_team_worker(key);
  if (!answer) return fail(answer.error());
  a.captured = std::move(*answer);
  return {};
}

}  // namespace

void register_plan_pass_commands(Registry& registry) {
  add_command(registry, "refine_game_plan",
              [](CommandContext& c, CapturedArgs a) -> Result<gameplan::GamePlanRefinement> {
                // Fills in the answer first; refine_game_plan then loads the latest plan again, so
                // the answer is applied to the plan as stored after the model replied, not to the
                // one the prompt was built from.
                if (auto asked = ask_when_not_captured(c, a, gameplan::kPlanPrompt); !asked) return fail(asked.error());
                return refine_game_plan(store(c), a);
              });
  add_command(registry, "refine_game_concept",
              [](CommandContext& c, CapturedArgs a) -> Result<gameplan::GameConceptRefinement> {
                if (auto asked = ask_when_not_captured(c, a, gameplan::kConceptPrompt); !asked)
                  return fail(asked.error());
                return refine_game_concept(store(c), a);
              });
  add_command(registry, "compile_plan_context", [](CommandContext& c, PlanContextArgs a) {
    return compile_plan_context(*c.state->service(), a.project_id, a.intent);
  });
  add_command(registry, "compile_concept_request", [](CommandContext& c, ProjectArgs a) {
    return compile_concept_request(*c.state->service(), a.project_id);
  });
  add_command(registry, "project_work_plan",
              [](CommandContext& c, ProjectArgs a) { return project_work_plan(store(c), a.project_id); });
  add_command(registry, "start_building",
              [](CommandContext& c, ProjectArgs a) { return start_building(*c.state->service(), a.project_id); });
  add_command(registry, "assess_scope_change",
              [](CommandContext& c, ScopeChangeArgs a) { return assess_scope_change(store(c), a); });
  // Takes no arguments, as it reads whatever place is open. The scan has no failure of its own and
  // is wrapped in a Result to match the other commands.
  add_command(registry, "read_existing_project", [](CommandContext& c) {
    return Result<gameplan::ProjectScan>(read_existing_project(*c.state));
  });
}

}  // namespace quorvane
