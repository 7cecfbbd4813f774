#include "projects/backup_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "codec/codec.hpp"
#include "sha256.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace zelvador::projects {

constexpr auto codec_record(codec::Of<BackupChecks::Stamp>) {
  using namespace codec;
  using R = BackupChecks::Stamp;
  return record<R>("BackupStamp", required<&R::size>("size"), required<&R::modified_ns>("modifiedNs"),
                   required<&R::inode>("inode"), optional<&R::digest>("digest"));
}

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordName = "checked.json";
// A record of a week's copies is a few hundred bytes; anything far larger
// is not ours to read.
constexpr off_t kMaxRecordBytes = 64 * 1024;
// The piece of a copy read at once while its digest is taken.
constexpr std::size_t kDigestPiece = 1 << 20;

struct Record {
  std::map<std::string, BackupChecks::Stamp> copies;
};
constexpr auto codec_record(codec::Of<Record>) {
  using namespace codec;
  return record<Record>("BackupChecks", required<&Record::copies>("copies"));
}

BackupChecks::Stamp stamp_from(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<std::uint64_t>(st.st_ino), std::nullopt};
}

// The file at `path` as it stands; none for anything but a regular file.
std::optional<BackupChecks::Stamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stamp_from(st);
}

// A regular file opened to be read, never through a link, and its stamp.
struct OpenCopy {
  int fd = -1;
  BackupChecks::Stamp stamp;
  explicit OpenCopy(const fs::path& path) {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0) stamp = stamp_from(st);
  }
  OpenCopy(const OpenCopy&) = delete;
  OpenCopy& operator=(const OpenCopy&) = delete;
  ~OpenCopy() {
    if (fd >= 0) ::close(fd);
  }

  // The SHA-256 of every byte of the file; none when a read fails or
  // `stopping` says so.
  std::optional<std::string> digest(const std::function<bool()>& stopping) const {
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    util::Sha256 sha;
    std::string piece(kDigestPiece, '\0');
    for (off_t at = 0;;) {
      if (stopping && stopping()) return std::nullopt;
      const ssize_t n = ::pread(fd, piece.data(), piece.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      sha.add(std::string_view(piece.data(), static_cast<std::size_t>(n)));
      at += n;
    }
    return sha.hex();
  }
};

std::map<std::string, BackupChecks::Stamp> read_record(const fs::path& file) {
  const auto stamp = stamp_of(file);
  if (!stamp || stamp->size > static_cast<std::uint64_t>(kMaxRecordBytes)) return {};
  auto text = util::read_file(file);
  if (!text) return {};
  auto record = codec::read_json<Record>(*text);
  if (!record) return {};
  // Only names of the folder's own files are looked up.
  std::erase_if(record->copies, [](const auto& entry) {
    const std::string& name = entry.first;
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos;
  });
  return std::move(record->copies);
}

}  // namespace

BackupChecks::BackupChecks(fs::path folder, std::function<bool()> stopping)
    : folder_(std::move(folder)), stopping_(std::move(stopping)), read_(read_record(folder_ / kRecordName)) {}

bool BackupChecks::whole(const fs::path& path) {
  const std::string name = path.filename().native();
  looked_at_.insert(name);
  const OpenCopy copy(path);
  if (copy.fd < 0) return false;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(fs::path(path.native() + "-journal"), ec))) return false;
  const auto known = [&]() -> const Stamp* {
    for (const auto* seen : {&found_, &read_}) {
      const auto it = seen->find(name);
      if (it != seen->end() && it->second.same_file(copy.stamp) && it->second.digest) return &it->second;
    }
    return nullptr;
  }();
  // The stamp read before the bytes: a change made while they are read shows next time.
  Stamp now = copy.stamp;
  if (!known && !Store::check_copy(path)) return false;
  now.digest = copy.digest(stopping_);
  if (!now.digest && stopping_ && stopping_()) {
    // Not read through: what the record says of it stands.
    looked_at_.erase(name);
    stopped_ = true;
    return false;
  }
  // Found whole before: whole while its bytes are those that check read.
  if (!now.digest || (known && now.digest != known->digest)) return false;
  found_[name] = std::move(now);
  return true;
}

void BackupChecks::found_whole(const fs::path& path) {
  const std::string name = path.filename().native();
  looked_at_.insert(name);
  const OpenCopy copy(path);
  if (copy.fd < 0) return;
  Stamp now = copy.stamp;
  now.digest = copy.digest(stopping_);
  // Without its digest it is checked in full next time.
  if (now.digest) found_[name] = std::move(now);
}

void BackupChecks::save() {
  Record record;
  // What this pass did not look at stands too; either while its file is unchanged.
  const auto keep = [&](const std::string& name, const Stamp& stamp) {
    if (const auto now = stamp_of(folder_ / name); now && now->same_file(stamp)) record.copies.emplace(name, stamp);
  };
  for (const auto& [name, stamp] : found_) keep(name, stamp);
  for (const auto& [name, stamp] : read_)
    if (!looked_at_.contains(name)) keep(name, stamp);
  if (record.copies == read_) return;
  (void)util::write_file_atomic(folder_ / kRecordName, codec::write_json(record), util::kPrivateFileMode);
}

}  // namespace zelvador::projects
