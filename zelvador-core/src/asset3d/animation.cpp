#include "asset3d/animation.hpp"

#include <algorithm>
#include <cmath>

#include "asset3d/keywords.hpp"
#include "text.hpp"

namespace zelvador::asset3d {

namespace {

struct StyleFactors {
  float amplitude;
  float speed;
};

StyleFactors factors_of(MotionStyle style) {
  switch (style) {
    case MotionStyle::Heavy: return {1.3f, 0.8f};
    case MotionStyle::Agile: return {0.9f, 1.3f};
    case MotionStyle::Cute: return {1.1f, 1.0f};
    case MotionStyle::Aggressive: return {1.3f, 1.3f};
    case MotionStyle::Cartoon: return {1.1f, 1.0f};
    case MotionStyle::Mechanical: return {0.9f, 1.0f};
    case MotionStyle::Float: return {0.7f, 0.8f};
    case MotionStyle::Monster: break;
  }
  return {1.3f, 1.0f};
}

bool has_bone(const Skeleton& skeleton, std::string_view name) {
  return std::ranges::any_of(skeleton.bones, [&](const SkeletonBone& b) { return b.name == name; });
}

std::vector<std::string> present(const Skeleton& skeleton, std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (auto n : names)
    if (has_bone(skeleton, n)) out.emplace_back(n);
  return out;
}

BonePose pose(const std::string& bone, float x, float y, float z) { return {bone, {x, y, z}}; }
BonePose rest(const std::string& bone) { return pose(bone, 0, 0, 0); }

}  // namespace

AnimationKind animation_kind_for(std::string_view name) {
  static constexpr std::pair<std::string_view, AnimationKind> kinds[] = {
      {"idle", AnimationKind::Idle},   {"walk", AnimationKind::Walk},   {"run", AnimationKind::Run},
      {"attack", AnimationKind::Attack}, {"heavy", AnimationKind::Heavy}, {"hit", AnimationKind::Hit},
      {"death", AnimationKind::Death}, {"jump", AnimationKind::Jump},   {"fly", AnimationKind::Fly},
      {"roar", AnimationKind::Roar}};
  return first_keyword(name, kinds, AnimationKind::Idle);
}

AnimationPlan plan_animation(std::string_view name, const Skeleton& skeleton, MotionStyle style) {
  const AnimationKind kind = animation_kind_for(name);
  const auto [a, s] = factors_of(style);
  const std::string spine = has_bone(skeleton, "spine")    ? std::string("spine")
                            : has_bone(skeleton, "spine1") ? std::string("spine1")
                                                           : skeleton.root;
  const std::string head = has_bone(skeleton, "head") ? std::string("head") : spine;
  const auto legs = present(skeleton, {"leg_front_l", "leg_front_r", "leg_l", "leg_r", "leg_back_l"});
  const auto wings = present(skeleton, {"wing_l", "wing_r"});

  AnimationPlan plan;
  plan.name = std::string(name);
  plan.fps = 24;
  if (kind == AnimationKind::Death || kind == AnimationKind::Jump) {
    plan.duration = 0.8f;
    plan.keys = {{1, {rest(spine)}}, {19, {rest(spine)}}};
    return plan;
  }
  float period = 2.0f;
  float minimum = 0.0f;
  switch (kind) {
    case AnimationKind::Walk: period = 1.0f, minimum = 8.0f; break;
    case AnimationKind::Run: period = 0.6f, minimum = 8.0f; break;
    case AnimationKind::Attack:
    case AnimationKind::Hit: period = 0.6f, minimum = 6.0f; break;
    case AnimationKind::Heavy:
    case AnimationKind::Roar: period = 0.9f, minimum = 6.0f; break;
    case AnimationKind::Fly: period = 0.8f, minimum = 8.0f; break;
    default: break;
  }
  plan.duration = period / s;
  const float frames = std::max(24.0f * plan.duration, minimum);
  const auto n = static_cast<std::uint32_t>(std::trunc(frames));
  const std::uint32_t half = n / 2;
  const std::uint32_t quarter = n / 4;
  switch (kind) {
    case AnimationKind::Idle:
      plan.keys = {{1, {rest(spine)}}, {half, {pose(spine, 3 * a, 0, 0), pose(head, 2 * a, 0, 0)}},
                   {n, {rest(spine), rest(head)}}};
      break;
    case AnimationKind::Walk:
    case AnimationKind::Run: {
      AnimationKey mid{half, {pose(spine, 6 * a, 0, 0)}};
      if (legs.size() >= 2) {
        mid.poses.push_back(pose(legs[0], 25 * a, 0, 0));
        mid.poses.push_back(pose(legs[1], -25 * a, 0, 0));
      }
      plan.keys = {{1, {rest(spine)}}, std::move(mid), {n, {rest(spine)}}};
      break;
    }
    case AnimationKind::Fly: {
      const auto stroke = [&](bool mid_pose) {
        std::vector<BonePose> poses;
        for (std::size_t i = 0; i < wings.size(); ++i) {
          const float sign = i == 0 ? 1.0f : -1.0f;
          poses.push_back(mid_pose ? pose(wings[i], 0, sign * 35 * a, 0) : pose(wings[i], 0, sign * -20 * a, 0));
        }
        return poses;
      };
      plan.keys = {{1, stroke(false)}, {half, stroke(true)}, {n, stroke(false)}};
      break;
    }
    default:  // attack, hit, heavy, roar
      plan.keys = {{1, {rest(head), rest(spine)}},
                   {quarter, {pose(head, 10 * a, 0, 0), pose(spine, -6 * a, 0, 0)}},
                   {half, {pose(head, -30 * a, 0, 0), pose(spine, 12 * a, 0, 0)}},
                   {n, {rest(head), rest(spine)}}};
      break;
  }
  return plan;
}

nlohmann::json keyframe_value(const BonePose& pose, std::uint32_t frame) {
  return {{"bone", pose.bone},
          {"frame", frame},
          {"rotation",
           {static_cast<double>(pose.rotation[0]), static_cast<double>(pose.rotation[1]),
            static_cast<double>(pose.rotation[2])}}};
}

WorkerOperation animation_operation(const AnimationPlan& plan, std::string_view armature) {
  nlohmann::json keyframes = nlohmann::json::array();
  for (const auto& key : plan.keys)
    for (const auto& p : key.poses) keyframes.push_back(keyframe_value(p, key.frame));
  WorkerOperation op;
  op.op = "create_animation";
  op.params = {{"armature", std::string(armature)},
               {"name", plan.name},
               {"fps", plan.fps},
               {"duration", static_cast<double>(plan.duration)},
               {"keyframes", std::move(keyframes)}};
  return op;
}

}  // namespace zelvador::asset3d
