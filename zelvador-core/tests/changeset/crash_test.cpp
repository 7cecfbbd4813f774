// A process killed in the middle of applying a large change set, of undoing
// one, and of writing the settings: after a restart (the start-up recovery)
// the project is as before or as after, never in between, with no stray
// files, and undo still works. The apply and undo trials stop the operation
// at each step that reaches the disk in turn (in this process, then reopened
// as at a restart: forking a sanitized test costs too much for hundreds of
// trials); a few more kill a forked child at a random moment, as do all
// settings trials.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "fixture.hpp"
#include "settings/settings.hpp"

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

// ---- trials ---------------------------------------------------------------

// The child's side, in a forked copy of the test: the operation on the
// parent's data through the same store and change-set code the program runs,
// until the parent kills it. It writes "ready" once its store is open and
// never returns.
[[noreturn]] void child_main(const fs::path& data, const std::string& op, const std::string& changeset,
                             const std::string& project) {
  auto store = Store::open(data / "zelvador.db");
  if (!store) std::_Exit(2);
  std::ofstream(data / "ready") << "ready";
  if (op == "settings") {
    settings::Settings settings(**store, {[](std::string_view) -> Result<void> { return {}; },
                                          [](const AppSettings&) {}});
    for (int i = 0;; ++i) {
      AppSettings s;
      s.default_model = fmt::format("model-{}", i);
      s.context_budget_kb = 100 + static_cast<std::uint32_t>(i % 50);
      if (!settings.update(s)) std::_Exit(3);
    }
  }
  ChangeSets sets(**store, data / "snapshots", Hooks{});
  const bool done = op == "apply" ? sets.apply_changeset(changeset, true).has_value()
                                  : sets.undo_last_change(project, false).has_value();
  std::_Exit(done ? 0 : 4);
}

struct CrashTrials : Fixture {
  static constexpr int kModify = 4;
  static constexpr int kCreate = 2;
  static constexpr int kDelete = 1;

  std::string path(int i) const { return fmt::format("src/{}/f{}.lua", i % 3, i); }
  std::string old_text(int i) const { return fmt::format("old {}\n", i); }
  std::string new_text(int i) const { return fmt::format("new {}\n", i); }

  CrashTrials() {
    for (int i = 0; i < kModify + kCreate + kDelete; ++i) {
      if (i < kModify || i >= kModify + kCreate) write(path(i), old_text(i));
    }
  }

  // A fresh proposal of the same changes against the files as they were.
  ChangeSet proposal() {
    std::vector<FileChange> changes;
    for (int i = 0; i < kModify + kCreate + kDelete; ++i) {
      FileChange c{.path = path(i), .new_content = new_text(i)};
      if (i < kModify) {
        c.kind = FileChangeKind::Modify;
      } else if (i < kModify + kCreate) {
        c.kind = FileChangeKind::Create;
      } else {
        c.kind = FileChangeKind::Delete;
        c.new_content.reset();
      }
      if (c.kind != FileChangeKind::Create) c.old_hash = util::sha256_hex(old_text(i));
      changes.push_back(std::move(c));
    }
    return store_changeset(std::move(changes));
  }

  bool is_before() const {
    for (int i = 0; i < kModify + kCreate + kDelete; ++i) {
      const bool existed = i < kModify || i >= kModify + kCreate;
      if (existed ? read(path(i)) != old_text(i) : fs::exists(file(path(i)))) return false;
    }
    return true;
  }
  bool is_after() const {
    for (int i = 0; i < kModify + kCreate + kDelete; ++i) {
      const bool exists = i < kModify + kCreate;
      if (exists ? read(path(i)) != new_text(i) : fs::exists(file(path(i)))) return false;
    }
    return true;
  }

  // Temporary files in the project, and snapshot folders no row names.
  std::vector<std::string> strays() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string name = e.path().filename().string();
      if (name.find(".zelvador-") != std::string::npos) out.push_back(e.path().string());
    }
    std::set<std::string> ids;
    const auto listed = *history().list_snapshots(project_id);
    for (const auto& s : listed) ids.insert(s.id);
    if (fs::exists(snapshots / project_id)) {
      for (const auto& e : fs::directory_iterator(snapshots / project_id)) {
        if (!ids.contains(e.path().filename().string())) out.push_back(e.path().string());
      }
    }
    return out;
  }

  // Runs the child and kills it at a random moment within `kill_within_ms`
  // once its store is open. Returns how it ended: exit code, or -signal. The
  // parent's store is closed first: a database connection must not cross a fork.
  int run_child(const std::string& op, const std::string& changeset, int kill_within_ms, std::mt19937& rng) {
    const fs::path data = dir.path();
    fs::remove(data / "ready");
    sets.reset();
    store.reset();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1000;
    if (child == 0) child_main(data, op, changeset, project_id);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(data / "ready") && std::chrono::steady_clock::now() < deadline &&
           waitpid(child, &status, WNOHANG) == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, kill_within_ms * 1000)(rng)));
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  // The operation here, stopped at step `at` as a crash there would stop it:
  // the probe throws, so not one more step of it runs, and the caller then
  // reopens everything as the next start does. Returns the steps it reached;
  // `stopped` says whether it was stopped.
  long stop_at(const std::string& op, long at, const std::string& changeset, bool& stopped) {
    struct Stop {};
    long steps = 0;
    Hooks h = hooks();
    h.probe = [&](WriteStep, std::string_view) -> Result<void> {
      if (++steps == at) throw Stop{};
      return {};
    };
    sets = std::make_unique<ChangeSets>(*store, snapshots, std::move(h));
    stopped = false;
    try {
      const bool done = op == "apply" ? sets->apply_changeset(changeset, true).has_value()
                                      : sets->undo_last_change(project_id, false).has_value();
      EXPECT_TRUE(done);
    } catch (const Stop&) {
      stopped = true;
    }
    sets.reset();
    return steps;
  }

  // The next start: a fresh store and change-set service, then the start-up recovery.
  void restart() {
    sets.reset();
    store = open_store(dir.path() / "zelvador.db");
    sets = std::make_unique<ChangeSets>(*store, snapshots, hooks());
    auto recovered = sets->recover_interrupted(project_id);
    ASSERT_TRUE(recovered) << recovered.error().debug();
  }

};

TEST_F(CrashTrials, ApplyStoppedAtEveryStepLeavesBeforeOrAfter) {
  std::mt19937 rng(42);
  // One whole run counts the steps; it is undone for the trials.
  ChangeSet cs = proposal();
  bool stopped = false;
  const long steps = stop_at("apply", 0, cs.id, stopped);
  ASSERT_GT(steps, 10);
  restart();
  ASSERT_TRUE(sets->undo_last_change(project_id, false));
  ASSERT_TRUE(is_before());

  int before = 0, after = 0;
  constexpr int kStepTrials = 100;
  constexpr int kKillTrials = 5;
  for (int trial = 0; trial < kStepTrials + kKillTrials; ++trial) {
    SCOPED_TRACE(trial);
    cs = proposal();
    if (trial < kStepTrials) {
      stop_at("apply", 1 + trial % steps, cs.id, stopped);
      ASSERT_TRUE(stopped);
    } else {
      run_child("apply", cs.id, 15, rng);
    }
    restart();
    ASSERT_EQ(strays(), std::vector<std::string>{});
    const ChangeSet now = *history().get_changeset(cs.id);
    if (now.status == ChangeSetStatus::Applied) {
      ASSERT_TRUE(is_after());
      ++after;
    } else {
      ASSERT_EQ(now.status, ChangeSetStatus::Proposed);
      ASSERT_TRUE(is_before()) << "an interrupted apply left files in between";
      const auto listed = *history().list_snapshots(project_id);
      for (const auto& s : listed) ASSERT_EQ(s.status, SnapshotStatus::Restored);
      ++before;
      // It can still be applied.
      ASSERT_TRUE(sets->apply_changeset(cs.id, true));
    }
    auto undone = sets->undo_last_change(project_id, false);
    ASSERT_TRUE(undone) << undone.error().debug();
    ASSERT_EQ(undone->id, cs.id);
    ASSERT_TRUE(is_before());
  }
  std::printf("apply crash trials: %d (%d stopped at a step, %d killed), %d before, %d after, %ld steps\n",
              kStepTrials + kKillTrials, kStepTrials, kKillTrials, before, after, steps);
  EXPECT_GT(before, 0);
}

TEST_F(CrashTrials, UndoStoppedAtEveryStepLeavesBeforeOrAfter) {
  std::mt19937 rng(7);
  ChangeSet cs = proposal();
  ASSERT_TRUE(sets->apply_changeset(cs.id, true));
  bool stopped = false;
  const long steps = stop_at("undo", 0, cs.id, stopped);
  ASSERT_GT(steps, 10);
  restart();
  ASSERT_TRUE(is_before());

  int undone_count = 0, applied_count = 0;
  constexpr int kStepTrials = 100;
  constexpr int kKillTrials = 5;
  for (int trial = 0; trial < kStepTrials + kKillTrials; ++trial) {
    SCOPED_TRACE(trial);
    cs = proposal();
    ASSERT_TRUE(sets->apply_changeset(cs.id, true));
    if (trial < kStepTrials) {
      stop_at("undo", 1 + trial % steps, cs.id, stopped);
      ASSERT_TRUE(stopped);
    } else {
      run_child("undo", cs.id, 15, rng);
    }
    restart();
    ASSERT_EQ(strays(), std::vector<std::string>{});
    const ChangeSet now = *history().get_changeset(cs.id);
    if (now.status == ChangeSetStatus::Reverted) {
      ASSERT_TRUE(is_before());
      ++undone_count;
    } else {
      ASSERT_EQ(now.status, ChangeSetStatus::Applied);
      ASSERT_TRUE(is_after()) << "an interrupted undo left files in between";
      ++applied_count;
      auto undone = sets->undo_last_change(project_id, false);
      ASSERT_TRUE(undone) << undone.error().debug();
      ASSERT_TRUE(is_before());
    }
    ASSERT_EQ(sets->undo_last_change(project_id, false).error().message(), "not found: no applied change to undo");
  }
  std::printf("undo crash trials: %d (%d stopped at a step, %d killed), %d before, %d after, %ld steps\n",
              kStepTrials + kKillTrials, kStepTrials, kKillTrials, applied_count, undone_count, steps);
  // Once the undo is recorded as under way, the next start finishes it.
  EXPECT_GT(undone_count, kStepTrials / 2);
}

TEST_F(CrashTrials, SettingsKilledMidWriteReadBackWhole) {
  std::mt19937 rng(11);
  {
    settings::Settings first(*store, {[](std::string_view) -> Result<void> { return {}; },
                                      [](const AppSettings&) {}});
    AppSettings s;
    s.default_model = "model-start";
    ASSERT_TRUE(first.update(s));
  }
  int trials = 0, landed = 0;
  for (; trials < 100; ++trials) {
    SCOPED_TRACE(trials);
    {
      settings::Settings reset(*store, {[](std::string_view) -> Result<void> { return {}; },
                                        [](const AppSettings&) {}});
      AppSettings s;
      s.default_model = "model-start";
      ASSERT_TRUE(reset.update(s));
    }
    ASSERT_EQ(run_child("settings", "", 40, rng), -SIGKILL);
    restart();
    settings::Settings reread(*store, {[](std::string_view) -> Result<void> { return {}; },
                                       [](const AppSettings&) {}});
    auto now = reread.read();
    ASSERT_TRUE(now) << now.error().debug();
    // Defaults would mean the stored text was torn.
    ASSERT_TRUE(now->default_model.starts_with("model-")) << now->default_model;
    if (now->default_model != "model-start") {
      const int i = std::stoi(now->default_model.substr(6));
      ASSERT_EQ(now->context_budget_kb, 100u + static_cast<std::uint32_t>(i % 50));
      ++landed;
    }
  }
  std::printf("settings crash trials: %d killed, %d after a write of the killed child, %d before, none torn\n", trials,
              landed, trials - landed);
}

}  // namespace
}  // namespace zelvador::changeset
