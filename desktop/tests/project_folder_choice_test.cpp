// A project whose folder then holds another project's manifest, through the
// real program: the project commands answer what was found and take the
// user's choice, and a start in between registers nothing over it.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

Json invoked(const std::map<std::string, std::string>& env, const std::string& name, const Json& args) {
  const test::Invoked d = test::run_invoke(env, name, args.dump());
  return Json::parse(d.out, nullptr, false);
}

// Whether the data folder's event log says `text`, waiting for it a while.
bool logged_within(const fs::path& data, const std::string& text, std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  do {
    if (auto log = zelvador::util::read_file(data / "events.log"); log && log->find(text) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

TEST(ProjectFolderChoices, AProjectWhoseFolderHoldsAnotherManifestKeepsItsMemoryThroughAStart) {
  zelvador::test::TempDir dir;
  const auto env = test::headless_env(dir.path());
  const fs::path data = dir.path() / "r" / "app.zelvador.desktop";
  const Json castle = invoked(env, "create_project",
                              {{"input",
                                {{"name", "Castle"},
                                 {"rootPath", (dir.path() / "castle").string()},
                                 {"engine", "roblox_studio"},
                                 {"target", "pc"}}}});
  ASSERT_TRUE(castle.contains("id")) << castle.dump();
  const std::string id = castle["id"];
  const std::string root = castle["rootPath"];
  const Json memory = {{"scope", "project"}, {"projectId", id}, {"category", "decision"},
                       {"title", "Keep remotes thin"}, {"summary", "Validate on the server."}};
  ASSERT_TRUE(invoked(env, "save_memory", {{"input", memory}}).contains("id"));
  const std::string other = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
  std::ofstream(fs::path(root) / ".zelvador" / "project.json")
      << R"({"schemaVersion":1,"id":")" + other +
             R"(","name":"Keep","engine":"roblox_studio","target":"pc","createdAt":"2025-01-01T00:00:00.000Z"})";
  const std::string found = root + " now holds the manifest of another project, Keep; Castle's history is kept";

  // Refused with the sentence, and beside it the conflict the folder's opening answers.
  const Json refused = invoked(env, "open_project", {{"projectId", id}});
  EXPECT_EQ(refused["kind"], "conflict") << refused.dump();
  EXPECT_EQ(refused["message"], found);
  const Json asked = invoked(env, "open_project_folder", {{"rootPath", root}});
  EXPECT_EQ(refused["conflict"], asked);
  EXPECT_EQ(asked["status"], "conflict") << asked.dump();
  EXPECT_EQ(asked["reason"], "another_project");
  EXPECT_EQ(asked["project"]["id"], id);
  EXPECT_EQ(asked["message"], found);
  EXPECT_EQ(asked["manifestId"], other);
  EXPECT_EQ(asked["manifestName"], "Keep");
  EXPECT_EQ(asked["choices"], (Json{"keep_registered", "follow_manifest", "new_project"}));
  // A choice that is none of the three is refused before anything is read.
  EXPECT_EQ(invoked(env, "open_project", {{"projectId", id}, {"choice", "sideways"}}),
            "invalid args `choice` for command `open_project`: unknown variant `sideways`, expected one of "
            "`keep_registered`, `follow_manifest`, `new_project`");
  // A choice that names no project, or another than the manifest does, is asked again.
  for (const Json& expected : {Json(nullptr), Json("6f9619ff-8b86-d011-b42d-00c04fc96400")}) {
    Json args = {{"projectId", id}, {"choice", "follow_manifest"}};
    if (!expected.is_null()) args["expectedId"] = expected;
    EXPECT_EQ(invoked(env, "open_project", args), refused);
  }

  {
    // A start's recovery reads the folder, says what it found and leaves it to the user.
    auto app = test::spawn_quorvane({"--browser"}, env, true);
    ASSERT_TRUE(app.wait_for_output("#token=", std::chrono::seconds(30))) << app.read_so_far;
    EXPECT_TRUE(logged_within(data, found, std::chrono::seconds(60)));
    ::kill(app.pid, SIGTERM);
    // The stop may come before the start has taken SIGTERM as its close.
    const auto ended = app.wait(std::chrono::seconds(20));
    EXPECT_TRUE(ended == 0 || ended == 128 + SIGTERM) << (ended ? *ended : -1);
  }
  EXPECT_EQ(invoked(env, "list_memories", {{"projectId", id}}).size(), 1u);

  const Json opened = invoked(env, "open_project", {{"projectId", id},
                                                   {"choice", "follow_manifest"},
                                                   {"expectedId", other},
                                                   {"answers", "another_project"}});
  EXPECT_EQ(opened["id"], other) << opened.dump();
  const Json listed = invoked(env, "list_recent_projects", Json::object());
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(listed[1]["id"], id);
  EXPECT_EQ(listed[1]["available"], false);
  EXPECT_EQ(invoked(env, "list_memories", {{"projectId", id}}).size(), 1u);
}

}  // namespace
}  // namespace quorvane
