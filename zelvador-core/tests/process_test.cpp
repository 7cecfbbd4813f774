// What a started program inherits from us.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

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

// A run left by a program that is gone is ended with what it left; the
// runs of a program that still runs are not touched.
TEST(RunRecords, TheNextStartEndsTheRunsOfAProgramThatIsGone) {
  test::TempDir dir;
  const process::RunRecords records(dir.path() / "runs");
  const auto sleeper = [] {
    process::Command command;
    command.program = "/bin/sleep";
    command.args = {"300"};
    return process::Child::spawn(command);
  };
  auto own = sleeper();
  auto orphan = sleeper();
  ASSERT_TRUE(own && orphan);
  const auto left = dir.write("job/.job/job.json", "{}").parent_path();
  auto kept = records.add(own->pid(), {});
  {
    auto entry = records.add(orphan->pid(), {left});
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "runs"), fs::directory_iterator()), 2);
  }
  // Its record as a killed program leaves it: naming an owner that is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "runs"), fs::directory_iterator()), 1);
  const auto start = process::process_start_time(orphan->pid());
  ASSERT_TRUE(start);
  dir.write("runs/" + std::to_string(orphan->pid()) + ".json",
            nlohmann::json{{"pid", orphan->pid()}, {"start", *start}, {"owner", 999999999}, {"ownerStart", 1},
                           {"leftovers", {left.string()}}}
                .dump());
  // A record of a run whose process id now names another process.
  dir.write("runs/reused.json", nlohmann::json{{"pid", own->pid()}, {"start", 1}, {"owner", 999999999},
                                               {"ownerStart", 1}, {"leftovers", nlohmann::json::array()}}
                                    .dump());
  EXPECT_EQ(records.end_orphans(), 1);
  EXPECT_TRUE(ends_within(orphan->pid(), std::chrono::seconds(10)));
  EXPECT_FALSE(ended(own->pid()));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(left.parent_path()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "runs"), fs::directory_iterator()), 1);  // ours stays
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
  (void)process::RunRecords(dir.path() / "runs").end_orphans();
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

}  // namespace
}  // namespace zelvador
