// Body checks: the baked motion looked at frame by frame, for what a real
// body cannot do (sinking, floating, over-bent joints, limbs through the
// torso, snapping joints), facts about the motion, and tips.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "animation_workshop/clip.hpp"
#include "animation_workshop/rig.hpp"

namespace zelvador::animation_workshop {

struct AnimationReport {
  double duration = 0;
  std::uint32_t fps = 0;
  std::size_t frames = 0;
  bool loop = false;
  std::string priority;
  std::size_t keys = 0;
  std::vector<std::string> animated_joints;
  std::vector<std::string> still_joints;
  std::vector<ReportMessage> facts;
  std::vector<ReportMessage> warnings;
  std::vector<ReportMessage> tips;
};

AnimationReport check_body(const CheckedClip& clip, const BakedClip& baked);

// True when the point, in the part's own frame, lies strictly within half its
// size less the margin on every axis.
bool point_in_part(const R15Part& part, const Transform& world, const Vec3& point, double margin);

// The kind of procedural motion a creature animation's name asks for (0 none).
int animation_motion_kind(std::string_view name);

}  // namespace zelvador::animation_workshop
