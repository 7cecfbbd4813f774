// The asset bank commands through `quorvane invoke` on a fresh data folder
// whose store the test seeds: the replies and errors as the UI receives them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "assetbank/assetbank.hpp"
#include "process.hpp"
#include "projects/projects.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
namespace assetbank = zelvador::assetbank;
using json = nlohmann::ordered_json;

// Stores a version of the asset with its files.
void put_version(zelvador::Store& store, const std::string& asset_id, std::uint32_t number,
                 std::vector<std::string> files = {}) {
  assetbank::BankVersion v;
  v.id = asset_id + "-v" + std::to_string(number);
  v.asset_id = asset_id;
  v.version = number;
  v.status = assetbank::AssetStatus::Ready;
  v.created_at = "2025-06-01T08:00:00.000Z";
  v.files = std::move(files);
  ASSERT_TRUE(assetbank::upsert_asset_version(store, v));
}

struct BankInvoke : ::testing::Test {
  zelvador::test::TempDir dir;
  std::map<std::string, std::string> env{{"APPDATA", (dir.path() / "r").string()},
                                         {"LOCALAPPDATA", (dir.path() / "l").string()},
                                         {"QUORVANE_MULTI_INSTANCE", "1"}};
  fs::path app = dir.path() / "r" / "app.zelvador.desktop";

  // The bank of the tests: Rock (used by Meadow, with a preview and a
  // thumbnail and one version in its folder) and an archived Tree.
  void SetUp() override {
    fs::create_directories(app);
    auto store = zelvador::Store::open(app / "zelvador.db");
    ASSERT_TRUE(store);
    ASSERT_TRUE(zelvador::projects::upsert_project(
        **store, zelvador::Project{"p1", "Meadow", (dir.path() / "meadow").string(), zelvador::EngineKind::RobloxStudio,
                                   zelvador::TargetPlatform::Pc, "2025-06-01T08:00:00.000Z",
                                   "2025-06-01T08:00:00.000Z", true}));
    const fs::path folder = app / "asset-bank" / "rock-1" / "v1";
    fs::create_directories(folder);
    const auto write = [](const fs::path& p, std::size_t bytes) { ASSERT_TRUE(zelvador::util::write_file_atomic(p, std::string(bytes, 'x'))); };
    write(folder / "preview.png", 1000);
    write(app / "asset-bank" / "rock-1" / "thumb.png", 500);
    assetbank::AssetRecord rock;
    rock.id = "rock-1";
    rock.name = "Rock";
    rock.asset_type = assetbank::AssetType::ThreeDModel;
    rock.project_id = "p1";
    rock.source_type = assetbank::SourceType::QuorvaneGenerated;
    rock.created_at = rock.updated_at = "2025-06-01T08:00:00.000Z";
    rock.status = assetbank::AssetStatus::Ready;
    rock.engine_targets = {assetbank::EngineTarget::Roblox};
    rock.preview_path = (folder / "preview.png").string();
    rock.thumbnail_path = (app / "asset-bank" / "rock-1" / "thumb.png").string();
    ASSERT_TRUE(assetbank::upsert_asset(**store, rock, std::nullopt));
    assetbank::AssetRecord tree = rock;
    tree.id = "tree-1";
    tree.name = "Tree";
    tree.archived = true;
    tree.preview_path.reset();
    tree.thumbnail_path.reset();
    ASSERT_TRUE(assetbank::upsert_asset(**store, tree, std::nullopt));
    put_version(**store, "rock-1", 1);
    put_version(**store, "tree-1", 1);
  }

  json ok(const std::string& name, const json& args) {
    const auto r = run_invoke(env, name, args.dump());
    EXPECT_EQ(r.status, 0) << name << ": " << r.out;
    return json::parse(r.out);
  }
  std::string refused(const std::string& name, const json& args) {
    const auto r = run_invoke(env, name, args.dump());
    EXPECT_EQ(r.status, 1) << name << ": " << r.out;
    return json::parse(r.out).dump();
  }
};

TEST_F(BankInvoke, EditsPromotionSearchAndStorage) {
  EXPECT_EQ(refused("asset_bank_get", {{"assetId", "nope"}}), R"({"kind":"not_found","message":"not found: asset nope"})");
  EXPECT_EQ(refused("asset_bank_update", {{"assetId", "rock-1"}, {"name", "   "}, {"description", "lost"}}),
            R"({"kind":"invalid","message":"an asset needs a name"})");
  EXPECT_EQ(ok("asset_bank_get", {{"assetId", "rock-1"}})["description"], "");
  const std::string long_name(81, 'r');
  EXPECT_EQ(ok("asset_bank_update", {{"assetId", "rock-1"}, {"name", long_name}, {"tags", {" Stone", "stone"}}})["name"],
            std::string(80, 'r') + "…");
  EXPECT_EQ(ok("asset_bank_update", {{"assetId", "rock-1"}, {"name", "Rock"}})["tags"], json({"stone"}));

  const json promoted = ok("asset_bank_promote", {{"assetId", "rock-1"}});
  EXPECT_EQ(promoted["projectId"], nullptr);
  EXPECT_EQ(promoted["sourceProjectId"], "p1");
  EXPECT_EQ(ok("asset_bank_promote", {{"assetId", "rock-1"}}), promoted);

  const json hits = ok("asset_bank_search", {{"query", json::object()}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["asset"]["id"], "rock-1");
  EXPECT_EQ(ok("asset_bank_search", {{"query", {{"includeArchived", true}, {"projectId", "p1"}}}}).size(), 2u);
  EXPECT_EQ(ok("asset_bank_set_archived", {{"assetId", "tree-1"}, {"archived", false}})["archived"], false);
  EXPECT_EQ(ok("asset_bank_set_archived", {{"assetId", "tree-1"}, {"archived", true}})["status"], "ready");
  EXPECT_EQ(ok("asset_bank_set_favorite", {{"assetId", "rock-1"}, {"favorite", true}})["favorite"], true);
  EXPECT_EQ(ok("asset_bank_versions", {{"assetId", "rock-1"}})[0]["id"], "rock-1-v1");
  EXPECT_EQ(ok("asset_bank_versions", {{"assetId", "nope"}}), json::array());

  EXPECT_EQ(ok("asset_bank_storage", json::object()).dump(),
            R"({"assetCount":2,"archivedCount":1,"versionCount":2,"previewBytes":1000,"thumbnailBytes":500})");
  const json made = ok("asset_bank_create", {{"input", {{"name", " Lamp "}, {"assetType", "icon"}}}});
  EXPECT_EQ(made["name"], "Lamp");
  EXPECT_EQ(made["engineTargets"], json({"generic"}));
  EXPECT_EQ(refused("asset_bank_create", {{"input", {{"name", ""}}}}),
            R"({"kind":"invalid","message":"an asset needs a name"})");
}

TEST_F(BankInvoke, UseAskBeforeSwitchingAndDeleteKeepsTheProjectsCopy) {
  const json used = ok("asset_bank_use_in_project",
                       {{"assetId", "rock-1"}, {"projectId", "p1"}, {"projectPath", "assets/models/Rock.glb"},
                        {"replaceExisting", false}});
  EXPECT_EQ(used["version"], 1);
  EXPECT_EQ(used["projectPath"], "assets/models/Rock.glb");
  EXPECT_EQ(ok("asset_bank_get", {{"assetId", "rock-1"}})["usageCount"], 1);
  EXPECT_EQ(ok("project_assets", {{"projectId", "p1"}}), json::array({used}));

  {
    auto store = zelvador::Store::open(app / "zelvador.db");
    ASSERT_TRUE(store);
    put_version(**store, "rock-1", 2);
  }
  json use{{"assetId", "rock-1"}, {"projectId", "p1"}, {"replaceExisting", false}};
  EXPECT_EQ(refused("asset_bank_use_in_project", use),
            R"({"kind":"conflict","message":"Meadow already uses v1 of this asset. Confirm to switch it to v2."})");
  use.erase("replaceExisting");
  EXPECT_EQ(refused("asset_bank_use_in_project", use),
            json("command asset_bank_use_in_project missing required key replaceExisting").dump());
  use["replaceExisting"] = true;
  EXPECT_EQ(ok("asset_bank_use_in_project", use)["version"], 2);
  EXPECT_EQ(ok("asset_bank_compatibility", {{"assetId", "rock-1"}, {"projectId", "p1"}}).dump(),
            R"({"compatible":true,"warnings":[],"blockers":[]})");

  const json impact = ok("asset_bank_delete_impact", {{"assetId", "rock-1"}});
  EXPECT_EQ(impact["message"], "“Rock” is used by 1 project. Their copies are kept; only the library entry is removed.");
  EXPECT_EQ(impact["safe"], false);
  EXPECT_EQ(ok("asset_bank_delete", {{"assetId", "rock-1"}}), impact);
  EXPECT_EQ(refused("asset_bank_get", {{"assetId", "rock-1"}}),
            R"({"kind":"not_found","message":"not found: asset rock-1"})");
  EXPECT_FALSE(fs::exists(app / "asset-bank" / "rock-1"));
  EXPECT_EQ(ok("asset_bank_usage", {{"assetId", "rock-1"}}).size(), 1u);
  EXPECT_EQ(ok("project_assets", {{"projectId", "p1"}})[0]["version"], 2);
}

TEST_F(BankInvoke, InsertingWithoutStudioRecordsNoUse) {
  EXPECT_EQ(refused("asset_bank_insert_model", {{"assetId", "rock-1"}, {"projectId", "p1"}}),
            R"({"kind":"invalid","message":"This asset has no Roblox parts: it cannot be added to Studio from here."})");
  {
    auto store = zelvador::Store::open(app / "zelvador.db");
    ASSERT_TRUE(store);
    const fs::path parts = app / "asset-bank" / "rock-1" / "v2" / "roblox.json";
    fs::create_directories(parts.parent_path());
    ASSERT_TRUE(zelvador::util::write_file_atomic(parts, R"({"parts":[{"name":"Rock"}]})"));
    put_version(**store, "rock-1", 2, {parts.string()});
  }
  EXPECT_EQ(refused("asset_bank_insert_model", {{"assetId", "rock-1"}, {"projectId", "p1"}}),
            R"({"kind":"invalid","message":"Roblox Studio is not connected to Quorvane. Open your place in Studio )"
            R"(with the Quorvane plugin, then try again."})");
  EXPECT_EQ(ok("asset_bank_usage", {{"assetId", "rock-1"}}), json::array());
  EXPECT_EQ(refused("asset_bank_save_3d", {{"projectId", "p1"}, {"promote", false}}),
            R"({"kind":"not_found","message":"not found: no 3D asset session for this project"})");
}

}  // namespace
}  // namespace quorvane::test
