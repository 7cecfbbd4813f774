/*
 * Checks how a new scan's findings are merged into the stored ones, and how the result is ordered
 * and summed up. A finding is recognised by its fingerprint, made from rule id and affected
 * resources, so the helpers can build a stored finding and its rescan with equal fingerprints but
 * different ids, texts and times. The scan's scope decides whether a finding that is missing was
 * solved or just not looked for. Stored rows keep their positions in the result and new findings
 * follow them, and the changed positions refer to that order.
 */
#include "doctor/scan_fixture.hpp"
#include "support/clock.hpp"

namespace zelvador::doctor {
namespace {

constexpr const char* kThen = "2025-01-01T00:00:00.000Z";
// Has to equal the time FixedClock gives: a finding resolved because no fresh one came back is
// expected to carry this value, and then the clock is its one source.
constexpr const char* kNow = "2025-06-01T08:30:15.250Z";

// Builds a complete finding of rule version 1. Two calls with the same rule and resource give the
// same fingerprint whatever the id and status, which is how the tests produce both matches and
// duplicates.
DoctorFinding made(std::string_view rule_id, std::string_view resource, const std::string& id,
                   FindingStatus status = FindingStatus::Open) {
  DoctorFinding f;
  f.id = id;
  f.project_id = "p1";
  f.rule_id = rule_id;
  f.rule_version = 1;
  f.category = known_rule(rule_id).category;
  f.severity = DoctorSeverity::Warning;
  f.title = "title of " + std::string(resource);
  f.summary = "old summary";
  f.suggested_action = "old action";
  f.evidence = {Evidence::make(resource, "old")};
  f.affected_resources = {resource};
  // Has to come after affected_resources is filled, since the fingerprint is computed from it.
  f.fingerprint = fingerprint(rule_id, f.affected_resources);
  f.status = status;
  f.created_at = kThen;
  f.updated_at = kThen;
  return f;
}

// The same problem as a new scan builds it.
DoctorFinding again(const DoctorFinding& s) {
  // Going through made with the same rule and resource keeps the fingerprint equal. The fields set
  // below then differ from the stored ones, so a test can tell from which side a merged value
  // came.
  DoctorFinding n = made(s.rule_id, s.affected_resources[0], "new-" + s.id);
  n.severity = DoctorSeverity::Error;
  n.summary = "new summary";
  n.suggested_action = "new action";
  n.evidence = {Evidence::make(s.affected_resources[0], "new", 7)};
  n.title = "new title";
  n.created_at = kNow;
  n.updated_at = kNow;
  return n;
}

// The widest scope: all rules active, both scripts read and the other inputs present. A stored
// finding on S.A or S.B that a scan with this scope does not produce counts as gone. Tests narrow
// a copy of it to see what is then left alone.
ScanScope everything() {
  ScanScope s;
  for (const auto& r : RULES) s.active_rule_ids.emplace_back(r.id);
  s.script_paths = {"S.A", "S.B"};
  s.graph = s.gui = s.blueprint = true;
  return s;
}

TEST(MergeFindings, StateTable) {
  zelvador::test::FixedClock clock;
  using St = FindingStatus;
  struct Case {
    const char* name;
    St stored;
    bool produced;
    ScanScope scope;
    std::vector<std::string> suppressed;
    // From here on the expected result: the status, whether text, severity and evidence come from
    // the fresh finding, and the updated_at time.
    St status;
    bool refreshed;
    std::string updated;
  };
  // Two ways of not covering the stored finding: here its rule did not run, and in the next scope
  // its script S.A was not read. Either way its absence proves nothing, so it must stay open.
  ScanScope quick = everything();
  std::erase(quick.active_rule_ids, "ROBLOX_PERF_003");
  ScanScope other_script = everything();
  other_script.script_paths = {"S.B"};
  // In these cases updated_at moves when a finding is resolved or reopened. A refresh brings new
  // evidence and severity but leaves the time at kThen, and so does the change to suppressed.
  // Ignored and suppressed findings that are gone do not become resolved.
  const Case cases[] = {
      {"open, gone, covered: resolved", St::Open, false, everything(), {}, St::Resolved, false, kNow},
      {"open, gone, rule did not run: left", St::Open, false, quick, {}, St::Open, false, kThen},
      {"open, gone, its script not read: left", St::Open, false, other_script, {}, St::Open, false, kThen},
      {"ignored, gone: left", St::Ignored, false, everything(), {}, St::Ignored, false, kThen},
      {"suppressed, gone: left", St::Suppressed, false, everything(), {}, St::Suppressed, false, kThen},
      {"resolved, gone: left", St::Resolved, false, everything(), {}, St::Resolved, false, kThen},
      {"resolved, again: reopened", St::Resolved, true, everything(), {}, St::Open, true, kNow},
      {"open, again: refreshed", St::Open, true, everything(), {}, St::Open, true, kThen},
      {"ignored, again: stays ignored", St::Ignored, true, everything(), {}, St::Ignored, true, kThen},
      {"again with its rule suppressed", St::Open, true, everything(), {"ROBLOX_PERF_003"}, St::Suppressed, true,
       kThen},
  };
  for (const auto& c : cases) {
    DoctorFinding s = made("ROBLOX_PERF_003", "S.A", "id-1", c.stored);
    // A resolved row carries its time, so that the reopening case can show that the merge clears
    // it.
    if (c.stored == St::Resolved) s.resolved_at = kThen;
    std::vector<DoctorFinding> fresh;
    if (c.produced) fresh.push_back(again(s));
    auto merged = merge_findings({s}, fresh, c.suppressed, c.scope);
    ASSERT_EQ(merged.size(), 1u) << c.name;
    const DoctorFinding& m = merged[0];
    EXPECT_EQ(m.id, "id-1") << c.name;
    EXPECT_EQ(m.status, c.status) << c.name;
    EXPECT_EQ(m.updated_at, c.updated) << c.name;
    EXPECT_EQ(m.created_at, kThen) << c.name;
    EXPECT_EQ(m.title, "title of S.A") << c.name;  // the stored title stays
    EXPECT_EQ(m.summary, c.refreshed ? "new summary" : "old summary") << c.name;
    EXPECT_EQ(m.severity, c.refreshed ? DoctorSeverity::Error : DoctorSeverity::Warning) << c.name;
    EXPECT_EQ(m.evidence.at(0).detail, c.refreshed ? "new" : "old") << c.name;
    // Just a finding resolved by this merge gets the clock's time; one that was resolved before is
    // not checked here.
    if (c.status == St::Resolved && c.stored == St::Open) {
      EXPECT_EQ(m.resolved_at, kNow) << c.name;
    }
    if (c.status == St::Open && c.stored == St::Resolved) {
      EXPECT_FALSE(m.resolved_at) << c.name;
    }
  }
}

// The positions a scan saves: what differs from the stored row, new
// findings among them; a finding found again as stored is not written.
TEST(MergeFindings, ChangedNamesOnlyWhatDiffersFromTheStoredRows) {
  using St = FindingStatus;
  const DoctorFinding open = made("ROBLOX_PERF_003", "S.A", "id-1");
  // Differs from the stored row in id and times alone. The merge keeps the stored values of these,
  // so the result equals the row and needs no write.
  DoctorFinding same = open;
  same.id = "new-id-1";
  same.created_at = same.updated_at = kNow;
  const DoctorFinding ignored = made("ROBLOX_PERF_003", "S.B", "id-2", St::Ignored);
  const DoctorFinding gone = made("ROBLOX_PERF_002", "S.A", "id-3");
  const DoctorFinding fresh_one = made("ROBLOX_PERF_001", "S.A", "id-4");
  struct Case {
    const char* name;
    std::vector<DoctorFinding> stored, fresh;
    std::vector<std::string> suppressed;
    std::vector<std::size_t> changed;
  };
  // Positions index the merged list. In the fifth case position 0 is found again unchanged, 1 is
  // resolved and 2 is the new finding behind the two stored rows. A new finding that comes twice
  // yields one row and so one position.
  const Case cases[] = {
      {"found again as stored", {open}, {same}, {}, {}},
      {"found again with new evidence", {open}, {again(open)}, {}, {0}},
      {"an ignored one found again as stored", {ignored}, {ignored}, {}, {}},
      {"its rule suppressed since", {open}, {same}, {"ROBLOX_PERF_003"}, {0}},
      {"gone and resolved, then a new one", {open, gone}, {same, fresh_one}, {}, {1, 2}},
      {"a new one twice", {}, {fresh_one, fresh_one}, {}, {0}},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> changed;
    const auto merged = merge_findings(c.stored, c.fresh, c.suppressed, everything(), &changed);
    EXPECT_EQ(changed, c.changed) << c.name;
    // What is not named is the stored row as it was.
    for (std::size_t i = 0; i < c.stored.size(); ++i) {
      if (std::ranges::find(changed, i) != changed.end()) continue;
      // Comparing the written JSON checks all fields that are written at once, times and status
      // included.
      EXPECT_EQ(codec::write_json(merged[i]), codec::write_json(c.stored[i])) << c.name;
    }
  }
}

TEST(MergeFindings, ANewRuleVersionReplacesAllButIdAndCreation) {
  zelvador::test::FixedClock clock;
  DoctorFinding s = made("ROBLOX_PERF_003", "S.A", "id-1", FindingStatus::Ignored);
  s.note = "not now";
  DoctorFinding n = again(s);
  // The higher version is what makes the difference. At an equal version an ignored finding stays
  // ignored and keeps its title; here the user's status and note are dropped along with the old
  // text.
  n.rule_version = 2;
  auto merged = merge_findings({s}, {n}, {}, everything());
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].id, "id-1");
  EXPECT_EQ(merged[0].created_at, kThen);
  EXPECT_EQ(merged[0].status, FindingStatus::Open);
  EXPECT_FALSE(merged[0].note);
  EXPECT_EQ(merged[0].title, "new title");
  EXPECT_EQ(merged[0].rule_version, 2u);
}

TEST(MergeFindings, NewFingerprintsFollowInScannerOrderOnce) {
  DoctorFinding s = made("ROBLOX_PERF_003", "S.A", "id-1");
  DoctorFinding b1 = made("ROBLOX_PERF_003", "S.B", "b1");
  // Same rule and resource as b1, so the same fingerprint under another id; the first of the two
  // wins.
  DoctorFinding b2 = made("ROBLOX_PERF_003", "S.B", "b2");
  DoctorFinding c = made("ROBLOX_PERF_001", "S.A", "c");
  // The rescan of s stands between the new findings on purpose: it goes into position 0 and takes
  // no place among b1 and c.
  auto merged = merge_findings({s}, {b1, again(s), b2, c}, {}, everything());
  std::vector<std::string> ids;
  for (const auto& f : merged) ids.push_back(f.id.str());
  EXPECT_EQ(ids, (std::vector<std::string>{"id-1", "b1", "c"}));

  // A stored finding is refreshed from the first fresh one of its fingerprint.
  DoctorFinding first = again(s), second = again(s);
  first.summary = "first";
  second.summary = "second";
  merged = merge_findings({s}, {b1, first, second}, {}, everything());
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].id, "id-1");
  EXPECT_EQ(merged[0].summary, "first");
}

// Enough stored findings that they are matched on several threads: each
// merges as it does alone, and the changed positions are those, in order.
TEST(MergeFindings, ManyStoredMergeEachAsAlone) {
  // Merges are compared across separate calls below, so the time must stand still or the written
  // JSON could differ.
  zelvador::test::FixedClock clock;
  ScanScope scope = everything();
  std::vector<DoctorFinding> stored, fresh;
  // Forty findings of each kind: 0 found again as stored, 1 with new content, 2 under a new rule
  // version, 3 resolved and found again, 4 found again with its rule suppressed, 5 gone.
  for (int i = 0; i < 240; ++i) {
    const std::string resource = "S.X" + std::to_string(i);
    // Without its script in the scope, a finding of kind 5 would not be covered and would stay
    // open.
    scope.script_paths.push_back(resource);
    const int kind = i % 6;
    DoctorFinding s = made(kind == 4 ? "ROBLOX_PERF_001" : "ROBLOX_PERF_003", resource, "id-" + std::to_string(i),
                           kind == 3 ? FindingStatus::Resolved : FindingStatus::Open);
    if (kind == 3) s.resolved_at = kThen;
    // Has to be built before s is moved into stored further down.
    DoctorFinding n = kind == 0 || kind == 4 ? s : again(s);
    if (kind == 2) n.rule_version = 2;
    if (kind != 5) fresh.push_back(std::move(n));  // 5: gone, so resolved
    stored.push_back(std::move(s));
  }
  fresh.push_back(made("ROBLOX_PERF_002", "S.New", "new"));
  const std::vector<std::string> suppressed = {"ROBLOX_PERF_001"};
  std::vector<std::size_t> changed;
  const auto merged = merge_findings(stored, fresh, suppressed, scope, &changed);
  ASSERT_EQ(merged.size(), stored.size() + 1);
  std::vector<std::size_t> expected_changed;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    std::vector<std::size_t> alone_changed;
    // The whole fresh list is passed, so the findings that belong to other stored rows come out as
    // new ones behind position 0. Just position 0 is compared.
    const auto alone = merge_findings({stored[i]}, fresh, suppressed, scope, &alone_changed);
    EXPECT_EQ(codec::write_json(merged[i]), codec::write_json(alone.at(0))) << i;
    if (!alone_changed.empty() && alone_changed[0] == 0) expected_changed.push_back(i);
  }
  // All kinds but 0 change, which makes 200 stored positions, and the new finding follows at 240.
  expected_changed.push_back(stored.size());
  EXPECT_EQ(changed, expected_changed);
  EXPECT_EQ(merged.back().id, "new");
}

TEST(MergeFindings, CoverageOfEachInput) {
  ScanScope none;
  // With all rules active, a false answer can come from nothing but the missing input.
  for (const auto& r : RULES) none.active_rule_ids.emplace_back(r.id);
  struct Case {
    std::string rule;
    std::string resource;
    bool covered_without_input;
  };
  // Without graph, GUI snapshot, blueprint or sources only the assets stay whole.
  const Case cases[] = {{"ROBLOX_ASSET_001", "a1", true},        {"ROBLOX_UI_001", "G.L", false},
                        {"ROBLOX_ARCH_003", "S.A", false},        {"QUORVANE_CTX_001", "S.A", false},
                        {"ROBLOX_REMOTE_004", "R.X", false},      {"ROBLOX_INTENT_001", "G.L", false},
                        {"ROBLOX_RULES_001", "S.A", false},       {"ROBLOX_REMOTE_001", "S.A", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(none.covers(made(c.rule, c.resource, "x")), c.covered_without_input) << c.rule;
    // G.L, R.X and a1 are not among the script paths, yet they are covered: the path list matters
    // for rules that read scripts, the flags for others.
    EXPECT_TRUE(everything().covers(made(c.rule, c.resource, "x"))) << c.rule;
  }
}

TEST(DisplayOrder, OpenFirstThenSeverityRuleTitle) {
  using St = FindingStatus;
  auto f = [](std::string rule, DoctorSeverity s, St st, std::string id) {
    DoctorFinding x = made(rule, "S.A", id, st);
    x.severity = s;
    return x;
  };
  // The input order differs from the expected one, so a sort that did nothing would fail. Data and
  // arch share status, severity and title, which leaves the rule id to put arch first.
  std::vector<DoctorFinding> fs = {
      f("ROBLOX_ARCH_001", DoctorSeverity::Critical, St::Ignored, "ignored-critical"),
      f("ROBLOX_UI_002", DoctorSeverity::Info, St::Open, "open-info"),
      f("ROBLOX_DATA_002", DoctorSeverity::Warning, St::Open, "data"),
      f("ROBLOX_ARCH_003", DoctorSeverity::Warning, St::Open, "arch"),
      f("ROBLOX_REMOTE_001", DoctorSeverity::Error, St::Open, "error"),
      f("ROBLOX_PERF_001", DoctorSeverity::Critical, St::Open, "critical"),
      f("ROBLOX_PERF_002", DoctorSeverity::Error, St::Resolved, "resolved-error"),
      f("ROBLOX_PERF_003", DoctorSeverity::Error, St::Suppressed, "suppressed"),
  };
  std::vector<std::string> ids;
  for (const auto& x : display_order(fs)) ids.push_back(x.id.str());
  // The open info finding comes before the ignored critical one, as status outweighs severity, and
  // the suppressed finding is left out altogether.
  EXPECT_EQ(ids, (std::vector<std::string>{"critical", "error", "arch", "data", "open-info", "ignored-critical",
                                           "resolved-error"}));
}

TEST(ContextCoverageNote, FirstOpenUnreadFinding) {
  DoctorFinding resolved = made("QUORVANE_CTX_001", "S.A", "a", FindingStatus::Resolved);
  DoctorFinding ignored = made("QUORVANE_CTX_001", "S.B", "b", FindingStatus::Ignored);
  DoctorFinding open = made("QUORVANE_CTX_001", "S.C", "c");
  // Resolved and ignored findings give no note; an open one gives its title, even behind a
  // resolved one.
  EXPECT_TRUE(context_coverage_note(std::vector{resolved, ignored}).empty());
  EXPECT_EQ(context_coverage_note(std::vector{resolved, open}), std::vector<std::string>{"title of S.C"});
}

}  // namespace
}  // namespace zelvador::doctor
