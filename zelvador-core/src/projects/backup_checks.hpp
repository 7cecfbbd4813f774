// Which kept copies of the database can be restored, remembered beside them
// (`checked.json` in the backups folder) by each file's size, modification
// time and inode, so that a copy is read through once, not at every start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace zelvador::projects {

class BackupChecks {
 public:
  // Reads what the folder's record says; a missing or unreadable record
  // remembers nothing.
  explicit BackupChecks(std::filesystem::path folder);

  // Whether the backup file at `path` can be restored: a regular file, no
  // journal beside it, and whole by Store::check_copy, which is skipped
  // while the file is as it was when a check last found it whole.
  bool whole(const std::filesystem::path& path);
  // Remembers the file at `path` as whole, as it stands now (a copy just
  // made and checked under its temporary name).
  void found_whole(const std::filesystem::path& path);
  // Writes the record of the files found whole that are still there, when it
  // changed; a failure is dropped (the copies are checked again next time).
  void save();

  // A file as the record knows it.
  struct Stamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t inode = 0;
    bool operator==(const Stamp&) const = default;
  };

 private:
  std::filesystem::path folder_;
  std::map<std::string, Stamp> read_;   // as the record stood
  std::map<std::string, Stamp> found_;  // found whole by this pass
  std::set<std::string> looked_at_;     // by this pass, whole or not
};

}  // namespace zelvador::projects
