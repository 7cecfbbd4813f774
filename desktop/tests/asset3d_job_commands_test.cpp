// The 3D job commands through the dispatcher on a session file the test
// writes: real headless Blender (the distribution's, found by the search)
// builds a low-poly dragon, an existing Blender that is too old fails the
// next version, and an optimisation builds fewer triangles.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "asset3d/asset3d.hpp"
#include "blender/blender.hpp"
#include "command_fixture.hpp"
#include "page_channels.hpp"
#include "resources/resources.hpp"
#include "support/asset3d_sessions.hpp"
#include "support/blender_files.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
namespace asset3d = zelvador::asset3d;

struct Asset3dJobCommands : CommandTest {
  std::shared_ptr<PageChannels> page = std::make_shared<PageChannels>();
  std::uint64_t channel = 0;

  void SetUp() override {
    open();
    ASSERT_TRUE(service().asset_files().save_asset_session(zelvador::test::stored_dragon_session("p1")));
  }
  // One job command, its progress on a channel of its own.
  Answer job(const std::string& name, Json args = Json::object()) {
    args["projectId"] = "p1";
    args["onProgress"] = "__CHANNEL__:" + std::to_string(++channel);
    return call_in(*state, name, args, page);
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& m : page->of(channel)) out.push_back(m.get<std::string>());
    return out;
  }
  // Workbench previews keep the real builds small; Blender gets the variable
  // from our environment.
  void quick_previews() { ::setenv("QUORVANE_PREVIEW_ENGINE", "BLENDER_WORKBENCH", 1); }
  // An executable that answers --version like an old Blender.
  fs::path old_blender() {
    const fs::path path = dir.path() / "old" / "blender";
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\necho 'Blender 3.3.1'\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  void use_blender(zelvador::BlenderMode mode, const fs::path& existing = "/usr/bin/blender") {
    auto stored = service().settings().modify([&](zelvador::AppSettings& s) -> zelvador::Result<void> {
      s.blender.mode = mode;
      s.blender.existing_path = existing.string();
      return {};
    });
    ASSERT_TRUE(stored) << stored.error().debug();
  }
};

TEST_F(Asset3dJobCommands, OneJobPerProjectAndTheCancelAnswers) {
  EXPECT_EQ(call("get_asset_session", {{"projectId", "nobody"}}).value, nullptr);
  EXPECT_EQ(call("cancel_asset_job", {{"projectId", "p1"}}).value, false);
  auto claim = state->begin_asset_job("p1");
  ASSERT_TRUE(claim);
  const Answer busy = job("generate_asset");
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.value.dump(), R"({"kind":"busy","message":"a 3D job is already running for this project"})");
  EXPECT_EQ(call("cancel_asset_job", {{"projectId", "p1"}}).value, true);
  EXPECT_EQ(call("cancel_asset_job", {{"projectId", "p1"}}).value, true);
  EXPECT_TRUE(claim->is_cancelled());
  state->end_asset_job("p1");
  const Answer none = call_in(*state, "optimize_asset", Json{{"projectId", "p2"}, {"onProgress", "__CHANNEL__:99"}}, page);
  EXPECT_EQ(none.value.dump(), R"({"kind":"not_found","message":"not found: no 3D asset session for this project"})");
  EXPECT_FALSE(state->cancel_asset_job("p2"));  // the claim went with the failure
}

TEST_F(Asset3dJobCommands, RealBlenderBuildsTheDragonThenAnOldBlenderFailsAndAnOptimizeShrinksIt) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "Blender is not installed (/usr/bin/blender)";
  quick_previews();  // the distribution's Blender, found as the managed search finds it
  const Answer built = job("generate_asset");
  ASSERT_TRUE(built.ok) << built.value.dump();
  const Json& view = built.value;
  const Json& v1 = view["versions"][0];
  EXPECT_EQ(v1["version"], 1);
  EXPECT_EQ(v1["status"], "previewed");
  EXPECT_EQ(v1["objectIds"].dump(),
            R"(["body","head","jaw","leg_front_left","leg_back_left","wing_left","tail","rig"])");
  EXPECT_EQ(v1["animations"].dump(), R"(["idle","walk","attack"])");
  EXPECT_EQ(v1["stats"]["materials"], 2);
  const auto triangles = v1["stats"]["triangles"].get<std::uint32_t>();
  EXPECT_GT(triangles, 0u);
  ASSERT_EQ(v1["previewPaths"].size(), 3u);
  int n = 0;
  for (const char* view_name : {"back", "front", "side"}) {
    const fs::path png = v1["previewPaths"][n++].get<std::string>();
    EXPECT_EQ(png.filename(), std::string(view_name) + ".png");
    EXPECT_EQ(zelvador::test::png_width(png), 384u) << view_name;
  }
  const fs::path glb = v1["exportPaths"][0].get<std::string>();
  EXPECT_EQ(glb.filename(), "low_poly_dragon.glb");
  const auto gltf = zelvador::test::glb_json(glb);
  EXPECT_FALSE(gltf.contains("cameras"));
  EXPECT_FALSE(gltf.contains("extensions") && gltf["extensions"].contains("KHR_lights_punctual"));
  EXPECT_TRUE(fs::exists(v1["blendPath"].get<std::string>()));
  EXPECT_FALSE(fs::exists(glb.parent_path().parent_path() / ".job"));
  EXPECT_EQ(view["currentVersion"], 1);
  EXPECT_EQ(view["stage"], "previewed");
  EXPECT_EQ(view["gate"]["verdict"], "pass");
  EXPECT_EQ(view["log"].back(), "Version 1: " + std::to_string(triangles) + " triangles, 2 material(s)");
  EXPECT_EQ(view["runtime"]["state"], "ready");
  EXPECT_EQ(view["runtime"]["version"], "3.4.1");
  EXPECT_EQ(view["runtime"]["executable"], "/usr/bin/blender");
  EXPECT_EQ(view["manifest"]["sourceVersion"], 1);
  ASSERT_FALSE(lines().empty());
  EXPECT_EQ(lines().front(), "op create_scene");
  EXPECT_EQ(lines().back(), "done ok=True");
  const auto jobs = service().resource_manager().jobs();
  ASSERT_FALSE(jobs.empty());
  EXPECT_EQ(jobs.back().title, "Generate Low-poly Dragon");
  EXPECT_EQ(jobs.back().job_type, zelvador::resources::ResourceJobType::BlenderModel);
  EXPECT_EQ(Json::parse(call("get_asset_session", {{"projectId", "p1"}}).value["versions"].dump()),
            Json::parse(view["versions"].dump()));

  use_blender(zelvador::BlenderMode::Existing, old_blender());
  const Answer old = job("generate_asset");
  EXPECT_EQ(old.value.dump(), R"({"kind":"invalid","message":"Blender 3.3.1 is too old; Quorvane needs 3.4.1+."})");
  const Json after = call("get_asset_session", {{"projectId", "p1"}}).value;
  EXPECT_EQ(after["versions"][1]["status"], "failed");
  EXPECT_EQ(after["versions"][1]["notes"], "Blender 3.3.1 is too old; Quorvane needs 3.4.1+.");
  EXPECT_EQ(after["currentVersion"], 1);
  EXPECT_EQ(after["stage"], "failed");
  EXPECT_EQ(after["log"].back(), "Version 2 failed: Blender 3.3.1 is too old; Quorvane needs 3.4.1+.");

  use_blender(zelvador::BlenderMode::Managed);
  const Answer optimized = job("optimize_asset");
  ASSERT_TRUE(optimized.ok) << optimized.value.dump();
  const Json& v3 = optimized.value["versions"][2];
  EXPECT_EQ(v3["version"], 3);
  EXPECT_EQ(v3["status"], "previewed");
  EXPECT_LT(v3["stats"]["triangles"].get<std::uint32_t>(), triangles);
  EXPECT_EQ(optimized.value["semanticModifications"][0]["note"], "optimize for Roblox Mobile");

  const Answer refined = job("refine_asset", {{"instruction", "make the wings 50% bigger"}});
  ASSERT_TRUE(refined.ok) << refined.value.dump();
  EXPECT_EQ(refined.value["semanticModifications"][1].dump(),
            R"({"class":"scale_part","targets":["wing_left"],"value":1.5,"textValue":null,"note":"make the wings 50% bigger"})");
  EXPECT_EQ(refined.value["currentVersion"], 4);
  EXPECT_EQ(refined.value["versions"][3]["status"], "previewed");
  EXPECT_EQ(refined.value["refineRounds"], 0);
  const Answer diff = call("asset_visual_diff", {{"projectId", "p1"}, {"from", 3}, {"to", 4}});
  ASSERT_TRUE(diff.ok) << diff.value.dump();
  EXPECT_EQ(diff.value["partChanges"].dump(), R"(["geometry simplified","wing_left +50% scale"])");
  EXPECT_EQ(diff.value["removedParts"].dump(), "[]");
  EXPECT_GT(diff.value["trianglesAfter"].get<std::uint32_t>(), 0u);

  const Answer critiqued = call("critique_asset", {{"projectId", "p1"}});
  ASSERT_TRUE(critiqued.ok) << critiqued.value.dump();
  EXPECT_EQ(critiqued.value["critiqueV2"]["views"].dump(), R"(["back","front","side"])");
  EXPECT_EQ(critiqued.value["critiqueV2"]["source"], "deterministic");
  EXPECT_EQ(critiqued.value["critiqueV2"]["structuralProblems"].dump(), "[]");
  EXPECT_EQ(critiqued.value["critique"]["source"], "deterministic");
  EXPECT_EQ(critiqued.value["stage"], "critiqued");
  const Answer ready = call("roblox_ready_check", {{"projectId", "p1"}});
  ASSERT_TRUE(ready.ok) << ready.value.dump();
  const Json& report = ready.value["robloxReady"];
  EXPECT_EQ(report["verdict"], "ready") << report.dump();
  EXPECT_EQ(report["checks"].size(), 9u);
  for (const auto& check : report["checks"]) EXPECT_EQ(check[1], true) << check.dump();
  EXPECT_EQ(report["collision"]["mode"], "capsule");
  EXPECT_EQ(ready.value["robloxReadyVersion"], 4);
  EXPECT_EQ(ready.value["versions"][3]["status"], "roblox_ready");
  EXPECT_EQ(ready.value["versions"][3]["pinned"], true);
  const auto catalog = service().asset_files().load_asset_catalog("p1");
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->entries.size(), 1u);
  EXPECT_EQ(catalog->entries[0].status, asset3d::CatalogStatus::RobloxReady);
  EXPECT_EQ(catalog->entries[0].version, 4u);
  EXPECT_EQ(catalog->entries[0].target, ready.value["spec"]["targetPlatform"] == "pc" ? "Pc" : "Mobile");
  EXPECT_TRUE(catalog->entries[0].rigged);
  const std::string base = catalog->entries[0].asset_id;
  const Answer variant = call("create_asset_variant",
                              {{"projectId", "p1"}, {"baseAssetId", base}, {"name", "Red Dragon"}, {"tag", "red"}});
  ASSERT_TRUE(variant.ok) << variant.value.dump();
  const Json variants = call("asset_variants", {{"projectId", "p1"}, {"baseAssetId", base}}).value;
  ASSERT_EQ(variants.size(), 1u);
  EXPECT_EQ(variants[0]["name"], "Red Dragon");
  EXPECT_EQ(call("create_asset_variant", {{"projectId", "p1"}, {"baseAssetId", "nope"}, {"name", "x"}, {"tag", ""}})
                .value.dump(),
            R"({"kind":"not_found","message":"not found: base asset not in catalog"})");
  EXPECT_EQ(call("asset_catalog_search", {{"projectId", "p1"}, {"query", {{"tag", "RED"}}}}).value.size(), 1u);

  const Answer approved = call("approve_asset", {{"projectId", "p1"}});
  ASSERT_TRUE(approved.ok) << approved.value.dump();
  EXPECT_EQ(approved.value["versions"][3]["status"], "roblox_ready");
  EXPECT_EQ(approved.value["stage"], "approved");
  EXPECT_EQ(approved.value["approvedVersion"], 4);
  const Answer exported = call("finalize_asset_export", {{"projectId", "p1"}});
  ASSERT_TRUE(exported.ok) << exported.value.dump();
  EXPECT_EQ(exported.value["exportPath"], refined.value["versions"][3]["exportPaths"][0]);
  EXPECT_NE(exported.value["recommendedDestination"].get<std::string>().find("Workspace or ReplicatedStorage"),
            std::string::npos);
  EXPECT_EQ(call("get_asset_session", {{"projectId", "p1"}}).value["stage"], "exported");
}

}  // namespace
}  // namespace quorvane::test
