/*
 * Checks listing and search against real files in a temporary folder: which entries count, in what
 * order, and where the caps fall. Results are flattened to plain strings by `paths` and `render`,
 * so one comparison covers content and order alike. Where a fixed list would be too long or would
 * depend on the disk, the expected value comes from a simple sequential model run over the same
 * folder. The search model itself relies on `list_files` and `read_text`, so a fault there shows
 * in the listing tests and not in the comparison with it. The last test needs no disk: it checks
 * how task scope entries cover a path.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "engine/engine.hpp"
#include "workspace/workspace.hpp"
#include "workspace/fixture.hpp"
#include "workspace/lower.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador {
namespace {

using workspace_test::open;

namespace fs = std::filesystem;

// The listing's order is kept as it came, never sorted here, so callers that compare the result
// also check the order.
std::vector<std::string> paths(const Workspace& ws) {
  std::vector<std::string> out;
  const auto files = ws.list_files();
  EXPECT_TRUE(files);
  for (const auto& f : *files) out.push_back(f.path);
  return out;
}

TEST(ListFiles, KeepsWhatTheGuardAllowsInByteOrder) {
  test::TempDir dir;
  // The names differ from allowed ones in small ways: `node_modules` is left out but
  // `Node_Modules` is kept, while `.Git` is left out in spite of its capital. `aux.lua`, `notes.`
  // and `what?.lua` are names Windows cannot hold as they are.
  for (const char* p : {"B.lua", "a.lua", "a/b.lua", "a-b.lua", "node_modules/x/index.js", "Node_Modules/x.js",
                        ".Git/config", ".env", "aux.lua", "notes.", "src/aux/x.lua", "Packages/p.lua", "build.log",
                        "what?.lua"})
    dir.write(p, "12345");
  // If links were followed, `linked/b.lua` and `file-link.lua` would join the list expected below.
  fs::create_directory_symlink(dir.path() / "a", dir.path() / "linked");
  fs::create_symlink(dir.path() / "B.lua", dir.path() / "file-link.lua");
  Workspace ws = open(dir);
  // Byte order compares whole paths: capitals come before small letters, and `-` (0x2D), `.`
  // (0x2E), `/` (0x2F) put `a-b.lua` before `a.lua` before `a/b.lua`. Sorting folder by folder
  // could give another order.
  EXPECT_EQ(paths(ws), (std::vector<std::string>{"B.lua", "Node_Modules/x.js", "a-b.lua", "a.lua", "a/b.lua"}));
  EXPECT_EQ(ws.list_files().value().front().size, 5u);
}

// A git worktree's or submodule's `.git` is a file that names the
// repository's folder: it is git's, as a `.git` folder is, so it is neither
// listed, searched nor read.
TEST(ListFiles, LeavesOutAGitFileAsItLeavesOutTheGitFolder) {
  test::TempDir dir;
  dir.write(".git", "gitdir: /home/me/castle/.git/worktrees/castle-wt\n");
  // A second one, nested and in capitals, shows that neither depth nor letter case lets it
  // through.
  dir.write("libs/physics/.GIT", "gitdir: ../../.git/modules/physics\n");
  dir.write("libs/physics/init.lua", "return {} -- gitdir");
  dir.write("src/main.lua", "print('gitdir')");
  Workspace ws = open(dir);
  EXPECT_EQ(paths(ws), (std::vector<std::string>{"libs/physics/init.lua", "src/main.lua"}));
  // The word stands in all four files, so two hits mean the git files were passed over and not
  // merely without a match.
  const auto hits = ws.search("gitdir", 50);
  ASSERT_TRUE(hits);
  std::vector<std::string> found;
  for (const auto& h : *hits) found.push_back(h.path);
  EXPECT_EQ(found, (std::vector<std::string>{"libs/physics/init.lua", "src/main.lua"}));
  for (const std::string rel : {".git", "libs/physics/.GIT"}) {
    const auto read = ws.resolve(rel, AccessMode::Read);
    ASSERT_FALSE(read) << rel;
    EXPECT_EQ(read.error().message(), "access to this path is not allowed: " + rel + " (protected file)");
  }
}

// An entry whose name is not UTF-8 cannot be named as it is: the listing
// and the search leave it out (a folder with what it holds) and give its
// path, while every other file is listed and found as ever.
TEST(ListFiles, LeavesOutANameThatIsNotUtf8AndSaysWhichWithoutAlteringTheRest) {
  test::TempDir dir;
  // 0xFF occurs nowhere in UTF-8, 0xC3 opens a two-byte sequence that the name then breaks off,
  // and ED A0 80 would encode a surrogate, which UTF-8 forbids. EF BF BD is valid: it is U+FFFD
  // itself, which a lossy conversion would also produce, so the two must not be confused.
  for (const char* p : {"a.lua", "src/odd\xFF.lua", "src/ok.lua", "bad\xC3/inner.lua", "src/\xEF\xBF\xBD.lua",
                        "src/\xED\xA0\x80.lua"})
    dir.write(p, "needle");
  Workspace ws = open(dir);
  std::vector<std::string> left;
  const auto files = ws.list_files(nullptr, &left);
  ASSERT_TRUE(files);
  std::vector<std::string> listed;
  for (const auto& f : *files) listed.push_back(f.path);
  // A name that holds U+FFFD itself is UTF-8 and listed as it is.
  EXPECT_EQ(listed, (std::vector<std::string>{"a.lua", "src/ok.lua", "src/\xEF\xBF\xBD.lua"}));
  // The folder stands once for all it holds: `inner.lua` is not named. The raw bytes come back
  // unaltered, in byte order.
  EXPECT_EQ(left, (std::vector<std::string>{"bad\xC3", "src/odd\xFF.lua", "src/\xED\xA0\x80.lua"}));

  std::vector<std::string> unsearched;
  const auto hits = ws.search("needle", 50, nullptr, &unsearched);
  ASSERT_TRUE(hits);
  std::vector<std::string> found;
  for (const auto& h : *hits) found.push_back(h.path);
  EXPECT_EQ(found, (std::vector<std::string>{"a.lua", "src/ok.lua", "src/\xEF\xBF\xBD.lua"}));
  EXPECT_EQ(unsearched, left);
}

// The first 20,000 files of a walk on one thread, depth first, each folder
// in the file system's order.
std::vector<std::string> first_files_depth_first(const fs::path& root) {
  // Sorting comes after the cut, since the walk order decides which files are kept and byte order
  // only how they are shown. Sorting first would choose other files.
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator() && out.size() < 20'000;
       ++it)
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ListFiles, StopsAtTheCapKeepingTheFilesOfTheWalkOrderAndSaysSo) {
  test::TempDir dir;
  // Folders of uneven depth and size, so that the threads finish them out of order.
  for (int d = 0; d < 25; ++d) {
    const fs::path folder = dir.path() / std::to_string(d) / (d % 3 == 0 ? "deep/er" : "");
    fs::create_directories(folder);
    // Twelve odd folders of 1,400 and thirteen even ones of 600 make 24,600 files, well past the
    // cap of 20,000.
    for (int f = 0; f < (d % 2 ? 1400 : 600); ++f) std::ofstream(folder / (std::to_string(f) + ".lua"));
  }
  dir.write("7/needle.lua", "a Needle here");
  Workspace ws = open(dir);
  bool cut = false;
  const auto files = ws.list_files(&cut).value();
  EXPECT_TRUE(cut);
  std::vector<std::string> list;
  for (const auto& f : files) list.push_back(f.path);
  EXPECT_EQ(list, first_files_depth_first(dir.path()));
  // Whether folder 7 falls within the cap depends on the file system's order, so the expected
  // count follows the listing: one path hit and one line hit if the file was kept, none if not.
  const bool kept = std::ranges::find(list, "7/needle.lua") != list.end();
  bool search_cut = false;
  EXPECT_EQ(ws.search("needle", 200, &search_cut).value().size(), kept ? 2u : 0u);
  EXPECT_TRUE(search_cut);

  // Exactly the cap is not cut.
  test::TempDir whole;
  for (int f = 0; f < 20'000; ++f) whole.write(fmt::format("d{}/{}.lua", f % 7, f), "");
  Workspace all = open(whole);
  // `cut` is still true from the first listing, so the check below also shows that a complete
  // listing sets it back to false.
  EXPECT_EQ(all.list_files(&cut).value().size(), 20'000u);
  EXPECT_FALSE(cut);
}

std::vector<std::string> render(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.path + ":" + (h.line ? std::to_string(*h.line) : "-") + ":" + h.preview);
  return out;
}

TEST(Search, PathHitsThenLineHitsTrimmedAndCut) {
  test::TempDir dir;
  dir.write("src/shop.lua", "local Shop = {}\r\n   local x = 1 -- SHOP\r\nreturn Shop");
  // The match begins at the 500th character, far past the preview's 160. The line is still a hit,
  // and its preview is cut from the start of the line, not centred on the match.
  dir.write("src/long.lua", std::string(500, 's') + "hop\n");
  dir.write("src/big.lua", "shop\n" + std::string(300 * 1024, 'x'));
  // The explicit length keeps the NUL in the file; without it the string would end before it. The
  // content then gives no hit although it starts with the word.
  dir.write("src/bin.lua", std::string("shop\0", 5));
  dir.write("src/other.lua", "nothing here\n");
  Workspace ws = open(dir);
  const std::string cut = std::string(160, 's') + "\xE2\x80\xA6";
  EXPECT_EQ(render(ws.search("  Shop ", 200).value()),
            (std::vector<std::string>{"src/long.lua:1:" + cut, "src/shop.lua:-:src/shop.lua",
                                      "src/shop.lua:1:local Shop = {}", "src/shop.lua:2:local x = 1 -- SHOP",
                                      "src/shop.lua:3:return Shop"}));
  EXPECT_EQ(codec::write_json(ws.search("local x", 200).value()),
            R"([{"path":"src/shop.lua","line":2,"preview":"local x = 1 -- SHOP"}])");
  EXPECT_EQ(codec::write_json(ws.search("shop.lua", 200).value()),
            R"([{"path":"src/shop.lua","line":null,"preview":"src/shop.lua"}])");
  EXPECT_TRUE(ws.search("   ", 200).value().empty());
  // Lines are matched one at a time, so a query that spans a line break finds nothing.
  EXPECT_TRUE(ws.search("here\nnothing", 200).value().empty());
  // The size limit leaves out a file's content, not its name.
  EXPECT_EQ(render(ws.search("BIG", 200).value()), std::vector<std::string>{"src/big.lua:-:src/big.lua"});
}

// The search as the guard's own steps give it: the listing, each file read
// through read_text when no larger than the search's size, each line
// lower-cased whole and searched.
std::vector<std::string> search_by_the_book(const Workspace& ws, std::string_view query, std::size_t limit) {
  // Trimming comes first, so a query of white space alone becomes empty and returns no hits; an
  // empty needle would otherwise match every line.
  const std::string needle = workspace::to_lower(trim_white_space(query));
  std::vector<std::string> out;
  if (needle.empty()) return out;
  const auto listed = ws.list_files().value();
  for (const auto& f : listed) {
    if (workspace::to_lower(f.path).find(needle) != std::string::npos) out.push_back(f.path + ":-:" + f.path);
    if (f.size > kSearchSizeLimit) continue;
    auto text = ws.read_text(f.path);
    // A file that cannot be read as text keeps the path hit already added above.
    if (!text) continue;
    std::string_view rest = *text;
    for (std::uint64_t n = 1; !rest.empty() && out.size() < limit; ++n) {
      const auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      // A carriage return goes only as part of a line ending; one at the end of an unterminated
      // last line stays in the text that is matched.
      if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      if (workspace::to_lower(line).find(needle) != std::string::npos)
        out.push_back(fmt::format("{}:{}:{}", f.path, n, util::truncate_chars(trim_white_space(line), kPreviewChars)));
      // After a final newline `rest` is empty and the loop ends, so no extra empty line is
      // counted.
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    if (out.size() >= limit) break;
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

TEST(Search, FindsWhatTheGuardsOwnStepsFind) {
  test::TempDir dir;
  // The two limit files differ by one byte: 4 + (limit - 4) is exactly the limit and is searched,
  // one more is not. On Linux a backslash is an ordinary character in a name, so `a\b key.lua` and
  // `a/b key.lua` are separate files that must not be merged.
  std::vector<std::pair<std::string, std::string>> files = {
      {"src/Mixed.lua", "local KEY = 1\r\n  key2 = KeY\r\nnone\n"},
      {"src/bom.lua", "\xEF\xBB\xBFkey at the start\n"},
      {"src/utf8.lua", "\xC3\x89t\xC3\xA9 key \xE2\x9C\x93\nK\xC3\x89Y\n"},
      {"src/at-limit.lua", "key\n" + std::string(kSearchSizeLimit - 4, 'x')},
      {"src/past-limit.lua", "key\n" + std::string(kSearchSizeLimit - 3, 'x')},
      {"src/binary.lua", std::string("key\0", 4)},
      {"src/no-newline.lua", "the last line has the KEY"},
      {" lead key.lua", "key in a file whose name starts with a space\n"},
      {"a\\b key.lua", "key in a file whose name holds a backslash\n"},
      {"a/b key.lua", "key beside it\n"},
      {"keys/deep/er/k.lua", std::string(3, '\n') + "   KEY   \n"},
  };
  for (int i = 0; i < 150; ++i) files.emplace_back(fmt::format("many/f{}.lua", i), i % 3 ? "nothing\n" : "a key\n");
  for (const auto& [path, body] : files) dir.write(path, body);
  fs::create_directory_symlink(dir.path() / "src", dir.path() / "linked");
  fs::create_symlink(dir.path() / "src" / "Mixed.lua", dir.path() / "key-link.lua");
  Workspace ws = open(dir);
  // The matches number far fewer than 200, so the first limit cuts nothing, while 7 and 1 stop the
  // search early.
  for (const std::size_t limit : {std::size_t{200}, std::size_t{7}, std::size_t{1}}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(render(ws.search(" Key ", limit).value()), search_by_the_book(ws, " Key ", limit));
    EXPECT_EQ(render(ws.search("k\xC3\xa9y", limit).value()), search_by_the_book(ws, "k\xC3\xa9y", limit));
  }
  // Keeps the comparisons above from passing on two empty results; the `many` folder alone gives
  // 50 hits.
  EXPECT_GT(search_by_the_book(ws, "key", 200).size(), 60u);
}

TEST(Search, StopsAtTheLimit) {
  test::TempDir dir;
  for (int i = 0; i < 300; ++i) dir.write(fmt::format("f{:03}.lua", i), "needle\nneedle\n");
  Workspace ws = open(dir);
  const auto hits = ws.search("needle", 200).value();
  ASSERT_EQ(hits.size(), 200u);
  // Two hits a file make 200 hits out of the first 100 files, f000 to f099, ending on the second
  // line of the last.
  EXPECT_EQ(hits.back().path, "f099.lua");
  EXPECT_EQ(hits.back().line, 2u);
  // Non-ASCII text is lower-cased in full before matching.
  dir.write("\xC3\x89t\xC3\xA9.lua", "\xC3\x89T\xC3\x89\n");
  Workspace ws2 = open(dir);
  EXPECT_EQ(render(ws2.search("\xC3\xA9t\xC3\xA9", 5).value()),
            (std::vector<std::string>{"\xC3\x89t\xC3\xA9.lua:-:\xC3\x89t\xC3\xA9.lua", "\xC3\x89t\xC3\xA9.lua:1:\xC3\x89T\xC3\x89"}));
}

TEST(Search, ManyFilesKeepTheListingOrderAndTheLimit) {
  // Enough files to be searched on several threads; path hits and line hits
  // spread unevenly, so a merge out of order or past the limit shows.
  test::TempDir dir;
  std::vector<std::string> expected;
  // Of 400 files, 37 have the word in their name and 58 hold two matching lines, 153 hits in all.
  // The `f` names sort before the `needle` names, so the path hits come late in the list.
  for (int i = 0; i < 400; ++i) {
    const std::string name = fmt::format("src/{}{:03}.lua", i % 11 == 0 ? "needle" : "f", i);
    std::string body = "local a = 1\n";
    if (i % 7 == 0) body += "-- Needle here\nlocal needle = 2\n";
    dir.write(name, body);
  }
  Workspace ws = open(dir);
  const auto files = ws.list_files().value();
  for (const auto& f : files) {
    if (f.path.find("needle") != std::string::npos) expected.push_back(f.path + ":-:" + f.path);
    auto text = ws.read_text(f.path).value();
    if (text.find("Needle here") != std::string::npos) {
      expected.push_back(f.path + ":2:-- Needle here");
      expected.push_back(f.path + ":3:local needle = 2");
    }
  }
  // 37 is odd and the first hits come in pairs, so that limit falls between the two lines of one
  // file; 1000 lets all 153 through.
  for (const std::size_t limit : {std::size_t{1}, std::size_t{37}, std::size_t{1000}}) {
    // Threads may finish in a different order from run to run, so the same search is repeated.
    for (int round = 0; round < 3; ++round) {
      const auto hits = render(ws.search("needle", limit).value());
      const std::size_t n = std::min(limit, expected.size());
      EXPECT_EQ(hits, std::vector<std::string>(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(n)))
          << "limit " << limit;
    }
  }
}

}  // namespace
}  // namespace zelvador

namespace zelvador {
namespace {

TEST(OutsideTaskScope, CoversByEqualityGlobOrDottedName) {
  // A plain entry covers its own path and that path followed by a dot, so `src/Shop` takes in
  // `src/Shop.server.luau` but neither `src/ShopUI.lua` nor `src/Shop/Main.lua`. The unclosed
  // bracket makes no valid glob: that entry still covers by its literal text, and `lib/b` stays
  // outside.
  const std::vector<std::string> entries = {"src/Shop", "src/Shared/**", "lib/[bad"};
  const std::pair<std::string, bool> cases[] = {
      {"src/Shop", false},           {"src/Shop.server.luau", false}, {"src/Shared/Util.lua", false},
      {"src/ShopUI.lua", true},      {"src/Shop/Main.lua", true},     {"lib/[bad", false},
      {"lib/[bad.lua", false},       {"lib/b", true},
  };
  for (const auto& [path, outside] : cases) EXPECT_EQ(outside_task_scope(entries, path), outside) << path;
  // With no entries nothing is covered: an empty list does not mean unlimited scope.
  EXPECT_TRUE(outside_task_scope({}, "src/Shop"));
}

}  // namespace
}  // namespace zelvador
