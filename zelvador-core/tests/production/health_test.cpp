// The health report, the diagnostic bundle and its export, gathered from a
// real service on a fresh data folder.
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "blender/blender.hpp"
#include "production/support.hpp"
#include "support/service_fixture.hpp"

namespace zelvador::test {
namespace {

namespace fs = std::filesystem;
using production::BundleOptions;
using production::HealthArea;
using production::HealthLevel;

const production::HealthCheck& check(const production::HealthReport& r, HealthArea area) {
  for (const auto& c : r.checks)
    if (c.area == area) return c;
  throw std::runtime_error("no such check");
}

using HealthTest = ServiceTest;

TEST_F(HealthTest, ReportsTheInstallationsFactsAndTheBridgeFactsGiven) {
  // Only the managed runtime counts here, not a Blender this machine may have.
  service->blender_runtime().set_search_roots({});
  const auto fresh = service->support().health(false, false);
  ASSERT_EQ(fresh.checks.size(), 8u);
  EXPECT_EQ(check(fresh, HealthArea::database).detail,
            "Readable, schema version " + std::to_string(*service->store().schema_version()));
  EXPECT_EQ(check(fresh, HealthArea::storage).state, HealthLevel::healthy);
  // The offline demo needs no key, so one provider always counts.
  EXPECT_EQ(check(fresh, HealthArea::providers).detail, "1 provider connected");
  EXPECT_EQ(check(fresh, HealthArea::blender_runtime).detail, "No 3D runtime found");
  // The build carries its update service: the check runs, the report says so.
  EXPECT_EQ(check(fresh, HealthArea::updater).detail, "Update service configured");
  EXPECT_EQ(check(fresh, HealthArea::updater).state, HealthLevel::healthy);
  EXPECT_EQ(fresh.checked_at, "2025-06-01T08:30:15.250Z");
  // A managed 3D runtime appears: the report names its version.
  const fs::path managed = data.app() / "runtimes" / "blender" / "4.5.14" / "blender";
  fs::create_directories(managed.parent_path());
  ASSERT_TRUE(util::write_file_atomic(managed, "#!/bin/sh\necho 'Blender 4.5.14'\n", 0755));
  service->blender_runtime().invalidate();
  EXPECT_EQ(check(service->support().health(false, false), HealthArea::blender_runtime).detail,
            "Blender 4.5.14 available");

  ASSERT_TRUE(secrets->set("provider:openai:api-key", "sk-test"));
  EXPECT_EQ(check(service->support().health(false, false), HealthArea::providers).detail, "2 providers connected");

  struct Case {
    bool running, connected;
    const char* detail;
  };
  const Case cases[] = {{false, false, "The local bridge is not running"},
                        {true, false, "Waiting for Roblox Studio"},
                        {true, true, "Connected to Roblox Studio"}};
  for (const auto& c : cases)
    EXPECT_EQ(check(service->support().health(c.running, c.connected), HealthArea::roblox_bridge).detail, c.detail);
}

TEST_F(HealthTest, BundleKeepsWhatTheOptionsAskForWithProjectNamesNewestFirst) {
  create("Older", projects.path() / "older");
  clock.advance(std::chrono::seconds(1));
  create("Newer", projects.path() / "newer");

  auto none = service->support().diagnostic_bundle(BundleOptions{}, false, false,
                                                   {{"t", production::LogLevel::info, "s", "m"}});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->health);
  EXPECT_TRUE(none->logs.empty() && none->project_names.empty());
  EXPECT_EQ(none->excluded.size(), 6u);

  auto all = service->support().diagnostic_bundle({true, true, true, true, true}, true, false, {});
  ASSERT_TRUE(all);
  ASSERT_TRUE(all->health);
  EXPECT_EQ(check(*all->health, HealthArea::roblox_bridge).detail, "Waiting for Roblox Studio");
  EXPECT_EQ(all->project_names, (std::vector<std::string>{"Newer", "Older"}));
  EXPECT_EQ(all->excluded, (std::vector<std::string>{"API keys and provider credentials", "Project source code",
                                                     "Asset and model files"}));
}

TEST_F(HealthTest, ExportWritesTheRedactedBundleAndNoStoredSecret) {
  const std::string key = "sk-ant-api03-Zq8Vb2Lm4Nx6Pc0Rt5Yw7Ke9Hd1Gf3Js";
  ASSERT_TRUE(secrets->set("provider:anthropic:api-key", key));
  create("sk-proj-4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c", projects.path() / "odd");

  auto bundle = service->support().diagnostic_bundle({true, true, true, true, true}, false, false, {});
  ASSERT_TRUE(bundle);
  // The reply keeps the name as it is; only the file's text is redacted.
  EXPECT_EQ(bundle->project_names.front(), "sk-proj-4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c");

  auto path = service->support().export_diagnostic_bundle(*bundle);
  ASSERT_TRUE(path) << path.error().debug();
  EXPECT_EQ(*path, (data.app() / "diagnostics" / "quorvane-diagnostics-2025-06-01T08-30-15-250Z.json").string());
  const std::string text = read(*path);
  EXPECT_EQ(text.find(key), std::string::npos);
  EXPECT_EQ(text.find("sk-proj-"), std::string::npos);
  EXPECT_NE(text.find("\"projectNames\": [\n    \"[redacted]\"\n  ]"), std::string::npos);
  EXPECT_TRUE(text.ends_with("}"));

  // A second export in the same millisecond replaces the first whole.
  bundle->project_names.clear();
  ASSERT_TRUE(service->support().export_diagnostic_bundle(*bundle));
  EXPECT_EQ(std::distance(fs::directory_iterator(data.app() / "diagnostics"), fs::directory_iterator()), 1);
  EXPECT_EQ(read(*path).find("[redacted]"), std::string::npos);
}

TEST_F(HealthTest, ExportFailsWithIoWhenTheFolderCannotBeMade) {
  util::write_file_atomic(data.app() / "diagnostics", "in the way");
  auto bundle = service->support().diagnostic_bundle(BundleOptions{}, false, false, {});
  ASSERT_TRUE(bundle);
  auto path = service->support().export_diagnostic_bundle(*bundle);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace zelvador::test
