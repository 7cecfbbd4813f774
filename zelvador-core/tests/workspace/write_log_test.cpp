// Each write that makes a temporary beneath a project folder says where,
// on the disk, before the temporary exists: a process killed at any moment
// of its writes leaves nothing the next start's look at those places
// misses, and that look removes what those writes made and nothing else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "support/in_child.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"
#include "workspace/beneath.hpp"
#include "workspace/workspace.hpp"

namespace zelvador::write_log_test {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::system_clock;

void put(const fs::path& p, std::string_view text = "half") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Every file below `root` named as a write's temporary, relative.
std::set<std::string> temps_below(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (util::is_atomic_write_temp(it->path().filename().string()))
      out.insert(it->path().lexically_relative(root).generic_string());
  }
  return out;
}

// What a start does with the records: the places they name swept beneath
// the folder held, the records then settled.
std::size_t sweep(const fs::path& writes, const fs::path& root, system_clock::time_point before) {
  const CutWrites cut = read_cut_writes(writes);
  auto held = HeldRoot::open(root);
  EXPECT_TRUE(held);
  const std::size_t removed = held ? remove_cut_write_temps(*held, cut.writes, before) : 0;
  settle_cut_writes(writes, cut, {});
  return removed;
}

// A child writing beneath the project in every way the program does (a file
// by its path, one through the workspace, a batch staged then put in
// place, a new file given the first free name), killed at a random moment of it: each time, what the records name
// is all there is to remove, and the user's own files named as temporaries
// stay.
TEST(WriteLog, WritesKilledAtRandomMomentsLeaveNoTemporaryTheRecordsMiss) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "game";
  const fs::path writes = dir.path() / "writes";
  const std::string uuid = "3c9d2e1f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
  const std::set<std::string> users = {"src/m0/.f0.luau.zelvador-" + uuid + ".tmp",
                                       ".default.project.json.zelvador-" + uuid + ".tmp"};
  for (const auto& rel : users) put(root / rel, "the user's");
  put(root / "src" / "shared" / "Config.luau", "return {}");
  std::mt19937 rng(153);
  int cut_mid_write = 0;
  constexpr int kTrials = 40;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      WriteLog log(writes);
      auto files = Workspace::create(root, *HeldRoot::identity_at(root), {});
      if (!files) ::_exit(1);
      const std::string text(4000, 'x');
      std::vector<std::string> paths;
      for (int k = 0; k < 12; ++k) paths.push_back(fmt::format("src/m{}/f{}.luau", k % 3, k));
      const std::vector<std::string_view> views(paths.begin(), paths.end());
      for (bool told = false;;) {
        (void)write_project_file(root, "default.project.json", text, false);
        (void)files->write_file("src/shared/Config.luau", text, AccessMode::Write);
        FileBatch batch(*files);
        if (!batch.record_writes(views)) ::_exit(2);
        std::vector<StagedWrite> staged;
        for (const auto& p : paths) {
          if (auto s = files->stage_write(p, text, AccessMode::Write, &batch)) staged.push_back(std::move(*s));
        }
        (void)files->write_file("src/m1/alone.luau", text, AccessMode::Write, WriteFlush::Batched, &batch);
        (void)write_new_project_file(files->held_root(), "assets/models",
                                     [](unsigned n) { return fmt::format("Crate{}.glb", n); }, text);
        if (!told) told = ::write(ready[1], "x", 1) == 1;
        for (auto& s : staged) (void)files->commit(s);
      }
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the child wrote nothing";
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    cut_mid_write += temps_below(root) != users;
    (void)sweep(writes, root, system_clock::now());
    EXPECT_EQ(temps_below(root), users);
    EXPECT_TRUE(fs::is_empty(writes)) << "the records stay after the sweep";
  }
  std::printf("%d of %d kills fell while a temporary stood\n", cut_mid_write, kTrials);
  EXPECT_GT(cut_mid_write, 0);
}

// A record's place is a folder, beneath the folder held, and the ids its
// write gave: only its temporaries go, as regular files of this user not
// reached through a link, nor one changed since the start began, nor a
// place of another folder; a record held by a running process is not read.
TEST(WriteLog, TheSweepRemovesWhatTheRecordedWritesMadeAndNothingElse) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "game";
  const fs::path other = fs::canonical(dir.path()) / "other";
  const fs::path outside = fs::canonical(dir.path()) / "outside";
  const fs::path writes = dir.path() / "writes";
  const std::string stem = "3c9d2e1f-4a5b-4c6d-8e7f-";  // a batch's
  const std::string single = "7a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";
  const auto temp = [](std::string_view name, std::string_view id) { return fmt::format(".{}.zelvador-{}.tmp", name, id); };
  const std::vector<fs::path> swept = {root / "src" / temp("A.luau", stem + "000000000000"),
                                       root / "src" / temp("B.luau", stem + "00000000001f"),
                                       root / temp("default.project.json", single)};
  const std::vector<fs::path> kept = {
      root / "src" / temp("C.luau", single),                        // not this folder's write
      root / "src" / "a" / temp("D.luau", stem + "000000000000"),   // a folder no record names
      root / temp("E.luau", stem + "000000000000"),                 // the single write's folder, the batch's id
      root / "src" / ("F.luau.zelvador-" + stem + "000000000000.tmp"),  // not a temporary's name
      other / "src" / temp("G.luau", stem + "000000000000"),        // another folder, the same place
      outside / temp("H.luau", stem + "000000000000"),              // reached through a link alone
  };
  for (const auto& p : swept) put(p);
  for (const auto& p : kept) put(p);
  fs::create_directory_symlink(outside, root / "linked");
  fs::create_symlink(outside / temp("H.luau", stem + "000000000000"), root / "src" / temp("I.luau", stem + "000000000001"));
  fs::create_directories(root / "src" / temp("J.luau", stem + "000000000002"));
  const bool as_root = ::geteuid() == 0;
  const fs::path strangers = root / "src" / temp("K.luau", stem + "000000000003");
  if (as_root) {
    put(strangers, "another user's");
    ASSERT_EQ(::lchown(strangers.c_str(), 4'242'424u, 4'242'424u), 0);
  }

  // A killed run's writes: a batch in two folders (one through a link), a
  // single write, and an ended one; then the same places of another folder.
  const auto killed = [&](const fs::path& at) {
    return test::answer_in_child([&]() -> std::string {
      WriteLog log(writes);
      const workspace::Fd fd(::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      const std::vector<std::string> batch{"src", "linked"}, alone{""};
      auto a = workspace::log_writes(fd.get(), batch, stem);
      auto b = workspace::log_writes(fd.get(), alone, single);
      auto ended = workspace::log_writes(fd.get(), std::vector<std::string>{"src/a"}, stem);
      if (!a || !b || !ended) return "not logged";
      ended->end();
      // Left as a kill leaves them: never ended.
      new workspace::LoggedWrite(std::move(*a));
      new workspace::LoggedWrite(std::move(*b));
      return "logged";
    });
  };
  ASSERT_EQ(killed(root), "logged");
  // A write under way in this process, whose record no start may read.
  WriteLog running(writes);
  const workspace::Fd other_fd(::open(other.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto under_way = workspace::log_writes(other_fd.get(), std::vector<std::string>{"src"}, stem);
  ASSERT_TRUE(under_way);

  // Changed since a start an hour ago: none of it is debris yet.
  EXPECT_EQ(remove_cut_write_temps(*HeldRoot::open(root), read_cut_writes(writes).writes, system_clock::now() - hours(1)),
            0u);
  const CutWrites cut = read_cut_writes(writes);
  EXPECT_EQ(cut.records.size(), 1u);
  EXPECT_EQ(cut.writes.size(), 3u);
  EXPECT_EQ(remove_cut_write_temps(*HeldRoot::open(other), cut.writes, system_clock::now() + hours(1)), 0u);
  EXPECT_EQ(remove_cut_write_temps(*HeldRoot::open(root), cut.writes, system_clock::now() + hours(1)), swept.size());
  for (const auto& p : swept) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_symlink(root / "src" / temp("I.luau", stem + "000000000001")));
  EXPECT_TRUE(fs::is_directory(root / "src" / temp("J.luau", stem + "000000000002")));
  if (as_root) {
    EXPECT_TRUE(fs::exists(strangers));
  }

  // Kept for a later start, the places read back as they were, and alone.
  settle_cut_writes(writes, cut, std::span(cut.writes).first(1));
  const CutWrites later = read_cut_writes(writes);
  EXPECT_EQ(later.writes, std::vector<CutWrite>(cut.writes.begin(), cut.writes.begin() + 1));
  settle_cut_writes(writes, later, {});
  EXPECT_TRUE(read_cut_writes(writes).writes.empty());
}

// A record that does not read as one names no place: cut-off and damaged
// lines, and a folder that is not a plain relative one, are passed over.
TEST(WriteLog, LinesThatDoNotReadNameNoPlace) {
  test::TempDir dir;
  const fs::path writes = dir.path() / "writes";
  const std::string stem = "3c9d2e1f-4a5b-4c6d-8e7f-";
  const std::string src = util::hex("src");
  const std::string lines[] = {
      fmt::format("b 1 5 7 {} {}\n", stem, src),        // read
      fmt::format("b 2 5 7 {} {}\n", stem, util::hex("../up")),
      fmt::format("b 3 5 7 {} {}\n", stem, util::hex("/etc")),
      fmt::format("b 4 5 7 {} {}\n", stem, util::hex("a//b")),
      fmt::format("b 5 5 7 {} {}\n", "3C9D2E1F-4A5B-4C6D-8E7F-", src),
      fmt::format("b 6 5 7 {} {}\n", stem.substr(0, 20), src),
      fmt::format("b 7 5 x {} {}\n", stem, src),
      fmt::format("b 8 5 7 {} 7g\n", stem),
      fmt::format("b 9 5 7 {} -\n", stem),              // read: the root
      fmt::format("b 10 5 7 {} {}", stem, src),          // cut off
  };
  fs::create_directories(writes);
  std::string text;
  for (const auto& l : lines) text += l;
  put(writes / "a.log", text);
  const CutWrites cut = read_cut_writes(writes);
  EXPECT_EQ(cut.writes, (std::vector<CutWrite>{{{5, 7}, "src", stem}, {{5, 7}, "", stem}}));
}

}  // namespace
}  // namespace zelvador::write_log_test
