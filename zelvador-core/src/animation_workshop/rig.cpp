// Baking: channels sampled with their eases, joint angles turned into
// quaternions, and the joint chain solved from the root outwards.
#include <algorithm>
#include <cmath>

#include "animation_workshop/rig.hpp"

namespace zelvador::animation_workshop {

namespace {

constexpr double kDegToRad = 0.017453292519943295;

// Hamilton product with the parts stored x, y, z, w. The order matters: rotating by the product a
// · b turns a vector by b first and then by a, which compose and euler_xyz both build on.
Quat multiply(const Quat& a, const Quat& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// p is not limited to 0..1, because the Back and Elastic eases go past 1 on purpose; the result
// then lies beyond b.
Vec3 lerp(const Vec3& a, const Vec3& b, double p) {
  return {a[0] + p * (b[0] - a[0]), a[1] + p * (b[1] - a[1]), a[2] + p * (b[2] - a[2])};
}

Transform translation(const Vec3& v) { return Transform{Quat{}, v}; }
Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// The order must stay that of Packed. Rounding happens here and not in the solving, so errors do
// not add up along the joint chain; the stored quaternion is therefore only nearly of unit length.
Packed pack(const Transform& t) {
  return {round5(t.translation[0]), round5(t.translation[1]), round5(t.translation[2]), round5(t.rotation.x),
          round5(t.rotation.y),     round5(t.rotation.z),     round5(t.rotation.w)};
}

}  // namespace

// The order of the rows is part of the contract: the root is row 0 and row j + 1 is the part moved
// by joint j. solve_rig and bake_clip index by it, so moving a row would attach joints to the
// wrong parts.
const std::array<R15Part, kPartCount> R15_PARTS = {{
    {"HumanoidRootPart", "", {2, 2, 1}, {0, 3.192, 0}, {128, 128, 128}},
    {"LowerTorso", "", {1.991, 0.401, 1.004}, {0, 2.392, 0}, {13, 105, 172}},
    {"UpperTorso", "", {1.943, 1.698, 1.004}, {0, 3.441, 0}, {13, 105, 172}},
    {"Head", "", {1.159, 1.182, 1.161}, {0, 4.866, 0}, {245, 205, 48}},
    {"LeftUpperArm", "left", {1.001, 1.242, 1.002}, {-1.472, 3.62, 0}, {245, 205, 48}},
    {"LeftLowerArm", "left", {1.001, 1.118, 1.002}, {-1.472, 2.99, 0}, {245, 205, 48}},
    {"LeftHand", "left", {0.984, 0.316, 1.028}, {-1.472, 2.327, 0}, {245, 205, 48}},
    {"RightUpperArm", "right", {1.001, 1.242, 1.002}, {1.472, 3.62, 0}, {245, 205, 48}},
    {"RightLowerArm", "right", {1.001, 1.118, 1.002}, {1.472, 2.99, 0}, {245, 205, 48}},
    {"RightHand", "right", {0.984, 0.316, 1.028}, {1.472, 2.327, 0}, {245, 205, 48}},
    {"LeftUpperLeg", "left", {0.993, 1.363, 0.973}, {-0.5, 1.721, 0}, {164, 189, 71}},
    {"LeftLowerLeg", "left", {0.993, 1.301, 0.973}, {-0.5, 0.858, 0}, {164, 189, 71}},
    {"LeftFoot", "left", {1.009, 0.312, 1.001}, {-0.5, 0.156, 0}, {164, 189, 71}},
    {"RightUpperLeg", "right", {0.993, 1.363, 0.973}, {0.5, 1.721, 0}, {164, 189, 71}},
    {"RightLowerLeg", "right", {0.993, 1.301, 0.973}, {0.5, 0.858, 0}, {164, 189, 71}},
    {"RightFoot", "right", {1.009, 0.312, 1.001}, {0.5, 0.156, 0}, {164, 189, 71}},
}};

std::optional<std::size_t> part_index(std::string_view name) {
  for (std::size_t i = 0; i < R15_PARTS.size(); ++i)
    if (R15_PARTS[i].name == name) return i;
  return std::nullopt;
}

Vec3 rotate(const Quat& q, const Vec3& v) {
  // v' = v + 2w(u × v) + 2u × (u × v)
  const Vec3 u{q.x, q.y, q.z};
  // c is u × v and cc is u × c. The formula holds for unit quaternions only, and nothing is
  // normalised here. A quarter turn about Y, q = (0, 0.7071, 0, 0.7071), takes (1, 0, 0) to (0, 0,
  // -1): c is (0, 0, -0.7071) and cc is (-0.5, 0, 0).
  const Vec3 c{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const Vec3 cc{u[1] * c[2] - u[2] * c[1], u[2] * c[0] - u[0] * c[2], u[0] * c[1] - u[1] * c[0]};
  return {v[0] + 2 * (q.w * c[0] + cc[0]), v[1] + 2 * (q.w * c[1] + cc[1]), v[2] + 2 * (q.w * c[2] + cc[2])};
}

Transform compose(const Transform& a, const Transform& b) {
  // The offset of b is given in the frame of a, so it is turned by a before it is added.
  const Vec3 moved = rotate(a.rotation, b.translation);
  return {multiply(a.rotation, b.rotation),
          {a.translation[0] + moved[0], a.translation[1] + moved[1], a.translation[2] + moved[2]}};
}

double round5(double v) { return std::round(v * 100000.0) / 100000.0; }

double ease_curve(Ease ease, double progress) {
  const double x = std::clamp(progress, 0.0, 1.0);
  switch (ease) {
    case Ease::Linear: return x;
    // Holds the earlier value for the whole gap and jumps only when progress reaches 1.
    case Ease::Constant: return x >= 1 ? 1 : 0;
    case Ease::In: return x * x * x;
    case Ease::Out: return 1 - std::pow(1 - x, 3);
    // The two halves meet at x = 0.5, where both give 0.5.
    case Ease::InOut: return x < 0.5 ? 4 * x * x * x : 1 - std::pow(2 - 2 * x, 3) / 2;
    // Runs past the target and settles back: 0 at x = 0, about 1.088 at x = 0.5, and 1 at x = 1.
    case Ease::Back: {
      const double s = x - 1;
      return 1 + 2.70158 * s * s * s + 1.70158 * s * s;
    }
    case Ease::Elastic:
      // The ends are returned as they are, because the formula gives about 1.0005 at x = 1 and the
      // value would miss its key.
      if (x == 0 || x == 1) return x;
      return std::pow(2, -10 * x) * std::sin((10 * x - 0.75) * 2.0943951023931953) + 1;
    case Ease::Bounce: {
      const double n = 7.5625;
      // Four parabolas that touch 1 where they join, with low points of 0.75, 0.9375 and 0.984375
      // between the touches.
      if (x < 0.36363636363636365) return n * x * x;
      if (x < 0.7272727272727273) return n * (x - 0.5454545454545454) * (x - 0.5454545454545454) + 0.75;
      if (x < 0.9090909090909091) return n * (x - 0.8181818181818182) * (x - 0.8181818181818182) + 0.9375;
      return n * (x - 0.9545454545454546) * (x - 0.9545454545454546) + 0.984375;
    }
  }
  return x;
}

// Keys must be sorted by time. The ease of the earlier key shapes the stretch up to the next one,
// also across the loop's seam.
Vec3 sample_channel(const std::vector<ChannelKey>& k, double t, double duration, bool loop) {
  // A channel without keys leaves its joint at zero angle or offset, which is the rest pose.
  if (k.empty()) return {0, 0, 0};
  const ChannelKey& f = k.front();
  const ChannelKey& l = k.back();
  if (k.size() == 1) return f.value;
  // A looping clip blends from its last key back to its first, unless the last key already sits at
  // the end with a value that whole_turns_apart accepts. Such a channel closes by itself, so a
  // spin from 0 to 360 degrees ends on 360.
  const bool wrap = loop && !(std::fabs(l.time - duration) < 1e-6 && whole_turns_apart(l.value, f.value));
  if (t <= f.time) {
    if (!wrap || f.time <= 0) return f.value;
    // The stretch runs from the last key over the end of the clip to the first key. With duration
    // 2, first key at 0.5 and last at 1.5 it is 1 long; t = 0.25 is 0.75 of the way, and t = 0 and
    // t = 2 both give 0.5, so the seam does not jump.
    const double g = f.time + duration - l.time;
    const double p = g <= 0 ? 1 : ease_curve(l.ease, (t + duration - l.time) / g);
    return lerp(l.value, f.value, p);
  }
  if (t >= l.time) {
    if (!wrap) return l.value;
    const double g = duration + f.time - l.time;
    const double p = g <= 0 ? 1 : ease_curve(l.ease, (t - l.time) / g);
    return lerp(l.value, f.value, p);
  }
  // Here t lies strictly between the first and last key times, so both neighbours exist. When
  // several keys share the time t, the last of them starts the stretch.
  const auto next = std::upper_bound(k.begin(), k.end(), t, [](double v, const ChannelKey& c) { return v < c.time; });
  const ChannelKey& p = *(next - 1);
  const ChannelKey& q = *next;
  const double g = q.time - p.time;
  const double e = g <= 0 ? 1 : ease_curve(p.ease, (t - p.time) / g);
  return lerp(p.value, q.value, e);
}

Quat euler_xyz(const Vec3& d) {
  const auto axis = [](int a, double deg) {
    const double h = deg * kDegToRad / 2;
    Quat q{0, 0, 0, std::cos(h)};
    (a == 0 ? q.x : a == 1 ? q.y : q.z) = std::sin(h);
    return q;
  };
  // A vector is turned about Z first, then Y, then X.
  return multiply(multiply(axis(0, d[0]), axis(1, d[1])), axis(2, d[2]));
}

std::array<Transform, kJointCount> pose_at(const CheckedClip& clip, double t) {
  std::array<Transform, kJointCount> out;
  for (std::size_t j = 0; j < kJointCount; ++j) {
    // Angles are blended in degrees and only then made a quaternion, so keys at 0 and 360 give a
    // full turn instead of no motion.
    out[j].rotation = euler_xyz(sample_channel(clip.channels[j].rot, t, clip.duration, clip.loop));
    out[j].translation = sample_channel(clip.channels[j].pos, t, clip.duration, clip.loop);
  }
  return out;
}

std::array<Transform, kPartCount> solve_rig(const std::array<Transform, kJointCount>& joints) {
  std::array<Transform, kPartCount> world;
  // Every part starts at rest; the root keeps that place, as the joint loop writes parts 1 and up
  // only.
  for (std::size_t i = 0; i < kPartCount; ++i) world[i] = translation(R15_PARTS[i].rest);
  // Parts 1..15 are the moved parts of joints 0..14; each parent comes first.
  static const auto parents = [] {
    std::array<std::size_t, kJointCount> p{};
    // Each part0 must name a row of R15_PARTS, since the result is used without a test.
    for (std::size_t j = 0; j < kJointCount; ++j) p[j] = *part_index(R15_JOINTS[j].part0);
    return p;
  }();
  for (std::size_t j = 0; j < kJointCount; ++j) {
    const std::size_t p0 = parents[j];
    const std::size_t p1 = j + 1;
    const Vec3& pivot = R15_JOINTS[j].position;
    // Pivots and rest centres are both in character space. The chain goes from the parent's centre
    // to the pivot, applies the joint there, and goes on to the child's centre. With a joint at
    // rest the pivot cancels out and the child lands on its own rest centre.
    const Transform c0 = translation(minus(pivot, R15_PARTS[p0].rest));
    const Transform c1_inverse = translation(minus(R15_PARTS[p1].rest, pivot));
    world[p1] = compose(compose(compose(world[p0], c0), joints[j]), c1_inverse);
  }
  return world;
}

std::size_t frame_steps(const CheckedClip& clip) {
  const double n = std::round(static_cast<double>(clip.fps) * clip.duration);
  // At least one step, because bake_clip divides by this number. 30 fps over 1.25 s is 37.5, which
  // rounds to 38.
  return std::max<std::size_t>(1, static_cast<std::size_t>(n));
}

BakedClip bake_clip(const CheckedClip& clip) {
  BakedClip out;
  out.fps = clip.fps;
  out.duration = clip.duration;
  out.loop = clip.loop;
  out.priority = clip.priority;
  for (const auto& j : R15_JOINTS) {
    out.joint_names.emplace_back(j.name);
    out.moved_parts.emplace_back(j.part1);
  }
  for (std::size_t i = 1; i < kPartCount; ++i) out.world_parts.emplace_back(R15_PARTS[i].name);
  // 1. Key times of all channels.
  std::vector<double> times;
  for (const auto& c : clip.channels) {
    for (const auto& k : c.rot) times.push_back(k.time);
    for (const auto& k : c.pos) times.push_back(k.time);
  }
  std::sort(times.begin(), times.end());
  // Times less than 1e-6 after the last kept one are taken as the same key, so keys set together
  // on many joints are listed once.
  for (double t : times)
    if (out.key_times.empty() || t - out.key_times.back() >= 1e-6) out.key_times.push_back(t);
  // 2-3. Frames at i · duration / N.
  const std::size_t n = frame_steps(clip);
  out.frames.reserve(n + 1);
  for (std::size_t i = 0; i <= n; ++i) {
    // Computed from i instead of summed, so no error builds up towards the end. Both ends are
    // included: 38 steps over 1.25 s make 39 frames about 0.0329 s apart, slightly off the nominal
    // 1/30.
    const double t = static_cast<double>(i) * clip.duration / static_cast<double>(n);
    const auto joints = pose_at(clip, t);
    const auto world = solve_rig(joints);
    BakedFrame& f = out.frames.emplace_back();
    f.t = round5(t);
    f.local.reserve(kJointCount);
    f.world.reserve(kPartCount - 1);
    for (const auto& j : joints) f.local.push_back(pack(j));
    // The root is left out, in step with world_parts above; the two must keep the same order.
    for (std::size_t p = 1; p < kPartCount; ++p) f.world.push_back(pack(world[p]));
  }
  return out;
}

}  // namespace zelvador::animation_workshop
