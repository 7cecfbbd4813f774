// The earlier turns of an agent's conversation, from its stored tasks.
#pragma once

#include <optional>

#include "agent/task.hpp"
#include "intelligence/intelligence.hpp"

namespace zelvador::agent::conversation {

// The turn an earlier task gives, with its change set when it could be
// loaded; nothing for a blank prompt or a task still running.
std::optional<intelligence::conversation::ConversationTurn> task_outcome(const AgentTask& task,
                                                                         const changeset::ChangeSet* changeset);

}  // namespace zelvador::agent::conversation
