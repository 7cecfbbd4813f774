#include "projects/backup_checks.hpp"

#include <sys/stat.h>

#include <optional>

#include "codec/codec.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace zelvador::projects {

constexpr auto codec_record(codec::Of<BackupChecks::Stamp>) {
  using namespace codec;
  using R = BackupChecks::Stamp;
  return record<R>("BackupStamp", required<&R::size>("size"), required<&R::modified_ns>("modifiedNs"),
                   required<&R::inode>("inode"));
}

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordName = "checked.json";
// A record of a week's copies is a few hundred bytes; anything far larger
// is not ours to read.
constexpr off_t kMaxRecordBytes = 64 * 1024;

struct Record {
  std::map<std::string, BackupChecks::Stamp> copies;
};
constexpr auto codec_record(codec::Of<Record>) {
  using namespace codec;
  return record<Record>("BackupChecks", required<&Record::copies>("copies"));
}

// The file at `path` as it stands; none for anything but a regular file.
std::optional<BackupChecks::Stamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return BackupChecks::Stamp{static_cast<std::uint64_t>(st.st_size),
                             static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                             static_cast<std::uint64_t>(st.st_ino)};
}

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

BackupChecks::BackupChecks(fs::path folder) : folder_(std::move(folder)), read_(read_record(folder_ / kRecordName)) {}

bool BackupChecks::whole(const fs::path& path) {
  const std::string name = path.filename().native();
  looked_at_.insert(name);
  const auto stamp = stamp_of(path);
  if (!stamp) return false;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(fs::path(path.native() + "-journal"), ec))) return false;
  const auto known_as = [&](const std::map<std::string, Stamp>& seen) {
    const auto it = seen.find(name);
    return it != seen.end() && it->second == *stamp;
  };
  if (!known_as(found_) && !known_as(read_) && !Store::check_copy(path)) return false;
  // The stamp read before the check: a change made while it read shows next time.
  found_[name] = *stamp;
  return true;
}

void BackupChecks::found_whole(const fs::path& path) {
  const std::string name = path.filename().native();
  looked_at_.insert(name);
  if (const auto stamp = stamp_of(path)) found_[name] = *stamp;
}

void BackupChecks::save() {
  Record record;
  // What this pass did not look at stands too; either while its file is unchanged.
  const auto keep = [&](const std::string& name, const Stamp& stamp) {
    if (stamp_of(folder_ / name) == stamp) record.copies.emplace(name, stamp);
  };
  for (const auto& [name, stamp] : found_) keep(name, stamp);
  for (const auto& [name, stamp] : read_)
    if (!looked_at_.contains(name)) keep(name, stamp);
  if (record.copies == read_) return;
  (void)util::write_file_atomic(folder_ / kRecordName, codec::write_json(record), util::kPrivateFileMode);
}

}  // namespace zelvador::projects
