// The team records' JSON forms: defaults, null rules, strict integers, array
// forms with their length texts, enum forms, the message target's forms and
// errors, and map key order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "team/team.hpp"

namespace zelvador::team {
namespace {

using ::testing::HasSubstr;
using OJ = nlohmann::ordered_json;

template <class T>
std::string read_error(const std::string& text) {
  auto r = codec::read_json<T>(text);
  return r ? "" : r.error().message;
}
using Reader = std::string (*)(const std::string&);

template <class T>
OJ object_of(const T& v) {
  return OJ::parse(codec::write_json(v));
}
std::string without(OJ j, std::initializer_list<const char*> keys) {
  for (const char* k : keys) j.erase(k);
  return j.dump();
}
std::string with(OJ j, const char* key, const char* value) {
  j[key] = OJ::parse(value);
  return j.dump();
}
// The first `n` values of the object, as the array form.
std::string elements(const OJ& j, std::size_t n) {
  OJ a = OJ::array();
  for (auto& [k, v] : j.items())
    if (a.size() < n) a.push_back(v);
  return a.dump();
}

TeamAgent agent() {
  TeamAgent a;
  a.id = "a1";
  a.name = "Ada";
  a.provider_id = "p";
  a.model = "m";
  a.workspace_id = "ws-a1";
  a.permissions = permissions::AgentPermissions::defaults();
  a.token_budget = 200000;
  a.created_at = "t";
  return a;
}
TeamTask task() {
  TeamTask t;
  t.id = "t1";
  t.team_id = "team";
  t.title = "T";
  t.priority = 1;
  t.token_budget = 1;
  t.created_at = "t";
  return t;
}

struct Case {
  Reader read;
  std::string text;
  std::string error;  // empty: reads
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string got = c.read(c.text);
    if (c.error.empty()) EXPECT_EQ(got, "") << c.text;
    else EXPECT_THAT(got, HasSubstr(c.error)) << c.text;
  }
}

TEST(TeamRecords, HeaderAgentsAndScopeFollowTheirDefaultsAndNullRules) {
  const OJ a = object_of(agent());
  AgentTeam h{"id", "p", "n", TeamMode::Team, std::nullopt, 3, std::nullopt, "t", TeamStatus::Setup, "r"};
  const OJ team = object_of(h);
  const std::string roles =
      "unknown variant `Lead`, expected one of `lead`, `architecture`, `gameplay`, `ui`, `integration`, `qa`, "
      "`research`, `general`, `ui_designer`, `ui_implementer`, `visual_critic`, `asset3d_designer`, "
      "`blender_implementer`, `asset_visual_critic`, `material_designer`, `rigging_agent`, `animation_agent`, "
      "`asset_qa`";
  run({
      {&read_error<TeamAgent>,
       without(a, {"currentTaskId", "contextScope", "costBudget", "tokensUsed", "lastHeartbeatAt", "paused", "failure"}),
       ""},
      {&read_error<TeamAgent>, without(a, {"permissions"}), "missing field `permissions`"},
      {&read_error<TeamAgent>, with(a, "paused", "null"), "invalid type: null, expected a boolean"},
      {&read_error<TeamAgent>, with(a, "contextScope", "null"), "invalid type: null"},
      {&read_error<TeamAgent>, with(a, "role", R"("Lead")"), roles},
      {&read_error<TeamAgent>, with(a, "role", R"({"qa": null})"), ""},
      {&read_error<TeamAgent>, with(a, "tokenBudget", "-1"), "invalid value: integer `-1`, expected u64"},
      {&read_error<TeamAgent>, with(a, "tokenBudget", "3.0"), "invalid type: floating point `3.0`, expected u64"},
      {&read_error<TeamAgent>, with(a, "tokenBudget", "1e1"), "expected u64"},
      {&read_error<TeamAgent>, elements(a, 13), ""},
      {&read_error<TeamAgent>, elements(a, 12), "invalid length 12, expected struct TeamAgent with 17 elements"},
      {&read_error<ContextScope>, "{}", ""},
      {&read_error<ContextScope>, "[]", ""},
      {&read_error<ContextScope>, R"({"includeBlackboard": null})", "invalid type: null, expected a boolean"},
      {&read_error<AgentTeam>, without(team, {"request", "maxConcurrentAgents", "leadAgentId"}), ""},
      {&read_error<AgentTeam>, without(team, {"status"}), "missing field `status`"},
      {&read_error<AgentTeam>, with(team, "maxAgents", "-1"), "expected u64"},
      {&read_error<AgentTeam>, with(team, "maxAgents", "3.0"), "expected u64"},
      {&read_error<AgentTeam>, with(team, "mode", R"("Team")"), "unknown variant `Team`, expected one of `solo`, `team`, `studio`"},
      {&read_error<AgentTeam>, elements(team, 9), ""},
      {&read_error<AgentTeam>, elements(team, 8), "invalid length 8, expected struct AgentTeam with 10 elements"},
  });
  auto back = codec::read_json<TeamAgent>(
      without(a, {"currentTaskId", "contextScope", "costBudget", "tokensUsed", "lastHeartbeatAt", "paused", "failure"}));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, agent());
  EXPECT_EQ(back->context_scope, ContextScope::defaults());
  EXPECT_EQ(codec::write_json(*back), a.dump());
  auto scope = codec::read_json<ContextScope>(R"({"read": []})");
  ASSERT_TRUE(scope);
  EXPECT_TRUE(scope->read.empty());
  EXPECT_TRUE(scope->include_handoffs && scope->include_contracts && scope->include_blackboard &&
              scope->include_project_memory);
}

TEST(TeamRecords, TasksSchedulingAndMemoryReadStrictly) {
  TeamTask t = task();
  t.seen_versions = {{"contract:b", 1}, {"contract:a", 2}};
  const OJ tj = object_of(t);
  const OJ sr = object_of(ScheduleResult{{{"t", "a", 1, "role match"}}, {{"t2", "no idle agent"}}, 2});
  const OJ bb = object_of(BlackboardEntry{"k", BlackboardCategory::Notice, "v", 1, "coordinator", "t"});
  run({
      {&read_error<TeamTask>, without(tj, {"retries", "changesetIds", "usesContracts", "seenVersions"}), ""},
      {&read_error<TeamTask>, without(tj, {"title"}), "missing field `title`"},
      {&read_error<TeamTask>, with(tj, "status", R"("Ready")"), "expected one of `planned`, `ready`"},
      {&read_error<TeamTask>, with(tj, "priority", "256"), "invalid value: integer `256`, expected u8"},
      {&read_error<TeamTask>, with(tj, "seenVersions", R"({"c": 4294967296})"), "expected u32"},
      {&read_error<TeamTask>, with(tj, "changesetIds", "null"), "invalid type: null"},
      {&read_error<TeamTask>, elements(tj, 16), ""},
      {&read_error<TeamTask>, elements(tj, 15), "invalid length 15, expected struct TeamTask with 26 elements"},
      {&read_error<TaskGraph>, "[]", "invalid length 0, expected struct TaskGraph with 1 element"},
      {&read_error<ScheduleResult>, with(sr, "deferred", R"([["t"]])"), "invalid length 1, expected a tuple of size 2"},
      {&read_error<ScheduleResult>, with(sr, "deferred", R"([["t","a","b"]])"), "trailing characters"},
      {&read_error<ScheduleResult>, with(sr, "slotsAvailable", "-1"), "expected u64"},
      {&read_error<StoppedTask>, R"({"taskId":"t","reason":"r","options":[]})", ""},
      {&read_error<StoppedTask>, R"(["t","a","r"])", "invalid length 3, expected struct StoppedTask with 4 elements"},
      {&read_error<BlackboardEntry>, with(bb, "category", R"("Notice")"),
       "expected one of `current_decision`, `system_contract`, `blocker`, `notice`, `ownership`, `version`, "
       "`handoff`, `important_context`"},
      {&read_error<BlackboardEntry>, with(bb, "version", "-1"), "expected u32"},
      {&read_error<Blackboard>, "[]", "invalid length 0, expected struct Blackboard with 1 element"},
      {&read_error<TeamMemory>, R"([[{"key":"k","value":"v","updatedAt":"t"}]])", ""},
      {&read_error<TeamMemoryItem>, R"(["k","v"])", "invalid length 2, expected struct TeamMemoryItem with 3 elements"},
      {&read_error<Lease>, R"({"resource":{"kind":"file","id":"a"},"agentId":"a","taskId":"t","acquiredAt":-5,"expiresAt":175,"heartbeatAt":-5})", ""},
      {&read_error<Lease>, R"({"resource":{"kind":"file","id":"a"},"agentId":"a","taskId":"t","acquiredAt":1.5,"expiresAt":1,"heartbeatAt":1})", "expected i64"},
      {&read_error<ResourceId>, R"({"kind":"File","id":"a"})", "expected one of `file`, `studio_script`, `system`, `asset`, `symbol`, `blueprint`, `prefab`"},
  });
  // Map keys in ascending byte order, whatever order they were inserted or read in.
  EXPECT_THAT(codec::write_json(t), HasSubstr(R"("seenVersions":{"contract:a":2,"contract:b":1})"));
  auto read_back = codec::read_json<TeamTask>(with(tj, "seenVersions", R"({"z":1,"a":2})"));
  ASSERT_TRUE(read_back);
  EXPECT_THAT(codec::write_json(*read_back), HasSubstr(R"("seenVersions":{"a":2,"z":1})"));
  // A new task writes its empty and absent fields too.
  EXPECT_THAT(codec::write_json(task()), HasSubstr(R"("parentTaskId":null)"));
  EXPECT_THAT(codec::write_json(task()), HasSubstr(R"("changesetIds":[])"));
  EXPECT_THAT(codec::write_json(task()), HasSubstr(R"("seenVersions":{})"));
}

TEST(TeamRecords, HandoffsContractsMessagesGatesAndPlansReadStrictly) {
  const OJ hp = object_of(HandoffPacket{"t", "T", "a", "s", "C", 1, {}, {}, {}, {}, {}, {}, {}, "t"});
  const OJ sc = object_of(SystemContract{"c", "p", "C", 1, {}, "", {}, {}, {}, {}, ContractStatus::Active, "t", "t"});
  const OJ msg = object_of(AgentMessage{"m", "a", MessageTarget::team(), MessageKind::RequestApi, {}, "x", 3, "t", {}, {}});
  const OJ ev = object_of(TimelineEvent{"e", "t", "some_new_kind", {}, {}, "m"});
  const OJ gr = object_of(GateReport{"t", GateVerdict::Pass, {}, {}, {}, "n", {}, {}, {}, "low", "t"});
  const OJ plan = object_of(IntegrationPlan{});
  run({
      {&read_error<HandoffPacket>, without(hp, {"contract", "contractVersion"}), ""},
      {&read_error<HandoffPacket>, with(hp, "contractVersion", "4294967296"), "expected u32"},
      {&read_error<HandoffPacket>, elements(hp, 13), "invalid length 13, expected struct HandoffPacket with 14 elements"},
      {&read_error<SystemContract>, without(sc, {"consumers", "ownerAgentId", "dataSchema"}), ""},
      {&read_error<SystemContract>, with(sc, "consumers", "null"), "invalid type: null"},
      {&read_error<SystemContract>, with(sc, "status", R"("Active")"),
       "unknown variant `Active`, expected one of `draft`, `proposed`, `active`, `deprecated`"},
      {&read_error<SystemContract>, elements(sc, 12), "invalid length 12, expected struct SystemContract with 13 elements"},
      {&read_error<AgentMessage>, without(msg, {"taskId", "resolvedAt", "resolution"}), ""},
      {&read_error<AgentMessage>, with(msg, "priority", "0"), ""},
      {&read_error<AgentMessage>, with(msg, "priority", "255"), ""},
      {&read_error<AgentMessage>, with(msg, "priority", "256"), "expected u8"},
      {&read_error<AgentMessage>, with(msg, "priority", "-1"), "expected u8"},
      {&read_error<AgentMessage>, with(msg, "priority", "2.5"), "expected u8"},
      {&read_error<AgentMessage>, with(msg, "kind", R"("REQUEST_API")"), "unknown variant `REQUEST_API`"},
      {&read_error<AgentMessage>, elements(msg, 8), ""},
      {&read_error<AgentMessage>, elements(msg, 7), "invalid length 7, expected struct AgentMessage with 10 elements"},
      {&read_error<TimelineEvent>, without(ev, {"agentId", "taskId"}), ""},
      {&read_error<TimelineEvent>, elements(ev, 5), "invalid length 5, expected struct TimelineEvent with 6 elements"},
      {&read_error<AgentUsage>, R"({"agentId":"a","providerId":"p","model":"m","inputTokens":18446744073709551615,"outputTokens":0,"requests":4294967295})", ""},
      {&read_error<AgentUsage>, R"({"agentId":"a","providerId":"p","model":"m","inputTokens":0,"outputTokens":0,"requests":4294967296})", "expected u32"},
      {&read_error<GateReport>, without(gr, {"warnings"}), "missing field `warnings`"},
      {&read_error<GateReport>, with(gr, "verdict", R"("PASS")"),
       "unknown variant `PASS`, expected one of `pass`, `pass_with_warnings`, `fail`"},
      {&read_error<GateReport>, elements(gr, 10), "invalid length 10, expected struct GateReport with 11 elements"},
      {&read_error<GateCheck>, R"({"name":"n","passed":true,"warning":false})", "missing field `detail`"},
      {&read_error<GateCheck>, R"(["n",true,false])", "invalid length 3, expected struct GateCheck with 4 elements"},
      {&read_error<IntegrationPlan>, without(plan, {"uiChanges"}), ""},
      {&read_error<IntegrationPlan>, with(plan, "uiChanges", "null"), "invalid type: null"},
      {&read_error<IntegrationPlan>, with(plan, "status", R"("ready")"),
       "unknown variant `ready`, expected `prepared` or `blocked`"},
      {&read_error<IntegrationPlan>, elements(plan, 9), "invalid length 9, expected struct IntegrationPlan with 10 elements"},
      {&read_error<testlab::RegressionMatrix>, R"({"changed":[]})", "missing field `affected`"},
      {&read_error<testlab::AffectedFeature>, R"(["f",[]])", "invalid length 2, expected struct AffectedFeature with 3 elements"},
  });
  auto event = codec::read_json<TimelineEvent>(without(ev, {"agentId", "taskId"}));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, "some_new_kind");
  EXPECT_EQ(codec::write_json(*event), ev.dump());
  EXPECT_EQ(codec::enum_debug(TeamTaskStatus::WaitingDependency), "WaitingDependency");
  EXPECT_EQ(codec::enum_debug(GateVerdict::PassWithWarnings), "PassWithWarnings");
}

TEST(TeamRecords, MessageTargetAcceptsEveryFormAndNamesEveryError) {
  const auto read = [](const std::string& text) { return codec::read_json<MessageTarget>(text); };
  const MessageTarget a1 = MessageTarget::to_agent("a1");
  const MessageTarget team = MessageTarget::team();
  struct Ok {
    std::string text;
    MessageTarget want;
  };
  for (const Ok& c : std::vector<Ok>{
           {R"({"kind":"agent","id":"a1"})", a1},
           {R"({"id":"a1","kind":"agent"})", a1},
           {R"({"x":{"y":[1]},"kind":"agent","z":2,"id":"a1","w":null})", a1},
           {R"({"kind":"team"})", team},
           {R"({"kind":"team","id":null})", team},
           {R"({"id":null,"kind":"team"})", team},
           {R"({"kind":{"team":null}})", team},
           {R"({"kind":"agent","id":""})", MessageTarget::to_agent("")},
           {R"(["agent","a1"])", a1},
           {R"(["team",null])", team},
       }) {
    auto r = read(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.want) << c.text;
  }
  const std::string unit = "expected unit variant MessageTarget::Team";
  const std::string tagged = "adjacently tagged enum MessageTarget";
  struct Bad {
    std::string text;
    std::string error;
  };
  for (const Bad& c : std::vector<Bad>{
           {R"({})", "missing field `kind`"},
           {R"({"id":"a1"})", "missing field `kind`"},
           {R"({"kind":"agent"})", "missing field `id`"},
           {R"({"kind":"team","id":"a1"})", "invalid type: string \"a1\", " + unit},
           {R"({"id":"a1","kind":"team"})", "invalid type: string \"a1\", " + unit},
           {R"({"kind":"agent","kind":"agent","id":"a"})", "duplicate field `kind`"},
           {R"({"kind":"agent","id":"a","id":"b"})", "duplicate field `id`"},
           {R"({"id":"a","id":"b","kind":"agent"})", "duplicate field `id`"},
           {R"({"kind":"Team"})", "unknown variant `Team`, expected `agent` or `team`"},
           {R"({"kind":null})", "expected value"},
           {R"({"kind":"agent","id":7})", "invalid type: integer `7`, expected a string"},
           {R"({"id":7,"kind":"agent"})", "invalid type: integer `7`, expected a string"},
           {R"(["team"])", "invalid length 1, expected " + tagged},
           {R"([])", "invalid length 0, expected " + tagged},
           {R"([{"team":null},null])", "expected variant identifier"},
           {R"(["agent","a",1])", "trailing characters"},
           {R"("team")", "invalid type: string \"team\", expected " + tagged},
       }) {
    auto r = read(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_THAT(r.error().message, HasSubstr(c.error)) << c.text;
  }
  EXPECT_EQ(codec::write_json(a1), R"({"kind":"agent","id":"a1"})");
  EXPECT_EQ(codec::write_json(team), R"({"kind":"team"})");
}

TEST(TeamRecords, RoleTableAndLabels) {
  EXPECT_EQ(label(AgentRole::Asset3dDesigner), "3D Designer");
  EXPECT_EQ(label(AgentRole::AssetVisualCritic), "3D Visual Critic");
  EXPECT_EQ(label(AgentRole::UiImplementer), "UI Implementer");
  EXPECT_EQ(all_roles().size(), 18u);
  EXPECT_EQ(max_agents(TeamMode::Solo), 1u);
  EXPECT_EQ(max_agents(TeamMode::Team), 3u);
  EXPECT_EQ(max_agents(TeamMode::Studio), 6u);
  using enum AgentRole;
  struct Row {
    AgentRole agent, task;
    bool takes;
  };
  for (const Row& r : std::vector<Row>{
           {General, Gameplay, true}, {General, Qa, false}, {Lead, Architecture, true}, {Lead, AssetQa, false},
           {Ui, UiImplementer, true}, {UiImplementer, Ui, true}, {Integration, Qa, true}, {Qa, Integration, true},
           {Qa, Ui, false}, {Asset3dDesigner, MaterialDesigner, true}, {BlenderImplementer, AnimationAgent, true},
           {AssetVisualCritic, AssetQa, true}, {Gameplay, Ui, false}, {Research, Research, true},
       })
    EXPECT_EQ(can_take(r.agent, r.task), r.takes) << label(r.agent) << " / " << label(r.task);
}

TEST(TeamRecords, PromptTextsEscapeMarkup) {
  HandoffPacket p{"t", "Shop <ui>", "a", "done <b>", "Shop", 2, {"a.lua", "b.lua"}, {}, {"buy()"}, {}, {}, {"lag"}, {}, "t"};
  EXPECT_EQ(handoff_text(p),
            "Handoff from task \"Shop &lt;ui>\": done &lt;b>\n  contract: Shop v2\n  files: a.lua, b.lua\n"
            "  public API: buy()\n  known risks: lag\n");
  SystemContract c{"c", "p", "Shop", 2, {}, "", {}, {}, {}, {}, ContractStatus::Active, "t", "t"};
  EXPECT_EQ(contract_text(c), "Contract Shop v2 [Active]\n");
  c.description = "d";
  c.public_api = {"buy()"};
  c.data_schema = "<x>";
  EXPECT_EQ(contract_text(c), "Contract Shop v2 [Active]: d\n  functions: buy()\n  data: &lt;x>\n");
}

}  // namespace
}  // namespace zelvador::team
