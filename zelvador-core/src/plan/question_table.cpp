// The clarifying questions: what each asks, its choices, what an answer
// changes in the intent, and why it is worth asking.
#include "plan/tables.hpp"

namespace zelvador::gameplan::tables {

// Builds the clarifying questions once, on the first call, and returns the same constant table
// from then on. A multiplayer choice carries the MultiplayerType to set; persistence and combat
// choices carry std::nullopt there and a constraint sentence instead. The option ids are compared
// exactly when an answer is applied, so renaming one makes answers with the old id change nothing.
// The "yes" sentence of persistence is the same text as kProgressKept in planning.hpp; change the
// two together.
const std::vector<QuestionRow>& questions() {
  static const std::vector<QuestionRow> rows = {
      {"multiplayer",
       "Do players share the world with each other?",
       {{"solo", "Each player has their own space", MultiplayerType::Solo, ""},
        {"shared", "Same server, mostly doing their own thing", MultiplayerType::Shared, ""},
        {"coop", "Playing together on purpose", MultiplayerType::Cooperative, ""},
        {"pvp", "Competing against each other", MultiplayerType::Competitive, ""}},
       "architecture",
       "This decides how much the server has to referee, and it is the hardest thing to change later."},
      {"persistence",
       "Should players keep their progress after they leave?",
       {{"yes", "Yes, it should be there when they come back", std::nullopt,
         "Progress must survive leaving and rejoining"},
        {"no", "No, every session starts fresh", std::nullopt, "Every session starts fresh; nothing is saved"}},
       "architecture",
       "Saving adds a data layer and changes what the server has to own."},
      {"combat",
       "Is there anything dangerous while playing?",
       {{"none", "No, it is peaceful", std::nullopt, "Nothing threatens the player"},
        {"hazards", "Hazards, but nothing that fights back", std::nullopt,
         "There are hazards, but nothing that fights back"},
        {"enemies", "Yes, enemies that fight back", std::nullopt, "There are enemies that fight back"}},
       "scope",
       "Enemies bring combat, damage and death with them, or none of it."},
  };
  // The rows have static storage, so references into them stay valid after the call.
  return rows;
}

}  // namespace zelvador::gameplan::tables
