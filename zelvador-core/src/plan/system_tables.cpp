// The planner's fixed knowledge of systems: the label of every kind, the
// idea-text triggers that plan them, and which kind needs which.
#include "plan/tables.hpp"

namespace zelvador::gameplan::tables {

using K = SystemKind;
using P = Priority;

// The entries carry no key, so a label is found by its position alone: one inserted or removed in
// the middle shifts every label after it. Some labels differ from the enumerator's name, such as
// "Interface" for Ui and "Companions" for Pets.
const std::vector<std::string_view>& system_labels() {
  static const std::vector<std::string_view> labels = {
      "Player movement", "Interaction", "Combat",      "Inventory",  "Equipment", "Progression", "Currency",
      "Saving",          "Quests",      "NPC behaviour", "Enemies",  "Bosses",    "Interface",   "Shop",
      "Crafting",        "Matchmaking", "World",       "Rewards",    "Monetisation", "Tutorial", "Core mechanic",
      "Navigation",      "World events", "Objectives", "Stealth",    "Building",  "Trading",     "Companions",
      "Rebirth",         "Feedback"};
  return labels;
}

// A row can plan several systems, each with its own priority and the sentence that explains it,
// and one word can stand in several rows. "upgrade" is in two: one gives Progression and
// Equipment, the other Saving, so it leads to three systems. Movement, Interaction, Ui and
// Tutorial have no words and no genre, only their last flag set, because they do not depend on the
// idea.
const std::vector<TriggerRow>& system_triggers() {
  static const std::vector<TriggerRow> rows = {
      {{}, {}, {}, false, true,
       {{K::PlayerMovement, P::Core, "Every player needs to move before anything else works."}}},
      {{}, {}, {}, false, true, {{K::Interaction, P::Core, "The player has to be able to act on the world."}}},
      {{}, {}, {}, false, true, {{K::Ui, P::Core, "The player needs to see what they have and what to do."}}},
      {{"collect"}, {"collect", "backpack"}, {}, false, false,
       {{K::Inventory, P::Core, "The loop collects things, so they need somewhere to go."}}},
      {{"sell"}, {"sell", "coin", "currency"}, {}, false, false,
       {{K::Currency, P::Core, "The loop converts what is collected into something to spend."},
        {K::Shop, P::Important, "Currency needs somewhere to be spent."}}},
      {{"upgrade"}, {"upgrade", "stronger"}, {}, false, false,
       {{K::Progression, P::Core, "The loop's payoff is getting better at it."},
        {K::Equipment, P::Important, "Upgrades need something to be attached to."}}},
      {{"unlock", "deeper"}, {"unlock", "biome", "zone"}, {}, false, false,
       {{K::World, P::Important, "The loop opens new places, so the world has layers."}}},
      {{"upgrade"}, {"save", "progress"}, {}, false, false,
       {{K::Saving, P::Core, "Progress that disappears on leaving is not progress."}}},
      {{}, {"enemy", "enemies", "monster", "fight", "combat"}, Genre::Fighting, false, false,
       {{K::Combat, P::Core, "The idea describes fighting."},
        {K::Enemies, P::Important, "Combat needs something to fight."}}},
      {{}, {"boss"}, {}, false, false, {{K::Bosses, P::Later, "A boss is content on top of working combat."}}},
      {{}, {"quest", "mission"}, Genre::Rpg, false, false,
       {{K::Quests, P::Important, "The idea points the player at objectives."}}},
      {{}, {"craft"}, Genre::Survival, false, false,
       {{K::Crafting, P::Important, "The idea turns materials into things."}}},
      {{}, {"npc", "villager", "shopkeeper"}, {}, false, false,
       {{K::NpcAi, P::Later, "Characters that behave are content, not the loop."}}},
      {{}, {"match", "round"}, {}, true, false,
       {{K::Matchmaking, P::Later, "Competitive play eventually needs players grouped deliberately."}}},
      {{}, {"gamepass", "game pass", "robux"}, {}, false, false,
       {{K::Monetization, P::Later, "Mentioned, but it should not shape the first version."}}},
      // Asked for in the idea, so the plan has them.
      {{}, {"rebirth", "rebirths", "prestige"}, {}, false, false,
       {{K::Rebirth, P::Later, "The idea asks for rebirths, which mean something once there is progress to reset."}}},
      {{}, {"trade", "trading", "trades"}, {}, false, false,
       {{K::Trading, P::Later, "The idea asks for trading, which needs items worth having first."}}},
      {{}, {"reward", "daily"}, {}, false, false,
       {{K::Rewards, P::Later, "Retention rewards come after the loop is worth returning to."}}},
      {{}, {}, {}, false, true,
       {{K::Tutorial, P::Important, "A first-time player needs to reach the loop without guessing."}}},
  };
  // No row plans CoreMechanic, Navigation, WorldEvents, Objectives, Stealth, Building, Pets or
  // Feedback, although the dependency table below names each of them. A rule that relies on one of
  // these being planned cannot count on this table for it.
  return rows;
}

// Each row reads as: the first kind needs the second, for the reason given. Only direct needs are
// listed, and longer ones follow by chaining: Navigation needs World, World needs Progression,
// Progression needs Currency, and Currency needs Inventory. The rows form no cycle, and a new one
// has to keep it so for any order built from them to exist. Saving has five rows, one for each
// thing worth keeping.
const std::vector<DependencyRow>& system_dependencies() {
  static const std::vector<DependencyRow> rows = {
      {K::Currency, K::Inventory, "What is sold has to have been held first."},
      {K::Shop, K::Currency, "A shop with nothing to spend is a menu."},
      {K::Progression, K::Currency, "Upgrades are paid for."},
      {K::Equipment, K::Progression, "An upgrade attaches to something the player carries."},
      {K::Crafting, K::Inventory, "Recipes consume what the player is holding."},
      {K::Trading, K::Inventory, "There has to be something to trade."},
      {K::Saving, K::Inventory, "What the player kept is what gets saved."},
      {K::Saving, K::Currency, "Money that resets on rejoin is not money."},
      {K::Saving, K::Progression, "Progress that resets is not progress."},
      {K::Saving, K::Building, "What the player built has to still be there."},
      {K::Saving, K::Pets, "A companion raised over time cannot start again each session."},
      {K::Combat, K::Enemies, "Combat needs something on the other side."},
      {K::Bosses, K::Combat, "A boss is combat with a bigger health bar."},
      {K::Quests, K::Objectives, "A quest is an objective with a giver attached."},
      {K::World, K::Progression, "New places open because the player got stronger."},
      {K::Rebirth, K::Progression, "There has to be progress before resetting it means anything."},
      {K::Monetization, K::Shop, "Paid extras sit next to what is bought with earned currency."},
      {K::Stealth, K::NpcAi, "Being unseen needs something that could have seen you."},
      {K::CoreMechanic, K::Interaction, "The main action is something the player performs on the world."},
      {K::Feedback, K::Ui, "Telling the player something happened uses the interface."},
      {K::Navigation, K::World, "There has to be somewhere to navigate."},
      {K::WorldEvents, K::World, "Something has to be there for the world to change."},
      {K::Matchmaking, K::World, "Players are grouped into somewhere."},
  };
  // A needed kind is not planned by the same trigger as the kind that needs it. "upgrade" plans
  // Progression, which needs Currency, but Currency comes from the row for "sell", "coin" and
  // "currency". PlayerMovement, Rewards and Tutorial appear in no row, so they neither need
  // another system nor are needed by one.
  return rows;
}

}  // namespace zelvador::gameplan::tables

namespace zelvador::gameplan {

// The enumerator's value is the index, so the labels have to follow the order of Authority, and
// the value has to be 0, 1 or 2 because the array access is unchecked. A new enumerator needs its
// label here in the same change. The returned view points at a string literal and stays valid for
// the whole run.
std::string_view label(Authority authority) {
  static constexpr std::string_view labels[] = {"Client", "Server", "Client asks, server decides"};
  return labels[static_cast<std::size_t>(authority)];
}

}  // namespace zelvador::gameplan
