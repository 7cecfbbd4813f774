#include "store/store.hpp"

#include <fcntl.h>
#include <stdio.h>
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

// The engine takes the path's bytes as they are (on Linux a file name is
// bytes, not text), so a data folder whose name is not UTF-8 opens too;
// only a NUL, which no path holds, is refused.
Result<DbPtr> open_connection(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.find('\0') != std::string::npos)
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
  const char* file = sqlite3_db_filename((*db)->handle(), "main");
  return std::unique_ptr<Store>(new Store(std::move(*db), file ? file : ""));
}

namespace {

// A copy and its check read the whole file: mapped, up to 256 MiB of it.
constexpr const char* kMapPages = "PRAGMA mmap_size=268435456";

// The path as an SQLite URI's path: every byte outside the unreserved set
// percent-encoded, so that "?", "#" and "%" in a folder name stay the path's.
std::string uri_path(const std::filesystem::path& path) {
  std::string out;
  for (const unsigned char c : path.native()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '.' || c == '-' || c == '_' || c == '~';
    if (plain) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The system's error `err`; for a full disk, in the words that name the data
// folder `data_folder`, as the store's own writes do.
CoreError io_error(int err, const std::filesystem::path& data_folder) {
  IoError e = IoError::from_errno(err);
  if (util::is_full_disk(err)) e.message = util::full_disk_text("the data folder", data_folder);
  return CoreError::io(std::move(e));
}

Result<void> sync_path(const std::filesystem::path& path, int flags, const std::filesystem::path& data_folder) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return fail(io_error(err, data_folder));
  }
  ::close(fd);
  return {};
}

void start_writeback(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  ::close(fd);
}

void remove_copy(const std::filesystem::path& temp) {
  ::unlink(temp.c_str());
  for (const char* beside : {"-journal", "-wal", "-shm"}) ::unlink((temp.native() + beside).c_str());
}

// The database file at `path` opened to be read as it stands: no journal is
// played back, nothing is written.
Result<DbPtr> open_as_it_stands(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.find('\0') != std::string::npos)
    return fail(CoreError::db(DbError{SQLITE_CANTOPEN, "the database path is not valid Unicode text"}));
  const std::string uri = "file:" + uri_path(path) + "?immutable=1";
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  DbPtr db(new Db(handle));
  if (rc != SQLITE_OK) {
    if (!handle) return fail(CoreError::db(DbError{rc, sqlite3_errstr(rc)}));
    return fail(store::engine_error(handle));
  }
  sqlite3_exec(handle, kMapPages, nullptr, nullptr, nullptr);
  return db;
}

}  // namespace

Result<std::optional<std::int64_t>> Store::number_in_copy(const std::filesystem::path& path, std::string_view sql) {
  auto db = open_as_it_stands(path);
  if (!db) return fail(db.error());
  return query_one(**db, sql, {}, [](const Row& r) { return r.integer(0); });
}

Result<void> Store::check_copy(const std::filesystem::path& path) {
  auto opened = open_as_it_stands(path);
  if (!opened) return fail(opened.error());
  DbPtr& db = *opened;
  const auto broken = [](std::string why) { return fail(CoreError::db(DbError{SQLITE_CORRUPT, std::move(why)})); };
  // An empty file reads as an empty database: a copy that was never written.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size == 0) return broken("the copy is empty");
  auto lines = store::query(*db, "PRAGMA integrity_check", {}, [](const Row& r) { return r.text(0); });
  if (!lines) return fail(lines.error());
  if (lines->size() != 1 || lines->front() != "ok")
    return broken("the copy failed its integrity check: " + (lines->empty() ? std::string("no answer") : lines->front()));
  // Its pages, as its header counts them, are all there.
  const auto number = [&](std::string_view sql) {
    return query_one(*db, sql, {}, [](const Row& r) { return r.integer(0); });
  };
  auto pages = number("PRAGMA page_count");
  auto page_size = number("PRAGMA page_size");
  if (!pages || !page_size) return fail(!pages ? pages.error() : page_size.error());
  if (pages->value_or(0) * page_size->value_or(0) != st.st_size) return broken("the copy is cut short");
  return {};
}

bool Store::unreadable(const CoreError& error) {
  if (error.kind() != ErrorKind::Db) return false;
  const int primary = error.db_error().code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

namespace {

// Pages copied per step; the copy reads one snapshot, so steps only keep
// each call of the engine short.
constexpr int kBackupStepPages = 1024;

// A connection of the copy's own, closed with it; a full disk is named by
// `data_folder` (the database's own folder, wherever the copy goes).
struct Connection {
  sqlite3* handle = nullptr;
  std::filesystem::path data_folder;
  explicit Connection(std::filesystem::path folder) : data_folder(std::move(folder)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { sqlite3_close_v2(handle); }
  int open(const char* path, int flags) { return sqlite3_open_v2(path, &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr); }
  CoreError error(int rc) const {
    return handle ? store::engine_error(handle, data_folder) : CoreError::db(DbError{rc, sqlite3_errstr(rc)});
  }
};

// Copies the database file `source` into the empty file `temp` page by page
// from a connection of its own, inside one read transaction of that
// connection: with the write-ahead log, writers go on meanwhile and the copy
// is the snapshot the transaction began with, never restarted by them.
Result<void> copy_pages(const std::string& source, const std::filesystem::path& temp) {
  const std::filesystem::path data_folder = std::filesystem::path(source).parent_path();
  Connection from(data_folder), to(data_folder);
  if (const int rc = from.open(source.c_str(), SQLITE_OPEN_READONLY); rc != SQLITE_OK) return fail(from.error(rc));
  sqlite3_busy_timeout(from.handle, 5000);
  // Pages read through a mapping cost no read call each.
  sqlite3_exec(from.handle, kMapPages, nullptr, nullptr, nullptr);
  if (const int rc = to.open(temp.c_str(), SQLITE_OPEN_READWRITE); rc != SQLITE_OK) return fail(to.error(rc));
  // The copy is flushed once, after its check, before it takes its name.
  sqlite3_exec(to.handle, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  if (sqlite3_exec(from.handle, "BEGIN; SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(from.error(SQLITE_ERROR));
  sqlite3_backup* backup = sqlite3_backup_init(to.handle, "main", from.handle, "main");
  if (!backup) return fail(to.error(SQLITE_ERROR));
  int rc = SQLITE_OK;
  while ((rc = sqlite3_backup_step(backup, kBackupStepPages)) == SQLITE_OK) {
  }
  sqlite3_backup_finish(backup);
  sqlite3_exec(from.handle, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_DONE) return fail(to.error(rc));
  // The pages came with the database's write-ahead-log mark; the copy is a
  // file that stands alone, in the rollback journal's mode.
  if (sqlite3_exec(to.handle, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(to.error(SQLITE_ERROR));
  return {};
}

}  // namespace

// The copy is the user's alone, as the database is, and whole or absent: it
// is made under a temporary name beside the destination, checked, flushed
// and only then put in place by a rename, so that a process killed at any
// moment leaves at most its temporary files (which the caller sweeps). The
// store's lock is not waited for: the pages are read by a connection of the
// copy's own, beside the store's answers.
Result<void> Store::backup(const std::filesystem::path& destination) {
  // The copy never waits for the lock: a holder now is no poisoned mark.
  if (const auto attempt = conn_.try_lock(); !attempt.busy && !attempt.lock)
    return fail(CoreError::invalid("database lock poisoned"));
  if (file_.empty()) return fail(CoreError::db(DbError{SQLITE_MISUSE, "the database has no file to copy"}));
  struct stat st {};
  const bool taken = ::lstat(destination.c_str(), &st) == 0;
  // As VACUUM INTO did: an empty file may be filled, anything else is refused.
  if (taken && !(S_ISREG(st.st_mode) && st.st_size == 0))
    return fail(CoreError::db(DbError{SQLITE_ERROR, "output file already exists"}));
  const std::filesystem::path temp =
      destination.parent_path() /
      fmt::format(".{}.zelvador-{}.tmp", util::path_utf8(destination.filename()), util::new_uuid());
  const std::filesystem::path data_folder = std::filesystem::path(file_).parent_path();
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, util::kPrivateFileMode);
  if (fd < 0) return fail(io_error(errno, data_folder));
  ::close(fd);
  auto copied = copy_pages(file_, temp);
  // The copy's pages go to the disk while it is checked; the flush below
  // then waits for what is left.
  if (copied) start_writeback(temp);
  if (copied) copied = check_copy(temp);
  if (copied) copied = sync_path(temp, O_RDONLY, data_folder);
  if (copied) {
    // A destination made meanwhile is not replaced, unless it is still empty.
    int moved = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || (errno == EEXIST && taken))) moved = ::rename(temp.c_str(), destination.c_str());
    if (moved != 0)
      copied = fail(errno == EEXIST ? CoreError::db(DbError{SQLITE_ERROR, "output file already exists"})
                                    : io_error(errno, data_folder));
  }
  if (!copied) {
    remove_copy(temp);
    return copied;
  }
  (void)::chmod(destination.c_str(), util::kPrivateFileMode);
  // The rename itself outlives a power loss only once its folder is flushed.
  (void)sync_path(destination.parent_path().empty() ? std::filesystem::path(".") : destination.parent_path(),
                  O_RDONLY | O_DIRECTORY, data_folder);
  return {};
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
