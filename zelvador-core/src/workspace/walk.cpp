// The project file walk: depth first, links never followed, each entry
// filtered by the protected and ignored patterns before it is kept or
// entered, so an ignored folder is never read at all.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "util.hpp"
#include "workspace/state.hpp"

namespace zelvador {

namespace {

using workspace::Verdict;

struct Walk {
  const workspace::IgnoreMatcher& protected_patterns;
  const workspace::IgnoreMatcher& ignored_patterns;
  std::vector<WorkspaceFile> files;

  bool full() const { return files.size() >= kListingCap; }

  bool excluded(const std::string& rel, bool is_dir) const {
    return protected_patterns.matched(rel, is_dir) == Verdict::Ignore ||
           ignored_patterns.matched(rel, is_dir) == Verdict::Ignore;
  }

  // Visits the open folder `fd` (taken over) whose entries are `prefix` + name.
  void folder(int fd, const std::string& prefix) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return;
    }
    const int dfd = ::dirfd(dir);
    std::string rel;
    while (!full()) {
      const dirent* e = ::readdir(dir);
      if (e == nullptr) break;
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      struct stat st {};
      bool have_stat = false;
      if (type == DT_UNKNOWN) {
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        have_stat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
      }
      if (type == DT_LNK) continue;  // neither entered nor listed
      rel = prefix;
      rel += util::lossy_utf8(name);
      const bool is_dir = type == DT_DIR;
      if (excluded(rel, is_dir)) continue;
      if (is_dir) {
        const int sub = ::openat(dfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) folder(sub, rel + '/');
        continue;
      }
      if (!normalize_rel_path(rel)) continue;
      if (!have_stat && ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) st.st_size = 0;
      files.push_back(WorkspaceFile{rel, static_cast<std::uint64_t>(st.st_size)});
    }
    ::closedir(dir);
  }
};

}  // namespace

Result<std::vector<WorkspaceFile>> Workspace::list_files() const {
  Walk walk{state_->protected_patterns, state_->ignored_patterns, {}};
  const int fd = ::openat(state_->root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) walk.folder(fd, "");
  std::stable_sort(walk.files.begin(), walk.files.end(),
                   [](const WorkspaceFile& a, const WorkspaceFile& b) { return a.path < b.path; });
  return std::move(walk.files);
}

}  // namespace zelvador
