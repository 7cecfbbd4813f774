// The project's agent: what it may read as context and propose to write, the
// permission lines that prompts carry, its default and the checks of an update.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace zelvador::agent {

// The agent's working mode; "plan" is the only one.
enum class AgentMode { Plan };

struct AgentPermissions {
  std::vector<std::string> read_scope;   // scope patterns the agent may read
  std::vector<std::string> write_scope;  // scope patterns the agent may create, modify or delete
  bool allow_create = false;
  bool allow_modify = false;
  bool allow_delete = false;

  // Read and write everything; create and modify, never delete.
  static AgentPermissions defaults();

  bool operator==(const AgentPermissions&) const = default;
};

// The permission lines of a prompt: the allowed actions (or "nothing"), the
// readable and writable patterns, and a refusal line when an action is
// refused. Never fails.
std::string permission_summary(const AgentPermissions& permissions);

// One per project: the profile its agent runs work under.
struct Agent {
  std::string id;
  std::string project_id;
  std::string name;
  std::string provider_id;
  std::string model;
  std::string instructions;
  AgentPermissions permissions;
  AgentMode mode = AgentMode::Plan;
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
  AgentPermissions permissions;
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
