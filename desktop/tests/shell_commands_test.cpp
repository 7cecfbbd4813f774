// Opening the place backups folder goes through the desktop launcher that
// every command shares, so a test sees the folder instead of a browser.
#include <filesystem>

#include "command_fixture.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

struct ShellCommands : test::CommandTest {
  ShellCommands() { open(); }
};

TEST_F(ShellCommands, PlaceBackupsFolderIsMadeAndHandedToTheLauncher) {
  const Answer a = call("open_place_backups_folder", {{"projectId", "p-1"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  const fs::path folder = data_dir() / "place-backups" / "p-1";
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(launcher->opened(), std::vector<std::string>{folder.string()});
}

TEST_F(ShellCommands, AnUnknownProjectIdOpensNothing) {
  EXPECT_EQ(error_of("open_place_backups_folder", {{"projectId", "../p"}}),
            R"({"kind":"invalid","message":"Unknown project."})");
  EXPECT_TRUE(launcher->opened().empty());
}

}  // namespace
}  // namespace quorvane
