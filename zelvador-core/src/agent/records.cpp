/*
 * Builds the agent record a new project starts with and applies a user's edit to an existing one.
 * Neither function saves anything: each returns a complete Agent by value, and storing it is up to
 * the caller. An update runs its checks first and assigns afterwards, and the question whether a
 * provider id is acceptable is left to a callback.
 */
#include "agent/records.hpp"

#include "text.hpp"
#include "util.hpp"

namespace zelvador::agent {

using permissions::AgentMode;
using permissions::AgentPermissions;

Agent default_agent(std::string project_id, std::string provider_id, std::string model) {
  // The clock is read once so that `created_at` and `updated_at` are equal on a new agent; two
  // readings could differ.
  const std::string now = util::now_rfc3339();
  return Agent{.id = util::new_uuid(),
               .project_id = std::move(project_id),
               .name = "Builder",
               .provider_id = std::move(provider_id),
               .model = std::move(model),
               .instructions = "You are a senior game developer. Keep changes small and focused, explain the plan "
                               "briefly, and write clean, commented code.",
               .permissions = AgentPermissions::defaults(),
               .mode = AgentMode::Plan,
               .created_at = now,
               .updated_at = now};
}

Result<Agent> updated_agent(Agent stored, const UpdateAgentInput& input,
                            const std::function<Result<void>(std::string_view provider_id)>& check_provider) {
  // The limit applies to the trimmed name: "  Builder  " counts as 7 characters, and a name of
  // blanks alone counts as 0 and is refused.
  const std::string_view name = trim_white_space(input.name);
  const std::size_t chars = char_count(name);
  if (chars == 0 || chars > 40) return fail(CoreError::invalid("the agent name must be 1 to 40 characters"));
  // Runs only after the name has passed, so a bad name never reaches the callback.
  if (auto known = check_provider(input.provider_id); !known) return fail(known.error());
  const std::string_view model = trim_white_space(input.model);
  if (model.empty()) return fail(CoreError::invalid("choose a model"));
  // The validator returns a list of its own, and that list, not the input's patterns, is what gets
  // stored below.
  auto read_scope = permissions::validate_scope_patterns(input.permissions.read_scope);
  if (!read_scope) return fail(read_scope.error());
  auto write_scope = permissions::validate_scope_patterns(input.permissions.write_scope);
  if (!write_scope) return fail(write_scope.error());
  // Assignments start only once every check has passed, so no failure path returns a half-updated
  // agent. `name` is a view of the trimmed text, hence the explicit copy.
  stored.name = std::string(name);
  stored.provider_id = input.provider_id;
  stored.model = std::string(model);
  stored.instructions = input.instructions;
  stored.permissions = AgentPermissions{.read_scope = std::move(*read_scope),
                                        .write_scope = std::move(*write_scope),
                                        .allow_create = input.permissions.allow_create,
                                        .allow_modify = input.permissions.allow_modify,
                                        .allow_delete = input.permissions.allow_delete};
  stored.updated_at = util::now_rfc3339();
  return stored;
}

}  // namespace zelvador::agent
