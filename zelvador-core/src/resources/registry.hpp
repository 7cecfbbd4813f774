// The job registry file `resources/jobs.json`: how it is read at start (one
// entry that does not read is skipped, never the whole file), how it is
// written (whole, compact, through a temporary file), and the two bounds of
// its lists.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "resources/records.hpp"

namespace zelvador::resources {

inline constexpr std::size_t kRegistryBound = 200;
inline constexpr std::size_t kOverrideLogBound = 50;

// What the file gave at start.
struct LoadedRegistry {
  PersistedJobs content;
  // The file held text that did not read (all of it, or one entry): it is
  // kept byte for byte until the first save moves it aside.
  bool unreadable = false;
};

// The file's lists; a missing file gives empty lists. Never fails.
LoadedRegistry read_registry(const std::filesystem::path& path);

// The registry's text as codec::write_json writes the lists, keeping each
// job's text from the last call while the job is unchanged: the file is
// rewritten on every change, and most of its jobs have long finished.
class RegistryText {
 public:
  std::string encode(std::span<const ResourceJob> jobs, std::span<const std::string> overrides);

 private:
  std::unordered_map<std::string, std::pair<ResourceJob, std::string>> kept_;
  std::size_t last_size_ = 0;
};

// Replaces the file with `text`. When `unreadable` is set the old file is
// first renamed to "jobs.json.unreadable" and the flag cleared. Failures are
// ignored: the next save writes the whole lists again.
void write_registry(const std::filesystem::path& path, std::string_view text, bool& unreadable);

// Drops finished jobs, earliest first, while more than 200 jobs are held;
// open jobs are never dropped.
void trim_registry(std::vector<ResourceJob>& jobs);

// Appends one run-anyway entry while the log holds fewer than 50: it keeps
// its first 50 entries, and later overrides are no longer recorded.
void append_override(std::vector<std::string>& log, std::string entry);

}  // namespace zelvador::resources
