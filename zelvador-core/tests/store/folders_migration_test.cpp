// A data folder of the schema before projects' folders were known by their
// identity opens with every project and all it holds: a folder of the user's
// own is recorded as the project's; any other (another user's, gone, a link)
// is recorded as none, so that it is not the project's until the user
// chooses it again; and a project kept without its folder under the old
// "/dev/null/{id}{folder}" text is kept aside, naming the folder it had.
#include <unistd.h>

#include <fmt/format.h>

#include "projects/projects.hpp"
#include "store/raw_db.hpp"
#include "store/schema.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65533;

struct FoldersMigration : test::ServiceTest {
  // The data folder's store as the ninth step left it.
  void make_previous_store() {
    service.reset();
    for (const char* name : {"zelvador.db", "zelvador.db-wal", "zelvador.db-shm"}) fs::remove(data.app() / name);
    test::RawDb raw(data.app() / "zelvador.db");
    for (std::size_t n = 0; n < 9; ++n) raw.exec(std::string(store::kMigrationSteps[n]));
    raw.exec("PRAGMA user_version=9");
    // The user's alone, as the store's file always is.
    fs::permissions(data.app() / "zelvador.db", fs::perms::owner_read | fs::perms::owner_write);
  }
  static void add(test::RawDb& raw, const std::string& id, const std::string& root) {
    raw.exec(fmt::format(
        "INSERT INTO projects VALUES ('{0}', 'Game {0}', '{1}', 'roblox_studio', 'pc', '2025-01-01T00:00:00.000Z', "
        "'2025-01-01T00:00:00.000Z');"
        "INSERT INTO tasks VALUES ('task-{0}', '{0}', '2025-01-01T00:00:00.000Z', '{{}}');",
        id, root));
  }
};

TEST_F(FoldersMigration, EachProjectKeepsItsRowsAndOnlyTheUsersOwnFolderIsRecorded) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make another user's folder";
  const fs::path base = fs::canonical(projects.path());
  fs::create_directories(base / "own");
  ASSERT_TRUE(projects::write_manifest(base / "own", {1, "10000000-0000-4000-8000-00000000000a",
                                                      "Game 10000000-0000-4000-8000-00000000000a",
                                                      EngineKind::RobloxStudio, TargetPlatform::Pc,
                                                      "2025-01-01T00:00:00.000Z"}));
  fs::create_directories(base / "theirs");
  ASSERT_EQ(::lchown((base / "theirs").c_str(), kOther, kOther), 0);
  fs::create_directories(base / "target");
  fs::create_directory_symlink(base / "target", base / "link");
  const std::string own = (base / "own").string();
  const std::string a = "10000000-0000-4000-8000-00000000000a", b = "10000000-0000-4000-8000-00000000000b",
                    c = "10000000-0000-4000-8000-00000000000c", d = "10000000-0000-4000-8000-00000000000d",
                    k = "10000000-0000-4000-8000-00000000000e";
  make_previous_store();
  {
    test::RawDb raw(data.app() / "zelvador.db");
    add(raw, a, own);
    add(raw, b, (base / "theirs").string());
    add(raw, c, (base / "gone").string());
    add(raw, d, (base / "link").string());
    add(raw, k, "/dev/null/" + k + own);
  }
  service = open();
  EXPECT_EQ(*service->store().schema_version(), 11u);
  {
    test::RawDb raw(data.app() / "zelvador.db");
    EXPECT_EQ(raw.number("SELECT count(*) FROM tasks"), 5);
  }

  const struct {
    std::string id;
    std::string root;
    FolderState state;
    std::optional<FolderIdentity> folder;
    std::string logged;  // why no folder was recorded
  } cases[] = {
      {a, own, FolderState::Present, HeldRoot::identity_at(base / "own"), ""},
      {b, (base / "theirs").string(), FolderState::Replaced, std::nullopt, "it belongs to another user"},
      {c, (base / "gone").string(), FolderState::Missing, std::nullopt, "nothing is at its path"},
      {d, (base / "link").string(), FolderState::Replaced, std::nullopt, "a link stands at its path"},
      {k, own, FolderState::KeptAside, std::nullopt, ""},
  };
  const auto lines = event_lines();
  for (const auto& x : cases) {
    SCOPED_TRACE(x.id);
    const auto p = projects::get_project(service->store(), x.id);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->root_path, x.root);
    EXPECT_EQ(p->folder_state, x.state);
    EXPECT_EQ(p->folder, x.folder);
    EXPECT_EQ(p->folder_now_holds, x.id == k ? std::optional<std::string>(a) : std::nullopt);
    const std::string line = fmt::format("recorded no folder for project {0} \"Game {0}\": {1} at {2}, so it is not "
                                         "the project's folder until the user chooses the folder again",
                                         x.id, x.logged, x.root);
    EXPECT_EQ(std::ranges::count(lines, std::string(test::kFixedNow) + " " + line), x.logged.empty() ? 0 : 1);
  }

  // The folder recorded is the project's; the others are not opened there.
  ASSERT_TRUE(service->projects().list_files(a));
  auto link = service->projects().list_files(d);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind(), ErrorKind::Permission);
  EXPECT_TRUE(link.error().message().starts_with((base / "link").string() + " is no longer the folder of Game " + d +
                                                 ": a link stands at its path"));
  // Once the gone folder is back, it is still none of the project's until it
  // is chosen again: nothing tells it is the folder that was there.
  fs::create_directories(base / "gone");
  auto back = service->projects().list_files(c);
  ASSERT_FALSE(back);
  EXPECT_TRUE(back.error().message().ends_with(
      ": Quorvane keeps no record of which folder it was, so Quorvane reads and writes nothing there; choosing the "
      "folder again, which checks its manifest and owner, makes it Game " + c + "'s again"));

  // A second start reads no folder again.
  service.reset();
  service = open();
  EXPECT_EQ(event_lines().size(), lines.size());
  EXPECT_EQ(projects::get_project(service->store(), b)->folder, std::nullopt);
}

}  // namespace
}  // namespace zelvador
