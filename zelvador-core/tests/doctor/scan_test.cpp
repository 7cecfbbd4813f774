#include "doctor/scan_fixture.hpp"

namespace zelvador::doctor {
namespace {

TEST(ScanFramework, CoverageNotesInOrder) {
  struct Case {
    const char* name;
    ScanMode mode;
    std::vector<ScanScript> scripts;
    std::vector<std::string> suppressed;
    std::vector<Category> categories;
    std::vector<std::string> notes;
  };
  const std::string quick =
      "Quick scan: 15 rules that need script source did not run. Run a Full scan to include them.";
  const std::string no_source = "No script source was available, so security, performance and data rules did not run.";
  const std::string no_gui = "No GUI snapshot, so UI and mobile layout rules did not run.";
  const std::string no_assets = "No Asset Bank records for this project, so asset budget rules did not run.";
  const std::vector<ScanScript> one = {{"S", "Script", "print(1)"}};
  const Case cases[] = {
      {"quick, even with sources", ScanMode::Quick, one, {}, {}, {quick, no_gui, no_assets}},
      {"full without sources", ScanMode::Full, {}, {}, {}, {no_source, no_gui, no_assets}},
      {"targeted without sources", ScanMode::Targeted, {}, {}, {}, {no_source, no_gui, no_assets}},
      {"suppressions counted", ScanMode::Full, one, {"A", "B"}, {},
       {no_gui, no_assets, "2 rule(s) are suppressed for this project."}},
      {"no rule of the category", ScanMode::Full, one, {}, {Category::Memory},
       {no_gui, no_assets, "No rules matched the requested categories."}},
  };
  for (const auto& c : cases) {
    auto in = test::scripts_input(c.scripts);
    in.mode = c.mode;
    in.suppressed_rule_ids = c.suppressed;
    in.categories = c.categories;
    auto out = scan::run(in);
    EXPECT_EQ(out.health.coverage_gaps, c.notes) << c.name;
    EXPECT_EQ(out.health.state, HealthState::IncompleteAnalysis) << c.name;
  }
}

TEST(ScanFramework, UnreadScriptsNoteAndCounts) {
  bridge::ProjectGraph g;
  g.nodes["A"] = bridge::GraphNode{"A", "A", "Script", "00", true, {}, false, {}};
  g.nodes["B"] = bridge::GraphNode{"B", "B", "Script", std::nullopt, false, {}, false, {}};
  auto in = test::scripts_input({});
  in.graph = g;
  auto out = scan::run(in);
  EXPECT_EQ(out.health.coverage_gaps.at(1), "1 of 2 known scripts have not been read.");
  EXPECT_EQ(out.health.scripts_known, 2u);
  EXPECT_EQ(out.health.scripts_analyzed, 1u);

  auto without = scan::run(test::scripts_input({{"X", "Script", ""}, {"Y", "Script", ""}}));
  EXPECT_EQ(without.health.scripts_known, 0u);
  EXPECT_EQ(without.health.scripts_analyzed, 2u);
}

TEST(ScanFramework, QuickScanRunsNoSourceRuleAndTargetedIsFull) {
  const std::vector<ScanScript> loop = {{"ServerScriptService.S", "Script", "while true do\nend"}};
  auto in = test::scripts_input(loop);
  in.mode = ScanMode::Quick;
  EXPECT_TRUE(scan::run(in).findings.empty());
  in.mode = ScanMode::Targeted;
  EXPECT_EQ(test::rule_ids(scan::run(in)), std::vector<std::string>{"ROBLOX_PERF_003"});
  in.categories = {Category::UiUx};
  EXPECT_TRUE(scan::run(in).findings.empty());
}

TEST(ScanFramework, SameInputSameOutput) {
  auto in = test::fixture_input("remotes");
  auto a = scan::run(in);
  auto b = scan::run(in);
  ASSERT_EQ(a.findings.size(), b.findings.size());
  for (std::size_t i = 0; i < a.findings.size(); ++i) EXPECT_EQ(a.findings[i].fingerprint, b.findings[i].fingerprint);
  EXPECT_EQ(a.remotes, b.remotes);
}

TEST(ScanFramework, PathsAndSides) {
  EXPECT_EQ(scan::short_path("StarterGui.Shop.ShopClient"), "Shop.ShopClient");
  EXPECT_EQ(scan::short_path("Main"), "Main");
  EXPECT_EQ(scan::short_path("A.B"), "A.B");
  EXPECT_EQ(scan::script_side("Script", "StarterGui.X"), ScriptSide::Client);
  EXPECT_EQ(scan::script_side("Script", "ServerScriptService.X"), ScriptSide::Server);
  EXPECT_EQ(scan::script_side("LocalScript", "ServerScriptService.X"), ScriptSide::Client);
  EXPECT_EQ(scan::script_side("ModuleScript", "StarterGui.X"), ScriptSide::Either);
}

DoctorFinding finding(DoctorSeverity s, std::string rule, std::string title) {
  DoctorFinding f;
  f.severity = s;
  f.rule_id = std::move(rule);
  f.title = std::move(title);
  return f;
}

TEST(ScanFramework, SortBySeverityRuleAndTitle) {
  using S = DoctorSeverity;
  std::vector<DoctorFinding> fs = {finding(S::Info, "A", "t"), finding(S::Warning, "ROBLOX_DATA_002", "t"),
                                   finding(S::Warning, "ROBLOX_ARCH_003", "b"),
                                   finding(S::Warning, "ROBLOX_ARCH_003", "a"), finding(S::Critical, "Z", "z"),
                                   finding(S::Warning, "ROBLOX_ARCH_003", "ab")};
  scan::sort_findings(fs);
  std::vector<std::string> order;
  for (const auto& f : fs) order.push_back(f.rule_id + "/" + f.title);
  EXPECT_EQ(order, (std::vector<std::string>{"Z/z", "ROBLOX_ARCH_003/a", "ROBLOX_ARCH_003/ab", "ROBLOX_ARCH_003/b",
                                             "ROBLOX_DATA_002/t", "A/t"}));
}

// Rules interleaved in arrival, one rule at two severities, equal titles:
// the order is the stable sort's, ties keeping their arrival.
TEST(ScanFramework, SortKeepsArrivalOrderOfEqualFindings) {
  using S = DoctorSeverity;
  const S severities[] = {S::Warning, S::Error, S::Warning, S::Info};
  const char* rules[] = {"ROBLOX_REMOTE_002", "ROBLOX_PERF_001", "ROBLOX_REMOTE_003"};
  const char* titles[] = {"In S10", "In S2", "In S1", "In S2", "In S\xC3\xA9", "In S"};
  std::vector<DoctorFinding> fs;
  for (int i = 0; i < 97; ++i) {
    fs.push_back(finding(severities[(i * 7) % 4], rules[(i * 5) % 3], titles[(i * 11) % 6]));
    fs.back().id = std::to_string(i);
  }
  auto expected = fs;
  std::ranges::stable_sort(expected, [](const DoctorFinding& a, const DoctorFinding& b) {
    if (a.severity != b.severity) return a.severity > b.severity;
    if (a.rule_id != b.rule_id) return a.rule_id < b.rule_id;
    return a.title < b.title;
  });
  // The same findings handed over as lists read one after another, cut at
  // different places (one list, empty lists, one finding a list).
  for (const std::vector<std::size_t>& cuts : {std::vector<std::size_t>{}, {0, 0, 40, 97}, {1, 2, 3, 50, 96}}) {
    std::vector<std::vector<DoctorFinding>> lists(1);
    for (std::size_t i = 0, c = 0; i < fs.size(); ++i) {
      for (; c < cuts.size() && cuts[c] == i; ++c) lists.emplace_back();
      lists.back().push_back(fs[i]);
    }
    EXPECT_EQ(scan::sorted_findings(std::move(lists)), expected) << cuts.size() << " cuts";
  }
  scan::sort_findings(fs);
  EXPECT_EQ(fs, expected);
}

// One rule's titles alike for a long wording and then differing by a byte
// far on, by a zero byte, by ending early, or not at all, in groups large
// enough to be sorted in pieces and merged: the order is still the titles'
// bytes, ties keeping their arrival.
TEST(ScanFramework, SortOrdersTitlesByEveryBytePastTheirSharedWording) {
  using namespace std::string_literals;
  const std::string wording = "Potential trust boundary issue in ServerScriptService.Systems.S";
  const std::string tails[] = {"1",         "10",        "1\0"s,      "1\0\0"s,  "12345678",  "123456789",
                               "12345679",  "1234567\0"s, "\xC3\xA9", "",          "9",         "2",
                               "123456780", "1234567",   "\x01",      "\xFF\xFF"};
  for (const std::size_t count : {std::size_t{40}, std::size_t{7000}}) {
    std::vector<DoctorFinding> fs;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& tail = tails[(i * 7) % std::size(tails)];
      const char* rule = i % 3 == 0 ? "ROBLOX_REMOTE_001" : i % 2 == 0 ? "ROBLOX_REMOTE_003" : "ROBLOX_REMOTE_005";
      const std::string title = i % 3 == 0 || i % 4 == 0 ? wording + tail : wording.substr(0, 20) + tail;
      fs.push_back(finding(DoctorSeverity::Warning, rule, title));
      fs.back().id = std::to_string(i);
    }
    auto expected = fs;
    std::ranges::stable_sort(expected, [](const DoctorFinding& a, const DoctorFinding& b) {
      if (a.rule_id != b.rule_id) return a.rule_id < b.rule_id;
      return a.title < b.title;
    });
    std::vector<std::vector<DoctorFinding>> lists(1);
    lists.back().assign(fs.begin(), fs.begin() + static_cast<std::ptrdiff_t>(count / 2));
    lists.emplace_back(fs.begin() + static_cast<std::ptrdiff_t>(count / 2), fs.end());
    EXPECT_EQ(scan::sorted_findings(std::move(lists)), expected) << count;
  }
}

}  // namespace
}  // namespace zelvador::doctor
