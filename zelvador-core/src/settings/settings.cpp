/*
 * Keeps the application settings as one JSON text in the store and caches the last text read
 * beside the record decoded from it. read fills that cache, while read_now and read_now_text
 * answer from it and never decode stored text. Writes go through store_settings under mutex_ and
 * leave the cache alone, so the next read finds a different text and decodes it. cache_mutex_
 * guards the cached state and is taken inside mutex_ by modify, not the other way round.
 */
#include "settings/settings.hpp"

#include <fmt/format.h>

#include "store/store.hpp"
#include "util.hpp"

namespace zelvador::settings {

Settings::Settings(Store& store, Hooks hooks) : store_(store), hooks_(std::move(hooks)) {}

Result<AppSettings> Settings::read() {
  // Taken before the read: a write after it moves the version on, so the
  // text read is never kept under a version newer than itself.
  const auto version = store_.settings_version();
  auto stored = store_.get_setting(kAppSettingsKey);
  if (!stored) return fail(stored.error());
  if (!*stored) {
    std::lock_guard lock(cache_mutex_);
    absent_version_ = version;
    return AppSettings{};
  }
  {
    std::lock_guard lock(cache_mutex_);
    // The text decides here: when a write stored the same text again, the cached record still
    // holds and just its version moves on.
    if (cache_ && cache_->stored == **stored) {
      cache_->version = version;
      return cache_->record;
    }
  }
  // An unreadable text is left as it is; the next store keeps a copy first.
  auto read = codec::read_json<AppSettings>(**stored);
  AppSettings normalized = read ? read->normalize() : AppSettings{}.normalize();
  std::lock_guard lock(cache_mutex_);
  // Text that failed to decode is cached too, with the defaults as its record, so the same text is
  // not decoded again at the next read.
  cache_.emplace(Cached{std::move(**stored), normalized, std::nullopt, version});
  return normalized;
}

template <class F>
auto Settings::with_cache_now(F&& fn) -> std::optional<decltype(fn(static_cast<Cached*>(nullptr)))> {
  const auto version = store_.settings_version();
  if (version) {
    std::unique_lock lock(cache_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    if (absent_version_ == version) return fn(nullptr);
    if (cache_ && cache_->version == version) return fn(&*cache_);
  }
  auto stored = store_.try_get_setting(kAppSettingsKey);
  // The outer layer is empty when the store is busy, the next holds its error, and the innermost
  // is empty when no row exists.
  if (!stored || !*stored) return std::nullopt;
  std::unique_lock lock(cache_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  if (!**stored) {
    absent_version_ = version;
    return fn(nullptr);
  }
  // After a write of different text this gives nothing until read has decoded the new one.
  if (!cache_ || cache_->stored != ***stored) return std::nullopt;
  cache_->version = version;
  return fn(&*cache_);
}

std::optional<AppSettings> Settings::read_now() {
  return with_cache_now([](const Cached* c) { return c ? c->record : AppSettings{}; });
}

std::optional<std::string> Settings::read_now_text() {
  return with_cache_now([this](Cached* c) {
    if (!c) {
      if (!default_written_) default_written_ = codec::write_json(AppSettings{});
      return *default_written_;
    }
    if (!c->written) c->written = codec::write_json(c->record);
    return *c->written;
  });
}

Result<AppSettings> Settings::update(const AppSettings& settings) {
  std::lock_guard lock(mutex_);
  return store_settings(settings.normalize());
}

// The change runs with mutex_ held, which is not recursive, so it must not call update or modify.
// It edits a local copy, so its failure leaves the stored settings as they were.
Result<AppSettings> Settings::modify(const std::function<Result<void>(AppSettings&)>& change) {
  std::lock_guard lock(mutex_);
  auto current = read();
  if (!current) return fail(current.error());
  if (auto changed = change(*current); !changed) return fail(changed.error());
  return store_settings(current->normalize());
}

Result<AppSettings> Settings::store_settings(const AppSettings& s) {
  if (auto known = hooks_.check_provider(s.default_provider_id); !known) return fail(known.error());
  if (s.default_model.empty()) return fail(CoreError::invalid("choose a default model"));
  if (s.fallback_provider_id) {
    if (auto known = hooks_.check_provider(*s.fallback_provider_id); !known) return fail(known.error());
    if (s.fallback_model.empty()) return fail(CoreError::invalid("choose a model for the fallback provider"));
  }
  // This must come before put_setting, which replaces the unreadable text; if the copy fails,
  // nothing is overwritten.
  if (auto kept = keep_unreadable_text(); !kept) return fail(kept.error());
  if (auto stored = store_.put_setting(kAppSettingsKey, codec::write_json(s)); !stored) return fail(stored.error());
  hooks_.stored(s);
  return s;
}

Result<void> Settings::keep_unreadable_text() {
  auto stored = store_.get_setting(kAppSettingsKey);
  if (!stored) return fail(stored.error());
  if (!*stored) return {};
  auto read = codec::read_json<AppSettings>(**stored);
  if (read) return {};
  // One key per occurrence, so that an earlier copy is never written over.
  const std::string key = fmt::format("{}.unreadable.{}", kAppSettingsKey, util::now_rfc3339());
  if (auto copied = store_.put_setting(key, **stored); !copied) return fail(copied.error());
  if (hooks_.log_event)
    hooks_.log_event(fmt::format("kept unreadable settings under {} ({})", key, read.error().message));
  return {};
}

}  // namespace zelvador::settings
