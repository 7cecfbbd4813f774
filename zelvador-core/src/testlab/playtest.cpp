// The playtest case catalogue.
#include "testlab/playtest.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "text.hpp"
#include "util.hpp"

namespace zelvador::testlab {

namespace {

// Turns feature names into manual test cases and tracks how a session of them went. A name is
// matched against a fixed keyword table, and the cases built from it pass through one checked
// constructor, which assigns the id and creation time. The first error abandons the whole list. A
// session takes over the finished cases; record_case then marks them one at a time, and
// finish_playtest derives the verdict from their statuses. Nothing here changes after start-up
// except the objects passed in, so callers keep the returned values themselves.
constexpr std::size_t kCaseNotesChars = 600;

// Holds views of string literals, which live as long as the program; text built at run time would
// dangle here.
struct CaseTemplate {
  std::string_view title;
  std::vector<std::string_view> steps;
  std::string_view expected;
};

// Keywords must be lower case, because they are searched for in a lowered name.
struct CaseGroup {
  std::vector<std::string_view> keywords;
  std::vector<CaseTemplate> templates;
};

// Group order decides between matches: "Boss item drop" contains both "boss" and "item" and gets
// the combat cases, since that group comes first. The table is built on the first call and kept,
// so pointers into it stay valid.
const std::vector<CaseGroup>& case_groups() {
  static const std::vector<CaseGroup> groups{
      {{"sprint", "stamina", "movement"},
       {{"Start sprinting", {"Hold the sprint input."}, "Movement speed increases."},
        {"Hold until stamina is empty", {"Keep sprinting without stopping."},
         "Sprinting stops on its own when stamina runs out."},
        {"Release", {"Let go of the sprint input.", "Wait."}, "Stamina regenerates."},
        {"Respawn", {"Reset the character.", "Check stamina."}, "Stamina is back to full and sprinting works again."}}},
      {{"combat", "damage", "boss"},
       {{"Deal damage", {"Attack a target once."}, "The target loses the expected health."},
        {"Defeat the target", {"Keep attacking until its health reaches zero."},
         "The target dies once, and the reward is given once."},
        {"Phase change", {"Bring the boss to half health."},
         "The boss changes phase exactly once, at the intended threshold."},
        {"Death and respawn", {"Let the character die.", "Respawn.", "Attack again."},
         "Combat still works after respawning."}}},
      {{"inventory", "item", "shop"},
       {{"Pick something up", {"Collect an item."}, "It appears in the inventory once."},
        {"Use it", {"Use the item from the inventory."}, "Its effect happens and the count drops."},
        {"Rejoin", {"Leave the experience.", "Rejoin."}, "The inventory is exactly as it was left."},
        {"Full inventory", {"Fill the inventory.", "Try to collect one more."},
         "The extra item is refused clearly, not lost silently."}}},
      {{"save", "data", "persist"},
       {{"Save on leave", {"Change something.", "Leave the experience."}, "The change is kept."},
        {"Rejoin quickly", {"Rejoin immediately after leaving."},
         "The saved state loads, with nothing lost or duplicated."},
        {"Two sessions", {"Join from two places if possible."},
         "The save does not end up written by both at once."}}},
  };
  return groups;
}

// The first keyword found, group by group, picks the one group used.
const CaseGroup* group_for(std::string_view lowered) {
  // Keywords match anywhere in the name, even inside a word: "Database" matches "data".
  for (const auto& group : case_groups())
    for (const auto keyword : group.keywords)
      if (lowered.find(keyword) != std::string_view::npos) return &group;
  // Null is a normal outcome; the caller then adds only the general cases.
  return nullptr;
}

}  // namespace

// Steps are checked only for an empty list; their texts are kept as given. Status and notes stay
// at the record's defaults until record_case sets them.
Result<PlaytestCase> new_playtest_case(std::string_view feature, std::string_view title,
                                       std::vector<std::string> steps, std::string_view expected_result) {
  const auto trimmed_title = trim_white_space(title);
  if (trimmed_title.empty()) return fail(CoreError::invalid("a test case needs a title"));
  if (steps.empty())
    return fail(
        CoreError::invalid(fmt::format("test case '{}' has no steps; a case nobody can follow is not a case", title)));
  const auto expected = trim_white_space(expected_result);
  if (expected.empty())
    return fail(CoreError::invalid(
        fmt::format("test case '{}' does not say what should happen, so it cannot pass or fail", title)));
  PlaytestCase c;
  c.id = util::new_uuid();
  c.feature = std::string(trim_white_space(feature));
  c.title = std::string(trimmed_title);
  c.steps = std::move(steps);
  c.expected_result = std::string(expected);
  c.created_at = util::now_rfc3339();
  return c;
}

// "Sprint" on "mobile" gives six cases: four from the movement group, first use and touch screen.
// A name without a keyword, on another target, gives one.
Result<std::vector<PlaytestCase>> default_playtest_cases(std::string_view feature_name, std::string_view target) {
  const std::string name(trim_white_space(feature_name));
  // Checked here because the feature name is put in front of every title: a blank one would still
  // give the non-empty title ": first use after joining" and pass the title check.
  if (name.empty()) return fail(CoreError::invalid("name the feature to test"));
  std::vector<PlaytestCase> cases;
  auto add = [&](std::string title, std::vector<std::string> steps, std::string_view expected) -> Result<void> {
    auto c = new_playtest_case(name, title, std::move(steps), expected);
    if (!c) return fail(c.error());
    cases.push_back(std::move(*c));
    return {};
  };
  if (const auto* group = group_for(to_lower(name)))
    for (const auto& t : group->templates)
      if (auto added = add(fmt::format("{}: {}", name, t.title), {t.steps.begin(), t.steps.end()}, t.expected);
          !added)
        return fail(added.error());
  if (auto added = add(fmt::format("{}: first use after joining", name),
                       {"Join the experience.", fmt::format("Use {} straight away.", name)},
                       "It works on the first try, with no error in the Output window.");
      !added)
    return fail(added.error());
  // The comparison is exact, so "Mobile" adds no touch case.
  if (target == "mobile")
    if (auto added = add(fmt::format("{}: on a touch screen", name),
                         {"Switch Studio to a phone device in the emulator.",
                          fmt::format("Use {} with touch only.", name)},
                         "Every control needed is visible, reachable and large enough to tap.");
        !added)
      return fail(added.error());
  return cases;
}

// One blank name fails the whole plan. A name given twice gets its cases twice, with separate ids.
Result<std::vector<PlaytestCase>> playtest_cases_for(std::span<const std::string> features, std::string_view target) {
  std::vector<PlaytestCase> plan;
  for (const auto& name : features) {
    auto cases = default_playtest_cases(name, target);
    if (!cases) return fail(cases.error());
    std::ranges::move(*cases, std::back_inserter(plan));
  }
  // Each accepted name yields at least the first-use case, so the plan is empty only when no names
  // were given.
  if (plan.empty()) return fail(CoreError::invalid("choose at least one feature to test"));
  return plan;
}

// The end time and result are filled in later by finish_playtest. The features are stored without
// being compared with the cases.
Result<PlaytestSession> new_playtest_session(std::string_view project_id, std::string_view target,
                                             std::vector<std::string> features, std::vector<PlaytestCase> cases) {
  if (cases.empty()) return fail(CoreError::invalid("a playtest session needs at least one case"));
  PlaytestSession s;
  s.id = util::new_uuid();
  s.project_id = std::string(project_id);
  s.started_at = util::now_rfc3339();
  s.target = std::string(target);
  s.features = std::move(features);
  s.cases = std::move(cases);
  return s;
}

// Each call replaces the earlier record entirely: changing just the status with no notes erases
// the old ones. Notes of only white space are stored as an empty text, not cleared.
void record_case(PlaytestCase& c, CaseStatus status, const std::optional<std::string>& notes) {
  c.status = status;
  if (notes)
    c.notes = util::truncate_chars(trim_white_space(*notes), kCaseNotesChars);
  else
    c.notes.reset();
  // Going back to not run drops the old completion time; recording any other status again renews
  // it.
  if (status == CaseStatus::NotRun)
    c.completed_at.reset();
  else
    c.completed_at = util::now_rfc3339();
}

// Failure is tested first, so one failed case outweighs others not yet run. One passed and one
// blocked case give all passed; an empty list gives incomplete.
PlaytestResult playtest_result(std::span<const PlaytestCase> cases) {
  const auto any = [&](CaseStatus status) { return std::ranges::find(cases, status, &PlaytestCase::status) != cases.end(); };
  if (any(CaseStatus::Fail)) return PlaytestResult::Failures;
  // Blocked and skipped cases prove nothing: without a pass the session
  // cannot vouch for the features it covered.
  if (any(CaseStatus::NotRun) || !any(CaseStatus::Pass)) return PlaytestResult::Incomplete;
  return PlaytestResult::AllPassed;
}

// The result is a snapshot: cases recorded afterwards don't change it until this is called again,
// which also moves the end time.
void finish_playtest(PlaytestSession& session) {
  session.ended_at = util::now_rfc3339();
  session.result = playtest_result(session.cases);
}

}  // namespace zelvador::testlab
