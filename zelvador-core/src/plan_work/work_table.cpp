// The fixed texts of the work plan, the team check and the place reading.
#include "plan_work/work_tables.hpp"

namespace zelvador::gameplan::tables {

using K = SystemKind;

// Each function here builds its object once, on the first call, and returns that same one
// afterwards; C++ makes threads that race for the first call wait. The views point at literals, so
// texts copied out stay valid for the whole run.
const ItemText& contracts_item() {
  // Filled by position: title, purpose, input, expected_output, definition_of_done. A literal left
  // out still compiles and moves the later texts one field up: without the third one, "Each remote
  // names..." would land in expected_output.
  static const ItemText t = {
      "Agree the server contracts",
      "Every later task builds against these, so changing them afterwards means changing everything that used them.",
      "", "", "Each remote names what the server validates before it acts."};
  return t;
}

const ItemText& screens_item() {
  static const ItemText t = {"Build the first playable's screens", "The player cannot act on what they cannot see.",
                             "", "", "Readable on a phone, and nothing the player needs is more than one tap away."};
  return t;
}

const ItemText& assets_item() {
  static const ItemText t = {"Design the 3D assets the loop needs",
                             "The player has to be able to tell at a glance what a thing is and what it is worth.",
                             "The Asset Bank, searched first \u2014 nothing is made twice.", "",
                             "Each asset reads correctly at the distance the player sees it from."};
  return t;
}

const ItemText& content_item() {
  static const ItemText t = {"Author the first content pass",
                             "A working system with one of everything in it is a demo, not a loop worth repeating.",
                             "", "", "Adding the next one is editing a table, not writing a script."};
  return t;
}

const ItemText& sequencing_item() {
  static const ItemText t = {"Sequence the work and keep it unblocked", "", "The task list and its dependencies.",
                             "An order, and a re-order whenever something turns out to be harder than it looked.",
                             "No task is waiting on something that is already finished."};
  return t;
}

const ItemText& check_item() {
  static const ItemText t = {"Check the first playable end to end", "The loop working in pieces is not the loop working.",
                             "", "A pass or a list of what is not true yet.", ""};
  return t;
}

// `when` lists alternatives but `system` is a single kind: a game with Shop and no Progression
// still matches the upgrade panel, whose system is Progression all the same.
const std::vector<ScreenRow>& screen_rows() {
  // Unlike the plain text structs, the vectors allocate on the first call and are destroyed at
  // exit, so a static destructor cannot count on them.
  static const std::vector<ScreenRow> rows = {
      {{K::Inventory},
       "Carry readout",
       "The player has to know how full they are before it costs them a trip.",
       {"How much is carried and how much fits", "That it is filling up, before it is full"},
       K::Inventory},
      {{K::Currency},
       "Currency readout",
       "What the player has to spend, visible without opening anything.",
       {"The current amount", "That it just changed, when it does"},
       K::Currency},
      {{K::Progression, K::Shop},
       "Upgrade panel",
       "Somewhere to turn what was earned into something that lasts.",
       {"What the next upgrade does, in the player's terms", "Whether it is affordable yet"},
       K::Progression},
      {{K::Objectives},
       "Current objective",
       "A player who does not know what to do next stops playing.",
       {"What to do now", "Where it is"},
       K::Objectives},
  };
  return rows;
}

const AssetTexts& asset_texts() {
  // The order is tool_function, place_name, market_name, market_function. The two names have one
  // type, so swapping them compiles and mislabels both places.
  static const AssetTexts t = {"Has to show its tier at gameplay distance, so an upgrade is visible before it is read.",
                               "The place the loop happens in", "The place the player sells or spends",
                               "Has to be findable from where the player collects, without a marker."};
  return t;
}

const MilestoneTexts& milestone_texts() {
  // Shape, fill and prove each take a name and then a goal, the loop only a name, so the fourth
  // text is already fill_name. A goal for the loop needs a new field in the struct first.
  static const MilestoneTexts t = {"Agree the shape",
                                   "Decide what the server owns before anything is built against it.",
                                   "Build the loop",
                                   "Fill it in",
                                   "Enough content that the loop is worth repeating.",
                                   "Prove it",
                                   "Somebody who did not build it plays it once, end to end."};
  return t;
}

const std::vector<std::pair<team::AgentRole, std::string_view>>& need_reasons() {
  using R = team::AgentRole;
  // Nothing rejects a role listed twice, and a role without a row is simply not found.
  static const std::vector<std::pair<R, std::string_view>> rows = {
      {R::Lead, "Keeps the work in an order that does not block itself."},
      {R::Architecture, "Decides what the server owns, before anything depends on it."},
      {R::Gameplay, "Builds the systems the loop runs on."},
      {R::Ui, "Builds the screens the first playable needs."},
      {R::Qa, "Checks the first playable against its definition of done."},
      {R::Asset3dDesigner, "Designs the 3D assets that are not already in the library."},
  };
  return rows;
}

const std::vector<TeamRule>& team_rules() {
  // The {} marks set how many values a detail takes: one, two, one; in the second, the task comes
  // before the role. A row carries no identifier, so code pairing it with a check can only go by
  // position or wording.
  static const std::vector<TeamRule> rows = {
      {"Every assembled agent has at least one task requiring its role",
       "{} would be assembled with no task that needs it."},
      {"Every task has somebody who can do it", "{} needs a {} and none is being assembled."},
      {"Every dependency points at work that exists", "{} waits on something that is not in the plan."},
  };
  return rows;
}

const std::vector<std::pair<std::string_view, std::string_view>>& script_keywords() {
  // The keywords are lowercase, so a case-sensitive search misses "ShopService" unless the name is
  // lowered first. Several rows can share a label: "playerdatasave" contains both "data" and
  // "save", which give the same one twice.
  static const std::vector<std::pair<std::string_view, std::string_view>> rows = {
      {"inventory", "Inventory"}, {"combat", "Combat"},   {"quest", "Quests"},
      {"shop", "Shop"},           {"data", "Keeping player progress"},
      {"save", "Keeping player progress"},                {"currency", "Currency"},
      {"coin", "Currency"},       {"enemy", "Enemies"},  {"boss", "Bosses"},
      {"craft", "Crafting"},      {"pet", "Pets"},       {"mine", "Mining"},
      // "mine" is never inside "Mining…", the usual name of a mining game's scripts.
      {"mining", "Mining"},
  };
  return rows;
}

}  // namespace zelvador::gameplan::tables
