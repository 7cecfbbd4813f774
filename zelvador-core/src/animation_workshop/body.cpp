// The body checks, in the order their messages reach the report.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "animation_workshop/body.hpp"
#include "util.hpp"

namespace zelvador::animation_workshop {

namespace {

constexpr double kRestHipHeight = 2.392;
constexpr std::size_t kLowerTorso = 1;
constexpr std::size_t kUpperTorso = 2;

std::string studs(double v) { return fmt::format("{:.2f}", v); }
std::string degrees(double v) { return fmt::format("{:.0f}", v); }
std::string seconds(double v) { return fmt::format("{:.2f} s", v); }

Transform unpack(const Packed& p) { return Transform{Quat{p[3], p[4], p[5], p[6]}, {p[0], p[1], p[2]}}; }

// World transforms of parts 0..15 of a frame (the root part at rest).
std::array<Transform, kPartCount> frame_world(const BakedFrame& f) {
  std::array<Transform, kPartCount> w;
  w[0] = Transform{Quat{}, R15_PARTS[0].rest};
  for (std::size_t i = 1; i < kPartCount && i - 1 < f.world.size(); ++i) w[i] = unpack(f.world[i - 1]);
  return w;
}

struct Lowest {
  double y = std::numeric_limits<double>::infinity();
  std::size_t part = 1;
};

Lowest lowest_point(const std::array<Transform, kPartCount>& w) {
  Lowest out;
  for (std::size_t i = 1; i < kPartCount; ++i) {
    const Vec3& s = R15_PARTS[i].size;
    for (int c = 0; c < 8; ++c) {
      const Vec3 corner{(c & 1 ? 0.5 : -0.5) * s[0], (c & 2 ? 0.5 : -0.5) * s[1], (c & 4 ? 0.5 : -0.5) * s[2]};
      const double y = w[i].translation[1] + rotate(w[i].rotation, corner)[1];
      if (y < out.y) out = {y, i};
    }
  }
  return out;
}

bool moves(const std::vector<ChannelKey>& keys) {
  for (const auto& k : keys)
    for (double v : k.value)
      if (std::fabs(v) > 0.01) return true;
  return false;
}

void add(std::vector<ReportMessage>& list, std::string_view templ,
         std::vector<std::pair<std::string, std::string>> values) {
  list.push_back(fill_template(templ, std::move(values)));
}

}  // namespace

bool point_in_part(const R15Part& part, const Transform& world, const Vec3& point, double margin) {
  const Quat inv{-world.rotation.x, -world.rotation.y, -world.rotation.z, world.rotation.w};
  const Vec3 rel{point[0] - world.translation[0], point[1] - world.translation[1], point[2] - world.translation[2]};
  const Vec3 local = rotate(inv, rel);
  for (int a = 0; a < 3; ++a)
    if (!(std::fabs(local[a]) < part.size[a] / 2 - margin)) return false;
  return true;
}

AnimationReport check_body(const CheckedClip& clip, const BakedClip& baked) {
  AnimationReport r;
  r.duration = clip.duration;
  r.fps = clip.fps;
  r.frames = baked.frames.size();
  r.loop = clip.loop;
  r.priority = clip.priority;
  r.keys = clip.joint_keys;
  // 1. Joint lists.
  std::array<bool, kJointCount> animated{};
  for (std::size_t j = 0; j < kJointCount; ++j) {
    animated[j] = moves(clip.channels[j].rot) || moves(clip.channels[j].pos);
    (animated[j] ? r.animated_joints : r.still_joints).emplace_back(R15_JOINTS[j].name);
  }
  // 2. The reader's notes first.
  r.warnings = clip.notes;

  const std::size_t n = baked.frames.size();
  std::vector<std::array<Transform, kPartCount>> world(n);
  std::vector<Lowest> lowest(n);
  for (std::size_t f = 0; f < n; ++f) {
    world[f] = frame_world(baked.frames[f]);
    lowest[f] = lowest_point(world[f]);
  }
  const auto time_of = [&](std::size_t f) { return baked.frames[f].t; };

  // 3. Ground penetration.
  std::size_t below = 0;
  std::optional<std::size_t> deepest;
  for (std::size_t f = 0; f < n; ++f) {
    if (!(lowest[f].y < -0.15)) continue;
    ++below;
    if (!deepest || lowest[f].y < lowest[*deepest].y) deepest = f;
  }
  if (deepest)
    add(r.warnings,
        "{part} goes {depth} studs into the ground at {time} ({frames} frame(s) below ground): raise Root pos y there, "
        "or bend the legs less.",
        {{"part", std::string(R15_PARTS[lowest[*deepest].part].name)},
         {"depth", studs(-lowest[*deepest].y)},
         {"time", seconds(time_of(*deepest))},
         {"frames", std::to_string(below)}});
  // 4. Ground contact.
  if (n > 0) {
    bool touches = false;
    double smallest = std::numeric_limits<double>::infinity();
    for (const auto& l : lowest) {
      touches = touches || l.y <= 0.3;
      smallest = std::min(smallest, l.y);
    }
    if (!touches)
      add(r.warnings,
          "The character never touches the ground (its lowest point is {height} studs up): lower Root pos y, unless "
          "it is meant to float or fly.",
          {{"height", studs(smallest)}});
    else if (!clip.loop && lowest[0].y > 0.3)
      add(r.warnings, "It starts in the air ({height} studs up): a one-shot animation should start standing on the ground.",
          {{"height", studs(lowest[0].y)}});
  }
  // 5. Hips.
  if (n > 0) {
    std::size_t hi = 0, lo = 0;
    for (std::size_t f = 0; f < n; ++f) {
      const double y = world[f][kLowerTorso].translation[1];
      if (y >= world[hi][kLowerTorso].translation[1]) hi = f;
      if (y < world[lo][kLowerTorso].translation[1]) lo = f;
    }
    const double rise = world[hi][kLowerTorso].translation[1] - kRestHipHeight;
    if (rise > 0.2)
      add(r.facts, "The hips rise {height} studs at their highest, at {time}.",
          {{"height", studs(rise)}, {"time", seconds(time_of(hi))}});
    const double drop = kRestHipHeight - world[lo][kLowerTorso].translation[1];
    if (drop > 0.2)
      add(r.facts, "The hips drop {height} studs at their lowest (crouch), at {time}.",
          {{"height", studs(drop)}, {"time", seconds(time_of(lo))}});
    // 6. Travel.
    const Vec3& a = world[0][kLowerTorso].translation;
    const Vec3& b = world[n - 1][kLowerTorso].translation;
    const double travel = std::hypot(b[0] - a[0], b[2] - a[2]);
    if (travel > 0.3) {
      add(r.facts, "The body ends {distance} studs from where it started.", {{"distance", studs(travel)}});
      if (clip.loop)
        add(r.warnings, "A looping animation should end where it started: the character jumps back at each loop.", {});
    }
  }
  // Angles of every joint at every frame time.
  std::vector<std::array<Vec3, kJointCount>> angles(n);
  for (std::size_t f = 0; f < n; ++f)
    for (std::size_t j = 0; j < kJointCount; ++j)
      angles[f][j] = sample_channel(clip.channels[j].rot, time_of(f), clip.duration, clip.loop);
  // 7. Body turns.
  if (clip.channels[0].rot.size() > 1 && n > 0) {
    static constexpr std::string_view turns[3] = {
        "The body turns {angle}° about X (flip: + backwards, - forwards), from {from}° to {to}°.",
        "The body turns {angle}° about Y (spin: + to its left), from {from}° to {to}°.",
        "The body turns {angle}° about Z (cartwheel: + to its left), from {from}° to {to}°."};
    for (int axis = 0; axis < 3; ++axis) {
      double mn = angles[0][0][axis], mx = mn;
      for (const auto& a : angles) {
        mn = std::min(mn, a[0][axis]);
        mx = std::max(mx, a[0][axis]);
      }
      if (mx - mn > 20)
        add(r.facts, turns[axis], {{"angle", degrees(mx - mn)}, {"from", degrees(mn)}, {"to", degrees(mx)}});
    }
  }
  // 8. Joint ranges.
  for (std::size_t j = 0; j < kJointCount; ++j) {
    const auto& limits = R15_JOINTS[j].limits;
    if (!limits) continue;
    bool found = false;
    for (int axis = 0; axis < 3 && !found; ++axis) {
      const auto [lo, hi] = (*limits)[axis];
      for (std::size_t f = 0; f < n && !found; ++f) {
        const double v = angles[f][j][axis];
        if (v >= lo - 5 && v <= hi + 5) continue;
        found = true;
        add(r.warnings, "{joint} {axis} = {angle}° at {time}: a body only goes from {lo}° to {hi}° there.",
            {{"joint", std::string(R15_JOINTS[j].name)},
             {"axis", std::string(1, "xyz"[axis])},
             {"angle", degrees(v)},
             {"time", seconds(time_of(f))},
             {"lo", degrees(lo)},
             {"hi", degrees(hi)}});
      }
    }
  }
  // 9. Limbs through the torso.
  for (std::string_view limb : {"LeftHand", "RightHand", "LeftLowerArm", "RightLowerArm", "LeftFoot", "RightFoot"}) {
    const std::size_t p = *part_index(limb);
    std::optional<std::size_t> first, last;
    for (std::size_t f = 0; f < n; ++f) {
      const Vec3& c = world[f][p].translation;
      if (point_in_part(R15_PARTS[kUpperTorso], world[f][kUpperTorso], c, 0.15) ||
          point_in_part(R15_PARTS[kLowerTorso], world[f][kLowerTorso], c, 0.15)) {
        if (!first) first = f;
        last = f;
      }
    }
    if (first)
      add(r.warnings, "{limb} goes through the torso from {from} to {to}: move it out in front or to the side.",
          {{"limb", std::string(limb)}, {"from", seconds(time_of(*first))}, {"to", seconds(time_of(*last))}});
  }
  // 10. Legs crossing.
  for (const auto& [foot, leg] : {std::pair<std::string_view, std::string_view>{"LeftFoot", "RightLowerLeg"},
                                  {"RightFoot", "LeftLowerLeg"}}) {
    const std::size_t fp = *part_index(foot), lp = *part_index(leg);
    for (std::size_t f = 0; f < n; ++f) {
      if (!point_in_part(R15_PARTS[lp], world[f][lp], world[f][fp].translation, 0.1)) continue;
      add(r.warnings, "{foot} goes through {leg} at {time}: the legs cross.",
          {{"foot", std::string(foot)}, {"leg", std::string(leg)}, {"time", seconds(time_of(f))}});
      break;
    }
  }
  // 11. Speed, between consecutive frames.
  const double step = clip.duration / static_cast<double>(frame_steps(clip));
  for (std::size_t j = 1; j < kJointCount; ++j) {
    double fastest = -1;
    std::size_t at = 0;
    for (std::size_t f = 1; f < n; ++f) {
      const Packed& a = baked.frames[f - 1].local[j];
      const Packed& b = baked.frames[f].local[j];
      const double dot = std::fabs(a[3] * b[3] + a[4] * b[4] + a[5] * b[5] + a[6] * b[6]);
      const double angle = 2 * std::acos(std::min(dot, 1.0)) * 57.29577951308232;
      const double speed = angle / step;
      if (speed > fastest) {
        fastest = speed;
        at = f;
      }
    }
    if (fastest > 1800)
      add(r.warnings, "{joint} turns {speed}°/s at {time}: it snaps rather than moves; give it a few more frames or ease it.",
          {{"joint", std::string(R15_JOINTS[j].name)}, {"speed", degrees(fastest)}, {"time", seconds(time_of(at))}});
  }
  // 12. Tips.
  const std::size_t animated_count = r.animated_joints.size();
  const auto still = [&](std::size_t j) { return !animated[j]; };
  if (animated_count <= 3)
    add(r.tips, "Only a few joints move: a lively animation moves the whole body a little (chest, head, the other arm).",
        {});
  if (!(still(0) && animated_count < 5)) {
    if (still(2))
      add(r.tips, "The head never moves: let it lead or follow the motion (Neck), a few degrees are enough.", {});
    if (still(1)) add(r.tips, "The chest never moves: a little Waist turn or bend makes the body feel connected.", {});
  }
  const bool shoulder_moves = std::any_of(r.animated_joints.begin(), r.animated_joints.end(),
                                          [](const std::string& s) { return s.find("Shoulder") != std::string::npos; });
  if (shoulder_moves && still(5) && still(8))
    add(r.tips, "The wrists stay stiff: let the hands trail the arms by a few frames (overlapping action).", {});
  std::size_t channel_keys = 0;
  bool has_three = false;
  for (const auto& c : clip.channels) {
    channel_keys += c.rot.size() + c.pos.size();
    has_three = has_three || c.rot.size() + c.pos.size() >= 3;
  }
  if (!clip.loop && channel_keys > 0 && !has_three && clip.duration > 0.6)
    add(r.tips,
        "Every joint goes straight from one pose to another: add an anticipation before the main move and a settle "
        "after it.",
        {});
  return r;
}

int animation_motion_kind(std::string_view name) {
  const std::string lower = util::ascii_lower(name);
  static const std::pair<std::string_view, int> words[] = {
      {"walk", 1}, {"run", 2}, {"heavy", 4}, {"attack", 3}, {"bite", 3}, {"hit", 5},  {"hurt", 5},
      {"death", 6}, {"die", 6}, {"jump", 7},  {"fly", 8},    {"flap", 8}, {"roar", 9},
  };
  for (const auto& [w, kind] : words)
    if (lower.find(w) != std::string::npos) return kind;
  return 0;
}

}  // namespace zelvador::animation_workshop
