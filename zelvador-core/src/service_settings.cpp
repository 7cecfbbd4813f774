/*
 * Reads, checks and stores the application settings, then hands them to the resource manager and
 * the 3D engine state. Both writers take settings_mutex_ and end in store_settings, while the
 * plain read takes no lock.
 */
#include <fmt/format.h>

#include "blender/engine_state.hpp"
#include "resources/resource_manager.hpp"
#include "service.hpp"
#include "service_text.hpp"
#include "store/store.hpp"

namespace zelvador {

Result<AppSettings> Service::settings() {
  auto stored = store_->get_setting(kAppSettingsKey);
  if (!stored) return fail(stored.error());
  if (!*stored) return AppSettings{};
  // An unreadable text is left as it is; the next update replaces it.
  auto read = codec::read_json<AppSettings>(**stored);
  return read ? read->normalize() : AppSettings{}.normalize();
}

Result<AppSettings> Service::update_settings(const AppSettings& settings) {
  std::lock_guard lock(settings_mutex_);
  return store_settings(settings.normalize());
}

// The lock spans read, change and store, so two concurrent changes cannot overwrite each other. If
// `change` fails, nothing is stored.
Result<AppSettings> Service::modify_settings(const std::function<Result<void>(AppSettings&)>& change) {
  std::lock_guard lock(settings_mutex_);
  auto current = settings();
  if (!current) return fail(current.error());
  if (auto changed = change(*current); !changed) return fail(changed.error());
  return store_settings(current->normalize());
}

// The caller must hold settings_mutex_ and pass normalized settings. All checks precede the write,
// and the settings are applied only once stored, so a refused or failed update leaves the running
// parts as they were.
Result<AppSettings> Service::store_settings(const AppSettings& s) {
  if (auto known = providers().get(s.default_provider_id); !known) return fail(known.error());
  if (s.default_model.empty()) return fail(CoreError::invalid("choose a default model"));
  if (s.fallback_provider_id) {
    if (auto known = providers().get(*s.fallback_provider_id); !known) return fail(known.error());
    if (s.fallback_model.empty()) return fail(CoreError::invalid("choose a model for the fallback provider"));
  }
  if (auto stored = store_->put_setting(kAppSettingsKey, codec::write_json(s)); !stored) return fail(stored.error());
  resources_->apply_performance_settings(resources::ResourceManager::from_settings(s));
  blender_->apply_settings(s.blender);
  return s;
}

}  // namespace zelvador
