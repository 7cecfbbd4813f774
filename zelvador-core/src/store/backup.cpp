// The day's copy of the store: its pages copied by the engine's online
// backup from a connection of the copy's own, gathered into runs as they
// are written, then the new copy read once more, by its check and its
// digest side by side, while its pages go to the disk.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "sha256.hpp"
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

// ---- the copy's file: its pages gathered into runs ---------------------------

// The engine writes a copy page by page; gathered into runs of up to 64 KiB
// (the engine's own file writes take less than 128 KiB at once), a copy of
// many pages costs a system call per run. A run goes to the file before
// anything else is asked of it, so what the engine reads is what it wrote;
// the first failure to write one sticks and is answered by kFlushed.
constexpr std::size_t kRunBytes = 64 * 1024;
// The file control that writes out the run and answers the first failure.
constexpr int kFlushed = 0x5a17;

struct GatheredFile {
  sqlite3_file base;
  sqlite3_file* real;
  std::string* run;
  sqlite3_int64 at;
  int failed;
};

sqlite3_vfs* engine_vfs() { return sqlite3_vfs_find(nullptr); }
sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<GatheredFile*>(f)->real; }

int write_run(GatheredFile* f) {
  if (!f->run || f->run->empty()) return f->failed;
  const int rc = f->real->pMethods->xWrite(f->real, f->run->data(), static_cast<int>(f->run->size()), f->at);
  f->run->clear();
  if (rc != SQLITE_OK && f->failed == SQLITE_OK) f->failed = rc;
  return rc;
}
int flushed(sqlite3_file* f) {
  auto* g = reinterpret_cast<GatheredFile*>(f);
  if (!g->run) return SQLITE_OK;
  const int rc = write_run(g);
  return rc != SQLITE_OK ? rc : g->failed;
}

int gathered_close(sqlite3_file* f) {
  auto* g = reinterpret_cast<GatheredFile*>(f);
  const int rc = flushed(f);
  const int closed = g->real->pMethods ? g->real->pMethods->xClose(g->real) : SQLITE_OK;
  delete g->run;
  sqlite3_free(g->real);
  return rc != SQLITE_OK ? rc : closed;
}
int gathered_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  if (const int rc = flushed(f); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xRead(real_of(f), out, n, at);
}
int gathered_write(sqlite3_file* f, const void* bytes, int n, sqlite3_int64 at) {
  auto* g = reinterpret_cast<GatheredFile*>(f);
  if (!g->run) return g->real->pMethods->xWrite(g->real, bytes, n, at);
  const auto size = static_cast<std::size_t>(n);
  const bool follows = !g->run->empty() && at == g->at + static_cast<sqlite3_int64>(g->run->size()) &&
                       g->run->size() + size <= kRunBytes;
  if (!follows) {
    if (const int rc = write_run(g); rc != SQLITE_OK) return rc;
    if (size > kRunBytes) return g->real->pMethods->xWrite(g->real, bytes, n, at);
    g->at = at;
  }
  g->run->append(static_cast<const char*>(bytes), size);
  return SQLITE_OK;
}
int gathered_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (const int rc = flushed(f); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int gathered_sync(sqlite3_file* f, int flags) {
  if (const int rc = flushed(f); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int gathered_size(sqlite3_file* f, sqlite3_int64* size) {
  if (const int rc = flushed(f); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int gathered_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int gathered_unlock(sqlite3_file* f, int level) {
  const int rc = flushed(f);
  const int unlocked = real_of(f)->pMethods->xUnlock(real_of(f), level);
  return rc != SQLITE_OK ? rc : unlocked;
}
int gathered_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int gathered_control(sqlite3_file* f, int op, void* arg) {
  const int rc = flushed(f);
  if (op == kFlushed) return rc;
  if (rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int gathered_sector(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int gathered_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int gathered_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  if (const int rc = flushed(f); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int gathered_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void gathered_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int gathered_shm_unmap(sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); }
int gathered_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  if (const int rc = flushed(f); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xFetch(real_of(f), at, n, out);
}
int gathered_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return real_of(f)->pMethods->xUnfetch(real_of(f), at, p); }

const sqlite3_io_methods kGatheredMethods = {
    3,
    gathered_close,
    gathered_read,
    gathered_write,
    gathered_truncate,
    gathered_sync,
    gathered_size,
    gathered_lock,
    gathered_unlock,
    gathered_reserved,
    gathered_control,
    gathered_sector,
    gathered_device,
    gathered_shm_map,
    gathered_shm_lock,
    gathered_shm_barrier,
    gathered_shm_unmap,
    gathered_fetch,
    gathered_unfetch,
};

int gathered_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  auto* g = reinterpret_cast<GatheredFile*>(file);
  std::memset(g, 0, sizeof *g);
  sqlite3_vfs* real_vfs = engine_vfs();
  g->real = static_cast<sqlite3_file*>(sqlite3_malloc(real_vfs->szOsFile));
  if (!g->real) return SQLITE_NOMEM;
  std::memset(g->real, 0, static_cast<std::size_t>(real_vfs->szOsFile));
  const int rc = real_vfs->xOpen(real_vfs, name, g->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    // The engine closes a file whose open failed only when it has methods.
    if (g->real->pMethods) g->real->pMethods->xClose(g->real);
    sqlite3_free(g->real);
    g->real = nullptr;
    return rc;
  }
  // Only the database file's pages are gathered; its journal is written as it comes.
  if (flags & SQLITE_OPEN_MAIN_DB) g->run = new std::string();
  if (g->run) g->run->reserve(kRunBytes);
  // The methods the real file lacks are never asked for: a copy of an
  // engine that has them all.
  file->pMethods = &kGatheredMethods;
  return SQLITE_OK;
}

constexpr const char* kGatheredVfs = "zelvador-gathered-copy";

// The engine's own file system, but for the gathering of the copy's pages.
const char* gathered_vfs() {
  static std::once_flag registered;
  static sqlite3_vfs vfs;
  std::call_once(registered, [] {
    vfs = *engine_vfs();
    vfs.szOsFile = sizeof(GatheredFile);
    vfs.zName = kGatheredVfs;
    vfs.pNext = nullptr;
    vfs.xOpen = gathered_open;
    sqlite3_vfs_register(&vfs, 0);
  });
  return kGatheredVfs;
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
  if (const int rc = to.open(temp.c_str(), SQLITE_OPEN_READWRITE, gathered_vfs()); rc != SQLITE_OK)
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
  if (const int written = sqlite3_file_control(to.handle, "main", kFlushed, nullptr); written != SQLITE_OK)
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
