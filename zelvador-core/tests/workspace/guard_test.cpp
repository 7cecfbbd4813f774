#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "support/other_user.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"
#include "workspace/beneath.hpp"
#include "workspace/state.hpp"
#include "engine/engine.hpp"
#include "workspace/workspace.hpp"
#include "workspace/fixture.hpp"
#include "support/workspace_at.hpp"

namespace zelvador {
namespace {

using workspace_test::error_of;
using workspace_test::open;

namespace fs = std::filesystem;

std::string outcome(const Result<std::string>& r) {
  return r ? "ok " + *r : std::string(r.error().kind_name()) + " " + r.error().message();
}

std::string repeat(std::string_view part, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

TEST(NormalizeRelPath, NormalisesOrRefusesWithTheInputNamed) {
  const std::pair<std::string, std::string> cases[] = {
      {"src\\Server\\Main.server.luau", "ok src/Server/Main.server.luau"},
      {"./src//a.lua", "ok src/a.lua"},
      {"a/./b", "ok a/b"},
      {"  a/b\t", "ok a/b"},
      {"\xE2\x80\x83x", "ok x"},  // an em space is Unicode white space
      {"   ", "invalid empty path"},
      {"./", "invalid empty path"},
      {"C:\\Windows\\win.ini", "path_outside_workspace path is outside the project workspace: C:\\Windows\\win.ini"},
      {"/etc/hosts", "path_outside_workspace path is outside the project workspace: /etc/hosts"},
      {"\\\\server\\share\\x", "path_outside_workspace path is outside the project workspace: \\\\server\\share\\x"},
      {"a:b", "path_outside_workspace path is outside the project workspace: a:b"},
      {"notes.txt:stream", "path_outside_workspace path is outside the project workspace: notes.txt:stream"},
      {"../x", "path_outside_workspace path is outside the project workspace: ../x"},
      {" a/../../x", "path_outside_workspace path is outside the project workspace:  a/../../x"},
      {std::string("a\0b", 3), "path_denied access to this path is not allowed: a\\u0000b (contains a NUL character)"},
      {std::string("/etc\0/x", 7), "path_denied access to this path is not allowed: /etc\\u0000/x (contains a NUL character)"},
      {std::string(256, 'n'), "path_denied access to this path is not allowed: " + std::string(80, 'n') +
                                  "\u2026 (a name longer than the system's limit of 255 bytes)"},
      {"a/" + std::string(255, 'n'), "ok a/" + std::string(255, 'n')},
      {repeat("ab/", 1366), "path_denied access to this path is not allowed: " + repeat("ab/", 26) + "ab\u2026"
                                " (longer than the system's limit of 4095 bytes for a path)"},
      {repeat("./", 2100) + "x", "path_denied access to this path is not allowed: " + repeat("./", 40) +
                                     "\u2026 (longer than the system's limit of 4095 bytes for a path)"},
      {"con.txt", "path_denied access to this path is not allowed: con.txt (invalid file name)"},
      {"Aux", "path_denied access to this path is not allowed: Aux (invalid file name)"},
      {"lpt9.log", "path_denied access to this path is not allowed: lpt9.log (invalid file name)"},
      {"a\\COM1/b.txt", "path_denied access to this path is not allowed: a\\COM1/b.txt (invalid file name)"},
      {"console.txt", "ok console.txt"},
      {"COM0", "ok COM0"},
      {"lpt10", "ok lpt10"},
      {"notes.", "path_denied access to this path is not allowed: notes. (invalid file name)"},
      {"a /b", "path_denied access to this path is not allowed: a /b (invalid file name)"},
      {"what?.lua", "path_denied access to this path is not allowed: what?.lua (invalid file name)"},
      {"a|b", "path_denied access to this path is not allowed: a|b (invalid file name)"},
      {"bell\x07", "path_denied access to this path is not allowed: bell\x07 (invalid file name)"},
      {"c1\xC2\x85x", "path_denied access to this path is not allowed: c1\xC2\x85x (invalid file name)"},
      {"caf\xC3\xA9.lua", "ok caf\xC3\xA9.lua"},
      {"x\xE2\x80\x83", "ok x"},
      {"\xC2\xA0x", "ok x"},  // a no-break space is white space too
      {"a/", "ok a"},
      {"a//b", "ok a/b"},
      {"a/.", "ok a"},
      {"src/.gitignore", "ok src/.gitignore"},
      {"Com1.lua/x", "path_denied access to this path is not allowed: Com1.lua/x (invalid file name)"},
      {"a/b c/d e.lua", "ok a/b c/d e.lua"},
      {"say \"hi\".lua", "path_denied access to this path is not allowed: say \"hi\".lua (invalid file name)"},
      {"x\x7F", "path_denied access to this path is not allowed: x\x7F (invalid file name)"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(outcome(normalize_rel_path(in)), want) << in;
    // The walk's one-pass test may only say yes where the full one gives the path back as it is.
    if (workspace::already_normalized(in)) {
      EXPECT_EQ(want, "ok " + in) << in;
    }
  }
  for (const std::string& in : std::vector<std::string>{"src/area0/module1/Script3.server.luau", "console.txt", "COM0", "lpt10", ".gitignore",
                               "a/b c/d e.lua", "caf\xC3\xA9.lua", "src/.gitignore", "a/" + std::string(255, 'n')})
    EXPECT_TRUE(workspace::already_normalized(in)) << in;
}

TEST(Resolve, RefusesProtectedIgnoredAndTheIgnoreFileByMode) {
  test::TempDir dir;
  dir.write(".zelvadorignore", "!*.log\n");
  dir.write("sub/.gitignore", "*.lua\n");
  Workspace ws = open(dir);
  struct Case {
    std::string path;
    std::string read, write, restore;  // expected outcome per mode
  };
  const std::string P = "path_denied access to this path is not allowed: ";
  const Case cases[] = {
      {".env", P + ".env (protected file)", P + ".env (protected file)", P + ".env (protected file)"},
      {"config/.ENV.local", P + "config/.ENV.local (protected file)", P + "config/.ENV.local (protected file)",
       P + "config/.ENV.local (protected file)"},
      {"keys/server.PEM", P + "keys/server.PEM (protected file)", P + "keys/server.PEM (protected file)",
       P + "keys/server.PEM (protected file)"},
      {".git/config", P + ".git/config (protected file)", P + ".git/config (protected file)",
       P + ".git/config (protected file)"},
      {".Zelvador/project.json", P + ".Zelvador/project.json (protected file)",
       P + ".Zelvador/project.json (protected file)", P + ".Zelvador/project.json (protected file)"},
      {".environment", "ok", "ok", "ok"},
      {"node_modules/x/index.js", P + "node_modules/x/index.js (excluded by ignore rules)",
       P + "node_modules/x/index.js (excluded by ignore rules)", "ok"},
      {"Packages/Roact/init.lua", P + "Packages/Roact/init.lua (excluded by ignore rules)",
       P + "Packages/Roact/init.lua (excluded by ignore rules)", "ok"},
      {"Node_Modules/x.js", "ok", "ok", "ok"},
      {"build.log", "ok", "ok", "ok"},  // re-admitted by the root .zelvadorignore
      {"sub/a.lua", "ok", "ok", "ok"},  // a .gitignore below the root counts for nothing
      {".zelvadorignore", "ok", P + ".zelvadorignore (agents cannot modify it)",
       P + ".zelvadorignore (agents cannot modify it)"},
      {".ZelvadorIgnore", "ok", P + ".ZelvadorIgnore (agents cannot modify it)",
       P + ".ZelvadorIgnore (agents cannot modify it)"},
      {"sub/.zelvadorignore", "ok", "ok", "ok"},
      {"new/deep/file.lua", "ok", "ok", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(ws.resolve(c.path, AccessMode::Read)), c.read) << c.path;
    EXPECT_EQ(error_of(ws.resolve(c.path, AccessMode::Write)), c.write) << c.path;
    EXPECT_EQ(error_of(ws.resolve(c.path, AccessMode::WriteIgnoringIgnoreRules)), c.restore) << c.path;
  }
  auto r = ws.resolve("src\\a.lua", AccessMode::Read);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rel, "src/a.lua");
  EXPECT_EQ(r->abs, ws.root() / "src" / "a.lua");
}

TEST(Resolve, BuiltInIgnoreRulesWithoutTheFileOverride) {
  test::TempDir dir;
  Workspace ws = open(dir);
  EXPECT_EQ(error_of(ws.resolve("build.log", AccessMode::Read)),
            "path_denied access to this path is not allowed: build.log (excluded by ignore rules)");
  EXPECT_EQ(error_of(ws.resolve("build.log", AccessMode::WriteIgnoringIgnoreRules)), "ok");
}

TEST(WorkspaceCreate, RefusesAMissingFolderAndABadPattern) {
  test::TempDir dir;
  const fs::path gone = dir.path() / "gone";
  EXPECT_EQ(error_of(test::workspace_at(gone, {})), "not_found not found: project folder " + gone.string());
  dir.write("file", "x");
  EXPECT_EQ(error_of(test::workspace_at(dir.path() / "file", {})),
            "not_found not found: project folder " + (dir.path() / "file").string());
  const std::string_view bad[] = {"ok/", "trailing\\"};
  EXPECT_EQ(error_of(test::workspace_at(dir.path(), bad)),
            "invalid invalid ignore pattern: pattern ends with a lone backslash");
  dir.write(".gitignore", "trailing\\\n*.tmp\n");  // the bad line is skipped, the rest counts
  Workspace ws = open(dir);
  EXPECT_EQ(error_of(ws.resolve("x.tmp", AccessMode::Read)),
            "path_denied access to this path is not allowed: x.tmp (excluded by ignore rules)");
}

// The root is checked as what lies below it is: the folder at the path must
// be the one registered (its identity) and the user's own, whatever it holds.
TEST(WorkspaceCreate, RefusesARootThatIsNotTheRegisteredFolderOfTheUser) {
  test::TempDir dir;
  const fs::path game = dir.path() / "game";
  fs::create_directories(game / "src");
  const FolderIdentity registered = *HeldRoot::identity_at(game);
  ASSERT_TRUE(Workspace::create(game, registered, {}));
  fs::rename(game, dir.path() / "moved");
  fs::create_directories(game / "src");
  EXPECT_EQ(error_of(Workspace::create(game, registered, {})),
            "permission " + game.string() +
                " is not the folder registered for the project: another folder stands at its path");
  fs::remove_all(game);
  fs::rename(dir.path() / "moved", game);
  ASSERT_TRUE(Workspace::create(game, registered, {}));
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  ASSERT_EQ(::lchown(game.c_str(), 65533, 65533), 0);
  EXPECT_EQ(error_of(Workspace::create(game, registered, {})),
            "permission " + game.string() + " belongs to another user: Quorvane reads and writes nothing in it");
}

TEST(ReadText, LimitsAndTextTest) {
  test::TempDir dir;
  dir.write("exact.txt", std::string(524'288, 'a'));
  dir.write("over.txt", std::string(524'289, 'a'));
  dir.write("big.txt", std::string(1'048'575, 'a'));
  dir.write("bom.lua", "\xEF\xBB\xBFprint(1)");
  dir.write("utf16.txt", std::string("h\0i\0", 4));
  dir.write("latin1.txt", "caf\xE9");
  fs::create_directories(dir.path() / "folder");
  Workspace ws = open(dir);
  const std::pair<std::string, std::string> cases[] = {
      {"over.txt", "invalid over.txt is too large to read (512 KB)"},
      {"big.txt", "invalid big.txt is too large to read (1023 KB)"},
      {"bom.lua", "ok print(1)"},
      {"utf16.txt", "invalid utf16.txt is a binary file"},
      {"latin1.txt", "invalid latin1.txt is a binary file"},
      {"folder", "invalid folder is not a file"},
      {"missing.lua", "not_found not found: missing.lua"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(outcome(ws.read_text(path)), want) << path;
  EXPECT_EQ(ws.read_text("exact.txt").value().size(), 524'288u);

  auto absent = ws.read_bytes("missing.lua", AccessMode::Read);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  EXPECT_EQ(ws.read_bytes("latin1.txt", AccessMode::Read).value(), std::optional<std::string>("caf\xE9"));
}

TEST(DecodeText, DropsTheMarkAndRefusesBinary) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\xEF\xBB\xBFx", "x"},        {"\xEF\xBB\xBF", ""},  {"\xEF\xBB", std::nullopt},
      {"", ""},                      {std::string("a\0", 2), std::nullopt},
      {"\xC0\xAF", std::nullopt},    {"\xED\xA0\x80", std::nullopt},  // overlong, surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(util::decode_text(in), want) << util::hex(in);
}

TEST(WriteAndDelete, CreateFoldersReplaceWholeAndPrune) {
  test::TempDir dir;
  Workspace ws = open(dir);
  ASSERT_TRUE(ws.write_file("new/deep/file.lua", "one", AccessMode::Write));
  ASSERT_TRUE(ws.write_file("new/deep/file.lua", "two", AccessMode::Write));
  EXPECT_EQ(ws.read_text("new/deep/file.lua").value(), "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "new" / "deep"), fs::directory_iterator()), 1);

  ASSERT_TRUE(ws.write_file("a/b/c.txt", "x", AccessMode::Write));
  ASSERT_TRUE(ws.write_file("a/keep.txt", "x", AccessMode::Write));
  ASSERT_TRUE(ws.delete_file("a/b/c.txt", AccessMode::Write));
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "b"));
  EXPECT_TRUE(fs::exists(dir.path() / "a" / "keep.txt"));
  ASSERT_TRUE(ws.delete_file("a/keep.txt", AccessMode::Write));
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
  EXPECT_TRUE(fs::exists(dir.path()));

  fs::create_directories(dir.path() / "empty" / "inner");
  ASSERT_TRUE(ws.delete_file("empty/inner/absent.txt", AccessMode::Write));  // absent, still prunes
  EXPECT_FALSE(fs::exists(dir.path() / "empty"));
  ASSERT_TRUE(ws.delete_file("top.txt", AccessMode::Write));
  EXPECT_TRUE(fs::exists(dir.path()));
}

TEST(WriteAndDelete, FailuresLeaveNoTemporaryFile) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "target" / "inside");
  Workspace ws = open(dir);
  auto r = ws.write_file("target", "x", AccessMode::Write);  // a folder is in the way of the rename
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  dir.write("file", "x");
  EXPECT_EQ(ws.write_file("file/below.txt", "x", AccessMode::Write).error().kind(), ErrorKind::Io);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"file", "target"}));
  EXPECT_EQ(ws.delete_file("target", AccessMode::Write).error().kind(), ErrorKind::Io);
}

// Link handling runs once through openat2 and once component by component.
class Links : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { workspace::use_openat2(GetParam()); }
  void TearDown() override { workspace::use_openat2(true); }
};

TEST_P(Links, NeitherCheckNorActEscapesThroughALink) {
  test::TempDir outside;
  outside.write("secret.txt", "secret");
  test::TempDir dir;
  dir.write("src/real.lua", "real");
  fs::create_directory_symlink(outside.path(), dir.path() / "out");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "broken");
  fs::create_directory_symlink(dir.path() / "src", dir.path() / "alias");
  Workspace ws = open(dir);
  const std::string O = "path_outside_workspace path is outside the project workspace: ";
  const std::string L = "path_denied access to this path is not allowed: ";
  EXPECT_EQ(outcome(ws.read_text("out/secret.txt")), O + "out/secret.txt");
  EXPECT_EQ(error_of(ws.write_file("out/new.txt", "x", AccessMode::Write)), O + "out/new.txt");
  EXPECT_EQ(outcome(ws.read_text("broken")), L + "broken (unresolvable link)");
  EXPECT_EQ(error_of(ws.write_file("broken/x.lua", "x", AccessMode::Write)), L + "broken/x.lua (unresolvable link)");
  // A link that stays inside passes the check, but the act does not follow it.
  EXPECT_TRUE(ws.resolve("alias/real.lua", AccessMode::Write));
  EXPECT_EQ(outcome(ws.read_text("alias/real.lua")), L + "alias/real.lua (unresolvable link)");
  EXPECT_EQ(error_of(ws.write_file("alias/real.lua", "x", AccessMode::Write)), L + "alias/real.lua (unresolvable link)");
  EXPECT_EQ(ws.read_text("src/real.lua").value(), "real");
}

TEST_P(Links, AFolderSwappedForALinkAfterTheCheckIsNotFollowed) {
  test::TempDir outside;
  test::TempDir dir;
  fs::create_directories(dir.path() / "sub");
  const int root = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  workspace::Fd root_fd(root);
  // The state after the guard passed "sub/x.txt": sub is now a link outside.
  fs::remove(dir.path() / "sub");
  fs::create_directory_symlink(outside.path(), dir.path() / "sub");
  EXPECT_EQ(workspace::write_atomic_beneath(root, "sub/x.txt", "x").error(), ELOOP);
  EXPECT_EQ(workspace::open_beneath(root, "sub/x.txt", O_RDONLY).error(), ELOOP);
  outside.write("victim.txt", "keep");
  EXPECT_EQ(workspace::delete_beneath(root, "sub/victim.txt").error(), ELOOP);
  EXPECT_FALSE(fs::exists(outside.path() / "x.txt"));
  EXPECT_TRUE(fs::exists(outside.path() / "victim.txt"));
  // A file swapped for a link is replaced as a link, never written through.
  outside.write("target.txt", "keep");
  fs::create_symlink(outside.path() / "target.txt", dir.path() / "f.txt");
  ASSERT_TRUE(workspace::write_atomic_beneath(root, "f.txt", "new"));
  EXPECT_EQ(util::read_file(outside.path() / "target.txt").value(), "keep");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "f.txt"));
}

// The check follows a link by what the folder held holds, never by what
// stands at the project's path now, and only to an entry of the user's own:
// one that leads to another user's folder in the project leads out.
TEST_P(Links, TheCheckFollowsALinkBeneathTheFolderHeldToTheUsersOwnOnly) {
  test::TempDir dir;
  test::TempDir outside;
  const fs::path game = dir.path() / "game";
  fs::create_directories(game / "src");
  fs::create_directory_symlink(outside.path(), game / "real");
  fs::create_directory_symlink(game / "real", game / "alias");
  fs::create_directory_symlink(game / "src", game / "inside");
  const std::string O = "path_outside_workspace path is outside the project workspace: ";
  Workspace ws = *test::workspace_at(game, {});
  if (::geteuid() == 0) {
    fs::create_directories(game / "shared");
    ::chmod((game / "shared").c_str(), 01777);
    const fs::path theirs = game / "shared" / "theirs";
    ASSERT_TRUE(test::as_other_user("umask 0; mkdir " + theirs.string()));
    fs::create_directory_symlink("shared/theirs", game / "mine");
    EXPECT_EQ(error_of(ws.resolve("mine/x.lua", AccessMode::Write)), O + "mine/x.lua");
    // With no link on the way, the folder's own rules judge it.
    EXPECT_EQ(error_of(ws.resolve("shared/theirs/x.lua", AccessMode::Write)), "ok");
  }
  // The folder held is moved away, and a folder of the user's stands at its
  // path, where the same link leads to a plain folder and `src` is missing.
  fs::rename(game, dir.path() / "moved");
  fs::create_directories(game / "real");
  fs::create_directory_symlink(game / "real", game / "alias");
  EXPECT_EQ(error_of(ws.resolve("alias/x.lua", AccessMode::Write)), O + "alias/x.lua");
  EXPECT_EQ(error_of(ws.resolve("inside/x.lua", AccessMode::Write)), "ok");
}

INSTANTIATE_TEST_SUITE_P(Openat2AndPerComponent, Links, ::testing::Bool());

}  // namespace
}  // namespace zelvador
