#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include "util.hpp"

namespace zelvador::test {

namespace fs = std::filesystem;

namespace {
// Memory-backed when the machine has it: the store syncs every commit, and
// on a disk that turns each test's migrations into seconds of waiting.
fs::path test_root() {
  if (const char* dir = std::getenv("QUORVANE_TEST_TMP")) return dir;
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}
}  // namespace

TempDir::TempDir() {
  path_ = test_root() / ("zv-test-" + util::hex(util::random_bytes(8)));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, const std::string& content) const {
  const fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

namespace {
std::optional<std::string> get_env(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}
void restore_env(const char* name, const std::optional<std::string>& v) {
  if (v) ::setenv(name, v->c_str(), 1);
  else ::unsetenv(name);
}
}  // namespace

DataFolder::DataFolder() : old_appdata_(get_env("APPDATA")), old_localappdata_(get_env("LOCALAPPDATA")) {
  fs::create_directories(roaming());
  fs::create_directories(local());
  ::setenv("APPDATA", roaming().c_str(), 1);
  ::setenv("LOCALAPPDATA", local().c_str(), 1);
}

DataFolder::~DataFolder() {
  restore_env("APPDATA", old_appdata_);
  restore_env("LOCALAPPDATA", old_localappdata_);
}

}  // namespace zelvador::test
