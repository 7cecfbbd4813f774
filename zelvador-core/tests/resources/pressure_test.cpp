/*
 * Checks the plain functions behind the manager's decisions, without a manager, clock or probe. A
 * policy and a reading go into reserve_for(), and its result goes with the same reading into
 * pressure_level(). worker_budget() is handed a level directly, so its rows can pair any level
 * with any reading. Both tests are tables whose rows share no state, so rows can be added or moved
 * freely.
 */
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "resources/pressure.hpp"

namespace zelvador::resources {
namespace {

using test::machine;

// The reserve is 15 % of the total, rounded down: 2457 of 16384. It is raised to 1536 on small
// machines and capped at 6144 on large ones (65536 would give 9830); without a total it is 2048.
// Memory is HIGH below the reserve, CRITICAL below half and MEDIUM below twice. CPU can raise a
// level that memory leaves LOW: 75 % gives MEDIUM and 92 % HIGH.
TEST(Pressure, LevelsFollowMemoryThenCpu) {
  struct Case {
    std::optional<std::uint64_t> total, available;
    std::optional<float> cpu;
    // When set, this replaces the computed reserve: with 1000, the MEDIUM line drops to 2000 and
    // 3000 available is LOW instead of MEDIUM.
    std::optional<std::uint64_t> reserve_setting;
    std::uint64_t reserve;
    ResourcePressure level;
  };
  const Case cases[] = {
      {16384, 3000, 10, {}, 2457, ResourcePressure::Medium},  // below twice the reserve
      {16384, 2000, 10, {}, 2457, ResourcePressure::High},
      {16384, 1000, 10, {}, 2457, ResourcePressure::Critical},  // critical line 1228
      {16384, 5000, 10, {}, 2457, ResourcePressure::Low},
      {16384, 5000, 75, {}, 2457, ResourcePressure::Medium},
      {16384, 5000, 92, {}, 2457, ResourcePressure::High},
      {8192, 800, 10, {}, 1536, ResourcePressure::High},  // 1228 raised; 800 is above 768
      {65536, 60000, 10, {}, 6144, ResourcePressure::Low},
      {{}, {}, 95, {}, 2048, ResourcePressure::High},
      {{}, {}, 80, {}, 2048, ResourcePressure::Medium},
      {{}, 100, 10, {}, 2048, ResourcePressure::Low},  // no total: memory never decides
      {16384, 3000, {}, 1000, 1000, ResourcePressure::Low},
      {{}, 3000, {}, 1000, 1000, ResourcePressure::Low},  // a set reserve still needs both values
  };
  for (const auto& c : cases) {
    ResourcePolicy policy;
    policy.performance.reserve_ram_mb = c.reserve_setting;
    const auto s = machine(c.total, c.available, c.cpu);
    const Reserve r = reserve_for(policy, &s);
    EXPECT_EQ(r.mb, c.reserve) << c.total.value_or(0) << "/" << c.available.value_or(0);
    EXPECT_EQ(pressure_level(&s, r), c.level) << c.total.value_or(0) << "/" << c.available.value_or(0) << " cpu "
                                              << c.cpu.value_or(-1);
  }
  // Before the first reading there is no sample; both functions accept null, and the level is LOW.
  EXPECT_EQ(pressure_level(nullptr, reserve_for(ResourcePolicy{}, nullptr)), ResourcePressure::Low);
}

// The configured count comes from mode, CPUs, memory and Studio, or from the setting held between
// 1 and 6. The level then lowers the maximum: MEDIUM to 2, HIGH to half (6 to 3), CRITICAL to 1.
// Running heavy jobs are taken off as well, 3 - 2 = 1.
TEST(WorkerBudget, ConfiguredWorkersThenLevelThenHeavyJobs) {
  struct Case {
    const char* name;
    PerformanceMode mode;
    std::optional<std::uint64_t> configured;
    std::uint64_t cpus;
    std::optional<std::uint64_t> total, available;
    bool studio;
    ResourcePressure level;
    std::uint64_t heavy;
    std::uint64_t max, conf;
    // Set when the level really lowered the count: MEDIUM with two workers changes nothing and
    // gives none, nor do heavy jobs at LOW.
    std::optional<std::string> reason;
  };
  const std::string high = "HIGH resource pressure: Quorvane reduced local concurrency to keep your system responsive";
  const std::string critical =
      "CRITICAL memory pressure: heavy local tasks are paused until memory becomes available";
  const Case cases[] = {
      {"balanced 12 cpus with Studio", PerformanceMode::Balanced, {}, 12, 16384, 5000, true, ResourcePressure::Low, 0,
       3, 3, {}},
      {"two heavy jobs at LOW keep no reason", PerformanceMode::Balanced, {}, 12, 16384, 5000, true,
       ResourcePressure::Low, 2, 1, 3, {}},
      {"MEDIUM with three", PerformanceMode::Balanced, {}, 12, 16384, 5000, true, ResourcePressure::Medium, 0, 2, 3,
       "MEDIUM resource pressure"},
      {"MEDIUM with two has no reason", PerformanceMode::Balanced, {}, 4, {}, {}, false, ResourcePressure::Medium, 0,
       2, 2, {}},
      {"HIGH halves", PerformanceMode::Performance, {}, 12, {}, {}, true, ResourcePressure::High, 0, 3, 6, high},
      {"CRITICAL leaves one", PerformanceMode::Balanced, {}, 8, {}, {}, false, ResourcePressure::Critical, 0, 1, 4,
       critical},
      {"configured 9 is 6 whatever the rest", PerformanceMode::Eco, 9, 2, 16384, 400, true, ResourcePressure::Low, 0,
       6, 6, {}},
      {"configured 0 counts as 1", PerformanceMode::Eco, 0, 16, {}, {}, false, ResourcePressure::Low, 0, 1, 1, {}},
      {"eco with 8 cpus", PerformanceMode::Eco, {}, 8, {}, {}, false, ResourcePressure::Low, 0, 2, 2, {}},
      {"memory limits the base", PerformanceMode::Performance, {}, 16, 16384, 3157, false, ResourcePressure::Low, 0,
       2, 2, {}},
      {"performance keeps Studio's worker", PerformanceMode::Performance, {}, 4, {}, {}, true, ResourcePressure::Low,
       0, 3, 3, {}},
  };
  for (const auto& c : cases) {
    ResourcePolicy policy;
    policy.mode = c.mode;
    policy.max_agent_workers = c.configured;
    const auto s = machine(c.total, c.available, 10, c.cpus);
    const WorkerBudget b = worker_budget(policy, &s, c.level, c.studio, c.heavy, 0);
    EXPECT_EQ(b.max_agent_workers, c.max) << c.name;
    EXPECT_EQ(b.configured_agent_workers, c.conf) << c.name;
    EXPECT_EQ(b.reduction_reason, c.reason) << c.name;
  }
  // Without a reading the CPU count is unknown too, and Eco falls back to one worker.
  ResourcePolicy eco;
  eco.mode = PerformanceMode::Eco;
  EXPECT_EQ(worker_budget(eco, nullptr, ResourcePressure::Low, false, 0, 0).configured_agent_workers, 1u);
}

}  // namespace
}  // namespace zelvador::resources
