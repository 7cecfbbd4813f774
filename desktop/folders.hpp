// The folders the page's own folder chooser may show, for the page served
// without a window (where the desktop's chooser cannot open). Only folders
// at or below the user's home folder are listed; a link is listed only when
// it leads to a folder that is itself inside, and never followed out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace quorvane {

struct FolderEntry {
  std::string name;
  std::string path;
};

struct FolderListing {
  std::string path;                   // the folder listed, resolved
  std::optional<std::string> parent;  // none at the home folder itself
  std::string home;
  std::vector<FolderEntry> folders;   // sorted by name, ASCII case folded first
  bool truncated = false;             // more than the cap were there
};

inline constexpr std::size_t kFolderListCap = 2000;

// Lists the sub-folders of `path` (the home folder when none or empty).
// Hidden folders (a name starting with ".") only with `hidden`; the folders
// the project guard protects (".git", ".zelvador") never. Fails with Invalid
// "This folder cannot be shown: it is outside your home folder." for a path
// that resolves outside `home`, NotFound for a folder that does not exist,
// Invalid for a relative path, Io when the folder cannot be read.
zelvador::Result<FolderListing> list_folders(const std::filesystem::path& home, const std::optional<std::string>& path,
                                             bool hidden);

// The user's home folder: $HOME when it is an absolute path, else the
// account's own from the password database; nothing when neither is known.
std::optional<std::filesystem::path> home_dir();

}  // namespace quorvane
