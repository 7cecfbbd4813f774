// What a change puts at risk: the walk over small graphs, the order of the
// affected features, the reason texts and the stale marking in the store.
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "store/store_fixture.hpp"
#include "testlab/testlab.hpp"

namespace zelvador {
namespace {

using namespace testlab;
using V = ValidationState;

FeatureSpec feature(std::string name, std::vector<std::string> scripts, V state = V::Pass,
                    Importance importance = Importance::Normal) {
  FeatureSpec f;
  f.id = "f-" + name;
  f.project_id = "p1";
  f.name = std::move(name);
  f.affected_scripts = std::move(scripts);
  f.state = state;
  f.importance = importance;
  return f;
}

// Each pair: the dependent, then what it requires; added in node order.
DependencyGraph graph_of(std::vector<std::pair<std::string, std::string>> edges) {
  std::ranges::stable_sort(edges, {}, &std::pair<std::string, std::string>::first);
  DependencyGraph g;
  for (const auto& [from, to] : edges) g.add_dependency(from, to);
  return g;
}

TEST(RegressionImpact, WalksAtMostTwoHopsAndReportsTheShortestPathFirstFound) {
  // C <- A <- B <- D (A requires C, B requires A, D requires B); E requires C and B.
  const auto chain = graph_of({{"A", "C"}, {"B", "A"}, {"D", "B"}, {"E", "C"}, {"E", "B"}});
  // A cycle: X and Y require each other, and Y requires C.
  const auto cycle = graph_of({{"X", "Y"}, {"Y", "X"}, {"Y", "C"}});
  struct Case {
    const char* name;
    const DependencyGraph* graph;
    std::vector<std::string> resources;
    std::optional<std::vector<std::string>> path;  // none: not affected
  };
  const std::vector<Case> cases{
      {"direct", &chain, {"C"}, std::vector<std::string>{"C"}},
      {"one hop", &chain, {"A"}, std::vector<std::string>{"C", "A"}},
      {"two hops", &chain, {"B"}, std::vector<std::string>{"C", "A", "B"}},
      {"three hops", &chain, {"D"}, std::nullopt},
      {"the shorter of two", &chain, {"B", "E"}, std::vector<std::string>{"C", "E"}},
      {"node order among equals", &chain, {"A", "E"}, std::vector<std::string>{"C", "A"}},
      {"no graph", nullptr, {"A"}, std::nullopt},
      {"cycle ends", &cycle, {"Z"}, std::nullopt},
      {"cycle reaches", &cycle, {"X"}, std::vector<std::string>{"C", "Y", "X"}},
      {"case differs", &chain, {"c"}, std::nullopt},
      {"slash differs", &chain, {"C/"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FeatureSpec> features{feature("F", c.resources)};
    const std::vector<std::string> changed{"C"};
    const auto got = impact(features, changed, c.graph);
    if (!c.path) {
      EXPECT_TRUE(got.features.empty());
      continue;
    }
    ASSERT_EQ(got.features.size(), 1u);
    ASSERT_EQ(got.features[0].reasons.size(), 1u);
    EXPECT_EQ(got.features[0].reasons[0].path, *c.path);
    EXPECT_EQ(got.features[0].reasons[0].direct, c.path->size() == 1);
  }
}

TEST(RegressionImpact, SortsByImportanceThenGoingStaleThenNameAndKeepsTheChangedList) {
  FeatureSpec contract = feature("contract", {});
  contract.contracts = {"Coins"};
  const std::vector<FeatureSpec> features{
      feature("b", {"S"}, V::Fail),
      feature("a", {"S"}, V::Fail),
      feature("c", {"S"}, V::PassWithWarnings),
      feature("Zed", {"S"}, V::Unvalidated, Importance::Critical),
      feature("y", {"S"}, V::Pass, Importance::Important),
      feature("untouched", {"T"}),
      contract,
  };
  const std::vector<std::string> changed{"S", "Coins", "S"};
  const auto got = impact(features, changed, nullptr);
  std::vector<std::string> order;
  for (const auto& f : got.features) order.push_back(f.feature_name);
  EXPECT_EQ(order, (std::vector<std::string>{"Zed", "y", "c", "contract", "a", "b"}));
  EXPECT_EQ(got.going_stale, (std::vector<std::string>{"y", "c", "contract"}));
  EXPECT_EQ(got.changed, changed);
  ASSERT_EQ(got.features[0].reasons.size(), 2u);  // the repeated path gives two reasons
  EXPECT_EQ(got.features[0].reasons[0], got.features[0].reasons[1]);
  EXPECT_EQ(got.features[3].reasons[0], (ImpactReason{"Coins", {"Coins"}, true}));
  EXPECT_FALSE(got.features[4].goes_stale);

  const auto none = impact(features, {}, nullptr);
  EXPECT_EQ(codec::write_json(none), R"({"changed":[],"features":[],"goingStale":[],"depthLimit":2,"truncated":false})");
  EXPECT_EQ(codec::write_json(got.features[3]),
            R"({"featureId":"f-contract","featureName":"contract","importance":"normal","previousState":"pass",)"
            R"("reasons":[{"changed":"Coins","path":["Coins"],"direct":true}],"goesStale":true})");
}

TEST(RegressionImpact, StaleReasonsAndMarking) {
  EXPECT_EQ(stale_reason({"a", {"a"}, true}), "a changed");
  EXPECT_EQ(stale_reason({"a", {"a", "b", "c"}, false}), "a changed (a → b → c)");

  for (const auto state : {V::Unvalidated, V::Partial, V::Fail, V::Stale}) {
    auto f = feature("F", {}, state);
    const auto before = f;
    EXPECT_FALSE(mark_feature_stale(f, "x changed"));
    EXPECT_EQ(f, before);
  }
  auto f = feature("F", {}, V::PassWithWarnings);
  f.last_validated_at = "2026-01-01T00:00:00.000Z";
  f.last_validated_changeset = "cs1";
  EXPECT_TRUE(mark_feature_stale(f, "  " + std::string(400, 'r') + " "));
  EXPECT_EQ(f.state, V::Stale);
  EXPECT_EQ(*f.stale_reason, std::string(300, 'r') + "…");
  EXPECT_EQ(f.last_validated_at, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(f.last_validated_changeset, "cs1");
  EXPECT_FALSE(f.updated_at.empty());
}

struct RegressionStore : test::StoreTest {
  TestLab lab{*store};
};

TEST_F(RegressionStore, MarkStaleAfterChangeWritesOnlyValidatedFeaturesInTheImpactsOrder) {
  FeatureSpecInput in;
  in.name = "Sprint";
  in.affected_scripts = {"ServerScriptService.Sprint"};
  auto sprint = lab.create_feature("p1", in).value();
  in.name = "Coins";
  in.affected_scripts = {"ServerScriptService.Coins"};
  auto coins = lab.create_feature("p1", in).value();
  sprint.state = V::Pass;
  sprint.importance = Importance::Critical;
  coins.state = V::Fail;
  ASSERT_TRUE(upsert_feature(*store, sprint));
  ASSERT_TRUE(upsert_feature(*store, coins));

  const auto g = graph_of({{"ServerScriptService.Coins", "ReplicatedStorage.Shared"},
                           {"ServerScriptService.Sprint", "ReplicatedStorage.Shared"}});
  const std::vector<std::string> changed{"ReplicatedStorage.Shared"};
  EXPECT_EQ(lab.mark_stale_after_change("p1", changed, nullptr).value(), std::vector<std::string>{});
  EXPECT_EQ(lab.mark_stale_after_change("p1", changed, &g).value(), std::vector<std::string>{"Sprint"});
  const auto stored = *get_feature(*store, sprint.id).value();
  EXPECT_EQ(stored.state, V::Stale);
  EXPECT_EQ(stored.stale_reason,
            "ReplicatedStorage.Shared changed (ReplicatedStorage.Shared → ServerScriptService.Sprint)");
  EXPECT_EQ(get_feature(*store, coins.id).value()->state, V::Fail);
  // Already stale: nothing more to mark; another project has no features.
  EXPECT_TRUE(lab.mark_stale_after_change("p1", changed, &g).value().empty());
  EXPECT_TRUE(lab.mark_stale_after_change("p2", changed, &g).value().empty());
}

}  // namespace
}  // namespace zelvador
