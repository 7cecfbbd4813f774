// Files a sandboxed script left behind: only a plain file of one link under
// its cap and not mostly holes is read or copied, a FIFO is refused without
// waiting, a folder is copied only when it holds nothing else, and a clean-up
// of the folder never reaches behind a link, however deep the tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>

#include "process/process.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::process {
namespace {

namespace fs = std::filesystem;
using Kind = LeftFileError::Kind;

TEST(LeftFiles, OnlyAPlainFileOfOneLinkUnderItsCapIsRead) {
  test::TempDir dir;
  const fs::path secret = dir.write("home/.ssh/id_ed25519", "secret key");
  const fs::path job = dir.path() / "job";
  fs::create_directories(job / "sub");
  dir.write("job/model.glb", "glTF");
  dir.write("job/big.png", std::string(2048, 'x'));
  fs::create_symlink(secret, job / "link.png");
  fs::create_symlink("../home/.ssh/id_ed25519", job / "relative.png");
  ASSERT_EQ(::mkfifo((job / "fifo.png").c_str(), 0600), 0);
  fs::create_hard_link(job / "model.glb", job / "twice.glb");
  dir.write("job/sub/inner.png", "inner");

  const struct {
    const char* name;
    std::optional<Kind> kind;  // none: read
    const char* why;
  } cases[] = {
      {"big.png", std::nullopt, ""},
      {"link.png", Kind::Refused, "it is a link"},
      {"relative.png", Kind::Refused, "it is a link"},
      {"fifo.png", Kind::Refused, "it is not a plain file"},
      {"twice.glb", Kind::Refused, "it has other links"},
      {"sub", Kind::Refused, "it is not a plain file"},
      {"sub/inner.png", Kind::Refused, "it is not a file name"},
      {"..", Kind::Refused, "it is not a file name"},
      {"none.png", Kind::Missing, "it is not there"},
  };
  for (const auto& c : cases) {
    // A FIFO that blocked would hang here: the answer is awaited apart.
    auto answer = std::async(std::launch::async, [&] { return read_left_file(job, c.name, 4096); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
    const auto read = answer.get();
    if (!c.kind) {
      EXPECT_TRUE(read) << c.name;
      continue;
    }
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().kind, *c.kind) << c.name;
    EXPECT_EQ(read.error().why, c.why) << c.name;
  }
  const auto capped = read_left_file(job, "big.png", 1024);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().why, "it is larger than 1024 bytes");
  EXPECT_TRUE(has_left_file(job, "big.png", 4096));
  EXPECT_FALSE(has_left_file(job, "link.png", 4096));
}

// A file with holes: `size` bytes long, `written` of them written at its start.
fs::path holed(const fs::path& path, std::uintmax_t size, std::uintmax_t written) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(written, 'x');
  fs::resize_file(path, size);
  return path;
}

// A file whose blocks hold far less than its size costs the script nothing
// and the disk all of it once copied: more than 4 MB of holes is refused,
// wherever it is found. Mesa's cache index, as it leaves it, is taken. The
// memory-backed test folder counts the blocks of every page written.
TEST(LeftFiles, AFileOfMoreThan4MBOfHolesIsRefused) {
  test::TempDir dir;
  constexpr std::uintmax_t kMB = 1u << 20;
  const struct {
    const char* name;
    std::uintmax_t size;
    std::uintmax_t written;
    bool taken;
  } cases[] = {
      {"written.glb", 6 * kMB, 6 * kMB, true},
      {"index", 1310728, 4096, true},
      {"4 MB of holes.blend", 12 * kMB, 8 * kMB, true},
      {"a page more.blend", 12 * kMB + 4096, 8 * kMB, false},
      {"truncated.glb", 128 * kMB - 1, 0, false},
  };
  for (const auto& c : cases) {
    holed(dir.path() / "job" / c.name, c.size, c.written);
    const auto read = read_left_file(dir.path() / "job", c.name, 128 * kMB);
    EXPECT_EQ(static_cast<bool>(read), c.taken) << c.name;
    if (c.taken) continue;
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().kind, Kind::Refused) << c.name;
    EXPECT_EQ(read.error().why, "it is a sparse file") << c.name;
    EXPECT_FALSE(copy_left_file(dir.path() / "job", c.name, 128 * kMB, dir.path() / c.name)) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / c.name)) << c.name;
  }
  // Inside a folder copied whole too.
  holed(dir.path() / "cached" / "cache" / "shader.bin", 64 * kMB, 0);
  const int folder = ::open((dir.path() / "cached").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const auto tree = copy_left_tree(folder, "cache", {.bytes = 128 * kMB, .entries = 8, .depth = 2},
                                   dir.path() / "cache-copy");
  ::close(folder);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().why, "it is a sparse file");
  EXPECT_FALSE(fs::exists(dir.path() / "cache-copy"));
}

TEST(LeftFiles, ACopyIsANewFileOfTheSameBytes) {
  test::TempDir dir;
  dir.write("job/preview.png", "PNG bytes");
  const fs::path taken = dir.write("out/taken.png", "mine");
  ASSERT_TRUE(copy_left_file(dir.path() / "job", "preview.png", 1024, dir.path() / "out" / "preview.png"));
  EXPECT_EQ(*util::read_file(dir.path() / "out" / "preview.png"), "PNG bytes");
  EXPECT_EQ(fs::hard_link_count(dir.path() / "job" / "preview.png"), 1u);
  // An existing target, also a link, is never written through.
  fs::create_symlink(taken, dir.path() / "out" / "via.png");
  EXPECT_FALSE(copy_left_file(dir.path() / "job", "preview.png", 1024, taken));
  EXPECT_FALSE(copy_left_file(dir.path() / "job", "preview.png", 1024, dir.path() / "out" / "via.png"));
  EXPECT_EQ(*util::read_file(taken), "mine");
}

TEST(LeftFiles, ClearingAFolderRemovesLinksNotWhatTheyLeadTo) {
  test::TempDir dir;
  const fs::path home = dir.path() / "home";
  dir.write("home/notes.txt", "keep me");
  dir.write("job/model.glb", "glTF");
  dir.write("job/deep/a/b.bin", "junk");
  fs::create_directory_symlink(home, dir.path() / "job" / "home-link");
  fs::create_symlink(home / "notes.txt", dir.path() / "job" / "deep" / "notes-link");
  remove_all_but(dir.path() / "job", {"model.glb"});
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path() / "job")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"model.glb"});
  EXPECT_EQ(*util::read_file(home / "notes.txt"), "keep me");
}

TEST(LeftFiles, AFolderIsCopiedOnlyWhenItHoldsPlainFilesWithinItsCaps) {
  test::TempDir dir;
  const fs::path secret = dir.write("home/.ssh/id_ed25519", "secret key");
  const TreeCaps caps{.bytes = 1024, .entries = 8, .depth = 2};
  const struct {
    const char* name;
    std::function<void(const fs::path&)> fill;
    const char* why;  // empty: copied
  } cases[] = {
      {"plain",
       [&](const fs::path& c) {
         dir.write(fs::relative(c / "a" / "x.bin", dir.path()), std::string(10, 'x'));
         dir.write(fs::relative(c / "y.bin", dir.path()), "12345");
       },
       ""},
      {"link", [&](const fs::path& c) { fs::create_symlink(secret, c / "key"); }, "it is a link"},
      {"folder link", [&](const fs::path& c) { fs::create_directory_symlink(secret.parent_path(), c / "ssh"); },
       "it is a link"},
      {"fifo", [](const fs::path& c) { ASSERT_EQ(::mkfifo((c / "f").c_str(), 0600), 0); }, "it is not a plain file"},
      {"hard link", [&](const fs::path& c) { fs::create_hard_link(secret, c / "key"); }, "it has other links"},
      {"too deep", [](const fs::path& c) { fs::create_directories(c / "a" / "b" / "c"); },
       "it is more than 2 levels deep"},
      {"too many",
       [](const fs::path& c) {
         for (int i = 0; i < 9; ++i) std::ofstream(c / std::to_string(i)) << "x";
       },
       "it holds more than 8 entries"},
      {"too big",
       [&](const fs::path& c) {
         dir.write(fs::relative(c / "1.bin", dir.path()), std::string(600, 'x'));
         dir.write(fs::relative(c / "2.bin", dir.path()), std::string(600, 'x'));
       },
       "its files hold more than 1024 bytes"},
  };
  fs::create_directories(dir.path() / "out");
  for (const auto& c : cases) {
    const fs::path job = dir.path() / c.name;
    fs::create_directories(job / "cache");
    c.fill(job / "cache");
    const int folder = ::open(job.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const fs::path target = dir.path() / "out" / c.name;
    const auto copied = copy_left_tree(folder, "cache", caps, target);
    ::close(folder);
    if (*c.why == '\0') {
      ASSERT_TRUE(copied) << c.name << ": " << copied.error().why;
      EXPECT_EQ(*copied, 15u);
      EXPECT_EQ(*util::read_file(target / "a" / "x.bin"), std::string(10, 'x'));
      EXPECT_EQ(*util::read_file(target / "y.bin"), "12345");
      continue;
    }
    ASSERT_FALSE(copied) << c.name;
    EXPECT_EQ(copied.error().kind, Kind::Refused) << c.name;
    EXPECT_EQ(copied.error().why, c.why) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.name;
  }
}

// Made through descriptors: the tree's path is far longer than any call takes.
void make_deep(const fs::path& top, int levels, const fs::path& link_to) {
  fs::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::symlinkat(link_to.c_str(), fd, "link"), 0);
  const int file = ::openat(fd, "bottom.bin", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
}

// Deeper than the descriptors a program may open (1,024 is the usual
// limit), as a script can leave it: all of it goes, and nothing behind the
// link at its bottom.
TEST(LeftFiles, ATreeOfAnyDepthIsRemovedWithoutFollowingItsLinks) {
  test::TempDir dir;
  const fs::path home = dir.path() / "home";
  dir.write("home/notes.txt", "keep me");
  const fs::path job = dir.path() / "job";
  dir.write("job/model.glb", "glTF");
  make_deep(job / "tree", 22000, home);
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit low = was;
  low.rlim_cur = std::min<rlim_t>(was.rlim_cur, 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  remove_all_but(job, {"model.glb"});
  const bool tree_left = fs::exists(fs::symlink_status(job / "tree"));
  remove_tree(job);
  const bool job_left = fs::exists(fs::symlink_status(job));
  ::setrlimit(RLIMIT_NOFILE, &was);
  EXPECT_FALSE(tree_left);
  EXPECT_FALSE(job_left);
  EXPECT_EQ(*util::read_file(home / "notes.txt"), "keep me");
}

}  // namespace
}  // namespace zelvador::process
