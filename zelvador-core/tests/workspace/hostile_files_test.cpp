// Project folders built to hurt the guard: small files that are pipes, links
// or devices, a root that became a link, credential files, and paths past
// the system's limits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "engine/engine.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"
#include "workspace/beneath.hpp"
#include "workspace/follow.hpp"
#include "workspace/workspace.hpp"
#include "workspace/fixture.hpp"
#include "support/workspace_at.hpp"

namespace zelvador {
namespace {

using workspace_test::error_of;

namespace fs = std::filesystem;

// Folds the three outcomes of a read into one string a table row can state: the error as error_of
// words it, "absent" for a success without a value, or the content after "text ". The prefix keeps
// a file containing the word absent apart from a missing one.
std::string read_outcome(const Result<std::optional<std::string>>& r) {
  if (!r) return error_of(r);
  return *r ? "text " + **r : "absent";
}

class HostileFiles : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { workspace::use_openat2(GetParam()); }
  // The switch belongs to no object, so the value SetUp gives it would outlive the test. Turning
  // it back on lets whatever runs next start from the same state.
  void TearDown() override { workspace::use_openat2(true); }
};

TEST_P(HostileFiles, ASmallProjectFileIsReadOnlyWhenItIsARegularFileInsideAndSmall) {
  test::TempDir outside;
  outside.write("project.json", "outside");
  test::TempDir dir;
  dir.write("plain.json", "plain");
  dir.write("real/inner.json", "inner");
  // Nothing opens the writing end of this pipe, so an ordinary blocking open for reading would
  // wait forever. The pipe.json row can pass only if the read decides without waiting.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.json").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero.json");
  fs::create_symlink(outside.path() / "project.json", dir.path() / "out.json");
  // Both ends of this link lie inside the project, yet alias/inner.json is expected to be refused.
  // Workspace::resolve differs: a later test has it pass through links that stay inside.
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "alias");
  fs::create_directories(dir.path() / "folder.json");
  // resize_file needs a file that exists, hence the empty one first. Growing it gives a size one
  // byte over the limit without writing the content. Together with limit.json, exactly at the
  // limit, it fixes the bound as inclusive.
  std::ofstream(dir.path() / "huge.json").close();
  fs::resize_file(dir.path() / "huge.json", kSmallFileLimit + 1);
  dir.write("limit.json", std::string(kSmallFileLimit, 'x'));
  // A device node in the folder itself, where the system lets us make one.
  const bool device = ::mknod((dir.path() / "dev.json").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;

  const std::string L = "path_denied access to this path is not allowed: ";
  // A missing file is no error, and neither is a missing parent folder: both give "absent". The
  // last row depends on mknod, which usually needs privileges; where it failed there is no
  // dev.json, and "absent" is then the right answer.
  const std::pair<std::string, std::string> cases[] = {
      {"plain.json", "text plain"},
      {"real/inner.json", "text inner"},
      {"missing.json", "absent"},
      {"missing/deeper.json", "absent"},
      {"pipe.json", "invalid pipe.json is not a regular file"},
      {"zero.json", L + "zero.json (unresolvable link)"},
      {"out.json", L + "out.json (unresolvable link)"},
      {"alias/inner.json", L + "alias/inner.json (unresolvable link)"},
      {"folder.json", "invalid folder.json is not a regular file"},
      {"huge.json", "invalid huge.json is too large to read (over 1024 KB)"},
      {"dev.json", device ? "invalid dev.json is not a regular file" : "absent"},
  };
  for (const auto& [rel, want] : cases) EXPECT_EQ(read_outcome(read_project_file(dir.path(), rel)), want) << rel;
  EXPECT_EQ(read_project_file(dir.path(), "limit.json").value()->size(), kSmallFileLimit);
}

TEST_P(HostileFiles, AWholeFileReadRefusesPipesAndDevicesAndStillReadsFiles) {
  test::TempDir dir;
  dir.write("src/a.lua", "print(1)");
  ASSERT_EQ(::mkfifo((dir.path() / "src/pipe.lua").c_str(), 0644), 0);
  const bool device = ::mknod((dir.path() / "src/dev.lua").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
  auto ws = test::workspace_at(dir.path(), {});
  ASSERT_TRUE(ws) << ws.error().debug();
  EXPECT_EQ(read_outcome(ws->read_bytes("src/a.lua", AccessMode::Write)), "text print(1)");
  EXPECT_EQ(read_outcome(ws->read_bytes("src/none.lua", AccessMode::Write)), "absent");
  EXPECT_EQ(read_outcome(ws->read_bytes("src/pipe.lua", AccessMode::Write)),
            "invalid src/pipe.lua is not a regular file");
  if (device) {
    EXPECT_EQ(read_outcome(ws->read_bytes("src/dev.lua", AccessMode::Write)),
              "invalid src/dev.lua is not a regular file");
  }
}

TEST_P(HostileFiles, HostileIgnoreFilesNeitherHangNorFeedTheRules) {
  struct Case {
    const char* what;
    // The return type has to be void because ASSERT_EQ leaves its function with a bare return.
    // That return ends the lambda, not the test around it.
    void (*make)(const fs::path& file);
  };
  const Case cases[] = {
      {"pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }},
      {"link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
  };
  for (const auto& c : cases) {
    for (const char* name : {".gitignore", ".zelvadorignore"}) {
      test::TempDir dir;
      c.make(dir.path() / name);
      auto ws = test::workspace_at(dir.path(), engine::make_roblox_engine()->ignore_patterns());
      ASSERT_TRUE(ws) << c.what << " " << name << ": " << ws.error().debug();
      // src/a.lua is not created in this test: resolve accepts a path with nothing there yet, so
      // success shows that no rule taken from the hostile entry blocks it.
      EXPECT_TRUE(ws->resolve("src/a.lua", AccessMode::Read)) << c.what << " " << name;
    }
  }
}

TEST_P(HostileFiles, AProjectFolderThatIsALinkIsNotFollowed) {
  test::TempDir elsewhere;
  test::TempDir dir;
  fs::create_directory_symlink(elsewhere.path(), dir.path() / "game");
  EXPECT_EQ(error_of(test::workspace_at(dir.path() / "game", {})),
            "path_denied access to this path is not allowed: " + (dir.path() / "game").string() +
                " (the project folder is a link)");
}

TEST_P(HostileFiles, ATemplateFileIsWrittenOnlyInsideAndNeverOverAnEntryOfTheUser) {
  test::TempDir outside;
  test::TempDir dir;
  fs::create_directory_symlink(outside.path(), dir.path() / "src");
  // kept.json is not created, so this link dangles. A write that asked whether the target exists
  // would find the name free and create a file outside; the link itself has to count as an
  // existing entry.
  fs::create_symlink(outside.path() / "kept.json", dir.path() / "linked.json");
  dir.write("mine.json", "mine");
  const std::string L = "path_denied access to this path is not allowed: ";
  struct Case {
    std::string rel;
    bool keep_existing;
    std::string want;
  };
  // The bool in a wanted "ok" tells whether the template was written. mine.json is kept when
  // keep_existing is true and replaced when it is false. For src/main.luau the flag makes no
  // difference, since the refusal concerns the linked folder above the file.
  const Case cases[] = {
      {"new/deep/file.json", true, "ok true"},
      {"mine.json", true, "ok false"},
      {"linked.json", true, "ok false"},
      {"src/main.luau", true, L + "src/main.luau (unresolvable link)"},
      {"src/main.luau", false, L + "src/main.luau (unresolvable link)"},
      {"mine.json", false, "ok true"},
  };
  for (const auto& c : cases) {
    auto wrote = write_project_file(dir.path(), c.rel, "template", c.keep_existing);
    EXPECT_EQ(wrote ? std::string(*wrote ? "ok true" : "ok false") : error_of(wrote), c.want) << c.rel;
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(util::read_file(dir.path() / "mine.json").value(), "template");
  EXPECT_EQ(util::read_file(dir.path() / "new/deep/file.json").value(), "template");
}

TEST_P(HostileFiles, ThePathCheckGoesThroughInsideLinksOnlyAndStopsAtTheSystemsLimit) {
  test::TempDir outside;
  outside.write("secret/key.txt", "secret");
  test::TempDir dir;
  dir.write("real/a.txt", "a");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "alias");
  // Reached as alias/out, this link is the second in a row: the first stays inside, this one
  // leaves. The check has to judge where the whole chain ends.
  fs::create_directory_symlink(outside.path(), dir.path() / "real" / "out");
  fs::create_symlink(dir.path() / "real" / "a.txt", dir.path() / "file-link");
  Workspace ws = *test::workspace_at(dir.path(), {});
  const std::string O = "path_outside_workspace path is outside the project workspace: ";
  const std::string D = "path_denied access to this path is not allowed: ";
  // Room left below the system's limit once the root is in front.
  const std::size_t room = PATH_MAX - 1 - ws.root().native().size() - 1;
  // The two single bytes taken off above are the terminating zero and the slash after the root.
  // With PATH_MAX at 4096 and a root of 20 bytes, room is 4096 - 1 - 20 - 1 = 4074, and root,
  // slash and path together make 4095.
  std::string longest;
  while (longest.size() + 2 <= room) longest += "d/";
  longest += std::string(room - longest.size(), 'f');
  // Errors repeat the path as it was asked for, not the place it leads to. A missing file beyond
  // an outward link is still outside, while a missing path inside, or one below a regular file,
  // passes this check.
  const std::pair<std::string, std::string> cases[] = {
      {"alias/a.txt", "ok"},
      {"alias/missing/x.txt", "ok"},
      {"alias/out/secret/key.txt", O + "alias/out/secret/key.txt"},
      {"alias/out/missing/x.txt", O + "alias/out/missing/x.txt"},
      {"real/out", O + "real/out"},
      {"file-link/below", "ok"},
      {longest, "ok"},
      {longest + "f", D + longest.substr(0, 80) + "\u2026 (longer than the system's limit of 4095 bytes for a path)"},
  };
  for (const auto& [rel, want] : cases) EXPECT_EQ(error_of(ws.resolve(rel, AccessMode::Write)), want) << rel.substr(0, 40);
}

INSTANTIATE_TEST_SUITE_P(Openat2AndPerComponent, HostileFiles, ::testing::Bool());

// A link is followed one component at a time, each one a step: the steps a
// path would take are known before any is walked, so a link into a folder
// nested thousands deep costs the reading of the link.
TEST(FollowPath, FollowsLinksInBoundedStepsTheWayTheKernelDoes) {
  test::TempDir dir;
  // The results are real paths and are compared relative to base, so base must itself be free of
  // links; a temporary folder reached through one would otherwise give relative paths full of
  // "..".
  const fs::path base = fs::canonical(dir.path());
  dir.write("plain/sub/x.txt", "x");
  dir.write("plain/file.txt", "f");
  std::string deep = "plain";
  for (int i = 0; i < 100; ++i) deep += "/d";
  fs::create_directories(base / deep);
  fs::create_directory_symlink("plain/sub", base / "rel");
  fs::create_symlink(base / "plain/file.txt", base / "abs");
  fs::create_directory_symlink("../" + base.filename().string() + "/plain", base / "up");
  fs::create_directory_symlink("rel", base / "chain");
  fs::create_symlink("loop", base / "loop");
  fs::create_symlink("nothing", base / "gone");
  fs::create_directory_symlink(deep, base / "deep");
  struct Case {
    std::string rel;
    std::string want;  // the real path below base, "dir"/"file", or the error
    std::size_t steps;
  };
  // Names from the path and from link targets cost a step, and so does "..", but "." and a
  // trailing slash do not. chain/.. takes chain, rel, plain, sub and "..", five steps, and ends in
  // plain because ".." applies to the link's target. An absolute link starts over at the root: for
  // a base of /tmp/t1, std::distance counts "/", tmp and t1, so abs costs 1 + 3 + 1 = 5, the "/"
  // making up for the second of the names plain and file.txt.
  const Case cases[] = {
      {"plain/sub", "plain/sub dir", 2},
      {"rel", "plain/sub dir", 3},
      {"rel/x.txt", "plain/sub/x.txt file", 4},
      {"abs", "plain/file.txt file", 1 + static_cast<std::size_t>(std::distance(base.begin(), base.end())) + 1},
      {"up/sub", "plain/sub dir", 5},
      {"chain/..", "plain dir", 5},
      {"loop", "ELOOP", 41},  // the 41st link
      {"gone", "ENOENT", 2},
      {"plain/file.txt/x", "ENOTDIR", 2},
      {"deep", "ELOOP", 1},  // refused once read: its 101 components are past the steps
      {"plain/./sub/", "plain/sub dir", 2},
      {"plain/file.txt/", "plain/file.txt file", 2},
  };
  // Runs without a link are looked up in one call where the kernel offers
  // it, else a component at a time: the same ends, the same steps.
  const fs::path below_root = base.relative_path();
  // Taking the path without its root drops the "/" from the count: /tmp/t1 gives 2. A case of 3
  // steps from there must then report at least 5 lookups.
  const auto base_parts = static_cast<std::size_t>(std::distance(below_root.begin(), below_root.end()));
  for (const bool at_once : {true, false}) {
    workspace::use_openat2(at_once);
    for (const auto& c : cases) {
      FollowCost used;
      const auto at = follow_path(base, c.rel, 64, &used);
      const std::string got = at ? fs::path(at->real).lexically_relative(base).generic_string() +
                                       (at->dir ? " dir" : "") + (at->file ? " file" : "")
                                 : at.error() == ELOOP   ? "ELOOP"
                                 : at.error() == ENOENT  ? "ENOENT"
                                 : at.error() == ENOTDIR ? "ENOTDIR"
                                                         : std::to_string(at.error());
      EXPECT_EQ(got, c.want) << c.rel << (at_once ? "" : " (one at a time)");
      EXPECT_EQ(used.steps, c.steps) << c.rel << (at_once ? "" : " (one at a time)");
      // Each component walked is looked up, the start's own included.
      EXPECT_GE(used.lookups, c.steps + base_parts) << c.rel;
    }
  }
  workspace::use_openat2(true);
  // With room for them, the deep link's 102 steps lead to its folder.
  const auto far = follow_path(base, "deep", 200);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->real, (base / deep).string());
}

// Beneath a project's folder held, links are followed only to places inside
// it: out through "..", out by an absolute link, or by one that only starts
// like the folder's path, is EXDEV, and nothing is ever looked up outside.
TEST(FollowPath, BeneathAFolderHeldLinksLeadOnlyInsideIt) {
  test::TempDir dir;
  const fs::path game = fs::canonical(dir.path()) / "game";
  dir.write("game/src/shared/x.lua", "x");
  dir.write("gamey/src/y.lua", "y");
  fs::create_directory_symlink("shared", game / "src/near");
  fs::create_directory_symlink("../../gamey", game / "src/up");
  fs::create_symlink(game / "src/shared/x.lua", game / "src/abs.lua");
  // The target is the path of gamey/src, which begins with the very characters of game's path.
  // Comparing strings without asking for a slash after game would take it for a place inside.
  fs::create_directory_symlink(game.string() + "y/src", game / "src/alike");
  fs::create_directory_symlink("/", game / "src/top");
  // Naming an outward link is refused just like going through it. src/near/.. shows that ".."
  // starts from the link's target, src/shared, and so ends in src. An empty path means the held
  // folder itself.
  const std::pair<std::string, std::string> cases[] = {
      {"src/near/x.lua", "src/shared/x.lua file"},
      {"src/near/..", "src dir"},
      {"src/abs.lua", "src/shared/x.lua file"},
      {"", " dir"},
      {"src/up", "EXDEV"},
      {"src/up/src/y.lua", "EXDEV"},
      {"..", "EXDEV"},
      {"src/../../gamey", "EXDEV"},
      {"src/alike", "EXDEV"},
      {"src/top", "EXDEV"},
      {"src/missing", "ENOENT"},
  };
  auto held = HeldRoot::open(game);
  ASSERT_TRUE(held);
  for (const bool at_once : {true, false}) {
    workspace::use_openat2(at_once);
    for (const auto& [rel, want] : cases) {
      const auto at = follow_beneath(held->fd(), game, -1, "", rel, 64);
      // Here real is relative to the held folder, unlike the absolute path follow_path gives, so
      // it is compared as it is; the folder itself comes out as an empty string.
      const std::string got = at ? at->real + (at->dir ? " dir" : "") + (at->file ? " file" : "")
                              : at.error() == EXDEV  ? "EXDEV"
                              : at.error() == ENOENT ? "ENOENT"
                                                     : std::to_string(at.error());
      EXPECT_EQ(got, want) << rel << (at_once ? "" : " (one at a time)");
    }
    // From a folder below, as the walk follows a link it lists.
    const auto from = follow_beneath(held->fd(), game, -1, "src/shared", "../near", 64);
    // From src/shared, ".." leads up to src, and near there links to shared, so the walk ends
    // where it began.
    ASSERT_TRUE(from);
    EXPECT_EQ(from->real, "src/shared");
  }
  workspace::use_openat2(true);
}

TEST(ProtectedFiles, CommonCredentialFilesAreProtectedAtAnyDepth) {
  test::TempDir dir;
  Workspace ws = *test::workspace_at(dir.path(), {});
  // The folder stays empty and no engine patterns are passed, so the verdicts rest on the path's
  // names alone. The false rows keep the rules narrow: settings.xml counts under .m2 but not by
  // itself, and .docker/daemon.json stays readable beside the protected config.json.
  const std::pair<std::string, bool> cases[] = {
      {".aws/credentials", true},        {"home/.aws/credentials", true}, {".aws/config", false},
      {".netrc", true},                  {"backup/.netrc", true},         {".git-credentials", true},
      {"a/.git-credentials", true},      {".ssh/config", true},           {"home/.ssh/known_hosts", true},
      {".docker/config.json", true},     {"x/.docker/config.json", true}, {".docker/daemon.json", false},
      {"docs/ssh.md", false},            {"netrc.txt", false},            {".env", true},
      {"certs/server.pem", true},        {".pypirc", true},               {"home/.pypirc", true},
      {".pgpass", true},                 {".m2/settings.xml", true},      {"a/.m2/settings.xml", true},
      {"settings.xml", false},           {".gradle/gradle.properties", true}, {"gradle.properties", false},
      {"u/.config/gh/hosts.yml", true},  {".config/gh/config.yml", false}, {".kube/config", true},
      {"x/.kube/config", true},          {"kube/config", false},          {".terraformrc", true},
      {"signing/app.p12", true},         {"win/cert.pfx", true},          {"keys/id_rsa", true},
      {"deep/a/id_ecdsa", true},         {"id_ecdsa.pub", true},          {"me/.ssh2/id_ed25519", true},
  };
  for (const auto& [rel, is_protected] : cases) {
    EXPECT_EQ(error_of(ws.resolve(rel, AccessMode::Read)),
              is_protected ? "path_denied access to this path is not allowed: " + rel + " (protected file)" : "ok")
        << rel;
  }
}

}  // namespace
}  // namespace zelvador
