// What a started program inherits from us.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "process/process.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;

// A descriptor opened without close-on-exec, as the servers' sockets are,
// must not reach the child: it would keep our port bound after we stop.
TEST(ChildSpawn, InheritsOnlyItsStandardStreams) {
  const int leaked = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(leaked, 3);
  process::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "for fd in 0 1 2 " + std::to_string(leaked) +
                            "; do if [ -e /proc/$$/fd/$fd ]; then printf 'o'; else printf 'c'; fi; done"};
  auto ran = process::run_capture(command, std::chrono::seconds(10));
  ::close(leaked);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->code, 0);
  EXPECT_EQ(ran->out, "oooc");
}

// Lines far longer than one read, and short ones after them, come back whole
// and in order; the line reader remembers how far it has looked for a newline.
TEST(ChildSpawn, CapturesLinesLongerThanOneReadWhole) {
  process::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "head -c 3000000 /dev/zero | tr '\\0' a; printf '\\nb\\r\\n\\nc'; head -c 200000 /dev/zero | tr '\\0' d"};
  auto ran = process::run_capture(command, std::chrono::seconds(30));
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->code, 0);
  EXPECT_EQ(ran->out, std::string(3000000, 'a') + "\nb\n\nc" + std::string(200000, 'd'));
}

// Whether the process is gone (or only waits to be reaped).
bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  auto text = util::read_file("/proc/" + std::to_string(pid) + "/stat");
  return !text || text->find(") Z ") != std::string::npos;
}

bool ends_within(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ended(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A program killed outright takes a child started to die with it along,
// as a killed Quorvane takes its Blender; without the flag the child stays.
TEST(ChildSpawn, AChildThatDiesWithItsParentEndsWhenTheParentIsKilled) {
  for (const bool tied : {true, false}) {
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      process::Command command;
      command.program = "/bin/sleep";
      command.args = {"300"};
      command.die_with_parent = tied;
      auto child = process::Child::spawn(command);
      const pid_t pid = child ? child->pid() : -1;
      [[maybe_unused]] auto n = ::write(pids[1], &pid, sizeof pid);
      ::pause();
      ::_exit(0);
    }
    pid_t sleeper = -1;
    ASSERT_EQ(::read(pids[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
    ::close(pids[0]);
    ::close(pids[1]);
    ASSERT_GT(sleeper, 0);
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    if (tied) {
      EXPECT_TRUE(ends_within(sleeper, std::chrono::seconds(10)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(ended(sleeper));
      process::kill_process_group(sleeper);
      EXPECT_TRUE(ends_within(sleeper, std::chrono::seconds(10)));
    }
  }
}

TEST(ChildSpawn, ADieWithParentChildStartsAsAnyOtherAndReportsAMissingProgram) {
  process::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "echo \"$X $(pwd)\"; echo err >&2; exit 3"};
  command.set_env = {{"X", "set"}};
  command.cwd = "/usr";
  command.die_with_parent = true;
  auto ran = process::run_capture(command, std::chrono::seconds(10));
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->code, 3);
  EXPECT_EQ(ran->out, "set /usr");
  EXPECT_EQ(ran->err, "err\n");
  command.program = "/nowhere/blender";
  auto missing = process::Child::spawn(command);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// A sandbox's user: run by root, an id of the range sandboxes draw from;
// otherwise our own.
std::optional<std::pair<uid_t, gid_t>> sandbox_user() {
  if (::geteuid() != 0) return std::nullopt;
  const uid_t id = 1'500'000'000u + 5'000'000u + static_cast<uid_t>(::getpid() % 100000);
  return std::pair{id, static_cast<gid_t>(id)};
}

// A process that waits, with `named` on its command line, as a job's run
// names its job there (bubblewrap the job's folder, Blender its script).
std::expected<process::Child, std::string> waiting(const fs::path& named,
                                                   std::optional<std::pair<uid_t, gid_t>> user) {
  process::Command command;
  command.program = "/usr/bin/python3";
  command.args = {"-c", "import time; time.sleep(300)", named.string()};
  command.cwd = "/";
  command.user = user;
  return process::Child::spawn(command);
}

// What a run of a job store leaves, as the stores' runs name it.
process::RunRecords::Places places_in(const fs::path& data) {
  return {.folders = {data / "models", data / "3d"}, .names = {"job.json", ".tmp", ".job"}};
}

// A run left by a program that is gone is ended with what it left;
// the runs of a program that still runs are not touched.
TEST(RunRecords, TheNextStartEndsTheRunsOfAProgramThatIsGone) {
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  const process::RunRecords records(data / "runs");
  const fs::path job = data / "models" / "p1" / "j1";
  auto own = waiting(job, sandbox_user());
  auto orphan = waiting(job, sandbox_user());
  ASSERT_TRUE(own && orphan);
  const auto left = dir.write("data/models/p1/j1/.tmp/x.blend", "{}").parent_path();
  const auto file = dir.write("data/models/p1/j1/job.json", "{}");
  auto kept = records.add(own->pid(), {});
  {
    auto entry = records.add(orphan->pid(), {left});
    EXPECT_EQ(std::distance(fs::directory_iterator(data / "runs"), fs::directory_iterator()), 2);
  }
  // Its record as a killed program leaves it: naming an owner that is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(data / "runs"), fs::directory_iterator()), 1);
  const auto start = process::process_start_time(orphan->pid());
  ASSERT_TRUE(start);
  // A leftover spelled with a doubled slash, as a data folder from
  // HOME="/home//u" is, is recorded in the form the next start takes.
  {
    auto entry = records.add(orphan->pid(), {fs::path(data.string() + "//models/p1/j1/.tmp")});
    const auto record = util::read_file(data / "runs" / fmt::format("{}-{}.json", orphan->pid(), *start));
    EXPECT_EQ(nlohmann::json::parse(record.value_or("{}"), nullptr, false).value("leftovers", nlohmann::json()),
              nlohmann::json::array({left.string()}));
  }
  dir.write("data/runs/" + std::to_string(orphan->pid()) + ".json",
            nlohmann::json{{"pid", orphan->pid()}, {"start", *start}, {"owner", 999999999}, {"ownerStart", 1},
                           {"leftovers", {left.string(), file.string()}}}
                .dump());
  // A record of a run whose process id now names another process.
  dir.write("data/runs/reused.json", nlohmann::json{{"pid", own->pid()}, {"start", 1}, {"owner", 999999999},
                                                    {"ownerStart", 1}, {"leftovers", nlohmann::json::array()}}
                                         .dump());
  EXPECT_EQ(records.end_orphans(places_in(data)), 1);
  EXPECT_TRUE(ends_within(orphan->pid(), std::chrono::seconds(10)));
  EXPECT_FALSE(ended(own->pid()));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(job));
  EXPECT_EQ(std::distance(fs::directory_iterator(data / "runs"), fs::directory_iterator()), 1);  // ours stays
  own->kill_group();
}

// A record is a file of the data folder, which others may write: one that
// names anything but a job's own files removes nothing, and no process that
// is not a run of ours is ended, whatever a record says of it.
TEST(RunRecords, ARecordNamingAnythingButAJobsFilesRemovesNothing) {
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path home = dir.path() / "home";
  const auto notes = dir.write("home/Documents/job.json", "my notes");
  const auto outside = dir.write("outside/p/j/job.json", "theirs");
  const auto beside = dir.write("data/models/p1/j1/job.json", "{}");
  const auto unknown = dir.write("data/models/p1/j1/notes.txt", "{}");
  const auto shallow = dir.write("data/models/job.json", "{}");
  const auto doubled = dir.write("data/models/p1/j3/.tmp/x.blend", "{}").parent_path();
  const auto store_file = dir.write("data/settings.json", "{}");
  fs::create_directories(data / "3d" / "p1");
  fs::create_symlink(home / "Documents", data / "3d" / "p1" / "link");
  const struct {
    const char* name;
    std::vector<std::string> leftovers;
  } cases[] = {
      {"a folder of the home", {(home / "Documents").string()}},
      {"a file outside the data folder", {outside.string()}},
      {"a job's file beside a folder of the home", {beside.string(), (home / "Documents").string()}},
      {"a name no run leaves", {unknown.string()}},
      {"a file of the store itself", {shallow.string()}},
      {"a file of the data folder", {store_file.string()}},
      {"a way up and out", {(data / "models" / "p1" / ".." / ".." / ".." / "home" / "Documents").string()}},
      {"a relative path", {"models/p1/j1/job.json"}},
      {"a doubled slash", {(data / "models" / "p1").string() + "//j3/.tmp"}},
      {"a link in a job store", {(data / "3d" / "p1" / "link" / "job.json").string()}},
      {"a number", {}},
  };
  for (const auto& c : cases) {
    nlohmann::json left = nlohmann::json::array();
    for (const auto& p : c.leftovers) left.push_back(p);
    if (c.leftovers.empty()) left.push_back(42);
    dir.write(fmt::format("data/runs/{}.json", &c - cases),
              nlohmann::json{{"pid", 0}, {"start", 0}, {"owner", 999999999}, {"ownerStart", 1}, {"leftovers", left}}
                  .dump());
  }
  // Runs that are not a sandbox of ours: one of another user than a
  // sandbox's (run by root, root itself), and one of a sandbox's user whose
  // command names another job than its record.
  const fs::path job = data / "models" / "p2" / "j2";
  const auto job_file = dir.write("data/models/p2/j2/job.json", "{}");
  struct Run {
    const char* name;
    std::expected<process::Child, std::string> child;
  };
  std::vector<Run> runs;
  if (::geteuid() == 0) runs.push_back({"root's", waiting(job, std::nullopt)});
  runs.push_back({"another job's", waiting(data / "models" / "p2" / "other", sandbox_user())});
  for (auto& run : runs) {
    ASSERT_TRUE(run.child) << run.name << ": " << run.child.error();
    const auto start = process::process_start_time(run.child->pid());
    ASSERT_TRUE(start);
    dir.write(fmt::format("data/runs/{}.json", run.name),
              nlohmann::json{{"pid", run.child->pid()}, {"start", *start}, {"owner", 999999999},
                             {"ownerStart", 1}, {"leftovers", {job_file.string()}}}
                  .dump());
  }
  EXPECT_EQ(process::RunRecords(data / "runs").end_orphans(places_in(data)), 0);
  EXPECT_EQ(util::read_file(notes).value_or(""), "my notes");
  EXPECT_EQ(util::read_file(outside).value_or(""), "theirs");
  for (const auto& kept : {beside, unknown, shallow, store_file, doubled}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::is_empty(data / "runs"));
  for (auto& run : runs) {
    EXPECT_FALSE(ended(run.child->pid())) << run.name;
    run.child->kill_group();
  }
  // Its record was one of ours, naming its own job's file.
  EXPECT_FALSE(fs::exists(job_file));
}

// Run by root, the next start removes only what a record of ours names: a
// quorvane-* folder in /var/tmp that another account made stays, whatever
// its owner and whether that owner runs anything, and so does its file.
TEST(RunRecords, TheNextStartLeavesAFolderNoRecordNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root could remove another account's folder";
  test::TempDir dir;
  const struct {
    const char* name;
    uid_t owner;
  } cases[] = {{"an account of the sandbox's range", 1'500'000'000u + 4'000'000u + static_cast<uid_t>(::getpid() % 100000)},
               {"root", 0}};
  std::vector<fs::path> folders;
  for (const auto& c : cases) {
    std::string path = "/var/tmp/quorvane-d-XXXXXX";
    ASSERT_NE(::mkdtemp(path.data()), nullptr);
    folders.emplace_back(path);
    std::ofstream(folders.back() / "notes.txt") << "their notes";
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24));
  }
  (void)process::RunRecords(dir.path() / "runs").end_orphans({});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(util::read_file(folders[i] / "notes.txt").value_or(""), "their notes") << cases[i].name;
    process::remove_tree(folders[i]);
  }
}

// Run by root, a sandbox runs as an id no account, group or process has:
// with two ids to draw from, it always takes the free one, and with none
// free it is not made.
TEST(SandboxUser, IsAnIdNoAccountGroupOrProcessHas) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a sandbox started by root has a user of its own";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  const auto taken = [](uid_t id) { return ::getpwuid(id) != nullptr || ::getgrgid(static_cast<gid_t>(id)) != nullptr; };
  // An account's id with a free one after it, and a free id with a free one
  // after it, that a process of ours then runs as.
  uid_t account = 0;
  while (!taken(account) || taken(account + 1)) ++account;
  uid_t running = 1'600'000'000u + static_cast<uid_t>(::getpid() % 100000) * 2;
  while (taken(running) || taken(running + 1)) running += 2;
  process::Command sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.args = {"300"};
  sleeper.user = std::pair{running, static_cast<gid_t>(running)};
  auto runs = process::Child::spawn(sleeper);
  ASSERT_TRUE(runs) << runs.error();
  test::TempDir dir;
  process::Sandbox box;
  box.writable = dir.path();
  process::Command command;
  command.program = "/usr/bin/true";
  const struct {
    const char* name;
    uid_t first;
  } cases[] = {{"an account's", account}, {"a running process's", running}};
  for (const auto& c : cases) {
    process::set_sandbox_users(c.first, 2);
    for (int round = 0; round < 16; ++round) {
      const auto boxed = process::sandboxed(command, box);
      ASSERT_TRUE(boxed) << c.name << ": " << boxed.error();
      ASSERT_TRUE(boxed->command.user) << c.name;
      EXPECT_EQ(boxed->command.user->first, c.first + 1) << c.name;
    }
  }
  process::set_sandbox_users(account, 1);
  const auto none = process::sandboxed(command, box);
  process::set_sandbox_users(1'500'000'000u, 1u << 24);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no user id of its own was free for it");
}

// Whether bubblewrap binds a program's files from their descriptors is
// asked of it: one that does not know the option binds them by path, and
// one that failed for another reason (a start that timed out on a busy
// machine) is asked again at the next build, not taken for an older one.
TEST(SandboxProbe, BindsByPathOnlyWhereBubblewrapDoesNotKnowTheOption) {
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  const fs::path fail_once = dir.path() / "fail-once";
  const struct {
    const char* name;
    std::string script;
    bool first_answer;
    bool by_fd;
  } cases[] = {
      {"a bubblewrap without the option",
       "case \"$*\" in *--ro-bind-fd*) echo 'bwrap: Unknown option --ro-bind-fd' >&2; exit 1;; esac\n", true, false},
      {"a bubblewrap that failed once",
       fmt::format("if [ -e '{0}' ]; then rm '{0}'; echo 'bwrap: Creating new namespace failed' >&2; exit 1; fi\n",
                   fail_once.string()),
       false, true},
  };
  process::Command command;
  command.program = "/usr/bin/true";
  process::Sandbox box;
  box.writable = dir.path() / "job";
  for (const auto& c : cases) {
    dir.write("fail-once", "");
    const fs::path fake = dir.write("bwrap", "#!/bin/sh\n" + c.script + "exec /usr/bin/bwrap \"$@\"\n");
    fs::permissions(fake, fs::perms::owner_all);
    process::set_bubblewrap(fake);
    EXPECT_EQ(process::sandbox_available().has_value(), c.first_answer) << c.name;
    const auto boxed = process::sandboxed(command, box);
    ASSERT_TRUE(boxed) << c.name << ": " << boxed.error();
    EXPECT_EQ(std::ranges::count(boxed->command.args, "--ro-bind-fd") > 0, c.by_fd) << c.name;
  }
  process::set_bubblewrap("/usr/bin/bwrap");
}

}  // namespace
}  // namespace zelvador
