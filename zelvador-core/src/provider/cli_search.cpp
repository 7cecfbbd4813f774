// Finding the coding tools and Node.js on this computer. Nothing is cached:
// a tool installed while the program runs is seen at the next call.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "provider/cli.hpp"
#include "util.hpp"

namespace zelvador::provider {

namespace fs = std::filesystem;

namespace {

// Builds ordered lists of folders from the environment, the home folder and the VS Code
// extensions, and returns the first that holds the wanted program. The order of a list is
// therefore its priority, with PATH ahead of the well-known places. The same lists serve
// cli_child_env, which makes the PATH for child processes so that a tool found outside the user's
// PATH can still find node. Nothing found is an ordinary empty result, not an error.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// A regular file (links followed) that we may run.
bool holds_program(const fs::path& folder, std::string_view name) {
  const fs::path candidate = folder / name;
  struct stat st {};
  // stat follows links, so a link to a program counts and a dangling one does not. The
  // regular-file test is needed because a folder can also pass the X_OK check.
  if (::stat(candidate.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(candidate.c_str(), X_OK) == 0;
}

struct ExtensionInfo {
  std::string_view prefix;
  std::vector<std::string_view> subfolders;
};

const ExtensionInfo& extension_info(CliTool tool) {
  static const ExtensionInfo claude{"anthropic.claude-code-", {"resources/native-binary"}};
  static const ExtensionInfo codex{"openai.chatgpt-",
                                   {"bin/windows-x86_64", "bin/macos-aarch64", "bin/macos-x86_64", "bin/linux-x86_64",
                                    "bin/linux-aarch64"}};
  return tool == CliTool::ClaudeCode ? claude : codex;
}

// Puts the newer version first, comparing numbers and not text: {1,10,0} comes before {1,9,5}.
// When one key is the start of the other, the longer one comes first.
bool key_before(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return a.size() > b.size();
}

std::vector<fs::path> extension_folders(CliTool tool) {
  std::vector<fs::path> out;
  auto h = util::user_home();
  if (!h) return out;
  const auto& info = extension_info(tool);
  std::error_code ec;
  fs::directory_iterator it(*h / ".vscode" / "extensions", ec);
  // No extensions folder is the normal case on a computer without VS Code, so it gives an empty
  // list. An error later in the walk ends it and keeps what was gathered so far.
  if (ec) return out;
  std::vector<std::pair<std::vector<std::uint64_t>, fs::path>> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = util::path_utf8(it->path().filename());
    if (!name.starts_with(info.prefix)) continue;
    kept.emplace_back(extension_version_key(std::string_view(name).substr(info.prefix.size())), it->path());
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return key_before(a.first, b.first); });
  // All subfolders of the newest extension come before those of the next, so an older version is
  // used only when the newer ones hold no runnable program.
  for (const auto& [key, folder] : kept)
    for (auto sub : info.subfolders) out.push_back(folder / sub);
  return out;
}

}  // namespace

std::vector<fs::path> path_entries() {
  std::vector<fs::path> out;
  auto path = env("PATH");
  if (!path) return out;
  std::string_view rest = *path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // An empty entry would mean the working folder; a tool is never taken from there.
    if (!entry.empty()) out.emplace_back(std::string(entry));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

// Collects up to four runs of digits and skips everything between them: "1.10.2-linux-x64" gives
// {1,10,2,64}. A run too large for 64 bits uses up one of the four places but adds no number. A
// name without digits gives an empty key, which sorts last.
std::vector<std::uint64_t> extension_version_key(std::string_view rest) {
  std::vector<std::uint64_t> key;
  int runs = 0;
  std::size_t i = 0;
  while (i < rest.size() && runs < 4) {
    if (rest[i] < '0' || rest[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < rest.size() && rest[j] >= '0' && rest[j] <= '9') ++j;
    ++runs;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(rest.data() + i, rest.data() + j, n);
    if (ec == std::errc() && ptr == rest.data() + j) key.push_back(n);
    i = j;
  }
  return key;
}

std::optional<fs::path> cli_tool_path(CliTool tool) {
  std::vector<fs::path> folders = path_entries();
  if (auto h = util::user_home())
    for (auto sub : {".local/bin", ".claude/local", ".codex/bin", ".npm-global/bin"}) folders.push_back(*h / sub);
  if (auto appdata = env("APPDATA")) folders.push_back(fs::path(*appdata) / "npm");
  for (auto& f : extension_folders(tool)) folders.push_back(std::move(f));
  const std::string_view program = cli_tool_info(tool).program;
  // The first match wins, so a tool on the user's PATH is preferred to one in the home folder, and
  // the copy inside a VS Code extension is the last resort.
  for (const auto& folder : folders)
    if (holds_program(folder, program)) return folder / program;
  return std::nullopt;
}

std::optional<fs::path> node_folder() {
  std::vector<fs::path> folders = path_entries();
  for (const char* var : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"})
    if (auto v = env(var)) folders.push_back(fs::path(*v) / "nodejs");
  if (auto v = env("LOCALAPPDATA")) folders.push_back(fs::path(*v) / "Programs" / "nodejs");
  if (auto v = env("NVM_SYMLINK")) folders.emplace_back(*v);
  for (const auto& folder : folders)
    if (holds_program(folder, "node")) return folder;
  return std::nullopt;
}

std::optional<fs::path> npm_command_path() {
  auto folder = node_folder();
  // npm is looked for only beside the node that was found, so the two belong to the same
  // installation.
  if (folder && holds_program(*folder, "npm")) return *folder / "npm";
  return std::nullopt;
}

// Returns a whole PATH value, or nothing when there is no folder to add, in which case callers
// leave the inherited PATH alone. With PATH "/usr/bin" and node only in /opt/node, named by
// NVM_SYMLINK, the result is "/opt/node:/usr/bin".
std::optional<std::string> cli_child_env() {
  const std::vector<fs::path> entries = path_entries();
  std::vector<fs::path> candidates;
  if (auto n = node_folder()) candidates.push_back(*n);
  if (auto appdata = env("APPDATA")) candidates.push_back(fs::path(*appdata) / "npm");
  std::vector<fs::path> kept;
  for (const auto& c : candidates) {
    std::error_code ec;
    if (!fs::is_directory(c, ec)) continue;
    // A node found through PATH is already among the entries and is dropped here, so only folders
    // from the other places are put in front.
    if (std::find(entries.begin(), entries.end(), c) != entries.end()) continue;
    if (std::find(kept.begin(), kept.end(), c) != kept.end()) continue;
    kept.push_back(c);
  }
  if (kept.empty()) return std::nullopt;
  std::string value;
  for (const auto& p : kept) value += (value.empty() ? "" : ":") + p.string();
  const std::string old = env("PATH").value_or("");
  if (!old.empty()) value += ":" + old;
  return value;
}

}  // namespace zelvador::provider
