// The engineering half of a plan: which systems a loop needs, who owns each,
// how data crosses the client/server line, where things live in a place.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "plan/planning.hpp"
#include "plan/reading.hpp"
#include "plan/tables.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::gameplan {

namespace {

using reading::has_any;
using reading::planned;
using K = SystemKind;

// The letters and digits of a text (white space and everything else dropped).
std::string alphanumeric_only(std::string_view text) {
  // The index moves by the decoded length, not by one byte, so a multi-byte letter is copied
  // whole. Bytes that don't decode are skipped by the same step, so the loop relies on
  // `decode_utf8` giving a length of at least one for them too.
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (c.valid && is_alphanumeric(c.value)) out.append(text.substr(i, c.length));
    i += c.length;
  }
  return out;
}

std::string without_white_space(std::string_view text) {
  std::string out;
  for (std::string_view piece : split_white_space(text)) out.append(piece);
  return out;
}

// "NPC behaviour" gives "NpcBehaviour".
std::string pascal_words(std::string_view label) {
  // The first character is cut by its UTF-8 length, so an accented capital isn't split. The rest
  // of each word is lower-cased, which turns "NPC" into "Npc". Punctuation goes last, after the
  // words are joined: "Shop & trade" becomes "Shop&Trade" and then "ShopTrade".
  std::string out;
  for (std::string_view word : split_white_space(label)) {
    const std::size_t len = decode_utf8(word, 0).length;
    out += concept_model::capitalize_first(word.substr(0, len));
    out += to_lower(word.substr(len));
  }
  return alphanumeric_only(out);
}

// The pointer leads into `map.entries`, so it holds only while the map lives and its entries don't
// grow or move. Null means the plan has no entry for this kind, and callers supply their own
// fallback name.
const Responsibility* first_entry(const ResponsibilityMap& map, SystemKind kind) {
  const auto it = std::ranges::find(map.entries, kind, &Responsibility::system);
  return it == map.entries.end() ? nullptr : &*it;
}

// Takes off every trailing "Service" first, then every trailing "Controller", and doesn't go back.
// "ShopControllerService" ends as "Shop", while "ShopServiceController" ends as "ShopService". An
// owner that is nothing but a suffix becomes empty.
std::string strip_suffixes(std::string owner) {
  for (std::string_view suffix : {std::string_view("Service"), std::string_view("Controller")})
    while (owner.ends_with(suffix)) owner.resize(owner.size() - suffix.size());
  return owner;
}

}  // namespace

// A kind not listed here falls to the server, so a new `SystemKind` is server-decided until
// someone chooses otherwise. The client cases are the same five kinds that `owner_name` calls
// controllers; change both lists together.
Authority reading::default_authority(SystemKind kind) {
  switch (kind) {
    case K::PlayerMovement: case K::Ui: case K::Tutorial: case K::Navigation: case K::Feedback:
      return Authority::Client;
    case K::Interaction: case K::CoreMechanic: case K::Objectives: case K::Stealth:
      return Authority::ClientRequestsServerDecides;
    default:
      return Authority::Server;
  }
}

// The enum value is the index and isn't checked, so the label table needs one entry per
// `SystemKind`, in the same order.
std::string_view label(SystemKind kind) { return tables::system_labels()[static_cast<std::size_t>(kind)]; }

// Works from the kind alone, so a system can be named without its plan entry. `responsibilities`
// uses it for the far end of a dependency edge, where only the kind is at hand.
std::string owner_name(SystemKind kind) {
  std::string name = alphanumeric_only(label(kind));
  const bool controller = kind == K::PlayerMovement || kind == K::Ui || kind == K::Tutorial ||
                          kind == K::Navigation || kind == K::Feedback;
  return name + (controller ? "Controller" : "Service");
}

// The first add of a kind wins: a later one is dropped with its priority and reason, even if that
// priority is higher. The order of the trigger rows therefore decides which reason a system shows.
// It also keeps kinds unique, which the sort in `planned_systems` relies on.
void GameSystemPlan::add(SystemKind kind, Priority priority, std::string reason) {
  if (std::ranges::any_of(systems, [&](const PlannedSystem& s) { return s.kind == kind; })) return;
  systems.push_back({kind, std::string(label(kind)), priority, reading::default_authority(kind), std::move(reason), {}});
}

namespace loopgen {

// Step texts are trimmed before they are cut, so leading white space doesn't use up the 24 or 160
// characters. The single texts below are only cut, with more room for the long-term goal.
CoreLoop template_loop(const tables::LoopTemplate& row) {
  CoreLoop loop;
  for (const tables::TemplateStep& s : row.steps)
    loop.steps.push_back({util::truncate_chars(trim_white_space(s.label), 24),
                          util::truncate_chars(trim_white_space(s.detail), 160)});
  loop.primary_action = util::truncate_chars(row.primary_action, 160);
  loop.reward = util::truncate_chars(row.reward, 160);
  loop.upgrade = util::truncate_chars(row.upgrade, 160);
  loop.unlock = util::truncate_chars(row.unlock, 160);
  loop.long_term_goal = util::truncate_chars(row.long_term_goal, 300);
  return loop;
}

CoreLoop loop_templates(std::string_view idea, Genre genre) {
  const auto& rows = tables::loop_templates();
  // The result of the search is dereferenced without a check, so every name used below must be a
  // row of the template table. Renaming a row there means renaming it here.
  const auto row = [&](std::string_view name) -> const tables::LoopTemplate& {
    return *std::ranges::find(rows, name, &tables::LoopTemplate::row);
  };
  // Tested before the genre, so a horror idea with the word "mine" gets the mining loop and not
  // the horror one.
  if (has_any(to_lower(idea), {"mine", "mining", "ore"})) return template_loop(row("mining"));
  switch (genre) {
    case Genre::Rpg: return template_loop(row("rpg"));
    case Genre::Simulator: return template_loop(row("simulator"));
    case Genre::Tycoon: return template_loop(row("tycoon"));
    case Genre::Horror: return template_loop(row("horror"));
    case Genre::Survival: return template_loop(row("survival"));
    case Genre::Obby: return template_loop(row("obby"));
    case Genre::Fighting: return template_loop(row("fighting"));
    case Genre::Strategy: return template_loop(row("strategy"));
    // These two leave the switch and share the adventure row. Without a default case, a compiler
    // that checks enum switches can point out a genre added later.
    case Genre::Adventure: case Genre::Other: break;
  }
  return template_loop(row("adventure"));
}

// The conditions of a trigger row are alternatives: one that holds is enough to bring in all the
// row's systems. A row with loop words and a genre thus fires on the genre alone, even if none of
// the words occur.
GameSystemPlan planned_systems(std::string_view idea, Genre genre, MultiplayerType multiplayer,
                               const CoreLoop& loop) {
  const std::string i = to_lower(idea);
  // Loop words are looked up in the loop's summary and idea words in the idea, both lower-cased
  // first, so capitals in the user's text don't hide a trigger.
  const std::string l = to_lower(summary(loop));
  GameSystemPlan plan;
  for (const tables::TriggerRow& row : tables::system_triggers()) {
    const bool holds = row.always || has_any(l, row.loop_words) || has_any(i, row.idea_words) ||
                       (row.genre && *row.genre == genre) ||
                       (row.competitive && multiplayer == MultiplayerType::Competitive);
    if (!holds) continue;
    for (const tables::TriggerSystem& s : row.systems) plan.add(s.kind, s.priority, std::string(s.reason));
  }
  // Priority comes first, then enum order: a core Saving stands before an important Combat, though
  // Combat comes earlier in `SystemKind`. No two entries have the same kind, so there are no ties
  // and the order is the same on every run.
  std::ranges::sort(plan.systems, [](const PlannedSystem& a, const PlannedSystem& b) {
    return std::pair(a.priority, a.kind) < std::pair(b.priority, b.kind);
  });
  return plan;
}

// An edge needs both ends in the plan. A dependency on an unplanned system is left out; it doesn't
// pull that system in. Edges keep the order of the table.
GameSystemDependencyGraph dependency_graph(const GameSystemPlan& plan) {
  GameSystemDependencyGraph g;
  for (const tables::DependencyRow& row : tables::system_dependencies())
    if (planned(plan, row.system) && planned(plan, row.depends_on))
      g.edges.push_back({row.system, row.depends_on, std::string(row.because)});
  return g;
}

// Follows edges transitively: with Shop needing Currency and Currency needing Saving, Shop gives
// Currency and Saving. The starting kind isn't in the result unless a cycle leads back to it.
std::set<SystemKind> dependency_closure(const GameSystemDependencyGraph& graph, SystemKind kind) {
  std::set<SystemKind> seen;
  std::vector<SystemKind> stack{kind};
  while (!stack.empty()) {
    const SystemKind at = stack.back();
    stack.pop_back();
    // A kind is pushed only when it is new to `seen`, so a cycle ends and shared dependencies are
    // expanded once.
    for (const SystemDependency& e : graph.edges)
      if (e.system == at && seen.insert(e.depends_on).second) stack.push_back(e.depends_on);
  }
  return seen;
}

ResponsibilityMap responsibilities(const GameSystemPlan& plan, const GameSystemDependencyGraph& graph) {
  ResponsibilityMap map;
  // Sorted by owner name, so the warnings come out in a fixed order that doesn't depend on the
  // plan.
  std::map<std::string, std::vector<SystemKind>> by_owner;
  for (const PlannedSystem& s : plan.systems) {
    Responsibility r;
    std::string base = pascal_words(s.label);
    // The suffix follows the authority stored in the plan entry. A label without letters or digits
    // leaves an empty base, and "Game" stands in so that the name isn't a bare suffix.
    r.owner = (base.empty() ? std::string("Game") : base) + (s.authority == Authority::Client ? "Controller" : "Service");
    r.system = s.kind;
    r.authority = s.authority;
    // Each edge is read from both ends: what this system needs goes to its dependencies, who needs
    // it goes to its consumers.
    for (const SystemDependency& e : graph.edges) {
      if (e.system == s.kind) r.dependencies.push_back(owner_name(e.depends_on));
      if (e.depends_on == s.kind) r.consumers.push_back(owner_name(e.system));
    }
    // Closing full stops are removed so the sentence can go on: "Coins buy tools." becomes "Coins
    // buy tools — and only that."
    std::string_view reason = s.reason;
    while (reason.ends_with('.')) reason.remove_suffix(1);
    r.responsible_for = fmt::format("{} — and only that.", reason);
    // Must come before the move below, which leaves `r.owner` unspecified.
    by_owner[r.owner].push_back(s.kind);
    map.entries.push_back(std::move(r));
  }
  for (const auto& [owner, kinds] : by_owner) {
    // Kinds share an owner when their labels reduce to the same name. Three under one name pass;
    // the fourth brings the warning.
    if (kinds.size() < 4) continue;
    std::string labels;
    for (SystemKind k : kinds) labels += (labels.empty() ? "" : ", ") + std::string(label(k));
    map.warnings.push_back(fmt::format(
        "{} would own {} unrelated things ({}). Split it before it becomes the script nobody wants to touch.", owner,
        kinds.size(), labels));
  }
  return map;
}

// The flows come in the fixed order mechanic, currency, saving, whatever the order of the plan,
// and a system that isn't planned gives no flow.
std::vector<DataFlow> data_flows(const GameSystemPlan& plan, const ResponsibilityMap& map) {
  std::vector<DataFlow> flows;
  for (SystemKind kind : {K::CoreMechanic, K::Currency, K::Saving}) {
    const auto system = std::ranges::find(plan.systems, kind, &PlannedSystem::kind);
    if (system == plan.systems.end()) continue;
    const Responsibility* entry = first_entry(map, kind);
    const std::string owner = entry ? entry->owner : "Service";
    // "CurrencyService" gives "CurrencyRemote". With the fallback owner "Service" nothing is left
    // after stripping, and the name is plain "Remote".
    const std::string remote = strip_suffixes(owner) + "Remote";
    DataFlow f{fmt::format("{} flow", system->label), {}, std::nullopt};
    if (kind == K::CoreMechanic) {
      std::string controller = system->label;
      std::erase(controller, ' ');
      f.steps = {"Player input", controller + "Controller", remote, owner, "HUD update"};
    } else if (kind == K::Currency) {
      const Responsibility* inventory = first_entry(map, K::Inventory);
      f.steps = {"Sale request", remote, owner, inventory ? inventory->owner : "InventoryService", "HUD update"};
    } else {
      // Saving starts on the server's own events, so its flow has no remote and no HUD step.
      f.steps = {"Leave or periodic tick", owner, "DataStore"};
    }
    // Stays unset for a client-owned system. Both other authorities get it, since in both the
    // server has the last word.
    if (system->authority != Authority::Client) f.trust_boundary = fmt::format("{} validates before anything is written", owner);
    flows.push_back(std::move(f));
  }
  return flows;
}

// Saving is the gate: without it the model has no fields, even if currency or inventory is
// planned.
DataModelPlan data_model(const GameSystemPlan& plan) {
  if (!planned(plan, K::Saving)) return {{}, "Nothing needs to survive leaving the experience yet."};
  static const std::pair<SystemKind, DataField> rows[] = {
      {K::Currency, {"currency", "How much the player has to spend."}},
      {K::Inventory, {"inventory", "What the player is carrying."}},
      {K::Equipment, {"equipment", "Which tool or gear tier the player owns."}},
      {K::Progression, {"progression", "Levels, tiers or upgrades bought."}},
      {K::World, {"unlockedAreas", "Which areas the player has opened."}},
      {K::Quests, {"questState", "Which objectives are in progress or finished."}},
      {K::Tutorial, {"tutorialDone", "Whether the player has seen the introduction."}},
  };
  DataModelPlan m{{}, "One record per player, kept small on purpose; fields are cheaper to add than to remove."};
  // Fields follow the order of `rows`, not of the plan. A planned kind without a row adds nothing.
  for (const auto& [kind, field] : rows)
    if (planned(plan, kind)) m.fields.push_back(field);
  return m;
}

// Only the interaction contract takes its name from the loop. A first step "Mine" gives
// "MineContract" and "RequestMine(target)"; a loop without steps uses "Act". The other two have
// fixed names, and each contract appears only if its system is planned.
std::vector<ContractPlan> contracts(const GameSystemPlan& plan, const CoreLoop& loop) {
  // The names are Luau identifiers: no white space in either.
  const std::string verb = without_white_space(loop.steps.empty() ? std::string_view("Act") : loop.steps[0].label);
  std::vector<ContractPlan> out;
  if (planned(plan, K::Interaction))
    out.push_back({verb + "Contract",
                   "Request" + verb + "(target)",
                   {"The target exists and is where the client says it is", "The player is close enough to it",
                    "The player holds the tool this needs", "Enough time has passed since their last attempt"},
                   "Whether it worked, and what the player earned"});
  if (planned(plan, K::Shop))
    out.push_back({"PurchaseContract",
                   "RequestPurchase(itemId)",
                   {"The item exists and is for sale", "The server's own record says the player can afford it",
                    "The player does not already own it"},
                   "The new balance and what was bought"});
  if (planned(plan, K::Currency))
    out.push_back({"SellContract",
                   "RequestSell()",
                   {"What the player is carrying, read from the server's record",
                    "The player is at a place where selling is allowed"},
                   "What was sold and the new balance"});
  return out;
}

PerformanceContract performance_contract(std::string_view target_platform) {
  PerformanceContract p{"Roblox PC",
                        {"One shared update loop rather than a per-object connection",
                         "Reuse effects and parts instead of creating them per event",
                         "The server decides every value a player could profit from"}};
  // An exact match, so "Mobile" with a capital keeps the PC target. The mobile rules are added
  // after the three general ones and don't replace them.
  if (target_platform == "mobile") {
    p.target = "Roblox mobile and PC";
    p.rules.insert(p.rules.end(), {"Every control reachable with a thumb, at least 44 points",
                                   "Text no smaller than 14 on the phone layout",
                                   "Simple materials and modest triangle counts"});
  }
  return p;
}

TechnicalArchitecturePlan architecture(const GameSystemPlan& plan, const CoreLoop& loop,
                                       std::string_view target_platform) {
  TechnicalArchitecturePlan a;
  ArchitectureLocation server{"ServerScriptService", "The systems whose truth the server owns.", {}};
  for (const PlannedSystem& s : plan.systems) {
    // Systems where the client asks and the server decides are passed over too, not just client
    // ones.
    if (s.authority != Authority::Server) continue;
    std::string name(label(s.kind));
    std::erase(name, ' ');
    server.examples.push_back(name + "Service");
    // Five examples at most. In a plan from `planned_systems` these are the ones with the highest
    // priority, as it is already sorted.
    if (server.examples.size() == 5) break;
  }
  a.locations = {std::move(server),
                 {"ReplicatedStorage", "Shared configuration and the remotes the two sides talk over.",
                  {"Config", "Remotes"}},
                 {"StarterPlayer.StarterPlayerScripts", "Input and anything that has to feel immediate.",
                  {"InputController", "FeedbackController"}},
                 {"StarterGui", "Everything the player looks at.", {"HUD"}}};
  a.data_model = data_model(plan);
  a.contracts = contracts(plan, loop);
  a.performance = performance_contract(target_platform);
  return a;
}

}  // namespace loopgen

}  // namespace zelvador::gameplan
