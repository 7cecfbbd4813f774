// The registry and the connection commands, with keys in an in-memory store
// and every vendor address pointed at the local fake server.
#include <gtest/gtest.h>

#include "http/http.hpp"
#include "platform/platform.hpp"
#include "provider/provider.hpp"
#include "support/fake_http_server.hpp"

namespace zelvador::provider {
namespace {

using test::FakeHttpServer;
using test::FakeResponse;

// Points every endpoint at the fake server for the length of one test. The member order matters:
// the server must exist before its origin is used, the endpoints are switched before the registry
// is built, and ctx comes last because it is made from the registry and the store.
class ProviderCommands : public ::testing::Test {
 protected:
  // set_endpoints returns the endpoints that were active before, which are kept for the
  // destructor.
  ProviderCommands() : previous_(http::set_endpoints(http::Endpoints::all_at(server.origin()))) {}
  // The endpoints outlive the fixture, so without this later tests in the same process would call
  // a server that is gone.
  ~ProviderCommands() override { http::set_endpoints(previous_); }
  FakeHttpServer server;
  http::Endpoints previous_;
  ProviderRegistry registry = ProviderRegistry::builtin();
  platform::MemorySecretStore secrets;
  ProviderContext ctx{registry, secrets};
};

TEST_F(ProviderCommands, RegistryWalksIdsInByteOrderAndLooksUpExactly) {
  std::vector<std::string> ids;
  for (const auto& [id, p] : registry.entries()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"anthropic", "claude-code", "codex", "demo", "gemini", "openai",
                                           "openrouter", "xai"}));
  // Lookup is case-sensitive, and the message repeats the id as it was asked for.
  auto missing = registry.get("Anthropic");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not found: AI provider Anthropic");
  const auto anthropic = (*registry.get("anthropic"))->descriptor();
  EXPECT_EQ(std::count_if(anthropic.models.begin(), anthropic.models.end(), [](auto& m) { return m.is_default; }), 1);
  EXPECT_EQ(anthropic.models.front().id, "claude-opus-5");
  const auto openai = (*registry.get("openai"))->descriptor();
  // No models are built in here; they come from discovery or are typed in by the user.
  EXPECT_TRUE(openai.models.empty());
  EXPECT_TRUE(openai.supports_model_discovery && openai.accepts_custom_models);
  // This provider lists its models without a key.
  EXPECT_EQ((*registry.get("claude-code"))->list_models(std::nullopt)->front().id, "sonnet");
}

// With an empty store only the demo counts as connected, since it needs no key.
TEST_F(ProviderCommands, FreshInstallListsEightWithOnlyTheDemoConnected) {
  const auto entries = provider_entries(ctx);
  ASSERT_EQ(entries.size(), 8u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.connected, e.descriptor.id == "demo") << e.descriptor.id;
    EXPECT_EQ(e.browser_login, e.descriptor.id == "openrouter");
    EXPECT_EQ(e.account_login, e.descriptor.id == "claude-code" || e.descriptor.id == "codex");
    EXPECT_EQ(e.has_key_page, provider_key_page(e.descriptor.id).has_value());
  }
  // A store that cannot be read does not make the listing fail. The providers that need a key just
  // show as not connected.
  secrets.fail_with("keyring locked");
  for (const auto& e : provider_entries(ctx)) EXPECT_EQ(e.connected, e.descriptor.id == "demo");
}

// The key is trimmed, tried against the model list, and stored only if that succeeds.
TEST_F(ProviderCommands, ConnectTrimsTestsAndStoresTheKey) {
  server.route("GET", "/v1/models", FakeResponse::json(200, R"({"data":[]})"));
  auto entry = connect_with_api_key(ctx, "openai", " \n sk-good \t");
  ASSERT_TRUE(entry) << entry.error().debug();
  EXPECT_TRUE(entry->connected);
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-good");
  // The first star unwraps the Result, the second the optional key inside it.
  EXPECT_EQ(**secrets.get("provider:openai:api-key"), "sk-good");

  server.route("GET", "/v1/models", FakeResponse::json(401, R"({"error":{"message":"bad"}})"));
  auto rejected = connect_with_api_key(ctx, "openai", "sk-bad");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().to_json(),
            R"({"kind":"provider","message":"OpenAI rejected the API key (401). Check it in Settings."})");
  // The rejected key must not replace the working one stored before.
  EXPECT_EQ(**secrets.get("provider:openai:api-key"), "sk-good");

  EXPECT_EQ(connect_with_api_key(ctx, "openai", "  ").error().to_json(),
            R"({"kind":"invalid","message":"the API key is empty"})");
  EXPECT_EQ(connect_with_api_key(ctx, "nope", "k").error().message(), "not found: AI provider nope");
  // The demo accepts an empty key, and nothing is written to the store for it.
  auto demo = connect_with_api_key(ctx, "demo", "");
  ASSERT_TRUE(demo);
  EXPECT_TRUE(demo->connected);
  EXPECT_FALSE(*secrets.get("provider:demo:api-key"));
}

TEST_F(ProviderCommands, StatusSentencesReachTheCaller) {
  // The sentences for 401 and 529 are fixed; the other statuses quote the server's message, here
  // "nope".
  const std::pair<int, std::string> cases[] = {
      {401, "xAI (Grok) rejected the API key (401). Check it in Settings."},
      {403, "xAI (Grok) denied access (403): nope"},
      {404, "Model or endpoint not found at xAI (Grok) (404): nope"},
      {429, "Rate limited by xAI (Grok) (429): nope"},
      {529, "xAI (Grok) is temporarily overloaded (529). Try again shortly."},
      {503, "xAI (Grok) API error (503): nope"},
  };
  // Written straight to the store, because connecting would first test the key and fail on these
  // statuses.
  ASSERT_TRUE(secrets.set("provider:xai:api-key", "k"));
  for (const auto& [status, message] : cases) {
    server.route("GET", "/v1/models", FakeResponse::json(status, R"({"error":{"message":"nope"}})"));
    auto tested = test_provider_connection(ctx, "xai");
    ASSERT_FALSE(tested) << status;
    EXPECT_EQ(tested.error().message(), message);
  }
}

TEST_F(ProviderCommands, TestModelsAndDisconnect) {
  EXPECT_EQ(test_provider_connection(ctx, "gemini").error().to_json(),
            R"({"kind":"missing_credentials","message":"Google Gemini is not connected. Add an API key in Settings."})");
  ASSERT_TRUE(secrets.set("provider:gemini:api-key", ""));
  // Index 4 is gemini in byte order, after anthropic, claude-code, codex and demo. Being connected
  // means that a key is stored, not that it works: the next line shows the same empty key failing
  // as missing credentials.
  EXPECT_TRUE(provider_entries(ctx)[4].connected);  // an empty stored key still counts
  EXPECT_EQ(test_provider_connection(ctx, "gemini").error().kind(), ErrorKind::MissingCredentials);

  ASSERT_TRUE(secrets.set("provider:gemini:api-key", "g"));
  server.route("GET", "/v1beta/models", FakeResponse::json(200, R"({"models":[{"name":"models/b"},{"name":"models/a"}]})"));
  auto entry = test_provider_connection(ctx, "gemini");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->connected);
  auto models = list_provider_models(ctx, "gemini");
  ASSERT_TRUE(models);
  EXPECT_EQ(models->front().id, "a");
  EXPECT_EQ(list_provider_models(ctx, "demo")->front().id, "demo-echo");

  // Disconnecting twice succeeds both times, so a key that is already gone is no error. An unknown
  // provider id still is.
  EXPECT_TRUE(disconnect_provider(ctx, "gemini"));
  EXPECT_TRUE(disconnect_provider(ctx, "gemini"));
  EXPECT_FALSE(*secrets.get("provider:gemini:api-key"));
  EXPECT_EQ(disconnect_provider(ctx, "x").error().kind(), ErrorKind::NotFound);
  // Here a failing store is reported, unlike in the listing, because the key may still be there.
  secrets.fail_with("locked");
  EXPECT_EQ(disconnect_provider(ctx, "gemini").error().message(), "secure credential store error: locked");
}

// The launcher only records the addresses. The list at the end holds two, so the refused call
// opened nothing.
TEST_F(ProviderCommands, KeyPagesGoThroughTheLauncher) {
  platform::RecordingLauncher launcher;
  EXPECT_TRUE(open_provider_key_page(launcher, "xai"));
  EXPECT_TRUE(open_provider_key_page(launcher, "anthropic"));
  EXPECT_EQ(open_provider_key_page(launcher, "claude-code").error().to_json(),
            R"({"kind":"invalid","message":"This provider has no key page."})");
  EXPECT_EQ(launcher.opened(),
            (std::vector<std::string>{"https://console.x.ai", "https://console.anthropic.com/settings/keys"}));
}

// The route hands the key over exactly as stored; trimming is left to the client that sends it.
// For the demo the key stays empty.
TEST_F(ProviderCommands, RouteCarriesTheStoredKeyUntrimmed) {
  ASSERT_TRUE(secrets.set("provider:anthropic:api-key", " k "));
  auto route = provider_with_key(ctx, "anthropic", "claude-sonnet-5");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->api_key, " k ");
  EXPECT_EQ(route->model, "claude-sonnet-5");
  EXPECT_FALSE(provider_with_key(ctx, "demo", "demo-echo")->api_key);
}

}  // namespace
}  // namespace zelvador::provider
