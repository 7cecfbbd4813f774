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
  const std::string project = create_roblox_project("Obby");
  const Answer a = call("open_place_backups_folder", {{"projectId", project}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  const fs::path folder = data_dir() / "place-backups" / project;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(launcher->opened(), std::vector<std::string>{folder.string()});
}

TEST_F(ShellCommands, AnUnknownProjectIdMakesAndOpensNothing) {
  const struct {
    const char* id;
    const char* error;
  } cases[] = {
      {"../p", R"({"kind":"invalid","message":"Unknown project."})"},
      // Well-formed, but no project has it.
      {"-rf", R"({"kind":"not_found","message":"not found: project -rf"})"},
      {"p-1", R"({"kind":"not_found","message":"not found: project p-1"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of("open_place_backups_folder", {{"projectId", c.id}}), c.error) << c.id;
  EXPECT_FALSE(fs::exists(data_dir() / "place-backups" / "-rf"));
  EXPECT_FALSE(fs::exists(data_dir() / "place-backups" / "p-1"));
  EXPECT_TRUE(launcher->opened().empty());
}

}  // namespace
}  // namespace quorvane
