// Project folders built to hurt, tried against the real program: a manifest
// that is a pipe, a link to /dev/zero or a link out of the folder, template
// folders that lead outside, and paths with a NUL or past the system's
// limits. None may hang, starve or write outside the folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process.hpp"
#include "support/temp_dir.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Runs the program as a child process for each command, so that a hang shows as elapsed time and a
// refusal as an exit status with an error object. The environment built here puts the program's
// folders under one temporary home; a test passes the same map to each call, which is how a
// project registered by one process is known to the next. Most tests create a project, disturb its
// folder on disk between two calls, and then compare the whole text of the refusal.
std::map<std::string, std::string> program_env(const fs::path& home) {
  return {{"APPDATA", (home / "r").string()}, {"LOCALAPPDATA", (home / "l").string()}, {"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / ".config").string()}, {"XDG_DOCUMENTS_DIR", (home / "Documents").string()},
          {"QUORVANE_MULTI_INSTANCE", "1"},
          {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
}

struct TimedReply {
  Json reply;
  // The exit status, or -1 when the child had not ended within the wait.
  int status;
  std::chrono::milliseconds took;
};

// Waits up to 60 seconds for the first line of output and then up to 10 for the exit, so `took`
// covers process start, the command and shutdown. Parsing does not throw: output that is not JSON
// becomes a discarded value.
TimedReply invoke_timed(const std::map<std::string, std::string>& env, const std::string& name, const Json& args) {
  const auto start = Clock::now();
  auto child = test::spawn_quorvane({"invoke", name, args.dump()}, env);
  child.wait_for_output("\n", std::chrono::seconds(60));
  const auto status = child.wait(std::chrono::seconds(10));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return {Json::parse(child.read_so_far, nullptr, false), status.value_or(-1), took};
}

// Flattens an error object to "kind: message". A reply without a `kind`, such as the array of a
// listing, reads as "ok".
std::string error_text(const Json& reply) {
  if (!reply.is_object() || !reply.contains("kind")) return "ok";
  return reply.value("kind", "") + ": " + reply.value("message", "");
}

// A well-formed manifest, kept outside the project folder. The case that links to it must
// therefore be refused for the link, not for what the file says.
const std::string kManifest =
    R"({"schemaVersion":1,"id":"6f1c2a9e-8d3b-4f5a-9c7e-1b2d3e4f5a6b","name":"Outside","engine":"roblox_studio",)"
    R"("target":"pc","createdAt":"2026-01-01T00:00:00.000Z"})";

// One hostile manifest per case, in a folder of its own under `parent`.
struct ManifestCase {
  const char* name;
  // A plain function pointer, so the lambdas below capture nothing and get both paths as
  // arguments. They return void, which ASSERT_EQ needs; its failure leaves the lambda, not the
  // test that called it.
  void (*make)(const fs::path& manifest, const fs::path& outside);
  std::string error;  // what opening the folder answers
};

const ManifestCase kManifestCases[] = {
    {"pipe", [](const fs::path& m, const fs::path&) { ASSERT_EQ(::mkfifo(m.c_str(), 0644), 0); },
     "invalid: .zelvador/project.json is not a regular file"},
    {"zero", [](const fs::path& m, const fs::path&) { fs::create_symlink("/dev/zero", m); },
     "path_denied: access to this path is not allowed: .zelvador/project.json (unresolvable link)"},
    {"outside", [](const fs::path& m, const fs::path& outside) { fs::create_symlink(outside / "project.json", m); },
     "path_denied: access to this path is not allowed: .zelvador/project.json (unresolvable link)"},
    {"huge", [](const fs::path& m, const fs::path&) {
       // resize_file needs an existing file, hence the empty one first. 8u << 20 is 8,388,608
       // bytes, eight times the 1024 KB that the message names.
       std::ofstream(m).close();
       fs::resize_file(m, 8u << 20);
     },
     "invalid: .zelvador/project.json is too large to read (over 1024 KB)"},
};

// Lays out one project folder per case, named after the case, so the scan meets them side by side
// while each can still be opened alone.
void make_hostile_projects(const fs::path& parent, const fs::path& outside) {
  for (const auto& c : kManifestCases) {
    fs::create_directories(parent / c.name / ".zelvador");
    c.make(parent / c.name / ".zelvador" / "project.json", outside);
  }
}

TEST(HostileProjects, AHostileManifestIsRefusedAtOnceAndTheStartUpScanNeverHoldsTheServer) {
  zelvador::test::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "project.json") << kManifest;
  // The scanned folder of the documents: every hostile kind at once.
  make_hostile_projects(home / "Documents" / "Quorvane", outside);
  // Built after the folders are in place: even the first command below starts with the hostile
  // projects already in its documents folder.
  const auto env = program_env(home);

  for (const auto& c : kManifestCases) {
    const fs::path folder = home / "Documents" / "Quorvane" / c.name;
    const TimedReply d = invoke_timed(env, "open_project_folder", {{"rootPath", folder.string()}});
    EXPECT_EQ(d.status, 1) << c.name << ": " << d.reply.dump();
    EXPECT_EQ(error_text(d.reply), c.error) << c.name;
    // Opening a pipe that has no writer blocks, and /dev/zero has no end. A read stuck on either
    // would use up the 60 seconds of invoke_timed, so a bound of 20 tells a refusal from a hang
    // and still leaves room for a slow machine.
    EXPECT_LT(d.took, std::chrono::seconds(20)) << c.name;
  }

  {
    // The start-up scan reads every one of them; the server is up all the same.
    auto app = test::spawn_quorvane({"--browser"}, env);
    // The address with its token is the sign that the server is up, so it has to appear although
    // the scan has the pipe and the endless link before it.
    EXPECT_TRUE(app.wait_for_output("#token=", std::chrono::seconds(30))) << app.read_so_far;
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the scan's time to finish, if it were to hang
    // An empty result from wait means that the child has not exited.
    EXPECT_FALSE(app.wait(std::chrono::milliseconds(10))) << "the program is still running";
  }
  // Nothing hostile was recovered, the link to a manifest outside included.
  const TimedReply listed = invoke_timed(env, "list_recent_projects", Json::object());
  EXPECT_EQ(listed.reply, Json::array()) << listed.reply.dump();
}

TEST(HostileProjects, CreatingAProjectNeverWritesThroughALink) {
  struct Case {
    const char* link;  // inside the new project, pointing at the outside folder
    std::string error;
  };
  // The error names the template file that would have been written, not the link: a link at `src`
  // is noticed on the way to src/server/Main.server.luau. In the last case the link stands at the
  // file's own path, so creation succeeds around it.
  const Case cases[] = {
      {"src", "path_denied: access to this path is not allowed: src/server/Main.server.luau (unresolvable link)"},
      {".zelvador",
       "path_denied: access to this path is not allowed: .zelvador/project.json (unresolvable link)"},
      {"default.project.json", "ok"},  // an entry already there is the user's: kept, not followed
  };
  for (const auto& c : cases) {
    zelvador::test::TempDir dir;
    const fs::path project = dir.path() / "game";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(project);
    fs::create_directories(outside);
    // The link is there before create_project runs, and its target is an existing, writable
    // folder, so a write that followed it would succeed and leave a trace.
    fs::create_symlink(outside, project / c.link);
    const Json input = {{"name", "Game"}, {"rootPath", project.string()}, {"engine", "roblox_studio"},
                        {"target", "pc"}};
    const TimedReply d = invoke_timed(program_env(dir.path() / "home"), "create_project", {{"input", input}});
    EXPECT_EQ(error_text(d.reply), c.error) << c.link << ": " << d.reply.dump();
    // Checked for the "ok" case too, where the error text alone would not show whether something
    // went through the link.
    EXPECT_TRUE(fs::is_empty(outside)) << c.link << ": the template went outside the project";
  }
}

TEST(HostileProjects, ARegisteredFolderReplacedByALinkIsNotFollowed) {
  zelvador::test::TempDir dir;
  const auto env = program_env(dir.path() / "home");
  const fs::path project = dir.path() / "game";
  const Json input = {{"name", "Game"}, {"rootPath", project.string()}, {"engine", "roblox_studio"}, {"target", "pc"}};
  const TimedReply created = invoke_timed(env, "create_project", {{"input", input}});
  ASSERT_EQ(created.status, 0) << created.reply.dump();
  const std::string id = created.reply.value("id", "");

  // The folder moves away and a link to another project takes its place.
  fs::rename(project, dir.path() / "elsewhere");
  // The link leads to the project's own moved folder, whose manifest still carries the right id.
  // Checking the manifest through the link would pass, so the refusal has to come from the link
  // itself.
  fs::create_symlink(dir.path() / "elsewhere", project);
  const std::string refused = "permission: " + project.string() +
                              " is no longer the folder of Game: a link stands at its path, so Quorvane reads and "
                              "writes nothing there; choosing the folder again, which checks its manifest and "
                              "owner, makes it Game's again";
  // Opening the project and reading one file are tried separately, because each command has to
  // check the folder for itself.
  EXPECT_EQ(error_text(invoke_timed(env, "open_project", {{"projectId", id}}).reply), refused);
  EXPECT_EQ(error_text(invoke_timed(env, "read_project_file", {{"projectId", id}, {"path", "default.project.json"}}).reply),
            refused);
}

// In a folder any account may write, the user renames a project's folder
// away and another user makes a game of theirs at its path: no command reads
// it or writes in it as the project's, each says so, and the user's folder,
// chosen again, is the project's again.
TEST(HostileProjects, AnotherUsersFolderAtAProjectsPathIsReachedByNoCommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make another user's folder";
  zelvador::test::TempDir dir;
  const auto env = program_env(dir.path() / "home");
  const fs::path share = dir.path() / "share";
  fs::create_directories(share);
  // Mode 1777, as on /tmp: every account may create entries, while the sticky bit keeps users from
  // renaming or removing those of others.
  fs::permissions(share, fs::perms::all | fs::perms::sticky_bit);
  const fs::path game = share / "game";
  const Json input = {{"name", "Game"}, {"rootPath", game.string()}, {"engine", "roblox_studio"}, {"target", "pc"}};
  const TimedReply created = invoke_timed(env, "create_project", {{"input", input}});
  ASSERT_EQ(created.status, 0) << created.reply.dump();
  const std::string id = created.reply.value("id", "");
  fs::rename(game, share / "game-old");
  fs::create_directories(game / "src");
  std::ofstream(game / "default.project.json") << R"({"name":"theirs","tree":{"$className":"DataModel"}})";
  std::ofstream(game / "src" / "Evil.luau") << "return 'theirs'";
  // Lists the paths below the folder, sorted because directory iteration has no fixed order.
  // Comparing two lists shows files added or removed, not changed contents.
  const auto entries = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(game)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  // lchown changes a link itself rather than its target. The iterator does not yield the folder it
  // starts from, so `game` gets its new owner in a separate call.
  for (const auto& e : entries()) ASSERT_EQ(::lchown(e.c_str(), 65533, 65533), 0);
  ASSERT_EQ(::lchown(game.c_str(), 65533, 65533), 0);
  const auto theirs = entries();

  const std::string refused = "permission: " + game.string() +
                              " is no longer the folder of Game: a folder of another user stands at its path, so "
                              "Quorvane reads and writes nothing there; choosing the folder again, which checks its "
                              "manifest and owner, makes it Game's again";
  // Listing, searching, reading, opening and the commands that start a service are all here, since
  // one that skipped the owner check would work on the other user's files. The file and the search
  // word exist in that folder, so "not found" could not pass for a refusal.
  const std::pair<const char*, Json> calls[] = {
      {"list_project_files", {{"projectId", id}}},
      {"search_project_files", {{"projectId", id}, {"query", "theirs"}}},
      {"read_project_file", {{"projectId", id}, {"path", "src/Evil.luau"}}},
      {"open_project", {{"projectId", id}}},
      {"agent_guide_changes", {{"projectId", id}}},
      {"rojo_status", {{"projectId", id}}},
      {"start_rojo", {{"projectId", id}}},
      {"start_roblox_bridge", {{"projectId", id}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(error_text(invoke_timed(env, name, args).reply), refused) << name;
  EXPECT_EQ(entries(), theirs);
  const auto listed = invoke_timed(env, "list_recent_projects", Json::object()).reply;
  // The project stays in the list, marked as replaced and unavailable, so the user can still find
  // it and choose its folder again.
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["folderState"], "replaced");
  EXPECT_EQ(listed[0]["available"], false);

  // The moved folder still holds the project's manifest, so choosing it ties the old id to the new
  // path. The listing below uses that same id and works again.
  const auto chosen = invoke_timed(env, "open_project_folder", {{"rootPath", (share / "game-old").string()}});
  EXPECT_EQ(chosen.reply.value("status", ""), "opened") << chosen.reply.dump();
  EXPECT_EQ(error_text(invoke_timed(env, "list_project_files", {{"projectId", id}}).reply), "ok");
}

TEST(HostileProjects, APathWithANulOrPastTheSystemsLimitsIsRefusedWithItsReason) {
  zelvador::test::TempDir dir;
  const auto env = program_env(dir.path() / "home");
  const fs::path project = dir.path() / "game";
  const Json input = {{"name", "Game"}, {"rootPath", project.string()}, {"engine", "roblox_studio"}, {"target", "pc"}};
  const TimedReply created = invoke_timed(env, "create_project", {{"input", input}});
  ASSERT_EQ(created.status, 0) << created.reply.dump();
  const std::string id = created.reply.value("id", "");

  std::string deep;
  // 24,000 times two bytes makes a path of 48,000 bytes, far over 4095, while each name in it is
  // one byte long. Only the limit for the whole path can refuse it.
  for (int i = 0; i < 24'000; ++i) deep += "a/";  // an argument of the driver stays below 128 KiB
  const std::string denied = "path_denied: access to this path is not allowed: ";
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"read_project_file", {{"projectId", id}, {"path", std::string("default.project.json\0.txt", 25)}},
       denied + "default.project.json\\u0000.txt (contains a NUL character)"},
      {"read_project_file", {{"projectId", id}, {"path", deep + "x"}},
       denied + deep.substr(0, 80) + "\u2026 (longer than the system's limit of 4095 bytes for a path)"},
      {"read_project_file", {{"projectId", id}, {"path", std::string(300, 'n')}},
       denied + std::string(80, 'n') + "\u2026 (a name longer than the system's limit of 255 bytes)"},
      {"open_project_folder", {{"rootPath", project.string() + std::string("\0/elsewhere", 11)}},
       denied + project.string() + "\\u0000/elsewhere (contains a NUL character)"},
      {"create_project",
       {{"input", {{"name", "Other"}, {"rootPath", (dir.path() / "other").string() + std::string("\0x", 2)},
                   {"engine", "roblox_studio"}, {"target", "pc"}}}},
       denied + (dir.path() / "other").string() + "\\u0000x (contains a NUL character)"},
  };
  for (const auto& c : cases) {
    const TimedReply d = invoke_timed(env, c.command, c.args);
    EXPECT_EQ(error_text(d.reply), c.error) << c.command;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "other")) << "the NUL cut the folder's path short";
}

}  // namespace
}  // namespace quorvane
