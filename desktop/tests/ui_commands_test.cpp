// The UI design commands through the dispatcher on a fresh data folder: the
// edited screen design is read before the command runs, and a project's
// session is opened, edited, approved, refined, cancelled and cleared.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.hpp"
#include "compiler.hpp"
#include "memory/memory.hpp"
#include "ui/ui.hpp"

#include "command_fixture.hpp"
#include "support/ui_records.hpp"

namespace quorvane::test {
namespace {

using zelvador::test::OJson;
using zelvador::test::ui_spec_object;
using zelvador::test::values_of;
using zelvador::test::with;

// Answer for a specification that was read without complaint: the command then looks for the
// session of `p1`, which was never opened. Getting it therefore proves that the reading succeeded.
const char* const kNotBuilt =
    R"({"kind":"not_found","message":"not found: no UI design session for this project"})";

// The refusal is a bare JSON string, not an object with `kind` and `message`. Dumping it through
// Json escapes inner quotes, so a reason holding "48" compares equal to the dumped answer.
std::string refused(const std::string& reason) {
  return Json("invalid args `spec` for command `set_ui_spec`: " + reason).dump();
}

// No project or session is created here, so the two outcomes tell the order apart: a bad
// specification gives an argument error, a good one gets as far as the session lookup.
TEST_F(CommandTest, SetUiSpecReadsTheEditedSpecificationFirst) {
  open();
  // These two fields may be absent altogether. An explicit null for `fromTemplate` is still
  // refused, as a case below shows.
  OJson required = ui_spec_object();
  required.erase("taskId");
  required.erase("fromTemplate");
  // A specification may also come as a plain array of its values in field order. 27 values fit,
  // and the one pushed here makes 28, which is too many.
  OJson long_form = values_of(ui_spec_object(), 27);
  long_form.push_back(true);
  // The reported number is not simply the count of values sent: 2 values report 3, 25 values
  // report 25, and 26 values pass. That fits a third and a last value that may be left out, with
  // the number being the zero-based position of the first required value not found.
  const auto short_by = [](int p) {
    return "invalid length " + std::to_string(p) + ", expected struct UISpec with 27 elements";
  };
  struct Case {
    OJson spec;
    std::string answer;
  };
  // The number cases sit on the edges of u32: -1 is just below the range and 4294967296 is 2^32,
  // one past the largest value. An enum value may also be written as a one-key object with null,
  // as `{"hud": null}` shows. When `screenType` and `cornerRadius` are both bad, a single error
  // comes back and it names `cornerRadius`.
  const Case cases[] = {
      {required, kNotBuilt},
      {values_of(ui_spec_object(), 27), kNotBuilt},
      {values_of(ui_spec_object(), 26), kNotBuilt},
      {with(ui_spec_object(), "screenType", R"({"hud": null})"), kNotBuilt},
      {values_of(ui_spec_object(), 2), refused(short_by(3))},
      {values_of(ui_spec_object(), 25), refused(short_by(25))},
      {long_form, refused("invalid length 28, expected fewer elements in array")},
      {with(ui_spec_object(), "screenType", R"("HUD")"),
       refused("unknown variant `HUD`, expected one of `hud`, `inventory`, `shop`, `settings`, `quest_log`, "
               "`daily_rewards`, `leaderboard`, `character_screen`, `equipment`, `battle_pass`, `modal`, "
               "`notification`, `game_over`, `loading_screen`, `generic`")},
      {with(ui_spec_object(), "fromTemplate", "null"), refused("invalid type: null, expected a boolean")},
      {with(ui_spec_object(), "cornerRadius", "10.5"), refused("invalid type: floating point `10.5`, expected u32")},
      {with(ui_spec_object(), "cornerRadius", "-1"), refused("invalid value: integer `-1`, expected u32")},
      {with(ui_spec_object(), "cornerRadius", "4294967296"),
       refused("invalid value: integer `4294967296`, expected u32")},
      {with(ui_spec_object(), "touchTargetSize", R"("48")"), refused(R"(invalid type: string "48", expected u32)")},
      {with(ui_spec_object(), "sections", R"([{"name":"A","anchor":"middle","sizePercent":1,"role":"r"}])"),
       refused("unknown variant `middle`, expected one of `top`, `bottom`, `left`, `right`, `center`, `fill`")},
      {with(ui_spec_object(), "sections", R"([["A","top",10]])"),
       refused("invalid length 3, expected struct SpecSection with 5 elements")},
      {with(ui_spec_object(), "sections", R"([["A","top",10,"r",[["Title"]]]])"),
       refused("invalid length 1, expected struct SpecComponent with 6 elements")},
      {with(with(ui_spec_object(), "screenType", R"("HUD")"), "cornerRadius", "-1"),
       refused("invalid value: integer `-1`, expected u32")},
      {OJson("spec"), refused(R"(invalid type: string "spec", expected struct UISpec)")},
      {OJson(3), refused("invalid type: integer `3`, expected struct UISpec")},
      {OJson(nullptr), refused("invalid type: null, expected struct UISpec")},
  };
  for (const auto& c : cases) {
    // The specification crosses from OJson to Json through its text, since the two are different
    // JSON types.
    const Answer a = call("set_ui_spec", Json{{"projectId", "p1"}, {"spec", Json::parse(c.spec.dump())}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value.dump(), c.answer) << c.spec.dump();
  }
  // Leaving `spec` out is a different error from sending null: the first names the missing key,
  // the second names the expected type.
  EXPECT_EQ(call("set_ui_spec", Json{{"projectId", "p1"}}).value.dump(),
            Json("command set_ui_spec missing required key spec").dump());
}

// Base for the session tests. GoogleTest builds a new fixture object for each test, so every test
// begins with its own project and no UI session.
struct UiDesignTest : CommandTest {
  std::string project_id;
  void SetUp() override {
    // The project is created through the dispatcher, so the data folder has to be open first.
    open();
    project_id = make_project("mobile", "game");
  }
  std::string make_project(const std::string& target, const std::string& folder) {
    const Answer created = call("create_project", {{"input", {{"name", "Demo"}, {"rootPath", (dir.path() / folder).string()},
                                                              {"engine", "roblox_studio"}, {"target", target}}}});
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is only recorded
    // here and the test goes on with whatever id the answer holds.
    EXPECT_TRUE(created.ok) << created.value.dump();
    return created.value.value("id", "");
  }
  Json start(const std::string& request = "make an inventory screen", Json mode = nullptr) {
    Json args{{"projectId", project_id}, {"request", request}};
    // A null mode leaves the key out, so the command sees a request without a mode and not one
    // with a null mode.
    if (!mode.is_null()) args["mode"] = mode;
    const Answer a = call("start_ui_design", args);
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value;
  }
  Answer with_project(const std::string& name, Json args = Json::object()) {
    // Set last, so it replaces any `projectId` the caller put into the arguments.
    args["projectId"] = project_id;
    return call(name, std::move(args));
  }
  // Where the session of this project is stored. Tests use it to damage, seed or compare the
  // stored session without going through a command, so it has to match the place the commands use.
  std::filesystem::path session_file() const { return data_dir() / "ui" / (project_id + ".session.json"); }
};

// A mobile screen design whose checks find one issue of most kinds.
Json checked_spec() {
  OJson spec = ui_spec_object();
  // The lower-case hex values come back in upper case, and `blue`, which is not a hex colour, is
  // dropped from the stored palette.
  spec["colorPalette"] = OJson::parse(R"({"text": "#8c8c8c", "surface": "#ffffff", "primary": "#3fa7d6",
                                          "accent": "blue"})");
  // Deliberately out of order, to show that the stored scale is sorted: 16, 8, 10 becomes 8, 10,
  // 16. The uneven steps also raise the spacing issue.
  spec["spacingScale"] = OJson::parse("[16, 8, 10]");
  // One section with one control. Its 12px text is under the 14px minimum for mobile, and the null
  // `styleRef` and `minSizePx` leave it without a style or a minimum size of its own.
  spec["sections"] = OJson::parse(R"([{"name": "Top Bar", "anchor": "top", "sizePercent": 20, "role": "bar",
      "components": [{"name": "Close", "className": "TextButton", "text": "X", "styleRef": null, "textSize": 12,
                      "minSizePx": null}]}])");
  // The two empty rule lists raise one issue each: a poor one for the responsive rules and a
  // warning for the safe-area rules.
  spec["responsiveRules"] = OJson::array();
  spec["safeAreaRules"] = OJson::array();
  // 40 is under the 44px minimum for touch targets.
  spec["touchTargetSize"] = 40;
  // Hover without a pressed state is an issue of its own on mobile.
  spec["interactionStates"] = OJson::parse(R"(["hover"])");
  return Json::parse(spec.dump());
}

TEST_F(UiDesignTest, StartOpensADetectedSessionAndTheViewCarriesItsStyle) {
  // Reading a project without a session succeeds with null; it is not an error.
  EXPECT_TRUE(with_project("get_ui_session").value.is_null());
  const Json view = start();
  std::vector<std::string> keys;
  for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected_keys = {
      "id", "projectId", "taskId", "request", "mode", "stage", "profile", "taskClass", "scope", "spec", "preview",
      "critique", "gate", "changes", "changeProblems", "changesetId", "recommendations", "refinementRounds",
      "maxRefinementRounds", "refinements", "screenshots", "previewContainer", "designApproved", "history",
      "memoryUsed", "createdAt", "updatedAt", "identity", "tokens", "hasProjectStyle", "uiDiff", "vision",
      "components"};
  // The reply's map keeps the written order only in its text.
  const Answer raw = with_project("get_ui_session");
  // Each search begins where the previous key was found, so the loop passes only if the keys occur
  // in the text in this order.
  std::string text = raw.value.dump();
  std::size_t at = 0;
  for (const auto& k : expected_keys) {
    const auto found = text.find("\"" + k + "\":", at);
    // Stops the test at the first key not found, since the position is the start of the next
    // search.
    ASSERT_NE(found, std::string::npos) << k;
    at = found;
  }
  EXPECT_EQ(view["stage"], "detected");
  EXPECT_EQ(view["scope"].dump(), R"({"allowed":["StarterGui.InventoryGui"],"doNotModify":[]})");
  ASSERT_EQ(view["history"].size(), 1u);
  EXPECT_EQ(view["history"][0]["action"], "detected");
  // No mode was sent, so this note also shows that guided is the default.
  EXPECT_EQ(view["history"][0]["note"], "Guided mode, class 2");
  // Without a project style the view carries default-constructed tokens. Parsing and dumping the
  // encoded text puts both sides into the same key order before they are compared.
  EXPECT_EQ(view["tokens"].dump(), Json::parse(zelvador::codec::write_json(zelvador::memory::UIStyleTokens{})).dump());
  EXPECT_EQ(view["hasProjectStyle"], false);
  EXPECT_EQ(view["uiDiff"], Json::array());
  EXPECT_TRUE(view["vision"].is_null());
  EXPECT_EQ(view["components"], Json::array());
  EXPECT_TRUE(view["spec"].is_null());

  // An open session refuses a second start, naming its stage.
  ASSERT_TRUE(with_project("set_ui_spec", {{"spec", checked_spec()}}).ok);
  EXPECT_EQ(error_of("start_ui_design", {{"projectId", project_id}, {"request", "make an inventory screen"}}),
            R"({"kind":"conflict","message":"a UI design session is already open (SpecProposed); finish or cancel it first"})");
  // A session is still open here, yet the answer is about the request, so the check that it is a
  // UI task comes before the check for an open session.
  EXPECT_EQ(error_of("start_ui_design", {{"projectId", project_id}, {"request", "fix the damage formula in the sword script"}}),
            R"({"kind":"invalid","message":"this request does not look like a UI task; use the Agent tab"})");
  EXPECT_EQ(error_of("start_ui_design", {{"projectId", "nope"}, {"request", "make an inventory screen"}}),
            R"({"kind":"not_found","message":"not found: project nope"})");
}

TEST_F(UiDesignTest, AProjectIdThatIsNotOneFileNameIsRefusedBeforeAnyPath) {
  // The last id is built with an explicit length because a plain literal would end at the NUL and
  // become "a", an ordinary file name.
  const std::string bad_ids[] = {"", ".", "..", "a/b", "../x", "a\\b", "c:", std::string("a\0b", 3)};
  const char* commands[] = {"get_ui_session", "start_ui_design", "approve_ui_design", "cancel_ui_session",
                            "clear_ui_session", "set_ui_spec"};
  for (const auto& id : bad_ids)
    for (const char* command : commands) {
      // One set of arguments serves all six commands: it has a good request and a good
      // specification, which leaves the project id as the thing to refuse.
      const Answer a = call(command, {{"projectId", id}, {"request", "make an inventory screen"},
                                      {"spec", Json::parse(ui_spec_object().dump())}});
      EXPECT_FALSE(a.ok) << command << " " << id;
      EXPECT_EQ(a.value.value("kind", ""), "invalid") << command << " " << a.value.dump();
    }
  // An id such as `../x` joined into the session path would climb out of the `ui` folder, so a
  // stray file is looked for outside it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.session.json"));
}

TEST_F(UiDesignTest, SetUiSpecAnswersTheBoundedSpecItsLayoutAndItsChecks) {
  start();
  const Answer a = with_project("set_ui_spec", {{"spec", checked_spec()}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  const Json& v = a.value;
  EXPECT_EQ(v["stage"], "spec_proposed");
  EXPECT_EQ(v["spec"]["projectId"], project_id);
  EXPECT_EQ(v["spec"]["colorPalette"].dump(), R"({"primary":"#3FA7D6","surface":"#FFFFFF","text":"#8C8C8C"})");
  EXPECT_EQ(v["spec"]["spacingScale"].dump(), "[8,10,16]");
  // The mobile target is laid out on a landscape screen, 812 wide and 375 high.
  EXPECT_EQ(v["preview"]["viewport"].dump(), "[812,375]");
  const Json& boxes = v["preview"]["boxes"];
  ASSERT_EQ(boxes.size(), 2u);
  // The space in the section name is dropped for the path, while the `name` field keeps it.
  EXPECT_EQ(boxes[0]["path"], "StarterGui.Inventory.TopBar");
  EXPECT_EQ(boxes[0]["name"], "Top Bar");
  EXPECT_EQ(boxes[0]["fill"], "#FFFFFF");
  // The section is anchored at the top with 20 percent of the height: 375 * 0.20 = 75, over the
  // full width of 812.
  EXPECT_EQ((std::vector<double>{boxes[0]["x"], boxes[0]["y"], boxes[0]["w"], boxes[0]["h"]}),
            (std::vector<double>{0, 0, 812, 75}));
  EXPECT_EQ(boxes[1]["path"], "StarterGui.Inventory.TopBar.Close");
  // The control fills its section with an inset of 8 on each side: 812 - 16 = 796 wide and 75 - 16
  // = 59 high.
  EXPECT_EQ((std::vector<double>{boxes[1]["x"], boxes[1]["y"], boxes[1]["w"], boxes[1]["h"]}),
            (std::vector<double>{8, 8, 796, 59}));
  EXPECT_EQ(boxes[1]["fill"], "#3FA7D6");
  EXPECT_EQ(boxes[1]["isControl"], true);
  EXPECT_EQ(boxes[1]["depth"], 2);

  const Json& c = v["critique"];
  std::vector<std::string> issues;
  // Each issue becomes one line, with the path added only when there is one. Comparing the whole
  // list then checks the order as well as the content.
  for (const auto& i : c["issues"])
    issues.push_back(i["category"].get<std::string>() + "/" + i["severity"].get<std::string>() + " " +
                     i["message"].get<std::string>() + (i["path"].is_null() ? "" : " @" + i["path"].get<std::string>()));
  // The contrast figures follow from relative luminance. Text #8C8C8C has about 0.262 and white
  // has 1, so 1.05 / 0.312 gives 3.4. The primary #3FA7D6 has about 0.336, so 0.386 / 0.312 gives
  // 1.2.
  EXPECT_EQ(issues, (std::vector<std::string>{
                        "readability/warning Close uses 12px text (minimum 14px on Mobile) @StarterGui.Inventory.TopBar.Close",
                        "spacing/warning Inconsistent spacing scale 8/10/16",
                        "responsive/poor No responsive rule in the spec",
                        "mobile/warning No safe-area rule",
                        "mobile/warning Touch target size 40px is below 44px",
                        "mobile/warning Hover state without a pressed state",
                        "contrast/warning text on surface has a 3.4:1 contrast ratio",
                        "contrast/warning Close text on primary has a 1.2:1 contrast ratio @StarterGui.Inventory.TopBar.Close",
                    }));
  // The overall status is that of the worst issue: a single poor one outweighs seven warnings.
  EXPECT_EQ(c["overallStatus"], "poor");
  // Scores follow the same rule by category. Hierarchy and consistency have no issue and stay
  // good, and only the responsive score drops to poor.
  EXPECT_EQ((std::vector<std::string>{c["hierarchyScore"], c["spacingScore"], c["contrastScore"],
                                      c["readabilityScore"], c["consistencyScore"], c["responsiveScore"],
                                      c["mobileScore"]}),
            (std::vector<std::string>{"good", "warning", "warning", "warning", "good", "poor", "warning"}));
  EXPECT_EQ(c["recommendations"].size(), 8u);
  EXPECT_EQ(c["source"], "deterministic");
  EXPECT_EQ(v["history"].back()["note"], "UISpec edited by the user");

  // A later edit keeps the design id the session already holds.
  Json second = checked_spec();
  second["id"] = "another";
  EXPECT_EQ(with_project("set_ui_spec", {{"spec", second}}).value["spec"]["id"], "spec-1");
}

TEST_F(UiDesignTest, TheStagesMoveAsApproveRefineCancelClearAndRestartSay) {
  // Without a session, approving is an error but cancelling quietly answers null.
  EXPECT_EQ(error_of("approve_ui_design", {{"projectId", project_id}}),
            R"({"kind":"not_found","message":"not found: no UI design session for this project"})");
  EXPECT_TRUE(with_project("cancel_ui_session").value.is_null());
  const std::string first_id = start()["id"];
  // A session exists now but holds no specification, so the error changes from not found to a
  // conflict.
  EXPECT_EQ(error_of("approve_ui_design", {{"projectId", project_id}}),
            R"({"kind":"conflict","message":"no design to approve yet"})");
  ASSERT_TRUE(with_project("set_ui_spec", {{"spec", checked_spec()}}).ok);
  const Json approved = with_project("approve_ui_design").value;
  EXPECT_EQ(approved["stage"], "spec_approved");
  EXPECT_EQ(approved["designApproved"], true);
  EXPECT_EQ(approved["history"].back()["note"], "User approved the design");

  // 350 characters exceed the 300 kept in the refinement list, while the history note keeps the
  // whole text.
  const std::string instruction(350, 'r');
  const Json refined = with_project("note_ui_refinement", {{"instruction", instruction}}).value;
  EXPECT_EQ(refined["refinements"][0], std::string(300, 'r'));
  EXPECT_EQ(refined["history"].back()["note"], "user round 0: " + instruction);
  // Noting an instruction does not use up a refinement round and leaves the stage alone.
  EXPECT_EQ(refined["refinementRounds"], 0);
  EXPECT_EQ(refined["stage"], "spec_approved");

  const Json cancelled = with_project("cancel_ui_session").value;
  EXPECT_EQ(cancelled["stage"], "cancelled");
  EXPECT_EQ(cancelled["history"].back()["note"], "Session cancelled by the user; preview container to clear");
  // A cancelled session that has a design is approved again.
  EXPECT_EQ(with_project("approve_ui_design").value["stage"], "spec_approved");
  // Cancelled once more because the approval reopened the session, and an open session would
  // refuse the start below.
  ASSERT_TRUE(with_project("cancel_ui_session").ok);

  // Replacing the cancelled session first stops its UI agent.
  auto worker = state->begin_team_worker("ui:" + project_id);
  // The test stands in for a running UI agent by registering its worker under the `ui:` key of the
  // project. The worker is dereferenced below, so a null one has to end the test here.
  ASSERT_TRUE(worker);
  const Json restarted = start();
  EXPECT_TRUE(worker->is_cancelled());
  // Nothing else ends this worker, since the test registered it itself.
  state->end_team_worker("ui:" + project_id);
  EXPECT_NE(restarted["id"], first_id);
  EXPECT_EQ(restarted["history"].size(), 1u);
  EXPECT_TRUE(with_project("clear_ui_session").value.is_null());
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  EXPECT_TRUE(with_project("get_ui_session").value.is_null());
  // Clearing twice is fine: with no session left the command still succeeds.
  EXPECT_TRUE(with_project("clear_ui_session").ok);

  const std::pair<const char*, int> modes[] = {{"quick", 0}, {"guided", 0}, {"polished", 1}};
  for (const auto& [mode, rounds] : modes) {
    // Each round leaves an open session behind, which would make the next start a conflict.
    ASSERT_TRUE(with_project("clear_ui_session").ok);
    EXPECT_EQ(start("make an inventory screen", mode)["maxRefinementRounds"], rounds) << mode;
  }
  // Mode names are case-sensitive. The polished session from the loop is still open, so this
  // answer also shows that the arguments are read before the check for an open session.
  EXPECT_NE(error_of("start_ui_design", {{"projectId", project_id}, {"request", "make a shop"}, {"mode", "Quick"}})
                .find("invalid args `mode` for command `start_ui_design`"),
            std::string::npos);
}

TEST_F(UiDesignTest, ScreenshotsAreCheckedKeptOnceAndAtMostFour) {
  start();
  const auto shots = dir.path() / "shots";
  // A folder with an accepted extension, to show that the name alone is not enough.
  std::filesystem::create_directories(shots / "folder.png");
  auto write = [&](const std::string& name, std::size_t bytes) {
    // The temporary stream is closed at the end of this statement, so the file has its full size
    // before its path is handed out.
    std::ofstream(shots / name, std::ios::binary) << std::string(bytes, 'x');
    return (shots / name).string();
  };
  const auto attach = [&](const std::string& path) {
    return call("attach_ui_screenshot", {{"projectId", project_id}, {"path", path}, {"source", "user"}});
  };
  // The upper-case extension is accepted too.
  const std::string first = write("a.PNG", 10);
  Answer a = attach(first);
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value["screenshots"].size(), 1u);
  EXPECT_EQ(a.value["screenshots"][0]["path"], first);
  EXPECT_EQ(a.value["screenshots"][0]["source"], "user");
  EXPECT_EQ(a.value["screenshots"][0]["bytes"], 10);
  // 24 characters is the length of a UTC time with milliseconds, such as 2026-12-18T00:00:00.000Z.
  EXPECT_EQ(a.value["screenshots"][0]["capturedAt"].get<std::string>().size(), 24u);
  EXPECT_EQ(a.value["history"].back()["note"], "Reference screenshot attached (metadata only)");
  // Attaching the same path again adds no second entry.
  EXPECT_EQ(attach(first).value["screenshots"].size(), 1u);
  // With `a.PNG` already there, `d.png` is the fourth screenshot and `e.png` would be the fifth.
  // The last entry stays `d.png`, so a full list keeps its older entries and does not take the new
  // one.
  for (const char* name : {"b.jpg", "c.jpeg", "d.png", "e.png"}) a = attach(write(name, 1));
  ASSERT_EQ(a.value["screenshots"].size(), 4u);
  EXPECT_EQ(a.value["screenshots"][3]["path"], (shots / "d.png").string());

  const std::string missing = (shots / "missing.png").string();
  const std::string folder = (shots / "folder.png").string();
  const std::pair<std::string, std::string> refusals[] = {
      {write("f.gif", 1), R"({"kind":"invalid","message":"only PNG or JPEG screenshots are accepted"})"},
      {missing, Json({{"kind", "not_found"}, {"message", "not found: screenshot " + missing}}).dump()},
      {folder, Json({{"kind", "not_found"}, {"message", "not found: screenshot " + folder}}).dump()},
      {write("big.png", 2'097'153), R"({"kind":"invalid","message":"screenshot larger than 2 MB"})"},
  };
  for (const auto& [path, answer] : refusals) EXPECT_EQ(error_of("attach_ui_screenshot", {{"projectId", project_id}, {"path", path}, {"source", "user"}}), answer);
  // The limit is 2 * 1024 * 1024 = 2097152 bytes and is inclusive; one byte more was refused
  // above. The list is already full here, and attaching still succeeds.
  EXPECT_TRUE(attach(write("ok.png", 2'097'152)).ok);
}

TEST_F(UiDesignTest, ADamagedSessionIsKeptAsideAndOverlappingCommandsLoseNothing) {
  // No command has written a session yet, so the folder may not exist.
  std::filesystem::create_directories(session_file().parent_path());
  std::ofstream(session_file()) << "{not json";
  // A file that cannot be parsed reads as no session, which lets the start below open a new one.
  EXPECT_TRUE(with_project("get_ui_session").value.is_null());
  start();
  auto bad = session_file();
  // Appends to the whole file name, giving `.session.json.bad`; the damaged bytes must be found
  // there unchanged.
  bad += ".bad";
  std::ifstream in(bad);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{not json");

  // Each command reads the session, adds one entry and writes it back. Two that overlapped freely
  // could overwrite each other's entry, so eight entries at the end show that none was lost.
  std::vector<std::thread> threads;
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { (void)with_project("note_ui_refinement", {{"instruction", "r" + std::to_string(i)}}); });
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  for (auto& t : threads) t.join();
  // Only the count is checked, because the threads may finish in any order.
  EXPECT_EQ(with_project("get_ui_session").value["refinements"].size(), 8u);
}

TEST_F(UiDesignTest, ProposingTheSeededChangesGivesEachRefusalInOrderThenTheChangeSet) {
  start();
  ASSERT_TRUE(with_project("set_ui_spec", {{"spec", checked_spec()}}).ok);
  // Edits the stored session behind the commands, which works because the next command reads the
  // file again. The input is closed before the same file is opened for writing, and the temporary
  // output stream is flushed at the end of its statement.
  const auto seed = [&](const std::function<void(Json&)>& change) {
    std::ifstream in(session_file());
    Json s = Json::parse(in);
    in.close();
    change(s);
    std::ofstream(session_file()) << s.dump(2);
  };
  const auto propose = [&] { return error_of("propose_ui_changeset", {{"projectId", project_id}}); };
  EXPECT_EQ(propose(), R"({"kind":"conflict","message":"no GUI changes to propose; generate the implementation first"})");
  // Supplies the changes, a problem and a failed gate all at once, so the refusals that follow
  // show which check comes first.
  seed([](Json& s) {
    s["changes"] = Json::parse(R"([
      {"id":"c1","kind":"create_instance","path":"StarterGui.InventoryGui","className":"ScreenGui","expectedParent":"StarterGui"},
      {"id":"c2","kind":"create_instance","path":"StarterGui.InventoryGui.Root","className":"Frame",
       "expectedParent":"StarterGui.InventoryGui","properties":[["Size","{1,0,1,0}"],["BackgroundColor3","#101820"]]},
      {"id":"c3","kind":"update_property","path":"StarterGui.InventoryGui.Root","className":"Frame",
       "expectedParent":"StarterGui.InventoryGui","property":"Visible","oldValue":"true"}])");
    s["changeProblems"] = Json::array({"Frame lacks a UICorner"});
    s["gate"] = Json::parse(R"({"verdict":"fail","checks":[
      {"name":"structure_valid","passed":true,"warning":false,"detail":"3 changes"},
      {"name":"touch_target_size","passed":true,"warning":true,"detail":"Close 40px"},
      {"name":"palette_valid","passed":false,"warning":true,"detail":"accent"}],"createdAt":"2026-12-18T00:00:00.000Z"})");
  });
  // The gate has failed already, but the answer is about approval, so approval is checked before
  // the gate.
  EXPECT_EQ(propose(), R"({"kind":"conflict","message":"approve the design before generating the Studio ChangeSet"})");
  ASSERT_TRUE(with_project("approve_ui_design").ok);
  EXPECT_EQ(propose(), R"({"kind":"conflict","message":"the UI Quality Gate failed; fix the listed problems first"})");
  // Only the verdict changes. The single checks stay as they were and supply the warnings expected
  // below.
  seed([](Json& s) { s["gate"]["verdict"] = "pass_with_warnings"; });

  const Answer proposed = with_project("propose_ui_changeset");
  ASSERT_TRUE(proposed.ok) << proposed.value.dump();
  const Json& set = proposed.value;
  EXPECT_EQ(set["status"], "proposed");
  // `c1` and `c2` create an instance and `c3` updates a property, hence 3 changes, 2 created and 1
  // updated.
  EXPECT_EQ(set["summary"], "Inventory UI: 3 GUI change(s) (2 created, 1 updated)");
  std::vector<std::string> problems;
  for (const auto& p : set["problems"]) {
    EXPECT_EQ(p["severity"], "warning");
    problems.push_back(p["message"]);
  }
  // The problems of the changes come first, then the gate checks that warn or did not pass.
  // `structure_valid` passed without a warning and is left out, and the failed `palette_valid`
  // still counts only as a warning.
  EXPECT_EQ(problems, (std::vector<std::string>{"Frame lacks a UICorner", "UI gate: touch_target_size — Close 40px",
                                                "UI gate: palette_valid — accent"}));
  EXPECT_EQ(set["agent"]["name"], "UI Implementer");
  EXPECT_EQ(set["uiChanges"].size(), 3u);

  const Json session = with_project("get_ui_session").value;
  EXPECT_EQ(session["stage"], "changeset_proposed");
  EXPECT_EQ(session["changesetId"], set["id"]);
  EXPECT_EQ(session["taskId"], set["taskId"]);
  EXPECT_EQ(session["history"].back()["note"],
            "ChangeSet " + set["id"].get<std::string>() + " awaits the user's Diff approval");
  EXPECT_EQ(session["uiDiff"].size(), 3u);
  const Answer tasks = call("list_tasks", {{"projectId", project_id}});
  ASSERT_TRUE(tasks.ok) << tasks.value.dump();
  // Proposing also creates the one task of the project; the task, the session and the change set
  // refer to each other by id.
  ASSERT_EQ(tasks.value.size(), 1u);
  const Json& task = tasks.value[0];
  EXPECT_EQ(task["id"], set["taskId"]);
  EXPECT_EQ(task["status"], "awaiting_approval");
  EXPECT_EQ(task["changesetId"], set["id"]);
  // 17 is the length of the heading with its line break.
  EXPECT_EQ(task["plan"].get<std::string>().substr(0, 17), "INVENTORY DESIGN\n");

  const Answer diff = call("get_ui_changeset_diff", {{"changesetId", set["id"]}});
  // The raw string needs its own delimiter because the text contains a closing parenthesis
  // followed by a quote. `Root` was seeded with two properties, and the update has no new value,
  // so the diff shows a question mark for it.
  EXPECT_EQ(diff.value, Json::parse(R"x(["+ ScreenGui InventoryGui", "+ Frame Root  (2 props)",
                                          "~ Root.Visible  true → ?"])x"));
  EXPECT_EQ(session["uiDiff"], diff.value);
  EXPECT_EQ(error_of("get_ui_changeset_diff", {{"changesetId", "nope"}}),
            R"({"kind":"not_found","message":"not found: ChangeSet nope"})");
  // A newly created project does not allow Studio writes, so applying and undoing are both
  // refused.
  EXPECT_EQ(error_of("apply_ui_changeset", {{"changesetId", set["id"]}}),
            R"({"kind":"invalid","message":"Studio writes are disabled for this project"})");
  EXPECT_EQ(error_of("undo_ui_changeset", {{"changesetId", set["id"]}}),
            R"({"kind":"invalid","message":"Studio writes are disabled for this project"})");
  EXPECT_EQ(error_of("preview_ui_in_studio", {{"projectId", project_id}}),
            R"({"kind":"invalid","message":"Roblox Studio is not connected"})");
  // A refused preview leaves the session as it was.
  EXPECT_EQ(with_project("get_ui_session").value["stage"], "changeset_proposed");
  EXPECT_TRUE(with_project("get_ui_session").value["previewContainer"].is_null());
}


// Returns the whole file as text; a file that cannot be opened gives an empty string.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(UiDesignTest, AnAnswerIsRecordedOnlyIntoTheSessionItsRunWasPreparedOn) {
  // The answers of an agent are recorded by calling the studio directly, while the session around
  // them is still driven by commands.
  auto& studio = service().ui_studio();
  const std::string first = start()["id"];
  ASSERT_TRUE(with_project("set_ui_spec", {{"spec", checked_spec()}}).ok);
  const std::string answer =
      "<ui_changes><create path=\"StarterGui.InventoryGui\" class=\"ScreenGui\"> ResetOnSpawn=false </create>"
      "<create path=\"StarterGui.InventoryGui.Root\" class=\"Frame\"> Size={1,0,1,0} </create></ui_changes>";
  // The id names the session the run was prepared on. It is still the current one here, so the two
  // create elements are stored as two changes and the gate is run.
  const auto recorded = studio.record_implementation(project_id, first, answer, std::nullopt);
  ASSERT_TRUE(recorded) << recorded.error().message();
  EXPECT_EQ(recorded->changes.size(), 2u);
  EXPECT_TRUE(recorded->gate);
  const Json view = with_project("get_ui_session").value;
  EXPECT_EQ(view["changes"].size(), 2u);

  ASSERT_TRUE(with_project("clear_ui_session").ok);
  const std::string second = start()["id"];
  // The project is the same, so only the session id tells the old run from the new one. With equal
  // ids the refusals below would prove nothing.
  ASSERT_NE(first, second);
  // The exact text of the file is kept, so that any write by a refused call would show, even a
  // changed time or history entry.
  const std::string before = file_text(session_file());
  const zelvador::Result<zelvador::ui::UiDesignSession> outcomes[] = {
      studio.record_implementation(project_id, first, answer, std::nullopt),
      studio.record_critique(project_id, first, "<visual_critique status=\"poor\">")};
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), zelvador::ErrorKind::Conflict);
    EXPECT_EQ(outcome.error().payload(), "the UI design session changed during the run; run the agent again");
  }
  EXPECT_EQ(file_text(session_file()), before);
  // The new session has nothing to judge yet.
  const auto critique = studio.record_critique(project_id, second, "<visual_critique status=\"poor\">");
  // With the current id the call gets past the session check and is refused for a different
  // reason, again without touching the file.
  ASSERT_FALSE(critique);
  EXPECT_EQ(critique.error().payload(), "no design to critique yet; run the UI Designer first");
  EXPECT_EQ(file_text(session_file()), before);
}

}  // namespace
}  // namespace quorvane::test
