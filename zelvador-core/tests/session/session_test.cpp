/*
 * Drives the session calls of a running service and checks what ends up in session.json in the
 * fixture's app data folder. Each change reads the file, alters one part and writes the whole
 * state back, so tests look either at the exact text through session() or at the parsed state
 * through load_session. put() plants a file of the test's own choosing before a call. Times
 * compare exactly because every written state is expected to carry test::kFixedNow.
 */
#include <fstream>
#include <thread>

#include "compiler.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using session::load_session;
using test::ServiceTest;

struct SessionTest : ServiceTest {
  fs::path file() const { return data.app() / "session.json"; }
  std::string session() { return read(file()); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next call reads it. Binary mode keeps the bytes as given.
  void put(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
};

TEST_F(SessionTest, FirstChangeWritesTheWholeDefaultState) {
  ASSERT_TRUE(service->session().set_open_project("p1"));
  EXPECT_EQ(session(),
            R"({"openProjectId":"p1","activePage":null,"drafts":[],"runningTaskIds":[],"runningBlenderJobIds":[],)"
            R"("activePlaytestSessionId":null,"pendingChangesetIds":[],"windowWidth":null,"windowHeight":null,)"
            R"("windowMaximized":null,"agentWindows":[],"closedCleanly":false,"savedAt":")" +
                std::string(test::kFixedNow) + R"("})");
  ASSERT_TRUE(service->session().set_open_project(std::nullopt));
  EXPECT_EQ(load_session(data.app())->open_project_id, std::nullopt);
}

TEST_F(SessionTest, UnreadableFilesCountAsTheDefaultState) {
  // In order: no JSON at all, no savedAt, a negative width, a fractional width, and a null where a
  // list belongs. One such fault discards the whole file, including the closedCleanly value that
  // would read.
  const std::string texts[] = {
      "not json",
      R"({"drafts":[],"runningTaskIds":[],"runningBlenderJobIds":[],"pendingChangesetIds":[],"closedCleanly":true})",
      R"({"drafts":[],"runningTaskIds":[],"runningBlenderJobIds":[],"pendingChangesetIds":[],"closedCleanly":true,"savedAt":"t","windowWidth":-1})",
      R"({"drafts":[],"runningTaskIds":[],"runningBlenderJobIds":[],"pendingChangesetIds":[],"closedCleanly":true,"savedAt":"t","windowWidth":1.5})",
      R"({"drafts":[],"runningTaskIds":[],"runningBlenderJobIds":[],"pendingChangesetIds":[],"closedCleanly":true,"savedAt":"t","agentWindows":null})",
  };
  for (const auto& text : texts) {
    put(text);
    EXPECT_EQ(load_session(data.app()), std::nullopt) << text;
    // Closing a window that was never recorded still writes, which replaces the unreadable file
    // with a stamped default state.
    ASSERT_TRUE(service->session().close_agent_window("w"));
    SessionState expected;
    expected.saved_at = test::kFixedNow;
    EXPECT_EQ(load_session(data.app()), expected) << text;
  }
}

TEST_F(SessionTest, MissingAgentWindowsReadsAsEmptyAndOtherKeysAreCarried) {
  put(R"({"activePage":"review","drafts":[],"runningTaskIds":["t1"],"runningBlenderJobIds":["b1"],)"
      R"("activePlaytestSessionId":"pt","pendingChangesetIds":["c1"],"windowWidth":800,"windowHeight":600,)"
      R"("windowMaximized":true,"closedCleanly":false,"savedAt":"old","unknown":1})");
  // The change touches one field, yet the rewrite also adds the absent agentWindows as an empty
  // list, stamps a new savedAt and drops the key named unknown.
  ASSERT_TRUE(service->session().set_open_project("p1"));
  EXPECT_EQ(session(),
            R"({"openProjectId":"p1","activePage":"review","drafts":[],"runningTaskIds":["t1"],)"
            R"("runningBlenderJobIds":["b1"],"activePlaytestSessionId":"pt","pendingChangesetIds":["c1"],)"
            R"("windowWidth":800,"windowHeight":600,"windowMaximized":true,"agentWindows":[],"closedCleanly":false,)"
            R"("savedAt":")" + std::string(test::kFixedNow) + R"("})");
  ASSERT_TRUE(service->session().end_session());
  auto ended = *load_session(data.app());
  EXPECT_TRUE(ended.running_task_ids.empty());
  EXPECT_TRUE(ended.running_blender_job_ids.empty());
  EXPECT_EQ(ended.active_playtest_session_id, std::nullopt);
  EXPECT_EQ(ended.pending_changeset_ids, std::vector<std::string>{"c1"});
  EXPECT_EQ(ended.open_project_id, std::optional<std::string>("p1"));
  EXPECT_TRUE(ended.closed_cleanly);
}

TEST_F(SessionTest, DraftsKeepOnePerProjectInSaveOrder) {
  ASSERT_TRUE(service->session().save_composer_draft("A", "first"));
  ASSERT_TRUE(service->session().save_composer_draft("B", "second"));
  // Saving for A again removes its first entry and appends the trimmed text, so B moves to the
  // front.
  ASSERT_TRUE(service->session().save_composer_draft("A", "  again \n"));
  auto drafts = load_session(data.app())->drafts;
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_EQ(drafts[0], (ComposerDraft{"B", "second", test::kFixedNow}));
  EXPECT_EQ(drafts[1], (ComposerDraft{"A", "again", test::kFixedNow}));

  // A draft that is blank after trimming removes the project's entry instead of storing an empty
  // one.
  ASSERT_TRUE(service->session().save_composer_draft("A", "  \n"));
  EXPECT_EQ(load_session(data.app())->drafts.size(), 1u);
  ASSERT_TRUE(service->session().save_composer_draft("B", std::string(25'000, 'x')));
  // The limit counts characters, not bytes: 19,999 letters plus the one-character ellipsis make
  // 20,000.
  EXPECT_EQ(load_session(data.app())->drafts.at(0).text, std::string(19'999, 'x') + "…");

  fs::remove(file());
  ASSERT_TRUE(service->session().clear_composer_draft("B"));
  // An empty saved_at shows that clearing a draft that isn't there wrote nothing, and that a
  // missing file loads as the default state, not as nullopt.
  EXPECT_EQ(load_session(data.app())->saved_at, "");
}

TEST_F(SessionTest, AgentWindowsMoveToTheEndWhenRecordedAgain) {
  ASSERT_TRUE(service->session().remember_agent_window({"w1", "A", "claude", std::nullopt}));
  ASSERT_TRUE(service->session().remember_agent_window({"w2", "B", "codex", "s2"}));
  ASSERT_TRUE(service->session().remember_agent_window({"w1", "A", "codex", "s1"}));
  auto windows = load_session(data.app())->agent_windows;
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].window_id, "w2");
  EXPECT_EQ(windows[1], (SavedAgentWindow{"w1", "A", "codex", "s1"}));
  // Only w1 belongs to A by now, so w2 has to be closed by its own id.
  ASSERT_TRUE(service->session().close_project_agent_windows("A"));
  ASSERT_TRUE(service->session().close_agent_window("w2"));
  EXPECT_TRUE(load_session(data.app())->agent_windows.empty());
}

TEST_F(SessionTest, ConcurrentChangesAreAllKept) {
  std::vector<std::thread> threads;
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Ids run from w0 to w39 without repeats, so one lost update leaves fewer than 40. A failed
      // ASSERT_TRUE only leaves this thread's lambda; the count after the joins is what covers all
      // four threads.
      for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(
            service->session().remember_agent_window({"w" + std::to_string(t * 10 + i), "A", "tool", std::nullopt}));
    });
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_session(data.app())->agent_windows.size(), 40u);
}

TEST_F(SessionTest, FailedWriteIsAnIoErrorAndLeavesNoTemporaryFile) {
  // A directory with something in it stands where the file should go, so the new state can't take
  // its place.
  fs::create_directories(file() / "in-the-way");
  auto failed = service->session().set_open_project("p1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
  for (const auto& entry : fs::directory_iterator(data.app()))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

}  // namespace
}  // namespace zelvador
