// The path guard and the four file operations. The guard checks by path as
// the rules say; the acts then go through descriptors opened beneath the
// root without following links, so a swap after the check cannot escape.
#include "workspace/workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "util.hpp"
#include "workspace/beneath.hpp"
#include "workspace/state.hpp"

namespace zelvador {

namespace fs = std::filesystem;
using workspace::Verdict;

namespace {

constexpr std::array<std::string_view, 12> kProtected = {
    ".zelvador/", ".git/", ".env", ".env.*", "*.pem", "*.key", "*.p12", "*.pfx", "id_rsa*", "id_ed25519*",
    ".npmrc", "*.cookie"};

constexpr std::array<std::string_view, 7> kBuiltInIgnored = {
    "node_modules/", "target/", ".vscode/", ".idea/", "*.log", "Thumbs.db", ".DS_Store"};

Result<void> add_patterns(workspace::IgnoreMatcher& m, std::span<const std::string_view> lines) {
  for (const auto line : lines) {
    if (auto r = m.add_line(line); !r) return fail(CoreError::invalid("invalid ignore pattern: " + r.error()));
  }
  return {};
}

void add_ignore_file(workspace::IgnoreMatcher& m, const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec) || ec) return;
  if (auto text = util::read_file(file)) m.add_file_text(*text);
}

bool equal_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto f = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (f(a[i]) != f(b[i])) return false;
  }
  return true;
}

bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

CoreError link_refused(const std::string& rel) { return CoreError::path_denied(rel + " (unresolvable link)"); }

CoreError act_error(const std::string& rel, int err) {
  if (err == ELOOP || err == EXDEV) return link_refused(rel);
  return CoreError::io(IoError::from_errno(err));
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

}  // namespace

Result<Workspace> Workspace::create(const fs::path& root, std::span<const std::string_view> extra_patterns) {
  std::error_code ec;
  if (!fs::is_directory(root, ec) || ec) return fail(CoreError::not_found("project folder " + util::path_utf8(root)));
  fs::path canonical = fs::canonical(root, ec);
  if (ec) return fail(CoreError::io(ec));

  auto state = std::make_shared<State>();
  state->root = canonical;
  if (auto r = add_patterns(state->protected_patterns, kProtected); !r) return fail(r.error());
  if (auto r = add_patterns(state->ignored_patterns, kBuiltInIgnored); !r) return fail(r.error());
  if (auto r = add_patterns(state->ignored_patterns, extra_patterns); !r) return fail(r.error());
  add_ignore_file(state->ignored_patterns, canonical / ".gitignore");
  add_ignore_file(state->ignored_patterns, canonical / ".zelvadorignore");

  const int fd = ::open(canonical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(CoreError::io(IoError::from_errno(errno)));
  state->root_fd = fd;
  return Workspace(std::move(state));
}

Workspace::State::~State() {
  if (root_fd >= 0) ::close(root_fd);
}

const fs::path& Workspace::root() const { return state_->root; }
const workspace::IgnoreMatcher& Workspace::protected_matcher() const { return state_->protected_patterns; }
const workspace::IgnoreMatcher& Workspace::ignored_matcher() const { return state_->ignored_patterns; }

Result<ResolvedPath> Workspace::resolve(std::string_view path, AccessMode mode) const {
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

  fs::path abs = state_->root / rel;
  // The deepest existing entry, tracked as a prefix of rel while inside. An
  // entry reached beneath the root without any link lies inside; only a path
  // with a link on it needs the full canonical form.
  std::string_view prefix = rel;
  struct stat st {};
  while (!prefix.empty()) {
    if (workspace::link_free_beneath(state_->root_fd, prefix)) return ResolvedPath{std::move(rel), std::move(abs)};
    if (::lstat((state_->root / prefix).c_str(), &st) == 0) break;
    const auto slash = prefix.rfind('/');
    prefix = slash == std::string_view::npos ? std::string_view() : prefix.substr(0, slash);
  }
  fs::path existing = prefix.empty() ? state_->root : state_->root / prefix;
  while (::lstat(existing.c_str(), &st) != 0) {
    if (!existing.has_relative_path()) return fail(CoreError::path_outside_workspace(rel));
    existing = existing.parent_path();
  }
  std::error_code ec;
  const fs::path canonical = fs::canonical(existing, ec);
  if (ec) return fail(link_refused(rel));
  if (!inside(canonical, state_->root)) return fail(CoreError::path_outside_workspace(rel));
  return ResolvedPath{std::move(rel), std::move(abs)};
}

Result<std::string> Workspace::read_text(std::string_view path) const {
  auto resolved = resolve(path, AccessMode::Read);
  if (!resolved) return fail(resolved.error());
  const std::string& rel = resolved->rel;
  auto fd = workspace::open_beneath(state_->root_fd, rel, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (fd.error() == ELOOP || fd.error() == EXDEV) return fail(link_refused(rel));
    return fail(CoreError::not_found(rel));
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(CoreError::not_found(rel));
  if (!S_ISREG(st.st_mode)) return fail(CoreError::invalid(rel + " is not a file"));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kReadTextLimit)
    return fail(CoreError::invalid(fmt::format("{} is too large to read ({} KB)", rel, size / 1024)));
  auto bytes = read_all(fd->get(), size);
  if (!bytes) return fail(CoreError::io(IoError::from_errno(bytes.error())));
  if (!util::is_text(*bytes)) return fail(CoreError::invalid(rel + " is a binary file"));
  if (bytes->size() > 2 && bytes->starts_with("\xEF\xBB\xBF")) bytes->erase(0, 3);
  return std::move(*bytes);
}

Result<std::optional<std::string>> Workspace::read_bytes(std::string_view path, AccessMode mode) const {
  auto resolved = resolve(path, mode);
  if (!resolved) return fail(resolved.error());
  auto fd = workspace::open_beneath(state_->root_fd, resolved->rel, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (fd.error() == ENOENT) return std::optional<std::string>();
    return fail(act_error(resolved->rel, fd.error()));
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(CoreError::io(IoError::from_errno(errno)));
  if (S_ISDIR(st.st_mode)) return fail(CoreError::io(IoError::from_errno(EISDIR)));
  auto bytes = read_all(fd->get(), static_cast<std::size_t>(st.st_size));
  if (!bytes) return fail(CoreError::io(IoError::from_errno(bytes.error())));
  return std::optional<std::string>(std::move(*bytes));
}

Result<void> Workspace::write_file(std::string_view path, std::string_view content, AccessMode mode,
                                   WriteFlush flush) const {
  auto resolved = resolve(path, mode);
  if (!resolved) return fail(resolved.error());
  if (auto r = workspace::write_atomic_beneath(state_->root_fd, resolved->rel, content, flush == WriteFlush::Now); !r)
    return fail(act_error(resolved->rel, r.error()));
  return {};
}

Result<void> Workspace::delete_file(std::string_view path, AccessMode mode) const {
  auto resolved = resolve(path, mode);
  if (!resolved) return fail(resolved.error());
  if (auto r = workspace::delete_beneath(state_->root_fd, resolved->rel); !r)
    return fail(act_error(resolved->rel, r.error()));
  return {};
}

}  // namespace zelvador
