#include "paths.hpp"

#include <cstdlib>
#include <string>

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

std::optional<fs::path> documents_dir() {
  if (auto p = env_path("XDG_DOCUMENTS_DIR")) return p;
  auto p = from_home("Documents");
  std::error_code ec;
  if (p && fs::is_directory(*p, ec)) return p;
  return std::nullopt;
}

}  // namespace quorvane
