// The keywords of idea reading besides the genres: who plays together, how
// the game makes money, and the words a project name leaves out.
#include "plan/tables.hpp"

namespace zelvador::gameplan::tables {

// The table is a function-local static: it is built once, on the first call, and the returned
// reference stays valid for the rest of the program, so callers need not copy it. Several
// spellings share one row because they mean the same type.
const std::vector<MultiplayerGroup>& multiplayer_groups() {
  static const std::vector<MultiplayerGroup> rows = {
      {{"pvp", "versus", "compete", "competitive", "leaderboard race", "fight other players"},
       MultiplayerType::Competitive},
      {{"co-op", "coop", "cooperative", "together", "with friends", "team up"}, MultiplayerType::Cooperative},
      {{"solo", "single player", "singleplayer", "alone", "by yourself"}, MultiplayerType::Solo},
      {{"multiplayer", "other players", "server", "lobby"}, MultiplayerType::Shared},
  };
  return rows;
}

// A label may stand in more than one row. An idea that contains both "gamepass" and "game pass"
// matches two rows with the label "Game passes", so a caller that lists labels has to expect
// repeats.
const std::vector<MonetizationRow>& monetization() {
  static const std::vector<MonetizationRow> rows = {
      {"gamepass", "Game passes"},   {"game pass", "Game passes"},       {"robux", "Robux purchases"},
      {"battle pass", "Battle pass"}, {"premium", "Premium benefits"}, {"developer product", "Developer products"},
  };
  return rows;
}

// The words are lowercase English and French, so an exact comparison needs lower-cased text. The
// views point at string literals and therefore cannot dangle.
const std::vector<std::string_view>& name_stop_words() {
  static const std::vector<std::string_view> words = {
      "create", "make",    "build",  "a",        "an",      "the",     "roblox", "game",         "where",
      "players", "player", "you",    "your",     "with",    "and",     "that",   "this",         "for",
      "into",   "their",   "them",   "they",     "explores", "explore", "mines",  "sells",        "sell",
      "buys",   "collects", "collect", "upgrades", "upgrade", "fights", "fight",  "builds",       "runs",
      "run",    "goes",    "gets",   "can",      "must",    "about",   "increasingly", "more",  "then",
      "while",  "from",    "have",   "has",      "jeu",     "un",      "une",    "des",          "les",
      "qui",    "avec",    "dans",   "pour"};
  return words;
}

}  // namespace zelvador::gameplan::tables
