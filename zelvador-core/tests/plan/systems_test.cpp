// The systems an idea and its loop plan, their dependencies, owners and data
// flows, the architecture around them, and the genre loop templates.
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "plan/plan.hpp"

namespace zelvador {
namespace {

namespace gp = gameplan;
namespace lg = gameplan::loopgen;
using SK = gp::SystemKind;
using P = gp::Priority;
using V = std::vector<std::string>;

// Flattens a plan into one string, so a single comparison covers which systems were planned, their
// order and their priorities. The priority goes through the codec and keeps its JSON quotes, and a
// space follows each entry, so an expected text has to end in a space too. Kind, authority, reason
// and drivers are left out.
std::string kinds(const gp::GameSystemPlan& plan) {
  std::string out;
  for (const auto& s : plan.systems) out += s.label + ":" + codec::write_json(s.priority) + " ";
  return out;
}

// Gives each step the same detail text, so two loops built here can differ in their labels alone.
gp::CoreLoop loop_of(std::initializer_list<const char*> labels) {
  gp::CoreLoop loop;
  for (const char* l : labels) loop.steps.push_back({l, "detail"});
  return loop;
}

// The expected texts run core, important, later, whatever caused a system to be planned. The first
// row is the baseline: its four systems come back in the other rows, and what a row has beyond
// them is due to its idea, genre, multiplayer type or loop. "Upgrade" as a loop step, for
// instance, adds Progression, Saving and Equipment.
TEST(PlannedSystems, TriggerTable) {
  const gp::CoreLoop plain = loop_of({"Walk", "Look"});
  struct Case {
    const char* idea;
    gp::Genre genre;
    gp::MultiplayerType mp;
    gp::CoreLoop loop;
    const char* expected;
  } cases[] = {
      {"Nothing much", gp::Genre::Other, gp::MultiplayerType::Solo, plain,
       R"(Player movement:"core" Interaction:"core" Interface:"core" Tutorial:"important" )"},
      // Case-insensitive; "upgrade" only in the idea plans no saving.
      {"Sell Coins and UPGRADE", gp::Genre::Other, gp::MultiplayerType::Solo, plain,
       R"(Player movement:"core" Interaction:"core" Progression:"core" Currency:"core" Interface:"core" )"
       R"(Equipment:"important" Shop:"important" Tutorial:"important" )"},
      {"Nothing much", gp::Genre::Other, gp::MultiplayerType::Solo, loop_of({"Upgrade"}),
       R"(Player movement:"core" Interaction:"core" Progression:"core" Saving:"core" Interface:"core" )"
       R"(Equipment:"important" Tutorial:"important" )"},
      {"A boss", gp::Genre::Fighting, gp::MultiplayerType::Competitive, plain,
       R"(Player movement:"core" Interaction:"core" Combat:"core" Interface:"core" Enemies:"important" )"
       R"(Tutorial:"important" Bosses:"later" Matchmaking:"later" )"},
      {"npc quests, daily robux rewards, backpack", gp::Genre::Survival, gp::MultiplayerType::Solo,
       loop_of({"Go deeper"}),
       R"(Player movement:"core" Interaction:"core" Inventory:"core" Interface:"core" Quests:"important" )"
       R"(Crafting:"important" World:"important" Tutorial:"important" NPC behaviour:"later" Rewards:"later" )"
       R"(Monetisation:"later" )"},
  };
  // Two rows share the idea "Nothing much", so a failure there is told apart by its expected text,
  // not by the streamed idea.
  for (const auto& c : cases)
    EXPECT_EQ(kinds(lg::planned_systems(c.idea, c.genre, c.mp, c.loop)), c.expected) << c.idea;

  // One system is written out whole to pin the fields that kinds() leaves out. Index 1 is
  // Interaction because the baseline plan starts with movement.
  const auto plan = lg::planned_systems("x", gp::Genre::Other, gp::MultiplayerType::Solo, plain);
  EXPECT_EQ(codec::write_json(plan.systems[1]),
            R"({"kind":"interaction","label":"Interaction","priority":"core","authority":"client_requests_server_decides",)"
            R"("reason":"The player has to be able to act on the world.","drivenBy":[]})");
  EXPECT_EQ(plan.systems[0].authority, gp::Authority::Client);
}

// Builds a plan from kinds alone, with the given authority on its systems. Movement and the
// interface are passed over and keep the authority that add() gave them, so a test asking for
// server systems still has client-side ones to tell apart.
gp::GameSystemPlan plan_of(std::initializer_list<SK> ks, gp::Authority authority = gp::Authority::Server) {
  gp::GameSystemPlan plan;
  for (SK k : ks) plan.add(k, P::Core, "Reason.");
  for (auto& s : plan.systems) {
    if (s.kind != SK::PlayerMovement && s.kind != SK::Ui) s.authority = authority;
  }
  return plan;
}

TEST(DependencyGraph, KeptRowsAndClosure) {
  // Currency is listed twice on purpose: the expected edge count is for a plan built with that
  // repeat.
  const auto plan = plan_of({SK::Currency, SK::Inventory, SK::Shop, SK::Saving, SK::Currency});
  const auto graph = lg::dependency_graph(plan);
  ASSERT_EQ(graph.edges.size(), 4u);
  EXPECT_EQ(codec::write_json(graph.edges[3]),
            R"({"system":"saving","dependsOn":"currency","because":"Money that resets on rejoin is not money."})");
  // The closure follows edges through other systems and leaves out the system it starts from, so
  // Shop's set holds Currency and Inventory but not Shop. Inventory waits on nothing in this plan,
  // which gives an empty set, not an error.
  EXPECT_EQ(lg::dependency_closure(graph, SK::Shop), (std::set<SK>{SK::Currency, SK::Inventory}));
  EXPECT_EQ(lg::dependency_closure(graph, SK::Saving), (std::set<SK>{SK::Currency, SK::Inventory}));
  EXPECT_TRUE(lg::dependency_closure(graph, SK::Inventory).empty());
  // A dependency row is kept when both of its ends are planned. Shop has dependencies in the plan
  // above, but alone it has no edge, so nothing waits on a system that will not be built.
  EXPECT_TRUE(lg::dependency_graph(plan_of({SK::Shop})).edges.empty());
  EXPECT_TRUE(lg::dependency_graph({}).edges.empty());
}

TEST(Responsibilities, OwnersDependenciesAndWarnings) {
  auto plan = lg::planned_systems("sell", gp::Genre::Other, gp::MultiplayerType::Solo, loop_of({"Collect"}));
  const auto map = lg::responsibilities(plan, lg::dependency_graph(plan));
  // The map holds pointers into map.entries, so the entries must stay unchanged while it is used.
  // A lookup of an unplanned kind would insert a null pointer, so each kind read below has to be
  // in the plan.
  std::map<SK, const gp::Responsibility*> by;
  for (const auto& r : map.entries) by[r.system] = &r;
  // The suffix follows the authority: client-owned movement gets a Controller, while Interaction,
  // where the server decides, gets a Service.
  EXPECT_EQ(by[SK::PlayerMovement]->owner, "PlayerMovementController");
  EXPECT_EQ(by[SK::Interaction]->owner, "InteractionService");
  // Dependencies and consumers are the two directions of the same edges, given as owner names:
  // Currency waits on Inventory, and Shop waits on Currency.
  EXPECT_EQ(by[SK::Currency]->dependencies, V{"InventoryService"});
  EXPECT_EQ(by[SK::Currency]->consumers, V{"ShopService"});
  EXPECT_EQ(by[SK::Inventory]->responsible_for,
            "The loop collects things, so they need somewhere to go — and only that.");
  EXPECT_TRUE(map.warnings.empty());

  // Asked by kind alone, the name is the label with its spaces removed and its letter case kept,
  // so "Player movement" gives "Playermovement" here but "PlayerMovement" in the entries above.
  EXPECT_EQ(gp::owner_name(SK::PlayerMovement), "PlayermovementController");
  EXPECT_EQ(gp::owner_name(SK::NpcAi), "NPCbehaviourService");
  EXPECT_EQ(gp::owner_name(SK::Pets), "CompanionsService");

  // Four systems whose labels reduce to one owner warn; three do not; a label with no letters is "Game".
  gp::GameSystemPlan same;
  // The label is replaced after add(), because the owner is derived from the system's own label
  // and the "!" is dropped. The warning still names the four systems by the labels of their kinds,
  // not by "Thing!".
  for (SK k : {SK::Combat, SK::Inventory, SK::Equipment, SK::Progression}) {
    same.add(k, P::Core, "r");
    same.systems.back().label = "Thing!";
  }
  same.add(SK::Shop, P::Core, "r");
  same.systems.back().label = "?!";
  const auto warned = lg::responsibilities(same, {});
  EXPECT_EQ(warned.entries.back().owner, "GameService");
  EXPECT_EQ(warned.warnings,
            V{"ThingService would own 4 unrelated things (Combat, Inventory, Equipment, Progression). Split it before "
              "it becomes the script nobody wants to touch."});
  // Removing one of the four leaves three systems under the shared owner, just below the point
  // where the warning starts.
  same.systems.erase(same.systems.begin());
  EXPECT_TRUE(lg::responsibilities(same, {}).warnings.empty());
}

TEST(DataFlows, CoreMechanicCurrencyAndSaving) {
  // The systems are pushed directly, not through add(), so the test can choose label and
  // authority. They stand in the reverse of the expected flow order, which shows that the flows
  // come out as mechanic, currency, saving whatever the order of the plan.
  gp::GameSystemPlan plan;
  plan.systems.push_back({SK::Saving, "Saving", P::Core, gp::Authority::Client, "r", {}});
  plan.systems.push_back({SK::Currency, "Currency", P::Core, gp::Authority::Server, "r", {}});
  plan.systems.push_back({SK::CoreMechanic, "Dig deep", P::Core, gp::Authority::ClientRequestsServerDecides, "r", {}});
  const auto flows = lg::data_flows(plan, lg::responsibilities(plan, {}));
  ASSERT_EQ(flows.size(), 3u);
  EXPECT_EQ(codec::write_json(flows[0]),
            R"({"name":"Dig deep flow","steps":["Player input","DigdeepController","DigDeepRemote","DigDeepService","HUD update"],)"
            R"("trustBoundary":"DigDeepService validates before anything is written"})");
  // The currency flow passes through InventoryService although this plan holds no inventory
  // system.
  EXPECT_EQ(flows[1].steps, (V{"Sale request", "CurrencyRemote", "CurrencyService", "InventoryService", "HUD update"}));
  // The owner step follows the authority as well: a client-owned save runs through
  // SavingController, not a Service.
  EXPECT_EQ(flows[2].steps, (V{"Leave or periodic tick", "SavingController", "DataStore"}));
  EXPECT_FALSE(flows[2].trust_boundary);  // a client-owned save has no boundary
}

TEST(Architecture, LocationsDataModelContractsAndPerformance) {
  // Authority is left at its default, so the systems here are server-owned except movement and the
  // interface.
  const auto plan = plan_of({SK::PlayerMovement, SK::Interaction, SK::Saving, SK::Currency, SK::Shop, SK::Combat,
                             SK::NpcAi, SK::World, SK::Ui});
  const auto a = lg::architecture(plan, loop_of({"Dig deeper", "Sell"}), "mobile");
  // The examples take server-owned systems in plan order and stop at five, so NpcAi and World, the
  // sixth and seventh, fall off. Movement is first in the plan but is not listed.
  EXPECT_EQ(a.locations[0].examples,
            (V{"InteractionService", "SavingService", "CurrencyService", "ShopService", "CombatService"}));
  EXPECT_EQ(a.locations[3].container, "StarterGui");
  ASSERT_EQ(a.data_model.fields.size(), 2u);
  EXPECT_EQ(a.data_model.fields[1].name, "unlockedAreas");
  // Contract and request names are Luau identifiers: no white space in either.
  ASSERT_EQ(a.contracts.size(), 3u);
  EXPECT_EQ(a.contracts[0].name, "DigdeeperContract");
  EXPECT_EQ(a.contracts[0].request, "RequestDigdeeper(target)");
  EXPECT_EQ(a.contracts[1].name, "PurchaseContract");
  EXPECT_EQ(a.contracts[2].request, "RequestSell()");
  EXPECT_EQ(a.performance.target, "Roblox mobile and PC");
  EXPECT_EQ(a.performance.rules.size(), 6u);

  // An empty loop has no step to name the contract after, so "Act" stands in for it.
  EXPECT_EQ(lg::contracts(plan_of({SK::Interaction}), {})[0].request, "RequestAct(target)");
  EXPECT_EQ(lg::contracts(plan_of({SK::Interaction}), {})[0].name, "ActContract");
  // The platform is compared with its case: "mobile" above gives the mobile target and six rules,
  // while "Mobile" falls through to the PC target with three.
  EXPECT_EQ(lg::performance_contract("Mobile").target, "Roblox PC");
  EXPECT_EQ(lg::performance_contract("Mobile").rules.size(), 3u);
  // Without Saving in the plan the data model explains itself with a note. Adding Saving next to
  // Currency yields one stored field.
  EXPECT_EQ(lg::data_model(plan_of({SK::Currency})).note, "Nothing needs to survive leaving the experience yet.");
  EXPECT_EQ(lg::data_model(plan_of({SK::Saving, SK::Currency})).fields.size(), 1u);
}

// The idea is searched before the genre is considered, and the search accepts a match inside a
// longer word. The "a quiet walk" rows match nothing, so their genre decides.
TEST(LoopTemplates, ChosenByIdeaThenGenre) {
  struct Case {
    const char* idea;
    gp::Genre genre;
    const char* first_step;
  } cases[] = {
      {"jump to explore more", gp::Genre::Obby, "Mine"},  // "ore" inside "explore"
      {"jump and jump", gp::Genre::Obby, "Attempt"},
      {"a quiet walk", gp::Genre::Adventure, "Explore"},
      {"a quiet walk", gp::Genre::Other, "Explore"},
      {"a quiet walk", gp::Genre::Tycoon, "Earn"},
      {"a quiet walk", gp::Genre::Rpg, "Take a quest"},
  };
  // The first step is enough to tell most of these templates apart, but Adventure and Other both
  // begin with "Explore", so these rows cannot show whether they share a template.
  for (const auto& c : cases)
    EXPECT_EQ(lg::loop_templates(c.idea, c.genre).steps[0].label, c.first_step) << c.idea;
  EXPECT_EQ(gp::summary(lg::loop_templates("ore", gp::Genre::Other)), "Mine → Collect → Sell → Upgrade → Go deeper");
}

}  // namespace
}  // namespace zelvador
