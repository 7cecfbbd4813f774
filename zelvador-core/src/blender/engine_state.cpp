/*
 * Swaps in normalized settings and hands out copies under one mutex, dropping the cached runtime
 * version and features with each change.
 */
#include "blender/engine_state.hpp"

namespace zelvador::blender {

void BlenderEngineState::apply_settings(const BlenderSettings& settings) {
  BlenderSettings copy = normalize_blender_settings(settings);
  std::lock_guard lock(mutex_);
  settings_ = std::move(copy);
  runtime_version_.reset();
  runtime_features_.clear();
}

BlenderSettings BlenderEngineState::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

}  // namespace zelvador::blender
