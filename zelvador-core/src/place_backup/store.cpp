// The place backup store: files only, no state between calls.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "place_backup/place_backup.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::place_backup {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKept = 10;
constexpr std::string_view kManifest = "backup.json";
// One line per root file, as sha256sum writes them (so `sha256sum -c` checks
// a backup by hand too).
constexpr std::string_view kDigests = "backup.sha256";
constexpr std::size_t kManifestLimit = 1 << 20;

// backup.json of a backup with digests names their file beside the record's
// own fields: without it, a deleted digest file would pass the backup off as
// one from before digests were kept, held to its lengths alone.
struct DigestMark {
  std::optional<std::string> digests;
};
constexpr auto codec_record(codec::Of<DigestMark>) {
  using namespace codec;
  return record<DigestMark>("DigestMark", optional<&DigestMark::digests>("digests"));
}

std::string manifest_text(const PlaceBackup& record) {
  std::string text = codec::write_json_pretty(record);
  text.insert(text.size() - 2, fmt::format(",\n  \"digests\": \"{}\"", kDigests));
  return text;
}

bool names_digests(std::string_view manifest) {
  const auto mark = codec::read_json<DigestMark>(manifest);
  return mark && mark->digests == kDigests;
}

CoreError that_backup() { return CoreError::not_found("that backup"); }

// Nanoseconds since the epoch of an RFC 3339 text, whatever its offset.
std::optional<std::int64_t> rfc3339_nanos(std::string_view t) {
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > t.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  const auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
             s = digits(17, 2);
  if (!y || !mo || !d || !h || !mi || !s || t.size() < 20 || t[4] != '-' || t[7] != '-' ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t frac = 0;
  if (t[at] == '.') {
    ++at;
    const std::size_t start = at;
    std::int64_t scale = 100000000;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      frac += (t[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    const auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
    if (!oh || !om || at + 6 > t.size() || t[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (t[at] == '+' ? 1 : -1) * (*oh * 3600 + *om * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  const auto days = std::chrono::sys_days(std::chrono::year(*y) / std::chrono::month(unsigned(*mo)) /
                                          std::chrono::day(unsigned(*d)));
  if (!std::chrono::year_month_day(days).ok()) return std::nullopt;
  const std::int64_t secs = days.time_since_epoch().count() * 86400LL + *h * 3600 + *mi * 60 + *s - offset;
  return secs * 1000000000LL + frac;
}

// The UTC text of a time, with all nine digits the clock may give.
std::string utc_text(std::int64_t nanos) {
  std::int64_t secs = nanos / 1000000000LL, frac = nanos % 1000000000LL;
  if (frac < 0) {
    frac += 1000000000LL;
    --secs;
  }
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(secs)));
  const std::chrono::year_month_day ymd(day);
  const std::int64_t in_day = secs - day.time_since_epoch().count() * 86400LL;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), in_day / 3600, in_day / 60 % 60, in_day % 60, frac);
}

// A record read back: createdAt in UTC, and names that stay in their folder.
std::optional<PlaceBackup> checked_record(std::string_view text) {
  auto record = codec::read_json<PlaceBackup>(text);
  if (!record) return std::nullopt;
  const auto nanos = rfc3339_nanos(record->created_at);
  if (!nanos) return std::nullopt;
  record->created_at = utc_text(*nanos);
  // An edited backup.json must not name files outside its folder.
  if (!std::all_of(record->roots.begin(), record->roots.end(),
                   [](const BackupRoot& r) { return follows_name_rule(r.name); }))
    return std::nullopt;
  return std::move(*record);
}

CoreError io_failure(const std::error_code& ec, const fs::path& path) {
  return CoreError::io(IoError{ec, fmt::format("{}: {}", util::bytes_shown(path.native()), ec.message())});
}

Result<void> write_whole(const fs::path& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return fail(io_failure(std::error_code(errno, std::generic_category()), path));
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int err = written ? 0 : errno;
  if (std::fclose(f) != 0 || !written)
    return fail(io_failure(std::error_code(err ? err : EIO, std::generic_category()), path));
  return {};
}

std::string digest_line(const BackupRoot& root, std::string_view bytes) {
  return fmt::format("{}  {}.rbxm\n", util::sha256_hex(bytes), root.name);
}

// The digest of each root file by its file name; lines that are not
// "{64 hex digits}  {name}" are skipped.
std::map<std::string, std::string, std::less<>> read_digests(std::string_view text) {
  std::map<std::string, std::string, std::less<>> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.size() < 67 || line.substr(64, 2) != "  ") continue;
    const std::string_view hex = line.substr(0, 64);
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
      continue;
    out.emplace(std::string(line.substr(66)), std::string(hex));
  }
  return out;
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A file of the backup folder, read without following a link.
struct FileRead {
  enum class Failure { none, not_plain, too_large, io };
  Failure failure = Failure::none;
  std::error_code error;
  std::string bytes;
};
FileRead read_in_folder(int folder, const std::string& name, std::uint64_t limit) {
  FileRead r;
  const Fd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (file.fd < 0) {
    r.failure = errno == ELOOP ? FileRead::Failure::not_plain : FileRead::Failure::io;
    r.error = std::error_code(errno, std::generic_category());
    return r;
  }
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    r.failure = FileRead::Failure::not_plain;
    return r;
  }
  if (std::uint64_t(st.st_size) > limit) {
    r.failure = FileRead::Failure::too_large;
    return r;
  }
  // One byte more than the file holds: a file that grew since is seen.
  r.bytes.resize(std::size_t(st.st_size) + 1);
  std::size_t have = 0;
  while (have < r.bytes.size()) {
    const ssize_t n = ::read(file.fd, r.bytes.data() + have, r.bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.failure = FileRead::Failure::io;
      r.error = std::error_code(errno, std::generic_category());
      return r;
    }
    if (n == 0) break;
    have += std::size_t(n);
  }
  r.bytes.resize(have);
  if (have > limit) r.failure = FileRead::Failure::too_large;
  return r;
}

std::string new_backup_id(std::chrono::system_clock::time_point at) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  std::array<char, 20> stamp{};
  std::strftime(stamp.data(), stamp.size(), "%Y%m%d-%H%M%S", &tm);
  return fmt::format("{}-{}", stamp.data(), util::new_uuid().substr(0, 6));
}

}  // namespace

bool follows_name_rule(std::string_view name) {
  return !name.empty() && name.size() <= 80 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Result<fs::path> dir(const fs::path& base, std::string_view project_id) {
  if (!follows_name_rule(project_id)) return fail(CoreError::invalid("Unknown project."));
  return base / std::string(project_id);
}

Result<PlaceBackup> write(const fs::path& base, std::string_view project_id, std::string_view place,
                          std::uint64_t place_id, std::vector<BackupRoot> roots, std::string_view data,
                          std::string_view reason, std::optional<std::string_view> spared) {
  // A sum that wraps could equal the data length and send the copy past it.
  std::uint64_t total = 0;
  bool overflow = false;
  for (const auto& root : roots) overflow |= __builtin_add_overflow(total, root.size, &total);
  if (overflow || total != data.size())
    return fail(CoreError::invalid(fmt::format("The backup is incomplete ({} of {} bytes).", data.size(),
                                               overflow ? std::numeric_limits<std::uint64_t>::max() : total)));
  for (const auto& root : roots)
    if (!follows_name_rule(root.name)) return fail(CoreError::invalid("The backup names an unknown service."));

  const auto at = util::now();
  const std::string id = new_backup_id(at);
  auto project = dir(base, project_id);
  if (!project) return fail(project.error());
  const fs::path final_dir = *project / id;
  const fs::path temp_dir = fs::path(final_dir.string() + ".partial");
  std::error_code ec;
  // A write that fails is gone whole: its folder, and the project's folder
  // when this write made it, so that nothing stands there that no backup is.
  const bool made_project = !fs::exists(*project, ec);
  struct Undo {
    const fs::path& temp;
    const fs::path& project;
    bool made;
    bool armed = true;
    ~Undo() {
      if (!armed) return;
      std::error_code ignored;
      fs::remove_all(temp, ignored);
      if (made) fs::remove(project, ignored);  // only while empty
    }
  } undo{temp_dir, *project, made_project};
  fs::remove_all(temp_dir, ec);
  fs::create_directories(temp_dir, ec);
  if (ec) return fail(io_failure(ec, temp_dir));

  std::size_t offset = 0;
  std::string digests;
  for (const auto& root : roots) {
    const std::string_view bytes = data.substr(offset, root.size);
    if (auto w = write_whole(temp_dir / fmt::format("{}.rbxm", root.name), bytes); !w) return fail(w.error());
    digests += digest_line(root, bytes);
    offset += root.size;
  }
  if (auto w = write_whole(temp_dir / kDigests, digests); !w) return fail(w.error());

  PlaceBackup record;
  record.id = id;
  record.project_id = std::string(project_id);
  record.created_at =
      utc_text(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
  record.place = std::string(first_chars(place, 100));
  record.place_id = place_id;
  record.size = data.size();
  record.roots = std::move(roots);
  record.reason = std::string(first_chars(reason, 200));
  if (auto w = write_whole(temp_dir / kManifest, manifest_text(record)); !w) return fail(w.error());
  fs::rename(temp_dir, final_dir, ec);
  if (ec) return fail(io_failure(ec, final_dir));
  undo.armed = false;
  prune(base, project_id, spared);
  return record;
}

namespace {

// The shape new_backup_id gives: "YYYYMMDD-HHMMSS-" and six hexadecimal digits.
bool is_backup_id(std::string_view id) {
  if (id.size() != 22) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool ok = i == 8 || i == 15 ? c == '-'
                    : i < 15          ? c >= '0' && c <= '9'
                                      : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::size_t remove_partial_backups(const fs::path& base) {
  constexpr std::string_view kPartial = ".partial";
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator project(base, ec), end; !ec && project != end; project.increment(ec)) {
    std::error_code entry_ec;
    if (!fs::is_directory(project->symlink_status(entry_ec)) || entry_ec ||
        !follows_name_rule(util::path_utf8(project->path().filename())))
      continue;
    for (fs::directory_iterator it(project->path(), entry_ec); !entry_ec && it != end; it.increment(entry_ec)) {
      const std::string name = util::path_utf8(it->path().filename());
      std::error_code one;
      if (!name.ends_with(kPartial) || !is_backup_id(std::string_view(name).substr(0, name.size() - kPartial.size())) ||
          !fs::is_directory(it->symlink_status(one)) || one)
        continue;
      if (fs::remove_all(it->path(), one) != static_cast<std::uintmax_t>(-1) && !one) ++removed;
    }
  }
  return removed;
}

void prune(const fs::path& base, std::string_view project_id, std::optional<std::string_view> spared) {
  auto project = dir(base, project_id);
  if (!project) return;
  const auto backups = list(base, project_id);
  for (std::size_t i = kKept; i < backups.size(); ++i) {
    if (spared && backups[i].id == *spared) continue;
    std::error_code ec;
    // list() keeps only records named by their folder, so this is that folder.
    // It stops being a backup in one rename, so that a kill while its files
    // go leaves no backup with some of them missing: the start removes the
    // rest, as of a backup being written.
    const fs::path folder = *project / backups[i].id;
    const fs::path going = fs::path(folder.string() + ".partial");
    fs::remove_all(going, ec);
    fs::rename(folder, going, ec);
    fs::remove_all(ec ? folder : going, ec);
  }
}

std::optional<PlaceBackup> read_manifest(const fs::directory_entry& entry) {
  std::error_code ec;
  // A link is no backup of ours: it could not be restored either.
  if (entry.is_symlink(ec) || !entry.is_directory(ec) || ec) return std::nullopt;
  auto text = util::read_file(entry.path() / kManifest);
  if (!text) return std::nullopt;
  auto record = checked_record(*text);
  // A copied or edited record must not stand for another folder.
  if (!record || record->id != util::path_utf8(entry.path().filename())) return std::nullopt;
  return record;
}

std::vector<PlaceBackup> list(const fs::path& base, std::string_view project_id) {
  std::vector<PlaceBackup> out;
  auto project = dir(base, project_id);
  if (!project) return out;
  std::error_code ec;
  fs::directory_iterator it(*project, ec);
  if (ec) return out;
  for (const fs::directory_entry& entry : it) {
    if (auto record = read_manifest(entry)) out.push_back(std::move(*record));
  }
  std::stable_sort(out.begin(), out.end(), [](const PlaceBackup& a, const PlaceBackup& b) {
    return *rfc3339_nanos(a.created_at) > *rfc3339_nanos(b.created_at);
  });
  return out;
}

Result<BackupData> read(const fs::path& base, std::string_view project_id, std::string_view backup_id) {
  if (!follows_name_rule(backup_id)) return fail(that_backup());
  auto project = dir(base, project_id);
  if (!project) return fail(project.error());
  const fs::path folder = *project / std::string(backup_id);
  // Every file is read through the folder opened here, none through a link:
  // what goes into Studio is what was stored.
  const Fd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir_fd.fd < 0) return fail(that_backup());
  const FileRead manifest = read_in_folder(dir_fd.fd, std::string(kManifest), kManifestLimit);
  if (manifest.failure != FileRead::Failure::none) return fail(that_backup());
  auto record = checked_record(manifest.bytes);
  if (!record) return fail(that_backup());

  std::uint64_t total = 0;
  bool overflow = false;
  for (const auto& root : record->roots) overflow |= __builtin_add_overflow(total, root.size, &total);
  if (overflow || total > kMaxBackupBytes) return fail(too_large(total, overflow));
  const FileRead digest_file = read_in_folder(dir_fd.fd, std::string(kDigests), kManifestLimit);
  // A backup taken before digests were kept has none: it is held to its
  // recorded lengths, as it always was. A digest file that is there, or that
  // its record names, must read.
  const bool from_before_digests = !names_digests(manifest.bytes) &&
                                   digest_file.failure == FileRead::Failure::io &&
                                   digest_file.error == std::errc::no_such_file_or_directory;
  if (digest_file.failure != FileRead::Failure::none && !from_before_digests)
    return fail(CoreError::invalid("The backup carries no digest of its files, so it cannot be checked."));
  const auto digests = read_digests(digest_file.bytes);

  BackupData out;
  out.data.reserve(std::size_t(total));
  for (const auto& root : record->roots) {
    const std::string name = fmt::format("{}.rbxm", root.name);
    FileRead file = read_in_folder(dir_fd.fd, name, root.size);
    if (file.failure == FileRead::Failure::io)
      return fail(io_failure(file.error, folder / name));
    const auto digest = digests.find(name);
    const bool digest_differs =
        !from_before_digests && (digest == digests.end() || util::sha256_hex(file.bytes) != digest->second);
    if (file.failure != FileRead::Failure::none || file.bytes.size() != root.size || digest_differs)
      return fail(CoreError::invalid(fmt::format("The backup's {} file was changed or damaged.", root.name)));
    out.data += file.bytes;
  }
  out.backup = std::move(*record);
  return out;
}

CoreError too_large(std::uint64_t size, bool overflow) {
  return CoreError::invalid(fmt::format("The place is too large to back up ({} MB; the limit is {} MB).",
                                        overflow ? std::numeric_limits<std::uint64_t>::max() / kMib : size / kMib,
                                        kMaxBackupBytes / kMib));
}

}  // namespace zelvador::place_backup
