// The team's agent runs through the dispatcher: the Lead's plan, a worker's
// task and a direct message, on the offline demo provider and on a scripted
// provider behind the local fake HTTP server that keeps the exact prompts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.hpp"
#include "command_fixture.hpp"
#include "http/http.hpp"
#include "page_channels.hpp"
#include "provider/provider.hpp"
#include "support/fake_http_server.hpp"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;
using zelvador::test::FakeHttpServer;
using zelvador::test::FakeResponse;
using zelvador::test::RecordedRequest;

// Every test starts from one project with an empty team, then adds the agents it needs. The
// provider named for an agent decides where its runs go: "demo" is answered offline by the
// DemoProvider set here, while "openai" chats reach the fake server, whose route the test scripts
// first.
struct TeamRunTest : CommandTest {
  FakeHttpServer server;
  // Reads the server's origin, so it must stay declared after the server. set_endpoints hands back
  // the endpoints it replaced, and they are kept here to be put back at the end of the test.
  zelvador::http::Endpoints previous = zelvador::http::set_endpoints(zelvador::http::Endpoints::all_at(server.origin()));
  std::shared_ptr<PageChannels> page = std::make_shared<PageChannels>();
  std::string project_id;

  void SetUp() override {
    // Runs of the openai agents need this key. The later tests that make the secret store fail
    // show such a run ending with a credential store error before any chat.
    ASSERT_TRUE(secrets->set(zelvador::provider::api_key_entry("openai"), "sk-test"));
    open();
    service().runner().use_provider(std::make_shared<zelvador::provider::DemoProvider>(0ms));
    project_id = service().projects().create({"Game", (dir.path() / "game").string()}).value().id;
    ASSERT_TRUE(call("create_team", {{"projectId", project_id}, {"name", "Crew"}, {"mode", "team"}}).ok);
  }
  // The body runs before the members are destroyed, so the program's endpoints stop pointing at
  // the fake server while it still exists.
  ~TeamRunTest() override { zelvador::http::set_endpoints(previous); }

  // A call whose channels are the page's, answered on this thread.
  Answer run(const std::string& name, Json args) {
    // Each run gets a channel number of its own, so after a call `channel` names the latest run
    // and page->of(channel) gives that run's events.
    args["onEvent"] = "__CHANNEL__:" + std::to_string(++channel);
    return call_in(*state, name, std::move(args), page);
  }
  Answer plan(const std::string& request) { return run("plan_team", {{"projectId", project_id}, {"request", request}}); }
  Answer task(const std::string& task_id) {
    return run("run_team_task", {{"projectId", project_id}, {"taskId", task_id}});
  }
  // Returns the whole error as text, so callers compare kind, message and key order at once. An
  // unexpected success is recorded as a failure, and the test goes on with the dumped value.
  std::string run_error(const std::string& name, Json args) {
    const Answer a = run(name, std::move(args));
    EXPECT_FALSE(a.ok) << a.value.dump();
    return a.value.dump();
  }
  // The command answers with the whole team, and the new agent's id is taken from the last entry,
  // so this relies on agents being listed in the order they were added.
  std::string agent(const std::string& name, const std::string& role, const std::string& provider = "demo",
                    const std::string& model = "demo-echo") {
    const Answer a = call("add_team_agent", {{"projectId", project_id},
                                             {"input", {{"name", name}, {"providerId", provider}, {"model", model},
                                                        {"role", role}}}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value["agents"].back()["id"];
  }
  OJson view() { return call("get_team_state", {{"projectId", project_id}}).value; }
  // A missing title is recorded with ADD_FAILURE and gives null, because gtest's fatal assertions
  // cannot be used in a function that returns a value.
  OJson task_of(const OJson& v, const std::string& title) {
    for (const auto& t : v["graph"]["tasks"])
      if (t["title"] == title) return t;
    ADD_FAILURE() << "no task " << title;
    return OJson();
  }
  // Element 0 of the answer lists the assignments this tick started, each with its taskId; an
  // empty list means nothing was started. A task has to be handed out by a tick before
  // run_team_task accepts it.
  OJson tick() {
    const Answer a = call("team_tick", {{"projectId", project_id}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value;
  }
  // The scripted provider answers every chat with `text`, streamed.
  void script(const std::string& text) {
    // The handler holds its own copy of `text`, since it is called after script() has returned. A
    // later script() changes the answer for the chats that follow. The usage event reports 11
    // prompt and 4 completion tokens, so one scripted chat costs 15.
    server.route("POST", "/v1/chat/completions", [text](const RecordedRequest&) {
      return FakeResponse::sse({zelvador::test::sse_data(Json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump()),
                                zelvador::test::sse_data(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"),
                                zelvador::test::sse_data(R"({"usage":{"prompt_tokens":11,"completion_tokens":4}})"),
                                zelvador::test::sse_data("[DONE]")});
    });
  }
  // The system and user texts of the n-th chat the provider got.
  std::pair<std::string, std::string> sent(std::size_t n) {
    // Counts from 0 over all requests the server has recorded in this test, not just those since
    // the last script(). If there are too few, the expectation fails first and at() then throws.
    const auto requests = server.requests();
    EXPECT_GT(requests.size(), n);
    const Json body = requests.at(n).json();
    return {body["messages"][0]["content"], body["messages"][1]["content"]};
  }

  // Atomic because the busy test calls run() from two threads at the same time.
  std::atomic<int> channel = 0;
};

TEST_F(TeamRunTest, TheBossFightOnTheDemoProvider) {
  // Planning is refused while the team has no Lead, so this call has to come before Ada is added.
  EXPECT_EQ(run_error("plan_team", {{"projectId", project_id}, {"request", "Make a boss fight"}}),
            R"({"kind":"invalid","message":"add a Lead agent first"})");
  const std::string ada = agent("Ada", "lead");
  const std::string bo = agent("Bo", "gameplay");
  const std::string cy = agent("Cy", "ui");
  // Once the contract is done, the gameplay and UI tasks become ready together and one tick must
  // assign both: the UI task is run further down without a tick of its own. The limit of 3 leaves
  // room for that.
  ASSERT_TRUE(call("set_team_concurrency", {{"projectId", project_id}, {"maxConcurrent", 3}, {"performanceMode", "balanced"}}).ok);

  // The spaces around the request are there to be trimmed: the team stores the text without them.
  // A plan run belongs to the Lead but to no task, hence the null teamTaskId.
  const Answer planned = plan("  Make a boss fight with three phases  ");
  ASSERT_TRUE(planned.ok) << planned.value.dump();
  EXPECT_EQ(planned.value["teamAgentId"], ada);
  EXPECT_EQ(planned.value["teamTaskId"], nullptr);
  EXPECT_EQ(planned.value["status"], "no_changes");
  EXPECT_EQ(page->of(channel).back()["type"], "finished");
  OJson v = view();
  EXPECT_EQ(v["graph"]["tasks"].size(), 5u);
  EXPECT_EQ(v["team"]["status"], "running");
  EXPECT_EQ(v["team"]["request"], "Make a boss fight with three phases");
  EXPECT_EQ(planned.value["teamId"], v["team"]["id"]);
  bool contract_first = false;
  for (auto e : v["blackboard"]["entries"])
    contract_first = contract_first || e["value"].get<std::string>().find("contract-first") != std::string::npos;
  EXPECT_TRUE(contract_first) << v["blackboard"].dump();
  // An applied plan cannot be replaced by planning again. A team that went back to setup can be
  // planned again, as the scripted Lead test shows.
  EXPECT_EQ(run_error("plan_team", {{"projectId", project_id}, {"request", "again"}}),
            R"({"kind":"conflict","message":"this team already has a task plan"})");

  const std::string contract_task = task_of(v, "Define BossState Contract")["id"];
  // The plan creates the task without giving it to an agent, so a run is refused until the first
  // tick.
  EXPECT_EQ(run_error("run_team_task", {{"projectId", project_id}, {"taskId", contract_task}}),
            R"({"kind":"conflict","message":"task is not assigned"})");

  // The tick hands the contract task to the Lead; its run passes the gate.
  tick();
  const Answer contract_run = task(contract_task);
  ASSERT_TRUE(contract_run.ok) << contract_run.value.dump();
  EXPECT_EQ(contract_run.value["teamTaskId"], contract_task);
  v = view();
  const OJson done = task_of(v, "Define BossState Contract");
  EXPECT_EQ(done["status"], "done") << v["gateReports"].dump();
  ASSERT_EQ(v["gateReports"].size(), 1u);
  EXPECT_NE(v["gateReports"][0]["verdict"], "fail");
  ASSERT_EQ(v["contracts"].size(), 1u);
  OJson contract = v["contracts"][0];
  EXPECT_EQ(contract["name"], "BossState");
  EXPECT_EQ(contract["status"], "active");
  const std::string service_task = task_of(v, "Implement BossService phases")["id"];
  const std::string ui_task = task_of(v, "Implement Boss health UI")["id"];
  // The consumers are compared as an ordered list of task ids: the service task first, then the UI
  // task.
  EXPECT_EQ(contract["consumers"], (Json{service_task, ui_task})) << contract.dump();
  for (const char* title : {"Implement BossService phases", "Implement Boss health UI"}) {
    OJson t = task_of(v, title);
    EXPECT_EQ(t["status"], "ready");
    // Finishing the contract task does two things to its consumers: it makes them ready and notes
    // version 1 of the contract as the one they have seen.
    EXPECT_EQ(t["seenVersions"]["contract:BossState"], 1) << t.dump();
  }
  ASSERT_EQ(v["handoffs"].size(), 1u);
  EXPECT_EQ(v["handoffs"][0]["taskId"], contract_task);
  EXPECT_FALSE(v["teamMemory"]["items"].empty()) << v["teamMemory"].dump();
  EXPECT_FALSE(v["blackboard"]["entries"].empty());
  EXPECT_EQ(run_error("run_team_task", {{"projectId", project_id}, {"taskId", contract_task}}),
            R"({"kind":"conflict","message":"task is Done, not running"})");

  // The gameplay worker proposes nothing: the gate fails it, and it waits for its retry.
  tick();
  const Answer gameplay = task(service_task);
  // A failed gate is not a failed command: the run answers ok, and the verdict shows up in the
  // gate report, the task's retry count and the timeline.
  ASSERT_TRUE(gameplay.ok) << gameplay.value.dump();
  v = view();
  const OJson failed = task_of(v, "Implement BossService phases");
  EXPECT_EQ(failed["retries"], 1) << failed.dump();
  OJson report = v["gateReports"].back();
  EXPECT_EQ(report["taskId"], service_task);
  EXPECT_EQ(report["verdict"], "fail");
  bool retry = false;
  for (auto e : v["timeline"])
    retry = retry || e["message"].get<std::string>().ends_with("automatic retry 1/2");
  EXPECT_TRUE(retry) << v["timeline"].dump();

  // The UI worker's REQUEST_API is answered from the contract, without an agent call.
  const std::size_t before = v["messages"].size();
  const Answer ui = task(ui_task);
  ASSERT_TRUE(ui.ok) << ui.value.dump();
  v = view();
  bool answered = false;
  for (std::size_t i = before; i < v["messages"].size(); ++i) {
    OJson m = v["messages"][i];
    if (m["kind"] == "request_api") {
      EXPECT_EQ(m["fromAgent"], cy);
      EXPECT_TRUE(m["resolution"].get<std::string>().starts_with("local:")) << m.dump();
      answered = true;
    }
  }
  EXPECT_TRUE(answered) << v["messages"].dump();

  // A direct message runs under the chat key and records that the user talked to the agent.
  const Answer chat = run("message_team_agent", {{"projectId", project_id}, {"agentId", bo}, {"text", " how is it going? "}});
  ASSERT_TRUE(chat.ok) << chat.value.dump();
  EXPECT_EQ(chat.value["teamAgentId"], bo);
  EXPECT_EQ(view()["timeline"].back()["kind"], "user_message");
  // Every run above has ended, the ones that were refused included, so no worker entry of the
  // project may be left behind.
  EXPECT_EQ(state->count_team_workers(project_id), 0u);
}

TEST_F(TeamRunTest, TheScriptedLeadSeesThePlanningTextAndItsOddRepliesAreKept) {
  agent("Ada", "lead", "openai", "gpt-team");
  agent("Bo", "gameplay", "openai", "gpt-team");
  // The reply is well formed but holds no team plan. The run still succeeds; the team returns to
  // setup with a warning, which is what lets the second plan below go ahead.
  script("<plan>\n1. Think.\n</plan>\nNo plan from me today.");
  const Answer none = plan("Make a boss fight");
  ASSERT_TRUE(none.ok) << none.value.dump();
  const auto [system, user] = sent(0);
  // Checks just the end of the system text: the planning text, then the agents in the order they
  // were added, with their roles as display names.
  EXPECT_TRUE(system.ends_with("\n\n" + std::string(zelvador::team::kTeamPlanningText) +
                               "\nAgents available: Ada (Lead), Bo (Gameplay).")) << system;
  EXPECT_NE(user.find("Make a boss fight"), std::string::npos);
  OJson v = view();
  EXPECT_EQ(v["team"]["status"], "setup");
  EXPECT_EQ(v["planWarnings"], (Json{"the Lead answered without a valid <team_plan>"}));
  // 15 is the 11 prompt tokens plus the 4 completion tokens that script() reports for the one chat
  // so far.
  EXPECT_EQ(v["agents"][0]["tokensUsed"], 15);

  // Scope entries that leave the project never reach a task.
  script("<team_plan>\n"
         "<task id=\"1\" title=\"State\" role=\"architecture\" scope=\"../../etc/passwd, src/shared/State.luau, "
         "/abs/x.lua, ReplicatedStorage.State\" contract=\"State\">define</task>\n"
         "<task id=\"2\" title=\"Use\" role=\"gameplay\" deps=\"1\" uses=\"State\">use it</task>\n"
         "</team_plan>");
  ASSERT_TRUE(plan("Make a boss fight").ok);
  v = view();
  EXPECT_EQ(v["team"]["status"], "running") << v["planWarnings"].dump();
  // Of the four scope entries, the one climbing out with ".." and the absolute path are dropped.
  // The relative file path and the dotted instance path stay, in their original order.
  EXPECT_EQ(task_of(v, "State")["workspaceScope"], (Json{"src/shared/State.luau", "ReplicatedStorage.State"}));
  std::vector<std::string> dropped;
  for (const auto& w : v["planWarnings"])
    if (w.get<std::string>().find("leaves the project") != std::string::npos) dropped.push_back(w);
  EXPECT_EQ(dropped, (std::vector<std::string>{"task 1: scope entry \"../../etc/passwd\" leaves the project; dropped",
                                               "task 1: scope entry \"/abs/x.lua\" leaves the project; dropped"}));
}

TEST_F(TeamRunTest, AReviewWithoutAVerdictFailsOnTheVerdictCheck) {
  agent("Ada", "lead");
  agent("Ivy", "integration", "openai", "gpt-team");
  const Answer added = call("add_team_task", {{"projectId", project_id},
                                              {"input", {{"title", "Review"}, {"roleRequired", "integration"}}}});
  ASSERT_TRUE(added.ok) << added.value.dump();
  const std::string review = added.value["graph"]["tasks"][0]["id"];
  tick();
  script("<plan>\n1. Looked at everything.\n</plan>\n<handoff>summary: reviewed</handoff>");
  const Answer ran = task(review);
  ASSERT_TRUE(ran.ok) << ran.value.dump();
  // Ada runs on the demo provider and sends nothing to the server, so the first recorded request
  // is Ivy's review.
  const auto [system, user] = sent(0);
  EXPECT_TRUE(system.ends_with("\n\n" + std::string(zelvador::team::kTeamRulesText))) << system;
  // The team context goes in front of the memories, or of the task.
  const std::size_t context = user.find("<team_context note=");
  ASSERT_NE(context, std::string::npos) << user;
  EXPECT_LT(context, user.find("<quorvane_task>"));
  EXPECT_NE(user.find("<assignment title=\"Review\""), std::string::npos) << user;
  const OJson v = view();
  OJson report = v["gateReports"].back();
  EXPECT_EQ(report["verdict"], "fail");
  // Starts as false, so a report that lacks the review_verdict check fails the test just as one
  // where that check passed.
  bool verdict = false;
  for (const auto& check : report["checks"])
    if (check["name"] == "review_verdict") verdict = check["passed"] == false;
  EXPECT_TRUE(verdict) << report.dump();
}

TEST_F(TeamRunTest, ASecondRunOfARunningTaskIsBusyWhileTheFirstGoesOn) {
  // The Lead is the team's one agent, so the tick gives her the task although it asks for the
  // gameplay role.
  agent("Ada", "lead", "openai", "gpt-team");
  const Answer added = call("add_team_task", {{"projectId", project_id},
                                              {"input", {{"title", "Slow"}, {"roleRequired", "gameplay"}}}});
  const std::string slow = added.value["graph"]["tasks"][0]["id"];
  tick();
  // The server takes the request but sends no status, which holds the first run open until it is
  // cancelled.
  FakeResponse hang;
  hang.hang_before_status = true;
  server.route("POST", "/v1/chat/completions", hang);
  auto first = std::async(std::launch::async, [&] { return task(slow); });
  // Once the provider has the request, the first run is surely registered as a worker. Without
  // this wait the second call could arrive first and be the one that runs.
  ASSERT_TRUE(server.wait_for_requests(1, 20s));
  EXPECT_TRUE(state->team_worker_running(project_id + ":" + slow));
  EXPECT_EQ(run_error("run_team_task", {{"projectId", project_id}, {"taskId", slow}}),
            R"({"kind":"busy","message":"this team worker is already running"})");
  // Still one request: the second call was turned away before it reached the provider.
  EXPECT_EQ(server.requests().size(), 1u);
  // The second call refreshed the agent's beat; the first still runs.
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  // Cancelling ends the hanging run. Its command still answers ok, with the status "cancelled",
  // and both the worker entry and the task show the end.
  ASSERT_TRUE(call("cancel_team_task", {{"projectId", project_id}, {"taskId", slow}}).ok);
  const Answer ended = first.get();
  ASSERT_TRUE(ended.ok) << ended.value.dump();
  EXPECT_EQ(ended.value["status"], "cancelled");
  EXPECT_FALSE(state->team_worker_running(project_id + ":" + slow));
  EXPECT_EQ(task_of(view(), "Slow")["status"], "cancelled");
}

// A worker's GUI changes are kept only inside its task's scope, tagged with
// the task; a worker whose scope names no GUI gets none of them.
TEST_F(TeamRunTest, AWorkersGuiChangesStayInsideItsTaskScope) {
  agent("Ada", "lead", "openai", "gpt-team");
  const auto add = [&](const std::string& title, const std::string& role, Json scope) {
    const Answer a = call("add_team_task", {{"projectId", project_id},
                                            {"input", {{"title", title}, {"roleRequired", role},
                                                       {"workspaceScope", std::move(scope)}}}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    return task_of(a.value, title)["id"].get<std::string>();
  };
  const std::string gui = add("Shop GUI", "ui_implementer", Json{"StarterGui.ShopGui"});
  const std::string server_side = add("Shop service", "gameplay", Json{"ServerScriptService.ShopService"});
  tick();
  script("<plan>\n1. Build the shop GUI.\n</plan>\n<ui_changes>\n"
         "<create path=\"StarterGui.ShopGui\" class=\"ScreenGui\"> ResetOnSpawn=false </create>\n"
         "<create path=\"StarterGui.ShopGui.Root\" class=\"Frame\"> Size={1,0,1,0}; Source=x </create>\n"
         "<create path=\"StarterGui.HudGui\" class=\"ScreenGui\"></create>\n"
         "</ui_changes>\n<handoff>summary: shop GUI built</handoff>");
  const auto changeset_of = [&](const Answer& ran) {
    EXPECT_TRUE(ran.ok) << ran.value.dump();
    OJson found;
    // Finds the change set by the id the run answered with. If none matches, the result stays
    // null, which the caller checks before reading it.
    for (const auto& cs : call("list_changesets", {{"projectId", project_id}}).value)
      if (cs["id"] == ran.value["changesetId"]) found = cs;
    return found;
  };
  const OJson built = changeset_of(task(gui));
  ASSERT_FALSE(built.is_null());
  EXPECT_EQ(built["teamTaskId"], gui);
  ASSERT_EQ(built["uiChanges"].size(), 2u) << built.dump();
  for (const auto& u : built["uiChanges"]) EXPECT_EQ(u["taskId"], gui);
  // The refused Source property is left out, but the Frame and its Size are kept. The third
  // element, HudGui, lies outside the scope and is dropped whole, so two of the three remain.
  EXPECT_EQ(built["uiChanges"][1]["properties"], Json::array({Json::array({"Size", "{1,0,1,0}"})}));
  std::vector<std::string> problems;
  for (const auto& p : built["problems"]) problems.push_back(p["message"]);
  EXPECT_EQ(problems, (std::vector<std::string>{"StarterGui.ShopGui.Root: property Source is not allowed on Frame",
                                                "StarterGui.HudGui is outside the approved UI scope"}));

  // The same answer from the gameplay worker proposes no GUI at all.
  tick();
  const Answer other = task(server_side);
  ASSERT_TRUE(other.ok) << other.value.dump();
  EXPECT_EQ(other.value["changesetId"], nullptr) << other.value.dump();
  // Each matching message adds 1. All three elements of the reply lie outside
  // ServerScriptService.ShopService, so three problems are expected and no change set is made.
  std::size_t outside = 0;
  for (const auto& p : other.value["problems"])
    outside += p["message"].get<std::string>().ends_with("is outside the approved UI scope");
  EXPECT_EQ(outside, 3u) << other.value["problems"].dump();
}

// Without a keyring the key of the settings' default provider cannot be read,
// so each task's run of a team Start building made fails before its task is
// stored: the team hears the reason from that run, retries the task twice and
// then stops it with the same reason, and no task is left running.
TEST_F(TeamRunTest, WithoutAKeyringEachRunOfAPlannedTeamFailsItsTaskWithTheReason) {
  secrets->fail_with(std::string(zelvador::platform::kNoKeyringText));
  const std::string reason = "secure credential store error: " + std::string(zelvador::platform::kNoKeyringText);
  const std::string idea = "You mine ore deep underground, sell it and upgrade your drill.";
  const Json intent =
      call("preview_game_idea", {{"idea", idea}, {"targetPlatform", "pc"}, {"mode", "quick"}}).value["intent"];
  ASSERT_TRUE(call("generate_game_plan", {{"projectId", project_id}, {"intent", intent}}).ok);
  const Answer built = call("start_building", {{"projectId", project_id}});
  ASSERT_TRUE(built.ok) << built.value.dump();
  // Makes sure the built team uses the default provider, whose key cannot be read; on the demo
  // provider the runs below would not fail this way.
  ASSERT_EQ(view()["agents"][0]["providerId"], "anthropic");

  // A set, because a retried task comes back in later rounds under the same id and must count
  // once.
  std::set<std::string> tried;
  // The loop ends when a tick starts nothing. The bound of 20 keeps a task that is retried without
  // end from hanging the test.
  for (int round = 0; round < 20; ++round) {
    const OJson ticked = tick();
    if (ticked[0].empty()) break;
    for (const auto& a : ticked[0]) {
      const Answer ran = task(a["taskId"]);
      EXPECT_FALSE(ran.ok);
      EXPECT_EQ(ran.value["message"], reason);
      tried.insert(a["taskId"].get<std::string>());
    }
  }
  ASSERT_FALSE(tried.empty());
  const OJson v = view();
  for (const auto& t : v["graph"]["tasks"]) {
    EXPECT_NE(t["status"], "running") << t["title"];
    // Tasks that no tick handed out need not have failed; for them it is enough that they are not
    // running.
    if (!tried.contains(t["id"].get<std::string>())) continue;
    EXPECT_EQ(t["status"], "failed") << t["title"];
    EXPECT_EQ(t["failure"], reason) << t["title"];
  }
  ASSERT_EQ(v["stopped"].size(), tried.size());
  for (const auto& s : v["stopped"]) EXPECT_EQ(s["reason"], reason);
  for (const auto& a : v["agents"]) EXPECT_NE(a["status"], "working") << a["name"];
  // The view's beat for a run may arrive after the run failed: the agent stays as the failure left it.
  for (const auto& a : v["agents"])
    ASSERT_TRUE(call("team_heartbeat", {{"projectId", project_id}, {"agentId", a["id"]}}).ok);
  const OJson beaten = view();
  for (const auto& a : beaten["agents"]) EXPECT_NE(a["status"], "working") << a["name"];
  std::size_t retried = 0;
  for (const auto& e : v["timeline"])
    if (e["kind"] == "task_failed") {
      EXPECT_NE(e["message"].get<std::string>().find("(" + reason + "); automatic retry "), std::string::npos);
      ++retried;
    }
  // Each tried task runs three times. The first two failures are logged as task_failed with a
  // retry, while the third stops the task and adds no such entry: 4 tried tasks would give 8.
  EXPECT_EQ(retried, 2 * tried.size());
}

// A plan or a direct message whose run fails before it is stored: the team
// goes back to setup with the reason, and the agent is no longer busy.
TEST_F(TeamRunTest, APlanOrAMessageThatCannotRunLeavesNoAgentBusy) {
  const std::string lead = agent("Ada", "lead", "openai", "gpt-team");
  secrets->fail_with(std::string(zelvador::platform::kNoKeyringText));
  const std::string reason = "secure credential store error: " + std::string(zelvador::platform::kNoKeyringText);
  // The expected text is built through OJson so that the reason is escaped just as in the real
  // answer, with kind before message.
  EXPECT_EQ(run_error("plan_team", {{"projectId", project_id}, {"request", "Make a boss fight"}}),
            OJson({{"kind", "secret"}, {"message", reason}}).dump());
  OJson v = view();
  EXPECT_EQ(v["team"]["status"], "setup");
  EXPECT_EQ(v["planWarnings"], (Json{reason}));
  EXPECT_EQ(v["agents"][0]["status"], "idle");

  EXPECT_FALSE(run("message_team_agent", {{"projectId", project_id}, {"agentId", lead}, {"text", "hello"}}).ok);
  v = view();
  EXPECT_EQ(v["agents"][0]["status"], "idle");
  EXPECT_EQ(state->count_team_workers(project_id), 0u);
}

// A team that Start building made from a plan, run on the demo provider as the
// team view runs it (tick, then one run per started assignment): it finishes,
// or every task it cannot finish is blocked with the reason.
TEST_F(TeamRunTest, ATeamStartedFromAPlanFinishesOnTheDemoProvider) {
  // The defaults must change before start_building, because the team it makes takes its agents'
  // provider from the settings.
  auto s = service().settings().read().value();
  s.default_provider_id = "demo";
  s.default_model = "demo-echo";
  ASSERT_TRUE(service().settings().update(s));
  for (const char* idea :
       {"A candy tycoon where you build a factory that runs itself, collect candy, sell it for coins and rebirth for "
        "multipliers. Progress must be kept between sessions.",
        "A pet simulator: collect pets, merge them and sell the extras"}) {
    const Json intent =
        call("preview_game_idea", {{"idea", idea}, {"targetPlatform", "pc"}, {"mode", "quick"}}).value["intent"];
    ASSERT_TRUE(call("generate_game_plan", {{"projectId", project_id}, {"intent", intent}}).ok) << idea;
    const Answer built = call("start_building", {{"projectId", project_id}});
    ASSERT_TRUE(built.ok) << built.value.dump();
    for (int round = 0; round < 60; ++round) {
      const OJson ticked = tick();
      if (ticked[0].empty()) break;
      // A run whose gate fails still answers ok, so retries simply come back in a later round. An
      // error here means the command itself failed.
      for (const auto& a : ticked[0]) ASSERT_TRUE(task(a["taskId"]).ok) << idea;
    }
    const OJson v = view();
    for (const auto& t : v["graph"]["tasks"]) {
      const std::string failure = t["failure"].is_null() ? "" : t["failure"].get<std::string>();
      if (t["status"] == "blocked") {
        // rfind with position 0 can match at the start of the text alone, so this is a prefix
        // test.
        EXPECT_EQ(failure.rfind("No agent of this team can take ", 0), 0u) << t["title"] << ": " << failure;
      } else {
        EXPECT_EQ(t["status"], "done") << idea << "\n" << t["title"] << ": " << failure;
      }
    }
    // Blocked tasks do not hold the team back: it reaches "integrating" once each task is either
    // done or blocked.
    EXPECT_EQ(v["team"]["status"], "integrating") << idea;
  }
}

}  // namespace
}  // namespace quorvane::test
