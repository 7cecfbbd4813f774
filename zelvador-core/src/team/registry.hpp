// The agent teams of the open projects: one coordinator per project id,
// behind one lock, loaded from its file when a project's team is first used.
// Included through team.hpp.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "guarded.hpp"
#include "team/records.hpp"

namespace zelvador::team {

class TeamRegistry {
 public:
  using Map = std::map<std::string, TeamCoordinator, std::less<>>;
  using Lock = Guarded<Map>::Lock;

  // The map, or nothing once a holder left by an exception ("team registry poisoned").
  std::optional<Lock> lock() { return teams_.lock(); }
  bool poisoned() { return teams_.poisoned(); }

 private:
  Guarded<Map> teams_;
};

}  // namespace zelvador::team
