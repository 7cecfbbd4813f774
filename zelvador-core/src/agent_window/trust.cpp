// Pre-trusting a project folder in the coding agents' own settings, so that
// an agent started there does not first ask whether the folder is trusted.
// The files belong to the agents: each is read, changed in one entry and
// replaced whole, under one lock for the whole process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "agent_window/agent_window.hpp"
#include "codec/codec.hpp"
#include "util.hpp"

namespace zelvador::agent_window {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}

// The file's text; none when it does not exist; an error for any other failure.
std::expected<std::optional<std::string>, int> read_text(const fs::path& path) {
  auto text = util::read_file(path);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error().code == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  return std::unexpected(1);
}

void trust_claude(const fs::path& root) {
  fs::path folder;
  if (auto d = env_dir("CLAUDE_CONFIG_DIR")) folder = *d;
  else if (auto h = util::user_home()) folder = *h;
  else return;
  const fs::path file = folder / ".claude.json";
  auto text = read_text(file);
  if (!text) return;
  json doc = json::object();
  if (*text) {
    auto parsed = codec::parse_answer(**text);
    if (!parsed || !parsed->is_object()) return;
    doc = std::move(*parsed);
  }
  std::string key = util::path_utf8(root);
  std::replace(key.begin(), key.end(), '\\', '/');
  json& projects = doc["projects"];
  if (projects.is_null()) projects = json::object();
  if (!projects.is_object()) return;
  json& entry = projects[key];
  if (entry.is_null()) entry = json::object();
  if (!entry.is_object()) return;
  if (auto it = entry.find("hasTrustDialogAccepted"); it != entry.end() && *it == true) return;
  entry["hasTrustDialogAccepted"] = true;
  (void)write_atomic(file, doc.dump(2));
}

// Windows finds a folder whatever the case of its name, and Codex's entries
// there have always been written lower-cased; elsewhere a path is its bytes.
#if defined(_WIN32)
constexpr bool kCaseBlindPaths = true;
#else
constexpr bool kCaseBlindPaths = false;
#endif

std::string same_case(std::string_view text) { return kCaseBlindPaths ? util::ascii_lower(text) : std::string(text); }

// TOML's literal strings hold no single quote and no control character but tab.
bool fits_literal(std::string_view key) {
  return std::ranges::none_of(key, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return c == '\'' || (b < 0x20 && c != '\t') || b == 0x7f;
  });
}

// A TOML basic string: backslash and double quote escaped, and the control
// characters a basic string may not hold as \uXXXX.
std::string basic_string(std::string_view key) {
  std::string out = "\"";
  for (char c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') out += '\\';
    if ((b < 0x20 && c != '\t') || b == 0x7f) out += fmt::format("\\u{:04X}", b);
    else out += c;
  }
  return out + '"';
}

std::string codex_key(const fs::path& root) { return same_case(util::path_utf8(root)); }

std::string codex_header(const std::string& key) {
  if (fits_literal(key)) return fmt::format("[projects.'{}']", key);
  return fmt::format("[projects.{}]", basic_string(key));
}

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

void trust_codex(const fs::path& root) {
  fs::path folder;
  if (auto d = env_dir("CODEX_HOME")) folder = *d;
  else if (auto h = util::user_home()) folder = *h / ".codex";
  else return;
  const fs::path file = folder / "config.toml";
  auto read = read_text(file);
  if (!read) return;
  std::string text = read->value_or("");
  const std::string key = codex_key(root);
  const std::string header = codex_header(key);
  // Codex writes the entries it makes itself in double quotes: one of those
  // lists the project too, and a second table for it would be an error.
  const std::string listed[] = {same_case(header), same_case(fmt::format("[projects.{}]", basic_string(key)))};
  const std::string seen = same_case(text);
  std::string_view rest = seen;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    if (std::ranges::find(listed, trim(rest.substr(0, nl))) != std::end(listed)) return;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (!text.empty()) {
    if (text.back() != '\n') text += '\n';
    text += '\n';
  }
  text += header + "\n" + "trust_level = \"trusted\"\n";
  (void)write_atomic(file, text);
}

void trust_gemini(const fs::path& root) {
  auto h = util::user_home();
  if (!h) return;
  const fs::path file = *h / ".gemini" / "trustedFolders.json";
  auto text = read_text(file);
  if (!text) return;
  json doc = json::object();
  if (*text && !trim(**text).empty()) {
    auto parsed = codec::parse_answer(**text);
    if (!parsed || !parsed->is_object()) return;
    doc = std::move(*parsed);
  }
  const std::string key = util::path_utf8(root);
  if (doc.contains(key)) return;
  doc[key] = "TRUST_FOLDER";
  (void)write_atomic(file, doc.dump(2));
}

}  // namespace

void trust_project(std::string_view tool_id, const fs::path& project_root) {
  // Two windows opening at once would each read the old file and the later
  // rename would drop the other's entry.
  static std::mutex lock;
  std::lock_guard guard(lock);
  try {
    if (tool_id == "claude-code") trust_claude(project_root);
    else if (tool_id == "codex") trust_codex(project_root);
    else if (tool_id == "gemini") trust_gemini(project_root);
  } catch (const std::exception&) {
    // Best effort: the agent asks about the folder itself.
  }
}

Result<void> write_atomic(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(CoreError::io(ec));
  static std::atomic<std::uint64_t> counter{0};
  fs::path temp = path;
  temp.replace_extension(fmt::format("quorvane-{}-{}.tmp", ::getpid(), ++counter));
  // The agents' settings may hold their sign-in: a new copy keeps the old file's mode.
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : util::kPrivateFileMode;
  {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return fail(CoreError::io(IoError::from_errno(errno)));
    ::fchmod(fd, mode);
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(CoreError::io(IoError::from_errno(err)));
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(CoreError::io(ec));
  }
  return {};
}

}  // namespace zelvador::agent_window
