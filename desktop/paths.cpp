#include "paths.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace quorvane {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return fs::path(v);
}

std::optional<fs::path> from_home(const char* relative) {
  auto home = env_path("HOME");
  if (!home) return std::nullopt;
  return *home / relative;
}

std::optional<fs::path> config_home() {
  if (auto p = env_path("XDG_CONFIG_HOME")) return p;
  return from_home(".config");
}

// The value of `key` in the XDG user dirs file: lines KEY="$HOME/sub" or
// KEY="/absolute", as xdg-user-dirs-update writes them. Nothing when the file
// or the key is missing or the value has another form.
std::optional<fs::path> user_dirs_entry(std::string_view key) {
  auto config = config_home();
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  std::optional<fs::path> found;
  for (std::string line; std::getline(in, line);) {
    std::string_view l(line);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (!l.starts_with(key) || l.substr(key.size()).substr(0, 2) != "=\"") continue;
    l.remove_prefix(key.size() + 2);
    const auto end = l.find('"');
    if (end == std::string_view::npos) continue;
    std::string_view value = l.substr(0, end);
    if (value == "$HOME" || value.starts_with("$HOME/")) {
      auto home = env_path("HOME");
      if (!home) continue;
      value.remove_prefix(5);
      while (value.starts_with('/')) value.remove_prefix(1);
      found = value.empty() ? *home : *home / std::string(value);
    } else if (value.starts_with('/')) {
      found = fs::path(std::string(value));
    }
  }
  return found;  // the last assignment wins, as when the shell sources the file
}

// One of the user's own folders: the user dirs file, then the environment
// variable of the same name, then the folder of that English name in HOME.
std::optional<fs::path> user_dir(const char* key, const char* fallback) {
  if (auto p = user_dirs_entry(key)) return p;
  if (auto p = env_path(key)) return p;
  return from_home(fallback);
}

}  // namespace

std::optional<fs::path> roaming_root() {
  if (auto p = env_path("APPDATA")) return p;
  if (auto p = env_path("XDG_DATA_HOME")) return p;
  return from_home(".local/share");
}

std::optional<fs::path> local_root() {
  if (auto p = env_path("LOCALAPPDATA")) return p;
  if (auto p = env_path("XDG_CACHE_HOME")) return p;
  return from_home(".cache");
}

std::optional<fs::path> data_dir() {
  auto root = roaming_root();
  if (!root) return std::nullopt;
  return *root / kAppIdentifier;
}

std::optional<fs::path> documents_dir() { return user_dir("XDG_DOCUMENTS_DIR", "Documents"); }

std::optional<fs::path> base_directory(long long directory) {
  switch (directory) {
    case 1: return user_dir("XDG_MUSIC_DIR", "Music");
    case 2: return local_root();
    case 3: return config_home();
    case 4: return roaming_root();
    case 5: return local_root();
    case 6: return documents_dir();
    case 7: return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
    case 8: return user_dir("XDG_PICTURES_DIR", "Pictures");
    case 9: return user_dir("XDG_PUBLICSHARE_DIR", "Public");
    case 10: return user_dir("XDG_VIDEOS_DIR", "Videos");
    case 18: return user_dir("XDG_DESKTOP_DIR", "Desktop");
    case 21: return env_path("HOME");
    case 23: return user_dir("XDG_TEMPLATES_DIR", "Templates");
    default: return std::nullopt;
  }
}

}  // namespace quorvane
