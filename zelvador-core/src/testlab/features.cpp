// Feature creation and the validation state a finished session leaves.
#include "testlab/features.hpp"

#include <algorithm>
#include <array>

#include "text.hpp"
#include "util.hpp"

namespace zelvador::testlab {

namespace {

// Applies to names, player goals, list entries and done lines; descriptions and expected behaviour
// get the longer limit below.
constexpr std::size_t kShortText = 300;
constexpr std::size_t kLongText = 1000;
// Counted for each list separately and after blank entries are dropped, so a feature can hold 24
// scripts and 24 assets.
constexpr std::size_t kListItems = 24;
constexpr std::size_t kDoneLines = 12;

// The views point at string literals, which live as long as the program, so the result can be
// passed around freely. There is no default case: a type without a branch of its own falls through
// to the empty list and starts with no type-specific done lines.
std::vector<std::string_view> type_statements(FeatureType type) {
  switch (type) {
    case FeatureType::Movement:
      return {"The input is detected", "The movement change is visible to the player",
              "The limiting resource, if any, decreases while it is used",
              "The limit actually stops the action when it runs out", "Respawning resets the state"};
    case FeatureType::Interaction:
    case FeatureType::Ai:
    case FeatureType::Other:
      return {"The action does what the player expects", "The result is visible immediately"};
    case FeatureType::Combat:
      return {"Damage is applied by the server", "A defeated target resolves once, not repeatedly",
              "The client cannot award itself a hit"};
    case FeatureType::Inventory:
      return {"Picking something up increases the count", "The player can see how full they are",
              "A full inventory refuses politely rather than silently dropping the item",
              "The server owns the contents, not the client"};
    case FeatureType::Economy:
      return {"Earning increases the balance by the right amount", "Spending decreases it by the right amount",
              "Spending more than the balance is refused, with feedback", "The server decides every balance change"};
    case FeatureType::Progression:
      return {"The upgrade applies immediately and visibly", "The cost is taken exactly once",
              "Progress survives leaving and rejoining"};
    case FeatureType::Persistence:
      return {"State is written when it changes", "Leaving and rejoining restores what the player had",
              "A failed write is handled rather than silently lost"};
    case FeatureType::Ui:
      return {"It opens and closes", "What the player needs to know is readable without scrolling",
              "Every control can be hit with a thumb"};
    case FeatureType::StateMachine:
      return {"Each transition happens at the stated threshold",
              "The state cannot go backwards unless it is meant to", "The interface shows the current state"};
    case FeatureType::Monetization:
      return {"The purchase grants exactly what was bought", "A cancelled purchase grants nothing and charges nothing",
              "A repeated receipt does not grant twice"};
  }
  return {};
}

// Blocked and skipped scenarios do not count as open, since they are not waiting for a run in
// progress.
bool is_open(ScenarioStatus s) { return s == ScenarioStatus::NotRun || s == ScenarioStatus::Running; }

}  // namespace

// Trimming comes first, so surrounding white space does not use up the character limit.
std::string clean_text(std::string_view text, std::size_t max_chars) {
  return util::truncate_chars(trim_white_space(text), max_chars);
}

// The limit is tested against what was kept, not what was read: with `keep` at 2, the items " ",
// "a", "b", "c" give "a" and "b".
std::vector<std::string> clean_list(std::span<const std::string> items, std::size_t max_chars, std::size_t keep) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (out.size() == keep) break;
    auto cleaned = clean_text(item, max_chars);
    if (!cleaned.empty()) out.push_back(std::move(cleaned));
  }
  return out;
}

// These exact words matter: default_definition_of_done compares the target with "mobile" to decide
// on the touch line.
std::string target_text(bool mobile) { return mobile ? "mobile" : "pc"; }

// The default branch covers the remaining types, so a newly added type is Normal until it is
// listed here.
Importance default_importance(FeatureType type) {
  switch (type) {
    case FeatureType::Combat:
    case FeatureType::Inventory:
    case FeatureType::Economy:
      return Importance::Important;
    case FeatureType::Persistence:
    case FeatureType::Monetization:
      return Importance::Critical;
    default:
      return Importance::Normal;
  }
}

// A line starts unsatisfied and without an evidence scenario; derive_feature_states fills in both
// once a passing scenario proves the statement.
Result<DoneItem> new_done_item(std::string_view statement) {
  auto trimmed = trim_white_space(statement);
  if (trimmed.empty()) return fail(CoreError::invalid("a definition-of-done line with no statement cannot be checked"));
  return DoneItem{util::new_uuid(), util::truncate_chars(trimmed, kShortText), false, std::nullopt};
}

// The touch line is added after the type's own lines. Movement on mobile gets 5 + 1 = 6 lines, and
// Combat gets its 3 on either target.
FeatureDefinitionOfDone default_definition_of_done(FeatureType type, std::string_view target) {
  auto statements = type_statements(type);
  if (target == "mobile" &&
      (type == FeatureType::Movement || type == FeatureType::Interaction || type == FeatureType::Ui))
    statements.push_back("It works with touch controls on a phone");
  // Cutting from the end means the touch line would be the first to go if a type's list ever
  // reached the limit.
  if (statements.size() > kDoneLines) statements.resize(kDoneLines);
  FeatureDefinitionOfDone done;
  for (auto s : statements)
    if (auto item = new_done_item(s)) done.items.push_back(std::move(*item));
  return done;
}

// Builds the record without storing it. The blank-name check runs on the trimmed name, so a name
// of spaces is refused before an id is made.
Result<FeatureSpec> new_feature(std::string_view project_id, const FeatureSpecInput& input, std::string_view target) {
  if (trim_white_space(input.name).empty()) return fail(CoreError::invalid("a feature needs a name"));
  FeatureSpec f;
  // One clock reading serves both stamps, so a new feature has equal creation and update times.
  f.created_at = util::now_rfc3339();
  f.updated_at = f.created_at;
  f.id = util::new_uuid();
  f.project_id = std::string(project_id);
  f.name = clean_text(input.name, kShortText);
  f.description = clean_text(input.description, kLongText);
  f.feature_type = input.feature_type;
  f.player_goal = clean_text(input.player_goal, kShortText);
  f.expected_behavior = clean_text(input.expected_behavior, kLongText);
  auto list = [](const std::vector<std::string>& items) { return clean_list(items, kShortText, kListItems); };
  f.entry_conditions = list(input.entry_conditions);
  f.success_conditions = list(input.success_conditions);
  f.failure_conditions = list(input.failure_conditions);
  f.affected_systems = list(input.affected_systems);
  f.affected_scripts = list(input.affected_scripts);
  f.affected_ui = list(input.affected_ui);
  f.affected_assets = list(input.affected_assets);
  f.contracts = list(input.contracts);
  f.dependencies = list(input.dependencies);
  f.is_protected = input.is_protected;
  // An importance given in the input wins, even when it is lower than the default for the type.
  f.importance = input.importance.value_or(default_importance(input.feature_type));
  f.definition_of_done = default_definition_of_done(input.feature_type, target);
  f.state = ValidationState::Unvalidated;
  return f;
}

// The pointers lead into `f` itself, so the feature must outlive the array and its lists must not
// be replaced meanwhile. Passing a temporary would leave them dangling once the full expression
// ends.
std::array<const std::vector<std::string>*, 4> resource_lists(const FeatureSpec& f) {
  return {&f.affected_scripts, &f.affected_ui, &f.affected_assets, &f.contracts};
}

// Lists are joined without removing duplicates: a name that is both a script and a contract
// appears twice.
std::vector<std::string> feature_resources(const FeatureSpec& f) {
  std::vector<std::string> out;
  for (const auto* list : resource_lists(f)) out.insert(out.end(), list->begin(), list->end());
  return out;
}

// A failing or partial state leaves the last validation time and change set alone, so they keep
// pointing at the latest pass.
void set_validation_state(FeatureSpec& f, ValidationState state, const std::optional<std::string>& changeset_id) {
  f.state = state;
  f.stale_reason.reset();
  const auto now = util::now_rfc3339();
  if (state == ValidationState::Pass || state == ValidationState::PassWithWarnings) {
    f.last_validated_at = now;
    f.last_validated_changeset = changeset_id;
  }
  f.updated_at = now;
}

// Works on copies and leaves the input as it is; the caller stores what comes back. Features
// without scenarios are left out. A feature that gets past both skips below is returned with a new
// update time, even if its state comes out the same.
std::vector<FeatureSpec> derive_feature_states(std::span<const FeatureSpec> features,
                                               std::span<const TestScenario> scenarios,
                                               const std::optional<std::string>& changeset_id) {
  std::vector<FeatureSpec> written;
  for (const auto& feature : features) {
    std::vector<const TestScenario*> own;
    for (const auto& s : scenarios)
      if (s.feature_id == feature.id) own.push_back(&s);
    if (own.empty()) continue;
    // One failure outweighs everything else. Two passed and one running give Partial; one passed
    // and one skipped give Pass, because a skipped scenario is not open.
    std::size_t failed = 0, passed = 0, open = 0;
    for (const auto* s : own) {
      failed += s->status == ScenarioStatus::Fail;
      passed += s->status == ScenarioStatus::Pass;
      open += is_open(s->status);
    }
    // Nothing passed is no pass: blocked and skipped scenarios alone leave
    // the feature unvalidated.
    ValidationState next = failed > 0                 ? ValidationState::Fail
                           : passed > 0 && open == 0  ? ValidationState::Pass
                           : passed > 0               ? ValidationState::Partial
                                                      : ValidationState::Unvalidated;
    // A stale feature stays stale while none of its scenarios has been run
    // again, and while nothing was decided (all blocked or skipped).
    const bool undecided = open == own.size() || (failed == 0 && passed == 0 && open == 0);
    // Once one scenario has passed or failed, a stale feature goes on and takes the new state, and
    // set_validation_state clears its stale reason.
    if (feature.state == ValidationState::Stale && undecided) continue;
    FeatureSpec f = feature;
    // Proof is by exact text: a scenario's `proves` must hold the statement word for word, so
    // rewording one side breaks the link. The first passing match becomes the evidence. A line
    // with no match keeps the mark it already had.
    for (auto& line : f.definition_of_done.items) {
      auto proof = std::ranges::find_if(own, [&](const TestScenario* s) {
        return s->status == ScenarioStatus::Pass && std::ranges::find(s->proves, line.statement) != s->proves.end();
      });
      if (proof != own.end()) {
        line.satisfied = true;
        line.evidence_scenario_id = (*proof)->id;
      }
    }
    set_validation_state(f, next, changeset_id);
    written.push_back(std::move(f));
  }
  return written;
}

}  // namespace zelvador::testlab
