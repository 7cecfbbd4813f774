// A worker's result through the gate into a handoff or a retry, contracts
// from proposal to change, posted messages and the answers the team's own
// state gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/clock.hpp"
#include "team/fixture.hpp"

namespace zelvador::team {
namespace {

using ::testing::HasSubstr;

using team_test::kT;

struct ResultsTest : team_test::TeamFixture {
  void tick() { c.tick(kT, {8, std::nullopt, false, nullptr}, models); }
  static changeset::ChangeSet file_set(std::string id, std::string path, std::string content) {
    changeset::ChangeSet cs;
    cs.id = std::move(id);
    changeset::FileChange f;
    f.path = std::move(path);
    f.new_content = std::move(content);
    cs.changes.push_back(std::move(f));
    return cs;
  }
  static ContractProposal proposal(std::string name, std::vector<std::string> functions) {
    ContractProposal p;
    p.name = std::move(name);
    p.functions = std::move(functions);
    return p;
  }
  std::size_t count(std::string_view kind) const {
    return static_cast<std::size_t>(
        std::count_if(c.timeline.begin(), c.timeline.end(), [&](const TimelineEvent& e) { return e.kind == kind; }));
  }
};

TEST_F(ResultsTest, APassingResultActivatesItsContractAndHandsOff) {
  const std::string ada = agent(AgentRole::Architecture, "Ada");
  const std::string bo = agent(AgentRole::Gameplay, "Bo");
  const std::string state = task("Boss state", AgentRole::Architecture, {"src/boss.luau"});
  find(state).defines_contract = "BossState";
  const std::string fight = task("Boss fight", AgentRole::Gameplay, {}, {state});
  const std::string ui = task("Boss UI", AgentRole::Gameplay, {}, {state});
  find(fight).uses_contracts = {"bossstate"};
  tick();
  ASSERT_EQ(find(state).status, TeamTaskStatus::Running);

  TaskOutcome out;
  out.task_id = state;
  out.agent_id = ada;
  out.changesets = {file_set("cs1", "src/boss.luau", "function getPhase() end")};
  out.summary = "  Boss state module with getPhase  ";
  out.contract_proposals = {proposal("BossState", {"- getPhase()", "getPhase()", ""}), proposal("  ", {})};
  out.handoff = HandoffNote{"", {"getPhase()"}, {"one boss"}, {}, {}};
  out.now = kT + 10;
  const auto report = c.complete_task(out, {});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->verdict, GateVerdict::Pass);
  EXPECT_EQ(c.timeline.back().message, "\"Boss state\" done \u00b7 handoff created \u00b7 2 dependent task(s) notified");
  EXPECT_EQ(count("contract_rejected"), 1u);

  ASSERT_EQ(c.contracts.size(), 1u);
  const SystemContract& contract = c.contracts[0];
  EXPECT_EQ(contract.status, ContractStatus::Active);
  EXPECT_EQ(contract.public_api, (std::vector<std::string>{"getPhase()"}));  // cleaned: one item
  EXPECT_EQ(contract.consumers, (std::vector<std::string>{fight}));
  EXPECT_EQ(find(fight).seen_versions, (std::map<std::string, std::uint32_t>{{"contract:BossState", 1}}));
  EXPECT_EQ(c.team_memory.items[0].key, "BossState contract");
  EXPECT_EQ(c.team_memory.items[0].value, "v1 active");

  ASSERT_EQ(c.handoffs.size(), 1u);
  const HandoffPacket& h = c.handoffs[0];
  EXPECT_EQ(h.result_summary, "Boss state module with getPhase");  // the note's blank summary gives way
  EXPECT_EQ(h.contract, "BossState");
  EXPECT_EQ(h.files_changed, (std::vector<std::string>{"src/boss.luau"}));
  EXPECT_EQ(h.next_dependencies, (std::vector<std::string>{"Boss fight", "Boss UI"}));
  EXPECT_EQ(handoff_text(h),
            "Handoff from task \"Boss state\": Boss state module with getPhase\n  contract: BossState v1\n"
            "  files: src/boss.luau\n  public API: getPhase()\n  assumptions: one boss\n");

  EXPECT_EQ(find(state).status, TeamTaskStatus::Done);
  EXPECT_EQ(find(state).changeset_ids, (std::vector<std::string>{"cs1"}));
  EXPECT_EQ(find(fight).status, TeamTaskStatus::Ready);
  EXPECT_TRUE(c.leases.leases.empty());
  for (const BlackboardEntry& e : c.blackboard.entries) EXPECT_NE(e.category, BlackboardCategory::Ownership);
  EXPECT_EQ(c.find_agent_ptr(ada)->status, TeamAgentStatus::Idle);
  EXPECT_EQ(c.messages.back().kind, MessageKind::TaskComplete);
  (void)bo;
}

TEST_F(ResultsTest, AFailedGateRetriesAndAReviewNeedsItsVerdict) {
  const std::string bo = agent(AgentRole::Gameplay, "Bo");
  const std::string fight = task("Boss fight", AgentRole::Gameplay, {"ServerScriptService.Combat"});
  tick();
  TaskOutcome out{fight, bo, {}, "nothing", {}, std::nullopt, kT, false};
  auto report = c.complete_task(out, {});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->verdict, GateVerdict::Fail);
  EXPECT_EQ(find(fight).status, TeamTaskStatus::Ready);  // retry 1/2
  EXPECT_EQ(find(fight).retries, 1);
  EXPECT_EQ(find(fight).failure, "Quality Gate failed \u2014 changeset_validity: 0 proposal(s), 0 path(s)");
  EXPECT_EQ(c.gate_reports.size(), 1u);

  // A review without a verdict fails on its own check; the same reply with "pass" is done.
  const std::string qa = agent(AgentRole::Qa, "Cy");
  const std::string check = task("Check", AgentRole::Qa);
  tick();
  ASSERT_EQ(find(check).status, TeamTaskStatus::Running);
  report = c.complete_task({check, qa, {}, "looked", {}, std::nullopt, kT, false}, {});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->checks.back(),
            (GateCheck{"review_verdict", false, false, "reviewer reported a failure or gave no verdict"}));
  EXPECT_EQ(find(check).failure, "Quality Gate failed \u2014 review_verdict: reviewer reported a failure or gave no verdict");
  tick();
  report = c.complete_task({check, qa, {}, "looked", {}, std::nullopt, kT, true}, {});
  EXPECT_EQ(report->verdict, GateVerdict::Pass);
  EXPECT_EQ(find(check).status, TeamTaskStatus::Done);
  // Completing again leaves one report and one handoff for the task.
  c.complete_task({check, qa, {}, "again", {}, std::nullopt, kT, true}, {});
  EXPECT_EQ(std::count_if(c.gate_reports.begin(), c.gate_reports.end(),
                          [&](const GateReport& r) { return r.task_id == check; }), 1);
  EXPECT_EQ(c.handoffs.size(), 1u);
  // An unknown task changes nothing.
  const TeamCoordinator before = c;
  EXPECT_EQ(c.complete_task({"ghost", qa, {}, "x", {proposal("New", {})}, std::nullopt, kT, true}, {}),
            std::nullopt);
  EXPECT_EQ(c, before);
}

TEST_F(ResultsTest, ChangingAnActiveContractTellsItsConsumers) {
  const std::string ada = agent(AgentRole::Architecture, "Ada");
  const std::string bo = agent(AgentRole::Gameplay, "Bo");
  ASSERT_TRUE(c.propose_contract(ada, std::nullopt, proposal("BossState", {"getPhase()", "getHp()"})));
  // Before activation a proposal overwrites, cleaned, and keeps version 1.
  ContractProposal again = proposal("bossstate", {" - getPhase()", "getHp()", "getHp()"});
  again.description = std::string(700, 'd');
  ASSERT_EQ(c.propose_contract(ada, std::nullopt, again).value(), "BossState");
  EXPECT_EQ(c.contracts[0].version, 1u);
  EXPECT_EQ(c.contracts[0].public_api, (std::vector<std::string>{"getPhase()", "getHp()"}));
  EXPECT_EQ(c.contracts[0].description.size(), 600u);

  const std::string user = task("Use it", AgentRole::Gameplay);
  find(user).uses_contracts = {"BossState"};
  ASSERT_TRUE(c.activate_contracts("BOSSSTATE"));
  EXPECT_EQ(c.activate_contracts("Nope").error().message(), "not found: contract Nope");
  find(user).status = TeamTaskStatus::Done;
  find(user).assigned_agent_id = bo;
  ASSERT_TRUE(c.propose_contract(ada, std::nullopt, proposal("BossState", {"getPhase()"})));
  const SystemContract& k = c.contracts[0];
  EXPECT_EQ(k.version, 2u);
  EXPECT_EQ(find(user).status, TeamTaskStatus::Review);
  EXPECT_EQ(find(user).failure, "BossState changed to v2: revalidate");
  const AgentMessage& m = c.messages.back();
  EXPECT_EQ(m.kind, MessageKind::ContractChanged);
  EXPECT_EQ(m.to, MessageTarget::to_agent(bo));
  EXPECT_EQ(m.payload, "BossState changed v1 \u2192 v2; removed: getHp()");
  EXPECT_EQ(c.timeline.back().message, "BossState v1 \u2192 v2 \u00b7 affected tasks: 1");
  EXPECT_EQ(c.blackboard.entries.back().value, "v2 ACTIVE");
  EXPECT_EQ(c.team_memory.items.back().value, "v2 active");
  // Secrets in a proposal are masked before they are stored.
  ContractProposal secret = proposal("Keys", {"Authorization: Bearer sk-abcdefghijklmnopqrstuvwxyz"});
  ASSERT_TRUE(c.propose_contract(ada, std::nullopt, secret));
  EXPECT_THAT(c.contracts.back().public_api[0], HasSubstr("[REDACTED]"));
}

TEST_F(ResultsTest, MessagesAreAnsweredLocallyBlockTheirTaskOrBecomeNotices) {
  const std::string ada = agent(AgentRole::Ui, "Ada");
  const std::string bo = agent(AgentRole::Gameplay, "Bo");
  SystemContract inv;
  inv.name = "InventoryService";
  inv.version = 2;
  inv.status = ContractStatus::Active;
  inv.public_api = {"AddItem(player, id)"};
  c.contracts = {inv};

  struct Case {
    MessageKind kind;
    std::string payload;
    std::optional<std::string> source;
  };
  for (const Case& k : {Case{MessageKind::RequestApi, "Need the API of Inventory", "contract:InventoryService"},
                        Case{MessageKind::RequestContext, "How do I call AddItem?", "contract:InventoryService"},
                        Case{MessageKind::RequestChange, "Need the API of Inventory", std::nullopt}}) {
    auto posted = c.post_message(ada, MessageTarget::to_agent("nobody"), k.kind, std::nullopt, k.payload, 3);
    EXPECT_EQ(posted.message.to, MessageTarget::team()) << k.payload;  // no such agent: the team
    if (k.source) {
      ASSERT_TRUE(posted.answer) << k.payload;
      EXPECT_EQ(posted.answer->first, *k.source);
      EXPECT_EQ(posted.message.resolution, "local:" + *k.source);
      EXPECT_EQ(c.timeline.back().kind, "request_resolved_locally");
      EXPECT_EQ(c.timeline.back().message, std::string(k.kind == MessageKind::RequestApi ? "REQUEST_API" : "REQUEST_CONTEXT") +
                                               " answered from " + *k.source + " without an agent call");
    } else {
      EXPECT_FALSE(posted.answer);
      EXPECT_EQ(c.timeline.back().message, "REQUEST_CHANGE: Need the API of Inventory");
    }
  }
  c.contracts[0].status = ContractStatus::Deprecated;
  EXPECT_FALSE(c.post_message(ada, MessageTarget::team(), MessageKind::RequestApi, std::nullopt,
                              "InventoryService", 3).answer);

  const std::string shop = task("Shop UI", AgentRole::Ui);
  const std::string data = task("Shop data", AgentRole::Gameplay);
  c.post_message(ada, MessageTarget::team(), MessageKind::BlockedBy, shop, "waiting on SHOP DATA " + std::string(300, 'x'),
                 4);
  EXPECT_EQ(c.waits, (std::vector<TextPair>{{shop, data}}));
  EXPECT_EQ(find(shop).status, TeamTaskStatus::Blocked);
  EXPECT_EQ(find(shop).failure->size(), 200u);
  EXPECT_EQ(c.find_agent_ptr(ada)->status, TeamAgentStatus::Blocked);
  EXPECT_EQ(c.timeline.back().message.size(), std::string("BLOCKED_BY: ").size() + 120);

  c.post_message(bo, MessageTarget::team(), MessageKind::ChangeNotice, std::nullopt, "renamed Hp", 3);
  c.post_message(bo, MessageTarget::team(), MessageKind::ChangeNotice, std::nullopt, "renamed Hp", 3);
  const BlackboardEntry& notice = c.blackboard.entries.back();
  EXPECT_EQ(notice.key, "Notice from " + bo);
  EXPECT_EQ(notice.version, 1u);
}

TEST(LocalAnswers, HandoffsNeedTwoHitsWithTwoTermsAndBlackboardKeysOne) {
  test::FixedClock clock;
  HandoffPacket h = HandoffPacket::from_result("t", "Shop data", "a", "done", std::nullopt, {}, {"ServerScriptService.Shop"},
                                               {"getPrice(id)"}, {}, {}, {}, {});
  BlackboardEntry e{"Owner: Combat", BlackboardCategory::Ownership, "agent-7 (task 12)", 2, "coordinator", ""};
  const auto ask = [&](std::string text) {
    AgentMessage m = AgentMessage::make("a", MessageTarget::team(), MessageKind::RequestContext, std::nullopt, text, 3);
    return quality::project_state_graph(m, {}, std::vector<HandoffPacket>{h}, std::vector<BlackboardEntry>{e});
  };
  EXPECT_EQ(ask("shop")->first, "handoff:Shop data");                  // one term, one hit
  EXPECT_FALSE(ask("shop please"));                                     // two terms need two hits
  EXPECT_EQ(ask("getprice of shop")->first, "handoff:Shop data");
  EXPECT_EQ(ask("combat owner")->second, "Owner: Combat (v2): agent-7 (task 12)");
  EXPECT_FALSE(ask("a b of to"));  // no term of 3 bytes
}

}  // namespace
}  // namespace zelvador::team
