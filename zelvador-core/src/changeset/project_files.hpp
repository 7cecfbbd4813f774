// The project folder as change sets touch it: read, write and delete one
// project-relative path. Every file access of this area goes through here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace zelvador::changeset {

// Write: what an agent proposed. WriteAll: snapshots and undo, which may
// touch paths the ignore rules exclude.
enum class Access { Write, WriteAll };

class ProjectFiles {
 public:
  explicit ProjectFiles(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

  // The file's bytes, or nothing when it does not exist; the guard's error
  // for a refused path, Io for another failure.
  Result<std::optional<std::string>> read_bytes(std::string_view path, Access mode) const;
  // Replaces the file whole, creating folders; Io on failure.
  Result<void> write_file(std::string_view path, std::string_view bytes, Access mode) const;
  // Removes the file (absent is fine) and the folders it leaves empty.
  Result<void> delete_file(std::string_view path, Access mode) const;

 private:
  Result<std::filesystem::path> resolve(std::string_view path) const;
  std::filesystem::path root_;
};

// The normalised project-relative path: trimmed, "\" as "/", empty and "."
// components dropped; refuses absolute paths, drives, NUL and "..".
Result<std::string> normalize_rel_path(std::string_view path);

}  // namespace zelvador::changeset
