// The manager with a fake probe and clock: readings, admission, the job
// lifecycle and the job actions.
#include <gtest/gtest.h>

#include <functional>

#include "codec/codec.hpp"
#include "fakes.hpp"

namespace zelvador::resources {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::machine;
using test::ManagerTest;

// Adds to the shared fixture what several tests below need: jobs that already hold a heavy slot,
// and the event log read from its start. The manager is built on the first call of m(), so a test
// can change the probe's reading beforehand.
struct Manager : ManagerTest {
  // A job in the registry as a running heavy job of `type`.
  ResourceJob running_heavy(ResourceJobType type = ResourceJobType::LocalModel,
                            JobPriority priority = JobPriority::High) {
    // High priority by default gets the job past the rule that defers normal heavy work at HIGH.
    // It must still be admitted by the reading and policy in force, so call this before making the
    // machine busy or short of memory. EXPECT does not stop the test, so a job that was not
    // admitted is returned all the same.
    auto r = heavy("Running", priority, type);
    r.can_pause = true;
    auto s = m().submit(r);
    EXPECT_EQ(s.job.status, JobStatus::Running) << debug_text(s.admission);
    return s.job;
  }
  // Event numbers start at 1, so asking for what came after 0 gives everything the ring still
  // holds, oldest first; back() is the newest.
  std::vector<ResourceEvent> events() { return m().recent_events(0); }
};

// What the caller leaves open is filled in from the job type: a local model counts as heavy with
// 1024 MB, an agent as light with 64 MB. An owner of 100 characters is cut to 80, while a title of
// 120 is kept whole.
TEST_F(Manager, RequestsAreCompletedAtSubmission) {
  auto local = JobRequest::make(ResourceJobType::LocalModel, std::string(100, 'o'), std::string(120, 't'));
  const auto a = m().submit(local).job;
  EXPECT_TRUE(a.is_heavy);
  EXPECT_EQ(a.estimated_memory_mb, 1024u);
  EXPECT_EQ(a.owner, std::string(80, 'o'));
  EXPECT_EQ(a.title, std::string(120, 't'));
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(a.created_at, "2025-06-01T08:30:15.250Z");
  // No token was handed over: nothing could be stopped.
  EXPECT_FALSE(a.can_cancel);

  auto agent = JobRequest::make(ResourceJobType::AiAgent, "agent-1", "Builder");
  agent.cancel = runtime::CancellationToken();
  const auto b = m().submit(agent).job;
  EXPECT_FALSE(b.is_heavy);
  EXPECT_EQ(b.estimated_memory_mb, 64u);
  EXPECT_TRUE(b.can_cancel);

  // An explicit is_heavy wins over the type, and the memory estimate follows the flag: a render
  // declared light gets 64 MB.
  auto render = JobRequest::make(ResourceJobType::BlenderRender, "3d", "Render");
  render.is_heavy = false;
  const auto c = m().submit(render).job;
  EXPECT_FALSE(c.is_heavy);
  EXPECT_EQ(c.estimated_memory_mb, 64u);
}

// The interval shortens with load: 10 s when idle, 3 s with agents or an open job, 1.5 s with a
// heavy job running. Each row checks both sides of the boundary, so 9999 ms gives no new reading
// and 1 ms more gives one; the interval itself already counts as due.
TEST_F(Manager, ReadingsAreTakenAtMostAtTheirInterval) {
  struct Case {
    const char* name;
    int jobs;  // 0 none, 1 an open light job, 2 a running heavy job
    std::uint64_t agents;
    std::chrono::milliseconds too_early, due;
  };
  const Case cases[] = {
      {"idle", 0, 0, 9999ms, 10s},
      {"agents running", 0, 2, 2999ms, 3s},
      {"a job open", 1, 0, 2999ms, 3s},
      {"a heavy job running", 2, 0, 1499ms, 1500ms},
  };
  for (const auto& c : cases) {
    // Jobs are kept on disk under resources, so both the manager and that folder must go.
    // Otherwise the open job of one row would be loaded into the next and shorten its interval.
    manager.reset();
    fs::remove_all(dir.path() / "resources");
    if (c.jobs == 1) m().submit(light("Open"));
    if (c.jobs == 2) running_heavy();
    m().record_activity(c.agents, false, false);
    // 11 s is longer than every interval, so the snapshot after it surely takes a reading. The
    // count is noted after that, which leaves out whatever readings the setup caused.
    later();
    m().snapshot();
    const int calls = probe->calls;
    later(c.too_early);
    m().snapshot();
    EXPECT_EQ(probe->calls, calls) << c.name;
    later(c.due - c.too_early);
    m().snapshot();
    EXPECT_EQ(probe->calls, calls + 1) << c.name;
  }
}

// The Studio check has its own 15 s interval on top of the sampling one. With one agent active a
// reading is due every 3 s, so the probe is asked at 3, 6, 9 and 18 s after connecting, but told
// to look for Studio just at 3 and 18 s.
TEST_F(Manager, StudioIsLookedForOnlyWhileConnectedAndEveryFifteenSeconds) {
  m().snapshot();
  EXPECT_EQ(probe->studio_checks, 0);
  m().record_activity(1, true, false);
  later(3s);
  m().snapshot();
  EXPECT_EQ(probe->studio_checks, 1);
  later(3s);
  m().snapshot();
  later(3s);
  m().snapshot();
  EXPECT_EQ(probe->studio_checks, 1);
  later(9s);
  m().snapshot();
  EXPECT_EQ(probe->studio_checks, 2);
}

// Peaks point in different directions: highest CPU, highest own memory and most agents, but lowest
// available memory. A later reading that is smaller or lacks a value leaves them alone, so 40 %
// and 300 MB survive the third reading, which has neither.
TEST_F(Manager, TheFirstSnapshotHasNoCpuAndKeepsPeaks) {
  probe->next = machine(16384, 9000, std::nullopt);
  probe->next.quorvane_ram_mb = 300;
  const auto first = m().snapshot();
  EXPECT_EQ(first.cpu_usage_percent, std::nullopt);
  EXPECT_EQ(first.ram_total_mb, 16384u);
  EXPECT_EQ(first.reserve_ram_mb, 2457u);
  EXPECT_EQ(first.resource_pressure, ResourcePressure::Low);
  // The headroom is what is available above the reserve: 9000 - 2457 = 6543 MB.
  EXPECT_EQ(first.machine_budget.memory_headroom_mb, 9000u - 2457u);

  probe->next = machine(16384, 7000, 40);
  probe->next.quorvane_ram_mb = 200;
  later();
  m().snapshot();
  probe->next = machine(16384, 8000, std::nullopt);
  later();
  // Three agents and then one: the snapshot shows the present count of 1 while the peak stays at
  // 3.
  m().record_activity(3, false, false);
  m().record_activity(1, false, false);
  const auto o = m().overview();
  EXPECT_EQ(o.peak, (ResourcePeak{40.0f, 300, 7000, 3}));
  EXPECT_EQ(o.snapshot.active_agent_workers, 1u);
  ASSERT_EQ(o.samples.size(), 3u);
  // One sample is kept per reading. This is the second, stamped by the wall clock 11 s after the
  // start, 08:30:15.250 + 11 s.
  EXPECT_EQ(o.samples[1], (PressureSample{"2025-06-01T08:30:26.250Z", 40.0f, 7000, ResourcePressure::Low}));
}

// With 16384 MiB the reserve is 2457, so the levels change at 4914 (twice), 2457 and 1228 (half).
// A change is major when HIGH or CRITICAL is on either side of it, which makes the way back from
// HIGH major too. The first row is silent because a new manager starts at LOW.
TEST_F(Manager, PressureChangesAreEventsMajorAroundHigh) {
  struct Step {
    std::uint64_t available;
    std::optional<std::string> message;
    bool major;
  };
  const Step steps[] = {
      {12000, {}, false},
      {4000, "resource pressure LOW \u2192 MEDIUM", false},
      {2000, "resource pressure MEDIUM \u2192 HIGH", true},
      {4000, "resource pressure HIGH \u2192 MEDIUM", true},
      {4100, {}, false},
      {1000, "resource pressure MEDIUM \u2192 CRITICAL", true},
  };
  // One manager runs through all the rows, so each message names the level the row before left
  // behind; the rows cannot be reordered freely.
  for (const auto& s : steps) {
    // Taken before the reading changes, so that recent_events(seq) returns just what this step
    // added.
    const auto seq = m().event_seq();
    probe->next = machine(16384, s.available);
    later();
    m().snapshot();
    const auto added = m().recent_events(seq);
    if (!s.message) {
      EXPECT_TRUE(added.empty()) << s.available;
      continue;
    }
    ASSERT_EQ(added.size(), 1u) << s.available;
    EXPECT_EQ(added[0].kind, ResourceEventKind::ResourcePressureChanged);
    EXPECT_EQ(added[0].message, *s.message);
    EXPECT_EQ(added[0].job_id, std::nullopt);
    EXPECT_EQ(added[0].major, s.major) << *s.message;
  }
}

// Each rule against the one after it: the case sets up what makes its rule
// match while the next rule would also decide.
TEST_F(Manager, AdmissionRulesApplyInTheirOrder) {
  using namespace admission;
  // The setup runs while the machine still has 12000 MiB available; the row's own reading replaces
  // that just before the submission. Jobs that must already be running can therefore be started
  // even for a CRITICAL row.
  struct Case {
    const char* name;
    platform::SystemSample reading;
    JobRequest request;
    Admission expected;
    std::function<void(Manager&)> setup = {};
  };
  // Background, heavy and far larger than the machine: as a local job this would be held by
  // several rules, so running shows that is_remote is looked at before them.
  auto remote = light("Agent", JobPriority::Background);
  remote.is_remote = true;
  remote.is_heavy = true;
  remote.estimated_memory_mb = 999999;
  auto huge = heavy("Huge");
  huge.estimated_memory_mb = 20000;
  // Heavy, too big and local: only the override lets it run.
  auto overridden = huge;
  overridden.overridden = true;
  overridden.priority = JobPriority::Background;
  auto bg = heavy("Bg", JobPriority::Background);
  auto blender = heavy("Tree", JobPriority::High, ResourceJobType::BlenderModel);
  // 3000 MB fits the 9543 MB of headroom at 12000 available, but not the 1543 MB at 4000. With
  // 4000 the memory rule would hold it as well, and the worker limit has to answer first.
  auto big = heavy("Big", JobPriority::High);
  big.estimated_memory_mb = 3000;
  PerformanceSettings no_background;
  no_background.allow_heavy_background = false;
  const Case cases[] = {
      {"overridden runs before the rejection and under CRITICAL", machine(16384, 500), overridden, RunNow{}},
      {"remote runs even under CRITICAL", machine(16384, 500), remote, RunNow{}},
      {"light normal under CRITICAL runs", machine(16384, 500), light("Preview"), RunNow{}},
      {"light background under CRITICAL waits", machine(16384, 500), light("Index", JobPriority::Background),
       Queue{"memory pressure is CRITICAL; background work waits"}},
      {"too big for the machine is rejected before CRITICAL", machine(16384, 500), huge,
       RejectResourceLimit{"Huge needs 20000 MB; this machine cannot provide it safely"}},
      {"unknown memory never rejects", machine(std::nullopt, std::nullopt), huge, RunNow{}},
      {"CRITICAL before the 3D engine", machine(16384, 500), blender,
       Queue{"memory pressure is CRITICAL; heavy local tasks are paused until memory becomes available"},
       [](Manager& t) { t.running_heavy(ResourceJobType::BlenderRig); }},
      {"one 3D job at a time before background", machine(16384, 12000),
       heavy("Tree", JobPriority::Background, ResourceJobType::BlenderModel),
       Queue{"the 3D engine is busy with another job (one at a time)"},
       [&](Manager& t) {
         // The running job comes first and the setting second. Both the busy 3D engine and the
         // disabled background work would now hold the request, and the reason tells which rule
         // was asked first.
         t.running_heavy(ResourceJobType::BlenderRig);
         t.m().apply_performance_settings(ResourcePolicy{PerformanceMode::Balanced, {}, no_background});
       }},
      {"local_model is no 3D job", machine(16384, 12000), heavy("Model", JobPriority::High), RunNow{},
       [](Manager& t) { t.running_heavy(ResourceJobType::BlenderRig); }},
      {"background disabled before Studio busy", machine(16384, 12000), bg,
       Queue{"heavy background work is disabled in Settings \u2192 General \u2192 Performance"},
       [&](Manager& t) {
         t.m().apply_performance_settings(ResourcePolicy{PerformanceMode::Balanced, {}, no_background});
         t.m().record_activity(0, true, true);
       }},
      {"Studio busy before the heavy-worker limit", machine(16384, 12000), big,
       Queue{"Roblox Studio is busy; heavy work waits"},
       [](Manager& t) {
         // Both jobs must start before Studio is reported busy, or they would be queued
         // themselves. Two is the Balanced limit, so the next rule would also hold the request.
         t.running_heavy();
         t.running_heavy();
         t.m().record_activity(0, true, true);
       }},
      {"Studio busy waits for nothing when switched off", machine(16384, 12000), big, RunNow{},
       [](Manager& t) {
         PerformanceSettings p;
         // The switch takes the rule out altogether: Studio is still reported busy, yet the heavy
         // job runs.
         p.pause_heavy_when_studio_busy = false;
         t.m().apply_performance_settings(ResourcePolicy{PerformanceMode::Balanced, {}, p});
         t.m().record_activity(0, true, true);
       }},
      {"heavy-worker limit before memory", machine(16384, 4000), big,
       Queue{"2 heavy worker(s) already running (BALANCED mode)"},
       [](Manager& t) {
         t.running_heavy();
         t.running_heavy();
       }},
      {"memory headroom before HIGH", machine(16384, 2300), heavy("Normal"),
       Queue{"needs 1024 MB, only 0 MB free above the system reserve"}},
      {"HIGH defers normal work", machine(16384, 12000, 95), heavy("Normal"), Defer{"HIGH resource pressure", 15}},
      {"HIGH lets high work run", machine(16384, 12000, 95), big, RunNow{}},
      {"eco allows one heavy worker", machine(16384, 12000), big,
       Queue{"1 heavy worker(s) already running (ECO mode)"},
       [](Manager& t) {
         t.m().apply_performance_settings(ResourcePolicy{PerformanceMode::Eco, {}, {}});
         t.running_heavy();
       }},
  };
  for (const auto& c : cases) {
    manager.reset();
    fs::remove_all(dir.path() / "resources");
    probe->next = machine(16384, 12000);
    if (c.setup) c.setup(*this);
    probe->next = c.reading;
    // Makes the last reading stale, so that submit() takes the row's reading instead of deciding
    // on the one from the setup.
    later();
    const auto s = m().submit(c.request);
    // Compared as debug text, which carries the reason, so a row fails on changed wording as well
    // as on a different decision.
    EXPECT_EQ(debug_text(s.admission), debug_text(c.expected)) << c.name;
    EXPECT_EQ(s.job.overridden, c.request.overridden) << c.name;
  }
}

// 500 MiB is below the critical line of 1228. The 20000 MB job can never fit 16384 and is
// rejected, which ends it and sets finished_at; the 1024 MB job could fit later and is queued
// without a start time.
TEST_F(Manager, DecisionsSetTheJobAndRecordTheirEvent) {
  probe->next = machine(16384, 500);
  auto huge = heavy("Huge");
  huge.estimated_memory_mb = 20000;
  const auto rejected = m().submit(huge).job;
  EXPECT_EQ(rejected.status, JobStatus::Rejected);
  EXPECT_EQ(rejected.status_reason, "Huge needs 20000 MB; this machine cannot provide it safely");
  EXPECT_EQ(rejected.finished_at, "2025-06-01T08:30:15.250Z");
  const auto queued = m().submit(heavy("Waits")).job;
  EXPECT_EQ(queued.status, JobStatus::Queued);
  EXPECT_EQ(queued.started_at, std::nullopt);
  const auto e = events();
  ASSERT_EQ(e.size(), 3u);  // the first reading's level change, then one event per decision
  EXPECT_EQ(e[1].kind, ResourceEventKind::JobRejected);
  EXPECT_EQ(e[1].message, "Huge rejected: Huge needs 20000 MB; this machine cannot provide it safely");
  EXPECT_TRUE(e[1].major);
  EXPECT_EQ(e[2].kind, ResourceEventKind::JobQueued);
  EXPECT_EQ(e[2].message,
            "Waits queued: memory pressure is CRITICAL; heavy local tasks are paused until memory becomes available");
  EXPECT_TRUE(e[2].major);
}

// An interactive job, even a light one, pauses running heavy background work that can pause.
// paused_by names the job that caused it, but its end does not resume the work: something else has
// to ask for that.
TEST_F(Manager, AnInteractiveJobPausesHeavyBackgroundWorkThatStaysPaused) {
  const auto bg = running_heavy(ResourceJobType::LocalModel, JobPriority::Background);
  // can_pause is not set here, unlike in running_heavy(). Its status must be the same after the
  // interactive job as before.
  auto fixed = heavy("Fixed", JobPriority::Background);  // cannot pause
  const auto unpausable = m().submit(fixed).job;
  const auto voice = m().submit(light("Voice transcription", JobPriority::Interactive)).job;
  const auto jobs = m().jobs();
  EXPECT_EQ(jobs[0].status, JobStatus::Paused);
  EXPECT_EQ(jobs[0].paused_by, "interactive:" + voice.id);
  EXPECT_EQ(jobs[1].status, unpausable.status);
  // The pause is recorded after the new job's own event, so it is the last one.
  EXPECT_EQ(events().back().message, "Running paused for Voice transcription");
  EXPECT_TRUE(events().back().major);
  ASSERT_TRUE(m().finish(voice.id, JobStatus::Completed, std::nullopt));
  EXPECT_EQ(m().jobs()[0].status, JobStatus::Paused);
  EXPECT_EQ(bg.id, jobs[0].id);
}

// A job's end is final. A second finish() returns the job as it first ended, Failed with its
// reason, and records no event; an unknown id gives nothing back. This lets the work report its
// end late without overwriting the result.
TEST_F(Manager, OnlyTheFirstEndCounts) {
  const auto job = m().submit(light("Preview")).job;
  const auto ended = m().finish(job.id, JobStatus::Failed, "broke");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, JobStatus::Failed);
  EXPECT_EQ(ended->status_reason, "broke");
  // The message is the title followed by the reason, or by "finished" when a completed job has
  // none.
  EXPECT_EQ(events().back().message, "Preview broke");
  EXPECT_FALSE(events().back().major);
  const auto seq = m().event_seq();
  EXPECT_EQ(m().finish(job.id, JobStatus::Completed, std::nullopt), ended);
  EXPECT_EQ(m().event_seq(), seq);
  EXPECT_EQ(m().finish("nope", JobStatus::Completed, std::nullopt), std::nullopt);
  const auto other = m().submit(light("Other")).job;
  m().finish(other.id, JobStatus::Completed, std::nullopt);
  EXPECT_EQ(events().back().message, "Other finished");
  EXPECT_EQ(events().back().kind, ResourceEventKind::JobCompleted);
}

// Priority decides before age: Low has waited longer, but Urgent starts. start_waiting() asks
// admission again for each waiting job, so Low then finds the 3D engine taken by Urgent and stays
// queued with that reason.
TEST_F(Manager, WaitingJobsStartMostUrgentFirst) {
  m().apply_performance_settings(ResourcePolicy{PerformanceMode::Balanced, {}, {}});
  const auto running = running_heavy(ResourceJobType::BlenderRig);
  const auto low = m().submit(heavy("Low", JobPriority::Background, ResourceJobType::BlenderModel)).job;
  // Gives Urgent a later creation time, so that age alone would pick Low.
  later(1s);
  const auto urgent = m().submit(heavy("Urgent", JobPriority::High, ResourceJobType::BlenderRender)).job;
  ASSERT_EQ(low.status, JobStatus::Queued);
  ASSERT_EQ(urgent.status, JobStatus::Queued);
  // While the first job holds the 3D engine a call starts nothing; finishing that job is what
  // makes room.
  EXPECT_TRUE(m().start_waiting().empty());
  m().finish(running.id, JobStatus::Completed, std::nullopt);
  const auto started = m().start_waiting();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].id, urgent.id);
  EXPECT_EQ(started[0].status_reason, std::nullopt);
  const auto jobs = m().jobs();
  EXPECT_EQ(jobs[1].status, JobStatus::Queued);
  EXPECT_EQ(jobs[1].status_reason, "the 3D engine is busy with another job (one at a time)");
}

// 204 starts and one failure make 205 events, and the ring of 200 drops the first five, leaving
// numbers 6 to 205. Numbers are never reused, so a reader can go on from the last one it saw.
TEST_F(Manager, TheEventRingKeepsTheLastTwoHundred) {
  std::string last;
  for (int i = 0; i < 204; ++i) last = m().submit(light("Job")).job.id;
  m().finish(last, JobStatus::Failed, std::string(300, 'x'));
  // The first reading's level is LOW, as the manager starts: no pressure event.
  const auto e = events();
  ASSERT_EQ(e.size(), 200u);
  EXPECT_EQ(e.front().seq, 6u);
  EXPECT_EQ(e.back().seq, 205u);
  // A message is cut at 200 characters: "Job " takes four, which leaves 196 of the 300.
  EXPECT_EQ(e.back().message, "Job " + std::string(196, 'x'));
  const auto o = m().overview();
  ASSERT_EQ(o.recent_events.size(), 30u);
  // The overview lists its 30 events newest first, 205 down to 176, the opposite order of
  // recent_events().
  EXPECT_EQ(o.recent_events.front().seq, 205u);
  EXPECT_EQ(o.recent_events.back().seq, 176u);
}

// Eco allows one heavy worker, so the second heavy job waits. The light job does not use up that
// slot and is listed as active beside the heavy one.
TEST_F(Manager, TheOverviewListsJobsByState) {
  const auto run = m().submit(light("Run")).job;
  m().apply_performance_settings(ResourcePolicy{PerformanceMode::Eco, {}, {}});
  running_heavy();
  const auto waiting = m().submit(heavy("Wait")).job;
  ASSERT_EQ(waiting.status, JobStatus::Queued);
  const auto o = m().overview();
  ASSERT_EQ(o.active_jobs.size(), 2u);
  EXPECT_EQ(o.active_jobs[0].id, run.id);
  ASSERT_EQ(o.queued_jobs.size(), 1u);
  EXPECT_EQ(o.snapshot.queued_jobs, 1u);
  EXPECT_EQ(o.snapshot.heavy_worker_count, 1u);
  EXPECT_EQ(o.notice, std::nullopt);
  ASSERT_EQ(o.runtimes.size(), 2u);
  // Compared as exact JSON: this fixes the field names, their order, and that absent values are
  // written as null rather than left out.
  const std::string runtimes = codec::write_json(o.runtimes);
  EXPECT_EQ(runtimes,
            R"([{"runtime":"blender","installed":false,"running":false,"version":null,"pid":null,)"
            R"("memoryUsageMb":null,"lastUsed":null,"state":"not_installed","keepWarmMinutes":10,"error":null,)"
            R"("updatedAt":"2025-06-01T08:30:15.250Z"},{"runtime":"local_ai_model","installed":false,)"
            R"("running":false,"version":null,"pid":null,"memoryUsageMb":null,"lastUsed":null,)"
            R"("state":"not_installed","keepWarmMinutes":10,"error":null,"updatedAt":"2025-06-01T08:30:15.250Z"}])");
}

// The team's limit of 5 stands although the machine's budget is 3. The call also records the
// activity it was given, which is why the snapshot then shows two agents and a budget lowered by
// one for Studio (4 - 1).
TEST_F(Manager, TheTeamAllowanceUsesItsOwnLimit) {
  const auto a = m().team_budget(2, true, 5);
  EXPECT_EQ(a.max_agent_workers, 5u);
  EXPECT_EQ(a.running_workers, 2u);
  EXPECT_TRUE(a.studio_connected);
  EXPECT_EQ(a.cpu_logical_count, 8u);
  EXPECT_EQ(m().snapshot().active_agent_workers, 2u);
  EXPECT_EQ(m().snapshot().machine_budget.configured_agent_workers, 3u);  // 8 cpus balanced, Studio connected
}

TEST_F(Manager, ProviderRequestsCountWhatIsInFlight) {
  m().count_ai_request();
  m().count_ai_request();
  m().release_ai_request();
  EXPECT_EQ(m().snapshot().active_provider_requests, 1u);
  // One release more than there were requests. The unsigned count must stop at 0 and not wrap
  // round to a huge number.
  m().release_ai_request();
  m().release_ai_request();
  EXPECT_EQ(m().provider_requests(), 0u);
}

// A set reserve replaces the share of total memory and is held between 512 and 65536 MB, whatever
// the machine has: 65536 is kept on one with 16384. The clock stands still, so the new value shows
// without waiting for the next interval.
TEST_F(Manager, ASetReserveIsClampedWhenApplied) {
  struct Case {
    std::uint64_t given, kept;
  };
  for (const auto c : {Case{100, 512}, Case{100000, 65536}, Case{4096, 4096}}) {
    PerformanceSettings p;
    p.reserve_ram_mb = c.given;
    m().apply_performance_settings(ResourcePolicy{PerformanceMode::Balanced, {}, p});
    EXPECT_EQ(m().policy().performance.reserve_ram_mb, c.kept);
    EXPECT_EQ(m().snapshot().reserve_ram_mb, c.kept);
  }
}

// Pausing a render frees the 3D engine, so a second 3D job may start. Resuming goes through
// admission again and is refused while that job runs. Once it succeeds, paused_by is cleared and
// started_at still holds the first start.
TEST_F(Manager, ResumeWaitsForAdmissionAndShowsItsDebugForm) {
  auto render = heavy("Render one", JobPriority::High, ResourceJobType::BlenderRender);
  render.can_pause = true;
  const auto one = m().submit(render).job;
  ASSERT_TRUE(m().pause(one.id, "user"));
  EXPECT_EQ(m().jobs()[0].paused_by, "user");
  ASSERT_EQ(m().submit(heavy("Render two", JobPriority::High, ResourceJobType::BlenderModel)).job.status,
            JobStatus::Running);
  auto refused = m().resume(one.id);
  ASSERT_FALSE(refused);
  // The expected text contains a closing parenthesis followed by a quote, which would end a plain
  // raw string; hence the delimiter x.
  EXPECT_EQ(refused.error().message(),
            R"x(cannot resume yet: Queue { reason: "the 3D engine is busy with another job (one at a time)" })x");
  m().finish(m().jobs()[1].id, JobStatus::Completed, std::nullopt);
  const auto resumed = m().resume(one.id);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->status, JobStatus::Running);
  EXPECT_EQ(resumed->paused_by, std::nullopt);
  EXPECT_EQ(resumed->started_at, one.started_at);
  EXPECT_EQ(events().back().message, "Render one resumed");
}

// A user's start may go closer to the limit than admission, but not all the way: on 8192 MiB, 7000
// MB leaves 1192 and is allowed, while 7500 MB leaves 692 and is refused. CRITICAL still refuses
// even 64 MB; HIGH and the background setting do not.
TEST_F(Manager, RunAnywayKeepsHalfOfAdmissionsMargin) {
  struct Case {
    const char* name;
    platform::SystemSample reading;
    std::uint64_t memory;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"7000 MB on 8192 MiB is allowed", machine(8192, 7900), 7000, {}},
      {"7500 MB on 8192 MiB is too much", machine(8192, 7900), 7500,
       "this job needs more memory than the machine can safely provide"},
      {"CRITICAL refuses", machine(16384, 500), 64,
       "memory pressure is CRITICAL: running this now would destabilize Quorvane"},
      {"HIGH lets the user start it", machine(16384, 12000, 95), 64, {}},
  };
  PerformanceSettings no_background;
  no_background.allow_heavy_background = false;
  for (const auto& c : cases) {
    manager.reset();
    fs::remove_all(dir.path() / "resources");
    // Held back by the setting while the memory is unknown, whatever its size.
    probe->next = machine(std::nullopt, std::nullopt);
    m().apply_performance_settings(ResourcePolicy{PerformanceMode::Balanced, {}, no_background});
    auto r = heavy("Held", JobPriority::Background);
    r.estimated_memory_mb = c.memory;
    const auto held = m().submit(r).job;
    ASSERT_EQ(held.status, JobStatus::Queued) << c.name;
    probe->next = c.reading;
    later();
    // Taken after the job was queued, so its own queue event is not among those counted below.
    const auto seq = m().event_seq();
    const auto started = m().run_anyway(held.id);
    if (c.refusal) {
      ASSERT_FALSE(started) << c.name;
      EXPECT_EQ(started.error().message(), *c.refusal) << c.name;
      // A refusal leaves the job where it was, still waiting to be started normally.
      EXPECT_EQ(m().jobs()[0].status, JobStatus::Queued) << c.name;
      continue;
    }
    // The streamed part is evaluated when the assertion fails, so error() is not asked of a result
    // that holds a job.
    ASSERT_TRUE(started) << c.name << " " << started.error().message();
    EXPECT_EQ(started->status, JobStatus::Running);
    EXPECT_TRUE(started->overridden);
    EXPECT_EQ(started->status_reason, "started by user override");
    auto added = m().recent_events(seq);
    // The HIGH row also changes the level with its new reading, which adds an event that the other
    // allowed row does not have. Without it the override comes first and the start second.
    std::erase_if(added, [](const ResourceEvent& e) { return e.kind == ResourceEventKind::ResourcePressureChanged; });
    ASSERT_EQ(added.size(), 2u) << c.name;
    EXPECT_EQ(added[0].kind, ResourceEventKind::OverrideUsed);
    EXPECT_EQ(added[0].message, "Held started by user override");
    EXPECT_TRUE(added[0].major);
    EXPECT_EQ(added[1].kind, ResourceEventKind::JobStarted);
  }
}

// Copies of a token share their state: the manager cancels the copy in the request, and the
// submitter's own token shows it. Cancelling a job that has already ended is an error, unlike
// finishing it twice.
TEST_F(Manager, CancelFiresTheSubmittersToken) {
  runtime::CancellationToken token;
  auto r = light("Preview");
  r.cancel = token;
  const auto job = m().submit(r).job;
  auto ended = m().cancel(job.id);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, JobStatus::Cancelled);
  EXPECT_EQ(ended->status_reason, "cancelled");
  EXPECT_TRUE(token.is_cancelled());
  // The work's own end afterwards changes nothing.
  EXPECT_EQ(m().finish(job.id, JobStatus::Cancelled, "the task was cancelled")->status_reason, "cancelled");
  EXPECT_EQ(m().cancel(job.id).error().message(), "job is already Cancelled");
}

}  // namespace
}  // namespace zelvador::resources
