// The provider commands through the dispatcher: keys against a fake vendor
// server, the OpenRouter browser sign-in with the test playing the browser,
// and the account sign-in with fake coding tools on a temporary PATH.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "command_fixture.hpp"
#include "http/http.hpp"
#include "page_channels.hpp"
#include "intelligence/intelligence.hpp"
#include "support/fake_http_server.hpp"
#include "support/loopback.hpp"
#include "util.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using zelvador::test::FakeHttpServer;
using zelvador::test::FakeResponse;

const fs::path kFakeTools =
    fs::path(ZV_TEST_SUPPORT_DIR) / "fake_tools";


int callback_port(const std::string& url) {
  const std::string marker = "localhost%3A";
  return std::stoi(url.substr(url.find(marker) + marker.size()));
}

struct ProviderCommands : test::CommandTest {
  FakeHttpServer server;
  zelvador::http::Endpoints previous = zelvador::http::set_endpoints(zelvador::http::Endpoints::all_at(server.origin()));
  test::ScopedEnv env;

  ProviderCommands() {
    // PATH holds the fake tools and the few utilities they use, so neither a
    // real coding tool nor a real npm is ever found.
    const fs::path tools = dir.path() / "tools";
    fs::create_directories(tools);
    fs::create_directories(dir.path() / "bin");
    for (auto name : {"cat", "env", "pwd", "cp", "touch", "sleep"}) fs::create_symlink(fs::path("/usr/bin") / name, tools / name);
    env.set("PATH", (dir.path() / "bin").string() + ":" + tools.string());
    env.set("HOME", (dir.path() / "home").string());
    for (auto name : {"USERPROFILE", "APPDATA", "LOCALAPPDATA", "NVM_SYMLINK", "ProgramFiles", "ProgramW6432",
                      "ProgramFiles(x86)"})
      env.unset(name);
    env.set("FAKE_LOG", (dir.path() / "log").string());
    open();
  }
  ~ProviderCommands() override { zelvador::http::set_endpoints(previous); }

  void install_fake(const char* tool) {
    fs::copy_file(kFakeTools / tool, dir.path() / "bin" / tool, fs::copy_options::overwrite_existing);
  }
  std::optional<std::string> stored(const std::string& id) { return *secrets->get("provider:" + id + ":api-key"); }
};

TEST_F(ProviderCommands, KeysAreTestedStoredAndRemoved) {
  server.route("GET", "/v1/models", [](const zelvador::test::RecordedRequest& r) {
    return r.header("authorization") == "Bearer sk-good" ? FakeResponse::json(200, R"({"data":[]})")
                                                         : FakeResponse::json(401, R"({"error":{"message":"bad"}})");
  });
  const Answer listed = call("list_providers");
  ASSERT_TRUE(listed.ok);
  std::vector<std::string> ids, connected;
  for (const auto& e : listed.value) {
    ids.push_back(e["id"]);
    if (e["connected"]) connected.push_back(e["id"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"anthropic", "claude-code", "codex", "demo", "gemini", "openai",
                                           "openrouter", "xai"}));
  EXPECT_EQ(connected, std::vector<std::string>{"demo"});

  const Answer connect = call("connect_provider", {{"providerId", "openai"}, {"apiKey", " sk-good\n"}});
  ASSERT_TRUE(connect.ok) << connect.value.dump();
  EXPECT_EQ(connect.value["connected"], true);
  EXPECT_EQ(stored("openai"), "sk-good");
  // A rejected key leaves the stored one in place.
  EXPECT_EQ(error_of("connect_provider", {{"providerId", "openai"}, {"apiKey", "sk-bad"}}),
            R"({"kind":"provider","message":"OpenAI rejected the API key (401). Check it in Settings."})");
  EXPECT_EQ(stored("openai"), "sk-good");
  EXPECT_TRUE(call("test_provider_connection", {{"providerId", "openai"}}).ok);

  struct Refusal {
    const char* name;
    Json args;
    const char* error;
  };
  const Refusal refusals[] = {
      {"connect_provider", {{"providerId", "openai"}, {"apiKey", "  "}},
       R"({"kind":"invalid","message":"the API key is empty"})"},
      {"connect_provider", {{"providerId", "nobody"}, {"apiKey", "k"}},
       R"({"kind":"not_found","message":"not found: AI provider nobody"})"},
      {"list_provider_models", {{"providerId", "claude-code"}},
       R"({"kind":"missing_credentials","message":"Claude account is not connected. Add an API key in Settings."})"},
      {"open_provider_key_page", {{"providerId", "claude-code"}},
       R"({"kind":"invalid","message":"This provider has no key page."})"},
  };
  for (const auto& r : refusals) EXPECT_EQ(error_of(r.name, r.args), r.error) << r.name;

  EXPECT_TRUE(call("open_provider_key_page", {{"providerId", "xai"}}).ok);
  EXPECT_EQ(launcher->opened(), std::vector<std::string>{"https://console.x.ai"});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("disconnect_provider", {{"providerId", "openai"}}).value, nullptr);
  EXPECT_EQ(stored("openai"), std::nullopt);
}

TEST_F(ProviderCommands, WithoutAKeyringProvidersListAsNotConnectedAndNoKeyIsKept) {
  // A session bus that does not exist, as on a bare window manager.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvane-test-bus");
  const fs::path data = dir.path() / "bare";
  auto opened = zelvador::Service::open(data, zelvador::platform::make_system_secret_store());
  ASSERT_TRUE(opened) << opened.error().debug();
  state = std::make_unique<AppState>(std::move(*opened), data / "graph", data);
  server.route("GET", "/v1/models", FakeResponse::json(200, R"({"data":[]})"));

  const Answer listed = call("list_providers");
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  std::vector<std::string> connected;
  for (const auto& e : listed.value)
    if (e["connected"]) connected.push_back(e["id"]);
  EXPECT_EQ(connected, std::vector<std::string>{"demo"});

  EXPECT_EQ(error_of("connect_provider", {{"providerId", "openai"}, {"apiKey", "sk-plain-text-never"}}),
            R"({"kind":"secret","message":"secure credential store error: No keyring is running in this desktop )"
            R"(session, so Quorvane cannot keep keys: start GNOME Keyring or KWallet (or install gnome-keyring), )"
            R"(then try again."})");
  EXPECT_TRUE(server.requests().empty()) << "the key went to the provider although it could not be kept";
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file()) continue;
    auto bytes = zelvador::util::read_file(entry.path());
    EXPECT_TRUE(!bytes || bytes->find("sk-plain-text-never") == std::string::npos) << entry.path();
  }
}

// The account's entry holds only the word "account": without a keyring it is
// kept in the data folder, for the user alone, and every screen reads it.
struct AccountWithoutKeyring : ProviderCommands {
  void signs_in_and_out();
};

TEST_F(AccountWithoutKeyring, WhenTheBusAddressLeadsNowhere) {
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvane-test-bus");
  signs_in_and_out();
}

// A desktop with a display and no session bus: the bus would be started by
// dbus-launch, which is not there.
TEST_F(AccountWithoutKeyring, WhenADisplayHasNoSessionBus) {
  env.unset("DBUS_SESSION_BUS_ADDRESS");
  env.set("DISPLAY", ":99");
  fs::create_directories(dir.path() / "runtime");
  env.set("XDG_RUNTIME_DIR", (dir.path() / "runtime").string());
  signs_in_and_out();
}

void AccountWithoutKeyring::signs_in_and_out() {
  const fs::path data = dir.path() / "bare";
  const auto reopen = [&] {
    state.reset();
    auto opened = zelvador::Service::open(data, zelvador::platform::make_system_secret_store());
    ASSERT_TRUE(opened) << opened.error().debug();
    state = std::make_unique<AppState>(std::move(*opened), data / "graph", data);
  };
  const auto connected = [&] {
    std::vector<std::string> ids;
    for (const auto& e : call("list_providers").value)
      if (e["connected"]) ids.push_back(e["id"]);
    return ids;
  };
  reopen();
  install_fake("claude");
  env.set("FAKE_STATUS", "in");
  const Answer a = call("connect_provider_account", {{"providerId", "claude-code"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["connected"], true);
  EXPECT_EQ(connected(), (std::vector<std::string>{"claude-code", "demo"}));
  const fs::path marker = data / "account-markers" / "provider_claude-code_api-key";
  ASSERT_TRUE(fs::is_regular_file(marker));
  EXPECT_EQ(fs::status(marker).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(marker.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(zelvador::util::read_file(marker).value_or(""), "account");
  auto settings = service().settings().read();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->default_provider_id, "claude-code") << "the agent runs on it";
  EXPECT_EQ(call("list_provider_models", {{"providerId", "claude-code"}}).value.size(), 3u);

  reopen();
  EXPECT_EQ(connected(), (std::vector<std::string>{"claude-code", "demo"})) << "kept across a restart";
  EXPECT_EQ(call("disconnect_provider", {{"providerId", "claude-code"}}).value, nullptr);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(connected(), std::vector<std::string>{"demo"});
  // A key is a secret: it is still refused rather than kept in a file.
  EXPECT_FALSE(call("connect_provider", {{"providerId", "openai"}, {"apiKey", "sk-plain-text-never"}}).ok);
  EXPECT_EQ(std::distance(fs::directory_iterator(data / "account-markers"), fs::directory_iterator()), 0);
}

TEST_F(ProviderCommands, ModelCapabilitiesAreTheBuiltInTable) {
  const Answer a = call("list_model_capabilities");
  ASSERT_TRUE(a.ok);
  const auto table = zelvador::intelligence::models::known_models();
  ASSERT_EQ(a.value.size(), table.size());
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(a.value[0]["providerId"], table[0].provider_id);
  EXPECT_EQ(a.value[0]["modelId"], table[0].model_id);
  EXPECT_TRUE(a.value[0].contains("contextWindowTokens"));
}

TEST_F(ProviderCommands, BrowserSignInStoresTheExchangedKey) {
  server.route("POST", "/api/v1/auth/keys", FakeResponse::json(200, R"({"key":"sk-or-new"})"));
  server.route("GET", "/api/v1/key", FakeResponse::json(200, R"({"data":{}})"));
  std::thread browser;
  std::string page;
  launcher->on_open([&](const std::string& url) {
    browser = std::thread([&, port = callback_port(url)] {
      page = zelvador::test::loopback_request(port, "GET /callback?code=abc123 HTTP/1.1\r\n\r\n");
    });
  });
  const Answer a = call("connect_provider_in_browser", {{"providerId", "openrouter"}});
  browser.join();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["id"], "openrouter");
  EXPECT_EQ(a.value["connected"], true);
  EXPECT_EQ(a.value["browserLogin"], true);
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(stored("openrouter"), "sk-or-new");
  EXPECT_EQ(server.requests()[0].json()["code"], "abc123");
}

TEST_F(ProviderCommands, ANewerSignInOrCancelEndsTheWaitingOne) {
  std::promise<void> opened;
  launcher->on_open([&](const std::string&) { opened.set_value(); });
  auto waiting = std::async(std::launch::async, [&] { return call("connect_provider_in_browser", {{"providerId", "openrouter"}}); });
  opened.get_future().wait();
  // Refused for its provider, yet it still takes the token and cancels the wait.
  EXPECT_EQ(error_of("connect_provider_in_browser", {{"providerId", "anthropic"}}),
            R"({"kind":"invalid","message":"This provider cannot be connected from the browser. Paste an API key instead."})");
  EXPECT_EQ(waiting.get().value.dump(), R"({"kind":"cancelled","message":"the task was cancelled"})");
  EXPECT_EQ(launcher->opened().size(), 1u);

  // With nothing running, cancelling answers null.
  EXPECT_EQ(call("cancel_provider_login").value, nullptr);

  install_fake("claude");
  env.set("FAKE_STATUS", "text_out");  // never signed in
  auto account = std::async(std::launch::async, [&] { return call("connect_provider_account", {{"providerId", "claude-code"}}); });
  // The fake tool's sign-in leaves a mark once it has started.
  for (int i = 0; i < 500 && !fs::exists(dir.path() / "log.login"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(dir.path() / "log.login"));
  EXPECT_EQ(call("cancel_provider_login").value, nullptr);
  EXPECT_EQ(account.get().value.dump(), R"({"kind":"cancelled","message":"the task was cancelled"})");
  EXPECT_EQ(stored("claude-code"), std::nullopt);
}

TEST_F(ProviderCommands, AccountSignInConnectsTheToolAndMakesItTheDefault) {
  EXPECT_EQ(error_of("connect_provider_account", {{"providerId", "openai"}}),
            R"({"kind":"invalid","message":"This provider is not connected through an account."})");
  const Answer missing = call("connect_provider_account", {{"providerId", "codex"}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.value["message"],
            "Codex needs Node.js, and Quorvane could not install it by itself. Install Node.js from nodejs.org, then "
            "click Connect again.");

  install_fake("claude");
  env.set("FAKE_STATUS", "in");
  const Answer a = call("connect_provider_account", {{"providerId", "claude-code"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["connected"], true);
  EXPECT_EQ(a.value["accountLogin"], true);
  EXPECT_EQ(a.value["toolInstalled"], true);
  EXPECT_EQ(stored("claude-code"), "account");
  auto settings = service().settings().read();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->default_provider_id, "claude-code");
  EXPECT_EQ(settings->default_model, "sonnet");
  EXPECT_FALSE(fs::exists(dir.path() / "log.login"));  // already signed in: no sign-in window
  // Its models now answer from the descriptor.
  EXPECT_EQ(call("list_provider_models", {{"providerId", "claude-code"}}).value.size(), 3u);
}

// A sign-in that asks something is answered in the page's terminal: its
// window is named first, its question arrives as output, and what the user
// types reaches it.
TEST_F(ProviderCommands, AnAccountSignInRunsInATerminalThePageShowsAndTypesInto) {
  install_fake("claude");
  env.set("FAKE_STATUS", "after_login");
  env.set("FAKE_LOGIN", "asks");
  auto page = std::make_shared<test::PageChannels>();
  auto account = std::async(std::launch::async, [&] {
    return call_in(*state, "connect_provider_account",
                   {{"providerId", "claude-code"}, {"cols", 90}, {"rows", 20}, {"onEvent", "__CHANNEL__:1"}}, page);
  });
  std::string shown;
  ASSERT_TRUE(page->wait_until(1, [&](const std::vector<Json>& ms) {
    shown.clear();
    for (const auto& m : ms)
      if (m["type"] == "output") shown += m["data"].get<std::string>();
    return shown.find("Paste code here if prompted > ") != std::string::npos;
  })) << shown << " " << Json(page->of(1)).dump();
  const Json first = page->of(1).front();
  ASSERT_EQ(first["type"], "opened") << first.dump();
  const Answer typed = call("write_agent_window", {{"windowId", first["windowId"]}, {"data", "1234\r"}});
  ASSERT_TRUE(typed.ok) << typed.value.dump();
  const Answer a = account.get();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["connected"], true);
  EXPECT_EQ(stored("claude-code"), "account");
  EXPECT_TRUE(page->wait_for(1, "exit"));
}

}  // namespace
}  // namespace quorvane
