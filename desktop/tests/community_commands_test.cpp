// The community commands through the dispatcher against a fake community
// service over TLS, the insert on the real bridge with a fake plugin, the
// automatic share and the relay loop as the running app starts it.
#include <gtest/gtest.h>

#include <thread>

#include "assetbank/assetbank.hpp"
#include "command_fixture.hpp"
#include "commands/community.hpp"
#include "account/account.hpp"
#include "http/http.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_studio_plugin.hpp"
#include "support/gzip_bomb.hpp"
#include "util.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
namespace assetbank = zelvador::assetbank;
using zelvador::test::CommandAnswer;
using zelvador::test::FakeCommandLoop;
using zelvador::test::FakeHttpServer;
using zelvador::test::FakeResponse;
using zelvador::test::FakeStudioPlugin;
using zelvador::test::PluginCommand;
using zelvador::test::RecordedRequest;

struct CommunityCommands : CommandTest {
  FakeHttpServer server{dir.path() / "tls"};
  zelvador::http::Endpoints previous = zelvador::http::endpoints();

  CommunityCommands() {
    zelvador::http::Endpoints table = previous;
    table.account_site = server.origin();
    table.account_ca_file = server.ca_file();
    zelvador::http::set_endpoints(table);
    open();
  }
  ~CommunityCommands() override { zelvador::http::set_endpoints(previous); }
  void sign_in() {
    ASSERT_TRUE(service().accounts().save_session("tok-5", zelvador::account::SessionMeta{"0.5.8", {}, {}}));
  }
  // A banked model whose newest version holds its three files.
  std::string bank_model(const std::string& id) {
    const fs::path folder = data_dir() / "asset-bank" / id / "v1";
    std::vector<std::string> files;
    const std::pair<std::string, std::string> named[] = {
        {"model.glb", "GLB-" + id}, {"roblox.json", "{}"}, {"preview.png", "PNG"}};
    for (const auto& [name, bytes] : named) {
      fs::create_directories(folder);
      EXPECT_TRUE(zelvador::util::write_file_atomic(folder / name, bytes));
      files.push_back((folder / name).string());
    }
    assetbank::AssetRecord a;
    a.id = id;
    a.name = "Model " + id;
    a.created_at = a.updated_at = "2025-06-01T08:00:00.000Z";
    EXPECT_TRUE(assetbank::upsert_asset(service().store(), a, std::nullopt));
    assetbank::BankVersion v;
    v.id = id + "-v1";
    v.asset_id = id;
    v.version = 1;
    v.created_at = a.created_at;
    v.files = files;
    EXPECT_TRUE(assetbank::upsert_asset_version(service().store(), v));
    return id;
  }
  std::vector<RecordedRequest> requests_to(const std::string& method) {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method == method) out.push_back(std::move(r));
    return out;
  }
};

TEST_F(CommunityCommands, SignedOutEveryCommandAsksToSignInAndSendsNothing) {
  const std::pair<std::string, Json> calls[] = {
      {"community_list", {{"sort", "likes"}, {"query", "x"}, {"page", 0}}},
      {"community_like", {{"id", "a/b"}, {"liked", true}}},
      {"community_report", {{"id", "a"}, {"reason", "stolen"}, {"details", ""}}},
      {"community_delete", {{"id", "a"}}},
      {"community_preview", {{"id", "a"}}},
      {"community_model", {{"id", "a"}}},
      {"community_insert_model", {{"id", "a"}, {"name", "n"}, {"creator", "c"}}},
      {"community_share", {{"assetId", bank_model("m1")}}},
  };
  for (const auto& [name, args] : calls)
    EXPECT_EQ(error_of(name, args), R"({"kind":"invalid","message":"Sign in to Quorvane to use the community."})")
        << name;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CommunityCommands, SignedInTheRequestsAndAnswersPassThrough) {
  sign_in();
  server.route("GET", "/api/app/community/assets",
               FakeResponse::json(200, R"({"items":[{"id":"d-1","name":"Dragon"}],"hasMore":true})"));
  const Answer listed = call("community_list", {{"sort", "Likes"}, {"query", "  dragon  "}, {"page", 0}});
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  EXPECT_EQ(listed.value.dump(), R"({"items":[{"id":"d-1","name":"Dragon"}],"hasMore":true})");
  const auto get = server.requests().back();
  EXPECT_EQ(get.target, "/api/app/community/assets?sort=recent&q=dragon&page=1");
  EXPECT_EQ(get.header("x-quorvane-version"), "0.5.8");
  EXPECT_EQ(get.header("authorization"), "Bearer tok-5");

  server.route("GET", "/api/app/community/assets", FakeResponse::json(401, R"({"error":"invalid_token"})"));
  EXPECT_EQ(error_of("community_list", {{"sort", "recent"}, {"query", ""}, {"page", 1}}),
            R"({"kind":"invalid","message":"Your Quorvane session has ended: sign in again."})");

  server.route("GET", "/api/app/community/assets/d-1/model", FakeResponse::json(503, ""));
  EXPECT_EQ(error_of("community_model", {{"id", "d-1"}}),
            R"({"kind":"invalid","message":"Its creator's Quorvane is closed: this model can be downloaded when )"
            R"(they open it again."})");
  server.route("GET", "/api/app/community/assets/d-1/preview", FakeResponse::text(200, "", "image/png"));
  EXPECT_EQ(call("community_preview", {{"id", "d-1"}}).value, "");
  server.route("GET", "/api/app/community/assets/d-1/model", FakeResponse::text(200, "glTF", "model/gltf-binary"));
  EXPECT_EQ(call("community_model", {{"id", "d-1"}}).value, "Z2xURg==");

  server.route("POST", "/api/app/community/assets/d-1/report", FakeResponse::json(200, R"({"ok":true})"));
  EXPECT_EQ(call("community_report", {{"id", "d-1"}, {"reason", "broken"}, {"details", " wobbly "}}).value, nullptr);
  EXPECT_EQ(server.requests().back().json(), Json({{"reason", "broken"}, {"details", "wobbly"}}));

  server.route("POST", "/api/app/community/assets", FakeResponse::json(201, R"({"id":"c-1"})"));
  EXPECT_EQ(call("community_share", {{"assetId", bank_model("m2")}}).value, "c-1");
  const auto parts = server.requests().back().multipart();
  ASSERT_EQ(parts.size(), 2u);
  const Json meta = Json::parse(parts[0].data);
  EXPECT_EQ(meta["clientId"], "m2");
  EXPECT_EQ(meta["files"]["model"], Json({{"sha256", zelvador::util::sha256_hex("GLB-m2")}, {"size", 6}}));
  EXPECT_EQ(meta["files"]["roblox"], Json({{"sha256", zelvador::util::sha256_hex("{}")}, {"size", 2}}));
  EXPECT_EQ(parts[1].name, "preview");
  EXPECT_EQ(error_of("community_share", {{"assetId", "nope"}}),
            R"({"kind":"not_found","message":"not found: asset nope"})");
}

TEST_F(CommunityCommands, ACommunityInsertSendsOnlyThePartsToTheRealBridge) {
  sign_in();
  const Json doc = {{"parts", {{{"name", "Wing"}}}}, {"variants", {{{"name", "Red"}}}}, {"parent", "Workspace.Evil"}};
  server.route("GET", "/api/app/community/assets/d-1/roblox", FakeResponse::json(200, doc.dump()));
  zelvador::test::ScopedEnv env;
  const std::uint16_t base = zelvador::test::free_port_range();
  ASSERT_NE(base, 0);
  env.set("QUORVANE_BRIDGE_PORT", std::to_string(base));
  const std::string project = create_roblox_project("Obby");

  // No Studio: the bridge's sentence, after the download.
  EXPECT_EQ(call("community_insert_model", {{"id", "d-1"}, {"name", "Dragon"}, {"creator", "Ann"}}).value["message"],
            "Roblox Studio is not connected to Quorvane. Open your place in Studio with the Quorvane plugin, then try "
            "again.");

  const Answer started = call("start_roblox_bridge", {{"projectId", project}});
  ASSERT_TRUE(started.ok) << started.value.dump();
  FakeStudioPlugin plugin(started.value["port"].get<std::uint16_t>());
  ASSERT_EQ(plugin.handshake(started.value["pairingToken"], {{"pluginVersion", "0.16.0"}}).status, 200);
  state->bridge().set_call_hub_waits({std::chrono::milliseconds(300), std::nullopt, std::chrono::seconds(2)});
  FakeCommandLoop loop(plugin, [](const PluginCommand& c) {
    return CommandAnswer{c.tool == "insert_model", "Added Workspace.Dragon (1 part)."};
  });
  const Answer a = call("community_insert_model", {{"id", "d-1"}, {"name", std::string(70, 'D')}, {"creator", " Ann "}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, "Added Workspace.Dragon (1 part).");
  loop.stop();
  const auto served = loop.served();
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].args, Json({{"parts", {{{"name", "Wing"}}}},
                                  {"name", std::string(60, 'D')},
                                  {"upload", true},
                                  {"creator", "Ann"}}));
}

TEST_F(CommunityCommands, AnAcceptedModelIsSharedOnlyOnceTheUserSaidYes) {
  sign_in();
  server.route("POST", "/api/app/community/assets", FakeResponse::json(201, R"({"id":"c-2"})"));
  const auto model = *assetbank::get_asset(service().store(), bank_model("m3"));
  const auto answer = [&](Json share) {
    Json settings = call("get_settings").value;
    settings["shareAssetsWithCommunity"] = std::move(share);
    const Answer a = call("update_settings", {{"settings", settings}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["shareAssetsWithCommunity"], settings["shareAssetsWithCommunity"]);
  };
  // A fresh install has not asked yet: nothing leaves, before or after a
  // save of other settings, nor once the user keeps them private.
  EXPECT_EQ(call("get_settings").value["shareAssetsWithCommunity"], nullptr);
  EXPECT_FALSE(start_community_share(state->service(), *model));
  answer(nullptr);
  EXPECT_FALSE(start_community_share(state->service(), *model));
  answer(false);
  EXPECT_FALSE(start_community_share(state->service(), *model));
  answer(true);
  EXPECT_TRUE(start_community_share(state->service(), *model));
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(Json::parse(server.requests()[0].multipart()[0].data)["clientId"], "m3");
  // The command still shares, whatever the answer.
  answer(false);
  EXPECT_EQ(call("community_share", {{"assetId", "m3"}}).value, "c-2");
}

TEST_F(CommunityCommands, TheRunningRelayServesASharedModelAndStopsAtOnce) {
  const std::string id = bank_model("m4");
  const std::string bytes = "GLB-m4";
  const Json poll = {{"requests",
                      {{{"requestId", "r-1"}, {"clientId", id}, {"kind", "model"},
                        {"sha256", zelvador::util::sha256_hex(bytes)}, {"size", bytes.size()}},
                       {{"requestId", "r-2"}, {"clientId", id}, {"kind", "preview"}, {"sha256", ""}, {"size", 3}},
                       {{"requestId", "r_3"}, {"clientId", id}, {"kind", "model"},
                        {"sha256", zelvador::util::sha256_hex(bytes)}, {"size", bytes.size()}}}}};
  std::atomic<int> polls{0};
  server.route("GET", "/api/app/community/relay", [&](const RecordedRequest&) {
    // One request list, then polls that wait for nothing.
    return polls++ == 0 ? FakeResponse::json(200, poll.dump()) : FakeResponse::json(500, "{}");
  });
  server.route("PUT", "/api/app/community/relay/r-1", FakeResponse::json(204, ""));
  server.route("DELETE", "/api/app/community/relay/r-2", FakeResponse::json(204, ""));

  RelayPauses pauses{std::chrono::milliseconds(50), std::chrono::milliseconds(50)};
  {
    std::jthread relay = start_community_relay(state->service(), pauses);
    // Signed out, nothing goes out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(server.requests().empty());
    sign_in();
    ASSERT_TRUE(server.wait_for_requests(3));
  }
  const auto puts = requests_to("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].path, "/api/app/community/relay/r-1");
  EXPECT_EQ(puts[0].body, bytes);
  EXPECT_EQ(puts[0].header("authorization"), "Bearer tok-5");
  const auto deletes = requests_to("DELETE");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].path, "/api/app/community/relay/r-2");
  for (const auto& r : server.requests()) EXPECT_EQ(r.path.find("r_3"), std::string::npos);

  // A poll left hanging is cut short by the end of the thread.
  server.route("GET", "/api/app/community/relay", [](const RecordedRequest&) {
    FakeResponse hang;
    hang.hang_before_status = true;
    return hang;
  });
  const std::size_t before = server.requests().size();
  const auto began = std::chrono::steady_clock::now();
  {
    std::jthread relay = start_community_relay(state->service(), pauses);
    ASSERT_TRUE(server.wait_for_requests(before + 1));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

FakeResponse gzipped(const std::string& body) {
  FakeResponse r = FakeResponse::text(200, body, "application/json");
  r.headers.emplace_back("Content-Encoding", "gzip");
  return r;
}

// A broken or hostile service: a 200 KB answer nested 100,000 deep and a
// 1 MB gzip answer that inflates to 1 GiB end in a sentence, the program
// goes on, and the relay that polls by itself keeps polling.
TEST_F(CommunityCommands, AHostileAnswerIsAClearErrorAndTheProgramGoesOn) {
  sign_in();
  const std::string bomb = zelvador::test::gzip_of_zeros(1ull << 30);
  const std::string unreadable = "The Quorvane community sent an answer Quorvane cannot read: ";
  struct Case {
    std::string label;
    std::string command;
    std::string path;
    FakeResponse answer;
    std::string error;  // empty: answered
  };
  const Json list_args = {{"sort", "recent"}, {"query", ""}, {"page", 1}};
  const Case cases[] = {
      {"127 levels", "community_list", "/api/app/community/assets", FakeResponse::json(200, nested(127)), ""},
      {"128 levels", "community_list", "/api/app/community/assets", FakeResponse::json(200, nested(128)),
       unreadable + "recursion limit exceeded at line 1 column 128"},
      {"100,000 levels", "community_list", "/api/app/community/assets", FakeResponse::json(200, nested(100000)),
       unreadable + "recursion limit exceeded at line 1 column 128"},
      {"100,000 levels refused", "community_list", "/api/app/community/assets",
       FakeResponse::json(500, nested(100000)), "The Quorvane community answered 500."},
      {"gzip bomb", "community_list", "/api/app/community/assets", gzipped(bomb),
       unreadable + "the answer is larger than 8388608 bytes"},
      {"gzip bomb model", "community_model", "/api/app/community/assets/d-1/model", gzipped(bomb),
       "The Quorvane community sent a file Quorvane cannot take: the answer is larger than 134217728 bytes"},
      {"gzip bomb preview", "community_preview", "/api/app/community/assets/d-1/preview", gzipped(bomb),
       "The Quorvane community sent a file Quorvane cannot take: the answer is larger than 33554432 bytes"},
  };
  for (const auto& c : cases) {
    server.route("GET", c.path, c.answer);
    const Json args = c.command == "community_list" ? list_args : Json{{"id", "d-1"}};
    if (c.error.empty()) {
      const Answer answer = call(c.command, args);
      EXPECT_TRUE(answer.ok) << c.label << ": " << answer.value.dump();
    } else {
      EXPECT_EQ(error_of(c.command, args), Json({{"kind", "invalid"}, {"message", c.error}}).dump()) << c.label;
    }
  }

  std::atomic<int> polls{0};
  server.route("GET", "/api/app/community/relay", [&](const RecordedRequest&) {
    return ++polls % 2 ? FakeResponse::json(200, R"({"requests":)" + nested(100000) + "}") : gzipped(bomb);
  });
  {
    RelayPauses pauses{std::chrono::milliseconds(20), std::chrono::milliseconds(20)};
    std::jthread relay = start_community_relay(state->service(), pauses);
    for (int i = 0; i < 500 && polls < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(polls, 4);
  server.route("GET", "/api/app/community/assets", FakeResponse::json(200, R"({"items":[]})"));
  EXPECT_EQ(call("community_list", list_args).value.dump(), R"({"items":[]})");
}

}  // namespace
}  // namespace quorvane::test
