/*
 * Seeds each registry with random bytes and counts teams under a lock.
 */
#include "team/registry.hpp"

#include <cstring>

#include "util.hpp"

namespace zelvador::team {

TeamRegistry::TeamRegistry() {
  const std::string bytes = util::random_bytes(sizeof(seed_));
  // The string must hold at least sizeof(seed_) bytes.
  std::memcpy(&seed_, bytes.data(), sizeof(seed_));
}

// The count may be outdated once returned.
std::size_t TeamRegistry::size() const {
  std::lock_guard lock(mutex_);
  return teams_.size();
}

}  // namespace zelvador::team
