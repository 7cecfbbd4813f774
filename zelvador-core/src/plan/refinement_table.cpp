// The fixed texts of the concept pass, the scope check and the context block.
#include "plan/refinement.hpp"
#include "plan/refinement_tables.hpp"

namespace zelvador::gameplan {

// The adjacent literals join with nothing between them, so each prompt line has to end in its own
// \n or two lines run together in what the model reads. The four keys match the parts of
// ConceptReply: role is player_role, fantasy is core_fantasy, and verbs and novelty keep their
// names. A key renamed here has to be renamed in the parser too.
const std::string_view kConceptPrompt =
    "\n"
    "<game_concept_request/>\n"
    "You are reading one sentence about a Roblox game and naming what the player actually does. Answer\n"
    "with a single <game_concept> block and nothing else.\n"
    "\n"
    "<game_concept>\n"
    "role: who the player is, in the game's own words\n"
    "fantasy: what the player is buying into, one sentence\n"
    "verbs: the things the player does, most central first, separated by commas\n"
    "novelty: what is distinctive about this idea, one line, or omit if nothing is\n"
    "</game_concept>\n"
    "\n"
    "Rules:\n"
    "- Every line is optional. Omit anything the sentence does not support rather than inventing it: an\n"
    "  omitted line keeps Quorvane's own reading, and a wrong one replaces it.\n"
    "- Verbs are single words or two-word phrases describing actions: mine, repair, escape, take a quest.\n"
    "- Do not add mechanics the sentence does not mention. No pets, shops, rebirths or trading unless they\n"
    "  are in the sentence.\n"
    "- Keep every line under 200 characters. Do not add fields. Do not explain.\n";

// Six keys for the six optional fields of GamePlanReply: goal is long_term_goal and loop is
// loop_labels. The loop line names the arrow as its separator, so the arrow and the parser's idea
// of a separator have to change together.
const std::string_view kPlanPrompt =
    "\n"
    "<game_plan_request/>\n"
    "You are improving the pitch and the core loop of a planned Roblox game. Answer with a single\n"
    "<game_plan> block and nothing else.\n"
    "\n"
    "<game_plan>\n"
    "name: the game's name, under 80 characters\n"
    "pitch: the game in one sentence, as a player would hear it\n"
    "fantasy: what the player is buying into, one sentence\n"
    "goal: what the player works towards over many sessions\n"
    "style: the visual style, in a few words\n"
    "loop: three to six short beats of the core loop, separated by \u2192\n"
    "</game_plan>\n"
    "\n"
    "Rules:\n"
    "- Every line is optional. Omit what you would not change: an omitted line keeps the plan as it is.\n"
    "- Keep to the idea above. Do not add mechanics it does not mention.\n"
    "- Keep every line under 200 characters. Do not add fields. Do not explain.\n";

const std::string_view kConceptWhy =
    "Quorvane could not find a familiar action in your idea, so a model may read it better than the keyword "
    "matcher did.";

namespace tables {

// The rows may share words: "trading" and "trade" stand in both of the first two. By the rule
// beside ScopeArea, "add trading" therefore touches two areas and gathers three sentences, while
// "add a pet" touches one area and gathers two. Words are written in lower case because the
// request is lower-cased before the search. The last row sets needs_player, since a bare "20" or
// "50" says nothing about player count by itself.
const std::vector<ScopeArea>& scope_areas() {
  static const std::vector<ScopeArea> rows = {
      {{"pvp", "raid", "trading", "trade", "guild", "clan", "party", "multiplayer", "co-op", "coop"},
       {"Networking: the server has to referee interactions between players",
        "Architecture: player-to-player state is not the same as per-player state"}},
      {{"trading", "trade", "inventory sharing", "leaderboard", "economy", "market"},
       {"Saved data: what is stored, and what happens when two players change it at once"}},
      {{"pet", "crafting", "quest", "boss", "combat", "housing", "vehicle", "minigame"},
       {"Scope: this is a system, not a setting", "Interface: a new system usually needs somewhere to be seen"}},
      {{"20", "30", "50"}, {"Performance: more players in one place changes the budget for everything"}, true},
  };
  return rows;
}

// The rows fill ScopeVerdicts by position: changes_plan, after_first_version, fits,
// fits_touching_loop. Swapping two still compiles and pairs a verdict with the wrong text. The
// last two share a recommendation and differ only in the reason.
const ScopeVerdicts& scope_verdicts() {
  static const ScopeVerdicts v = {
      {"Worth doing, but it changes the plan",
       "It touches the core loop, so the first playable and the roadmap would move with it."},
      {"After the first version",
       "It does not change the core loop, and adding it now delays the moment the loop can be played."},
      {"Fits the current plan", "It does not change how the loop works or who owns what."},
      // A change may name a loop step and still fit: the reason must not deny it.
      {"Fits the current plan", "It touches the core loop, but nothing else in the plan has to move."},
  };
  return v;
}

// Found by position, so a new multiplayer type needs its label at the same place in this list.
const std::vector<std::string_view>& context_multiplayer_labels() {
  static const std::vector<std::string_view> labels = {"Solo", "Shared server", "Co-operative", "Competitive",
                                                       "Not decided"};
  return labels;
}

}  // namespace tables
}  // namespace zelvador::gameplan
