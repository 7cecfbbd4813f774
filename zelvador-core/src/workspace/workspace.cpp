// The path guard and the four file operations. The guard checks by path as
// the rules say; the acts then go through descriptors opened beneath the
// root without following links, so a swap after the check cannot escape.
#include "workspace/workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include "util.hpp"
#include "workspace/beneath.hpp"
#include "workspace/follow.hpp"
#include "workspace/state.hpp"

namespace zelvador {

namespace fs = std::filesystem;
using workspace::Verdict;

namespace {

// Credential files are protected at any depth: a project may hold a copy of
// a home folder. `.git` is git's whether a folder or, in a worktree or a
// submodule, a file that names the repository.
constexpr std::array<std::string_view, 25> kProtected = {
    ".zelvador/", ".git", ".env", ".env.*", "*.pem", "*.key", "*.p12", "*.pfx", "id_rsa*", "id_ecdsa*",
    "id_ed25519*", ".npmrc", ".pypirc", ".pgpass", "**/.m2/settings.xml", "**/.gradle/gradle.properties",
    "**/.config/gh/hosts.yml", "**/.kube/config", ".terraformrc", "*.cookie", "**/.aws/credentials", ".netrc",
    ".git-credentials", ".ssh/", "**/.docker/config.json"};

constexpr std::array<std::string_view, 7> kBuiltInIgnored = {
    "node_modules/", "target/", ".vscode/", ".idea/", "*.log", "Thumbs.db", ".DS_Store"};

Result<void> add_patterns(workspace::IgnoreMatcher& m, std::span<const std::string_view> lines) {
  for (const auto line : lines) {
    if (auto r = m.add_line(line); !r) return fail(CoreError::invalid("invalid ignore pattern: " + r.error()));
  }
  return {};
}

// Why a small file of a project could not be read (not ENOENT, which is no file).
CoreError small_read_error(std::string_view rel, int err, std::size_t limit) {
  const std::string name(rel);
  switch (err) {
    case ELOOP:
    case EXDEV: return CoreError::path_denied(name + " (unresolvable link)");
    case EINVAL: return CoreError::invalid(name + " is not a regular file");
    case EFBIG: return CoreError::invalid(fmt::format("{} is too large to read (over {} KB)", name, limit / 1024));
    default: return CoreError::io(IoError::from_errno(err));
  }
}

Result<std::optional<std::string>> read_small(int root_fd, std::string_view rel, std::size_t limit) {
  auto bytes = workspace::read_small_beneath(root_fd, rel, limit);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error() == ENOENT) return std::optional<std::string>();
  return fail(small_read_error(rel, bytes.error(), limit));
}

// An ignore file that cannot be read (a link, a pipe, too large) adds nothing.
void add_ignore_file(workspace::IgnoreMatcher& m, int root_fd, std::string_view rel) {
  if (auto text = read_small(root_fd, rel, kSmallFileLimit); text && *text) m.add_file_text(**text);
}

bool equal_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto f = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (f(a[i]) != f(b[i])) return false;
  }
  return true;
}

CoreError folder_is_link(const fs::path& root) {
  return CoreError::path_denied(util::path_utf8(root) + " (the project folder is a link)");
}

CoreError link_refused(const std::string& rel) { return CoreError::path_denied(rel + " (unresolvable link)"); }

// A full disk is named with the project's folder and the way out, as a
// full data folder is: the system's text names neither.
CoreError act_error(const fs::path& root, const std::string& rel, int err) {
  if (err == ELOOP || err == EXDEV) return link_refused(rel);
  IoError e = IoError::from_errno(err);
  if (util::is_full_disk(err)) e.message = util::full_disk_text("the project folder", root);
  return CoreError::io(std::move(e));
}

// Reads to the end. `size` is the size fstat gave: asking one byte more and
// getting exactly `size` means the end was reached, which saves a read call.
std::expected<std::string, int> read_all(int fd, std::size_t size) {
  std::string out(size + 1, '\0');
  std::size_t have = 0;
  while (true) {
    if (have == out.size()) out.resize(out.size() * 2);
    const std::size_t want = out.size() - have;
    const ssize_t n = ::read(fd, out.data() + have, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have == size && static_cast<std::size_t>(n) < want) break;
  }
  out.resize(have);
  return out;
}

// How many components following the links of one path may take in all,
// the links' own included: a path of the system's longest holds half as many.
constexpr std::size_t kLinkSteps = PATH_MAX;

// Where the link or path `rel` leads from the folder `from` below the root
// (open as `from_fd`, -1 to open it here), followed beneath the folder held
// and only to a place inside it; a link that leads to an entry of another
// user counts as one that leads out (EXDEV). `steps` is what is left of the
// path's budget, and loses what this follow took.
std::expected<FollowedPath, int> follow_own(int root_fd, const fs::path& root, int from_fd, std::string_view from,
                                            std::string_view rel, std::size_t& steps) {
  FollowCost cost;
  auto at = follow_beneath(root_fd, root, from_fd, from, rel, steps, &cost);
  steps -= std::min(steps, cost.steps);
  if (at && at->linked && at->st.st_uid != ::geteuid()) return std::unexpected(EXDEV);
  return at;
}

// How far `rel` leads beneath the folder held: each component opened
// beneath the one before without following a link, and each link met
// followed on its own (follow_own). `missing` is the errno of the first
// plain component that could not be opened (0 when all were), where the
// walk ends; a link that could not be followed is the error.
struct LinkWalk {
  std::string real;  // where the walk ended, below the root, with no link on its way
  struct stat st {};  // of that entry
  bool linked = false;
  int missing = 0;
};
std::expected<LinkWalk, int> walk_following(int root_fd, const fs::path& root, std::string_view rel) {
  LinkWalk w;
  workspace::Fd cur(::openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0 || ::fstat(cur.get(), &w.st) != 0) return std::unexpected(errno);
  std::size_t steps = kLinkSteps;
  std::string comp;
  for (std::size_t at = 0; at < rel.size();) {
    const auto slash = std::min(rel.find('/', at), rel.size());
    comp.assign(rel, at, slash - at);
    at = slash + 1;
    if (comp.empty() || comp == ".") continue;
    const bool plain = comp != "..";
    workspace::Fd next(plain ? ::openat(cur.get(), comp.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
    if (plain && next.get() < 0) {
      w.missing = errno;
      return w;
    }
    struct stat st {};
    if (plain && ::fstat(next.get(), &st) != 0) {
      w.missing = errno;
      return w;
    }
    if (!plain || S_ISLNK(st.st_mode)) {
      // A step up is taken from the folder down, as a link's is.
      auto led = follow_own(root_fd, root, cur.get(), w.real, comp, steps);
      if (!led) return std::unexpected(led.error());
      w.real = std::move(led->real);
      w.linked = w.linked || led->linked;
      st = led->st;
      next = w.real.empty() ? workspace::Fd(::openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC))
                            : workspace::open_beneath(root_fd, w.real, O_PATH).value_or(workspace::Fd());
      // What it led to was swapped for a link since: not followed.
      if (next.get() < 0) return std::unexpected(ELOOP);
    } else {
      if (!w.real.empty()) w.real += '/';
      w.real += comp;
    }
    w.st = st;
    cur = std::move(next);
  }
  return w;
}

// Whether the deepest existing entry of `rel` lies inside the root, in one
// walk from the root (walk_following), so the cost stays linear in the
// path. An entry reached with no link lies inside; a link met on the way is
// followed beneath the folder held, as far as it leads inside it to an entry
// of the user's own, and the walk goes on from where it leads.
Result<void> deepest_entry_inside(const fs::path& root, int root_fd, const std::string& rel) {
  // Most often the whole path is there with no link on it: one call says so.
  if (workspace::link_free_beneath(root_fd, rel)) return {};
  auto walked = walk_following(root_fd, root, rel);
  if (!walked && walked.error() == EXDEV) return fail(CoreError::path_outside_workspace(rel));
  if (!walked) return fail(link_refused(rel));
  return {};
}

}  // namespace

namespace {

// Why the folder at `root` is not the project folder expected there.
CoreError root_open_error(const fs::path& root, int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return CoreError::not_found("project folder " + util::path_utf8(root));
    case ELOOP: return folder_is_link(root);
    default: return CoreError::io(IoError::from_errno(err));
  }
}

}  // namespace

Result<Workspace> Workspace::create(const fs::path& root, const FolderIdentity& expected,
                                    std::span<const std::string_view> extra_patterns) {
  auto held = HeldRoot::open(root);
  if (!held) return fail(root_open_error(root, held.error()));
  return create(std::move(*held), expected, extra_patterns);
}

Result<Workspace> Workspace::create(HeldRoot root, const FolderIdentity& expected,
                                    std::span<const std::string_view> extra_patterns) {
  // The root is checked as what lies below it is: a folder of another user,
  // or another folder at the registered path, is not the project's.
  if (!root.ours())
    return fail(CoreError::permission(fmt::format(
        "{} belongs to another user: Quorvane reads and writes nothing in it", util::path_utf8(root.path()))));
  if (root.identity() != expected)
    return fail(CoreError::permission(
        fmt::format("{} is not the folder registered for the project: another folder stands at its path",
                    util::path_utf8(root.path()))));

  auto state = std::make_shared<State>();
  state->root = root.path();
  if (auto r = add_patterns(state->protected_patterns, kProtected); !r) return fail(r.error());
  if (auto r = add_patterns(state->ignored_patterns, kBuiltInIgnored); !r) return fail(r.error());
  if (auto r = add_patterns(state->ignored_patterns, extra_patterns); !r) return fail(r.error());

  state->root_fd = root.fd();
  state->held.emplace(std::move(root));
  add_ignore_file(state->ignored_patterns, state->root_fd, ".gitignore");
  add_ignore_file(state->ignored_patterns, state->root_fd, ".zelvadorignore");
  return Workspace(std::move(state));
}

Result<std::optional<std::string>> read_project_file(const fs::path& root, std::string_view rel, std::size_t limit) {
  const workspace::Fd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(CoreError::io(IoError::from_errno(errno)));
  return read_small(fd.get(), rel, limit);
}

Result<std::optional<std::string>> read_project_file(const HeldRoot& root, std::string_view rel, std::size_t limit) {
  return read_small(root.fd(), rel, limit);
}

namespace {

Result<std::optional<OwnedFile>> read_own_beneath(int root_fd, std::string_view rel, std::size_t limit) {
  auto read = workspace::read_own_small_beneath(root_fd, rel, limit);
  if (!read && read.error() == ENOENT) return std::optional<OwnedFile>();
  // A folder or file mounted in the folder is none of the folder's own.
  if (!read)
    return fail(read.error() == EXDEV ? CoreError::path_denied(std::string(rel) + " (on another mount)")
                                      : small_read_error(rel, read.error(), limit));
  return std::optional<OwnedFile>(OwnedFile{std::move(read->text), read->ours});
}

Result<bool> write_beneath(int fd, const fs::path& root, std::string_view rel, std::string_view content,
                           bool keep_existing) {
  const std::string name(rel);
  if (keep_existing) {
    // A link in the folders on the way is refused; an entry of any kind at
    // the end, a link included, is the user's and stays.
    auto parent = workspace::open_parent_beneath(fd, rel, false);
    if (!parent && parent.error() != ENOENT) return fail(act_error(root, name, parent.error()));
    const std::string last(rel.substr(rel.rfind('/') + 1));
    struct stat st {};
    if (parent && ::fstatat(parent->get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  }
  if (auto r = workspace::write_atomic_beneath(fd, rel, content); !r) return fail(act_error(root, name, r.error()));
  return true;
}

Result<void> remove_beneath(int fd, const fs::path& root, std::string_view rel) {
  const std::string name(rel);
  auto parent = workspace::open_parent_beneath(fd, rel, false);
  if (!parent) {
    if (parent.error() == ENOENT) return {};
    return fail(act_error(root, name, parent.error()));
  }
  const std::string last(workspace::name_of(rel));
  if (::unlinkat(parent->get(), last.c_str(), 0) != 0 && errno != ENOENT) return fail(act_error(root, name, errno));
  return {};
}

Result<void> move_beneath(int fd, const fs::path& root, std::string_view from, std::string_view to) {
  const std::string from_name(from), to_name(to);
  auto source = workspace::open_parent_beneath(fd, from, false);
  if (!source) return fail(act_error(root, from_name, source.error()));
  auto target = workspace::open_parent_beneath(fd, to, true);
  if (!target) return fail(act_error(root, to_name, target.error()));
  const std::string from_last(workspace::name_of(from)), to_last(workspace::name_of(to));
  if (::renameat2(source->get(), from_last.c_str(), target->get(), to_last.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return fail(CoreError::conflict(to_name + " exists already"));
    return fail(act_error(root, to_name, errno));
  }
  return {};
}

}  // namespace

Result<std::optional<OwnedFile>> read_own_project_file(const fs::path& root, std::string_view rel,
                                                       std::size_t limit) {
  workspace::Fd at(::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (at.get() < 0) return fail(CoreError::io(IoError::from_errno(errno)));
  return read_own_beneath(at.get(), rel, limit);
}

Result<std::optional<OwnedFile>> read_own_project_file(const HeldRoot& root, std::string_view rel,
                                                       std::size_t limit) {
  return read_own_beneath(root.fd(), rel, limit);
}

Result<bool> write_project_file(const fs::path& root, std::string_view rel, std::string_view content,
                                bool keep_existing) {
  const workspace::Fd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(CoreError::io(IoError::from_errno(errno)));
  return write_beneath(fd.get(), root, rel, content, keep_existing);
}

Result<bool> write_project_file(const HeldRoot& root, std::string_view rel, std::string_view content,
                                bool keep_existing) {
  return write_beneath(root.fd(), root.path(), rel, content, keep_existing);
}

Result<void> remove_project_file(const fs::path& root, std::string_view rel) {
  const workspace::Fd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(CoreError::io(IoError::from_errno(errno)));
  return remove_beneath(fd.get(), root, rel);
}

Result<void> remove_project_file(const HeldRoot& root, std::string_view rel) {
  return remove_beneath(root.fd(), root.path(), rel);
}

Result<void> move_project_file(const fs::path& root, std::string_view from, std::string_view to) {
  const workspace::Fd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(CoreError::io(IoError::from_errno(errno)));
  return move_beneath(fd.get(), root, from, to);
}

Result<void> move_project_file(const HeldRoot& root, std::string_view from, std::string_view to) {
  return move_beneath(root.fd(), root.path(), from, to);
}

Result<std::string> write_new_project_file(const HeldRoot& root, std::string_view dir,
                                           const std::function<std::string(unsigned)>& name,
                                           std::string_view content) {
  std::string link;
  auto folder = workspace::make_folders_beneath(root.fd(), dir, &link);
  if (!folder && folder.error() == ELOOP)
    return fail(CoreError::permission(fmt::format(
        "{} is a link: Quorvane writes into a project only through its own folders, so it wrote nothing through it",
        util::bytes_shown(link))));
  if (!folder) return fail(act_error(root.path(), std::string(dir), folder.error()));
  auto made = workspace::write_new_in(root.fd(), dir, folder->get(), name, content);
  if (!made) return fail(act_error(root.path(), std::string(dir), made.error()));
  return std::string(dir) + "/" + *made;
}

std::expected<OpenFile, int> OpenFile::open(const fs::path& path) {
  return adopt(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
}

std::expected<OpenFile, int> OpenFile::adopt(int fd) {
  if (fd < 0) return std::unexpected(errno);
  OpenFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  return file;
}

OpenFile::OpenFile(OpenFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}
OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::uint64_t, int> OpenFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::string, int> OpenFile::read(std::uint64_t most) const {
  auto size = this->size();
  if (!size) return std::unexpected(size.error());
  if (*size > most) return std::unexpected(EFBIG);
  // From the start, whoever read it before: pread moves no shared offset.
  std::string out(static_cast<std::size_t>(*size) + 1, '\0');
  std::size_t have = 0;
  while (true) {
    // A file that grows while it is read is read no further than `most`.
    if (have > most) return std::unexpected(EFBIG);
    if (have == out.size()) out.resize(std::min<std::uint64_t>(out.size() * 2, most + 1));
    const ssize_t n = ::pread(fd_, out.data() + have, out.size() - have, static_cast<off_t>(have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return out;
}

std::expected<struct stat, int> look_beneath(const HeldRoot& root, std::string_view rel) {
  auto parent = workspace::open_parent_beneath(root.fd(), rel, false);
  if (!parent) return std::unexpected(parent.error());
  const std::string name(workspace::name_of(rel));
  struct stat st {};
  if (::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return st;
}

std::expected<FollowedEntry, int> Workspace::follow(std::string_view rel) const {
  auto walked = walk_following(state_->root_fd, state_->root, rel);
  if (!walked) return std::unexpected(walked.error());
  if (walked->missing) return std::unexpected(walked->missing);
  FollowedEntry out;
  out.real = std::move(walked->real);
  out.file = S_ISREG(walked->st.st_mode);
  out.dir = S_ISDIR(walked->st.st_mode);
  out.linked = walked->linked;
  out.device = static_cast<std::uint64_t>(walked->st.st_dev);
  out.inode = static_cast<std::uint64_t>(walked->st.st_ino);
  return out;
}

std::expected<OpenFile, int> Workspace::open_followed(const FollowedEntry& entry) const {
  if (entry.real.empty()) return std::unexpected(EINVAL);
  auto fd = workspace::open_beneath(state_->root_fd, entry.real, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  auto file = OpenFile::adopt(fd->release());
  if (!file) return file;
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) return std::unexpected(errno);
  if (static_cast<std::uint64_t>(st.st_dev) != entry.device || static_cast<std::uint64_t>(st.st_ino) != entry.inode)
    return std::unexpected(ESTALE);
  return file;
}

const fs::path& Workspace::root() const { return state_->root; }
const HeldRoot& Workspace::held_root() const { return *state_->held; }
FolderIdentity Workspace::identity() const { return state_->held->identity(); }
const workspace::IgnoreMatcher& Workspace::protected_matcher() const { return state_->protected_patterns; }

bool Workspace::is_protected(std::string_view rel) const {
  return state_->protected_patterns.matched_path_or_parents(rel, false) == Verdict::Ignore;
}
const workspace::IgnoreMatcher& Workspace::ignored_matcher() const { return state_->ignored_patterns; }

namespace {

// Whether, in a batch, `rel` is inside the root the quick way: its folder
// opened once with no link on the way (or missing there, or beneath a file,
// which ends the path inside), and the entry itself, where there is one, no
// link. Anything else takes the whole look.
bool inside_at_once(workspace::Batch& batch, const std::string& rel) {
  auto dir = batch.folders.open(workspace::parent_of(rel), false);
  if (!dir) return dir.error() == ENOENT || dir.error() == ENOTDIR;
  struct stat st {};
  const std::string name(workspace::name_of(rel));
  if (::fstatat((*dir)->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return !S_ISLNK(st.st_mode);
  return errno == ENOENT;
}

}  // namespace

workspace::Batch* Workspace::own(FileBatch* batch) const {
  return batch && batch->batch_ && batch->batch_->of == state_ ? batch->batch_.get() : nullptr;
}

FileBatch::FileBatch(const Workspace& files)
    : batch_(std::make_unique<workspace::Batch>(
          workspace::Batch{files.state_, workspace::Folders(files.state_->root_fd), {}})) {}
FileBatch::FileBatch(FileBatch&&) noexcept = default;
FileBatch& FileBatch::operator=(FileBatch&&) noexcept = default;
FileBatch::~FileBatch() = default;

Result<void> FileBatch::record_writes(std::span<const std::string_view> paths) {
  workspace::BatchTemps& temps = batch_->temps;
  if (temps.stem.empty()) temps.stem = util::new_uuid().substr(0, 24);
  std::set<std::string, std::less<>> fresh;
  for (const auto path : paths) {
    auto rel = normalize_rel_path(path);
    if (!rel) continue;
    std::string folder(workspace::parent_of(*rel));
    if (!temps.folders.contains(folder)) fresh.insert(std::move(folder));
  }
  if (fresh.empty()) return {};
  const std::vector<std::string> places(fresh.begin(), fresh.end());
  auto logged = workspace::log_writes(batch_->folders.root(), places, temps.stem);
  if (!logged) return fail(CoreError::io(IoError::from_errno(logged.error())));
  temps.logged.push_back(std::move(*logged));
  temps.folders.merge(fresh);
  return {};
}

int FileBatch::folder(std::string_view rel) {
  auto dir = batch_->folders.open(rel, false);
  return dir ? (*dir)->get() : -1;
}

Result<std::string> Workspace::allowed(std::string_view path, AccessMode mode) const {
  auto normalized = normalize_rel_path(path);
  if (!normalized) return fail(normalized.error());
  std::string rel = std::move(*normalized);

  if (state_->protected_patterns.matched_path_or_parents(rel, false) == Verdict::Ignore)
    return fail(CoreError::path_denied(rel + " (protected file)"));
  if (mode != AccessMode::Read && equal_ascii_ci(rel, ".zelvadorignore"))
    return fail(CoreError::path_denied(rel + " (agents cannot modify it)"));
  if (mode != AccessMode::WriteIgnoringIgnoreRules &&
      state_->ignored_patterns.matched_path_or_parents(rel, false) == Verdict::Ignore)
    return fail(CoreError::path_denied(rel + " (excluded by ignore rules)"));

  if (state_->root.native().size() + 1 + rel.size() >= PATH_MAX)
    return fail(CoreError::path_denied(fmt::format("{} (longer than the system's limit of {} bytes for a path)",
                                                   util::truncate_chars(rel, 80), PATH_MAX - 1)));
  return rel;
}

Result<ResolvedPath> Workspace::resolve(std::string_view path, AccessMode mode, FileBatch* batch) const {
  auto rel = allowed(path, mode);
  if (!rel) return fail(rel.error());
  if (auto* in = own(batch); !in || !inside_at_once(*in, *rel)) {
    if (auto inside = deepest_entry_inside(state_->root, state_->root_fd, *rel); !inside) return fail(inside.error());
  }
  fs::path abs = state_->root / *rel;
  return ResolvedPath{std::move(*rel), std::move(abs)};
}

Result<std::string> workspace::read_text_beneath(int root_fd, const std::string& rel, std::uint64_t limit) {
  auto fd = open_beneath(root_fd, rel, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (fd.error() == ELOOP || fd.error() == EXDEV) return fail(link_refused(rel));
    return fail(CoreError::not_found(rel));
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(CoreError::not_found(rel));
  if (!S_ISREG(st.st_mode)) return fail(CoreError::invalid(rel + " is not a file"));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) return fail(CoreError::invalid(fmt::format("{} is too large to read ({} KB)", rel, size / 1024)));
  auto bytes = read_all(fd->get(), size);
  if (!bytes) return fail(CoreError::io(IoError::from_errno(bytes.error())));
  if (!util::is_text(*bytes)) return fail(CoreError::invalid(rel + " is a binary file"));
  if (bytes->size() > 2 && bytes->starts_with("\xEF\xBB\xBF")) bytes->erase(0, 3);
  return std::move(*bytes);
}

Result<std::string> Workspace::read_text_up_to(std::string_view path, std::uint64_t limit) const {
  auto resolved = resolve(path, AccessMode::Read);
  if (!resolved) return fail(resolved.error());
  return workspace::read_text_beneath(state_->root_fd, resolved->rel, limit);
}

Result<std::string> Workspace::read_text(std::string_view path) const { return read_text_up_to(path, kReadTextLimit); }

namespace {

// In a batch, the file `rel` opened beneath its folder's descriptor without
// following a link: ENOENT when it or its folder is missing, and for a link
// (ELOOP) or anything else unlike a plain look, the errno for the whole way.
std::expected<workspace::Fd, int> open_in(workspace::Batch& batch, const std::string& rel, int flags) {
  auto dir = batch.folders.open(workspace::parent_of(rel), false);
  if (!dir) return std::unexpected(dir.error());
  const std::string name(workspace::name_of(rel));
  const int fd = ::openat((*dir)->get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return workspace::Fd(fd);
}

}  // namespace

Result<std::optional<std::string>> Workspace::read_bytes(std::string_view path, AccessMode mode,
                                                         FileBatch* batch) const {
  std::optional<workspace::Fd> opened;
  std::string rel;
  if (auto* in = own(batch)) {
    // The guard's rules, then the open beneath the file's folder, which is
    // the look beneath the root where it opens a plain entry or finds none;
    // anything else (a link) takes the whole way, for its own refusal.
    auto ok = allowed(path, mode);
    if (!ok) return fail(ok.error());
    auto fd = open_in(*in, *ok, O_RDONLY | O_NONBLOCK);
    if (!fd && fd.error() == ENOENT) return std::optional<std::string>();
    if (fd) opened.emplace(std::move(*fd));
    rel = std::move(*ok);
  }
  if (!opened) {
    auto resolved = resolve(path, mode);
    if (!resolved) return fail(resolved.error());
    rel = std::move(resolved->rel);
    auto fd = workspace::open_beneath(state_->root_fd, rel, O_RDONLY | O_NONBLOCK);
    if (!fd) {
      if (fd.error() == ENOENT) return std::optional<std::string>();
      return fail(act_error(state_->root, rel, fd.error()));
    }
    opened.emplace(std::move(*fd));
  }
  struct stat st {};
  if (::fstat(opened->get(), &st) != 0) return fail(CoreError::io(IoError::from_errno(errno)));
  if (S_ISDIR(st.st_mode)) return fail(CoreError::io(IoError::from_errno(EISDIR)));
  // A pipe never ends and a device may never end: only files are read whole.
  if (!S_ISREG(st.st_mode)) return fail(CoreError::invalid(rel + " is not a regular file"));
  auto bytes = read_all(opened->get(), static_cast<std::size_t>(st.st_size));
  if (!bytes) return fail(CoreError::io(IoError::from_errno(bytes.error())));
  return std::optional<std::string>(std::move(*bytes));
}

Result<bool> Workspace::holds(std::string_view path, AccessMode mode, FileBatch* batch) const {
  auto resolved = resolve(path, mode, batch);
  if (!resolved) return fail(resolved.error());
  auto* in = own(batch);
  std::optional<workspace::Folders> alone;
  workspace::Folders& folders = in ? in->folders : alone.emplace(state_->root_fd);
  auto dir = folders.open(workspace::parent_of(resolved->rel), false);
  if (!dir) {
    if (dir.error() == ENOENT || dir.error() == ENOTDIR) return false;
    return fail(act_error(state_->root, resolved->rel, dir.error()));
  }
  struct stat st {};
  const std::string name(workspace::name_of(resolved->rel));
  if (::fstatat((*dir)->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail(act_error(state_->root, resolved->rel, errno));
}

namespace {

// The staged text of `rel` in its folder, held by the batch (made with the
// folders above it where missing), named as the batch names its own.
std::expected<workspace::Staged, int> stage_in_batch(workspace::Batch& batch, const std::string& rel,
                                                     std::string_view content, bool flush_now) {
  const std::string_view folder = workspace::parent_of(rel);
  auto dir = batch.folders.open(folder, true);
  if (!dir) return std::unexpected(dir.error());
  return workspace::stage_in(std::move(*dir), batch.folders.root(), folder, workspace::name_of(rel), content,
                             flush_now, &batch.temps);
}

}  // namespace

Result<void> Workspace::write_file(std::string_view path, std::string_view content, AccessMode mode,
                                   WriteFlush flush, FileBatch* batch) const {
  auto resolved = resolve(path, mode, batch);
  if (!resolved) return fail(resolved.error());
  if (auto* in = own(batch)) {
    auto staged = stage_in_batch(*in, resolved->rel, content, flush == WriteFlush::Now);
    if (!staged) return fail(act_error(state_->root, resolved->rel, staged.error()));
    if (auto r = workspace::commit_staged(*staged); !r) return fail(act_error(state_->root, resolved->rel, r.error()));
    return {};
  }
  if (auto r = workspace::write_atomic_beneath(state_->root_fd, resolved->rel, content, flush == WriteFlush::Now); !r)
    return fail(act_error(state_->root, resolved->rel, r.error()));
  return {};
}

StagedWrite::StagedWrite(std::string rel, std::unique_ptr<workspace::Staged> staged)
    : rel_(std::move(rel)), staged_(std::move(staged)) {}
StagedWrite::StagedWrite(StagedWrite&&) noexcept = default;
StagedWrite::~StagedWrite() {
  if (staged_) workspace::discard_staged(*staged_);
}
StagedWrite& StagedWrite::operator=(StagedWrite&& o) noexcept {
  if (this != &o) {
    if (staged_) workspace::discard_staged(*staged_);
    rel_ = std::move(o.rel_);
    staged_ = std::move(o.staged_);
  }
  return *this;
}

Result<StagedWrite> Workspace::stage_write(std::string_view path, std::string_view content, AccessMode mode,
                                           FileBatch* batch) const {
  auto resolved = resolve(path, mode, batch);
  if (!resolved) return fail(resolved.error());
  auto* in = own(batch);
  auto staged = in ? stage_in_batch(*in, resolved->rel, content, false)
                   : workspace::stage_beneath(state_->root_fd, resolved->rel, content, false);
  if (!staged) return fail(act_error(state_->root, resolved->rel, staged.error()));
  return StagedWrite(std::move(resolved->rel), std::make_unique<workspace::Staged>(std::move(*staged)));
}

Result<void> Workspace::commit(StagedWrite& staged) const {
  if (!staged.staged_ || staged.staged_->tmp.empty()) return fail(CoreError::invalid(staged.rel_ + " is not staged"));
  if (auto r = workspace::commit_staged(*staged.staged_); !r) return fail(act_error(state_->root, staged.rel_, r.error()));
  return {};
}

Result<void> Workspace::delete_file(std::string_view path, AccessMode mode, FileBatch* batch) const {
  auto resolved = resolve(path, mode, batch);
  if (!resolved) return fail(resolved.error());
  auto* in = own(batch);
  if (!in) {
    if (auto r = workspace::delete_beneath(state_->root_fd, resolved->rel); !r)
      return fail(act_error(state_->root, resolved->rel, r.error()));
    return {};
  }
  const std::string& rel = resolved->rel;
  if (auto dir = in->folders.open(workspace::parent_of(rel), false)) {
    const std::string name(workspace::name_of(rel));
    if (::unlinkat((*dir)->get(), name.c_str(), 0) != 0 && errno != ENOENT) return fail(act_error(state_->root, rel, errno));
  } else if (dir.error() != ENOENT) {
    return fail(act_error(state_->root, rel, dir.error()));
  }
  // Prune folders left empty, never the root; any failure ends the pruning.
  for (std::string_view folder = workspace::parent_of(rel); !folder.empty(); folder = workspace::parent_of(folder)) {
    auto holder = in->folders.open(workspace::parent_of(folder), false);
    if (!holder) break;
    const std::string name(workspace::name_of(folder));
    if (::unlinkat((*holder)->get(), name.c_str(), AT_REMOVEDIR) != 0) break;
    in->folders.forget(folder);
  }
  return {};
}

}  // namespace zelvador
