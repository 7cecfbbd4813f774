/*
 * Checks the line diff against fixed expectations and then against the git command run on the same
 * texts. For that comparison both diffs are reduced to one small record of changed line numbers
 * and hunk count, ours from the diff's own structure and git's by parsing its printed output, so
 * line text and header style do not matter. No project or database is needed, just a temporary
 * folder for git's two input files.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "changeset/changeset.hpp"
#include "support/temp_dir.hpp"

namespace zelvador::changeset {
namespace {

std::string numbered(int from, int to, const std::string& suffix = "\n") {
  std::string out;
  for (int i = from; i <= to; ++i) out += fmt::format("line {}{}", i, suffix);
  return out;
}

std::vector<std::string> headers(const FileDiff& d) {
  std::vector<std::string> out;
  for (const auto& h : d.hunks) out.push_back(h.header);
  return out;
}

TEST(DiffTexts, HunkHeadersAndCounts) {
  std::string twenty = numbered(1, 20);
  std::string line10 = twenty;
  line10.replace(line10.find("line 10\n"), 8, "LINE 10\n");
  std::string gap6 = twenty, gap7 = twenty;
  gap6.replace(gap6.find("line 3\n"), 7, "x\n");
  gap6.replace(gap6.find("line 10\n"), 8, "y\n");
  gap7.replace(gap7.find("line 3\n"), 7, "x\n");
  gap7.replace(gap7.find("line 11\n"), 8, "y\n");
  struct Case {
    const char* name;
    std::string old_text, new_text;
    std::vector<std::string> headers;
    std::uint64_t additions, deletions;
  };
  // An empty side has start 1 and count 0. Line breaks take part in the comparison, so a last line
  // gaining its break is one removal and one addition. A lone carriage return also ends a line,
  // which makes the last case three lines long.
  const Case cases[] = {
      {"new three-line file", "", "a\nb\nc", {"@@ -1,0 +1,3 @@"}, 3, 0},
      {"deleted five-line file", "1\n2\n3\n4\n5\n", "", {"@@ -1,5 +1,0 @@"}, 0, 5},
      {"identical", twenty, twenty, {}, 0, 0},
      {"both empty", "", "", {}, 0, 0},
      {"one line in the middle", twenty, line10, {"@@ -7,7 +7,7 @@"}, 1, 1},
      {"changes six lines apart share a hunk", twenty, gap6, {"@@ -1,13 +1,13 @@"}, 2, 2},
      {"changes seven lines apart split", twenty, gap7, {"@@ -1,6 +1,6 @@", "@@ -8,7 +8,7 @@"}, 2, 2},
      {"last line gains its break", "a\nb", "a\nb\n", {"@@ -1,2 +1,2 @@"}, 1, 1},
      {"line endings only", "a\r\nb\r\n", "a\nb\n", {"@@ -1,2 +1,2 @@"}, 2, 2},
      {"lone carriage returns", "a\rb\rc", "a\rB\rc", {"@@ -1,3 +1,3 @@"}, 1, 1},
  };
  for (const auto& c : cases) {
    const FileDiff d = diff_texts(c.old_text, c.new_text);
    EXPECT_EQ(headers(d), c.headers) << c.name;
    EXPECT_EQ(d.additions, c.additions) << c.name;
    EXPECT_EQ(d.deletions, c.deletions) << c.name;
  }
}

TEST(DiffTexts, LinesAreNumberedAndTrimmed) {
  const FileDiff d = diff_texts("keep\r\nold\r\n\r\n", "keep\r\nnew\n\r\n");
  ASSERT_EQ(d.hunks.size(), 1u);
  const std::vector<DiffLine> want{
      {DiffLineKind::Context, 1, 1, "keep"},
      {DiffLineKind::Remove, 2, std::nullopt, "old"},
      {DiffLineKind::Add, std::nullopt, 2, "new"},
      {DiffLineKind::Context, 3, 3, ""},
  };
  EXPECT_EQ(d.hunks[0].lines, want);

  // A replacement lists all its removed lines before its added ones.
  const FileDiff r = diff_texts("a\nb\nc\nd\n", "a\nB\nC\nd\n");
  std::vector<DiffLineKind> kinds;
  for (const auto& l : r.hunks.at(0).lines) kinds.push_back(l.kind);
  EXPECT_EQ(kinds, (std::vector<DiffLineKind>{DiffLineKind::Context, DiffLineKind::Remove, DiffLineKind::Remove,
                                               DiffLineKind::Add, DiffLineKind::Add, DiffLineKind::Context}));
}

TEST(DiffFileChange, KindsAndStudioLabels) {
  // A delete is diffed against nothing, so the new content given here adds no lines.
  const FileDiff del = diff_file_change(
      {.kind = FileChangeKind::Delete, .path = "a.lua", .old_content = "x\ny\n", .new_content = "ignored\n"});
  EXPECT_EQ(del.deletions, 2u);
  EXPECT_EQ(del.additions, 0u);
  EXPECT_EQ(del.path, "a.lua");

  const FileDiff create = diff_file_change({.kind = FileChangeKind::Create, .path = "n.lua", .reason = "why"});
  EXPECT_TRUE(create.hunks.empty());
  EXPECT_EQ(create.reason, "why");

  // The dash depends on whether a reason is present, not on its text: an empty one still adds it,
  // an absent one does not.
  const std::pair<std::optional<std::string>, std::string> labels[] = {
      {"fix jump", "MainScript \u00b7 Script in Roblox Studio \u2014 fix jump"},
      {std::nullopt, "MainScript \u00b7 Script in Roblox Studio"},
      {"", "MainScript \u00b7 Script in Roblox Studio \u2014 "},
  };
  for (const auto& [reason, label] : labels) {
    const FileDiff d = diff_studio_change({.name = "MainScript",
                                           .class_name = "Script",
                                           .path = "game.ServerScriptService.MainScript",
                                           .original_source = "a\n",
                                           .proposed_source = "b\n",
                                           .reason = reason});
    EXPECT_EQ(d.reason, label);
    EXPECT_EQ(d.kind, FileChangeKind::Modify);
    EXPECT_EQ(d.path, "game.ServerScriptService.MainScript");
  }
}

// Removed old line numbers and added new line numbers, as git reports them.
struct Changed {
  std::set<std::uint64_t> removed, added;
  std::size_t hunks = 0;
  bool operator==(const Changed&) const = default;
};

Changed ours(const std::string& a, const std::string& b) {
  Changed c;
  const FileDiff d = diff_texts(a, b);
  c.hunks = d.hunks.size();
  for (const auto& h : d.hunks) {
    for (const auto& l : h.lines) {
      if (l.kind == DiffLineKind::Remove) c.removed.insert(*l.old_line);
      if (l.kind == DiffLineKind::Add) c.added.insert(*l.new_line);
    }
  }
  return c;
}

std::optional<Changed> gits(const test::TempDir& dir, const std::string& a, const std::string& b) {
  const auto pa = dir.write("a.txt", a), pb = dir.write("b.txt", b);
  // Three context lines make hunks split as ours do. The other options ask for the smallest diff
  // and keep colour, pager and external diff tools out of the parsed output.
  const std::string cmd = fmt::format("git --no-pager diff --no-index --minimal --no-color --no-ext-diff -U3 '{}' '{}'",
                                      pa.string(), pb.string());
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // git exits with 1 when the files differ, so a nonzero exit status is not treated as a failure
  // here.
  if (pclose(pipe) == -1) return std::nullopt;
  Changed c;
  std::uint64_t old_no = 0, new_no = 0;
  // The file header lines start with --- and +++ and would pass for changes, so nothing is counted
  // until the first @@ line.
  bool in_hunk = false;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("@@ ", 0) == 0) {
      unsigned long os = 0, ns = 0;
      std::sscanf(line.c_str(), "@@ -%lu", &os);
      std::sscanf(line.c_str() + line.find('+'), "+%lu", &ns);
      // git counts an empty side from 0; start numbering at the next line.
      old_no = line.find(",0 +") != std::string::npos ? os + 1 : os;
      new_no = line.find(",0 @@") != std::string::npos ? ns + 1 : ns;
      in_hunk = true;
      ++c.hunks;
    } else if (in_hunk && !line.empty() && line[0] == '-') {
      // A removal advances the old number alone, an addition the new one, and context both, which
      // keeps each number in step with its file.
      c.removed.insert(old_no++);
    } else if (in_hunk && !line.empty() && line[0] == '+') {
      c.added.insert(new_no++);
    } else if (in_hunk && !line.empty() && line[0] == ' ') {
      ++old_no;
      ++new_no;
    }
  }
  return c;
}

TEST(DiffTexts, AgreesWithGitOnChangedLines) {
  if (std::system("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
  std::string long_a, long_b;
  for (int i = 0; i < 300; ++i) {
    long_a += fmt::format("fn{}()\n", i);
    // Skipping first means a removed line is not also changed or preceded by an insertion. Early
    // on, 5 is removed, 7 changed and new9 inserted, near enough to share a hunk.
    if (i % 37 == 5) continue;                       // removed
    if (i % 41 == 9) long_b += fmt::format("new{}()\n", i);  // inserted before
    long_b += i % 53 == 7 ? fmt::format("changed{}()\n", i) : fmt::format("fn{}()\n", i);
  }
  // No line repeats within a text and shared lines keep their order, so there is one smallest diff
  // and the line sets can be compared exactly.
  const std::pair<std::string, std::string> pairs[] = {
      {numbered(1, 10), numbered(1, 10) + "line 11\n"},
      {numbered(1, 10), numbered(3, 10)},
      {numbered(1, 30), numbered(1, 12) + "inserted\n" + numbered(13, 30)},
      {numbered(1, 30), numbered(1, 4) + numbered(9, 22) + "x\ny\n" + numbered(23, 30)},
      {"a\nb\nc\nd\ne\nf\n", "a\nc\nd\nf\ng\n"},
      {numbered(1, 5), "zero\n" + numbered(1, 2) + numbered(4, 5) + "six\n"},
      {"", numbered(1, 4)},
      {numbered(1, 4), ""},
      {long_a, long_b},
  };
  test::TempDir dir;
  for (const auto& [a, b] : pairs) {
    const auto g = gits(dir, a, b);
    ASSERT_TRUE(g);
    EXPECT_EQ(ours(a, b), *g) << "old:\n" << a << "new:\n" << b;
  }
}

}  // namespace
}  // namespace zelvador::changeset
