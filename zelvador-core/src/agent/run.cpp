// The start and the completion of one agent run, and the saving of tasks.
#include <algorithm>

#include <fmt/format.h>

#include "agent/run_steps.hpp"
#include "resources/resource_manager.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace zelvador::agent {

namespace {

void send(const EventSink& sink, auto event) { sink(AgentEvent{std::move(event)}); }

FallbackRoute to_route(zelvador::FallbackRoute route) {
  switch (route.kind) {
    case zelvador::FallbackRoute::Kind::Unavailable: return FallbackUnavailable{std::move(route.reason)};
    case zelvador::FallbackRoute::Kind::Available: return std::move(route.route);
    default: return NoFallback{};
  }
}

// The continued task, when the request continues one: it must be of the same
// project, still waiting for context, and a first round.
Result<std::optional<AgentTask>> continued_task(Store& store, const AgentTaskRequest& request) {
  if (!request.continue_from_task_id) return std::optional<AgentTask>();
  auto earlier = store.get_task(*request.continue_from_task_id);
  if (!earlier) return fail(earlier.error());
  if (!*earlier) return fail(CoreError::not_found(fmt::format("task {}", *request.continue_from_task_id)));
  const AgentTask& t = **earlier;
  if (t.project_id != request.project_id || t.status != AgentTaskStatus::NeedsContext || t.round != 0)
    return fail(CoreError::conflict(
        "This task cannot receive more context: only one extra context round is allowed."));
  return std::move(*earlier);
}

void add_path(std::vector<std::string>& paths, const std::string& path) {
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
}

struct Translation {
  std::optional<std::string> english;  // when a translation was added
  std::optional<std::string> notice;   // kept for the task's problems
};

Translation translate(const AgentTaskRequest&, const AppSettings& settings, const std::string& prompt,
                      const provider::ProviderRoute& route, const EventSink& sink,
                      const runtime::CancellationToken& cancel) {
  namespace tr = intelligence::translation;
  Translation out;
  const tr::Completer complete = [&](std::string_view system, std::string_view text) -> Result<std::string> {
    provider::ChatRequest chat;
    chat.model = route.model;
    chat.system = std::string(system);
    chat.messages.push_back({provider::ChatRole::User, std::string(text)});
    chat.max_output_tokens = tr::max_output_tokens;
    auto reply = route.provider->complete(route.api_key, std::move(chat), cancel);
    if (!reply) return fail(reply.error());
    return std::move(reply->text);
  };
  const auto result = tr::translate_prompt(prompt, settings.prompt_language == PromptLanguage::Auto, complete,
                                           [&](std::string message) { out.notice = std::move(message); });
  if (result.translated) {
    out.english = result.text;
    out.notice.reset();
    send(sink, event::Notice{tr::attached_notice(prompt)});
  } else if (out.notice) {
    send(sink, event::Notice{*out.notice});
  }
  return out;
}

AgentTask new_task(std::string id, const Project& project, const Agent& agent, const std::string& prompt,
                   const provider::ProviderRoute& primary, std::vector<std::string> pinned,
                   const std::optional<AgentTask>& earlier, const AgentTaskRequest& request,
                   const Translation& translation) {
  AgentTask t;
  t.id = std::move(id);
  t.project_id = project.id;
  t.agent_id = agent.id;
  t.prompt = prompt;
  t.status = AgentTaskStatus::RetrievingContext;
  t.provider_id = primary.provider->descriptor().id;
  t.model = primary.model;
  t.created_at = util::now_rfc3339();
  t.pinned_paths = std::move(pinned);
  t.round = earlier ? 1 : 0;
  if (earlier) t.parent_task_id = earlier->id;
  for (const auto& item : request.studio_items) t.studio_context.push_back({item.kind, item.label, item.bytes});
  t.voice = request.voice;
  t.prompt_translation = translation.english;
  return t;
}

changeset::Problem warning(std::string message) {
  return changeset::Problem::make(changeset::ProblemSeverity::Warning, std::nullopt, std::move(message));
}

}  // namespace

}  // namespace zelvador::agent

namespace zelvador {

using namespace agent;

Result<AgentTask> Service::start_agent_task(AgentTaskRequest request, std::string task_id,
                                            std::function<void(const AgentEvent&)> sink,
                                            const runtime::CancellationToken& cancel) {
  // 1-5: the prompt, the project, the agent, the settings and the model.
  const std::string prompt(util::trim(request.prompt));
  if (prompt.empty()) return fail(CoreError::invalid("write a prompt first"));
  auto project = projects::get_project(*store_, request.project_id);
  if (!project) return fail(project.error());
  auto agent = request.agent_override ? Result<Agent>(*request.agent_override) : get_agent(project->id);
  if (!agent) return fail(agent.error());
  auto settings = settings_->read();
  if (!settings) return fail(settings.error());
  Result<provider::ProviderRoute> primary = fail(CoreError::invalid("choose a model for this task"));
  if (request.model_override) {
    if (!util::trim(request.model_override->model_id).empty())
      primary = provider_with_key(request.model_override->provider_id, request.model_override->model_id);
  } else {
    primary = provider_with_key(agent->provider_id, agent->model);
  }
  if (!primary) return fail(primary.error());
  // 6
  agent::FallbackRoute fallback = to_route(fallback_route(*settings, primary->provider->descriptor().id));

  // 11 before 7: the continuation is checked before the translation is paid for.
  auto earlier = continued_task(*store_, request);
  if (!earlier) return fail(earlier.error());

  // 7-8
  const Translation translation = translate(request, *settings, prompt, *primary, sink, cancel);

  // 9-10, then the continued task's paths.
  std::vector<conversation::ConversationTurn> turns;
  if (request.conversation_override) {
    turns = *request.conversation_override;
  } else if (request.origin == TaskOrigin::User && !request.agent_override) {
    turns = conversation_turns(project->id, agent->id);
  }
  std::vector<std::string> pinned = request.pinned_paths;
  if (*earlier) {
    for (const auto& p : (*earlier)->pinned_paths) add_path(pinned, p);
    for (const auto& need : (*earlier)->context_requests)
      if (need.allowed)
        for (const auto& p : need.resolved_paths) add_path(pinned, p);
  }

  // 12-15
  AgentTask task = new_task(std::move(task_id), *project, *agent, prompt, *primary, std::move(pinned), *earlier,
                            request, translation);
  if (auto saved = save_task(task, *settings); !saved) return fail(saved.error());
  if (*earlier) {
    if (auto marked = set_task_status((*earlier)->id, AgentTaskStatus::ContextProvided); !marked)
      return fail(marked.error());
  }
  send(sink, event::Started{task});

  // 16: the job, admitted at once.
  auto job_request = resources::JobRequest::make("ai_agent", agent->id,
                                                 fmt::format("{} \u00b7 {}", agent->name, util::truncate_chars(prompt, 60)));
  job_request.overridden = true;
  const std::string job_id = resources_->submit(job_request).id;
  resources_->count_ai_request();

  // 17: the rounds.
  const PromptBundle bundle{prompt, std::move(turns), translation.english};
  RoundInputs inputs{*this, *project, *agent, *settings, bundle, request, sink, cancel, std::move(*primary),
                     std::move(fallback)};
  Result<RoundOutcome> outcome = run_agent_rounds(inputs, task);

  // Completion, 1-5.
  resources_->release_ai_request();
  if (outcome) {
    resources_->finish(job_id, resources::JobStatus::Completed, std::nullopt);
  } else if (outcome.error().kind() == ErrorKind::Cancelled) {
    resources_->finish(job_id, resources::JobStatus::Cancelled, outcome.error().message());
  } else {
    resources_->finish(job_id, resources::JobStatus::Failed, util::truncate_chars(outcome.error().message(), 120));
  }
  task.finished_at = util::now_rfc3339();
  std::optional<changeset::ChangeSet> changeset;
  if (!outcome) {
    task.status = outcome.error().kind() == ErrorKind::Cancelled ? AgentTaskStatus::Cancelled : AgentTaskStatus::Failed;
    if (task.status == AgentTaskStatus::Failed) task.error = outcome.error().message();
  } else {
    switch (outcome->ending) {
      case RoundEnding::ProposedChangeSet:
        task.status = AgentTaskStatus::AwaitingApproval;
        changeset = std::move(outcome->changeset);
        break;
      case RoundEnding::NoChanges: task.status = AgentTaskStatus::NoChanges; break;
      case RoundEnding::NeedsContext: task.status = AgentTaskStatus::NeedsContext; break;
    }
  }
  if (translation.notice) task.problems.push_back(warning(*translation.notice));

  // 6: the final save. When it fails, a proposed change set must not stay
  // under a task that reads as still gathering context: both are marked
  // failed as far as the store lets us, and the save error is returned.
  if (auto saved = save_task(task, *settings); !saved) {
    if (changeset) {
      changeset->status = changeset::ChangeSetStatus::Failed;
      (void)store_->upsert_changeset(*changeset);
    }
    AgentTask failed = task;
    failed.status = AgentTaskStatus::Failed;
    failed.error = fmt::format("The task could not be saved: {}", saved.error().message());
    (void)save_task(failed, *settings);
    return fail(saved.error());
  }
  // 8-9
  send(sink, event::Finished{task, changeset});
  return task;
}

Result<void> Service::save_task(const AgentTask& task, const AppSettings& settings) {
  if (settings.store_prompt_history) return store_->upsert_task(task);
  AgentTask reduced = task;
  reduced.prompt.clear();
  reduced.prompt_translation.reset();
  reduced.plan.reset();
  reduced.questions.clear();
  if (reduced.intelligence) reduced.intelligence->profile.intent.clear();
  return store_->upsert_task(reduced);
}

Result<void> Service::set_task_status(std::string_view task_id, AgentTaskStatus status) {
  auto task = store_->get_task(task_id);
  if (!task) return fail(task.error());
  if (!*task) return {};
  (*task)->status = status;
  return store_->upsert_task(**task);
}

}  // namespace zelvador
