// What a change puts at risk: the impact of 50 changed paths over 2,000
// features and a script graph of 20,000 nodes (each requiring two others),
// beside sqlite3 answering the same two-hop walk by a recursive query over an
// edge table, in one run. sqlite3 has its data loaded before the clock runs;
// its answer is only the (feature, changed path) pairs, without paths. The
// walk alone has its data loaded too; the regression_preview command is
// timed as the user calls it, from the page over its WebSocket to the
// answer's frame: the features and scenarios read from the store, the
// dependency edges copied out of the connected place's graph, the preview
// made and its answer written as text.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "core_link.hpp"
#include "dispatcher.hpp"
#include "page_server.hpp"
#include "platform/platform.hpp"
#include "projects/projects.hpp"
#include "runtime.hpp"
#include "server.hpp"
#include "service.hpp"
#include "side_by_side.hpp"
#include "state.hpp"
#include "support/fake_studio_plugin.hpp"
#include "util.hpp"
#include "store/store.hpp"
#include "temp_folder.hpp"
#include "testlab/testlab.hpp"

namespace bench_testlab_impact {

namespace testlab = zelvador::testlab;

constexpr int kNodes = 20000;
constexpr int kFeatures = 2000;
constexpr int kChanged = 50;

std::string node(std::uint64_t i) { return fmt::format("ServerScriptService.Systems.Script{}", i % kNodes); }

// A fixed pseudo-random sequence, so that every run measures the same data.
struct Lcg {
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  std::uint64_t next() { return (x = x * 6364136223846793005ull + 1442695040888963407ull) >> 17; }
};

struct Data {
  std::vector<std::pair<std::string, std::string>> edges;  // dependent, target; dependents in node order
  testlab::DependencyGraph graph;
  std::vector<testlab::FeatureSpec> features;
  std::vector<std::string> changed;
  sqlite3* db = nullptr;
  sqlite3_stmt* walk = nullptr;

  Data() {
    Lcg r;
    for (int i = 0; i < kNodes; ++i)
      for (int k = 0; k < 2; ++k) edges.emplace_back(node(static_cast<std::uint64_t>(i)), node(r.next()));
    std::ranges::sort(edges);
    for (const auto& [dependent, target] : edges) graph.add_dependency(dependent, target);
    for (int i = 0; i < kFeatures; ++i) {
      testlab::FeatureSpec f;
      f.id = fmt::format("f{}", i);
      f.name = fmt::format("Feature {}", i);
      f.state = static_cast<testlab::ValidationState>(i % 6);
      f.affected_scripts = {node(r.next()), node(r.next())};
      f.contracts = {node(r.next())};
      features.push_back(std::move(f));
    }
    for (int i = 0; i < kChanged; ++i) changed.push_back(node(r.next()));
    load_sqlite();
  }
  ~Data() {
    sqlite3_finalize(walk);
    sqlite3_close(db);
  }

  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite3: %s\n", err ? err : "?");
      std::abort();
    }
  }

  void load_sqlite() {
    sqlite3_open(":memory:", &db);
    exec("CREATE TABLE edge(target TEXT NOT NULL, dependent TEXT NOT NULL);"
         "CREATE TABLE resource(feature INTEGER NOT NULL, path TEXT NOT NULL);"
         "CREATE TABLE changed(path TEXT NOT NULL);");
    exec("BEGIN");
    sqlite3_stmt* put = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO edge VALUES (?1, ?2)", -1, &put, nullptr);
    for (const auto& [dependent, target] : edges) {
      sqlite3_bind_text(put, 1, target.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(put, 2, dependent.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(put);
      sqlite3_reset(put);
    }
    sqlite3_finalize(put);
    sqlite3_prepare_v2(db, "INSERT INTO resource VALUES (?1, ?2)", -1, &put, nullptr);
    for (std::size_t i = 0; i < features.size(); ++i)
      for (const auto& path : testlab::feature_resources(features[i])) {
        sqlite3_bind_int64(put, 1, static_cast<sqlite3_int64>(i));
        sqlite3_bind_text(put, 2, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(put);
        sqlite3_reset(put);
      }
    sqlite3_finalize(put);
    sqlite3_prepare_v2(db, "INSERT INTO changed VALUES (?1)", -1, &put, nullptr);
    for (const auto& c : changed) {
      sqlite3_bind_text(put, 1, c.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(put);
      sqlite3_reset(put);
    }
    sqlite3_finalize(put);
    exec("COMMIT");
    exec("CREATE INDEX edge_target ON edge(target); CREATE INDEX resource_path ON resource(path); ANALYZE;");
    sqlite3_prepare_v2(db,
                       "WITH RECURSIVE reach(changed, node, depth) AS ("
                       "  SELECT path, path, 0 FROM changed"
                       "  UNION"
                       "  SELECT reach.changed, edge.dependent, reach.depth + 1 FROM reach"
                       "  JOIN edge ON edge.target = reach.node WHERE reach.depth < 2)"
                       " SELECT DISTINCT resource.feature, reach.changed FROM reach"
                       " JOIN resource ON resource.path = reach.node",
                       -1, &walk, nullptr);
  }

  // The (feature, changed path) pairs sqlite3 finds.
  std::size_t sqlite_pairs() {
    std::size_t n = 0;
    while (sqlite3_step(walk) == SQLITE_ROW) ++n;
    sqlite3_reset(walk);
    return n;
  }
};

Data& data() {
  static Data d;
  return d;
}

std::size_t our_pairs(const testlab::RegressionImpact& impact) {
  std::size_t n = 0;
  for (const auto& f : impact.features) n += f.reasons.size();
  return n;
}

void BM_ImpactBesideSqliteRecursiveQuery(benchmark::State& state) {
  auto& d = data();
  const auto ours = testlab::impact(d.features, d.changed, &d.graph);
  if (our_pairs(ours) != d.sqlite_pairs() || ours.features.empty()) {
    state.SkipWithError("the walk and sqlite3 found different features");
    return;
  }
  zelvador::bench::side_by_side(
      state, 9, 5,
      [&] { benchmark::DoNotOptimize(testlab::impact(d.features, d.changed, &d.graph)); },
      [&] { benchmark::DoNotOptimize(d.sqlite_pairs()); });
  state.counters["features_hit"] = static_cast<double>(ours.features.size());
  state.counters["pairs"] = static_cast<double>(our_pairs(ours));
}
BENCHMARK(BM_ImpactBesideSqliteRecursiveQuery)->Iterations(1)->Unit(benchmark::kMillisecond);

// The command as the page calls it: the page's server over the desktop's
// dispatcher on a data folder of its own, the features, each with a
// scenario, in its store, the place's graph saved where the bridge loads it
// and a fake Studio plugin paired, so the command copies the edges out of
// the connected place's graph; timed from the call's frame to the answer's.
struct Page {
  ::bench::TempFolder dir{"testlab-impact-page"};
  std::shared_ptr<zelvador::Service> service =
      zelvador::Service::open(dir.path, std::make_shared<zelvador::platform::MemorySecretStore>()).value();
  std::string project_id = service->projects().create({"Bench", (dir.path / "game").string()}).value().id;
  quorvane::AppState state{service, dir.path / "graph", dir.path};
  quorvane::Runtime runtime{2, 1};
  std::shared_ptr<quorvane::Registry> registry = [] {
    auto r = std::make_shared<quorvane::Registry>();
    quorvane::register_bridge_commands(*r);
    quorvane::register_testlab_commands(*r);
    return r;
  }();
  quorvane::Dispatcher dispatcher{registry, &state, runtime.spawner()};
  std::unique_ptr<quorvane::Server> server = zelvador::bench::start_page_server(dispatcher);
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};
  boost::beast::flat_buffer answer;
  std::uint64_t next_id = 0;
  std::optional<zelvador::test::FakeStudioPlugin> plugin;
  std::string preview_args;

  Page() {
    const auto& d = data();
    for (const auto& f : d.features) {
      auto stored = f;
      stored.project_id = project_id;
      stored.created_at = stored.updated_at = "2025-06-01T08:00:00.000Z";
      (void)testlab::upsert_feature(service->store(), stored);
      testlab::TestScenario sc;
      sc.id = "s" + f.id;
      sc.feature_id = f.id;
      sc.feature_name = f.name;
      sc.title = "Plays " + f.name;
      sc.kind = static_cast<testlab::ScenarioKind>(f.id.size() % 6);
      sc.created_at = stored.created_at;
      (void)testlab::upsert_test_scenario(service->store(), project_id, sc);
    }
    zelvador::bridge::ProjectGraph graph;
    for (const auto& [dependent, target] : d.edges) {
      auto& n = graph.upsert_node(dependent, dependent.substr(dependent.rfind('.') + 1), "Script");
      n.references.push_back({zelvador::bridge::GraphReferenceKind::Dependency, target, "require(x)", 1});
    }
    zelvador::bridge::graph::save_graph_file(zelvador::bridge::graph::graph_file_path(dir.path / "graph", project_id),
                                             graph);
    zelvador::bench::connect_page(ws, *server);
    ws.text(true);
    const auto port = zelvador::test::free_port_range();
    ::setenv("QUORVANE_BRIDGE_PORT", std::to_string(port).c_str(), 1);
    const auto started = nlohmann::json::parse(invoke("start_roblox_bridge", nlohmann::json{{"projectId", project_id}}));
    plugin.emplace(started["value"]["port"].get<std::uint16_t>());
    (void)plugin->handshake(started["value"]["pairingToken"].get<std::string>());
    preview_args = nlohmann::json{{"projectId", project_id}, {"changed", d.changed}}.dump();
  }
  ~Page() { server.reset(); }

  std::string invoke(std::string_view cmd, const nlohmann::json& args) { return std::string(call(cmd, args.dump())); }
  // One call as the page makes it; the answer's frame as it came.
  std::string_view call(std::string_view cmd, std::string_view args) {
    ws.write(boost::asio::buffer(
        fmt::format(R"({{"t":"invoke","id":{},"cmd":"{}","args":{}}})", ++next_id, cmd, args)));
    answer.clear();
    ws.read(answer);
    return {static_cast<const char*>(answer.data().data()), answer.size()};
  }
  bool connected() {
    const auto status = nlohmann::json::parse(invoke("get_roblox_bridge_status", nlohmann::json::object()));
    return status["value"]["state"] == "connected";
  }
};

void BM_RegressionPreviewCommandBesideSqliteRecursiveQuery(benchmark::State& state) {
  auto& d = data();
  Page page;
  if (!page.connected()) return state.SkipWithError("the fake plugin did not connect");
  const auto first = nlohmann::json::parse(page.call("regression_preview", page.preview_args));
  if (first["ok"] != true) return state.SkipWithError(("the preview failed: " + first.dump().substr(0, 300)).c_str());
  // The two-hop walk reaches more features than the changed paths alone: the same count means the graph was used.
  const std::size_t hit = first["value"]["impact"]["features"].size();
  if (hit == 0 || hit != testlab::impact(d.features, d.changed, &d.graph).features.size())
    return state.SkipWithError("the command did not walk the connected place's graph");
  std::size_t bytes = 0;
  zelvador::bench::side_by_side(
      state, 9, 3, [&] { bytes = page.call("regression_preview", page.preview_args).size(); },
      [&] { benchmark::DoNotOptimize(d.sqlite_pairs()); });
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["features_hit"] = static_cast<double>(hit);
}
BENCHMARK(BM_RegressionPreviewCommandBesideSqliteRecursiveQuery)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace bench_testlab_impact

BENCHMARK_MAIN();
