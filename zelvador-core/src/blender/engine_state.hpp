// The 3D engine's state: where its files live and the settings it runs with,
// under its own lock. Changing the settings drops what was learned about the
// installed runtime so it is looked at afresh.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.hpp"

namespace zelvador::blender {

class BlenderEngineState {
 public:
  BlenderEngineState(std::filesystem::path data_dir, BlenderSettings settings)
      : data_dir_(std::move(data_dir)), settings_(normalize_blender_settings(std::move(settings))) {}

  // Keeps a copy of the section (blank path unset, keep-warm time 1..30) and
  // forgets the cached runtime information. Never fails.
  void apply_settings(const BlenderSettings& settings);
  BlenderSettings settings() const;
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  std::filesystem::path data_dir_;
  mutable std::mutex mutex_;
  BlenderSettings settings_;
  std::optional<std::string> runtime_version_;  // cached runtime information
  std::vector<std::string> runtime_features_;
};

}  // namespace zelvador::blender
