// The asset bank commands through `quorvane invoke` on a fresh data folder,
// empty or with a store the test seeds: the replies and errors as the UI
// receives them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
void put_bank_version(zelvador::Store& store, const std::string& asset_id, std::uint32_t number,
                 std::vector<std::string> files = {}) {
  // The id is built from the asset and the number, such as "rock-1-v1", which a test later expects
  // by that name. A failed ASSERT here leaves just this helper, and the calling test goes on.
  assetbank::BankVersion v;
  v.id = asset_id + "-v" + std::to_string(number);
  v.asset_id = asset_id;
  v.version = number;
  v.status = assetbank::AssetStatus::Ready;
  v.created_at = "2025-06-01T08:00:00.000Z";
  v.files = std::move(files);
  ASSERT_TRUE(assetbank::upsert_asset_version(store, v));
}

// A fresh data folder and the replies of its commands.
struct FreshBank : ::testing::Test {
  // This must stay the first member: members are initialised in the order they are declared, and
  // both env and app are built from its path.
  zelvador::test::TempDir dir;
  // The environment of each invoked command. Both data folders point into the temporary folder, so
  // a test does not touch the user's own bank.
  std::map<std::string, std::string> env{{"APPDATA", (dir.path() / "r").string()},
                                         {"LOCALAPPDATA", (dir.path() / "l").string()},
                                         {"QUORVANE_MULTI_INSTANCE", "1"}};
  // The application's folder under the APPDATA set above. Whatever a test seeds here is what the
  // invoked commands find.
  fs::path app = dir.path() / "r" / "app.zelvador.desktop";

  // For commands that should succeed, with exit status 0. The output is parsed even after a wrong
  // status; output that is not JSON throws and ends the test.
  json ok(const std::string& name, const json& args) {
    const auto r = run_invoke(env, name, args.dump());
    EXPECT_EQ(r.status, 0) << name << ": " << r.out;
    return json::parse(r.out);
  }
  // For commands that should fail with status 1. Parsing and dumping again removes differences in
  // spacing, while the ordered JSON type keeps the keys in the order received, so the expected
  // texts pin that order too.
  std::string refused(const std::string& name, const json& args) {
    const auto r = run_invoke(env, name, args.dump());
    EXPECT_EQ(r.status, 1) << name << ": " << r.out;
    return json::parse(r.out).dump();
  }
  json create(const json& input) { return ok("asset_bank_create", {{"input", input}}); }
};

// Seeds the bank by writing to the store directly, because ids, dates and file sizes have to be
// known in advance. The store is local to SetUp and is gone before a test runs its first command.
struct BankInvoke : FreshBank {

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
    // The content does not matter, just its length: the 1000 and 500 bytes come back as the
    // preview and thumbnail totals of the storage command.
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
    // A copy of Rock, so both paths have to be cleared. Otherwise Tree would point to Rock's two
    // files.
    assetbank::AssetRecord tree = rock;
    tree.id = "tree-1";
    tree.name = "Tree";
    tree.archived = true;
    tree.preview_path.reset();
    tree.thumbnail_path.reset();
    ASSERT_TRUE(assetbank::upsert_asset(**store, tree, std::nullopt));
    put_bank_version(**store, "rock-1", 1);
    put_bank_version(**store, "tree-1", 1);
  }
};

TEST_F(BankInvoke, EditsPromotionSearchAndStorage) {
  EXPECT_EQ(refused("asset_bank_get", {{"assetId", "nope"}}), R"({"kind":"not_found","message":"not found: asset nope"})");
  // The blank name makes the whole edit fail. The description sent with it must not be stored
  // either, which the next line checks.
  EXPECT_EQ(refused("asset_bank_update", {{"assetId", "rock-1"}, {"name", "   "}, {"description", "lost"}}),
            R"({"kind":"invalid","message":"an asset needs a name"})");
  EXPECT_EQ(ok("asset_bank_get", {{"assetId", "rock-1"}})["description"], "");
  // One character over the limit: 81 become the first 80 and an ellipsis. The two tags sent along
  // become one, as " Stone" is trimmed and lower-cased to "stone".
  const std::string long_name(81, 'r');
  EXPECT_EQ(ok("asset_bank_update", {{"assetId", "rock-1"}, {"name", long_name}, {"tags", {" Stone", "stone"}}})["name"],
            std::string(80, 'r') + "…");
  // This edit sends a name alone, so it shows that the tags from the edit before were stored and
  // that fields left out stay as they are.
  EXPECT_EQ(ok("asset_bank_update", {{"assetId", "rock-1"}, {"name", "Rock"}})["tags"], json({"stone"}));

  // Promotion clears the project and remembers it as the source. A second promotion must return
  // the same record, without losing the source to the project that is now null.
  const json promoted = ok("asset_bank_promote", {{"assetId", "rock-1"}});
  EXPECT_EQ(promoted["projectId"], nullptr);
  EXPECT_EQ(promoted["sourceProjectId"], "p1");
  EXPECT_EQ(ok("asset_bank_promote", {{"assetId", "rock-1"}}), promoted);

  // An empty query leaves out the archived Tree. The search with includeArchived finds both under
  // p1, although Rock's own projectId is null since the promotion.
  const json hits = ok("asset_bank_search", {{"query", json::object()}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["asset"]["id"], "rock-1");
  EXPECT_EQ(ok("asset_bank_search", {{"query", {{"includeArchived", true}, {"projectId", "p1"}}}}).size(), 2u);
  EXPECT_EQ(ok("asset_bank_set_archived", {{"assetId", "tree-1"}, {"archived", false}})["archived"], false);
  // Archiving is a flag of its own, so the status stays "ready" throughout.
  EXPECT_EQ(ok("asset_bank_set_archived", {{"assetId", "tree-1"}, {"archived", true}})["status"], "ready");
  EXPECT_EQ(ok("asset_bank_set_favorite", {{"assetId", "rock-1"}, {"favorite", true}})["favorite"], true);
  EXPECT_EQ(ok("asset_bank_versions", {{"assetId", "rock-1"}})[0]["id"], "rock-1-v1");
  // The list of versions is empty for an unknown asset, where asset_bank_get gives not_found.
  EXPECT_EQ(ok("asset_bank_versions", {{"assetId", "nope"}}), json::array());

  // The asset count includes the archived one: 2 in total, 1 of them archived. This comes before
  // the Lamp is created, which would change the count.
  EXPECT_EQ(ok("asset_bank_storage", json::object()).dump(),
            R"({"assetCount":2,"archivedCount":1,"versionCount":2,"previewBytes":1000,"thumbnailBytes":500})");
  // Just a name and a type are given: the name is trimmed, and the engine target falls back to
  // "generic".
  const json made = ok("asset_bank_create", {{"input", {{"name", " Lamp "}, {"assetType", "icon"}}}});
  EXPECT_EQ(made["name"], "Lamp");
  EXPECT_EQ(made["engineTargets"], json({"generic"}));
  EXPECT_EQ(refused("asset_bank_create", {{"input", {{"name", ""}}}}),
            R"({"kind":"invalid","message":"an asset needs a name"})");
}

TEST_F(BankInvoke, UseAskBeforeSwitchingAndDeleteKeepsTheProjectsCopy) {
  // The request names no version and gets version 1, the one that exists. The returned record is
  // the same one that project_assets lists afterwards.
  const json used = ok("asset_bank_use_in_project",
                       {{"assetId", "rock-1"}, {"projectId", "p1"}, {"projectPath", "assets/models/Rock.glb"},
                        {"replaceExisting", false}});
  EXPECT_EQ(used["version"], 1);
  EXPECT_EQ(used["projectPath"], "assets/models/Rock.glb");
  EXPECT_EQ(ok("asset_bank_get", {{"assetId", "rock-1"}})["usageCount"], 1);
  EXPECT_EQ(ok("project_assets", {{"projectId", "p1"}}), json::array({used}));

  {
    // The second version is added straight to the store, in a block of its own so that the store
    // is released before the next command opens it.
    auto store = zelvador::Store::open(app / "zelvador.db");
    ASSERT_TRUE(store);
    put_bank_version(**store, "rock-1", 2);
  }
  json use{{"assetId", "rock-1"}, {"projectId", "p1"}, {"replaceExisting", false}};
  // Version 2 is now the latest while the project is on version 1. Using the asset again would
  // replace that copy, so the command refuses and names both versions.
  EXPECT_EQ(refused("asset_bank_use_in_project", use),
            R"({"kind":"conflict","message":"Meadow already uses v1 of this asset. Confirm to switch it to v2."})");
  // The key has no default. Leaving it out is refused with a plain JSON string, not with an object
  // that has a kind and a message.
  use.erase("replaceExisting");
  EXPECT_EQ(refused("asset_bank_use_in_project", use),
            json("command asset_bank_use_in_project missing required key replaceExisting").dump());
  use["replaceExisting"] = true;
  EXPECT_EQ(ok("asset_bank_use_in_project", use)["version"], 2);
  EXPECT_EQ(ok("asset_bank_compatibility", {{"assetId", "rock-1"}, {"projectId", "p1"}}).dump(),
            R"({"compatible":true,"warnings":[],"blockers":[]})");

  // The impact is information and not a barrier: "safe" is false because a project uses the asset,
  // yet the delete goes through and returns the same impact.
  const json impact = ok("asset_bank_delete_impact", {{"assetId", "rock-1"}});
  EXPECT_EQ(impact["message"], "“Rock” is used by 1 project. Their copies are kept; only the library entry is removed.");
  EXPECT_EQ(impact["safe"], false);
  EXPECT_EQ(ok("asset_bank_delete", {{"assetId", "rock-1"}}), impact);
  EXPECT_EQ(refused("asset_bank_get", {{"assetId", "rock-1"}}),
            R"({"kind":"not_found","message":"not found: asset rock-1"})");
  // The entry and its folder are gone, but the usage record remains, and the project still lists
  // its copy at version 2.
  EXPECT_FALSE(fs::exists(app / "asset-bank" / "rock-1"));
  EXPECT_EQ(ok("asset_bank_usage", {{"assetId", "rock-1"}}).size(), 1u);
  EXPECT_EQ(ok("project_assets", {{"projectId", "p1"}})[0]["version"], 2);
}

TEST_F(BankInvoke, InsertingWithoutStudioRecordsNoUse) {
  // Rock's one version lists no files, so there are no parts to insert. This is answered before
  // the connection to Studio is looked at.
  EXPECT_EQ(refused("asset_bank_insert_model", {{"assetId", "rock-1"}, {"projectId", "p1"}}),
            R"({"kind":"invalid","message":"This asset has no Roblox parts: it cannot be added to Studio from here."})");
  {
    auto store = zelvador::Store::open(app / "zelvador.db");
    ASSERT_TRUE(store);
    // The path also has to be listed in the version's files below. With the parts in place, the
    // same command gets one step further and stops at the missing connection.
    const fs::path parts = app / "asset-bank" / "rock-1" / "v2" / "roblox.json";
    fs::create_directories(parts.parent_path());
    ASSERT_TRUE(zelvador::util::write_file_atomic(parts, R"({"parts":[{"name":"Rock"}]})"));
    put_bank_version(**store, "rock-1", 2, {parts.string()});
  }
  EXPECT_EQ(refused("asset_bank_insert_model", {{"assetId", "rock-1"}, {"projectId", "p1"}}),
            R"({"kind":"invalid","message":"Roblox Studio is not connected to Quorvane. Open your place in Studio )"
            R"(with the Quorvane plugin, then try again."})");
  // Neither refused insertion may count as a use of the asset.
  EXPECT_EQ(ok("asset_bank_usage", {{"assetId", "rock-1"}}), json::array());
  EXPECT_EQ(refused("asset_bank_save_3d", {{"projectId", "p1"}, {"promote", false}}),
            R"({"kind":"not_found","message":"not found: no 3D asset session for this project"})");
}

TEST_F(FreshBank, AdviceOnAnEmptyBankThenOnBankedAssets) {
  // Nothing was seeded, so this also shows that the commands work in a data folder that has no
  // store yet.
  EXPECT_EQ(ok("asset_bank_storage", json::object()).dump(),
            R"({"assetCount":0,"archivedCount":0,"versionCount":0,"previewBytes":0,"thumbnailBytes":0})");
  EXPECT_EQ(ok("asset_bank_advise_reuse", {{"request", "barrel"}, {"assetType", nullptr}}).dump(),
            R"({"verdict":"no_match","candidates":[],"reason":"Nothing in the Asset Bank matches this request.",)"
            R"("deterministic":true})");
  // An unknown type is refused with a plain string, so the text starts with a quotation mark and
  // not with a brace.
  EXPECT_EQ(refused("asset_bank_advise_reuse", {{"request", "barrel"}, {"assetType", "spaceship"}}).front(), '"');

  // The three assets differ in one respect each: an approved name match, an approved match by tag
  // alone, and a draft that has the same name. Two candidates come back, so the draft is not
  // offered. Asking for icons, its own type, does not bring it up either.
  create({{"name", "Barrel"}, {"status", "approved"}});
  create({{"name", "Crate"}, {"status", "approved"}, {"tags", {"barrel"}}});
  create({{"name", "Barrel"}, {"status", "draft"}, {"assetType", "icon"}});
  const json advice = ok("asset_bank_advise_reuse", {{"request", "barrel"}});
  EXPECT_EQ(advice["verdict"], "exact_match");
  EXPECT_EQ(advice["reason"], "“Barrel” already exists and is ready to reuse.");
  ASSERT_EQ(advice["candidates"].size(), 2u);
  EXPECT_EQ(advice["candidates"][1]["asset"]["name"], "Crate");
  // A matching tag alone is worth 30, well below a match by name.
  EXPECT_EQ(advice["candidates"][1]["score"], 30);
  EXPECT_EQ(ok("asset_bank_advise_reuse", {{"request", "barrel"}, {"assetType", "icon"}})["reason"],
            "Nothing in the Asset Bank matches this request.");

  for (const char* name : {"sword", "Sword of Fire", "Big sword"}) create({{"name", name}});
  // Names and scores are joined in the order received, so one comparison checks both. For "Sword",
  // the equal name gets 100 whatever its case, a name starting with it 70 and one containing it
  // 50. For "fire sword", the words in another order get 40.
  std::string scores;
  for (const char* text : {"Sword", "fire sword"})
    for (const json& hit : ok("asset_bank_search", {{"query", {{"text", text}}}}))
      scores += hit["asset"]["name"].get<std::string>() + "=" + std::to_string(hit["score"].get<int>()) + " ";
  EXPECT_EQ(scores, "sword=100 Sword of Fire=70 Big sword=50 Sword of Fire=40 ");
}

TEST_F(FreshBank, CreationVariantsAndSuggestedTags) {
  EXPECT_EQ(refused("asset_bank_create", {{"input", {{"name", "  "}}}}),
            R"({"kind":"invalid","message":"an asset needs a name"})");
  // Repeated targets collapse into the first of each, in the order given. The four tags become
  // one: blanks are trimmed, letters lower-cased, the empty tag dropped and the repeats removed.
  const json oak = create({{"name", "Oak"},
                           {"engineTargets", {"unity", "unity", "roblox"}},
                           {"tags", {"  Tree", "tree", "", "TREE "}},
                           {"status", "ready"},
                           {"metadata", {{"style", "Low-poly trees"}}}});
  EXPECT_EQ(oak["engineTargets"], json({"unity", "roblox"}));
  EXPECT_EQ(oak["tags"], json({"tree"}));
  const std::string oak_id = oak["id"];

  // The first tag comes from the asset type, which was not given and so shows the default. The
  // style splits at its blank but not at its hyphen, giving "low-poly" and "trees".
  EXPECT_EQ(ok("asset_bank_suggested_tags", {{"assetId", oak_id}}),
            json({"three-d-model", "roblox", "roblox-ready", "low-poly", "trees"}));
  EXPECT_EQ(refused("asset_bank_suggested_tags", {{"assetId", "nope"}}),
            R"({"kind":"not_found","message":"not found: asset nope"})");

  // The variant takes over the base's tags and adds its own, lower-cased. It starts as a draft
  // although Oak is ready.
  const json variant =
      ok("asset_bank_create_variant", {{"baseId", oak_id}, {"name", " Autumn oak "}, {"tag", "Autumn"}});
  EXPECT_EQ(variant["name"], "Autumn oak");
  EXPECT_EQ(variant["baseAssetId"], oak_id);
  EXPECT_EQ(variant["baseVersionId"], nullptr);
  EXPECT_EQ(variant["tags"], json({"tree", "autumn"}));
  EXPECT_EQ(variant["status"], "draft");
  EXPECT_EQ(variant["sourceType"], "variant");
  EXPECT_EQ(ok("asset_bank_get", {{"assetId", variant["id"]}}), variant);
  // The variant is archived first to show that the list of variants, unlike a plain search,
  // includes archived ones.
  ok("asset_bank_set_archived", {{"assetId", variant["id"]}, {"archived", true}});
  const json listed = ok("asset_bank_variants", {{"assetId", oak_id}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], variant["id"]);
  EXPECT_EQ(ok("asset_bank_variants", {{"assetId", "nope"}}), json::array());

  EXPECT_EQ(refused("asset_bank_create_variant", {{"baseId", oak_id}, {"name", ""}}),
            R"({"kind":"invalid","message":"a variant needs a name"})");
  EXPECT_EQ(refused("asset_bank_create_variant", {{"baseId", "nope"}, {"name", "X"}}),
            R"({"kind":"not_found","message":"not found: asset nope"})");
  // An empty name gives an error object, while a missing one gives a plain string, because the
  // missing key is refused before the name is judged.
  EXPECT_EQ(refused("asset_bank_create_variant", {{"baseId", oak_id}}),
            json("command asset_bank_create_variant missing required key name").dump());
  // Still one variant, so none of the three refused calls left a record behind.
  EXPECT_EQ(ok("asset_bank_variants", {{"assetId", oak_id}}).size(), 1u);
}

TEST_F(FreshBank, ImportCheckOfPickedFiles) {
  const fs::path tree = dir.path() / "Models" / "tree.GLB";
  fs::create_directories(tree.parent_path());
  // A binary glTF of 24 bytes: its header, then a JSON chunk of "{}  ".
  const std::string model("glTF\2\0\0\0\x18\0\0\0\4\0\0\0JSON{}  ", 24);
  // The length given with the text matters: it contains zero bytes, and without the 24 the string
  // would end after the first five characters. The header and the chunk take 12 bytes each, and 24
  // is the 0x18 written in the header.
  ASSERT_TRUE(zelvador::util::write_file_atomic(tree, model));
  const json pair = ok("asset_bank_check_import", {{"path", tree.string()}});
  ASSERT_EQ(pair.size(), 2u);
  // The file name keeps its capitals while the extension is lower-cased. The hash covers the
  // complete content, and comparing the dumps fixes the order of the keys as well.
  EXPECT_EQ(pair[0].dump(),
            json({{"safe", true}, {"fileName", "tree.GLB"}, {"extension", "glb"}, {"sizeBytes", 24},
                  {"assetType", "three_d_model"}, {"engineTarget", "roblox"}, {"problems", json::array()},
                  {"contentHash", zelvador::util::sha256_hex(model)}})
                .dump());
  EXPECT_EQ(pair[1], nullptr);

  const fs::path photo = dir.path() / "photo.png";
  { std::ofstream(photo) << ""; }
  // Growing the empty file gives it a size of 40 MiB without writing any content. The size is
  // enough for the refusal, and no hash is given for such a file.
  fs::resize_file(photo, 40 * 1024 * 1024);
  const json big = ok("asset_bank_check_import", {{"path", photo.string()}});
  EXPECT_EQ(big[0]["safe"], false);
  EXPECT_EQ(big[0]["problems"], json({"file is 40 MB; the limit for Image is 32 MB"}));
  EXPECT_EQ(big[0]["contentHash"], nullptr);
  EXPECT_EQ(big[1], nullptr);

  const std::string gone = (dir.path() / "gone.glb").string();
  // A file that cannot be read fails the command itself, unlike one that is too large, which is
  // reported in the result. Just the start of the message is compared, leaving the rest of the
  // system's wording open.
  const json error = json::parse(refused("asset_bank_check_import", {{"path", gone}}));
  EXPECT_EQ(error["kind"], "invalid");
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("could not read " + gone + ": No such file"))
      << error["message"];
}

}  // namespace
}  // namespace quorvane::test
