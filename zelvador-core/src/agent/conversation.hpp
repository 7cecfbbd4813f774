// The earlier turns of an agent's conversation, as the prompt shows them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/task.hpp"

namespace zelvador::agent::conversation {

// One earlier task of the conversation.
struct ConversationTurn {
  std::string prompt{};
  std::string plan{};
  std::vector<std::string> files{};  // paths of its file changes, then of its Studio script changes
  std::string outcome{};             // one sentence on how the task ended
  std::vector<std::string> questions{};
  bool operator==(const ConversationTurn&) const = default;
};

// The turn an earlier task gives, with its change set when it could be
// loaded; nothing for a blank prompt or a task still running.
std::optional<ConversationTurn> task_outcome(const AgentTask& task, const changeset::ChangeSet* changeset);

// The <conversation_history> block of the last six turns (oldest first),
// dropping the oldest while the turn texts exceed 6,000 bytes (the newest
// always stays); an empty text when no turn has a prompt. Never fails.
std::string render_history(std::span<const ConversationTurn> turns);

}  // namespace zelvador::agent::conversation
