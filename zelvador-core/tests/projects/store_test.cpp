#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "projects/projects.hpp"
#include "store/store_fixture.hpp"
#include "support/elsewhere.hpp"
#include "support/clock.hpp"
#include "support/in_child.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;

struct Tables : test::EmptyStoreTest {
  Project project(std::string id, std::string root, std::string opened = "2025-06-01T08:30:15.250Z") {
    return Project{std::move(id), "Obby", std::move(root), EngineKind::RobloxStudio, TargetPlatform::Pc,
                   "2025-06-01T08:00:00.000Z", std::move(opened), true};
  }
};

TEST_F(Tables, UnknownProjectIsNotFound) {
  auto missing = projects::get_project(*store, "p1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(missing.error().message(), "not found: project p1");
  EXPECT_EQ(projects::list_projects(*store)->size(), 0u);
}

// A row that does not read fails its lookup; the list leaves it out, names
// it in the event log, and answers the other projects. A text that is not
// UTF-8 (which no reply could carry) does not read either.
TEST_F(Tables, UnreadableRowFailsGetAndIsLeftOutOfTheList) {
  struct Case {
    std::string set;
    ErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"engine = 'godot'", ErrorKind::Invalid, "unknown engine: godot"},
      {"target = 'console'", ErrorKind::Invalid, "unknown target platform: console"},
      {"engine = 'godot', target = 'console'", ErrorKind::Invalid, "unknown engine: godot"},
      {"name = X'41'", ErrorKind::Db, "database error: Invalid column type Blob at index: 1, name: name"},
      {"name = CAST(X'4FFF' AS TEXT)", ErrorKind::Db, "database error: Text that is not UTF-8 at index: 1, name: name"},
  };
  std::vector<std::string> logged;
  store->set_event_log([&](std::string_view line) { logged.emplace_back(line); });
  // Each case on a day of its own: a row is named once a day.
  test::FixedClock clock;
  for (const auto& c : cases) {
    clock.advance(std::chrono::hours(24));
    ASSERT_TRUE(projects::upsert_project(*store, project("p1", dir.path().string())));
    ASSERT_TRUE(projects::upsert_project(*store, project("p2", "/elsewhere")));
    raw.exec("UPDATE projects SET " + c.set + " WHERE id = 'p1'");
    auto got = projects::get_project(*store, "p1");
    ASSERT_FALSE(got) << c.set;
    EXPECT_EQ(got.error().kind(), c.kind) << c.set;
    EXPECT_EQ(got.error().message(), c.message) << c.set;
    logged.clear();
    auto listed = projects::list_projects(*store);
    ASSERT_TRUE(listed) << c.set;
    ASSERT_EQ(listed->size(), 1u) << c.set;
    EXPECT_EQ(listed->front().id, "p2") << c.set;
    EXPECT_EQ(logged, std::vector<std::string>{"left out of the project list the row p1 that does not read: " + c.message})
        << c.set;
    raw.exec("DELETE FROM projects");
  }
}

// What stands at the registered path decides a project's folder state,
// looked at without following a link: the folder registered there is
// present; nothing there is missing; anything else is replaced, the very
// folder moved away with a link to it in its place included.
TEST_F(Tables, TheFolderStateIsWhatStandsAtTheRegisteredPath) {
  const fs::path folder = dir.path() / "game";
  const fs::path moved = dir.path() / "moved";
  fs::create_directories(folder);
  Project p = project("p1", folder.string());
  p.folder = HeldRoot::identity_at(folder);
  ASSERT_TRUE(projects::upsert_project(*store, p));
  const auto state = [&] {
    const auto got = projects::get_project(*store, "p1");
    EXPECT_EQ(got->available, got->folder_state == FolderState::Present);
    EXPECT_EQ(projects::list_projects(*store)->at(0).folder_state, got->folder_state);
    return got->folder_state;
  };
  EXPECT_EQ(state(), FolderState::Present);
  const struct {
    const char* name;
    std::function<void()> make;
    FolderState expected;
  } cases[] = {
      {"moved away", [&] { fs::rename(folder, moved); }, FolderState::Missing},
      {"a link to it in its place", [&] { fs::create_directory_symlink(moved, folder); }, FolderState::Replaced},
      {"another folder in its place", [&] { fs::remove(folder), fs::create_directory(folder); }, FolderState::Replaced},
      {"a file in its place", [&] { fs::remove(folder), (void)dir.write("game", "x"); }, FolderState::Replaced},
      {"back again", [&] { fs::remove(folder), fs::rename(moved, folder); }, FolderState::Present},
      {"given to another user",
       [&] { ASSERT_EQ(::lchown(folder.c_str(), test::Elsewhere::kOtherUser, test::Elsewhere::kOtherUser), 0); }, FolderState::Replaced},
      {"its own again", [&] { ASSERT_EQ(::lchown(folder.c_str(), ::geteuid(), ::getegid()), 0); },
       FolderState::Present},
      {"registered with no identity", [&] {
         p.folder.reset();
         ASSERT_TRUE(projects::upsert_project(*store, p));
       }, FolderState::Replaced},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make another user's folder";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_EQ(state(), c.expected);
  }
}

// Root without its power over other users' files: it sees what a user
// sees. Meant for a child of answer_in_child.
bool without_power_over_files() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// A folder the user cannot look at (another user's folder closed above
// it) may well be there: it is not said missing, nor taken as the
// project's; missing is only where nothing is at the path.
TEST_F(Tables, AFolderThatCannotBeLookedAtIsUnreadableNotMissing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make another user's folder";
  const fs::path closed = dir.path() / "closed";
  const struct {
    const char* id;
    fs::path folder;
    FolderState expected;
  } cases[] = {
      {"behind another user's folder", closed / "game", FolderState::Unreadable},
      {"gone", dir.path() / "gone", FolderState::Missing},
      {"under a file", dir.path() / "file" / "game", FolderState::Missing},
  };
  fs::create_directories(closed / "game");
  (void)dir.write("file", "x");
  for (const auto& c : cases) {
    Project p = project(c.id, c.folder.string());
    if (fs::exists(c.folder)) p.folder = HeldRoot::identity_at(c.folder);
    ASSERT_TRUE(projects::upsert_project(*store, p));
  }
  ASSERT_EQ(::chown(closed.c_str(), test::Elsewhere::kOtherUser, test::Elsewhere::kOtherUser), 0);
  ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
  const std::string seen = test::answer_in_child([&]() -> std::string {
    if (!without_power_over_files()) return "no capabilities";
    auto opened = Store::open(path);
    if (!opened) return opened.error().debug();
    std::string states;
    auto listed = projects::list_projects(**opened);
    if (!listed) return listed.error().debug();
    for (const auto& c : cases) {
      auto got = projects::get_project(**opened, c.id);
      if (!got) return got.error().debug();
      const auto in_list = std::ranges::find(*listed, std::string(c.id), &Project::id);
      states += fmt::format("{}: {}, {}, listed {}; ", c.id, codec::enum_text(got->folder_state),
                            got->available ? "available" : "not available",
                            in_list == listed->end() ? "not" : codec::enum_text(in_list->folder_state));
    }
    return states;
  });
  std::string expected;
  for (const auto& c : cases)
    expected += fmt::format("{}: {}, not available, listed {}; ", c.id, codec::enum_text(c.expected),
                            codec::enum_text(c.expected));
  EXPECT_EQ(seen, expected);
}

TEST_F(Tables, ListIsMostRecentlyOpenedFirst) {
  ASSERT_TRUE(projects::upsert_project(*store, project("a", "/a", "2025-06-01T08:30:15.250Z")));
  ASSERT_TRUE(projects::upsert_project(*store, project("b", "/b", "2025-06-02T08:30:15.250Z")));
  ASSERT_TRUE(projects::upsert_project(*store, project("c", "/c", "2025-05-01T08:30:15.250Z")));
  std::vector<std::string> ids;
  const auto listed = projects::list_projects(*store);
  for (const auto& p : *listed) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(Tables, ReRegisteringKeepsTheFirstCreationTime) {
  ASSERT_TRUE(projects::upsert_project(*store, project("p1", "/a")));
  Project again = project("p1", "/b", "2025-07-01T00:00:00.000Z");
  again.name = "Tycoon";
  again.engine = EngineKind::Unity;
  again.target = TargetPlatform::Mobile;
  again.created_at = "2030-01-01T00:00:00.000Z";
  ASSERT_TRUE(projects::upsert_project(*store, again));
  auto got = *projects::get_project(*store, "p1");
  EXPECT_EQ(got.name, "Tycoon");
  EXPECT_EQ(got.root_path, "/b");
  EXPECT_EQ(got.engine, EngineKind::Unity);
  EXPECT_EQ(got.target, TargetPlatform::Mobile);
  EXPECT_EQ(got.last_opened_at, "2025-07-01T00:00:00.000Z");
  EXPECT_EQ(got.created_at, "2025-06-01T08:00:00.000Z");
}

// Another project's folder is refused, or that project is kept with its
// rows, without a folder: it still names the folder it had, and which
// project holds it now.
TEST_F(Tables, RegisteringAtAnotherProjectsFolderRemovesNoneOfItsRows) {
  const std::string rows = "SELECT (SELECT count(*) FROM tasks) + (SELECT count(*) FROM changesets)";
  Project a = project("A", "/game");
  a.name = "Castle";
  ASSERT_TRUE(projects::upsert_project(*store, a));
  raw.exec("INSERT INTO tasks VALUES ('t', 'A', 't', '{}'); INSERT INTO changesets VALUES ('c', 'A', 't', 's', 't', NULL, '{}')");
  auto refused = projects::upsert_project(*store, project("B", "/game"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Conflict);
  // Named as the user knows it.
  EXPECT_EQ(refused.error().message(), "/game is registered to project Castle");
  EXPECT_EQ(projects::get_project(*store, "B").error().kind(), ErrorKind::NotFound);

  ASSERT_TRUE(projects::upsert_project(*store, project("B", "/game"), projects::TakenFolder::keep_aside));
  EXPECT_EQ(projects::get_project(*store, "B")->root_path, "/game");
  const auto kept = projects::get_project(*store, "A");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->root_path, "/game");
  EXPECT_EQ(kept->folder_state, FolderState::KeptAside);
  EXPECT_EQ(kept->folder_now_holds, "B");
  EXPECT_FALSE(kept->available);
  EXPECT_EQ(raw.number(rows), 2);
  // Kept aside again from the same folder, each stays apart.
  ASSERT_TRUE(projects::upsert_project(*store, project("C", "/game"), projects::TakenFolder::keep_aside));
  const auto both = projects::get_project(*store, "B");
  EXPECT_EQ(both->folder_state, FolderState::KeptAside);
  EXPECT_EQ(both->folder_now_holds, "C");
  EXPECT_EQ(projects::get_project(*store, "A")->folder_now_holds, "C");
  EXPECT_EQ(projects::list_projects(*store)->size(), 3u);
  // Registered again where it was, a project kept aside has its folder back.
  ASSERT_TRUE(projects::upsert_project(*store, project("C", "/elsewhere")));
  ASSERT_TRUE(projects::upsert_project(*store, project("A", "/game")));
  EXPECT_EQ(projects::get_project(*store, "A")->folder_state, FolderState::Missing);
  EXPECT_EQ(projects::get_project(*store, "B")->folder_now_holds, "A");
}

TEST_F(Tables, FailedInsertLeavesTheProjectItWouldHaveKeptAsideInItsFolder) {
  ASSERT_TRUE(projects::upsert_project(*store, project("A", "/game")));
  raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON projects BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = projects::upsert_project(*store, project("B", "/game"), projects::TakenFolder::keep_aside);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Db);
  EXPECT_EQ(projects::get_project(*store, "A")->root_path, "/game");
  // The store's connection is usable afterwards: no transaction was left open.
  raw.exec("DROP TRIGGER refuse");
  ASSERT_TRUE(projects::upsert_project(*store, project("B", "/game"), projects::TakenFolder::keep_aside));
  EXPECT_EQ(projects::list_projects(*store)->size(), 2u);
}

TEST_F(Tables, DeletingAnUnknownProjectChangesNothing) {
  ASSERT_TRUE(projects::upsert_project(*store, project("A", "/game")));
  ASSERT_TRUE(projects::delete_project(*store, "nope"));
  ASSERT_TRUE(projects::delete_project(*store, "A"));
  EXPECT_EQ(projects::list_projects(*store)->size(), 0u);
}

}  // namespace
}  // namespace zelvador
