// What an agent may do in a project: its working mode, the read and write
// scopes with the actions it may propose, and the permission lines that
// prompts carry. Plain values; their JSON tables are in permissions/codec.hpp.
#pragma once

#include <string>
#include <vector>

namespace zelvador::permissions {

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

}  // namespace zelvador::permissions
