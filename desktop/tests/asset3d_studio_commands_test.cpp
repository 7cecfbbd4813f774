// The 3D Studio's commands that need no build, through the dispatcher on a
// fresh data folder with a real project: intake of a request, the session's
// asset description, mode, references and styles, refinement that asks back, and the end
// of a session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "asset3d/asset3d.hpp"
#include "command_fixture.hpp"
#include "helpers.hpp"
#include "page_channels.hpp"
#include "support/asset3d_sessions.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

// Each test starts with one PC project in project_id. The helpers send their commands through
// call() and hand back the reply's JSON, so a test compares what a caller of the command receives.
// Failures inside the helpers are reported with EXPECT, because ASSERT cannot be used in a
// function that returns a value.
struct Asset3dStudioCommands : CommandTest {
  std::string project_id;

  // open() has to come first, since make_project already sends a command. A test that needs a
  // second project or another target calls make_project itself.
  void SetUp() override {
    open();
    project_id = make_project("Dragons", "pc");
  }
  // The root folder is the project's name under the temporary folder, so two projects with
  // different names in one test get separate roots.
  std::string make_project(const std::string& name, const std::string& target) {
    const Answer created = call("create_project", {{"input", {{"name", name},
                                                              {"rootPath", (dir.path() / name).string()},
                                                              {"engine", "roblox_studio"},
                                                              {"target", target}}}});
    EXPECT_TRUE(created.ok) << created.value.dump();
    return created.value["id"];
  }
  // This is for requests that should be taken: a refusal is reported together with the request's
  // text, and its error value is still returned. Tests that expect a refusal use call() or
  // error_of() instead.
  Json start(const std::string& project, const std::string& request) {
    const Answer a = call("start_asset_task", {{"projectId", project}, {"request", request}});
    EXPECT_TRUE(a.ok) << request << ": " << a.value.dump();
    return a.value;
  }
  // Writes 8 bytes: 0x89, the letters PNG and four dots. The stream is a temporary, so the file is
  // closed before the path is returned. The content is the same whatever the name says, which lets
  // a test vary the extension alone.
  fs::path picture(const std::string& name) {
    const fs::path p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << "\x89PNG....";
    return p;
  }
  // The expected error as text. Comparing whole dumps also proves that the reply holds these two
  // keys and nothing more.
  std::string error(const std::string& kind, const std::string& message) {
    return Json{{"kind", kind}, {"message", message}}.dump();
  }
};

// A session or catalogue file that does not read is told, naming the file,
// instead of reading as no session or an empty catalogue, until a save sets it aside.
TEST_F(Asset3dStudioCommands, AFileThatDoesNotReadIsToldInsteadOfNoSessionOrAnEmptyCatalogue) {
  auto& files = service().asset_files();
  const fs::path session_file = files.asset_session_path(project_id).value();
  const fs::path catalog_file = files.asset_catalog_path(project_id).value();
  // An ofstream does not create folders. Without this line the two writes would fail silently, and
  // the test would find no session instead of a broken one.
  fs::create_directories(session_file.parent_path());
  // The two files break in different ways: this one is cut off in the middle of an object and does
  // not parse, while the catalogue's "null" is valid JSON that is not a catalogue. Both have to
  // end in a conflict.
  std::ofstream(session_file) << R"({"projectId": )";
  std::ofstream(catalog_file) << "null";

  const Answer session = call("get_asset_session", {{"projectId", project_id}});
  EXPECT_FALSE(session.ok);
  EXPECT_EQ(session.value.dump(),
            error("conflict", "The 3D session file " + session_file.string() +
                                  " could not be read; it is set aside when a new asset is started."));
  const std::string catalogue = error("conflict", "The 3D catalogue file " + catalog_file.string() +
                                                      " could not be read; it is set aside when the catalogue is next saved.");
  // Search and variants read the same catalogue, so both must give the same message.
  EXPECT_EQ(call("asset_catalog_search", {{"projectId", project_id}, {"query", Json::object()}}).value.dump(), catalogue);
  EXPECT_EQ(call("asset_variants", {{"projectId", project_id}, {"baseAssetId", "a1"}}).value.dump(), catalogue);

  // Starting an asset saves a new session over the broken one. Reading it back and finding the new
  // asset's id proves that the conflict is gone.
  const Json started = start(project_id, "a low-poly sock dragon");
  const Answer after = call("get_asset_session", {{"projectId", project_id}});
  ASSERT_TRUE(after.ok) << after.value.dump();
  EXPECT_EQ(after.value["assetId"], started["assetId"]);
}

TEST_F(Asset3dStudioCommands, ASockDragonRequestBecomesAReadySpec) {
  // One request is checked through everything derived from it: description, budget, shape,
  // strategy and log. The lists are compared as dumps, so their order counts too.
  const Json s = start(project_id, "a low-poly sock dragon");
  EXPECT_EQ(s["stage"], "spec_ready");
  EXPECT_EQ(s["spec"]["name"], "Low-poly Dragon");
  EXPECT_EQ(s["spec"]["assetType"], "creature");
  EXPECT_EQ(s["spec"]["surface"], "woven textile");
  EXPECT_EQ(s["spec"]["visualFeatures"].dump(), R"(["sock textile appearance","dragon"])");
  EXPECT_EQ(s["spec"]["rigRequired"], true);
  // Just the clip names are collected, in order; the other fields of an animation are left open.
  std::vector<std::string> clips;
  for (const auto& a : s["spec"]["animations"]) clips.push_back(a["name"]);
  EXPECT_EQ(clips, (std::vector<std::string>{"idle", "walk", "attack"}));
  EXPECT_EQ(s["profile"]["id"], "roblox_cross_platform");
  // These are the limits of a PC project whose request names no platform. Further down, the word
  // "desktop" raises the triangles from 4000 to 10000 in the same project.
  EXPECT_EQ(s["profile"]["maxTriangles"], 4000);
  EXPECT_EQ(s["profile"]["maxMaterials"], 4);
  EXPECT_EQ(s["profile"]["maxTexturePx"], 512);
  EXPECT_EQ(s["profile"]["maxBones"], 24);
  EXPECT_EQ(s["intent"]["role"], "Prop");
  EXPECT_EQ(s["shapeLanguage"]["primaryForms"].dump(),
            R"(["rounded body","head","short thick limbs","wings"])");
  EXPECT_EQ(s["modelingStrategy"], "hybrid");
  EXPECT_EQ(s["characterProfile"], "rigged_npc");
  EXPECT_EQ(s["generationMode"], "guided");
  EXPECT_EQ(s["log"].dump(), R"(["Asset spec ready"])");
  EXPECT_EQ(s["versions"].dump(), "[]");
  // The check stops at the type, so the test holds whichever state the runtime is in.
  EXPECT_EQ(s["runtime"]["state"].is_string(), true);

  // A request with no 3D asset leaves the session as it was.
  EXPECT_EQ(error_of("start_asset_task", {{"projectId", project_id}, {"request", "make a UI button"}}),
            error("invalid", std::string(zelvador::asset3d::kNotA3dRequestText)));
  // The id is still that of the dragon, so the refused request did not replace the session.
  EXPECT_EQ(call("get_asset_session", {{"projectId", project_id}}).value["assetId"], s["assetId"]);

  // The platform words pick the budget; a mobile project stays mobile.
  EXPECT_EQ(start(project_id, "a 3D sword model for my mobile game")["profile"]["id"], "roblox_mobile");
  EXPECT_EQ(start(project_id, "a 3D desktop sword model")["profile"]["maxTriangles"], 10000);
  // Here the project's target and the request disagree: "desktop" raised the budget in the PC
  // project, but a project made for mobile keeps the mobile profile.
  const std::string phone = make_project("Phones", "mobile");
  EXPECT_EQ(start(phone, "a desktop dragon")["profile"]["id"], "roblox_mobile");
  // The request itself would be accepted; it is the unknown project that gives not_found.
  EXPECT_EQ(error_of("start_asset_task", {{"projectId", "nobody"}, {"request", "a dragon"}}),
            error("not_found", "not found: project nobody"));
}

// The view is made for assets: a plain description of a thing starts a
// session named after that thing, a thing named by a UI word too; nothing to
// model, or a screen, is refused and changes nothing.
TEST_F(Asset3dStudioCommands, ADescriptionOfAThingIsTakenAndOnlyNoAssetIsRefused) {
  // One row holds a request and its expected outcome. In a refused row the type is null as well
  // and is not looked at.
  struct Case {
    const char* request;
    const char* name;  // null: refused
    const char* type;
  };
  // The names show what is dropped: articles, "Create", size words such as "small", and what
  // follows "with" or "for". So "a treasure chest for the shop screen" becomes "Treasure chest",
  // while "the coins HUD" leaves nothing to model. The order matters, because an accepted row must
  // come before the first refused one.
  const std::vector<Case> cases = {
      {"A small wooden treasure chest with iron bands", "Wooden treasure chest", "model"},
      {"Create a small wooden treasure chest…", "Wooden treasure chest", "model"},
      {"  an old stone castle  ", "Castle", "building"},
      {"A penguin statue", "Statue", "prop"},
      {"an old guitar", "Old guitar", "model"},
      {"Un petit coffre au trésor en bois", "Coffre au trésor en bois", "model"},
      {".", nullptr, nullptr},
      {"Design the inventory screen with three buttons", nullptr, nullptr},
      {"", nullptr, nullptr},
      {" \n\t ", nullptr, nullptr},
      {"a treasure chest for the shop screen", "Treasure chest", "model"},
      {"a big red button", "Red button", "model"},
      {"a Japanese folding screen", "Japanese folding screen", "model"},
      {"a 3D model", "Model", "model"},
      {"the coins HUD", nullptr, nullptr},
      {"a main menu with a play button", nullptr, nullptr},
  };
  // The asset id of the last accepted row. Each refused row compares the session with it, so a
  // refusal that started or cleared a session would show up.
  std::string kept;
  for (const Case& k : cases) {
    const Answer a = call("start_asset_task", {{"projectId", project_id}, {"request", k.request}});
    if (k.name) {
      ASSERT_TRUE(a.ok) << k.request << ": " << a.value.dump();
      EXPECT_EQ(a.value["stage"], "spec_ready") << k.request;
      // The request is stored as typed: "  an old stone castle  " keeps its outer blanks even
      // though the name becomes "Castle".
      EXPECT_EQ(a.value["request"], k.request);
      EXPECT_EQ(a.value["spec"]["name"], k.name) << k.request;
      EXPECT_EQ(a.value["spec"]["assetType"], k.type) << k.request;
      kept = a.value["assetId"];
      continue;
    }
    EXPECT_FALSE(a.ok) << k.request;
    EXPECT_EQ(a.value.dump(), error("invalid", std::string(zelvador::asset3d::kNotA3dRequestText))) << k.request;
    // The session is read again after the refusal, because the error reply alone would not show
    // whether the stored one had changed.
    EXPECT_EQ(call("get_asset_session", {{"projectId", project_id}}).value["assetId"], kept) << k.request;
  }
}

TEST_F(Asset3dStudioCommands, TheBlueprintAndRememberedStylesShapeTheNextRequest) {
  EXPECT_EQ(call("remember_3d_style", {{"projectId", project_id}, {"summary", "chunky"}, {"category", "asset_style"},
                                       {"scope", "project"}})
                .value["title"],
            "3D style");  // no session yet
  // Once a session exists, the title of a remembered style gets the asset's name appended: "3D
  // style" becomes "3D style: Low-poly Dragon".
  start(project_id, "a low-poly sock dragon");
  // Two inputs are changed on the way in: the category ui_pattern is stored as asset_style, and
  // the summary of 400 characters is cut to 300.
  const Answer remembered = call("remember_3d_style", {{"projectId", project_id},
                                                       {"summary", std::string(400, 's')},
                                                       {"category", "ui_pattern"},
                                                       {"scope", "project"}});
  ASSERT_TRUE(remembered.ok) << remembered.value.dump();
  EXPECT_EQ(remembered.value["title"], "3D style: Low-poly Dragon");
  EXPECT_EQ(remembered.value["category"], "asset_style");
  EXPECT_EQ(remembered.value["tags"].dump(), R"(["3d"])");
  EXPECT_EQ(remembered.value["summary"].get<std::string>().size(), 300u);
  EXPECT_EQ(remembered.value["userPinned"], true);

  // The blanks around the style are trimmed before it is stored. The next request has to pick up
  // "chunky" as its style and as its last constraint.
  const Answer direction =
      call("set_three_d_direction", {{"projectId", project_id}, {"direction", {{"style", "  chunky  "}}}});
  ASSERT_TRUE(direction.ok) << direction.value.dump();
  EXPECT_EQ(direction.value["threeD"]["style"], "chunky");

  // This request names no style, so the style comes from what was stored. Both remembered styles
  // are listed, the later one first, and the 300-character summary is shortened once more, to 120,
  // when it becomes a constraint.
  const Json s = start(project_id, "a 3D robot model");
  EXPECT_EQ(s["spec"]["style"], "chunky");
  EXPECT_EQ(s["spec"]["surface"], "stylized");
  EXPECT_EQ(s["memoryUsed"].dump(), R"(["3D style: Low-poly Dragon","3D style"])");
  EXPECT_EQ(s["spec"]["constraints"][0].get<std::string>(), std::string(120, 's'));
  EXPECT_EQ(s["intent"]["constraints"].back(), "Project art direction: style: chunky");
  EXPECT_EQ(s["shapeLanguage"]["avoid"].dump(), "[]");  // the chunky style is not low-poly
}

TEST_F(Asset3dStudioCommands, SpecModeAndReferencesChangeTheSession) {
  // The same arguments are sent twice, before and after a session exists, so the session alone
  // decides between not_found and success.
  const Json spec_args = {{"projectId", project_id}, {"mode", "quick"}};
  EXPECT_EQ(error_of("set_asset_generation_mode", spec_args),
            error("not_found", "not found: no 3D asset session for this project"));
  const Json s = start(project_id, "a low-poly sock dragon");
  EXPECT_EQ(call("set_asset_generation_mode", spec_args).value["generationMode"], "quick");

  // The spec is sent whole, so the test copies the current one and changes two fields. A blank
  // name falls back to "Asset", and the export format is lower-cased.
  Json spec = s["spec"];
  spec["name"] = "   ";
  spec["exportFormat"] = "FBX";
  const Answer set = call("set_asset_spec", {{"projectId", project_id}, {"spec", spec}});
  ASSERT_TRUE(set.ok) << set.value.dump();
  EXPECT_EQ(set.value["spec"]["name"], "Asset");
  EXPECT_EQ(set.value["spec"]["exportFormat"], "fbx");
  EXPECT_EQ(set.value["stage"], "spec_ready");

  // Expects nothing itself, because some of the attachments below are meant to fail.
  const auto attach = [&](const fs::path& path) {
    return call("attach_asset_reference", {{"projectId", project_id}, {"path", path.string()}, {"note", "the wings"}});
  };
  EXPECT_EQ(attach(picture("ref.gif")).value.dump(), error("invalid", "only PNG or JPEG references are accepted"));
  // The missing file also has a refused extension, yet the answer is not_found: the file's
  // existence is checked before its type.
  EXPECT_EQ(attach(dir.path() / "missing.gif").value.dump(),
            error("not_found", "not found: reference " + (dir.path() / "missing.gif").string()));
  // The same bytes were refused as ref.gif and are accepted as Ref.JPEG. The name decides, and the
  // case of the extension does not matter.
  const Answer first = attach(picture("Ref.JPEG"));
  ASSERT_TRUE(first.ok) << first.value.dump();
  const Json& ref = first.value["references"][0];
  EXPECT_EQ(ref["source"], (dir.path() / "Ref.JPEG").string());
  EXPECT_EQ(ref["kind"], "user_image");
  EXPECT_EQ(ref["note"], "the wings");
  EXPECT_EQ(ref["bytes"], 8);
  // Ref.JPEG is the first reference, so n = 2 to 8 fills the session to exactly 8 and the next one
  // is one too many. ASSERT stops at a failed attach, since with fewer references the ninth would
  // not reach the limit.
  for (int n = 2; n <= 8; ++n) ASSERT_TRUE(attach(picture("ref" + std::to_string(n) + ".png")).ok);
  // The whole session is kept as text, so the refused ninth reference must leave every field as it
  // was.
  const std::string eight = call("get_asset_session", {{"projectId", project_id}}).value.dump();
  EXPECT_EQ(attach(picture("ninth.png")).value.dump(), error("invalid", "a 3D session holds at most 8 references"));
  EXPECT_EQ(call("get_asset_session", {{"projectId", project_id}}).value.dump(), eight);
}

TEST_F(Asset3dStudioCommands, RefineAsksBackWithoutBuildingAndCancelEndsTheSession) {
  zelvador::asset3d::Asset3dSession stored = zelvador::test::stored_dragon_session(project_id);
  (void)zelvador::asset3d::plan_operations(stored);  // the part graph of a first build
  // The session is written straight to its file, which gives the commands a finished part graph
  // without running a build.
  ASSERT_TRUE(service().asset_files().save_asset_session(stored));
  const auto page = std::make_shared<PageChannels>();
  // All the instructions in this test are expected to be refused, so the helper checks that and
  // returns the error text. The page has to be passed along because onProgress names a channel.
  const auto refine = [&](const std::string& instruction) {
    const Answer a = call_in(
        *state, "refine_asset", {{"projectId", project_id}, {"instruction", instruction}, {"onProgress", "__CHANNEL__:1"}},
        page);
    EXPECT_FALSE(a.ok);
    return a.value.dump();
  };
  // The question names two parts to choose from. Nothing is picked on the user's behalf, so the
  // instruction has to be sent again with a part's name.
  EXPECT_EQ(refine("make the front leg longer"),
            error("invalid", "\"make the front leg longer\" is ambiguous \u2014 did you mean leg_back_left or "
                             "leg_front_left? Please name the part."));
  EXPECT_EQ(refine("shorten the tail"),
            error("invalid", "I could not turn that into a change. Try e.g. \"make the head 20% larger\" or "
                             "\"remove the horns\"."));
  // Neither refused instruction may leave a trace in the stored session.
  EXPECT_EQ(call("get_asset_session", {{"projectId", project_id}}).value["semanticModifications"].dump(), "[]");
  // Nothing was claimed for long: the next job command is not busy.
  EXPECT_NE(refine("shorten the tail").find("could not"), std::string::npos);

  // The .job folder is made by hand to stand for what a build leaves behind. Cancelling has to
  // remove it along with the session.
  const auto job_dir = *service().asset_files().asset_job_dir(project_id, stored.asset_id);
  fs::create_directories(job_dir / ".job");
  EXPECT_TRUE(call("cancel_asset_session", {{"projectId", project_id}}).ok);
  // Having no session is a null reply and not an error, and cancelling a second time succeeds as
  // well. Refining is different: it needs a session and gives not_found.
  EXPECT_EQ(call("get_asset_session", {{"projectId", project_id}}).value, nullptr);
  EXPECT_FALSE(fs::exists(job_dir / ".job"));
  EXPECT_TRUE(call("cancel_asset_session", {{"projectId", project_id}}).ok);
  EXPECT_EQ(refine("make the wings bigger"), error("not_found", "not found: no 3D asset session for this project"));
}

// Only the listed previews and exports, byte for byte, and files whose real
// place is the asset bank's folder are served; the size is checked first.
TEST_F(Asset3dStudioCommands, OnlyTheSessionsFilesAreReadAndTheExportIsRevealed) {
  zelvador::asset3d::Asset3dSession stored = zelvador::test::stored_dragon_session(project_id);
  const fs::path folder = dir.path() / "v1";
  fs::create_directories(folder);
  const fs::path png = folder / "front.png", glb = folder / "dragon.glb", big = folder / "big.glb";
  // Holds each byte value from 0 to 255 once, including zero and line ends, so a read in text mode
  // or one that stops at a zero byte would change the result.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  std::ofstream(png, std::ios::binary) << bytes;
  // This export exists but is empty. Reading it gives an empty string, while the export check
  // further down refuses it for the same reason.
  std::ofstream(glb, std::ios::binary) << "";
  // resize_file needs an existing file, so it is created and closed first. The new size is 32 *
  // 1024 * 1024 + 1, one byte more than 32 MiB.
  std::ofstream(big, std::ios::binary).close();
  fs::resize_file(big, 33'554'433);
  zelvador::asset3d::AssetVersion v;
  v.asset_id = stored.asset_id;
  v.version = 1;
  v.status = zelvador::asset3d::AssetVersionStatus::Previewed;
  // gone.png is listed but not created, which separates "listed but missing" from "not listed".
  v.preview_paths = {png.string(), (folder / "gone.png").string()};
  v.export_paths = {glb.string(), big.string()};
  stored.versions = {v};
  stored.current_version = 1;
  ASSERT_TRUE(service().asset_files().save_asset_session(stored));
  const auto read = [&](const std::string& path) {
    return call("read_asset_file", {{"projectId", project_id}, {"path", path}});
  };
  EXPECT_EQ(read(png.string()).value, Json(base64_encode(bytes)));
  EXPECT_EQ(read(glb.string()).value, Json(""));
  // A page's call gets the same text, written straight as its reply.
  const auto read_as_page = [&](const std::string& path) {
    // The runner calls each function at once. The answer is a local variable filled in by the
    // callback, so it has to be there by the time dispatch returns.
    Dispatcher d(registry, state.get(), [](std::function<void()> fn) { fn(); });
    CommandCall c;
    c.name = "read_asset_file";
    c.args = {{"projectId", project_id}, {"path", path}};
    c.text_answer = true;
    std::optional<Answer> answer;
    d.dispatch(std::move(c), [&](Answer a) { answer = std::move(a); });
    // The fallback has no quotation marks, so it cannot equal either expected reply, both of which
    // are quoted JSON strings.
    return answer && answer->ok && answer->text ? *answer->text : std::string("no text");
  };
  EXPECT_EQ(read_as_page(png.string()), Json(base64_encode(bytes)).dump());
  EXPECT_EQ(read_as_page(glb.string()), "\"\"");
  const std::string not_part = error("permission", "that file is not part of this asset");
  // fs::path keeps the "." and ".." as written. Both paths lead to the listed picture, but their
  // text differs from the listed one, so they are refused.
  EXPECT_EQ(read((dir.path() / "v1/./front.png").string()).value.dump(), not_part);
  EXPECT_EQ(read((dir.path() / "v1/../v1/front.png").string()).value.dump(), not_part);
  // A listed path gets past the permission check, so here the caller learns that the file is gone.
  EXPECT_EQ(read((folder / "gone.png").string()).value.dump(),
            error("not_found", "not found: file " + (folder / "gone.png").string()));
  EXPECT_EQ(read(big.string()).value.dump(), error("invalid", "file too large to preview"));

  // The asset bank's folder: its own files, but not through a link out of it.
  const fs::path bank = data_dir() / "asset-bank";
  fs::create_directories(bank / "thumbs");
  std::ofstream(bank / "thumbs" / "a.png", std::ios::binary) << "abc";
  // The link's target is itself a listed preview. The request is still refused, because the link's
  // own path is not listed and its real place is outside the bank.
  fs::create_symlink(png, bank / "thumbs" / "link.png");
  EXPECT_EQ(read((bank / "thumbs" / "a.png").string()).value, Json("YWJj"));
  EXPECT_EQ(read((bank / "thumbs" / "link.png").string()).value.dump(), not_part);
  // The path is one that was served above; under a project without a session it belongs to
  // nothing.
  EXPECT_EQ(call("read_asset_file", {{"projectId", "nobody"}, {"path", png.string()}}).value.dump(), not_part);

  // With two exports listed, the reply names the first, and the launcher is given that file's
  // folder, once.
  const Answer revealed = call("reveal_asset_export", {{"projectId", project_id}});
  ASSERT_TRUE(revealed.ok) << revealed.value.dump();
  EXPECT_EQ(revealed.value, Json(glb.string()));
  EXPECT_EQ(launcher->opened(), std::vector<std::string>{folder.string()});
  EXPECT_EQ(call("reveal_asset_export", {{"projectId", "nobody"}}).value.dump(),
            error("not_found", "not found: no 3D session"));
  // Version 1 exists and version 2 does not, so the error names the "to" side.
  EXPECT_EQ(call("asset_visual_diff", {{"projectId", project_id}, {"from", 1}, {"to", 2}}).value.dump(),
            error("not_found", "not found: to version"));

  // Approval needs a gate that did not fail; an export names what failed.
  EXPECT_EQ(call("approve_asset", {{"projectId", project_id}}).value.dump(),
            error("invalid", "the asset did not pass the quality gate; refine it first"));
  EXPECT_EQ(call("finalize_asset_export", {{"projectId", project_id}}).value.dump(),
            error("invalid", "the export could not be verified (missing or empty file)."));
  // The refused export also stored its gate report, so the failed verdict can be read from the
  // session afterwards.
  EXPECT_EQ(call("get_asset_session", {{"projectId", project_id}}).value["gate"]["verdict"], "fail");
  // The file is no longer empty but holds just the four letters a binary glTF starts with. The
  // check therefore has to fail for another reason, and the message must not say "missing or
  // empty". Saving the local copy also puts back the gate from before the failed export.
  std::ofstream(glb, std::ios::binary) << "glTF";
  stored.versions[0].export_paths = {glb.string()};
  ASSERT_TRUE(service().asset_files().save_asset_session(stored));
  const std::string unverified = call("finalize_asset_export", {{"projectId", project_id}}).value["message"];
  EXPECT_TRUE(unverified.starts_with("the export could not be verified: ")) << unverified;
  EXPECT_FALSE(unverified.contains("missing or empty")) << unverified;
  EXPECT_EQ(call("get_asset_session", {{"projectId", project_id}}).value["stage"], "spec_ready");
}

// With the bank's automatic save on, an approval puts the approved version
// in the asset bank; a save the bank refuses (the same version again) leaves
// the approval standing. Off, nothing is banked.
TEST_F(Asset3dStudioCommands, ApprovalSavesToTheAssetBankOnlyWhenAskedTo) {
  for (const bool auto_save : {false, true}) {
    SCOPED_TRACE(auto_save);
    const std::string project = make_project(auto_save ? "Banked" : "Kept", "pc");
    // The settings are read whole, changed in one field and written back whole, so the others keep
    // their values.
    auto settings = service().settings().read().value();
    settings.bank.auto_save_generated = auto_save;
    ASSERT_TRUE(service().settings().update(settings));
    zelvador::asset3d::Asset3dSession stored = zelvador::test::stored_dragon_session(project);
    // The two rounds share one data folder, so the asset gets a different name in each, besides
    // the project that the search filters by.
    stored.spec.name = auto_save ? "Banked Dragon" : "Kept Dragon";
    zelvador::asset3d::AssetVersion v;
    v.asset_id = stored.asset_id;
    v.version = 1;
    v.status = zelvador::asset3d::AssetVersionStatus::Previewed;
    // The test writes no file at this path; the approval and the save to the bank below do not
    // depend on one.
    v.export_paths = {(dir.path() / project / "dragon.glb").string()};
    stored.versions = {v};
    stored.current_version = 1;
    // Without a passing gate the approval would be refused before the bank came into play.
    stored.gate = zelvador::asset3d::AssetGateReport{zelvador::asset3d::GateVerdict::Pass, {}, "2026-12-19T00:00:00Z"};
    ASSERT_TRUE(service().asset_files().save_asset_session(stored));

    const auto banked = [&] {
      std::vector<std::string> names;
      for (const auto& hit : call("asset_bank_search", {{"query", {{"projectId", project}}}}).value)
        names.push_back(hit["asset"]["name"]);
      return names;
    };
    // The second round approves the same version again. It must succeed too, and the bank must
    // still hold one entry and not two.
    for (int round = 0; round < 2; ++round) {
      const Answer approved = call("approve_asset", {{"projectId", project}});
      ASSERT_TRUE(approved.ok) << approved.value.dump();
      EXPECT_EQ(approved.value["stage"], "approved");
      EXPECT_EQ(banked(), auto_save ? std::vector<std::string>{stored.spec.name} : std::vector<std::string>{});
    }
    if (auto_save) {
      // Asking for the save directly brings out the conflict that the second approval did not
      // report.
      EXPECT_EQ(call("asset_bank_save_3d", {{"projectId", project}, {"promote", false}}).value["kind"], "conflict");
    }
  }
}

}  // namespace
}  // namespace quorvane::test
