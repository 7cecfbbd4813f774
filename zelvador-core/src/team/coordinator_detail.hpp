// Small helpers the coordinator's files share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "team/records.hpp"
#include "text.hpp"

namespace zelvador::team::coordinator_detail {

// How long an agent's lease on a task lasts without a heartbeat.
inline constexpr std::int64_t kLeaseSeconds = 180;

inline std::string event_name(EventKind k) { return std::string(event_kind(k).kind); }

inline std::string cut(std::string_view text, std::size_t chars) { return std::string(first_chars(text, chars)); }

}  // namespace zelvador::team::coordinator_detail
