#include "resources/resource_manager.hpp"

#include <algorithm>

namespace zelvador::resources {

std::unique_ptr<ResourceManager> ResourceManager::load(const std::filesystem::path& data_dir) {
  const auto folder = data_dir / "resources";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return std::unique_ptr<ResourceManager>(new ResourceManager(folder));
}

void ResourceManager::apply_performance_settings(const BudgetSettings& values) {
  BudgetSettings copy = values;
  if (copy.reserve_ram_mb) copy.reserve_ram_mb = std::clamp<std::uint64_t>(*copy.reserve_ram_mb, 512, 65536);
  std::lock_guard lock(mutex_);
  budget_ = copy;
}

BudgetSettings ResourceManager::budget() const {
  std::lock_guard lock(mutex_);
  return budget_;
}

BudgetSettings ResourceManager::from_settings(const AppSettings& s) {
  return BudgetSettings{s.team.max_concurrent, s.performance.reserve_ram_mb, s.performance.allow_heavy_background,
                        s.performance.pause_heavy_when_studio_busy, s.team.performance_mode};
}

}  // namespace zelvador::resources
