// The plan parts built around the chosen loop: systems from the concept,
// constraints and session, first version and first playable, screens, art,
// assets, content, scope, roadmap, reward rhythm, first minutes, suggestions.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "plan/builder_tables.hpp"
#include "plan/planning.hpp"
#include "plan/reading.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::gameplan {

namespace {

using reading::has;
using reading::planned;
using K = SystemKind;
using VK = Verb::Kind;

// Custom verbs are turned away before their kind is read, so whatever kind value one carries
// cannot match a lexicon verb by accident.
bool is_lexicon(const Verb& v, std::initializer_list<VK> kinds) {
  return !v.is_custom() && std::ranges::find(kinds, v.kind) != kinds.end();
}

// This is the shared meaning of "in the first version": the complexity score, the content plan,
// the scope count and the suggestions all go through it, so changing it moves all of them
// together.
bool core_or_important(const PlannedSystem& s) {
  return s.priority == Priority::Core || s.priority == Priority::Important;
}

std::size_t count_core_or_important(const GameSystemPlan& systems) {
  return static_cast<std::size_t>(std::ranges::count_if(systems.systems, core_or_important));
}

// Shared by the first version and the first playable, which each compute their own score. 12 is
// still Small, 13 to 24 is Medium, and 25 is the first Large.
Complexity complexity_of(std::size_t score) {
  return score < 13 ? Complexity::Small : score < 25 ? Complexity::Medium : Complexity::Large;
}

// The separator is written only once some text is already there, so empty items at the front leave
// no stray separator: "", "a", "b" with ", " gives "a, b".
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : std::string(sep)) + i;
  return out;
}

// at(0) throws on a loop without steps, so callers test loop.steps first.
std::string first_step_lower(const CoreLoop& loop) { return to_lower(loop.steps.at(0).label); }

// The concept's plan while it is built: one system per kind, in kind order.
using SystemMap = std::map<SystemKind, PlannedSystem>;

// Keeps the texts distinct and in the order they arrived. scope() later compares them with verb
// labels by exact match, so a label has to be passed here unchanged.
void add_driver(PlannedSystem& s, const std::string& text) {
  if (std::ranges::find(s.driven_by, text) == s.driven_by.end()) s.driven_by.push_back(text);
}

// Trims first, then cuts to 160 characters, then drops what is empty. Blank items therefore don't
// use up any of the twelve places: three blanks followed by twelve texts keep all twelve.
void clip_texts(std::vector<std::string>& items) {
  std::vector<std::string> kept;
  for (const std::string& i : items) {
    std::string c = util::truncate_chars(trim_white_space(i), 160);
    if (c.empty()) continue;
    kept.push_back(std::move(c));
    if (kept.size() == 12) break;
  }
  items = std::move(kept);
}

}  // namespace

// A plain index without a range check; the label table has to cover each kind passed in.
std::string_view plain_label(SystemKind kind) { return tables::plain_labels()[static_cast<std::size_t>(kind)]; }

// Primary verbs come first, and callers rely on it: the content plan, the reward bands and the
// first-minutes beats take the first verb that fits, so a secondary verb is used only where no
// primary one does.
std::vector<Verb> GameConceptModel::all_verbs() const {
  std::vector<Verb> all = primary_verbs;
  all.insert(all.end(), secondary_verbs.begin(), secondary_verbs.end());
  return all;
}

// Two activities means primary verbs in the Act role with differing effects. Comparing with the
// first effect is enough, since any difference in the list shows up against it: effects A, A, A
// give false and A, A, B give true. An empty list or a single Act verb gives false before
// effects[0] matters.
bool GameConceptModel::has_two_activities() const {
  std::vector<Effect> effects;
  for (const Verb& v : primary_verbs)
    if (loop_role(v) == LoopRole::Act) effects.push_back(v.effect());
  return effects.size() >= 2 && std::ranges::any_of(effects, [&](Effect e) { return e != effects[0]; });
}

// Works on its own copy and returns it. The two free texts are trimmed and cut to 300 and 160
// characters and may end up empty, while the lists lose their empty entries. Verbs are left as
// they are.
GameConceptModel GameConceptModel::sanitize(GameConceptModel m) {
  m.core_fantasy = util::truncate_chars(trim_white_space(m.core_fantasy), 300);
  m.player_role = util::truncate_chars(trim_white_space(m.player_role), 160);
  // The pointers refer to members of the local copy, so clipping through them changes the concept
  // that is returned.
  for (auto* list : {&m.reward_sources, &m.risk_sources, &m.progression_sources, &m.failure_states, &m.success_states,
                     &m.content_structure, &m.unknowns, &m.novelty.points, &m.novelty.implications})
    clip_texts(*list);
  return m;
}

// The first line of a kind wins and later calls for that kind do nothing, so callers put the more
// specific source first. If a Repair verb has already added "Malfunction types" as the Quest line,
// the general "Quests" line is not added.
void ContentPlan::add_line(ContentKind kind, std::string label, std::uint32_t lower, std::uint32_t upper,
                           std::string because) {
  if (std::ranges::any_of(lines, [&](const ContentLine& l) { return l.kind == kind; })) return;
  // Indexed by the numeric value of ContentKind. line_score() holds the same list, and the two
  // have to change together, or the burden of a line no longer agrees with the totals built from
  // line_score().
  static constexpr std::uint32_t weights[] = {8, 2, 6, 1, 2, 8, 1, 3, 3, 1, 1, 1};
  const std::uint32_t score = weights[static_cast<std::size_t>(kind)] * upper;
  // The score is weight times the upper amount: weight 2 with up to 3 pieces gives 6 and stays
  // Low, weight 2 with up to 5 gives 10 and is Medium, weight 8 with up to 3 gives 24 and is High.
  const Burden burden = score < 7 ? Burden::Low : score < 21 ? Burden::Medium : Burden::High;
  const bool data_driven = kind == ContentKind::Enemy || kind == ContentKind::Item || kind == ContentKind::Quest ||
                           kind == ContentKind::Resource || kind == ContentKind::Reward ||
                           kind == ContentKind::Recipe || kind == ContentKind::Cosmetic;
  std::optional<std::string> table;
  // The table text uses the label, so it is made before the label is moved into the line.
  if (data_driven) table = fmt::format("A {} table — one row each, no script per entry.", to_lower(label));
  lines.push_back({kind, std::move(label), {lower, upper}, burden, Authoring::Authored, std::move(because), table});
}

namespace loopgen {

namespace {

// Counts the upper amount, so totals reflect the largest first version the plan allows.
std::uint32_t line_score(const ContentLine& l) {
  static constexpr std::uint32_t weights[] = {8, 2, 6, 1, 2, 8, 1, 3, 3, 1, 1, 1};
  return weights[static_cast<std::size_t>(l.kind)] * l.first_version.second;
}

// Adds the system if its kind is absent. If it is already there, its priority, name and reason
// stay and only the driver is added, so the priority argument has no effect on an existing entry.
void ensure_system(SystemMap& map, SystemKind kind, Priority priority, std::string reason, const std::string& driver) {
  auto [it, added] = map.try_emplace(kind);
  if (added) {
    it->second = {kind, std::string(label(kind)), priority, reading::default_authority(kind), std::move(reason), {}};
  }
  add_driver(it->second, driver);
}

}  // namespace

// Collects systems in a map with one entry per kind. Three fixed ones go in first, then the needs
// of each verb, then rules that look at the concept as a whole. Verb needs come before those rules
// so that a system a verb asked for keeps the verb's reason, with the rule only adding a driver.
GameSystemPlan concept_systems(const GameConceptModel& c) {
  SystemMap map;
  for (auto [kind, reason] : {std::pair(K::PlayerMovement, "Every Roblox player moves before anything else works."),
                              std::pair(K::Interaction, "The player has to be able to act on something."),
                              std::pair(K::Ui, "The player needs to see what they have and what to do.")})
    map[kind] = {kind, std::string(label(kind)), Priority::Core, reading::default_authority(kind), reason, {}};
  const std::vector<Verb> verbs = c.all_verbs();
  for (const Verb& v : verbs) {
    for (const SystemNeed& need : v.system_needs()) {
      const auto it = map.find(need.kind);
      if (it != map.end()) {
        // A smaller Priority value wins. When several verbs need the same system, it ends with the
        // smallest value asked for, while name and reason remain those of the first verb.
        if (need.priority < it->second.priority) it->second.priority = need.priority;
        add_driver(it->second, v.label());
        continue;
      }
      // The core mechanic is named after the first verb that needs it; later verbs only join its
      // drivers.
      const std::string name = need.kind == K::CoreMechanic ? v.label() : std::string(label(need.kind));
      map[need.kind] = {need.kind, name, need.priority, reading::default_authority(need.kind), need.reason, {v.label()}};
    }
  }
  // This rule needs two things: a verb from this list and a lexicon verb whose effect is a
  // resource. Each such resource verb is then recorded as a driver of the inventory. Without the
  // first condition the rule adds nothing, although a verb's own needs may still have brought an
  // inventory in.
  const bool holds = std::ranges::any_of(verbs, [](const Verb& v) {
    return is_lexicon(v, {VK::Escape, VK::Build, VK::Craft, VK::Cook, VK::Repair, VK::Trade, VK::Sell, VK::Unlock,
                          VK::Collect, VK::Deliver, VK::Raise, VK::Tame, VK::Merge});
  });
  if (holds)
    for (const Verb& v : verbs)
      if (!v.is_custom() && v.effect() == Effect::Resource)
        ensure_system(map, K::Inventory, Priority::Core,
                      "What the player collects has to be held somewhere before it is used.", v.label());
  // Cooperative and competitive play count here; Shared does not, though constraints() does treat
  // it as having other players around.
  if (c.social_structure == MultiplayerType::Cooperative || c.social_structure == MultiplayerType::Competitive)
    ensure_system(map, K::Matchmaking, Priority::Later,
                  "Players affecting each other eventually needs them grouped deliberately.", "Players share the world");
  // Both halves are needed: a continuous session and at least one verb from this list. A player's
  // explicit wish to keep progress is handled separately by keep_progress().
  if (c.session_structure == SessionShape::Continuous &&
      std::ranges::any_of(verbs, [](const Verb& v) {
        return is_lexicon(v, {VK::Build, VK::Craft, VK::Upgrade, VK::Unlock, VK::Collect, VK::Raise});
      }))
    ensure_system(map, K::Saving, Priority::Core, "Progress that disappears on leaving is not progress.",
                  "Progress carries between sessions");
  // The marker is looked for in lower-cased text, and only when the concept also names a novel
  // point.
  if (!c.novelty.points.empty() && std::ranges::any_of(c.novelty.implications, [](const std::string& i) {
        return has(to_lower(i), "world-events");
      }))
    ensure_system(map, K::WorldEvents, Priority::Core,
                  "A world that changes on its own is the thing that makes this idea what it is.",
                  "The world changes while the player is in it");
  // Feedback and Tutorial are added without a condition, so with the three fixed systems a concept
  // plan holds at least five.
  ensure_system(map, K::Feedback, Priority::Important,
                "An action nobody can tell succeeded feels broken even when it works.",
                "Every action needs to confirm itself");
  ensure_system(map, K::Tutorial, Priority::Important, "A first-time player has to reach the loop without guessing.",
                "New players arrive knowing nothing");
  GameSystemPlan plan;
  for (auto& [kind, s] : map) plan.systems.push_back(std::move(s));
  // The map hands out systems in kind order, and the stable sort keeps that order inside each
  // priority, so the same concept gives the same sequence each time.
  std::ranges::stable_sort(plan.systems, {}, &PlannedSystem::priority);
  return plan;
}

// Walks the rule table once and holds each constraint at most once, with the source of the first
// rule that matched.
DesignConstraintSet constraints(const GameConceptModel& c, std::string_view idea, std::string_view target_platform) {
  using R = tables::ConstraintRule;
  const std::string lower = to_lower(idea);
  DesignConstraintSet set;
  for (const R& rule : tables::constraint_rules()) {
    bool holds = false;
    switch (rule.when) {
      case R::MobileTarget: holds = target_platform == "mobile"; break;
      case R::Words:
        holds = std::ranges::any_of(rule.words, [&](std::string_view w) { return verbs::contains_word(lower, w); });
        break;
      case R::Solo: holds = c.social_structure == MultiplayerType::Solo; break;
      case R::Others:
        // Any known form of company counts, including players who merely share the world.
        holds = c.social_structure == MultiplayerType::Shared || c.social_structure == MultiplayerType::Cooperative ||
                c.social_structure == MultiplayerType::Competitive;
        break;
      case R::Rounds: holds = c.session_structure == SessionShape::Round; break;
      case R::Always: holds = true; break;
    }
    // A constraint already held is skipped, which keeps the earlier and more direct source.
    if (!holds || std::ranges::any_of(set.held, [&](const HeldConstraint& h) { return h.constraint == rule.constraint; }))
      continue;
    set.held.push_back({rule.constraint, std::string(rule.source)});
  }
  // The present table names eight different constraints, so this limit only takes effect if the
  // table grows.
  if (set.held.size() > 12) set.held.resize(12);
  return set;
}

SessionModel session_model(const GameConceptModel& c) {
  // The row is found by comparing its shape member, and the result is used without a check for a
  // missing shape.
  const auto& row = *std::ranges::find(tables::session_rows(), c.session_structure, &tables::SessionRow::shape);
  SessionModel m{c.session_structure, std::string(row.label), row.typical_minutes, {}};
  for (std::string_view i : row.implications) m.implications.emplace_back(i);
  const auto verbs = c.all_verbs();
  // An escape verb among the primary or secondary ones adds its point after those of the row,
  // whatever the session shape is.
  if (std::ranges::any_of(verbs, [](const Verb& v) { return is_lexicon(v, {VK::Escape}); }))
    m.implications.emplace_back("Leaving with what was collected is the moment the run is about");
  if (m.implications.size() > 12) m.implications.resize(12);
  return m;
}

// The result feeds two later steps: asset_plan() makes an interface asset for each screen with
// in_mvp set, and scope() adds pressure once there are more than four screens. A new screen here
// therefore changes both.
ProjectUiPlan ui_plan(const GameSystemPlan& systems, const CoreLoop& loop) {
  ProjectUiPlan ui;
  ui.add_screen("HUD", fmt::format("Shows the state of the loop while the player is {}.", to_lower(loop.primary_action)),
                true);
  if (planned(systems, K::Inventory))
    ui.add_screen("Inventory", "What the player is carrying, and how close to full they are.", true);
  // Either system is enough for the upgrade screen. A planned shop asks for this one and for its
  // own screen.
  if (planned(systems, K::Shop) || planned(systems, K::Progression))
    ui.add_screen("Upgrades", "What the player can buy next, and what it will do.", true);
  if (planned(systems, K::Shop)) ui.add_screen("Shop", "Everything for sale, with prices the server agrees with.", false);
  if (planned(systems, K::Quests)) ui.add_screen("Objectives", "What the player is currently working towards.", false);
  if (planned(systems, K::Tutorial))
    ui.add_screen("First-time guidance", "Points a new player at the loop without a wall of text.", true);
  ui.add_screen("Settings", "Sound, sensitivity and anything else the player will want to change.", false);
  return ui;
}

// The included list is built from fixed lines chosen by which systems are planned; the later list
// is built from systems with priority Later or Optional, followed by features the idea mentions by
// word.
MvpScope mvp_scope(const CoreLoop& loop, const GameSystemPlan& systems, std::string_view idea) {
  MvpScope m;
  if (planned(systems, K::World)) m.included.emplace_back("One area to play in");
  if (!loop.steps.empty()) m.included.push_back("One way to " + first_step_lower(loop));
  if (planned(systems, K::Inventory)) m.included.emplace_back("One carrying limit the player can see");
  if (planned(systems, K::Currency)) m.included.emplace_back("One place to sell, one currency");
  if (planned(systems, K::Progression)) m.included.emplace_back("Three upgrade steps, so the curve is visible");
  if (planned(systems, K::Combat)) m.included.emplace_back("One enemy type");
  if (planned(systems, K::Saving)) m.included.emplace_back("Saving on leave and on rejoin");
  m.included.emplace_back("A HUD that shows the loop's state");
  m.included.emplace_back("Enough guidance that a new player finds the loop");
  for (const PlannedSystem& s : systems.systems)
    if (s.priority == Priority::Later || s.priority == Priority::Optional) m.later.emplace_back(plain_label(s.kind));
  const std::string lower = to_lower(idea);
  // Names already listed are skipped, so a Later system labelled "Trading" is not repeated by the
  // word in the idea, and "skin" together with "cosmetic" gives "Cosmetics" once.
  for (auto [word, name] : {std::pair("pet", "Pets"), std::pair("trad", "Trading"), std::pair("guild", "Guilds"),
                            std::pair("clan", "Clans"), std::pair("leaderboard", "Leaderboards"),
                            std::pair("battle pass", "Battle pass"), std::pair("daily", "Daily rewards"),
                            std::pair("skin", "Cosmetics"), std::pair("cosmetic", "Cosmetics")})
    if (has(lower, word) && std::ranges::find(m.later, name) == m.later.end()) m.later.emplace_back(name);
  // Systems were added before idea words, so words are the first to fall off past twelve.
  if (m.later.size() > 12) m.later.resize(12);
  // Each first-version system weighs as much as three included lines. Six lines and five systems
  // give 6 + 15 + 3 = 24, still Medium; a sixth system makes it 27 and Large.
  m.complexity = complexity_of(m.included.size() + 3 * count_core_or_important(systems) + 3);
  m.rationale = "One of everything the loop needs, so the whole loop can be played before anything is widened.";
  return m;
}

// Sorts the plan in rounds. Each round takes the systems whose dependencies have all been placed,
// in plan order, until none are left. If C needs B and B needs A, the rounds are A, then B, then
// C.
std::vector<SystemKind> build_order(const GameSystemDependencyGraph& graph, const GameSystemPlan& systems) {
  std::vector<SystemKind> waiting, order;
  for (const PlannedSystem& s : systems.systems) waiting.push_back(s.kind);
  while (!waiting.empty()) {
    const auto waits = [&](SystemKind k) { return std::ranges::find(waiting, k) != waiting.end(); };
    std::vector<SystemKind> ready, still;
    for (SystemKind k : waiting) {
      // Only systems still waiting can block, so a dependency that is not in the plan holds
      // nothing up. The waiting list does not change during the round, which keeps a system out of
      // the same round as something it depends on.
      const bool blocked = std::ranges::any_of(
          graph.edges, [&](const SystemDependency& e) { return e.system == k && waits(e.depends_on); });
      (blocked ? still : ready).push_back(k);
    }
    // No system being ready means the rest depend on each other in a circle. They are appended in
    // plan order and the loop ends; without this it would repeat the same round forever.
    if (ready.empty()) {
      order.insert(order.end(), waiting.begin(), waiting.end());
      break;
    }
    order.insert(order.end(), ready.begin(), ready.end());
    waiting = std::move(still);
  }
  return order;
}

// Makes sure Saving is in the plan as a Core system: it is added if missing and raised if it had
// another priority. When it is already Core, its drivers are left alone. The stable sort then
// moves an added Saving behind the other Core systems and ahead of those with a larger priority
// value.
void keep_progress(GameSystemPlan& systems) {
  const std::string driver(kProgressKept);
  auto it = std::ranges::find(systems.systems, K::Saving, &PlannedSystem::kind);
  if (it == systems.systems.end()) {
    systems.systems.push_back({K::Saving, std::string(label(K::Saving)), Priority::Core,
                               reading::default_authority(K::Saving), "You said progress must be kept.", {driver}});
  } else if (it->priority != Priority::Core) {
    it->priority = Priority::Core;
    add_driver(*it, driver);
  }
  std::ranges::stable_sort(systems.systems, {}, &PlannedSystem::priority);
}

// Takes the smallest set of Core systems that can show the loop working, at most five, along with
// the screens, assets and checks that go with them.
FirstPlayable first_playable(const CoreLoop& loop, const GameSystemPlan& systems,
                             const GameSystemDependencyGraph& graph, bool progress_kept) {
  FirstPlayable f;
  f.summary = fmt::format("A player can {} once, end to end.", to_lower(summary(loop)));
  for (const LoopStep& s : loop.steps) f.steps.push_back(fmt::format("{} — {}", s.label, s.detail));
  // Movement, interaction, interface, tutorial and feedback are left out, so they don't take up
  // any of the five places.
  for (const PlannedSystem& s : systems.systems)
    if (s.priority == Priority::Core && s.kind != K::PlayerMovement && s.kind != K::Interaction && s.kind != K::Ui &&
        s.kind != K::Tutorial && s.kind != K::Feedback)
      f.systems.push_back(s.kind);
  // Up to five systems stay in plan order. With more, they are ranked by how much they depend on,
  // cut to five, and put back into build order.
  if (f.systems.size() > 5) {
    // Systems with the smallest dependency closure come first, as they need the least else to
    // exist. Equal sizes keep plan order.
    std::ranges::stable_sort(f.systems, {}, [&](SystemKind k) { return dependency_closure(graph, k).size(); });
    // Saving depends on most of what it keeps, so the count alone would always leave it out.
    const auto saving = std::ranges::find(f.systems, K::Saving);
    // Swapping moves Saving into the last kept place. With seven systems and Saving at index 6, it
    // changes places with index 4, and the system that stood there is cut. The iterator was taken
    // after the sort and is used before the resize, so it still points at Saving.
    if (progress_kept && saving != f.systems.end() && saving - f.systems.begin() >= 5)
      std::iter_swap(saving, f.systems.begin() + 4);
    f.systems.resize(5);
    std::vector<SystemKind> ordered;
    // The order is worked out over the whole plan and then filtered. Sorting only the five would
    // lose links that run through a dropped system: if A needs X and X needs B, B still comes
    // before A here although X was cut.
    for (SystemKind k : build_order(graph, systems))
      if (std::ranges::find(f.systems, k) != f.systems.end()) ordered.push_back(k);
    f.systems = std::move(ordered);
  }
  f.ui.emplace_back("A HUD showing what the player has");
  if (planned(systems, K::Currency)) f.ui.emplace_back("A currency readout");
  if (planned(systems, K::Shop) || planned(systems, K::Progression)) f.ui.emplace_back("A one-screen upgrade panel");
  if (!loop.steps.empty()) f.assets.push_back("Whatever the player uses to " + first_step_lower(loop));
  f.assets.emplace_back("The place the loop happens in");
  if (planned(systems, K::Currency)) f.assets.emplace_back("The place the player sells or spends");
  // Three interface pieces, three assets and five systems give 3 + 3 + 15 = 21, which is Medium.
  f.complexity = complexity_of(f.ui.size() + f.assets.size() + 3 * f.systems.size());
  f.definition_of_done = {"A new player can complete the loop once without being told how",
                          "The server decides every value the player could profit from"};
  if (planned(systems, K::Saving)) f.definition_of_done.emplace_back("Progress survives leaving and rejoining");
  // The first three steps at most are marked for playtesting; a shorter loop gives fewer.
  for (std::size_t i = 0; i < loop.steps.size() && i < 3; ++i) f.playtest_features.push_back(loop.steps[i].label);
  return f;
}

// Two tests choose the texts: whether the idea contains a dark-setting word, which changes palette
// and environment together, and whether the target is mobile. The texts are matched to the fields
// by position, so their order must follow the record.
ProjectArtDirection art_direction(const GameIntent& intent) {
  const std::string lower = to_lower(intent.idea);
  const bool dark = reading::has_any(lower, {"cave", "mine", "dark", "horror"});
  return {intent.art_direction,
          "Chunky and readable; silhouettes first",
          dark ? "Dark surroundings with bright, saturated things worth taking"
               : "Bright and friendly, with strong colour separation between what matters and what does not",
          intent.target_platform == "mobile" ? "Compact, high contrast, large touch targets" : "Compact and high contrast",
          dark ? "Enclosed spaces that open up as the player progresses" : "Open and legible, with landmarks to navigate by",
          "Standard Roblox proportions; readable at a distance",
          "Low; detail only where the player looks",
          "Short and punchy; every action confirms itself"};
}

// Needs the finished screen list, because the names of first-version screens become asset names.
// The local helper leaves the two optional fields of an item empty.
ProjectAssetPlan asset_plan(const GameSystemPlan& systems, const CoreLoop& loop, const ProjectUiPlan& ui) {
  ProjectAssetPlan a;
  const auto add = [&](AssetKind kind, std::string name, bool mvp) {
    a.items.push_back({kind, std::move(name), mvp, std::nullopt, std::nullopt});
  };
  if (!loop.steps.empty()) add(AssetKind::ThreeD, "The tool the player uses to " + first_step_lower(loop), true);
  add(AssetKind::ThreeD, "The place the loop happens in", true);
  if (planned(systems, K::Currency)) add(AssetKind::ThreeD, "Where the player sells or spends", true);
  if (planned(systems, K::Combat)) {
    add(AssetKind::ThreeD, "One enemy", true);
    add(AssetKind::Animation, "Attack and hit reactions", true);
  }
  for (const PlannedScreen& s : ui.screens)
    if (s.in_mvp) add(AssetKind::Ui, s.name, true);
  add(AssetKind::Icon, "Icons for whatever the player collects and spends", true);
  add(AssetKind::Sound, "Feedback for " + to_lower(loop.primary_action), true);
  add(AssetKind::Music, "Background loop for the main area", false);
  add(AssetKind::Vfx, "A small effect confirming each reward", false);
  return a;
}

// Lexicon verbs choose rows from the content table first, then planned bosses and quests add their
// own lines. Since one kind gets one line, that order lets a verb's specific wording stand over
// the general one. Totals are taken afterwards, before the list is shortened.
ContentPlan content_plan(const GameConceptModel& c, const GameSystemPlan& systems) {
  ContentPlan p;
  for (const Verb& v : c.all_verbs()) {
    // The table is keyed by lexicon kinds, so custom verbs add no content here.
    if (v.is_custom()) continue;
    for (const tables::ContentRow& row : tables::content_rows())
      if (std::ranges::find(row.verbs, v.kind) != row.verbs.end())
        p.add_line(row.kind, std::string(row.label), row.lower, row.upper, std::string(row.because));
  }
  if (planned(systems, K::Bosses)) p.add_line(ContentKind::Boss, "Bosses", 1, 1, "One is enough to prove the shape works");
  if (planned(systems, K::Quests))
    p.add_line(ContentKind::Quest, "Quests", 3, 6, "Quests are how the player is pointed somewhere");
  // A generated world changes how the area line is authored and why it is there. Its amounts and
  // burden stay, so it counts in the total like hand-made areas do.
  if (c.world_structure == WorldStructure::Generated)
    for (ContentLine& l : p.lines)
      if (l.kind == ContentKind::Zone) {
        l.authoring = Authoring::Hybrid;
        l.because = "The idea says the world is generated — hand-made rooms, arranged by the game";
      }
  std::uint32_t total = 0;
  for (const ContentLine& l : p.lines) total += line_score(l);
  // These are the same limits as for a single line: a total of 6 is Low, 7 to 20 is Medium, and 21
  // is High. Several light lines can therefore add up to a heavy plan.
  if (total > 20) {
    p.total_burden = Burden::High;
    p.note = "This is more content than systems. The schedule will be decided by authoring, not by code.";
  } else if (total > 6) {
    p.total_burden = Burden::Medium;
    p.note = "A real amount of authoring — worth deciding what could be cut before starting.";
  } else {
    p.total_burden = Burden::Low;
    p.note = "The first version's content is small enough for one person.";
  }
  // Subtracting from 2 turns the order round, so the larger burden value comes first. Equal
  // burdens go by kind, and as add_line() allows one line per kind there are no ties left for an
  // unstable sort to shuffle.
  std::ranges::sort(p.lines, [](const ContentLine& a, const ContentLine& b) {
    return std::pair(2 - static_cast<int>(a.burden), a.kind) < std::pair(2 - static_cast<int>(b.burden), b.kind);
  });
  if (p.lines.size() > 12) p.lines.resize(12);
  for (const PlannedSystem& s : systems.systems)
    if (core_or_important(s)) p.systems.push_back(s.label);
  return p;
}

// Collects pressure drivers, each with a weight, and adds the weights up to a pressure level. Cuts
// are proposed only for the two upper levels. The depth and screen count come from the caller,
// which derives them from the dependency graph and the screen plan.
ScopeAssessment scope(const GameConceptModel& c, const GameSystemPlan& systems, const ContentPlan& content,
                      std::size_t depth, std::size_t screens) {
  ScopeAssessment s;
  const auto n = static_cast<std::uint32_t>(std::ranges::count_if(systems.systems, [](const PlannedSystem& p) {
    return core_or_important(p) && p.kind != K::PlayerMovement;
  }));
  // Weight starts at 2 for nine systems and grows by 2 with each one more: eleven give 2 * 11 - 16
  // = 6. The test also keeps the unsigned subtraction from going below zero. Movement is not part
  // of the count.
  if (n > 8)
    s.drivers.push_back({"Number of systems", fmt::format("{} systems are marked for the first version.", n), 2 * n - 16});
  // A depth of 4 weighs 3 and a depth of 6 weighs 9. Depths up to 3 add no driver, and the formula
  // relies on that to stay positive.
  if (depth > 3)
    s.drivers.push_back({"Dependency depth",
                         fmt::format("Some systems sit {} layers deep, so nothing works until several other things do.",
                                     depth),
                         static_cast<std::uint32_t>(3 * depth - 9)});
  std::uint32_t total = 0;
  const ContentLine* heaviest = nullptr;
  for (const ContentLine& l : content.lines) {
    total += line_score(l);
    // On equal scores the later line takes over, so the text names the last of the heaviest lines.
    if (!heaviest || line_score(l) >= line_score(*heaviest)) heaviest = &l;
  }
  // A total above 25 means there was at least one line, so heaviest is set. The division drops the
  // remainder: a total of 40 weighs 5, while 26 and 27 weigh 0 and are still listed.
  if (total > 25)
    s.drivers.push_back({"Content to author",
                         fmt::format("{} kinds of thing to make by hand, led by {}.", content.lines.size(),
                                     to_lower(heaviest->label)),
                         (total - 25) / 3});
  // Five screens weigh 2, and seven weigh 6.
  if (screens > 4)
    s.drivers.push_back({"Interface", fmt::format("{} screens, each of which has to work on a phone.", screens),
                         static_cast<std::uint32_t>(2 * screens - 8)});
  if (c.social_structure == MultiplayerType::Cooperative || c.social_structure == MultiplayerType::Competitive)
    s.drivers.push_back({"Players affecting each other",
                         "The server has to arbitrate, which roughly doubles the testing for anything it touches.", 6});
  if (planned(systems, K::WorldEvents))
    s.drivers.push_back({"A world that changes on its own",
                         "Nothing about this is standard Roblox behaviour, so it is all bespoke work.", 6});
  // This is the largest of the fixed weights, and by itself it already reaches Medium.
  if (c.has_two_activities())
    s.drivers.push_back(
        {"Two activities", "Each half has to be good enough on its own, which is close to two games.", 8});
  // Heaviest first, because the summary for High names the first driver. Equal weights keep the
  // order of the checks above.
  std::ranges::stable_sort(s.drivers, std::ranges::greater{}, &PressureDriver::weight);
  if (s.drivers.size() > 12) s.drivers.resize(12);

  std::uint32_t w = 0;
  for (const PressureDriver& d : s.drivers) w += d.weight;
  // Below 6 is Low, 6 to 14 Medium, 15 to 26 High, and 27 or more Extreme. Cooperative play with
  // two activities gives 6 + 8 = 14, just Medium; a world that changes on its own adds 6 and makes
  // it High with 20.
  s.pressure = s.drivers.empty() || w < 6 ? ScopePressure::Low
               : w < 15                   ? ScopePressure::Medium
               : w < 27                   ? ScopePressure::High
                                          : ScopePressure::Extreme;
  if (s.pressure == ScopePressure::High || s.pressure == ScopePressure::Extreme) {
    std::vector<std::string> protected_labels;
    // The first three primary verbs stand for the loop. Systems they drive are not offered as
    // cuts.
    for (std::size_t i = 0; i < c.primary_verbs.size() && i < 3; ++i) protected_labels.push_back(c.primary_verbs[i].label());
    const std::string loop_words = to_lower(join(protected_labels, ", "));
    for (const PlannedSystem& p : systems.systems) {
      if (p.priority == Priority::Core) continue;
      // Drivers are compared with verb labels as plain text, which works because concept_systems()
      // records the label of the verb as the driver.
      if (std::ranges::any_of(p.driven_by, [&](const std::string& d) {
            return std::ranges::find(protected_labels, d) != protected_labels.end();
          }))
        continue;
      // Only kinds on this list can be suggested as a cut, so a newly added system kind stays out
      // of the suggestions until it is listed.
      static constexpr SystemKind cuttable[] = {K::Quests,       K::NpcAi,   K::Bosses, K::Matchmaking, K::Rewards,
                                                K::Monetization, K::Trading, K::Pets,   K::Rebirth};
      if (std::ranges::find(cuttable, p.kind) == std::end(cuttable)) continue;
      s.cuts.push_back({p.label, fmt::format("The loop — {} — still works without it.", loop_words),
                        "After the first version"});
    }
    for (const ContentLine& l : content.lines) {
      if (l.burden == Burden::Low) continue;
      // Keeps the lower amount, but not less than two. Quests planned as 3 to 6 become "3 instead
      // of 6", and areas planned as 2 to 3 become "2 instead of 3". A boss line of 1 to 1 would
      // keep 2, which is not below 1, so no cut is made.
      const std::uint32_t keep = l.first_version.first >= 3 ? l.first_version.first : 2;
      if (keep < l.first_version.second)
        s.cuts.push_back({fmt::format("{} — {} instead of {}", l.label, keep, l.first_version.second),
                          "Content, not structure: the system is the same either way, and more can be added any time.",
                          "Add the rest once the loop is proven"});
    }
    // Systems were proposed before content, so they fill the five places first.
    if (s.cuts.size() > 5) s.cuts.resize(5);
  }
  switch (s.pressure) {
    case ScopePressure::Low: s.summary = "This is a size one person can finish."; break;
    case ScopePressure::Medium: s.summary = "Bigger than a weekend, still finishable."; break;
    case ScopePressure::High:
      // High needs a weight of at least 15, so at least one driver exists here.
      s.summary = fmt::format("Heavy, mostly because of {}. Some of it can wait.", to_lower(s.drivers[0].what));
      break;
    case ScopePressure::Extreme:
      s.summary = "This is more than a first version. Nothing here stops you, but it will take a long time before "
                  "anything is playable.";
      break;
  }
  return s;
}

// Five milestones form a chain, each naming the id of the one before it, so renaming an id means
// changing its successor too. Core systems go to the first, Important ones to the second, and the
// later list to the fourth.
DevelopmentRoadmap roadmap(const FirstPlayable& first, const GameSystemPlan& systems, const MvpScope& mvp) {
  std::vector<std::string> core, important;
  for (const PlannedSystem& s : systems.systems) {
    // The first milestone lists all Core systems, which can be more than the five at most that the
    // first playable picks; its goal, assets, screens and checks do come from there.
    if (s.priority == Priority::Core) core.emplace_back(plain_label(s.kind));
    if (s.priority == Priority::Important) important.emplace_back(plain_label(s.kind));
  }
  DevelopmentRoadmap r;
  r.milestones = {
      {"m1", "Playable core", first.summary, core, first.assets, first.ui, first.definition_of_done, {}},
      {"m2",
       "Progression",
       "The loop is worth repeating: the player can see themselves getting better.",
       important,
       {"The upgrade tiers the player is working towards"},
       {"Upgrade and shop screens"},
       {"A player reaches their first upgrade inside the pacing target",
        "Every upgrade visibly changes how the loop feels"},
       {"m1"}},
      {"m3",
       "Interface polish",
       "The game reads clearly, including on a phone.",
       {"Interface"},
       {"Icons and interface art"},
       {"Every screen reviewed at phone size"},
       {"No Doctor mobile or interface errors are open", "Every control is reachable with a thumb"},
       {"m2"}},
      {"m4",
       "Content",
       "More of what already works, rather than new kinds of thing.",
       mvp.later,
       {"Additional areas and items in the established style"},
       {},
       {"New content uses the systems that already exist"},
       {"m3"}},
      {"m5",
       "Release readiness",
       "Nothing known is broken, and what is unfinished is written down.",
       {},
       {},
       {},
       {"No open Doctor errors", "Every protected feature has passed a playtest",
        "The release readiness report has been read"},
       {"m4"}},
  };
  return r;
}

// Each band names the first verb that fits it, primary verbs before secondary. One verb may fill
// several bands: an Act verb from the lexicon that yields a resource serves both the micro and the
// small one.
RewardRhythm reward_rhythm(const GameConceptModel& c) {
  const std::vector<Verb> verbs = c.all_verbs();
  // The pointer leads into the local verb list, so it is only good until this function returns;
  // the bands store formatted text instead.
  const auto first = [&](auto pred) -> const Verb* {
    const auto it = std::ranges::find_if(verbs, pred);
    return it == verbs.end() ? nullptr : &*it;
  };
  RewardRhythm r;
  // Custom verbs may fill this band, while the three longer ones accept lexicon verbs only.
  if (const Verb* v = first([](const Verb& v) { return loop_role(v) == LoopRole::Act; }))
    r.micro = RewardBand{"Every action", fmt::format("{} confirms itself — sound, motion, a number moving.", v->label())};
  if (const Verb* v = first([](const Verb& v) {
        return !v.is_custom() && (v.effect() == Effect::Resource || v.effect() == Effect::Currency);
      }))
    r.small = RewardBand{"Every 30–90 seconds", fmt::format("{} produces something countable.", v->label())};
  if (const Verb* v = first([](const Verb& v) { return !v.is_custom() && loop_role(v) == LoopRole::Upgrade; }))
    r.medium = RewardBand{"Every 3–5 minutes", fmt::format("{} — something that lasts.", v->label())};
  if (const Verb* v = first([](const Verb& v) { return !v.is_custom() && loop_role(v) == LoopRole::Unlock; }))
    r.major = RewardBand{"Every 10 minutes and up", fmt::format("{} — somewhere or something new.", v->label())};
  // None filled means nothing pays back yet, one or two count as sparse, and three or four as
  // good.
  const int bands = int(r.micro.has_value()) + int(r.small.has_value()) + int(r.medium.has_value()) +
                    int(r.major.has_value());
  r.note = bands == 0   ? "Nothing in the idea pays the player back yet."
           : bands <= 2 ? "Sparse — long stretches where nothing good happens."
                        : "Something good happens at every scale a session has.";
  return r;
}

FirstMinutesPlan first_minutes(const CoreLoop& loop, const GameConceptModel& c) {
  const std::vector<Verb> verbs = c.all_verbs();
  const auto first = [&](auto pred) -> const Verb* {
    // Custom verbs are excluded in the search itself, so the tests below need not repeat it.
    const auto it = std::ranges::find_if(verbs, [&](const Verb& v) { return !v.is_custom() && pred(v); });
    return it == verbs.end() ? nullptr : &*it;
  };
  FirstMinutesPlan f;
  if (!loop.steps.empty())
    f.beats.push_back({"0–30 seconds", fmt::format("The player does the main thing once: {}.", first_step_lower(loop)),
                       "Nobody decides whether they like a game before doing the thing it is about."});
  // Wider than the small reward band: safety and standing count as a visible payoff too, so a plan
  // can have this beat without having that band.
  if (const Verb* v = first([](const Verb& v) {
        const Effect e = v.effect();
        return e == Effect::Resource || e == Effect::Currency || e == Effect::Safety || e == Effect::Standing;
      }))
    f.beats.push_back({"30–90 seconds",
                       fmt::format("It pays off: {} gives something the player can see.", to_lower(v->label())),
                       "An action that produces nothing visible reads as a bug."});
  if (const Verb* v = first([](const Verb& v) { return loop_role(v) == LoopRole::Upgrade; }))
    f.beats.push_back({"2–5 minutes", fmt::format("The first permanent thing: {}.", to_lower(v->label())),
                       "The first upgrade is what turns an activity into a game worth returning to."});
  if (const Verb* v = first([](const Verb& v) { return loop_role(v) == LoopRole::Unlock; }))
    f.beats.push_back({"5–10 minutes", fmt::format("Something opens up: {}.", to_lower(v->label())),
                       "By now the player needs to see that the game is bigger than what they have done."});
  // Three of the four possible beats are enough. A loop with steps whose verbs only pay off gives
  // two and is called thin.
  f.note = f.beats.size() >= 3 ? "Design targets for a new player's first session, not rules."
                               : "Thin — the idea does not yet have enough happening early to hold a new player.";
  return f;
}

// Runs independent checks on the finished parts, then puts warnings before notes and keeps four.
// The checks read counts from the plan, so they have to run after the parts they measure.
std::vector<DesignSuggestion> suggestions(const GameIntent& intent, const CoreLoop& loop, const GameSystemPlan& systems,
                                          const MvpScope& mvp, const FirstPlayable& first, const TimeToFun& pacing) {
  const std::size_t steps = loop.steps.size();
  const std::size_t c = count_core_or_important(systems);
  std::vector<DesignSuggestion> out;
  // Fills the record in its own field order, which differs from the order of these parameters, and
  // starts each suggestion as open.
  const auto add = [&](std::string id, Weight w, std::string headline, std::string why, std::string suggestion) {
    out.push_back({std::move(id), std::move(headline), std::move(why), std::move(suggestion), w, SuggestionStatus::Open});
  };
  // Three to six steps pass without a remark; two is reported as thin and seven as too many.
  if (steps < 3 || steps > 6)
    add("loop-shape", Weight::Warning,
        steps < 3 ? "The loop may be too thin to keep anyone playing."
                  : "The loop has more beats than a player will hold in their head.",
        fmt::format("It currently has {} steps.", steps),
        "Aim for three to five beats a player could recite after one session.");
  // This count includes movement, which scope() leaves out. With nine first-version systems,
  // movement among them, the suggestion appears here while scope() counts eight and adds no driver
  // for it.
  if (c > 8)
    add("mvp-width", Weight::Warning, "The first version is carrying a lot of systems.",
        fmt::format("{} systems are marked Core or Important.", c),
        "Move everything that is not load-bearing for the loop to Later. It can come back once the loop is fun.");
  if (first.systems.size() > 5 || first.ui.size() > 4)
    add("first-playable-size", Weight::Warning, "The first playable is closer to the whole game than to a slice.",
        fmt::format("{} systems and {} interface pieces before anything is playable.", first.systems.size(),
                    first.ui.size()),
        "Cut it back until one person can finish it in a sitting; everything else is the milestone after.");
  // 300 seconds itself still passes. The text shows whole minutes, so 330 seconds would read as 5.
  if (pacing.first_upgrade_seconds > 300)
    add("slow-first-upgrade", Weight::Warning, "Players may wait too long before their first upgrade.",
        fmt::format("The plan targets {} minutes before the first upgrade.", pacing.first_upgrade_seconds / 60),
        "Bring the first upgrade inside the first few minutes; it is the moment the loop proves itself.");
  if (!intent.unknowns.empty())
    add("open-unknowns", Weight::Note, "Some decisions are still open.", join(intent.unknowns, "; "),
        "Decide these before building starts, or accept the default and move on.");
  if (mvp.later.size() > 6)
    add("long-later-list", Weight::Note, "There is a lot waiting behind the first version.",
        fmt::format("{} ideas are parked for later.", mvp.later.size()),
        "That is fine, as long as none of them quietly moves forward before the loop works.");
  const bool any_later =
      std::ranges::any_of(systems.systems, [](const PlannedSystem& s) { return s.priority == Priority::Later; });
  if (steps >= 3 && steps <= 6 && !any_later && c <= 3)
    add("thin-plan", Weight::Note, "The plan is lean, which is a good place to start from.",
        fmt::format("{} systems in the first version.", c), "Build it, play it, and let what is missing announce itself.");
  // Sorting by 0 and 1 leaves warnings and notes each in the order they were checked. As the cut
  // to four comes after it, notes are dropped before any warning is.
  std::ranges::stable_sort(out, {}, [](const DesignSuggestion& d) { return d.weight == Weight::Warning ? 0 : 1; });
  if (out.size() > 4) out.resize(4);
  return out;
}

}  // namespace loopgen

}  // namespace zelvador::gameplan
