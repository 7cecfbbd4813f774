// A write-ahead log found beside the store as a start opens it. The engine
// plays back whatever log lies beside a database, and nothing in a log
// names its database: one copied there from another store, or an older one
// of the store's own, would be played in without a word. So the log is read
// before the engine opens the store, as the engine would read it, and
// weighed against the record the store keeps of the log it writes and of a
// clean close: a log that is not the store's is moved aside unplayed, and
// any other is played only once the store and the log are copied aside
// together, so that a play which turns the store into another store, or an
// older one, is taken back.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <sqlite3.h>

#include "store/log_record.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace zelvador {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLogHeaderBytes = 32;
constexpr std::size_t kFrameHeader = 24;
constexpr std::uint32_t kWalMagic = 0x377f0682;  // the low bit says the checksums' byte order
constexpr std::uint32_t kLogVersion = 3007000;
// Copies of a store and the log played into it that are kept, the newest.
constexpr std::size_t kBeforeReplayKept = 3;
constexpr std::string_view kBeforeReplay = ".before-replay";

std::uint32_t big_endian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t little_endian(const unsigned char* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// The log's running checksum, as the engine keeps it.
struct Checksum {
  bool big = false;
  std::uint32_t s1 = 0, s2 = 0;
  void add(const unsigned char* data, std::size_t n) {
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      s1 += (big ? big_endian(data + i) : little_endian(data + i)) + s2;
      s2 += (big ? big_endian(data + i + 4) : little_endian(data + i + 4)) + s1;
    }
  }
};

// What the engine would make of the log in `fd`: whether its header reads,
// its page size and salts, and how many of its frames it would play back
// (through its last whole transaction); when none, why.
struct LogReading {
  bool header = false;
  std::uint32_t page_size = 0;
  std::string salts;
  std::uint64_t frames = 0;
  std::string unplayed;  // why nothing would be played, when it holds more than a header
  // The newest generation of the store of the id asked for that a page of
  // its whole transactions names: the identity row's own bytes.
  std::optional<std::uint64_t> generation;
};

// The greatest generation that the bytes of `page` give the store `id`, as
// its identity row holds it ({"id":"…","generation":N}); a page holds the
// row's older bytes too until they are written over, and a generation only
// grows.
std::optional<std::uint64_t> generation_named(std::string_view page, std::string_view id) {
  if (id.empty()) return std::nullopt;
  const std::string needle = fmt::format(R"({{"id":"{}","generation":)", id);
  std::optional<std::uint64_t> best;
  for (auto at = page.find(needle); at != std::string_view::npos; at = page.find(needle, at + 1)) {
    std::uint64_t n = 0;
    std::size_t i = at + needle.size(), digits = 0;
    for (; i < page.size() && page[i] >= '0' && page[i] <= '9' && digits < 19; ++i, ++digits) n = n * 10 + (page[i] - '0');
    if (digits == 0 || i >= page.size() || page[i] != '}') continue;
    best = std::max(best.value_or(0), n);
  }
  return best;
}

LogReading read_log(int fd, std::uint64_t size, std::string_view id = {}) {
  LogReading reading;
  std::array<unsigned char, kLogHeaderBytes> header{};
  const bool whole_header = ::pread(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
  const std::uint32_t magic = whole_header ? big_endian(header.data()) : 0;
  const std::uint32_t page_size = whole_header ? big_endian(header.data() + 8) : 0;
  Checksum sum;
  sum.big = (magic & 1) != 0;
  sum.add(header.data(), 24);
  reading.header = whole_header && (magic & ~1u) == kWalMagic && big_endian(header.data() + 4) == kLogVersion &&
                   page_size >= 512 && page_size <= 65536 && (page_size & (page_size - 1)) == 0 &&
                   sum.s1 == big_endian(header.data() + 24) && sum.s2 == big_endian(header.data() + 28);
  if (!reading.header) {
    if (size > 0) reading.unplayed = "its header does not read as a write-ahead log's";
    return reading;
  }
  reading.page_size = page_size;
  for (std::size_t i = 16; i < 24; ++i) reading.salts += fmt::format("{:02x}", header[i]);
  std::optional<std::uint64_t> named;  // through the frame read last
  std::string frame(kFrameHeader + page_size, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(frame.data());
  std::string stopped;
  for (std::uint64_t n = 1;; ++n) {
    const off_t at = static_cast<off_t>(kLogHeaderBytes + (n - 1) * frame.size());
    if (::pread(fd, frame.data(), frame.size(), at) != static_cast<ssize_t>(frame.size())) {
      if (stopped.empty()) stopped = "it is cut before its first commit";
      break;
    }
    // A frame of this log carries its salts and continues its checksum.
    if (big_endian(bytes) == 0 || std::memcmp(bytes + 8, header.data() + 16, 8) != 0) {
      if (n == 1) stopped = "its frames do not carry the salts its header gives";
      break;
    }
    sum.add(bytes, 8);
    sum.add(bytes + kFrameHeader, page_size);
    if (sum.s1 != big_endian(bytes + 16) || sum.s2 != big_endian(bytes + 20)) {
      if (n == 1) stopped = "its first frame does not carry its checksum";
      break;
    }
    if (auto g = generation_named(std::string_view(frame).substr(kFrameHeader), id))
      named = std::max(named.value_or(0), *g);
    if (big_endian(bytes + 4) != 0) {  // a transaction's last frame
      reading.frames = n;
      reading.generation = named;
    }
  }
  if (reading.frames == 0 && size > kLogHeaderBytes) reading.unplayed = stopped;
  return reading;
}

// How a log whose header is not the one the record names may still be the
// store's own: the same log begun anew since, by whichever connection (the
// engine moves the first salt on by one at each new beginning and draws
// the second anew), or a log whose pages name the store at a generation
// past the record's. A play of either is checked as any play is.
enum class Ownership { Recorded, BegunAnew, Not };
constexpr std::uint32_t kMostBeginningsBetweenRecords = 1024;

Ownership ownership(const store::LogRecord& record, const LogReading& reading) {
  if (record.salts == reading.salts) return Ownership::Recorded;
  if (record.salts && record.salts->size() == 16 && reading.salts.size() == 16) {
    const auto first_salt = [](const std::string& hex) {
      return static_cast<std::uint32_t>(std::strtoul(hex.substr(0, 8).c_str(), nullptr, 16));
    };
    const std::uint32_t begun = first_salt(reading.salts) - first_salt(*record.salts);
    if (begun >= 1 && begun <= kMostBeginningsBetweenRecords) return Ownership::BegunAnew;
  }
  if (reading.generation && *reading.generation > record.generation) return Ownership::BegunAnew;
  return Ownership::Not;
}

// The page size the database file at `path` gives in its header; none when
// it has no header (missing, empty or not a database).
std::optional<std::uint32_t> store_page_size(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 18> head{};
  if (!in.read(head.data(), head.size())) return std::nullopt;
  if (std::string_view(head.data(), 16) != std::string_view("SQLite format 3\0", 16)) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  const std::uint32_t size = (std::uint32_t{p[16]} << 8) | p[17];
  return size == 1 ? 65536 : size;
}

// "{start}.{time}.{why}" for the moment now, free beside it: a name already
// taken (twice in one millisecond) gets "-2", "-3" … after the time.
fs::path kept_name(const fs::path& start, std::string_view why) {
  std::string time = util::now_rfc3339();
  std::erase(time, ':');
  for (int n = 1;; ++n) {
    fs::path name = start.native() + "." + time + (n == 1 ? std::string() : fmt::format("-{}", n)) + "." + std::string(why);
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
    if (n == 1000) return name;
  }
}

// A temporary name beside `to`, of the form the start sweeps.
fs::path temporary_beside(const fs::path& to) {
  return to.parent_path() / fmt::format(".{}.zelvador-{}.tmp", util::path_utf8(to.filename()), util::new_uuid());
}

int flush_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

// Copies the file at `from` to `temp` (a new name) and flushes it.
Result<void> copy_flushed(const fs::path& from, const fs::path& temp) {
  std::error_code ec;
  if (!fs::copy_file(from, temp, ec)) return fail(CoreError::io(IoError::from(ec)));
  (void)::chmod(temp.c_str(), util::kPrivateFileMode);
  if (const int err = flush_path(temp, O_RDONLY); err != 0) return fail(CoreError::io(IoError::from_errno(err)));
  return {};
}

// Copies the log at `from` to `to`, whole or not at all: written under a
// temporary name, flushed, then renamed.
Result<void> copy_whole(const fs::path& from, const fs::path& to) {
  const fs::path temp = temporary_beside(to);
  auto copied = copy_flushed(from, temp);
  if (copied && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    copied = fail(CoreError::io(IoError::from_errno(errno)));
  if (!copied) ::unlink(temp.c_str());
  return copied;
}

// Whether the disk that holds `folder` has no room left: no free block, or
// no free entry. A copy cut short there may say only "Input/output error".
bool no_room_left(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return false;
  return st.f_bavail == 0 || (st.f_files > 0 && st.f_favail == 0);
}

// Copies the store at `database` and its log together into the new folder
// `to`, whole or not at all: a folder of a temporary name, its two files
// flushed, renamed into place. A disk with no room left is said as full.
Result<void> copy_store_and_log(const fs::path& database, const fs::path& to) {
  const fs::path temp = temporary_beside(to);
  std::error_code ec;
  Result<void> copied;
  if (::mkdir(temp.c_str(), 0700) != 0) copied = fail(CoreError::io(IoError::from_errno(errno)));
  if (copied) copied = copy_flushed(database, temp / database.filename());
  if (copied) copied = copy_flushed(database.native() + "-wal", temp / (database.filename().native() + "-wal"));
  if (copied) {
    if (const int err = flush_path(temp, O_RDONLY | O_DIRECTORY); err != 0)
      copied = fail(CoreError::io(IoError::from_errno(err)));
  }
  if (copied && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    copied = fail(CoreError::io(IoError::from_errno(errno)));
  if (!copied) {
    // Asked before the part made is removed, which frees its room again.
    const fs::path folder = to.parent_path().empty() ? fs::path(".") : to.parent_path();
    const bool full = util::is_full_disk(copied.error()) || no_room_left(folder);
    fs::remove_all(temp, ec);
    if (full) {
      IoError io = copied.error().io_error();
      io.message = util::full_disk_text("the data folder", folder);
      copied = fail(CoreError::io(std::move(io)));
    }
  }
  if (copied) (void)flush_path(to.parent_path(), O_RDONLY | O_DIRECTORY);
  return copied;
}

// Removes the oldest copies of a store and its log past the newest kept:
// folders of their name, of this user's.
void prune_before_replay(const fs::path& database) {
  const std::string prefix = database.filename().native() + ".";
  std::vector<fs::path> kept;
  std::error_code ec;
  for (fs::directory_iterator it(database.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    struct stat st {};
    if (name.starts_with(prefix) && name.ends_with(kBeforeReplay) && ::lstat(it->path().c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
      kept.push_back(it->path());
  }
  std::sort(kept.begin(), kept.end());
  for (std::size_t i = 0; i + kBeforeReplayKept < kept.size(); ++i) fs::remove_all(kept[i], ec);
}

// Removes what a start killed while it copied the store and a log aside
// left beside the store: hidden folders of the copy's temporary name, of
// this user's, an hour old or more (a start making one now is not robbed).
void remove_unfinished_copies_aside(const fs::path& database) {
  const std::string prefix = "." + database.filename().native() + ".";
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(database.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    struct stat st {};
    if (!name.starts_with(prefix) || name.find(std::string(kBeforeReplay) + ".zelvador-") == std::string::npos ||
        !util::is_atomic_write_temp(name) || ::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    const auto made = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (now - made < std::chrono::hours(1)) continue;
    std::error_code removed;
    fs::remove_all(it->path(), removed);
  }
}

// Puts the store at `database` back from the copy `aside` made before a
// play, whole: the copy's store file under a temporary name beside it,
// flushed, then renamed over it once the played store's log and index are
// gone.
Result<void> put_back(const fs::path& database, const fs::path& aside) {
  const fs::path temp = temporary_beside(database);
  auto copied = copy_flushed(aside / database.filename(), temp);
  if (copied) {
    for (const char* beside : {"-wal", "-shm"}) ::unlink((database.native() + beside).c_str());
    if (::rename(temp.c_str(), database.c_str()) != 0) copied = fail(CoreError::io(IoError::from_errno(errno)));
  }
  if (!copied) ::unlink(temp.c_str());
  else (void)flush_path(database.parent_path().empty() ? fs::path(".") : database.parent_path(), O_RDONLY | O_DIRECTORY);
  return copied;
}

// How the store is not what it must be once a log is played: empty when it is.
std::string play_mismatch(const std::optional<Store::Identity>& now, const store::Playing& expected) {
  if (expected.store_id && (!now || now->id != *expected.store_id)) return "another store than it was";
  const std::uint64_t generation = now ? now->generation : 0;
  if (generation < expected.generation)
    return fmt::format("older than it was (of its start {}, where it was of its start {})", generation,
                       expected.generation);
  return {};
}

}  // namespace

Result<std::unique_ptr<Store>> Store::open_beside_found_log(const fs::path& path, FoundLog& found, Opener opener) {
  found = FoundLog{};
  const fs::path log = path.native() + "-wal";
  remove_unfinished_copies_aside(path);
  auto record = store::read_log_record(path);
  std::optional<store::Playing> playing;
  std::error_code ec;
  // A play that a kill cut short is checked before anything else is looked at.
  if (record && record->playing) {
    if (fs::is_directory(fs::symlink_status(path.parent_path() / record->playing->aside, ec)))
      playing = record->playing;
    else {
      record->playing.reset();
      (void)store::write_log_record(path, *record);
    }
  }
  if (!playing) {
    const int fd = ::open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    const bool plain = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ino_t log_inode = plain ? st.st_ino : 0;
    LogReading reading;
    if (plain)
      reading = read_log(fd, static_cast<std::uint64_t>(st.st_size),
                         record && record->store_id ? std::string_view(*record->store_id) : std::string_view());
    if (fd >= 0) ::close(fd);
    // No log, or one a connection holds open now: the running store's own.
    if (!plain || store::log_in_use(path.native() + "-shm")) return open(path, opener);
    found.page_size = reading.page_size;
    if (reading.frames == 0) {
      if (reading.unplayed.empty()) return open(path, opener);
      // Nothing the engine would play: the engine drops it, so a copy is kept.
      found.kind = FoundLog::Kind::Unplayed;
      found.why = reading.unplayed;
      found.kept = kept_name(log, "unplayed");
      if (auto copied = copy_whole(log, found.kept); !copied) {
        found.why += "; no copy of it could be kept (" + copied.error().message() + ")";
        found.kept.clear();
      }
      return open(path, opener);
    }
    found.frames = reading.frames;
    struct stat db {};
    const bool no_store = ::stat(path.c_str(), &db) != 0 || db.st_size == 0;
    const auto page_size = store_page_size(path);
    // A store that does not read fails its opening, which says how to put it back.
    if (!no_store && !page_size) return open(path, opener);
    found.store_page_size = page_size.value_or(0);
    auto held = no_store ? Result<std::optional<Identity>>() : identity_in_copy(path);
    if (!held) return open(path, opener);
    // The record speaks for this store only when it names the store's id.
    const bool tied = record && record->store_id == (*held ? std::optional<std::string>((*held)->id) : std::nullopt);
    found.tied = tied;
    const Ownership owned = tied ? ownership(*record, reading) : Ownership::Not;
    found.begun_anew = owned == Ownership::BegunAnew;
    if (no_store) found.why = "there is no store for it to belong to";
    else if (*page_size != reading.page_size)
      found.why = fmt::format("its pages are of {} bytes and the store's of {}", reading.page_size, *page_size);
    else if (tied && record->closed)
      found.why = "the store was closed cleanly after its last run, which leaves no log behind";
    else if (tied && owned == Ownership::Not)
      found.why = "it is not the log the store last wrote: another store's, or an older one of its own";
    // Another store's record that names this very log, as copying another
    // data folder's files brings them: the log is that store's, and a play
    // that leaves the page naming this store untouched would pass its check.
    else if (!tied && *held && record && record->store_id && record->salts == reading.salts)
      found.why = "the record beside it says another store wrote it";
    if (!found.why.empty()) {
      found.kind = FoundLog::Kind::SetAside;
      found.kept = kept_name(log, "set-aside");
      if (::renameat2(AT_FDCWD, log.c_str(), AT_FDCWD, found.kept.c_str(), RENAME_NOREPLACE) != 0)
        return fail(CoreError::io(IoError::from_errno(errno)));
      return open(path, opener);
    }
    // What the store must still be once the log is played: as the record
    // knows it, or else as it stands.
    playing.emplace();
    playing->aside = kept_name(path, kBeforeReplay.substr(1)).filename().native();
    playing->tied = tied;
    playing->frames = reading.frames;
    if (tied) {
      playing->store_id = record->store_id;
      playing->generation = std::max(record->generation, reading.generation.value_or(0));
    } else if (*held) {
      playing->store_id = (*held)->id;
      playing->generation = (*held)->generation;
    }
    if (auto copied = copy_store_and_log(path, path.parent_path() / playing->aside); !copied) {
      // Another program's connection folded the log in and removed it
      // meanwhile (the last one to close does; the next to open makes an
      // empty one): what it held is in the store, and nothing is left to play.
      if (struct stat now {}; ::lstat(log.c_str(), &now) != 0 || now.st_ino != log_inode || now.st_size == 0) {
        found = FoundLog{};
        return open(path, opener);
      }
      return fail(CoreError::db(DbError{
          SQLITE_CANTOPEN,
          fmt::format("the write-ahead log {} found beside the store is played only once the store and the log are "
                      "copied aside together, so that the store as it was can be put back, and that copy could not "
                      "be made: {}",
                      util::path_utf8(log), copied.error().message())}));
    }
    prune_before_replay(path);
    store::LogRecord marked = tied ? *record : store::LogRecord{};
    if (!tied && *held) {
      marked.store_id = (*held)->id;
      marked.generation = (*held)->generation;
    }
    marked.closed = false;
    marked.playing = playing;
    (void)store::write_log_record(path, marked);
  }

  found.kind = FoundLog::Kind::Replayed;
  found.frames = playing->frames;
  found.tied = playing->tied;
  found.kept = path.parent_path() / playing->aside;
  auto opened = open(path, opener);
  std::string mismatch;
  if (!opened) {
    // A store the play left unreadable goes back as well.
    if (opened.error().kind() != ErrorKind::Db) return opened;
    mismatch = "a store that does not open (" + opened.error().message() + ")";
  } else {
    auto now = (*opened)->identity();
    mismatch = now ? play_mismatch(*now, *playing) : "a store whose identity does not read";
    if (mismatch.empty()) {
      if ((*opened)->watch_) (*opened)->watch_->end_playing();
      return opened;
    }
    opened->reset();
  }
  if (auto back = put_back(path, found.kept); !back)
    return fail(CoreError::db(DbError{
        SQLITE_CANTOPEN,
        fmt::format("the write-ahead log found beside the store made it {} once played, and the store as it was "
                    "could not be put back from {}: {}. To put it back by hand, close Quorvane, copy {} over {}, "
                    "delete zelvador.db-wal and zelvador.db-shm beside it, then start Quorvane again.",
                    mismatch, util::path_utf8(found.kept), back.error().message(),
                    util::path_utf8(found.kept / path.filename()), util::path_utf8(path))}));
  store::LogRecord back_record;
  back_record.store_id = playing->store_id;
  back_record.generation = playing->generation;
  back_record.closed = true;
  (void)store::write_log_record(path, back_record);
  found.kind = FoundLog::Kind::TakenBack;
  found.why = mismatch;
  return open(path, opener);
}

namespace store {

bool own_log_beside(const fs::path& database) {
  const fs::path log = database.native() + "-wal";
  const int fd = ::open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  const auto record = read_log_record(database);
  LogReading reading;
  if (plain)
    reading = read_log(fd, static_cast<std::uint64_t>(st.st_size),
                       record && record->store_id ? std::string_view(*record->store_id) : std::string_view());
  ::close(fd);
  if (!plain || reading.frames == 0) return false;
  // A log a connection holds open is what any opening reads.
  if (log_in_use(database.native() + "-shm")) return true;
  if (!record || !record->store_id) return false;
  if (record->playing) return record->playing->tied;
  if (record->closed || store_page_size(database) != reading.page_size) return false;
  auto held = Store::identity_in_copy(database);
  if (!held || !*held || (*held)->id != *record->store_id) return false;
  return ownership(*record, reading) != Ownership::Not;
}

}  // namespace store

std::string Store::found_log_text(const FoundLog& found) {
  const std::string kept = util::path_utf8(found.kept);
  switch (found.kind) {
    case FoundLog::Kind::None: return {};
    case FoundLog::Kind::SetAside:
      return fmt::format("set aside the write-ahead log zelvador.db-wal found beside the store, which was not "
                         "written for it ({}): it is kept as {}, and the store opens without it",
                         found.why, kept);
    case FoundLog::Kind::Unplayed:
      return fmt::format("found the write-ahead log zelvador.db-wal beside the store, which holds nothing the engine "
                         "would play ({}){}",
                         found.why, found.kept.empty() ? std::string() : ": a copy of it is kept as " + kept);
    case FoundLog::Kind::Replayed:
      return fmt::format("replayed the write-ahead log zelvador.db-wal found beside the store ({} pages of whole "
                         "transactions), {}: the store and the log as they were found are kept in {}",
                         found.frames,
                         !found.tied       ? "which nothing ties to the store"
                         : found.begun_anew ? "the store's own newest log, begun anew since the record of its last one"
                                            : "the log the store last wrote",
                         kept);
    case FoundLog::Kind::TakenBack:
      return fmt::format("took back the write-ahead log zelvador.db-wal found beside the store ({} pages of whole "
                         "transactions): played, it made the store {}, so the store is put back as it was found, "
                         "from {}, where the log is kept too, and opens without it",
                         found.frames, found.why, kept);
  }
  return {};
}

}  // namespace zelvador
