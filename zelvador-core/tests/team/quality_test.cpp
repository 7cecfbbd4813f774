// The Quality Gate: every check's texts, the verdicts, and the scope glob
// beside fnmatch(3) on valid patterns.
#include <fnmatch.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/clock.hpp"
#include "team/team.hpp"

namespace zelvador::team::quality {
namespace {

// Holds one task and the gate's other inputs, the containers empty, so a test fills in only what
// its check needs. Each run() reads the members as they stand, so a test can change one and run
// again to see that change alone.
struct GateTest : ::testing::Test {
  test::FixedClock clock;
  TeamTask task;
  LeaseTable leases;
  std::vector<changeset::ChangeSet> sets;
  std::vector<SystemContract> contracts;
  std::vector<memory::ProtectedFeature> features;
  std::vector<std::string> intent;
  std::vector<std::pair<std::string, std::string>> others;

  GateTest() {
    task.id = "t1";
    task.role_required = AgentRole::Gameplay;
    task.estimated_complexity = 2;
  }
  // Adds the change to the last set and creates a set only when there is none, so repeated calls
  // build one proposal, and a test that pushed its own set gets file changes beside its studio
  // changes. A deletion leaves new_content unset and ignores the content argument.
  void file(std::string path, std::string content, changeset::FileChangeKind kind = changeset::FileChangeKind::Create) {
    if (sets.empty()) sets.emplace_back();
    changeset::FileChange f;
    f.kind = kind;
    f.path = std::move(path);
    if (kind != changeset::FileChangeKind::Delete) f.new_content = std::move(content);
    sets.back().changes.push_back(std::move(f));
  }
  // The defaults give a lease that counts: "me" is the agent run() passes, and 1000 lies after the
  // 500 it passes as now. Leases pile up within a test, since clearing sets does not touch them.
  void lease(std::string path, std::string agent = "me", std::int64_t expires = 1000) {
    leases.leases.push_back({ResourceId::from_scope(path), std::move(agent), "t1", 0, expires, 0});
  }
  // The last two arguments are the project graph and the engine. Null leaves out their checks, so
  // a test that wants them calls gate_task itself.
  GateReport run() {
    return gate_task({task, "me", sets, contracts, leases, features, intent, others, 500, nullptr, nullptr});
  }
  // Returns a pointer into the report, or null when no check has that name. With check(run(), ...)
  // the report is a temporary that lives only to the end of the full expression, so the pointer
  // may be read there but not stored.
  static const GateCheck* check(const GateReport& r, std::string_view name) {
    for (const GateCheck& c : r.checks)
      if (c.name == name) return &c;
    return nullptr;
  }
  std::vector<std::string> names(const GateReport& r) {
    std::vector<std::string> out;
    for (const GateCheck& c : r.checks) out.push_back(c.name);
    return out;
  }
};

TEST_F(GateTest, AProducingTaskWithAScopeAndNoChangeFails) {
  task.workspace_scope = {"ServerScriptService.Combat"};
  GateReport r = run();
  EXPECT_EQ(r.verdict, GateVerdict::Fail);
  // The fields are name, passed, warning and detail, so this check fails outright and is not a
  // mere warning.
  EXPECT_EQ(*check(r, "changeset_validity"), (GateCheck{"changeset_validity", false, false, "0 proposal(s), 0 path(s)"}));
  // An empty set counts as a proposal but adds no path, so the detail moves from 0 to 1 proposal
  // while the paths stay at 0.
  sets.emplace_back();
  EXPECT_EQ(check(run(), "changeset_validity")->detail, "1 proposal(s), 0 path(s)");
  // With the same empty proposal a Qa task passes: needing a change depends on the role.
  task.role_required = AgentRole::Qa;
  EXPECT_TRUE(check(run(), "changeset_validity")->passed);
  // Without a scope there is no scope check at all.
  task.workspace_scope.clear();
  EXPECT_EQ(names(run()), (std::vector<std::string>{"changeset_validity", "ownership", "duplicate_systems"}));
  EXPECT_EQ(run().verdict, GateVerdict::Pass);
  EXPECT_EQ(run().risk, "medium");
}

TEST_F(GateTest, ScopeLeasesAndOverlapsNameTheirPaths) {
  task.workspace_scope = {"ServerScriptService.Combat", "src/server/**"};
  sets.emplace_back();
  // The first path lies below the scope ServerScriptService.Combat; the second only shares its
  // leading text, with no dot after Combat.
  for (const char* p : {"ServerScriptService.Combat.Hitbox", "ServerScriptService.CombatUtil"}) {
    changeset::StudioScriptChange s;
    s.path = p;
    s.proposed_source = "return {}";
    sets.back().studio_changes.push_back(s);
  }
  file("src/server/a/b.luau", "x");
  lease("ServerScriptService.Combat");               // covers the Hitbox below it
  lease("ServerScriptService.CombatUtil", "other");  // another agent's live lease decides
  lease("src/server/a/b.luau", "other", 500);        // expired at now: no longer decides
  // Only t9 shares a path with this task, so t0 must not show up in the duplicate_systems detail.
  others = {{"t0", "src/other.luau"}, {"t9", "src/server/a/b.luau"}};
  const GateReport r = run();
  // File changes are listed before studio changes, although the studio changes were added first.
  EXPECT_EQ(r.files_changed, (std::vector<std::string>{"src/server/a/b.luau", "ServerScriptService.Combat.Hitbox",
                                                       "ServerScriptService.CombatUtil"}));
  EXPECT_EQ(check(r, "scope")->detail, "outside scope: ServerScriptService.CombatUtil");
  // A live lease held by another agent is reported in the same words as no lease at all.
  EXPECT_EQ(check(r, "ownership")->detail, "no lease for: src/server/a/b.luau, ServerScriptService.CombatUtil");
  EXPECT_EQ(check(r, "duplicate_systems")->detail, "also changed by: src/server/a/b.luau (task t9)");
  EXPECT_EQ(r.verdict, GateVerdict::Fail);
}

TEST_F(GateTest, ContractsAreCheckedForSymbolsStatusAndSeenVersions) {
  SystemContract inv;
  inv.name = "Inventory";
  inv.version = 3;
  inv.status = ContractStatus::Active;
  // The symbol is the name at the start of an entry: "AddItem(player, ..." gives AddItem and
  // "RemoveItem: fn" gives RemoveItem. " Leading" starts with a space and asks for nothing, since
  // Leading is absent from the source yet not reported missing.
  inv.public_api = {"AddItem(player, itemId) -> boolean", " Leading", "RemoveItem: fn"};
  inv.events = {"ItemAdded"};
  SystemContract shop = inv;
  shop.name = "Shop";
  shop.status = ContractStatus::Proposed;
  contracts = {inv, shop};
  // Contract names match without regard to case, and the report uses the contract's own spelling:
  // "inventory" here and "shop" below come out as Inventory and Shop.
  task.defines_contract = "inventory";
  task.uses_contracts = {"shop", "inventory", "Ghost"};
  task.seen_versions = {{"contract:Inventory", 2}};
  file("src/inv.luau", "function AddItem() end ItemAdded:Fire()");
  lease("src/inv.luau");
  GateReport r = run();
  EXPECT_EQ(*check(r, "contract_provides:Inventory"),
            (GateCheck{"contract_provides:Inventory", false, false, "missing symbols: RemoveItem"}));
  EXPECT_EQ(check(r, "contract_active:Shop")->detail, "contract is Proposed");
  EXPECT_EQ(*check(r, "contract_active:Inventory"), (GateCheck{"contract_active:Inventory", true, false, "v3 active"}));
  EXPECT_EQ(*check(r, "contract_active:Ghost"), (GateCheck{"contract_active:Ghost", false, false, "unknown contract"}));
  // Inventory appears twice, first as the contract the task defines and then as one it uses; the
  // unknown Ghost is left out.
  EXPECT_EQ(r.contracts_validated, (std::vector<std::string>{"Inventory v3", "Shop v3", "Inventory v3"}));
  // Seen version 2 against current 3 gives one warning, although Inventory is both defined and
  // used. Shop has no seen version, so nothing is said of it.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"task built against Inventory v2 but v3 is current"}));

  // Only deletions: no implementation piece, so the symbols are not looked for.
  sets.clear();
  file("src/inv.luau", "", changeset::FileChangeKind::Delete);
  // Dropping shop and Ghost removes the two failing contract_active checks, so the stale version
  // is all that can affect the verdict.
  task.uses_contracts = {"Inventory"};
  r = run();
  EXPECT_TRUE(check(r, "contract_provides:Inventory")->passed);
  // A stale version alone is a warning.
  EXPECT_EQ(r.verdict, GateVerdict::PassWithWarnings);
}

TEST_F(GateTest, RemotesIntentAndProtectedFeaturesWarn) {
  file("src/net.luau", "Remote.OnServerEvent:Connect(function(p, x) end)\nRunService.RenderStepped:Connect(f)");
  lease("src/net.luau");
  // Two of these lines speak of per-frame work, one in capitals, yet the report carries a single
  // warning for them.
  intent = {"Keep it small", "Avoid PER-FRAME work", "no per-frame logic either"};
  memory::ProtectedFeature f;
  f.name = "Daily rewards";
  f.scripts = {"src/net.luau"};
  f.contracts = {"Rewards", "Shop"};
  f.known_tests = {"claims once"};
  features = {f};
  GateReport r = run();
  EXPECT_EQ(*check(r, "security_remote_validation"),
            (GateCheck{"security_remote_validation", true, true, "remote handler without visible argument validation"}));
  EXPECT_EQ(*check(r, "project_intent"),
            (GateCheck{"project_intent", true, true,
                       "per-frame loop found while Project Intent asks to avoid expensive per-frame logic"}));
  EXPECT_EQ(*check(r, "protected_feature:Daily rewards"),
            (GateCheck{"protected_feature:Daily rewards", true, true,
                       "touches protected feature Daily rewards; contracts Rewards, Shop re-checked"}));
  EXPECT_EQ(r.tests_run, (std::vector<std::string>{"Daily rewards:claims once"}));
  EXPECT_EQ(r.test_results,
            (std::vector<std::string>{"claims once: not executed (no local test runner in this milestone)"}));
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"a RemoteEvent/RemoteFunction handler shows no argument validation",
                                                  "per-frame loop vs Project Intent",
                                                  "protected feature Daily rewards is affected"}));
  // Checks that warn still have passed set, so three of them together do not make the verdict
  // Fail.
  EXPECT_EQ(r.verdict, GateVerdict::PassWithWarnings);
  sets.clear();
  file("src/net.luau", "Remote.OnServerEvent:Connect(function(p, x) assert(typeof(x) == 'number') end)");
  EXPECT_EQ(check(run(), "security_remote_validation")->detail, "remote handlers validate arguments");
  EXPECT_FALSE(check(run(), "security_remote_validation")->warning);
  EXPECT_EQ(run().compile_status, "not_available (Luau compile not run inside Quorvane)");
}

TEST_F(GateTest, EngineReviewAndGraphChecksRunOnlyWhenGiven) {
  file("src/a.luau", "x");
  lease("src/a.luau");
  EXPECT_EQ(check(run(), "engine_review"), nullptr);
  EXPECT_EQ(check(run(), "graph_consistency"), nullptr);
  // This owner must outlive the gate_task call below, which gets only the raw pointer.
  const auto roblox = engine::make_roblox_engine();
  bridge::ProjectGraph graph;
  sets.clear();
  file("src/a.txt", "x");
  changeset::StudioScriptChange s;
  s.path = "ServerScriptService.Main";
  s.proposed_source = "local m = require(script.Parent.Missing)\n";
  sets.back().studio_changes.push_back(s);
  lease("src/a.txt");
  lease("ServerScriptService.Main");
  const GateReport r =
      gate_task({task, "me", sets, contracts, leases, features, intent, others, 500, &graph, roblox.get()});
  const GateCheck* review = check(r, "engine_review");
  ASSERT_NE(review, nullptr);
  // Only the shape of the detail is checked, so the counts may change with the engine's rules.
  EXPECT_THAT(review->detail, ::testing::MatchesRegex("[0-9]+ error\\(s\\), [0-9]+ warning\\(s\\)"));
  const GateCheck* graph_check = check(r, "graph_consistency");
  ASSERT_NE(graph_check, nullptr);
  EXPECT_TRUE(graph_check->passed);
}

TEST(ScopeGlob, MatchesLikeFnmatchWithoutPathnameOrEscapes) {
  // Fixed rows, then random patterns over a small alphabet checked against fnmatch.
  struct Row {
    const char* pattern;
    const char* path;
    // Empty means the pattern is not valid, which differs from false, a valid pattern that does
    // not match.
    std::optional<bool> match;
  };
  // The rows fix the less obvious rules: * and [!a] also match a slash, a backslash is an ordinary
  // character, ] right after [ is a member of the set, and an unclosed set or a named class is
  // invalid.
  for (const Row& r : {Row{"src/server/**", "src/server/a/b.luau", true}, Row{"src/*.luau", "src/a/b.luau", true},
                       Row{"src/?.lua", "src/ab.lua", false}, Row{"a\\*", "a\\xyz", true},
                       Row{"[!a]b", "/b", true}, Row{"[a-c]", "d", false}, Row{"[]]", "]", true},
                       Row{"[ab", "a", std::nullopt}, Row{"[[:alpha:]]", "a", std::nullopt}, Row{"", "", true}})
    EXPECT_EQ(glob_match(r.pattern, r.path), r.match) << r.pattern << " " << r.path;

  // The fixed seed, with plain modulo instead of a library distribution, draws the same strings on
  // each run, so a failure can be repeated.
  std::mt19937 random(7);
  const std::string alphabet = "ab/.*?[]!-\\";
  const std::string path_alphabet = "ab/.*?[]-\\";
  // Lengths run from 0 to most inclusive, so empty patterns and paths are drawn too.
  const auto draw = [&](const std::string& from, std::size_t most) {
    std::string s(random() % (most + 1), ' ');
    for (char& c : s) c = from[random() % from.size()];
    return s;
  };
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string pattern = draw(alphabet, 7), path = draw(path_alphabet, 7);
    const auto ours = glob_match(pattern, path);
    // Invalid patterns are skipped because fnmatch has no separate result for them to compare
    // with.
    if (!ours) continue;
    ++compared;
    // FNM_NOESCAPE makes the backslash ordinary, and leaving out FNM_PATHNAME lets wildcards match
    // a slash. fnmatch returns 0 for a match.
    ASSERT_EQ(*ours, fnmatch(pattern.c_str(), path.c_str(), FNM_NOESCAPE) == 0) << pattern << " " << path;
  }
  // Keeps the loop from passing emptily: if glob_match rejected half the patterns or more, this
  // would fail.
  EXPECT_GT(compared, 10000);
  EXPECT_TRUE(inside_scope("ServerScriptService.Combat", "ServerScriptService.Combat.Hitbox"));
  EXPECT_FALSE(inside_scope("ServerScriptService.Combat", "ServerScriptService.CombatUtil"));
  EXPECT_TRUE(inside_scope("[x", "[x"));  // an invalid pattern still matches itself
}

}  // namespace
}  // namespace zelvador::team::quality
