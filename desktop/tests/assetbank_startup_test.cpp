// Start-up banking end to end: job folders as the model workshop leaves
// accepted jobs, then the real program started with --browser banks them,
// one version per distinct model.glb (Blender-made fixtures).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "process.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

const fs::path kBankModels = fs::path(ZV_TEST_SUPPORT_DIR).parent_path() / "fixtures" / "assetbank";

// Three accepted jobs with two distinct models go in; one asset with two versions has to come out,
// and each job has to be marked, also the one that added no version.
TEST(BankAtStartUp, AcceptedJobsAreBankedOncePerModelAndMarkedBanked) {
  zelvador::test::TempDir dir;
  const auto env = headless_env(dir.path());
  const fs::path data = dir.path() / "r" / "app.zelvador.desktop";
  const json report = json::parse(R"({"triangles":12,"sizeStuds":[7.1,7.1,7.1],"surfaces":{"Wood":"WoodPlanks"}})");
  struct Job {
    std::string id;
    const char* glb;
  };
  // The first two jobs carry the same model bytes, so the second must be marked banked without
  // making a version.
  const Job jobs[] = {{"m0000000001", "barn-a.glb"}, {"m0000000002", "barn-a.glb"}, {"m0000000003", "barn-b.glb"}};
  int minute = 0;
  for (const auto& job : jobs) {
    const fs::path folder = data / "models" / "p1" / job.id;
    fs::create_directories(folder);
    fs::copy_file(kBankModels / job.glb, folder / "model.glb");
    ASSERT_TRUE(zelvador::util::write_file_atomic(folder / "roblox.json", R"({"parts":[]})"));
    ASSERT_TRUE(zelvador::util::write_file_atomic(folder / "preview.png", "png"));
    // The jobs share name and project, which lets them end up in one asset. The counter gives them
    // the times 08:01, 08:02 and 08:03, so their order is plain.
    const json state = {{"id", job.id},          {"projectId", "p1"},
                        {"windowId", nullptr},   {"name", "Big Red-Barn 2"},
                        {"status", "accepted"},  {"report", report},
                        {"error", nullptr},      {"baseJobId", nullptr},
                        {"createdAt", "2026-01-01T08:0" + std::to_string(++minute) + ":00.000Z"},
                        {"banked", false}};
    ASSERT_TRUE(zelvador::util::write_file_atomic(folder / "job-state.json", state.dump()));
  }

  // A state file that cannot be read counts as not banked yet, so the caller keeps polling.
  const auto all_banked = [&] {
    for (const auto& job : jobs) {
      auto text = zelvador::util::read_file(data / "models" / "p1" / job.id / "job-state.json");
      if (!text || json::parse(*text, nullptr, false).value("banked", false) != true) return false;
    }
    return true;
  };
  {
    // The program lives only in this block, so its handle is gone before run_invoke opens the same
    // data folder below.
    auto app = spawn_quorvane({"--browser"}, env);
    ASSERT_TRUE(app.wait_for_output("\n", std::chrono::seconds(20))) << app.read_so_far;
    // Banking goes on after the first line of output, so the marks are polled for up to 200 × 100
    // ms = 20 s; the check after the block gives the verdict.
    for (int i = 0; i < 200 && !all_banked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(all_banked());

  // Archived assets are asked for too, so a second asset could not hide behind that state.
  const json hits = json::parse(
      run_invoke(env, "asset_bank_search", json{{"query", {{"includeArchived", true}}}}.dump()).out);
  ASSERT_EQ(hits.size(), 1u) << hits.dump();
  const json asset = hits[0]["asset"];
  EXPECT_EQ(asset["name"], "Big Red-Barn 2");
  // "Big Red-Barn 2" is split at spaces and the hyphen and put in lower case, giving big, red and
  // barn, while the 2 is dropped. "woodplanks" is the value of the report's surface, not its key
  // "Wood".
  EXPECT_EQ(asset["tags"], json({"ai", "barn", "big", "red", "woodplanks"}));
  EXPECT_EQ(asset["description"], "Made by an AI with Blender: 12 triangles, 7.1 × 7.1 × 7.1 studs.");
  EXPECT_EQ(asset["license"]["licenseType"], "Made with Quorvane");
  // The asset keeps the details of the first job, though a later one added a version. Comparing
  // the text also fixes the order of the keys.
  EXPECT_EQ(asset["metadata"].dump(),
            R"({"creator":null,"madeBy":"ai-window","materials":null,"robloxParts":null,"sizeStuds":[7.1,7.1,7.1],)"
            R"("surfaces":{"Wood":"WoodPlanks"},"triangles":12,"variants":null,"workshopJob":"m0000000001"})");
  EXPECT_EQ(asset["sourceProjectId"], "p1");

  const json versions = json::parse(run_invoke(env, "asset_bank_versions", json{{"assetId", asset["id"]}}.dump()).out);
  ASSERT_EQ(versions.size(), 2u) << versions.dump();
  const fs::path bank = data / "asset-bank" / asset["id"].get<std::string>();
  const char* glbs[] = {"barn-a.glb", "barn-b.glb"};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(versions[i]["version"], i + 1);
    const fs::path model = bank / ("v" + std::to_string(i + 1)) / "model.glb";
    // The listed file is the bank's own copy, not the one in the job's folder.
    EXPECT_EQ(versions[i]["files"][0], model.string());
    EXPECT_EQ(versions[i]["contentHash"], zelvador::util::sha256_hex(*zelvador::util::read_file(kBankModels / glbs[i])));
    EXPECT_EQ(*zelvador::util::read_file(model), *zelvador::util::read_file(kBankModels / glbs[i]));
  }
  // Version 2 comes from the third job, as the second only repeated the bytes of version 1.
  EXPECT_EQ(versions[1]["sourceTask"], "m0000000003");
}

}  // namespace
}  // namespace quorvane::test
