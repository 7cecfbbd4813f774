// A process killed in the middle of applying a large change set: after a
// restart the project is as before or as after, never in between, and undo
// still works.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fixture.hpp"

extern char** environ;

namespace zelvador::changeset {
namespace {

using test_support::Fixture;
namespace fs = std::filesystem;

constexpr int kModified = 150;
constexpr int kCreated = 60;

std::string name(int i) { return fmt::format("f/{:04}.lua", i); }
std::string before(int i) { return fmt::format("before {}\n", i); }
std::string after(int i) { return fmt::format("after {}\n", i); }

// Run only as the child of the test below.
TEST(ApplyCrashChild, Applies) {
  const char* db = std::getenv("ZV_CRASH_DB");
  if (!db) GTEST_SKIP() << "runs only as a child of the crash test";
  auto store = Store::open(db);
  ASSERT_TRUE(store);
  ChangeSets sets(**store, std::getenv("ZV_CRASH_SNAPSHOTS"), Hooks{});
  ASSERT_TRUE(sets.apply_changeset(std::getenv("ZV_CRASH_CHANGESET"), false));
}

using ApplyCrash = Fixture;

TEST_F(ApplyCrash, KilledApplyLeavesBeforeOrAfterAndUndoWorks) {
  std::vector<ProposedFile> proposed;
  for (int i = 0; i < kModified; ++i) {
    write(name(i), before(i));
    proposed.push_back({name(i), "modify", after(i)});
  }
  for (int i = kModified; i < kModified + kCreated; ++i) proposed.push_back({name(i), "create", after(i)});
  const ChangeSet cs = propose(proposed);
  ASSERT_EQ(cs.changes.size(), static_cast<std::size_t>(kModified + kCreated));

  const std::string db = (dir.path() / "zelvador.db").string();
  const std::string env_db = "ZV_CRASH_DB=" + db;
  const std::string env_snap = "ZV_CRASH_SNAPSHOTS=" + snapshots.string();
  const std::string env_cs = "ZV_CRASH_CHANGESET=" + cs.id;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(env_db.c_str()));
  env.push_back(const_cast<char*>(env_snap.c_str()));
  env.push_back(const_cast<char*>(env_cs.c_str()));
  env.push_back(nullptr);
  std::string filter = "--gtest_filter=ApplyCrashChild.Applies";
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, exe, nullptr, nullptr, argv, env.data()), 0);

  // Kill it once a third of the files are written (or when it is done).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  bool exited = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
    if (read(name(kModified / 3)) == after(kModified / 3)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!exited) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  RecordProperty("killed_mid_apply", exited ? "no" : "yes");

  // Start again: a fresh store and change-set service on the same data.
  sets.reset();
  store = open_store(db);
  sets = std::make_unique<ChangeSets>(*store, snapshots, Hooks{});
  const auto listed = sets->list_changesets(project_id);
  ASSERT_TRUE(listed) << listed.error().debug();

  auto state_is = [&](bool applied) {
    for (int i = 0; i < kModified; ++i) {
      if (read(name(i)) != (applied ? after(i) : before(i))) return false;
    }
    for (int i = kModified; i < kModified + kCreated; ++i) {
      if (fs::exists(file(name(i))) != applied) return false;
    }
    return true;
  };
  const ChangeSet now = *history().get_changeset(cs.id);
  if (now.status == ChangeSetStatus::Proposed) {
    ASSERT_TRUE(state_is(false)) << "an interrupted apply left files in between";
    ASSERT_TRUE(sets->apply_changeset(cs.id, false));
  } else {
    ASSERT_EQ(now.status, ChangeSetStatus::Applied);
  }
  ASSERT_TRUE(state_is(true));
  auto undone = sets->undo_last_change(project_id, false);
  ASSERT_TRUE(undone) << undone.error().debug();
  EXPECT_TRUE(state_is(false));
}

}  // namespace
}  // namespace zelvador::changeset
