// The stages of one agent run inside the agent area: the request
// compilation, the rounds and what the start hands them. Callers outside
// the area use agent::Runner.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/request.hpp"
#include "agent/router.hpp"
#include "agent/run.hpp"
#include "agent/runner.hpp"
#include "context/context.hpp"
#include "intelligence/intelligence.hpp"

namespace zelvador::agent {

// A run's event to its sink.
void send(const EventSink& sink, auto event) { sink(AgentEvent{std::move(event)}); }

inline changeset::Problem warning(std::string message) {
  return changeset::Problem::make(changeset::ProblemSeverity::Warning, std::nullopt, std::move(message));
}

struct CompiledRequest {
  intelligence::TaskProfile profile;
  intelligence::ModelRecommendation recommendation;
  intelligence::compiler::CompiledPrompt prompt;
  intelligence::ModelRef effective_model;
  intelligence::ModelSelection selection = intelligence::ModelSelection::Default;
  std::vector<intelligence::MemoryUseRef> memories_used;
  std::vector<std::string> intent_used;
  std::vector<std::string> rules_used;
};

// What the compilation reads besides the request.
struct CompileSources {
  const Project& project;
  const Agent& agent;
  const engine::EngineAdapter& engine;
  const AppSettings& settings;
  const context::ContextSelection& selection;
  Store& store;  // the memories and the blueprint
  const Workspace& files;  // the project's folder, held: its layout is read beneath it
};

// Classifies, advises (among the providers of `providers` that are
// connected), picks the model and compiles the tagged prompt. Never fails: a
// part that cannot be read is left empty.
CompiledRequest compile_request(const provider::ProviderContext& providers, const CompileSources& sources,
                                const AgentTaskRequest& request, const PromptBundle& bundle, bool final_round,
                                const intelligence::ModelRef& configured, bool from_override);

// The agent's read scope as the context selection tests it.
context::ReadScope read_scope(const permissions::AgentPermissions& permissions);
// The context selection of a prompt under the settings' budget and limits.
Result<context::ContextSelection> select_context(const Workspace& workspace, const engine::EngineAdapter& engine,
                                                 const Agent& agent, const AppSettings& settings, std::string query,
                                                 std::vector<std::string> pinned);

enum class RoundEnding { ProposedChangeSet, NoChanges, NeedsContext };
struct RoundOutcome {
  RoundEnding ending = RoundEnding::NoChanges;
  std::optional<changeset::ChangeSet> changeset;  // with ProposedChangeSet
};

// Everything the rounds work with; the task is changed in place.
struct RoundInputs {
  provider::ProviderContext providers;
  const WorkspaceOf& workspace;
  changeset::HistoryStore& history;
  const Project& project;
  const Agent& agent;
  const AppSettings& settings;
  const PromptBundle& bundle;
  const AgentTaskRequest& request;
  const EventSink& sink;
  const runtime::CancellationToken& cancel;
  provider::ProviderRoute primary;
  FallbackRoute fallback;
  Store& store;  // the memories a round uses
  const ReadUiChanges& read_ui_changes;
};

// One model request: context, compilation, the routed stream, the parsed
// reply and, when it proposes changes, a stored change set.
Result<RoundOutcome> run_agent_rounds(RoundInputs& in, AgentTask& task);

}  // namespace zelvador::agent
