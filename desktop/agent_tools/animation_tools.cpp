// The animation workshop on the desktop: its three agent tools, the proposal
// commands of the dialog, and the user's decision, over the core's workshop
// with the project, Blender, Studio and the agent's window filled in here.
#include "agent_tools/animation_tools.hpp"

#include "agent_tools/model_tools.hpp"
#include "animation_workshop/animation_workshop.hpp"
#include "blender/blender.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "commands/studio_place.hpp"
#include "helpers.hpp"
#include "model_workshop/model_workshop.hpp"
#include "projects/projects.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

namespace anim = zelvador::animation_workshop;
namespace codec = zelvador::codec;
using zelvador::Result;

namespace {

// Collects what the core's build needs from the desktop's state, then turns its result into a tool
// reply. Blender stays unset when the call has no project or no clip, and the core is called all
// the same, so the refusal is worded there.
ToolReply build(AppState& state, const std::optional<std::string>& window_id, const nlohmann::json& arguments) {
  anim::BuildInputs in;
  in.project_id = project_of_call(state, window_id);
  in.window_id = window_id;
  in.clean_name = [](std::string_view name) { return zelvador::model_workshop::clean_model_name(name); };
  // Blender is looked for only once a project is known (the first refusal wins).
  if (in.project_id && arguments.is_object() && arguments.contains("clip") && !arguments["clip"].is_null())
    in.blender = blender_executable(state);
  in.runs_dir = zelvador::blender::install::runs_dir(state.service()->data_dir());
  auto built = anim::animation_build(state.animation_jobs(), arguments, in);
  // A build without a sheet leaves the reply's image as the core set it. The sheet is bytes, and
  // the reply carries it as base64 text.
  if (built.sheet) built.reply.image = base64_encode(*built.sheet);
  // The reply is a member of a local, which a plain return would copy.
  return std::move(built.reply);
}

ToolReply present(AppState& state, const nlohmann::json& arguments) {
  auto presented = anim::animation_present(state.animation_jobs(), arguments);
  // The event goes out only when the core hands back a job, so a refused call is answered to the
  // agent without announcing a proposal.
  if (presented.job) state.emit_event("animation-proposal", codec::to_value(*presented.job));
  return std::move(presented.reply);
}

struct JobArgs {
  std::string job_id;
};
// Ties the C++ field to the key the page sends, jobId; the key is required.
constexpr auto codec_record(codec::Of<JobArgs>) {
  using namespace codec;
  return record<JobArgs>("JobArgs", required<&JobArgs::job_id>("jobId"));
}

// The page may leave out feedback and images. Missing images are told apart from an empty list
// here, but the command turns both into an empty list.
struct DecideAnimationArgs {
  std::string job_id;
  std::string decision;
  std::string feedback;
  std::optional<std::vector<std::string>> images;
};
constexpr auto codec_record(codec::Of<DecideAnimationArgs>) {
  using namespace codec;
  using R = DecideAnimationArgs;
  return record<R>("DecideAnimationArgs", required<&R::job_id>("jobId"), required<&R::decision>("decision"),
                   defaulted<&R::feedback>("feedback"), defaulted<&R::images>("images"));
}

// Fills in the steps of a decision that need the desktop: the project's folder, the place in
// Studio, the plugin and the feedback pictures. Three of the callbacks hold a reference to the
// state, so the ports must not outlive it; the one caller uses them within a single call.
anim::DecisionPorts decision_ports(AppState& state) {
  anim::DecisionPorts ports;
  ports.project_root = [&state](const std::string& project_id) -> Result<zelvador::HeldRoot> {
    // The project is looked up when the callback runs, not when the ports are made, and a failed
    // lookup is passed on as the error.
    auto project = zelvador::projects::get_project(state.service()->store(), project_id);
    if (!project) return zelvador::fail(std::move(project).error());
    // The copy goes into the project's own folder alone, held while it is made.
    return zelvador::projects::project_folder(*project);
  };
  ports.require_place = [&state](const std::string& project_id) { return require_projects_place(state, project_id); };
  ports.insert = [&state](const nlohmann::json& export_object) {
    return state.bridge().call_plugin_checked("insert_animation", export_object, "0.22.0");
  };
  ports.save_pictures = [](const std::filesystem::path& folder, const std::vector<std::string>& images) {
    return save_feedback_pictures(folder, images);
  };
  return ports;
}

}  // namespace

// The guide is fixed text and needs neither state nor window. Any name other than the first two is
// handled as animation_present, so callers must pass only the three tool names.
ToolReply handle_animation_tool(AppState& state, const std::optional<std::string>& window_id, const std::string& name,
                                const nlohmann::json& arguments) {
  if (name == "animation_guide") return ToolReply{anim::animation_guide_text(), std::nullopt, false};
  if (name == "animation_build") return build(state, window_id, arguments);
  return present(state, arguments);
}

Result<anim::AnimationDecision> decide_animation(AppState& state, const std::string& job_id,
                                               const std::string& decision, const std::string& feedback,
                                               const std::vector<std::string>& images) {
  // The core decides first. If it fails, the error is returned and no note is posted, so the agent
  // is not told of a decision that did not take effect.
  auto decided = anim::decide_animation(state.animation_jobs(), job_id, decision, feedback, images, decision_ports(state));
  if (!decided) return zelvador::fail(std::move(decided).error());
  // The agent learns the answer from its window; a closed one hears nothing.
  if (const auto& window = decided->reply.job.window_id) (void)post_agent_note(state, *window, decided->note);
  return std::move(decided->reply);
}

// Each handler finds the state in its command context, so nothing is captured at registration and
// the registry can be filled without a state.
void register_animation_commands(Registry& registry) {
  add_command(registry, "pending_animation_proposals", [](CommandContext& c, ProjectArgs a) {
    return Result<std::vector<anim::AnimationJob>>(c.state->animation_jobs().pending(a.project_id));
  });
  add_command(registry, "read_animation", [](CommandContext& c, JobArgs a) {
    return anim::read_animation(c.state->animation_jobs(), a.job_id);
  });
  add_command(registry, "decide_animation", [](CommandContext& c, DecideAnimationArgs a) {
    // Goes through the function above and not straight to the core, so a decision from the dialog
    // also posts the agent's note.
    return decide_animation(*c.state, a.job_id, a.decision, a.feedback, a.images.value_or(std::vector<std::string>{}));
  });
}

}  // namespace quorvane
