// The team's runs killed midway, in the real program on the demo provider:
// after a restart no plan or task run is left going, the run record has
// ended as interrupted, and the same command works again.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "kill_trial.hpp"
#include "support/temp_dir.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kInterrupted = "The run was interrupted when Quorvane closed.";

struct TeamRunKill : ::testing::Test {
  zelvador::test::TempDir dir;
  Env env = headless_env(dir.path());
  std::string project;
  std::mt19937 random{std::random_device{}()};

  void SetUp() override {
    const Answered made = invoke_json(env, "create_project", {{"input", {{"name", "Arena"},
                                                                         {"rootPath", (dir.path() / "arena").string()},
                                                                         {"engine", "roblox_studio"},
                                                                         {"target", "pc"}}}});
    ASSERT_EQ(made.status, 0) << made.value.dump();
    project = made.value["id"];
    ASSERT_EQ(invoke_json(env, "create_team", {{"projectId", project}, {"name", "Crew"}, {"mode", "team"}}).status, 0);
    for (const auto& [name, role] : {std::pair{"Ada", "lead"}, std::pair{"Bo", "gameplay"}})
      ASSERT_EQ(invoke_json(env, "add_team_agent",
                            {{"projectId", project},
                             {"input", {{"name", name}, {"providerId", "demo"}, {"model", "demo-echo"}, {"role", role}}}})
                    .status,
                0);
  }

  // The team as its state file holds it, or null while it cannot be read.
  json team_file() const {
    std::ifstream in(data_folder(dir.path()) / "teams" / (project + ".json"));
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str(), nullptr, false);
  }
  json view() { return invoke_json(env, "get_team_state", {{"projectId", project}}).value; }
  // Starts `name` and kills it once the run has told the page its event
  // number `at` (its start, its context, its first words): whether it was
  // still running. The run's own order is waited for, not a time: every
  // event up to the first words comes well before the run's end.
  bool kill_midway(const std::string& name, json args, int at) {
    args["onEvent"] = "__CHANNEL__:1";
    Child run = spawn_quorvane({"invoke", name, args.dump()}, env, /*quiet=*/false, /*error_too=*/true);
    EXPECT_TRUE(run.wait_for_output(R"({"index":)" + std::to_string(at) + ",", 120s))
        << name << " never told event " << at << ": " << run.read_so_far;
    return kill_now(run);
  }
  // An event of a run to kill at, from its start to its first words.
  int some_event_up_to(int last) { return std::uniform_int_distribution<int>(0, last)(random); }

  // A start of the program after the kill, as the user's next one: it has
  // done its start-up work once it prints its address.
  void restart() {
    Child app = spawn_quorvane({"--browser"}, env);
    ASSERT_TRUE(app.wait_for_output("\n", 120s)) << app.read_so_far;
    ::kill(app.pid, SIGTERM);
    EXPECT_TRUE(app.wait(120s));
  }

  // No stored run of the project is still reading or generating; the ones a
  // kill cut short say so, and a kill cut one run at most.
  void no_run_left_going(std::size_t killed) {
    const Answered tasks = invoke_json(env, "list_tasks", {{"projectId", project}});
    ASSERT_EQ(tasks.status, 0) << tasks.value.dump();
    std::size_t interrupted = 0;
    for (const auto& t : tasks.value) {
      EXPECT_NE(t["status"], "retrieving_context") << t.dump();
      EXPECT_NE(t["status"], "generating") << t.dump();
      if (t["error"] == kInterrupted) {
        EXPECT_EQ(t["status"], "failed");
        EXPECT_TRUE(t["finishedAt"].is_string());
        ++interrupted;
      }
    }
    EXPECT_LE(interrupted, killed);
  }

  // Whether the restart found the team's last run cut short: the program may
  // still be running when it is killed after the run has ended (and, for a
  // plan, its model answer may be stored before the plan is), so what the
  // restart repaired tells, not whether the process was there to kill.
  bool restart_ended_a_run(const json& team, std::size_t events_before, const std::string& task_id = {}) const {
    if (team["timeline"].size() <= events_before) return false;
    const json& last = team["timeline"].back();
    return last["kind"] == "run_interrupted" && (task_id.empty() || last.value("taskId", "") == task_id);
  }
};

TEST_F(TeamRunKill, AKilledPlanOrTaskRunEndsAndRunsAgain) {
  constexpr int kTrials = 3;
  std::size_t killed = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("plan trial " + std::to_string(trial));
    // A plan that ended by itself was applied: the team runs it, and plans no more.
    if (team_file()["team"]["status"] != "setup") break;
    // Midway: the team is planning, the run's record is stored and its plan not yet written.
    const std::size_t events = team_file()["timeline"].size();
    const bool alive = kill_midway("plan_team", {{"projectId", project}, {"request", "Make a boss fight with three phases"}},
                                   some_event_up_to(7));
    restart();
    const json after = team_file();
    ASSERT_FALSE(after.is_discarded());
    if (!alive || !restart_ended_a_run(after, events)) continue;  // the run had ended by itself: nothing to end
    ++killed;
    EXPECT_EQ(after["team"]["status"], "setup") << after["team"].dump();
    for (const auto& a : after["agents"]) EXPECT_EQ(a["status"], "idle") << a.dump();
    ASSERT_FALSE(after["planWarnings"].empty());
    EXPECT_EQ(after["planWarnings"].back(), "The Lead's plan was interrupted when Quorvane closed: plan again.");
    ASSERT_FALSE(after["timeline"].empty());
    EXPECT_EQ(after["timeline"].back()["kind"], "run_interrupted");
    EXPECT_TRUE(after["graph"]["tasks"].empty());
    no_run_left_going(killed);
  }
  EXPECT_GT(killed, 0u) << "no plan was killed before it ended";

  // The user plans again, and the plan is applied.
  if (team_file()["team"]["status"] == "setup") {
    ASSERT_EQ(invoke_json(env, "plan_team", {{"projectId", project},
                                             {"request", "Make a boss fight with three phases"},
                                             {"onEvent", "__CHANNEL__:1"}})
                  .status,
              0);
  }
  ASSERT_EQ(view()["team"]["status"], "running");

  // A worker's task run killed midway: the task stays running, as the run
  // found it, and the same command runs it again.
  const json started = invoke_json(env, "team_tick", {{"projectId", project}}).value;
  ASSERT_TRUE(started.is_array() && !started[0].empty()) << started.dump();
  const std::string task = started[0][0]["taskId"];
  const auto task_status = [&] {
    const json team = team_file();
    for (const auto& t : team["graph"]["tasks"])
      if (t["id"] == task) return t["status"].get<std::string>();
    return std::string();
  };
  const std::size_t events = team_file()["timeline"].size();
  const bool alive =
      kill_midway("run_team_task", {{"projectId", project}, {"taskId", task}}, some_event_up_to(8));
  restart();
  EXPECT_EQ(task_status(), "running");
  const bool cut = alive && restart_ended_a_run(team_file(), events, task);
  if (cut) {
    ++killed;
    const json timeline = team_file()["timeline"];
    ASSERT_FALSE(timeline.empty());
    const json last = timeline.back();
    EXPECT_EQ(last["kind"], "run_interrupted");
    EXPECT_EQ(last["taskId"], task);
    no_run_left_going(killed);
  }
  const Answered ran =
      invoke_json(env, "run_team_task", {{"projectId", project}, {"taskId", task}, {"onEvent", "__CHANNEL__:1"}});
  EXPECT_EQ(ran.status, 0) << ran.value.dump();
  EXPECT_TRUE(cut) << "the task run ended before it was killed";
  no_run_left_going(killed);
}

}  // namespace
}  // namespace quorvane::test
