#include "store/gathered_file.hpp"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace zelvador::store {

namespace {

// The engine writes each page alone, a log's frame as two writes (its
// header, then its page); gathered into runs of up to 124 KiB (its own file
// writes take less than 128 KiB at once), a commit of thousands of frames
// or a checkpoint of thousands of pages costs a system call per run, and
// memory stays bounded on every path: two runs a connection at most.
constexpr std::size_t kRunBytes = 124 * 1024;
// A checkpoint reads the log's frames in the order of their pages, which in
// a log written page after page is the order of the file: read ahead by as
// much, it costs a read a megabyte rather than one a frame.
constexpr std::size_t kAheadBytes = std::size_t{1} << 20;
// Reads this close after the last one count as going on through the file.
constexpr sqlite3_int64 kAheadGap = 64 * 1024;
// A log frame's header; its bytes 4-7 (the database's size after the
// commit) are not zero only in a commit's frames.
constexpr int kFrameHeaderBytes = 24;
// The file control that writes out the run and answers the first failure.
constexpr int kWriteOut = 0x5a17;

struct GatheredFile;

struct Gathering {
  // Whether this file's writes are gathered, or only written out for its pair.
  bool gathers = true;
  std::string run;
  sqlite3_int64 at = 0;
  bool is_log = false;
  // The last frame header gathered ends a commit: its page goes out with it.
  bool commit_ends = false;
  // The first failure to write a run, ever; and one answered where the
  // engine may not have heeded it, owed to the next call it heeds.
  int failed = SQLITE_OK;
  int owed = SQLITE_OK;
  // The database file's log, or the log's database file.
  GatheredFile* pair = nullptr;
  // The database file: between the start and the end of a checkpoint; while
  // this connection holds the log's write lock.
  bool checkpointing = false;
  bool writing = false;
  // The database file: a checkpoint's pages are gathered (a file system
  // whose overwrites take no new room, the file's growth taken before).
  bool checkpoint_pages = false;
  // The log: what was read ahead, as the file holds it once the run is
  // written out, and where the last read ended.
  std::string ahead;
  sqlite3_int64 ahead_at = 0;
  sqlite3_int64 read_end = -1;
};

struct GatheredFile {
  sqlite3_file base;
  sqlite3_file* real;
  Gathering* g;  // none: the file is written as the engine writes it
};

sqlite3_vfs* engine_vfs() { return sqlite3_vfs_find(nullptr); }
GatheredFile* of(sqlite3_file* f) { return reinterpret_cast<GatheredFile*>(f); }
sqlite3_file* real_of(sqlite3_file* f) { return of(f)->real; }
Gathering* pair_of(Gathering* g) { return g && g->pair ? g->pair->g : nullptr; }

int write_run(GatheredFile* f) {
  Gathering* g = f->g;
  if (!g || g->run.empty()) return SQLITE_OK;
  const int rc = f->real->pMethods->xWrite(f->real, g->run.data(), static_cast<int>(g->run.size()), g->at);
  g->run.clear();
  g->commit_ends = false;
  if (rc != SQLITE_OK && g->failed == SQLITE_OK) g->failed = rc;
  if (rc != SQLITE_OK) {
    g->ahead.clear();
    g->read_end = -1;
  }
  return rc;
}

int first_failure(int a, int b) { return a != SQLITE_OK ? a : b; }

// This file's run, and with `both` its pair's, written out.
int write_out(GatheredFile* f, bool both) {
  const int own = write_run(f);
  const int paired = both && f->g && f->g->pair ? write_run(f->g->pair) : SQLITE_OK;
  return first_failure(own, paired);
}

// A failure owed by this file or its pair, now answered.
int take_owed(Gathering* g) {
  for (Gathering* at : {g, pair_of(g)}) {
    if (!at || at->owed == SQLITE_OK) continue;
    const int rc = at->owed;
    at->owed = SQLITE_OK;
    return rc;
  }
  return SQLITE_OK;
}

// Before a call whose failure the engine heeds.
int before_heeded(sqlite3_file* f, bool both) {
  const int rc = write_out(of(f), both);
  return rc != SQLITE_OK ? rc : take_owed(of(f)->g);
}

// Before a call whose answer the engine may drop (a barrier, an unlock, a
// file control): a failure is answered, and owed to the next heeded call.
int before_unheeded(sqlite3_file* f) {
  GatheredFile* file = of(f);
  const int own = write_run(file);
  if (own != SQLITE_OK) file->g->owed = own;
  int paired = SQLITE_OK;
  if (file->g && file->g->pair) {
    paired = write_run(file->g->pair);
    if (paired != SQLITE_OK) file->g->pair->g->owed = paired;
  }
  return first_failure(own, paired);
}

void forget_ahead(Gathering* g) {
  if (!g) return;
  g->ahead.clear();
  g->read_end = -1;
}

int gathered_close(sqlite3_file* f) {
  GatheredFile* file = of(f);
  const int rc = file->g ? first_failure(write_run(file), take_owed(file->g)) : SQLITE_OK;
  const int closed = file->real->pMethods ? file->real->pMethods->xClose(file->real) : SQLITE_OK;
  if (file->g && file->g->pair) file->g->pair->g->pair = nullptr;
  delete file->g;
  sqlite3_free(file->real);
  return first_failure(rc, closed);
}

bool overlaps_run(const Gathering* g, sqlite3_int64 at, sqlite3_int64 n) {
  return !g->run.empty() && at < g->at + static_cast<sqlite3_int64>(g->run.size()) && g->at < at + n;
}

// A read of the log while only this connection can change the part of it
// read (in a checkpoint, or holding the log's write lock), from what was
// read ahead where it can be.
int read_log_ahead(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  Gathering* g = of(f)->g;
  sqlite3_file* real = real_of(f);
  const auto size = static_cast<std::size_t>(n);
  const auto held = [&] {
    return !g->ahead.empty() && at >= g->ahead_at &&
           static_cast<std::size_t>(at - g->ahead_at) + size <= g->ahead.size();
  };
  if (!held()) {
    const bool going_on = g->read_end >= 0 && at >= g->read_end && at - g->read_end <= kAheadGap;
    g->ahead.clear();
    sqlite3_int64 file_size = 0;
    if (going_on && real->pMethods->xFileSize(real, &file_size) == SQLITE_OK && file_size - at > n) {
      const auto length = static_cast<std::size_t>(std::min<sqlite3_int64>(kAheadBytes, file_size - at));
      if (overlaps_run(g, at, static_cast<sqlite3_int64>(length)))
        if (const int rc = write_run(of(f)); rc != SQLITE_OK) return rc;
      g->ahead.resize(length);
      if (real->pMethods->xRead(real, g->ahead.data(), static_cast<int>(length), at) == SQLITE_OK)
        g->ahead_at = at;
      else
        g->ahead.clear();
    }
  }
  g->read_end = at + n;
  if (!held()) {
    if (overlaps_run(g, at, n))
      if (const int rc = write_run(of(f)); rc != SQLITE_OK) return rc;
    return real->pMethods->xRead(real, out, n, at);
  }
  std::memcpy(out, g->ahead.data() + (at - g->ahead_at), size);
  return SQLITE_OK;
}

int gathered_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  Gathering* g = of(f)->g;
  if (!g) return real_of(f)->pMethods->xRead(real_of(f), out, n, at);
  // While only this connection can write the log, what was read ahead
  // holds its run, and a read beside the run reads what the file holds.
  if (g->is_log && pair_of(g) && (pair_of(g)->checkpointing || pair_of(g)->writing)) {
    if (const int rc = take_owed(g); rc != SQLITE_OK) return rc;
    return read_log_ahead(f, out, n, at);
  }
  if (const int rc = before_heeded(f, false); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xRead(real_of(f), out, n, at);
}

int gathered_write(sqlite3_file* f, const void* bytes, int n, sqlite3_int64 at) {
  GatheredFile* file = of(f);
  Gathering* g = file->g;
  if (!g || !g->gathers) return file->real->pMethods->xWrite(file->real, bytes, n, at);
  if (const int rc = take_owed(g); rc != SQLITE_OK) return rc;
  const auto size = static_cast<std::size_t>(n);
  // What was read ahead takes the write too; a gap that was read ahead
  // between the run and the write goes in the run as the file holds it, so
  // that frame headers rewritten one after each frame read make one run.
  if (!g->ahead.empty()) {
    const sqlite3_int64 ahead_end = g->ahead_at + static_cast<sqlite3_int64>(g->ahead.size());
    const sqlite3_int64 from = std::max(at, g->ahead_at), to = std::min(at + n, ahead_end);
    if (from < to)
      std::memcpy(g->ahead.data() + (from - g->ahead_at), static_cast<const char*>(bytes) + (from - at),
                  static_cast<std::size_t>(to - from));
    const sqlite3_int64 run_end = g->at + static_cast<sqlite3_int64>(g->run.size());
    if (!g->run.empty() && at > run_end && run_end >= g->ahead_at && at <= ahead_end &&
        g->run.size() + static_cast<std::size_t>(at - run_end) + size <= kRunBytes)
      g->run.append(g->ahead.data() + (run_end - g->ahead_at), static_cast<std::size_t>(at - run_end));
  }
  const bool follows =
      !g->run.empty() && at == g->at + static_cast<sqlite3_int64>(g->run.size()) && g->run.size() + size <= kRunBytes;
  if (!follows) {
    if (const int rc = write_run(file); rc != SQLITE_OK) return rc;
    if (size > kRunBytes) return file->real->pMethods->xWrite(file->real, bytes, n, at);
    if (g->run.capacity() < kRunBytes) g->run.reserve(kRunBytes);
    g->at = at;
  }
  const bool completes_commit = g->commit_ends;
  g->run.append(static_cast<const char*>(bytes), size);
  if (g->is_log && n == kFrameHeaderBytes) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    g->commit_ends = (b[4] | b[5] | b[6] | b[7]) != 0;
    return SQLITE_OK;
  }
  // A commit is never answered before its last frame is in the file,
  // whatever the syncing.
  return completes_commit ? write_run(file) : SQLITE_OK;
}

int gathered_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (of(f)->g) {
    if (const int rc = before_heeded(f, false); rc != SQLITE_OK) return rc;
    forget_ahead(of(f)->g);
  }
  return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int gathered_sync(sqlite3_file* f, int flags) {
  if (of(f)->g)
    if (const int rc = before_heeded(f, false); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int gathered_size(sqlite3_file* f, sqlite3_int64* size) {
  if (of(f)->g)
    if (const int rc = before_heeded(f, false); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int gathered_lock(sqlite3_file* f, int level) {
  if (of(f)->g)
    if (const int rc = before_heeded(f, true); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xLock(real_of(f), level);
}
int gathered_unlock(sqlite3_file* f, int level) {
  const int rc = of(f)->g ? before_unheeded(f) : SQLITE_OK;
  return first_failure(rc, real_of(f)->pMethods->xUnlock(real_of(f), level));
}
int gathered_reserved(sqlite3_file* f, int* out) {
  if (of(f)->g)
    if (const int rc = before_heeded(f, true); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
// The file grown to `size` by zeros before a checkpoint's pages overwrite
// them, so that no run of them can fail for want of room: whether it could.
bool take_room(GatheredFile* f, sqlite3_int64 size) {
  static const std::string zeros(kRunBytes, '\0');
  sqlite3_int64 at = 0;
  if (f->real->pMethods->xFileSize(f->real, &at) != SQLITE_OK) return false;
  for (; at < size; at += static_cast<sqlite3_int64>(zeros.size())) {
    const int n = static_cast<int>(std::min<sqlite3_int64>(size - at, static_cast<sqlite3_int64>(zeros.size())));
    if (f->real->pMethods->xWrite(f->real, zeros.data(), n, at) != SQLITE_OK) return false;
  }
  return true;
}

int gathered_control(sqlite3_file* f, int op, void* arg) {
  Gathering* g = of(f)->g;
  if (g && op == kWriteOut) return first_failure(write_run(of(f)), g->failed);
  const int rc = g ? before_unheeded(f) : SQLITE_OK;
  if (g && (op == SQLITE_FCNTL_CKPT_START || op == SQLITE_FCNTL_CKPT_DONE)) {
    g->checkpointing = op == SQLITE_FCNTL_CKPT_START;
    if (g->checkpoint_pages) g->gathers = g->checkpointing && rc == SQLITE_OK;
    if (Gathering* log = pair_of(g)) {
      forget_ahead(log);
      std::string().swap(log->ahead);
    }
  }
  if (rc != SQLITE_OK) return rc;
  const int done = real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
  // The room for a checkpoint's growth, taken whole before its pages come:
  // without it they are written as they come, each failure heeded.
  if (g && op == SQLITE_FCNTL_SIZE_HINT && g->checkpoint_pages && g->gathers &&
      !take_room(of(f), *static_cast<sqlite3_int64*>(arg)))
    g->gathers = false;
  return done;
}
int gathered_sector(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int gathered_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int gathered_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  if (of(f)->g)
    if (const int rc = before_heeded(f, true); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
// The log's write lock, the first of the index's locks.
constexpr int kWriteLock = 0;

int gathered_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  Gathering* g = of(f)->g;
  const int rc = g ? before_unheeded(f) : SQLITE_OK;
  forget_ahead(pair_of(g));
  // A lock is not taken after a failure; a lock held is always let go.
  if (rc != SQLITE_OK && !(flags & SQLITE_SHM_UNLOCK)) return rc;
  const int locked = real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
  if (g && offset <= kWriteLock && kWriteLock < offset + n && (flags & SQLITE_SHM_EXCLUSIVE)) {
    g->writing = !(flags & SQLITE_SHM_UNLOCK) && locked == SQLITE_OK;
    if (Gathering* log = pair_of(g); log && !g->writing) std::string().swap(log->ahead);
  }
  return first_failure(rc, locked);
}
void gathered_shm_barrier(sqlite3_file* f) {
  if (of(f)->g) (void)before_unheeded(f);
  forget_ahead(pair_of(of(f)->g));
  real_of(f)->pMethods->xShmBarrier(real_of(f));
}
int gathered_shm_unmap(sqlite3_file* f, int remove) {
  const int rc = of(f)->g ? before_unheeded(f) : SQLITE_OK;
  return first_failure(rc, real_of(f)->pMethods->xShmUnmap(real_of(f), remove));
}
int gathered_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  if (of(f)->g)
    if (const int rc = before_heeded(f, false); rc != SQLITE_OK) return rc;
  return real_of(f)->pMethods->xFetch(real_of(f), at, n, out);
}
int gathered_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), at, p);
}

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

template <Gather what>
int gathered_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  auto* f = of(file);
  std::memset(f, 0, sizeof *f);
  sqlite3_vfs* real_vfs = engine_vfs();
  f->real = static_cast<sqlite3_file*>(sqlite3_malloc(real_vfs->szOsFile));
  if (!f->real) return SQLITE_NOMEM;
  std::memset(f->real, 0, static_cast<std::size_t>(real_vfs->szOsFile));
  const int rc = real_vfs->xOpen(real_vfs, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    // The engine closes a file whose open failed only when it has methods.
    if (f->real->pMethods) f->real->pMethods->xClose(f->real);
    sqlite3_free(f->real);
    f->real = nullptr;
    return rc;
  }
  // A database file's log is gathered, and, for a file no other connection
  // reads, the database file's pages too; journals and temporary files are
  // written as they come. A log is gathered only beside its own database
  // file's gathering, whose locks and barriers write it out.
  if (flags & SQLITE_OPEN_MAIN_DB) {
    f->g = new Gathering();
    f->g->gathers = what == Gather::PagesAndLog;
    struct statfs on {};
    f->g->checkpoint_pages = what == Gather::Log && name && ::statfs(name, &on) == 0 &&
                             (on.f_type == EXT4_SUPER_MAGIC || on.f_type == TMPFS_MAGIC);
  } else if ((flags & SQLITE_OPEN_WAL) && name) {
    sqlite3_file* database = sqlite3_database_file_object(name);
    if (database && database->pMethods == &kGatheredMethods && of(database)->g && !of(database)->g->pair) {
      f->g = new Gathering();
      f->g->is_log = true;
      f->g->pair = of(database);
      of(database)->g->pair = f;
    }
  }
  // The methods the real file lacks are never asked for: an engine that has
  // them all.
  file->pMethods = &kGatheredMethods;
  return SQLITE_OK;
}

}  // namespace

const char* gathered_vfs(Gather what) {
  static std::once_flag registered;
  static sqlite3_vfs log, pages;
  std::call_once(registered, [] {
    const auto with = [](sqlite3_vfs& vfs, const char* name, auto open) {
      vfs = *engine_vfs();
      vfs.szOsFile = sizeof(GatheredFile);
      vfs.zName = name;
      vfs.pNext = nullptr;
      vfs.xOpen = open;
      sqlite3_vfs_register(&vfs, 0);
    };
    with(log, "zelvador-gathered-log", gathered_open<Gather::Log>);
    with(pages, "zelvador-gathered-pages", gathered_open<Gather::PagesAndLog>);
  });
  return what == Gather::Log ? log.zName : pages.zName;
}

int write_out_gathered(sqlite3* db) { return sqlite3_file_control(db, "main", kWriteOut, nullptr); }

}  // namespace zelvador::store
