// A write-ahead log found beside the store as a start opens it. The engine
// plays back whatever log lies beside a database, and nothing in the
// database names its log: one copied there from another store is played in
// without a word, and one of another page size damages the store. So the
// log is read before the engine opens the store, as the engine would read
// it, and what can be told of it is acted on: a log that cannot be the
// store's is moved aside, and any other that would be played back is first
// copied aside.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "store/store.hpp"
#include "util.hpp"

namespace zelvador {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLogHeader = 32;
constexpr std::size_t kFrameHeader = 24;
constexpr std::uint32_t kLogMagic = 0x377f0682;  // the low bit says the checksums' byte order
constexpr std::uint32_t kLogVersion = 3007000;
// The byte of the log's index that every connection holding the log open
// keeps a read lock on (the engine's "dead man switch").
constexpr std::int64_t kIndexInUseByte = 128;
// Copies of logs played back that are kept, the newest.
constexpr std::size_t kReplayedKept = 7;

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

// What the engine would make of the log in `fd`: its page size, and how
// many of its frames it would play back (through its last whole
// transaction); none when it would play back nothing.
struct LogReading {
  std::uint32_t page_size = 0;
  std::uint64_t frames = 0;
};
std::optional<LogReading> read_log(int fd) {
  std::array<unsigned char, kLogHeader> header{};
  if (::pread(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) return std::nullopt;
  const std::uint32_t magic = big_endian(header.data());
  const std::uint32_t page_size = big_endian(header.data() + 8);
  if ((magic & ~1u) != kLogMagic || big_endian(header.data() + 4) != kLogVersion || page_size < 512 ||
      page_size > 65536 || (page_size & (page_size - 1)) != 0)
    return std::nullopt;
  Checksum sum{.big = (magic & 1) != 0};
  sum.add(header.data(), 24);
  if (sum.s1 != big_endian(header.data() + 24) || sum.s2 != big_endian(header.data() + 28)) return std::nullopt;
  LogReading reading{page_size, 0};
  std::string frame(kFrameHeader + page_size, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(frame.data());
  for (std::uint64_t n = 1;; ++n) {
    const off_t at = static_cast<off_t>(kLogHeader + (n - 1) * frame.size());
    if (::pread(fd, frame.data(), frame.size(), at) != static_cast<ssize_t>(frame.size())) break;
    // A frame of this log carries its salts and continues its checksum.
    if (big_endian(bytes) == 0 || std::memcmp(bytes + 8, header.data() + 16, 8) != 0) break;
    sum.add(bytes, 8);
    sum.add(bytes + kFrameHeader, page_size);
    if (sum.s1 != big_endian(bytes + 16) || sum.s2 != big_endian(bytes + 20)) break;
    if (big_endian(bytes + 4) != 0) reading.frames = n;  // a transaction's last frame
  }
  if (reading.frames == 0) return std::nullopt;
  return reading;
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

// Whether a connection, of this process or another, holds the log open:
// the kernel's list of locks tells, without a file of it being opened here
// (closing one would drop this process's own locks on it). A list that
// cannot be read says no: the log is then kept aside as one played back.
bool log_in_use(const fs::path& index) {
  struct stat st {};
  if (::stat(index.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos) continue;  // one waiting for a lock holds none
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, file, start, end;
    if (!(fields >> number >> kind >> advisory >> mode >> pid >> file >> start >> end)) continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (inode != st.st_ino || major != ::major(st.st_dev) || minor != ::minor(st.st_dev)) continue;
    const auto from = std::strtoll(start.c_str(), nullptr, 10);
    if (from <= kIndexInUseByte && (end == "EOF" || std::strtoll(end.c_str(), nullptr, 10) >= kIndexInUseByte))
      return true;
  }
  return false;
}

// The name a log kept aside gets beside the store: "{log}.{time}.{why}".
fs::path kept_name(const fs::path& log, std::string_view why) {
  std::string time = util::now_rfc3339();
  std::erase(time, ':');
  return log.native() + "." + time + "." + std::string(why);
}

// Copies the log at `from` to `to`, whole or not at all: written under a
// temporary name, flushed, then renamed.
Result<void> copy_whole(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::path temp = to.parent_path() / fmt::format(".{}.zelvador-{}.tmp", util::path_utf8(to.filename()), util::new_uuid());
  if (!fs::copy_file(from, temp, ec)) return fail(CoreError::io(IoError::from(ec)));
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  const bool flushed = fd >= 0 && ::fchmod(fd, util::kPrivateFileMode) == 0 && ::fsync(fd) == 0;
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!flushed || ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    const int failed = flushed ? errno : err;
    ::unlink(temp.c_str());
    return fail(CoreError::io(IoError::from_errno(failed)));
  }
  return {};
}

// Removes the oldest copies of logs played back past the newest kept.
void prune_replayed(const fs::path& log) {
  const std::string prefix = log.filename().native() + ".";
  std::vector<fs::path> copies;
  std::error_code ec;
  for (fs::directory_iterator it(log.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::error_code type_ec;
    if (name.starts_with(prefix) && name.ends_with(".replayed") && fs::is_regular_file(it->symlink_status(type_ec)))
      copies.push_back(it->path());
  }
  std::sort(copies.begin(), copies.end());
  for (std::size_t i = 0; i + kReplayedKept < copies.size(); ++i) fs::remove(copies[i], ec);
}

}  // namespace

Result<Store::FoundLog> Store::look_at_found_log(const fs::path& database) {
  const fs::path log = database.native() + "-wal";
  FoundLog found;
  const int fd = ::open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return found;
  struct stat st {};
  const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const auto reading = plain ? read_log(fd) : std::nullopt;
  ::close(fd);
  // Nothing the engine would play back, or a log a connection holds open now.
  if (!reading || log_in_use(database.native() + "-shm")) return found;
  found.frames = reading->frames;
  found.page_size = reading->page_size;
  struct stat db {};
  const bool no_store = ::stat(database.c_str(), &db) != 0 || db.st_size == 0;
  const auto page_size = store_page_size(database);
  // A store that does not read fails its opening, which says how to put it back.
  if (!no_store && !page_size) return FoundLog{};
  found.store_page_size = page_size.value_or(0);
  if (no_store || *page_size != reading->page_size) {
    found.kind = FoundLog::Kind::SetAside;
    found.kept = kept_name(log, "set-aside");
    if (::renameat2(AT_FDCWD, log.c_str(), AT_FDCWD, found.kept.c_str(), RENAME_NOREPLACE) != 0)
      return fail(CoreError::io(IoError::from_errno(errno)));
    return found;
  }
  found.kind = FoundLog::Kind::Replayed;
  found.kept = kept_name(log, "replayed");
  if (auto copied = copy_whole(log, found.kept); !copied) {
    found.not_kept = copied.error().message();
    found.kept.clear();
    return found;
  }
  prune_replayed(log);
  return found;
}

std::string Store::found_log_text(const FoundLog& found) {
  switch (found.kind) {
    case FoundLog::Kind::None: return {};
    case FoundLog::Kind::SetAside: {
      const std::string why =
          found.store_page_size == 0
              ? std::string("there is no store for it to belong to")
              : fmt::format("its pages are of {} bytes and the store's of {}", found.page_size, found.store_page_size);
      return fmt::format("set aside the write-ahead log zelvador.db-wal found beside the store, which was not "
                         "written for it ({}): it is kept as {}, and the store opens without it",
                         why, util::path_utf8(found.kept));
    }
    case FoundLog::Kind::Replayed:
      return fmt::format("replayed the write-ahead log zelvador.db-wal found beside the store ({} pages of whole "
                         "transactions), which nothing ties to the store: {}",
                         found.frames,
                         found.kept.empty() ? "no copy of it could be kept (" + found.not_kept + ")"
                                            : "a copy of it as it was found is kept as " + util::path_utf8(found.kept));
  }
  return {};
}

}  // namespace zelvador
