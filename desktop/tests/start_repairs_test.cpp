// What a start repairs before it lets a command touch a project, tried on
// the real program killed at random moments: a project's creation is whole
// or gone, no temporary file of a killed write stays in a project's folders
// (and no file of the user's goes for one), and after a killed apply or undo
// the first command that reads the project already sees it repaired. The
// gate itself is tried in this process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser_page.hpp"
#include "changeset/changeset.hpp"
#include "dispatcher.hpp"
#include "platform/platform.hpp"
#include "process.hpp"
#include "projects/projects.hpp"
#include "repairs.hpp"
#include "service.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"
#include "workspace/workspace.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using test::BrowserPage;

// The Roblox project "Obby" made at `root` through the driver.
test::Invoked create_obby(const std::map<std::string, std::string>& env, const fs::path& root) {
  return test::run_invoke(
      env, "create_project",
      Json{{"input", {{"name", "Obby"}, {"rootPath", root.string()}, {"engine", "roblox_studio"}, {"target", "pc"}}}}
          .dump());
}

// ---- the gate ---------------------------------------------------------------

TEST(StartRepairsGate, HoldsOnlyWhatACallTouchesUntilItIsRepaired) {
  StartRepairs repairs;
  repairs.hold({"p1", "p2"});
  std::vector<std::string> ran;
  const auto call = [&](const std::string& name, Json args) {
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    repairs.run_when_repaired(StartRepairs::touched_by(c), [&ran, name, args = c.args] {
      ran.push_back(name + (args.contains("projectId") ? ":" + args["projectId"].get<std::string>() : ""));
    });
  };
  call("read_project_file", {{"projectId", "p1"}, {"path", "a.lua"}});
  call("read_project_file", {{"projectId", "p3"}, {"path", "a.lua"}});
  call("update_settings", {{"settings", Json::object()}});
  call("apply_changeset", {{"changesetId", "c1"}, {"confirmDeletions", false}});
  call("create_project", {{"input", Json::object()}});
  call("open_project_folder", {{"rootPath", "/tmp"}});
  call("list_project_files", {{"projectId", "p2"}});
  // Another project and the settings go at once.
  EXPECT_EQ(ran, (std::vector<std::string>{"read_project_file:p3", "update_settings"}));
  repairs.release_creations();
  EXPECT_EQ(ran, (std::vector<std::string>{"read_project_file:p3", "update_settings", "create_project",
                                           "open_project_folder"}));
  ran.clear();
  repairs.release("p1");
  // A change set may be any project's: it waits for them all.
  EXPECT_EQ(ran, std::vector<std::string>{"read_project_file:p1"});
  repairs.release("p2");
  EXPECT_EQ(ran, (std::vector<std::string>{"read_project_file:p1", "apply_changeset", "list_project_files:p2"}));
  ran.clear();
  call("read_project_file", {{"projectId", "p1"}, {"path", "a.lua"}});
  EXPECT_EQ(ran, std::vector<std::string>{"read_project_file:p1"});
}

// ---- the real program -------------------------------------------------------

struct Program {
  test::Child child;
  std::unique_ptr<BrowserPage> page;
};

Program start_program(const std::map<std::string, std::string>& env) {
  Program p{test::spawn_quorvane({"--browser"}, env), nullptr};
  if (!p.child.wait_for_output("\n", std::chrono::seconds(60)))
    throw std::runtime_error("no start: " + p.child.read_so_far);
  p.page = std::make_unique<BrowserPage>(p.child.read_so_far);
  return p;
}

void kill_program(Program& p) {
  ::kill(p.child.pid, SIGKILL);
  (void)p.child.wait(std::chrono::seconds(30));
}

void stop_program(Program& p) {
  p.page.reset();
  ::kill(p.child.pid, SIGTERM);
  EXPECT_EQ(p.child.wait(std::chrono::seconds(30)), 0);
}

Json value_of(const Json& frame) {
  EXPECT_EQ(frame.value("ok", false), true) << frame.dump();
  return frame.value("value", Json());
}

// Every entry under `root` (links not followed): a file's text, "<folder>"
// or "<link>".
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    const auto st = it->symlink_status();
    if (fs::is_symlink(st)) out[rel] = "<link>";
    else if (fs::is_directory(st)) out[rel] = "<folder>";
    else out[rel] = zelvador::util::read_file(it->path()).value_or("<unreadable>");
  }
  return out;
}

std::vector<std::string> temps_in(const std::map<std::string, std::string>& tree) {
  std::vector<std::string> out;
  for (const auto& [rel, text] : tree) {
    if (zelvador::util::is_atomic_write_temp(fs::path(rel).filename().string())) out.push_back(rel);
  }
  return out;
}

const char* const kTemplate[] = {".zelvador/project.json", ".zelvadorignore", "default.project.json",
                                 "src/client/Main.client.luau", "src/server/Main.server.luau",
                                 "src/shared/Config.luau"};

// Creations killed at random moments over them, each in a folder of its
// own: a new one (its parent made too) or, every other time, a folder of
// the user's own files.
struct KilledCreations : ::testing::Test {
  zelvador::test::TempDir dir;
  std::map<std::string, std::string> env = test::headless_env(dir.path());
  std::mt19937 rng{120};
  std::vector<std::map<std::string, std::string>> before;
  int whole = 0, gone = 0;

  fs::path trial_folder(int i) const { return dir.path() / fmt::format("t{}", i); }
  fs::path folder_of(int i) const { return i % 2 ? trial_folder(i) : trial_folder(i) / "game"; }
  Json input_of(int i) const {
    return Json{{"name", fmt::format("Trial {}", i)}, {"rootPath", folder_of(i).string()},
                {"engine", "roblox_studio"}, {"target", "pc"}};
  }

  void prepare(int trials) {
    fs::create_directories(dir.path() / "barrier");
    for (int i = 0; i < trials; ++i) {
      if (i % 2) {
        const fs::path root = folder_of(i);
        fs::create_directories(root / "src" / "server");
        std::ofstream(root / "notes.txt") << "mine";
        std::ofstream(root / "src" / "server" / "Helper.server.luau") << "-- mine";
        std::ofstream(root / ".zelvadorignore") << "# mine";
      }
      before.push_back(tree_of(trial_folder(i)));
    }
  }

  Json timed_input(int k) const {
    return Json{{"name", "Timed"}, {"rootPath", (dir.path() / fmt::format("timed{}", k)).string()},
                {"engine", "roblox_studio"}, {"target", "pc"}};
  }
  // Whether trial i's creation has begun to make something in its folder.
  bool begun(int i) const {
    return i % 2 ? fs::exists(folder_of(i) / "default.project.json") || fs::exists(folder_of(i) / ".zelvador") ||
                       fs::exists(folder_of(i) / "src" / "shared")
                 : fs::exists(trial_folder(i));
  }

  std::chrono::microseconds random_up_to(std::chrono::microseconds most) {
    return std::chrono::microseconds(std::uniform_int_distribution<long>(0, most.count())(rng));
  }

  // After the restart: the projects listed then, and the same creation
  // again (its answer frame) for one that is gone.
  void check(int t, const Json& listed, const std::function<Json()>& create_again) {
    SCOPED_TRACE(t);
    const auto now = tree_of(trial_folder(t));
    EXPECT_EQ(temps_in(now), std::vector<std::string>{});
    const std::string at = (fs::canonical(dir.path()) / folder_of(t).lexically_relative(dir.path())).string();
    if (std::any_of(listed.begin(), listed.end(), [&](const Json& p) { return p["rootPath"] == at; })) {
      ++whole;
      for (const char* rel : kTemplate) {
        // The user's own files stay as they were; the template fills the rest.
        if (before[t].contains(fs::path(folder_of(t) / rel).lexically_relative(trial_folder(t)).generic_string()))
          continue;
        EXPECT_TRUE(fs::is_regular_file(folder_of(t) / rel)) << rel;
      }
    } else {
      ++gone;
      EXPECT_EQ(now, before[t]) << "a killed creation left something behind";
      const Json again = create_again();
      EXPECT_EQ(again.value("ok", false), true) << again.dump();
    }
    for (const auto& [rel, text] : before[t]) {
      if (text != "<folder>") {
        EXPECT_EQ(zelvador::util::read_file(trial_folder(t) / rel).value_or(""), text) << rel;
      }
    }
  }
};

TEST_F(KilledCreations, AKilledCreationIsWholeOrGoneAfterTheRestartAndThenSucceeds) {
  constexpr int kTrials = 20;
  prepare(kTrials);
  // How long a whole creation takes here: the kills fall within it.
  std::chrono::microseconds span(12'000);
  for (int i = 0; i <= kTrials; ++i) {
    Program app = start_program(env);
    // Answered once the start has dealt with interrupted creations.
    const Json barrier = app.page->call("open_project_folder", {{"rootPath", (dir.path() / "barrier").string()}});
    EXPECT_EQ(value_of(barrier)["status"], "needs_setup");
    if (i > 0) {
      check(i - 1, value_of(app.page->call("list_recent_projects", Json::object())),
            [&] { return app.page->call("create_project", {{"input", input_of(i - 1)}}); });
    }
    if (i == kTrials) {
      stop_program(app);
      break;
    }
    if (i == 0) {
      // The quickest of a few whole creations: the first ones warm up.
      std::chrono::microseconds quickest = std::chrono::minutes(1);
      for (int k = 0; k < 3; ++k) {
        const auto start = Clock::now();
        const Json made = app.page->call("create_project", {{"input", timed_input(k)}});
        ASSERT_EQ(made.value("ok", false), true) << made.dump();
        quickest = std::min(quickest, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
      }
      span = std::max(span, quickest);
    }
    app.page->post("create_project", {{"input", input_of(i)}});
    std::this_thread::sleep_for(random_up_to(span));
    kill_program(app);
  }
  std::printf("create_project killed %d times within %lld us: %d whole, %d gone\n", kTrials,
              static_cast<long long>(span.count()), whole, gone);
  EXPECT_GT(gone, 0);
}

TEST_F(KilledCreations, ADriverKilledWhileItCreatesLeavesItWholeOrGoneForTheNext) {
  constexpr int kTrials = 8;
  // Past those, more trials only while no kill has landed before the
  // registration yet, each sooner than the last: on a busy machine the
  // first write is seen late.
  constexpr int kMost = 24;
  prepare(kMost);
  std::chrono::microseconds quickest = std::chrono::minutes(1);
  for (int k = 0; k < 3; ++k) {
    Program app = start_program(env);
    const auto start = Clock::now();
    ASSERT_EQ(app.page->call("create_project", {{"input", timed_input(k)}}).value("ok", false), true);
    quickest = std::min(quickest, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
    stop_program(app);
  }
  std::chrono::microseconds most = quickest / 8;
  int trials = 0;
  for (; trials < kMost && (trials < kTrials || gone == 0); ++trials) {
    const int i = trials;
    if (i >= kTrials) most /= 2;
    // Killed at a moment soon after the creation has made its first folder
    // or file: without the page's round trip it takes a fraction of the
    // time measured above.
    auto child = test::spawn_quorvane({"invoke", "create_project", Json{{"input", input_of(i)}}.dump()}, env);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!begun(i) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(50));
    std::this_thread::sleep_for(random_up_to(most));
    ::kill(child.pid, SIGKILL);
    (void)child.wait(std::chrono::seconds(30));
    const test::Invoked listed = test::run_invoke(env, "list_recent_projects", "{}");
    ASSERT_EQ(listed.status, 0) << listed.out;
    check(i, Json::parse(listed.out), [&] {
      const test::Invoked again = test::run_invoke(env, "create_project", Json{{"input", input_of(i)}}.dump());
      return Json{{"ok", again.status == 0}, {"value", Json::parse(again.out, nullptr, false)}};
    });
  }
  std::printf("the driver's create_project killed %d times within %lld us of its first write: %d whole, %d gone\n",
              trials, static_cast<long long>((quickest / 8).count()), whole, gone);
  EXPECT_GT(gone, 0);
}

// A write of the program's own killed with its temporaries standing (a
// batch of two files and a file alone, their places recorded as they
// began): the next start removes them before it answers the first command
// on the project, and leaves every file of the user's named as our
// temporaries are, wherever it is, as no write of ours made it.
TEST(StartRepairs, TemporaryFilesOfKilledWritesGoAndNothingElseBeforeTheProjectAnswers) {
  zelvador::test::TempDir dir;
  const auto env = test::headless_env(dir.path());
  const fs::path root = fs::canonical(dir.path()) / "Obby";
  const test::Invoked made = create_obby(env, root);
  ASSERT_EQ(made.status, 0) << made.out;
  const std::string project_id = Json::parse(made.out)["id"].get<std::string>();
  const std::string uuid = "3c9d2e1f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
  const std::string temp = ".zelvador-" + uuid + ".tmp";
  const std::vector<fs::path> users = {
      root / (".default.project.json" + temp),
      root / "src" / "server" / (".Main.server.luau" + temp),
      root / "src" / "shared" / "a" / "b" / (".Deep.luau" + temp),
  };
  for (const auto& p : users) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "the user's";
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
  }
  const auto before = tree_of(root);

  // The writes, in a process of their own, killed as they stand.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(ready[0]);
    zelvador::WriteLog log(dir.path() / "r" / "app.zelvador.desktop" / zelvador::kWriteLogFolder);
    auto files = zelvador::Workspace::create(root, *zelvador::HeldRoot::identity_at(root), {});
    if (!files) ::_exit(1);
    zelvador::FileBatch batch(*files);
    const std::string_view paths[] = {"src/server/Main.server.luau", "src/shared/New.luau"};
    if (!batch.record_writes(paths)) ::_exit(2);
    std::vector<zelvador::StagedWrite> staged;
    for (const auto p : paths) {
      auto s = files->stage_write(p, "-- half written", zelvador::AccessMode::Write, &batch);
      if (!s) ::_exit(3);
      staged.push_back(std::move(*s));
    }
    auto alone = files->stage_write("default.project.json", "{", zelvador::AccessMode::Write);
    if (!alone) ::_exit(4);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the writes were not made";
  ::close(ready[0]);
  ::kill(writer, SIGKILL);
  ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
  EXPECT_EQ(temps_in(tree_of(root)).size(), users.size() + 3);

  Program app = start_program(env);
  (void)value_of(app.page->call("list_project_files", {{"projectId", project_id}}));
  EXPECT_EQ(tree_of(root), before);
  stop_program(app);
}

// A kill while the Studio plugin was written leaves its temporary where
// Studio loads plugins: the start removes it, and the folder's other plugins stay.
TEST(StartRepairs, ThePluginsWriteTemporaryGoesFromStudiosFolder) {
  zelvador::test::TempDir dir;
  const auto env = test::headless_env(dir.path());
  const fs::path plugins = fs::path(env.at("LOCALAPPDATA")) / "Roblox" / "Plugins";
  const std::string uuid = "3c9d2e1f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
  const fs::path swept = plugins / (".QuorvaneBridge.rbxmx.zelvador-" + uuid + ".tmp");
  const fs::path kept[] = {plugins / "Other.rbxmx", plugins / (".Other.rbxmx.zelvador-" + uuid + ".tmp")};
  fs::create_directories(plugins);
  std::ofstream(swept) << "<roblox";
  for (const auto& p : kept) std::ofstream(p) << "kept";

  Program app = start_program(env);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline && fs::exists(swept)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(swept));
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  stop_program(app);
}

// A project of 300 files and change sets of 15 of them (10 changed, 3 made,
// 2 removed), proposed in this process while the program is down.
struct KilledChangeSets : ::testing::Test {
  zelvador::test::TempDir dir;
  std::map<std::string, std::string> env = test::headless_env(dir.path());
  fs::path root = dir.path() / "Obby";
  fs::path data = dir.path() / "r" / "app.zelvador.desktop";
  std::string project_id;

  static std::string changed(int i) { return fmt::format("src/cs/f{:02}.luau", i); }
  static std::string text(int i, bool after) { return fmt::format("cs-file {} {}\n", i, after ? "after" : "before"); }

  void SetUp() override {
    const test::Invoked made = create_obby(env, root);
    ASSERT_EQ(made.status, 0) << made.out;
    project_id = Json::parse(made.out)["id"].get<std::string>();
    for (int i = 0; i < 285; ++i) {
      fs::create_directories(root / "src" / fmt::format("m{}", i % 10));
      std::ofstream(root / "src" / fmt::format("m{}", i % 10) / fmt::format("f{}.luau", i)) << "other " << i << "\n";
    }
    fs::create_directories(root / "src" / "cs");
    for (int i = 0; i < 15; ++i) {
      if (i < 10 || i >= 13) std::ofstream(root / changed(i)) << text(i, false);
    }
  }

  // The 15 files as the search answers them; what they are before and after.
  static Json state(bool after) {
    Json hits = Json::array();
    for (int i = 0; i < 15; ++i) {
      const bool exists = after ? i < 13 : (i < 10 || i >= 13);
      const std::string line = text(i, after);
      if (exists) hits.push_back({{"path", changed(i)}, {"line", 1}, {"preview", line.substr(0, line.size() - 1)}});
    }
    return hits;
  }
  Json read_state(BrowserPage& page) {
    Json hits = value_of(page.call("search_project_files", {{"projectId", project_id}, {"query", "cs-file"}}));
    std::sort(hits.begin(), hits.end(), [](const Json& a, const Json& b) { return a["path"] < b["path"]; });
    return hits;
  }

  // A fresh proposal of the 15 changes against the files as they are before.
  std::string propose() {
    namespace cs = zelvador::changeset;
    auto core = zelvador::Service::open(data, std::make_shared<zelvador::platform::MemorySecretStore>());
    EXPECT_TRUE(core) << core.error().debug();
    if (!core) return {};
    std::vector<cs::FileChange> changes;
    for (int i = 0; i < 15; ++i) {
      cs::FileChange c{.path = changed(i), .new_content = text(i, true)};
      c.kind = i < 10 ? cs::FileChangeKind::Modify : i < 13 ? cs::FileChangeKind::Create : cs::FileChangeKind::Delete;
      if (c.kind == cs::FileChangeKind::Delete) c.new_content.reset();
      if (c.kind != cs::FileChangeKind::Create) c.old_hash = zelvador::util::sha256_hex(text(i, false));
      changes.push_back(std::move(c));
    }
    // Set field by field: GCC 12 at -O3 takes the designated form's
    // untouched agent name for uninitialized.
    cs::ChangeSet set;
    set.id = zelvador::util::new_uuid();
    set.project_id = project_id;
    set.task_id = zelvador::util::new_uuid();
    set.summary = "Tidy the obby";
    set.changes = std::move(changes);
    set.created_at = zelvador::util::now_rfc3339();
    EXPECT_TRUE(cs::HistoryStore((*core)->store()).upsert_changeset(set));
    return set.id;
  }

  // Trials of `op` ("apply" or "undo") killed at random moments over it.
  void run_trials(const std::string& op, int trials) {
    std::mt19937 rng(op == "apply" ? 6103 : 6105);
    std::chrono::microseconds span(0);
    int in_between = 0, cut_off = 0;
    for (int trial = -1; trial < trials; ++trial) {
      SCOPED_TRACE(trial);
      const std::string id = propose();
      Program app = start_program(env);
      const Json apply_args{{"changesetId", id}, {"confirmDeletions", true}};
      const Json undo_args{{"projectId", project_id}, {"force", false}};
      if (op == "undo") {
        ASSERT_EQ(value_of(app.page->call("apply_changeset", apply_args))["status"], "applied");
      }
      const std::string cmd = op == "apply" ? "apply_changeset" : "undo_last_change";
      const Json& args = op == "apply" ? apply_args : undo_args;
      if (trial < 0) {
        // The first runs whole, timed: the kills fall within it.
        const auto start = Clock::now();
        ASSERT_EQ(app.page->call(cmd, args).value("ok", false), true);
        span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
      } else {
        app.page->post(cmd, args);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<long>(0, span.count())(rng)));
      }
      kill_program(app);

      Program again = start_program(env);
      // The first command on the project, then one after its repair surely ended.
      const Json first = read_state(*again.page);
      EXPECT_EQ(temps_in(tree_of(root)), std::vector<std::string>{}) << "a temporary stayed past the repair";
      const Json listed = value_of(again.page->call("list_changesets", {{"projectId", project_id}}));
      const Json later = read_state(*again.page);
      EXPECT_EQ(first, later) << "the first read came before the repair";
      EXPECT_TRUE(later == state(false) || later == state(true)) << later.dump();
      if (first != state(false) && first != state(true)) ++in_between;
      for (const auto& c : listed) {
        if (c["id"] != id) continue;
        if (c["status"] == "applied") {
          EXPECT_EQ(value_of(again.page->call("undo_last_change", undo_args))["status"], "reverted");
        }
        if (trial >= 0 && c["status"] == (op == "apply" ? "proposed" : "applied")) ++cut_off;
      }
      EXPECT_EQ(read_state(*again.page), state(false));
      stop_program(again);
    }
    std::printf("%s killed %d times within %lld us: %d cut off before it ended, %d first reads in between\n",
                op.c_str(), trials, static_cast<long long>(span.count()), cut_off, in_between);
  }
};

TEST_F(KilledChangeSets, AfterAKilledApplyTheFirstReadSeesTheRepairedProject) { run_trials("apply", 20); }

TEST_F(KilledChangeSets, AfterAKilledUndoTheFirstReadSeesTheRepairedProject) { run_trials("undo", 20); }

}  // namespace
}  // namespace quorvane
