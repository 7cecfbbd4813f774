// The test planner's rule set and the constructors every generated scenario
// goes through.
#include "testlab/planner.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "testlab/features.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::testlab {

namespace {

// Builds a feature's test plan from fixed rules and writes the Luau text that makes a game report
// watched values. build_plan scores the risk, collects scenarios and observation points in a
// Planning value, then sorts, caps and moves them into the plan. Steps and scenarios pass through
// new_step and new_scenario, which refuse blank text, so a template that cannot be built is left
// out instead of failing the plan. Observation points carry the key that links a step's assertion
// to the line the game prints.
constexpr std::size_t kStepText = 300;
constexpr std::size_t kKeptSteps = 10;
constexpr std::size_t kContextEntries = 12;
constexpr std::size_t kPreconditions = 6;
constexpr std::size_t kSnippetPoints = 12;
// Must match the prefix observe.cpp looks for and the one written out in
// instrumentation_snippet_text; if one changes alone, reported lines are ignored and assertions
// find no value.
constexpr std::string_view kTag = "[QUORVANE_TEST]";

bool has_assertion(const TestStep& s) { return !s.assertions.empty(); }

// Holds views of string literals, which lets the table below be constexpr; point_of makes the
// owning record from it.
struct KnownPoint {
  std::string_view key;
  std::string_view label;
};
constexpr KnownPoint kWalkSpeed{"Humanoid.WalkSpeed", "How fast the player moves"};
constexpr KnownPoint kStamina{"Stamina.Current", "How much stamina is left"};
constexpr KnownPoint kCoins{"PlayerData.Coins", "How much money the player has"};
constexpr KnownPoint kInventory{"Inventory.Count", "How many items the player is carrying"};
constexpr KnownPoint kBossPhase{"Boss.Phase", "Which phase the boss is in"};
constexpr KnownPoint kSaved{"PlayerData.Saved", "What the player keeps"};

ObservationPoint point_of(KnownPoint p) { return new_observation_point(p.key, p.label); }

bool is_one_of(FeatureType t, std::initializer_list<FeatureType> types) {
  return std::ranges::find(types, t) != types.end();
}

// The text ends up in the plan's rationale, where build_plan reads its first character, so no
// label may be empty.
std::string_view type_label(FeatureType t) {
  switch (t) {
    case FeatureType::Movement: return "Movement";
    case FeatureType::Interaction: return "Interaction";
    case FeatureType::Combat: return "Combat";
    case FeatureType::Inventory: return "Inventory";
    case FeatureType::Economy: return "Economy";
    case FeatureType::Progression: return "Progression";
    case FeatureType::Persistence: return "Saving";
    case FeatureType::Ui: return "Interface";
    case FeatureType::Ai: return "Behaviour";
    case FeatureType::StateMachine: return "Phases and rounds";
    case FeatureType::Monetization: return "Purchases";
    case FeatureType::Other: return "Other";
  }
  return "Other";
}

// Every template must build, else nothing: the happy path and the
// persistence scenario are all or none.
std::optional<std::vector<TestStep>> all_steps(std::span<const StepTemplate> templates) {
  // steps_from_templates silently skips what it cannot build, so a shorter result is the sign that
  // a step is missing.
  auto steps = steps_from_templates(templates);
  if (steps.size() != templates.size()) return std::nullopt;
  return steps;
}

// Gathers scenarios and points while build_plan runs. It keeps a reference to the input, so it
// must not outlive it. Both lists are in the order the rules ran until build_plan sorts them at
// the end.
struct Planning {
  const TestPlanInput& in;
  std::vector<TestScenario> scenarios;
  std::vector<ObservationPoint> points;

  const FeatureSpec& f() const { return in.feature; }

  // Turns a refusal by new_scenario into nothing, so the caller can skip that scenario and go on
  // with the plan.
  std::optional<TestScenario> scenario(std::string_view title, ScenarioKind kind, std::vector<TestStep> steps,
                                       std::string_view expected, ScenarioPriority priority) {
    auto s = new_scenario(f().id, f().name, title, kind, std::move(steps), expected);
    if (!s) return std::nullopt;
    s->priority = priority;
    return std::move(*s);
  }

  // More lenient than all_steps: the scenario keeps whichever steps could be built and is dropped
  // only when none could.
  void push(std::string_view title, ScenarioKind kind, std::span<const StepTemplate> templates,
            std::string_view expected, ScenarioPriority priority) {
    auto steps = steps_from_templates(templates);
    if (steps.empty()) return;
    if (auto s = scenario(title, kind, std::move(steps), expected, priority))
      scenarios.push_back(with_target_platform(std::move(*s), in.target));
  }
};

StepTemplate plain(std::string action, std::string expected) { return {std::move(action), std::move(expected), {}}; }
// The value is left out for kinds that compare with the baseline, such as Changed; Equal and
// StateTransition need it, or judge_assertion answers unknown.
StepTemplate watched(std::string action, std::string expected, const ObservationPoint& p, AssertionKind kind,
                     std::optional<std::string_view> value = std::nullopt) {
  return {std::move(action), std::move(expected), new_assertion(p, kind, value)};
}

}  // namespace

// ---- construction ------------------------------------------------------------

Result<TestStep> new_step(std::string_view action, std::string_view expected) {
  // Trimming comes before the empty check, so an action of blanks alone is refused too.
  auto a = trim_white_space(action);
  if (a.empty()) return fail(CoreError::invalid("a step with no action cannot be followed"));
  auto e = trim_white_space(expected);
  if (e.empty())
    return fail(CoreError::invalid(
        fmt::format("step '{}' does not say what should happen, so it cannot pass or fail", a)));
  // Each step gets a fresh id and starts without assertions; steps_from_templates attaches one
  // afterwards.
  return TestStep{util::new_uuid(), util::truncate_chars(a, kStepText), util::truncate_chars(e, kStepText), {}};
}

// Checks title, steps and expected result before it builds anything, so a failure returns no
// half-filled scenario. Priority, platform, context and preconditions are not set here; Planning
// and the with_ functions add them.
Result<TestScenario> new_scenario(std::string feature_id, std::string feature_name, std::string_view title,
                                  ScenarioKind kind, std::vector<TestStep> steps, std::string_view expected_result) {
  auto t = trim_white_space(title);
  if (t.empty()) return fail(CoreError::invalid("a scenario needs a title"));
  if (steps.empty())
    return fail(CoreError::invalid(
        fmt::format("scenario '{}' has no steps; a scenario nobody can follow is not a scenario", t)));
  auto e = trim_white_space(expected_result);
  if (e.empty())
    return fail(CoreError::invalid(
        fmt::format("scenario '{}' does not say what should happen, so it cannot pass or fail", t)));
  // The cut has to come before the automation level is decided. With twelve steps and the sole
  // assertion on the eleventh, ten steps remain, none reads evidence, and the scenario becomes
  // UserConfirmed.
  if (steps.size() > kKeptSteps) steps.resize(kKeptSteps);
  TestScenario s;
  // Decided over the steps kept: a scenario asks for Studio only when a
  // step it really runs reads evidence.
  s.automation_level =
      std::ranges::any_of(steps, has_assertion) ? AutomationLevel::StudioAssisted : AutomationLevel::UserConfirmed;
  s.id = util::new_uuid();
  s.feature_id = std::move(feature_id);
  s.feature_name = std::move(feature_name);
  s.title = util::truncate_chars(t, kStepText);
  s.kind = kind;
  s.steps = std::move(steps);
  s.expected_result = util::truncate_chars(e, kStepText);
  s.created_at = util::now_rfc3339();
  return s;
}

TestScenario with_required_context(TestScenario s, std::span<const std::string> context) {
  // Replaces any earlier context and keeps the first twelve entries in their given order; the min
  // keeps the end iterator inside a shorter span.
  s.required_context.assign(context.begin(), context.begin() + std::min(context.size(), kContextEntries));
  return s;
}

TestScenario with_target_platform(TestScenario s, std::string_view target) {
  s.target_platform = std::string(trim_white_space(target));
  return s;
}

TestScenario with_preconditions(TestScenario s, std::span<const std::string> preconditions) {
  s.preconditions = clean_list(preconditions, kStepText, kPreconditions);
  return s;
}

// Returns a double-quoted Luau literal, quotes included. Backslashes, quotes and control bytes are
// escaped, so the text can neither close the literal nor break its line.
std::string luau_string(std::string_view text) {
  std::string out = "\"";
  // Unsigned, because with a signed char the bytes of UTF-8 text would be negative, fall under
  // 0x20 and be escaped with absurd numbers. As it is, they are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Luau reads up to three decimal digits after the backslash, hence the padding: byte 1
        // followed by the character 2 becomes \0012, where \12 would mean a newline.
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\{:03}", static_cast<unsigned>(c));
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A line break would end the Luau comment the label sits in and leave the rest of the label as
// code. Each break becomes one space, so the length stays the same.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

// For the key PlayerData.Coins the instruction reads print("[QUORVANE_TEST] PlayerData.Coins = "
// .. tostring(value)). It carries the key uncut while the record keeps 80 characters; ingest_lines
// cuts the printed key to 80 as well, so the two still meet.
ObservationPoint new_observation_point(std::string_view key, std::string_view label) {
  auto k = trim_white_space(key);
  // The key goes into the user's game as a string literal, never as code.
  std::string how = fmt::format("print({} .. tostring(value))", luau_string(fmt::format("{} {} = ", kTag, k)));
  return {util::truncate_chars(k, 80), util::truncate_chars(trim_white_space(label), 120), std::move(how)};
}

RuntimeAssertion new_assertion(const ObservationPoint& point, AssertionKind kind,
                               std::optional<std::string_view> expected) {
  RuntimeAssertion a{point, kind, std::nullopt};
  // An absent expected value stays absent and is not turned into empty text; claim_text and
  // judge_assertion treat the two differently.
  if (expected) a.expected = util::truncate_chars(trim_white_space(*expected), 120);
  return a;
}

// Keeps the template order and skips a template whose action or expected text is blank. The result
// may therefore be shorter than the input, or empty, and callers have to check for that.
std::vector<TestStep> steps_from_templates(std::span<const StepTemplate> templates) {
  std::vector<TestStep> steps;
  for (const auto& t : templates) {
    auto step = new_step(t.action, t.expected);
    if (!step) continue;
    if (t.assertion) step->assertions.push_back(*t.assertion);
    steps.push_back(std::move(*step));
  }
  return steps;
}

// ---- planning ------------------------------------------------------------------

bool changed_recently(const FeatureSpec& feature, std::span<const std::string> changed) {
  // Paths must match a resource exactly; a changed parent folder does not count. With no changed
  // paths the answer is false.
  const auto resources = feature_resources(feature);
  return std::ranges::any_of(
      changed, [&](const std::string& path) { return std::ranges::find(resources, path) != resources.end(); });
}

// Adds up the weights of the factors that apply. An economy feature with nothing else set gets 3 +
// 2 = 5; if one of its systems mentions saving it reaches 8, and a recent change on top makes 11.
RiskAssessment assess_risk(const FeatureSpec& f, bool recent) {
  using enum FeatureType;
  const auto t = f.feature_type;
  RiskAssessment risk;
  // The condition decides only whether the factor is stored; the texts are built either way, so
  // they must be valid even when it is false.
  auto add = [&](bool when, std::string what, std::string detail, std::uint32_t weight) {
    if (when) risk.factors.push_back({std::move(what), std::move(detail), weight});
  };
  // Besides the type, a system name containing "saving" in any letter case is enough, such as
  // "AutoSaving".
  const bool saving = t == Persistence || std::ranges::any_of(f.affected_systems, [](const std::string& s) {
                        return to_lower(s).find("saving") != std::string::npos;
                      });
  add(is_one_of(t, {Combat, Economy, StateMachine, Monetization}), "Players affect each other",
      "The server has to arbitrate, so every case has a client half and a server half.", 3);
  add(saving, "Keeps state between sessions", "A persistence bug is the kind a player notices by losing something.",
      3);
  add(is_one_of(t, {Combat, Inventory, Economy, Progression, Persistence, Monetization}),
      "The player could profit from it going wrong", "Anything a client can ask for, a client can ask for wrongly.", 2);
  // Three dependencies are needed for this factor; two add nothing.
  add(f.dependencies.size() > 2, "Several dependencies",
      fmt::format("{} other things have to be right first.", f.dependencies.size()), 2);
  add(f.is_protected, "Protected", "Marked as something that must not break, so a regression here is expensive.", 2);
  add(recent, "Changed recently", "The most likely place for a new bug is the code that just moved.", 3);
  add(f.affected_ui.size() > 1, "Several screens", fmt::format("{} interface surfaces depend on it.", f.affected_ui.size()),
      1);
  add(t == StateMachine, "Has states and transitions", "State machines fail between the states, not in them.", 2);
  add(f.importance == Importance::Critical, "Critical to the project",
      "Getting this wrong costs players something they cannot get back.", 2);
  for (const auto& factor : risk.factors) risk.score += factor.weight;
  // The stable sort puts heavier factors first and leaves equal weights in the order of the calls
  // above, so the same feature gives the same list.
  std::ranges::stable_sort(risk.factors, std::ranges::greater{}, &RiskFactor::weight);
  return risk;
}

// Runs in a fixed order: risk, happy path, rules by feature type, authority, persistence and
// interface flow, then sorting, capping and the rationale. The rules only append to the Planning
// value, so a new rule belongs before the sort.
TestPlan build_plan(const TestPlanInput& in) {
  using enum FeatureType;
  using K = AssertionKind;
  using P = ScenarioPriority;
  const FeatureSpec& f = in.feature;
  const auto t = f.feature_type;
  const bool recent = changed_recently(f, in.changed);
  TestPlan plan;
  plan.feature_id = f.id;
  plan.feature_name = f.name;
  plan.risk = assess_risk(f, recent);
  const auto score = plan.risk.score;
  // These bounds and the ones for cap are the same and must move together: a score of 3 is low
  // with up to 4 scenarios, 4 to 8 is medium with up to 8, and 9 or more is high with up to 15.
  plan.risk_level = score <= 3 ? TestRiskLevel::Low : score <= 8 ? TestRiskLevel::Medium : TestRiskLevel::High;
  const std::size_t cap = score <= 3 ? 4 : score <= 8 ? 8 : 15;

  // Lowercased because it continues a sentence: "Buy A Sword" becomes "A player can buy a sword
  // without anything going wrong". A blank goal falls back to the feature's name.
  const std::string goal = to_lower(trim_white_space(f.player_goal));
  const std::string happy = goal.empty() ? fmt::format("{} works, without anything going wrong", f.name)
                                         : fmt::format("A player can {} without anything going wrong", goal);
  const std::string subject = goal.empty() ? to_lower(f.name) : goal;
  // The feature's own first contract wins over the game plan's first one; with neither, a general
  // phrase keeps the step readable.
  const std::string remote = !f.contracts.empty()        ? f.contracts.front()
                             : !in.plan_contracts.empty() ? in.plan_contracts.front()
                                                          : std::string("the remote this feature uses");
  // The first listed screen, or the feature itself when it is an interface with no screen listed.
  // Otherwise it stays empty and no interface flow is planned.
  std::optional<std::string> surface;
  if (!f.affected_ui.empty())
    surface = f.affected_ui.front();
  else if (t == Ui)
    surface = f.name;

  Planning p{in, {}, {}};

  // The happy path.
  {
    std::vector<StepTemplate> steps;
    P priority = P::Normal;
    // Returns a copy of the point, which matters because later pushes to p.points may move its
    // elements.
    auto watch = [&](KnownPoint known) {
      p.points.push_back(point_of(known));
      return p.points.back();
    };
    if (t == Movement) {
      auto pt = watch(kWalkSpeed);
      steps = {plain("Spawn and move normally", "You move at the usual speed"),
               watched("Use " + to_lower(f.name), "The movement changes noticeably", pt, K::Changed),
               plain("Stop using it", "Movement returns to normal")};
    } else if (t == Economy) {
      auto pt = watch(kCoins);
      priority = P::Critical;
      steps = {plain("Spawn into the place", "You are in the world and can move"),
               watched("Earn enough to afford one thing", "The balance goes up by the amount you earned", pt,
                       K::Changed),
               watched("Spend it", "The balance goes down by exactly the price", pt, K::Changed)};
    } else if (t == Inventory) {
      auto pt = watch(kInventory);
      priority = P::High;
      steps = {plain("Spawn with an empty inventory", "You are carrying nothing"),
               watched("Pick one thing up", "The count goes up by one", pt, K::Changed),
               plain("Check what you are carrying", "The interface shows the thing you picked up")};
    } else if (t == StateMachine) {
      auto pt = watch(kBossPhase);
      priority = P::High;
      steps = {plain("Start the encounter", "It begins in its first state"),
               watched("Reach the first threshold", "It moves to the next state and the interface shows it", pt,
                       K::Changed),
               plain("Finish it", "It resolves once, and stays resolved")};
    } else {
      // Trimmed first, so a behaviour of blanks gets the general sentence; new_step would refuse
      // the blank text and all_steps would then drop the whole happy path.
      auto behaviour = std::string(trim_white_space(f.expected_behavior));
      steps = {plain("Spawn into the place", "You are in the world and can move"),
               plain(fmt::format("Use {} the way a player would", subject),
                     behaviour.empty() ? "It does what the player expects" : behaviour),
               plain("Do it again", "It behaves the same way the second time")};
    }
    // The scenario is built directly instead of through push, which would accept a partial list of
    // steps.
    if (auto built = all_steps(steps))
      if (auto s = p.scenario(fmt::format("{}: the ordinary case", f.name), ScenarioKind::HappyPath,
                              std::move(*built), happy, priority))
        p.scenarios.push_back(with_required_context(with_target_platform(std::move(*s), in.target),
                                                    f.affected_scripts));
  }

  // The scenarios of particular types.
  if (t == Movement) {
    auto stamina = point_of(kStamina);
    p.points.push_back(stamina);
    const StepTemplate limit[] = {
        watched("Use it until the resource is empty", "The action stops, and the interface shows why", stamina,
                K::Equal, "0"),
        plain("Try to keep using it at zero", "Nothing happens, and the player is not stuck"),
        watched("Wait without using it", "The resource comes back on its own", stamina, K::Changed)};
    p.push("The limiting resource runs out", ScenarioKind::EdgeCase, limit, "Running out is a limit, not a bug",
           P::High);
    const StepTemplate respawn[] = {
        plain("Use the feature, then die or reset", "You respawn"),
        plain("Check the state after respawning", "It has returned to its starting value, not the one you left it at")};
    p.push("Respawning resets the state", ScenarioKind::EdgeCase, respawn, "A respawn is a clean start", P::Normal);
  } else if (t == Inventory) {
    const StepTemplate full[] = {
        plain("Fill the inventory to its limit", "It is visibly full"),
        plain("Try to pick up one more", "It refuses clearly, and the item is still there to collect later")};
    p.push("The inventory is full", ScenarioKind::EdgeCase, full,
           "A full inventory refuses politely rather than silently eating the item", P::High);
  } else if (t == Economy) {
    auto coins = point_of(kCoins);
    // The same point may be pushed by several rules; an economy feature adds its coins here, in
    // the happy path and in the persistence scenario. The duplicates are removed near the end.
    p.points.push_back(coins);
    const StepTemplate broke[] = {
        plain("Get your balance below the price of something", "You cannot afford it"),
        watched("Try to buy it anyway", "Nothing is granted, nothing is deducted, and you are told why", coins,
                K::Unchanged)};
    p.push("Buying without enough money", ScenarioKind::FailurePath, broke, "A refused purchase changes nothing at all",
           P::Critical);
  } else if (t == StateMachine) {
    // The expected "1->2" is what split_transition takes apart: the step passes when the baseline
    // is 1 and the current value is 2.
    auto phase = point_of(kBossPhase);
    p.points.push_back(phase);
    const StepTemplate threshold[] = {
        plain("Bring it exactly to the threshold", "It is at the boundary value"),
        watched("Cross the threshold", "It moves to the next state exactly once", phase, K::StateTransition, "1->2"),
        plain("Check the interface", "It shows the state the game is actually in")};
    p.push("The threshold transition", ScenarioKind::EdgeCase, threshold,
           "Transitions happen at the stated threshold, once", P::High);
  } else if (t == Monetization) {
    const StepTemplate cancel[] = {plain("Start a purchase", "The Roblox prompt appears"),
                                   plain("Cancel it", "Nothing is granted and nothing is charged")};
    p.push("A cancelled purchase", ScenarioKind::FailurePath, cancel, "Cancelling costs nothing and grants nothing",
           P::Critical);
  }

  // Server authority.
  if (is_one_of(t, {Combat, Inventory, Economy, Progression, Persistence, Monetization})) {
    // None of these steps carries an assertion, so new_scenario marks the scenario as confirmed by
    // the user. The feature's contracts go along as its context.
    const StepTemplate authority[] = {
        plain(fmt::format("Trigger the action through {} as normal", remote),
              "It works, and the server's value is the one that changed"),
        plain("Trigger it repeatedly, as fast as the interface allows",
              "The result is the same as doing it once at a time — nothing is granted twice"),
        plain("Trigger it when the conditions are not met", "The server refuses and the state does not move")};
    if (auto s = p.scenario("The server decides, not the client", ScenarioKind::Authority,
                            steps_from_templates(authority),
                            "The server validates every request rather than trusting the client", P::Critical))
      p.scenarios.push_back(with_required_context(std::move(*s), f.contracts));
  }

  // Persistence. The rejoin is judged against the value marked before it,
  // so it says what the step says: the value did not move.
  if (is_one_of(t, {Inventory, Economy, Progression, Persistence})) {
    // Inventory and economy features reuse the point of their happy path, so the tester has one
    // value to report; progression and persistence features use the saved-data point.
    auto kept = point_of(t == Inventory ? kInventory : t == Economy ? kCoins : kSaved);
    p.points.push_back(kept);
    const StepTemplate steps[] = {
        watched("Earn or change something worth keeping", "The value moves, and you can see the new value", kept,
                K::Changed),
        plain("Leave the place", "You are back in Studio, not in the game"),
        watched("Rejoin", "The value is what it was when you left, not what it starts at", kept, K::Unchanged)};
    const std::string precondition[] = {
        "Use a test place or a test profile — do not test failure modes against real player data"};
    // All or none matters here, since a rejoin without the leaving step before it would prove
    // nothing about saved data.
    if (auto built = all_steps(steps))
      if (auto s = p.scenario("It survives leaving and rejoining", ScenarioKind::Persistence, std::move(*built),
                              "What the player earned is still there next time", P::Critical))
        p.scenarios.push_back(with_preconditions(std::move(*s), precondition));
  }

  // The interface flow.
  if (surface) {
    std::vector<StepTemplate> steps = {
        plain("Open " + *surface, "It appears, and nothing behind it is stuck"),
        plain("Select something in it", "The selection is visibly the one you made"),
        plain("Act on the selection", "Something happens, and you can tell it happened"),
        plain("Close " + *surface, "It closes and control returns to the game")};
    // An exact match on the target adds a fifth step; any other text leaves the four above.
    if (in.target == "mobile")
      steps.push_back(plain("Do all of that with a thumb on a phone-sized window",
                            "Every control can be hit without zooming, and nothing is under your hand"));
    if (auto s = p.scenario(*surface + ": open, use, close", ScenarioKind::UiFlow, steps_from_templates(steps),
                            "The player can complete the flow without getting stuck", P::Normal))
      p.scenarios.push_back(with_target_platform(std::move(*s), in.target));
  }

  // False sorts before true, so the happy path leads; the rest follow by the enum order of
  // priority and then of kind, with ties left as the rules added them. This has to precede the
  // cut, which drops from the tail.
  std::ranges::stable_sort(p.scenarios, {}, [](const TestScenario& s) {
    return std::tuple(s.kind != ScenarioKind::HappyPath, s.priority, s.kind);
  });
  if (p.scenarios.size() > cap) p.scenarios.resize(cap);

  // unique removes only neighbours, so equal keys must be brought together first. The stable sort
  // means the point added first is the one kept.
  std::ranges::stable_sort(p.points, {}, &ObservationPoint::key);
  auto dup = std::ranges::unique(p.points, {}, &ObservationPoint::key);
  p.points.erase(dup.begin(), dup.end());

  // Counted after the cut and before the scenarios are moved out below, so the rationale agrees
  // with what the plan holds.
  const auto n = p.scenarios.size();
  const std::string_view level = plan.risk_level == TestRiskLevel::Low      ? "Low risk"
                                 : plan.risk_level == TestRiskLevel::Medium ? "Medium risk"
                                                                           : "High risk";
  const std::string kind = util::ascii_lower(type_label(t));
  // Every label starts with a letter; those of a vowel take "an" ("an economy feature").
  const bool vowel = std::string_view("aeiou").contains(kind.front());
  // An economy feature with score 5 and four scenarios reads "Medium risk — 4 scenarios for an
  // economy feature."; a recent change adds its clause before the full stop.
  plan.rationale = fmt::format("{} — {} scenario{} for {} {} feature{}.", level, n, n == 1 ? "" : "s",
                               vowel ? "an" : "a", kind, recent ? ", which changed recently" : "");
  plan.scenarios = std::move(p.scenarios);
  plan.observation_points = std::move(p.points);
  return plan;
}

// ---- the snippet ----------------------------------------------------------------

std::vector<ObservationPoint> watched_points(std::span<const TestScenario> scenarios, std::string_view feature_id) {
  std::vector<ObservationPoint> points;
  for (const auto& s : scenarios) {
    // The span may mix scenarios of several features; those of others are skipped so their keys
    // stay out of this snippet.
    if (s.feature_id != feature_id) continue;
    for (const auto& step : s.steps)
      for (const auto& a : step.assertions) points.push_back(a.point);
  }
  // Sorting by key makes the result independent of scenario order, apart from the label: when one
  // key has two, the first one met is kept.
  std::ranges::stable_sort(points, {}, &ObservationPoint::key);
  auto dup = std::ranges::unique(points, {}, &ObservationPoint::key);
  points.erase(dup.begin(), dup.end());
  return points;
}

// Writes a report function followed by one call per point, for at most twelve points; with none,
// just the header and the function remain. The <value> mark is for the user to replace with the
// expression to watch. The printed form, tag, key, equals sign and value, is the one ingest_lines
// parses.
std::string instrumentation_snippet_text(std::span<const ObservationPoint> points) {
  std::string out =
      "-- Quorvane test instrumentation. Test-only: remove or guard before shipping.\n"
      "-- Nothing here sends data anywhere; it prints to Output, which you can read yourself.\n"
      "local QUORVANE_TEST = true -- set false to disable every line below\n"
      "\n"
      "local function report(key, value)\n"
      "\tif not QUORVANE_TEST then return end\n"
      "\tprint(\"[QUORVANE_TEST] \" .. key .. \" = \" .. tostring(value))\n"
      "end\n"
      "\n";
  // Keys become string literals and labels stay on their comment line, so
  // a stored text can never turn into code in the user's game.
  for (const auto& p : points.first(std::min(points.size(), kSnippetPoints)))
    out += fmt::format("-- {}\nreport({}, <value>)\n\n", one_line(p.label), luau_string(p.key));
  return out;
}

}  // namespace zelvador::testlab
