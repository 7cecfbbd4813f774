#include "store/log_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "store/statement.hpp"
#include "util.hpp"

namespace zelvador {

constexpr auto codec_record(codec::Of<Store::Identity>) {
  using namespace codec;
  using R = Store::Identity;
  return record<R>("StoreIdentity", required<&R::id>("id"), required<&R::generation>("generation"));
}

namespace store {

constexpr auto codec_record(codec::Of<Playing>) {
  using namespace codec;
  using R = Playing;
  return record<R>("FoundLogPlaying", required<&R::aside>("aside"), optional<&R::store_id>("storeId").skip_if_none(),
                   defaulted<&R::generation>("generation"), defaulted<&R::tied>("tied"),
                   defaulted<&R::frames>("frames"));
}

constexpr auto codec_record(codec::Of<LogRecord>) {
  using namespace codec;
  using R = LogRecord;
  return record<R>("StoreLogRecord", optional<&R::store_id>("storeId").skip_if_none(),
                   defaulted<&R::generation>("generation"), defaulted<&R::closed>("closed"),
                   optional<&R::salts>("salts").skip_if_none(), optional<&R::playing>("playing").skip_if_none());
}

namespace {

namespace fs = std::filesystem;

// A record is a line or two; anything far larger is not ours to read.
constexpr off_t kMaxRecordBytes = 16 * 1024;
// The byte of the log's index that every connection holding the log open
// keeps a read lock on (the engine's "dead man switch").
constexpr std::int64_t kIndexInUseByte = 128;
constexpr std::size_t kLogHeader = 32;
constexpr std::uint32_t kLogMagic = 0x377f0682;  // the low bit says the checksums' byte order

// The key of the store's identity among its settings.
constexpr std::string_view kIdentityKey = "store.identity";
// The marks of its latest generations: a store that holds the mark a copy
// was made beside descends from that copy's store, whatever its count.
constexpr std::string_view kLineageKey = "store.lineage";
constexpr std::size_t kLineageKept = 256;

}  // namespace

fs::path log_record_path(const fs::path& database) { return database.native() + "-log.json"; }

std::optional<LogRecord> read_log_record(const fs::path& database) {
  const fs::path path = log_record_path(database);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxRecordBytes) {
    text.resize(static_cast<std::size_t>(st.st_size));
    if (::pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) text.clear();
  }
  ::close(fd);
  if (text.empty()) return std::nullopt;
  auto record = codec::read_json<LogRecord>(text);
  if (!record) return std::nullopt;
  // The folder it names lies beside the store, by a plain name.
  if (record->playing && (record->playing->aside.empty() || record->playing->aside.find('/') != std::string::npos ||
                          record->playing->aside.starts_with('.')))
    record->playing.reset();
  return std::move(*record);
}

namespace {

// The record's text as read_log_record reads it, written by hand: the last
// record of a store is written as the program ends, when the codec's
// per-thread buffers may be gone already.
std::string record_text(const LogRecord& record) {
  std::string out = "{";
  const auto key = [&](std::string_view name) {
    if (out.size() > 1) out += ',';
    codec::append_quoted(out, name);
    out += ':';
  };
  if (record.store_id) {
    key("storeId");
    codec::append_quoted(out, *record.store_id);
  }
  key("generation");
  out += std::to_string(record.generation);
  key("closed");
  out += record.closed ? "true" : "false";
  if (record.salts) {
    key("salts");
    codec::append_quoted(out, *record.salts);
  }
  if (record.playing) {
    const Playing& p = *record.playing;
    key("playing");
    out += "{";
    codec::append_quoted(out, "aside");
    out += ':';
    codec::append_quoted(out, p.aside);
    if (p.store_id) {
      out += ',';
      codec::append_quoted(out, "storeId");
      out += ':';
      codec::append_quoted(out, *p.store_id);
    }
    out += fmt::format(R"(,"generation":{},"tied":{},"frames":{}}})", p.generation, p.tied ? "true" : "false",
                       p.frames);
  }
  out += '}';
  return out;
}

}  // namespace

Result<void> write_log_record(const fs::path& database, const LogRecord& record) {
  // Written by one connection at a time, its last time as the program ends:
  // a temporary named by the process alone, which a start sweeps as it does
  // every such temporary.
  const fs::path target = log_record_path(database);
  const fs::path temp = target.parent_path() / fmt::format(".{}.zelvador-00000000-0000-4000-8000-{:012x}.tmp",
                                                           util::path_utf8(target.filename()),
                                                           static_cast<unsigned long long>(::getpid()));
  if (auto written = util::write_file_through(target, temp, record_text(record), util::kPrivateFileMode); !written)
    return fail(CoreError::io(written.error()));
  return {};
}

std::optional<std::string> log_salts(int fd) {
  std::array<unsigned char, kLogHeader> header{};
  if (::pread(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) return std::nullopt;
  const std::uint32_t magic = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                              (std::uint32_t{header[2]} << 8) | header[3];
  if ((magic & ~1u) != kLogMagic) return std::nullopt;
  std::string hex;
  for (std::size_t i = 16; i < 24; ++i) hex += fmt::format("{:02x}", header[i]);
  return hex;
}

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

LogWatch::~LogWatch() {
  if (log_fd >= 0) ::close(log_fd);
}

void LogWatch::note_log() {
  if (log_fd < 0) log_fd = ::open((database.native() + "-wal").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (log_fd < 0) return;
  LogRecord now;
  if (identity) {
    now.store_id = identity->id;
    now.generation = identity->generation;
  }
  now.salts = log_salts(log_fd);
  // A found log being played stays said until its play is checked.
  if (written) now.playing = written->playing;
  if (!now.salts || written == now) return;
  // Written before the commit is answered: a kill before it leaves a log
  // the next start does not take for the store's, and so a write that was
  // never answered is gone, never half there.
  if (write_log_record(database, now)) written = std::move(now);
}

void LogWatch::note_close() {
  LogRecord now;
  if (identity) {
    now.store_id = identity->id;
    now.generation = identity->generation;
  }
  const fs::path log = database.native() + "-wal";
  struct stat st {};
  if (::lstat(log.c_str(), &st) != 0 || st.st_size == 0) {
    now.closed = true;
  } else {
    // Another connection still holds the log: it is the store's own.
    const int fd = ::open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      now.salts = log_salts(fd);
      ::close(fd);
    }
  }
  if (written) now.playing = written->playing;
  if (written != now) (void)write_log_record(database, now);
}

void LogWatch::end_playing() {
  if (!written || !written->playing) return;
  LogRecord now = *written;
  now.playing.reset();
  if (write_log_record(database, now)) written = std::move(now);
}

namespace {

// The path as an SQLite URI's path: every byte outside the unreserved set
// percent-encoded, so that "?", "#" and "%" in a folder name stay the path's.
std::string uri_path(const fs::path& path) {
  std::string out;
  for (const unsigned char c : path.native()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '.' || c == '-' || c == '_' || c == '~';
    if (plain) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The file at `path` opened read-only, with the URI parameter `how`.
Result<std::unique_ptr<Db, DbClose>> open_read_only(const fs::path& path, std::string_view how) {
  const std::string& text = path.native();
  if (text.find('\0') != std::string::npos)
    return fail(CoreError::db(DbError{SQLITE_CANTOPEN, "the database path is not valid Unicode text"}));
  const std::string uri = "file:" + uri_path(path) + "?" + std::string(how);
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  std::unique_ptr<Db, DbClose> db(new Db(handle));
  if (rc != SQLITE_OK) {
    if (!handle) return fail(CoreError::db(DbError{rc, sqlite3_errstr(rc)}));
    return fail(engine_error(handle));
  }
  return db;
}

// A reading as it stands maps the whole file (up to the engine's limit of
// about 2 GB): its pages then cost no read call each.
constexpr const char* kMapWholeFile = "PRAGMA mmap_size=2147418112";

}  // namespace

Result<std::unique_ptr<Db, DbClose>> open_as_it_stands(const fs::path& path) {
  auto db = open_read_only(path, "immutable=1");
  if (db) sqlite3_exec((*db)->handle(), kMapWholeFile, nullptr, nullptr, nullptr);
  return db;
}

Result<std::unique_ptr<Db, DbClose>> open_to_read(const fs::path& path, Store::Reading reading) {
  if (reading == Store::Reading::AsItStands || !own_log_beside(path)) return open_as_it_stands(path);
  // Read-only, the engine reads the log through its index and never
  // folds it in or removes it.
  auto db = open_read_only(path, "mode=ro");
  if (db) sqlite3_busy_timeout((*db)->handle(), 1000);
  return db;
}

namespace {

// The settings row `key` read as a T: none where the database has no
// settings yet (a new one, or not ours), no such row, or one that does not
// read as a T.
template <class T>
Result<std::optional<T>> read_setting(Db& db, std::string_view key) {
  auto has_settings = query_one(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'settings'", {},
                                [](const Row& r) { return r.integer(0); });
  if (!has_settings) return fail(has_settings.error());
  if (has_settings->value_or(0) == 0) return std::optional<T>();
  auto stored = query_one(db, "SELECT value FROM settings WHERE key = ?1", {key},
                          [](const Row& r) { return r.optional_text(0); });
  if (!stored) return fail(stored.error());
  if (!*stored || !**stored) return std::optional<T>();
  auto value = codec::read_json<T>(***stored);
  if (!value) return std::optional<T>();
  return std::optional<T>(std::move(*value));
}

}  // namespace

Result<std::optional<Store::Identity>> read_identity(Db& db) {
  auto identity = read_setting<Store::Identity>(db, kIdentityKey);
  if (!identity) return fail(identity.error());
  if (*identity && (*identity)->id.empty()) return std::optional<Store::Identity>();
  return identity;
}

Result<void> write_identity(Db& db, const Store::Identity& identity) {
  return execute(db,
                 "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                 {kIdentityKey, codec::write_json(identity)});
}

Result<std::vector<std::string>> read_lineage(Db& db) {
  auto marks = read_setting<std::vector<std::string>>(db, kLineageKey);
  if (!marks) return fail(marks.error());
  return std::move(*marks).value_or(std::vector<std::string>());
}

Result<std::string> extend_lineage(Db& db) {
  auto marks = read_lineage(db);
  if (!marks) return fail(marks.error());
  std::string mark = util::hex(util::random_bytes(8));
  marks->push_back(mark);
  if (marks->size() > kLineageKept) marks->erase(marks->begin(), marks->end() - kLineageKept);
  if (auto written = execute(db,
                             "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
                             "excluded.value",
                             {kLineageKey, codec::write_json(*marks)});
      !written)
    return fail(written.error());
  return mark;
}

}  // namespace store
}  // namespace zelvador
