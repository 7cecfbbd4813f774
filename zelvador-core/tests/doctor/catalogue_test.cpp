/*
 * Checks the fixed table of Doctor rules, how a scan picks rules from it, and how findings are
 * summed up into a health state. Selection narrows the table by category, by whether script
 * sources are available and by scan mode, and suppressed ids are then taken out of what is left.
 * The summary tests feed hand-made findings to summarize, so they depend on no rule actually
 * firing. Several expected counts follow from the size of the table and must change with it when a
 * rule is added.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/codec.hpp"
#include "doctor/doctor.hpp"
#include "support/clock.hpp"

namespace zelvador {
namespace {

using doctor::Category;
using doctor::DoctorFinding;
using doctor::DoctorSeverity;
using doctor::FindingStatus;
using doctor::HealthState;
using doctor::RULES;
using doctor::ScanMode;

TEST(RuleCatalogue, HoldsTwentyNineRulesFifteenReadingSource) {
  EXPECT_EQ(RULES.front().id, "ROBLOX_REMOTE_001");
  EXPECT_EQ(RULES.back().id, "QUORVANE_CTX_003");
  EXPECT_EQ(std::ranges::count(RULES, doctor::RuleInput::ScriptSource, &doctor::DoctorRule::input), 15);
  for (const auto& r : RULES) {
    // Compares addresses: the lookup must return the entry in RULES itself, not a copy. It also
    // proves the ids unique, because of two entries sharing an id, one would get the other's
    // address back.
    EXPECT_EQ(doctor::rule(r.id), &r);
    EXPECT_EQ(r.version, 1u);
  }
}

// Ids are compared without trimming or folding case, and an unknown id gives null, so callers have
// to test the pointer.
TEST(RuleCatalogue, LookupIsExact) {
  EXPECT_EQ(doctor::rule("roblox_remote_001"), nullptr);
  EXPECT_EQ(doctor::rule("ROBLOX_REMOTE_001 "), nullptr);
  EXPECT_NE(doctor::rule("ROBLOX_PERF_003"), nullptr);
}

TEST(RuleCatalogue, InfoMarksOnlyTheSuppressedRule) {
  // An id that names no rule may stand in the list and has no effect on the others.
  const std::vector<std::string> suppressed = {"ROBLOX_PERF_003", "NOT_A_RULE"};
  const auto* perf = doctor::rule("ROBLOX_PERF_003");
  auto info = doctor::rule_info(*perf, suppressed);
  EXPECT_TRUE(info.suppressed);
  EXPECT_TRUE(info.needs_source);
  EXPECT_FALSE(doctor::rule_info(*doctor::rule("ROBLOX_UI_001"), suppressed).suppressed);
  // Compares the whole text, so renaming a key or changing the order of fields fails here.
  EXPECT_EQ(codec::write_json(doctor::rule_info(*doctor::rule("ROBLOX_ARCH_003"), {})),
            R"({"id":"ROBLOX_ARCH_003","category":"dependencies","severityDefault":"warning",)"
            R"("description":"Modules require each other in a cycle.",)"
            R"("whyItMatters":"A require cycle can return a half-initialised module, which fails in ways that look )"
            R"(unrelated to the cycle.","version":1,"needsSource":false,"suppressed":false})");
}

std::vector<std::string> ids(const std::vector<const doctor::DoctorRule*>& rules) {
  std::vector<std::string> out;
  for (const auto* r : rules) out.emplace_back(r->id);
  return out;
}

TEST(RuleSelection, ModeSourcesAndCategories) {
  struct Case {
    const char* name;
    std::vector<Category> categories;
    bool sources;
    ScanMode mode;
    std::size_t count;
  };
  // Of 29 rules 15 read source, which leaves 14 when sources are absent or the mode is Quick, even
  // if sources are available. An empty category list means no filter. Mobile has three rules, one
  // of them reading source, so Quick leaves two.
  const Case cases[] = {
      {"quick with sources runs no source rule", {}, true, ScanMode::Quick, 14},
      {"full without sources runs no source rule", {}, false, ScanMode::Full, 14},
      {"full with sources runs all", {}, true, ScanMode::Full, 29},
      {"targeted ui_ux with sources", {Category::UiUx}, true, ScanMode::Targeted, 2},
      {"mobile with sources includes MOBILE_001", {Category::Mobile}, true, ScanMode::Full, 3},
      {"mobile quick leaves MOBILE_001 out", {Category::Mobile}, true, ScanMode::Quick, 2},
      {"a category no rule carries", {Category::Memory}, true, ScanMode::Full, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(doctor::scan::applicable_rules(RULES, c.categories, c.sources, c.mode).size(), c.count) << c.name;
  auto ui = doctor::scan::applicable_rules(RULES, std::vector{Category::UiUx}, true, ScanMode::Targeted);
  // The chosen rules keep the order of the catalogue.
  EXPECT_EQ(ids(ui), (std::vector<std::string>{"ROBLOX_UI_001", "ROBLOX_UI_002"}));
}

TEST(RuleSelection, SuppressedIdsLeaveTheActiveList) {
  auto applicable = doctor::scan::applicable_rules(RULES, {}, false, ScanMode::Quick);
  auto active = doctor::scan::active_rule_ids(applicable, std::vector<std::string>{"ROBLOX_UI_001", "NOPE"});
  // 14 rules apply in Quick mode and one of them is suppressed, leaving 13; "NOPE" matches nothing
  // and removes nothing.
  EXPECT_EQ(active.size(), 13u);
  EXPECT_EQ(std::ranges::count(active, "ROBLOX_UI_001"), 0);
}

// Sets just the fields that the summary tests vary. It skips build_finding, so the result has no
// title, evidence or fingerprint.
DoctorFinding finding(DoctorSeverity severity, Category category, FindingStatus status = FindingStatus::Open) {
  DoctorFinding f;
  f.severity = severity;
  f.category = category;
  f.status = status;
  return f;
}

TEST(HealthSummary, StateRules) {
  using S = DoctorSeverity;
  using C = Category;
  struct Case {
    const char* name;
    std::vector<DoctorFinding> findings;
    std::uint64_t known, analysed;
    std::vector<std::string> gaps;
    HealthState state;
  };
  // Known scripts with none analysed give IncompleteAnalysis even beside an error. Otherwise
  // counted findings decide before gaps do: a warning with a gap is NeedsAttention, while a gap
  // with nothing, or with infos alone, is IncompleteAnalysis. Context findings and those not open
  // leave the state Healthy.
  const Case cases[] = {
      {"nothing at all", {}, 0, 0, {}, HealthState::Healthy},
      {"warning and critical", {finding(S::Warning, C::Performance), finding(S::Critical, C::Security)}, 0, 0, {},
       HealthState::HighRisk},
      {"only infos", {finding(S::Info, C::UiUx), finding(S::Info, C::Assets)}, 0, 0, {}, HealthState::Healthy},
      {"one gap and nothing counted", {}, 0, 0, {"gap"}, HealthState::IncompleteAnalysis},
      {"infos and a gap", {finding(S::Info, C::UiUx)}, 0, 0, {"gap"}, HealthState::IncompleteAnalysis},
      {"known but none analysed beats errors", {finding(S::Error, C::Security)}, 10, 0, {},
       HealthState::IncompleteAnalysis},
      {"a warning with a gap", {finding(S::Warning, C::UiUx)}, 0, 0, {"gap"}, HealthState::NeedsAttention},
      {"context findings are not counted", {finding(S::Error, C::ContextHealth)}, 0, 0, {}, HealthState::Healthy},
      {"ignored, resolved, suppressed are not counted",
       {finding(S::Critical, C::Security, FindingStatus::Ignored),
        finding(S::Error, C::Security, FindingStatus::Resolved),
        finding(S::Warning, C::Security, FindingStatus::Suppressed)},
       0, 0, {}, HealthState::Healthy},
  };
  for (const auto& c : cases)
    EXPECT_EQ(doctor::summarize("p", ScanMode::Full, c.findings, c.known, c.analysed, c.gaps).state, c.state)
        << c.name;
}

TEST(HealthSummary, CountsByCategoryInCategoryOrder) {
  // Has to exist before summarize runs, since scannedAt is taken from it without the clock being
  // passed in.
  test::FixedClock clock;
  // The critical finding is counted under errors, so errors is 1. The ContextHealth error adds to
  // no total and gets no category entry. Mobile is given first but written after security, which
  // shows that the category order does not come from the input.
  std::vector<DoctorFinding> findings = {
      finding(DoctorSeverity::Warning, Category::Mobile), finding(DoctorSeverity::Critical, Category::Security),
      finding(DoctorSeverity::Info, Category::Mobile), finding(DoctorSeverity::Error, Category::ContextHealth)};
  auto h = doctor::summarize("p1", ScanMode::Targeted, findings, 3, 2, {"g"});
  EXPECT_EQ(codec::write_json(h),
            R"({"projectId":"p1","state":"high_risk","mode":"targeted","errors":1,"warnings":1,"infos":1,)"
            R"("categories":[{"category":"security","label":"Security","errors":1,"warnings":0,"infos":0},)"
            R"({"category":"mobile","label":"Mobile","errors":0,"warnings":1,"infos":1}],)"
            R"("scriptsKnown":3,"scriptsAnalyzed":2,"coverageGaps":["g"],"scannedAt":"2025-06-01T08:30:15.250Z",)"
            R"("scriptsFromSync":0})");
}

}  // namespace
}  // namespace zelvador
