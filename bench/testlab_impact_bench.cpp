// What a change puts at risk: the impact of 50 changed paths over 2,000
// features and a script graph of 20,000 nodes (each requiring two others),
// beside sqlite3 answering the same two-hop walk by a recursive query over an
// edge table, in one run. sqlite3 has its data loaded before the clock runs;
// its answer is only the (feature, changed path) pairs, without paths. The
// walk alone has its data loaded too; the regression_preview command is
// timed as the user calls it: the features and scenarios read from the
// store, the dependency edges copied out of Studio's graph, the preview made
// and its answer written as text.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "side_by_side.hpp"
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

// The command's data where the command finds it: the features, each with a
// scenario, in a store, and the edges in a Studio graph of the place.
struct Stored {
  ::bench::TempFolder dir{"testlab-impact"};
  std::unique_ptr<zelvador::Store> store = zelvador::Store::open(dir.path / "zelvador.db").value();
  testlab::TestLab lab{*store};
  zelvador::bridge::ProjectGraph graph;

  Stored() {
    const auto& d = data();
    for (const auto& f : d.features) {
      auto stored = f;
      stored.project_id = "bench";
      stored.created_at = stored.updated_at = "2025-06-01T08:00:00.000Z";
      (void)testlab::upsert_feature(*store, stored);
      testlab::TestScenario s;
      s.id = "s" + f.id;
      s.feature_id = f.id;
      s.feature_name = f.name;
      s.title = "Plays " + f.name;
      s.kind = static_cast<testlab::ScenarioKind>(f.id.size() % 6);
      s.created_at = stored.created_at;
      (void)testlab::upsert_test_scenario(*store, "bench", s);
    }
    for (const auto& [dependent, target] : d.edges) {
      auto& node = graph.upsert_node(dependent, dependent.substr(dependent.rfind('.') + 1), "Script");
      node.references.push_back({zelvador::bridge::GraphReferenceKind::Dependency, target, "require(x)", 1});
    }
  }

  // The command's work: the graph's edges copied out, the preview, its text.
  std::size_t preview_text() {
    const auto copy = graph;
    testlab::DependencyGraph edges;
    for (const auto& [path, node] : copy.nodes)
      for (const auto& ref : node.references)
        if (ref.kind == zelvador::bridge::GraphReferenceKind::Dependency && ref.target)
          edges.add_dependency(path, *ref.target);
    auto preview = lab.regression_preview("bench", data().changed, &edges);
    return preview ? zelvador::codec::write_json(*preview).size() : 0;
  }
};

void BM_RegressionPreviewCommandBesideSqliteRecursiveQuery(benchmark::State& state) {
  auto& d = data();
  Stored stored;
  std::size_t bytes = 0;
  zelvador::bench::side_by_side(
      state, 9, 3, [&] { bytes = stored.preview_text(); }, [&] { benchmark::DoNotOptimize(d.sqlite_pairs()); });
  if (bytes == 0) state.SkipWithError("the preview failed");
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RegressionPreviewCommandBesideSqliteRecursiveQuery)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace bench_testlab_impact

BENCHMARK_MAIN();
