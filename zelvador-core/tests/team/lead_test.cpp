// The team markup of an answer: plans and their rejections, proposals,
// messages, the handoff and the review, with the grammar's odd corners.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "team/team.hpp"

namespace zelvador::team {
namespace {

using lead::parse_plan;
using lead::parse_team_reply;

std::string plan_of(std::string_view tasks) { return "<team_plan>" + std::string(tasks) + "</team_plan>"; }

TEST(LeadReply, AnAnswerWithoutMarkupGivesAnEmptyReply) {
  EXPECT_EQ(parse_team_reply("Just some words <b>bold</b> and <tasks>"), TeamReply{});
  EXPECT_EQ(parse_team_reply("<team_plan><task id=1 title=x role=qa></task>"), TeamReply{});  // no closing block
}

TEST(LeadReply, PlanRejectionsNameTheirTask) {
  struct Case {
    const char* name;
    std::string tasks;
    std::string error;
  };
  std::string sixteen, seventeen;
  for (int i = 1; i <= 17; ++i) {
    const std::string t = "<task id=\"" + std::to_string(i) + "\" title=\"T\" role=\"qa\"></task>";
    if (i <= 16) sixteen += t;
    seventeen += t;
  }
  const std::vector<Case> cases = {
      {"role of another case is fine, stored name is not",
       R"(<task id="a" title="A" role="Architect"></task><task id="b" title="B" role="asset3d_designer"></task>)",
       R"(task "b" has an unknown role "asset3d_designer")"},
      {"role checked before id", R"(<task title="A"></task>)", R"(task "" has an unknown role "")"},
      {"id and title", R"(<task id="a" title="  " role="qa"></task>)", "every task needs an id and a title"},
      {"duplicate", R"(<task id=" a " title="A" role="qa"></task><task id="a" title="B" role="qa"></task>)",
       "duplicate task id a"},
      {"seventeen", seventeen, "more than 16 tasks"},
      {"a bad role wins over the limit", sixteen + R"(<task id="x" title="X" role="boss"></task>)",
       R"(task "x" has an unknown role "boss")"},
      {"no task", "nothing here", "no task found"},
      {"unknown dependency", R"(<task id="a" title="A" role="qa" deps="b"></task>)",
       "task a depends on unknown task b"},
      {"itself", R"(<task id="a" title="A" role="qa" deps="a"></task>)", "task a depends on itself"},
      {"cycle named by its start",
       R"(<task id="1" title="A" role="qa" deps="2"></task><task id="2" title="B" role="qa" deps="3"></task>)"
       R"(<task id="3" title="C" role="qa" deps="2"></task>)",
       "dependency cycle through task 1"},
  };
  for (const Case& k : cases) {
    auto plan = parse_plan(k.tasks);
    ASSERT_FALSE(plan) << k.name;
    EXPECT_EQ(plan.error(), k.error) << k.name;
    const TeamReply reply = parse_team_reply(plan_of(k.tasks));
    EXPECT_EQ(reply.plan, std::nullopt) << k.name;
    EXPECT_EQ(reply.warnings, (std::vector<std::string>{"team plan rejected: " + k.error})) << k.name;
  }
  EXPECT_TRUE(parse_plan(sixteen));
}

// Every task depending on every later one, each named five times: the paths
// through such a plan number in the billions, so a cycle search that walks
// each path rather than each task never ends.
TEST(LeadReply, DenseDependenciesAreCheckedForCyclesTaskByTask) {
  const auto plan_with = [](bool cycle_at_the_end) {
    std::string tasks;
    for (int i = 1; i <= 14; ++i) {
      std::string deps;
      for (int j = i + 1; j <= 14; ++j)
        for (int k = 0; k < 5; ++k) deps += std::to_string(j) + ",";
      if (i == 1) deps += "15";
      tasks += "<task id=\"" + std::to_string(i) + "\" title=\"T\" role=\"qa\" deps=\"" + deps + "\"></task>";
    }
    tasks += R"(<task id="15" title="T" role="qa" deps="16"></task><task id="16" title="T" role="qa" deps=")" +
             std::string(cycle_at_the_end ? "15" : "") + "\"></task>";
    return parse_plan(tasks);
  };
  const auto acyclic = plan_with(false);
  ASSERT_TRUE(acyclic) << acyclic.error();
  EXPECT_EQ(acyclic->tasks.size(), 16u);
  // Task 1 reaches the cycle of 15 and 16 only through its last dependency.
  const auto cyclic = plan_with(true);
  ASSERT_FALSE(cyclic);
  EXPECT_EQ(cyclic.error(), "dependency cycle through task 1");
}

TEST(LeadReply, TaskAttributesFollowTheirReadingRules) {
  struct Case {
    std::string attrs;
    std::uint8_t complexity;
    std::uint8_t priority;
    std::vector<std::string> deps;
    std::optional<std::string> contract;
  };
  const std::vector<Case> cases = {
      {R"(complexity="9")", 4, 3, {}, std::nullopt},
      {R"(complexity="0" priority="5")", 0, 5, {}, std::nullopt},
      {R"(complexity="+3" priority="300")", 3, 3, {}, std::nullopt},
      {R"(complexity="-1" priority=" 4")", 2, 3, {}, std::nullopt},
      {R"(complexity="x" deps=" 1, , 2 ,")", 2, 3, {"1", "2"}, std::nullopt},
      {R"(contract="  ")", 2, 3, {}, std::nullopt},
      {R"(contract=" Boss " contract="Other")", 2, 3, {}, " Boss "},
  };
  for (const Case& k : cases) {
    const std::string text = R"(<task id="z" title="Z" role="qa" )" + k.attrs + R"(></task>)" +
                             R"(<task id="1" title="One" role="qa"></task><task id="2" title="Two" role="qa"></task>)";
    auto plan = parse_plan(text);
    ASSERT_TRUE(plan) << k.attrs << ": " << plan.error();
    const PlannedTask& t = plan->tasks[0];
    EXPECT_EQ(t.task.estimated_complexity, k.complexity) << k.attrs;
    EXPECT_EQ(t.task.priority, k.priority) << k.attrs;
    EXPECT_EQ(t.dependencies, k.deps) << k.attrs;
    EXPECT_EQ(t.task.defines_contract, k.contract) << k.attrs;
    EXPECT_TRUE(t.task.dependencies.empty());
    EXPECT_EQ(t.task.token_budget, std::nullopt);
  }
}

TEST(LeadReply, APlanReadsItsTasksBodiesAndTheReviewWarning) {
  const TeamReply r = parse_team_reply(plan_of(
      "<task id=\"s\" title=\" Boss state \" role=\" Gameplay\" scope=\"src/a.luau, ServerScriptService.Boss\" "
      "uses=\"A,B\" contract=\"BossState\">\n  Build the state.\n</task>\n"
      "<task id=\"u\" title=\"UI\" role=\"ui\" deps=\"s\">Show it</task>"));
  ASSERT_TRUE(r.plan);
  ASSERT_EQ(r.plan->tasks.size(), 2u);
  const TaskInput& s = r.plan->tasks[0].task;
  EXPECT_EQ(s.title, "Boss state");
  EXPECT_EQ(s.description, "Build the state.");
  EXPECT_EQ(s.role_required, AgentRole::Gameplay);
  EXPECT_EQ(s.workspace_scope, (std::vector<std::string>{"src/a.luau", "ServerScriptService.Boss"}));
  EXPECT_EQ(s.uses_contracts, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(r.plan->tasks[1].dependencies, (std::vector<std::string>{"s"}));
  EXPECT_EQ(r.plan->warnings,
            (std::vector<std::string>{"plan has no integration/QA task; Quorvane adds an Integration Review"}));
  EXPECT_TRUE(r.warnings.empty());
}

TEST(LeadReply, GrammarCorners) {
  // A self-closing task swallows the next one up to its closing tag.
  auto swallowed = parse_plan(R"(<task id="a" title="A" role="qa"/><task id="b" title="B" role="qa"></task>)");
  ASSERT_TRUE(swallowed);
  ASSERT_EQ(swallowed->tasks.size(), 1u);
  EXPECT_EQ(swallowed->tasks[0].task.description, R"(<task id="b" title="B" role="qa">)");
  // A single-quoted title ends at its own apostrophe.
  auto quoted = parse_plan(R"(<task id="a" title='Boss's UI' role="qa"></task>)");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->tasks[0].task.title, "Boss");
  // `<tasks` matches `<task`.
  auto tasks = parse_plan(R"(<tasks id="a" title="A" role="qa"></task>)");
  ASSERT_TRUE(tasks);
  EXPECT_EQ(tasks->tasks[0].id, "a");
  // Entities are decoded, "&amp;" last; the first of two attributes wins.
  auto entities = parse_plan(R"(<task id="a" id="b" title="&lt;Shop&gt; &amp;lt; &quot;x&quot;" role="qa"></task>)");
  ASSERT_TRUE(entities);
  EXPECT_EQ(entities->tasks[0].id, "a");
  EXPECT_EQ(entities->tasks[0].task.title, "<Shop> &lt; \"x\"");
  // An opening tag that runs past 2000 bytes onto a new line ends nothing.
  EXPECT_EQ(parse_plan("<task id=\"a\" title=\"A\" role=\"qa\"" + std::string(2100, ' ') + "\n></task>").error(),
            "no task found");
}

TEST(LeadReply, MessagesAndTheirTypes) {
  struct Case {
    std::string tag;
    std::optional<TeamMessageDraft> message;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {R"(<team_message type="request-api" to="Team">x</team_message>)",
       TeamMessageDraft{MessageKind::RequestApi, MessageTarget::team(), 3, "x"}, {}},
      {R"(<team_message type="request api">x</team_message>)", std::nullopt,
       {R"(unknown team message type "request api" ignored)"}},
      {R"(<team_message to="b">x</team_message>)", std::nullopt, {R"(unknown team message type "" ignored)"}},
      {R"(<team_message type=" change_notice " to="" priority="+5">  hi  </team_message>)",
       TeamMessageDraft{MessageKind::ChangeNotice, MessageTarget::to_agent(""), 5, "hi"}, {}},
      {R"(<team_message type="task-failed" to="agent-1" priority="-2">y</team_message>)",
       TeamMessageDraft{MessageKind::TaskFailed, MessageTarget::to_agent("agent-1"), 3, "y"}, {}},
      {"<team_message type=\"conflict\">\tquote \" and \\ </team_message>",
       TeamMessageDraft{MessageKind::Conflict, MessageTarget::team(), 3, "quote \" and \\"}, {}},
      {R"(<team_message type="x&quot;y">z</team_message>)", std::nullopt,
       {R"(unknown team message type "x\"y" ignored)"}},
  };
  for (const Case& k : cases) {
    const TeamReply r = parse_team_reply("before " + k.tag + " after");
    if (k.message) EXPECT_EQ(r.messages, (std::vector<TeamMessageDraft>{*k.message})) << k.tag;
    else EXPECT_TRUE(r.messages.empty()) << k.tag;
    EXPECT_EQ(r.warnings, k.warnings) << k.tag;
  }
  EXPECT_EQ(lead::normalize_message_type("handoff-ready"), MessageKind::HandoffReady);
  EXPECT_EQ(lead::normalize_message_type(""), std::nullopt);
  EXPECT_EQ(lead::role_from_text("  3D Critic "), AgentRole::AssetVisualCritic);
  EXPECT_EQ(lead::role_from_text("asset_3d_designer"), AgentRole::Asset3dDesigner);
  EXPECT_EQ(lead::role_from_text("   "), std::nullopt);
}

TEST(LeadReply, ProposalsHandoffAndReview) {
  const TeamReply r = parse_team_reply(
      "<contract_proposal name=\" BossState \">\n- function: getPhase()\nfunction:\nevent: PhaseChanged\n"
      "data: {phase}\ndata: {phase, hp}\ndescription: first\ndescription: Boss state\nFunction: ignored\n"
      "</contract_proposal>"
      "<contract_proposal name=\"  \">x</contract_proposal>"
      "<handoff>\nsummary: one\n- - api: a()\napi: b()\nSUMMARY: no\nsummary: two\nassumption: s\ntest: t\n"
      "risk: r\n</handoff><handoff>summary: second</handoff>"
      "<review_result verdict=\"PASS\">  ok </review_result>");
  ASSERT_EQ(r.contract_proposals.size(), 1u);
  const ContractProposal& p = r.contract_proposals[0];
  EXPECT_EQ(p.name, " BossState ");
  EXPECT_EQ(p.functions, (std::vector<std::string>{"getPhase()", ""}));
  EXPECT_EQ(p.events, (std::vector<std::string>{"PhaseChanged"}));
  EXPECT_EQ(p.data, "{phase, hp}");
  EXPECT_EQ(p.description, "Boss state");
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"contract proposal without a name was ignored"}));
  ASSERT_TRUE(r.handoff);
  EXPECT_EQ(r.handoff->summary, "two");
  EXPECT_EQ(r.handoff->api, (std::vector<std::string>{"a()", "b()"}));
  EXPECT_EQ(r.handoff->assumptions, (std::vector<std::string>{"s"}));
  EXPECT_EQ(r.handoff->tests, (std::vector<std::string>{"t"}));
  EXPECT_EQ(r.handoff->risks, (std::vector<std::string>{"r"}));
  EXPECT_EQ(r.review, (ReviewResult{true, "ok"}));

  EXPECT_EQ(parse_team_reply(R"(<review_result verdict=" pass">x)").review, (ReviewResult{false, ""}));
  EXPECT_EQ(parse_team_reply("<review_result verdict=\"pass\"").review, std::nullopt);
  // An unclosed proposal stops the proposals only.
  const TeamReply open = parse_team_reply(
      R"(<contract_proposal name="A">x <team_message type="conflict">m</team_message><handoff>summary: s</handoff>)");
  EXPECT_TRUE(open.contract_proposals.empty());
  EXPECT_EQ(open.messages.size(), 1u);
  ASSERT_TRUE(open.handoff);
  EXPECT_EQ(open.handoff->summary, "s");
}

}  // namespace
}  // namespace zelvador::team
