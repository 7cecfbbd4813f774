// The start and the completion of one agent run, and the saving of tasks.
#include <algorithm>

#include <fmt/format.h>

#include "agent/run_steps.hpp"
#include "resources/resources.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::agent {

namespace {

// The continued task, when the request continues one: it must be of the same
// project, still waiting for context, and a first round.
Result<std::optional<AgentTask>> continued_task(AgentStore& tasks, const AgentTaskRequest& request) {
  if (!request.continue_from_task_id) return std::optional<AgentTask>();
  auto earlier = tasks.get_task(*request.continue_from_task_id);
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

Translation translate(const AgentTaskRequest& request, const AppSettings& settings, const std::string& prompt,
                      const provider::ProviderRoute& route, const EventSink& sink,
                      const runtime::CancellationToken& cancel) {
  namespace tr = intelligence::translation;
  Translation out;
  if (request.team && request.team->part.no_translation) return out;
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
  if (request.team) {
    t.team_id = request.team->part.team_id;
    t.team_task_id = request.team->part.task_id;
    t.team_agent_id = request.team->agent.id;
  }
  t.prompt_translation = translation.english;
  return t;
}

// The paths the request pins, then those of the continued task and of the
// context it was allowed, each once.
std::vector<std::string> pinned_paths(const AgentTaskRequest& request, const std::optional<AgentTask>& earlier) {
  std::vector<std::string> pinned = request.pinned_paths;
  if (earlier) {
    for (const auto& p : earlier->pinned_paths) add_path(pinned, p);
    for (const auto& need : earlier->context_requests)
      if (need.allowed)
        for (const auto& p : need.resolved_paths) add_path(pinned, p);
  }
  return pinned;
}

// The task's status from how the rounds ended, with the change set they
// proposed; the translation's notice joins its problems.
std::optional<changeset::ChangeSet> settle_task(AgentTask& task, Result<RoundOutcome>& outcome,
                                                const Translation& translation) {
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
  return changeset;
}

}  // namespace

// What a run starts from once the request has been checked.
struct Runner::Start {
  std::string prompt;  // trimmed
  Project project;
  Agent agent;
  AppSettings settings;
  provider::ProviderRoute primary;
};

// The prompt, the project, the agent, the settings and the model, in that
// order; the first that fails ends the start.
Result<Runner::Start> Runner::prepare_start(const AgentTaskRequest& request) {
  std::string prompt(trim_white_space(request.prompt));
  if (prompt.empty()) return fail(CoreError::invalid("write a prompt first"));
  auto project = seams_.project(request.project_id);
  if (!project) return fail(project.error());
  auto agent = request.team             ? Result<Agent>(request.team->agent)
               : request.agent_override ? Result<Agent>(*request.agent_override)
                                        : get_agent(project->id);
  if (!agent) return fail(agent.error());
  auto settings = seams_.settings();
  if (!settings) return fail(settings.error());
  auto primary = primary_route(request, *agent);
  if (!primary) return fail(primary.error());
  return Start{std::move(prompt), std::move(*project), std::move(*agent), std::move(*settings), std::move(*primary)};
}

// The request's model override, or the agent's provider and model.
Result<provider::ProviderRoute> Runner::primary_route(const AgentTaskRequest& request, const Agent& agent) const {
  if (!request.model_override) return provider_with_key(agent.provider_id, agent.model);
  if (trim_white_space(request.model_override->model_id).empty())
    return fail(CoreError::invalid("choose a model for this task"));
  return provider_with_key(request.model_override->provider_id, request.model_override->model_id);
}

// The request's own conversation, or the agent's stored turns for a user
// run of the project's agent; none otherwise.
std::vector<intelligence::conversation::ConversationTurn> Runner::conversation_for(const AgentTaskRequest& request,
                                                                                   const Project& project,
                                                                                   const Agent& agent) {
  if (request.conversation_override) return *request.conversation_override;
  if (request.origin == TaskOrigin::User && !request.agent_override) return conversation_turns(project.id, agent.id);
  return {};
}

// Stores the new task, marks the continued one as answered and announces the start.
Result<void> Runner::open_task(const AgentTask& task, const std::optional<AgentTask>& earlier,
                               const AppSettings& settings, const EventSink& sink) {
  if (auto saved = save_task(task, settings); !saved) return fail(saved.error());
  if (earlier) {
    if (auto marked = set_task_status(earlier->id, AgentTaskStatus::ContextProvided); !marked)
      return fail(marked.error());
  }
  send(sink, event::Started{task});
  return {};
}

// The run's job, overridden so that admission lets it run at once and never
// holds it back; cancelling the job cancels the run. A run of a supplied
// agent that sends images is screenshot analysis. Returns the job's id.
std::string Runner::admit_job(const AgentTaskRequest& request, const Agent& agent, const std::string& prompt,
                              const runtime::CancellationToken& cancel) {
  const auto type = request.agent_override && !request.images.empty() ? resources::ResourceJobType::VisionAnalysis
                                                                      : resources::ResourceJobType::AiAgent;
  auto job_request = resources::JobRequest::make(type, agent.id,
                                                 fmt::format("{} \u00b7 {}", agent.name, util::truncate_chars(prompt, 60)));
  job_request.overridden = true;
  job_request.cancel = cancel;
  std::string job_id = resources_.submit(std::move(job_request)).job.id;
  resources_.count_ai_request();
  return job_id;
}

// Ends the run's job as the rounds ended; a cancelled run's job reads as
// failed, with the reason that the task was cancelled.
void Runner::finish_job(const std::string& job_id, const Result<RoundOutcome>& outcome) {
  resources_.release_ai_request();
  if (outcome) {
    resources_.finish(job_id, resources::JobStatus::Completed, std::nullopt);
  } else if (outcome.error().kind() == ErrorKind::Cancelled) {
    resources_.finish(job_id, resources::JobStatus::Failed, "the task was cancelled");
  } else {
    resources_.finish(job_id, resources::JobStatus::Failed, util::truncate_chars(outcome.error().message(), 120));
  }
}

// The final save. When it fails, a proposed change set must not stay under a
// task that reads as still gathering context: both are marked failed as far
// as the store lets us, and the save error is returned.
Result<void> Runner::save_final(const AgentTask& task, std::optional<changeset::ChangeSet>& changeset,
                                const AppSettings& settings) {
  auto saved = save_task(task, settings);
  if (saved) return {};
  if (changeset) {
    changeset->status = changeset::ChangeSetStatus::Failed;
    (void)history_.upsert_changeset(*changeset);
  }
  AgentTask failed = task;
  failed.status = AgentTaskStatus::Failed;
  failed.error = fmt::format("The task could not be saved: {}", saved.error().message());
  (void)save_task(failed, settings);
  return fail(saved.error());
}

Result<AgentTask> Runner::start_agent_task(AgentTaskRequest request, std::string task_id, EventSink sink,
                                           const runtime::CancellationToken& cancel) {
  // Until the task is stored no outcome reaches the team, so a team run that
  // ends here tells it why itself.
  auto refused = [&](const CoreError& error) -> Result<AgentTask> {
    if (request.team && seams_.team_run_refused) seams_.team_run_refused(request, error);
    return fail(error);
  };
  auto start = prepare_start(request);
  if (!start) return refused(start.error());
  FallbackRoute fallback = fallback_route(start->settings, start->primary.provider->descriptor().id);
  const Translation translation = translate(request, start->settings, start->prompt, start->primary, sink, cancel);
  auto turns = conversation_for(request, start->project, start->agent);
  auto earlier = continued_task(tasks_, request);
  if (!earlier) return refused(earlier.error());

  AgentTask task = new_task(std::move(task_id), start->project, start->agent, start->prompt, start->primary,
                            pinned_paths(request, *earlier), *earlier, request, translation);
  if (auto opened = open_task(task, *earlier, start->settings, sink); !opened) return refused(opened.error());
  const std::string job_id = admit_job(request, start->agent, start->prompt, cancel);

  const PromptBundle bundle{start->prompt, std::move(turns), translation.english};
  RoundInputs inputs{provider_context(), seams_.workspace, history_, start->project, start->agent, start->settings,
                     bundle, request, sink, cancel, std::move(start->primary), std::move(fallback), store_, seams_.read_ui_changes};
  Result<RoundOutcome> outcome = run_agent_rounds(inputs, task);

  finish_job(job_id, outcome);
  std::optional<changeset::ChangeSet> changeset = settle_task(task, outcome, translation);
  if (auto saved = save_final(task, changeset, start->settings); !saved) return fail(saved.error());
  // The team learns the outcome before the caller hears the run has ended.
  if (request.team && seams_.team_run_finished) seams_.team_run_finished(request, task, changeset);
  send(sink, event::Finished{task, changeset});
  return task;
}

Result<void> Runner::save_task(const AgentTask& task, const AppSettings& settings) {
  if (settings.store_prompt_history) return tasks_.upsert_task(task);
  AgentTask reduced = task;
  reduced.prompt.clear();
  reduced.prompt_translation.reset();
  reduced.plan.reset();
  reduced.questions.clear();
  if (reduced.intelligence) reduced.intelligence->profile.intent.clear();
  return tasks_.upsert_task(reduced);
}

Result<void> Runner::set_task_status(std::string_view task_id, AgentTaskStatus status) {
  auto task = tasks_.get_task(task_id);
  if (!task) return fail(task.error());
  if (!*task) return {};
  (*task)->status = status;
  return tasks_.upsert_task(**task);
}

std::vector<AgentTask> Runner::end_interrupted_tasks() {
  std::vector<AgentTask> ended;
  auto unfinished = tasks_.list_unfinished_tasks();
  if (!unfinished) return ended;
  const std::string now = util::now_rfc3339();
  for (AgentTask& task : *unfinished) {
    task.status = AgentTaskStatus::Failed;
    task.error = std::string(kInterruptedRun);
    task.finished_at = now;
    if (tasks_.upsert_task(task)) ended.push_back(std::move(task));
  }
  return ended;
}

}  // namespace zelvador::agent
