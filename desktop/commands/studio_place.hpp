// Which project the place open in Roblox Studio belongs to, and the check
// that an insert meant for one project goes into that project's place only.
#pragma once

#include <string_view>

#include "bridge/bridge.hpp"
#include "engine/engine.hpp"
#include "error.hpp"

namespace quorvane {

class AppState;

// The place the status's Studio has open; none without a session.
std::optional<zelvador::engine::StudioPlace> studio_place(const zelvador::bridge::BridgeStatus& status);
// The place of that status and the project it belongs to: by the place's
// marker, else by the stored link of its place id.
zelvador::engine::StudioAttachment studio_attachment(AppState& state, const zelvador::bridge::BridgeStatus& status);
// The same for the place open now, where a place whose stamp was just asked
// for already belongs to the project it was stamped with.
zelvador::engine::StudioAttachment studio_attachment(AppState& state);

// Nothing when the place open in Studio is the project's
// (`Bridge::session_matches`); otherwise Invalid with a sentence that says
// Studio is not connected, or names the project the place belongs to, and
// says to open or link this project's place. Nothing is sent to Studio.
zelvador::Result<void> require_projects_place(AppState& state, std::string_view project_id);

// Lets the bridge tell Studio's plugin which project its place is linked
// to, as `studio_attachment` reads it.
void install_place_project_lookup(AppState& state);

}  // namespace quorvane
