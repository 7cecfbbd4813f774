// Baking on the R15 rig and the body checks, compared at five decimals.
#include <gtest/gtest.h>

#include <cmath>

#include "animation_workshop/animation_workshop.hpp"

namespace zelvador::animation_workshop {
namespace {

using nlohmann::json;

CheckedClip checked(const json& clip) {
  auto r = read_clip(clip);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : CheckedClip{};
}

json keys_of(std::initializer_list<std::tuple<double, const char*, const char*, std::array<double, 3>>> keys) {
  json out = json::array();
  for (const auto& [t, joint, channel, v] : keys) out.push_back({{"time", t}, {"pose", {{joint, {{channel, v}}}}}});
  return out;
}

std::vector<std::string> texts(const std::vector<ReportMessage>& v) {
  std::vector<std::string> out;
  for (const auto& m : v) out.push_back(m.text);
  return out;
}

TEST(AnimationBaking, FramesAndChannelSampling) {
  const auto flip = checked({{"duration", 1.4}, {"keys", keys_of({{0, "Root", "rot", {0, 0, 0}}})}});
  const BakedClip b = bake_clip(flip);
  ASSERT_EQ(b.frames.size(), 43u);
  EXPECT_EQ(b.frames[1].t, round5(1.4 / 42));
  EXPECT_EQ(b.frames.back().t, 1.4);
  EXPECT_EQ(bake_clip(checked({{"duration", 0.1}, {"fps", 10}, {"keys", keys_of({{0, "Neck", "rot", {1, 0, 0}}})}}))
                .frames.size(),
            2u);

  // The loop wrap from the last key back to the first, with the last key's ease.
  std::vector<ChannelKey> wrap = {{0.2, {0, 0, 0}, Ease::Linear}, {0.8, {40, 0, 0}, Ease::Linear}};
  EXPECT_NEAR(sample_channel(wrap, 0.9, 1, true)[0], 40 - 0.25 * 40, 1e-9);
  EXPECT_NEAR(sample_channel(wrap, 1.0, 1, true)[0], 20, 1e-9);
  EXPECT_NEAR(sample_channel(wrap, 0.0, 1, true)[0], 20, 1e-9);
  EXPECT_EQ(sample_channel(wrap, 0.9, 1, false)[0], 40);
  EXPECT_EQ(sample_channel(wrap, 0.1, 1, false)[0], 0);
  // A spin ending on the start pose up to whole turns does not wrap back.
  std::vector<ChannelKey> spin = {{0, {0, 0, 0}, Ease::Linear}, {1, {0, 360, 0}, Ease::Linear}};
  EXPECT_NEAR(sample_channel(spin, 0.5, 1, true)[1], 180, 1e-9);
  EXPECT_EQ(sample_channel(spin, 1, 1, true)[1], 360);
  // Constant holds until the next key's time.
  std::vector<ChannelKey> hold = {{0, {0, 0, 0}, Ease::Constant}, {0.5, {10, 0, 0}, Ease::Linear}};
  EXPECT_EQ(sample_channel(hold, 0.4999, 1, false)[0], 0);
  EXPECT_EQ(sample_channel(hold, 0.5, 1, false)[0], 10);
  EXPECT_EQ(sample_channel({{0.3, {5, 6, 7}, Ease::Linear}}, 0.9, 1, true), (Vec3{5, 6, 7}));

  const struct {
    Ease ease;
    double x, y;
  } curves[] = {{Ease::In, 0.5, 0.125},     {Ease::Out, 0.5, 0.875}, {Ease::InOut, 0.25, 0.0625},
                {Ease::InOut, 0.75, 0.9375}, {Ease::Back, 1, 1},      {Ease::Elastic, 0, 0},
                {Ease::Bounce, 1, 1},        {Ease::Linear, 2, 1}};
  for (const auto& c : curves) EXPECT_NEAR(ease_curve(c.ease, c.x), c.y, 1e-12) << int(c.ease) << " " << c.x;
}

TEST(AnimationBaking, TheRigPlacesPartsFromTheJoints) {
  std::array<Transform, kJointCount> rest{};
  const auto world = solve_rig(rest);
  for (std::size_t i = 0; i < kPartCount; ++i)
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(world[i].translation[a], R15_PARTS[i].rest[a], 1e-12) << i;
  // Root pos up one stud raises every part but the root part.
  auto up = rest;
  up[0].translation = {0, 1, 0};
  const auto raised = solve_rig(up);
  EXPECT_NEAR(raised[0].translation[1], R15_PARTS[0].rest[1], 1e-12);
  for (std::size_t i = 1; i < kPartCount; ++i) EXPECT_NEAR(raised[i].translation[1], R15_PARTS[i].rest[1] + 1, 1e-12);
  // RightShoulder z 90 swings the arm out to the right about the shoulder's pivot.
  auto arm = rest;
  arm[6].rotation = euler_xyz({0, 0, 90});
  const auto side = solve_rig(arm);
  EXPECT_NEAR(side[9].translation[0], 0.972 + (4.039 - 2.327), 1e-9);
  EXPECT_NEAR(side[9].translation[1], 4.039 + (1.472 - 0.972), 1e-9);
  // Rx · Ry · Rz: z applied first.
  const Quat q = euler_xyz({90, 90, 0});
  const Vec3 v = rotate(q, {1, 0, 0});
  EXPECT_NEAR(v[0], 0, 1e-12);
  EXPECT_NEAR(v[1], 1, 1e-12);
  EXPECT_NEAR(v[2], 0, 1e-12);
}

json wave() {
  return {{"name", "Wave"},
          {"duration", 1},
          {"keys", keys_of({{0, "RightShoulder", "rot", {0, 0, 0}},
                            {0.5, "RightShoulder", "rot", {0, 0, 150}},
                            {1, "RightShoulder", "rot", {0, 0, 0}}})}};
}

TEST(AnimationBodyChecks, AQuietWaveHasNoProblemAndTwoTips) {
  const auto clip = checked(wave());
  const auto baked = bake_clip(clip);
  const auto r = check_body(clip, baked);
  EXPECT_EQ(r.frames, 31u);
  EXPECT_EQ(r.animated_joints, std::vector<std::string>{"RightShoulder"});
  EXPECT_EQ(r.still_joints.size(), 14u);
  EXPECT_TRUE(r.warnings.empty()) << testing::PrintToString(texts(r.warnings));
  EXPECT_TRUE(r.facts.empty());
  EXPECT_EQ(texts(r.tips),
            (std::vector<std::string>{
                "Only a few joints move: a lively animation moves the whole body a little (chest, head, the other arm).",
                "The wrists stay stiff: let the hands trail the arms by a few frames (overlapping action)."}));
  // The same clip twice gives the same report.
  const auto again = check_body(clip, bake_clip(clip));
  EXPECT_EQ(report_value(again), report_value(r));
}

TEST(AnimationBodyChecks, WarningsAndFactsOfTheMotion) {
  const struct {
    const char* what;
    json clip;
    std::vector<std::string> expected;  // texts found among facts, warnings and tips
    std::vector<std::string> absent = {};
  } cases[] = {
      {"standing", {{"duration", 1}, {"keys", keys_of({{0, "Root", "rot", {0, 0, 0}}})}},
       {"Only a few joints move: a lively animation moves the whole body a little (chest, head, the other arm)."},
       {"The head never moves: let it lead or follow the motion (Neck), a few degrees are enough."}},
      {"sunk",
       {{"duration", 1},
        {"keys", keys_of({{0, "Root", "pos", {0, 0, 0}}, {0.5, "Root", "pos", {0, -0.5, 0}}, {1, "Root", "pos", {0, -0.5, 0}}})}},
       {"LeftFoot goes 0.50 studs into the ground at 0.50 s (24 frame(s) below ground): raise Root pos y there, or "
        "bend the legs less."}},
      {"floating", {{"duration", 1}, {"keys", keys_of({{0, "Root", "pos", {0, 1, 0}}})}},
       {"The character never touches the ground (its lowest point is 1.00 studs up): lower Root pos y, unless it is "
        "meant to float or fly."},
       {"It starts in the air (1.00 studs up): a one-shot animation should start standing on the ground."}},
      {"starts up",
       {{"duration", 1}, {"keys", keys_of({{0, "Root", "pos", {0, 1, 0}}, {1, "Root", "pos", {0, 0, 0}}})}},
       {"It starts in the air (1.00 studs up): a one-shot animation should start standing on the ground."}},
      {"backflip",
       {{"duration", 1.4},
        {"keys", keys_of({{0, "Root", "rot", {0, 0, 0}}, {0.3, "Root", "rot", {0, 0, 0}}, {1.1, "Root", "rot", {360, 0, 0}}})}},
       {"The body turns 360° about X (flip: + backwards, - forwards), from 0° to 360°."}},
      {"elbow back",
       {{"duration", 1}, {"keys", keys_of({{0, "LeftElbow", "rot", {-20, 0, 0}}})}},
       {"LeftElbow x = -20° at 0.00 s: a body only goes from -10° to 160° there."}},
      {"elbow almost",
       {{"duration", 1}, {"keys", keys_of({{0, "LeftElbow", "rot", {-14, 0, 0}}})}},
       {},
       {"LeftElbow x = -14° at 0.00 s: a body only goes from -10° to 160° there."}},
      {"snap",
       {{"duration", 1},
        {"keys",
         json::array({{{"time", 0}, {"ease", "linear"}, {"pose", {{"Neck", {{"rot", {0, 0, 0}}}}}}},
                      {{"time", 0.4}, {"ease", "linear"}, {"pose", {{"Neck", {{"rot", {0, 0, 0}}}}}}},
                      {{"time", 0.43333333333333335}, {"pose", {{"Neck", {{"rot", {0, 90, 0}}}}}}}})}},
       {"Neck turns 2700°/s at 0.43 s: it snaps rather than moves; give it a few more frames or ease it."}},
      {"walks away",
       {{"duration", 1}, {"keys", keys_of({{0, "Root", "pos", {0, 0, 0}}, {1, "Root", "pos", {0, 0, -4}}})}},
       {"The body ends 4.00 studs from where it started."},
       {"A looping animation should end where it started: the character jumps back at each loop."}},
      {"hops",
       {{"duration", 1}, {"keys", keys_of({{0, "Root", "pos", {0, 0, 0}}, {0.5, "Root", "pos", {0, 2, 0}}, {1, "Root", "pos", {0, 0, 0}}})}},
       {"The hips rise 2.00 studs at their highest, at 0.50 s."}},
  };
  for (const auto& c : cases) {
    const auto clip = checked(c.clip);
    const auto r = check_body(clip, bake_clip(clip));
    std::vector<std::string> all = texts(r.facts);
    for (auto& t : texts(r.warnings)) all.push_back(t);
    for (auto& t : texts(r.tips)) all.push_back(t);
    for (const auto& e : c.expected)
      EXPECT_NE(std::find(all.begin(), all.end(), e), all.end()) << c.what << ": " << e << "\n"
                                                                  << testing::PrintToString(all);
    for (const auto& e : c.absent) EXPECT_EQ(std::find(all.begin(), all.end(), e), all.end()) << c.what << ": " << e;
  }
  EXPECT_EQ(animation_motion_kind("Heavy Attack"), 4);
  EXPECT_EQ(animation_motion_kind("Running"), 2);
  EXPECT_EQ(animation_motion_kind("idle"), 0);
}

}  // namespace
}  // namespace zelvador::animation_workshop
