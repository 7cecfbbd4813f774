// The bodies of the three agent tools (guide, build, present) and of the
// user's decision, over plain inputs: the shell finds the project, Blender,
// Studio and the agent's window and hands them in.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "animation_workshop/render.hpp"
#include "animation_workshop/store.hpp"
#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "error.hpp"
#include "runtime/runtime.hpp"
#include "workspace/workspace.hpp"

namespace zelvador::animation_workshop {

std::string animation_guide_text();
// The answer text of a finished build, from the stored report only.
std::string animation_build_report(const AnimationJob& job);

struct BuildInputs {
  std::optional<std::string> project_id;  // the call's project, none when there is none
  std::optional<std::string> window_id;
  std::optional<std::filesystem::path> blender;  // none: no pictures
  std::filesystem::path runs_dir;                // where the render is recorded while it lasts
  std::function<std::string(std::string_view)> clean_name;
  runtime::CancellationToken cancel;
  std::chrono::milliseconds render_limit = kRenderLimit;
};
// `animation_build`: checks, bakes, writes the files, renders and records
// the job only at the end. A cancelled build records nothing. The reply's
// picture is the bytes of `sheet` when it was made; the shell encodes it.
struct Built {
  bridge::ToolResult reply;
  std::optional<std::string> sheet;  // the PNG bytes of the picture sheet
};
Built animation_build(AnimationJobStore& store, const nlohmann::json& arguments, const BuildInputs& in);

// `animation_present`: the reply, and the presented job whose event the
// shell sends.
struct Presented {
  bridge::ToolResult reply;
  std::optional<AnimationJob> job;
};
Presented animation_present(AnimationJobStore& store, const nlohmann::json& arguments);

// ---------------------------------------------------------------------------
// What the proposal dialog reads and what the user's answer gives back.
struct AnimationReading {
  AnimationJob job;
  nlohmann::json baked;
  nlohmann::json clip;
  nlohmann::json rig;
};
constexpr auto codec_record(codec::Of<AnimationReading>) {
  using namespace codec;
  return record<AnimationReading>("AnimationReading", required<&AnimationReading::job>("job"),
                                  required<&AnimationReading::baked>("baked"),
                                  required<&AnimationReading::clip>("clip"), required<&AnimationReading::rig>("rig"));
}
Result<AnimationReading> read_animation(const AnimationJobStore& store, std::string_view job_id);

struct AnimationDecision {
  AnimationJob job;
  std::optional<std::string> studio;
  std::optional<std::string> file;
  // Why the clip was not copied into the project (a link on its way).
  std::optional<std::string> not_copied;
};
constexpr auto codec_record(codec::Of<AnimationDecision>) {
  using namespace codec;
  return record<AnimationDecision>("AnimationDecision", required<&AnimationDecision::job>("job"),
                                   optional<&AnimationDecision::studio>("studio"),
                                   optional<&AnimationDecision::file>("file"),
                                   optional<&AnimationDecision::not_copied>("notCopied"));
}

struct DecisionPorts {
  // The project's own folder, held, or why it is none (its error unchanged).
  std::function<Result<HeldRoot>(const std::string& project_id)> project_root;
  // Nothing when the place open in Studio is the project's; otherwise the
  // refusal that says whose it is. Asked before anything reaches Studio.
  std::function<Result<void>(const std::string& project_id)> require_place;
  // insert_animation through the plugin, at least 0.22.0.
  std::function<bridge::ToolResult(const nlohmann::json& export_object)> insert;
  // The pasted pictures saved into the folder; their full paths.
  std::function<Result<std::vector<std::string>>(const std::filesystem::path& folder,
                                                 const std::vector<std::string>& images)>
      save_pictures;
};
struct Decided {
  AnimationDecision reply;
  std::string note;  // for the job's window, when it has one
};
// The user's answer: accept, change, or anything else declines. One decision
// per job runs at a time; a failed one leaves the job presented.
Result<Decided> decide_animation(AnimationJobStore& store, const std::string& job_id, const std::string& decision,
                                 const std::string& feedback, const std::vector<std::string>& images,
                                 const DecisionPorts& ports);

}  // namespace zelvador::animation_workshop
