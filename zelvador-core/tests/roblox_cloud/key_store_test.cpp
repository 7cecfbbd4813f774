// The key's entries in the credential store, in memory and in the real
// Secret Service (the test run starts one on a private bus): linking against
// a fake Open Cloud, the status, and unlinking.
#include <gtest/gtest.h>

#include "http/http.hpp"
#include "platform/platform.hpp"
#include "roblox_cloud/roblox_cloud.hpp"
#include "support/fake_http_server.hpp"

namespace zelvador::roblox_cloud {
namespace {

struct KeyStore : ::testing::TestWithParam<bool> {
  test::FakeHttpServer server;
  http::Endpoints previous = http::set_endpoints(http::Endpoints::all_at(server.origin()));
  std::shared_ptr<platform::SecretStore> secrets;
  const std::string project = "rbx-test-" + std::to_string(::getpid());

  void SetUp() override {
    if (!GetParam()) {
      secrets = std::make_shared<platform::MemorySecretStore>();
      return;
    }
    secrets = platform::make_system_secret_store("app.quorvane.tests");
    if (auto probe = secrets->get("probe"); !probe) {
      const char* required = std::getenv("QUORVANE_SECRET_SERVICE");
      if (required && std::string_view(required) == "required") FAIL() << probe.error().message();
      GTEST_SKIP() << "no Secret Service here: " << probe.error().message();
    }
  }
  void TearDown() override {
    if (secrets) (void)unlink_key(*secrets, project);
    http::set_endpoints(previous);
  }
};

TEST_P(KeyStore, LinkStatusAndUnlinkKeepTwoEntries) {
  EXPECT_EQ(key_status(*secrets, project), (RobloxKeyStatus{false, std::nullopt}));
  server.route("POST", "/api-keys/v1/introspect", test::FakeResponse::json(200, R"({"name":"Shop key"})"));
  const std::string key(24, 'k');
  EXPECT_EQ(*link_key(*secrets, project, key + "\n"), (RobloxKeyStatus{true, "Shop key"}));
  EXPECT_EQ(**secrets->get(key_entry(project)), key);
  EXPECT_EQ(**secrets->get("roblox:" + project + ":open-cloud-key:name"), "Shop key");
  EXPECT_EQ(key_status(*secrets, project), (RobloxKeyStatus{true, "Shop key"}));

  // An unproved key drops the earlier name.
  server.route("POST", "/api-keys/v1/introspect", test::FakeResponse::json(500, "{}"));
  EXPECT_EQ(*link_key(*secrets, project, key), (RobloxKeyStatus{true, std::nullopt}));
  EXPECT_FALSE(*secrets->get(name_entry(project)));

  // An empty stored key counts as not linked; the name is not read then.
  ASSERT_TRUE(secrets->set(name_entry(project), "stale"));
  ASSERT_TRUE(secrets->set(key_entry(project), ""));
  EXPECT_EQ(key_status(*secrets, project), (RobloxKeyStatus{false, std::nullopt}));

  EXPECT_TRUE(unlink_key(*secrets, project));
  EXPECT_FALSE(*secrets->get(key_entry(project)));
  EXPECT_FALSE(*secrets->get(name_entry(project)));
  EXPECT_TRUE(unlink_key(*secrets, project));
  EXPECT_EQ(codec::write_json(key_status(*secrets, project)), R"({"linked":false,"name":null,"putOff":false})");
}

INSTANTIATE_TEST_SUITE_P(Stores, KeyStore, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SecretService" : "Memory"; });

}  // namespace
}  // namespace zelvador::roblox_cloud
