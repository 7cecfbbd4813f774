// Versions of library systems: the newer proven system of the same kind,
// with what differs, and the fork of a system as a new draft.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"
#include "library/records.hpp"

namespace zelvador::library {

struct SystemUpdate {
  std::string current_id;
  std::uint32_t current_version = 0;
  std::string newer_id;
  std::string newer_name;
  std::uint32_t newer_version = 0;
  std::vector<std::string> differences;
  bool operator==(const SystemUpdate&) const = default;
};
constexpr auto codec_record(codec::Of<SystemUpdate>) {
  using namespace codec;
  using U = SystemUpdate;
  return record<U>("SystemUpdate", required<&U::current_id>("currentId"),
                   required<&U::current_version>("currentVersion"), required<&U::newer_id>("newerId"),
                   required<&U::newer_name>("newerName"), required<&U::newer_version>("newerVersion"),
                   required<&U::differences>("differences"));
}

// The proven record of the same type, of a higher version or named as the
// successor, that `system` would move to; none when there is none. `all` is
// the library in name order: of equal versions the later one wins.
std::optional<SystemUpdate> find_update(const ReusableSystem& system, std::span<const ReusableSystem> all);
// The copy under the new name as a v1 draft that remembers its source, not
// stored; `Invalid` "a fork needs a name" for a blank name.
Result<ReusableSystem> fork(const ReusableSystem& source, std::string_view new_name);

}  // namespace zelvador::library
