#include "store/store.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "store/gathered_file.hpp"
#include "store/log_record.hpp"
#include "store/schema.hpp"
#include "store/statement.hpp"
#include "util.hpp"

namespace zelvador {

using store::Db;
using store::execute;
using store::query_one;
using store::Row;

namespace {

namespace fs = std::filesystem;
using DbPtr = std::unique_ptr<Db, store::DbClose>;

// The engine takes the path's bytes as they are (on Linux a file name is
// bytes, not text), so a data folder whose name is not UTF-8 opens too;
// only a NUL, which no path holds, is refused. The log's frames go out in
// gathered runs: a large commit costs a write a run, not two a page.
Result<DbPtr> open_connection(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.find('\0') != std::string::npos)
    return fail(CoreError::db(DbError{SQLITE_CANTOPEN, "the database path is not valid Unicode text"}));
  sqlite3* handle = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(text.c_str(), &handle, flags, store::gathered_vfs(store::Gather::Log));
  DbPtr db(new Db(handle));
  if (rc != SQLITE_OK) {
    if (!handle) return fail(CoreError::db(DbError{rc, sqlite3_errstr(rc)}));
    // A file the disk has no room to make says only "unable to open
    // database file": the disk is asked.
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if ((rc & 0xff) == SQLITE_CANTOPEN &&
        (util::is_full_disk(sqlite3_system_errno(handle)) || util::has_no_free_entries(folder)))
      return fail(CoreError::db(DbError{rc, util::full_disk_text("the data folder", folder)}));
    return fail(store::engine_error(handle));
  }
  return db;
}

// A plain file path (not the engine's in-memory name or a URI).
bool is_file_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  return !text.empty() && text != ":memory:" && !text.starts_with("file:");
}

// A new database file is the user's alone from its first moment: the
// engine makes its log and index with the database file's mode.
void make_private_if_missing(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, util::kPrivateFileMode);
  if (fd >= 0) ::close(fd);
}

Result<std::int64_t> read_user_version(Db& db) {
  auto version = query_one(db, "PRAGMA user_version", {}, [](const Row& r) { return r.integer(0); });
  if (!version) return fail(version.error());
  return std::max<std::int64_t>(version->value_or(0), 0);
}

// Pages of the log past which a commit folds it into the database, as the
// engine's own default does.
constexpr int kAutoCheckpointPages = 1000;
constexpr int kBusyTimeoutMs = 5000;

// Folds the log into the database file as far as no other connection's
// read holds it back, waiting for none (a viewer may hold a read for
// hours); `truncate` empties the log file once all of it is in. Whether
// the whole log is in the file now.
bool fold_in_without_waiting(sqlite3* db, bool truncate) {
  if (truncate) sqlite3_busy_timeout(db, 0);
  int in_log = -1, folded = -1;
  const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE,
                                           &in_log, &folded);
  if (truncate) sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return rc == SQLITE_OK && in_log == folded;
}

// After every commit: the engine's checkpoint past its usual size, or while
// a generation is still to be folded into the file, then the record of the
// log. Setting this hook replaces the engine's own checkpointing hook, so
// it does that part too.
int on_commit(void* watch, sqlite3* db, const char*, int frames) {
  auto* w = static_cast<store::LogWatch*>(watch);
  if (frames >= kAutoCheckpointPages || (w && w->fold_owed)) {
    const bool whole = fold_in_without_waiting(db, false);
    if (w) w->fold_owed = w->fold_owed && !whole;
  }
  if (w) w->note_log();
  return SQLITE_OK;
}

Result<void> configure(Db& db, store::LogWatch* watch) {
  // The pragma answers with the mode now in force; only a failure matters.
  // The time-out first: the pragma reads the store, which a connection of
  // another process may hold for a moment.
  if (sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs) != SQLITE_OK) return fail(store::engine_error(db.handle()));
  auto wal = query_one(db, "PRAGMA journal_mode='WAL'", {}, [](const Row& r) { return r.text(0); });
  if (!wal) return fail(wal.error());
  sqlite3_wal_hook(db.handle(), on_commit, watch);
  // A checkpoint keeps the log from growing across runs; it may fail
  // harmlessly, and waits for no other program's read.
  (void)fold_in_without_waiting(db.handle(), true);
  return execute(db, "PRAGMA foreign_keys='ON'");
}

// Runs one step in its own transaction, so the version always names the
// last complete step and the next opening resumes after it. Foreign keys
// are off while it runs (they cannot change inside a transaction), so that
// a step that rebuilds a table cascades nothing from it; the step is kept
// only when it left no row without its parent that had one before.
Result<void> run_step(Db& db, std::size_t number, std::string_view sql) {
  if (auto off = execute(db, "PRAGMA foreign_keys='OFF'"); !off) return off;
  const auto keys_on = [&] { return execute(db, "PRAGMA foreign_keys='ON'"); };
  if (auto begun = execute(db, "BEGIN DEFERRED"); !begun) {
    (void)keys_on();
    return begun;
  }
  const auto orphans = [&] {
    return query_one(db, "SELECT count(*) FROM pragma_foreign_key_check", {}, [](const Row& r) { return r.integer(0); });
  };
  auto before = orphans();
  Result<void> applied = before ? Result<void>() : fail(before.error());
  if (applied) applied = store::execute_batch(db, std::string(sql));
  if (applied) applied = store::execute_batch(db, fmt::format("PRAGMA user_version={}", number));
  if (applied) {
    auto after = orphans();
    if (!after) applied = fail(after.error());
    else if (after->value_or(0) > before->value_or(0))
      applied = fail(CoreError::db(DbError{SQLITE_CONSTRAINT_FOREIGNKEY,
                                           fmt::format("migration step {} left rows without their parent", number)}));
  }
  if (!applied) {
    sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    (void)keys_on();
    return applied;
  }
  auto committed = execute(db, "COMMIT");
  if (!sqlite3_get_autocommit(db.handle())) sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  if (auto on = keys_on(); committed && !on) return on;
  return committed;
}

Result<void> migrate(Db& db, std::int64_t version) {
  for (auto n = static_cast<std::size_t>(version) + 1; n <= store::kMigrationSteps.size(); ++n)
    if (auto step = run_step(db, n, store::kMigrationSteps[n - 1]); !step) return step;
  return {};
}

// A new store's id: random, and drawn apart from the id source tests set,
// whose ids name the records they make.
std::string new_store_id() {
  std::string b = util::random_bytes(16);
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  const std::string h = util::hex(b);
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4), h.substr(20));
}

}  // namespace

Store::Store(DbPtr db, std::string file) : conn_(std::move(db)), file_(std::move(file)) {}

Store::~Store() {
  {
    auto lock = conn_.lock();
    // A connection a holder left by an exception closes with the process.
    if (!lock) return;
    (**lock).reset();
  }
  if (watch_) watch_->note_close();
}

Result<std::unique_ptr<Store>> Store::open(const std::filesystem::path& path, Opener opener) {
  std::unique_ptr<store::LogWatch> watch;
  // A connection opened beside another that holds the store (a command
  // beside a running Quorvane) leaves the record of its log to that one;
  // the writer keeps it whoever else reads the store, or its answered
  // writes would be taken for another's log after a kill.
  if (is_file_path(path) && (opener == Opener::Writer || !held_open(path))) {
    make_private_if_missing(path);
    watch = std::make_unique<store::LogWatch>();
    watch->database = path;
    watch->written = store::read_log_record(path);
    // Until this run's log says otherwise, the store is open: a log found
    // after it is not taken for one left by a clean close.
    if (watch->written && watch->written->closed) {
      store::LogRecord open_now = *watch->written;
      open_now.closed = false;
      if (store::write_log_record(path, open_now)) watch->written = std::move(open_now);
    }
  }
  auto db = open_connection(path);
  if (!db) return fail(db.error());
  if (auto configured = configure(**db, watch.get()); !configured) return fail(configured.error());
  if (watch) {
    auto identity = store::read_identity(**db);
    if (identity) watch->identity = std::move(*identity);
  }
  auto version = read_user_version(**db);
  if (!version) return fail(version.error());
  if (*version < kSchemaVersion) {
    if (auto migrated = migrate(**db, *version); !migrated) return fail(migrated.error());
  }
  const char* file = sqlite3_db_filename((*db)->handle(), "main");
  std::unique_ptr<Store> store(new Store(std::move(*db), file ? file : ""));
  store->watch_ = std::move(watch);
  if (struct stat st {}; file && *file && ::stat(file, &st) == 0) {
    store->file_device_ = st.st_dev;
    store->file_inode_ = st.st_ino;
  }
  return store;
}

Result<std::optional<Store::Identity>> Store::identity() {
  return locked([](Db& db) { return store::read_identity(db); });
}

Result<Store::Identity> Store::begin_generation(std::uint64_t at_least) {
  auto begun = locked([&](Db& db) -> Result<Identity> {
    return store::transaction(db, [&]() -> Result<Identity> {
      auto held = store::read_identity(db);
      if (!held) return fail(held.error());
      Identity next{*held ? (*held)->id : new_store_id(),
                    std::max(*held ? (*held)->generation : 0, at_least) + 1};
      if (auto written = store::write_identity(db, next); !written) return fail(written.error());
      if (auto marked = store::extend_lineage(db); !marked) return fail(marked.error());
      // The commit's record of the log names the generation it begins.
      if (watch_) watch_->identity = next;
      return next;
    });
  });
  if (!begun) {
    if (watch_) {
      auto held = identity();
      watch_->identity = held ? *held : std::nullopt;
    }
    return begun;
  }
  settings_version_.fetch_add(1, std::memory_order_acq_rel);
  // The file as it stands holds what the store is, as far as no other
  // program's read holds the log back; the rest goes in at a later commit.
  // Until then the log the record names holds it, and is read with it.
  (void)locked([&](Db& db) -> Result<void> {
    const bool whole = fold_in_without_waiting(db.handle(), true);
    if (watch_) watch_->fold_owed = !whole;
    return {};
  });
  return begun;
}

Result<std::optional<Store::Identity>> Store::identity_in_copy(const std::filesystem::path& path, Reading reading) {
  auto db = store::open_to_read(path, reading);
  if (!db) return fail(db.error());
  return store::read_identity(**db);
}

Result<std::vector<std::string>> Store::lineage() {
  return locked([](Db& db) { return store::read_lineage(db); });
}

Result<std::vector<std::string>> Store::lineage_in_copy(const std::filesystem::path& path, Reading reading) {
  auto db = store::open_to_read(path, reading);
  if (!db) return fail(db.error());
  return store::read_lineage(**db);
}

bool Store::held_open(const std::filesystem::path& path) { return store::log_in_use(path.native() + "-shm"); }

namespace {

// The name of the account of `uid`, or none when it has none.
std::optional<std::string> account_name(uid_t uid) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return std::string(found->pw_name);
  return std::nullopt;
}

// The account of `uid` as a sentence names it.
std::string account_shown(uid_t uid) {
  const auto name = account_name(uid);
  return name ? fmt::format("{} (uid {})", util::escape_control(*name), uid) : fmt::format("uid {}", uid);
}

}  // namespace

std::optional<CoreError> Store::not_the_users(const std::filesystem::path& path) {
  const uid_t me = ::geteuid();
  for (const char* beside : {"", "-wal", "-shm"}) {
    const std::filesystem::path file = path.native() + beside;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) continue;
    const std::string shown = util::path_utf8(file);
    if (st.st_uid != me) {
      return CoreError::db(DbError{
          SQLITE_PERM,
          fmt::format("{} belongs to {}, not to you ({}): Quorvane does not take another user's database for yours, "
                      "and has written nothing into it. If it is yours, make it yours alone (sudo chown {} {} and "
                      "chmod 600 {}); if not, move it out of the data folder. Then start Quorvane again.",
                      shown, account_shown(st.st_uid), account_shown(me),
                      util::escape_control(account_name(me).value_or(std::to_string(me))), shown, shown)});
    }
    if ((st.st_mode & 066) != 0) {
      const bool read = (st.st_mode & 044) != 0, write = (st.st_mode & 022) != 0;
      return CoreError::db(DbError{
          SQLITE_PERM,
          fmt::format("{} may be {} by other users than you ({}): it holds your projects and prompts, for you alone, "
                      "and Quorvane has written nothing into it. Make it yours alone (chmod 600 {}), then start "
                      "Quorvane again.",
                      shown, read && write ? "read and changed" : read ? "read" : "changed", account_shown(me),
                      shown)});
    }
  }
  return std::nullopt;
}

void Store::set_event_log(std::function<void(std::string_view text)> log) {
  if (auto lock = conn_.lock()) (***lock).set_event_log(std::move(log));
}

Result<void> Store::refuse_writes() {
  writes_refused_.store(true, std::memory_order_release);
  return locked([](Db& db) { return execute(db, "PRAGMA query_only = ON", {}); });
}

Result<Store::Stamp> Store::stamp() {
  return locked([](Db& db) { return store::stamp(db); });
}

Result<std::uint32_t> Store::schema_version() {
  return locked([](Db& db) -> Result<std::uint32_t> {
    auto version = read_user_version(db);
    if (!version) return fail(version.error());
    return static_cast<std::uint32_t>(*version);
  });
}

}  // namespace zelvador
