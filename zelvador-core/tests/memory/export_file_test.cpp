// The memory export's file in the user's folder: an export killed at any
// moment leaves its temporary there only until the next export or start,
// which remove it; an export still writing keeps its own, and a file of the
// recorded name that another user made stays.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "memory/memory.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (util::is_atomic_write_temp(e.path().filename().string())) out.push_back(e.path().filename().string());
  return out;
}

TEST(MemoryExportFile, AnExportKilledAtAnyMomentLeavesNoTemporaryOnceTheNextExportOrStartHasRun) {
  test::TempDir data, chosen;
  const fs::path dest = chosen.path() / "memory.json";
  // A document large enough that a kill often falls while it is written.
  const std::string text(24u << 20, 'm');
  const std::vector<fs::path> refused = {data.path()};
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(memory::write_memory_export(dest.string(), text, refused, data.path()));
  const auto whole = std::chrono::steady_clock::now() - began;
  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  SCOPED_TRACE(fmt::format("seed {}", seed));
  int left = 0;
  for (int kill = 0; kill < 60; ++kill) {
    SCOPED_TRACE(kill);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) (void)memory::write_memory_export(dest.string(), text, refused, data.path());
    }
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(whole) *
                      std::uniform_real_distribution<double>(0.0, 3.0)(random);
    std::this_thread::sleep_for(wait);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    left += !temporaries_in(chosen.path()).empty();
    // The next export, or the next start, finds what the killed one left.
    if (kill % 2 == 0) ASSERT_TRUE(memory::write_memory_export(dest.string(), "{}", refused, data.path()));
    else (void)memory::sweep_export_temps(data.path());
    EXPECT_EQ(temporaries_in(chosen.path()), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(data.path() / "exports-writing"));
  }
  EXPECT_GT(left, 0) << "no kill fell while a temporary was there";
}

// The sweep acts on the records of exports that no longer run, and only on
// files of this user's at the recorded name: an export writing now keeps
// its temporary, and another user's file there stays.
TEST(MemoryExportFile, TheSweepLeavesAnExportStillWritingAndAnotherUsersFile) {
  test::TempDir data, chosen;
  const fs::path dest = chosen.path() / "memory.json";
  const std::vector<fs::path> refused = {data.path()};
  // An export writing in another process, held while its temporary is
  // there: its record is locked, as a live export holds it.
  const fs::path writing = chosen.path() / ".memory.json.zelvador-00000000-0000-4000-8000-000000000001.tmp";
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    fs::create_directories(data.path() / "exports-writing");
    const int fd = ::open((data.path() / "exports-writing" / "live").c_str(), O_RDWR | O_CREAT, 0600);
    (void)!::write(fd, writing.c_str(), writing.string().size());
    ::flock(fd, LOCK_EX);
    (void)util::write_file_atomic(writing, "half");
    char c = 0;
    (void)!::write(ready[1], "r", 1);
    (void)!::read(go[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(memory::sweep_export_temps(data.path()), 0u);
  EXPECT_TRUE(fs::exists(writing)) << "an export still writing keeps its temporary";
  ::close(go[1]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(memory::sweep_export_temps(data.path()), 1u);
  EXPECT_FALSE(fs::exists(writing)) << "once it is gone, its temporary goes";

  if (::geteuid() != 0) GTEST_SKIP() << "another user's file is made by root";
  // A record whose temporary name another user holds now: that file stays.
  const fs::path temp = chosen.path() / ".memory.json.zelvador-00000000-0000-4000-8000-000000000abc.tmp";
  util::write_file_atomic(temp, "theirs").value();
  ASSERT_EQ(::chown(temp.c_str(), 4'242'429u, 4'242'429u), 0);
  fs::create_directories(data.path() / "exports-writing");
  util::write_file_atomic(data.path() / "exports-writing" / "0001", temp.string(), util::kPrivateFileMode).value();
  EXPECT_EQ(memory::sweep_export_temps(data.path()), 1u);
  EXPECT_EQ(util::read_file(temp).value(), "theirs");
  EXPECT_TRUE(fs::is_empty(data.path() / "exports-writing"));
}

}  // namespace
}  // namespace zelvador
