// The day's copy of the store: its pages copied by the engine's online
// backup from a connection of the copy's own, gathered into runs as they
// are written, then the new copy read once more, by its check and its
// digest side by side, while its pages go to the disk.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "sha256.hpp"
#include "store/gathered_file.hpp"
#include "store/log_record.hpp"
#include "store/statement.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace zelvador {

using store::Db;
using store::query_one;
using store::Row;

namespace {

// The system's error `err`; for a full disk, in the words that name the data
// folder `data_folder`, as the store's own writes do.
CoreError copy_io_error(int err, const std::filesystem::path& data_folder) {
  IoError e = IoError::from_errno(err);
  if (util::is_full_disk(err)) e.message = util::full_disk_text("the data folder", data_folder);
  return CoreError::io(std::move(e));
}

Result<void> sync_path(const std::filesystem::path& path, int flags, const std::filesystem::path& data_folder) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return fail(copy_io_error(err, data_folder));
  }
  ::close(fd);
  return {};
}

void start_writeback(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

void remove_copy(const std::filesystem::path& temp) {
  ::unlink(temp.c_str());
  for (const char* beside : {"-journal", "-wal", "-shm"}) ::unlink((temp.native() + beside).c_str());
}

// ---- the copy ----------------------------------------------------------------

// A copy reads the store mapped, the whole file (up to the engine's limit).
constexpr const char* kMapWholeStore = "PRAGMA mmap_size=2147418112";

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
  int open(const char* path, int flags, const char* vfs = nullptr) {
    return sqlite3_open_v2(path, &handle, flags | SQLITE_OPEN_NOMUTEX, vfs);
  }
  CoreError error(int rc) const {
    return handle ? store::engine_error(handle, data_folder) : CoreError::db(DbError{rc, sqlite3_errstr(rc)});
  }
};

// Whether the file at `path` is the one of `device` and `inode`.
bool is_file(const std::string& path, std::uint64_t device, std::uint64_t inode) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// Copies the database file `source` into the empty file `temp` page by page
// from a connection of its own, inside one read transaction of that
// connection: with the write-ahead log, writers go on meanwhile and the copy
// is the snapshot the transaction began with, never restarted by them. The
// file at `source` must be the store's own, of `device` and `inode`: one
// another program put in its place is not copied as the store.
Result<void> copy_pages(const std::string& source, const std::filesystem::path& temp, std::uint64_t device,
                        std::uint64_t inode) {
  const std::filesystem::path data_folder = std::filesystem::path(source).parent_path();
  const auto replaced = [&] {
    return fail(CoreError::db(DbError{
        SQLITE_CANTOPEN,
        fmt::format("{} is no longer the file Quorvane opened as its store (another was put in its place while "
                    "Quorvane ran), so no copy is made of it; start Quorvane again to be told what it found there",
                    util::path_utf8(source))}));
  };
  // Not even opened: a connection to another file would read the store's own log as that file's.
  if (!is_file(source, device, inode)) return replaced();
  Connection from(data_folder), to(data_folder);
  if (const int rc = from.open(source.c_str(), SQLITE_OPEN_READONLY); rc != SQLITE_OK) return fail(from.error(rc));
  sqlite3_busy_timeout(from.handle, 5000);
  // Pages read through a mapping cost no read call each.
  sqlite3_exec(from.handle, kMapWholeStore, nullptr, nullptr, nullptr);
  if (const int rc = to.open(temp.c_str(), SQLITE_OPEN_READWRITE, store::gathered_vfs(store::Gather::PagesAndLog));
      rc != SQLITE_OK)
    return fail(to.error(rc));
  // The copy is flushed once, after its check, before it takes its name.
  sqlite3_exec(to.handle, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  if (sqlite3_exec(from.handle, "BEGIN; SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(from.error(SQLITE_ERROR));
  if (!is_file(source, device, inode)) return replaced();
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
  // A run the engine could not write is this copy's failure, whenever it came.
  if (const int written = store::write_out_gathered(to.handle); written != SQLITE_OK)
    return fail(CoreError::db(DbError{written, sqlite3_errstr(written)}));
  return {};
}

// The SHA-256 of the whole file `fd` holds, read in large pieces from the
// start; an error when a read fails.
Result<std::string> digest_of(int fd) {
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  util::Sha256 sha;
  std::string piece(std::size_t{1} << 20, '\0');
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, piece.data(), piece.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(CoreError::io(IoError::from_errno(errno)));
    if (n == 0) break;
    sha.add(std::string_view(piece.data(), static_cast<std::size_t>(n)));
    at += n;
  }
  return sha.hex();
}

// The new copy's check and its digest: the engine's integrity check and the
// SHA-256 of its bytes, read side by side from the same new file (the
// pages are still in memory from being written), while they go to the disk.
Result<std::string> check_and_digest(const std::filesystem::path& temp, int fd) {
  start_writeback(fd);
  Result<std::string> digest = fail(CoreError::invalid("the digest was not taken"));
  std::exception_ptr failed;
  std::thread digesting([&] {
    try {
      digest = digest_of(fd);
    } catch (...) {
      failed = std::current_exception();
    }
  });
  auto checked = Store::check_copy(temp);
  digesting.join();
  if (failed) std::rethrow_exception(failed);
  if (!checked) return fail(checked.error());
  return digest;
}

}  // namespace

Result<std::optional<std::int64_t>> Store::number_in_copy(const std::filesystem::path& path, std::string_view sql,
                                                         Reading reading) {
  auto db = store::open_to_read(path, reading);
  if (!db) return fail(db.error());
  return query_one(**db, sql, {}, [](const Row& r) { return r.integer(0); });
}

Result<std::vector<std::string>> Store::texts_in_copy(const std::filesystem::path& path, std::string_view sql,
                                                     Reading reading) {
  auto db = store::open_to_read(path, reading);
  if (!db) return fail(db.error());
  return store::query(**db, sql, {}, [](const Row& r) { return r.text(0); });
}

Result<void> Store::check_copy(const std::filesystem::path& path) {
  auto opened = store::open_as_it_stands(path);
  if (!opened) return fail(opened.error());
  auto& db = *opened;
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

// The copy is the user's alone, as the database is, and whole or absent: it
// is made under a temporary name beside the destination, checked, flushed
// and only then put in place by a rename, so that a process killed at any
// moment leaves at most its temporary files (which the caller sweeps). The
// store's lock is not waited for: the pages are read by a connection of the
// copy's own, beside the store's answers.
Result<std::string> Store::backup(const std::filesystem::path& destination) {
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
  const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, util::kPrivateFileMode);
  if (fd < 0) return fail(copy_io_error(errno, data_folder));
  Result<std::string> digest = fail(CoreError::invalid("the copy was not made"));
  Result<void> copied = copy_pages(file_, temp, file_device_, file_inode_);
  if (copied) {
    digest = check_and_digest(temp, fd);
    if (!digest) copied = fail(digest.error());
  }
  if (copied && ::fsync(fd) != 0) copied = fail(copy_io_error(errno, data_folder));
  ::close(fd);
  if (copied) {
    // A destination made meanwhile is not replaced, unless it is still empty.
    int moved = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || (errno == EEXIST && taken))) moved = ::rename(temp.c_str(), destination.c_str());
    if (moved != 0)
      copied = fail(errno == EEXIST ? CoreError::db(DbError{SQLITE_ERROR, "output file already exists"})
                                    : copy_io_error(errno, data_folder));
  }
  if (!copied) {
    remove_copy(temp);
    return fail(copied.error());
  }
  // The rename itself outlives a power loss only once its folder is flushed.
  (void)sync_path(destination.parent_path().empty() ? std::filesystem::path(".") : destination.parent_path(),
                  O_RDONLY | O_DIRECTORY, data_folder);
  return digest;
}

}  // namespace zelvador
