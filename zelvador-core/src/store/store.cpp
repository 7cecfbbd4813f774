#include "store/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "store/schema.hpp"
#include "store/statement.hpp"
#include "util.hpp"

namespace zelvador {

using store::Db;
using store::execute;
using store::query_one;
using store::Row;

namespace {

using DbPtr = std::unique_ptr<Db, store::DbClose>;

Result<DbPtr> open_connection(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.find('\0') != std::string::npos || util::lossy_utf8(text) != text)
    return fail(CoreError::db(DbError{SQLITE_CANTOPEN, "the database path is not valid Unicode text"}));
  sqlite3* handle = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(text.c_str(), &handle, flags, nullptr);
  DbPtr db(new Db(handle));
  if (rc != SQLITE_OK) {
    if (!handle) return fail(CoreError::db(DbError{rc, sqlite3_errstr(rc)}));
    return fail(store::engine_error(handle));
  }
  return db;
}

Result<std::int64_t> read_user_version(Db& db) {
  auto version = query_one(db, "PRAGMA user_version", {}, [](const Row& r) { return r.integer(0); });
  if (!version) return fail(version.error());
  return std::max<std::int64_t>(version->value_or(0), 0);
}

Result<void> configure(Db& db) {
  // The pragma answers with the mode now in force; only a failure matters.
  auto wal = query_one(db, "PRAGMA journal_mode='WAL'", {}, [](const Row& r) { return r.text(0); });
  if (!wal) return fail(wal.error());
  if (sqlite3_busy_timeout(db.handle(), 5000) != SQLITE_OK) return fail(store::engine_error(db.handle()));
  // A checkpoint keeps the log from growing across runs; it may fail harmlessly.
  (void)execute(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  return execute(db, "PRAGMA foreign_keys='ON'");
}

// Runs one step in its own transaction, so the version always names the
// last complete step and the next opening resumes after it.
Result<void> run_step(Db& db, std::size_t number, std::string_view sql) {
  if (auto begun = execute(db, "BEGIN DEFERRED"); !begun) return begun;
  auto applied = store::execute_batch(db, std::string(sql));
  if (applied) applied = store::execute_batch(db, fmt::format("PRAGMA user_version={}", number));
  if (!applied) {
    sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    return applied;
  }
  auto committed = execute(db, "COMMIT");
  if (!sqlite3_get_autocommit(db.handle())) sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  return committed;
}

Result<void> migrate(Db& db, std::int64_t version) {
  for (auto n = static_cast<std::size_t>(version) + 1; n <= store::kMigrationSteps.size(); ++n)
    if (auto step = run_step(db, n, store::kMigrationSteps[n - 1]); !step) return step;
  return {};
}

}  // namespace

Result<std::unique_ptr<Store>> Store::open(const std::filesystem::path& path) {
  auto db = open_connection(path);
  if (!db) return fail(db.error());
  if (auto configured = configure(**db); !configured) return fail(configured.error());
  auto version = read_user_version(**db);
  if (!version) return fail(version.error());
  if (*version < kSchemaVersion) {
    if (auto migrated = migrate(**db, *version); !migrated) return fail(migrated.error());
  }
  return std::unique_ptr<Store>(new Store(std::move(*db)));
}

// The copy is the user's alone, as the database is: a new one starts as an
// empty 0600 file that the copy fills (a file already there, the copy refuses
// unless it is empty).
Result<void> Store::backup(const std::filesystem::path& destination) {
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, util::kPrivateFileMode);
  const bool made = fd >= 0;
  if (made) ::close(fd);
  auto copied =
      locked([&](Db& db) { return execute(db, "VACUUM INTO ?1", {std::string_view(destination.native())}); });
  if (!copied && made) ::unlink(destination.c_str());
  if (copied) (void)::chmod(destination.c_str(), util::kPrivateFileMode);
  return copied;
}

Result<void> Store::refuse_writes() {
  writes_refused_.store(true, std::memory_order_release);
  return locked([](Db& db) { return execute(db, "PRAGMA query_only = ON", {}); });
}

Result<std::uint32_t> Store::schema_version() {
  return locked([](Db& db) -> Result<std::uint32_t> {
    auto version = read_user_version(db);
    if (!version) return fail(version.error());
    return static_cast<std::uint32_t>(*version);
  });
}

}  // namespace zelvador
