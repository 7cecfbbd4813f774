// asset_bank_insert_model and community_insert_model against the real bridge
// of the shell: the Studio plugin in the luau-web Studio mock adds the bank
// model, or a stranger's parts alone, to the place; a fake plugin shows the
// payload it is sent, and a refusal records no use.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "assetbank/assetbank.hpp"
#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_fixture.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_studio_plugin.hpp"
#include "account/account.hpp"
#include "http/http.hpp"
#include "util.hpp"
#include "support/luau_case.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
namespace assetbank = zelvador::assetbank;
using zelvador::test::CommandAnswer;
using zelvador::test::FakeCommandLoop;
using zelvador::test::FakeStudioPlugin;
using zelvador::test::PluginCommand;

// A cube part as the model builder writes it into roblox.json.
Json bank_cube_part(const std::string& name, const std::string& material) {
  // Eight corners, z changing fastest: corner 0 is (-1, -1, -1), corner 1 is (-1, -1, 1), corner 2
  // is (-1, 1, -1) and corner 7 is (1, 1, 1). Flat in one array they make 24 numbers.
  Json positions = Json::array();
  for (int x : {-1, 1})
    for (int y : {-1, 1})
      for (int z : {-1, 1}) positions.insert(positions.end(), {x, y, z});
  // The indices count corners, not numbers: 0, 1, 2 and 2, 1, 3 are two triangles on the four
  // corners with x = -1. The six normalIndices all point at the single normal.
  return {{"name", name},      {"positions", positions}, {"normals", {0, 1, 0}},
          {"indices", {0, 1, 2, 2, 1, 3}}, {"normalIndices", {0, 0, 0, 0, 0, 0}},
          {"color", {0.5, 0.3, 0.1}}, {"material", material}, {"center", {0, 0, 0}}};
}

// The setting shared by the tests below: a Roblox project "Obby" and a ready asset "crate-1" with
// two versions, of which only the second has files. The tests differ in who plays Studio: the Luau
// mock through insert_in_studio_mock, or a FakeStudioPlugin that pairs with the code from
// start_bridge.
struct BankInsert : CommandTest {
  std::uint16_t base = zelvador::test::free_port_range();
  zelvador::test::ScopedEnv env;
  std::string project;

  void SetUp() override {
    ASSERT_NE(base, 0);
    // Set before open(), so that whatever open() starts already finds the port of this test in the
    // environment.
    env.set("QUORVANE_BRIDGE_PORT", std::to_string(base));
    open();
    project = create_roblox_project("Obby");
    ASSERT_FALSE(project.empty());
    // Crate's newest version holds its Roblox parts; the stored document's own
    // name, upload flag and colour variants are not what goes to Studio.
    const fs::path parts = data_dir() / "asset-bank" / "crate-1" / "v2" / "roblox.json";
    fs::create_directories(parts.parent_path());
    const Json doc = {{"parts", {bank_cube_part("Lid", "Wood"), bank_cube_part("Base", "Wood")}},
                      {"name", "Old"},
                      {"upload", false},
                      {"variants", {{{"name", "Red"}}}}};
    ASSERT_TRUE(zelvador::util::write_file_atomic(parts, doc.dump()));
    assetbank::AssetRecord crate;
    crate.id = "crate-1";
    crate.name = "Crate";
    crate.asset_type = assetbank::AssetType::ThreeDModel;
    crate.source_type = assetbank::SourceType::QuorvaneGenerated;
    crate.created_at = crate.updated_at = "2025-06-01T08:00:00.000Z";
    crate.status = assetbank::AssetStatus::Ready;
    crate.engine_targets = {assetbank::EngineTarget::Roblox};
    ASSERT_TRUE(assetbank::upsert_asset(service().store(), crate, std::nullopt));
    // Version 1 is ready as well but lists no files, so an insert that picked it would have no
    // parts to send. Only the path of model.glb is listed for version 2; the file itself is not
    // written here.
    for (std::uint32_t n : {1u, 2u}) {
      assetbank::BankVersion v;
      v.id = "crate-v" + std::to_string(n);
      v.asset_id = "crate-1";
      v.version = n;
      v.status = assetbank::AssetStatus::Ready;
      v.created_at = "2025-06-01T08:00:00.000Z";
      if (n == 2) v.files = {(parts.parent_path() / "model.glb").string(), parts.string()};
      ASSERT_TRUE(assetbank::upsert_asset_version(service().store(), v));
    }
  }
  Json start_bridge() {
    const Answer a = call("start_roblox_bridge", {{"projectId", project}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    return Json::parse(a.value.dump());
  }
  // Runs the Studio mock's case of a model added under the name "Crate",
  // the desktop's side inserting with `inserting` once the place is linked.
  std::string insert_in_studio_mock(std::function<Answer()> run) {
    const Json started = start_bridge();
    // Declared outside the callback, since one question starts the insert and later ones collect
    // it. A future made by std::async waits in its destructor, so this function does not return
    // while an insert still runs and uses the fixture.
    std::future<Answer> inserting;
    // Answers the questions the Luau case asks by name. Null stands for "nothing to tell", which
    // for insert_result means that the case has to ask again.
    const auto answer = [&](const std::string& command, const Json&) -> Json {
      if (command == "bridge") return {{"port", started["port"]}, {"code", started["pairingToken"]}};
      if (command == "key") {
        // The key is fetched first and the bridge is then pointed at its file, so both sides use
        // the key of this test's data folder.
        const auto key = zelvador::bridge::plugin_install_key(data_dir());
        state->bridge().set_plugin_key_file(zelvador::bridge::plugin_key_path(data_dir()));
        return key ? Json(*key) : Json(nullptr);
      }
      if (command == "status") return Json::parse(zelvador::codec::write_json(state->bridge().status()));
      if (command == "insert") {
        // The user links the open place to the project, as the Studio panel does.
        EXPECT_TRUE(state->bridge().request_project_stamp(project));
        // The insert needs the plugin's answer, and the plugin runs in the case that is waiting
        // for this callback, so it must go on its own thread. The explicit launch::async matters:
        // a deferred task would never report ready, and insert_result would answer null for ever.
        inserting = std::async(std::launch::async, run);
        return nullptr;
      }
      if (command == "insert_result") {
        // A wait of zero only looks: the callback must return at once for the mock to go on and
        // serve the insert.
        if (inserting.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) return nullptr;
        // get() empties the future, so the case may not ask again once it has received a text or
        // an error.
        const Answer a = inserting.get();
        return a.ok ? Json{{"text", a.value}} : Json{{"error", a.value}};
      }
      // Fails the test but still answers, so that the case runs to its own end.
      ADD_FAILURE() << "unknown question " << command;
      return nullptr;
    };
    return zelvador::test::run_luau_case("e2e.luau", "a bank model is added to the place under the asset's name", answer);
  }
  // Names no version, which leaves the choice to the command; the tests tell from the recorded
  // version or the payload that it took version 2.
  Answer insert() { return call("asset_bank_insert_model", {{"assetId", "crate-1"}, {"projectId", project}}); }
  std::vector<assetbank::AssetUsage> usage() { return *assetbank::list_asset_usage(service().store(), "crate-1"); }
};

TEST_F(BankInsert, ThePluginInTheStudioMockAddsTheNewestPartsAndTheUseIsRecorded) {
  if (!fs::exists(zelvador::test::luau_checks_dir() / "node_modules" / "luau-web"))
    GTEST_SKIP() << "luau-web is missing: run scripts/setup.sh";
  EXPECT_EQ(insert_in_studio_mock([this] { return insert(); }), "ok");
  const auto rows = usage();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].project_id, project);
  EXPECT_EQ(rows[0].version, 2u);
  EXPECT_FALSE(rows[0].project_path);
  EXPECT_EQ(assetbank::get_asset(service().store(), "crate-1")->value().usage_count, 1u);
}

TEST_F(BankInsert, ThePayloadIsTheStoredPartsNamedAfterTheAssetAndUploaded) {
  const Json started = start_bridge();
  FakeStudioPlugin plugin(started["port"].get<std::uint16_t>());
  // The marker in the handshake already ties the place to the project, so no project stamp is
  // requested here as it is for the mock.
  ASSERT_EQ(plugin
                .handshake(started["pairingToken"],
                           {{"placeName", "Obby Place"}, {"pluginVersion", "0.16.0"}, {"projectMarker", project}})
                .status,
            200);
  state->bridge().set_call_hub_waits({std::chrono::milliseconds(300), std::nullopt, std::chrono::seconds(2)});
  // Only insert_model is answered with success, so a command of any other name would make the
  // insert fail.
  FakeCommandLoop loop(plugin, [](const PluginCommand& c) {
    return CommandAnswer{c.tool == "insert_model", "Added Workspace.Crate (2 parts)."};
  });
  // The same asset goes twice into the same project, and each insert counts: usage_count is 1
  // after the first and 2 after the second.
  for (int use = 1; use <= 2; ++use) {
    const Answer a = insert();
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value, "Added Workspace.Crate (2 parts).");
    EXPECT_EQ(assetbank::get_asset(service().store(), "crate-1")->value().usage_count, std::uint32_t(use));
  }
  // Stopped before served() is read, so that the list is final when it is counted.
  loop.stop();
  const auto served = loop.served();
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0].tool, "insert_model");
  // The whole payload is compared, so a key too many fails as well: the name is the record's
  // "Crate" and not the document's "Old", upload is true though the document says false, and
  // variants is absent.
  EXPECT_EQ(served[0].args.dump(), Json({{"name", "Crate"},
                                        {"parts", {bank_cube_part("Lid", "Wood"), bank_cube_part("Base", "Wood")}},
                                        {"upload", true}})
                                       .dump());
}

TEST_F(BankInsert, RefusalsOfStudioRecordNoUse) {
  const std::string not_connected =
      "Roblox Studio is not connected to Quorvane. Open your place in Studio with the Quorvane plugin, then try again.";
  const std::string what_to_do = "open this project's place in Studio (or link it to this project), then try again.";
  // A real second project, so that the refusal can give the name "Castle" for a marker that is
  // only an id.
  const std::string castle = create_roblox_project("Castle");
  struct Case {
    const char* what;
    std::string plugin_version;  // empty: no Studio at all
    std::string marker;          // the project the open place belongs to
    std::string message;
  };
  const Case cases[] = {
      {"no Studio", "", "", not_connected},
      // Whatever place Studio has open is not this project's.
      {"a place of no project", "0.16.0", "",
       "The place open in Roblox Studio is not linked to this project: " + what_to_do},
      {"another project's place", "0.16.0", castle,
       "The place open in Roblox Studio belongs to your project \"Castle\", not to this one: " + what_to_do},
      {"an old plugin", "0.15.9", project,
       "The Quorvane plugin in Studio is too old for this (version 0.16.0 needed). Restart Roblox Studio: Quorvane "
       "has already updated it."},
  };
  // The case without Studio comes first, while no bridge has been started in this test. Each later
  // case starts the bridge again and pairs a new plugin with the code from that start; the
  // optional drops the plugin at the end of its round.
  for (const auto& c : cases) {
    std::optional<FakeStudioPlugin> plugin;
    if (!c.plugin_version.empty()) {
      const Json started = start_bridge();
      plugin.emplace(started["port"].get<std::uint16_t>());
      Json studio = {{"pluginVersion", c.plugin_version}};
      // An empty marker is left out of the handshake altogether. The old plugin carries the right
      // marker, so its version is the only reason left to refuse it.
      if (!c.marker.empty()) studio["projectMarker"] = c.marker;
      ASSERT_EQ(plugin->handshake(started["pairingToken"], studio).status, 200);
    }
    const Answer a = insert();
    EXPECT_FALSE(a.ok) << c.what;
    EXPECT_EQ(a.value.dump(), Json({{"kind", "invalid"}, {"message", c.message}}).dump()) << c.what;
  }
  // A bridge that serves another project would put the model in that place.
  const Answer other = call("asset_bank_insert_model", {{"assetId", "crate-1"}, {"projectId", "elsewhere"}});
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.value["message"],
            "The place open in Roblox Studio belongs to your project \"Obby\", not to this one: " + what_to_do);
  // Checked once after all five refusals: neither a usage row nor the asset's own counter may have
  // moved.
  EXPECT_TRUE(usage().empty());
  EXPECT_EQ(assetbank::get_asset(service().store(), "crate-1")->value().usage_count, 0u);
}

TEST_F(BankInsert, AStrangersModelReachesThePlaceWithItsPartsAloneAndRecordsNoUse) {
  if (!fs::exists(zelvador::test::luau_checks_dir() / "node_modules" / "luau-web"))
    GTEST_SKIP() << "luau-web is missing: run scripts/setup.sh";
  zelvador::test::FakeHttpServer community{dir.path() / "tls"};
  // The endpoints are shared by the whole process, so the former table is kept and put back below;
  // otherwise later tests would call a server that is gone.
  const zelvador::http::Endpoints previous = zelvador::http::endpoints();
  zelvador::http::Endpoints table = previous;
  table.account_site = community.origin();
  // The fake server's certificate is signed by its own authority, which the client has to be told
  // about.
  table.account_ca_file = community.ca_file();
  zelvador::http::set_endpoints(table);
  ASSERT_TRUE(service().accounts().save_session("tok", zelvador::account::SessionMeta{"0.5.8", {}, {}}));
  // A shared part description that would put the model out of the place's
  // sight and carries keys of its own.
  const Json shared = {{"parts", {bank_cube_part("Lid", "Wood"), bank_cube_part("Base", "Wood")}},
                       {"parent", "ServerStorage"},
                       {"variants", {{{"name", "Red"}}}},
                       {"name", "Theirs"},
                       {"script", "print('hi')"}};
  community.route("GET", "/api/app/community/assets/c-1/roblox", zelvador::test::FakeResponse::json(200, shared.dump()));
  // The name comes from the call and not from the shared document: the mock's case looks for
  // "Crate", while the document says "Theirs".
  EXPECT_EQ(insert_in_studio_mock([this] {
              return call("community_insert_model", {{"id", "c-1"}, {"name", "Crate"}, {"creator", " Ann "}});
            }),
            "ok");
  zelvador::http::set_endpoints(previous);
  EXPECT_TRUE(usage().empty());
}

}  // namespace
}  // namespace quorvane::test
