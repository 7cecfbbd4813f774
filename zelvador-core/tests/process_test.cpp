// What a started program inherits from us.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "process/process.hpp"
#include "support/in_child.hpp"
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

// A child given a folder held open starts in that folder, by either way of
// starting it, whatever stands at the folder's path by then.
TEST(ChildSpawn, StartsInAFolderHeldWhateverStandsAtItsPath) {
  test::TempDir dir;
  dir.write("game/mark", "ours\n");
  const int held = ::open((dir.path() / "game").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  fs::rename(dir.path() / "game", dir.path() / "moved");
  dir.write("game/mark", "theirs\n");
  for (const bool forked : {false, true}) {
    process::Command command;
    command.program = "/bin/cat";
    command.args = {"mark"};
    command.cwd = dir.path() / "game";  // the descriptor is taken before the path
    command.cwd_fd = held;
    command.die_with_parent = forked;
    auto ran = process::run_capture(command, std::chrono::seconds(10));
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->out, "ours") << (forked ? "forked" : "spawned");
  }
  ::close(held);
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
  auto child = process::Child::spawn(command);
  // The exec has begun once spawn returns, but its command line is set a
  // moment later: until then no check can tell whose run the process is.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (child && util::read_file(fmt::format("/proc/{}/cmdline", child->pid())).value_or("").empty() &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return child;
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

// Where a sandbox's memory cgroup would go, as /proc/self/cgroup and
// /proc/self/mountinfo tell it.
std::optional<fs::path> cgroup_parent_here() {
  return process::build_cgroup_parent(util::read_file("/proc/self/cgroup").value_or(""),
                                      util::read_file("/proc/self/mountinfo").value_or(""));
}

// A process id no process has (the kernel's highest), for the maker of a
// cgroup that a killed program left.
constexpr pid_t kGoneMaker = 4'194'303;

// A memory cgroup a killed program of ours left is removed with its run's
// record at the next start; a cgroup of another name, of another maker, or
// one that is no cgroup at all stays, and a record naming one is dropped
// unread, its job's files with it.
TEST(RunRecords, TheNextStartRemovesTheMemoryCgroupOfOursARunLeftAndNoOther) {
  const auto parent = cgroup_parent_here();
  if (!parent) GTEST_SKIP() << "no memory cgroup can be made here";
  ASSERT_FALSE(process::process_start_time(kGoneMaker));
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  const auto made = [&](const fs::path& at) {
    EXPECT_EQ(::mkdir(at.c_str(), 0755), 0) << at;
    return at;
  };
  const fs::path ours = made(*parent / fmt::format("quorvane-build-{}-1-0", kGoneMaker));
  const struct {
    const char* name;
    fs::path cgroup;
  } kept[] = {
      {"another maker's", made(*parent / fmt::format("quorvane-build-{}-2-0", kGoneMaker))},
      {"another program's", made(*parent / fmt::format("zv-test-{}", ::getpid()))},
      {"a folder that is no cgroup", made(dir.path() / fmt::format("quorvane-build-{}-1-1", kGoneMaker))},
  };
  const auto record = [&](const std::string& name, const fs::path& cgroup, const fs::path& job_file) {
    dir.write(fmt::format("data/runs/{}.json", name),
              nlohmann::json{{"pid", 0}, {"start", 0}, {"owner", kGoneMaker}, {"ownerStart", 1},
                             {"leftovers", {job_file.string()}}, {"cgroup", cgroup.string()}}
                  .dump());
  };
  const auto own_file = dir.write("data/models/p1/j0/job.json", "{}");
  record("ours", ours, own_file);
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < std::size(kept); ++i) {
    files.push_back(dir.write(fmt::format("data/models/p1/j{}/job.json", i + 1), "{}"));
    record(kept[i].name, kept[i].cgroup, files.back());
  }
  files.push_back(dir.write("data/models/p1/j9/job.json", "{}"));
  record("a way up and back", *parent / ours.filename() / ".." / kept[1].cgroup.filename(), files.back());
  EXPECT_EQ(process::RunRecords(data / "runs").end_orphans(places_in(data)), 0);
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_FALSE(fs::exists(own_file));
  for (const auto& k : kept) {
    EXPECT_TRUE(fs::is_directory(k.cgroup)) << k.name;
    EXPECT_EQ(::rmdir(k.cgroup.c_str()), 0) << k.name;
  }
  for (const auto& f : files) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::is_empty(data / "runs"));
}

// A sandbox with a memory limit runs in a memory cgroup of its own, made
// below ours at that limit, which its processes are in before its command
// starts and which goes with it. Making one removes those of ours that a
// killed program left beside it, and nothing else.
TEST(SandboxCgroup, ASandboxRunsInACgroupOfItsOwnThatGoesWithIt) {
  const auto parent = cgroup_parent_here();
  if (!parent) GTEST_SKIP() << "no memory cgroup can be made here";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  ASSERT_FALSE(process::process_start_time(kGoneMaker));
  const auto own_start = process::process_start_time(::getpid());
  ASSERT_TRUE(own_start);
  const fs::path left = *parent / fmt::format("quorvane-build-{}-1-3", kGoneMaker);
  const fs::path live = *parent / fmt::format("quorvane-build-{}-{}-999999", ::getpid(), *own_start);
  const fs::path other = *parent / fmt::format("zv-test-other-{}", ::getpid());
  for (const auto& at : {left, live, other}) ASSERT_EQ(::mkdir(at.c_str(), 0755), 0) << at;
  test::TempDir dir;
  process::Sandbox box;
  box.writable = dir.path() / "job";
  fs::create_directories(box.writable);
  box.limits.memory = 64ull << 20;
  process::Command command;
  command.program = "/usr/bin/sleep";
  command.args = {"30"};
  command.out = command.err = process::Stdio::Null;
  std::optional<fs::path> cgroup;
  {
    auto boxed = process::sandboxed(command, box);
    ASSERT_TRUE(boxed) << boxed.error();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::is_directory(live));
    EXPECT_TRUE(fs::is_directory(other));
    cgroup = boxed->fds.cgroup_path();
    ASSERT_TRUE(cgroup);
    EXPECT_EQ(cgroup->parent_path(), *parent);
    const std::string limit = util::read_file(fs::exists(*cgroup / "memory.max") ? *cgroup / "memory.max"
                                                                                 : *cgroup / "memory.limit_in_bytes")
                                  .value_or("");
    EXPECT_EQ(std::strtoull(limit.c_str(), nullptr, 10), 64ull << 20);
    auto child = process::Child::spawn(boxed->command);
    boxed->fds.close_child_ends();
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(boxed->fds.open_folder());
    // The command, which bubblewrap started last, is in it.
    std::string inner;
    for (int wait = 0; inner.empty() && wait < 500; ++wait) {
      std::ifstream procs(*cgroup / "cgroup.procs");
      for (pid_t pid; procs >> pid;)
        if (util::read_file(fmt::format("/proc/{}/cmdline", pid)).value_or("").starts_with("/usr/bin/sleep"))
          inner = util::read_file(fmt::format("/proc/{}/cgroup", pid)).value_or("");
      if (inner.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(inner.find(cgroup->filename().string()), std::string::npos) << inner;
    child->kill_group();
    process::Child::Exit exit;
    (void)child->wait(exit, nullptr, std::chrono::seconds(10));
    EXPECT_TRUE(boxed->fds.wait_gone(std::chrono::seconds(10)));
  }
  EXPECT_FALSE(fs::exists(*cgroup));
  for (const auto& at : {live, other}) EXPECT_EQ(::rmdir(at.c_str()), 0) << at;
}

// Marks the cgroup `at` as systemd marks one it delegated (by default as a
// user's manager does, which any owner may).
void say_delegated(const fs::path& at, const char* name = "user.delegate", std::string_view value = "1") {
  EXPECT_EQ(::setxattr(at.c_str(), name, value.data(), value.size(), 0), 0) << at << " " << name;
}

// `answer` in a process of its own run as `user`, with no group of root's.
std::string answered_as(uid_t user, const std::function<std::string()>& answer) {
  return test::answer_in_child([&] { return test::become_user(user) ? answer() : std::string("no user"); });
}

// A sandbox's memory cgroup goes in the cgroup v2 subtree delegated to us
// (the nearest cgroup, from ours up, that hands the memory controller to
// its children and that is ours), else in our own cgroup of the v1
// memory controller where we may write there; else nowhere. Laid out as
// the files of those hierarchies in a folder of the test's.
TEST(SandboxCgroup, ItsPlaceIsWhereTheMemoryControllerIsHandedToUs) {
  test::TempDir dir;
  const fs::path root = dir.path();
  const std::string session = "user.slice/user-1000.slice/user@1000.service";
  const std::string app = session + "/app.slice/app-q.scope";
  for (const auto& at : {root / "unified" / app, root / "memory" / "process_api" / "x",
                         root / "with space" / "x"}) {
    fs::create_directories(at);
  }
  for (fs::path at = root / "unified" / app; at != root; at = at.parent_path()) {
    dir.write((at / "cgroup.subtree_control").lexically_relative(root).string(), "");
    dir.write((at / "cgroup.procs").lexically_relative(root).string(), "");
  }
  const auto hands = [&](const std::string& cgroup, const char* controllers) {
    dir.write("unified/" + cgroup + "/cgroup.subtree_control", controllers);
  };
  // Run as root, a cgroup is delegated only where it says so.
  for (const std::string& cgroup : {session, session + "/app.slice"}) say_delegated(root / "unified" / cgroup);
  const std::string self = "4:memory:/process_api/x\n1:cpu:/\n0::/" + app + "\n";
  const std::string v2 = fmt::format("46 36 0:42 / {}/unified rw,relatime - cgroup2 cgroup2 rw\n", root.string());
  const std::string v1 =
      fmt::format("40 36 0:36 / {}/memory rw,relatime - cgroup cgroup rw,memory\n", root.string());
  const auto parent = [&](const std::string& self_text, const std::string& mounts) {
    const auto found = process::build_cgroup_parent(self_text, mounts);
    return found ? found->string() : std::string("none");
  };
  hands(session + "/app.slice", "cpu memory pids");
  hands(session, "memory pids");
  EXPECT_EQ(parent(self, v2 + v1), (root / "unified" / session / "app.slice").string());
  hands(session + "/app.slice", "cpu pids");
  EXPECT_EQ(parent(self, v2 + v1), (root / "unified" / session).string());
  hands(session, "pids");
  EXPECT_EQ(parent(self, v2 + v1), (root / "memory" / "process_api" / "x").string());
  // A v1 hierarchy mounted from below its root, at a path with a blank.
  EXPECT_EQ(parent(self, fmt::format("40 36 0:36 /process_api {}/with\\040space rw - cgroup cgroup rw,memory\n",
                                     root.string())),
            (root / "with space" / "x").string());
  EXPECT_EQ(parent(self, fmt::format("40 36 0:36 / {}/memory rw - cgroup cgroup rw,cpu\n", root.string())), "none");
  EXPECT_EQ(parent("0::/" + app + "\n", v2 + v1), "none");
  if (::geteuid() != 0) return;
  // Run as a user: only a subtree that user owns is delegated to it.
  constexpr uid_t kUser = 4'242'425u;  // no account's
  hands(session, "memory pids");
  EXPECT_EQ(answered_as(kUser, [&] { return parent(self, v2 + v1); }), "none");
  for (const char* name : {".", "cgroup.procs", "cgroup.subtree_control"})
    ASSERT_EQ(::chown((root / "unified" / session / name).c_str(), kUser, kUser), 0);
  EXPECT_EQ(answered_as(kUser, [&] { return parent(self, v2 + v1); }), (root / "unified" / session).string());
}

// A cgroup another user owns could have its processes moved out by them,
// so a build cgroup goes only in one delegated to the user we run as: the
// cgroup, its cgroup.procs and its cgroup.subtree_control ours, neither file
// a link; and never in the root cgroup, whoever we are. Run as root, where
// every cgroup is ours by its owner, only one that says it was delegated
// (as systemd marks one) or that Quorvane made: never a slice systemd
// manages; a "user." mark counts only where no one but root may write the
// cgroup, as anyone who may write it may set one. Each tree below has a
// root cgroup that hands the memory controller on, as a real one does.
TEST(SandboxCgroup, ItGoesOnlyInACgroupDelegatedToUs) {
  if (::geteuid() != 0) GTEST_SKIP() << "the cgroups of other users are laid out by root";
  constexpr uid_t kUser = 4'242'425u, kOther = 4'242'426u;  // no account's
  test::TempDir dir;
  const std::string slice = "user.slice/user-0.slice";
  const std::string session = "user.slice/user-1000.slice/user@1000.service";
  const std::string app = session + "/app.slice";
  const std::string ours = app + "/quorvane-build-7-8-0";
  const auto hands = [](const fs::path& cgroup) { std::ofstream(cgroup / "cgroup.subtree_control") << "memory pids"; };
  const auto give = [](const fs::path& cgroup, uid_t to,
                       std::initializer_list<const char*> names = {".", "cgroup.procs", "cgroup.subtree_control"}) {
    for (const char* name : names) EXPECT_EQ(::lchown((cgroup / name).c_str(), to, to), 0) << cgroup / name;
  };
  const auto open_to_all = [](const fs::path& cgroup) {
    fs::permissions(cgroup, fs::perms::all);
    for (const char* name : {"cgroup.procs", "cgroup.subtree_control"})
      fs::permissions(cgroup / name, fs::perms(0666));
  };
  const struct {
    const char* name;
    uid_t as;
    std::function<void(const fs::path&)> lay;  // given the mount point
    const char* found;                         // below the mount point; none: nowhere
    std::string own = "user.slice/user-1000.slice/user@1000.service/app.slice/app-q.scope";
  } cases[] = {
      {"the root cgroup alone hands memory on, run as root", 0, [](const fs::path&) {}, nullptr},
      {"a slice of root's that says nothing of a delegation, run as root", 0,
       [&](const fs::path& m) { hands(m / slice); }, nullptr, slice + "/session-1.scope"},
      {"a slice of root's that says it was not delegated, run as root", 0,
       [&](const fs::path& m) {
         hands(m / slice);
         say_delegated(m / slice, "trusted.delegate", "0");
         say_delegated(m / slice);
       },
       nullptr, slice + "/session-1.scope"},
      {"a slice of root's that says nothing, below the session the system's manager delegated, run as root", 0,
       [&](const fs::path& m) {
         hands(m / app);
         hands(m / session);
         say_delegated(m / session, "trusted.delegate");
       },
       "user.slice/user-1000.slice/user@1000.service"},
      {"the session a user's manager says it delegated, run as root", 0,
       [&](const fs::path& m) {
         hands(m / session);
         say_delegated(m / session, "user.delegate", "yes");
       },
       "user.slice/user-1000.slice/user@1000.service"},
      // Anyone who may write a cgroup's folder may set its "user." attributes.
      {"a session of root's open to everyone that another user marked delegated, run as root", 0,
       [&](const fs::path& m) {
         hands(m / session);
         open_to_all(m / session);
         EXPECT_EQ(answered_as(kOther, [&] {
                     return ::setxattr((m / session).c_str(), "user.delegate", "1", 1, 0) == 0 ? "set" : "refused";
                   }),
                   "set");
       },
       nullptr},
      {"a session of root's its group may write, marked by a user's manager, run as root", 0,
       [&](const fs::path& m) {
         hands(m / session);
         fs::permissions(m / session, fs::perms(0775));
         say_delegated(m / session);
       },
       nullptr},
      {"a session of root's open to everyone that the system's manager delegated, run as root", 0,
       [&](const fs::path& m) {
         hands(m / session);
         open_to_all(m / session);
         say_delegated(m / session, "trusted.delegate");
       },
       "user.slice/user-1000.slice/user@1000.service"},
      {"a cgroup Quorvane made, run as root", 0, [&](const fs::path& m) { hands(m / ours); },
       "user.slice/user-1000.slice/user@1000.service/app.slice/quorvane-build-7-8-0", ours + "/inner"},
      {"the root cgroup alone hands memory on, run as the user", kUser, [&](const fs::path& m) { give(m, kUser); },
       nullptr},
      {"the session delegated to the user", kUser,
       [&](const fs::path& m) {
         hands(m / session);
         give(m / session, kUser);
       },
       "user.slice/user-1000.slice/user@1000.service"},
      {"another user's session open to everyone", kUser,
       [&](const fs::path& m) {
         hands(m / session);
         open_to_all(m / session);
       },
       nullptr},
      {"another user's session, run as root", 0,
       [&](const fs::path& m) {
         hands(m / session);
         give(m / session, kOther);
       },
       nullptr},
      {"another user's cgroup below one of root's, run as root", 0,
       [&](const fs::path& m) {
         hands(m / app);
         give(m / app, kOther);
         say_delegated(m / app, "trusted.delegate");
         hands(m / session);
         say_delegated(m / session, "trusted.delegate");
       },
       "user.slice/user-1000.slice/user@1000.service"},
      {"the session the user's, its cgroup.procs another's open to everyone", kUser,
       [&](const fs::path& m) {
         hands(m / session);
         give(m / session, kUser, {".", "cgroup.subtree_control"});
         fs::permissions(m / session / "cgroup.procs", fs::perms(0666));
       },
       nullptr},
      {"the session the user's, its cgroup.subtree_control another's", kUser,
       [&](const fs::path& m) {
         hands(m / session);
         give(m / session, kUser, {".", "cgroup.procs"});
       },
       nullptr},
      {"the session the user's, its cgroup.procs a link to a file of the user's", kUser,
       [&](const fs::path& m) {
         hands(m / session);
         give(m / session, kUser, {".", "cgroup.subtree_control"});
         const fs::path theirs = m / "procs-of-the-user";
         std::ofstream(theirs) << "";
         give(theirs.parent_path(), kUser, {"procs-of-the-user"});
         fs::remove(m / session / "cgroup.procs");
         fs::create_symlink(theirs, m / session / "cgroup.procs");
       },
       nullptr},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const fs::path mount = dir.path() / std::to_string(i);
    fs::create_directories(mount / c.own);
    for (fs::path at = mount / c.own;; at = at.parent_path()) {
      std::ofstream(at / "cgroup.procs") << "";
      std::ofstream(at / "cgroup.subtree_control") << "";
      if (at == mount) break;
    }
    hands(mount);
    c.lay(mount);
    const std::string mounts = fmt::format("46 36 0:42 / {} rw,relatime - cgroup2 cgroup2 rw\n", mount.string());
    const std::string self = "0::/" + c.own + "\n";
    const auto parent = [&] {
      const auto found = process::build_cgroup_parent(self, mounts);
      return found ? found->string() : std::string("none");
    };
    const std::string found = c.as == 0 ? parent() : answered_as(c.as, parent);
    EXPECT_EQ(found, c.found ? (mount / c.found).string() : "none") << c.name;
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
