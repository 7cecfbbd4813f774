// The checklist of a system against a project, the adaptation plan built on
// it and the reconciliation of contract names.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "library/library.hpp"

namespace zelvador {
namespace {

using library::CompatibilityResult;
using library::ReusableSystem;
using library::SystemType;

ReusableSystem recipe_system(SystemType type = SystemType::Inventory) {
  ReusableSystem s;
  s.id = "sys";
  s.name = "Bag";
  s.engine = "roblox_studio";
  s.system_type = type;
  s.recipe.responsibilities = {"Holds what the player carries"};
  s.recipe.authority = "Server";
  return s;
}

library::ProjectSystemContext pc_project() { return {"roblox_studio", "pc", {}, {}, {}, {}}; }

std::vector<std::string> areas_of(const library::SystemAdaptation& a) {
  std::vector<std::string> out;
  for (const auto& i : a.issues) out.push_back(i.area);
  return out;
}

TEST(LibraryAdaptation, ChecklistFindingsAndResult) {
  using Edit = std::function<void(ReusableSystem&, library::ProjectSystemContext&)>;
  struct Case {
    const char* name;
    Edit edit;
    CompatibilityResult result;
    std::vector<std::string> areas;
    std::string summary;
  };
  const std::string server_rule = "The Server Owns all state";
  const Case cases[] = {
      {"plain", [](auto&, auto&) {}, CompatibilityResult::Compatible, {}, "Fits this project as it is."},
      {"engine", [](auto& s, auto&) { s.engine = "unity"; }, CompatibilityResult::Conflict, {"Engine"},
       "This system was built for unity and the project is roblox_studio."},
      {"target case-sensitive", [](auto& s, auto&) { s.recipe.supported_targets = {"PC"}; },
       CompatibilityResult::CompatibleWithChanges, {"Target"}, "Fits once these are settled: Target."},
      {"target listed", [](auto& s, auto&) { s.recipe.supported_targets = {"pc", "mobile"}; },
       CompatibilityResult::Compatible, {}, "Fits this project as it is."},
      {"client without the rule", [](auto& s, auto&) { s.recipe.authority = "client"; }, CompatibilityResult::Compatible,
       {}, "Fits this project as it is."},
      {"client under the rule",
       [&](auto& s, auto& c) {
         s.recipe.authority = "Client";
         c.rules = {server_rule};
       },
       CompatibilityResult::Conflict, {"Project rules"},
       "This system is client and the project requires the server to own gameplay state."},
      {"client with server validation",
       [&](auto& s, auto& c) {
         s.recipe.authority = "Client-side with server validation";
         c.rules = {server_rule};
       },
       CompatibilityResult::Compatible, {}, "Fits this project as it is."},
      {"client tagged server-authoritative",
       [&](auto& s, auto& c) {
         s.recipe.authority = "client";
         s.capabilities = {"Server_Authoritative"};
         c.rules = {"server-authoritative"};
       },
       CompatibilityResult::Compatible, {}, "Fits this project as it is."},
      {"no authority under the rule",
       [&](auto& s, auto& c) {
         s.recipe.authority = "  ";
         c.rules = {server_rule};
       },
       CompatibilityResult::Unknown, {"Project rules"},
       "This system does not say who owns its state, and the project requires the server to."},
      {"contract and name already there",
       [](auto& s, auto& c) {
         s.contracts = {"InventoryRemote"};
         c.contracts = {"InventoryRemote"};
         c.scripts = {"InventoryRemote"};
       },
       CompatibilityResult::CompatibleWithChanges, {"Contracts", "Naming"}, "Fits once these are settled: Contracts, Naming."},
      {"duplicate core system", [](auto& s, auto& c) { s.system_type = SystemType::Combat; c.system_types = {SystemType::Combat}; },
       CompatibilityResult::Conflict, {"Duplicate system"},
       "The project already has combat of its own. Two of these is worse than either."},
      {"sprint twice is fine", [](auto& s, auto& c) { s.system_type = SystemType::Sprint; c.system_types = {SystemType::Sprint}; },
       CompatibilityResult::Compatible, {}, "Fits this project as it is."},
      {"missing dependency",
       [](auto& s, auto& c) {
         s.dependencies = {SystemType::Saving, SystemType::Quests};
         c.system_types = {SystemType::Saving};
       },
       CompatibilityResult::CompatibleWithChanges, {"Dependencies"}, "Fits once these are settled: Dependencies."},
      {"no recipe beats adaptations",
       [](auto& s, auto&) {
         s.recipe.responsibilities.clear();
         s.recipe.supported_targets = {"mobile"};
       },
       CompatibilityResult::Unknown, {"Target", "Recipe"},
       "This system has no recipe, so there is nothing to compare against the project."},
  };
  for (const auto& c : cases) {
    ReusableSystem s = recipe_system();
    auto ctx = pc_project();
    c.edit(s, ctx);
    const auto a = library::system_adaptation_text(s, ctx);
    EXPECT_EQ(a.result, c.result) << c.name;
    EXPECT_EQ(areas_of(a), c.areas) << c.name;
    EXPECT_EQ(a.summary, c.summary) << c.name;
    EXPECT_EQ(a.needs_semantic_check, c.result == CompatibilityResult::Unknown) << c.name;
  }

  ReusableSystem needs = recipe_system();
  needs.dependencies = {SystemType::NpcAi};
  const auto dep = library::system_adaptation_text(needs, pc_project()).issues.at(0);
  EXPECT_EQ(dep.detail, "Needs npc behaviour, which the project does not have yet.");
  EXPECT_EQ(dep.resolution, "Bring in npc behaviour first, or build it.");
}

TEST(LibraryAdaptation, PlanSortsChangesByLayerAndWeighsThem) {
  ReusableSystem s = recipe_system();
  s.recipe.configuration = {{"maxSlots", "Slots", "number", "20", ""}};
  s.validation.items = {{"Holds", "it holds", true}};
  const auto plan_of = [&](const ReusableSystem& sys, std::vector<library::ConfigOverride> overrides) {
    return library::build_adaptation_plan(sys, "p1", library::system_adaptation_text(sys, pc_project()), overrides);
  };

  auto fits = plan_of(s, {});
  EXPECT_TRUE(fits.changes.empty());
  EXPECT_EQ(fits.summary, "Nothing to change — it fits as it is.");
  EXPECT_EQ(fits.risk, "low");
  EXPECT_FALSE(fits.config_only);
  EXPECT_FALSE(fits.needs_provider);
  EXPECT_EQ(fits.validation, s.validation);
  EXPECT_EQ(fits.project_id, "p1");

  // A checklist that conflicts or cannot judge never reads as a safe fit.
  ReusableSystem unity = s;
  unity.engine = "unity";
  auto conflict = plan_of(unity, {});
  EXPECT_TRUE(conflict.changes.empty());
  EXPECT_EQ(conflict.summary, "This system was built for unity and the project is roblox_studio.");
  EXPECT_EQ(conflict.risk, "high");
  ReusableSystem bare = s;
  bare.recipe.responsibilities.clear();
  auto unknown = plan_of(bare, {});
  EXPECT_EQ(unknown.summary, "This system has no recipe, so there is nothing to compare against the project.");
  EXPECT_EQ(unknown.risk, "medium");

  auto config = plan_of(s, {{"maxSlots", "30", "bigger bags"}});
  EXPECT_EQ(config.summary, "1 setting(s) to change. The architecture is untouched.");
  EXPECT_TRUE(config.config_only);
  EXPECT_EQ(config.changes.at(0).reason, "bigger bags");

  ReusableSystem mobile_only = s;
  mobile_only.recipe.supported_targets = {"mobile"};
  auto mixed = plan_of(mobile_only, {{"colour", "red", "brand"}, {"maxSlots", "30", "bigger bags"}});
  ASSERT_EQ(mixed.changes.size(), 3u);
  EXPECT_EQ(mixed.changes[0].layer, library::ChangeLayer::Configuration);
  EXPECT_EQ(mixed.changes[1].layer, library::ChangeLayer::Source);
  EXPECT_EQ(mixed.changes[1].reason, "brand — this system has no setting for that, so it would have to change.");
  EXPECT_EQ(mixed.changes[2].layer, library::ChangeLayer::Ui);
  EXPECT_EQ(mixed.changes[2].target, "Target");
  EXPECT_FALSE(mixed.changes[2].value);
  EXPECT_EQ(mixed.summary,
            "Some of this cannot be configured, so the system's own code would change — which is the point at which "
            "it stops being the thing that was validated.");
  EXPECT_EQ(mixed.risk, "high");
  EXPECT_TRUE(mixed.needs_provider);
  EXPECT_FALSE(mixed.config_only);

  ReusableSystem shared = s;
  shared.contracts = {"Bag"};
  auto contract = library::build_adaptation_plan(
      shared, "p1", library::system_adaptation_text(shared, {"roblox_studio", "pc", {}, {"Bag"}, {}, {}}), {});
  ASSERT_EQ(contract.changes.size(), 1u);
  EXPECT_EQ(contract.changes[0].layer, library::ChangeLayer::Contract);
  EXPECT_EQ(contract.summary, "1 change(s), none of them to the system's own code.");
  EXPECT_EQ(contract.risk, "medium");
  EXPECT_TRUE(contract.needs_provider);

  auto long_key = plan_of(s, {{std::string(130, 'k'), "v", "r"}});
  EXPECT_EQ(long_key.changes[0].target, std::string(120, 'k') + "…");
}

TEST(LibraryAdaptation, ContractsAreExistingNearDuplicateOrNew) {
  struct Case {
    std::vector<std::string> project;
    const char* wanted;
    library::ReconcileResult result;
    std::optional<std::string> existing;
  };
  using enum library::ReconcileResult;
  const Case cases[] = {
      {{"inventory"}, "Inventory", Existing, "inventory"},
      {{"Inventory"}, "InventoryContracts", NearDuplicate, "Inventory"},
      {{"Inventory"}, "Inventories", New, std::nullopt},
      {{"Contract"}, "Contract", Existing, "Contract"},
      {{"Contracts"}, "Contract", New, std::nullopt},
      {{"Items", "Item"}, "item", Existing, "Item"},
  };
  for (const auto& c : cases) {
    const auto r = library::reconcile_contract(c.wanted, c.project);
    EXPECT_EQ(r.result, c.result) << c.wanted;
    EXPECT_EQ(r.existing, c.existing) << c.wanted;
    EXPECT_EQ(r.wanted, c.wanted);
  }
  EXPECT_EQ(library::reconcile_contract("Trade", {}).advice, "Trade is new to this project and comes in with the system.");
  EXPECT_EQ(library::reconcile_contract("item", std::vector<std::string>{"Item"}).advice,
            "This project already has Item. Compare the two shapes before integrating — do not add a second one.");
  EXPECT_EQ(library::reconcile_contract("BagContract", std::vector<std::string>{"Bag"}).advice,
            "Bag already covers this ground under a different name. Reuse it rather than adding BagContract beside it.");
}

}  // namespace
}  // namespace zelvador
