// A process killed at random moments while it banks an accepted workshop
// model (what a Blender build leaves: model.glb, roblox.json, preview.png):
// after the start's clean-up the asset is there with its whole version
// (its files as stored, its preview as its thumbnail), or not at all and
// nothing of it is left in the bank's folder; banking again then works.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "assetbank/assetbank.hpp"
#include "projects/projects.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::assetbank {
namespace {

namespace fs = std::filesystem;
using model_workshop::ModelPackage;

struct SaveKill : ::testing::Test {
  test::TempDir dir;
  fs::path db = dir.path() / "zelvador.db";
  std::string glb;
  ModelPackage package;

  SaveKill() {
    auto store = Store::open(db);
    EXPECT_TRUE(store);
    EXPECT_TRUE(projects::upsert_project(**store, Project{"p1", "Obby", "/games/p1", EngineKind::RobloxStudio,
                                                            TargetPlatform::Pc, "2025-06-01T08:00:00.000Z",
                                                            "2025-06-01T08:00:00.000Z", true}));
    // The job folder an accepted build leaves; a model of some megabytes.
    const fs::path job = dir.path() / "models" / "p1" / "m1";
    fs::create_directories(job);
    glb = "glTF" + util::random_bytes(6 << 20);
    std::ofstream(job / "model.glb", std::ios::binary) << glb;
    std::ofstream(job / "roblox.json") << R"({"parts":[]})";
    std::ofstream(job / "preview.png", std::ios::binary) << util::random_bytes(1 << 20);
    package.project_id = "p1";
    package.name = "Big Barn";
    package.description = "Made by an AI with Blender.";
    package.glb_path = job / "model.glb";
    package.roblox_json_path = job / "roblox.json";
    package.preview_path = job / "preview.png";
    package.job_id = "m1";
  }

  static AssetBank bank_on(Store& store, const fs::path& data) {
    return AssetBank(store, data, [](std::string_view) -> Result<std::optional<asset3d::Asset3dSession>> {
      return std::optional<asset3d::Asset3dSession>();
    });
  }

  // Banks the model in a forked process and kills it `after` it started
  // (never, without a time); whether it was still at it. No connection of
  // the parent crosses the fork.
  bool killed_save(std::optional<std::chrono::microseconds> after) {
    const fs::path ready = dir.path() / "ready";
    fs::remove(ready);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      auto store = Store::open(db);
      if (!store) std::_Exit(2);
      AssetBank bank = bank_on(**store, dir.path());
      std::ofstream(ready) << "ready";
      std::_Exit(bank.asset_bank_save_model(package) ? 0 : 3);
    }
    while (!fs::exists(ready) && ::waitpid(child, nullptr, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    int status = 0;
    if (!after) {
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      return false;
    }
    std::this_thread::sleep_for(*after);
    const bool running = ::kill(child, SIGKILL) == 0;
    ::waitpid(child, &status, 0);
    return running && WIFSIGNALED(status);
  }

  // Everything under the bank's folder that is not a file of a stored version.
  static std::vector<std::string> strays(const fs::path& bank, const std::vector<BankVersion>& versions) {
    std::set<std::string> known;
    for (const auto& v : versions)
      for (const auto& f : v.files) known.insert(f);
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(bank, ec), end; !ec && it != end; it.increment(ec))
      if (!it->is_directory() && !known.contains(it->path().string())) out.push_back(it->path().string());
    return out;
  }

  // Whole or gone: no asset and no file; or the asset, its one version
  // current, its files as banked and its preview as thumbnail.
  void expect_whole_or_gone(Store& store, const fs::path& bank_dir, int& whole) {
    const auto assets = list_assets(store, true);
    ASSERT_TRUE(assets);
    if (assets->empty()) {
      EXPECT_EQ(strays(bank_dir, {}), std::vector<std::string>{});
      return;
    }
    ++whole;
    ASSERT_EQ(assets->size(), 1u);
    const AssetRecord& a = assets->front();
    const auto versions = list_asset_versions(store, a.id);
    ASSERT_TRUE(versions);
    ASSERT_EQ(versions->size(), 1u) << "an asset without its version";
    const BankVersion& v = versions->front();
    EXPECT_EQ(a.current_version_id, v.id);
    EXPECT_EQ(v.content_hash, util::sha256_hex(glb));
    ASSERT_EQ(v.files.size(), 3u);
    EXPECT_EQ(util::read_file(v.files[0]).value_or(""), glb);
    for (const auto& f : v.files) EXPECT_TRUE(fs::is_regular_file(f)) << f;
    EXPECT_TRUE(a.thumbnail_path && fs::is_regular_file(*a.thumbnail_path));
    EXPECT_EQ(strays(bank_dir, *versions), std::vector<std::string>{});
  }
};

TEST_F(SaveKill, AKilledSaveLeavesTheVersionWholeOrGone) {
  // How long an uncut save takes; it is undone for the trials.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(killed_save(std::nullopt));
  const auto uncut = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(20260302);
  int cut = 0, whole = 0;
  constexpr int kTrials = 30;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    {
      auto store = Store::open(db);
      ASSERT_TRUE(store);
      const auto assets = list_assets(**store, true);
      ASSERT_TRUE(assets);
      for (const auto& a : *assets) ASSERT_TRUE(bank_on(**store, dir.path()).asset_bank_delete(a.id));
    }
    fs::remove_all(dir.path() / "asset-bank");
    const auto at = std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, static_cast<long>(uncut.count()) * 3 / 2)(random));
    if (killed_save(at)) ++cut;
    // The next start.
    auto store = Store::open(db);
    ASSERT_TRUE(store);
    AssetBank bank = bank_on(**store, dir.path());
    bank.finish_interrupted_saves();
    expect_whole_or_gone(**store, bank.asset_bank_dir(), whole);
    if (HasFatalFailure() || HasNonfatalFailure()) break;
    // Banking the job again leaves one whole version.
    ASSERT_TRUE(bank.asset_bank_save_model(package));
    int again = 0;
    expect_whole_or_gone(**store, bank.asset_bank_dir(), again);
    EXPECT_EQ(again, 1);
  }
  RecordProperty("killed_while_saving", cut);
  RecordProperty("found_whole", whole);
  EXPECT_GT(cut, 0);
}

}  // namespace
}  // namespace zelvador::assetbank
