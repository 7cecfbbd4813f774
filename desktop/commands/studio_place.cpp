// Which project the place open in Roblox Studio belongs to, and the check
// that an insert meant for one project goes into that project's place only.
#include "commands/studio_place.hpp"

#include <fmt/format.h>

#include "projects/projects.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

namespace bridge = zelvador::bridge;
namespace engine = zelvador::engine;
using zelvador::CoreError;

namespace {

// Answers which project the open place belongs to by turning a bridge status into a StudioPlace
// and passing it to engine::detect_studio_project with the store. The status overload, the lookup
// given to the bridge and the check before an insert rest on that one detection. The overload that
// takes the state alone adds a fallback on the bridge's place marker.
constexpr std::string_view kPlaceNotConnected =
    "Roblox Studio is not connected to Quorvane. Open your place in Studio with the Quorvane plugin, then try again.";
constexpr std::string_view kOpenThisProjectsPlace =
    "open this project's place in Studio (or link it to this project), then try again.";

// An empty id means that no project is served, so it becomes nullopt and the detection sees a
// single form of "none".
std::optional<std::string> served_project(bridge::Bridge& b) {
  auto id = b.project_id();
  if (id && id->empty()) return std::nullopt;
  return id;
}

}  // namespace

std::optional<engine::StudioPlace> studio_place(const bridge::BridgeStatus& s) {
  if (!s.studio) return std::nullopt;
  return engine::StudioPlace{s.studio->place_name, s.studio->place_id, s.studio->project_marker};
}

engine::StudioAttachment studio_attachment(AppState& state, const bridge::BridgeStatus& status) {
  // The process check goes in as a callable, so it runs only if the detection calls it.
  return engine::detect_studio_project(state.service()->store(), studio_place(status), served_project(state.bridge()),
                                       [] { return bridge::studio_process_running(); });
}

engine::StudioAttachment studio_attachment(AppState& state) {
  auto& b = state.bridge();
  auto found = studio_attachment(state, b.status());
  // A project the detection found is never replaced. A marker whose project cannot be read from
  // the store leaves the link empty and raises no error.
  if (found.attached && !found.linked_project) {
    if (auto marker = b.place_marker()) {
      if (auto project = zelvador::projects::get_project(state.service()->store(), *marker))
        found.linked_project = std::move(*project);
    }
  }
  return found;
}

void install_place_project_lookup(AppState& state) {
  // It reads the store and never the bridge, whose lock may be wanted
  // meanwhile; it keeps no service alive past the state's.
  state.bridge().set_place_project_lookup(
      [weak = std::weak_ptr<zelvador::Service>(state.service())](
          const bridge::StudioInfo& info) -> std::optional<bridge::PlaceProject> {
        const auto service = weak.lock();
        if (!service) return std::nullopt;
        const engine::StudioPlace place{info.place_name, info.place_id, info.project_marker};
        // The info comes from a Studio that is there, so the process check is answered with true.
        // The served project is left out, since reading it would mean asking the bridge.
        const auto found = engine::detect_studio_project(service->store(), place, std::nullopt, [] { return true; });
        if (!found.linked_project) return std::nullopt;
        return bridge::PlaceProject{found.linked_project->id, found.linked_project->name};
      });
}

zelvador::Result<void> require_projects_place(AppState& state, std::string_view project_id) {
  // A session match is the only way to success; the detection below only picks which refusal the
  // user reads.
  if (state.bridge().session_matches(project_id)) return {};
  const auto place = studio_attachment(state);
  if (!place.attached) return zelvador::fail(CoreError::invalid(std::string(kPlaceNotConnected)));
  // The banner names the place's project the same way.
  if (place.linked_project && place.linked_project->id != project_id)
    return zelvador::fail(CoreError::invalid(fmt::format(
        "The place open in Roblox Studio belongs to your project \"{}\", not to this one: {}",
        place.linked_project->name, kOpenThisProjectsPlace)));
  return zelvador::fail(CoreError::invalid(
      fmt::format("The place open in Roblox Studio is not linked to this project: {}", kOpenThisProjectsPlace)));
}

}  // namespace quorvane
