// The project's agent: its name, model, instructions and permissions, the
// agent a project gets by default and the checks of an update.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "permissions/permissions.hpp"

namespace zelvador::agent {

// One per project: the profile its agent runs work under.
struct Agent {
  std::string id;
  std::string project_id;
  std::string name;
  std::string provider_id;
  std::string model;
  std::string instructions;
  permissions::AgentPermissions permissions;
  permissions::AgentMode mode = permissions::AgentMode::Plan;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Agent&) const = default;
};

// What the user may change of the agent.
struct UpdateAgentInput {
  std::string name;
  std::string provider_id;
  std::string model;
  std::string instructions;
  permissions::AgentPermissions permissions;
};

// The agent a project gets on first use: "Builder" with the settings'
// default provider and model, default permissions, a new id, now.
Agent default_agent(std::string project_id, std::string provider_id, std::string model);

// The stored agent with the update applied, or the first failed check:
// Invalid "the agent name must be 1 to 40 characters", the error of
// `check_provider` (given the id untrimmed), Invalid "choose a model", or a
// bad scope pattern (read scope first). Id, project, mode and creation stay.
Result<Agent> updated_agent(Agent stored, const UpdateAgentInput& input,
                            const std::function<Result<void>(std::string_view provider_id)>& check_provider);

}  // namespace zelvador::agent
