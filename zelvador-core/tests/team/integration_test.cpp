// The integration's merge and the coordinator step around it: conflicts
// through the one claim table, stale proposals, failed gates, open reviews
// and running tasks, the team's status afterwards, and completion once the
// integration change sets are applied.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace zelvador::team::team_test {
namespace {

using changeset::ChangeSet;
using changeset::FileChange;
using changeset::FileChangeKind;
using changeset::StudioScriptChange;
using changeset::UiChange;

// Checks the integration at two levels. The small builders make file, script and GUI changes;
// gate() hands them straight to quality::integration_gate to test the merge rules alone, while
// IntegrationStep goes through the coordinator's prepare_integration, which also moves the team's
// status, keeps the plan and writes the timeline. The last tests cover what follows a plan:
// marking change sets as applied, choosing the agent that signs the result, and building the
// change set with its warnings.
FileChange file(std::string path, std::optional<std::string> old_hash = std::nullopt) {
  FileChange f;
  // The hash decides the kind: a file that was read before is modified, one without a hash is
  // created. This must be settled before old_hash is moved from below.
  f.kind = old_hash ? FileChangeKind::Modify : FileChangeKind::Create;
  f.path = std::move(path);
  f.old_hash = std::move(old_hash);
  f.new_content = "x";
  return f;
}
StudioScriptChange script(std::string path, std::string original_sha256 = "s0") {
  StudioScriptChange s;
  // The name is copied from the path first, because the next line moves the path away.
  s.name = path;
  s.path = std::move(path);
  s.original_sha256 = std::move(original_sha256);
  return s;
}
// Without a property the change stands for creating the instance. Two properties of one instance
// can be merged, but two creations of it conflict.
UiChange gui(std::string path, std::optional<std::string> property) {
  UiChange u;
  u.path = std::move(path);
  u.property = std::move(property);
  return u;
}

// What one task brings to the merge. The title doubles as the task's id in gate().
struct Part {
  std::string title;
  std::vector<FileChange> files;
  std::vector<StudioScriptChange> scripts;
  std::vector<UiChange> guis;
};

// Calls the merge with no regression matrix. Empty hash maps mean that nothing is known about the
// disk or Studio, so no change is found stale.
IntegrationPlan gate(const std::vector<Part>& parts, const HashMap& file_hashes = {}, const HashMap& studio_hashes = {},
                     std::vector<GateReport> reports = {}) {
  std::vector<quality::IntegrationContribution> cs;
  for (const Part& p : parts) cs.push_back({p.title, p.title, p.files, p.scripts, p.guis});
  return quality::integration_gate(cs, reports, {}, file_hashes, studio_hashes);
}

TEST(IntegrationGate, OneClaimTableForFilesStudioScriptsAndGui) {
  struct Case {
    const char* what;
    std::vector<Part> parts;
    std::vector<std::string> conflicts;
    // How many changes of each kind the plan keeps, not how many were proposed: two tasks on one
    // file give 1, since the conflicting second change is dropped.
    std::size_t files, scripts, guis;
  };
  // A conflict names the latest claimant, not the first: with A, B and C on one file, B meets A
  // and then C meets B, so there are two conflicts and one kept file. Files and Studio scripts
  // share the table, so equal paths clash across the two kinds. A task can also clash with itself
  // when it lists a file twice.
  const std::vector<Case> cases = {
      {"two tasks, one file",
       {{"A", {file("src/Combat.luau")}}, {"B", {file("src/Combat.luau")}}},
       {"src/Combat.luau is changed by both \"A\" and \"B\""},
       1, 0, 0},
      {"a third task names the second",
       {{"A", {file("src/Combat.luau")}}, {"B", {file("src/Combat.luau")}}, {"C", {file("src/Combat.luau")}}},
       {"src/Combat.luau is changed by both \"A\" and \"B\"", "src/Combat.luau is changed by both \"B\" and \"C\""},
       1, 0, 0},
      {"a file and a Studio script of one path",
       {{"A", {file("ServerScriptService.Boss")}}, {"B", {}, {script("ServerScriptService.Boss")}}},
       {"ServerScriptService.Boss is changed by both \"A\" and \"B\""},
       1, 0, 0},
      {"one task twice",
       {{"A", {file("a.lua"), file("a.lua")}}},
       {"a.lua is changed by both \"A\" and \"A\""},
       1, 0, 0},
      {"GUI properties of one instance",
       {{"A", {}, {}, {gui("StarterGui.Hud", "Size")}}, {"B", {}, {}, {gui("StarterGui.Hud", "Text")}}},
       {},
       0, 0, 2},
      {"GUI creations of one instance",
       {{"A", {}, {}, {gui("StarterGui.Hud", std::nullopt)}}, {"B", {}, {}, {gui("StarterGui.Hud", std::nullopt)}}},
       {"StarterGui.Hud is changed by both \"A\" and \"B\""},
       0, 0, 1},
      {"a GUI key never meets a file path",
       {{"A", {file("StarterGui.Hud#create")}}, {"B", {}, {}, {gui("StarterGui.Hud", std::nullopt)}}},
       {"StarterGui.Hud is changed by both \"A\" and \"B\""},
       1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const IntegrationPlan plan = gate(c.parts);
    EXPECT_EQ(plan.conflicts, c.conflicts);
    EXPECT_EQ(plan.file_changes.size(), c.files);
    EXPECT_EQ(plan.studio_changes.size(), c.scripts);
    EXPECT_EQ(plan.ui_changes.size(), c.guis);
    // One conflict is enough to block the plan, even when some changes were kept.
    EXPECT_EQ(plan.status, c.conflicts.empty() ? IntegrationStatus::Prepared : IntegrationStatus::Blocked);
    // The merge does not fill in the source ids; the coordinator's step does, as the tests further
    // down show.
    EXPECT_TRUE(plan.source_changeset_ids.empty());
  }
}

TEST(IntegrationGate, StaleProposalsAreDroppedAndBlock) {
  // h1 and s1 are the current hashes. new.lua already exists on disk, yet creating it without an
  // old hash does not count as stale.
  const HashMap disk = {{"a.lua", "h1"}, {"new.lua", "h9"}};
  const HashMap studio = {{"ServerScriptService.Boss", "s1"}};
  // ServerScriptService.Other is missing from the Studio map, and a script with no known current
  // hash passes whatever it read.
  const Part fresh{"A", {file("a.lua", "h1"), file("new.lua")}, {script("ServerScriptService.Other", "sx")}};
  EXPECT_EQ(gate({fresh}, disk, studio).status, IntegrationStatus::Prepared);

  // Both changes read an older state: h0 against h1 on disk, s0 against s1 in Studio. Each gives
  // its own conflict, with wording for its area.
  const IntegrationPlan stale =
      gate({{"A", {file("a.lua", "h0")}, {script("ServerScriptService.Boss", "s0")}}}, disk, studio);
  EXPECT_EQ(stale.conflicts, (std::vector<std::string>{
                                 "a.lua changed on disk since \"A\" read it (stale proposal)",
                                 "ServerScriptService.Boss changed in Studio since \"A\" read it (stale proposal)"}));
  EXPECT_TRUE(stale.file_changes.empty());
  EXPECT_TRUE(stale.studio_changes.empty());
  // The claim stays with the stale task.
  const IntegrationPlan after = gate({{"A", {file("a.lua", "h0")}}, {"B", {file("a.lua", "h1")}}}, disk);
  // B read the right hash, h1, and is still refused, because A claimed the path although its own
  // change was dropped. A's stale conflict comes first, so this one is the last.
  EXPECT_EQ(after.conflicts.back(), "a.lua is changed by both \"A\" and \"B\"");
}

TEST(IntegrationGate, FailedGatesAndEmptyResultsBlockAndTheSummaryCounts) {
  GateReport failed;
  failed.task_id = "t2";
  failed.verdict = GateVerdict::Fail;
  GateReport passed;
  // The verdict is left at its default, which does not count as a failure, so t1 is missing from
  // the message below.
  passed.task_id = "t1";
  const IntegrationPlan gated = gate({{"A", {file("a.lua")}}}, {}, {}, {passed, failed, failed});
  // A task with two failed reports is named twice; the ids are not merged.
  EXPECT_EQ(gated.conflicts, (std::vector<std::string>{"Quality Gate failed for task(s): t2, t2"}));
  EXPECT_EQ(gated.gate_reports.size(), 3u);

  const IntegrationPlan empty = gate({});
  EXPECT_EQ(empty.conflicts, (std::vector<std::string>{"no task produced a change"}));
  EXPECT_EQ(empty.summary, "Integrated result of 0 task(s): 0 file(s), 0 Studio script(s), 0 GUI change(s)");

  std::vector<quality::IntegrationContribution> two;
  const std::vector<FileChange> f = {file("a.lua"), file("b.lua")};
  const std::vector<UiChange> g = {gui("StarterGui.Hud", "Size")};
  two.push_back({"t1", "A", f, {}, {}});
  two.push_back({"t1", "A", {}, {}, g});
  // Two protected features depend on a.lua. They are named in the summary but do not block the
  // plan.
  testlab::RegressionMatrix hit{{"a.lua"}, {{"Combat", {"a.lua"}, {}}, {"Shop", {"a.lua"}, {}}}};
  const IntegrationPlan plan = quality::integration_gate(two, {}, hit, {}, {});
  // The count is of contributions, not of distinct tasks: t1 appears twice and gives "2 task(s)".
  // task_ids repeats it in the same way.
  EXPECT_EQ(plan.summary, "Integrated result of 2 task(s): 2 file(s), 0 Studio script(s), 1 GUI change(s) \u00b7 "
                          "protected features affected: Combat, Shop");
  EXPECT_EQ(plan.task_ids, (std::vector<std::string>{"t1", "t1"}));
  EXPECT_EQ(plan.status, IntegrationStatus::Prepared);
}

// Adds the inputs of the coordinator's step to the shared team. finish() fills them task by task
// and prepare() passes them on, so a test sets up its tasks and features first.
struct IntegrationStep : TeamFixture {
  IntegrationInputs inputs;
  std::vector<memory::ProtectedFeature> features;

  ChangeSet proposal(std::string id, std::vector<FileChange> files) {
    ChangeSet cs;
    cs.id = std::move(id);
    cs.changes = std::move(files);
    return cs;
  }
  void finish(const std::string& task_id, std::vector<ChangeSet> changesets) {
    find(task_id).status = TeamTaskStatus::Done;
    // A task that finished without change sets gets no entry at all, which lets a test cover done
    // tasks that produced nothing.
    if (!changesets.empty()) inputs.changesets_by_task[task_id] = std::move(changesets);
  }
  IntegrationPlan prepare() {
    // Copied on each call, so features added after the inputs were filled, or after a reset of the
    // inputs, still count.
    inputs.protected_features = features;
    return c.prepare_integration(inputs);
  }
};

TEST_F(IntegrationStep, APreparedPlanAwaitsApprovalAndListsEveryMergedChangeSet) {
  c.team.status = TeamStatus::Running;
  const auto a = task("Combat", AgentRole::Gameplay);
  const auto b = task("Shop", AgentRole::Gameplay);
  const auto plain = task("Notes", AgentRole::Gameplay);
  finish(a, {proposal("cs1", {file("ServerScriptService/Combat")}), proposal("cs2", {file("b.lua")})});
  finish(b, {proposal("cs3", {file("c.lua")})});
  // Done but without a proposal, this task does not block the plan and does not show up in
  // task_ids.
  finish(plain, {});
  features.push_back({"f1", "p1", "Combat", {"ServerScriptService/Combat"}, {}, {"combat_test"}, "t"});
  GateReport other;
  // No task of the team has this id, so its failed report must be filtered out before the merge;
  // otherwise it would block the plan.
  other.task_id = "gone";
  other.verdict = GateVerdict::Fail;
  c.gate_reports.push_back(other);

  const IntegrationPlan plan = prepare();
  // front() on an empty list would be undefined, but the streamed part is evaluated only when the
  // check fails.
  EXPECT_EQ(plan.status, IntegrationStatus::Prepared) << plan.conflicts.front();
  // One entry per change set: a has cs1 and cs2 and is listed twice, which is also why the summary
  // says 3 tasks.
  EXPECT_EQ(plan.task_ids, (std::vector<std::string>{a, a, b}));
  EXPECT_EQ(plan.source_changeset_ids, (std::vector<std::string>{"cs1", "cs2", "cs3"}));
  EXPECT_TRUE(plan.gate_reports.empty());
  ASSERT_EQ(plan.regression.affected.size(), 1u);
  EXPECT_EQ(c.team.status, TeamStatus::AwaitingApproval);
  EXPECT_EQ(c.integration, plan);
  EXPECT_EQ(c.timeline.back().kind, "integration_prepared");
  // The timeline message joins the plan's summary with what comes next. A blocked plan ends with
  // its conflict instead, as the last check of the next test shows.
  EXPECT_EQ(c.timeline.back().message,
            "PREPARE: Integrated result of 3 task(s): 3 file(s), 0 Studio script(s), 0 GUI change(s) \u00b7 protected "
            "features affected: Combat \u00b7 ready for your review");
}

TEST_F(IntegrationStep, ABlockedPlanMovesOnlyATeamUnderWay) {
  struct Case {
    const char* what;
    TeamStatus before;
    TeamTaskStatus other;  // the second task's status
    AgentRole other_role;
    std::vector<std::string> tail;  // the conflicts after "no task produced a change"
    TeamStatus after;
  };
  // Each case also has a finished task without changes, so every plan is blocked from the start.
  // If all else is settled, a running team moves to Integrating; an open QA task or a running one
  // puts it in Running, even from Integrating. Setup and Completed stay as they are. A Ready task
  // of an ordinary role adds no conflict; only the open review does.
  const std::vector<Case> cases = {
      {"all settled", TeamStatus::Running, TeamTaskStatus::Cancelled, AgentRole::Gameplay, {}, TeamStatus::Integrating},
      {"an open review", TeamStatus::Integrating, TeamTaskStatus::Ready, AgentRole::Qa,
       {"integration/QA review not done yet"}, TeamStatus::Running},
      {"a running task", TeamStatus::Running, TeamTaskStatus::Running, AgentRole::Gameplay, {"tasks still running"},
       TeamStatus::Running},
      {"a team in setup", TeamStatus::Setup, TeamTaskStatus::Ready, AgentRole::Gameplay, {}, TeamStatus::Setup},
      {"a completed team", TeamStatus::Completed, TeamTaskStatus::Cancelled, AgentRole::Gameplay, {},
       TeamStatus::Completed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The cases share one fixture object, so the team and inputs are rebuilt each time; otherwise
    // tasks of an earlier case would count in the next.
    c = TeamCoordinator::create("p1", "Crew", TeamMode::Studio);
    inputs = {};
    finish(task("Combat", AgentRole::Gameplay), {});
    find(task("Other", k.other_role)).status = k.other;
    // Set after the tasks were added, so this is the status the preparation starts from.
    c.team.status = k.before;
    const IntegrationPlan plan = prepare();
    // The missing change is reported first, then the open review or running tasks, and the
    // comparison depends on that order.
    std::vector<std::string> conflicts = {"no task produced a change"};
    conflicts.insert(conflicts.end(), k.tail.begin(), k.tail.end());
    EXPECT_EQ(plan.conflicts, conflicts);
    EXPECT_EQ(plan.status, IntegrationStatus::Blocked);
    EXPECT_EQ(c.team.status, k.after);
  }
  // A fresh team without tasks stays in setup.
  c = TeamCoordinator::create("p1", "Crew", TeamMode::Studio);
  inputs = {};
  EXPECT_EQ(prepare().summary, "Integrated result of 0 task(s): 0 file(s), 0 Studio script(s), 0 GUI change(s)");
  EXPECT_EQ(c.team.status, TeamStatus::Setup);
  EXPECT_EQ(c.timeline.back().message, "PREPARE: Integrated result of 0 task(s): 0 file(s), 0 Studio script(s), 0 "
                                       "GUI change(s) \u00b7 no task produced a change");
}

TEST_F(IntegrationStep, TheTeamCompletesOnceEveryIntegrationChangeSetIsApplied) {
  // An agent has to exist, since the end of the test checks that completion marks it Done.
  agent(AgentRole::Gameplay);
  c.team.status = TeamStatus::AwaitingApproval;
  c.integration = IntegrationPlan{};
  // These ids are the ones that must be applied before the team completes.
  c.integration->source_changeset_ids = {"i1", "i2"};
  c.mark_integrated({"i1"});
  // Applying the same id again must neither add it twice nor count towards completion: with i1
  // sent twice, one of two is applied and the team still waits.
  c.mark_integrated({"i1"});
  EXPECT_EQ(c.integrated_changeset_ids, (std::vector<std::string>{"i1"}));
  EXPECT_EQ(c.team.status, TeamStatus::AwaitingApproval);
  c.mark_integrated({"i2"});
  EXPECT_EQ(c.integrated_changeset_ids, (std::vector<std::string>{"i1", "i2"}));
  EXPECT_EQ(c.team.status, TeamStatus::Completed);
  EXPECT_EQ(c.agents[0].status, TeamAgentStatus::Done);
  EXPECT_EQ(c.timeline.back().kind, "integrated");
}

TEST(IntegrationAgent, TheLeadOrTeam) {
  TeamCoordinator c = TeamCoordinator::create("p1", "Crew", TeamMode::Studio);
  // With no Lead in the team, the team itself stands in for id, provider and model.
  EXPECT_EQ(integration_agent(c), (IntegrationAgent{"team", "team", "team"}));
  const auto first = c.add_agent({"L1", "demo", "m1", AgentRole::Lead, std::nullopt, std::nullopt}).value().id;
  const auto second = c.add_agent({"L2", "demo", "m2", AgentRole::Lead, std::nullopt, std::nullopt}).value().id;
  // The chosen lead wins over the order in which the Leads were added, hence m2.
  c.team.lead_agent_id = second;
  EXPECT_EQ(integration_agent(c).model, "m2");
  // An id that matches no agent falls back to the first agent with the Lead role.
  c.team.lead_agent_id = "removed";
  EXPECT_EQ(integration_agent(c), (IntegrationAgent{first, "demo", "m1"}));
}

TEST(IntegrationChangeset, EveryAffectedFeatureIsAWarning) {
  // The second list holds what the feature was reached through, the third its known tests. An
  // entry may be a chain such as "b → c" and is printed as it is; an empty test list reads "none".
  const std::vector<testlab::AffectedFeature> affected = {{"Combat", {"a", "b → c"}, {}}, {"Shop", {"x"}, {"t1", "t2"}}};
  const IntegrationContext context{"p1", "task", affected, "S", {"lead", "prov", "model"}, "team1"};
  const ChangeSet cs = integration_changeset(context, {file("a")}, {}, kProjectFilesArea);
  // The area's label is added to the shared summary, which is how the sets of one integration are
  // told apart.
  EXPECT_EQ(cs.summary, "S \u2014 project files");
  ASSERT_EQ(cs.problems.size(), 2u);
  EXPECT_EQ(cs.problems[0].message, "Protected feature Combat affected via a, b → c; known tests: none");
  EXPECT_EQ(cs.problems[1].message, "Protected feature Shop affected via x; known tests: t1, t2");
  EXPECT_EQ(cs.problems[1].severity, changeset::ProblemSeverity::Warning);
  EXPECT_EQ(cs.agent.name, "AI Team");
  EXPECT_EQ(cs.agent.id, "lead");
  EXPECT_EQ(cs.team_id, "team1");
  // Left empty on purpose: the set comes from the whole team, not from one task.
  EXPECT_FALSE(cs.team_task_id);
  // The number of tasks is passed in, not derived from the ids: two change sets here, three tasks.
  EXPECT_EQ(merge_notice(std::vector<std::string>{"a", "b"}, 3), "Integrated ChangeSet(s) ready for your review: a, b (3 task(s))");
}

}  // namespace
}  // namespace zelvador::team::team_test
