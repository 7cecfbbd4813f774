// The team state file: its exact text and the strict rules by which it is
// read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/clock.hpp"
#include "memory/memory.hpp"
#include "team/team.hpp"

namespace zelvador::team {
namespace {

using ::testing::HasSubstr;

// A team holding one of every record, so that the layout of each nested kind is checked.
// GCC 12 at -O3 takes the strings of the list's temporaries for unset when it destroys them (a known false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TeamCoordinator populated() {
  TeamCoordinator c = TeamCoordinator::create("p1", "Crew", TeamMode::Studio);
  TeamAgent a;
  a.id = "a1";
  a.name = "Ada";
  a.provider_id = "openai";
  a.model = "m";
  a.role = AgentRole::Lead;
  a.workspace_id = "ws-a1";
  a.permissions = permissions::AgentPermissions::defaults();
  a.token_budget = 200000;
  a.created_at = "t";
  c.agents.push_back(a);
  TeamTask t;
  t.id = "t1";
  t.team_id = c.team.id;
  t.title = "Build \"shop\"";
  t.description = "é\u0001";
  t.priority = 3;
  t.dependencies = {"x"};
  t.workspace_scope = {"src/a.lua"};
  t.token_budget = 20000;
  t.created_at = "t";
  t.seen_versions = {{"contract:b", 2}, {"contract:a", 1}};
  c.graph.tasks.push_back(t);
  c.blackboard.entries.push_back({"Owner: src/a.lua", BlackboardCategory::Ownership, "a1 (task t1)", 1, "coordinator", "t"});
  c.contracts.push_back({"c1", "p1", "Shop", 1, std::nullopt, "", {"buy()"}, {}, std::nullopt, {}, ContractStatus::Proposed, "t", "t"});
  c.messages.push_back({"m1", "a1", MessageTarget::to_agent("a2"), MessageKind::Conflict, "t1", "x", 4, "t", {}, {}});
  c.messages.push_back({"m2", "a1", MessageTarget::team(), MessageKind::TaskComplete, {}, "y", 2, "t", {}, {}});
  c.handoffs.push_back({"t1", "T", "a1", "done", std::nullopt, std::nullopt, {"f"}, {}, {}, {}, {}, {}, {}, "t"});
  c.leases.leases.push_back({{ResourceKind::File, "src/a.lua"}, "a1", "t1", 100, 280, 100});
  c.team_memory.items.push_back({"Shop contract", "v1 active", "t"});
  c.usage.push_back({"a1", "openai", "m", 10, 20, 1, std::nullopt});
  c.gate_reports.push_back({"t1", GateVerdict::PassWithWarnings, {{"scope", true, false, "ok"}}, {}, {}, "n/a", {}, {}, {"w"}, "low", "t"});
  IntegrationPlan plan;
  plan.regression.affected.push_back({"Shop", {"src/a.lua"}, {"buy"}});
  c.integration = plan;
  c.waits.push_back({"t1", "t2"});
  c.deadlock = std::vector<std::string>{"t1", "t2"};
  c.stopped.push_back({"t1", std::nullopt, "r", {"CANCEL"}});
  c.last_schedule = ScheduleResult{{{"t1", "a1", 5, "role match"}}, {{"t2", "no idle agent"}}, 1};
  c.plan_warnings = {"w"};
  return c;
}
#pragma GCC diagnostic pop

TEST(TeamStateFile, NewTeamTextIsTheReferenceLayout) {
  test::FixedClock clock;
  test::SequentialIds ids;
  TeamCoordinator c = TeamCoordinator::create("p1", "  Tab\there \"q\" é ", TeamMode::Team);
  c.waits.push_back({"a", "b"});
  c.plan_warnings.push_back("\x01x");
  // json.dumps(obj, indent=2, ensure_ascii=False) of the same value.
  const std::string expected = R"json({
  "team": {
    "id": "00000000-0000-4000-8000-000000000001",
    "projectId": "p1",
    "name": "Tab\there \"q\" é",
    "mode": "team",
    "leadAgentId": null,
    "maxAgents": 3,
    "maxConcurrentAgents": null,
    "createdAt": "2025-06-01T08:30:15.250Z",
    "status": "setup",
    "request": ""
  },
  "agents": [],
  "graph": {
    "tasks": []
  },
  "blackboard": {
    "entries": []
  },
  "contracts": [],
  "messages": [],
  "handoffs": [],
  "leases": {
    "leases": []
  },
  "timeline": [
    {
      "id": "00000000-0000-4000-8000-000000000002",
      "at": "2025-06-01T08:30:15.250Z",
      "kind": "team_created",
      "agentId": null,
      "taskId": null,
      "message": "Team \"Tab\there \"q\" é\" created (Team mode)"
    }
  ],
  "teamMemory": {
    "items": []
  },
  "usage": [],
  "gateReports": [],
  "integration": null,
  "integratedChangesetIds": [],
  "waits": [
    [
      "a",
      "b"
    ]
  ],
  "deadlock": null,
  "stopped": [],
  "performanceMode": "balanced",
  "lastSchedule": null,
  "planWarnings": [
    "\u0001x"
  ],
  "reviewerDiversity": false
})json";
  EXPECT_EQ(serialize(c), expected);
}

TEST(TeamStateFile, EveryNestedRecordFollowsTheLayoutAndReadsBackEqual) {
  const TeamCoordinator c = populated();
  const std::string text = serialize(c);
  // nlohmann's dump(2) lays text out as the reference does (no floats here).
  EXPECT_EQ(text, nlohmann::ordered_json::parse(text).dump(2));
  EXPECT_THAT(text, HasSubstr("\"seenVersions\": {\n          \"contract:a\": 1,\n          \"contract:b\": 2\n"));
  EXPECT_THAT(text, HasSubstr("\"to\": {\n        \"kind\": \"agent\",\n        \"id\": \"a2\"\n      }"));
  EXPECT_THAT(text, HasSubstr("\"to\": {\n        \"kind\": \"team\"\n      }"));
  EXPECT_THAT(text, HasSubstr("\"deferred\": [\n      [\n        \"t2\",\n        \"no idle agent\"\n      ]\n    ]"));
  auto back = parse_state(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, c);
}

// The text of `c` with its last nine keys left out.
nlohmann::ordered_json required_only(const TeamCoordinator& c) {
  auto j = nlohmann::ordered_json::parse(serialize(c));
  for (const char* k : {"integration", "integratedChangesetIds", "waits", "deadlock", "stopped", "performanceMode",
                        "lastSchedule", "planWarnings", "reviewerDiversity"})
    j.erase(k);
  return j;
}

TEST(TeamStateFile, TheTwelveRequiredKeysAloneLoadAndAreRewrittenWithAll) {
  TeamCoordinator c = TeamCoordinator::create("p1", "Crew", TeamMode::Team);
  auto back = parse_state(required_only(c).dump());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, c);
  EXPECT_EQ(serialize(*back), serialize(c));

  // The array form: 12 to 21 elements.
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  const auto required = required_only(c);
  for (auto& [k, v] : required.items()) arr.push_back(v);
  ASSERT_EQ(arr.size(), 12u);
  EXPECT_TRUE(parse_state(arr.dump()));
  arr.erase(arr.size() - 1);
  auto short_form = parse_state(arr.dump());
  ASSERT_FALSE(short_form);
  EXPECT_THAT(short_form.error().message,
              ::testing::StartsWith("invalid length 11, expected struct TeamCoordinator with 21 elements at line 1"));
  nlohmann::ordered_json full = nlohmann::ordered_json::array();
  const auto whole = nlohmann::ordered_json::parse(serialize(c));
  for (auto& [k, v] : whole.items()) full.push_back(v);
  EXPECT_TRUE(parse_state(full.dump()));
  full.push_back(nullptr);
  EXPECT_FALSE(parse_state(full.dump()));
}

TEST(TeamStateFile, StrictReadingRefusesWhatIsNoTeam) {
  const TeamCoordinator c = TeamCoordinator::create("p1", "Crew", TeamMode::Team);
  const std::string good = serialize(c);
  auto with_key = [&](const std::string& key, const std::string& value) {
    auto j = nlohmann::ordered_json::parse(good);
    j[key] = nlohmann::ordered_json::parse(value);
    return j.dump();
  };
  auto without = [&](const std::string& key) {
    auto j = nlohmann::ordered_json::parse(good);
    j.erase(key);
    return j.dump();
  };
  std::string wrong_case = good;
  wrong_case.replace(wrong_case.find("\"setup\""), 7, "\"Setup\"");
  struct Case {
    std::string text;
    std::string error;  // empty: loads
  };
  const Case cases[] = {
      {good + "\n", ""},
      {good + "\r\n", ""},
      {with_key("extra", R"({"a":[1,{"b":2}]})"), ""},
      {"\xEF\xBB\xBF" + good, "expected value"},
      {good + " x", "trailing characters"},
      {"", "EOF while parsing a value"},
      {"null", "invalid type: null, expected struct TeamCoordinator"},
      {without("usage"), "missing field `usage`"},
      {without("team"), "missing field `team`"},
      {with_key("waits", "null"), "invalid type: null, expected a sequence"},
      {with_key("performanceMode", "null"), "expected value"},
      {with_key("performanceMode", R"("Eco")"), "unknown variant `Eco`, expected one of `eco`, `balanced`, `performance`"},
      {with_key("performanceMode", R"({"eco": null})"), ""},
      {with_key("waits", R"([["a"]])"), "invalid length 1, expected a tuple of size 2"},
      {with_key("waits", R"([["a","b","c"]])"), "trailing characters"},
      {with_key("deadlock", "[1]"), "invalid type: integer `1`, expected a string"},
      {with_key("integration", "null"), ""},
      {wrong_case, "unknown variant `Setup`"},
      {good.substr(0, good.size() - 1) + ",\"reviewerDiversity\":true}", "duplicate field `reviewerDiversity`"},
  };
  for (const Case& k : cases) {
    auto r = parse_state(k.text);
    if (k.error.empty()) {
      EXPECT_TRUE(r) << k.text.substr(0, 80) << " -> " << r.error().message;
    } else if (r) {
      ADD_FAILURE() << "loaded: " << k.text.substr(0, 80);
    } else {
      EXPECT_THAT(r.error().message, HasSubstr(k.error)) << k.text.substr(0, 80);
    }
  }
}

TEST(TeamStateFile, FilesAreNamedOnlyByAPlainFileNameComponent) {
  const std::filesystem::path data = "/data";
  EXPECT_EQ(team_state_path(data, "abc-1"), std::filesystem::path("/data/teams/abc-1.json"));
  EXPECT_EQ(memory::protected_features_path(data, "abc-1"), std::filesystem::path("/data/teams/abc-1.protected.json"));
  for (std::string_view bad : std::vector<std::string_view>{"", ".", "..", "../x", "a/b", "a\\b", "c:x",
                                                           std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(team_state_path(data, bad)) << bad;
    EXPECT_FALSE(memory::protected_features_path(data, bad)) << bad;
  }
  EXPECT_TRUE(team_state_path(data, "..x"));
}

}  // namespace
}  // namespace zelvador::team
