// File operations below a project root that never follow a link, so that a
// folder swapped for a link between the guard's check and the act cannot
// send a read, write or delete outside the project. Paths are normalised
// relative texts; errors are errno values (ELOOP for any link met).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/workspace.hpp"

namespace zelvador::workspace {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The last component of `rel` ("c" of "a/b/c"; `rel` itself when it has one).
std::string_view name_of(std::string_view rel);
// The folders above it ("a/b" of "a/b/c"; "" when it has none).
std::string_view parent_of(std::string_view rel);

// One write's, or one batch's, entry in the process's write log: ended as
// it goes (an empty one, where no log is kept, ends nothing).
class LoggedWrite {
 public:
  LoggedWrite() = default;
  LoggedWrite(std::shared_ptr<WriteLog::State> log, std::uint64_t seq) : log_(std::move(log)), seq_(seq) {}
  LoggedWrite(LoggedWrite&& o) noexcept : log_(std::move(o.log_)), seq_(o.seq_) {}
  LoggedWrite& operator=(LoggedWrite&& o) noexcept;
  LoggedWrite(const LoggedWrite&) = delete;
  LoggedWrite& operator=(const LoggedWrite&) = delete;
  ~LoggedWrite() { end(); }
  void end();

 private:
  std::shared_ptr<WriteLog::State> log_;
  std::uint64_t seq_ = 0;
};
// Says in the process's write log, on the disk before it returns, that
// temporaries whose ids begin with `stem` are to be made in the folders
// `folders` (relative, "" the root) beneath the folder open as `root`;
// an empty entry when no log is kept. The errno when it cannot be said.
std::expected<LoggedWrite, int> log_writes(int root, std::span<const std::string> folders, std::string_view stem);

// The folders of one batch of acts beneath a root, each opened once (O_PATH,
// with no link on the way) and kept open for the batch: each file is then
// reached beneath its folder's descriptor, not from the root again. Past a
// share of the process's descriptors, folders no staged text holds are let
// go, to be opened again when needed.
class Folders {
 public:
  explicit Folders(int root);
  // The folder `rel` ("" the root); with `create`, made where missing with
  // the folders above it. The errno when it cannot be (ELOOP for a link).
  std::expected<std::shared_ptr<const Fd>, int> open(std::string_view rel, bool create);
  // A folder removed: it, and whatever was known below it, is looked up again.
  void forget(std::string_view rel);
  int root() const { return root_; }

 private:
  // Lets go of folders held by nothing else once more than `most_` are open.
  void let_go();
  int root_;
  std::size_t most_;
  std::size_t open_ = 0;
  std::map<std::string, std::expected<std::shared_ptr<const Fd>, int>, std::less<>> known_;
};

// How the temporaries of a batch are named: one stem for them all, their
// folders said in the write log together as the batch began.
struct BatchTemps {
  std::string stem;  // the first 24 characters of a uuid
  std::uint64_t made = 0;
  std::set<std::string, std::less<>> folders;
  std::vector<LoggedWrite> logged;
};

// Opens `rel` beneath `root` with `flags` (O_NOFOLLOW and O_CLOEXEC added).
std::expected<Fd, int> open_beneath(int root, std::string_view rel, int flags, mode_t mode = 0);
// Opens the folder that holds rel's last component (O_PATH); with `create`,
// missing folders are made on the way.
std::expected<Fd, int> open_parent_beneath(int root, std::string_view rel, bool create);
// A file's new content under a temporary name beside it, in the folder
// `dir` opened beneath the root: `commit_staged` renames it into place.
struct Staged {
  std::shared_ptr<const Fd> dir;
  std::string tmp;     // empty once committed or discarded
  std::string name;    // the file's own name in `dir`
  LoggedWrite logged;  // the write's own entry in the write log, when not a batch's
};
// Writes `content` to a temporary sibling of `rel`, making missing folders;
// fsynced when `flush_now`. The temporary file is removed on every failure.
// Its place is said in the write log before it exists.
std::expected<Staged, int> stage_beneath(int root, std::string_view rel, std::string_view content, bool flush_now);
// The same in the folder `dir`, open beneath the root as `folder`; named
// by the batch's stem where `temps` says the batch logged that folder.
std::expected<Staged, int> stage_in(std::shared_ptr<const Fd> dir, int root, std::string_view folder,
                                    std::string_view name, std::string_view content, bool flush_now,
                                    BatchTemps* temps);
// Renames the staged file over `rel`; on failure it is removed.
std::expected<void, int> commit_staged(Staged& staged);
// Removes a staged file that is not to be put in place.
void discard_staged(Staged& staged);
// Replaces `rel` with `content` through a temporary sibling and a rename done
// in the parent folder; the temporary file is removed on every failure. With
// `flush_now` false nothing is flushed here: the caller flushes the file
// system once for a whole batch.
std::expected<void, int> write_atomic_beneath(int root, std::string_view rel, std::string_view content,
                                              bool flush_now = true);
// Opens the folders of `dirs` beneath `root` one at a time, each beneath
// the one before and made when missing (O_PATH), never through a link: ELOOP
// for one, whose path (the part of `dirs` up to it) goes to `link`.
std::expected<Fd, int> make_folders_beneath(int root, std::string_view dirs, std::string* link);
// Writes `content` whole under a temporary name in the folder open as
// `dir` (the folder `folder` beneath `root`, where the write log records
// the temporary first), then gives the file the first of `name(1)`,
// `name(2)`, ... that nothing takes there, never over an entry: a kill
// leaves the whole file or none under its name. Answers the name taken;
// the temporary file is removed on every failure.
std::expected<std::string, int> write_new_in(int root, std::string_view folder, int dir,
                                             const std::function<std::string(unsigned)>& name,
                                             std::string_view content);
// Removes the file `rel` (absent is success), then its emptied parent
// folders up to, never including, the root. Only the removal can fail.
std::expected<void, int> delete_beneath(int root, std::string_view rel);

// Reads the regular file `rel` beneath `root`, at most `cap` bytes, without
// following a link and without blocking on a pipe or a device: ENOENT when
// absent, ELOOP for a link, EINVAL when it is not a regular file, EFBIG when
// it holds more than `cap` bytes.
std::expected<std::string, int> read_small_beneath(int root, std::string_view rel, std::size_t cap);
// The same of a file already open for reading as `fd`.
std::expected<std::string, int> read_small_open(int fd, std::size_t cap);

// Where an open entry lives: its file system and, where the kernel tells
// it, its mount, which tells a bind mount of the same file system apart.
struct Mount {
  dev_t dev = 0;
  std::uint64_t id = 0;
  bool has_id = false;
};
// Where `fd` lives: its mount id from statx, else from a file handle, else
// from /proc's fdinfo (`has_id` false when none tells it); nothing when the
// descriptor cannot be looked at.
std::optional<Mount> mount_of(int fd);
// Whether both are known, with their mount ids, and the same mount: where
// either's mount id is unknown, they are not (a device alone does not tell
// a bind mount apart).
bool same_mount(const std::optional<Mount>& a, const std::optional<Mount>& b);
// Opens `rel` as open_beneath does, and only where no mount lies on the way
// nor on `rel` itself: EXDEV when one does.
std::expected<Fd, int> open_beneath_on_mount(int root, std::string_view rel, int flags);

// Whether `rel` exists beneath `root` with no link anywhere on its way.
bool link_free_beneath(int root, std::string_view rel);

// Whether the entry open at `fd` belongs to Quorvane's effective user.
bool made_by_us(int fd);

// The small file `rel` beneath `root` (as read_small_beneath, never across a
// mount: EXDEV), read only when it and every folder on its way below `root`
// belong to Quorvane's effective user. Another user's file, or one on whose
// way another user's folder lies, is looked at and never read: `ours` false
// and no text. ENOENT when absent; EAGAIN when the file is replaced each
// time between its look and its read.
struct OwnRead {
  std::string text;
  bool ours = false;
};
std::expected<OwnRead, int> read_own_small_beneath(int root, std::string_view rel, std::size_t cap);

}  // namespace zelvador::workspace
