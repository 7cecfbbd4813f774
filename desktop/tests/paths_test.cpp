// The user's folders as the page asks for them: the XDG user dirs file, then
// the environment, then the usual folder in HOME.
#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "paths.hpp"
#include "support/temp_dir.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Sets the variables for the test's life and puts the old values back.
class Env {
 public:
  using Value = std::pair<const char*, std::optional<std::string>>;
  Env(std::initializer_list<Value> values) {
    for (const auto& [name, value] : values) {
      // The old value is copied into a string at once, because the pointer from getenv may not
      // survive the setenv that follows. nullopt records that the variable was unset, which
      // differs from set but empty.
      const char* old = std::getenv(name);
      old_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
  }
  // Variables that were unset before are unset again, not left empty. Nested Envs are destroyed in
  // reverse order, so an inner one hands back the outer one's values.
  ~Env() {
    for (const auto& [name, value] : old_) set(name, value);
  }

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  std::map<std::string, std::optional<std::string>> old_;
};

TEST(BaseDirectory, ReadsTheUserDirsFileThenTheEnvironmentThenHome) {
  zelvador::test::TempDir dir;
  const fs::path home = dir.path() / "home";
  Env env{{"HOME", home.string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DOCUMENTS_DIR", std::nullopt},
           {"XDG_DOWNLOAD_DIR", std::nullopt}};

  // With no user dirs file and no variable set, the last step answers: the usual folder name under
  // HOME.
  EXPECT_EQ(base_directory(6), home / "Documents");  // need not exist yet
  EXPECT_EQ(base_directory(21), home);
  EXPECT_EQ(base_directory(0), std::nullopt);
  EXPECT_EQ(base_directory(99), std::nullopt);
  {
    Env docs{{"XDG_DOCUMENTS_DIR", "/srv/docs"}};
    EXPECT_EQ(documents_dir(), fs::path("/srv/docs"));
  }

  dir.write("home/.config/user-dirs.dirs",
            "# written by xdg-user-dirs-update\n"
            "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
            "#XDG_DOCUMENTS_DIR=\"$HOME/Old\"\n"
            "XDG_DOCUMENTS_DIR_OLD=\"$HOME/Older\"\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"\n"
            "XDG_DOWNLOAD_DIR=\"/data/downloads\"\n"
            "XDG_MUSIC_DIR=\"$HOME\"\n"
            "XDG_VIDEOS_DIR=relative\n");
  // Set while the file also names a documents folder: the file's entry has to win, so the answer
  // below is "Mes documents" and not /srv/docs.
  Env docs{{"XDG_DOCUMENTS_DIR", "/srv/docs"}};
  EXPECT_EQ(base_directory(6), home / "Mes documents");
  EXPECT_EQ(base_directory(18), home / "Bureau");
  EXPECT_EQ(base_directory(7), fs::path("/data/downloads"));
  EXPECT_EQ(base_directory(1), home);
  // The file's entry for videos is a relative path, which is not taken, so the usual folder in
  // HOME is the answer.
  EXPECT_EQ(base_directory(10), home / "Videos");

  // Without HOME there is neither a place to look for the file nor a folder to fall back to.
  Env no_home{{"HOME", std::nullopt}};
  EXPECT_EQ(base_directory(8), std::nullopt);
}

}  // namespace
}  // namespace quorvane
