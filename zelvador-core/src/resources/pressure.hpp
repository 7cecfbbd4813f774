// The pure rules of the budget: the memory reserve, the pressure level of a
// reading, and the agent-worker budget. Integer arithmetic throughout.
#pragma once

#include <cstdint>

#include "platform/platform.hpp"
#include "resources/records.hpp"

namespace zelvador::resources {

struct Reserve {
  std::uint64_t mb = 2048;
  bool memory_rules = false;  // both memory values needed by the rules are known
};

// The automatic reserve: 15 % of the total, kept within 1536..6144; 2048
// when the total is unknown.
std::uint64_t automatic_reserve(std::optional<std::uint64_t> total_ram_mb);
// The reserve the policy gives for this reading (none: no reading yet).
Reserve reserve_for(const ResourcePolicy& policy, const platform::SystemSample* sample);
// LOW..CRITICAL for the reading; without memory rules CPU alone decides.
ResourcePressure pressure_level(const platform::SystemSample* sample, const Reserve& reserve);

// The configured and allowed agent workers with the reason of a reduction;
// the heavy-worker limit and the headroom are the caller's.
WorkerBudget worker_budget(const ResourcePolicy& policy, const platform::SystemSample* sample, ResourcePressure level,
                           bool studio_connected, std::uint64_t heavy_running, std::uint64_t reserved_runtime_mb);

// `a - b`, stopping at 0.
constexpr std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace zelvador::resources
