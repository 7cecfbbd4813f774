// The team facade: create, read and delete a project's team, kept in step
// with its state file; a failed call changes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "support/service_fixture.hpp"

namespace zelvador::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs the team facade on a service with state files on disk, checking what a call returns and
// often what file() holds afterwards. The service keeps a team in memory once it has it, so a test
// that edits the file by hand has to assign open() to `service` before reading it back; that
// stands for a restart. create_team comes before the calls that need a team, and with_team applies
// an act to it and saves. A refused or failed call must leave the earlier state in force.
struct TeamFacadeTest : ServiceTest {
  SequentialIds ids;
  Project project = create("Game", projects.path() / "game");
  fs::path file() const { return data.app() / "teams" / (project.id + ".json"); }
  // The folder is made first because a test may write before a team has been saved. A failed write
  // throws, so that it is not taken for the facade's answer.
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    if (!util::write_file_atomic(p, text)) throw std::runtime_error("cannot write");
  }
};

TEST_F(TeamFacadeTest, CreateTeamSavesTheNewTeamAndGetReadsItBack) {
  EXPECT_THAT(error_of(service->teams().get_team_state(project.id))->message(), "not found: no AI team for this project");
  auto view = service->teams().create_team(project.id, "   ", team::TeamMode::Team);
  ASSERT_TRUE(view) << view.error().message();
  const team::TeamCoordinator& c = view->coordinator;
  EXPECT_EQ(c.team.name, "AI Team");
  EXPECT_EQ(c.team.status, team::TeamStatus::Setup);
  EXPECT_EQ(c.team.max_agents, 3u);
  ASSERT_EQ(c.timeline.size(), 1u);
  EXPECT_EQ(c.timeline[0].message, "Team \"AI Team\" created (Team mode)");
  EXPECT_EQ(view->extras.now_epoch, std::chrono::duration_cast<std::chrono::seconds>(
                                        clock.now().time_since_epoch()).count());
  EXPECT_EQ(read(file()), team::serialize(c));

  // Deleted behind the program's back: the cached team answers and is written again.
  fs::remove(file());
  auto again = service->teams().get_team_state(project.id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->coordinator, c);
  EXPECT_EQ(read(file()), team::serialize(c));

  // After a restart the file is the team; one in an older shape is rewritten whole.
  auto old = nlohmann::ordered_json::parse(read(file()));
  // The two missing keys are filled in on reading, with values equal to those the new team had, so
  // the whole coordinator still compares equal.
  old.erase("planWarnings");
  old.erase("reviewerDiversity");
  write(file(), old.dump());
  // Reopening drops the cached team; without it that team would answer and the edited file would
  // go unread.
  service = open();
  auto loaded = service->teams().get_team_state(project.id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->coordinator, c);
  EXPECT_EQ(read(file()), team::serialize(c));
}

TEST_F(TeamFacadeTest, CreateTeamTakesItsLimitsFromTheSettingsAndRefusesSoloAndUnknownProjects) {
  struct Case {
    team::TeamMode mode;
    std::uint64_t agent_limit;
    std::optional<std::uint64_t> max_concurrent;
    std::uint64_t max_agents;
    std::optional<std::uint64_t> concurrent;
  };
  // Team mode holds the limit of 6 down to 3. Studio mode raises 1 to 2 and takes 4 as it is.
  // Concurrency is kept from 1 to 6, so 0 becomes 1 and 9 becomes 6, while an unset one stays
  // unset.
  for (const Case& k : {Case{team::TeamMode::Team, 6, std::nullopt, 3, std::nullopt},
                        Case{team::TeamMode::Studio, 1, 0, 2, 1}, Case{team::TeamMode::Studio, 4, 9, 4, 6}}) {
    auto s = service->settings().read();
    ASSERT_TRUE(s);
    s->team.agent_limit = k.agent_limit;
    s->team.max_concurrent = k.max_concurrent;
    s->team.reviewer_diversity = true;
    s->team.performance_mode = PerformanceMode::Eco;
    // Settings are saved before create_team, which takes them up anew in each round. From the
    // second round on, the call also replaces the team of the round before.
    ASSERT_TRUE(service->settings().update(*s));
    auto view = service->teams().create_team(project.id, " Crew ", k.mode);
    ASSERT_TRUE(view) << view.error().message();
    EXPECT_EQ(view->coordinator.team.name, "Crew");
    EXPECT_EQ(view->coordinator.team.max_agents, k.max_agents);
    EXPECT_EQ(view->coordinator.team.max_concurrent_agents, k.concurrent);
    EXPECT_TRUE(view->coordinator.reviewer_diversity);
    EXPECT_EQ(view->coordinator.performance_mode, PerformanceMode::Eco);
  }
  EXPECT_EQ(error_of(service->teams().create_team(project.id, "x", team::TeamMode::Solo))->message(),
            "SOLO is the ordinary single-agent workflow; pick TEAM or STUDIO");
  EXPECT_EQ(error_of(service->teams().create_team("nope", "x", team::TeamMode::Team))->message(), "not found: project nope");
}

TEST_F(TeamFacadeTest, AFileThatIsNoTeamIsLeftAloneAndSetAsideByCreate) {
  // Broken JSON, an object behind a UTF-8 byte order mark, and valid JSON that is no object: each
  // reads as no team, and reading must not touch the bytes.
  for (const std::string& bad : {std::string("{not json"), std::string("\xEF\xBB\xBF{}"), std::string("null")}) {
    service = open();
    write(file(), bad);
    EXPECT_EQ(error_of(service->teams().get_team_state(project.id))->kind(), ErrorKind::NotFound);
    EXPECT_EQ(read(file()), bad);
  }
  // Create meets the file of the last round, so "null" is what it sets aside. One copy is
  // expected, as the earlier reads moved nothing.
  ASSERT_TRUE(service->teams().create_team(project.id, "New", team::TeamMode::Team));
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(data.app() / "teams"))
    if (e.path().filename().string().starts_with(project.id + ".json.corrupt-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(aside[0]), "null");
  // Windows allows no colon in a file name, so the suffix must do without one.
  EXPECT_EQ(aside[0].filename().string().find(':'), std::string::npos);
  EXPECT_TRUE(team::parse_state(read(file())));
}

TEST_F(TeamFacadeTest, AFileThatCannotBeReadIsAnIoError) {
  // Something stands at the path yet cannot be read as a file, so the answer has to differ from
  // the NotFound of a missing or malformed one.
  fs::create_directories(file());  // a folder where the file should be
  EXPECT_EQ(error_of(service->teams().get_team_state(project.id))->kind(), ErrorKind::Io);
}

TEST_F(TeamFacadeTest, AFailedActOrSaveLeavesTheTeamAsItWas) {
  auto created = service->teams().create_team(project.id, "Crew", team::TeamMode::Team);
  ASSERT_TRUE(created);
  const auto rename = [](team::TeamCoordinator& c) -> Result<void> {
    c.team.name = "Changed";
    return {};
  };
  // Changes the name before refusing: the half-made change must not reach the team kept in memory.
  const auto refuse = [](team::TeamCoordinator& c) -> Result<void> {
    c.team.name = "Half";
    return fail(CoreError::conflict("no"));
  };
  EXPECT_EQ(error_of(service->teams().with_team(project.id, refuse))->message(), "no");
  // The teams folder replaced by a file: the save fails.
  fs::remove_all(data.app() / "teams");
  write(data.app() / "teams.tmp", "x");
  fs::rename(data.app() / "teams.tmp", data.app() / "teams");
  EXPECT_EQ(error_of(service->teams().with_team(project.id, rename))->kind(), ErrorKind::Io);
  // With the obstacle gone, the read answers from memory. The name must still be "Crew", neither
  // "Half" nor "Changed".
  fs::remove(data.app() / "teams");
  auto now = service->teams().get_team_state(project.id);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->coordinator, created->coordinator);
  ASSERT_TRUE(service->teams().with_team(project.id, rename));
  EXPECT_EQ(service->teams().get_team_state(project.id)->coordinator.team.name, "Changed");
}

TEST_F(TeamFacadeTest, DeleteTeamRemovesTheFileEvenWithAPoisonedRegistry) {
  ASSERT_TRUE(service->teams().delete_team(project.id));  // no file: success
  ASSERT_TRUE(service->teams().create_team(project.id, "Crew", team::TeamMode::Team));
  // An exception thrown by an act reaches the caller and poisons the registry: from then on
  // reading and creating are refused. Deleting still has to work and remove the file.
  EXPECT_THROW(
      (void)service->teams().with_team(project.id, [](team::TeamCoordinator&) -> Result<void> { throw std::runtime_error("x"); }),
      std::runtime_error);
  EXPECT_EQ(error_of(service->teams().get_team_state(project.id))->message(), "team registry poisoned");
  EXPECT_EQ(error_of(service->teams().create_team(project.id, "x", team::TeamMode::Team))->message(), "team registry poisoned");
  ASSERT_TRUE(service->teams().delete_team(project.id));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(TeamFacadeTest, AProjectIdThatIsNoPlainFileNameNamesNoFile) {
  // A valid team one folder above `teams`: "../secret" with ".json" added would lead to it. Were
  // the id used as a path, the read would succeed instead of giving NotFound.
  write(data.app() / "secret.json", team::serialize(team::TeamCoordinator::create("x", "x", team::TeamMode::Team)));
  for (const char* id : {"../secret", "..", "a/b"}) {
    EXPECT_EQ(error_of(service->teams().get_team_state(id))->kind(), ErrorKind::NotFound) << id;
    // Deleting reports success, as for a project without a team, so only the check after the loop
    // proves that the file was spared.
    EXPECT_TRUE(service->teams().delete_team(id));
  }
  EXPECT_TRUE(fs::exists(data.app() / "secret.json"));
}

TEST_F(TeamFacadeTest, TheBoardShowsEachAgentsTasks) {
  ASSERT_TRUE(service->teams().create_team(project.id, "Crew", team::TeamMode::Studio));
  auto view = service->teams().with_team(project.id, [](team::TeamCoordinator& c) -> Result<void> {
    team::TeamAgent g;
    g.id = "g";
    g.role = team::AgentRole::General;
    // Names no task in the graph; the board must then show neither a current task nor its id.
    g.current_task_id = "missing";
    team::TeamAgent q = g;
    q.id = "q";
    q.role = team::AgentRole::Qa;
    q.current_task_id = "t3";
    c.agents = {g, q};
    const auto task = [](std::string id, team::AgentRole role, team::TeamTaskStatus s,
                         std::optional<std::string> who) {
      team::TeamTask t;
      t.id = t.title = std::move(id);
      t.role_required = role;
      t.status = s;
      t.assigned_agent_id = std::move(who);
      return t;
    };
    using enum team::TeamTaskStatus;
    // Unassigned tasks that are ready or failed go to an agent by role: t2 to the Qa agent, t1 and
    // t4, for which there is no Gameplay agent, to the General one. t3 is q's by assignment, t5
    // counts as done for g, and t6 is left out. t7 is ready but already carries an agent, and
    // appears in neither list.
    c.graph.tasks = {task("t1", team::AgentRole::Gameplay, Ready, std::nullopt),
                     task("t2", team::AgentRole::Qa, Ready, std::nullopt),
                     task("t3", team::AgentRole::Integration, Running, "q"),
                     task("t4", team::AgentRole::Gameplay, Failed, std::nullopt),
                     task("t5", team::AgentRole::Gameplay, Done, "g"),
                     task("t6", team::AgentRole::Gameplay, Cancelled, std::nullopt),
                     task("t7", team::AgentRole::Gameplay, Ready, "q")};
    team::HandoffPacket h;
    h.task_id = "t5";
    h.agent_id = "g";
    c.handoffs = {h};
    return {};
  });
  ASSERT_TRUE(view) << view.error().message();
  const auto& board = view->extras.board;
  ASSERT_EQ(board.size(), 2u);
  EXPECT_EQ(board[0].remaining, (std::vector<std::string>{"t1", "t4"}));
  EXPECT_EQ(board[0].current_task, std::nullopt);
  EXPECT_EQ(board[0].current_task_id, std::nullopt);
  EXPECT_EQ(board[0].done_count, 1u);
  EXPECT_EQ(board[1].remaining, (std::vector<std::string>{"t2", "t3"}));
  EXPECT_EQ(board[1].current_task, "t3");
  EXPECT_EQ(board[1].done_count, 0u);
}

TEST_F(TeamFacadeTest, APreparedPlanIsOnDiskBeforeTheRunAndItsReplyBecomesTheGraph) {
  ASSERT_TRUE(service->teams().create_team(project.id, "Crew", team::TeamMode::Team));
  team::TeamRunSpec plan{team::TeamRunKind::Plan, std::nullopt, std::nullopt, " Make a boss fight ", std::nullopt, {}};
  EXPECT_EQ(error_of(service->teams().prepare_team_run(project.id, plan))->message(), "add a Lead agent first");
  ASSERT_TRUE(service->teams().add_team_agent(project.id, {"Ada", "demo", "demo-echo", team::AgentRole::Lead, {}, {}}));
  auto prepared = service->teams().prepare_team_run(project.id, plan);
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_EQ(prepared->prompt, "Make a boss fight");
  // Parsed from the file itself, not asked from the service, whose memory could answer even if
  // nothing had been saved.
  auto on_disk = team::parse_state(util::read_file(file()).value()).value();
  EXPECT_EQ(on_disk.team.status, team::TeamStatus::Planning);
  EXPECT_EQ(on_disk.team.request, "Make a boss fight");
  EXPECT_TRUE(on_disk.agents[0].last_heartbeat_at);

  // Built by hand in place of a model's run. The team id has to be that of the prepared run, or
  // the record is dropped as the stale one is.
  team::FinishedTeamRun run;
  run.kind = team::TeamRunKind::Plan;
  run.team_id = prepared->team_id;
  run.agent_id = prepared->agent.id;
  run.reported_usage = true;
  run.input_tokens = 100;
  run.reply = team::lead::parse_team_reply(
      "<team_plan><task id=\"1\" title=\"State\" role=\"architecture\"></task>"
      "<task id=\"2\" title=\"Fight\" role=\"gameplay\" deps=\"1\"></task></team_plan>");
  // A run prepared for a team since replaced records nothing.
  team::FinishedTeamRun stale = run;
  stale.team_id = "another team";
  service->teams().record_team_run(project.id, stale, std::nullopt);
  EXPECT_TRUE(service->teams().get_team_state(project.id)->coordinator.graph.tasks.empty());
  service->teams().record_team_run(project.id, run, std::nullopt);
  const auto view = service->teams().get_team_state(project.id).value();
  EXPECT_EQ(view.coordinator.graph.tasks.size(), 3u);  // with the added review
  EXPECT_EQ(view.coordinator.team.status, team::TeamStatus::Running);
  EXPECT_EQ(view.coordinator.agents[0].tokens_used, 100u);
  EXPECT_EQ(view.coordinator.agents[0].status, team::TeamAgentStatus::Idle);
  // The second plan is refused before the model is called.
  EXPECT_EQ(error_of(service->teams().prepare_team_run(project.id, plan))->message(), "this team already has a task plan");

  // A plan run without a plan says why.
  ASSERT_TRUE(service->teams().create_team(project.id, "Crew", team::TeamMode::Team));
  ASSERT_TRUE(service->teams().add_team_agent(project.id, {"Ada", "demo", "demo-echo", team::AgentRole::Lead, {}, {}}));
  prepared = service->teams().prepare_team_run(project.id, plan);
  // Creating the team again gave it a new id, so the run must take the fresh ones; with the old id
  // nothing would be recorded.
  run.team_id = prepared->team_id;
  run.agent_id = prepared->agent.id;
  run.reply = team::lead::parse_team_reply("no plan here");
  service->teams().record_team_run(project.id, run, std::nullopt);
  const auto rejected = service->teams().get_team_state(project.id).value().coordinator;
  // Preparing had set Planning; a reply without a plan brings the team back to Setup, with the
  // reason kept as a warning and the rejection as an event.
  EXPECT_EQ(rejected.team.status, team::TeamStatus::Setup);
  EXPECT_EQ(rejected.plan_warnings, (std::vector<std::string>{"the Lead answered without a valid <team_plan>"}));
  EXPECT_EQ(rejected.timeline.back().kind, "plan_rejected");
}

}  // namespace
}  // namespace zelvador::test
