// The foundation of a new game: decisions per planned system, their order
// and counts, the genre's starting set, the layout against the place, and
// the user's override.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/library.hpp"

namespace zelvador {
namespace {

using gameplan::SystemKind;
using library::Disposition;
using library::ReusableSystem;
using library::SystemStatus;
using library::SystemType;

// Builds the smallest plan these tests need: each pair becomes one planned system with its other
// fields empty, and first_playable names the kinds wanted at once. A kind that is planned but left
// out of that list comes back as Defer. The target is "pc", so a library system that lists only
// "mobile" counts as needing adaptation.
gameplan::GamePlan plan_with(std::vector<std::pair<SystemKind, std::string>> systems,
                             std::vector<SystemKind> first_playable, gameplan::Genre genre = gameplan::Genre::Other) {
  gameplan::GamePlan p;
  p.intent.genre = genre;
  p.intent.target_platform = "pc";
  // The braces fill the planned system by position, so a field added or moved in that struct would
  // shift these values.
  for (auto& [kind, label] : systems) p.systems.systems.push_back({kind, label, {}, {}, "", {}});
  p.first_playable.systems = std::move(first_playable);
  return p;
}

// One string serves as id and name, so a test can recognise the chosen record by its name. Usage
// and version have defaults because they matter only to ranking and to the wording of the reason.
ReusableSystem library_system(std::string id, SystemType type, SystemStatus status, std::uint32_t usage = 0,
                              std::uint32_t version = 1) {
  ReusableSystem s;
  // The id is copied before the next line moves the string away; in the other order it would be
  // read from a moved-from string.
  s.id = id;
  s.name = std::move(id);
  // The engine has to be this one for a record to fit; any other is rejected, as the "unity"
  // record below shows.
  s.engine = "roblox_studio";
  s.system_type = type;
  s.status = status;
  s.usage_count = usage;
  s.version = version;
  s.recipe.responsibilities = {"does its job"};
  return s;
}

// Returns a reference into the plan's items, so the plan must outlive its use; a temporary plan is
// good only until the end of the same full expression. A missing kind throws and so fails the
// test, instead of handing back some other item.
const library::FoundationItem& item_of(const library::FoundationPlan& p, SystemKind kind) {
  for (const auto& i : p.items)
    if (i.kind == kind) return i;
  throw std::runtime_error("no item of that kind");
}

// Fixes the project id and passes an empty last argument, which leaves the plan and the library as
// the only things that vary between calls.
library::FoundationPlan scope(const gameplan::GamePlan& plan, const std::vector<ReusableSystem>& all) {
  return library::bootstrap::first_playable_scope("p1", plan, all, {});
}

TEST(LibraryBootstrap, DecisionsForEachPlannedSystem) {
  // Neither kind is in the first playable, so both are deferred. Deferred systems are not counted
  // as work: the headline says 0 to build although two systems are planned.
  const auto nothing_first = scope(plan_with({{SystemKind::Combat, "Combat"}, {SystemKind::Shop, "Shop"}}, {}), {});
  EXPECT_EQ(nothing_first.deferred, 2u);
  EXPECT_EQ(nothing_first.headline, "Nothing in your library fits this game yet — 0 system(s) to build.");
  EXPECT_EQ(nothing_first.items[0].reason, "The first playable does not need combat yet.");

  // Combat is now in the first playable, and this plan serves the rest of the test, so every later
  // difference comes from the library alone.
  const auto plan = plan_with({{SystemKind::Combat, "Combat"}}, {SystemKind::Combat});
  const auto fresh = scope(plan, {});
  EXPECT_EQ(fresh.items[0].disposition, Disposition::CreateNew);
  EXPECT_EQ(fresh.items[0].reason, "Nothing in your library does combat.");

  // Both records have the right type but a status that rules them out. Each is listed with its own
  // cause, while the item's reason quotes just the first of them.
  const auto superseded = scope(plan, {library_system("Old blade", SystemType::Combat, SystemStatus::Deprecated),
                                       library_system("Sketch", SystemType::Combat, SystemStatus::Draft)});
  EXPECT_EQ(superseded.items[0].disposition, Disposition::CreateNew);
  EXPECT_EQ(superseded.items[0].rejected,
            (std::vector<std::string>{"Old blade — superseded", "Sketch — never validated"}));
  EXPECT_EQ(superseded.items[0].reason, "Nothing in your library fits: Old blade — superseded.");

  // The status is good here, so the engine alone causes the rejection.
  ReusableSystem unity = library_system("Port", SystemType::Combat, SystemStatus::Validated);
  unity.engine = "unity";
  EXPECT_EQ(scope(plan, {unity}).items[0].rejected.at(0),
            "Port — This system was built for unity and the project is roblox_studio.");

  // Compatible first, then more used, then newer; the losers are not rejected.
  struct Case {
    std::vector<ReusableSystem> library;
    const char* chosen;
  };
  // In the first row B wins with 3 uses against 1 although A is listed first. In the second the
  // uses tie at 2 and version 5 beats 4. In the third everything ties and A is kept, which is
  // first both in the list and by name.
  const Case cases[] = {
      {{library_system("A", SystemType::Combat, SystemStatus::Validated, 1),
        library_system("B", SystemType::Combat, SystemStatus::Recommended, 3)},
       "B"},
      {{library_system("A", SystemType::Combat, SystemStatus::Validated, 2, 5),
        library_system("B", SystemType::Combat, SystemStatus::Validated, 2, 4)},
       "A"},
      {{library_system("A", SystemType::Combat, SystemStatus::Validated, 2),
        library_system("B", SystemType::Combat, SystemStatus::Validated, 2)},
       "A"},
  };
  for (const auto& c : cases) {
    const auto p = scope(plan, c.library);
    EXPECT_EQ(p.items[0].system_name, c.chosen);
    EXPECT_TRUE(p.items[0].rejected.empty());
  }
  // Nine uses do not help a record that supports only "mobile" when the plan is for "pc". The
  // unused Blade lists no targets, which counts as supporting the plan's target, so compatibility
  // is weighed before use.
  ReusableSystem mobile = library_system("Mobile blade", SystemType::Combat, SystemStatus::Validated, 9);
  mobile.recipe.supported_targets = {"mobile"};
  const auto pick = scope(plan, {mobile, library_system("Blade", SystemType::Combat, SystemStatus::Validated)});
  EXPECT_EQ(pick.items[0].system_name, "Blade");

  // One use gives the singular "1 project", and the capability adds the server-authoritative
  // phrase to the reason.
  ReusableSystem once = library_system("Blade", SystemType::Combat, SystemStatus::Validated, 1);
  once.capabilities = {"SERVER_AUTHORITATIVE"};
  const auto reuse = scope(plan, {once});
  EXPECT_EQ(reuse.items[0].disposition, Disposition::Reuse);
  EXPECT_EQ(reuse.items[0].reason,
            "Blade is validated, used in 1 project, server-authoritative like this project, supports pc. Nothing "
            "conflicts.");
  EXPECT_EQ(reuse.items[0].system_version, 1u);
  EXPECT_EQ(reuse.headline, "1 system(s) from your library, 0 to build.");
  // With no uses and no capability both phrases drop out of the sentence, rather than reading
  // "used in 0 projects".
  EXPECT_EQ(scope(plan, {library_system("Blade", SystemType::Combat, SystemStatus::Validated, 0)}).items[0].reason,
            "Blade is validated, supports pc. Nothing conflicts.");

  // Two things stand in the way: the target is "mobile" and the plan holds no Inventory for the
  // dependency. Neither rejects the record; each becomes one adaptation, and the "supports pc"
  // phrase disappears from the reason.
  ReusableSystem adapt = library_system("Blade", SystemType::Combat, SystemStatus::Validated, 2);
  adapt.recipe.supported_targets = {"mobile"};
  adapt.dependencies = {SystemType::Inventory};
  const auto adapted = scope(plan, {adapt});
  EXPECT_EQ(adapted.items[0].disposition, Disposition::Adapt);
  EXPECT_EQ(adapted.items[0].reason, "Blade is validated, used in 2 projects. Needs: target, dependencies.");
  EXPECT_EQ(adapted.items[0].adaptations.size(), 2u);
}

// The plan lists Shop, Inventory, Combat, Quests, but the items come back grouped by decision.
// Quests needs adapting for its target, Combat has no record and is built, Inventory is reused
// from Bag, and Shop is deferred because the first playable leaves it out.
TEST(LibraryBootstrap, ItemsComeAdaptBuildReuseDefer) {
  ReusableSystem bag = library_system("Bag", SystemType::Inventory, SystemStatus::Validated);
  ReusableSystem quest = library_system("Quest log", SystemType::Quests, SystemStatus::Validated);
  quest.recipe.supported_targets = {"mobile"};
  const auto p = scope(plan_with({{SystemKind::Shop, "Shop"}, {SystemKind::Inventory, "Inventory"},
                                  {SystemKind::Combat, "Combat"}, {SystemKind::Quests, "Quests"}},
                                 {SystemKind::Inventory, SystemKind::Combat, SystemKind::Quests}),
                       {bag, quest});
  std::vector<Disposition> order;
  for (const auto& i : p.items) order.push_back(i.disposition);
  EXPECT_EQ(order, (std::vector<Disposition>{Disposition::Adapt, Disposition::CreateNew, Disposition::Reuse,
                                             Disposition::Defer}));
  // Adapted systems count as coming from the library, so 1 reused and 1 adapted make the 2 in the
  // headline.
  EXPECT_EQ(p.headline, "2 system(s) from your library, 1 to build.");
  EXPECT_EQ(std::tuple(p.reused, p.adapted, p.created, p.deferred), std::tuple(1u, 1u, 1u, 1u));
}

TEST(LibraryBootstrap, GenreTemplateIsNarrowedToThePlan) {
  using gameplan::Genre;
  struct Case {
    Genre genre;
    std::vector<std::pair<SystemKind, std::string>> systems;
    std::optional<std::vector<SystemType>> baseline;
  };
  // A planned kind can keep more than one type or a differently named one: Saving keeps PlayerData
  // and Saving for an Rpg, and Matchmaking keeps RoundSystem for Fighting. The first two rows
  // yield no foundation at all, not one with an empty list.
  const Case cases[] = {
      {Genre::Obby, {{SystemKind::Saving, "Saving"}}, std::nullopt},
      {Genre::Tycoon, {{SystemKind::Ui, "Ui"}}, std::nullopt},
      {Genre::Rpg, {{SystemKind::Saving, "Saving"}}, std::vector{SystemType::PlayerData, SystemType::Saving}},
      {Genre::Fighting, {{SystemKind::Matchmaking, "Rounds"}, {SystemKind::Ui, "Ui"}},
       std::vector{SystemType::RoundSystem, SystemType::UiFramework}},
  };
  for (const auto& c : cases) {
    const auto t = library::bootstrap::foundation_for_plan(plan_with(c.systems, {}, c.genre));
    // This must stop the test on a mismatch, because the comparison below dereferences the
    // expected baseline whenever a template came back.
    ASSERT_EQ(t.has_value(), c.baseline.has_value());
    if (t) {
      EXPECT_EQ(t->baseline_systems, *c.baseline);
    }
  }
  EXPECT_EQ(library::bootstrap::foundation_templates().size(), 5u);
}

TEST(LibraryBootstrap, LayoutAgainstThePlace) {
  const auto plan = plan_with({}, {});
  struct Case {
    std::vector<std::string> paths;
    bool organised;
    std::size_t missing;
  };
  // The two results follow different rules. "StarterGui.Menu" and
  // "ServerScriptService.Services.Inventory" each fill one of the six missing places.
  // "ServerScriptServiceX" fills none, since a longer name is not the same folder, yet that row
  // still counts as organised. "Workspace.StarterGui" does not count, because the folder sits
  // under another parent.
  const Case cases[] = {
      {{}, false, 6},
      {{"ServerScriptService.Main", "StarterGui.Menu"}, true, 5},
      {{"ServerScriptService.Services.Inventory"}, false, 5},
      {{"ServerScriptServiceX", "StarterPlayerScripts"}, true, 6},
      {{"ReplicatedStorage.SharedStuff", "Workspace.StarterGui"}, false, 6},
  };
  for (const auto& c : cases) {
    const auto b = library::bootstrap::assemble("p1", plan, {}, {}, c.paths);
    EXPECT_EQ(b.already_organised, c.organised);
    EXPECT_EQ(b.missing_structure.size(), c.missing);
  }
  const std::vector<std::string> place{"ServerScriptService.Main", "StarterGui.Menu"};
  const auto b = library::bootstrap::assemble("p1", plan, {}, {}, place);
  EXPECT_EQ(std::ranges::find(b.missing_structure, "StarterGui"), b.missing_structure.end());
  // The structure stays the complete layout even when part of it exists; only the missing list
  // shrinks.
  EXPECT_EQ(b.structure, library::bootstrap::layout());
}

TEST(LibraryBootstrap, OverrideChangesOneItemAndTheCountsFollow) {
  const auto plan = plan_with({{SystemKind::Inventory, "Inventory"}, {SystemKind::Combat, "Combat"}},
                              {SystemKind::Inventory, SystemKind::Combat});
  const std::vector<ReusableSystem> all{library_system("Bag", SystemType::Inventory, SystemStatus::Validated)};
  // The starting point for every override below: Inventory is reused from Bag and Combat is to be
  // built.
  const auto fresh = library::bootstrap::assemble("p1", plan, all, {}, {});

  // Neither override may change anything: Shop has no item in this plan, and Inventory already has
  // the decision Reuse.
  for (auto [kind, disposition] : {std::pair{SystemKind::Shop, Disposition::Defer},
                                   std::pair{SystemKind::Inventory, Disposition::Reuse}}) {
    // The override edits its argument in place, so each case works on its own copy and fresh stays
    // usable for comparison.
    auto same = fresh;
    library::bootstrap::apply_override(same, kind, disposition);
    EXPECT_EQ(same, fresh);
  }

  auto deferred = fresh;
  // Deferring keeps the matched system and its reason and marks the item as overridden, so the
  // library match is not lost.
  library::bootstrap::apply_override(deferred, SystemKind::Inventory, Disposition::Defer);
  const auto& bag = item_of(deferred.plan, SystemKind::Inventory);
  EXPECT_TRUE(bag.overridden);
  EXPECT_EQ(bag.system_name, "Bag");
  EXPECT_EQ(bag.reason, item_of(fresh.plan, SystemKind::Inventory).reason);
  EXPECT_EQ(std::tuple(deferred.plan.reused, deferred.plan.deferred), std::tuple(0u, 1u));
  // The headline follows the counts rather than keeping the library's share.
  EXPECT_EQ(fresh.plan.headline, "1 system(s) from your library, 1 to build.");
  // Bag was the only library system, so with 0 reused the headline changes to its other wording,
  // and the 1 to build is Combat.
  EXPECT_EQ(deferred.plan.headline, "Nothing in your library fits this game yet — 1 system(s) to build.");

  auto built = fresh;
  // Choosing to build cuts the link to the library record: id and version are cleared and the
  // reason is replaced, while the compatibility result stays. Inventory joins Combat, which makes
  // 2 created.
  library::bootstrap::apply_override(built, SystemKind::Inventory, Disposition::CreateNew);
  const auto& mine = item_of(built.plan, SystemKind::Inventory);
  EXPECT_EQ(mine.reason, "You chose to build this rather than reuse.");
  EXPECT_FALSE(mine.system_id);
  EXPECT_FALSE(mine.system_version);
  EXPECT_TRUE(mine.compatibility);
  EXPECT_EQ(built.plan.created, 2u);
}

// When the user says progress must be kept, the foundation builds saving as
// the plan does, though more than five core systems compete for its places.
TEST(LibraryBootstrap, SavingIsBuiltWhenTheUserSaidProgressMustBeKept) {
  // Runs an idea through the real steps up to a generated plan. The answer must be applied before
  // the second sanitize and before the concept model is built, and the model reads the intent
  // before the last line moves it away. No persistence value means the question was not answered.
  const auto plan_for = [](std::string_view idea, std::optional<std::string_view> persistence) {
    gameplan::GameIntent intent = gameplan::GameIntent::sanitize(gameplan::read_idea(idea, "mobile").value());
    if (persistence) gameplan::apply_answer(intent, "persistence", *persistence);
    intent = gameplan::GameIntent::sanitize(std::move(intent));
    auto model = gameplan::GameConceptModel::sanitize(gameplan::concept_model::build(intent.idea, intent.multiplayer));
    return gameplan::loopgen::generate("p1", std::move(intent), std::move(model));
  };
  // The iterator points into the plan passed in, so that plan has to be a named object that
  // outlives it; end() means saving was not planned.
  const auto saving_of = [](const gameplan::GamePlan& plan) {
    return std::ranges::find(plan.systems.systems, SystemKind::Saving, &gameplan::PlannedSystem::kind);
  };
  constexpr const char* kSurvival =
      "A survival game where you fight monsters, craft weapons, build a base, collect loot and level up.";
  const struct {
    std::string idea;
    std::optional<std::string_view> persistence;
  } cases[] = {
      // Said in the idea.
      {std::string(kSurvival) + " Progress is saved.", std::nullopt},
      {"An rpg where you level up, fight enemies, loot dungeons, craft gear, equip it and buy upgrades in a shop; "
       "progress must be kept",
       std::nullopt},
      // Said in the answer to the persistence question.
      {"A pet simulator: collect pets, merge them, sell the extras, buy eggs and rebirth", "yes"},
      {"Tend bees in a meadow and sell the honey to a bear", "yes"},
  };
  for (const auto& c : cases) {
    const gameplan::GamePlan plan = plan_for(c.idea, c.persistence);
    const auto saving = saving_of(plan);
    // Stops before the next line would dereference an end iterator.
    ASSERT_NE(saving, plan.systems.systems.end()) << c.idea;
    EXPECT_EQ(saving->priority, gameplan::Priority::Core) << c.idea;
    EXPECT_LE(plan.first_playable.systems.size(), 5u) << c.idea;
    // The library is empty, so only the first playable decides here: saving must have got one of
    // its at most five places.
    EXPECT_NE(item_of(scope(plan, {}), SystemKind::Saving).disposition, Disposition::Defer) << c.idea;
  }
  // Where nobody said it, the five systems with the fewest dependencies come first, and saving waits.
  const gameplan::GamePlan fresh = plan_for(kSurvival, "no");
  // The same survival idea without the closing sentence, and with the answer "no", still plans
  // saving. It is deferred, not dropped.
  ASSERT_NE(saving_of(fresh), fresh.systems.systems.end());
  EXPECT_EQ(item_of(scope(fresh, {}), SystemKind::Saving).disposition, Disposition::Defer);
}

}  // namespace
}  // namespace zelvador
