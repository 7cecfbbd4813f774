// The folders the page's own chooser shows, for the page served without a
// window (where the desktop's chooser cannot open). It stands in for that
// chooser, so any folder the user can read is listed, from `/` down; a link
// is listed only when it leads to a folder, and is shown where it leads.
// Choosing a file, it lists the files of the kinds asked for too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "runtime/runtime.hpp"

namespace quorvane {

struct FolderEntry {
  std::string name;
  std::string path;
};

struct FolderListing {
  std::string path;                   // the folder listed, resolved
  std::optional<std::string> parent;  // none at `/`
  std::string home;
  std::vector<FolderEntry> folders;   // sorted by name, ASCII case folded first
  std::vector<FolderEntry> files;     // the same, only when files were asked for
  bool truncated = false;             // the folder holds more entries than the cap
  // The first few names left out for not being UTF-8, as their bytes: they
  // cannot be shown as they are, and an altered one names no entry.
  std::vector<std::string> not_utf8;
};

// The entries of a folder a listing looks at, folders or not.
inline constexpr std::size_t kFolderListCap = 2000;
// How many of the names left out for not being UTF-8 a listing gives, for the log.
inline constexpr std::size_t kNotUtf8Named = 20;

// Lists the sub-folders of `path` (the home folder when none or empty), and
// with `file_kinds` its regular files whose extension, ASCII lower-cased,
// is one of them (lower-case, without the dot). Hidden entries (a name
// starting with ".") only with `hidden`; the folders the project guard
// protects (".git", ".zelvador") never. Fails with Invalid for a relative
// path, NotFound for a folder that does not exist, Io when the folder cannot
// be read, and Cancelled once `stop` is (the program is closing). A link is
// followed by the kernel, within its own bound.
zelvador::Result<FolderListing> list_folders(const std::filesystem::path& home, const std::optional<std::string>& path,
                                             bool hidden, const zelvador::runtime::CancellationToken* stop = nullptr,
                                             const std::optional<std::vector<std::string>>& file_kinds = std::nullopt);

// The user's home folder: $HOME when it is an absolute path, else the
// account's own from the password database; nothing when neither is known.
std::optional<std::filesystem::path> home_dir();

}  // namespace quorvane
