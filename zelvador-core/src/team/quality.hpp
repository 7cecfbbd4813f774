// The Quality Gate of a team worker's result: an ordered list of
// deterministic checks over the proposed change sets, the team's contracts
// and leases and the project's facts. Pure: it changes nothing and calls no
// model. Included through team.hpp.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "changeset/changeset.hpp"
#include "engine/engine.hpp"
#include "memory/memory.hpp"
#include "team/lead.hpp"
#include "team/records.hpp"

namespace zelvador::team {

// A worker's finished run, as task completion takes it.
struct TaskOutcome {
  std::string task_id;
  std::string agent_id;
  std::vector<changeset::ChangeSet> changesets;
  std::string summary;
  std::vector<ContractProposal> contract_proposals;
  std::optional<HandoffNote> handoff;
  std::int64_t now = 0;
  bool review_passed = false;
};

// The project's facts the gate reads.
struct GateContext {
  std::vector<memory::ProtectedFeature> protected_features;
  std::vector<std::string> intent_items;
  std::optional<bridge::ProjectGraph> graph;
  std::shared_ptr<const engine::EngineAdapter> engine;
};

}  // namespace zelvador::team

namespace zelvador::team::quality {

struct GateInput {
  const TeamTask& task;
  std::string_view agent_id;
  std::span<const changeset::ChangeSet> changesets;
  std::span<const SystemContract> contracts;
  const LeaseTable& leases;
  std::span<const memory::ProtectedFeature> protected_features;
  std::span<const std::string> intent_items;
  // (task id, path) of the other finished tasks' handoffs.
  std::span<const std::pair<std::string, std::string>> other_task_paths;
  std::int64_t now = 0;
  const bridge::ProjectGraph* graph = nullptr;
  const engine::EngineAdapter* engine = nullptr;
};

GateReport gate_task(const GateInput& in);

// Whether the pattern matches the whole path: `*` any run of characters
// ("/" included), `?` one byte, `[...]` one byte of a set (`!` or `^`
// negates, `a-z` ranges); a backslash is a plain character. None when the
// pattern is not valid (an unclosed or class-naming bracket).
std::optional<bool> glob_match(std::string_view pattern, std::string_view path);

// What the team already knows that answers a request for an API or for
// context: ("contract:{name}", its text), ("handoff:{title}", its text) or
// ("blackboard:{key}", the entry); none for every other kind.
std::optional<std::pair<std::string, std::string>> project_state_graph(const AgentMessage& message,
                                                                      std::span<const SystemContract> contracts,
                                                                      std::span<const HandoffPacket> handoffs,
                                                                      std::span<const BlackboardEntry> entries);

// The symbols a contract names: each API entry, then each event, up to its
// first ":", space or "(", trimmed; blanks skipped.
std::vector<std::string> contract_symbols(const SystemContract& contract);

// Whether a changed path lies inside one scope entry: the entry itself, its
// glob, or a Studio instance below it.
bool inside_scope(std::string_view entry, std::string_view path);

}  // namespace zelvador::team::quality
