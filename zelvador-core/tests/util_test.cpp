/*
 * Exercises the utility functions for atomic file writes, paths and error texts, cutting and
 * escaping text, timestamps and ids. The file tests work on real temporary folders and compare
 * sorted listings of them, so a leftover file is noticed as well as wrong content. The clock and
 * id tests look at the real source first and then declare a test object, after which the same
 * function returns predictable values; that order matters. Two tests touch process-wide state, one
 * by mounting a file system and one by forking, and each settles it before its final checks.
 */
#include "util.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/clock.hpp"
#include "support/temp_dir.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;

// Directory order is unspecified, hence the sort. Hidden names are included, which is what reveals
// leftover temporary files, and subfolders are listed but not entered. A missing folder throws.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Neither a nor b exists at first. The same target is then written three times, each time
// replacing the whole content, and the last listing shows that no temporary file stays beside it.
TEST(WriteFileAtomic, CreatesParentsReplacesAndWritesEmpty) {
  test::TempDir dir;
  const fs::path target = dir.path() / "a" / "b" / "c.json";
  ASSERT_TRUE(util::write_file_atomic(target, "first"));
  EXPECT_EQ(*util::read_file(target), "first");
  ASSERT_TRUE(util::write_file_atomic(target, "second, longer"));
  EXPECT_EQ(*util::read_file(target), "second, longer");
  // Writing nothing must leave a file of length zero, and reading it back yields an empty string
  // and not an error.
  ASSERT_TRUE(util::write_file_atomic(target, ""));
  EXPECT_EQ(*util::read_file(target), "");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"c.json"});
}

// The parent "a" is a regular file, so the folder for b.json cannot be created. The call has to
// report that and leave "a" as the one entry.
TEST(WriteFileAtomic, FailsBeforeWritingWhenParentIsAFile) {
  test::TempDir dir;
  dir.write("a", "in the way");
  auto r = util::write_file_atomic(dir.path() / "a" / "b.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a"});
}

TEST(WriteFileAtomic, FailedRenameLeavesNoTemporaryFile) {
  test::TempDir dir;
  // A file cannot be renamed over a folder, so the write gets as far as its last step and fails
  // there. The temporary file already exists by then and has to be removed.
  fs::create_directories(dir.path() / "target" / "inside");
  auto r = util::write_file_atomic(dir.path() / "target", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
}

// A full disk is named by its folder and the way out, without the system's
// error number; nothing of the write is left. The disk is a small tmpfs,
// mounted as root.
TEST(WriteFileAtomic, AFullDiskIsNamedWithoutTheSystemsNumber) {
  test::TempDir dir;
  // The user id is tested first, so no mount is attempted without root; a mount that fails also
  // skips the test.
  if (::geteuid() != 0 || ::mount("tmpfs", dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root";
  // One MiB against a disk of 64 KiB, so the space surely runs out during the write.
  auto written = util::write_file_atomic(dir.path() / "big.json", std::string(1 << 20, 'x'));
  // Listed before the unmount, because afterwards the path shows the folder underneath and no
  // longer the small disk. The checks wait until after the unmount, since a failing ASSERT returns
  // at once and would leave the disk mounted.
  const auto left = names_in(dir.path());
  ::umount2(dir.path().c_str(), MNT_DETACH);
  EXPECT_EQ(left, std::vector<std::string>{});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message,
            "the disk that holds the folder " + dir.path().string() + " is full: free some space on it and try again");
}

// What a write killed before its rename leaves, and what only looks like it.
TEST(WriteFileAtomic, OnlyItsOwnLeftTemporaryFilesAreSwept) {
  const std::string id = "0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
  // The flag says whether the name counts as one of ours. The accepted form is a dot, a target
  // name, ".zelvador-", a lower-case id with its hyphens and ".tmp" at the very end; each refused
  // row breaks one part of it. The 36 letters "a", for instance, have the right length but no
  // hyphens.
  const std::pair<std::string, bool> names[] = {
      {".team.json.zelvador-" + id + ".tmp", true},
      {".p1.session.json.zelvador-" + id + ".tmp", true},
      {".x.zelvador-" + id + ".tmp", true},
      {".zelvador-" + id + ".tmp", false},  // no target name
      {"team.json.zelvador-" + id + ".tmp", false},
      {".team.json.zelvador-" + id + ".tmp.keep", false},
      {".team.json.zelvador-" + id.substr(1) + ".tmp", false},
      {".team.json.zelvador-" + std::string(36, 'a') + ".tmp", false},
      {".team.json.zelvador-0F8E4C2A-1B3D-4E5F-8A9B-0C1D2E3F4A5B.tmp", false},
      {".team.json.other-" + id + ".tmp", false},
      {"notes.tmp", false},
      {"team.json", false},
  };
  test::TempDir dir;
  std::vector<std::string> kept;
  for (const auto& [name, ours] : names) {
    EXPECT_EQ(util::is_atomic_write_temp(name), ours) << name;
    if (name.find('/') != std::string::npos) continue;
    dir.write(name, "x");
    if (!ours) kept.push_back(name);
  }
  // A link or a folder of that name is not a file of ours, nor is anything below.
  const std::string link = ".a.zelvador-" + id + ".tmp", folder = ".b.zelvador-" + id + ".tmp";
  // The link points to team.json, a regular file written by the loop above. A sweep that followed
  // links would take it for a file of its own and remove it.
  fs::create_symlink(dir.path() / "team.json", dir.path() / link);
  fs::create_directories(dir.path() / folder);
  // This name is a valid one, but it lies one level down, and the count below shows that the sweep
  // does not enter folders.
  dir.write(folder + "/.c.zelvador-" + id + ".tmp", "x");
  kept.insert(kept.end(), {link, folder});
  // Sorted the same way as names_in, so that the two lists can be compared directly.
  std::sort(kept.begin(), kept.end());
  // Three rows are marked true, and the link, the folder and the nested file add nothing. A folder
  // that does not exist counts as zero and is no error.
  EXPECT_EQ(util::remove_atomic_write_temps(dir.path()), 3u);
  EXPECT_EQ(names_in(dir.path()), kept);
  EXPECT_EQ(util::remove_atomic_write_temps(dir.path() / "missing"), 0u);
}

TEST(DisplayPath, StripsExtendedLengthPrefixes) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(\\?\C:\Users\u\x)", R"(C:\Users\u\x)"}, {R"(\\?\UNC\srv\share\x)", R"(\\srv\share\x)"},
      {R"(C:\x)", R"(C:\x)"},                     {"rel/x", "rel/x"},
      {R"(\\?\unc\srv)", R"(unc\srv)"},           {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(util::display_path(in), out) << in;
}

// A data folder path that is not UTF-8 is never shown altered: its text is
// refused with what to set, naming the bytes as \xHH; one that is UTF-8 is
// its display form. A full disk names such a folder the same way.
TEST(DataFolderText, IsTheDisplayFormOrSaysWhatToSet) {
  EXPECT_EQ(util::data_folder_text("/home/zoé/.local/share/app.zelvador.desktop").value(),
            "/home/zoé/.local/share/app.zelvador.desktop");
  // The byte 0xFF occurs in no valid UTF-8 text, so one of them is enough to have the path
  // refused.
  const auto odd = util::data_folder_text("/home/h\xFF/.local/share/app.zelvador.desktop");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().kind(), ErrorKind::Invalid);
  EXPECT_EQ(odd.error().message(),
            "The path /home/h\\xFF/.local/share/app.zelvador.desktop is not UTF-8 text, so Quorvane cannot show it or "
            "hand it on: set APPDATA (or XDG_DATA_HOME) to a folder whose path is UTF-8 text to keep Quorvane's data "
            "there, and start Quorvane again.");
  // The label is put into the sentence as given; the failed write above uses the same sentence
  // with "the folder" as its label.
  EXPECT_EQ(util::full_disk_text("the data folder", "/h\xFF"),
            "the disk that holds the data folder /h\\xFF is full: free some space on it and try again");
}

// The ellipsis is added only when something was cut, and it comes on top of the limit: "abcdef"
// with 3 gives three letters plus the ellipsis. Four two-byte letters cut to 2 keep four bytes, so
// no letter is split.
TEST(TruncateChars, CountsCharactersNotBytes) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"abcdef", 3, "abc\xE2\x80\xA6"}, {"abc", 3, "abc"}, {"", 0, ""},
      {"a", 0, "\xE2\x80\xA6"},         {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::truncate_chars(c.in, c.max), c.out) << c.in;
}

TEST(NowRfc3339, IsUtcWithMillisecondsAndFollowsTheClock) {
  ::setenv("TZ", "America/New_York", 1);
  // The time zone set above is not UTC, so a local time would not pass for the right one. 24
  // characters are the date, the T, the time with three decimals and the Z.
  const std::string real = util::now_rfc3339();
  EXPECT_EQ(real.size(), 24u);
  EXPECT_EQ(real.back(), 'Z');
  test::FixedClock clock;
  EXPECT_EQ(util::now_rfc3339(), "2025-06-01T08:30:15.250Z");
  // 15.250 s plus 0.999 s is 16.249 s, so the milliseconds have to carry into the seconds.
  clock.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(util::now_rfc3339(), "2025-06-01T08:30:16.249Z");
  ::unsetenv("TZ");
}

TEST(NewUuid, IsVersionFourAndInjectable) {
  const std::string id = util::new_uuid();
  // An ASSERT, because the next lines index into the string. Position 14 holds the version digit
  // and position 19 the variant, which is one of 8, 9, a or b.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  test::SequentialIds ids;
  EXPECT_EQ(util::new_uuid(), "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(util::new_uuid(), "00000000-0000-4000-8000-000000000002");
}

// A fork copies the parent's memory, including random bytes already drawn but not yet used. If the
// child went on with that copy, parent and child would hand out the same ids.
TEST(NewUuid, AForkedChildDrawsIdsOfItsOwn) {
  (void)util::new_uuid();  // the parent's block is drawn before the fork
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through the pipe and leaves with _exit, so it neither runs the remaining
  // tests nor flushes output buffers copied from the parent.
  if (child == 0) {
    const std::string id = util::new_uuid();
    const auto written = ::write(fds[1], id.data(), id.size());
    ::_exit(written == static_cast<ssize_t>(id.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string from_child(36, '\0');
  std::size_t got = 0;
  // A read may deliver less than asked for, so the loop gathers until 36 bytes are there. The
  // parent has closed its own write end, so a child that dies early ends the loop instead of
  // blocking it.
  for (ssize_t n; got < from_child.size() && (n = ::read(fds[0], from_child.data() + got, from_child.size() - got)) > 0;)
    got += static_cast<std::size_t>(n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(got, 36u);
  // This is the parent's first id after the fork, so it is the one that would match the child's if
  // both used the same block.
  EXPECT_NE(from_child, util::new_uuid());
}

TEST(LossyUtf8, ReplacesInvalidSequences) {
  // The literal is split because "b" is a hex digit and would otherwise become part of the escape.
  EXPECT_EQ(util::lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(util::lossy_utf8("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(util::lossy_utf8("\xE2\x80"), "\xEF\xBF\xBD");
  // Runs of valid text around bad bytes, each bad sequence one U+FFFD.
  const std::pair<std::string_view, std::string_view> runs[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE"},
      {"ab\xFF\xFE" "cd", "ab\xEF\xBF\xBD\xEF\xBF\xBD" "cd"},
      {"\xFF" "abc", "\xEF\xBF\xBD" "abc"},
      {"abc\xE2\x82", "abc\xEF\xBF\xBD"},
      {"x\xE2\x82y\xC3\xA9", "x\xEF\xBF\xBDy\xC3\xA9"},
      {"\xED\xA0\x80z", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
  };
  // A sequence cut short, such as E2 82, gives one replacement for both bytes. ED A0 80 would
  // encode a surrogate, and as A0 may not follow ED, each of its three bytes is replaced
  // separately.
  for (const auto& [in, want] : runs) EXPECT_EQ(util::lossy_utf8(in), want) << in;
}

TEST(EscapeControl, KeepsTheTextOnOneLineAndEveryOtherCharacterAsItWas) {
  struct Case {
    std::string in, out;
  };
  // The row with the zero byte passes its length of 7, since a string built from the bare literal
  // would end at "nul". Invalid bytes are kept as they are, unlike in lossy_utf8: a C2 followed by
  // a space is no C1 control.
  const Case cases[] = {
      {"plain text, \"quoted\" and \xC3\xA9", "plain text, \"quoted\" and \xC3\xA9"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"back\\slash\\n", "back\\\\slash\\\\n"},  // a literal "\n" stays apart from a line feed
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"\x1b[2J\x7f", "\\u001b[2J\\u007f"},
      {"next\xC2\x85line \xC2\x9f \xC2\xA0", "next\\u0085line \\u009f \xC2\xA0"},  // C1; no-break space stays
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9 dash\xE2\x80\x94", "ls\\u2028ps\\u2029 dash\xE2\x80\x94"},
      {"broken \xFF\xC2 end\xE2\x80", "broken \xFF\xC2 end\xE2\x80"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string escaped = util::escape_control(c.in);
    EXPECT_EQ(escaped, c.out) << c.in;
    // The cast is needed where char is signed: bytes from 0x80 up would be negative there and
    // would pass for control characters.
    for (const char ch : escaped) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << c.in;
  }
}

}  // namespace
}  // namespace zelvador
