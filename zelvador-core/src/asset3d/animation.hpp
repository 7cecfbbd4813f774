// Skeleton templates and the short procedural clips planned on them: fixed
// poses and timings, scaled by the asset's motion style.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset3d/records.hpp"

namespace zelvador::asset3d {

struct SkeletonBone {
  std::string name;
  std::optional<std::string> parent;
  std::array<float, 3> head{};
  std::array<float, 3> tail{};
};
struct Skeleton {
  std::string root = "root";
  std::vector<SkeletonBone> bones;  // the root first, parents before children
};

enum class MotionStyle : std::uint8_t { Heavy, Agile, Cute, Aggressive, Cartoon, Mechanical, Float, Monster };

enum class AnimationKind : std::uint8_t { Idle, Walk, Run, Attack, Heavy, Hit, Death, Jump, Fly, Roar };
// The first kind whose name occurs in the lower-cased name; idle when none does.
AnimationKind animation_kind_for(std::string_view name);

struct BonePose {
  std::string bone;
  std::array<float, 3> rotation{};  // degrees, X Y Z
};
struct AnimationKey {
  std::uint32_t frame = 1;
  std::vector<BonePose> poses;
};
struct AnimationPlan {
  std::string name;
  std::vector<AnimationKey> keys;
  std::uint32_t fps = 24;
  float duration = 0;
};

AnimationPlan plan_animation(std::string_view name, const Skeleton& skeleton, MotionStyle style);
nlohmann::json keyframe_value(const BonePose& pose, std::uint32_t frame);
// The plan as one create_animation operation on the armature.
WorkerOperation animation_operation(const AnimationPlan& plan, std::string_view armature);

}  // namespace zelvador::asset3d
