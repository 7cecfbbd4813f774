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

// The start of the failure of a task held for the agent chosen for it, which
// cannot take it now; the tick knows such a task by it, to free it once the
// agent can.
inline constexpr std::string_view kChosenCannot = "The agent chosen for it ";

// Whether the task waits for the agent the user chose for it: one still to
// run whose `assignedAgentId` names the agent that is to take it.
inline bool waits_for_chosen(const TeamTask& t) {
  using enum TeamTaskStatus;
  return t.assigned_agent_id &&
         (t.status == Planned || t.status == Ready || t.status == WaitingDependency || t.status == Blocked);
}

// The choice let go: any agent may take the task, and a block the choice
// made ends.
inline void drop_choice(TeamTask& t) {
  t.assigned_agent_id.reset();
  t.assigned_by_user = false;
  if (t.status == TeamTaskStatus::Blocked && t.failure && t.failure->starts_with(kChosenCannot)) {
    t.status = TeamTaskStatus::Planned;
    t.failure.reset();
  }
}

}  // namespace zelvador::team::coordinator_detail
