// The ignore rules checked against git itself: the walk of a fixture tree
// must list exactly what `git ls-files --others` lists under the same rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "compiler.hpp"
#include "support/temp_dir.hpp"
#include "workspace/gitignore.hpp"
#include "engine/engine.hpp"
#include "workspace/workspace.hpp"
#include "support/workspace_at.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;

const char* const kTree[] = {
    "src/main.lua",        "src/util/helper.lua",  "src/util/helper_test.lua", "src/a/b/c/deep_test.lua",
    "build/out.o",         "build/keep.txt",       "sub/build/kept.o",         "docs/readme.md",
    "docs/notes.tmp",      "docs/deep/a.tmp",      "keep.tmp",                 "other.tmp",
    "logs/today.txt",      "a/logs/x.txt",         "logs.txt",                 "foo/bar",
    "foo/x/y/bar",         "foo/bar.txt",          "#hash.txt",                "!bang.txt",
    "data1.csv",           "data2.csv",            "dataA.csv",                "Packages/x.lua",
    "lib/Packages/y.lua",  "ServerPackages/y.lua", "sourcemap.json",           "place.rbxl",
    "place.rbxl.lock",     "node_modules/a/b.js",  "target/t",                 ".vscode/s.json",
    "app.log",             "x/Thumbs.db",          ".DS_Store",                "lib/Node_Modules/x.js",
    "assets/img.PNG",      "assets/img.png",       "assets/icon.jpg",          "nested/deep/very/file.lua",
    "nested/file.lua",     "only",                 "dir/only/inside.txt",      "trail.txt",
    "q/a1.txt",            "q/ab.txt",             "br[acket.txt",             "star*.txt",
    "keep/me/not.md",      "keep/me/yes.md",       "crlf.bin",                 "x/y/z/anchored.txt",
    "anchored.txt",
};

const char* const kGitignore =
    "# a comment\n"
    "*.tmp\n"
    "!keep.tmp\n"
    "/build/\n"
    "!build/keep.txt\n"
    "logs/\n"
    "foo/**/bar\n"
    "data[0-9].csv\n"
    "\\#hash.txt\n"
    "\\!bang.txt\n"
    "*.png\n"
    "only/\n"
    "src/**/*_test.lua\n"
    "docs/deep/\n"
    "trail.txt   \n"
    "q/a?.txt\n"
    "star\\*.txt\n"
    "crlf.bin\r\n"
    "/anchored.txt\n"
    "keep/*/\n"
    "!keep/me/\n"
    "keep/me/not.md\n";

const char* const kZelvadorignore =
    "!docs/deep/a.tmp\n"
    "*.PNG\n"
    "!data1.csv\n"
    "nested/**/file.lua\n"
    "[!a-z]*.jpg\n"
    "!sourcemap.json\n";

const char* const kProtected[] = {".zelvador/",
                                  ".git/",
                                  ".env",
                                  ".env.*",
                                  "*.pem",
                                  "*.key",
                                  "*.p12",
                                  "*.pfx",
                                  "id_rsa*",
                                  "id_ecdsa*",
                                  "id_ed25519*",
                                  ".npmrc",
                                  ".pypirc",
                                  ".pgpass",
                                  "**/.m2/settings.xml",
                                  "**/.gradle/gradle.properties",
                                  "**/.config/gh/hosts.yml",
                                  "**/.kube/config",
                                  ".terraformrc",
                                  "*.cookie"};
// Git is handed this list as text, but workspace_at gets just the engine's patterns. A rule here
// that the engine lacks has to come from the workspace itself, or the two listings differ.
const char* const kBuiltIn[] = {"node_modules/", "target/", ".vscode/", ".idea/", "*.log", "Thumbs.db", ".DS_Store"};

// Returns what the command wrote to standard output, zero bytes included, or "" if the pipe could
// not be opened. The exit status is dropped, so a caller that needs to know of success appends `&&
// echo ok` and compares the text.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

TEST(IgnoreRules, WalkAgreesWithGit) {
  if (run("git --version").empty()) GTEST_SKIP() << "git is not installed";
  test::TempDir dir;
  test::TempDir rules;
  for (const char* path : kTree) dir.write(path, "x");
  dir.write(".gitignore", kGitignore);
  dir.write(".zelvadorignore", kZelvadorignore);

  // Git sees every rule in one exclude file, in our order of precedence.
  std::string all;
  for (const char* p : kProtected) all += std::string(p) + "\n";
  for (const char* p : kBuiltIn) all += std::string(p) + "\n";
  for (const auto p : engine::make_roblox_engine()->ignore_patterns()) all += std::string(p) + "\n";
  all += kGitignore;
  all += kZelvadorignore;
  const fs::path rules_file = rules.write("all", all);
  const std::string q = "'" + dir.path().string() + "'";
  ASSERT_EQ(run("git -C " + q + " init -q && echo ok"), "ok\n");
  // With -X alone git reads this one rules file and not the .gitignore in the tree, so the rules
  // apply in the order joined above. -z ends each name with a zero byte and leaves it unquoted.
  const std::string listed =
      run("git -C " + q + " -c core.quotepath=off ls-files -z --others -X '" + rules_file.string() + "'");
  std::vector<std::string> want;
  for (std::size_t at = 0; at < listed.size();) {
    const auto end = listed.find('\0', at);
    want.push_back(listed.substr(at, end - at));
    at = end + 1;
  }
  std::sort(want.begin(), want.end());
  // A git call that failed would leave the list empty or short; this floor stops the test from
  // comparing against next to nothing.
  ASSERT_GT(want.size(), 10u);

  auto ws = test::workspace_at(dir.path(), engine::make_roblox_engine()->ignore_patterns());
  ASSERT_TRUE(ws);
  std::vector<std::string> got;
  const auto files = ws->list_files();
  ASSERT_TRUE(files);
  for (const auto& f : *files) got.push_back(f.path);
  // got is not sorted here, so equality also requires list_files to return its paths in the order
  // std::sort gives want.
  EXPECT_EQ(got, want);
}

// Where the rules say more than git shows: case handling and literal `[`.
TEST(IgnoreRules, CaseAndLiteralBracket) {
  workspace::IgnoreMatcher icase(true), exact(false);
  for (auto* m : {&icase, &exact}) {
    ASSERT_TRUE(m->add_line(".git/"));
    ASSERT_TRUE(m->add_line("*.pem"));
    ASSERT_TRUE(m->add_line("br[acket"));
    ASSERT_TRUE(m->add_line("[Ss]hop.lua"));
  }
  struct Case {
    const char* path;
    bool is_dir;
    workspace::Verdict icase, exact;
  };
  using V = workspace::Verdict;
  // The line .git/ ends in a slash and matches folders only, so a plain file named .git gets no
  // verdict even from the matcher that ignores case. [Ss]hop.lua lists two spellings of its first
  // letter; SHOP.lua matches only where case is ignored.
  const Case cases[] = {
      {".Git", true, V::Ignore, V::None},       {".git", false, V::None, V::None},
      {"keys/a.PEM", false, V::Ignore, V::None}, {"br[acket", false, V::Ignore, V::Ignore},
      {"SHOP.lua", false, V::Ignore, V::None},  {"shop.lua", false, V::Ignore, V::Ignore},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(icase.matched(c.path, c.is_dir), c.icase) << c.path;
    EXPECT_EQ(exact.matched(c.path, c.is_dir), c.exact) << c.path;
  }
  // No line names objects or ab. The verdict comes from the parent .GIT, which has to be tried as
  // a folder for .git/ to match it.
  EXPECT_EQ(icase.matched_path_or_parents(".GIT/objects/ab", false), V::Ignore);
}

// Many stars, each free to take any split of a long path: the match must not
// try every combination (it did, and one such line hung the file walk).
TEST(IgnoreRules, ManyStarsStayFast) {
  std::string folders;
  for (int i = 0; i < 40; ++i) folders += "a/";
  std::string stars;
  for (int i = 0; i < 30; ++i) stars += "**/";
  // The final x fits nothing in the path, so a plain backtracking match would try every way of
  // sharing 40 folders among 30 stars before giving up. The matching pattern after it shows that
  // the quick answer is not simply a refusal.
  EXPECT_FALSE(workspace::wildmatch(stars + "x", folders + "b", false));
  EXPECT_TRUE(workspace::wildmatch(stars + "b", folders + "b", false));
  std::string single;
  for (int i = 0; i < 30; ++i) single += "*a";
  EXPECT_FALSE(workspace::wildmatch(single + "x", std::string(60, 'a') + "b", false));
  EXPECT_TRUE(workspace::wildmatch(single + "*b", std::string(60, 'a') + "b", false));
  EXPECT_FALSE(workspace::wildmatch(single + "x", std::string(60, 'a') + "b", false, true));
  // On either side of the point where the star splits give up for the
  // position sets, the verdict is the known one.
  for (std::size_t stars = 1; stars <= 8; ++stars) {
    std::string pattern;
    for (std::size_t i = 0; i < stars; ++i) pattern += "*a";
    pattern += "*b";
    // The counts sit around the least that matches: with two stars the pattern is *a*a*b, which
    // "ab" fails by one letter and "aab" just meets.
    for (const std::size_t n : {stars - 1, stars, 3 * stars, std::size_t{20}})
      for (const char* tail : {"b", "c", "/b"}) {
        const std::string text = std::string(n, 'a') + tail;
        EXPECT_EQ(workspace::wildmatch(pattern, text, false), n >= stars && std::string_view(tail) == "b")
            << pattern << " " << text;
        // The last argument lets a star cross a slash, so the tail "/b" matches here although it
        // failed in the check before; "c" fails both ways.
        EXPECT_EQ(workspace::wildmatch(pattern, text, false, true), n >= stars && std::string_view(tail) != "c")
            << pattern << " " << text;
      }
  }
  // The match by position sets, which the long cases fall back on, agrees
  // with the match by star splits on the short ones.
  const char* const patterns[] = {"a*", "*a", "a/**/b", "**/b", "a/**", "*/b", "a?b", "[ab]*", "[!a]/*", "a\\*",
                                  "**", "a**b", "\\[a]", "[a", "*.[Ll]ua", "**/x/**/y"};
  const char* const texts[] = {"a", "ab", "a/b", "a/x/b", "b", "x/y", "a/x/y/q/y", "a*", "[a]", "x.Lua", "aab", ""};
  // Only agreement is checked, over 16 patterns, 12 texts and both slash modes, 384 comparisons.
  // The texts a* and [a] are there for the escaped patterns, and the empty one for stars that take
  // nothing.
  for (const char* p : patterns)
    for (const char* t : texts)
      for (bool cross : {false, true})
        EXPECT_EQ(workspace::detail::wildmatch_by_sets(p, t, false, cross), workspace::wildmatch(p, t, false, cross))
            << p << " " << t << " " << cross;
}

// A sample of generated lines and paths, each verdict checked against
// `git check-ignore --no-index` (for paths whose folders no line matches, the
// verdict git gives is the path's own).
TEST(IgnoreRules, GeneratedLinesAgreeWithGit) {
  if (run("git --version").empty()) GTEST_SKIP() << "git is not installed";
  test::TempDir repo;
  const std::string q = "'" + repo.path().string() + "'";
  ASSERT_EQ(run("git -C " + q + " init -q && echo ok"), "ok\n");
  // The fixed start makes every run generate the same lines and paths, so a failure can be
  // repeated. It must not be zero: shifts and exclusive-ors would keep a zero state at zero.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&](std::size_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::size_t>(state % n);
  };
  const std::string_view pieces[] = {"a", "b", "ab", "*", "?", "**/", "/", "[ab]", "[!a]", "[a-c]", "\\*", ".", "x"};
  const std::string_view names[] = {"a", "b", "ab", "ba", "x", "*", "a.b", "aa", "bab"};
  std::size_t compared = 0;
  for (int set = 0; set < 60; ++set) {
    std::string rules;
    workspace::IgnoreMatcher matcher(false);
    for (int line = 0, n = 1 + static_cast<int>(next(4)); line < n; ++line) {
      std::string text = next(5) == 0 ? "!" : "";
      for (std::size_t k = 0, m = 1 + next(4); k < m; ++k) {
        // Stars run together only as a whole `**/` folder part: git strips a
        // line's literal start before matching, so that in its hands `a**/`
        // means `a` then any folders, where the documented rule (and ours)
        // reads it as `a*/`.
        const std::string_view piece = pieces[next(std::size(pieces))];
        if (piece.starts_with('*') && text.ends_with('*')) continue;
        if (piece == "**/" && !text.empty() && text != "!" && !text.ends_with('/')) text += '/';
        text += piece;
      }
      if (text.ends_with('\\') || text == "!" || text.ends_with("/")) text += "a";
      rules += text + "\n";
      ASSERT_TRUE(matcher.add_line(text)) << text;
    }
    std::vector<std::string> paths;
    for (int k = 0; k < 25; ++k) {
      std::string path(names[next(std::size(names))]);
      ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
      for (std::size_t d = next(4); d > 0; --d) path += "/" + std::string(names[next(std::size(names))]);
      ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
      bool folder_matched = false;
      // For a/b/x this asks about a, then a/b. A ! line that matches a folder drops the path as
      // well, since the test is for any verdict but None.
      for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        folder_matched |= matcher.matched(path.substr(0, slash), true) != workspace::Verdict::None;
      if (!folder_matched) paths.push_back(path);
    }
    const fs::path rules_file = repo.write(".git/info/exclude", rules);
    std::string list;
    for (const auto& p : paths) list += p + '\0';
    const fs::path list_file = repo.write("paths", list);
    const std::string out = run("cd " + q + " && git check-ignore --no-index -z -v -n --stdin < paths");
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < out.size();) {
      const auto end = out.find('\0', at);
      fields.push_back(out.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_EQ(fields.size(), 4 * paths.size()) << rules;
    for (std::size_t k = 0; k < paths.size(); ++k) {
      // With -v and -n git answers each path with four fields: source, line number, pattern and
      // path. The source is empty where nothing matched. A match by a ! line is reported too, so
      // the pattern's first character tells Whitelist from Ignore.
      const std::string& source = fields[4 * k];
      const std::string& pattern = fields[4 * k + 2];
      ASSERT_EQ(fields[4 * k + 3], paths[k]);
      const auto want = source.empty()           ? workspace::Verdict::None
                        : pattern.starts_with('!') ? workspace::Verdict::Whitelist
                                                   : workspace::Verdict::Ignore;
      EXPECT_EQ(matcher.matched(paths[k], false), want) << "rules:\n" << rules << "path: " << paths[k];
      ++compared;
    }
  }
  // The folder filter discards paths, so this makes sure that over a third of the 1500 generated
  // ones were really compared.
  EXPECT_GT(compared, 500u);
}

}  // namespace
}  // namespace zelvador
