// Whole agent runs on a fresh data folder with the offline demo and small
// scripted providers: the events in order, the stored task and change set,
// the job of the run, cancellation, fallback and a failing final save.
#include <sqlite3.h>

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "agent/agent.hpp"
#include "changeset/changeset.hpp"
#include "memory/memory.hpp"
#include "provider/provider.hpp"
#include "resources/resources.hpp"
#include "service.hpp"
#include "store/store.hpp"
#include "support/service_fixture.hpp"
#include "guarded.hpp"
#include "util.hpp"

namespace zelvador::agent {
namespace {

using namespace std::chrono_literals;

// The name is looked up by the position of the event's type in the variant, so this list must keep
// the same order and length as the variant's alternatives. A new alternative in the middle would
// shift the names after it, and one at the end would read past the array.
std::string event_type(const AgentEvent& e) {
  static constexpr const char* names[] = {"started", "status",   "context",      "delta",   "notice",
                                          "usage",   "fallback", "intelligence", "finished"};
  return names[e.value.index()];
}

// Fails every stream with one error, counting the calls.
class FailingProvider final : public provider::Provider {
 public:
  FailingProvider(std::string id, CoreError error) : id_(std::move(id)), error_(std::move(error)) {}
  provider::ProviderDescriptor descriptor() const override {
    // The tests store no key for this provider, so it has to declare that it needs none.
    return {.id = id_, .display_name = "Failing", .requires_api_key = false};
  }
  Result<void> test_connection(const provider::ApiKey&) const override { return {}; }
  Result<provider::ChatResponse> stream(const provider::ApiKey&, provider::ChatRequest, const provider::EventSink&,
                                        const runtime::CancellationToken&) const override {
    // Counted before failing, so the number covers each attempt. The tests use it to prove that a
    // failed call is not repeated.
    ++calls;
    return fail(error_);
  }
  mutable std::atomic<int> calls{0};

 private:
  std::string id_;
  CoreError error_;
};

// Answers each request with the next scripted text (the last one once the
// script runs out) and keeps what it was asked.
class RecordingProvider final : public provider::Provider {
 public:
  explicit RecordingProvider(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  provider::ProviderDescriptor descriptor() const override {
    return {.id = "scripted", .display_name = "Scripted", .requires_api_key = false};
  }
  Result<void> test_connection(const provider::ApiKey&) const override { return {}; }
  Result<provider::ChatResponse> stream(const provider::ApiKey&, provider::ChatRequest request,
                                        const provider::EventSink& on_event,
                                        const runtime::CancellationToken&) const override {
    // The lock covers both the choice of the answer and the storing of the request, since the
    // answer is picked by how many requests came before. It is still held while the event callback
    // runs, so a callback that called back into this provider would deadlock.
    std::lock_guard lock(mutex_);
    // With two answers the requests get number 0, then 1, then 1 again. The list must hold at
    // least one answer: for an empty one, size() - 1 wraps around and the lookup reads out of
    // range.
    const std::string text = answers_[std::min(requests.size(), answers_.size() - 1)];
    // The model name is taken here because the request is moved away on the next line.
    provider::ChatResponse out{text, request.model, "end_turn", 10, 20, std::nullopt};
    requests.push_back(std::move(request));
    on_event(provider::ProviderEvent::delta(text));
    return out;
  }
  // The tests read this without the lock, which works because they do so after the run has
  // returned.
  mutable std::vector<provider::ChatRequest> requests;

 private:
  std::vector<std::string> answers_;
  mutable std::mutex mutex_;
};

struct RunResult {
  Result<AgentTask> task = fail(CoreError::invalid("not run"));
  std::vector<AgentEvent> events;
  // Joins neighbouring deltas into one entry, because the number of pieces a reply is streamed in
  // is of no interest. For example started, delta, delta, usage becomes started, delta, usage.
  // Deltas separated by another event stay separate, and other repeated events, such as two
  // statuses, are kept.
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (out.empty() || out.back() != "delta" || event_type(e) != "delta") out.push_back(event_type(e));
    return out;
  }
};

struct AgentRun : test::ServiceTest {
  Project project;

  void SetUp() override {
    // Some tests register a provider with this same id again; the newer one then takes its place
    // for the runs that follow.
    service->runner().use_provider(std::make_shared<provider::DemoProvider>(0ms));
    ASSERT_TRUE(service->settings().modify([](AppSettings& s) -> Result<void> {
      s.default_provider_id = "demo";
      s.default_model = "demo-echo";
      // With translation off, a run makes no extra provider request and sends no translation
      // notice. Tests about translation turn it on themselves.
      s.prompt_language = PromptLanguage::Off;
      return {};
    }));
    project = create("Demo", projects.path() / "game");
  }

  AgentStore tasks() { return AgentStore(service->store()); }
  changeset::HistoryStore history() { return changeset::HistoryStore(service->store()); }

  // Sets just the project and the prompt. Provider and model then come from the settings above
  // unless a test adds an override.
  AgentTaskRequest request(std::string prompt) {
    AgentTaskRequest r;
    r.project_id = project.id;
    r.prompt = std::move(prompt);
    return r;
  }

  // Runs a task to its end and collects its events. The second callback is called after the event
  // has been stored, while the run is still going on, so a test can cancel or inspect the service
  // in the middle of a run. The token is passed by value, and its copies share one state: a test
  // that cancels its own copy stops the run.
  RunResult run(AgentTaskRequest r, runtime::CancellationToken cancel = {},
          std::function<void(const AgentEvent&)> also = nullptr) {
    RunResult out;
    out.task = service->runner().start_agent_task(std::move(r), util::new_uuid(), [&](const AgentEvent& e) {
      out.events.push_back(e);
      if (also) also(e);
    }, cancel);
    return out;
  }

  // Makes the store refuse to write a task in `status`, as a full disk would.
  void refuse_task_status(const std::string& status) {
    // Opens a second connection to the service's database file. A trigger belongs to the schema
    // and not to a connection, so it also holds for the writes of the service.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data.app() / "zelvador.db").c_str(), &db), SQLITE_OK);
    // The trigger looks at updates only, so the task can still be inserted. It compares the status
    // in the new JSON data and aborts that one statement; updates to another status, such as
    // failed, still pass. The status is pasted into the SQL as it is and must not contain a quote.
    const std::string sql = "CREATE TRIGGER refuse BEFORE UPDATE ON tasks WHEN json_extract(NEW.data, '$.status') = '" +
                            status + "' BEGIN SELECT RAISE(ABORT, 'disk is full'); END;";
    // A plain EXPECT, so that the connection is closed below even when the statement fails.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
};

TEST_F(AgentRun, DemoRunSendsItsEventsInOrderAndProposesTheDemoFiles) {
  // The spaces and newlines around the prompt are there on purpose: the stored prompt is expected
  // without them.
  const RunResult r = run(request("  Add a coin counter  \n"));
  ASSERT_TRUE(r.task) << r.task.error().message();
  const std::vector<std::string> expected{"started", "status", "context", "intelligence", "status",
                                          "delta",   "usage",  "finished"};
  EXPECT_EQ(r.types(), expected);
  EXPECT_EQ(std::get<event::Status>(r.events[1].value).status, AgentTaskStatus::RetrievingContext);

  const AgentTask& task = *r.task;
  EXPECT_EQ(task.prompt, "Add a coin counter");
  EXPECT_EQ(task.status, AgentTaskStatus::AwaitingApproval);
  EXPECT_TRUE(task.finished_at);
  EXPECT_EQ(task.provider_id, "demo");
  ASSERT_TRUE(task.changeset_id);

  // The change set holds exactly the files of the streamed demo reply.
  std::string streamed;
  for (const auto& e : r.events)
    if (const auto* d = std::get_if<event::Delta>(&e.value)) streamed += d->text;
  // The test puts the streamed pieces together and parses them itself, so the stored change set is
  // measured against what the listener saw and not against the runner's own result.
  const auto proposal = reply::parser::parse_reply(streamed);
  const auto stored = history().get_changeset(*task.changeset_id).value();
  EXPECT_EQ(stored.status, changeset::ChangeSetStatus::Proposed);
  ASSERT_EQ(stored.changes.size(), proposal.files.size());
  for (std::size_t i = 0; i < stored.changes.size(); ++i) {
    EXPECT_EQ(stored.changes[i].path, proposal.files[i].path);
    EXPECT_EQ(stored.changes[i].new_content, proposal.files[i].content);
  }
  const auto& finished = std::get<event::Finished>(r.events.back().value);
  // The returned task, the one in the last event and the stored one must be equal, so no field may
  // change after the final save.
  EXPECT_EQ(finished.task, task);
  EXPECT_EQ(finished.changeset, stored);
  EXPECT_EQ(tasks().get_task(task.id).value(), task);
  // No provider request may still be counted once the run is over.
  EXPECT_EQ(service->resource_manager().provider_requests(), 0u);
  const auto job = service->resource_manager().jobs().at(0);
  EXPECT_EQ(job.status, resources::JobStatus::Completed);
  EXPECT_EQ(job.job_type, resources::ResourceJobType::AiAgent);
  EXPECT_TRUE(job.overridden);
  EXPECT_FALSE(job.is_remote);
  EXPECT_TRUE(job.can_cancel);
}

TEST_F(AgentRun, CancellingTheRunsJobInThePerformancePanelStopsTheRun) {
  service->runner().use_provider(std::make_shared<provider::DemoProvider>(20ms));
  bool cancelled = false;
  const RunResult r = run(request("Add a shop"), {}, [&](const AgentEvent& e) {
    // The flag lets the first delta alone cancel the job, since more deltas may arrive before the
    // run notices. It is set before the checks, because a failing ASSERT here leaves just this
    // callback and would otherwise be repeated for the next delta.
    if (cancelled || !std::holds_alternative<event::Delta>(e.value)) return;
    cancelled = true;
    const auto jobs = service->resource_manager().jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_TRUE(service->resource_manager().cancel(jobs[0].id));
  });
  ASSERT_TRUE(r.task);
  EXPECT_EQ(r.task->status, AgentTaskStatus::Cancelled);
  const auto job = service->resource_manager().jobs().at(0);
  // A job cancelled through the resource manager keeps the status Cancelled. When the caller's
  // token stops the run instead, the job ends as Failed with a different reason, as a later test
  // shows.
  EXPECT_EQ(job.status, resources::JobStatus::Cancelled);
  EXPECT_EQ(job.status_reason, "cancelled");
}

TEST_F(AgentRun, RefusalsBeforeTheTaskIsStoredLeaveNothingBehind) {
  struct Case {
    std::string prompt;
    std::optional<intelligence::ModelRef> model;
    std::optional<std::string> continue_from;
    ErrorKind kind;
    std::string message;
  };
  // Each row is stopped by a different check: a prompt of nothing but whitespace, a blank model
  // name, a provider that is not registered and a task to continue that does not exist.
  const Case cases[] = {
      {" \n\t ", {}, {}, ErrorKind::Invalid, "write a prompt first"},
      {"x", intelligence::ModelRef{"demo", "  "}, {}, ErrorKind::Invalid, "choose a model for this task"},
      {"x", intelligence::ModelRef{"nope", "m"}, {}, ErrorKind::NotFound, "not found: AI provider nope"},
      {"x", {}, std::string("missing"), ErrorKind::NotFound, "not found: task missing"},
  };
  for (const auto& c : cases) {
    auto r = request(c.prompt);
    r.model_override = c.model;
    r.continue_from_task_id = c.continue_from;
    const RunResult out = run(r);
    ASSERT_FALSE(out.task) << c.prompt;
    EXPECT_EQ(out.task.error().kind(), c.kind);
    EXPECT_EQ(out.task.error().message(), c.message);
    // Not even the started event may go out, since a listener would then wait for a finished that
    // never comes.
    EXPECT_TRUE(out.events.empty());
  }
  EXPECT_TRUE(service->runner().list_tasks(project.id).value().empty());
}

TEST_F(AgentRun, TheContinuationIsCheckedAfterTheTranslation) {
  // One provider plays both parts here: the model override below sends the translation and the
  // run's own request to it, and both fail.
  auto translator = std::make_shared<FailingProvider>("paid", CoreError::provider(ProviderFailure::Network, "down"));
  service->runner().use_provider(translator);
  ASSERT_TRUE(service->settings().modify([](AppSettings& s) -> Result<void> {
    s.prompt_language = PromptLanguage::Auto;
    return {};
  }));
  auto r = request("Ajoute un compteur de pièces pour les joueurs");
  r.model_override = intelligence::ModelRef{"paid", "m"};
  r.continue_from_task_id = "missing";
  const RunResult out = run(r);
  ASSERT_FALSE(out.task);
  EXPECT_EQ(out.task.error().kind(), ErrorKind::NotFound);
  // The single call is the translation. It shows that the translation was tried before the unknown
  // task was looked up; a check in the other order would leave the count at 0.
  EXPECT_EQ(translator->calls, 1);
  // The translation's notice may already have gone out; nothing was stored.
  ASSERT_EQ(out.types(), std::vector<std::string>{"notice"});
  EXPECT_TRUE(service->runner().list_tasks(project.id).value().empty());

  // Without the continuation the same prompt is sent for translation; its
  // failure is a notice before `started` and the task's last problem.
  r.continue_from_task_id.reset();
  const RunResult translated = run(r);
  ASSERT_TRUE(translated.task);
  // The count goes on from the first run: 1 from there plus 2 from this one. A retry or another
  // attempt at translating would raise it above 3.
  EXPECT_EQ(translator->calls, 3);  // the translation, then the run's own request
  EXPECT_EQ(translated.types().front(), "notice");
  // The failed translation does not stop the run. The task fails because the provider also refuses
  // the run's own request.
  EXPECT_EQ(translated.task->status, AgentTaskStatus::Failed);
  ASSERT_FALSE(translated.task->problems.empty());
  EXPECT_TRUE(translated.task->problems.back().message.starts_with("Your request could not be translated to English"))
      << translated.task->problems.back().message;
}

TEST_F(AgentRun, ANeedsContextTaskCanBeContinuedOnce) {
  // The demo provider answers this prompt with a request for context, which is what brings the
  // task into the state the rest of the test needs.
  const RunResult first = run(request("need context for the shop"));
  ASSERT_TRUE(first.task);
  EXPECT_EQ(first.task->status, AgentTaskStatus::NeedsContext);
  EXPECT_FALSE(first.task->context_requests.empty());

  auto follow = request("here it is");
  follow.pinned_paths = {"default.project.json"};
  follow.continue_from_task_id = first.task->id;
  const RunResult second = run(follow);
  ASSERT_TRUE(second.task) << second.task.error().message();
  // The continuation is a task of its own, linked to the first by its parent id. The first task
  // moves on to ContextProvided, so it no longer waits for context.
  EXPECT_EQ(second.task->round, 1);
  EXPECT_EQ(second.task->parent_task_id, first.task->id);
  EXPECT_EQ(second.task->pinned_paths.front(), "default.project.json");
  EXPECT_EQ(tasks().get_task(first.task->id).value()->status, AgentTaskStatus::ContextProvided);

  // The same request a second time. The first task has already been given its context, so this is
  // refused and no second follow-up comes out of it.
  const RunResult again = run(follow);
  ASSERT_FALSE(again.task);
  EXPECT_EQ(again.task.error().message(),
            "This task cannot receive more context: only one extra context round is allowed.");
}

TEST_F(AgentRun, CancellingWhileTheProviderStreamsEndsTheTaskAsCancelledAndItsJobAsFailed) {
  service->runner().use_provider(std::make_shared<provider::DemoProvider>(20ms));
  runtime::CancellationToken cancel;
  const RunResult r = run(request("Add a shop"), cancel, [&](const AgentEvent& e) {
    if (std::holds_alternative<event::Delta>(e.value)) cancel.cancel();
  });
  // A cancelled run still returns a task and not an error: it was stored, it has an end time and
  // it closes with a finished event like any other.
  ASSERT_TRUE(r.task);
  EXPECT_EQ(r.task->status, AgentTaskStatus::Cancelled);
  EXPECT_FALSE(r.task->error);
  EXPECT_TRUE(r.task->finished_at);
  EXPECT_EQ(r.types().back(), "finished");
  EXPECT_EQ(tasks().get_task(r.task->id).value()->status, AgentTaskStatus::Cancelled);
  const auto jobs = service->resource_manager().jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].status, resources::JobStatus::Failed);
  // The job has no separate cancelled outcome for this path; the reason text is what tells it
  // apart from a real failure.
  EXPECT_EQ(jobs[0].status_reason, "the task was cancelled");
  EXPECT_EQ(service->resource_manager().provider_requests(), 0u);
}

TEST_F(AgentRun, APrimaryNetworkFailureFallsBackOnceAndSaysSo) {
  auto failing = std::make_shared<FailingProvider>("flaky", CoreError::provider(ProviderFailure::Network, "offline"));
  service->runner().use_provider(failing);
  ASSERT_TRUE(service->settings().modify([](AppSettings& s) -> Result<void> {
    s.fallback_provider_id = "demo";
    s.fallback_model = "demo-echo";
    return {};
  }));
  auto req = request("Add a shop");
  req.model_override = intelligence::ModelRef{"flaky", "m1"};
  const RunResult r = run(req);
  ASSERT_TRUE(r.task);
  EXPECT_EQ(failing->calls, 1);
  // The fallback event comes after the second status and before the delta, because the failing
  // provider sent no text. The context and intelligence events appear once, so the prompt is not
  // prepared again for the second provider.
  const std::vector<std::string> expected{"started", "status", "context", "intelligence", "status",
                                          "fallback", "delta", "usage", "finished"};
  EXPECT_EQ(r.types(), expected);
  ASSERT_TRUE(r.task->fallback);
  EXPECT_EQ(*r.task->fallback, (FallbackRecord{"flaky", "offline", "demo", "demo-echo"}));
  // The task names the provider that answered, not the one that was chosen; the chosen one is kept
  // in the fallback record.
  EXPECT_EQ(r.task->provider_id, "demo");
  EXPECT_EQ(r.task->status, AgentTaskStatus::AwaitingApproval);
}

TEST_F(AgentRun, AProviderFailureIsRecordedInTheTask) {
  // The message is 200 characters long so that it exceeds what a job shows as its reason.
  service->runner().use_provider(std::make_shared<FailingProvider>("bad", CoreError::provider(ProviderFailure::InvalidRequest,
                                                                                     std::string(200, 'e'))));
  auto req = request("Add a shop");
  req.model_override = intelligence::ModelRef{"bad", "m"};
  const RunResult r = run(req);
  ASSERT_TRUE(r.task);
  EXPECT_EQ(r.task->status, AgentTaskStatus::Failed);
  EXPECT_EQ(r.task->error, std::string(200, 'e'));
  const auto job = service->resource_manager().jobs().at(0);
  EXPECT_EQ(job.status, resources::JobStatus::Failed);
  // The task keeps the whole message, while the job's reason is cut to the first 120 characters
  // and ends in an ellipsis.
  EXPECT_EQ(job.status_reason, std::string(120, 'e') + "\u2026");
  EXPECT_TRUE(job.title.starts_with("Builder \u00b7 Add a shop")) << job.title;
  EXPECT_EQ(std::get<event::Finished>(r.events.back().value).changeset, std::nullopt);
}

TEST_F(AgentRun, AFailedFinalSaveMarksTheTaskAndItsChangeSetFailed) {
  // The block hits the last write of a successful run. By then the change set has been stored, so
  // a task that cannot be saved would leave a proposal nobody can act on unless both are marked as
  // failed.
  refuse_task_status("awaiting_approval");
  const RunResult r = run(request("Add a coin counter"));
  ASSERT_FALSE(r.task);
  EXPECT_EQ(r.task.error().kind(), ErrorKind::Db);
  EXPECT_NE(r.types().back(), "finished");
  const auto tasks = service->runner().list_tasks(project.id).value();
  ASSERT_EQ(tasks.size(), 1u);
  // The failed status gets through because the trigger refuses awaiting_approval alone. Without
  // this second write the task would look as if it were still running.
  EXPECT_EQ(tasks[0].status, AgentTaskStatus::Failed);
  ASSERT_TRUE(tasks[0].changeset_id);
  EXPECT_EQ(history().get_changeset(*tasks[0].changeset_id).value().status, changeset::ChangeSetStatus::Failed);
}

TEST_F(AgentRun, WithoutPromptHistoryTheStoredTaskKeepsNoPromptTexts) {
  ASSERT_TRUE(service->settings().modify([](AppSettings& s) -> Result<void> {
    s.store_prompt_history = false;
    return {};
  }));
  const RunResult r = run(request("Add a coin counter"));
  ASSERT_TRUE(r.task);
  // The caller still gets the full texts for display. They are removed from the stored copy alone,
  // including the plan and the intent, which would otherwise repeat the prompt in other words.
  EXPECT_EQ(r.task->prompt, "Add a coin counter");
  EXPECT_TRUE(r.task->plan);
  const auto stored = tasks().get_task(r.task->id).value().value();
  EXPECT_EQ(stored.prompt, "");
  EXPECT_FALSE(stored.plan);
  EXPECT_EQ(stored.intelligence->profile.intent, "");
}

// The summary is the same for each memory and shares no word with the prompts used here, so the
// title decides whether a memory fits.
memory::MemoryInput project_memory(const std::string& project_id, std::string title) {
  memory::MemoryInput in;
  in.scope = memory::MemoryScope::Project;
  in.project_id = project_id;
  in.category = memory::MemoryCategory::Decision;
  in.title = std::move(title);
  in.summary = "Kept in leaderstats.";
  return in;
}

TEST_F(AgentRun, ARunCountsTheMemoriesItsPromptNamesWithoutMovingTheirUpdate) {
  const auto coin = service->memories().save_memory(project_memory(project.id, "Coin counter layout")).value();
  const auto other = service->memories().save_memory(project_memory(project.id, "Lighting presets")).value();
  const RunResult r = run(request("Add a coin counter"));
  ASSERT_TRUE(r.task) << r.task.error().message();
  ASSERT_TRUE(r.task->intelligence);
  const auto& used = r.task->intelligence->memories_used;
  ASSERT_EQ(used.size(), 1u);
  // The last field tells why the memory was picked: the words that the prompt "Add a coin counter"
  // shares with the title "Coin counter layout". The other memory, "Lighting presets", shares none
  // and is left out.
  EXPECT_EQ(used[0], (intelligence::MemoryUseRef{coin.id, "Coin counter layout", "project", "decision",
                                                 "title: coin, counter"}));
  const auto after = memory::get_memory(service->store(), coin.id).value().value();
  EXPECT_EQ(after.use_count, 1u);
  EXPECT_TRUE(after.last_used_at);
  // Being used is not an edit. The use sets its own time and count, and the update time has to
  // stay as it was when the memory was saved.
  EXPECT_EQ(after.updated_at, coin.updated_at);
  EXPECT_EQ(memory::get_memory(service->store(), other.id).value().value().use_count, 0u);
}

TEST_F(AgentRun, WithProjectMemoryOffNoMemoryIsReadOrCounted) {
  const auto coin = service->memories().save_memory(project_memory(project.id, "Coin counter layout")).value();
  ASSERT_TRUE(service->settings().modify([](AppSettings& s) -> Result<void> {
    s.memory.project_memory = false;
    return {};
  }));
  const RunResult r = run(request("Add a coin counter"));
  ASSERT_TRUE(r.task);
  // The saved title would match this prompt, as in the test before, so the empty list comes from
  // the setting.
  EXPECT_TRUE(r.task->intelligence->memories_used.empty());
  EXPECT_EQ(memory::get_memory(service->store(), coin.id).value().value().use_count, 0u);
}

TEST_F(AgentRun, AnAnalysisPicksFiveDropsTheExcludedAfterTheLimitAndCountsNothing) {
  std::vector<std::string> ids;
  // Six fitting memories are one more than the limit of five, so a place freed by an exclusion
  // could be filled if exclusion came before the limit.
  for (int i = 0; i < 6; ++i)
    ids.push_back(service->memories().save_memory(project_memory(project.id, "Coin rule " + std::to_string(i))).value().id);
  // A user memory takes part only with Cross-Project Memory on.
  ASSERT_TRUE(service->settings().modify([](AppSettings& s) -> Result<void> {
    s.memory.cross_project_memory = true;
    s.prompt_preview = true;
    return {};
  }));
  auto user = project_memory(project.id, "Coin sounds");
  user.scope = memory::MemoryScope::User;
  const auto user_id = service->memories().save_memory(user).value().id;
  auto analysis = service->runner().analyze_agent_task(request("coin"), {});
  ASSERT_TRUE(analysis) << analysis.error().message();
  ASSERT_EQ(analysis->memories_used.size(), 5u);
  ASSERT_TRUE(analysis->preview);
  EXPECT_NE(analysis->preview->user.find("title=\"Coin rule"), std::string::npos);
  // A copy and not a reference, because the analysis it comes from is replaced below.
  const std::string first = analysis->memories_used[0].id;
  auto excluded = request("coin");
  excluded.excluded_memory_ids = {first};
  analysis = service->runner().analyze_agent_task(excluded, {});
  // Five are picked and the excluded one is then taken out, which leaves four; the next fitting
  // memory does not move up. Had the exclusion come first, there would be five again.
  ASSERT_EQ(analysis->memories_used.size(), 4u);
  for (const auto& m : analysis->memories_used) EXPECT_NE(m.id, first);
  ASSERT_TRUE(service->settings().modify([](AppSettings& s) -> Result<void> {
    s.memory.cross_project_memory = false;
    return {};
  }));
  // The prompt now repeats the user memory's title, so it would rank well. Its absence is due to
  // the switch and not to a poor match.
  analysis = service->runner().analyze_agent_task(request("coin sounds"), {});
  for (const auto& m : analysis->memories_used) EXPECT_NE(m.id, user_id);
  // An analysis is a look ahead, so it leaves the use counts alone; they rise when a task is
  // really run.
  for (const auto& id : ids) EXPECT_EQ(memory::get_memory(service->store(), id).value().value().use_count, 0u);
}

TEST_F(AgentRun, TheStoredBlueprintGivesItsFittingLinesAndNoneIsCreated) {
  auto analysis = service->runner().analyze_agent_task(request("Add a coin counter"), {});
  ASSERT_TRUE(analysis) << analysis.error().message();
  EXPECT_TRUE(analysis->rules_used.empty());
  // The outer value says that the lookup worked, the empty optional inside that there is no
  // blueprint. Looking for rules must not create one.
  EXPECT_FALSE(memory::get_blueprint(service->store(), project.id).value());

  memory::Blueprint blueprint;
  blueprint.project_id = project.id;
  // Neither rule shares a word with the prompt. The first is kept for its always mark, which is
  // cut off in the result, and the second is dropped.
  blueprint.rules = {"always: Validate every remote on the server", "Keep lighting soft"};
  blueprint.intent = {"Coins feel rewarding", "A calm lobby"};
  blueprint.updated_at = "2025-06-01T08:00:00.000Z";
  ASSERT_TRUE(memory::upsert_blueprint(service->store(), blueprint));
  analysis = service->runner().analyze_agent_task(request("Add a coin counter"), {});
  ASSERT_TRUE(analysis);
  EXPECT_EQ(analysis->rules_used, std::vector<std::string>{"Validate every remote on the server"});
  // Intent lines may all be kept for a larger task; the line the prompt names always is.
  ASSERT_FALSE(analysis->intent_used.empty());
  // The prompt says coin and the line says Coins, so the match does not depend on the exact form
  // of the word.
  EXPECT_EQ(analysis->intent_used[0], "Coins feel rewarding");
}

// A run of a supplied agent, as the UI design studio makes them: the prompt
// is translated, the caller's block joins the compiled prompt before the
// memories, its system text follows the compiled one, the images go along,
// the job is screenshot analysis, and the reply is read like any other and
// copied into the slot.
TEST_F(AgentRun, ASuppliedAgentsRunKeepsTheCompiledPromptAndItsReplyIsRead) {
  const std::string reply =
      "<plan>\nBrighten the shop.\n</plan>\n<question>Which colour?</question>\n<changes>\n"
      "<file path=\"src/shared/ShopTheme.luau\" action=\"create\" reason=\"colours\">\nreturn {}\n</file>\n"
      "</changes>\n";
  // The answers follow the order of the requests: the first is used as the translation of the
  // prompt, the second as the agent's reply.
  auto scripted = std::make_shared<RecordingProvider>(
      std::vector<std::string>{"Make the shop screen brighter for the players", reply});
  service->runner().use_provider(scripted);
  ASSERT_TRUE(service->settings().modify([](AppSettings& s) -> Result<void> {
    s.prompt_language = PromptLanguage::Auto;
    return {};
  }));
  ASSERT_TRUE(service->memories().save_memory(project_memory(project.id, "Shop screen layout")));
  auto r = request("Rends l'écran de la boutique plus lumineux pour les joueurs");
  r.model_override = intelligence::ModelRef{"scripted", "m"};
  Agent designer = service->runner().get_agent(project.id).value();
  designer.instructions = "You are the UI Designer.";
  r.agent_override = designer;
  r.agent_system_text = "# UI design task\n<ui_design_request/>";
  r.agent_prompt_block = "<ui_context>the design</ui_context>\n";
  r.images = {{"image/png", "eHh4"}};
  // The request is copied into the run, but the copy points to the same slot, so the test can read
  // the reply from its own request afterwards.
  r.reply_slot = std::make_shared<Guarded<std::string>>();

  const RunResult out = run(r);
  ASSERT_TRUE(out.task) << out.task.error().message();
  ASSERT_EQ(scripted->requests.size(), 2u);
  // Request 0 was the translation, so the compiled prompt is in request 1. No further request is
  // made, which keeps this reference valid.
  const provider::ChatRequest& sent = scripted->requests[1];
  EXPECT_TRUE(sent.system.ends_with("\n\n# UI design task\n<ui_design_request/>")) << sent.system;
  // The 2 stands for the two newlines before the caller's text. Anything beyond that length is
  // compiled system text, so the caller's text was added to it and did not replace it.
  EXPECT_GT(sent.system.size(), r.agent_system_text.size() + 2);
  ASSERT_EQ(sent.messages.size(), 1u);
  const std::string& user = sent.messages[0].content;
  const auto block = user.find("<ui_context>the design</ui_context>\n");
  const auto memories = user.find("<relevant_memory");
  const auto task = user.find("<quorvane_task>");
  ASSERT_NE(block, std::string::npos) << user;
  ASSERT_NE(memories, std::string::npos) << user;
  ASSERT_NE(task, std::string::npos) << user;
  // The caller's block has to end exactly where the memories begin, with nothing in between. That
  // is why the block carries its own newline at the end.
  EXPECT_EQ(block + r.agent_prompt_block.size(), memories);
  EXPECT_LT(memories, task);
  // Both searches start at the task tag, so the translation and the user's own wording have to be
  // in the task part and not merely somewhere in the prompt.
  EXPECT_NE(user.find("Make the shop screen brighter for the players", task), std::string::npos);
  EXPECT_NE(user.find("Rends l'écran de la boutique", task), std::string::npos);
  ASSERT_EQ(sent.images.size(), 1u);
  EXPECT_EQ(sent.images[0].data, "eHh4");

  const AgentTask& done = *out.task;
  EXPECT_EQ(done.prompt_translation, "Make the shop screen brighter for the players");
  ASSERT_TRUE(done.plan);
  EXPECT_NE(done.plan->find("Brighten the shop."), std::string::npos);
  EXPECT_EQ(done.questions, std::vector<std::string>{"Which colour?"});
  EXPECT_EQ(done.status, AgentTaskStatus::AwaitingApproval);
  const auto cs = history().get_changeset(*done.changeset_id).value();
  ASSERT_EQ(cs.changes.size(), 1u);
  EXPECT_EQ(cs.changes[0].path, "src/shared/ShopTheme.luau");
  {
    // The braces limit how long the lock is held. The first star reaches the locked handle and the
    // second the text inside it, which must be the raw reply, markup included.
    auto held = r.reply_slot->lock();
    ASSERT_TRUE(held);
    EXPECT_EQ(**held, reply);
  }
  const auto job = service->resource_manager().jobs().at(0);
  EXPECT_EQ(job.job_type, resources::ResourceJobType::VisionAnalysis);
  EXPECT_TRUE(job.overridden);
  EXPECT_FALSE(job.is_remote);
}

// Without images a supplied agent's run is an ordinary agent job; without a
// supplied agent, images and caller texts are not sent.
TEST_F(AgentRun, OnlyASuppliedAgentsRunSendsImagesAndCallerTexts) {
  struct Case {
    bool supplied;
    bool images;
    resources::ResourceJobType job;
    std::size_t sent_images;
  };
  // Each row leaves out one of the two conditions for sending images: the supplied agent has no
  // images, and the images come without a supplied agent. Both therefore end up as ordinary agent
  // jobs.
  const Case cases[] = {
      {true, false, resources::ResourceJobType::AiAgent, 0},
      {false, true, resources::ResourceJobType::AiAgent, 0},
  };
  for (const auto& c : cases) {
    // One answer is enough, as translation is off in this fixture and the run makes a single
    // request. Its plan has no changes, which is why the task ends as NoChanges.
    auto scripted = std::make_shared<RecordingProvider>(std::vector<std::string>{"<plan>\nNothing.\n</plan>\n"});
    service->runner().use_provider(scripted);
    auto r = request("Add a shop");
    r.model_override = intelligence::ModelRef{"scripted", "m"};
    if (c.supplied) r.agent_override = service->runner().get_agent(project.id).value();
    r.agent_system_text = "CALLER SYSTEM";
    r.agent_prompt_block = "<caller_block/>";
    if (c.images) r.images = {{"image/png", "eHh4"}};
    const RunResult out = run(r);
    ASSERT_TRUE(out.task) << out.task.error().message();
    EXPECT_EQ(out.task->status, AgentTaskStatus::NoChanges);
    ASSERT_EQ(scripted->requests.size(), 1u);
    const auto& sent = scripted->requests[0];
    EXPECT_EQ(sent.images.size(), c.sent_images) << c.supplied;
    // Comparing with the flag checks both directions: the text must be there for a supplied agent
    // and must be absent without one.
    EXPECT_EQ(sent.system.ends_with("\n\nCALLER SYSTEM"), c.supplied);
    EXPECT_EQ(sent.messages[0].content.find("<caller_block/>") != std::string::npos, c.supplied);
    EXPECT_EQ(service->resource_manager().jobs().back().job_type, c.job) << c.supplied;
  }
}

// A team task's run: the team's texts in the prompt, the Studio scripts of
// its scope as the only ones it may change, the team's ids on the task and
// its change set, the parsed team markup in the slot, and the outcome on the
// team before the last event.
TEST_F(AgentRun, ATeamTaskRunWorksInsideItsScopeAndReportsToItsTeam) {
  ASSERT_TRUE(service->teams().create_team(project.id, "Crew", team::TeamMode::Team));
  // The agent has the general role while the task asks for gameplay, and the task still goes to
  // this agent.
  ASSERT_TRUE(service->teams().add_team_agent(project.id, {"Ada", "demo", "demo-echo", team::AgentRole::General, {}, {}}));
  team::TaskInput input;
  input.title = "Boss phases";
  input.role_required = team::AgentRole::Gameplay;
  input.workspace_scope = {"ServerScriptService.Boss"};
  const auto added = service->teams().add_team_task(project.id, input).value();
  const std::string task_id = added.coordinator.graph.tasks[0].id;
  // The order matters: the tick comes after the team has an agent and an open task, and before the
  // run is prepared. The run later carries this agent's id, and nothing else in the test hands the
  // task over.
  ASSERT_TRUE(service->teams().team_tick(project.id, 0, true, [](const std::string&) { return true; }));

  team::TeamRunSpec spec{team::TeamRunKind::Task, task_id, std::nullopt, std::nullopt, std::nullopt, {}};
  // Two scripts are selected but the task's scope names just the first. The second is there to be
  // filtered out, both from the prepared request and from the paths whose related scripts are
  // asked for.
  spec.selected_scripts = {{"Boss", "Script", "ServerScriptService.Boss", "print('boss')\n", "h1", false},
                           {"Other", "Script", "ServerScriptService.Other", "print('other')\n", "h2", false}};
  std::vector<std::string> asked;
  spec.related_scripts = [&](std::span<const std::string> paths) {
    // The span does not own its strings, so they are copied for the check after the call.
    asked.assign(paths.begin(), paths.end());
    return std::string("related text");
  };
  auto request = agent::prepare_team_agent_run(service->teams(), project.id, spec);
  ASSERT_TRUE(request) << request.error().message();
  ASSERT_TRUE(request->team);
  EXPECT_EQ(request->origin, TaskOrigin::Team);
  // The task was given a title and no further text, and the newlines after the title stay in the
  // prompt.
  EXPECT_EQ(request->prompt, "Boss phases\n\n");
  EXPECT_EQ(asked, (std::vector<std::string>{"ServerScriptService.Boss"}));
  EXPECT_EQ(request->related_scripts, "related text");
  ASSERT_EQ(request->studio_sources.size(), 1u);
  ASSERT_EQ(request->studio_items.size(), 1u);
  EXPECT_EQ(request->studio_items[0].kind, StudioContextKind::Source);
  EXPECT_EQ(request->studio_items[0].label, "Boss");
  EXPECT_TRUE(request->team->part.no_translation);
  // Taken out now because the request is moved into the run below and must not be read after that.
  // The slot is shared, so it still receives the reply.
  const auto slot = request->team->part.reply_slot;

  std::optional<team::TeamTaskStatus> when_finished;
  const RunResult r = run(std::move(*request), {}, [&](const AgentEvent& e) {
    // The team's state is read inside the callback, at the moment the finished event arrives.
    // Reading it after the run would not show which of the two came first.
    if (std::holds_alternative<event::Finished>(e.value))
      when_finished = service->teams().get_team_state(project.id)->coordinator.graph.tasks[0].status;
  });
  ASSERT_TRUE(r.task) << r.task.error().message();
  const AgentTask& task = *r.task;
  EXPECT_EQ(task.team_id, added.coordinator.team.id);
  EXPECT_EQ(task.team_task_id, task_id);
  EXPECT_EQ(task.team_agent_id, added.coordinator.agents[0].id);
  EXPECT_EQ(task.status, AgentTaskStatus::AwaitingApproval);
  auto cs = history().get_changeset(*task.changeset_id).value();
  EXPECT_EQ(cs.team_id, task.team_id);
  EXPECT_EQ(cs.team_task_id, task_id);
  ASSERT_EQ(cs.studio_changes.size(), 1u);
  EXPECT_EQ(cs.studio_changes[0].path, "ServerScriptService.Boss");
  {
    auto held = slot->lock();
    // Two things are checked: the lock was obtained, and the run has put a parsed reply into the
    // slot, which starts out empty.
    ASSERT_TRUE(held && **held);
    ASSERT_TRUE((**held)->handoff);
    EXPECT_EQ((**held)->handoff->summary, "Gameplay implementation done against BossState v1.");
  }
  // Recorded before the run said it had finished.
  ASSERT_TRUE(when_finished);
  // Any status but Running will do here; the point is that the outcome was already on the team
  // when the last event went out.
  EXPECT_NE(*when_finished, team::TeamTaskStatus::Running);
}

}  // namespace
}  // namespace zelvador::agent
