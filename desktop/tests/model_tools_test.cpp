// The model tools against what is outside them: the decision's accept goes
// only into the place of the job's own project, with a fake plugin showing
// what reaches Studio, and blender_build's text names the Blender that runs
// the builds, with stand-in Blenders that only say their version.
#include <sys/stat.h>

#include "agent_tools/model_tools.hpp"
#include "agent_tools/tool_host.hpp"
#include "bridge/bridge.hpp"
#include "command_fixture.hpp"
#include "model_workshop/model_workshop.hpp"
#include "projects/projects.hpp"
#include "support/fake_studio_plugin.hpp"
#include "support/other_user.hpp"
#include "util.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
namespace mw = zelvador::model_workshop;
using zelvador::test::CommandAnswer;
using zelvador::test::FakeCommandLoop;
using zelvador::test::FakeStudioPlugin;
using zelvador::test::PluginCommand;

struct ModelTools : test::CommandTest {
  std::uint16_t base = zelvador::test::free_port_range();
  zelvador::test::ScopedEnv env;

  void SetUp() override {
    ASSERT_NE(base, 0);
    env.set("QUORVANE_BRIDGE_PORT", std::to_string(base));
    open();
  }
  // A presented model of the project, made by hand: one part, no variants.
  void presented(const std::string& id, const std::string& project) {
    mw::ModelJob job;
    job.id = id;
    job.project_id = project;
    job.name = "Crate";
    job.status = mw::ModelJobStatus::presented;
    job.report = Json::parse(R"({"triangles":12})");
    job.created_at = zelvador::util::now_rfc3339();
    job.folder = state->model_jobs().root() / project / id;
    fs::create_directories(job.folder);
    zelvador::util::write_file_atomic(job.file("model.glb"), "glTF-bytes").value();
    zelvador::util::write_file_atomic(job.file("roblox.json"), R"({"parts":[{"name":"A","color":[1,0,0]}]})").value();
    state->model_jobs().save(job);
  }
  // Studio paired on the bridge serving `served`, its place carrying `marker`.
  FakeStudioPlugin paired(const std::string& served, const std::string& marker) {
    const Answer started = call("start_roblox_bridge", {{"projectId", served}});
    EXPECT_TRUE(started.ok) << started.value.dump();
    FakeStudioPlugin plugin(base);
    Json studio = {{"placeName", "Obby Place"}, {"placeId", 77}, {"pluginVersion", "0.22.0"}};
    if (!marker.empty()) studio["projectMarker"] = marker;
    EXPECT_EQ(plugin.handshake(started.value["pairingToken"].get<std::string>(), studio).status, 200);
    state->bridge().set_call_hub_waits({std::chrono::milliseconds(300), std::nullopt, std::chrono::seconds(2)});
    return plugin;
  }
  Answer accept(const std::string& id) {
    return call("decide_model", {{"jobId", id}, {"decision", "accept"}, {"feedback", ""}, {"images", Json::array()}});
  }
  void use_blender(const fs::path& path) {
    auto settings = service().settings().read().value();
    settings.blender.mode = zelvador::BlenderMode::Existing;
    settings.blender.existing_path = path.string();
    ASSERT_TRUE(service().settings().update(settings));
  }
};

TEST_F(ModelTools, AcceptGoesOnlyIntoThePlaceOfTheJobsProject) {
  const std::string obby = create_roblox_project("Obby");
  const std::string castle = create_roblox_project("Castle");
  const std::string what_to_do = "open this project's place in Studio (or link it to this project), then try again.";
  const struct {
    const char* what;
    std::string marker;  // the project the open place belongs to
    std::string message;
  } cases[] = {
      {"another project's place", obby,
       "The place open in Roblox Studio belongs to your project \"Obby\", not to this one: " + what_to_do},
      {"a place of no project", "", "The place open in Roblox Studio is not linked to this project: " + what_to_do},
      {"a place of a project that is gone", "p-gone",
       "The place open in Roblox Studio is not linked to this project: " + what_to_do},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "mplace" + std::to_string(n++);
    presented(id, castle);
    // Castle's window is open, and so is Castle's bridge; Studio shows another place.
    FakeCommandLoop loop(paired(castle, c.marker), [](const PluginCommand&) { return CommandAnswer{true, "Added."}; });
    const Answer a = accept(id);
    EXPECT_FALSE(a.ok) << c.what;
    EXPECT_EQ(a.value, (Json{{"kind", "invalid"}, {"message", c.message}})) << c.what;
    loop.stop();
    EXPECT_TRUE(loop.served().empty()) << c.what << ": " << loop.served().size() << " command(s) reached Studio";
    EXPECT_EQ(state->model_jobs().get(id)->status, mw::ModelJobStatus::presented) << c.what;
    EXPECT_FALSE(fs::exists(fs::path(zelvador::projects::get_project(service().store(), castle)->root_path) /
                            "assets" / "models" / "Crate.glb"))
        << c.what;
  }

  // Linked to Castle, the place takes Castle's model.
  presented("mplaceok", castle);
  FakeCommandLoop loop(paired(castle, castle), [](const PluginCommand&) { return CommandAnswer{true, "Added."}; });
  const Answer a = accept("mplaceok");
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["job"]["status"], "accepted");
  loop.stop();
  ASSERT_EQ(loop.served().size(), 1u);
  EXPECT_EQ(loop.served()[0].tool, "insert_model");
}

// The auto-accept of blender_present says why the model was shown instead.
TEST_F(ModelTools, AnAutomaticAcceptIntoAnotherProjectsPlaceShowsTheModel) {
  const std::string obby = create_roblox_project("Obby");
  const std::string castle = create_roblox_project("Castle");
  auto settings = service().settings().read().value();
  settings.auto_accept_models = true;
  ASSERT_TRUE(service().settings().update(settings));
  presented("mauto", castle);
  auto job = state->model_jobs().get("mauto").value();
  job.status = mw::ModelJobStatus::ready;
  state->model_jobs().save(job);
  FakeCommandLoop loop(paired(castle, obby), [](const PluginCommand&) { return CommandAnswer{true, "Added."}; });
  const ToolReply shown = handle_model_tool(*state, std::nullopt, "blender_present", {{"job_id", "mauto"}});
  EXPECT_FALSE(shown.is_error);
  EXPECT_EQ(shown.text,
            "It could not be added automatically (The place open in Roblox Studio belongs to your project \"Obby\", "
            "not to this one: open this project's place in Studio (or link it to this project), then try again.), so "
            "it is shown to the user instead. Shown to the user in Quorvane.");
  loop.stop();
  EXPECT_TRUE(loop.served().empty());
  EXPECT_EQ(state->model_jobs().get("mauto")->status, mw::ModelJobStatus::presented);
}

// A teammate's branch can carry a link where the models folder goes: to
// another user's folder, or to a folder of the user's own outside the
// project. The accepted model still reaches Studio, but its file goes
// through no link, and the accept says which link stopped it.
TEST_F(ModelTools, AnAcceptedModelIsNeverCopiedThroughALink) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing a second user needs root (setpriv to another uid)";
  const std::string castle = create_roblox_project("Castle");
  const fs::path root = zelvador::projects::get_project(service().store(), castle)->root_path;
  const fs::path share = dir.path() / "share";
  fs::create_directories(share);
  ::chmod(share.c_str(), 01777);
  const fs::path theirs = share / "theirs";
  ASSERT_TRUE(zelvador::test::as_other_user("umask 0; mkdir " + theirs.string()));
  const fs::path own = dir.path() / "elsewhere";
  fs::create_directories(own);
  const struct {
    const char* what;
    std::string link;  // below the project
    fs::path to;
  } cases[] = {
      {"assets a link to another user's folder", "assets", theirs},
      {"assets/models a link to another user's folder", "assets/models", theirs},
      {"assets a link to the user's own folder outside the project", "assets", own},
      {"assets/models a link to the user's own folder outside the project", "assets/models", own},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "assets");
    fs::create_directories((root / c.link).parent_path());
    fs::create_directory_symlink(c.to, root / c.link);
    const std::string id = "mlink" + std::to_string(n++);
    presented(id, castle);
    FakeCommandLoop loop(paired(castle, castle), [](const PluginCommand&) { return CommandAnswer{true, "Added."}; });
    const Answer a = accept(id);
    loop.stop();
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["job"]["status"], "accepted");
    EXPECT_EQ(loop.served().size(), 1u);
    EXPECT_EQ(a.value["file"], nullptr);
    EXPECT_EQ(a.value["notCopied"], "The model was not copied into the project: " + c.link +
                                        " is a link: Quorvane writes into a project only through its own folders, so "
                                        "it wrote nothing through it.");
    EXPECT_TRUE(fs::is_empty(c.to));
  }
  // Without the link, the model goes into the project's own folder.
  fs::remove_all(root / "assets");
  presented("mnolink", castle);
  FakeCommandLoop loop(paired(castle, castle), [](const PluginCommand&) { return CommandAnswer{true, "Added."}; });
  const Answer a = accept("mnolink");
  loop.stop();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["file"], "assets/models/Crate.glb");
  EXPECT_EQ(a.value["notCopied"], nullptr);
  EXPECT_EQ(zelvador::util::read_file(root / "assets/models/Crate.glb").value_or(""), "glTF-bytes");
}

TEST_F(ModelTools, BlenderBuildNamesTheMajorVersionOfTheBlenderThatRunsIt) {
  const auto stand_in = [&](const std::string& says) {
    const fs::path program = dir.path() / ("blender-" + says);
    dir.write(program.filename().string(), "#!/bin/sh\necho 'Blender " + says + "'\necho 'build date: x'\n");
    ::chmod(program.c_str(), 0755);
    return program;
  };
  const struct {
    fs::path blender;
    std::string runs;
  } cases[] = {
      {stand_in("4.2.0"), "runs your Blender 4 Python (bpy) script in an empty scene"},
      // Settings changed since the last list: the text follows the new Blender.
      {stand_in("3.4.1"), "runs your Blender 3 Python (bpy) script in an empty scene"},
      {stand_in("10.0.2"), "runs your Blender 10 Python (bpy) script in an empty scene"},
      {dir.path() / "no-blender", "runs your Blender Python (bpy) script in an empty scene"},
      {"/usr/bin/blender", "runs your Blender 3 Python (bpy) script in an empty scene"},  // Debian 12's 3.4.1
  };
  DesktopToolHost host(*state);
  for (const auto& c : cases) {
    if (!fs::exists(c.blender) && c.blender == "/usr/bin/blender") continue;  // no Debian Blender here
    use_blender(c.blender);
    const auto tools = host.list_tools();
    ASSERT_FALSE(tools.empty());
    EXPECT_EQ(tools[0]["name"], "blender_build");
    const std::string text = tools[0]["description"];
    EXPECT_NE(text.find("Makes a 3D model for the game: " + c.runs), std::string::npos) << c.blender << ": " << text;
  }
}

}  // namespace
}  // namespace quorvane
