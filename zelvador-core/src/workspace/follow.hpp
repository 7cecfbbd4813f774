// Following a path's links one component at a time, so that what a path
// costs is known before it is walked: a link into a folder nested thousands
// deep is refused once read instead of walked, component by component.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelvador {

// Where a path leads once its links are followed.
struct FollowedPath {
  std::string real;  // absolute (below the folder, beneath one), with no link, "." or ".." left in it
  bool dir = false;
  bool file = false;  // a regular file
  bool linked = false;  // a link was followed on the way
  struct stat st {};  // of what it leads to
};

// What following a path cost: the components walked, those of the links
// met included, and the lookups of a component the kernel made for them
// (a run of components with no link in it is looked up at once).
struct FollowCost {
  std::size_t steps = 0;
  std::size_t lookups = 0;
};

// Follows `rel` from the folder `from` (absolute, with no link in it) the
// way the kernel would, but each component walked, those of the links met
// included, is a step, and a path that needs more than `most_steps` is
// refused before they are walked. `cost` gets what it took. Fails with
// ELOOP past the steps or 40 links, ENOTDIR when a component that is no
// folder has more below it, and the errno of a failed lookup (ENOENT for
// nothing there).
std::expected<FollowedPath, int> follow_path(const std::filesystem::path& from, std::string_view rel,
                                             std::size_t most_steps, FollowCost* cost = nullptr);
// The same from `from` already open as `from_fd`: its own components are
// not looked up again.
std::expected<FollowedPath, int> follow_path_at(int from_fd, const std::filesystem::path& from, std::string_view rel,
                                                std::size_t most_steps, FollowCost* cost = nullptr);

// The same beneath the folder open as `root` (a project's, held), from its
// folder `from` (below it, with no link on the way; "" the folder itself),
// open as `from_fd` (-1: opened here, its components looked up): `real`
// comes out below the folder too ("" for the folder itself), and nothing
// outside it is looked up. A path that leads out of it (a ".." above it, a
// link out) fails with EXDEV; an absolute link is followed from the folder
// and only where it names `root_path` (the path the project knows the
// folder by) or a place below it.
std::expected<FollowedPath, int> follow_beneath(int root, const std::filesystem::path& root_path, int from_fd,
                                                std::string_view from, std::string_view rel, std::size_t most_steps,
                                                FollowCost* cost = nullptr);

// The components the kernel looks up to reach `path` from the root.
std::size_t path_lookups(std::string_view path);

}  // namespace zelvador
