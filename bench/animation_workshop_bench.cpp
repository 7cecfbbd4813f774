// The animation workshop's work on the largest clip an agent may send (30 s
// at 60 fps, 400 joint keys, 1,801 frames): reading and checking it, baking
// it on the R15 rig and the body checks, beside parsing the baked.json it
// yields with nlohmann::json, in one run.
#include <benchmark/benchmark.h>

#include <cmath>

#include "animation_workshop/animation_workshop.hpp"

namespace {

namespace anim = zelvador::animation_workshop;
using Json = nlohmann::json;

// 25 keys of 15 joints and 25 more of Root's position: 400 joint keys.
Json longest_clip() {
  Json keys = Json::array();
  for (int k = 0; k < 25; ++k) {
    const double t = k * 30.0 / 24;
    Json pose = Json::object();
    for (std::size_t j = 0; j < anim::kJointCount; ++j) {
      const double a = 20 * std::sin(k * 0.7 + static_cast<double>(j));
      pose[std::string(anim::R15_JOINTS[j].name)] = {{"rot", {a, a / 2, -a / 3}}};
    }
    keys.push_back({{"time", t}, {"ease", k % 2 ? "in_out" : "linear"}, {"pose", pose}});
    keys.push_back({{"time", t + 0.3 < 30 ? t + 0.3 : 29.9}, {"pose", {{"LowerTorso", {{"pos", {0, 0.2 * (k % 3), 0}}}}}}});
  }
  return {{"name", "Dance"}, {"duration", 30}, {"fps", 60}, {"loop", true}, {"keys", keys}};
}

const Json& clip() {
  static const Json c = longest_clip();
  return c;
}
const anim::CheckedClip& checked() {
  static const anim::CheckedClip c = *anim::read_clip(clip());
  return c;
}
const anim::BakedClip& baked() {
  static const anim::BakedClip b = anim::bake_clip(checked());
  return b;
}

void ReadClip(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(anim::read_clip(clip()));
}
void BakeClip(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(anim::bake_clip(checked()));
  state.counters["frames"] = static_cast<double>(baked().frames.size());
}
void CheckBody(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(anim::check_body(checked(), baked()));
}
void ReadBakeCheck(benchmark::State& state) {
  for (auto _ : state) {
    auto c = anim::read_clip(clip());
    auto b = anim::bake_clip(*c);
    benchmark::DoNotOptimize(anim::check_body(*c, b));
  }
}
// The reference: parsing the baked.json of the same clip.
void ParseBakedJson(benchmark::State& state) {
  const std::string text = zelvador::codec::write_json(baked());
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
  state.counters["bytes"] = static_cast<double>(text.size());
}

BENCHMARK(ReadClip)->Unit(benchmark::kMillisecond);
BENCHMARK(BakeClip)->Unit(benchmark::kMillisecond);
BENCHMARK(CheckBody)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadBakeCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseBakedJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
