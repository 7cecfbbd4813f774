// A process killed at random moments while it stores a place backup and
// prunes the project to its ten newest: after the start's sweep every backup
// listed is whole (each root file as recorded) and nothing else is left in
// the project's folder; the new backup is there or not at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "place_backup/place_backup.hpp"
#include "support/temp_dir.hpp"

namespace zelvador::place_backup {
namespace {

namespace fs = std::filesystem;

// Many small roots, so that writing one and removing one both take a while.
constexpr int kRoots = 200;
constexpr std::size_t kRootBytes = 2048;

std::vector<BackupRoot> roots() {
  std::vector<BackupRoot> out;
  for (int i = 0; i < kRoots; ++i) out.push_back({fmt::format("Root{}", i), kRootBytes, 1});
  return out;
}

std::string place_data(char fill) { return std::string(kRoots * kRootBytes, fill); }

struct WriteKill : ::testing::Test {
  test::TempDir tmp;
  fs::path base = tmp.path() / "place-backups";
  fs::path project = base / "p-1";

  Result<PlaceBackup> store(char fill) { return write(base, "p-1", "Obby", 42, roots(), place_data(fill), "by you"); }

  // Writes one backup in a forked process and kills it `after` its start;
  // whether it was still writing.
  bool killed_write(std::chrono::microseconds after) {
    const fs::path ready = tmp.path() / "ready";
    fs::remove(ready);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      std::ofstream(ready) << "ready";
      std::_Exit(store('n') ? 0 : 3);
    }
    while (!fs::exists(ready) && ::waitpid(child, nullptr, WNOHANG) == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    std::this_thread::sleep_for(after);
    const bool running = ::kill(child, SIGKILL) == 0;
    int status = 0;
    ::waitpid(child, &status, 0);
    return running && WIFSIGNALED(status);
  }

  // What the project's folder holds besides whole backups.
  std::vector<std::string> faults() {
    std::vector<std::string> out;
    std::set<std::string> listed;
    for (const auto& b : list(base, "p-1")) {
      listed.insert(b.id);
      if (auto whole = read(base, "p-1", b.id); !whole) out.push_back(b.id + ": " + whole.error().message());
    }
    for (const auto& e : fs::directory_iterator(project))
      if (!listed.contains(e.path().filename().string())) out.push_back(e.path().filename().string() + ": no backup");
    return out;
  }
};

TEST_F(WriteKill, AKilledWriteLeavesWholeBackupsOnly) {
  // How long an uncut write takes, the ten to prune from, then the trials.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(store('a' + static_cast<char>(i)));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(store('x'));
  const auto whole_write = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(20260301);
  int cut = 0;
  constexpr int kTrials = 40;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    const auto before = list(base, "p-1");
    ASSERT_EQ(before.size(), 10u);
    const std::set<std::string> ids = [&] {
      std::set<std::string> s;
      for (const auto& b : before) s.insert(b.id);
      return s;
    }();
    const auto at = std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, static_cast<long>(whole_write.count() * 3 / 2) + 1000)(random));
    if (killed_write(at)) ++cut;
    // The next start's sweep.
    remove_partial_backups(base);
    ASSERT_EQ(faults(), std::vector<std::string>{});
    const auto after = list(base, "p-1");
    std::size_t added = 0;
    for (const auto& b : after) added += !ids.contains(b.id);
    ASSERT_LE(added, 1u);
    ASSERT_GE(after.size(), 10u);
    ASSERT_LE(after.size(), 11u);
    // The next backup of the place prunes back to ten.
    ASSERT_TRUE(store('y'));
    ASSERT_EQ(list(base, "p-1").size(), 10u);
  }
  RecordProperty("killed_while_writing", cut);
  EXPECT_GT(cut, 0);
}

}  // namespace
}  // namespace zelvador::place_backup
