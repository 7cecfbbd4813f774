// Saving accepted workshop models (small GLB files that Blender exported)
// and approved 3D studio versions into the bank.
#include <filesystem>
#include <thread>

#include "assetbank/bank_fixture.hpp"
#include "compiler.hpp"
#include "util.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using assetbank::AssetRecord;
using assetbank::AssetStatus;
using model_workshop::ModelPackage;
using nlohmann::json;
using test::expect_error;

const fs::path kBankModels = fs::path(ZV_CORE_TESTS_DIR) / "fixtures" / "assetbank";

struct ModelSaves : test::BankTest {
  // A job folder as the model workshop leaves an accepted job.
  ModelPackage package(const std::string& job, const std::string& glb = "barn-a.glb", bool extras = true) {
    const fs::path folder = dir.path() / "models" / "p1" / job;
    fs::create_directories(folder);
    fs::copy_file(kBankModels / glb, folder / "model.glb", fs::copy_options::overwrite_existing);
    ModelPackage p;
    p.project_id = "p1";
    p.name = "Big Red-Barn 2";
    p.description = "Made by an AI with Blender: 12 triangles.";
    p.glb_path = folder / "model.glb";
    if (extras) {
      p.roblox_json_path = dir.write("models/p1/" + job + "/roblox.json", R"({"parts":[]})");
      p.preview_path = dir.write("models/p1/" + job + "/preview.png", "png");
    }
    p.job_id = job;
    p.creator = "maker";
    p.report = json{{"triangles", 12}, {"sizeStuds", {7.1, 7.1, 7.1}}, {"surfaces", {{"Wood", "WoodPlanks"}}}};
    return p;
  }
  std::vector<assetbank::BankVersion> versions(const std::string& id) { return *assetbank::list_asset_versions(*store, id); }
};

TEST_F(ModelSaves, NewModelIsBankedWithItsTagsLicenceFilesAndPreview) {
  auto saved = bank.asset_bank_save_model(package("m1"));
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->tags, (std::vector<std::string>{"ai", "barn", "big", "red", "woodplanks"}));
  EXPECT_EQ(saved->license, (assetbank::LicenseInfo{"Made with Quorvane", std::nullopt, "maker", std::nullopt, false}));
  EXPECT_EQ(saved->engine_targets, std::vector{assetbank::EngineTarget::Roblox});
  EXPECT_FALSE(saved->project_id);
  EXPECT_EQ(saved->source_project_id, "p1");
  EXPECT_EQ(saved->status, AssetStatus::Ready);
  const json metadata = {{"triangles", 12},  {"sizeStuds", {7.1, 7.1, 7.1}}, {"robloxParts", nullptr},
                         {"materials", nullptr}, {"surfaces", {{"Wood", "WoodPlanks"}}}, {"variants", nullptr},
                         {"workshopJob", "m1"}, {"madeBy", "ai-window"}, {"creator", "maker"}};
  EXPECT_EQ(saved->metadata, metadata);
  const fs::path v1 = bank.asset_bank_dir() / saved->id / "v1";
  EXPECT_EQ(saved->preview_path, (v1 / "preview.png").string());
  EXPECT_EQ(saved->thumbnail_path, saved->preview_path);
  const auto vs = versions(saved->id);
  ASSERT_EQ(vs.size(), 1u);
  EXPECT_EQ(vs[0].id, saved->current_version_id);
  EXPECT_EQ(vs[0].files, (std::vector<std::string>{(v1 / "model.glb").string(), (v1 / "roblox.json").string(),
                                                     (v1 / "preview.png").string()}));
  const std::string bytes = *util::read_file(kBankModels / "barn-a.glb");
  EXPECT_EQ(vs[0].content_hash, util::sha256_hex(bytes));
  EXPECT_EQ(*util::read_file(v1 / "model.glb"), bytes);
  EXPECT_EQ(vs[0].source_task, "m1");
  EXPECT_EQ(vs[0].metadata, metadata);
  EXPECT_EQ(raw.column("SELECT content_hash FROM assets")[0], util::sha256_hex(bytes));
  EXPECT_EQ(stored(saved->id), *saved);
}

TEST_F(ModelSaves, SameContentIsBankedOnceAndNewContentAddsTheNextVersion) {
  const AssetRecord first = *bank.asset_bank_save_model(package("m1"));
  later();
  const std::string row = raw.column("SELECT data FROM assets")[0];
  EXPECT_EQ(*bank.asset_bank_save_model(package("m2")), first);  // byte-identical model.glb
  EXPECT_EQ(raw.column("SELECT data FROM assets")[0], row);
  EXPECT_EQ(versions(first.id).size(), 1u);
  EXPECT_FALSE(fs::exists(bank.asset_bank_dir() / first.id / "v2"));

  ModelPackage changed = package("m3", "barn-b.glb");
  changed.report = "not an object";
  auto second = bank.asset_bank_save_model(changed);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first.id);
  EXPECT_EQ(second->tags, first.tags);
  EXPECT_EQ(second->license, first.license);
  EXPECT_EQ(second->metadata, first.metadata);
  EXPECT_NE(second->current_version_id, first.current_version_id);
  EXPECT_EQ(second->updated_at, "2025-06-01T08:30:16.250Z");
  const auto vs = versions(first.id);
  ASSERT_EQ(vs.size(), 2u);
  EXPECT_EQ(vs[1].version, 2u);
  EXPECT_EQ(vs[1].metadata["triangles"], nullptr);
  EXPECT_EQ(vs[1].metadata["workshopJob"], "m3");
  EXPECT_TRUE(fs::exists(bank.asset_bank_dir() / first.id / "v2" / "model.glb"));

  ModelPackage renamed = package("m4");
  renamed.name = "Small Barn";
  EXPECT_NE(bank.asset_bank_save_model(renamed)->id, first.id);  // duplicates only within the asset
}

TEST_F(ModelSaves, TheAssetMatchedIsTheSystemsOwnOfThatNameAndProject) {
  struct Case {
    const char* what;
    std::function<void(AssetRecord&)> make;
    bool matched;
  };
  const Case cases[] = {
      {"archived", [](AssetRecord& a) { a.archived = true; }, true},
      {"promoted since", [](AssetRecord& a) { a.project_id.reset(); }, true},
      {"another project", [](AssetRecord& a) { a.source_project_id = "p2"; }, false},
      {"made by the user", [](AssetRecord& a) { a.source_type = assetbank::SourceType::UserCreated; }, false},
      {"a variant", [](AssetRecord& a) { a.source_type = assetbank::SourceType::Variant; }, false},
      {"another letter case", [](AssetRecord& a) { a.name = "big red-barn 2"; }, false},
      {"not a model", [](AssetRecord& a) { a.asset_type = assetbank::AssetType::Rig; }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto a = asset("seed" + std::to_string(++n), "Big Red-Barn 2");
    a.project_id = "p1";
    a.source_project_id = "p1";
    c.make(a);
    put(a);
    ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
    auto saved = bank.asset_bank_save_model(package("m" + std::to_string(n)));
    ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
    ASSERT_TRUE(saved) << c.what;
    EXPECT_EQ(saved->id == a.id, c.matched) << c.what;
    if (c.matched) {
      EXPECT_EQ(saved->archived, a.archived) << c.what;
    }
    ASSERT_TRUE(assetbank::delete_asset(*store, saved->id));
    ASSERT_TRUE(assetbank::delete_asset(*store, a.id));
  }
}

TEST_F(ModelSaves, NextNumberFollowsTheHighestAndAPackageWithoutExtrasHasNoPreview) {
  auto a = asset("a1", "Big Red-Barn 2");
  a.source_project_id = "p1";
  put(a);
  put_version("a1", 3);
  put_version("a1", 7);
  auto saved = bank.asset_bank_save_model(package("m1", "barn-a.glb", false));
  ASSERT_TRUE(saved);
  const auto vs = versions("a1");
  ASSERT_EQ(vs.size(), 3u);
  EXPECT_EQ(vs[2].version, 8u);
  EXPECT_EQ(vs[2].files, std::vector<std::string>{(bank.asset_bank_dir() / "a1/v8/model.glb").string()});
  EXPECT_FALSE(vs[2].preview_path);
  EXPECT_FALSE(saved->preview_path);
  EXPECT_FALSE(saved->thumbnail_path);

  ModelPackage bare = package("m2", "barn-b.glb", false);
  bare.name = "Barn";
  bare.report = json{{"triangles", 12}};
  auto fresh = bank.asset_bank_save_model(bare);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->tags, (std::vector<std::string>{"ai", "barn"}));
  EXPECT_EQ(fresh->metadata["surfaces"], nullptr);
  EXPECT_FALSE(fresh->preview_path);
}

TEST_F(ModelSaves, FailuresReportTheirCause) {
  ModelPackage missing = package("m1");
  missing.glb_path = dir.path() / "nowhere" / "model.glb";
  expect_error(bank.asset_bank_save_model(missing), ErrorKind::Io);
  ModelPackage blank = package("m2");
  blank.name = "  ";
  expect_error(bank.asset_bank_save_model(blank), ErrorKind::Invalid, "an asset needs a name");
  EXPECT_EQ(raw.number("SELECT count(*) FROM assets"), 0);
}

// An accept and the start-up banking of one job at the same moment make one
// asset with one version.
TEST_F(ModelSaves, ConcurrentSavesOfOnePackageBankItOnce) {
  const ModelPackage p = package("m1");
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ASSERT_TRUE(bank.asset_bank_save_model(p)); });
  }
  EXPECT_EQ(raw.number("SELECT count(*) FROM assets"), 1);
  EXPECT_EQ(raw.number("SELECT count(*) FROM asset_versions"), 1);
}

struct ThreeDSaves : test::BankTest {
  static asset3d::AssetVersion version(std::uint32_t n, asset3d::AssetVersionStatus status) {
    asset3d::AssetVersion v;
    v.asset_id = "s1";
    v.version = n;
    v.status = status;
    v.preview_paths = {"/3d/v" + std::to_string(n) + "/front.png", "/3d/side.png"};
    v.export_paths = {"/3d/v" + std::to_string(n) + "/model.fbx"};
    v.stats = {2, 8, 12, 1};
    v.dimensions = asset3d::Dimensions{1.5f, 2.0f, 0.25f};
    v.warnings = {"thin walls"};
    v.object_ids = {"o1"};
    return v;
  }
  void make_session(std::vector<asset3d::AssetVersion> versions) {
    asset3d::Asset3dSession s;
    s.project_id = "p1";
    s.task_id = "task-9";
    s.spec.name = "Lantern";
    s.spec.description = "A small lantern";
    s.spec.style = "low poly";
    s.spec.surface = "metal";
    s.spec.visual_features = {"Glow", "handle"};
    s.spec.target_platform = TargetPlatform::Mobile;
    s.versions = std::move(versions);
    session = std::move(s);
  }
};

TEST_F(ThreeDSaves, NewestBankableVersionIsBankedWithItsStatusUnderItsOwnNumber) {
  using S = asset3d::AssetVersionStatus;
  struct Case {
    std::vector<S> statuses;
    std::uint32_t banked;
    AssetStatus status;
  };
  const Case cases[] = {
      {{S::Approved}, 1, AssetStatus::Approved},
      {{S::Draft, S::RobloxReady}, 2, AssetStatus::Ready},
      {{S::Exported, S::Failed}, 1, AssetStatus::Exported},
      {{S::Approved, S::Draft}, 1, AssetStatus::Approved},
  };
  for (const auto& c : cases) {
    std::vector<asset3d::AssetVersion> versions;
    for (std::size_t i = 0; i < c.statuses.size(); ++i) versions.push_back(version(std::uint32_t(i + 1), c.statuses[i]));
    make_session(versions);
    auto saved = bank.asset_bank_save_3d("p1", false);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->status, c.status);
    EXPECT_EQ(saved->project_id, "p1");
    const auto vs = *assetbank::list_asset_versions(*store, saved->id);
    ASSERT_EQ(vs.size(), 1u);
    EXPECT_EQ(vs[0].version, c.banked);
    EXPECT_EQ(vs[0].source_version, c.banked);
    EXPECT_EQ(vs[0].status, c.status);
    ASSERT_TRUE(assetbank::delete_asset(*store, saved->id));
  }
}

TEST_F(ThreeDSaves, NewAssetCarriesTheSessionsFactsAndARepeatConflicts) {
  make_session({version(1, asset3d::AssetVersionStatus::Draft), version(2, asset3d::AssetVersionStatus::Approved)});
  session->versions[1].animations = {"Idle"};
  auto saved = bank.asset_bank_save_3d("p1", false);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->name, "Lantern");
  EXPECT_EQ(saved->description, "A small lantern");
  EXPECT_EQ(saved->tags, (std::vector<std::string>{"glow", "handle"}));
  EXPECT_EQ(saved->source_project_id, "p1");
  EXPECT_EQ(saved->thumbnail_path, "/3d/v2/front.png");
  EXPECT_EQ(saved->preview_path, "/3d/v2/front.png");
  EXPECT_EQ(saved->license, assetbank::LicenseInfo{});
  EXPECT_EQ(codec::write_json(saved->metadata),
            R"({"animations":["Idle"],"dimensions":[1.5,2.0,0.25],"materials":1,"objectIds":["o1"],"objects":2,)"
            R"("rigged":true,"sourceVersion":2,"style":"low poly","surface":"metal","target":"Mobile","triangles":12})");
  const auto vs = *assetbank::list_asset_versions(*store, saved->id);
  ASSERT_EQ(vs.size(), 1u);
  EXPECT_EQ(vs[0].source_task, "task-9");
  EXPECT_EQ(vs[0].files, std::vector<std::string>{"/3d/v2/model.fbx"});
  EXPECT_EQ(vs[0].metadata, (json{{"warnings", {"thin walls"}}}));
  EXPECT_FALSE(vs[0].content_hash);

  expect_error(bank.asset_bank_save_3d("p1", false), ErrorKind::Conflict,
               "version 2 is already approved; add a new version instead");
  // With promote, the asset of the project moves to "My Assets" first.
  session->versions.push_back(version(3, asset3d::AssetVersionStatus::Exported));
  auto promoted = bank.asset_bank_save_3d("p1", true);
  ASSERT_TRUE(promoted);
  EXPECT_EQ(promoted->id, saved->id);
  EXPECT_FALSE(promoted->project_id);
  EXPECT_EQ(promoted->status, AssetStatus::Exported);
}

TEST_F(ThreeDSaves, PromoteMakesANewAssetInMyAssetsAndMissingWorkIsRefused) {
  expect_error(bank.asset_bank_save_3d("p2", false), ErrorKind::NotFound,
               "not found: no 3D asset session for this project");
  make_session({version(1, asset3d::AssetVersionStatus::Previewed)});
  expect_error(bank.asset_bank_save_3d("p1", false), ErrorKind::Invalid,
               "approve the asset before saving it to the Asset Bank");
  make_session({version(1, asset3d::AssetVersionStatus::Approved)});
  session->versions[0].dimensions.reset();
  session->versions[0].animations.clear();
  auto saved = bank.asset_bank_save_3d("p1", true);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->project_id);
  EXPECT_EQ(saved->source_project_id, "p1");
  EXPECT_EQ(saved->metadata["dimensions"], nullptr);
  EXPECT_EQ(saved->metadata["rigged"], false);
}

}  // namespace
}  // namespace zelvador
