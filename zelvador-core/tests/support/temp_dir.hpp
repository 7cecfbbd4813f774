// A fresh folder per test, removed afterwards; DataFolder also points
// APPDATA and LOCALAPPDATA into it so the core opens its data there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zelvador::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the folder, creating parents.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

class DataFolder {
 public:
  DataFolder();
  ~DataFolder();
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path roaming() const { return dir_.path() / "roaming"; }
  std::filesystem::path local() const { return dir_.path() / "local"; }
  // The application's own folder under the roaming root.
  std::filesystem::path app() const { return roaming() / "app.zelvador.desktop"; }

 private:
  TempDir dir_;
  std::optional<std::string> old_appdata_, old_localappdata_;
};

}  // namespace zelvador::test
