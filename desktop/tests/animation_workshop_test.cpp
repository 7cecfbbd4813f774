// The animation workshop through the running bridge: the official MCP client
// calling the three tools, a real headless Blender drawing the sheet where
// Debian's is installed, and the decision commands with a fake plugin
// answering insert_animation and a fake agent in a real window hearing the notes.
#include <mutex>

#include "agent_tools/animation_tools.hpp"
#include "agent_tools/tool_host.hpp"
#include "animation_workshop/animation_workshop.hpp"
#include "blender/blender.hpp"
#include "command_fixture.hpp"
#include "helpers.hpp"
#include "page_channels.hpp"
#include "place_backup/place_backup.hpp"
#include "support/fake_studio_plugin.hpp"
#include "support/png.hpp"
#include "support/run_command.hpp"
#include "util.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
namespace anim = zelvador::animation_workshop;
using zelvador::test::CommandAnswer;
using zelvador::test::FakeCommandLoop;
using zelvador::test::FakeStudioPlugin;
using zelvador::test::PluginCommand;

const fs::path kFakeAgentTools = fs::path(ZV_TEST_SUPPORT_DIR) / "fake_agents";

Json wave_of_arm() {
  Json keys = Json::array();
  for (auto [t, z] : {std::pair{0.0, 0}, {0.5, 150}, {1.0, 0}})
    keys.push_back({{"time", t}, {"pose", {{"RightShoulder", {{"rot", {0, 0, z}}}}}}});
  return {{"duration", 1}, {"keys", keys}};
}

struct AnimationWorkshop : test::CommandTest {
  std::uint16_t base = zelvador::test::free_port_range();
  test::ScopedEnv env;
  zelvador::test::TempDir bin, home;
  std::shared_ptr<PageChannels> page = std::make_shared<PageChannels>();
  std::string game;
  fs::path game_root;
  std::mutex events_mutex;
  std::vector<std::pair<std::string, Json>> events;

  void SetUp() override {
    ASSERT_NE(base, 0);
    env.set("QUORVANE_BRIDGE_PORT", std::to_string(base));
    env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
    env.set("HOME", home.path().string());
    env.unset("CODEX_HOME");
    fs::copy_file(kFakeAgentTools / "agent", bin.path() / "codex");
    start();
    const Answer a = call("create_project", {{"input", {{"name", "Obby"}, {"rootPath", (dir.path() / "Obby").string()},
                                                         {"engine", "roblox_studio"}, {"target", "pc"}}}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    game = a.value["id"];
    game_root = fs::path(a.value["rootPath"].get<std::string>());
    no_blender();
  }
  void TearDown() override {
    if (state) call("close_project_agent_windows", {{"projectId", game}});
  }
  // A fresh shell over the same data folder, as after a restart.
  void start() {
    state.reset();
    open();
    install_tool_host(*state);
    state->set_event_emitter([this](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(events_mutex);
      events.emplace_back(std::string(name), Json::parse(payload.dump()));
    });
  }
  void use_blender(const fs::path& path) {
    auto settings = service().settings().read().value();
    settings.blender.mode = zelvador::BlenderMode::Existing;
    settings.blender.existing_path = path.string();
    ASSERT_TRUE(service().settings().update(settings));
  }
  void no_blender() { use_blender(dir.path() / "no-blender"); }
  // The search of every 3D tab: the distribution's Blender here.
  void found_blender() {
    auto settings = service().settings().read().value();
    settings.blender.mode = zelvador::BlenderMode::Managed;
    settings.blender.existing_path = std::nullopt;
    ASSERT_TRUE(service().settings().update(settings));
  }
  Json value(const std::string& name, Json args) {
    const Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << " " << a.value.dump();
    return Json::parse(a.value.dump());
  }
  // A plugin in a place of `marker`'s project (the game's when empty).
  FakeStudioPlugin paired(const std::string& version, const std::string& marker = "") {
    FakeStudioPlugin plugin(base);
    const std::string token = value("start_roblox_bridge", {{"projectId", game}})["pairingToken"];
    EXPECT_EQ(plugin.handshake(token, {{"placeName", "Obby Place"}, {"placeId", 77}, {"gameId", 1},
                                       {"pluginVersion", version}, {"projectMarker", marker.empty() ? game : marker}})
                  .status,
              200);
    return plugin;
  }
  // A window running the fake agent, which echoes each line typed into it.
  std::string agent_window() {
    auto s = service().settings().read().value();
    s.ai_notice_accepted = true;
    EXPECT_TRUE(service().settings().update(s));
    const Answer opened = call_in(*state, "open_agent_window",
                                  {{"projectId", game}, {"toolId", "codex"}, {"cols", 400}, {"rows", 30},
                                   {"resume", false}, {"firstMessage", nullptr}, {"sessionId", nullptr},
                                   {"onEvent", "__CHANNEL__:1"}},
                                  page);
    EXPECT_TRUE(opened.ok) << opened.value.dump();
    EXPECT_TRUE(page->wait_until(1, [&](const std::vector<Json>& ms) { return text_of(ms).find("READY") != std::string::npos; }));
    return opened.value;
  }
  static std::string text_of(const std::vector<Json>& messages) {
    std::string text;
    for (const auto& m : messages)
      if (m["type"] == "output") text += m["data"].get<std::string>();
    return text;
  }
  bool heard(const std::string& note) {
    const bool found = page->wait_until(1, [&](const std::vector<Json>& ms) {
      return text_of(ms).find("GOT [" + note + "]") != std::string::npos;
    });
    EXPECT_TRUE(found) << text_of(page->of(1));
    return found;
  }
  std::string build(std::optional<std::string> window, const std::string& name = "Wave") {
    const ToolReply r = handle_animation_tool(*state, window, "animation_build", {{"name", name}, {"clip", wave_of_arm()}});
    EXPECT_FALSE(r.is_error) << r.text;
    return r.text.substr(10, 11);
  }
};

// The official client on the bridge's MCP address with a window id.
Json run_sdk(const std::string& url, const std::vector<std::string>& calls) {
  const fs::path dir = fs::path(ZV_TEST_SUPPORT_DIR).parent_path() / "mcp";
  std::string command = "cd '" + dir.string() + "' && MCP_FULL=1 node check_sdk.mjs '" + url + "'";
  for (const auto& c : calls) command += " '" + c + "'";
  const std::string out = zelvador::test::run_command(command);
  Json answer = Json::parse(out, nullptr, false);
  EXPECT_TRUE(answer.is_object() && !answer.contains("failure")) << out;
  return answer;
}

TEST_F(AnimationWorkshop, TheOfficialClientReadsTheGuideAndHearsEachRefusal) {
  if (!fs::exists(fs::path(ZV_TEST_SUPPORT_DIR).parent_path() / "mcp/node_modules/@modelcontextprotocol/sdk"))
    GTEST_SKIP() << "the MCP client is not installed: run scripts/setup.sh";
  (void)value("start_roblox_bridge", {{"projectId", game}});
  Json many = Json::array();
  for (int i = 0; i < 401; ++i) many.push_back({{"time", 0.05 * (i / 15)}, {"pose", {{std::string(anim::R15_JOINTS[i % 15].name), {{"rot", {0, 0, 1}}}}}}});
  const auto clip = [](Json c) { return "animation_build=" + Json{{"name", "x"}, {"clip", c}}.dump(); };
  const std::vector<std::pair<Json, std::string>> refusals = {
      {{{"duration", 1}, {"keys", {{{"Time", 0}}}}},
       "The clip does not follow the format: unknown field `Time`, expected one of `time`, `ease`, `pose`, `label`. "
       "Call animation_guide for the format."},
      {{{"duration", 1}, {"loop", true}, {"looped", true}, {"keys", Json::array()}},
       "The clip does not follow the format: duplicate field `loop`. Call animation_guide for the format."},
      {{{"duration", 0.09}, {"keys", Json::array()}}, "duration must be between 0.1 and 30 seconds."},
      {{{"duration", 2}, {"keys", {{{"time", 2.00001}}}}}, "A key at time 2.00001 is outside the clip (0 to 2)."},
      {{{"duration", 2}, {"keys", {{{"time", 0}, {"pose", {{"Tail", {{"rot", {0, 0, 0}}}}}}}}}},
       "Unknown joint \"Tail\". The joints are: Root, Waist, Neck, LeftShoulder, LeftElbow, LeftWrist, RightShoulder, "
       "RightElbow, RightWrist, LeftHip, LeftKnee, LeftAnkle, RightHip, RightKnee, RightAnkle."},
      {{{"duration", 2}, {"keys", {{{"time", 0}}}}}, "The keys pose no joint."},
      {{{"duration", 30}, {"keys", many}},
       "Too many joint keys (401, at most 400): pose the key moments only, easing does the rest."},
      {{{"duration", 2}, {"fps", 30.0}, {"keys", Json::array()}},
       "The clip does not follow the format: invalid type: floating point `30.0`, expected u32. Call animation_guide "
       "for the format."},
      {{{"duration", 2}, {"keys", {{{"time", 0}, {"pose", {{"Neck", {{"rot", {0, 0}}}}}}}}}},
       "The clip does not follow the format: invalid length 2, expected an array of length 3. Call animation_guide for "
       "the format."},
  };
  std::vector<std::string> calls = {"animation_guide={}"};
  for (const auto& [c, _] : refusals) calls.push_back(clip(c));
  // The SDK sends 30.0 as 30 unless it is written as a float: give it as text for that one.
  calls[8] = "animation_build=" + Json{{"clip", R"({"duration": 2, "fps": 30.0, "keys": []})"}}.dump();
  const Json out = run_sdk(*state->bridge().mcp_url() + "/w-none", calls);
  const std::string guide = out["calls"][0]["text"];
  EXPECT_EQ(out["calls"][0]["isError"], false);
  EXPECT_TRUE(guide.starts_with("# Animating the Roblox R15 character in Quorvane\n"));
  for (const auto& j : anim::R15_JOINTS)
    EXPECT_NE(guide.find(fmt::format("\n- {} (moves {}): {}\n", j.name, j.part1, j.description)), std::string::npos)
        << j.name;
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    EXPECT_EQ(out["calls"][i + 1]["isError"], true) << i;
    EXPECT_EQ(out["calls"][i + 1]["text"], refusals[i].second) << i;
  }
}

TEST_F(AnimationWorkshop, AWaveIsBuiltWithItsSheetOrItsNote) {
  const std::string window = agent_window();
  const ToolReply plain = handle_animation_tool(*state, window, "animation_build", {{"name", "Wave"}, {"clip", wave_of_arm()}});
  ASSERT_FALSE(plain.is_error) << plain.text;
  EXPECT_FALSE(plain.image);
  EXPECT_NE(plain.text.find("\nBlender is not installed, so there are no pictures: read the report carefully.\nNext: "),
            std::string::npos);
  EXPECT_TRUE(plain.text.starts_with("Animation a"));
  EXPECT_NE(plain.text.find("\" built: 1.00 s, plays once, priority Action, 3 joint keys, 31 frames.\nNever moves: "),
            std::string::npos);

  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  found_blender();
  EXPECT_EQ(service().blender_runtime().status().version, "3.4.1");
  const ToolReply drawn = handle_animation_tool(*state, window, "animation_build", {{"name", "Wave"}, {"clip", wave_of_arm()}});
  ASSERT_FALSE(drawn.is_error) << drawn.text;
  const std::string id = drawn.text.substr(10, 11);
  const std::string expected =
      "Animation " + id +
      " \"Wave\" built: 1.00 s, plays once, priority Action, 3 joint keys, 31 frames.\n"
      "Never moves: Root, Waist, Neck, LeftShoulder, LeftElbow, LeftWrist, RightElbow, RightWrist, LeftHip, LeftKnee, "
      "LeftAnkle, RightHip, RightKnee, RightAnkle.\n"
      "No problem found by the checks.\n"
      "To make it better:\n"
      "- Only a few joints move: a lively animation moves the whole body a little (chest, head, the other arm).\n"
      "- The wrists stay stiff: let the hands trail the arms by a few frames (overlapping action).\n"
      "The picture shows it at 0.00 s, 0.20 s, 0.40 s, 0.60 s, 0.80 s, 1.00 s (left to right): top row from its right "
      "side, bottom row from 3/4 front. Left limbs are blue, right limbs orange, the face is the dark plate.\n"
      "Next: fix what is wrong with animation_build (base_job_id \"" +
      id + "\", the whole corrected clip); when it looks right, show it to the user with animation_present.";
  EXPECT_EQ(drawn.text, expected);
  ASSERT_TRUE(drawn.image);
  const std::string png = zelvador::place_backup::base64_decode(*drawn.image).value();
  EXPECT_EQ(zelvador::test::png_size(png), (std::pair<std::uint32_t, std::uint32_t>{1536, 512}));
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(state->animation_jobs().get(id)->folder))
    files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"animation.blend", "baked.json", "clip.json", "job-state.json",
                                             "render-result.json", "sheet.png"}));
}

TEST_F(AnimationWorkshop, PresentedAnimationsWaitAcrossARestartAndTheAnswersReachTheAgent) {
  const std::string window = agent_window();
  (void)value("start_roblox_bridge", {{"projectId", game}});
  const std::string id = build(window);
  const std::string other = build(std::nullopt, "Wave");
  EXPECT_EQ(handle_animation_tool(*state, window, "animation_present", {{"job_id", other}}).text,
            "Shown to the user in Quorvane.");
  EXPECT_EQ(handle_animation_tool(*state, std::nullopt, "animation_present", {{"job_id", id}}).text,
            "Shown to the user in Quorvane. Their answer will arrive as a message here, naming animation " + id +
                ": stop now and wait for it.");
  {
    std::lock_guard lock(events_mutex);
    std::vector<Json> proposals;
    for (const auto& [name, payload] : events)
      if (name == "animation-proposal") proposals.push_back(payload);
    ASSERT_EQ(proposals.size(), 2u);
    EXPECT_EQ(proposals[1]["id"], id);
    EXPECT_EQ(proposals[1]["status"], "presented");
    EXPECT_EQ(proposals[0]["windowId"], nullptr);
  }

  // A restart finds both waiting, oldest first.
  call("close_project_agent_windows", {{"projectId", game}});
  start();
  const Json pending = value("pending_animation_proposals", {{"projectId", game}});
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0]["id"], id);
  EXPECT_EQ(value("pending_animation_proposals", {{"projectId", "elsewhere"}}), Json::array());
  const Json reading = value("read_animation", {{"jobId", id}});
  ASSERT_EQ(reading["rig"].size(), 15u);
  EXPECT_EQ(reading["rig"][0]["name"], "LowerTorso");
  std::vector<std::string> keys;
  for (const auto& [k, _] : reading["baked"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"duration", "fps", "frames", "joints", "keyTimes", "looped", "parts",
                                            "poses", "priority"}));
  EXPECT_EQ(error_of("read_animation", {{"jobId", "a0"}}),
            R"({"kind":"not_found","message":"not found: This animation is no longer available."})");

  // The window the job was built in is open again, so it hears the answers.
  const std::string reopened = agent_window();
  for (const std::string& job : {id, other}) {
    auto j = *state->animation_jobs().get(job);
    j.window_id = reopened;
    state->animation_jobs().save(j);
  }
  // A place of another project takes nothing, and the animation waits.
  {
    const Json castle =
        value("create_project", {{"input", {{"name", "Castle"}, {"rootPath", (dir.path() / "Castle").string()},
                                            {"engine", "roblox_studio"}, {"target", "pc"}}}});
    FakeCommandLoop loop(paired("0.22.0", castle["id"].get<std::string>()),
                         [](const PluginCommand&) { return CommandAnswer{true, "Added."}; });
    EXPECT_EQ(error_of("decide_animation", {{"jobId", id}, {"decision", "accept"}, {"feedback", ""}}),
              Json({{"kind", "invalid"},
                    {"message", "The place open in Roblox Studio belongs to your project \"Castle\", not to this one: "
                                "open this project's place in Studio (or link it to this project), then try again."}})
                  .dump());
    loop.stop();
    EXPECT_TRUE(loop.served().empty());
    EXPECT_EQ(state->animation_jobs().get(id)->status, anim::AnimationJobStatus::presented);
  }
  // Too old a plugin, then the real one: the sequence goes in once and the clip beside two taken names.
  {
    FakeStudioPlugin old = paired("0.21.0");
    EXPECT_EQ(error_of("decide_animation", {{"jobId", id}, {"decision", "accept"}, {"feedback", ""}}),
              Json({{"kind", "invalid"},
                    {"message", "The Quorvane plugin in Studio is too old for this (version 0.22.0 needed). Restart "
                                "Roblox Studio: Quorvane has already updated it."}})
                  .dump());
  }
  FakeStudioPlugin plugin = paired("0.22.0");
  std::vector<Json> inserts;
  std::mutex m;
  FakeCommandLoop loop(plugin, [&](const PluginCommand& c) {
    std::lock_guard lock(m);
    inserts.push_back(c.args);
    return CommandAnswer{true, "Added ServerStorage.Quorvane Animations.Wave (31 frames, plays once, priority Action)."};
  });
  const Json accepted = value("decide_animation", {{"jobId", id}, {"decision", "accept"}, {"feedback", ""}});
  EXPECT_EQ(accepted["file"], "assets/animations/Wave.anim.json");
  EXPECT_EQ(accepted["job"]["status"], "accepted");
  ASSERT_EQ(inserts.size(), 1u);
  EXPECT_EQ(inserts[0]["frames"].size(), 31u);
  EXPECT_EQ(inserts[0]["poses"][0], "LowerTorso");
  EXPECT_TRUE(heard("[Quorvane] The user accepted animation " + id +
                    " \"Wave\". Roblox Studio: Added ServerStorage.Quorvane Animations.Wave (31 frames, plays once, "
                    "priority Action). Its key poses are in the project at assets/animations/Wave.anim.json."));
  zelvador::util::write_file_atomic(game_root / "assets/animations/Wave 2.anim.json", "{}").value();
  const std::string third = build(reopened);
  (void)handle_animation_tool(*state, reopened, "animation_present", {{"job_id", third}});
  EXPECT_EQ(value("decide_animation", {{"jobId", third}, {"decision", "accept"}, {"feedback", ""}})["file"],
            "assets/animations/Wave 3.anim.json");

  // Change, with the control characters of the user's text dropped before typing.
  EXPECT_EQ(error_of("decide_animation", {{"jobId", other}, {"decision", "change"}, {"feedback", "  "}, {"images", nullptr}}),
            R"({"kind":"invalid","message":"Say what to change."})");
  const Json changed =
      value("decide_animation", {{"jobId", other}, {"decision", "change"}, {"feedback", " slower\x1b[2J "}});
  EXPECT_EQ(changed["job"]["status"], "changes_requested");
  EXPECT_EQ(changed["studio"], nullptr);
  EXPECT_TRUE(heard("[Quorvane] The user wants changes to animation " + other +
                    " \"Wave\": slower[2J. Revise it with animation_build (base_job_id \"" + other +
                    "\", the whole clip), check the report and pictures, then animation_present again."));
  (void)handle_animation_tool(*state, reopened, "animation_present", {{"job_id", other}});
  (void)value("decide_animation", {{"jobId", other}, {"decision", "decline"}, {"feedback", " too stiff "}});
  EXPECT_TRUE(heard("[Quorvane] The user declined animation " + other + " \"Wave\". They said: too stiff"));
  EXPECT_EQ(handle_animation_tool(*state, reopened, "animation_present", {{"job_id", other}}).text,
            "Animation " + other + " cannot be shown: it is Declined.");
  EXPECT_EQ(value("pending_animation_proposals", {{"projectId", game}}), Json::array());
  loop.stop();
}

}  // namespace
}  // namespace quorvane
