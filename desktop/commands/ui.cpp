// The UI design studio's commands: open, read, edit, approve, refine, cancel
// and clear a project's design session, attach reference screenshots, ask
// for a vision-capable model, preview the session's GUI changes in Studio,
// and turn them into a change set that is applied and undone in Studio.
// Most answer the refreshed session view.
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "agent/agent.hpp"
#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "resources/resources.hpp"
#include "service.hpp"
#include "state.hpp"
#include "commands/studio_writes.hpp"
#include "ui/ui.hpp"
#include "util.hpp"

namespace quorvane {

using zelvador::CoreError;
using zelvador::Result;
using zelvador::fail;

namespace codec = zelvador::codec;
namespace ui = zelvador::ui;
namespace res = zelvador::resources;

namespace {

struct UiProjectArgs {
  std::string project_id;
};
// The unnamed parameter is only a tag that picks this overload for its type. The quoted name is
// the key in the JSON the caller sends, so renaming the C++ field is free, while changing
// "projectId" breaks the callers.
constexpr auto codec_record(codec::Of<UiProjectArgs>) {
  using namespace codec;
  return record<UiProjectArgs>("UiProjectArgs", required<&UiProjectArgs::project_id>("projectId"));
}

struct StartUiDesignArgs {
  std::string project_id;
  std::string request;
  // The one field of the three that may be missing from the JSON. An absent mode reaches
  // start_design as an empty optional, so the fallback is chosen there and not here.
  std::optional<zelvador::UiGenerationMode> mode;
};
constexpr auto codec_record(codec::Of<StartUiDesignArgs>) {
  using namespace codec;
  using R = StartUiDesignArgs;
  return record<R>("StartUiDesignArgs", required<&R::project_id>("projectId"), required<&R::request>("request"),
                   optional<&R::mode>("mode"));
}

struct SetUiSpecArgs {
  std::string project_id;
  ui::UISpec spec;
};
constexpr auto codec_record(codec::Of<SetUiSpecArgs>) {
  using namespace codec;
  using R = SetUiSpecArgs;
  return record<R>("SetUiSpecArgs", required<&R::project_id>("projectId"), required<&R::spec>("spec"));
}

struct RefinementArgs {
  std::string project_id;
  std::string instruction;
};
constexpr auto codec_record(codec::Of<RefinementArgs>) {
  using namespace codec;
  using R = RefinementArgs;
  return record<R>("RefinementArgs", required<&R::project_id>("projectId"),
                   required<&R::instruction>("instruction"));
}

struct ScreenshotArgs {
  std::string project_id;
  std::string path;
  std::string source;
};
constexpr auto codec_record(codec::Of<ScreenshotArgs>) {
  using namespace codec;
  using R = ScreenshotArgs;
  return record<R>("ScreenshotArgs", required<&R::project_id>("projectId"), required<&R::path>("path"),
                   required<&R::source>("source"));
}

// Carries no project id: the diff, apply and undo commands find their change set by this id alone.
struct UiChangesetArgs {
  std::string changeset_id;
};
constexpr auto codec_record(codec::Of<UiChangesetArgs>) {
  using namespace codec;
  return record<UiChangesetArgs>("UiChangesetArgs", required<&UiChangesetArgs::changeset_id>("changesetId"));
}

struct ClearPreviewArgs {
  // May be absent. It is handed to studio_preview_clear as it came, and cancelling or clearing a
  // session calls that same function with an empty value.
  std::optional<std::string> container;
};
constexpr auto codec_record(codec::Of<ClearPreviewArgs>) {
  using namespace codec;
  return record<ClearPreviewArgs>("ClearPreviewArgs", optional<&ClearPreviewArgs::container>("container"));
}

struct RunUiAgentArgs {
  std::string project_id;
  // The initializer only gives the struct a defined value before decoding. The codec lists "role"
  // as required, so Designer does not stand in for a role the caller left out.
  ui::UiRole role = ui::UiRole::Designer;
  std::optional<std::string> instruction;
  // Decoded from the call like the other arguments. run_ui_agent copies it into its event sink,
  // and the notices of the automatic rounds travel over it too.
  Channel on_event;
};
constexpr auto codec_record(codec::Of<RunUiAgentArgs>) {
  using namespace codec;
  using R = RunUiAgentArgs;
  return record<R>("RunUiAgentArgs", required<&R::project_id>("projectId"), required<&R::role>("role"),
                   optional<&R::instruction>("instruction"), required<&R::on_event>("onEvent"));
}

struct AddComponentArgs {
  std::string project_id;
  ui::UIComponentInput input;
};
constexpr auto codec_record(codec::Of<AddComponentArgs>) {
  using namespace codec;
  using R = AddComponentArgs;
  return record<R>("AddComponentArgs", required<&R::project_id>("projectId"), required<&R::input>("input"));
}

struct RemoveComponentArgs {
  std::string project_id;
  std::string id;
};
constexpr auto codec_record(codec::Of<RemoveComponentArgs>) {
  using namespace codec;
  using R = RemoveComponentArgs;
  return record<R>("RemoveComponentArgs", required<&R::project_id>("projectId"), required<&R::id>("id"));
}

struct ComponentFromSpecArgs {
  std::string project_id;
  std::string component_name;
};
constexpr auto codec_record(codec::Of<ComponentFromSpecArgs>) {
  using namespace codec;
  using R = ComponentFromSpecArgs;
  return record<R>("ComponentFromSpecArgs", required<&R::project_id>("projectId"),
                   required<&R::component_name>("componentName"));
}

struct RememberUiStyleArgs {
  std::string project_id;
  // As with the agent's role, the default here is no fallback for callers: "scope" is a required
  // key.
  zelvador::memory::MemoryScope scope = zelvador::memory::MemoryScope::Project;
  std::optional<std::string> summary;
};
constexpr auto codec_record(codec::Of<RememberUiStyleArgs>) {
  using namespace codec;
  using R = RememberUiStyleArgs;
  return record<R>("RememberUiStyleArgs", required<&R::project_id>("projectId"), required<&R::scope>("scope"),
                   optional<&R::summary>("summary"));
}

ui::Studio& studio(CommandContext& c) { return core(c).ui_studio(); }

// One key per project: project "p1" gives "ui:p1". run_ui_agent registers its run under it and
// stop_agent_and_preview cancels by it, so the strings must be equal. start_ui_design builds the
// same text by hand, so a new prefix has to be changed in both places.
std::string ui_worker_key(std::string_view project_id) { return "ui:" + std::string(project_id); }

// The session view, or null without a session.
Result<OJson> view_or_null(CommandContext& c, std::string_view project_id) {
  // The answer has two layers: the outer one says whether the read failed, the inner one whether
  // there is a session. Only the first is an error here; a project without a session gives JSON
  // null.
  auto view = studio(c).view(project_id);
  if (!view) return fail(view.error());
  if (!*view) return OJson(nullptr);
  return std::move(**view);
}

// The session view after an operation that leaves a session.
template <class T>
Result<OJson> view_after(CommandContext& c, std::string_view project_id, const Result<T>& done) {
  // Only success or failure of the operation is looked at, and its value is dropped. That is why T
  // is free: operations that return different types can all pass through here, and the view is
  // read anew afterwards.
  if (!done) return fail(done.error());
  auto view = view_or_null(c, project_id);
  // Turns the null of view_or_null into an error. The operation has just succeeded on a session,
  // so if none is found now it went away in between, and the caller gets "not found" instead of an
  // empty view.
  if (view && view->is_null()) return fail(CoreError::not_found("UI session"));
  return view;
}

// A running UI agent of the project stops, and the Studio preview goes:
// the session changes only once Studio confirmed the removal.
Result<void> stop_agent_and_preview(CommandContext& c, std::string_view project_id) {
  (void)c.state->cancel_team_worker(ui_worker_key(project_id));
  // The result is passed up because both callers must stop on a failure, before they cancel or
  // clear the session. The outcome of the cancel above is dropped on purpose: having no agent to
  // stop is no reason to keep the preview.
  return studio_preview_clear(*c.state, std::nullopt);
}

// Queues the session's changes as a preview on the bridge and answers the container's name. The
// work is tracked as a resource job, and the checks on the session come before the job is
// submitted, so a refused call leaves no job behind.
Result<std::string> preview_in_studio(CommandContext& c, std::string_view project_id) {
  auto& s = studio(c);
  auto session = s.load_session(project_id);
  if (!session) return fail(session.error());
  // Unlike view_or_null, a missing session is an error here, since there is nothing to take an id
  // or changes from.
  if (!*session) return fail(CoreError::not_found("UI session"));
  if ((*session)->changes.empty())
    return fail(CoreError::invalid("generate the implementation first; there is nothing to preview"));
  // The name depends on the id alone, so the preview is queued first and the
  // session records it only once the bridge took it.
  const auto name = ui::preview_container_name((*session)->id);
  auto& resources = core(c).resource_manager();
  auto job = res::JobRequest::make(res::ResourceJobType::UiPreview, "ui", "Studio UI preview");
  job.priority = res::JobPriority::High;
  job.is_remote = false;
  job.can_cancel = true;
  job.can_pause = false;
  // Submitting consumes the job, so only its id is kept. From here on no guard closes the job:
  // each way out of the function has to call finish with this id, and a new early return must do
  // the same or the job stays open.
  const auto job_id = resources.submit(std::move(job)).job.id;
  auto queued = c.state->bridge().queue_ui_preview(name, (*session)->changes);
  if (!queued) {
    resources.finish(job_id, res::JobStatus::Failed, queued.error());
    return fail(CoreError::invalid(queued.error()));
  }
  // Comes after the queueing, so a preview that the bridge refused is not noted in the session. A
  // failure to record fails the job as well, although the bridge had taken the preview.
  auto recorded = s.preview_in_studio(project_id);
  if (!recorded) {
    resources.finish(job_id, res::JobStatus::Failed, recorded.error().message());
    return fail(recorded.error());
  }
  resources.finish(job_id, res::JobStatus::Completed, std::nullopt);
  return name;
}

// Writes the change set's GUI changes into Studio (or takes them back), then
// records what Studio confirmed.
Result<zelvador::changeset::ChangeSet> write_in_studio(CommandContext& c, const std::string& changeset_id, bool undo) {
  auto& s = studio(c);
  // The bridge knows whether writes are enabled, and the UI service takes it as an argument. It is
  // read before the changes are asked for, so changes_to_write can weigh it before anything is
  // sent to Studio.
  const bool writes_enabled = c.state->bridge().status().writes_enabled;
  auto changes = s.changes_to_write(changeset_id, writes_enabled, undo);
  if (!changes) return fail(changes.error());
  // The step that touches Studio. The change set's own state is altered only below, so when this
  // fails the function returns with the change set still as it was, neither applied nor undone.
  auto confirmed = studio_gui_apply(*c.state, std::move(*changes), undo);
  if (!confirmed) return fail(confirmed.error());
  // Undo leaves here, so clearing the preview below belongs to the apply path alone. It needs only
  // the id, while an apply also records what Studio gave back.
  if (undo) return s.undo_changeset(changeset_id);
  c.state->bridge().clear_ui_preview(std::nullopt);
  return s.apply_changeset(changeset_id, *confirmed);
}

using AgentSink = zelvador::agent::EventSink;

// One run of a role on the project's session, its answer recorded into the
// session it was prepared on, and only when the run finished with an answer.
Result<ui::UiDesignSession> run_and_record(CommandContext& c, std::string_view project_id, ui::UiRole role,
                                           const std::optional<std::string>& instruction, const AgentSink& sink,
                                           const zelvador::runtime::CancellationToken& token) {
  // One snapshot of the Studio GUI serves the whole run. The same value goes into preparing the
  // request and into recording the answer, so both work from one picture even if Studio changes
  // while the agent is busy.
  const auto snapshot = c.state->bridge().gui_snapshot();
  auto prepared = studio(c).prepare_agent_run(project_id, role, snapshot, instruction);
  if (!prepared) return fail(prepared.error());
  // Must be taken before the request is moved into the runner below, because afterwards the
  // moved-from request can't be relied on to hold it. This slot is where the answer is read once
  // the task has ended.
  const auto reply = prepared->request.reply_slot;
  if (!reply) return fail(CoreError::invalid("not a UI run"));
  auto task = core(c).runner().start_agent_task(std::move(prepared->request), zelvador::util::new_uuid(), sink, token);
  if (!task) return fail(task.error());
  using zelvador::agent::AgentTaskStatus;
  // A started task can still end badly, so its status is checked apart from the start error above.
  // The task's own error text is used when there is one, otherwise the general sentence.
  if (task->status == AgentTaskStatus::Failed || task->status == AgentTaskStatus::Cancelled)
    return fail(CoreError::invalid(task->error.value_or("the UI agent run did not finish")));
  std::string answer;
  // The text is copied out, and the hold on the slot ends with this statement, before the session
  // is written. If the slot can't be held the answer stays empty and is refused by the next check.
  if (auto held = reply->lock()) answer = **held;
  // An empty answer would wipe the design or the implementation.
  if (answer.empty()) return fail(CoreError::invalid("the UI agent run did not finish"));
  // The session id is the one noted when the run was prepared, not a fresh lookup. This lets the
  // record be tied to that session even if the project has got another one in the meantime.
  return studio(c).record_agent_run(project_id, prepared->session_id, role, answer, snapshot);
}

// After a critique that leaves the design wanting, the session's automatic
// rounds run: the designer refines it with the critique's findings and, when
// the refined design needs no approval, it is built and judged again. Each
// step is told on the run's channel; a failed step ends the rounds and the
// critique's own result stands.
void automatic_rounds(CommandContext& c, std::string_view project_id, std::string session_id, const AgentSink& sink,
                      const zelvador::runtime::CancellationToken& token) {
  const auto notice = [&](std::string text) { sink(zelvador::agent::AgentEvent{zelvador::agent::event::Notice{std::move(text)}}); };
  for (;;) {
    // The loop has no counter of its own. It ends when this call fails or gives no further round,
    // when the token is cancelled, or when a step below stops it. With a maximum of 2, the notices
    // read "round 1 of 2" and then "round 2 of 2".
    auto round = studio(c).begin_automatic_round(project_id, session_id);
    if (!round || !*round || token.is_cancelled()) return;
    notice(fmt::format("Automatic refinement round {} of {}: {}", (*round)->round, (*round)->max,
                       (*round)->instruction));
    // The designer gets no instruction argument. The round's instruction is shown in the notice
    // above but not passed on from here.
    auto designed = run_and_record(c, project_id, ui::UiRole::Designer, std::nullopt, sink, token);
    if (!designed) return notice("Automatic refinement stopped: " + designed.error().message());
    if (!designed->design_approved) return notice("The refined design awaits your approval before it is built.");
    // The order matters: the critic has to judge what the implementer has just recorded, and the
    // next pass of the outer loop asks for a round on the strength of that critique.
    for (const ui::UiRole role : {ui::UiRole::Implementer, ui::UiRole::Critic}) {
      auto ran = run_and_record(c, project_id, role, std::nullopt, sink, token);
      if (!ran) return notice("Automatic refinement stopped: " + ran.error().message());
      // Keeps the id in step with the session last recorded, so the next begin_automatic_round
      // asks about that one.
      session_id = ran->id;
    }
  }
}

// One UI agent run: the worker key is taken before the session is touched,
// so a refused second run leaves it as it was. A critic's run may go on
// with the session's automatic refinement rounds under the same key.
Result<OJson> run_ui_agent(CommandContext& c, RunUiAgentArgs a) {
  if (auto ok = ui::check_project_id(a.project_id); !ok) return fail(ok.error());
  const std::string key = ui_worker_key(a.project_id);
  auto token = c.state->begin_team_worker(key);
  if (!token) return fail(token.error());
  // Gives the worker key back on every way out, including the early returns and after the
  // automatic rounds. It holds the key by reference, so it must stay declared after the key:
  // locals are destroyed in reverse order, and the string is then still alive in the destructor.
  struct Hold {
    AppState& state;
    const std::string& key;
    ~Hold() { state.end_team_worker(key); }
  } hold{*c.state, key};

  const Channel on_event = a.on_event;
  // The sink owns a copy of the channel and so doesn't depend on the arguments. The result of a
  // send is ignored: a listener that has gone does not end the run.
  const AgentSink sink = [on_event](const zelvador::agent::AgentEvent& e) {
    (void)on_event.send(zelvador::agent::ipc_body(e));
  };
  auto recorded = run_and_record(c, a.project_id, a.role, a.instruction, sink, *token);
  if (!recorded) return fail(recorded.error());
  // Only a critic's run can lead to rounds. They run inside this call, so the command answers only
  // after the last one, and the key stays taken until then.
  if (a.role == ui::UiRole::Critic) automatic_rounds(c, a.project_id, recorded->id, sink, *token);
  // Reads the session again, so the view includes what the automatic rounds changed after the
  // first result was recorded.
  return view_after(c, a.project_id, recorded);
}

}  // namespace

void register_ui_commands(Registry& registry) {
  add_command(registry, "run_ui_agent", [](CommandContext& c, RunUiAgentArgs a) { return run_ui_agent(c, std::move(a)); });
  add_command(registry, "list_ui_components",
              [](CommandContext& c, UiProjectArgs a) { return studio(c).list_components(a.project_id); });
  add_command(registry, "add_ui_component", [](CommandContext& c, AddComponentArgs a) {
    return studio(c).add_component(a.project_id, std::move(a.input));
  });
  add_command(registry, "remove_ui_component",
              [](CommandContext& c, RemoveComponentArgs a) { return studio(c).remove_component(a.project_id, a.id); });
  add_command(registry, "save_ui_component_from_spec", [](CommandContext& c, ComponentFromSpecArgs a) {
    return studio(c).save_component_from_spec(a.project_id, a.component_name);
  });
  // Joins two services: the style tokens come from the UI session and are stored with the
  // project's memories. If the session can't supply them, the stored style isn't touched.
  add_command(registry, "save_session_style_as_project",
              [](CommandContext& c, UiProjectArgs a) -> Result<zelvador::memory::Blueprint> {
                auto tokens = studio(c).session_style_tokens(a.project_id);
                if (!tokens) return fail(tokens.error());
                return core(c).memories().set_style_tokens(a.project_id, std::move(*tokens));
              });
  add_command(registry, "remember_ui_style", [](CommandContext& c, RememberUiStyleArgs a) {
    return studio(c).remember_style(a.project_id, a.scope, a.summary);
  });
  add_command(registry, "get_ui_session",
              [](CommandContext& c, UiProjectArgs a) { return view_or_null(c, a.project_id); });
  add_command(registry, "start_ui_design", [](CommandContext& c, StartUiDesignArgs a) {
    const auto snapshot = c.state->bridge().gui_snapshot();
    // An old run must not answer into the session that replaces its own.
    const auto stop_old_agent = [&] { (void)c.state->cancel_team_worker("ui:" + a.project_id); };
    // The operation is an argument, so it has finished before view_after starts and reads the
    // view. The other commands that wrap a call in view_after rely on the same order.
    return view_after(c, a.project_id, studio(c).start_design(a.project_id, a.request, a.mode, snapshot, stop_old_agent));
  });
  add_command(registry, "set_ui_spec", [](CommandContext& c, SetUiSpecArgs a) {
    return view_after(c, a.project_id, studio(c).set_spec(a.project_id, std::move(a.spec)));
  });
  add_command(registry, "approve_ui_design", [](CommandContext& c, UiProjectArgs a) {
    return view_after(c, a.project_id, studio(c).approve(a.project_id));
  });
  add_command(registry, "note_ui_refinement", [](CommandContext& c, RefinementArgs a) {
    return view_after(c, a.project_id, studio(c).note_refinement(a.project_id, a.instruction, false));
  });
  add_command(registry, "attach_ui_screenshot", [](CommandContext& c, ScreenshotArgs a) {
    return view_after(c, a.project_id, studio(c).attach_screenshot(a.project_id, a.path, a.source));
  });
  add_command(registry, "ui_vision_recommendation", [](CommandContext& c, UiProjectArgs a) -> Result<OJson> {
    if (auto ok = ui::check_project_id(a.project_id); !ok) return fail(ok.error());
    auto advice = studio(c).vision_recommendation(a.project_id);
    if (!advice) return fail(advice.error());
    // No advice is a normal outcome and answers null, not an error.
    if (!*advice) return OJson(nullptr);
    return codec::to_value(**advice);
  });
  add_command(registry, "preview_ui_in_studio",
              [](CommandContext& c, UiProjectArgs a) { return preview_in_studio(c, a.project_id); });
  add_command(registry, "clear_ui_preview",
              [](CommandContext& c, ClearPreviewArgs a) -> Result<zelvador::bridge::BridgeStatus> {
                if (auto removed = studio_preview_clear(*c.state, a.container); !removed) return fail(removed.error());
                // Read after the removal, so the status the caller gets is from after the preview
                // was cleared.
                return c.state->bridge().status();
              });
  add_command(registry, "propose_ui_changeset",
              [](CommandContext& c, UiProjectArgs a) { return studio(c).propose_changeset(a.project_id); });
  add_command(registry, "get_ui_changeset_diff",
              [](CommandContext& c, UiChangesetArgs a) { return studio(c).changeset_diff(a.changeset_id); });
  add_command(registry, "apply_ui_changeset",
              [](CommandContext& c, UiChangesetArgs a) { return write_in_studio(c, a.changeset_id, false); });
  add_command(registry, "undo_ui_changeset",
              [](CommandContext& c, UiChangesetArgs a) { return write_in_studio(c, a.changeset_id, true); });
  add_command(registry, "cancel_ui_session", [](CommandContext& c, UiProjectArgs a) -> Result<OJson> {
    // The id is checked first because the next step already stops an agent and changes Studio,
    // before the session service is asked to do anything.
    if (auto ok = ui::check_project_id(a.project_id); !ok) return fail(ok.error());
    if (auto removed = stop_agent_and_preview(c, a.project_id); !removed) return fail(removed.error());
    if (auto done = studio(c).cancel(a.project_id); !done) return fail(done.error());
    // Uses view_or_null and not view_after, so finding no session after the cancel answers null
    // instead of an error.
    return view_or_null(c, a.project_id);
  });
  add_command(registry, "clear_ui_session", [](CommandContext& c, UiProjectArgs a) -> Result<OJson> {
    if (auto ok = ui::check_project_id(a.project_id); !ok) return fail(ok.error());
    // Has to succeed before the session is cleared. If Studio doesn't confirm, the session stays
    // and the command can be called again.
    if (auto removed = stop_agent_and_preview(c, a.project_id); !removed) return fail(removed.error());
    if (auto done = studio(c).clear_session(a.project_id); !done) return fail(done.error());
    return OJson(nullptr);
  });
}

}  // namespace quorvane
