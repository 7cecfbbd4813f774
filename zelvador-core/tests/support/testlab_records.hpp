// Test lab records with something in every field, and the exact compact text
// each one is written as. Shared by the record, store and command tests.
#pragma once

#include <string>

#include "testlab/testlab.hpp"

namespace zelvador::testlab_test {

using namespace testlab;

// A feature as the web UI sends it back: escapes in its description, the
// three optional texts absent, some lists empty.
inline FeatureSpec sample_feature() {
  FeatureSpec f;
  f.id = "6f1c0e0a-1b2c-4d3e-8f40-5a6b7c8d9e0f";
  f.project_id = "p1";
  f.name = "Dash";
  f.description = "Line\nTab\there \"quoted\" back\\slash \x1f \xc3\xa9 \xf0\x9f\x8f\x83 a/b";
  f.feature_type = FeatureType::Movement;
  f.player_goal = "Cross the gap";
  f.entry_conditions = {"Stamina above 20"};
  f.expected_behavior = "The player dashes forward";
  f.success_conditions = {"Gap crossed"};
  f.affected_systems = {"Movement"};
  f.affected_scripts = {"ServerScriptService/Dash.server.lua"};
  f.contracts = {"DashRemote"};
  f.is_protected = true;
  f.importance = Importance::Critical;
  f.state = ValidationState::Pass;
  f.definition_of_done.items = {{"d1", "The input is detected", true, "s1"},
                                {"d2", "Respawning resets the state", false, std::nullopt}};
  f.created_at = "2025-06-01T08:00:00.000Z";
  f.updated_at = "2025-06-01T09:30:00.000Z";
  return f;
}

inline const std::string kSampleFeatureText =
    R"({"id":"6f1c0e0a-1b2c-4d3e-8f40-5a6b7c8d9e0f","projectId":"p1","name":"Dash",)"
    R"("description":"Line\nTab\there \"quoted\" back\\slash \u001f )"
    "\xc3\xa9 \xf0\x9f\x8f\x83"
    R"( a/b","featureType":"movement","playerGoal":"Cross the gap",)"
    R"("entryConditions":["Stamina above 20"],"expectedBehavior":"The player dashes forward",)"
    R"("successConditions":["Gap crossed"],"failureConditions":[],"affectedSystems":["Movement"],)"
    R"("affectedScripts":["ServerScriptService/Dash.server.lua"],"affectedUi":[],"affectedAssets":[],)"
    R"("contracts":["DashRemote"],"dependencies":[],"protected":true,"importance":"critical","state":"pass",)"
    R"("definitionOfDone":{"items":[{"id":"d1","statement":"The input is detected","satisfied":true,)"
    R"("evidenceScenarioId":"s1"},{"id":"d2","statement":"Respawning resets the state","satisfied":false,)"
    R"("evidenceScenarioId":null}]},"lastValidatedAt":null,"lastValidatedChangeset":null,"staleReason":null,)"
    R"("createdAt":"2025-06-01T08:00:00.000Z","updatedAt":"2025-06-01T09:30:00.000Z"})";

// A scenario with one step that asserts, and that step's result from evidence.
inline TestScenario sample_scenario() {
  TestScenario s;
  s.id = "s1";
  s.feature_id = "6f1c0e0a-1b2c-4d3e-8f40-5a6b7c8d9e0f";
  s.feature_name = "Dash";
  s.title = "Dash once";
  s.kind = ScenarioKind::EdgeCase;
  s.preconditions = {"Use a test place"};
  s.steps = {{"st1",
              "Press Q",
              "The player moves ahead",
              {{{"Humanoid.WalkSpeed", "How fast the player moves",
                 R"(print("[QUORVANE_TEST] Humanoid.WalkSpeed = " .. tostring(value)))"},
                AssertionKind::GreaterThan,
                "16"}}}};
  s.expected_result = "The gap is crossed";
  s.target_platform = "console";
  s.priority = ScenarioPriority::Critical;
  s.automation_level = AutomationLevel::StudioAssisted;
  s.required_context = {"ServerScriptService/Dash.server.lua"};
  s.status = ScenarioStatus::Pass;
  s.results = {
      {"st1",
       ScenarioStatus::Pass,
       DecidedBy::Evidence,
       "32",
       std::nullopt,
       {{"How fast the player moves is more than 16", AssertionResult::Pass, "32", std::nullopt, "Reported: 32"}},
       "2025-06-01T10:00:00.000Z"}};
  s.last_run_at = "2025-06-01T10:00:00.000Z";
  s.created_at = "2025-06-01T09:00:00.000Z";
  return s;
}

inline const std::string kSampleScenarioText =
    R"({"id":"s1","featureId":"6f1c0e0a-1b2c-4d3e-8f40-5a6b7c8d9e0f","featureName":"Dash","title":"Dash once",)"
    R"("description":"","kind":"edge_case","preconditions":["Use a test place"],)"
    R"("steps":[{"id":"st1","action":"Press Q","expected":"The player moves ahead","assertions":[{"point":)"
    R"({"key":"Humanoid.WalkSpeed","label":"How fast the player moves",)"
    R"x("how":"print(\"[QUORVANE_TEST] Humanoid.WalkSpeed = \" .. tostring(value))"},)x"
    R"("kind":"greater_than","expected":"16"}]}],"expectedResult":"The gap is crossed",)"
    R"("targetPlatform":"console","priority":"critical","automationLevel":"studio_assisted",)"
    R"("requiredContext":["ServerScriptService/Dash.server.lua"],"proves":[],"status":"pass",)"
    R"("results":[{"stepId":"st1","status":"pass","decidedBy":"evidence","observed":"32","notes":null,)"
    R"("assertionOutcomes":[{"claim":"How fast the player moves is more than 16","result":"pass",)"
    R"("observed":"32","baseline":null,"note":"Reported: 32"}],"at":"2025-06-01T10:00:00.000Z"}],)"
    R"("lastRunAt":"2025-06-01T10:00:00.000Z","createdAt":"2025-06-01T09:00:00.000Z"})";

// A session on its second scenario, with the largest counters a log holds.
inline TestSession sample_session() {
  TestSession s;
  s.id = "t1";
  s.project_id = "p1";
  s.feature_id = "6f1c0e0a-1b2c-4d3e-8f40-5a6b7c8d9e0f";
  s.state = TestSessionState::WaitingForUser;
  s.target = "pc";
  s.scenarios = {sample_scenario()};
  s.current_scenario = 18446744073709551615u;
  s.prechecks = {{"Roblox Studio", true, "Connected.", false}};
  s.observations = {{{"Stamina.Current", "80", 4294967295u, "2025-06-01T10:00:01.000Z"}}, 4294967295u};
  s.logs = {"[info] ready"};
  s.instrumentation_active = true;
  s.started_at = "2025-06-01T10:00:00.000Z";
  s.interruption_reason = "Roblox Studio disconnected";
  return s;
}

inline const std::string kSampleSessionText =
    R"({"id":"t1","projectId":"p1","featureId":"6f1c0e0a-1b2c-4d3e-8f40-5a6b7c8d9e0f","featureName":null,)"
    R"("state":"waiting_for_user","target":"pc","scenarios":[)" +
    kSampleScenarioText +
    R"(],"currentScenario":18446744073709551615,)"
    R"("prechecks":[{"what":"Roblox Studio","ok":true,"detail":"Connected.","blocking":false}],)"
    R"("observations":{"observations":[{"key":"Stamina.Current","value":"80","count":4294967295,)"
    R"("at":"2025-06-01T10:00:01.000Z"}],"rejected":4294967295},"baseline":{"observations":[],"rejected":0},)"
    R"("logs":["[info] ready"],"changesetId":null,"studioSession":null,"instrumentationActive":true,)"
    R"("startedAt":"2025-06-01T10:00:00.000Z","endedAt":null,"notes":null,)"
    R"("interruptionReason":"Roblox Studio disconnected"})";

inline PlaytestSession sample_playtest() {
  PlaytestSession p;
  p.id = "k1";
  p.project_id = "p1";
  p.started_at = "2025-06-01T11:00:00.000Z";
  p.target = "mobile";
  p.features = {"Dash"};
  p.cases = {{"c1",
              "Dash",
              "Dash over the gap",
              {"Run", "Press Q"},
              "The gap is crossed",
              CaseStatus::Fail,
              "Fell short",
              {},
              "2025-06-01T11:00:00.000Z",
              "2025-06-01T11:05:00.000Z"}};
  p.changeset_id = "cs1";
  p.result = PlaytestResult::InProgress;
  return p;
}

inline const std::string kSamplePlaytestText =
    R"({"id":"k1","projectId":"p1","startedAt":"2025-06-01T11:00:00.000Z","endedAt":null,"target":"mobile",)"
    R"("features":["Dash"],"cases":[{"id":"c1","feature":"Dash","title":"Dash over the gap",)"
    R"("steps":["Run","Press Q"],"expectedResult":"The gap is crossed","status":"fail","notes":"Fell short",)"
    R"("evidence":[],"createdAt":"2025-06-01T11:00:00.000Z","completedAt":"2025-06-01T11:05:00.000Z"}],)"
    R"("changesetId":"cs1","studioSession":null,"notes":null,"result":"in_progress"})";

inline Bug sample_bug() {
  Bug b;
  b.id = "b1";
  b.project_id = "p1";
  b.title = "Dash: Dash over the gap";
  b.description = "Reported during a playtest of Dash on mobile.";
  b.steps = {"Run", "Press Q"};
  b.expected = "The gap is crossed";
  b.actual = "Fell short";
  b.affected_resources = {"ServerScriptService/Dash.server.lua"};
  b.severity = BugSeverity::Blocker;
  b.status = BugStatus::WontFix;
  b.feature = "Dash";
  b.case_id = "c1";
  b.created_at = "2025-06-01T11:06:00.000Z";
  b.resolved_at = "2025-06-01T12:00:00.000Z";
  return b;
}

inline const std::string kSampleBugText =
    R"({"id":"b1","projectId":"p1","title":"Dash: Dash over the gap",)"
    R"("description":"Reported during a playtest of Dash on mobile.","steps":["Run","Press Q"],)"
    R"("expected":"The gap is crossed","actual":"Fell short","evidence":[],)"
    R"("affectedResources":["ServerScriptService/Dash.server.lua"],"severity":"blocker","status":"wont_fix",)"
    R"("feature":"Dash","sessionId":null,"caseId":"c1","taskId":null,"changesetId":null,"recentChanges":[],)"
    R"("createdAt":"2025-06-01T11:06:00.000Z","resolvedAt":"2025-06-01T12:00:00.000Z"})";

}  // namespace zelvador::testlab_test
