// One project folder as the core may touch it. Every read, write, delete,
// listing and search inside a project goes through a Workspace, which refuses
// paths that leave the folder, protected files and ignored files, and acts
// beneath the project root without following links.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"

namespace zelvador {

namespace workspace {
class IgnoreMatcher;
struct Walked;
struct Staged;
struct Batch;

// Turns the openat2 path on or off (tests exercise the per-component path).
void use_openat2(bool on);
// The ways the folder guards ask the kernel which mount an entry is on
// (tests take some away, as an older kernel or a sandbox would).
struct MountIdWays {
  bool statx = true;
  bool handle = true;
  bool fdinfo = true;
};
void use_mount_id_ways(MountIdWays ways);
}  // namespace workspace

// When a write reaches the disk: before it replaces the old file, or with
// the caller's one flush of the file system for a batch of writes.
enum class WriteFlush { Now, Batched };

enum class AccessMode {
  Read,                      // reading for the user, for context and for search
  Write,                     // writing or deleting what an agent or the user proposed
  WriteIgnoringIgnoreRules,  // snapshots, undo, team integration
};

// A checked path: `rel` normalised, `abs` the root with rel's components
// appended (a link inside the project stays a link in it).
struct ResolvedPath {
  std::string rel;
  std::filesystem::path abs;
};

// One file of the listing.
struct WorkspaceFile {
  std::string path;        // relative, `/`-joined
  std::uint64_t size = 0;  // 0 when the metadata could not be read
  bool operator==(const WorkspaceFile&) const = default;
};

// One search hit: a line of a file, or the file's path (`line` empty).
struct SearchHit {
  std::string path;
  std::optional<std::uint64_t> line;
  std::string preview;
  bool operator==(const SearchHit&) const = default;
};
constexpr auto codec_record(codec::Of<SearchHit>) {
  using namespace codec;
  return record<SearchHit>("SearchHit", required<&SearchHit::path>("path"), required<&SearchHit::line>("line"),
                           required<&SearchHit::preview>("preview"));
}

inline constexpr std::size_t kListingCap = 20'000;
inline constexpr std::uint64_t kReadTextLimit = 524'288;
inline constexpr std::uint64_t kSearchSizeLimit = 262'144;
inline constexpr std::size_t kPreviewChars = 160;
// Manifests, ignore files and tool settings are small; a bigger one is refused.
inline constexpr std::size_t kSmallFileLimit = 1u << 20;

// What a folder is, whatever path reaches it: its file system's device
// and its inode, as the kernel tells them of a descriptor held open.
struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FolderIdentity&) const = default;
};

// A folder held by one descriptor: opened once by its path, then looked at
// and acted in beneath that descriptor alone, so that whatever is put at
// the path afterwards is never the folder held.
class HeldRoot {
 public:
  // `path` opened as a folder, without following a link in its place, or
  // following the links of a path the user gave (`follow_links`). The
  // errno when it cannot be: ENOENT when nothing is there, ELOOP for a
  // link, ENOTDIR for something that is not a folder.
  static std::expected<HeldRoot, int> open(const std::filesystem::path& path, bool follow_links = false);
  // The folder's identity now, with no descriptor kept; nothing when it
  // cannot be opened as open() opens it.
  static std::optional<FolderIdentity> identity_at(const std::filesystem::path& path);
  HeldRoot(HeldRoot&& o) noexcept;
  HeldRoot& operator=(HeldRoot&& o) noexcept;
  HeldRoot(const HeldRoot&) = delete;
  HeldRoot& operator=(const HeldRoot&) = delete;
  ~HeldRoot();

  int fd() const { return fd_; }
  // The path it was opened by.
  const std::filesystem::path& path() const { return path_; }
  FolderIdentity identity() const { return identity_; }
  std::uint32_t owner() const { return owner_; }
  // Whether it belongs to Quorvane's user (the effective uid).
  bool ours() const;
  // A second descriptor of the folder opened for reading (its entries, a
  // flush of its file system); -1 with errno set when it cannot be.
  int reopen_for_reading() const;

 private:
  HeldRoot(int fd, std::filesystem::path path, FolderIdentity identity, std::uint32_t owner)
      : fd_(fd), path_(std::move(path)), identity_(identity), owner_(owner) {}
  int fd_ = -1;
  std::filesystem::path path_;
  FolderIdentity identity_;
  std::uint32_t owner_ = 0;
};

// A regular file held open for reading, closed with it: what was looked at
// is what is read, whatever stands at its path afterwards.
class OpenFile {
 public:
  // The regular file at `path` (a path outside any project's folder),
  // opened without following a link in its place nor blocking on a pipe:
  // the errno when it cannot be, EINVAL for what is not a regular file.
  static std::expected<OpenFile, int> open(const std::filesystem::path& path);
  // The same of a descriptor open for reading, taken over (closed on failure).
  static std::expected<OpenFile, int> adopt(int fd);
  OpenFile(OpenFile&& o) noexcept;
  OpenFile& operator=(OpenFile&& o) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  int fd() const { return fd_; }
  // Its size now; all it holds from its start, EFBIG past `most` bytes.
  std::expected<std::uint64_t, int> size() const;
  std::expected<std::string, int> read(std::uint64_t most) const;

 private:
  explicit OpenFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The metadata of the entry `rel` beneath the folder held, reached with no
// link on the way (a link at `rel` itself is looked at, not followed): the
// errno when it cannot be looked at (ELOOP for a link on the way).
std::expected<struct stat, int> look_beneath(const HeldRoot& root, std::string_view rel);

// A small file of a project folder (its manifest, ignore files, tool
// settings), read beneath `root` without following any link and without
// blocking on a pipe or a device: nothing when it does not exist. Fails with
// PathDenied "{rel} (unresolvable link)" for a link on the way, Invalid
// "{rel} is not a regular file" or "{rel} is too large to read (over N KB)", and
// Io otherwise (the root itself cannot be opened, a read fails).
Result<std::optional<std::string>> read_project_file(const std::filesystem::path& root, std::string_view rel,
                                                     std::size_t limit = kSmallFileLimit);
// The same beneath a folder held open.
Result<std::optional<std::string>> read_project_file(const HeldRoot& root, std::string_view rel,
                                                     std::size_t limit = kSmallFileLimit);
// A small file of a project folder as read_project_file reads it, each
// folder on its way opened from the one before and none across a mount,
// with whether the file and every folder on its way below `root` belong to
// Quorvane's user (the effective uid). Another user's file is not read:
// `ours` false and no text. Fails as read_project_file does, and with
// PathDenied "{rel} (on another mount)" where a mount lies on the way.
struct OwnedFile {
  std::string text;
  bool ours = false;
};
Result<std::optional<OwnedFile>> read_own_project_file(const std::filesystem::path& root, std::string_view rel,
                                                       std::size_t limit = kSmallFileLimit);
Result<std::optional<OwnedFile>> read_own_project_file(const HeldRoot& root, std::string_view rel,
                                                       std::size_t limit = kSmallFileLimit);
// Writes a file of a project folder whole beneath `root` (temporary sibling
// and rename, missing folders made), never following a link; with
// `keep_existing`, an entry already there is left as it is. Returns whether
// it wrote. Fails with PathDenied "{rel} (unresolvable link)" for a link on
// the way, Io otherwise.
Result<bool> write_project_file(const std::filesystem::path& root, std::string_view rel, std::string_view content,
                                bool keep_existing);
Result<bool> write_project_file(const HeldRoot& root, std::string_view rel, std::string_view content,
                                bool keep_existing);

// Makes a new file in the folder `dir` beneath the folder held: each folder
// of `dir` opened beneath the one before, made when missing, and never
// through a link; `content` written whole there under a temporary name,
// then named with the first of `name(1)`, `name(2)`, ... that nothing
// takes, never over an entry (a kill leaves the whole file or none).
// Returns the new file's path below the root. Fails with Permission "{step}
// is a link: Quorvane writes into a project only through its own folders,
// so it wrote nothing through it" for a link on the way, Io otherwise.
Result<std::string> write_new_project_file(const HeldRoot& root, std::string_view dir,
                                           const std::function<std::string(unsigned)>& name,
                                           std::string_view content);

// Removes the file `rel` beneath `root`, never following a link (a link of
// that name is removed itself, not what it points at); absent is success.
// Fails with PathDenied "{rel} (unresolvable link)" for a link on the way,
// Io otherwise.
Result<void> remove_project_file(const std::filesystem::path& root, std::string_view rel);
Result<void> remove_project_file(const HeldRoot& root, std::string_view rel);

// Moves the file `from` to `to` beneath `root` (the folders of `to` made
// when missing), never over an entry there and never following a link.
// Fails with PathDenied "{rel} (unresolvable link)" for a link on the way,
// Conflict "{to} exists already" when `to` is taken, Io otherwise.
Result<void> move_project_file(const std::filesystem::path& root, std::string_view from, std::string_view to);
Result<void> move_project_file(const HeldRoot& root, std::string_view from, std::string_view to);

// What a killed creation leaves in a project folder, removed beneath the
// root without following a link. The temporary files are those of the
// atomic writes (`util::is_atomic_write_temp` names), regular files last
// changed before `before`: a write of this run is never one of them. One
// folder's look takes at most this many entries.
inline constexpr std::size_t kWriteTempSweepUnits = 200'000;

// A folder held open for the repairs in it: opened once, with no link
// anywhere on its path, so that every look and removal after is relative to
// it and beneath it, none following a link and none into another mount.
class HeldFolder {
 public:
  // Nothing when `root` is not an absolute path to a folder with no link
  // and no "." or ".." on its way.
  static std::optional<HeldFolder> open(const std::filesystem::path& root);
  HeldFolder(HeldFolder&& o) noexcept;
  HeldFolder& operator=(HeldFolder&&) = delete;
  HeldFolder(const HeldFolder&) = delete;
  ~HeldFolder();

  // The small file `rel` (at most kSmallFileLimit), or nothing when it is
  // missing, too large, not a regular file, behind a link or on another mount.
  std::optional<std::string> read_small(std::string_view rel) const;
  // The same, and only when the file and every folder on its way below the
  // held folder belong to Quorvane's user (the effective uid): what another
  // user made or may swap is no mark of Quorvane's.
  std::optional<std::string> read_own_small(std::string_view rel) const;
  // Whether `rel` is a folder (not a link) on the folder's own mount that
  // belongs to Quorvane's user (the effective uid).
  bool holds_own_folder(std::string_view rel) const;
  // Whether every entry beneath is one of `files` (or a write temporary of
  // one, beside it) or of `folders`, all relative: a folder holding anything
  // else, a link, another mount or more than `most` entries does not.
  bool holds_only(const std::set<std::string, std::less<>>& files,
                  const std::set<std::string, std::less<>>& folders, std::size_t most) const;
  // Removes `rel` when it is a regular file on the folder's own mount whose
  // text has the SHA-256 `sha256_hex`; returns whether it went.
  bool remove_file_if_text(std::string_view rel, std::string_view sha256_hex) const;
  // Removes the folder `rel` when it is empty and on the folder's own
  // mount (no mount on it); returns whether it went.
  bool remove_empty_folder(std::string_view rel) const;
  // Removes the temporary files directly in the folder `rel` ("" the folder
  // itself) when it is on the folder's own mount; returns how many went.
  std::size_t remove_write_temps_in(std::string_view rel, std::chrono::system_clock::time_point before) const;
  // Removes the folder itself when it is empty and still at its path.
  bool remove_if_empty() const;
  // Whether the kernel tells the folder's mount id: without it, nothing
  // here can tell a bind mount inside from the folder's own, and every look
  // and removal that must refuses.
  bool knows_its_mount() const;

 private:
  HeldFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

// ---- writes under way ---------------------------------------------------------

// The folder of the data folder that holds the records of writes under way.
inline constexpr std::string_view kWriteLogFolder = "writes";

// Where a write of Quorvane's beneath a project folder was cut short: the
// folder `folder` (relative, "" the root) beneath the project folder whose
// identity is `root`, which may hold its temporaries, those whose id
// (the uuid of ".{name}.zelvador-{id}.tmp") begins with `stem`.
struct CutWrite {
  FolderIdentity root;
  std::string folder;
  std::string stem;
  auto operator<=>(const CutWrite&) const = default;
};

// The record of this process's writes beneath project folders, in a file of
// its own in `folder` (made private): each write that makes a temporary says
// there where it goes, on the disk, before the temporary exists, and that it
// ended once the temporary is gone (which need not reach the disk: a place
// named in vain costs a look). While it lives it is the record every such
// write of the process keeps (the last one made, where several live); the
// file is locked while the process holds it, and goes with it when no write
// is under way.
class WriteLog {
 public:
  explicit WriteLog(std::filesystem::path folder);
  WriteLog(const WriteLog&) = delete;
  WriteLog& operator=(const WriteLog&) = delete;
  ~WriteLog();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// What the records in `folder` of runs that ended (no process holds them)
// name as begun and never ended, and the files they were read from.
struct CutWrites {
  std::vector<CutWrite> writes;
  std::vector<std::filesystem::path> records;
};
CutWrites read_cut_writes(const std::filesystem::path& folder);
// Replaces the records read with one that names `kept` alone (none when it
// is empty), for a later start.
void settle_cut_writes(const std::filesystem::path& folder, const CutWrites& read, std::span<const CutWrite> kept);
// Removes what the cut writes left beneath the folder held (those of other
// folders are passed over): in each folder named, reached with no link on
// the way, the regular files of Quorvane's user named as a write's
// temporary whose id begins with the write's stem, last changed before
// `before`. Returns how many went.
std::size_t remove_cut_write_temps(const HeldRoot& root, std::span<const CutWrite> writes,
                                   std::chrono::system_clock::time_point before);

// The one normalisation of project-relative paths: trims, turns backslashes
// into slashes, drops empty and `.` components. Fails with Invalid "empty
// path", PathOutsideWorkspace (absolute, drive, stream, NUL, `..`; message is
// the input as given) or PathDenied "{} (invalid file name)". Touches no disk.
Result<std::string> normalize_rel_path(std::string_view path);

// Whether `path` lies outside every task scope entry. An entry covers the
// path when it equals it, when it matches it as a scope glob (`*` crosses
// folders; an entry that is not a valid glob only gets the other two tests),
// or when the path begins with the entry and a dot (src/Shop covers
// src/Shop.server.luau). A folder entry covers its files only as a glob.
bool outside_task_scope(std::span<const std::string> entries, std::string_view path);

// A file's new content written beside it under a temporary name, not yet in
// its place (Workspace::stage_write). Dropped uncommitted, the temporary
// file is removed.
class StagedWrite {
 public:
  StagedWrite(StagedWrite&&) noexcept;
  StagedWrite& operator=(StagedWrite&&) noexcept;
  ~StagedWrite();

 private:
  friend class Workspace;
  StagedWrite(std::string rel, std::unique_ptr<workspace::Staged> staged);
  std::string rel_;
  std::unique_ptr<workspace::Staged> staged_;
};

class Workspace;

// Where a path of the project leads beneath its folder once its links are
// followed as the guard follows them.
struct FollowedEntry {
  std::string real;  // below the folder ("" the folder itself), no link on its way
  bool file = false;  // a regular file
  bool dir = false;
  bool linked = false;  // a link was followed on the way
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// One batch of acts on a workspace's files (an apply, an undo): each folder
// is opened once beneath the project folder, with no link on the way, and
// each file beneath its folder's descriptor, with every check an act
// alone makes; the places of its writes go to the write log together. Used
// by one thread, with the workspace it was made for, which it outlives not.
class FileBatch {
 public:
  explicit FileBatch(const Workspace& files);
  FileBatch(FileBatch&&) noexcept;
  FileBatch& operator=(FileBatch&&) noexcept;
  ~FileBatch();
  // Says in the write log, on the disk, that the batch's writes make their
  // temporaries beside `paths` (a write elsewhere says its own). Io when it
  // cannot be said.
  Result<void> record_writes(std::span<const std::string_view> paths);
  // The folder of the normalised path `rel` ("" the project folder), open
  // beneath the project folder (O_PATH, as long as the batch lives); -1
  // when it cannot be.
  int folder(std::string_view rel);

 private:
  friend class Workspace;
  std::unique_ptr<workspace::Batch> batch_;
};

class Workspace {
 public:
  // Opens the workspace of the project folder registered at `root` as the
  // folder `expected`: the root itself must be that folder and Quorvane's
  // user's, as well as what lies below it. `extra_patterns` are the engine
  // adapter's ignore patterns. Fails with NotFound "project folder {}" when
  // nothing is at `root`, PathDenied "{root} (the project folder is a
  // link)" when a link stands in its place (a registered folder is not
  // followed elsewhere), Permission "{root} belongs to another user: …" or
  // "{root} is not the folder registered for the project: …" when the
  // folder there is not the one expected, Io when it cannot be opened, and
  // Invalid "invalid ignore pattern: {}" for a refused extra pattern. Bad
  // lines of the root's .gitignore and .zelvadorignore are skipped.
  static Result<Workspace> create(const std::filesystem::path& root, const FolderIdentity& expected,
                                  std::span<const std::string_view> extra_patterns);
  // The same of a folder already held open, checked again.
  static Result<Workspace> create(HeldRoot root, const FolderIdentity& expected,
                                  std::span<const std::string_view> extra_patterns);

  // The project folder, as it was registered (its canonical path then).
  const std::filesystem::path& root() const;
  // The folder held open, beneath which every act goes.
  const HeldRoot& held_root() const;
  FolderIdentity identity() const;

  // Checks a relative path for `mode`: normalisation, protected and ignored
  // patterns, the root .zelvadorignore in write modes, and that the deepest
  // existing entry resolves inside the root. Changes nothing on disk.
  Result<ResolvedPath> resolve(std::string_view path, AccessMode mode, FileBatch* batch = nullptr) const;

  // The file's text (Read mode). NotFound when it cannot be opened, Invalid
  // when it is not a file, above 512 KiB or binary, Io on a read failure.
  Result<std::string> read_text(std::string_view path) const;
  // The file's bytes, or nothing when it does not exist; Io otherwise.
  Result<std::optional<std::string>> read_bytes(std::string_view path, AccessMode mode,
                                                FileBatch* batch = nullptr) const;
  // Whether an entry of any kind (a link itself) stands at the path, which
  // is checked as resolve checks it; false beneath a file.
  Result<bool> holds(std::string_view path, AccessMode mode, FileBatch* batch = nullptr) const;
  // Replaces the file whole (temporary sibling + rename beneath the root),
  // creating missing folders. Io on failure; no temporary file is left.
  Result<void> write_file(std::string_view path, std::string_view content, AccessMode mode,
                          WriteFlush flush = WriteFlush::Now, FileBatch* batch = nullptr) const;
  // write_file in two halves, for a batch whose new texts should all be on
  // the disk before the first replaces its file (a rename over a file whose
  // new blocks are not yet written makes the file system write them at
  // once, file by file). First the content under a temporary name beside the
  // file, with write_file's checks and errors, folders made, nothing flushed;
  // then `commit` renames it into place (Io on failure, and the temporary
  // file is gone either way).
  Result<StagedWrite> stage_write(std::string_view path, std::string_view content, AccessMode mode,
                                  FileBatch* batch = nullptr) const;
  Result<void> commit(StagedWrite& staged) const;
  // Removes the file (absent is fine) and then the folders it leaves empty,
  // never the root. Io when the removal fails.
  Result<void> delete_file(std::string_view path, AccessMode mode, FileBatch* batch = nullptr) const;

  // The files the guard lets the core see, at most 20,000, sorted by path
  // bytes. Walk failures are skipped, so this does not fail in practice.
  // `cut`, when given, tells whether the cap left files out. An entry whose
  // name is not UTF-8 is left out (a folder with all it holds); `not_utf8`,
  // when given, gets the first few such paths, as their bytes.
  Result<std::vector<WorkspaceFile>> list_files(bool* cut = nullptr,
                                                std::vector<std::string>* not_utf8 = nullptr) const;
  // Path and line hits for the query (trimmed, lower-cased), file by file in
  // path order, at most `limit`. Fails only when the listing fails. `cut`,
  // when given, tells whether the listing's cap left files unsearched;
  // `not_utf8` as for list_files.
  Result<std::vector<SearchHit>> search(std::string_view query, std::size_t limit, bool* cut = nullptr,
                                        std::vector<std::string>* not_utf8 = nullptr) const;

  // Where `rel` (relative to the folder, not checked by the guard's rules)
  // leads beneath the folder held, its links followed one at a time, each
  // only to a place inside the folder and only to an entry of Quorvane's
  // user. ENOENT when nothing is there, EXDEV for a link that leads out of
  // the folder or to another user's entry, ELOOP past the links one path may
  // take, ENOTDIR below something that is not a folder.
  std::expected<FollowedEntry, int> follow(std::string_view rel) const;
  // The regular file `entry` was followed to, opened for reading beneath
  // the folder held with no link on the way, and only while it is still
  // the entry followed (ESTALE otherwise; EINVAL for what is not a regular file).
  std::expected<OpenFile, int> open_followed(const FollowedEntry& entry) const;

  // Whether a relative path (or a folder above it) is one no act may touch:
  // secrets, keys, the version store. Resolving it fails the same way.
  bool is_protected(std::string_view rel) const;

  // The matchers, shared read-only with the walk.
  const workspace::IgnoreMatcher& protected_matcher() const;
  const workspace::IgnoreMatcher& ignored_matcher() const;

 private:
  friend class FileBatch;
  friend struct workspace::Batch;
  struct State;
  explicit Workspace(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  // The batch when it is this workspace's, else none.
  workspace::Batch* own(FileBatch* batch) const;
  // The guard's rules alone (normalisation, protected and ignored patterns,
  // the system's length): the normalised path, not yet looked for on disk.
  Result<std::string> allowed(std::string_view path, AccessMode mode) const;
  // The walk behind the listing; sizes are read only when asked for.
  workspace::Walked walk(bool sizes) const;
  // read_text with its own size limit.
  Result<std::string> read_text_up_to(std::string_view path, std::uint64_t limit) const;
  std::shared_ptr<const State> state_;
};

namespace util {
// The text of file bytes without a UTF-8 byte order mark, or nothing when the
// bytes hold a zero byte or are not valid UTF-8 (a binary file).
std::optional<std::string> decode_text(std::string_view bytes);
// Whether decode_text would give text for these bytes.
bool is_text(std::string_view bytes);
}  // namespace util

}  // namespace zelvador
