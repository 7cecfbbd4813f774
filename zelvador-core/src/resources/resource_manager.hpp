// The resource budget of background work: the performance settings the job
// scheduler obeys, kept under the manager's own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "settings/settings.hpp"

namespace zelvador::resources {

// The five settings values the budget uses.
struct BudgetSettings {
  std::optional<std::uint64_t> max_concurrent;
  std::optional<std::uint64_t> reserve_ram_mb;  // clamped to 512..65536 when set
  bool allow_heavy_background = true;
  bool pause_heavy_when_studio_busy = true;
  PerformanceMode performance_mode = PerformanceMode::Balanced;
  bool operator==(const BudgetSettings&) const = default;
};

class ResourceManager {
 public:
  // The manager for `data_dir`: creates its `resources` folder (a failure is
  // ignored: the budget then works from memory alone). Never fails.
  static std::unique_ptr<ResourceManager> load(const std::filesystem::path& data_dir);

  // Stores the budget values taken from the settings. Never fails.
  void apply_performance_settings(const BudgetSettings& values);
  // The values in force.
  BudgetSettings budget() const;

  // The five values of `settings` that the budget takes.
  static BudgetSettings from_settings(const AppSettings& settings);

 private:
  explicit ResourceManager(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  BudgetSettings budget_;
};

}  // namespace zelvador::resources
