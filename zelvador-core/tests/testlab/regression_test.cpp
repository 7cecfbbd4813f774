// What a change puts at risk: the walk over small graphs, the order of the
// affected features, the reason texts and the stale marking in the store.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "codec/codec.hpp"
#include "compiler.hpp"
#include "store/store_fixture.hpp"
#include "testlab/testlab.hpp"

namespace zelvador {
namespace {

using namespace testlab;
using V = ValidationState;

// The state defaults to Pass, so an affected feature built here goes stale unless the test picks a
// state such as Fail or Unvalidated. The scripts are the one resource set here; tests that need
// contracts add them afterwards.
FeatureSpec impact_feature(std::string name, std::vector<std::string> scripts, V state = V::Pass,
                    Importance importance = Importance::Normal) {
  FeatureSpec f;
  // The id has to be built before the name is moved into the feature two lines below, because the
  // moved-from string no longer holds a dependable value.
  f.id = "f-" + name;
  f.project_id = "p1";
  f.name = std::move(name);
  f.affected_scripts = std::move(scripts);
  f.state = state;
  f.importance = importance;
  return f;
}

// Each pair: the dependent, then what it requires; added in node order.
DependencyGraph dependency_graph_of(std::vector<std::pair<std::string, std::string>> edges) {
  // Sorting on the dependent alone, and stably, fixes the order in which nodes enter the graph
  // while the edges of one dependent keep their written order: E requires C stays ahead of E
  // requires B.
  std::ranges::stable_sort(edges, {}, &std::pair<std::string, std::string>::first);
  DependencyGraph g;
  for (const auto& [from, to] : edges) g.add_dependency(from, to);
  return g;
}

// The walk runs against the "requires" arrows, from the changed resource to its dependents. Each
// case has one feature and the single change C, so an expected path starts at C and ends at the
// feature's resource that was met first.
TEST(RegressionImpact, WalksAtMostTwoHopsAndReportsTheShortestPathFirstFound) {
  // C <- A <- B <- D (A requires C, B requires A, D requires B); E requires C and B.
  const auto chain = dependency_graph_of({{"A", "C"}, {"B", "A"}, {"D", "B"}, {"E", "C"}, {"E", "B"}});
  // A cycle: X and Y require each other, and Y requires C.
  const auto cycle = dependency_graph_of({{"X", "Y"}, {"Y", "X"}, {"Y", "C"}});
  // The graph is a plain pointer to one of the two locals above, which outlive the table; null
  // stands for a call without a graph.
  struct Case {
    const char* name;
    const DependencyGraph* graph;
    std::vector<std::string> resources;
    std::optional<std::vector<std::string>> path;  // none: not affected
  };
  // From C the chain graph yields A and E after one hop and B after two, while D would need a
  // third and is out of reach. With resources B and E, the path C, E wins although B is listed
  // first: the distance decides, not the order of the feature's list. In the cycle graph C leads
  // to Y and then X, and Z is not a node at all. Names are compared exactly, so "c" and "C/" match
  // nothing.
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
    const std::vector<FeatureSpec> features{impact_feature("F", c.resources)};
    const std::vector<std::string> changed{"C"};
    const auto got = impact(features, changed, c.graph);
    // A resource out of reach has to leave the feature out of the result altogether, not list it
    // with an empty set of reasons. The case without a graph shows this for A, which is one hop
    // away in the chain.
    if (!c.path) {
      EXPECT_TRUE(got.features.empty());
      continue;
    }
    // These two size checks are assertions because the lines after them index element 0, which
    // must not be touched in an empty list.
    ASSERT_EQ(got.features.size(), 1u);
    ASSERT_EQ(got.features[0].reasons.size(), 1u);
    EXPECT_EQ(got.features[0].reasons[0].path, *c.path);
    // The path includes the changed resource itself, so a length of one means that the feature
    // names that resource directly.
    EXPECT_EQ(got.features[0].reasons[0].direct, c.path->size() == 1);
  }
}

// Each feature's own breadth-first walk, stopping at its first resource met:
// the walk shared by all features must give the same reasons.
std::optional<std::vector<std::string>> own_walk(const DependencyGraph& g, const std::string& changed,
                                                 const std::vector<std::string>& resources) {
  // Starting with the changed resource in the visited set keeps a cycle from queuing it again. It
  // is not compared with the feature's own resources here, so the caller has to handle the direct
  // match first.
  std::set<std::string> visited{changed};
  std::vector<std::vector<std::string>> frontier{{changed}};
  // Two rounds match the depth limit of 2 that the report gives. The frontier holds whole paths
  // rather than nodes, so a hit can be returned without tracing back through parents.
  for (int hop = 0; hop < 2; ++hop) {
    std::vector<std::vector<std::string>> next;
    for (const auto& path : frontier) {
      const auto found = g.dependents.find(path.back());
      if (found == g.dependents.end()) continue;
      for (const auto& node : found->second) {
        // Each dependent needs its own copy, because the siblings found in the same list extend
        // the same prefix.
        auto longer = path;
        longer.push_back(node);
        // The match is tested before the path is moved into the next frontier. Since a whole round
        // is finished before a longer one starts, the first hit is a shortest path, and ties fall
        // to the order of the dependents.
        if (std::ranges::find(resources, node) != resources.end()) return longer;
        // A node is queued the first time it is reached, so later paths to it, of equal or greater
        // length, are dropped and the earliest one is extended.
        if (visited.insert(node).second) next.push_back(std::move(longer));
      }
    }
    frontier = std::move(next);
  }
  return std::nullopt;
}

// This compares the library's result for 80 features and 16 changes with a simple walk done
// separately for each pair. Reasons must agree in content and in order, not just in number.
TEST(RegressionImpact, TheSharedWalkGivesEachFeatureTheReasonsOfItsOwnWalk) {
  // The fixed seed makes the graph, the features and the changes the same on each run, so a
  // mismatch can be reproduced.
  std::uint64_t x = 12345;
  // The multiplication is meant to overflow, which is well defined for unsigned integers. The
  // shift keeps the upper 31 bits, because the low bits of such a generator repeat after short
  // periods.
  const auto next = [&] { return (x = x * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  const auto node = [](std::uint64_t i) { return "N" + std::to_string(i % 120); };
  std::vector<std::pair<std::string, std::string>> edges;
  // This gives 120 nodes with three requirements each, 360 edges in all. The targets are drawn
  // freely, so self-edges, repeated edges and cycles are possible input for both walks.
  for (int i = 0; i < 120; ++i)
    for (int k = 0; k < 3; ++k) edges.emplace_back(node(i), node(next()));
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  const auto g = dependency_graph_of(edges);
  std::vector<FeatureSpec> features;
  for (int i = 0; i < 80; ++i) {
    // Elements of a braced list are evaluated from left to right, so the two draws land in a fixed
    // order and the data does not depend on the compiler.
    auto f = impact_feature("F" + std::to_string(i), {node(next()), node(next())});
    // A contract is a resource too, which makes the comparison cover more than the script list.
    f.contracts = {node(next())};
    features.push_back(std::move(f));
  }
  std::vector<std::string> changed;
  for (int i = 0; i < 15; ++i) changed.push_back(node(next()));
  changed.push_back(changed.front());  // the same path twice gives two reasons

  // An entry comes into being only when a reason is pushed, so unaffected features have no key and
  // the size of the map is the number of affected features.
  std::map<std::string, std::vector<ImpactReason>, std::less<>> expected;
  for (const auto& f : features) {
    const auto resources = feature_resources(f);
    for (const auto& c : changed) {
      // A direct match takes the place of the walk, so one changed path gives a feature at most
      // one reason. Looping over the changes on the inside puts the reasons in the order of the
      // changed list.
      if (std::ranges::find(resources, c) != resources.end())
        expected[f.name].push_back({c, {c}, true});
      else if (auto path = own_walk(g, c, resources))
        expected[f.name].push_back({c, std::move(*path), false});
    }
  }
  const auto got = impact(features, changed, &g);
  ASSERT_EQ(got.features.size(), expected.size());
  std::size_t indirect = 0;
  for (const auto& f : got.features) {
    // For a name that was not expected, the subscript adds an empty list and the comparison fails
    // with that name. The sizes were compared beforehand, so such additions cannot disturb that
    // check.
    EXPECT_EQ(f.reasons, expected[f.feature_name]) << f.feature_name;
    indirect += std::ranges::count(f.reasons, false, &ImpactReason::direct);
  }
  // Direct matches do not exercise the graph walk. Requiring more than ten indirect reasons keeps
  // the test from passing on data that hardly uses it.
  EXPECT_GT(indirect, 10u);
}

// Importance comes first, so Zed leads although it is unvalidated and cannot go stale. Among the
// normal features c and contract go stale and precede a and b, which already fail and sort ahead
// of them by name alone.
TEST(RegressionImpact, SortsByImportanceThenGoingStaleThenNameAndKeepsTheChangedList) {
  FeatureSpec contract = impact_feature("contract", {});
  contract.contracts = {"Coins"};
  const std::vector<FeatureSpec> features{
      impact_feature("b", {"S"}, V::Fail),
      impact_feature("a", {"S"}, V::Fail),
      impact_feature("c", {"S"}, V::PassWithWarnings),
      impact_feature("Zed", {"S"}, V::Unvalidated, Importance::Critical),
      impact_feature("y", {"S"}, V::Pass, Importance::Important),
      impact_feature("untouched", {"T"}),
      contract,
  };
  // S appears twice on purpose: the changed list is returned as given, and a feature touching S
  // gets one reason for each occurrence.
  const std::vector<std::string> changed{"S", "Coins", "S"};
  const auto got = impact(features, changed, nullptr);
  std::vector<std::string> order;
  for (const auto& f : got.features) order.push_back(f.feature_name);
  EXPECT_EQ(order, (std::vector<std::string>{"Zed", "y", "c", "contract", "a", "b"}));
  // This list follows the sorted order of the report, not the input order, where c stands before
  // y.
  EXPECT_EQ(got.going_stale, (std::vector<std::string>{"y", "c", "contract"}));
  EXPECT_EQ(got.changed, changed);
  ASSERT_EQ(got.features[0].reasons.size(), 2u);  // the repeated path gives two reasons
  EXPECT_EQ(got.features[0].reasons[0], got.features[0].reasons[1]);
  EXPECT_EQ(got.features[3].reasons[0], (ImpactReason{"Coins", {"Coins"}, true}));
  // Index 4 is feature a. It is affected, but its state is Fail, so there is no passing result to
  // go stale.
  EXPECT_FALSE(got.features[4].goes_stale);

  const auto none = impact(features, {}, nullptr);
  // Comparing the whole text fixes the field names and their order as well as the values. Empty
  // lists are written out as [], and the depth limit appears even when nothing changed.
  EXPECT_EQ(codec::write_json(none), R"({"changed":[],"features":[],"goingStale":[],"depthLimit":2,"truncated":false})");
  EXPECT_EQ(codec::write_json(got.features[3]),
            R"({"featureId":"f-contract","featureName":"contract","importance":"normal","previousState":"pass",)"
            R"("reasons":[{"changed":"Coins","path":["Coins"],"direct":true}],"goesStale":true})");
}

TEST(RegressionImpact, StaleReasonsAndMarking) {
  // A direct reason has a path of one element, so no arrow chain is added. The indirect one below
  // shows the full path in parentheses.
  EXPECT_EQ(stale_reason({"a", {"a"}, true}), "a changed");
  EXPECT_EQ(stale_reason({"a", {"a", "b", "c"}, false}), "a changed (a → b → c)");

  // These four states hold no passing result that could be lost. Comparing with the copy taken
  // before shows that the refusal leaves all compared fields alone, not just the state.
  for (const auto state : {V::Unvalidated, V::Partial, V::Fail, V::Stale}) {
    auto f = impact_feature("F", {}, state);
    const auto before = f;
    EXPECT_FALSE(mark_feature_stale(f, "x changed"));
    EXPECT_EQ(f, before);
  }
  auto f = impact_feature("F", {}, V::PassWithWarnings);
  f.last_validated_at = "2026-01-01T00:00:00.000Z";
  f.last_validated_changeset = "cs1";
  // The blanks are trimmed before the length limit applies: 2 blanks, 400 letters and 1 blank
  // become 400 letters, then 300 letters and an ellipsis. Cutting first would have left just 298
  // letters after the trim.
  EXPECT_TRUE(mark_feature_stale(f, "  " + std::string(400, 'r') + " "));
  EXPECT_EQ(f.state, V::Stale);
  EXPECT_EQ(*f.stale_reason, std::string(300, 'r') + "…");
  // Going stale keeps the record of the last validation, so it remains visible when and on which
  // changeset the feature last worked.
  EXPECT_EQ(f.last_validated_at, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(f.last_validated_changeset, "cs1");
  EXPECT_FALSE(f.updated_at.empty());
}

// The lab is built from the store while the fixture is being constructed. The base class is
// constructed before this member, so the store must exist by then; one opened in SetUp would come
// too late.
struct RegressionStore : test::StoreTest {
  TestLab lab{*store};
};

TEST_F(RegressionStore, MarkStaleAfterChangeWritesOnlyValidatedFeaturesInTheImpactsOrder) {
  FeatureSpecInput in;
  in.name = "Sprint";
  in.affected_scripts = {"ServerScriptService.Sprint"};
  auto sprint = lab.create_feature("p1", in).value();
  // The input object is reused, so any field not assigned again carries over from Sprint to Coins.
  in.name = "Coins";
  in.affected_scripts = {"ServerScriptService.Coins"};
  auto coins = lab.create_feature("p1", in).value();
  // These edits touch local copies. They reach the database through the upserts below, which must
  // therefore run before anything is marked.
  sprint.state = V::Pass;
  sprint.importance = Importance::Critical;
  coins.state = V::Fail;
  ASSERT_TRUE(upsert_feature(*store, sprint));
  ASSERT_TRUE(upsert_feature(*store, coins));

  // Both scripts require the shared module, so the graph makes both features affected. Coins is
  // failing, however, and must be neither rewritten nor returned.
  const auto g = dependency_graph_of({{"ServerScriptService.Coins", "ReplicatedStorage.Shared"},
                           {"ServerScriptService.Sprint", "ReplicatedStorage.Shared"}});
  const std::vector<std::string> changed{"ReplicatedStorage.Shared"};
  // Without a graph the shared module matches neither script, so nothing is marked. The call has
  // to come before the one with the graph, which changes Sprint's state for good.
  EXPECT_EQ(lab.mark_stale_after_change("p1", changed, nullptr).value(), std::vector<std::string>{});
  EXPECT_EQ(lab.mark_stale_after_change("p1", changed, &g).value(), std::vector<std::string>{"Sprint"});
  // Reading the feature back from the store shows that the mark was written, not merely reported
  // by the call.
  const auto stored = *get_feature(*store, sprint.id).value();
  EXPECT_EQ(stored.state, V::Stale);
  EXPECT_EQ(stored.stale_reason,
            "ReplicatedStorage.Shared changed (ReplicatedStorage.Shared → ServerScriptService.Sprint)");
  EXPECT_EQ(get_feature(*store, coins.id).value()->state, V::Fail);
  // Already stale: nothing more to mark; another project has no features.
  EXPECT_TRUE(lab.mark_stale_after_change("p1", changed, &g).value().empty());
  EXPECT_TRUE(lab.mark_stale_after_change("p2", changed, &g).value().empty());
}

// The preview keeps the project's features and scenarios between calls and
// reads them again after any change to the database: this store's writes,
// another connection's, and another project asked for.
TEST_F(RegressionStore, PreviewReadsTheFeaturesAgainAfterEveryChange) {
  FeatureSpecInput in;
  in.name = "Sprint";
  in.affected_scripts = {"ServerScriptService.Sprint"};
  auto sprint = lab.create_feature("p1", in).value();
  const std::vector<std::string> changed{"ServerScriptService.Sprint"};
  // The helper folds the affected names and the stale flag into one list of strings, so a later
  // check can tell a changed state from a changed name.
  const auto hit = [&](const std::string& project) {
    std::vector<std::string> names;
    const auto preview = lab.regression_preview(project, changed, nullptr).value();
    for (const auto& f : preview.impact.features) names.push_back(f.feature_name + (f.goes_stale ? " (goes stale)" : ""));
    return names;
  };
  EXPECT_EQ(hit("p1"), std::vector<std::string>{"Sprint"});
  sprint.state = V::Pass;
  // A new feature does not go stale, hence the plain "Sprint" above. After this write the suffix
  // appears only if the preview has read the stored Pass state.
  ASSERT_TRUE(upsert_feature(*store, sprint));
  EXPECT_EQ(hit("p1"), std::vector<std::string>{"Sprint (goes stale)"});
  // The quotes in the pattern limit the replacement to a value that is exactly "Sprint". The
  // script "ServerScriptService.Sprint" has a dot before the word, so it stays as it was and the
  // feature still matches the change.
  raw.exec("UPDATE features SET data = replace(data, '\"Sprint\"', '\"Dash\"')");
  EXPECT_EQ(hit("p1"), std::vector<std::string>{"Dash (goes stale)"}) << "another connection's write";
  EXPECT_TRUE(hit("p2").empty());
  // The script list is still the one set at the top, so the new feature in p2 is hit by the same
  // change. Going back to p1 afterwards must give its own feature again, not the one just read for
  // p2.
  in.name = "Other sprint";
  ASSERT_TRUE(lab.create_feature("p2", in));
  EXPECT_EQ(hit("p2"), std::vector<std::string>{"Other sprint"});
  EXPECT_EQ(hit("p1"), std::vector<std::string>{"Dash (goes stale)"});
}

}  // namespace
}  // namespace zelvador

namespace zelvador {
namespace {

using namespace testlab;

TestScenario preview_scenario(std::string id, const FeatureSpec& f, ScenarioPriority priority,
                      ScenarioStatus status = ScenarioStatus::NotRun, ScenarioKind kind = ScenarioKind::HappyPath) {
  TestScenario s;
  s.id = std::move(id);
  s.feature_id = f.id;
  s.feature_name = f.name;
  // The title has to use the stored id, because the parameter has already been moved from.
  s.title = "t-" + s.id;
  s.priority = priority;
  s.status = status;
  s.kind = kind;
  return s;
}

// Features made here start at Pass and have no project id, since they are handed straight to the
// free functions and not looked up in a store.
FeatureSpec preview_feature(std::string name, std::vector<std::string> scripts = {}) {
  FeatureSpec f;
  f.id = "f-" + name;
  f.name = std::move(name);
  f.affected_scripts = std::move(scripts);
  f.state = ValidationState::Pass;
  return f;
}

TEST(RegressionPreviews, SelectionSortSkippedAndHeadline) {
  using P = ScenarioPriority;
  const auto shop = preview_feature("Shop", {"S"});
  const auto coins = preview_feature("Coins", {"S"});
  const auto quest = preview_feature("Quest");
  const auto bare = preview_feature("Bare", {"S"});
  // A change to S affects Bare, Coins and Shop; Quest names no script and is untouched.
  const std::vector<FeatureSpec> features{bare, coins, quest, shop};
  // Scenario 1 occurs twice and must be selected once. Scenario 3 belongs to the untouched Quest
  // but is failing, so it is selected all the same, while 4 has merely not been run and stays out.
  const std::vector<TestScenario> scenarios{
      preview_scenario("1", shop, P::High, ScenarioStatus::Pass), preview_scenario("2", coins, P::High, ScenarioStatus::Fail),
      preview_scenario("3", quest, P::Low, ScenarioStatus::Fail), preview_scenario("4", quest, P::Normal),
      preview_scenario("5", shop, P::Critical), preview_scenario("1", shop, P::High)};
  const std::vector<std::string> changed{"S"};
  const auto p = regression_preview(features, scenarios, changed, nullptr);
  std::vector<std::string> ids, reasons;
  for (const auto& s : p.selection.selected) {
    ids.push_back(s.scenario_id);
    reasons.push_back(s.because);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"5", "2", "1", "3"}));
  EXPECT_EQ(reasons, (std::vector<std::string>{"critical, and its feature is affected by this change",
                                               "its feature is affected by this change",
                                               "its feature is affected by this change",
                                               "it was already failing, so it has to be rechecked either way"}));
  // Quest counts as skipped even though its failing scenario was selected, because skipping is
  // judged by whether the change affects the feature.
  EXPECT_EQ(p.selection.skipped, std::vector<std::string>{"Quest"});
  EXPECT_EQ(p.selection.rationale, "4 scenarios across 3 features. 1 untouched feature skipped.");
  EXPECT_EQ(p.headline, "This change may affect Bare, Coins, Shop. Recommended: 4 tests.");

  const std::vector<FeatureSpec> one{bare};
  // Bare is affected but has no scenario. The headline still names it with 0 tests, while the
  // rationale falls back to the text for an empty selection.
  const auto lone = regression_preview(one, {}, changed, nullptr);
  EXPECT_EQ(lone.headline, "This change may affect Bare. Recommended: 0 tests.");
  EXPECT_EQ(lone.selection.rationale, "Nothing already validated depends on what changed, so there is nothing to re-run.");
  const std::vector<FeatureSpec> pair{coins, quest};
  // One selected scenario checks the singular wording in both texts. Quest's scenario is neither
  // failing nor affected, so it does not raise the count.
  const std::vector<TestScenario> single{preview_scenario("1", coins, P::Normal), preview_scenario("2", quest, P::Normal)};
  const auto singular = regression_preview(pair, single, changed, nullptr);
  EXPECT_EQ(singular.selection.rationale, "1 scenario across 1 feature. 1 untouched feature skipped.");
  EXPECT_EQ(singular.headline, "This change may affect Coins. Recommended: 1 test.");
  const auto nothing = regression_preview({}, {}, changed, nullptr);
  EXPECT_EQ(nothing.headline, "Nothing already validated depends on what this changes.");

  std::vector<FeatureSpec> six;
  for (const char* n : {"a", "b", "c", "d", "e", "f"}) six.push_back(preview_feature(n, {"S"}));
  // The headline names the first four and counts the rest: 6 affected features give 2 more. Called
  // directly on an impact, it carries no recommendation sentence; the preview adds that.
  EXPECT_EQ(impact_headline(impact(six, changed, nullptr)), "This change may affect a, b, c, d and 2 more.");
}

TEST(TestGaps, TheFiveRulesSortedAndCut) {
  using T = FeatureType;
  using K = ScenarioKind;
  using G = GapSeverity;
  auto typed = [](std::string name, T type, Importance importance = Importance::Normal) {
    auto f = preview_feature(std::move(name));
    f.feature_type = type;
    f.importance = importance;
    return f;
  };
  // Each case runs one feature against a target platform. The expected gaps are compared as an
  // ordered list, so an extra gap or a swapped order fails as well.
  struct Case {
    const char* name;
    FeatureSpec f;
    std::vector<TestScenario> scenarios;
    const char* target;
    std::vector<std::pair<G, std::string>> gaps;
  };
  auto coins = typed("Coins", T::Economy);
  auto menu = typed("Menu", T::Ui);
  auto dash = typed("Dash", T::Movement);
  // Naming a piece of UI is enough to bring a movement feature under the phone rule; its type does
  // not have to be Ui.
  dash.affected_ui = {"HUD"};
  auto boss = typed("Boss", T::Other, Importance::Critical);
  auto user = preview_scenario("u", boss, ScenarioPriority::Normal, ScenarioStatus::Pass);
  // The one result of this scenario was decided by the user. The copy below adds a result decided
  // by evidence, which is enough to make the note disappear.
  user.results = {{.decided_by = DecidedBy::User}};
  auto observed = user;
  observed.results.push_back({.decided_by = DecidedBy::Evidence});
  // An untested feature yields that single gap, without the phone or economy gaps on top. Coverage
  // goes by the kind of a scenario: Persistence and Authority close the two economy gaps even
  // though neither has been run. A scenario without results does not cancel the note about the
  // user's word, and a passing one without results does not cause it.
  const std::vector<Case> cases{
      {"untested critical", boss, {}, "mobile", {{G::Critical, "Nothing currently tests Boss."}}},
      {"untested", menu, {}, "mobile", {{G::Important, "Nothing currently tests Menu."}}},
      {"economy",
       coins,
       {preview_scenario("1", coins, ScenarioPriority::Normal)},
       "pc",
       {{G::Critical, "No test currently validates that coins survives leaving and rejoining."},
        {G::Important, "Nothing checks that the server, rather than the client, decides coins."}}},
      {"economy covered",
       coins,
       {preview_scenario("1", coins, ScenarioPriority::Normal, ScenarioStatus::NotRun, K::Persistence),
        preview_scenario("2", coins, ScenarioPriority::Normal, ScenarioStatus::NotRun, K::Authority)},
       "pc",
       {}},
      {"ui on pc", menu, {preview_scenario("1", menu, ScenarioPriority::Normal)}, "pc", {}},
      {"ui on mobile", menu, {preview_scenario("1", menu, ScenarioPriority::Normal)}, "mobile",
       {{G::Important, "Nothing checks menu on a phone."}}},
      {"ui flow on mobile", menu,
       {preview_scenario("1", menu, ScenarioPriority::Normal, ScenarioStatus::NotRun, K::UiFlow)}, "mobile", {}},
      {"movement naming a HUD", dash, {preview_scenario("1", dash, ScenarioPriority::Normal)}, "mobile",
       {{G::Important, "Nothing checks dash on a phone."}}},
      {"run without results", boss, {preview_scenario("1", boss, ScenarioPriority::Normal, ScenarioStatus::Pass)}, "pc", {}},
      {"only the user's word", boss, {user, preview_scenario("2", boss, ScenarioPriority::Normal)}, "pc",
       {{G::Note, "Every result for Boss is your word rather than something Quorvane observed."}}},
      {"one observed result", boss, {observed}, "pc", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FeatureSpec> features{c.f};
    std::vector<std::pair<G, std::string>> got;
    for (const auto& g : test_gaps(features, c.scenarios, c.target)) {
      got.emplace_back(g.severity, g.what);
      EXPECT_EQ(g.feature_name, c.f.name);
    }
    EXPECT_EQ(got, c.gaps);
  }
  // Eight gaps, three critical: the critical ones first, then the next three in order.
  std::vector<FeatureSpec> many;
  // Five normal and three critical features without scenarios give eight gaps. Six are kept, so
  // after X, Y and Z there is room for A, B and C, and D and E are dropped.
  for (const char* n : {"A", "B", "C", "D", "E"}) many.push_back(typed(n, T::Other));
  many.push_back(typed("X", T::Other, Importance::Critical));
  many.push_back(typed("Y", T::Other, Importance::Critical));
  many.push_back(typed("Z", T::Other, Importance::Critical));
  std::vector<std::string> whats;
  for (const auto& g : test_gaps(many, {}, "pc")) whats.push_back(g.what);
  EXPECT_EQ(whats, (std::vector<std::string>{"Nothing currently tests X.", "Nothing currently tests Y.",
                                             "Nothing currently tests Z.", "Nothing currently tests A.",
                                             "Nothing currently tests B.", "Nothing currently tests C."}));
  // The name is lowercased inside the sentence, and É must become é, which a conversion limited to
  // ASCII would leave alone. The Persistence scenario closes the critical economy gap, so the
  // authority gap is the first entry.
  const std::vector<FeatureSpec> accented{typed("ÉCU", T::Economy)};
  const std::vector<TestScenario> one{preview_scenario("1", accented[0], ScenarioPriority::Normal, ScenarioStatus::NotRun,
                                               K::Persistence)};
  EXPECT_EQ(test_gaps(accented, one, "pc")[0].what,
            "Nothing checks that the server, rather than the client, decides écu.");
}

}  // namespace
}  // namespace zelvador
