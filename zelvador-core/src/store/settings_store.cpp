/*
 * Reads and upserts single rows of the settings table through locked or try_locked; a write also
 * raises settings_version_, whether or not it succeeded.
 */
#include "store/statement.hpp"
#include "store/store.hpp"

namespace zelvador {

using store::Db;
using store::Row;

Result<std::optional<std::string>> Store::get_setting(std::string_view key) {
  return locked([&](Db& db) {
    // A key with no row answers an empty optional, not an error.
    return store::query_one(db, "SELECT value FROM settings WHERE key = ?1", {key},
                            [](const Row& r) { return r.text(0); });
  });
}

// The outer optional is try_locked's own answer; inside it the Result carries a database failure,
// and the inner optional is empty when the key has no row.
std::optional<Result<std::optional<std::string>>> Store::try_get_setting(std::string_view key) {
  return try_locked([&](Db& db) {
    return store::query_one(db, "SELECT value FROM settings WHERE key = ?1", {key},
                            [](const Row& r) { return r.text(0); });
  });
}

Result<void> Store::put_setting(std::string_view key, std::string_view value) {
  auto written = locked([&](Db& db) {
    return store::execute(db,
                          "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
                          "                 ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                          {key, value});
  });
  // Also after a failure: whether anything changed is then not known.
  settings_version_.fetch_add(1, std::memory_order_acq_rel);
  return written;
}

}  // namespace zelvador
