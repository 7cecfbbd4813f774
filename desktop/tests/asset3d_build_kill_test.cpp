// A 3D build killed midway in the real program, with Debian's headless
// Blender: after the restart the session's folders hold only the files of
// the versions it lists, and the next build makes its version afresh.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "codec/codec.hpp"
#include "kill_trial.hpp"
#include "support/asset3d_sessions.hpp"
#include "support/temp_dir.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Asset3dBuildKill : ::testing::Test {
  zelvador::test::TempDir dir;
  // Workbench previews keep the real builds short.
  Env env = [this] {
    Env e = headless_env(dir.path());
    e["QUORVANE_PREVIEW_ENGINE"] = "BLENDER_WORKBENCH";
    return e;
  }();
  fs::path assets = data_folder(dir.path()) / "3d" / "p1" / "assets" / "asset-1";
  std::mt19937 random{std::random_device{}()};

  void SetUp() override {
    if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "Blender is not installed (/usr/bin/blender)";
    ASSERT_EQ(invoke_json(env, "get_settings", nlohmann::json::object()).status, 0);
    fs::create_directories(data_folder(dir.path()) / "3d");
    std::ofstream(data_folder(dir.path()) / "3d" / "p1.session.json")
        << zelvador::codec::write_json_pretty(zelvador::test::stored_dragon_session("p1"));
    const Answered stored = invoke_json(env, "get_asset_session", {{"projectId", "p1"}});
    ASSERT_EQ(stored.value["stage"], "spec_ready") << stored.value.dump();
  }

  nlohmann::json build() {
    const Answered built = invoke_json(env, "generate_asset", {{"projectId", "p1"}, {"onProgress", "__CHANNEL__:1"}});
    EXPECT_EQ(built.status, 0) << built.value.dump();
    return built.value;
  }

  // Every file below the asset's folder, by its path there.
  std::set<std::string> files_held() const {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(assets, ec), end; !ec && it != end; it.increment(ec))
      if (!it->is_directory()) out.insert(it->path().lexically_relative(assets).generic_string());
    return out;
  }

  // The files the session's versions list, by their paths below the asset's folder.
  std::set<std::string> files_listed(const nlohmann::json& session) const {
    std::set<std::string> out;
    const auto add = [&](const nlohmann::json& path) {
      if (path.is_string()) out.insert(fs::path(path.get<std::string>()).lexically_relative(assets).generic_string());
    };
    for (const auto& v : session["versions"]) {
      add(v["blendPath"]);
      for (const auto& p : v["previewPaths"]) add(p);
      for (const auto& p : v["exportPaths"]) add(p);
    }
    return out;
  }
};

TEST_F(Asset3dBuildKill, AKilledBuildLeavesNoFilesAfterTheRestartAndTheNextBuildIsWhole) {
  // Killed once Blender has saved the model, and once it has rendered a
  // preview: each leaves files of a version that was never recorded.
  const std::function<bool()> moments[] = {
      [&] { return fs::exists(assets / "v1" / "asset.blend"); },
      [&] { return fs::exists(assets / "v1" / "preview" / "back.png"); },
  };
  for (const auto& reached : moments) {
    SCOPED_TRACE(&reached - moments);
    Child run = spawn_quorvane({"invoke", "generate_asset", R"({"projectId":"p1","onProgress":"__CHANNEL__:1"})"},
                               env, /*quiet=*/true);
    ASSERT_TRUE(wait_until(reached, 120s)) << "the build never got there";
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random)));
    ASSERT_TRUE(kill_now(run)) << "the build ended before the kill";

    // The next start, a command of the driver, removes what no version claims.
    const Answered after = invoke_json(env, "get_asset_session", {{"projectId", "p1"}});
    ASSERT_EQ(after.status, 0) << after.value.dump();
    EXPECT_EQ(after.value["versions"], nlohmann::json::array());
    EXPECT_EQ(after.value["stage"], "spec_ready");
    EXPECT_EQ(files_held(), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(assets / "v1"));
  }

  const nlohmann::json built = build();
  ASSERT_EQ(built["versions"].size(), 1u) << built.dump();
  EXPECT_EQ(built["versions"][0]["status"], "previewed");
  EXPECT_EQ(files_held(), files_listed(built));
}

}  // namespace
}  // namespace quorvane::test
