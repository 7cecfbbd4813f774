// The registries of running work in the application state.
#include <gtest/gtest.h>

#include "state.hpp"

namespace quorvane {
namespace {

// gtest builds this fixture anew for every test, so the entries one test leaves running never
// count in the next.
struct StateTest : ::testing::Test {
  AppState state{nullptr, "graph", "data"};
};

TEST_F(StateTest, OneAgentTaskPerProjectUntilItEnds) {
  auto first = state.begin_task("p1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first.size(), 36u);
  auto again = state.begin_task("p1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), zelvador::ErrorKind::Busy);
  EXPECT_EQ(again.error().message(), "The agent is already working on a task for this project.");
  EXPECT_TRUE(state.begin_task("P1")) << "keys are compared exactly";
  EXPECT_TRUE(state.begin_task("p2"));

  // A cancel marks the token and leaves the entry until the end.
  EXPECT_TRUE(state.cancel_task("p1"));
  EXPECT_TRUE(first->second.is_cancelled());
  EXPECT_FALSE(state.begin_task("p1"));
  state.end_task("p1");
  auto next = state.begin_task("p1");
  ASSERT_TRUE(next);
  // The second run under the same key has its own id and a fresh token, so the cancel of the first
  // run does not carry over to it.
  EXPECT_NE(next->first, first->first);
  EXPECT_FALSE(next->second.is_cancelled());

  // An end never cancels; unknown keys are no errors.
  state.end_task("p2");
  EXPECT_FALSE(state.cancel_task("nothing"));
  state.end_task("nothing");
}

TEST_F(StateTest, TeamWorkersAreCountedByProjectPrefix) {
  ASSERT_TRUE(state.begin_team_worker("p1:plan"));
  ASSERT_TRUE(state.begin_team_worker("p1:t7"));
  ASSERT_TRUE(state.begin_team_worker("p1:"));
  ASSERT_TRUE(state.begin_team_worker("ui:p1"));
  auto dup = state.begin_team_worker("p1:t7");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "this team worker is already running");
  // p1:plan, p1:t7 and "p1:" make three. The refused duplicate adds nothing, and ui:p1 has p1
  // behind the colon, not before it.
  EXPECT_EQ(state.count_team_workers("p1"), 3u);
  // "p" begins the text "p1:plan" but counts nothing, so the match takes in the colon.
  EXPECT_EQ(state.count_team_workers("p"), 0u);

  ASSERT_TRUE(state.begin_task("p3"));
  ASSERT_TRUE(state.begin_asset_job("p3"));
  // Four workers and one task make 5; with the asset job counted it would be 6.
  EXPECT_EQ(state.running_agents(), 5u) << "tasks and team workers, not 3D jobs";
}

TEST_F(StateTest, OneAssetJobPerProject) {
  auto job = state.begin_asset_job("p1");
  ASSERT_TRUE(job);
  auto dup = state.begin_asset_job("p1");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "a 3D job is already running for this project");
  EXPECT_TRUE(state.begin_asset_job("p2"));
  EXPECT_TRUE(state.cancel_asset_job("p1"));
  EXPECT_TRUE(job->is_cancelled());
  state.end_asset_job("p1");
  // The end removed the entry, so there is nothing left to cancel and the answer is false.
  EXPECT_FALSE(state.cancel_asset_job("p1"));
}

TEST_F(StateTest, ANewSignInCancelsTheOlderOne) {
  auto first = state.begin_login();
  auto second = state.begin_login();
  EXPECT_TRUE(first.is_cancelled());
  EXPECT_FALSE(second.is_cancelled());
  state.cancel_login();
  EXPECT_TRUE(second.is_cancelled());
  state.cancel_login();
}

TEST_F(StateTest, APoisonedRegistryNamesItselfAndStaysBroken) {
  state.poison_task_registry_for_test();
  // Asked twice, since the first throw must not clear the poison.
  for (int i = 0; i < 2; ++i) {
    try {
      (void)state.begin_task("p");
      FAIL() << "expected a fatal error";
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.what(), "task registry poisoned");
    }
  }
  // The count of running agents includes the tasks, so it fails with their registry.
  EXPECT_THROW(state.running_agents(), FatalError);
  EXPECT_TRUE(state.begin_team_worker("p:plan")) << "the team registry is not broken by it";
}

}  // namespace
}  // namespace quorvane
