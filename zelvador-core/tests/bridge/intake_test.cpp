// The snapshot intake over the wire: the request ids the heartbeats repeat
// until their report, the limits with their exact answers, the cached
// sources and their freshness, the GUI tree the bridge keeps, runtime logs.
#include <gtest/gtest.h>

#include "bridge/running_bridge.hpp"
#include "compiler.hpp"
#include "util.hpp"
#include "support/studio_items.hpp"

namespace zelvador::bridge {
namespace {

using test::studio_items::listed;
using test::studio_items::script;

// Built from the innermost node outwards: chain(3) starts with L3, wraps it in L2, then in L1, and
// returns L1. The depth therefore equals `levels`, with one node on each level.
Json chain(std::size_t levels, const std::string& cls = "Folder") {
  Json node{{"name", "L" + std::to_string(levels)}, {"className", cls}};
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (std::size_t i = 1; i < levels; ++i)
    node = Json{{"name", "L" + std::to_string(levels - i)}, {"className", cls}, {"children", Json::array({node})}};
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  return node;
}

// Siblings without children, so a report of these can break the node limit but not the depth
// limit.
Json flat(std::size_t n) {
  Json roots = Json::array();
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (std::size_t i = 0; i < n; ++i) roots.push_back({{"name", "N" + std::to_string(i)}, {"className", "Part"}});
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  return roots;
}

// The tests share one exchange: the bridge is asked for a snapshot, the next heartbeat's reply
// carries the request id, and the plugin reports under that id. Each test makes its own plugin
// because some depend on its version.
class Snapshots : public RunningBridge {
 protected:
  FakeStudioPlugin with_plugin(const std::string& version = "0.22.0") {
    FakeStudioPlugin p(port_);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns one.
    EXPECT_EQ(p.handshake(code_, Json{{"pluginVersion", version}}).status, 200);
    return p;
  }
  // The reply goes unchanged into the answer_ helpers, which report under the request id it holds.
  // A reply kept from an earlier beat thus serves to send an outdated id.
  Json beat(FakeStudioPlugin& p) {
    auto r = p.heartbeat();
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.json();
  }
  // Selects two module scripts and reads their sources.
  void load_sources(FakeStudioPlugin& p) {
    // Both scripts are selected before their sources are asked for, since cached sources last only
    // while their scripts stay selected. A failed ASSERT leaves this helper but not the calling
    // test.
    ASSERT_EQ(p.selection({{"items",
                            {listed("A", "ModuleScript", "ReplicatedStorage.A"),
                             listed("B", "ModuleScript", "ReplicatedStorage.B")}}})
                  .status,
              200);
    ASSERT_TRUE(bridge_->request_script_source());
    // One source ends in a newline and the other does not, which the line counts in the freshness
    // test rely on.
    const auto r = p.answer_script_source(beat(p), {script("A", "ReplicatedStorage.A", "return 1\n"),
                                                    script("B", "ReplicatedStorage.B", "return 2")});
    ASSERT_EQ(r.status, 200) << r.body;
  }
};

TEST_F(Snapshots, EachRequestIdIsRepeatedUntilItsReportAndAnOlderIdIsRefused) {
  FakeStudioPlugin p = with_plugin();
  EXPECT_FALSE(bridge_->hierarchy());
  ASSERT_TRUE(bridge_->request_hierarchy());
  EXPECT_TRUE(bridge_->status().hierarchy_pending);
  const Json first = beat(p);
  ASSERT_TRUE(first["hierarchyRequestId"].is_string());
  // Reading the id in a heartbeat does not use it up; it is repeated until a report settles the
  // request.
  EXPECT_EQ(beat(p)["hierarchyRequestId"], first["hierarchyRequestId"]);

  // A second request replaces the pending one under a new id, so a report for the first is a
  // conflict and stores nothing.
  ASSERT_TRUE(bridge_->request_hierarchy());
  const Json second = beat(p);
  EXPECT_NE(second["hierarchyRequestId"], first["hierarchyRequestId"]);
  expect_error(p.answer_hierarchy(first, Json::array()), 409, "Conflict", "no matching hierarchy request", "old id");
  EXPECT_FALSE(bridge_->hierarchy());

  // The last argument is the plugin's own word that it cut the tree. Two nodes are far below the
  // limits, so the truncated flag checked below comes from the report.
  const auto ok = p.answer_hierarchy(second, Json::array({chain(2)}), true);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json(), (Json{{"ok", true}}));
  EXPECT_TRUE(beat(p)["hierarchyRequestId"].is_null());
  const auto kept = bridge_->hierarchy();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->node_count, 2u);
  EXPECT_TRUE(kept->truncated);
  ASSERT_EQ(kept->roots.size(), 1u);
  EXPECT_EQ(kept->roots[0].children.at(0).name, "L2");
  const BridgeStatus s = bridge_->status();
  EXPECT_FALSE(s.hierarchy_pending);
  EXPECT_EQ(s.hierarchy_node_count, 2u);
  EXPECT_TRUE(s.hierarchy_truncated);

  // The same id again, now answered, and a report nobody asked for.
  expect_error(p.answer_hierarchy(second, Json::array()), 409, "Conflict", "no matching hierarchy request", "used");
  expect_error(p.gui({{"requestId", "x"}}), 409, "Conflict", "no matching gui request", "gui");
  expect_error(p.script_source({{"requestId", "x"}, {"scripts", Json::array()}}), 409, "Conflict",
               "no matching script source request", "source");

  // The end of the session drops the stored tree as well, and without a session a new request is
  // refused.
  ASSERT_EQ(p.disconnect().status, 200);
  EXPECT_FALSE(bridge_->hierarchy());
  EXPECT_FALSE(bridge_->request_hierarchy());
}

TEST_F(Snapshots, HierarchyLimitsAnswer413AndWithdrawTheRequest) {
  FakeStudioPlugin p = with_plugin();
  struct Case {
    std::string label;
    Json roots;
    int status;
    std::string message;
  };
  // Each limit is tried at its last allowed value and one past it: 12 and 13 levels, 2000 and 2001
  // nodes.
  const Case cases[] = {
      {"12 levels", Json::array({chain(12)}), 200, ""},
      {"13 levels", Json::array({chain(13)}), 413, "hierarchy is too deep"},
      {"2000 nodes", flat(2000), 200, ""},
      {"2001 nodes", flat(2001), 413, "hierarchy has too many nodes"},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh request, because an accepted report and one over the limits both use
    // up the id.
    ASSERT_TRUE(bridge_->request_hierarchy());
    const Json hb = beat(p);
    const auto r = p.answer_hierarchy(hb, c.roots);
    if (c.status == 200) {
      EXPECT_EQ(r.status, 200) << c.label << r.body;
    } else {
      expect_error(r, c.status, "Payload Too Large", c.message, c.label);
      // The id is consumed: the same report again is not asked for.
      EXPECT_FALSE(bridge_->status().hierarchy_pending) << c.label;
      expect_error(p.answer_hierarchy(hb, Json::array()), 409, "Conflict", "no matching hierarchy request", c.label);
    }
  }
  // The refused snapshots left the last accepted one.
  EXPECT_EQ(bridge_->hierarchy()->node_count, 2000u);
  ASSERT_TRUE(bridge_->request_hierarchy());
  // A malformed body differs from an oversized one: it gets 400 and the request stays pending, so
  // the same id can still be answered.
  expect_error(p.answer_hierarchy(beat(p), Json::array({{{"name", "x"}}})), 400, "Bad Request",
               "invalid hierarchy body", "no class");
  EXPECT_TRUE(bridge_->status().hierarchy_pending);
}

TEST_F(Snapshots, HierarchyTextsAreCleanedAndCut) {
  FakeStudioPlugin p = with_plugin();
  ASSERT_TRUE(bridge_->request_hierarchy());
  const std::string long_name = "a\tb" + std::string(150, 'n');
  ASSERT_EQ(p.answer_hierarchy(beat(p), Json::array({{{"name", long_name}, {"className", std::string(70, 'C')}}}))
                .status,
            200);
  const auto node = bridge_->hierarchy()->roots.at(0);
  // The tab goes first and the cut to 100 characters follows: "ab" and 98 of the 150 n. Cutting
  // first would have left 97.
  EXPECT_EQ(node.name, "ab" + std::string(98, 'n'));
  EXPECT_EQ(node.class_name, std::string(64, 'C'));
}

TEST_F(Snapshots, SelectionLimitsTotalsAndTheSelectRequest) {
  FakeStudioPlugin p = with_plugin();
  Json five = Json::array();
  for (int i = 0; i < 5; ++i) five.push_back(listed("P" + std::to_string(i), "Part", "Workspace.P" + std::to_string(i)));
  // A total below the number of items sent is raised to that number, here from 3 to 5; a larger
  // one, as in the next report, is kept.
  ASSERT_EQ(p.selection({{"items", five}, {"total", 3}}).status, 200);
  EXPECT_EQ(bridge_->status().selection->total, 5u);
  ASSERT_EQ(p.selection({{"items", five}, {"total", 120}}).status, 200);
  EXPECT_EQ(bridge_->status().selection->total, 120u);

  ASSERT_TRUE(bridge_->request_select({"Workspace.P1"}));
  Json many = Json::array();
  for (int i = 0; i < 51; ++i) many.push_back(listed("P", "Part", "Workspace.P"));
  // A refused selection changes nothing: the five earlier items stay, and the select request is
  // still repeated in the heartbeat.
  expect_error(p.selection({{"items", many}}), 413, "Payload Too Large", "too many selected items", "51 items");
  EXPECT_EQ(bridge_->status().selection->items.size(), 5u);
  EXPECT_TRUE(bridge_->status().select_pending);
  EXPECT_TRUE(beat(p)["selectRequest"].is_object());
  expect_error(p.selection({{"items", {{{"name", "a"}}}}}), 400, "Bad Request", "invalid selection body", "no class");

  // An accepted selection settles the select request even though it does not contain the path that
  // was asked for.
  ASSERT_EQ(p.selection({{"items", Json::array({listed(std::string(120, 'n'), "Part", std::string(500, 'p'))})}}).status,
            200);
  const auto s = bridge_->status();
  EXPECT_FALSE(s.select_pending);
  // Names are cut from 120 to 100 characters and paths from 500 to 400, without refusing the
  // report.
  EXPECT_EQ(s.selection->items.at(0).name.size(), 100u);
  EXPECT_EQ(s.selection->items.at(0).path.size(), 400u);
}

TEST_F(Snapshots, SourceLimitsAnswerTheirTextsAndConsumeTheId) {
  FakeStudioPlugin p = with_plugin();
  ASSERT_EQ(p.selection({{"items", {listed("A", "ModuleScript", "ReplicatedStorage.A")}}}).status, 200);
  Json six = Json::array();
  for (int i = 0; i < 6; ++i) six.push_back(script("S", "ReplicatedStorage.S" + std::to_string(i), "x"));
  // Four sources of 80,000 and one of 80,001 characters make 400,001. Each is below the limit for
  // a single script, so only the total can refuse them.
  Json five_big = Json::array();
  for (int i = 0; i < 5; ++i)
    five_big.push_back(script("S", "ReplicatedStorage.S" + std::to_string(i), std::string(i == 4 ? 80001 : 80000, 'a')));
  std::string letters;
  // Two bytes each in UTF-8, so the text has 200,000 bytes but 100,000 characters, which is
  // exactly the limit for one script.
  for (int i = 0; i < 100000; ++i) letters += "\xC3\xA9";  // 100,000 two-byte letters
  struct Case {
    std::string label;
    Json scripts;
    int status;
    std::string reason, message;
  };
  const Case cases[] = {
      {"none", Json::array(), 400, "Bad Request", "no script source in response"},
      {"six", six, 413, "Payload Too Large", "too many scripts"},
      {"lower-case class", Json::array({script("S", "P", "x", "script")}), 400, "Bad Request",
       "only Script, LocalScript and ModuleScript sources are accepted"},
      {"100,001 characters", Json::array({script("S", "P", std::string(100001, 'a'))}), 413, "Payload Too Large",
       "script source is too large"},
      {"400,001 in total", five_big, 413, "Payload Too Large", "script sources are too large in total"},
  };
  // Both the 400 and the 413 answers here consume the id, unlike a malformed hierarchy body, so
  // each case asks again.
  for (const auto& c : cases) {
    ASSERT_TRUE(bridge_->request_script_source());
    const Json hb = beat(p);
    expect_error(p.answer_script_source(hb, c.scripts), c.status, c.reason, c.message, c.label);
    EXPECT_FALSE(bridge_->status().source_pending) << c.label;
    EXPECT_FALSE(bridge_->script_sources()) << c.label;
  }
  // Characters are counted, not bytes.
  ASSERT_TRUE(bridge_->request_script_source());
  const auto r = p.answer_script_source(beat(p), Json::array({script("A", "ReplicatedStorage.A", letters)}));
  EXPECT_EQ(r.status, 200) << r.body;
  // The estimate counts characters too; counted in bytes it would be 200,000.
  EXPECT_EQ(bridge_->status().context_estimate.characters, 100000u);
}

TEST_F(Snapshots, SourcesStayWhileSelectedAndTurnStaleWhenChanged) {
  FakeStudioPlugin p = with_plugin();
  load_sources(p);
  auto s = bridge_->status();
  EXPECT_EQ(s.source_freshness, "fresh");
  ASSERT_EQ(s.source.size(), 2u);
  // "return 1" with a final newline and "return 2" without one both count as one line: a trailing
  // newline opens no second line.
  EXPECT_EQ(s.source[0].lines, 1u);
  EXPECT_EQ(s.source[1].lines, 1u);
  // The hash covers the source exactly as sent, including its final newline.
  EXPECT_EQ(s.source[0].sha256, util::sha256_hex("return 1\n"));
  const auto kept = bridge_->script_sources();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->scripts[1].source, "return 2");

  // A notice that names no cached script, or paths that are not a list, change nothing.
  EXPECT_EQ(p.source_changed({{"paths", "ReplicatedStorage.A"}}).status, 200);
  EXPECT_EQ(p.source_changed({{"paths", {"Workspace.Other"}}}).status, 200);
  expect_error(p.post("/v1/source_changed", "{"), 400, "Bad Request", "invalid source_changed body", "not JSON");
  EXPECT_EQ(bridge_->status().source_freshness, "fresh");
  // One changed script is enough to turn the whole cached set stale, although the source of A is
  // untouched.
  EXPECT_EQ(p.source_changed({{"paths", {"ReplicatedStorage.B"}}}).status, 200);
  EXPECT_EQ(bridge_->status().source_freshness, "stale");

  // Still both selected (with more): the sources stay, stale.
  ASSERT_EQ(p.selection({{"items",
                          {listed("B", "ModuleScript", "ReplicatedStorage.B"), listed("X", "Part", "Workspace.X"),
                           listed("A", "ModuleScript", "ReplicatedStorage.A")}}})
                .status,
            200);
  EXPECT_EQ(bridge_->status().source_freshness, "stale");
  // A new report makes them fresh again.
  ASSERT_TRUE(bridge_->request_script_source());
  ASSERT_EQ(p.answer_script_source(beat(p), Json::array({script("A", "ReplicatedStorage.A", "return 3")})).status, 200);
  EXPECT_EQ(bridge_->status().source_freshness, "fresh");

  // A selection that drops a cached script drops the sources and the pending request.
  ASSERT_TRUE(bridge_->request_script_source());
  // B stays selected but A, which the last report cached, does not. That is enough to clear the
  // cache and withdraw the request made just before.
  ASSERT_EQ(p.selection({{"items", {listed("B", "ModuleScript", "ReplicatedStorage.B")}}}).status, 200);
  s = bridge_->status();
  EXPECT_EQ(s.source_freshness, "not_loaded");
  EXPECT_FALSE(s.source_pending);
  EXPECT_TRUE(s.source.empty());
  EXPECT_FALSE(bridge_->script_sources());
}

TEST_F(Snapshots, GuiReportsKeepGuiClassesWithinTheLimits) {
  FakeStudioPlugin p = with_plugin("0.9.0");
  // The loop below wraps this innermost frame in F19 up to F0, which gives 21 levels at depths 0
  // to 20.
  Json deep{{"name", "F20"}, {"className", "Frame"}};
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int d = 19; d >= 0; --d)
    deep = Json{{"name", "F" + std::to_string(d)}, {"className", "Frame"}, {"children", Json::array({deep})}};
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  const Json roots = Json::array({
      {{"name", "HUD"},
       {"className", "ScreenGui"},
       {"path", "bogus"},
       {"backgroundColor3", "red"},
       {"children",
        {{{"name", "Panel"}, {"className", "Frame"}, {"backgroundColor3", " ##1e1e1e "}, {"textColor3", "#FFF"}},
         {{"name", "Main"}, {"className", "LocalScript"}}}}},
      {{"name", "Brick"}, {"className", "Part"}},
  });
  ASSERT_TRUE(bridge_->request_gui());
  EXPECT_TRUE(bridge_->status().gui_pending);
  const Json hb = beat(p);
  ASSERT_EQ(p.answer_gui(hb, roots).status, 200);
  auto kept = bridge_->gui_snapshot();
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->truncated);  // a node of another class is no loss
  // HUD and Panel remain; the LocalScript inside HUD and the Part at the root are left out of the
  // count.
  EXPECT_EQ(kept->node_count, 2u);
  ASSERT_EQ(kept->roots.size(), 1u);
  const GuiNode& hud = kept->roots[0];
  // The path that was sent, "bogus", is ignored: paths and parents are built from the names,
  // starting at StarterGui.
  EXPECT_EQ(hud.path, "StarterGui.HUD");
  EXPECT_EQ(hud.parent, "StarterGui");
  // A colour that cannot be read is dropped on its own; the node stays and the report is accepted.
  EXPECT_FALSE(hud.background_color3);
  ASSERT_EQ(hud.children.size(), 1u);
  EXPECT_EQ(hud.children[0].path, "StarterGui.HUD.Panel");
  EXPECT_EQ(hud.children[0].parent, "StarterGui.HUD");
  // Six hex digits pass even with spaces and doubled hashes around them, and the text is kept as
  // sent. The three digits of "#FFF" do not pass.
  EXPECT_EQ(hud.children[0].background_color3, " ##1e1e1e ");
  EXPECT_FALSE(hud.children[0].text_color3);
  // Counts the children that were kept, so the LocalScript is not included.
  EXPECT_EQ(hud.children_count, 1u);
  auto s = bridge_->status();
  EXPECT_FALSE(s.gui_pending);
  EXPECT_EQ(s.gui_node_count, 2u);
  EXPECT_TRUE(s.gui_captured_at);
  expect_error(p.answer_gui(hb, roots), 409, "Conflict", "no matching gui request", "answered");

  // Depths 0 to 16 stay; the 17th level and below go and the report counts as cut.
  ASSERT_TRUE(bridge_->request_gui());
  ASSERT_EQ(p.answer_gui(beat(p), Json::array({deep})).status, 200);
  kept = bridge_->gui_snapshot();
  EXPECT_TRUE(kept->truncated);
  // F0 to F16 make 17 nodes; F17 to F20 are cut.
  EXPECT_EQ(kept->node_count, 17u);
  // Points into `kept`, so it must not be used after `kept` is assigned again.
  const GuiNode* last = &kept->roots.at(0);
  while (!last->children.empty()) last = &last->children[0];
  EXPECT_EQ(last->name, "F16");

  ASSERT_TRUE(bridge_->request_gui());
  // Three numbers are too few for a position. As with the hierarchy, a malformed body leaves the
  // request pending.
  expect_error(p.answer_gui(beat(p), Json::array({{{"position", {1, 2, 3}}}})), 400, "Bad Request", "invalid gui body",
               "short position");
  EXPECT_TRUE(bridge_->status().gui_pending);
}

TEST_F(Snapshots, GuiInspectionNeedsPlugin090) {
  FakeStudioPlugin p = with_plugin("0.8.3");
  // The refusal names the version the plugin reported, and no request is left pending.
  EXPECT_EQ(bridge_->request_gui().error(), "GUI inspection needs Quorvane Studio plugin 0.9.0 or newer (current: 0.8.3)");
  EXPECT_FALSE(bridge_->status().gui_pending);
  // A heartbeat can raise the version within the session, and "0.9" counts as 0.9.0.
  ASSERT_EQ(p.heartbeat({{"pluginVersion", "0.9"}}).status, 200);
  EXPECT_TRUE(bridge_->request_gui());
}

TEST_F(Snapshots, RuntimeLogsOnlyWhileCaptureIsOn) {
  FakeStudioPlugin p = with_plugin();
  auto accepted = [&](const std::string& body) {
    const auto r = p.post("/v1/runtime_logs", body);
    EXPECT_EQ(r.status, 200) << r.body;
    // The default of -1 keeps a reply without the field from passing as 0 accepted lines.
    return r.json().value("accepted", -1);
  };
  // While capture is off, even a body that is not JSON gets 200 with 0 accepted; once capture is
  // on, the same body is refused with 400.
  EXPECT_EQ(accepted("not json"), 0);
  EXPECT_FALSE(beat(p)["captureLogs"]);
  bridge_->set_runtime_capture(true);
  EXPECT_TRUE(beat(p)["captureLogs"]);
  expect_error(p.post("/v1/runtime_logs", "not json"), 400, "Bad Request", "invalid runtime log body", "bad body");
  Json lines = Json::array();
  for (int i = 0; i < 250; ++i) lines.push_back({{"at", "t"}, {"level", "WARNING"}, {"message", "m"}});
  // Of the 250 lines sent, 200 are accepted: a long report is cut and not refused.
  EXPECT_EQ(accepted(Json{{"lines", lines}}.dump()), 200);
  EXPECT_EQ(accepted(Json{{"lines", Json::array()}}.dump()), 0);
  bridge_->set_runtime_capture(false);
  // Switching capture off takes effect at once: the lines that counted 200 before now count 0.
  EXPECT_EQ(accepted(Json{{"lines", lines}}.dump()), 0);
}

}  // namespace
}  // namespace zelvador::bridge
