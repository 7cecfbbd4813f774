// The model workshop on the desktop: its five agent tools (blender_build,
// blender_preview, blender_present, studio_screenshot, roblox_cloud_request),
// the user's decision on a presented model, and the helpers the animation
// workshop shares (notes typed into an agent's window, pasted pictures).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_tools/tool_host.hpp"
#include "error.hpp"
#include "model_workshop/model_workshop.hpp"

namespace quorvane {

class AppState;

// Runs the model tool `name` for the calling window; every failure is a
// reply with `is_error`. Blocks for as long as the tool works.
ToolReply handle_model_tool(AppState& state, const std::optional<std::string>& window_id, const std::string& name,
                            const nlohmann::json& arguments);

// The path of the Blender program that builds run, or none.
std::optional<std::filesystem::path> blender_executable(AppState& state);

// Types a note into an agent's window (see agent_window::post_note), with
// line breaks made spaces and every other control character (C0, DEL, C1)
// dropped first, so that no text the user or Studio wrote sends keys or
// escape sequences. Blocks for the note's waits.
zelvador::Result<void> post_agent_note(AppState& state, const std::string& window_id, std::string_view note);
// The note as it is typed: line breaks as spaces, no control characters.
std::string clean_note(std::string_view note);

// Stores up to 6 pasted pictures (base64 PNG, JPEG, GIF or WebP, 8 MiB each)
// in `folder` as "feedback-{uuid}-{n}.{ext}"; their full paths in order.
// Invalid with the user's text for too many, unreadable, too big or not a
// picture; pictures written before a failing one stay.
zelvador::Result<std::vector<std::string>> save_feedback_pictures(const std::filesystem::path& folder,
                                                                  std::span<const std::string> pictures);

// roblox.json with the named variant's colours on the parts of its
// materials; unchanged for "". Invalid "This model has no \"{V}\" colours.".
zelvador::Result<nlohmann::json> apply_colour_variant(nlohmann::json value, const std::string& variant);

using zelvador::model_workshop::ModelDecision;
struct DecisionOutcome {
  ModelDecision decision;
  std::string note;
};
// The user's answer to a presented model: "accept" (feedback: the variant's
// name) inserts it in Studio, copies it into the project and banks it;
// "change" hands the words and pictures on; anything else declines. The
// note is returned, not posted.
zelvador::Result<DecisionOutcome> decide_model(AppState& state, const std::string& job_id,
                                               const std::string& decision, std::string_view feedback,
                                               std::span<const std::string> images);

// Saves an accepted model in the asset bank and marks the job banked.
zelvador::Result<void> bank_accepted_model(AppState& state, const zelvador::model_workshop::ModelJob& job);

}  // namespace quorvane
