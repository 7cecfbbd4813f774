// Evidence words that name a loop step better than the verb's own label.
#include "plan/verb.hpp"

namespace zelvador::gameplan {

const std::vector<EvidencePhrase>& evidence_phrases() {
  static const std::vector<EvidencePhrase> rows = {
      {"deeper", "Go deeper"},         {"biome", "Open a new biome"},      {"new area", "Open a new area"},
      {"next zone", "Open the next zone"}, {"tier", "Reach the next tier"}, {"loot", "Loot"},
      {"raid", "Raid"},                {"extraction", "Extract"},          {"get away", "Get away"},
      {"bring it home", "Bring it home"}, {"bring home", "Bring it home"}, {"heist", "Pull the heist"},
      {"vents", "Crawl the vents"},    {"malfunction", "Find the fault"},  {"speedrun", "Race the clock"},
      {"parkour", "Make the jump"},
  };
  return rows;
}

}  // namespace zelvador::gameplan
