// Duplicate warnings from features and the place's scripts, and the reuse
// metrics with their machine-wide count.
#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "library/library.hpp"

namespace zelvador {
namespace {

using library::SystemType;

// Sets only the name and the type, the two things these duplicate checks vary.
testlab::FeatureSpec feature_named(std::string name, testlab::FeatureType type) {
  testlab::FeatureSpec f;
  f.name = std::move(name);
  f.feature_type = type;
  return f;
}

TEST(LibraryMatching, DuplicatesComeFromFeaturesThenServiceOrControllerScripts) {
  const std::vector<testlab::FeatureSpec> features{feature_named("Bag", testlab::FeatureType::Inventory),
                                                   feature_named("Run", testlab::FeatureType::Movement)};
  // Only the last part of a path counts, and it must end in Service or Controller. The first path
  // has InventoryService in the middle and the second lacks the ending, so neither is reported.
  const std::vector<std::string> paths{"ReplicatedStorage.InventoryService.Util", "ServerScriptService.Inventory",
                                       "ServerScriptService.Services.InventoryService",
                                       "StarterPlayer.StarterPlayerScripts.Controllers.InventoryController"};
  auto w = library::duplicate_of(SystemType::Inventory, features, paths);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->found, (std::vector<std::string>{"the Bag feature", "ServerScriptService.Services.InventoryService",
                                                "StarterPlayer.StarterPlayerScripts.Controllers.InventoryController"}));
  EXPECT_TRUE(w->is_core);
  // The comparison stops inside the system's name, which leaves the rest of the wording free to
  // change.
  EXPECT_EQ(w->message.substr(0, 43), "This project already appears to have invent");

  struct Case {
    SystemType need;
    const char* path;
    bool found;
  };
  // The script name is compared with the type's label without spaces or case, and the plural is
  // optional: "Daily rewards" matches both DailyRewardsService and DailyRewardService.
  // RewardService holds only part of the name and does not match. A path without a dot is taken
  // whole.
  const Case cases[] = {
      {SystemType::DailyReward, "S.DailyRewardsService", true},
      {SystemType::DailyReward, "S.DailyRewardService", true},
      {SystemType::DailyReward, "S.RewardService", false},
      {SystemType::NpcAi, "S.NPCBehaviourController", true},
      {SystemType::Other, "OtherService", true},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> one{c.path};
    EXPECT_EQ(library::duplicate_of(c.need, {}, one).has_value(), c.found) << c.path;
  }
  EXPECT_FALSE(library::duplicate_of(SystemType::Shop, features, {}));

  // Seven features match but the warning lists at most 6, and the message leaves out the seventh,
  // F6, as well.
  std::vector<testlab::FeatureSpec> seven;
  for (int i = 0; i < 7; ++i) seven.push_back(feature_named("F" + std::to_string(i), testlab::FeatureType::Combat));
  const auto many = library::duplicate_of(SystemType::Combat, seven, {});
  EXPECT_EQ(many->found.size(), 6u);
  EXPECT_EQ(many->message.find("F6"), std::string::npos);
}

TEST(LibraryMatching, MetricsCountRecipeCharactersAndSaturateTheUseCount) {
  library::ProjectSystemEntry e;
  // A record that names its origin counts as adapted, and it is still included in the reused
  // count.
  e.system.forked_from = "x";
  e.system.recipe.responsibilities = {"é!"};
  e.system.recipe.authority = "Server";
  e.system.validation.items = {{"ab", "c", false}};
  std::vector<library::ReusableSystem> all(2);
  all[0].usage_count = std::numeric_limits<std::uint32_t>::max();
  all[1].usage_count = 5;
  const auto m = library::metrics_of(std::vector{e}, all);
  EXPECT_EQ(m.systems_reused, 1u);
  EXPECT_EQ(m.systems_adapted, 1u);
  // Characters are counted, not bytes: "é!" is 2 although it takes 3 bytes in UTF-8. "Server" adds
  // 6, and the validation item adds 3 from "ab" and "c", 11 in all.
  EXPECT_EQ(m.recipe_chars_reused, 2u + 6u + 3u);
  // The total runs over the whole library, not just this project. The maximum plus 5 would wrap to
  // 4 in 32 bits, so the sum stops at the maximum.
  EXPECT_EQ(m.total_integrations, std::numeric_limits<std::uint32_t>::max());
  EXPECT_TRUE(m.note.starts_with("Characters of recipe text"));
}

}  // namespace
}  // namespace zelvador

namespace zelvador {
namespace {

TEST(LibraryContracts, StemsAndTheLibraryOfContractNames) {
  // The stem is trimmed, lower-cased and freed of a closing Contract or Contracts, then of one
  // final "s". No real singular is formed, so "Inventories" gives "inventorie", and a name that is
  // only "Contract" leaves an empty stem.
  const std::pair<const char*, const char*> stems[] = {
      {"InventoryContract", "inventory"}, {"Inventory", "inventory"}, {"Items", "item"}, {"item", "item"},
      {"Contract", ""}, {"Inventories", "inventorie"}, {" ShopContracts ", "shop"}};
  for (const auto& [name, stem] : stems) EXPECT_EQ(library::contract_stem(name), stem) << name;

  EXPECT_TRUE(library::aggregate_contracts({}).empty());
  std::vector<library::ReusableSystem> all(4);
  // The fourth record has the highest version but no contracts, so its 9 must not show up in any
  // entry.
  const std::uint32_t versions[] = {1, 4, 2, 9};
  for (std::size_t i = 0; i < all.size(); ++i) all[i].version = versions[i];
  all[0].contracts = {"Bank", "Trade", "trade"};
  all[0].system_type = library::SystemType::Shop;
  all[1].contracts = {"Trade"};
  all[1].system_type = library::SystemType::Inventory;
  all[2].contracts = {"Bank", "Trade"};
  all[2].system_type = library::SystemType::Shop;
  const auto entries = library::aggregate_contracts(all);
  ASSERT_EQ(entries.size(), 2u);
  // "trade" joins "Trade" under the first spelling, and both mentions in the first record count: 2
  // + 1 + 1 makes 4. The highest version among the records that name it is also 4. Shop is listed
  // once although two records have it.
  EXPECT_EQ(entries[0], (library::ContractLibraryEntry{"Trade", {library::SystemType::Shop, library::SystemType::Inventory}, 4, 4}));
  // Bank is named by two records with versions 1 and 2. It comes after Trade although it is first
  // both in the input and in the alphabet, so entries are not ordered by name.
  EXPECT_EQ(entries[1], (library::ContractLibraryEntry{"Bank", {library::SystemType::Shop}, 2, 2}));
}

}  // namespace
}  // namespace zelvador
