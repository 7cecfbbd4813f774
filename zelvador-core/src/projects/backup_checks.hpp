// Which kept copies of the database can be restored, remembered beside them
// (`checked.json` in the backups folder) by each file's size, modification
// time, inode and the SHA-256 of its bytes: a copy is checked in full once,
// and at later starts only its bytes are read again and compared, since a
// change written in place can keep all three of the others.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace zelvador::projects {

class BackupChecks {
 public:
  // Reads what the folder's record says; a missing or unreadable record
  // remembers nothing. Once `stopping` says so, reading a copy's bytes ends.
  explicit BackupChecks(std::filesystem::path folder, std::function<bool()> stopping = {});

  // Whether the backup file at `path` can be restored: a regular file, no
  // journal beside it, and, while it is as it was when a check last found
  // it whole, holding the bytes that check read; otherwise (or when the
  // record knows no digest of it) whole by Store::check_copy.
  bool whole(const std::filesystem::path& path);
  // Whether a check was cut short by `stopping`: what it answered says nothing.
  bool stopped() const { return stopped_; }
  // Remembers the file at `path` as whole, as it stands now (a copy just
  // made and checked under its temporary name).
  void found_whole(const std::filesystem::path& path);
  // Writes the record of the files found whole that are still there, when it
  // changed; a failure is dropped (the copies are checked again next time).
  void save();

  // A file as the record knows it. A record of an older build has no digest.
  struct Stamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t inode = 0;
    std::optional<std::string> digest;
    bool operator==(const Stamp&) const = default;
    // The same file, unchanged as far as its metadata tells.
    bool same_file(const Stamp& other) const {
      return size == other.size && modified_ns == other.modified_ns && inode == other.inode;
    }
  };

 private:
  std::filesystem::path folder_;
  std::function<bool()> stopping_;
  bool stopped_ = false;
  std::map<std::string, Stamp> read_;   // as the record stood
  std::map<std::string, Stamp> found_;  // found whole by this pass
  std::set<std::string> looked_at_;     // by this pass, whole or not
};

}  // namespace zelvador::projects
