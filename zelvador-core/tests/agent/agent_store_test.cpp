/*
 * Runs AgentStore against a real, initially empty database holding two projects. Tests write
 * through the store and read back through it, and use raw SQL where they must see or damage a row
 * directly. Many of them rest on one split: a row keeps its own columns beside the JSON data, and
 * an upsert of an existing id replaces the data but not the first project and creation time.
 * Listing and ordering follow the columns, while a returned record comes from the data.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "agent/records_codec.hpp"
#include "agent/store.hpp"
#include "projects/projects.hpp"
#include "store/store_fixture.hpp"

namespace zelvador::agent {
namespace {

namespace fs = std::filesystem;

struct AgentTables : test::EmptyStoreTest {
  // The initializer dereferences store, so the base fixture must have opened it by the end of its
  // constructor; opening it in SetUp would be too late.
  AgentStore tables{*store};

  void SetUp() override {
    for (const char* id : {"p1", "p2"}) {
      Project p{id, "Obby", (dir.path() / id).string(), EngineKind::RobloxStudio, TargetPlatform::Pc,
                "2025-06-01T08:00:00.000Z", "2025-06-01T08:00:00.000Z", true};
      // Throwing makes GoogleTest fail the test before its body runs, so no test goes on without
      // its projects.
      if (!projects::upsert_project(*store, p)) throw std::runtime_error("project");
    }
  }

  static AgentTask task(std::string id, std::string project, std::string created) {
    AgentTask t;
    t.id = std::move(id);
    t.project_id = std::move(project);
    t.agent_id = "a1";
    t.prompt = "Add a shop";
    t.provider_id = "demo";
    t.model = "demo-1";
    t.created_at = std::move(created);
    return t;
  }
  // default_agent picks an id and takes its times from the clock. Both are overwritten here so
  // that tests can name agents and decide their order.
  static Agent agent(std::string id, std::string project, std::string created) {
    Agent a = default_agent(project, "demo", "demo-1");
    a.id = std::move(id);
    a.created_at = a.updated_at = std::move(created);
    return a;
  }
  // Dereferences the result unchecked, so pass only a listing that succeeded.
  std::vector<std::string> ids(const Result<std::vector<AgentTask>>& tasks) {
    std::vector<std::string> out;
    for (const auto& t : *tasks) out.push_back(t.id);
    return out;
  }
};

TEST_F(AgentTables, TaskRoundTripsAndUnknownIdIsNothing) {
  AgentTask t = task("t1", "p1", "2025-06-01T08:30:15.250Z");
  t.round = 1;
  // No task "t0" is stored, yet the upsert must succeed: a parent id need not point to an existing
  // row.
  t.parent_task_id = "t0";
  t.questions = {"Which currency?"};
  ASSERT_TRUE(tables.upsert_task(t));
  EXPECT_EQ(*tables.get_task("t1"), t);
  // An unknown id is a successful result holding an empty optional, not an error, so callers have
  // two layers to check.
  EXPECT_EQ(*tables.get_task("t9"), std::nullopt);
}

TEST_F(AgentTables, SecondStoreReplacesDataButKeepsFirstCreationTime) {
  ASSERT_TRUE(tables.upsert_task(task("t1", "p1", "2025-06-01T08:00:01.000Z")));
  ASSERT_TRUE(tables.upsert_task(task("t2", "p1", "2025-06-01T08:00:02.000Z")));
  AgentTask moved = task("t1", "p2", "2025-06-01T08:00:09.000Z");
  moved.status = AgentTaskStatus::Failed;
  ASSERT_TRUE(tables.upsert_task(moved));

  // The second upsert asked for p2 and second 09, but the columns still say p1 and second 01.
  EXPECT_EQ(raw.column("SELECT project_id || ' ' || created_at FROM tasks WHERE id = 't1'"),
            std::vector<std::string>{"p1 2025-06-01T08:00:01.000Z"});
  // The data was replaced whole, so the record read back says p2 and Failed although its row is
  // still filed under p1.
  EXPECT_EQ(tables.get_task("t1")->value(), moved);
  // Listing follows the row's columns, not the data's.
  EXPECT_EQ(ids(tables.list_tasks("p1", 100)), (std::vector<std::string>{"t2", "t1"}));
  EXPECT_EQ(ids(tables.list_tasks("p2", 100)), std::vector<std::string>{});
}

TEST_F(AgentTables, ListIsNewestFirstUpToTheLimit) {
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(tables.upsert_task(task("t" + std::to_string(i), "p1", "2025-06-01T08:00:0" + std::to_string(i) + ".000Z")));
  struct Case {
    std::uint32_t limit;
    std::vector<std::string> ids;
  };
  // A limit of 0 means no rows rather than no limit, and a limit above the row count returns what
  // there is.
  const Case cases[] = {{0, {}}, {2, {"t3", "t2"}}, {40, {"t3", "t2", "t1"}}};
  for (const auto& c : cases) EXPECT_EQ(ids(tables.list_tasks("p1", c.limit)), c.ids) << c.limit;
}

TEST_F(AgentTables, UnreadableRowFailsGetWithJsonAndIsLeftOutOfTheList) {
  ASSERT_TRUE(tables.upsert_task(task("t1", "p1", "2025-06-01T08:00:01.000Z")));
  ASSERT_TRUE(tables.upsert_task(task("t2", "p1", "2025-06-01T08:00:02.000Z")));
  // The data stays well-formed JSON and only lacks a required field, so this covers a record that
  // parses but does not decode.
  raw.exec("UPDATE tasks SET data = json_remove(data, '$.contextFiles') WHERE id = 't1'");
  auto one = tables.get_task("t1");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().kind(), ErrorKind::Json);
  // One bad row must not hide the others: the listing succeeds with t2 alone, while asking for t1
  // directly reports the error.
  auto all = tables.list_tasks("p1", 100);
  ASSERT_TRUE(all) << all.error().debug();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().id, "t2");
  EXPECT_TRUE(tables.get_task("t2"));
}

TEST_F(AgentTables, ProjectAgentIsTheEarliestCreated) {
  EXPECT_EQ(*tables.get_project_agent("p1"), std::nullopt);
  const Agent later = agent("a2", "p1", "2025-06-01T08:00:02.000Z");
  const Agent first = agent("a1", "p1", "2025-06-01T08:00:01.000Z");
  // The later agent is inserted first, so picking by insertion order would return the wrong one.
  ASSERT_TRUE(tables.upsert_agent(later));
  ASSERT_TRUE(tables.upsert_agent(first));
  EXPECT_EQ(tables.get_project_agent("p1")->value(), first);

  Agent renamed = first;
  renamed.name = "Helper";
  // This time is after a2's 08:00:02, yet the agent must remain the project's earliest, because
  // ordering uses the column that kept 08:00:01. The returned record still shows 09:00, as it
  // comes from the data.
  renamed.created_at = "2025-06-01T09:00:00.000Z";
  ASSERT_TRUE(tables.upsert_agent(renamed));
  EXPECT_EQ(tables.get_project_agent("p1")->value(), renamed);
  EXPECT_EQ(raw.column("SELECT count(*) FROM agents"), std::vector<std::string>{"2"});
}

TEST_F(AgentTables, RacingFirstUsesStoreOneAgent) {
  // Sized up front so each thread assigns its own element and the vector does not reallocate while
  // they run.
  std::vector<Agent> got(8);
  {
    // A jthread joins when destroyed, so leaving this block waits for all eight threads. The
    // checks after it rely on that to read got without a lock.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        // Every thread offers a different id, so equal results can only mean that the losers were
        // given the winner's agent instead of their own.
        auto a = tables.first_project_agent(agent("a" + std::to_string(i), "p1", "2025-06-01T08:00:00.000Z"));
        if (a) got[i] = *a;
      });
  }
  EXPECT_EQ(raw.column("SELECT count(*) FROM agents"), std::vector<std::string>{"1"});
  // A call that failed leaves a default Agent in its slot, which shows up here as a mismatch with
  // the stored one.
  for (const auto& a : got) EXPECT_EQ(a, got[0]);
  EXPECT_EQ(tables.get_project_agent("p1")->value(), got[0]);
}

}  // namespace
}  // namespace zelvador::agent
