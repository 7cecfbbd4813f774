// Pasted pictures: which bytes are accepted, where the file goes, and the
// path as a terminal command line receives it.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent/run.hpp"
#include "support/temp_dir.hpp"

namespace zelvador::agent {
namespace {

// The eight signature bytes with no picture data behind them, which is already enough for a save
// to be accepted.
const std::string kPng = "\x89PNG\r\n\x1a\n";

TEST(PastedImage, AcceptsTheFourFormatsUpTo25MiB) {
  test::TempDir dir;
  const auto folder = pasted_images_folder(dir.path());
  struct Case {
    std::string bytes;
    std::string ext;  // empty: refused
  };
  // The RIFF rows pass a length because a string built from the bare literal would end at its
  // first zero byte. They pin the WebP edge: 12 bytes with the full tag are refused, 13 are taken.
  // The last two rows pin the size limit: 8 signature bytes plus MAX - 8 fill bytes make exactly
  // the maximum, and one byte more is refused.
  const Case cases[] = {
      {kPng + "data", "png"},
      {"\xFF\xD8\xFF", "jpg"},
      {"GIF89a", "gif"},
      {std::string("RIFF\0\0\0\0WEBPV", 13), "webp"},
      {std::string("RIFF\0\0\0\0WEBP", 12), ""},
      {"\xFF\xD8", ""},
      {"{\"json\":1}", ""},
      {kPng + std::string(MAX_PASTED_IMAGE_BYTES - kPng.size(), 'x'), "png"},
      {kPng + std::string(MAX_PASTED_IMAGE_BYTES - kPng.size() + 1, 'x'), ""},
  };
  for (const auto& c : cases) {
    auto saved = save_pasted_image(folder, c.bytes);
    if (c.ext.empty()) {
      ASSERT_FALSE(saved) << c.bytes.substr(0, 12);
      EXPECT_EQ(saved.error().kind(), ErrorKind::Invalid);
      continue;
    }
    ASSERT_TRUE(saved) << saved.error().message();
    const std::filesystem::path path(*saved);
    EXPECT_EQ(path.parent_path(), folder);
    EXPECT_EQ(path.extension(), "." + c.ext);
    // The stem leaves out the extension, so it is the 7 characters of the prefix plus 12 more, 19
    // in all.
    EXPECT_EQ(path.stem().string().size(), std::string("pasted-").size() + 12);
    EXPECT_EQ(std::filesystem::file_size(path), c.bytes.size());
  }
  // A run of x is no accepted format either, so this also fixes the order of the checks: size is
  // reported before format.
  EXPECT_EQ(save_pasted_image(folder, std::string(MAX_PASTED_IMAGE_BYTES + 1, 'x')).error().message(),
            "This image is too large to paste (25 MB at most).");
  EXPECT_EQ(save_pasted_image(folder, "text").error().message(),
            "The clipboard does not hold an image Quorvane can paste (PNG, JPEG, GIF or WebP).");
}

TEST(PastedImage, KeepsPicturesInAFolderOnlyTheUserCanEnter) {
  test::TempDir dir;
  const auto folder = pasted_images_folder(dir.path());
  ASSERT_TRUE(save_pasted_image(folder, kPng));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder left open by someone is closed again before a picture goes in.
  ::chmod(folder.c_str(), 0777);
  ASSERT_TRUE(save_pasted_image(folder, kPng));
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted in its place is not followed.
  const auto planted = dir.path() / "planted";
  std::filesystem::create_directory(dir.path() / "elsewhere");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", planted);
  auto refused = save_pasted_image(planted, kPng);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Permission);
  // The error alone would not show whether a file had already gone through the link, so the link's
  // target has to be empty too.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "elsewhere"));
}

TEST(PastedImage, QuotesThePathAsOneShellWord) {
  struct Case {
    const char* path;
    const char* quoted;
  };
  const Case cases[] = {
      {"/tmp/quorvane-pasted-1000/pasted-abc.png", "/tmp/quorvane-pasted-1000/pasted-abc.png"},
      {"/tmp/my dir/p.png", "\"/tmp/my dir/p.png\""},
      {"/tmp/$(rm -rf ~)/p.png", "\"/tmp/\\$(rm -rf ~)/p.png\""},
      {"/tmp/a\"b`c\\d/p.png", "\"/tmp/a\\\"b\\`c\\\\d/p.png\""},
      {"/tmp/a;b&c|d/p.png", "\"/tmp/a;b&c|d/p.png\""},
      {"/tmp/bang!/it's.png", "'/tmp/bang!/it'\\''s.png'"},
      {"/tmp/new\nline/p.png", "'/tmp/new\nline/p.png'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_quote_path(c.path), c.quoted) << c.path;
}

TEST(TemporaryFiles, TheStartUpSweepRemovesOnlyOurOldFiles) {
  namespace fs = std::filesystem;
  using namespace std::chrono_literals;
  test::TempDir dir;
  const fs::path temp = dir.path();
  const fs::path pasted = pasted_images_folder(temp);
  ASSERT_TRUE(save_pasted_image(pasted, kPng));  // makes the private folder
  struct Case {
    fs::path path;
    std::chrono::hours age;
    bool removed;
  };
  // The ages sit on both sides of two limits: between 6 and 8 days for pasted pictures, between 23
  // and 25 hours for the JSON files. The negative age gives a time in the future, which must not
  // count as old.
  const Case cases[] = {
      {pasted / "pasted-000000000006.png", 6 * 24h, false},
      {pasted / "pasted-000000000008.png", 8 * 24h, true},
      {temp / "quorvane-studio-w1.json", 23h, false},
      {temp / "quorvane-studio-w2.json", 25h, true},
      {temp / "quorvane-claude-42.json", 48h, true},
      {temp / "quorvane-claude-42.txt", 48h, false},
      {temp / "quorvane-claude", 48h, false},
      {temp / "other-claude-1.json", 48h, false},
      {temp / "quorvane-studio-future.json", -48h, false},
  };
  for (const auto& c : cases) {
    // The stream is a temporary, so the file is closed before its time is set; a later flush would
    // make it look new again.
    std::ofstream(c.path) << "x";
    fs::last_write_time(c.path, fs::file_time_type::clock::now() - c.age);
  }
  // A folder with the prefix and an old pasted picture outside our folder stay.
  fs::create_directories(temp / "quorvane-claude-dir.json");
  fs::last_write_time(temp / "quorvane-claude-dir.json", fs::file_time_type::clock::now() - 48h);

  cleanup_temp(temp);
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(c.path), c.removed) << c.path;
  EXPECT_TRUE(fs::is_directory(temp / "quorvane-claude-dir.json"));
  EXPECT_TRUE(fs::is_directory(pasted));
}

}  // namespace
}  // namespace zelvador::agent
