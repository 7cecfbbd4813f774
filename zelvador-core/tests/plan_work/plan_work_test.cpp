// From plan to work: whole work plans of stored golden plans against their
// golden files, the ordering rules as small changed plans, the team check's
// three rules, the team a work plan assembles, the executor's JSON form, the
// place reading as a table of graphs, and the fixed texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "plan/golden.hpp"
#include "plan_work/plan_work.hpp"
#include "plan_work/work_tables.hpp"
#include "support/clock.hpp"
#include "text.hpp"

namespace zelvador {
namespace {

namespace gp = gameplan;
using team::AgentRole;
using K = gp::SystemKind;
using V = std::vector<std::string>;
using OJson = nlohmann::ordered_json;

// Loads a stored plan from the source tree. A missing file leaves the text empty, which is not
// valid JSON, so the decode has no value to give and a test cannot carry on with an empty plan.
gp::GamePlan golden_plan(const std::string& name) {
  std::ifstream in(std::filesystem::path(ZV_CORE_TESTS_DIR) / "fixtures" / "plans" / "golden" /
                   ("plan_" + name + ".json"));
  std::stringstream s;
  s << in.rdbuf();
  return codec::read_json<gp::GamePlan>(s.str()).value();
}

// Derives the concept and the content from the plan it is given, so a test can edit a golden plan
// first and have the edit reach each input of the work plan.
gp::ProjectWorkPlan work_of(const gp::GamePlan& p) { return gp::work_plan(p, gp::plan_concept(p), p.content); }

// Keeps item order, so comparing the result checks the sequence as well as the set of titles.
V titles(const gp::ProjectWorkPlan& w) {
  V out;
  for (const auto& i : w.items) out.push_back(i.title);
  return out;
}
V milestone_names(const gp::ProjectWorkPlan& w) {
  V out;
  for (const auto& m : w.milestones) out.push_back(m.name);
  return out;
}
std::vector<AgentRole> roles(const gp::ProjectWorkPlan& w) {
  std::vector<AgentRole> out;
  for (const auto& r : w.roles) out.push_back(r.role);
  return out;
}
// The title has to exist, since the result of the search is dereferenced unchecked. The reference
// points into the work plan, which must outlive it.
const gp::WorkItem& titled(const gp::ProjectWorkPlan& w, std::string_view title) {
  return *std::ranges::find(w.items, title, &gp::WorkItem::title);
}

TEST(WorkPlan, GoldenWorkPlans) {
  for (const char* name : {"simulator", "rpg", "horror", "no_verb"}) {
    // Item ids end up in the golden text, so the id source is set up before the plan is worked
    // out, and afresh for each name. One golden file then does not depend on how many items came
    // before it.
    test::SequentialIds ids;
    const auto work = work_of(golden_plan(name));
    // The compact JSON is parsed and indented again so that a difference shows line by line. The
    // ordered type keeps the codec's key order.
    test::expect_golden(std::string("work_plan_") + name + ".json",
                        OJson::parse(codec::write_json(work)).dump(2) + "\n");
    // The stored plans also have to pass the team check, so a golden file cannot settle on a plan
    // that no team could be built from.
    EXPECT_TRUE(gp::check_team(work).empty()) << name;
  }
}

TEST(WorkPlan, SimulatorOrderRolesAndMilestones) {
  const gp::GamePlan plan = golden_plan("simulator");
  const auto w = work_of(plan);
  // Sequencing comes first and the contracts second, and the indexes used further down rely on
  // that order.
  EXPECT_EQ(titles(w).front(), "Sequence the work and keep it unblocked");
  EXPECT_EQ(titles(w)[1], "Agree the server contracts");
  EXPECT_EQ(titles(w).back(), "Check the first playable end to end");
  EXPECT_EQ(roles(w).front(), AgentRole::Lead);
  EXPECT_EQ(milestone_names(w), (V{"Agree the shape", "Build the loop", "Fill it in", "Prove it"}));
  // The check waits on every item but the sequencing one.
  const auto& check = w.items.back();
  // The two left out are the check itself and the sequencing item: with ten items it would wait on
  // eight. The next line shows that sequencing really is the one missing.
  EXPECT_EQ(check.depends_on.size(), w.items.size() - 2);
  EXPECT_EQ(std::ranges::find(check.depends_on, w.items.front().id), check.depends_on.end());
  EXPECT_EQ(check.definition_of_done, plan.first_playable.definition_of_done.front());
  // The screens wait on the contracts and the first system item only.
  const auto& screens = titled(w, "Build the first playable's screens");
  // Item 1 is the agreement on contracts and item 2 the first system item. Waiting on these two
  // lets the screens start before the remaining systems are finished.
  EXPECT_EQ(screens.depends_on, (V{w.items[1].id, w.items[2].id}));
  EXPECT_EQ(screens.system, K::Ui);
  EXPECT_EQ(w.validation_requirements, plan.first_playable.definition_of_done);
}

TEST(WorkPlan, WithoutContractsOrFirstPlayableSystems) {
  gp::GamePlan plan = golden_plan("simulator");
  // With no contracts and no systems in the first playable, the sequencing, contract, system and
  // screen items all drop out, leaving three items.
  plan.architecture.contracts.clear();
  plan.first_playable.systems.clear();
  const auto w = work_of(plan);
  EXPECT_EQ(titles(w), (V{"Design the 3D assets the loop needs", "Author the first content pass",
                          "Check the first playable end to end"}));
  // The asset work goes to the gameplay agent here, so no separate designer is assembled for it
  // and the team stays at two roles.
  EXPECT_TRUE(w.items[0].executor.is_agent(AgentRole::Gameplay));  // the small-team rule
  EXPECT_EQ(roles(w), (std::vector<AgentRole>{AgentRole::Gameplay, AgentRole::Qa}));
  // "Agree the shape" is gone because a milestone with no items under it is not listed.
  EXPECT_EQ(milestone_names(w), (V{"Build the loop", "Fill it in", "Prove it"}));
  EXPECT_TRUE(w.ui_requirements.empty());
}

TEST(WorkPlan, SystemItemsFollowTheGraph) {
  gp::GamePlan plan = golden_plan("simulator");
  plan.architecture.contracts.clear();
  // Currency waits on inventory, which is planned but not in the first playable.
  plan.first_playable.systems = {K::Currency, K::Quests};
  const auto w = work_of(plan);
  // The graph is built from the whole plan, not from the first playable, to prove that Currency
  // really has something to wait on. Without the assertion below, the empty dependency list would
  // show nothing.
  const auto graph = gp::loopgen::dependency_graph(plan.systems);
  V needs;
  for (const auto& e : graph.edges)
    if (e.system == K::Currency) needs.push_back(e.because);
  ASSERT_FALSE(needs.empty());
  // An item's system is optional, so the kind is wrapped to compare like with like, and items
  // without a system do not match.
  const auto& currency = *std::ranges::find(w.items, std::optional(K::Currency), &gp::WorkItem::system);
  // A dependency outside the first playable is not waited on, because no item would ever finish
  // it. With nothing left to wait for, the input says that the work can start at once.
  EXPECT_TRUE(currency.depends_on.empty());
  EXPECT_EQ(currency.input, "Nothing \u2014 this can start immediately.");
  // A system named only by the first playable gets no item, as there is no planned system to take
  // its label and reason from.
  EXPECT_EQ(std::ranges::count(w.items, std::optional(K::Quests), &gp::WorkItem::system), 0);  // not planned
  EXPECT_EQ(w.ui_requirements.size(), 1u);
  EXPECT_EQ(w.ui_requirements[0].name, "Currency readout");
}

TEST(WorkPlan, ASystemItemsDoneLineIsTheFixedTemplate) {
  const gp::GamePlan plan = golden_plan("tycoon");
  const auto w = work_of(plan);
  std::size_t seen = 0;
  for (const auto& i : w.items) {
    // The screens item carries a system too, the interface, but has a done text of its own, so it
    // is passed over by title.
    if (!i.system || i.title == "Build the first playable's screens") continue;
    ++seen;
    // Each system item must trace back to a planned system, since the result is dereferenced. The
    // label is put in lower case to sit inside the sentence: "Shop" reads "A player can shop and
    // the result survives...".
    const auto& s = *std::ranges::find(plan.systems.systems, *i.system, &gp::PlannedSystem::kind);
    EXPECT_EQ(i.definition_of_done,
              "A player can " + zelvador::to_lower(s.label) + " and the result survives a rejoin where it should.");
  }
  // Guards against a loop that skipped everything and so checked nothing.
  EXPECT_GT(seen, 0u);
}

TEST(WorkPlan, ScreensAndContentRules) {
  gp::GamePlan plan = golden_plan("tycoon");
  // Three systems give two screens. Progression leads to the upgrade panel and Objectives to the
  // current objective, while Shop adds no requirement of its own.
  plan.first_playable.systems = {K::Progression, K::Shop, K::Objectives};
  plan.content.lines.clear();
  for (std::uint32_t i = 0; i < 7; ++i)
    plan.content.add_line(static_cast<gp::ContentKind>(i), "Line " + std::to_string(i), i == 1 ? 0 : 2, 9, "why");
  const auto w = work_of(plan);
  ASSERT_EQ(w.ui_requirements.size(), 2u);
  EXPECT_EQ(w.ui_requirements[0].name, "Upgrade panel");
  EXPECT_EQ(w.ui_requirements[0].system, K::Progression);
  EXPECT_EQ(w.ui_requirements[1].name, "Current objective");
  const auto& content = titled(w, "Author the first content pass");
  EXPECT_TRUE(content.is_content);
  // The first picked line that is data-driven names the input.
  EXPECT_EQ(content.input, "A line 3 table \u2014 one row each, no script per entry.");
  EXPECT_EQ(content.expected_output, "2 line 0, 2 line 2, 2 line 3, 2 line 4");
  // With no data-driven line left to name a table, the input falls back to its fixed text. The
  // temporary work plan lives until the end of the comparison, so the reference into it holds.
  for (auto& l : plan.content.lines) l.data_driven_as.reset();
  EXPECT_EQ(titled(work_of(plan), "Author the first content pass").input, "The systems that consume them, working.");
  gp::GameConceptModel none = gp::plan_concept(plan);
  // Without a primary verb there is no tool to ask for, so the place becomes the first asset
  // requirement.
  none.primary_verbs.clear();
  const auto without = gp::work_plan(plan, none, plan.content);
  EXPECT_EQ(without.asset_requirements.front().name, "The place the loop happens in");
}

// An executor is written as an object with a single key, "agent" or "manual", and that key tells a
// reader which kind it is. An item without a system writes null and does not leave the field out.
TEST(WorkPlan, ExecutorAndItemJson) {
  gp::WorkItem item;
  item.id = "i";
  item.executor = gp::WorkExecutor::agent(AgentRole::Asset3dDesigner);
  EXPECT_EQ(codec::write_json(item),
            R"({"id":"i","title":"","purpose":"","input":"","expectedOutput":"","dependsOn":[],)"
            R"("executor":{"agent":"asset3d_designer"},"definitionOfDone":"","system":null,"isContent":false})");
  EXPECT_EQ(codec::write_json(gp::WorkExecutor::manual("say \"hi\"")), R"({"manual":"say \"hi\""})");
  EXPECT_EQ(codec::read_json<gp::WorkExecutor>(R"({"agent":"qa"})").value(), gp::WorkExecutor::agent(AgentRole::Qa));
  // Empty lists are written as [], so a reader finds the same keys in an empty plan as in a full
  // one.
  EXPECT_EQ(codec::write_json(gp::ProjectWorkPlan{}),
            R"({"items":[],"milestones":[],"roles":[],"uiRequirements":[],"assetRequirements":[],"validationRequirements":[]})");
}

TEST(TeamCheck, ThreeRules) {
  gp::ProjectWorkPlan w;
  gp::WorkItem a;
  a.id = "a";
  a.title = "Build it";
  a.executor = gp::WorkExecutor::agent(AgentRole::Gameplay);
  // The same missing id is listed twice, and each mention is reported. That is why three rules
  // produce four issues.
  a.depends_on = {"ghost", "ghost"};
  w.items = {a};
  // This role claims task "a", but the task's executor is the gameplay agent. The check goes by
  // the executor, so the UI agent counts as unneeded and the gameplay agent as missing, whatever
  // the role's own list says.
  w.roles = {{AgentRole::Ui, "UI", "r", {"a"}}};
  const auto issues = gp::check_team(w);
  ASSERT_EQ(issues.size(), 4u);
  EXPECT_EQ(issues[0].rule, "Every assembled agent has at least one task requiring its role");
  EXPECT_EQ(issues[0].detail, "UI would be assembled with no task that needs it.");
  EXPECT_EQ(issues[1].rule, "Every task has somebody who can do it");
  EXPECT_EQ(issues[1].detail, "Build it needs a Gameplay and none is being assembled.");
  EXPECT_EQ(issues[2].rule, "Every dependency points at work that exists");
  EXPECT_EQ(issues[3].detail, "Build it waits on something that is not in the plan.");

  // The build runs the team check itself and refuses on any issue. Its message joins the details
  // in the order they were found, repeats included, so the reader sees them at once and not one
  // per attempt.
  const auto refused = gp::team_build(gp::GamePlan{}, w, "demo", "demo-echo");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "the plan would produce a team that does not hold together: UI would be assembled with no task that "
            "needs it. Build it needs a Gameplay and none is being assembled. Build it waits on something that is "
            "not in the plan. Build it waits on something that is not in the plan.");
  // A plan without work is refused with a message of its own and does not produce an empty team.
  const auto empty = gp::team_build(gp::GamePlan{}, gp::ProjectWorkPlan{}, "demo", "demo-echo");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "the first playable has no work in it yet; edit the plan before starting");
}

TEST(TeamBuild, AgentsTasksAndSummary) {
  const gp::GamePlan plan = golden_plan("simulator");
  const auto w = work_of(plan);
  const auto b = gp::team_build(plan, w, "demo", "demo-echo").value();
  EXPECT_EQ(b.name, plan.intent.project_name + " build");
  // Four roles are where a team becomes a studio: three still give Team, four give Studio.
  EXPECT_EQ(b.mode, w.roles.size() < 4 ? team::TeamMode::Team : team::TeamMode::Studio);
  ASSERT_EQ(b.agents.size(), w.roles.size());
  EXPECT_EQ(b.agents[0].name, "Lead");
  EXPECT_EQ(b.agents[0].provider_id, "demo");
  EXPECT_EQ(b.agents[0].model, "demo-echo");
  // Three contracts: the agreeing item becomes one task per contract, each defining its own.
  ASSERT_EQ(plan.architecture.contracts.size(), 3u);
  // One item turns into three tasks, so there are two more tasks than items: ten items would give
  // twelve tasks.
  ASSERT_EQ(b.tasks.size(), w.items.size() + 2);
  V agreed;
  // Task 0 is the sequencing task, so the agreeing tasks start at 1 and the contract index runs
  // one behind. Their priority of 5 sets them apart from the system task's 3, as other work needs
  // the contracts first.
  for (std::size_t i = 1; i <= 3; ++i) {
    const auto& t = b.tasks[i].input;
    const std::string& name = plan.architecture.contracts[i - 1].name;
    EXPECT_EQ(t.title, "Agree the server contracts: " + name);
    EXPECT_EQ(t.priority, 5);
    EXPECT_EQ(t.defines_contract, name);
    // A task that defines a contract uses none, so the agreeing tasks do not wait on one another's
    // contracts.
    EXPECT_TRUE(t.uses_contracts.empty());
    EXPECT_EQ(t.description, w.items[1].purpose + "\n\nStarts from: " + w.items[1].input +
                                 "\nProduces: A module defining " + name + ".\nDone when: " +
                                 w.items[1].definition_of_done);
    agreed.push_back(t.title);
  }
  // The split moves later work up by two places, so task 4 is item 2. It uses the three contracts
  // and defines none.
  const auto& next = b.tasks[4].input;
  EXPECT_EQ(next.title, w.items[2].title);
  EXPECT_EQ(next.priority, 3);
  EXPECT_EQ(next.uses_contracts, (V{"RaiseContract", "PurchaseContract", "SellContract"}));
  EXPECT_FALSE(next.defines_contract);
  EXPECT_EQ(next.estimated_complexity, 2);
  EXPECT_EQ(next.description, w.items[2].purpose + "\n\nStarts from: " + w.items[2].input + "\nProduces: " +
                                  w.items[2].expected_output + "\nDone when: " + w.items[2].definition_of_done);
  // Dependencies are indexes into the task list at this stage, not ids. A wait on the single
  // agreeing item becomes a wait on the three tasks it was split into.
  EXPECT_EQ(b.tasks[4].depends_on, (std::vector<std::size_t>{1, 2, 3}));
  // The check's task waits on every task but the sequencing one.
  EXPECT_EQ(b.tasks.back().depends_on.size(), b.tasks.size() - 2);
  // Builds the expected titles from the items by taking out the agreeing item at index 1 and
  // putting its three tasks in the same place. The summary has to list the tasks in creation
  // order.
  V created = titles(w);
  created.erase(created.begin() + 1);
  created.insert(created.begin() + 1, agreed.begin(), agreed.end());
  EXPECT_EQ(b.summary.tasks, created);
  EXPECT_EQ(b.summary.milestone, plan.first_playable.summary);
  EXPECT_EQ(b.summary.roles[0].role, "Lead");
  EXPECT_EQ(b.summary.roles[0].tasks, V{"Sequence the work and keep it unblocked"});
  // The roles name the tasks as the team holds them, the agreeing ones each by its contract.
  V named;
  for (const gp::BuildStartRole& r : b.summary.roles) named.insert(named.end(), r.tasks.begin(), r.tasks.end());
  V sorted = created;
  // Roles group the tasks by who does them, while the other list is in creation order, so both are
  // sorted first. Equal lists then mean that no task is missing from the roles and none is named
  // twice.
  std::ranges::sort(named);
  std::ranges::sort(sorted);
  EXPECT_EQ(named, sorted);

  // Assembling turns the indexes into the ids of the created tasks and keeps their order, so
  // position 4 here is the same task as position 4 in the build.
  team::TeamCoordinator t = team::TeamCoordinator::create("p", b.name, b.mode);
  ASSERT_TRUE(gp::assemble(t, b));
  ASSERT_EQ(t.graph.tasks.size(), b.tasks.size());
  EXPECT_EQ(t.graph.tasks.back().dependencies.size(), b.tasks.size() - 2);
  EXPECT_EQ(t.graph.tasks[4].dependencies, (V{t.graph.tasks[1].id, t.graph.tasks[2].id, t.graph.tasks[3].id}));
}

// The gate refuses a task whose contract is not active yet, and only the
// task that defines a contract makes it active: every contract a task uses
// has to be defined by a task it waits on, directly or through others.
TEST(TeamBuild, EveryUsedContractIsDefinedByATaskThatRunsBefore) {
  for (const char* name : {"rpg", "simulator", "tycoon", "adventure", "horror", "survival", "obby", "fighting",
                           "strategy", "mining", "custom_verb", "no_verb"}) {
    const gp::GamePlan plan = golden_plan(name);
    const auto b = gp::team_build(plan, work_of(plan), "demo", "demo-echo").value();
    // For each task, the contracts defined by the tasks it waits on, directly or through others.
    // In the simulator plan, task 4 waits on tasks 1 to 3, so its set holds their three contract
    // names.
    std::vector<std::set<std::string>> before(b.tasks.size());
    std::set<std::string> defined;
    for (std::size_t i = 0; i < b.tasks.size(); ++i) {
      for (std::size_t d : b.tasks[i].depends_on) {
        // A dependency must point to an earlier task. That rules out cycles, and it lets one
        // forward pass do, because the set of an earlier task is complete by the time it is read.
        ASSERT_LT(d, i) << name;
        // First what the earlier task already had behind it, then the contract it defines itself.
        // Without the first part, indirect waits would not count.
        before[i].insert(before[d].begin(), before[d].end());
        if (b.tasks[d].input.defines_contract) before[i].insert(*b.tasks[d].input.defines_contract);
      }
      for (const std::string& used : b.tasks[i].input.uses_contracts)
        EXPECT_TRUE(before[i].contains(used)) << name << ": " << b.tasks[i].input.title << " uses " << used;
      if (b.tasks[i].input.defines_contract) defined.insert(*b.tasks[i].input.defines_contract);
    }
    // And every contract of the plan is still agreed by someone.
    for (const gp::ContractPlan& c : plan.architecture.contracts) EXPECT_TRUE(defined.contains(c.name)) << name;
    // The systems are built against the contracts.
    for (std::size_t i = 0; i < b.tasks.size(); ++i)
      if (b.tasks[i].input.title.starts_with("Build ")) {
        // Holds for each task whose title starts with "Build ", the screens among them. It keeps
        // the check above from passing merely because no task uses a contract.
        EXPECT_EQ(b.tasks[i].input.uses_contracts.size(), plan.architecture.contracts.size()) << name;
      }
  }
}

// Builds a flat place from name, class and whether the source was read. Nodes are keyed by path,
// which is made from the name, so names within one row must differ or the later node is dropped.
bridge::ProjectGraph graph_of(std::vector<std::tuple<std::string, std::string, bool>> nodes) {
  bridge::ProjectGraph g;
  for (auto& [name, cls, loaded] : nodes) {
    bridge::GraphNode n;
    n.path = "game." + name;
    n.name = name;
    n.class_name = cls;
    n.source_loaded = loaded;
    g.nodes.emplace(n.path, n);
  }
  return g;
}

TEST(ExistingPlace, ReadsScriptNames) {
  // A place that is not connected is a null graph, which gets its own summary and gap, unlike a
  // connected place without scripts, which has no gaps. Script, LocalScript and ModuleScript nodes
  // are counted; "ScriptSubclass" is not, so class names are matched whole.
  struct Case {
    const char* name;
    std::optional<bridge::ProjectGraph> graph;
    V systems;
    std::uint64_t scripts;
    std::string summary;
    V gaps;
  } cases[] = {
      {"not connected", std::nullopt, {}, 0, "Connect Roblox Studio and Quorvane can read what is already there.",
       {"Roblox Studio is not connected, so nothing has been read."}},
      {"no scripts", graph_of({{"Part", "Part", false}, {"Gui", "ScreenGui", false}, {"Thing", "ScriptSubclass", false}}),
       {}, 0, "Nothing has been read from this project yet.", {}},
      {"one label once", graph_of({{"DataStoreHandler", "Script", true}, {"SaveService", "ModuleScript", true}}),
       {"Keeping player progress"}, 2, "2 scripts. It looks like this project already has: Keeping player progress.", {}},
      {"sorted labels", graph_of({{"PetShopController", "LocalScript", true}}), {"Pets", "Shop"}, 1,
       "1 scripts. It looks like this project already has: Pets, Shop.", {}},
      {"whole words only", graph_of({{"PetalScatter_Decal", "Script", true}, {"PetShop", "Script", true},
                                     {"DataStoreHandler", "ModuleScript", true}}),
       {"Keeping player progress", "Pets", "Shop"}, 3,
       "3 scripts. It looks like this project already has: Keeping player progress, Pets, Shop.", {}},
      {"no word inside another", graph_of({{"PetalScatter_Decal", "Script", true}, {"Minecart", "Script", true},
                                           {"Carpet", "Script", true}, {"Coinflip", "Script", true},
                                           {"Metadata", "Script", true}}),
       {}, 5, "5 scripts, none of which name a system Quorvane recognises.",
       {"No system could be recognised from the script names."}},
      {"split at case, digits, _, . and spaces", graph_of({{"NPCShop", "Script", true}, {"player.data", "Script", true},
                                                          {"quest log", "Script", true}, {"Craft2Bench", "Script", true},
                                                          {"MINE_SHAFT", "Script", true}}),
       {"Crafting", "Keeping player progress", "Mining", "Quests", "Shop"}, 5,
       "5 scripts. It looks like this project already has: Crafting, Keeping player progress, Mining, Quests, Shop.", {}},
      {"plurals", graph_of({{"Coins", "Script", true}, {"SpawnEnemies", "Script", true}, {"BossesFolder", "Script", true},
                            {"MyPets", "Script", true}, {"Mines", "Script", true}}),
       {"Bosses", "Currency", "Enemies", "Mining", "Pets"}, 5,
       "5 scripts. It looks like this project already has: Bosses, Currency, Enemies, Mining, Pets.", {}},
      {"mine or mining", graph_of({{"MineShaft", "Script", true}}), {"Mining"}, 1,
       "1 scripts. It looks like this project already has: Mining.", {}},
      {"a mining game", graph_of({{"MiningServer", "Script", true}, {"MiningService", "ModuleScript", true},
                                  {"MiningController", "LocalScript", true}}),
       {"Mining"}, 3, "3 scripts. It looks like this project already has: Mining.", {}},
      {"unread and unknown", graph_of({{"A", "Script", true}, {"B", "Script", false}, {"C", "Script", true}}), {}, 3,
       "3 scripts, none of which name a system Quorvane recognises.",
       {"1 of 3 scripts have not been read, so this is based on their names.",
        "No system could be recognised from the script names."}},
  };
  for (const auto& c : cases) {
    // Names are split into words and each word is looked up whole: "PetShopController" gives Pets
    // and Shop, while "PetalScatter_Decal" gives nothing. Labels come back sorted and without
    // repeats, so three mining scripts yield one "Mining". Unread scripts still count, because the
    // reading rests on names.
    const auto scan = gp::read_existing_project(c.graph);
    EXPECT_EQ(scan.observed_systems, c.systems) << c.name;
    EXPECT_EQ(scan.script_count, c.scripts) << c.name;
    EXPECT_EQ(scan.summary, c.summary) << c.name;
    // Order matters here: the gap about unread scripts comes before the one about unrecognised
    // names.
    EXPECT_EQ(scan.gaps, c.gaps) << c.name;
  }
}

TEST(WorkTables, FixedTexts) {
  namespace tb = gp::tables;
  OJson items = OJson::array();
  // The list holds addresses of the fixed tables, so nothing is copied. The order given here is
  // the order of the rows in the golden file.
  for (const auto* t : {&tb::contracts_item(), &tb::screens_item(), &tb::assets_item(), &tb::content_item(),
                        &tb::sequencing_item(), &tb::check_item()})
    items.push_back({std::string(t->title), std::string(t->purpose), std::string(t->input),
                     std::string(t->expected_output), std::string(t->definition_of_done)});
  OJson screens = OJson::array();
  for (const auto& s : tb::screen_rows()) {
    OJson when = OJson::array(), convey = OJson::array();
    // The kinds that call for a screen are stored separately from the one system the screen is
    // credited to, so a change to either shows.
    for (auto k : s.when) when.push_back(std::string(codec::enum_text(k)));
    for (auto c : s.must_convey) convey.push_back(std::string(c));
    screens.push_back({{"when", when}, {"name", std::string(s.name)}, {"purpose", std::string(s.purpose)},
                       {"mustConvey", convey}, {"system", std::string(codec::enum_text(s.system))}});
  }
  const auto& a = tb::asset_texts();
  const auto& m = tb::milestone_texts();
  OJson reasons = OJson::object();
  // Reasons are keyed by role name, so two rows for one role would leave a single entry, the later
  // one.
  for (const auto& [role, reason] : tb::need_reasons()) reasons[std::string(codec::enum_text(role))] = std::string(reason);
  OJson rules = OJson::array();
  for (const auto& r : tb::team_rules()) rules.push_back({std::string(r.rule), std::string(r.detail)});
  OJson keywords = OJson::array();
  for (const auto& [k, l] : tb::script_keywords()) keywords.push_back({std::string(k), std::string(l)});
  // The texts go into one golden file under named keys, in the order written here, so moving a key
  // changes the file as much as rewording a text does.
  const OJson all = {
      {"items", items},
      {"startsImmediately", std::string(tb::kStartsImmediately)},
      {"contentInput", std::string(tb::kContentInput)},
      {"checkDone", std::string(tb::kCheckDone)},
      {"screens", screens},
      {"assets", {std::string(a.tool_function), std::string(a.place_name), std::string(a.market_name),
                  std::string(a.market_function)}},
      {"milestones", {std::string(m.shape_name), std::string(m.shape_goal), std::string(m.loop_name),
                      std::string(m.fill_name), std::string(m.fill_goal), std::string(m.prove_name),
                      std::string(m.prove_goal)}},
      {"needReasons", reasons},
      {"otherNeedReason", std::string(tb::kOtherNeedReason)},
      {"teamRules", rules},
      {"scriptKeywords", keywords},
  };
  test::expect_golden("work_texts.json", all.dump(2) + "\n");
}

}  // namespace
}  // namespace zelvador
