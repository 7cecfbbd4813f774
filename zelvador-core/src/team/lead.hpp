// The team markup of an agent's answer: the Lead's plan, contract proposals,
// messages to other agents, the handoff and the review verdict. Pure: reads
// a text, never fails; dropped markup leaves a warning where it matters.
// Included through team.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "team/records.hpp"

namespace zelvador::team {

struct ContractProposal {
  std::string name;  // as written; never blank
  std::string description;
  std::vector<std::string> functions;
  std::vector<std::string> events;
  std::optional<std::string> data;
  bool operator==(const ContractProposal&) const = default;
};

struct TeamMessageDraft {
  MessageKind kind = MessageKind::RequestChange;
  MessageTarget to;
  std::uint8_t priority = 3;
  std::string text;
  bool operator==(const TeamMessageDraft&) const = default;
};

struct HandoffNote {
  std::string summary;
  std::vector<std::string> api;
  std::vector<std::string> assumptions;
  std::vector<std::string> tests;
  std::vector<std::string> risks;
  bool operator==(const HandoffNote&) const = default;
};

struct ReviewResult {
  bool passed = false;
  std::string notes;
  bool operator==(const ReviewResult&) const = default;
};

struct TeamReply {
  std::optional<LeadPlan> plan;
  std::vector<ContractProposal> contract_proposals;
  std::vector<TeamMessageDraft> messages;
  std::optional<HandoffNote> handoff;
  std::optional<ReviewResult> review;
  std::vector<std::string> warnings;
  bool operator==(const TeamReply&) const = default;
};

namespace lead {

inline constexpr std::size_t kMostPlanTasks = 16;

TeamReply parse_team_reply(std::string_view text);
// The inner text of a <team_plan> block as a plan, or the rejection text.
std::expected<LeadPlan, std::string> parse_plan(std::string_view inner);
std::optional<AgentRole> role_from_text(std::string_view text);
std::optional<MessageKind> normalize_message_type(std::string_view text);
// Whether a dependency cycle is reachable from the task; `path` is the
// search's stack and comes back as it went in. `clear` gathers the tasks
// known to reach none, so each task is walked once however many paths lead
// to it (a plan's dependencies come from the model's answer).
bool has_cycle(std::string_view id, const std::vector<PlannedTask>& tasks, std::vector<std::string>& path,
               std::set<std::string, std::less<>>& clear);

}  // namespace lead

}  // namespace zelvador::team
