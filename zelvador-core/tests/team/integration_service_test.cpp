// Preparing a team's integration on the service: the files' current hashes
// against the proposals, the three areas' change sets, and a preparation
// that fails half-way leaving the store as the next one needs it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "changeset/changeset.hpp"
#include "support/service_fixture.hpp"

namespace zelvador::test {
namespace {

namespace fs = std::filesystem;
using changeset::ChangeSet;
using changeset::ChangeSetStatus;

// Runs team integration through the whole service, with its store and a project folder on disk.
// SetUp writes a.lua and creates the team, then done_task stores one proposal and a finished task
// that points at it. The tests prepare the integration and read the outcome back through the
// team's state and through `history`, which sits on the service's own store and so sees the rows
// the service writes. Failures are provoked with SQL triggers, added over a second connection to
// the same database file.
struct IntegrationService : ServiceTest {
  Project project = create("Game", projects.path() / "game");
  changeset::HistoryStore history{service->store()};
  std::string team_id;

  void SetUp() override {
    fs::create_directories(projects.path() / "game");
    // "old" is the content on disk at the start, so a proposal that read "edited" is stale until a
    // test rewrites the file.
    ASSERT_TRUE(util::write_file_atomic(projects.path() / "game" / "a.lua", "old"));
    auto view = service->teams().create_team(project.id, "Crew", team::TeamMode::Studio);
    ASSERT_TRUE(view) << view.error().message();
    team_id = view->coordinator.team.id;
  }
  // One done task whose proposal changes a.lua (read with `old_hash`), one
  // Studio script and one GUI property.
  std::string done_task(std::optional<std::string> old_hash) {
    ChangeSet p;
    p.id = util::new_uuid();
    p.project_id = project.id;
    // This value marks the task's own proposal, and proposed_integration leaves out change sets
    // that carry it.
    p.task_id = "run";
    p.created_at = util::now_rfc3339();
    changeset::FileChange f;
    f.kind = changeset::FileChangeKind::Modify;
    f.path = "a.lua";
    // With nullopt the proposal names no hash it read, and the file on disk does not make it
    // stale; the second test relies on this.
    f.old_hash = std::move(old_hash);
    f.new_content = "new";
    p.changes.push_back(f);
    changeset::StudioScriptChange s;
    s.path = "ServerScriptService.BossService";
    s.original_sha256 = "s1";
    p.studio_changes.push_back(s);
    changeset::UiChange u;
    u.path = "StarterGui.BossUI.HealthBar";
    u.property = "Size";
    p.ui_changes.push_back(u);
    EXPECT_TRUE(history.upsert_changeset(p));
    // The proposal is stored first, so the id linked to the task below already exists in the
    // store.
    EXPECT_TRUE(service->teams().with_team(project.id, [&](team::TeamCoordinator& c) -> Result<void> {
      team::TaskInput input;
      input.title = "Boss";
      input.role_required = team::AgentRole::Gameplay;
      if (auto id = c.add_task(input); !id) return fail(id.error());
      // add_task appends to the graph, so back() is the task just made.
      c.graph.tasks.back().status = team::TeamTaskStatus::Done;
      c.graph.tasks.back().changeset_ids = {p.id};
      c.team.status = team::TeamStatus::Running;
      return {};
    }));
    return p.id;
  }
  // Integration change sets belong to the team but to no single task, hence team_id set and
  // team_task_id empty. Rejected ones are left out, so the count shows what a preparation left
  // open.
  std::vector<ChangeSet> proposed_integration() {
    std::vector<ChangeSet> out;
    auto all = history.list_changesets(project.id, 100).value();
    for (ChangeSet& cs : all)
      if (cs.team_id && !cs.team_task_id && cs.status == ChangeSetStatus::Proposed && cs.task_id != "run")
        out.push_back(std::move(cs));
    return out;
  }
  // A trigger is part of the database's schema, so one created over this short-lived connection
  // also fires for the service's writes. The ASSERT leaves only this helper, not the calling test.
  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data.app() / "zelvador.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
};

TEST_F(IntegrationService, TheFileOnDiskDecidesWhetherAProposalIsStale) {
  // The hash of "edited" differs from that of "old" on disk, so the first preparation must report
  // a conflict. No Studio hashes are passed, and the script brings no conflict of its own.
  const std::string source = done_task(util::sha256_hex("edited"));
  auto stale = service->teams().prepare_team_integration(project.id, {}, std::nullopt);
  ASSERT_TRUE(stale) << stale.error().message();
  EXPECT_EQ(stale->plan.conflicts,
            (std::vector<std::string>{"a.lua changed on disk since \"Boss\" read it (stale proposal)"}));
  // A blocked preparation leaves the source proposal open, so it can be merged later.
  EXPECT_EQ(history.get_changeset(source)->status, ChangeSetStatus::Proposed);

  // Now the disk matches the hash the proposal read, and the same proposal goes through unchanged.
  ASSERT_TRUE(util::write_file_atomic(projects.path() / "game" / "a.lua", "edited"));
  auto fresh = service->teams().prepare_team_integration(project.id, {{"ServerScriptService.BossService", "s1"}}, std::nullopt);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(fresh->plan.status, team::IntegrationStatus::Prepared);
  // The order is fixed: project files, Studio scripts, GUI. The indexes below depend on it, so a
  // wrong size must stop the test here.
  ASSERT_EQ(fresh->changesets.size(), 3u);
  EXPECT_EQ(fresh->changesets[0].changes.size(), 1u);
  EXPECT_EQ(fresh->changesets[1].studio_changes.size(), 1u);
  EXPECT_EQ(fresh->changesets[2].ui_changes.size(), 1u);
  EXPECT_EQ(fresh->changesets[2].summary,
            "Integrated result of 1 task(s): 1 file(s), 1 Studio script(s), 1 GUI change(s) \u2014 Roblox GUI");
  EXPECT_EQ(history.get_changeset(fresh->changesets[2].id)->ui_changes.size(), 1u);
  EXPECT_EQ(fresh->plan.source_changeset_ids, (std::vector<std::string>{source}));
  // Once merged, the source is retired, so the same change is not open twice.
  EXPECT_EQ(history.get_changeset(source)->status, ChangeSetStatus::Rejected);

  // Each applied one joins the integrated ones; the last completes the team.
  for (std::size_t i = 0; i < 3; ++i) {
    // Checked before each apply, this shows the team still waiting after zero, one and two applied
    // sets; the third ends the wait.
    EXPECT_EQ(service->teams().get_team_state(project.id)->coordinator.team.status, team::TeamStatus::AwaitingApproval);
    service->teams().note_team_changeset_applied(fresh->changesets[i]);
  }
  const auto done = service->teams().get_team_state(project.id)->coordinator;
  EXPECT_EQ(done.team.status, team::TeamStatus::Completed);
  EXPECT_EQ(done.integrated_changeset_ids.size(), 3u);
}

TEST_F(IntegrationService, AFailureHalfWayRejectsWhatItStoredSoTheNextPreparationMakesOneSet) {
  const std::string source = done_task(std::nullopt);
  // Only the GUI set's summary ends in "Roblox GUI", so the trigger refuses that one insert and
  // lets the other two areas through.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON changesets WHEN json_extract(NEW.data, '$.summary') LIKE "
      "'%Roblox GUI' BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  auto failed = service->teams().prepare_team_integration(project.id, {}, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("disk is full"), std::string::npos) << failed.error().message();
  // Nothing from the failed attempt may stay proposed, or the next preparation would add a second
  // set beside it.
  EXPECT_TRUE(proposed_integration().empty());
  EXPECT_EQ(history.get_changeset(source)->status, ChangeSetStatus::Proposed);

  // The trigger has to go before another of the same name can be created.
  sql("DROP TRIGGER refuse;");
  // A failure while the merged change sets are retired puts them back too.
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON changesets WHEN NEW.id = '" + source +
      "' AND NEW.status = 'rejected' BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  ASSERT_FALSE(service->teams().prepare_team_integration(project.id, {}, std::nullopt));
  EXPECT_TRUE(proposed_integration().empty());
  EXPECT_EQ(history.get_changeset(source)->status, ChangeSetStatus::Proposed);

  sql("DROP TRIGGER refuse;");
  auto again = service->teams().prepare_team_integration(project.id, {}, std::nullopt);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->changesets.size(), 3u);
  // Exactly three: a leftover from either failed attempt would raise this count.
  EXPECT_EQ(proposed_integration().size(), 3u);
}

}  // namespace
}  // namespace zelvador::test
