// The Studio connection as the UI shows it: the presence of the project's
// editor and of the 3D engine, which project the place open in Studio
// belongs to, and linking that place to a project.
#include <algorithm>

#include "blender/blender.hpp"
#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/studio_place.hpp"
#include "core_link.hpp"
#include "engine/engine.hpp"
#include "projects/projects.hpp"
#include "resources/resources.hpp"
#include "rojo/rojo.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::CoreError;
using zelvador::Result;
namespace bridge = zelvador::bridge;
namespace engine = zelvador::engine;

namespace {

// A plugin whose hello did not say what it asks is taken for the one this
// desktop installed when that one is in Studio's plugins folder, as the
// plugin set-up state and the page take it.
engine::BridgeView::Ask asks_of(const bridge::BridgeStatus& s, bool ours_in_studio) {
  using A = engine::BridgeView::Ask;
  if (!s.studio_asks) return A::Nothing;
  switch (*s.studio_asks) {
    case bridge::StudioAsk::accept: return A::Accept;
    case bridge::StudioAsk::code: return A::Code;
    case bridge::StudioAsk::unsaid: return ours_in_studio ? A::Accept : A::Code;
    case bridge::StudioAsk::refused: return A::Refused;
    case bridge::StudioAsk::nothing: break;
  }
  return A::Nothing;
}

engine::BridgeView bridge_view(const bridge::BridgeStatus& s, bool ours_in_studio) {
  using S = engine::BridgeView::State;
  engine::BridgeView v;
  switch (s.state) {
    case bridge::BridgeConnectionState::connecting: v.state = S::Connecting; break;
    case bridge::BridgeConnectionState::connected: v.state = S::Connected; break;
    case bridge::BridgeConnectionState::error: v.state = S::Error; break;
    default: v.state = S::Disconnected; break;
  }
  // A bridge serving no project reports an empty id.
  if (s.project_id && !s.project_id->empty()) v.project_id = s.project_id;
  v.plugin_compatible = s.plugin_compatible;
  v.required_plugin_version = s.required_plugin_version;
  v.hierarchy_pending = s.hierarchy_pending;
  v.source_pending = s.source_pending;
  v.apply_pending = s.apply_pending;
  v.has_studio = s.studio.has_value();
  v.asks = asks_of(s, ours_in_studio);
  v.studio_gone = s.studio_gone;
  if (s.studio) v.place_name = s.studio->place_name;
  v.connected_since = s.connected_since;
  v.source_captured_at = s.source_captured_at;
  v.hierarchy_captured_at = s.hierarchy_captured_at;
  v.error = s.error;
  return v;
}

// True while a Blender job of the resource manager runs.
bool three_d_busy(const std::vector<zelvador::resources::ResourceJob>& jobs) {
  return std::ranges::any_of(jobs, [](const zelvador::resources::ResourceJob& j) {
    return j.status == zelvador::resources::JobStatus::Running && zelvador::resources::is_blender(j.job_type);
  });
}

using Presence = Result<std::vector<engine::EnginePresence>>;

// The 3D engine's entry reads the same status as the 3D tabs.
engine::ThreeDView three_d_view(const zelvador::blender::BlenderRuntime::Snapshot& s) {
  using From = zelvador::blender::EngineState;
  using To = engine::ThreeDView::State;
  To state = To::Error;
  switch (s.state) {
    case From::NotInstalled: state = To::NotInstalled; break;
    case From::Downloading: state = To::Downloading; break;
    case From::Verifying: state = To::Verifying; break;
    case From::Ready: state = To::Ready; break;
    case From::Starting: state = To::Starting; break;
    case From::Running: state = To::Running; break;
    case From::Busy: state = To::Busy; break;
    case From::Stopping: state = To::Stopping; break;
    case From::Error: state = To::Error; break;
    case From::UpdateAvailable: state = To::UpdateAvailable; break;
  }
  return engine::ThreeDView{state, s.version, s.message};
}

engine::ThreeDView three_d_view(const zelvador::asset3d::BlenderStatus& s) {
  return three_d_view(zelvador::blender::BlenderRuntime::Snapshot{s.state, s.version, s.message});
}

Presence presence(const Result<zelvador::Project>& project, const bridge::BridgeStatus& status,
                  const engine::ThreeDView& three_d, const std::vector<zelvador::resources::ResourceJob>& jobs,
                  bool ours_in_studio = false, std::optional<std::string> place_project = std::nullopt) {
  if (!project) return zelvador::fail(project.error());
  auto view = bridge_view(status, ours_in_studio);
  view.place_project = std::move(place_project);
  return engine::engine_presence_text(project->id, project->engine, view, three_d, three_d_busy(jobs));
}

// The name of the project whose place the paired Studio has open, when that
// is another project than `project_id`: by the place's stamp, else by its
// stored link, as the Studio banner reads it. A place just stamped for
// `project_id` is its own.
std::optional<std::string> others_place(AppState& state, const bridge::BridgeStatus& status,
                                        const std::string& project_id) {
  if (!status.studio || status.studio_gone || state.bridge().session_matches(project_id)) return std::nullopt;
  const auto found = studio_attachment(state, status);
  if (!found.linked_project || found.linked_project->id == project_id) return std::nullopt;
  return found.linked_project->name;
}

// Only an ask left unsaid needs the plugins folder read.
bool unsaid(const bridge::BridgeStatus& s) { return s.studio_asks == bridge::StudioAsk::unsaid; }

bool plugin_in_studio_folder(CommandContext& c) {
  zelvador::rojo::RojoStatus plugins;
  core(c).rojo().plugin_state(plugins);
  return plugins.quorvane_plugin_installed;
}

}  // namespace

void register_studio_commands(Registry& registry) {
  add_command(registry, "engine_presence", [](CommandContext& c, ProjectArgs a) -> Presence {
    auto& core = *c.state->service();
    auto project = zelvador::projects::get_project(core.store(), a.project_id);
    if (!project) return zelvador::fail(project.error());
    const auto three_d = three_d_view(core.blender_runtime().status());
    const auto status = c.state->bridge().status();
    return presence(project, status, three_d, core.resource_manager().jobs(), unsaid(status) && plugin_in_studio_folder(c),
                    others_place(*c.state, status, project->id));
  });
  // The workspace polls this every few seconds.
  add_quick_command(registry, "engine_presence", [](CommandContext& c, ProjectArgs a) -> std::optional<Presence> {
    auto& core = *c.state->service();
    auto project = zelvador::projects::get_project_now(core.store(), a.project_id);
    if (!project) return std::nullopt;
    auto status = c.state->bridge().status_now();
    if (!status || unsaid(*status)) return std::nullopt;
    // A place not stamped with this project may be another's: the full command reads whose.
    if (status->studio && status->studio->project_marker != a.project_id) return std::nullopt;
    auto jobs = core.resource_manager().jobs_now();
    if (!jobs) return std::nullopt;
    // A status that would need a search (the first one) takes the full command.
    const auto engine_status = core.blender_runtime().status_now();
    if (!engine_status) return std::nullopt;
    return presence(*project, *status, three_d_view(*engine_status), *jobs);
  });

  add_command(registry, "studio_detection",
              [](CommandContext& c) -> Result<engine::StudioAttachment> { return studio_attachment(*c.state); });

  add_command(registry, "link_studio_to_project",
              [](CommandContext& c, ProjectArgs a) -> Result<engine::StudioAttachment> {
                auto& b = c.state->bridge();
                auto& store = c.state->service()->store();
                const auto status = b.status();
                const auto place = studio_place(status);
                if (!place) return zelvador::fail(CoreError::invalid("Roblox Studio is not connected."));
                if (auto linked = engine::link_studio(store, *place, a.project_id); !linked)
                  return zelvador::fail(std::move(linked).error());
                if (auto stamped = b.request_project_stamp(a.project_id); !stamped)
                  return zelvador::fail(CoreError::invalid(stamped.error()));
                auto found = studio_attachment(*c.state, status);
                found.linked_project.reset();
                if (auto project = zelvador::projects::get_project(store, a.project_id))
                  found.linked_project = std::move(*project);
                return found;
              });
}

}  // namespace quorvane
