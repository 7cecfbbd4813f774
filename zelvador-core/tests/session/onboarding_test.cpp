/*
 * Checks what a start offers after the previous session, and how the guide's progress is stored.
 * Two tests hand made-up session states to recovery_from and compare the headline or the exact
 * JSON. The fixture tests go through the service: they plant or block files in the data folder,
 * call begin_session, then read the results back from disk. The data folder and a fixed clock are
 * the shared state, so the order of calls matters: a begin_session with no end_session before it
 * finds an unclean end.
 */
#include <fstream>

#include "production/production.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using session::load_session;
using session::recovery_from;
using test::ServiceTest;

struct OnboardingTest : ServiceTest {
  fs::path at(const char* name) const { return data.app() / name; }
  // Writes the bytes past the service, so a test can plant malformed content. The temporary stream
  // closes at the end of the statement, so the file is complete before the next call reads it.
  void put(const char* name, const std::string& text) { std::ofstream(at(name), std::ios::binary) << text; }
  std::vector<fs::path> crash_files() const {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code, a missing folder, or a plain file of that name, gives an empty list
    // instead of an exception.
    for (const auto& e : fs::directory_iterator(at("crashes"), ec)) files.push_back(e.path());
    return files;
  }
};

// Builds a state with the given number of entries in each list, with ids such as t0, t1 and b0.
// closed_cleanly is left at its default, which the tests here rely on being false.
SessionState unclean(std::size_t drafts, std::size_t windows, std::size_t tasks, std::size_t jobs, bool playtest,
                     std::size_t pending) {
  SessionState s;
  for (std::size_t i = 0; i < drafts; ++i) s.drafts.push_back({"p" + std::to_string(i), "text", test::kFixedNow});
  for (std::size_t i = 0; i < windows; ++i) s.agent_windows.push_back({"w" + std::to_string(i), "p", "claude", {}});
  for (std::size_t i = 0; i < tasks; ++i) s.running_task_ids.push_back("t" + std::to_string(i));
  for (std::size_t i = 0; i < jobs; ++i) s.running_blender_job_ids.push_back("b" + std::to_string(i));
  if (playtest) s.active_playtest_session_id = "pt";
  for (std::size_t i = 0; i < pending; ++i) s.pending_changeset_ids.push_back("c" + std::to_string(i));
  return s;
}

TEST(RecoveryHeadline, CountsItsPartsAndJoinsThemAsAList) {
  struct Case {
    SessionState previous;
    const char* recovered;  // the list after "It recovered ", or null for "Nothing was lost."
  };
  // Tasks, jobs and the playtest share one count: 2 tasks, 1 job and a playtest give "4
  // interrupted tasks". A single item has wording of its own, two parts are joined by "and" alone,
  // and three or more also take commas.
  const Case cases[] = {
      {unclean(0, 0, 0, 0, false, 0), nullptr},
      {unclean(1, 0, 0, 0, false, 0), "an unsent prompt"},
      {unclean(3, 0, 0, 0, false, 0), "3 unsent prompts"},
      {unclean(0, 1, 0, 0, false, 0), "your AI window"},
      {unclean(0, 2, 0, 0, false, 0), "your 2 AI windows"},
      {unclean(0, 0, 0, 0, true, 0), "one interrupted task"},
      {unclean(0, 0, 2, 1, true, 0), "4 interrupted tasks"},
      {unclean(0, 0, 0, 0, false, 1), "a change waiting for review"},
      {unclean(0, 0, 0, 0, false, 12), "12 changes waiting for review"},
      {unclean(1, 0, 1, 0, false, 0), "an unsent prompt and one interrupted task"},
      {unclean(1, 2, 0, 0, false, 1), "an unsent prompt, your 2 AI windows, and a change waiting for review"},
      {unclean(2, 3, 0, 2, false, 5),
       "2 unsent prompts, your 3 AI windows, 2 interrupted tasks, and 5 changes waiting for review"},
  };
  for (const auto& c : cases) {
    const auto r = recovery_from(c.previous);
    EXPECT_TRUE(r.after_crash);
    EXPECT_EQ(r.headline, c.recovered ? fmt::format("Quorvane closed unexpectedly last time. It recovered {}.", c.recovered)
                                      : "Quorvane closed unexpectedly last time. Nothing was lost.")
        << (c.recovered ? c.recovered : "nothing");
  }
  // A clean close outweighs what the state still lists: with drafts, a window and a task left in
  // it, the result is still the empty recovery.
  auto clean = unclean(2, 1, 1, 0, true, 1);
  clean.closed_cleanly = true;
  EXPECT_EQ(recovery_from(clean), SessionRecovery{});
}

// The whole text is compared, so key order counts too. Interrupted work comes as agent tasks, then
// 3D jobs, then the playtest, which alone cannot be retried.
TEST(RecoveryRecord, ListsInterruptedWorkInOrderAndWritesEveryKey) {
  auto previous = unclean(0, 0, 2, 1, true, 0);
  previous.open_project_id = "p1";
  previous.active_page = "review";
  EXPECT_EQ(codec::write_json(recovery_from(previous)),
            R"({"afterCrash":true,"projectId":"p1","activePage":"review","drafts":[],"interrupted":[)"
            R"({"id":"t0","kind":"agent","label":"An agent task was running","canRetry":true},)"
            R"({"id":"t1","kind":"agent","label":"An agent task was running","canRetry":true},)"
            R"({"id":"b0","kind":"blender","label":"A 3D job was running","canRetry":true},)"
            R"({"id":"pt","kind":"playtest","label":"A playtest was in progress","canRetry":false}],)"
            R"("pendingChangesetIds":[],"agentWindows":[],)"
            R"("headline":"Quorvane closed unexpectedly last time. It recovered 4 interrupted tasks."})");
  // Unset optionals are written as null and empty lists as [], not left out.
  EXPECT_EQ(codec::write_json(SessionRecovery{}),
            R"({"afterCrash":false,"projectId":null,"activePage":null,"drafts":[],"interrupted":[],)"
            R"("pendingChangesetIds":[],"agentWindows":[],"headline":""})");
}

TEST_F(OnboardingTest, FirstStartOffersNothingAndMarksTheSessionRunning) {
  auto r = service->session().begin_session();
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(*r, SessionRecovery{});
  SessionState expected;
  expected.saved_at = test::kFixedNow;
  EXPECT_EQ(load_session(data.app()), expected);
  EXPECT_FALSE(fs::exists(at("crashes")));

  // A malformed file counts as missing: no crash, and it is replaced.
  put("session.json", R"({"closedCleanly":false})");
  // The planted file says the session did not close cleanly, but lacks the other keys. Had that
  // one key been used, this start would report a crash.
  EXPECT_EQ(*service->session().begin_session(), SessionRecovery{});
  EXPECT_EQ(load_session(data.app()), expected);
  EXPECT_FALSE(fs::exists(at("crashes")));
}

TEST_F(OnboardingTest, ACleanEndOffersNothingAndKeepsTheDrafts) {
  ASSERT_TRUE(service->session().save_composer_draft("A", "one"));
  ASSERT_TRUE(service->session().save_composer_draft("B", "two"));
  ASSERT_TRUE(service->session().end_session());
  EXPECT_EQ(*service->session().begin_session(), SessionRecovery{});
  // The start carries the drafts over from the closed session and marks the state as running
  // again.
  const auto state = *load_session(data.app());
  EXPECT_EQ(state.drafts.size(), 2u);
  EXPECT_FALSE(state.closed_cleanly);
  EXPECT_TRUE(crash_files().empty());
}

TEST_F(OnboardingTest, AnUncleanEndIsOfferedOnceWithACrashRecord) {
  // The window has no fourth value, which reads back as nullopt, and "old" as the saved time does
  // not make the file malformed.
  put("session.json",
      R"({"openProjectId":null,"activePage":"home","drafts":[],"runningTaskIds":[],"runningBlenderJobIds":[],)"
      R"("pendingChangesetIds":[],"agentWindows":[{"windowId":"w1","projectId":"p","toolId":"codex"}],)"
      R"("closedCleanly":false,"savedAt":"old"})");
  auto r = service->session().begin_session();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->after_crash);
  EXPECT_EQ(r->active_page, std::optional<std::string>("home"));
  EXPECT_EQ(r->agent_windows, (std::vector<SavedAgentWindow>{{"w1", "p", "codex", std::nullopt}}));
  EXPECT_EQ(r->headline, "Quorvane closed unexpectedly last time. It recovered your AI window.");

  const auto files = crash_files();
  ASSERT_EQ(files.size(), 1u);
  // The name is the clock's time with colons and the dot turned into dashes: 08:30:15.250 becomes
  // 08-30-15-250.
  EXPECT_EQ(files[0].filename(), "crash-2025-06-01T08-30-15-250Z.json");
  std::string version = codec::write_json_pretty(production::AppVersion::current());
  // Indents the version object by two spaces to match its place inside the record. The step of 3
  // passes the newline and the two spaces just inserted; without it the search would find the same
  // newline forever.
  for (std::size_t nl = 0; (nl = version.find('\n', nl)) != std::string::npos; nl += 3) version.insert(nl + 1, "  ");
  EXPECT_EQ(read(files[0]), "{\n  \"at\": \"2025-06-01T08:30:15.250Z\",\n  \"version\": " + version +
                                ",\n  \"lastPage\": \"home\",\n  \"hadProjectOpen\": false,\n  \"runningTasks\": 0,\n"
                                "  \"uploaded\": false\n}");

  // The new session starts with no windows; without an end it is unclean too.
  const auto state = *load_session(data.app());
  EXPECT_TRUE(state.agent_windows.empty());
  EXPECT_EQ(state.active_page, std::optional<std::string>("home"));
  EXPECT_EQ(state.saved_at, test::kFixedNow);
  // The record's name comes from the clock, so without this second the next crash would have the
  // same name and the count below could not reach 2.
  clock.advance(std::chrono::seconds(1));
  r = service->session().begin_session();
  EXPECT_EQ(r->headline, "Quorvane closed unexpectedly last time. Nothing was lost.");
  EXPECT_EQ(crash_files().size(), 2u);
}

TEST_F(OnboardingTest, ACrashRecordThatCannotBeWrittenDoesNotStopTheStart) {
  // Saves a session without beginning or ending one, which the next start takes as an unclean end.
  ASSERT_TRUE(service->session().set_open_project("p1"));
  put("crashes", "a file in the way");
  auto r = service->session().begin_session();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->after_crash);
  EXPECT_EQ(r->project_id, std::optional<std::string>("p1"));

  fs::remove(at("session.json"));
  // A folder with something in it can be neither read as the session file nor replaced by one.
  // Unlike a lost crash record, this fails the start: with no session file, the next start would
  // look like a first one.
  fs::create_directories(at("session.json") / "in-the-way");
  auto failed = service->session().begin_session();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
}

TEST_F(OnboardingTest, TheGuideStateIsStoredAsGivenAndReadsWholeOrNotAtAll) {
  EXPECT_EQ(service->session().onboarding_state(), OnboardingState{});
  put("onboarding.json", R"({"step":"roblox"})");
  // One valid key is not enough: the step is dropped with the rest and the default state returned.
  EXPECT_EQ(service->session().onboarding_state(), OnboardingState{});

  // The four flags are, in order, completed, skippedIntro, connectedProvider and setUpRoblox, as
  // the JSON below shows.
  const OnboardingState done{OnboardingStep::done, true, false, true, false, test::kFixedNow};
  auto saved = service->session().save_onboarding_state(done);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, done);
  EXPECT_EQ(service->session().onboarding_state(), done);
  EXPECT_EQ(read(at("onboarding.json")),
            R"({"step":"done","completed":true,"skippedIntro":false,"connectedProvider":true,"setUpRoblox":false,)"
            R"("completedAt":"2025-06-01T08:30:15.250Z"})");

  // Not checked against the step order: a step without `completed` is kept as it is.
  put("onboarding.json", R"({"step":"provider","completed":false,"skippedIntro":false,"connectedProvider":false,)"
                         R"("setUpRoblox":false,"extra":1})");
  // The unknown key "extra" is ignored and a missing completedAt reads as nullopt, while the
  // missing flags above voided the whole file.
  EXPECT_EQ(service->session().onboarding_state().step, OnboardingStep::provider);
  EXPECT_EQ(service->session().onboarding_state().completed_at, std::nullopt);

  fs::remove(at("onboarding.json"));
  fs::create_directories(at("onboarding.json") / "in-the-way");
  auto failed = service->session().save_onboarding_state(done);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace zelvador
