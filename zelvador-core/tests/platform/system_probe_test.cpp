// The /proc probe against a fixture tree and against the real /proc.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::platform {
namespace {

using namespace std::chrono_literals;

// A small /proc tree in a temporary folder with a clock moved by hand. A test writes the counters,
// takes a sample, then rewrites them and advances the clock, so each rate comes from known numbers
// and no test has to sleep.
struct FakeProc : ::testing::Test {
  test::TempDir dir;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));

  std::unique_ptr<SystemProbe> probe() {
    // Process 100 is the root of the own tree and 2 the online processor count. The clock reads
    // the fixture's now at each call, so advancing it reaches a probe already made; the probe must
    // not outlive the fixture.
    return make_system_probe(ProcProbeOptions{dir.path(), 100, [this] { return now; }, 2});
  }
  void memory(std::uint64_t total_kb, std::uint64_t available_kb) {
    dir.write("meminfo", "MemTotal:       " + std::to_string(total_kb) + " kB\nMemFree:  1 kB\nMemAvailable:   " +
                             std::to_string(available_kb) + " kB\n");
  }
  // The machine's busy and idle ticks, over four processor lines.
  void cpu(std::uint64_t busy, std::uint64_t idle) {
    // Busy ticks go in the user column and idle ticks in the fourth; the other columns stay 0, so
    // the total is simply busy plus idle.
    dir.write("stat", "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) +
                          " 0 0 0 0 0 0\ncpu0 1 0 0 1\ncpu1 1 0 0 1\ncpu2 1 0 0 1\ncpu3 1 0 0 1\nintr 5\n");
  }
  void process(int pid, int ppid, const std::string& name, std::uint64_t ticks, std::uint64_t resident_pages) {
    const std::string d = std::to_string(pid);
    // The ticks stand in the user time column, with system time 0. The name is written here and
    // nowhere else in the tree, so a search by name has to find it in this line.
    dir.write(d + "/stat", d + " (" + name + ") S " + std::to_string(ppid) + " 1 1 0 -1 0 0 0 0 0 " +
                               std::to_string(ticks) + " 0 0 0 20 0 1 0\n");
    dir.write(d + "/statm", "1000 " + std::to_string(resident_pages) + " 10 1 0 1 0\n");
  }
  // Megabytes to pages of this machine's size: with 4096-byte pages, 100 MB is 25600 pages.
  std::uint64_t pages(std::uint64_t mb) const { return (mb << 20) / page; }
};

TEST_F(FakeProc, ReadsMemoryCpuAndTheOwnProcessTree) {
  memory(16ull << 20, 8ull << 20);
  cpu(100, 900);
  process(100, 1, "quorvane", 0, pages(100));
  process(101, 100, "node", 0, pages(50));
  process(102, 101, "claude (agent)", 0, pages(25));  // a grandchild, with a parenthesis in its name
  process(200, 1, "other", 0, pages(999));
  auto p = probe();

  const SystemSample first = p->sample(false);
  EXPECT_EQ(first.total_ram_mb, 16384u);
  EXPECT_EQ(first.available_ram_mb, 8192u);
  // 100 + 50 + 25: the tree is followed down to the grandchild, while process 200, a child of 1,
  // is left out.
  EXPECT_EQ(first.quorvane_ram_mb, 175u);
  EXPECT_EQ(first.cpu_usage_percent, std::nullopt);  // no baseline yet
  EXPECT_EQ(first.quorvane_cpu_percent, std::nullopt);
  EXPECT_EQ(first.cpu_logical_count, 4u);  // the larger of 2 online and 4 listed
  EXPECT_EQ(first.studio_process_present, std::nullopt);

  // Under 200 ms the machine's CPU is not read again.
  now += 100ms;
  cpu(200, 900);
  EXPECT_EQ(p->sample(false).cpu_usage_percent, std::nullopt);

  now += 900ms;
  // The early sample did not move the machine's baseline: measured from its 200 and 900, the
  // result would be 200 of 400, or 50 percent, not 60. The own processes' baseline did move, hence
  // 0.9 s below and not a full second.
  cpu(400, 1100);  // 300 busy of 500 since the baseline
  process(100, 1, "quorvane", static_cast<std::uint64_t>(hz), pages(100));  // one second of CPU in 0.9 s
  const SystemSample second = p->sample(false);
  ASSERT_TRUE(second.cpu_usage_percent);
  EXPECT_FLOAT_EQ(*second.cpu_usage_percent, 60.0f);
  ASSERT_TRUE(second.quorvane_cpu_percent);
  EXPECT_NEAR(*second.quorvane_cpu_percent, 100.0 / 0.9 / 4, 0.01);  // over four processors
}

TEST_F(FakeProc, TheOwnSetIsRebuiltEveryThirtySecondsAndAGainHidesTheCpu) {
  memory(1 << 20, 1 << 19);
  cpu(1, 1);
  process(100, 1, "quorvane", 0, pages(10));
  auto p = probe();
  p->sample(false);
  process(300, 100, "child", 0, pages(20));
  now += 10s;
  EXPECT_EQ(p->sample(false).quorvane_ram_mb, 10u);  // the cached set
  now += 20s;
  const SystemSample rebuilt = p->sample(false);
  EXPECT_EQ(rebuilt.quorvane_ram_mb, 30u);
  // The new child has no earlier tick count to subtract, so this sample gives no share; one second
  // later both samples cover the same two processes.
  EXPECT_EQ(rebuilt.quorvane_cpu_percent, std::nullopt);
  now += 1s;
  // Asks whether there is a figure, not how large it is: no ticks were used, so the share itself
  // is zero.
  EXPECT_TRUE(p->sample(false).quorvane_cpu_percent);
}

TEST_F(FakeProc, StudioIsFoundByItsNameOnlyWhenChecked) {
  memory(0, 0);
  cpu(1, 1);
  process(100, 1, "quorvane", 0, 1);
  auto p = probe();
  const SystemSample none = p->sample(true);
  EXPECT_EQ(none.studio_process_present, false);
  EXPECT_EQ(none.total_ram_mb, std::nullopt);  // 0 reads as unknown
  // The kernel keeps 15 characters of a process name, so RobloxStudioBeta appears without its last
  // letter.
  process(400, 1, "RobloxStudioBet", 0, 1);
  EXPECT_EQ(p->sample(false).studio_process_present, false);  // kept until the next check
  EXPECT_EQ(p->sample(true).studio_process_present, true);
}

TEST_F(FakeProc, AMissingTreeIsUnknownNotAFailure) {
  // The empty clock and the absent processor count are accepted too; the count still comes out as
  // at least 1.
  auto p = make_system_probe(ProcProbeOptions{dir.path() / "none", 100, {}, std::nullopt});
  const SystemSample s = p->sample(true);
  EXPECT_EQ(s.total_ram_mb, std::nullopt);
  EXPECT_EQ(s.quorvane_ram_mb, std::nullopt);
  EXPECT_GE(s.cpu_logical_count, 1u);
}

TEST(SystemProbe, ReadsThisMachine) {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t total_kb = 0;
  meminfo >> key >> total_kb;
  ASSERT_EQ(key, "MemTotal:");
  auto p = make_system_probe();
  const SystemSample s = p->sample(true);
  // The shift turns kB into whole MB, rounding down as the probe does.
  EXPECT_EQ(s.total_ram_mb, total_kb >> 10);
  EXPECT_TRUE(s.available_ram_mb);
  ASSERT_TRUE(s.quorvane_ram_mb);
  EXPECT_GT(*s.quorvane_ram_mb, 0u);
  // Checks that an answer was given, whichever it is, since a Studio may or may not be running on
  // this machine.
  EXPECT_TRUE(s.studio_process_present);
  EXPECT_GE(s.cpu_logical_count, static_cast<std::uint64_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
}

// A copy of sleep under Studio's name plays a running Studio.
TEST(SystemProbe, FindsARunningStudioByItsProcessName) {
  test::TempDir dir;
  const auto studio = dir.path() / "RobloxStudioBeta";
  std::filesystem::copy_file("/bin/sleep", studio);
  std::filesystem::permissions(studio, std::filesystem::perms::owner_all);
  pid_t pid = -1;
  const std::string path = studio.string();
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("60"), nullptr};
  ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  // Wait for the exec: until then the child still carries this test's name.
  std::string comm;
  // Gives up after about five seconds, 500 rounds of 10 ms; the comparison includes the newline
  // the kernel puts after the name.
  for (int i = 0; i < 500 && comm != "RobloxStudioBet\n"; ++i) {
    comm = util::read_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
    ::usleep(10000);
  }
  auto p = make_system_probe();
  // The answer is taken while the child lives but checked only after it is killed and reaped, so a
  // mismatch does not leave it running.
  const bool found = p->sample(true).studio_process_present.value_or(false);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(comm, "RobloxStudioBet\n");
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace zelvador::platform
