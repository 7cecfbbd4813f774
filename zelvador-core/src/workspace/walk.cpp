// The project file walk: depth first, links never followed, each entry
// filtered by the protected and ignored patterns before it is kept or
// entered, so an ignored folder is never read at all.
//
// Folders are read on several threads, each into its own list of entries in
// the file system's order; the lists are then joined depth first, so the
// files kept under the cap are those a walk on one thread would keep. Once
// more files than the cap have been found the threads stop taking folders,
// and a folder the join reaches unread is read then.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "text.hpp"
#include "util.hpp"
#include "workspace/beneath.hpp"
#include "workspace/state.hpp"

namespace zelvador {

namespace {

using workspace::Verdict;
using workspace::WalkedFile;

constexpr std::uint32_t kNoFolder = UINT32_MAX;
constexpr unsigned kMaxWalkThreads = 8;

// One entry of a folder as read: a kept file, or a folder to enter.
struct Entry {
  std::uint32_t folder = kNoFolder;
  WalkedFile file;
};

struct Folder {
  std::string raw;     // its path's bytes, for opening it ("" is the root)
  std::string prefix;  // its entries' path texts start with this
  std::vector<Entry> entries;
  bool read = false;
};

struct Walk {
  int root_fd;
  const workspace::IgnoreMatcher& protected_patterns;
  const workspace::IgnoreMatcher& ignored_patterns;
  bool sizes;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Folder> folders;       // addresses stay put as it grows
  std::vector<std::uint32_t> todo;  // a stack, so the threads go deep first
  std::size_t busy = 0;
  std::size_t found = 0;
  std::vector<std::string> not_utf8;  // the first few names left out, as their bytes

  bool excluded(const std::string& rel, bool is_dir) const {
    return protected_patterns.matched(rel, is_dir) == Verdict::Ignore ||
           ignored_patterns.matched(rel, is_dir) == Verdict::Ignore;
  }

  Folder& at(std::uint32_t i) {
    const std::scoped_lock lock(mu);
    return folders[i];
  }

  // Reads one folder's entries; the folders found are added unread.
  void read(std::uint32_t index) {
    Folder& f = at(index);
    f.read = true;
    int fd = -1;
    if (f.raw.empty()) {
      fd = ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else if (auto sub = workspace::open_beneath(root_fd, f.raw, O_RDONLY | O_DIRECTORY)) {
      fd = sub->release();
    }
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return;
    }
    const int dfd = ::dirfd(dir);
    std::vector<Folder> subs;
    std::vector<std::string> unnamed;
    std::size_t files = 0;
    while (const dirent* e = ::readdir(dir)) {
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
      // A name that is not UTF-8 cannot be given as it is: it is left out,
      // folder and all, and named in the log, never shown altered.
      if (!valid_utf8(name)) {
        if (unnamed.size() < workspace::kNotUtf8Named)
          unnamed.push_back(f.raw.empty() ? std::string(name) : f.raw + '/' + std::string(name));
        continue;
      }
      std::string rel = f.prefix + std::string(name);
      const bool is_dir = type == DT_DIR;
      if (excluded(rel, is_dir)) continue;
      std::string raw = f.raw.empty() ? std::string(name) : f.raw + '/' + std::string(name);
      if (is_dir) {
        f.entries.push_back(Entry{static_cast<std::uint32_t>(subs.size()), {}});
        rel += '/';
        subs.push_back(Folder{std::move(raw), std::move(rel), {}, false});
        continue;
      }
      // Most paths need no normalising: told apart without building one.
      bool as_normalized = workspace::already_normalized(rel);
      if (!as_normalized) {
        auto normalized = normalize_rel_path(rel);
        if (!normalized) continue;
        as_normalized = *normalized == rel;
      }
      std::uint64_t size = 0;
      if (sizes) {
        if (have_stat || ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          size = static_cast<std::uint64_t>(st.st_size);
      }
      const bool plain = as_normalized && raw == rel;
      f.entries.push_back(Entry{kNoFolder, WalkedFile{WorkspaceFile{std::move(rel), size}, plain}});
      ++files;
    }
    ::closedir(dir);
    const std::scoped_lock lock(mu);
    found += files;
    for (auto& n : unnamed)
      if (not_utf8.size() < workspace::kNotUtf8Named) not_utf8.push_back(std::move(n));
    const auto first = static_cast<std::uint32_t>(folders.size());
    for (auto& e : f.entries)
      if (e.folder != kNoFolder) e.folder += first;
    for (auto& s : subs) folders.push_back(std::move(s));
    for (std::size_t i = subs.size(); i-- > 0;) todo.push_back(first + static_cast<std::uint32_t>(i));
  }

  // Takes folders from the stack until it is empty and nobody can add to
  // it, or until more files than the cap are known.
  void work() {
    std::unique_lock lock(mu);
    while (true) {
      cv.wait(lock, [&] { return !todo.empty() || busy == 0 || found > kListingCap; });
      if (todo.empty() || found > kListingCap) break;
      const std::uint32_t i = todo.back();
      todo.pop_back();
      ++busy;
      lock.unlock();
      read(i);
      lock.lock();
      --busy;
      cv.notify_all();
    }
    cv.notify_all();
  }

  // Appends the folder's files depth first until one more than the cap is held.
  void join(std::uint32_t index, std::vector<WalkedFile>& out) {
    if (!at(index).read) read(index);
    Folder& f = at(index);
    for (auto& e : f.entries) {
      if (out.size() > kListingCap) return;
      if (e.folder == kNoFolder)
        out.push_back(std::move(e.file));
      else
        join(e.folder, out);
    }
  }
};

}  // namespace

workspace::Walked Workspace::walk(bool sizes) const {
  Walk w{state_->root_fd, state_->protected_patterns, state_->ignored_patterns, sizes, {}, {}, {}, {}, 0, 0, {}};
  w.folders.push_back(Folder{});
  w.read(0);
  // A project of one folder is read before a thread would have started.
  if (!w.todo.empty()) {
    const unsigned helpers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWalkThreads) - 1;
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < helpers; ++t) threads.emplace_back([&w] { w.work(); });
    w.work();
  }
  workspace::Walked walked;
  walked.files.reserve(std::min(w.found, kListingCap + 1));
  w.join(0, walked.files);
  if (walked.files.size() > kListingCap) {
    walked.files.resize(kListingCap);
    walked.cut = true;
  }
  std::stable_sort(walked.files.begin(), walked.files.end(),
                   [](const WalkedFile& a, const WalkedFile& b) { return a.file.path < b.file.path; });
  std::ranges::sort(w.not_utf8);
  walked.not_utf8 = std::move(w.not_utf8);
  return walked;
}

Result<std::vector<WorkspaceFile>> Workspace::list_files(bool* cut, std::vector<std::string>* not_utf8) const {
  auto walked = walk(true);
  if (cut != nullptr) *cut = walked.cut;
  if (not_utf8 != nullptr) *not_utf8 = std::move(walked.not_utf8);
  std::vector<WorkspaceFile> files;
  files.reserve(walked.files.size());
  for (auto& f : walked.files) files.push_back(std::move(f.file));
  return files;
}

}  // namespace zelvador
