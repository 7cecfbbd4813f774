// `set_asset_spec` through `quorvane invoke` on a fresh data folder: the
// asset's description is read before the command runs; a good one reaches the
// command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "process.hpp"
#include "support/asset3d_records.hpp"
#include "support/temp_dir.hpp"

namespace quorvane::test {
namespace {

using zelvador::test::asset_spec_object;
using zelvador::test::OJson;
using zelvador::test::values_of;
using zelvador::test::with;
using zelvador::test::without;

// An asset description that reads reaches the command, which finds no session on a fresh folder.
const char* const kNoSession = R"({"kind":"not_found","message":"not found: no 3D asset session for this project"})";

std::string spec_refused(const std::string& reason) {
  return nlohmann::json("invalid args `spec` for command `set_asset_spec`: " + reason).dump();
}

TEST(Asset3dCommands, SetAssetSpecReadsTheSpecificationFirst) {
  zelvador::test::TempDir dir;
  const std::map<std::string, std::string> env{{"APPDATA", (dir.path() / "r").string()},
                                               {"LOCALAPPDATA", (dir.path() / "l").string()},
                                               {"QUORVANE_MULTI_INSTANCE", "1"}};
  const auto spec_with = [](const char* key, const char* value) { return with(asset_spec_object(), key, value); };
  OJson long_form = values_of(asset_spec_object(), 26);
  long_form.push_back(true);
  struct Case {
    OJson spec;
    std::string answer;
  };
  const Case cases[] = {
      {OJson::object(), spec_refused("missing field `id`")},
      {without(asset_spec_object(), {"fromTemplate"}), spec_refused("missing field `fromTemplate`")},
      {spec_with("dimensions", "[1, 2]"), spec_refused("invalid length 2, expected an array of length 3")},
      {spec_with("dimensions", "[1, 2, 3, 4]"), spec_refused("invalid length 4, expected fewer elements in array")},
      {spec_with("dimensions", "{}"), spec_refused("invalid type: map, expected an array of length 3")},
      {spec_with("dimensions", "[1, true, 3]"), spec_refused("invalid type: boolean `true`, expected f32")},
      {spec_with("polyBudget", "2"), spec_refused("invalid type: integer `2`, expected string or map")},
      // Null in place of any of the description's enums.
      {spec_with("assetType", "null"), spec_refused("expected value")},
      {spec_with("targetPlatform", "null"), spec_refused("expected value")},
      {spec_with("polyBudget", "null"), spec_refused("expected value")},
      {spec_with("materialBudget", "null"), spec_refused("expected value")},
      {spec_with("textureBudget", "null"), spec_refused("expected value")},
      {spec_with("references", R"([{"id": "r", "kind": null, "source": "a", "note": "", "bytes": 5}])"),
       spec_refused("expected value")},
      {spec_with("polyBudget", R"("HUGE")"), spec_refused("unknown variant `HUGE`, expected one of `low`, `medium`, `high`")},
      {spec_with("animations", R"([{"name": "idle", "duration": 1.5, "loopAnim": true, "fps": 30.0,
                                    "description": "", "affectedBones": [], "style": ""}])"),
       spec_refused("invalid type: floating point `30.0`, expected u32")},
      {spec_with("animations", R"([{"name": "idle", "duration": 1.5, "loopAnim": true, "fps": -1,
                                    "description": "", "affectedBones": [], "style": ""}])"),
       spec_refused("invalid value: integer `-1`, expected u32")},
      {spec_with("animations", R"(["idle"])"), spec_refused(R"(invalid type: string "idle", expected struct AnimationSpec)")},
      {spec_with("references", R"([{"id": "r", "kind": "user_image", "source": "a", "note": "", "bytes": -5}])"),
       spec_refused("invalid value: integer `-5`, expected u64")},
      {spec_with("rig", "{}"), spec_refused("missing field `rigType`")},
      {spec_with("rig", "5"), spec_refused("invalid type: integer `5`, expected struct RigSpec")},
      {values_of(asset_spec_object(), 25), spec_refused("invalid length 25, expected struct AssetSpec with 26 elements")},
      {long_form, spec_refused("invalid length 27, expected fewer elements in array")},
      {without(asset_spec_object(), {"taskId", "dimensions", "rig"}), kNoSession},
      {values_of(asset_spec_object(), 26), kNoSession},
      {spec_with("polyBudget", R"({"high": null})"), kNoSession},
  };
  for (const auto& c : cases) {
    const auto r = run_invoke(env, "set_asset_spec", OJson{{"projectId", "p1"}, {"spec", c.spec}}.dump());
    EXPECT_EQ(r.status, 1) << c.spec.dump();
    EXPECT_EQ(nlohmann::json::parse(r.out).dump(), c.answer) << c.spec.dump();
  }
  const auto missing = run_invoke(env, "set_asset_spec", R"({"projectId": "p1"})");
  EXPECT_EQ(nlohmann::json::parse(missing.out).dump(),
            nlohmann::json("command set_asset_spec missing required key spec").dump());
}

// The engine's status on a fresh data folder (the distribution's Blender
// when there is one), then with a managed runtime that hands over to it.
TEST(Asset3dCommands, TheEngineStatusAndNoticeOnAFreshDataFolderAndWithAManagedRuntime) {
  zelvador::test::TempDir dir;
  const std::map<std::string, std::string> env{{"APPDATA", (dir.path() / "r").string()},
                                               {"LOCALAPPDATA", (dir.path() / "l").string()},
                                               {"QUORVANE_MULTI_INSTANCE", "1"}};
  const bool system_blender = std::filesystem::exists("/usr/bin/blender");
  auto status = OJson::parse(run_invoke(env, "get_blender_status", "{}").out);
  EXPECT_EQ(status["managedAvailable"], false);
  EXPECT_EQ(status["storageMb"], 0);
  EXPECT_EQ(status["keepWarmMinutes"], 4);
  if (system_blender) {
    EXPECT_EQ(status["state"], "ready");
    EXPECT_EQ(status["version"], "3.4.1");
    EXPECT_EQ(status["executable"], "/usr/bin/blender");
    EXPECT_EQ(status["message"], nullptr);
    EXPECT_EQ(status["discovered"].dump(), R"([{"executable":"/usr/bin/blender","version":"3.4.1","supported":true}])");
    // The distribution's Blender is the computer's own, not a runtime Quorvane manages.
    EXPECT_EQ(status["isManaged"], false);
    EXPECT_EQ(status["license"], "Blender is licensed under the GNU GPL. Quorvane bundles no Blender source.");
  } else {
    EXPECT_EQ(status["state"], "not_installed");
    EXPECT_EQ(status["message"], "The Quorvane 3D Engine is not installed yet.");
    EXPECT_EQ(status["version"], nullptr);
  }
  // No download without a digest to check it by: the distribution's package is the way.
  const auto refused = run_invoke(env, "install_blender", "{}");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.out.find("install your distribution's package instead (sudo apt install blender python3-numpy)"),
            std::string::npos)
      << refused.out;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "r" / "app.zelvador.desktop" / "runtimes" / "blender" / "4.5.14"));
  auto notice = nlohmann::json::parse(run_invoke(env, "blender_third_party_notice", "{}").out);
  EXPECT_EQ(notice["license"], "GNU General Public License (GPL)");
  EXPECT_EQ(notice["version"], system_blender ? OJson("3.4.1") : OJson(nullptr));
  EXPECT_EQ(notice["note"],
            "Quorvane runs Blender as a separate runtime. It bundles no Blender source and does not claim "
            "Blender as its own technology. The 3D Engine in Quorvane is powered by Blender.");

  if (!system_blender) GTEST_SKIP() << "no /usr/bin/blender: the managed runtime stand-in needs it";
  const auto app = dir.path() / "r" / "app.zelvador.desktop";
  const auto wrapper = app / "runtimes" / "blender" / "4.5.14" / "blender";
  std::filesystem::create_directories(wrapper.parent_path());
  {
    std::ofstream f(wrapper);
    f << "#!/bin/sh\nexec /usr/bin/blender \"$@\"\n";
  }
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  status = OJson::parse(run_invoke(env, "get_blender_status", "{}").out);
  EXPECT_EQ(status["state"], "ready");
  EXPECT_EQ(status["version"], "3.4.1");
  EXPECT_EQ(status["executable"], wrapper.string());
  EXPECT_EQ(status["managedAvailable"], true);
  EXPECT_EQ(status["message"], nullptr);
  EXPECT_EQ(status["isManaged"], true);
  EXPECT_EQ(status["license"],
            "Blender is licensed under the GNU GPL. Quorvane bundles no Blender source; it manages a separate runtime "
            "install.");
  notice = nlohmann::json::parse(run_invoke(env, "blender_third_party_notice", "{}").out);
  EXPECT_EQ(notice["version"], "3.4.1");
  EXPECT_EQ(notice["note"],
            "Quorvane runs Blender as a separate managed runtime. It bundles no Blender source and does not claim "
            "Blender as its own technology. The 3D Engine in Quorvane is powered by Blender.");
  // Installed already: the path, without a download.
  const auto installed = run_invoke(env, "install_blender", "{}");
  EXPECT_EQ(installed.status, 0) << installed.out;
  EXPECT_EQ(nlohmann::json::parse(installed.out), wrapper.string());
}

}  // namespace
}  // namespace quorvane::test
