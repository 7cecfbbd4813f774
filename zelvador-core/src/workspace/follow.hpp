// Following a path's links one component at a time, so that what a path
// costs is known before it is walked: a link into a folder nested thousands
// deep is refused once read instead of walked, component by component.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

namespace zelvador {

// Where a path leads once its links are followed.
struct FollowedPath {
  std::filesystem::path real;  // absolute, with no link, "." or ".." left in it
  bool dir = false;
  bool file = false;  // a regular file
};

// Follows `rel` from the folder `from` (absolute, with no link in it) the
// way the kernel would, but each component walked, those of the links met
// included, is a step, and a path that needs more than `most_steps` is
// refused before they are walked. `used` gets the steps taken. Fails with
// ELOOP past the steps or 40 links, ENOTDIR when a component that is no
// folder has more below it, and the errno of a failed lookup (ENOENT for
// nothing there).
std::expected<FollowedPath, int> follow_path(const std::filesystem::path& from, std::string_view rel,
                                             std::size_t most_steps, std::size_t* used = nullptr);

}  // namespace zelvador
