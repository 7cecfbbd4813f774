// The genres an idea is read as: display name, keywords, and the fallback
// fantasy, session length and camera of each.
#include "plan/tables.hpp"

namespace zelvador::gameplan::tables {

const std::vector<GenreRow>& genres() {
  static const std::vector<GenreRow> rows = {
      {Genre::Rpg, "RPG", {"rpg", "quest", "level up", "skill tree", "class", "adventure party", "loot"},
       "Grow from nobody into someone the world reacts to.", "Longer sessions, 15 minutes and up",
       "Third person, default Roblox"},
      {Genre::Simulator, "Simulator",
       {"simulator", "simulateur", "grind", "collect", "mining", "mine", "farm", "pet", "clicker"},
       "Turn steady effort into visible, escalating power.", "Short repeatable sessions, progress kept between them",
       "Third person, default Roblox"},
      {Genre::Tycoon, "Tycoon", {"tycoon", "factory", "business", "dropper", "conveyor", "empire"},
       "Watch something you built run itself, and make it bigger.",
       "Short repeatable sessions, progress kept between them", "Third person, pulled back"},
      {Genre::Adventure, "Adventure", {"adventure", "explore", "exploration", "story", "journey", "dungeon"},
       "Go somewhere new and find out what is there.", "Longer sessions, 15 minutes and up",
       "Third person, default Roblox"},
      {Genre::Horror, "Horror", {"horror", "scary", "monster", "survive the night", "creepy", "haunted"},
       "Survive something that is hunting you.", "One focused run of 5 to 15 minutes", "Third person, close"},
      {Genre::Survival, "Survival", {"survival", "survive", "hunger", "craft", "shelter", "wilderness"},
       "Stay alive long enough to be comfortable, then push further.", "Longer sessions, 15 minutes and up",
       "Third person, default Roblox"},
      {Genre::Obby, "Obby", {"obby", "obstacle", "parkour", "jump", "checkpoint", "tower"},
       "Beat the bit that kept killing you.", "Short bursts, a few minutes at a time",
       "Third person, wide enough to judge jumps"},
      {Genre::Fighting, "Fighting", {"fighting", "fight", "pvp", "combat", "battle", "arena", "duel"},
       "Out-play the person in front of you.", "Short bursts, a few minutes at a time", "Third person, close"},
      {Genre::Strategy, "Strategy", {"strategy", "tower defense", "td", "base building", "command", "tactics"},
       "Out-think the problem before it arrives.", "One focused run of 5 to 15 minutes", "Third person, pulled back"},
      {Genre::Other, "Other", {}, "Do the thing the game is about, and get better at it.", "Short repeatable sessions",
       "Third person, default Roblox"},
  };
  return rows;
}

}  // namespace zelvador::gameplan::tables
