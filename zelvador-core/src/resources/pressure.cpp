/*
 * Turns one reading and the policy into a worker budget in three steps that the caller chains:
 * reserve_for() gives the memory to keep free, pressure_level() compares the reading with it, and
 * worker_budget() lowers the configured worker count by that level and by the heavy jobs running.
 * The functions keep no state, so equal inputs give equal answers. A missing reading or missing
 * memory values are ordinary input and lead to rules that look at the CPU alone.
 */
#include "resources/pressure.hpp"

#include <algorithm>

namespace zelvador::resources {

// 8192 MB gives 1228 and is raised to 1536, 16384 gives 2457, and 65536 gives 9830 and is cut to
// 6144.
std::uint64_t automatic_reserve(std::optional<std::uint64_t> total_ram_mb) {
  if (!total_ram_mb) return 2048;
  return std::clamp<std::uint64_t>(*total_ram_mb * 15 / 100, 1536, 6144);
}

// A reserve set by the user wins over the automatic one, but does not turn the memory rules on by
// itself: these also need the total for the critical line.
Reserve reserve_for(const ResourcePolicy& policy, const platform::SystemSample* sample) {
  const bool total = sample && sample->total_ram_mb;
  const bool available = sample && sample->available_ram_mb;
  if (policy.performance.reserve_ram_mb) return {*policy.performance.reserve_ram_mb, total && available};
  if (total) return {automatic_reserve(sample->total_ram_mb), available};
  return {2048, false};
}

ResourcePressure pressure_level(const platform::SystemSample* sample, const Reserve& reserve) {
  // An unknown CPU load counts as 0, so it never raises the level.
  const float cpu = sample && sample->cpu_usage_percent ? *sample->cpu_usage_percent : 0.0f;
  // Without memory values Critical cannot be reached, however high the load.
  if (!reserve.memory_rules) {
    if (cpu >= 92) return ResourcePressure::High;
    if (cpu >= 75) return ResourcePressure::Medium;
    return ResourcePressure::Low;
  }
  // Relies on reserve_for(): memory_rules set means a non-null sample with both values. A Reserve
  // built by hand must keep to that.
  const std::uint64_t avail = *sample->available_ram_mb;
  const std::uint64_t total = *sample->total_ram_mb;
  // With 16384 MB in total and a reserve of 2457 the line is max(819, 1228, 768) = 1228. Less than
  // that available is Critical, less than 2457 High, less than 4914 Medium.
  const std::uint64_t critical_line = std::max({total * 5 / 100, reserve.mb / 2, std::uint64_t{768}});
  // Tested first because the line can lie above a small reserve: with 16384 MB and a reserve of
  // 512 it is 819, and memory then goes from Medium straight to Critical.
  if (avail < critical_line) return ResourcePressure::Critical;
  if (avail < reserve.mb || cpu >= 92) return ResourcePressure::High;
  if (cpu >= 75 || avail < 2 * reserve.mb) return ResourcePressure::Medium;
  return ResourcePressure::Low;
}

namespace {

std::uint64_t configured_workers(const ResourcePolicy& policy, const platform::SystemSample* sample,
                                 bool studio_connected, std::uint64_t reserved_runtime_mb) {
  // A set number skips the memory and Studio rules below; 0 becomes 1 and 10 becomes 6.
  if (policy.max_agent_workers) return std::clamp<std::uint64_t>(*policy.max_agent_workers, 1, 6);
  const std::uint64_t n = sample ? std::max<std::uint64_t>(sample->cpu_logical_count, 1) : 1;
  std::uint64_t c = 1;
  // With 8 logical CPUs this gives 2, 4 and 6 workers for Eco, Balanced and Performance.
  switch (policy.mode) {
    case PerformanceMode::Eco: c = n < 8 ? 1 : 2; break;
    case PerformanceMode::Balanced: c = std::clamp<std::uint64_t>(n / 2, 1, 4); break;
    case PerformanceMode::Performance: c = std::clamp<std::uint64_t>(n - 1, 1, 6); break;
  }
  if (sample && sample->available_ram_mb) {
    // Subtracts the automatic reserve even when the policy sets its own; the set one acts through
    // the pressure level.
    const std::uint64_t free =
        sat_sub(sat_sub(*sample->available_ram_mb, automatic_reserve(sample->total_ram_mb)), reserved_runtime_mb);
    // One worker for each 350 MB left: 1143 MB allows 3. The count from the mode stays the upper
    // bound, and one worker remains even with nothing left.
    c = std::clamp<std::uint64_t>(free / 350, 1, c);
  }
  // Leaves one worker's share to Studio. The count is at least 1 here, so the subtraction cannot
  // wrap.
  if (studio_connected && policy.mode != PerformanceMode::Performance) c = std::max<std::uint64_t>(c - 1, 1);
  return c;
}

}  // namespace

WorkerBudget worker_budget(const ResourcePolicy& policy, const platform::SystemSample* sample, ResourcePressure level,
                           bool studio_connected, std::uint64_t heavy_running, std::uint64_t reserved_runtime_mb) {
  const std::uint64_t c = configured_workers(policy, sample, studio_connected, reserved_runtime_mb);
  std::uint64_t m = c;
  std::optional<std::string> reason;
  switch (level) {
    case ResourcePressure::Low: break;
    case ResourcePressure::Medium:
      // Takes one away but not below two, and never above the configured count: 4 gives 3, 2 stays
      // 2, 1 stays 1.
      m = std::min(std::max<std::uint64_t>(c - 1, 2), c);
      if (c > 2) reason = "MEDIUM resource pressure";
      break;
    case ResourcePressure::High:
      m = std::max<std::uint64_t>(c / 2, 1);
      reason = "HIGH resource pressure: Quorvane reduced local concurrency to keep your system responsive";
      break;
    case ResourcePressure::Critical:
      m = 1;
      reason = "CRITICAL memory pressure: heavy local tasks are paused until memory becomes available";
      break;
  }
  WorkerBudget b;
  // Each running heavy job takes one more worker, down to one: 3 with one heavy job gives 2, with
  // five gives 1. Taking the smaller of the two first keeps the unsigned subtraction from
  // wrapping.
  b.max_agent_workers = std::clamp<std::uint64_t>(m - std::min(m - 1, heavy_running), 1, c);
  b.configured_agent_workers = c;
  // A reason is passed on only with a real reduction. At Low the count can still drop because of
  // heavy jobs, and then no reason goes with it.
  if (b.max_agent_workers < c) b.reduction_reason = std::move(reason);
  return b;
}

}  // namespace zelvador::resources
