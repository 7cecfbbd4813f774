// The library's operations on a real store: the save's proven guard,
// favourites, newer versions, forks, deprecation, adopting a version and
// promotion of a tested feature.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler.hpp"
#include "library/library.hpp"
#include "store/store_fixture.hpp"
#include "testlab/testlab.hpp"

namespace zelvador {
namespace {

using library::ReusableSystem;
using library::SystemStatus;
using library::SystemType;
using testlab::FeatureSpec;
using testlab::FeatureType;
using testlab::ScenarioStatus;
using testlab::TestScenario;
using testlab::ValidationState;

// The fixed 2025 times let a test see whether an operation touched updated_at. Status is taken as
// given, proven states included, since this builds a plain record and passes no guard.
ReusableSystem stored_system(std::string id, std::string name, SystemType type, std::uint32_t version,
                             SystemStatus status) {
  ReusableSystem s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.engine = "roblox_studio";
  s.system_type = type;
  s.version = version;
  s.status = status;
  s.created_at = "2025-06-01T08:00:00.000Z";
  s.updated_at = "2025-06-01T08:00:00.000Z";
  return s;
}

// The project defaults to p1; a test that needs a feature owned by another project passes it last.
FeatureSpec lab_feature(std::string id, std::string name, FeatureType type, ValidationState state,
                        std::string project = "p1") {
  FeatureSpec f;
  f.id = std::move(id);
  f.project_id = std::move(project);
  f.name = std::move(name);
  f.feature_type = type;
  f.state = state;
  f.created_at = "2025-06-01T08:00:00.000Z";
  f.updated_at = "2025-06-01T08:00:00.000Z";
  return f;
}

// The padded expected result shows whether a reader trims it. Callers pass rising creation texts
// "1", "2" and so on alongside rising ids, so the order they expect is the same by either.
TestScenario lab_scenario(std::string id, std::string feature_id, std::string title, ScenarioStatus status,
                          std::string created) {
  TestScenario s;
  s.id = std::move(id);
  s.feature_id = std::move(feature_id);
  s.title = std::move(title);
  s.expected_result = "  it works  ";
  s.status = status;
  s.created_at = std::move(created);
  return s;
}

// Tests act through lib and prepare or inspect state through put and get, which go straight to the
// table functions. That lets put store a validated system, which lib's save would refuse.
struct LibraryOps : test::StoreTest {
  // This initialiser dereferences store while the fixture is being constructed, so the base class
  // must have opened it in its constructor; SetUp would be too late.
  library::Library lib{*store, nullptr};
  // A failed ASSERT returns from put alone: the test is marked failed but carries on with its next
  // line.
  void put(const ReusableSystem& s) { ASSERT_TRUE(library::upsert_reusable_system(*store, s)); }
  // Both the result and the optional inside it are dereferenced unchecked, so the id must exist.
  ReusableSystem get(const std::string& id) { return **library::get_reusable_system(*store, id); }
};

TEST_F(LibraryOps, SaveNeverMakesASystemOrATemplateProven) {
  const auto refused = "a system becomes validated by passing its scenarios, not by being set to validated";
  // The refusal is the same for Recommended as for Validated: both count as proven states that a
  // save may not grant.
  test::expect_error(lib.save_reusable_system(stored_system("n", "New", SystemType::Shop, 1, SystemStatus::Recommended)),
                     ErrorKind::Invalid, refused);
  // The guard runs before the write, so a refused new system leaves no row behind.
  EXPECT_FALSE(*library::get_reusable_system(*store, "n"));

  put(stored_system("v", "Shop", SystemType::Shop, 1, SystemStatus::Validated));
  // Lowering a proven system is allowed. It also sets up the next check: the stored status is now
  // Broken, so having once been validated does not let a save restore it.
  ASSERT_TRUE(lib.save_reusable_system(stored_system("v", "Shop", SystemType::Shop, 1, SystemStatus::Broken)));
  EXPECT_EQ(get("v").status, SystemStatus::Broken);
  test::expect_error(lib.save_reusable_system(stored_system("v", "Shop", SystemType::Shop, 1, SystemStatus::Validated)),
                     ErrorKind::Invalid, refused);

  // A draft carrying hand-marked validated code is refused; the same code
  // already stored in that state may be saved again, changed code not.
  ReusableSystem draft = stored_system("d", "Draft", SystemType::Shop, 1, SystemStatus::Draft);
  draft.templates.push_back({"t1", "luau", "server", "print(1)", {}, {}, {}, SystemStatus::Validated});
  // The system itself is only a draft here; its one validated template is enough for the refusal,
  // as nothing stored yet backs that claim.
  test::expect_error(lib.save_reusable_system(draft), ErrorKind::Invalid, refused);
  ReusableSystem proven = draft;
  proven.status = SystemStatus::Validated;
  // Stored directly so that the table holds t1 as validated with the content "print(1)".
  put(proven);
  ASSERT_TRUE(lib.save_reusable_system(draft));
  // The proof belongs to the exact code. With "print(2)" the template no longer matches the stored
  // one, and it is accepted only once its own state drops to Draft.
  draft.templates[0].content = "print(2)";
  test::expect_error(lib.save_reusable_system(draft), ErrorKind::Invalid, refused);
  draft.templates[0].validation_state = SystemStatus::Draft;
  ASSERT_TRUE(lib.save_reusable_system(draft));
}

TEST_F(LibraryOps, FavouriteKeepsTheChangeTime) {
  put(stored_system("s", "Shop", SystemType::Shop, 1, SystemStatus::Draft));
  auto marked = lib.set_system_favorite("s", true);
  ASSERT_TRUE(marked);
  EXPECT_TRUE(get("s").favorite);
  // Marking a favourite is not a change to the system, so the builder's timestamp must survive it.
  EXPECT_EQ(get("s").updated_at, "2025-06-01T08:00:00.000Z");
  test::expect_error(lib.set_system_favorite("nope", true), ErrorKind::NotFound, "not found: that system is not in your library");
}

// Candidates are added one at a time, so each expectation shows which rule a record meets or
// fails: same type, proven status, higher version, then the tie between equals.
TEST_F(LibraryOps, UpdateOffersTheNewestProvenSameTypeRecord) {
  ReusableSystem current = stored_system("cur", "Bag", SystemType::Inventory, 1, SystemStatus::Validated);
  current.contracts = {"A", "B"};
  current.validation.items = {{"x", "y", false}};
  put(current);
  // With no candidate the call succeeds and holds an empty optional; an error is kept for an
  // unknown id.
  EXPECT_FALSE(*lib.system_update("cur"));
  // Version 5 has the right type but is a draft, and version 9 is proven but a shop, so neither
  // may be offered for an inventory system.
  put(stored_system("draft5", "Bag d", SystemType::Inventory, 5, SystemStatus::Draft));
  put(stored_system("shop9", "Shop", SystemType::Shop, 9, SystemStatus::Validated));
  EXPECT_FALSE(*lib.system_update("cur"));
  ReusableSystem v3 = stored_system("v3", "Bag v3", SystemType::Inventory, 3, SystemStatus::Recommended);
  v3.contracts = {"B", "C"};
  put(v3);
  // Ties with v3 at version 3, and its name "Bag a" sorts before "Bag v3". Having been stored last
  // does not help it.
  put(stored_system("v3b", "Bag a", SystemType::Inventory, 3, SystemStatus::Validated));
  auto update = lib.system_update("cur");
  ASSERT_TRUE(update && *update);
  EXPECT_EQ((*update)->newer_id, "v3");  // later in name order
  // Traced from the two records: version 1 against 3, contracts {A, B} against {B, C}, and one
  // check against none. B is on both sides and gets no line.
  EXPECT_EQ((*update)->differences,
            (std::vector<std::string>{"v1 → v3", "adds C", "no longer has A", "1 → 0 validation checks"}));

  // A named successor at a lower version is offered without a version line.
  ReusableSystem old = stored_system("old", "Old", SystemType::Saving, 4, SystemStatus::Deprecated);
  // The named successor overrides the version comparison: 2 is offered to a system at 4.
  old.superseded_by = "low";
  put(old);
  put(stored_system("low", "Low", SystemType::Saving, 2, SystemStatus::Validated));
  EXPECT_TRUE((*lib.system_update("old"))->differences.empty());
  test::expect_error(lib.system_update("nope"), ErrorKind::NotFound, "not found: that system is not in your library");
}

TEST_F(LibraryOps, ForkIsANewDraftAndDeprecationSetsOrClearsTheSuccessor) {
  // The source is given a favourite mark, a use count and a successor so that the fork can be seen
  // to drop all three.
  ReusableSystem source = stored_system("src", "Bag", SystemType::Inventory, 4, SystemStatus::Validated);
  source.favorite = true;
  source.usage_count = 7;
  source.superseded_by = "x";
  put(source);
  // The name is trimmed before it is judged, so two spaces count as none; the same trimming turns
  // "  Bag Plus " into "Bag Plus".
  test::expect_error(lib.fork_system("src", "  "), ErrorKind::Invalid, "a fork needs a name");
  auto fork = lib.fork_system("src", "  Bag Plus ");
  ASSERT_TRUE(fork);
  EXPECT_EQ(fork->name, "Bag Plus");
  EXPECT_EQ(fork->forked_from, "src");
  // A fork starts its own version line at 1 rather than carrying on from the source's 4, and the
  // source's proof does not pass to it.
  EXPECT_EQ(fork->version, 1u);
  EXPECT_EQ(fork->status, SystemStatus::Draft);
  EXPECT_FALSE(fork->favorite || fork->usage_count || fork->superseded_by);
  EXPECT_EQ(get(fork->id), *fork);
  // Compares the whole record, so forking may not even count as a use of the source.
  EXPECT_EQ(get("src"), source);

  // The successor's id is stored as given; no system called "next" exists in this test.
  ASSERT_TRUE(lib.deprecate_system("src", std::string("next")));
  EXPECT_EQ(get("src").superseded_by, "next");
  // Passing no successor clears the earlier one rather than keeping it, while the status stays
  // Deprecated.
  auto cleared = lib.deprecate_system("src", std::nullopt);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, SystemStatus::Deprecated);
  EXPECT_FALSE(get("src").superseded_by);
}

TEST_F(LibraryOps, AdoptingAVersionPutsPassedFeaturesBackToStale) {
  put(stored_system("bag", "Bag", SystemType::Inventory, 2, SystemStatus::Validated));
  ASSERT_TRUE(testlab::upsert_feature(*store, lab_feature("f1", "Pickup", FeatureType::Inventory, ValidationState::Pass)));
  ASSERT_TRUE(testlab::upsert_feature(*store, lab_feature("f2", "Drop", FeatureType::Inventory, ValidationState::Fail)));
  // Scenarios carry no system id. What ties them to the system is the title, which begins with its
  // name and a dash.
  for (const auto& s : {lab_scenario("a", "f1", "Bag — picks up", ScenarioStatus::Pass, "1"),
                        lab_scenario("b", "f1", "Bag — stacks", ScenarioStatus::Pass, "2"),
                        lab_scenario("c", "f2", "Bag — drops", ScenarioStatus::Fail, "3"),
                        lab_scenario("d", "f1", "Bagel — other", ScenarioStatus::Pass, "4")})
    ASSERT_TRUE(testlab::upsert_test_scenario(*store, "p1", s));

  auto stale = lib.adopt_system_version("p1", "bag", 5);
  ASSERT_TRUE(stale) << stale.error().debug();
  // Names the features whose state changed, each once: Pickup has two scenarios for this system
  // but is listed a single time. Drop had already failed, so it has no pass to lose.
  EXPECT_EQ(*stale, (std::vector<std::string>{"Pickup"}));
  const auto f1 = **testlab::get_feature(*store, "f1");
  EXPECT_EQ(f1.state, ValidationState::Stale);
  // The project had no link to the system before this call, so the v2 in the reason is the version
  // of the stored system.
  EXPECT_EQ(f1.stale_reason, "Bag moved to v5. What passed was v2.");
  EXPECT_EQ((**testlab::get_feature(*store, "f2")).state, ValidationState::Fail);
  // Adopting also writes the link. It pins version 5 and starts unvalidated although the system
  // itself is validated, because this project has not tested that version.
  EXPECT_EQ(*library::list_project_systems(*store, "p1"),
            (std::vector<library::ProjectSystem>{{"bag", 5, library::IntegrationState::IntegratedUnvalidated}}));
  // Adopting the same version again finds Pickup already stale, so nothing is reported.
  EXPECT_TRUE(lib.adopt_system_version("p1", "bag", 5)->empty());
  test::expect_error(lib.adopt_system_version("p9", "bag", 1), ErrorKind::Db);
}

TEST_F(LibraryOps, PromotionDraftsOnlyWhatPassedAndStoresAV1Draft) {
  FeatureSpec shop = lab_feature("f1", "Coin shop", FeatureType::Economy, ValidationState::Pass);
  shop.expected_behavior = "Sells things";
  // One script name is over the length limit and one is blank, to show what each becomes in the
  // recipe's required list.
  shop.affected_scripts = {std::string(130, 's'), " "};
  shop.contracts = {"ShopRemote"};
  ASSERT_TRUE(testlab::upsert_feature(*store, shop));
  ASSERT_TRUE(testlab::upsert_feature(*store, lab_feature("f2", "Sprint", FeatureType::Movement, ValidationState::Fail)));
  // The padded title is trimmed when it becomes a check, and the critical priority becomes the
  // check's critical flag.
  auto critical = lab_scenario("a", "f1", " Buys ", ScenarioStatus::Pass, "1");
  critical.priority = testlab::ScenarioPriority::Critical;
  for (const auto& s : {critical, lab_scenario("b", "f1", "Refunds", ScenarioStatus::Skipped, "2"),
                        lab_scenario("c", "f2", "Runs", ScenarioStatus::Pass, "3"),
                        lab_scenario("d", "f1", "Sells out", ScenarioStatus::NotRun, "4")})
    ASSERT_TRUE(testlab::upsert_test_scenario(*store, "p1", s));

  auto draft = lib.draft_promotion("f1");
  ASSERT_TRUE(draft) << draft.error().debug();
  EXPECT_EQ(draft->input.system_type, SystemType::Shop);
  EXPECT_EQ(draft->input.recipe.authority, "Server");
  // All three capabilities depend on the feature: the one in KindRulesAndGaps, with no contracts
  // and a pass with warnings, gets just the first.
  EXPECT_EQ(draft->input.capabilities,
            (std::vector<std::string>{"server_authoritative", "networked", "validated_in_source_project"}));
  // Every scenario of f1 becomes a check whatever its status: passed, skipped and not run make
  // three. The rationale counts passes alone, hence its "1 scenario(s)".
  ASSERT_EQ(draft->input.validation.items.size(), 3u);
  EXPECT_EQ(draft->input.validation.items[0],
            (library::ValidationRecipeItem{"Buys", "it works", true}));
  EXPECT_FALSE(draft->input.validation.items[1].critical);
  // The 130 characters are cut to 120 and the ellipsis is added on top. The blank name is kept as
  // an entry with empty text instead of being dropped.
  EXPECT_EQ(draft->input.recipe.required[0].name, std::string(120, 's') + "…");
  EXPECT_EQ(draft->input.recipe.required[1].name, "");
  EXPECT_EQ(draft->rationale,
            "Coin shop passed 1 scenario(s) in this project. Saving it means the next project starts from something "
            "that worked.");
  EXPECT_TRUE(draft->gaps.empty());

  test::expect_error(lib.draft_promotion("f2"), ErrorKind::Invalid,
                     "Sprint is failing — only a feature whose scenarios have passed is worth keeping");
  // Promotion tests the feature's state again itself and does not rely on a draft having been
  // made, since the feature may have failed in between.
  test::expect_error(lib.promote_feature("f2", {}), ErrorKind::Invalid, "Sprint is failing now — it is not something to keep");
  test::expect_error(lib.draft_promotion("nope"), ErrorKind::NotFound, "not found: that feature does not exist");

  // The feature being promoted decides the source id; whatever the edited input claims is
  // overwritten with f1.
  draft->input.source_feature_id = "other";
  auto promoted = lib.promote_feature("f1", draft->input);
  ASSERT_TRUE(promoted);
  EXPECT_EQ(promoted->source_feature_id, "f1");
  EXPECT_EQ(promoted->engine, "roblox_studio");
  EXPECT_EQ(promoted->status, SystemStatus::Draft);
  EXPECT_EQ(get(promoted->id), *promoted);
  // Promoting the same feature twice is not merged: each call stores a record of its own, so the
  // library then holds two.
  ASSERT_TRUE(lib.promote_feature("f1", draft->input));
  EXPECT_EQ(library::list_reusable_systems(*store)->size(), 2u);
  library::ReusableSystemInput blank;
  blank.name = "  ";
  test::expect_error(lib.promote_feature("f1", blank), ErrorKind::Invalid, "a reusable system needs a name");
}

ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
ReusableSystem bag_with_checks() {
  // Three checks with only the middle one critical, and 15 required parts, more than a scenario
  // takes over as context. The status is Draft so that a later move to Validated can be seen.
  ReusableSystem bag = stored_system("bag", "Bag", SystemType::Inventory, 3, SystemStatus::Draft);
  bag.validation.items = {{"Picks up", "It is held", false}, {"Stacks", "Two make one slot", true},
                          {"Drops", "It falls", false}};
  for (int i = 0; i < 15; ++i) bag.recipe.required.push_back({"r" + std::to_string(i), "", true});
  return bag;
}
ZELVADOR_STRING_COPY_FALSE_POSITIVE_END

TEST_F(LibraryOps, IntegrationWritesAScenarioPerCheckAndProvesTheSystemOnceTheyPass) {
  // Follows one system from integration to proof. The refusals come first and must write nothing,
  // because the counts of scenarios, links and uses further down start from zero.
  put(bag_with_checks());
  ASSERT_TRUE(testlab::upsert_feature(*store, lab_feature("f1", "Pickup", FeatureType::Inventory, ValidationState::Pass)));
  ASSERT_TRUE(testlab::upsert_feature(*store, lab_feature("f2", "Other", FeatureType::Inventory, ValidationState::Pass, "p2")));

  // The feature f2 exists but belongs to p2, so from p1 it is reported as missing.
  test::expect_error(lib.integrate_system("p1", "bag", "f2"), ErrorKind::NotFound, "not found: that feature does not exist");
  ReusableSystem bad = bag_with_checks();
  bad.id = "bad";
  // Only the last of the three checks is blank, so a version that wrote scenarios while checking
  // would leave two behind; the empty lists below rule that out.
  bad.validation.items[2].expected = " ";
  put(bad);
  test::expect_error(lib.integrate_system("p1", "bad", "f1"), ErrorKind::Invalid,
                     "step 'Drops' does not say what should happen, so it cannot pass or fail");
  EXPECT_TRUE(testlab::list_test_scenarios(*store, "p1")->empty());
  EXPECT_TRUE(library::list_project_systems(*store, "p1")->empty());

  auto made = lib.integrate_system("p1", "bag", "f1");
  ASSERT_TRUE(made) << made.error().debug();
  ASSERT_EQ(made->size(), 3u);
  // The title joins the system's name and the check's, and scenarios come back in the order of the
  // checks.
  EXPECT_EQ((*made)[1].title, "Bag — Stacks");
  EXPECT_EQ((*made)[1].priority, testlab::ScenarioPriority::Critical);
  EXPECT_EQ((*made)[0].priority, testlab::ScenarioPriority::Normal);
  // The 15 required parts are cut to 12 context entries.
  EXPECT_EQ((*made)[0].required_context.size(), 12u);
  EXPECT_EQ((*made)[0].automation_level, testlab::AutomationLevel::UserConfirmed);
  EXPECT_EQ(get("bag").usage_count, 1u);
  EXPECT_TRUE(get("bag").last_used_at);
  // Reads state and time as one text, so a single comparison shows whether the link row was
  // touched.
  const auto link_row = [&] { return raw.column("SELECT integration_state || '|' || integrated_at FROM project_systems"); };
  const auto first_link = link_row();
  ASSERT_EQ(first_link.size(), 1u);
  EXPECT_TRUE(first_link[0].starts_with(R"("integrated_unvalidated"|)")) << first_link[0];
  // Integrating again counts as another use and writes three more scenarios, making six, but
  // leaves the link row as it was, time included.
  ASSERT_TRUE(lib.integrate_system("p1", "bag", "f1"));
  EXPECT_EQ(get("bag").usage_count, 2u);
  EXPECT_EQ(link_row(), first_link);
  auto scenarios = *testlab::list_test_scenarios(*store, "p1");
  EXPECT_EQ(scenarios.size(), 6u);

  auto listed = lib.project_systems("p1");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].state, library::IntegrationState::IntegratedUnvalidated);
  // The pin is the system's version at the time of integration.
  EXPECT_EQ((*listed)[0].pinned_version, 3u);

  // All but one passed: still unproven; all passed: the link and the draft
  // are, once the results are recorded. Listing alone changes nothing.
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    // Five of six pass. A single failure is enough to hold back both the link and the system.
    scenarios[i].status = i == 0 ? ScenarioStatus::Fail : ScenarioStatus::Pass;
    ASSERT_TRUE(testlab::upsert_test_scenario(*store, "p1", scenarios[i]));
  }
  ASSERT_TRUE(lib.record_scenario_results("p1"));
  EXPECT_EQ((*lib.project_systems("p1"))[0].state, library::IntegrationState::IntegratedUnvalidated);
  EXPECT_EQ(get("bag").status, SystemStatus::Draft);
  scenarios[0].status = ScenarioStatus::Pass;
  ASSERT_TRUE(testlab::upsert_test_scenario(*store, "p1", scenarios[0]));
  // Every scenario has now passed, but no results have been recorded. The snapshot shows that
  // listing reads the state without moving it on.
  const auto links_before = raw.column("SELECT integration_state FROM project_systems");
  listed = lib.project_systems("p1");
  EXPECT_EQ((*listed)[0].state, library::IntegrationState::IntegratedUnvalidated);
  EXPECT_EQ(raw.column("SELECT integration_state FROM project_systems"), links_before);
  EXPECT_EQ(get("bag").status, SystemStatus::Draft);
  // The one step that turns passed scenarios into proof. It updates the link and the draft system
  // together, so both must read Validated afterwards.
  ASSERT_TRUE(lib.record_scenario_results("p1"));
  listed = lib.project_systems("p1");
  EXPECT_EQ((*listed)[0].state, library::IntegrationState::Validated);
  EXPECT_EQ((*listed)[0].system.status, SystemStatus::Validated);
  EXPECT_EQ(get("bag").status, SystemStatus::Validated);
  EXPECT_EQ((*library::list_project_systems(*store, "p1"))[0].state, library::IntegrationState::Validated);

  // A deleted system leaves the list; a newer proven one is offered.
  put(stored_system("bag9", "Bag nine", SystemType::Inventory, 9, SystemStatus::Recommended));
  // The offer comes with the listing itself: version 9 is proven and of the same type, against the
  // stored 3.
  EXPECT_EQ((*lib.project_systems("p1"))[0].update->newer_id, "bag9");
  // Deleting a system does not remove the project's link to it, so the listing has to skip links
  // whose system is gone.
  ASSERT_TRUE(library::delete_reusable_system(*store, "bag"));
  EXPECT_TRUE(lib.project_systems("p1")->empty());
}

TEST_F(LibraryOps, TwoLinkedSystemsOfOneNameAreNotProvenByTheirSharedScenarios) {
  put(bag_with_checks());
  // A different id but the same name, so both systems produce scenarios with identical titles.
  ReusableSystem twin = bag_with_checks();
  twin.id = "twin";
  put(twin);
  ASSERT_TRUE(testlab::upsert_feature(*store, lab_feature("f1", "Pickup", FeatureType::Inventory, ValidationState::Pass)));
  ASSERT_TRUE(lib.integrate_system("p1", "bag", "f1"));
  ASSERT_TRUE(lib.integrate_system("p1", "twin", "f1"));
  const auto scenarios = testlab::list_test_scenarios(*store, "p1");
  ASSERT_TRUE(scenarios);
  // Taken by value because each scenario is changed before being stored back. With all of them
  // passed, only the shared name can still hold the proof back.
  for (auto sc : *scenarios) {
    sc.status = ScenarioStatus::Pass;
    ASSERT_TRUE(testlab::upsert_test_scenario(*store, "p1", sc));
  }
  ASSERT_TRUE(lib.record_scenario_results("p1"));
  const auto listed = lib.project_systems("p1");
  ASSERT_TRUE(listed);
  for (const auto& entry : *listed)
    EXPECT_EQ(entry.state, library::IntegrationState::IntegratedUnvalidated) << entry.system.id;
  // A pass cannot be credited to one twin rather than the other, so neither system leaves Draft.
  EXPECT_EQ(get("bag").status, SystemStatus::Draft);
  EXPECT_EQ(get("twin").status, SystemStatus::Draft);
}

TEST_F(LibraryOps, PackageCarriesOnlyProvenTemplatesAndNamesAssetGaps) {
  // The third argument looks up asset candidates by need and project. This one knows five for
  // "Coin" and none for anything else, and checks that the project id is passed through.
  library::Library banked(*store, nullptr, [](std::string_view need, std::string_view project) {
    EXPECT_EQ(project, "p1");
    return need == "Coin" ? std::vector<std::string>{"a1", "a2", "a3", "a4", "a5"} : std::vector<std::string>{};
  });
  ReusableSystem s = stored_system("s", "Shop", SystemType::Shop, 2, SystemStatus::Validated);
  // Ids come from the list's size before each push, giving t0 validated, t1 draft and t2 broken.
  for (auto state : {SystemStatus::Validated, SystemStatus::Draft, SystemStatus::Broken})
    s.templates.push_back({"t" + std::to_string(s.templates.size()), "luau", "server", "x", {}, {}, {}, state});
  s.required_assets = {"Coin", "Sword"};
  s.recipe.ui_requirements = {"Shop screen"};
  put(s);
  auto p = banked.system_package("p1", "s");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->templates.size(), 1u);
  // Templates left out are named with a reason instead of vanishing silently, and a draft is
  // treated just like a broken one.
  EXPECT_EQ(p->withheld_templates,
            (std::vector<std::string>{"server (t1) — not validated where it came from, so it does not travel.",
                                      "server (t2) — not validated where it came from, so it does not travel."}));
  // Five candidates are cut to four. "Sword" has none but keeps its entry, so the caller can see
  // what is missing.
  EXPECT_EQ(p->assets[0].candidates.size(), 4u);
  EXPECT_TRUE(p->assets[1].candidates.empty());
  EXPECT_TRUE(p->has_gaps);
  EXPECT_EQ(p->ui[0].role, "Shop screen");
  test::expect_error(banked.system_package("p1", "nope"), ErrorKind::NotFound);
}

// Needs no store: these functions work on the feature value alone.
TEST(LibraryPromotion, KindRulesAndGaps) {
  struct Case {
    FeatureType type;
    const char* name;
    SystemType expected;
  };
  // The name is consulted for the type Other, ignoring case, so "NPC BEHAVIOUR tree" becomes
  // NpcAi. A Movement feature stays Movement even with "Shop" in its name, and "XP levels" falls
  // to Other.
  const Case cases[] = {
      {FeatureType::Other, "Daily Rewards Calendar", SystemType::Rewards},
      {FeatureType::Progression, "XP levels", SystemType::Other},
      {FeatureType::Movement, "Shop walk", SystemType::Movement},
      {FeatureType::StateMachine, "x", SystemType::RoundSystem},
      {FeatureType::Other, "NPC BEHAVIOUR tree", SystemType::NpcAi},
  };
  for (const auto& c : cases)
    EXPECT_EQ(library::system_type_for_feature(lab_feature("f", c.name, c.type, ValidationState::Pass)), c.expected)
        << c.name;
  const auto warned = lab_feature("f", "XP levels", FeatureType::Progression, ValidationState::PassWithWarnings);
  EXPECT_EQ(library::capabilities_for_feature(warned), (std::vector<std::string>{"server_authoritative"}));
  // Drafting from bare values does not demand passed scenarios. With none given, the missing
  // details come back as gaps for the user to fill in, and the rationale counts zero.
  const auto d = library::draft_for(warned, {});
  EXPECT_EQ(d.gaps.size(), 3u);
  EXPECT_TRUE(d.gaps[0].starts_with("Which contracts"));
  EXPECT_TRUE(d.input.recipe.responsibilities.empty());
  EXPECT_NE(d.rationale.find("passed 0 scenario(s)"), std::string::npos);
}

}  // namespace
}  // namespace zelvador
