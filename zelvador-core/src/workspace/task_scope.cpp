// The task-scope test of the quality gate of agent-team tasks.
#include "permissions/permissions.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {

bool outside_task_scope(std::span<const std::string> entries, std::string_view path) {
  for (const auto& entry : entries) {
    if (entry == path) return false;
    if (auto glob = permissions::scope::Glob::compile(entry); glob && glob->matches(path)) return false;
    if (path.size() > entry.size() && path.starts_with(entry) && path[entry.size()] == '.') return false;
  }
  return true;
}

}  // namespace zelvador
