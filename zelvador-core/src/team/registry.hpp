// The agent teams of the open projects: one coordinator per project id,
// behind one lock, made when a project's team is first used.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zelvador::team {

class TeamCoordinator;  // built by the agent team

class TeamRegistry {
 public:
  // An empty registry with a fresh random hash seed.
  TeamRegistry();
  std::size_t size() const;
  std::uint64_t seed() const { return seed_; }

 private:
  std::uint64_t seed_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TeamCoordinator>> teams_;
};

}  // namespace zelvador::team
