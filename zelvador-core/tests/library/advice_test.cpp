// The library's judgements against a project in a real store: the
// project's profile, reuse advice, adaptation plans, contract reconciliation
// and the follow-up of an integration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/library.hpp"
#include "plan/plan.hpp"
#include "store/store_fixture.hpp"
#include "testlab/testlab.hpp"

namespace zelvador {
namespace {

using library::MatchQuality;
using library::ReusableSystem;
using library::SystemStatus;
using library::SystemType;

ReusableSystem kept_system(std::string id, std::string name, SystemType type, SystemStatus status,
                           std::uint32_t version = 1) {
  ReusableSystem s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.engine = "roblox_studio";
  s.system_type = type;
  s.status = status;
  s.version = version;
  s.recipe.responsibilities = {"does its job"};
  s.created_at = "2025-06-01T08:00:00.000Z";
  s.updated_at = s.created_at;
  return s;
}

testlab::FeatureSpec project_feature(std::string id, std::string name, testlab::FeatureType type,
                                     std::vector<std::string> contracts = {}, std::vector<std::string> scripts = {}) {
  testlab::FeatureSpec f;
  f.id = std::move(id);
  f.project_id = "p1";
  f.name = std::move(name);
  f.feature_type = type;
  f.contracts = std::move(contracts);
  f.affected_scripts = std::move(scripts);
  f.created_at = "2025-06-01T08:00:00.000Z";
  f.updated_at = f.created_at;
  return f;
}

struct LibraryAdvice : test::StoreTest {
  std::vector<std::string> searched;
  library::Library lib{*store, nullptr, [this](std::string_view need, std::string_view) {
                         searched.emplace_back(need);
                         return need == "Coin" ? std::vector<std::string>{"coin-1"} : std::vector<std::string>{};
                       }};
  void put(const ReusableSystem& s) { ASSERT_TRUE(library::upsert_reusable_system(*store, s)); }
  void put(const testlab::FeatureSpec& f) { ASSERT_TRUE(testlab::upsert_feature(*store, f)); }
  void put_plan(std::vector<std::string> contracts, std::vector<std::string> rules) {
    gameplan::GamePlan p;
    p.id = "plan-1";
    p.project_id = "p1";
    for (auto& c : contracts) p.architecture.contracts.push_back({c, "", {}, ""});
    p.project_rules = std::move(rules);
    p.created_at = "2025-06-01T08:00:00.000Z";
    p.updated_at = p.created_at;
    ASSERT_TRUE(gameplan::upsert_game_plan(*store, p));
  }
};

TEST_F(LibraryAdvice, ProfileMergesThePlanAndTheFeatures) {
  EXPECT_EQ(*lib.project_system_profile("p1"), library::ProjectSystemProfile{});
  put_plan({"playerdata", "Coins", "coins"}, {"The server owns state"});
  put(project_feature("f1", "Arena", testlab::FeatureType::Combat, {"PlayerData", "Duel"}, {"ServerScriptService.Shop"}));
  put(project_feature("f2", "Brawl", testlab::FeatureType::Combat, {"duel"}, {"ServerScriptService.Shop"}));
  put(project_feature("f3", "Extras", testlab::FeatureType::Other));
  const auto p = lib.project_system_profile("p1");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->rules, std::vector<std::string>{"The server owns state"});
  EXPECT_EQ(p->contracts, (std::vector<std::string>{"playerdata", "Coins", "coins", "Duel"}));
  EXPECT_EQ(p->scripts, (std::vector<std::string>{"ServerScriptService.Shop", "ServerScriptService.Shop"}));
  EXPECT_EQ(p->system_types, (std::vector<SystemType>{SystemType::Combat, SystemType::Combat}));
  EXPECT_EQ(*lib.project_system_profile("p2"), library::ProjectSystemProfile{});
}

TEST_F(LibraryAdvice, ReuseAdviceRanksTheLibrarysSystemsOfTheNeed) {
  const auto none = lib.reuse_advice("p1", SystemType::NpcAi);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->best, MatchQuality::NoMatch);
  EXPECT_TRUE(none->suggestions.empty());
  EXPECT_EQ(none->headline, "Nothing in your library does npc behaviour yet.");

  put(kept_system("d", "Sketch", SystemType::Shop, SystemStatus::Draft));
  auto draft = lib.reuse_advice("p1", SystemType::Shop);
  ASSERT_EQ(draft->suggestions.size(), 1u);
  EXPECT_EQ(draft->suggestions[0].quality, MatchQuality::Adaptable);
  EXPECT_EQ(draft->suggestions[0].reason, "Draft — nothing has proven it yet.");
  EXPECT_EQ(draft->suggestions[0].compatibility.system_id, "d");
  EXPECT_EQ(draft->headline, "You have something similar (Sketch), but it would need work.");

  ReusableSystem mobile_a = kept_system("a", "A mobile till", SystemType::Shop, SystemStatus::Validated, 2);
  ReusableSystem mobile_b = kept_system("b", "B mobile till", SystemType::Shop, SystemStatus::Validated, 5);
  mobile_a.recipe.supported_targets = mobile_b.recipe.supported_targets = {"mobile"};
  put(mobile_a);
  put(mobile_b);
  put(kept_system("c", "Crusty till", SystemType::Shop, SystemStatus::Broken));
  auto close = lib.reuse_advice("p1", SystemType::Shop);
  ASSERT_EQ(close->suggestions.size(), 4u);
  EXPECT_EQ(close->suggestions[0].system_name, "B mobile till");
  EXPECT_EQ(close->suggestions[1].system_name, "A mobile till");
  EXPECT_EQ(close->suggestions[2].reason, "Known broken — nothing has proven it yet.");
  EXPECT_EQ(close->best, MatchQuality::GoodMatch);
  EXPECT_EQ(close->headline, "B mobile till is close — fits once these are settled: target.");

  put(kept_system("e", "Exact till", SystemType::Shop, SystemStatus::Recommended));
  auto exact = lib.reuse_advice("p1", SystemType::Shop);
  EXPECT_EQ(exact->suggestions.size(), 4u);
  EXPECT_EQ(exact->suggestions[0].reason, "Exact till fits as it is.");
  EXPECT_EQ(exact->headline, "You already have this: Exact till.");

  // A validated system that duplicates the project's own is only adaptable.
  put(project_feature("f1", "Till", testlab::FeatureType::Economy));
  EXPECT_EQ(lib.reuse_advice("p1", SystemType::Shop)->best, MatchQuality::Adaptable);
  test::expect_error(lib.reuse_advice("nope", SystemType::Shop), ErrorKind::NotFound);
}

TEST_F(LibraryAdvice, AdaptationPlanAndReconciliationReadTheProject) {
  ReusableSystem bag = kept_system("bag", "Bag", SystemType::Inventory, SystemStatus::Validated);
  bag.contracts = {"InventoryContract", "Trade"};
  bag.recipe.configuration = {{"slots", "Slots", "number", "20", ""}};
  put(bag);
  put_plan({"Inventory"}, {});
  test::expect_error(lib.adaptation_plan("p1", "nope", {}), ErrorKind::NotFound,
                     "not found: that system is not in your library");
  test::expect_error(lib.adaptation_plan("nope", "bag", {}), ErrorKind::NotFound);
  const std::vector<library::ConfigOverride> overrides{{"slots", "30", "bigger bags"}};
  const auto plan = lib.adaptation_plan("p1", "bag", overrides);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->summary, "1 setting(s) to change. The architecture is untouched.");

  const auto contracts = lib.reconcile_contracts("p1", "bag");
  ASSERT_TRUE(contracts);
  ASSERT_EQ(contracts->size(), 2u);
  EXPECT_EQ((*contracts)[0].result, library::ReconcileResult::NearDuplicate);
  EXPECT_EQ((*contracts)[1].result, library::ReconcileResult::New);
  // No project row is needed: an unknown project brings nothing of its own.
  EXPECT_EQ((*lib.reconcile_contracts("nope", "bag"))[0].result, library::ReconcileResult::New);
  test::expect_error(lib.reconcile_contracts("p1", "nope"), ErrorKind::NotFound);
}

TEST_F(LibraryAdvice, FollowUpSaysWhatIsLeftToProve) {
  put_plan({"PlayerData"}, {});
  put(project_feature("f1", "Vault", testlab::FeatureType::Other));
  ReusableSystem vault = kept_system("save", "Vault", SystemType::Saving, SystemStatus::Validated);
  vault.required_remotes = {"SaveRemote"};
  vault.contracts = {"playerdata", "Backup"};
  vault.required_assets = {"Coin", "Sword"};
  vault.validation.items = {{"Saves", "it is there on rejoin", true}, {"Loads", "the bag comes back", false}};
  put(vault);
  const auto f = lib.integration_follow_up("p1", "save", "f1");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->doctor_categories, (std::vector<std::string>{"architecture", "security", "networking", "data"}));
  EXPECT_EQ(f->doctor_reason,
            "Vault was written for another project. A targeted scan catches what its recipe could not know about this "
            "one.");
  EXPECT_EQ(f->scenarios.size(), 2u);
  EXPECT_EQ(f->asset_gaps, std::vector<std::string>{"Sword"});
  EXPECT_EQ(f->headline,
            "Vault is in this project but not yet proven here. 2 scenario(s) to run, and 1 contract(s) to reconcile.");
  EXPECT_EQ(library::get_reusable_system(*store, "save")->value().usage_count, 1u);

  ReusableSystem run = kept_system("run", "Dash", SystemType::Movement, SystemStatus::Validated);
  run.contracts = {"DashRemote"};
  put(run);
  const auto dash = lib.integration_follow_up("p1", "run", "f1");
  ASSERT_TRUE(dash);
  EXPECT_EQ(dash->doctor_categories, std::vector<std::string>{"architecture"});
  EXPECT_EQ(dash->headline, "Dash is in this project but not yet proven here. 0 scenario(s) to run.");
  test::expect_error(lib.integration_follow_up("p1", "run", "nope"), ErrorKind::NotFound,
                     "not found: that feature does not exist");
}

}  // namespace
}  // namespace zelvador
