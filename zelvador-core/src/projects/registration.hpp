// What project creation and registration share inside the area: the checks
// on a manifest's id and on the folders they are given.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "projects/records.hpp"

namespace zelvador::projects::detail {

inline constexpr std::size_t kProjectNameMaxChars = 80;

// 32 hexadecimal digits, or the 8-4-4-4-12 form bare, in braces or after
// "urn:uuid:".
bool is_uuid_text(std::string_view s);
// What the user is told where a folder registered to the project `name`
// holds the manifest of another project, named `other` (which may be the
// same name).
std::string another_project_text(std::string_view folder, std::string_view other, std::string_view name);
// `PathDenied` for a folder text with a NUL: the system reads a path up to
// its first NUL, so it would name another folder than the one given.
std::optional<CoreError> refuse_nul(std::string_view folder);

// The path the user gave, as a registration keeps it: absolute, with each
// link of the user's own (or the system's) on it replaced by what it
// names. Another user's link, and what follows it, is left as given, so
// that no name another user chose ever enters the path.
std::filesystem::path chosen_path(const std::filesystem::path& given);
// chosen_path of `given`, when that path, opened again as every later use
// opens a project's folder, is the folder held; nothing otherwise.
std::optional<std::filesystem::path> reopened_as(const HeldRoot& held, const std::filesystem::path& given);
// A folder's generation beside its identity: its file handle, where the
// file system gives one. Of the folder held, or of what stands at `path`
// (not what a link there names).
std::optional<std::string> generation_of(const HeldRoot& held);
std::optional<std::string> generation_at(const std::filesystem::path& path);

// The folder registered for `project`, opened as project_folder opens it,
// and the manifest read beneath it (of Quorvane's user): fails as
// project_folder does, and where the folder holds no manifest as it does
// for another folder at its path. The manifest may name another project.
struct RegisteredFolder {
  HeldRoot root;
  ProjectManifest manifest;
};
Result<RegisteredFolder> registered_folder(const Project& project);

}  // namespace zelvador::projects::detail
