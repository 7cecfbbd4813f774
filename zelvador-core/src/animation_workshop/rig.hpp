// The R15 rig and clip baking: how a channel is sampled between its keys
// (eases and the loop wrap), how joint angles become rotations, and how the
// joint chain places the sixteen parts in every frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "animation_workshop/clip.hpp"
#include "codec/codec.hpp"

namespace zelvador::animation_workshop {

struct R15Part {
  std::string_view name;
  std::string_view side;  // "left", "right" or empty
  Vec3 size;
  Vec3 rest;  // the rest centre, character space
  std::array<int, 3> color;
};
inline constexpr std::size_t kPartCount = 16;
extern const std::array<R15Part, kPartCount> R15_PARTS;
// The index of the part with exactly this name.
std::optional<std::size_t> part_index(std::string_view name);

struct Quat {
  double x = 0, y = 0, z = 0, w = 1;
};
struct Transform {
  Quat rotation;
  Vec3 translation{};
};
// A then B, B expressed in A's frame.
Transform compose(const Transform& a, const Transform& b);
Vec3 rotate(const Quat& q, const Vec3& v);

// [x, y, z, qx, qy, qz, qw]: translation then rotation.
using Packed = std::array<double, 7>;

struct BakedFrame {
  double t = 0;
  std::vector<Packed> local;  // one per joint
  std::vector<Packed> world;  // parts 1 to 15
};
constexpr auto codec_record(codec::Of<BakedFrame>) {
  using namespace codec;
  return record<BakedFrame>("BakedFrame", required<&BakedFrame::t>("t"), required<&BakedFrame::local>("local"),
                            required<&BakedFrame::world>("world"));
}

// The clip sampled into frames; written as `baked.json` in this member order.
struct BakedClip {
  std::uint32_t fps = kDefaultFps;
  double duration = 0;
  bool loop = false;
  std::string priority;
  std::vector<std::string> joint_names;
  std::vector<std::string> moved_parts;
  std::vector<std::string> world_parts;
  std::vector<BakedFrame> frames;
  std::vector<double> key_times;
};
constexpr auto codec_record(codec::Of<BakedClip>) {
  using namespace codec;
  return record<BakedClip>("BakedAnimation", required<&BakedClip::fps>("fps"),
                           required<&BakedClip::duration>("duration"), required<&BakedClip::loop>("looped"),
                           required<&BakedClip::priority>("priority"), required<&BakedClip::joint_names>("joints"),
                           required<&BakedClip::moved_parts>("poses"), required<&BakedClip::world_parts>("parts"),
                           required<&BakedClip::frames>("frames"), required<&BakedClip::key_times>("keyTimes"));
}

double ease_curve(Ease ease, double progress);
Vec3 sample_channel(const std::vector<ChannelKey>& keys, double t, double duration, bool loop);
// Rx · Ry · Rz of angles in degrees.
Quat euler_xyz(const Vec3& degrees);
std::array<Transform, kJointCount> pose_at(const CheckedClip& clip, double t);
std::array<Transform, kPartCount> solve_rig(const std::array<Transform, kJointCount>& joints);
// The number of frame steps: max(1, round(fps · duration)).
std::size_t frame_steps(const CheckedClip& clip);
BakedClip bake_clip(const CheckedClip& clip);
// round(v · 100000) / 100000.
double round5(double v);

}  // namespace zelvador::animation_workshop
