// The application settings: the record with its sections and their ranges,
// and the Settings object that reads, checks and stores it as one row of the
// settings table, one change at a time.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <string_view>

#include "error.hpp"
#include "settings/records.hpp"

namespace zelvador {
class Store;
}

namespace zelvador::settings {

// It keeps no copy of the settings: they are read from the store when needed.
class Settings {
 public:
  // What storing the settings takes from the rest of the system.
  struct Hooks {
    // `NotFound` "AI provider {id}" when no provider has the id.
    std::function<Result<void>(std::string_view provider_id)> check_provider;
    // Hands a record just stored to those that keep parts of it (the
    // resource budget, the 3D engine state).
    std::function<void(const AppSettings&)> stored;
    // Writes one line to the event log; none: nothing is logged.
    std::function<void(std::string_view text)> log_event;
  };

  Settings(Store& store, Hooks hooks);
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // The stored settings, normalised; the defaults when none are stored or the
  // stored text does not read. Fails only with the store's error.
  Result<AppSettings> read();
  // What read() gives, when that takes no wait: nothing while the store is
  // busy, on its error, or when the stored text is not the one read last.
  std::optional<AppSettings> read_now();
  // What read_now() gives, written as JSON text (the record's codec text).
  std::optional<std::string> read_now_text();
  // Normalises, validates and stores the whole record, then hands it to the
  // `stored` hook. Fails with `NotFound` "AI provider {id}", `Invalid`
  // "choose a default model" or "choose a model for the fallback provider",
  // or the store's error; nothing is stored then. Returns the record as stored.
  Result<AppSettings> update(const AppSettings& settings);
  // Reads the settings, applies `change` and stores them as update does,
  // with no other settings change in between.
  Result<AppSettings> modify(const std::function<Result<void>(AppSettings&)>& change);

 private:
  // Stores `settings` (already normalised) after the checks of an update.
  Result<AppSettings> store_settings(const AppSettings& settings);
  // Copies a stored text that does not read under a key of its own, so that
  // the write that follows does not lose the user's real settings.
  Result<void> keep_unreadable_text();

  Store& store_;
  Hooks hooks_;
  // Read-modify-write of the settings record, one caller at a time.
  std::mutex mutex_;
  // The last stored text read, its normalised record and that record
  // written (made at the first read_now_text): a read whose text is the same
  // skips decoding, normalising and writing it again. `version` is the
  // store's settings version when the text was last seen stored.
  struct Cached {
    std::string stored;
    AppSettings record;
    std::optional<std::string> written;
    std::optional<std::uint64_t> version;
  };
  // Runs `fn(Cached*)` under the cache's lock when the stored text is still
  // the cached one, taking no wait; nothing otherwise. `fn` gets null when
  // nothing is stored. While the store's settings version is the one the
  // cache was last seen at, the store is not asked again.
  template <class F>
  auto with_cache_now(F&& fn) -> std::optional<decltype(fn(static_cast<Cached*>(nullptr)))>;
  std::mutex cache_mutex_;
  std::optional<Cached> cache_;
  // The settings version at which nothing was stored.
  std::optional<std::uint64_t> absent_version_;
  // AppSettings{} written, for the answer while nothing is stored.
  std::optional<std::string> default_written_;
};

}  // namespace zelvador::settings
