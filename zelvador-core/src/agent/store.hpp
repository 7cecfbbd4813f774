// The agents and tasks tables, over the store's one connection. Records are
// stored whole as compact JSON in `data`; a row whose `data` does not read
// fails its lookup with `Json`, and a listing leaves it out (named in the
// event log) and answers the rest. An update of an existing
// id replaces only `data`: the owning project and the creation time stay
// those of the first store. Each operation holds the store's lock for all of
// its own statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/records.hpp"
#include "agent/task.hpp"
#include "error.hpp"

namespace zelvador {
class Store;
}  // namespace zelvador

namespace zelvador::agent {

class AgentStore {
 public:
  explicit AgentStore(Store& store) : store_(store) {}

  // Inserts the agent, or replaces only its data.
  Result<void> upsert_agent(const Agent& agent);
  // The project's earliest created agent, or nothing when it has none.
  Result<std::optional<Agent>> get_project_agent(std::string_view project_id);
  // The project's earliest created agent; when it has none, `candidate` is
  // stored and returned. One hold of the lock, so two first uses racing
  // store one agent between them.
  Result<Agent> first_project_agent(const Agent& candidate);

  // Inserts the task, or replaces only its data.
  Result<void> upsert_task(const AgentTask& task);
  // The task of `id`, or nothing when there is none.
  Result<std::optional<AgentTask>> get_task(std::string_view id);
  // The project's newest tasks by creation, at most `limit`.
  Result<std::vector<AgentTask>> list_tasks(std::string_view project_id, std::uint32_t limit);
  // Every task, of any project, stored as still reading the project or
  // generating.
  Result<std::vector<AgentTask>> list_unfinished_tasks();

 private:
  Store& store_;
};

}  // namespace zelvador::agent
