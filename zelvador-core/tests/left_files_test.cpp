// Files a sandboxed script left behind: only a plain file of one link under
// its cap is read or copied, a FIFO is refused without waiting, and a
// clean-up of the folder never reaches behind a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace zelvador::process
