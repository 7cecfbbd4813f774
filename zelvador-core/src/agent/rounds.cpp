// The working middle of one agent task: context, compilation, the routed
// model request, the parsed reply and the change set it proposes.
#include <set>

#include <fmt/format.h>

#include "agent/run_steps.hpp"
#include "changeset/changeset.hpp"
#include "memory/memory.hpp"
#include "reply/reply.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::agent {

namespace {

using changeset::Problem;
using changeset::ProblemSeverity;

constexpr std::uint32_t MAX_OUTPUT_TOKENS = 32000;
constexpr std::size_t MAX_CONTEXT_NEEDS = 5;

context::ContextNeedKind need_kind(reply::ContextNeedKind kind) {
  switch (kind) {
    case reply::ContextNeedKind::search: return context::ContextNeedKind::Search;
    case reply::ContextNeedKind::studio: return context::ContextNeedKind::Studio;
    default: return context::ContextNeedKind::File;
  }
}

std::vector<ContextNeed> resolve_needs(const std::vector<reply::ProposedContextNeed>& needs,
                                       const Workspace& workspace, const permissions::AgentPermissions& permissions) {
  std::vector<ContextNeed> out;
  const auto readable = read_scope(permissions);
  for (std::size_t i = 0; i < needs.size() && i < MAX_CONTEXT_NEEDS; ++i) {
    const auto& need = needs[i];
    auto resolved = context::resolve_context_need(need_kind(need.kind), need.value, workspace, readable);
    out.push_back(ContextNeed{need.kind, need.value, need.reason, resolved.allowed, std::move(resolved.resolved_paths),
                              std::move(resolved.note)});
  }
  return out;
}

intelligence::TaskIntelligence task_intelligence(const CompiledRequest& c, const Agent& agent) {
  intelligence::TaskIntelligence ti;
  ti.profile = c.profile;
  ti.recommendation_kind = c.recommendation.kind;
  ti.recommended_model = c.recommendation.suggested;
  ti.recommendation_reason = c.recommendation.reason;
  ti.selection = c.selection;
  ti.configured_model = intelligence::ModelRef::make(agent.provider_id, agent.model);
  ti.requested_model = c.effective_model;
  ti.budget = c.prompt.budget;
  ti.memories_used = c.memories_used;
  ti.intent_used = c.intent_used;
  ti.rules_used = c.rules_used;
  return ti;
}

// Sends the first status and opens the project's files.
Result<ProjectWorkspace> open_workspace(const RoundInputs& in) {
  send(in.sink, event::Status{AgentTaskStatus::RetrievingContext});
  return in.workspace(in.project);
}

// The files for the prompt (and its English text, when it has one), noted
// on the task and announced.
Result<context::ContextSelection> gather_context(const RoundInputs& in, AgentTask& task, const ProjectWorkspace& files) {
  std::string query = in.bundle.prompt;
  if (in.bundle.translation) query += "\n" + *in.bundle.translation;
  auto selection = select_context(files.first, *files.second, in.agent, in.settings, std::move(query), task.pinned_paths);
  if (!selection) return fail(selection.error());
  task.context_files.clear();
  for (const auto& f : selection->files) task.context_files.push_back({f.path, f.content.size(), f.reason});
  send(in.sink, event::Context{task.context_files, selection->total_bytes,
                               selection->tree ? selection->tree->paths.size() : 0, selection->notes,
                               task.studio_context});
  return selection;
}

// The prompt's explicit-remember proposal, while project memory and
// suggestions are on and that kind is not muted.
std::optional<memory::MemorySuggestion> remember_request(const RoundInputs& in, const AgentTask& task) {
  const auto& m = in.settings.memory;
  if (!m.project_memory || !m.auto_suggestions ||
      std::ranges::find(m.muted_suggestions, SuggestionKind::ExplicitRemember) != m.muted_suggestions.end())
    return std::nullopt;
  const std::string text = in.bundle.translation ? *in.bundle.translation : std::string(trim_white_space(in.bundle.prompt));
  return memory::curator::suggest_from_prompt(text, task.project_id, task.id);
}

// The compilation and the model that answers, noted on the task and announced.
CompiledRequest compile_round(RoundInputs& in, AgentTask& task, const ProjectWorkspace& files,
                              const context::ContextSelection& selection) {
  const auto descriptor = in.primary.provider->descriptor();
  const auto configured = intelligence::ModelRef::make(descriptor.id, in.primary.model);
  const CompileSources sources{in.project, in.agent, *files.second, in.settings, selection, in.store, files.first};
  auto compiled = compile_request(in.providers, sources, in.request, in.bundle, task.round != 0, configured,
                                  in.request.model_override.has_value());
  if (compiled.selection == intelligence::ModelSelection::Auto) in.primary.model = compiled.effective_model.model_id;
  task.model = in.primary.model;
  const auto intelligence = task_intelligence(compiled, in.agent);
  task.intelligence = intelligence;
  task.memory_suggestion = remember_request(in, task);
  memory::mark_memories_used(in.store, compiled.memories_used);
  send(in.sink, event::Intelligence{intelligence});
  if (compiled.prompt.budget.warning) send(in.sink, event::Notice{*compiled.prompt.budget.warning});
  return compiled;
}

// A team run's texts, else those of a supplied agent: the block goes before
// the memories, else before the task, else at the end; the system text
// follows the compiled one.
void add_caller_texts(const AgentTaskRequest& request, std::string& system, std::string& user) {
  const std::string* system_text = nullptr;
  const std::string* block = nullptr;
  if (request.team) {
    system_text = &request.team->part.system_text;
    block = &request.team->part.prompt_block;
  } else if (request.agent_override) {
    system_text = &request.agent_system_text;
    block = &request.agent_prompt_block;
  } else {
    return;
  }
  system += "\n\n" + *system_text;
  std::size_t at = user.find("<relevant_memory");
  if (at == std::string::npos) at = user.find("<quorvane_task>");
  if (at == std::string::npos) at = user.size();
  user.insert(at, *block);
}

// The routed, streamed request, its text and notices passed on as they come.
Result<RouteOutcome> stream_answer(const RoundInputs& in, AgentTask& task, const CompiledRequest& compiled) {
  task.status = AgentTaskStatus::Generating;
  send(in.sink, event::Status{AgentTaskStatus::Generating});
  provider::ChatRequest chat;
  chat.model = in.primary.model;
  chat.system = compiled.prompt.system;
  std::string user = compiled.prompt.user;
  add_caller_texts(in.request, chat.system, user);
  if (in.request.agent_override) chat.images = in.request.images;
  chat.messages.push_back({provider::ChatRole::User, std::move(user)});
  chat.max_output_tokens = MAX_OUTPUT_TOKENS;
  const provider::EventSink on_event = [&](provider::ProviderEvent e) {
    if (e.kind == provider::ProviderEvent::Kind::Notice) {
      send(in.sink, event::Notice{std::move(e.text)});
    } else {
      send(in.sink, event::Delta{std::move(e.text)});
    }
  };
  const router::FallbackSink on_fallback = [&](const FallbackRecord& r) { send(in.sink, event::Fallback{r}); };
  return router::route(in.primary, in.fallback, std::move(chat), on_event, on_fallback, in.cancel);
}

// Who answered and what it cost; a refusal ends the round.
Result<void> record_answer(const RoundInputs& in, AgentTask& task, const RouteOutcome& routed) {
  const auto& answer = routed.output;
  task.provider_id = routed.provider_id;
  task.fallback = routed.fallback;
  task.model = answer.model;
  task.usage = Usage{answer.input_tokens, answer.output_tokens, answer.cache_read_tokens};
  send(in.sink, event::UsageReport{*task.usage});
  if (answer.stop_reason == "refusal")
    return fail(CoreError::provider(ProviderFailure::Refused,
                                    "The model declined this request, so no changes were proposed. Try rephrasing the "
                                    "task."));
  return {};
}

// The parsed reply with the file changes the agent may make and the problems so far.
struct Proposal {
  reply::AgentProposal parsed;
  changeset::WriteScopeOutcome scoped;
  std::vector<Problem> problems;
  std::vector<changeset::UiChange> gui;
};

Proposal read_proposal(const RoundInputs& in, AgentTask& task, const provider::ChatResponse& answer,
                       const Workspace& workspace, const context::ContextSelection& selection) {
  Proposal out;
  out.parsed = reply::parser::parse_reply(answer.text);
  task.plan = out.parsed.plan;
  task.questions = out.parsed.questions;
  if (in.request.team)
    if (auto slot = in.request.team->part.reply_slot->lock()) **slot = team::lead::parse_team_reply(answer.text);
  if (in.request.agent_override && in.request.reply_slot)
    if (auto slot = in.request.reply_slot->lock()) **slot = answer.text;
  std::set<std::string> context_paths;
  for (const auto& f : selection.files) context_paths.insert(f.path);
  // A team task with a scope writes only inside it, as well as inside the agent's own.
  const std::span<const std::string> task_scope =
      in.request.team ? std::span<const std::string>(in.request.team->part.task_scope) : std::span<const std::string>();
  out.scoped = changeset::check_write_scope(workspace, in.agent.permissions, context_paths, std::move(out.parsed.files),
                                            task_scope);
  out.problems = std::move(out.scoped.problems);
  for (auto& w : out.parsed.warnings) out.problems.push_back(warning(std::move(w)));
  if (answer.stop_reason == "max_tokens")
    out.problems.push_back(warning("The response hit the output limit; some proposed files may be missing."));
  return out;
}

// A request for more context ends the round when it is the first round and
// nothing else was proposed; otherwise it leaves a warning.
std::optional<RoundOutcome> context_request(const RoundInputs& in, AgentTask& task, Proposal& p,
                                            const Workspace& workspace) {
  if (p.parsed.context_needs.empty()) return std::nullopt;
  if (task.round != 0) {
    p.problems.push_back(warning("The agent asked for more context again, but only one extra context round is allowed."));
  } else if (!p.scoped.changes.empty()) {
    p.problems.push_back(warning("The agent asked for more context but also proposed changes; the changes are shown instead."));
  } else {
    task.context_requests = resolve_needs(p.parsed.context_needs, workspace, in.agent.permissions);
    task.problems = std::move(p.problems);
    return RoundOutcome{RoundEnding::NeedsContext, std::nullopt};
  }
  return std::nullopt;
}

changeset::ProblemSeverity severity_of(engine::AdviceSeverity s) {
  switch (s) {
    case engine::AdviceSeverity::Error: return changeset::ProblemSeverity::Error;
    case engine::AdviceSeverity::Warning: return changeset::ProblemSeverity::Warning;
    default: return changeset::ProblemSeverity::Info;
  }
}

// The engine's advice on every accepted file change, in order, against the
// project's folder mappings when it has them.
void append_path_advice(const engine::EngineAdapter& engine, const HeldRoot& root,
                        const std::vector<changeset::FileChange>& changes, std::vector<Problem>& problems) {
  const std::optional<engine::LayoutTree> layout = changes.empty() ? std::nullopt : engine.project_tree(root);
  for (const auto& change : changes) {
    engine::ProposedFile proposed{change.path, change.kind == changeset::FileChangeKind::Delete,
                                  change.new_content ? std::optional<std::string_view>(*change.new_content)
                                                     : std::nullopt,
                                  layout ? &*layout : nullptr};
    for (auto& advice : engine.path_advice(proposed))
      problems.push_back(Problem::make(severity_of(advice.severity), std::move(advice.path), std::move(advice.message)));
  }
}

// Studio script changes (against the shared sources) and GUI changes (runs
// with UI-change context) complete the lists; whatever remains becomes a stored, proposed
// change set.
Result<RoundOutcome> propose_changes(RoundInputs& in, AgentTask& task, Proposal& p, std::string_view answer,
                                     const ProjectWorkspace& files) {
  const engine::EngineAdapter& engine = *files.second;
  append_path_advice(engine, files.first.held_root(), p.scoped.changes, p.problems);
  auto studio = changeset::build_studio_changes(in.request.studio_sources, std::move(p.parsed.studio_changes), !p.scoped.changes.empty(),
                                                p.problems);
  // GUI changes only where the request says where they may go.
  if (in.request.ui_change_context && in.read_ui_changes && answer.find("<ui_changes>") != std::string::npos) {
    auto read = in.read_ui_changes(answer, *in.request.ui_change_context);
    for (auto& w : read.warnings) p.problems.push_back(warning(std::move(w)));
    p.gui = std::move(read.changes);
  }
  task.problems = p.problems;
  if (p.scoped.changes.empty() && studio.empty() && p.gui.empty())
    return RoundOutcome{RoundEnding::NoChanges, std::nullopt};

  changeset::ChangeSet cs;
  cs.id = util::new_uuid();
  cs.project_id = in.project.id;
  cs.task_id = task.id;
  cs.status = changeset::ChangeSetStatus::Proposed;
  const std::string plan = task.plan.value_or("");
  // A set of GUI changes alone reads "… (0 files)", as any set without Studio scripts.
  cs.summary = studio.empty() ? changeset::plan_summary_line(plan, p.scoped.changes.size())
                              : changeset::changeset_summary(plan, studio.size());
  cs.changes = std::move(p.scoped.changes);
  cs.problems = std::move(p.problems);
  cs.agent = changeset::AgentRef{in.agent.id, in.agent.name, permissions::AgentMode::Plan};
  cs.provider_id = task.provider_id;
  cs.model = task.model;
  cs.created_at = util::now_rfc3339();
  cs.studio_changes = std::move(studio);
  cs.ui_changes = std::move(p.gui);
  if (in.request.team) {
    cs.team_id = in.request.team->part.team_id;
    cs.team_task_id = in.request.team->part.task_id;
  }
  if (auto stored = in.history.upsert_changeset(cs); !stored) return fail(stored.error());
  task.changeset_id = cs.id;
  return RoundOutcome{RoundEnding::ProposedChangeSet, std::move(cs)};
}

}  // namespace

Result<RoundOutcome> run_agent_rounds(RoundInputs& in, AgentTask& task) {
  auto files = open_workspace(in);
  if (!files) return fail(files.error());
  auto selection = gather_context(in, task, *files);
  if (!selection) return fail(selection.error());
  // The one check before the provider is asked.
  if (in.cancel.is_cancelled()) return fail(CoreError::cancelled());
  const auto compiled = compile_round(in, task, *files, *selection);
  auto routed = stream_answer(in, task, compiled);
  if (!routed) return fail(routed.error());
  if (auto recorded = record_answer(in, task, *routed); !recorded) return fail(recorded.error());
  Proposal proposal = read_proposal(in, task, routed->output, files->first, *selection);
  if (auto needs = context_request(in, task, proposal, files->first)) return std::move(*needs);
  return propose_changes(in, task, proposal, routed->output.text, *files);
}

}  // namespace zelvador::agent
