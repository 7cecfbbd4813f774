// The desktop's requests, writes and switches on the bridge: each refusal in
// the order the operations check them, what the heartbeat then hands out,
// and the Studio context blocks of prompts with their refusals.
#include <gtest/gtest.h>

#include "bridge/running_bridge.hpp"
#include "compiler.hpp"
#include "support/studio_items.hpp"

namespace zelvador::bridge {
namespace {

using test::studio_items::item;

// `chars` sets the length of the proposed source, which lets a case land exactly on a size limit
// or one character past it.
ScriptWriteTarget target(std::string path, std::size_t chars = 1, std::string cls = "ModuleScript") {
  return {std::move(path), std::move(cls), "hash", std::string(chars, 'a'), "new"};
}

// The parent is given apart from the path and is not derived from it, so a case can name a parent
// that no inspection has seen.
changeset::UiChange change(std::string path, std::string parent,
                           changeset::UiChangeKind kind = changeset::UiChangeKind::CreateInstance) {
  changeset::UiChange c;
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  c.id = "c";
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  c.kind = kind;
  c.path = std::move(path);
  c.class_name = "Frame";
  c.expected_parent = std::move(parent);
  return c;
}

class Work : public RunningBridge {
 protected:
  // The plugin connects with the fixture's current port and pairing code, so a test that restarts
  // the bridge must refresh both first. The check is an EXPECT because gtest's ASSERT macros
  // cannot be used in a function that returns a value.
  FakeStudioPlugin with_plugin(const std::string& version) {
    FakeStudioPlugin p(port_);
    EXPECT_EQ(p.handshake(code_, Json{{"pluginVersion", version}}).status, 200);
    return p;
  }
};

TEST_F(Work, ScriptWritesAreCheckedInOrder) {
  // All six have the same path, so they would also fail as duplicates. The count must be checked
  // first for the expected message to appear.
  std::vector<ScriptWriteTarget> six(6, target("RS.A"));
  // Four sources of 100,000 characters are each at the limit for one script and make 400,000
  // together. The single character added below gives 400,001, so only the total can be at fault.
  // The paths are made distinct to keep the duplicate check out of it.
  std::vector<ScriptWriteTarget> over_total(4, target("RS.A", 100000));
  for (int i = 0; i < 4; ++i) over_total[i].path = "RS.S" + std::to_string(i);
  over_total.push_back(target("RS.Last", 1));
  struct Case {
    std::string label;
    std::vector<ScriptWriteTarget> targets;
    std::string refusal;
  };
  // These cases run with writes switched off and no plugin connected, so each message also proves
  // that the list itself is checked before the switch and the session. A path that is too long is
  // shown by its first 80 characters and an ellipsis.
  const Case before_the_lock[] = {
      {"none", {}, "nothing to write"},
      {"six, before any other check", six, "at most 5 scripts can be changed at once"},
      {"a Part", {target("RS.A", 1, "Part")}, "only Script, LocalScript and ModuleScript sources can be written"},
      {"a path past 400 characters", {target(std::string(401, 'p'))},
       std::string(80, 'p') + "\u2026 has a Studio path longer than 400 characters, which Quorvane cannot check in "
                              "Roblox Studio; shorten the names on its path before applying this change"},
      {"100,001 characters", {target("RS.Big", 100001)}, "the proposed source of RS.Big is too large to write"},
      {"400,001 in total", over_total, "the proposed sources are too large in total"},
      {"twice", {target("RS.A"), target("RS.B"), target("RS.A")}, "RS.A appears twice in the change"},
  };
  for (const auto& c : before_the_lock)
    EXPECT_EQ(bridge_->queue_script_write(c.targets).error().message, c.refusal) << c.label;

  // The same valid list is queued again and again while the state advances one step at a time, so
  // each refusal names the next condition still unmet. Its first source has exactly 100,000
  // characters, the most one script may have.
  const std::vector<ScriptWriteTarget> ok{target("RS.A", 100000), target("RS.B")};
  EXPECT_EQ(bridge_->queue_script_write(ok).error().message, "Studio script writes are disabled for this project");
  ASSERT_TRUE(bridge_->set_writes_enabled(true));
  EXPECT_EQ(bridge_->queue_script_write(ok).error().message, "Roblox Studio is not connected");
  // An empty version is accepted at the handshake, stands as "unknown" in the message and is too
  // old to write.
  FakeStudioPlugin p = with_plugin("");
  EXPECT_EQ(bridge_->queue_script_write(ok).error().message,
            "Roblox Studio plugin update required (current unknown, required 0.7.0)");
  // A heartbeat can change the session's plugin version, so no new handshake is needed between
  // these steps.
  ASSERT_EQ(p.heartbeat({{"pluginVersion", "0.6.9"}}).status, 200);
  EXPECT_EQ(bridge_->queue_script_write(ok).error().message,
            "Roblox Studio plugin update required (current 0.6.9, required 0.7.0)");
  ASSERT_EQ(p.heartbeat({{"pluginVersion", "0.7.0"}}).status, 200);
  EXPECT_EQ(bridge_->queue_script_write(ok).error().message, "select RS.A in Roblox Studio before applying this change");
  // RS.B is selected here, but as a LocalScript while the target is a ModuleScript. Path and class
  // must both match, so it counts as not selected.
  ASSERT_EQ(p.selection({{"items", {item("A", "ModuleScript", "RS.A"), item("B", "LocalScript", "RS.B")}}}).status, 200);
  EXPECT_EQ(bridge_->queue_script_write(ok).error().message, "select RS.B in Roblox Studio before applying this change");
  ASSERT_EQ(p.selection({{"items", {item("A", "ModuleScript", "RS.A"), item("B", "ModuleScript", "RS.B")}}}).status,
            200);
  const auto id = bridge_->queue_script_write(ok);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(id->size(), 36u);
  const Json hb = p.heartbeat().json();
  // The first script's path and class appear both at the top level and in `scripts`. The
  // comparison is exact, so the heartbeat carries neither the hash nor any source text.
  EXPECT_EQ(hb["applyRequest"],
            (Json{{"requestId", *id},
                  {"path", "RS.A"},
                  {"className", "ModuleScript"},
                  {"scripts", {{{"path", "RS.A"}, {"className", "ModuleScript"}}, {{"path", "RS.B"}, {"className", "ModuleScript"}}}}}));
  // Handing the request to the plugin does not finish it. The write stays pending and blocks the
  // next one until it is cleared.
  EXPECT_TRUE(bridge_->status().apply_pending);
  EXPECT_EQ(bridge_->queue_script_write(ok).error().message, "another Studio write is still in progress");
  // Clearing works only with the id of the pending write, so a late call for another write cannot
  // drop this one.
  bridge_->clear_script_write("another id");
  EXPECT_TRUE(bridge_->status().apply_pending);
  bridge_->clear_script_write(*id);
  EXPECT_FALSE(bridge_->status().apply_pending);
  EXPECT_TRUE(p.heartbeat().json()["applyRequest"].is_null());
  // A cleared write leaves no result to collect.
  EXPECT_FALSE(bridge_->take_script_apply_result(*id));
}

TEST_F(Work, GuiWritesAreCheckedInOrder) {
  const std::vector<changeset::UiChange> one{change("StarterGui.HUD", "StarterGui")};
  // The running bridge is stopped first because "not running" comes before the switch and the
  // session in the order of checks.
  bridge_->stop();
  EXPECT_EQ(bridge_->queue_gui_write(one, false).error().message, "the bridge is not running");
  ASSERT_EQ(bridge_->start("p1", "Obby", base_, true).state, BridgeConnectionState::connecting);
  // The fixture's port and code belong to the stopped bridge, so they are read again before a
  // plugin connects. The restarted bridge has writes off, as the next refusal shows.
  port_ = *bridge_->status().port;
  code_ = *bridge_->status().pairing_token;
  EXPECT_EQ(bridge_->queue_gui_write(one, false).error().message, "Studio writes are disabled for this project");
  ASSERT_TRUE(bridge_->set_writes_enabled(true));
  EXPECT_EQ(bridge_->queue_gui_write(one, false).error().message, "Roblox Studio is not connected");
  FakeStudioPlugin p = with_plugin("0.8.0");
  EXPECT_EQ(bridge_->queue_gui_write(one, false).error().message,
            "GUI writes need Quorvane Studio plugin 0.9.0 or newer (current: 0.8.0)");
  ASSERT_EQ(p.heartbeat({{"pluginVersion", "0.9.0"}}).status, 200);

  ASSERT_EQ(p.selection({{"items", {item("A", "ModuleScript", "RS.A")}}}).status, 200);
  // A pending script write holds a GUI write back. No GUI has been inspected yet, so this message
  // also shows that the pending write is checked before the parents.
  const auto script = bridge_->queue_script_write({target("RS.A")});
  ASSERT_TRUE(script) << script.error().message;
  EXPECT_EQ(bridge_->queue_gui_write(one, false).error().message, "another Studio write is pending");
  bridge_->clear_script_write(*script);

  EXPECT_EQ(bridge_->queue_gui_write({}, false).error().message, "nothing to write");
  // 121 changes are too many for one request, and this is refused with the same words as an empty
  // list.
  EXPECT_EQ(bridge_->queue_gui_write(std::vector<changeset::UiChange>(121, one[0]), false).error().message, "nothing to write");
  EXPECT_EQ(bridge_->queue_gui_write(one, false).error().message, "inspect the Studio GUI before writing UI changes");
  // An undo is not held to the inspection: its parent was never seen, and no GUI has been read at
  // all, yet it is queued.
  const auto undo = bridge_->queue_gui_write({change("StarterGui.Gone", "StarterGui.Nowhere")}, true);
  ASSERT_TRUE(undo) << undo.error().message;
  const Json hb = p.heartbeat().json();
  EXPECT_EQ(hb["uiApplyRequest"]["requestId"], *undo);
  EXPECT_EQ(hb["uiApplyRequest"]["undo"], true);
  EXPECT_EQ(hb["uiApplyRequest"]["changes"][0]["expectedParent"], "StarterGui.Nowhere");
  EXPECT_EQ(hb["uiApplyRequest"]["changes"][0]["kind"], "create_instance");
  // A GUI write pending does not hold a script write back.
  EXPECT_TRUE(bridge_->queue_script_write({target("RS.A")}));
  // Unlike its script counterpart, this call takes no id and drops whichever GUI write is pending.
  bridge_->clear_gui_write();
  EXPECT_TRUE(p.heartbeat().json()["uiApplyRequest"].is_null());
}

TEST_F(Work, GuiWriteParentsComeFromTheLastInspection) {
  ASSERT_TRUE(bridge_->set_writes_enabled(true));
  FakeStudioPlugin p = with_plugin("0.9.0");
  ASSERT_TRUE(bridge_->request_gui());
  // The inspection is answered from the heartbeat that handed out its request, so `request_gui`
  // and a beat must come first. The answer leaves StarterGui.HUD and StarterGui.HUD.Panel as known
  // parents.
  const Json hb = p.heartbeat().json();
  ASSERT_EQ(p.answer_gui(hb, Json::array({{{"name", "HUD"}, {"className", "ScreenGui"},
                                             {"children", {{{"name", "Panel"}, {"className", "Frame"}}}}}}))
                .status,
            200);
  EXPECT_EQ(bridge_->queue_gui_write({change("StarterGui.X.Y", "StarterGui.X")}, false).error().message,
            "expected parent StarterGui.X was not found in the last GUI inspection; inspect the GUI again");
  // A parent made by a later change of the same list, a kept node, and StarterGui itself all pass.
  const auto ok = bridge_->queue_gui_write({change("StarterGui.HUD.Panel.Title", "StarterGui.HUD.Panel.Box"),
                                            change("StarterGui.HUD.Panel.Box", "StarterGui.HUD.Panel"),
                                            change("StarterGui.Menu", "StarterGui")},
                                           false);
  EXPECT_TRUE(ok) << ok.error().message;
  bridge_->clear_gui_write();
  // This is the change refused at the top of the test; marked as an undo, it passes without its
  // parent being known.
  const auto undo = bridge_->queue_gui_write({change("StarterGui.X.Y", "StarterGui.X")}, true);
  EXPECT_TRUE(undo) << undo.error().message;
}

TEST_F(Work, PreviewsAndTheirRemoval) {
  // The name is checked before the connection. The prefix includes the underscore, and the prefix
  // alone is already a valid name.
  EXPECT_EQ(bridge_->queue_ui_preview("QuorvanePreview", {}).error(),
            "preview containers must be named QuorvanePreview_*");
  EXPECT_EQ(bridge_->queue_ui_preview("QuorvanePreview_", {}).error(), "Roblox Studio is not connected");
  FakeStudioPlugin p = with_plugin("0.8.9");
  EXPECT_EQ(bridge_->queue_ui_preview("QuorvanePreview_", {}).error(),
            "Studio preview needs Quorvane Studio plugin 0.9.0 or newer (current: 0.8.9)");
  // Version parts compare as numbers, so 0.10.0 is newer than 0.9.0, although it would sort before
  // it as text.
  ASSERT_EQ(p.heartbeat({{"pluginVersion", "0.10.0"}}).status, 200);
  bridge_->clear_ui_preview(std::nullopt);  // no current container: nothing
  const auto id = bridge_->queue_ui_preview("QuorvanePreview_", {});
  ASSERT_TRUE(id);
  const Json hb = p.heartbeat().json();
  EXPECT_EQ(hb["uiPreviewRequest"], (Json{{"requestId", *id}, {"container", "QuorvanePreview_"}, {"changes", Json::array()}}));

  bridge_->clear_ui_preview("Other");        // not a preview name: ignored
  bridge_->clear_ui_preview("QuorvanePreview_A");
  bridge_->clear_ui_preview("QuorvanePreview_A");
  // QuorvanePreview_A was asked for two times but is listed once. With these eight there are nine
  // names, one more than a heartbeat hands out.
  for (int i = 0; i < 8; ++i) bridge_->clear_ui_preview("QuorvanePreview_" + std::to_string(i));
  const Json first = p.heartbeat().json();
  EXPECT_EQ(first["uiPreviewClear"], (Json{"QuorvanePreview_A", "QuorvanePreview_0", "QuorvanePreview_1",
                                           "QuorvanePreview_2", "QuorvanePreview_3", "QuorvanePreview_4",
                                           "QuorvanePreview_5", "QuorvanePreview_6"}));
  // The ninth name, QuorvanePreview_7, is not kept for a later beat: the list is empty once it was
  // handed out.
  EXPECT_EQ(p.heartbeat().json()["uiPreviewClear"], Json::array());
}

// A removal asked while Studio may be making the preview: before the
// preview went out, or after it went out but before Studio reported it.
TEST_F(Work, ARemovalRacingThePreviewLeavesNothingLiveAndWaitsForStudio) {
  FakeStudioPlugin p = with_plugin("0.22.1");
  // The first pass removes the preview before any heartbeat carried it; the second lets Studio
  // receive it first. Both must end in the same state, and the same plugin session serves both.
  for (const bool handed_out : {false, true}) {
    const auto id = bridge_->queue_ui_preview("QuorvanePreview_Shop", {});
    ASSERT_TRUE(id);
    if (handed_out) {
      EXPECT_EQ(p.heartbeat().json()["uiPreviewRequest"]["requestId"], *id);
    }
    // Without a name the call means the current preview, and it returns the id of the removal
    // round that Studio has to confirm.
    const auto round = bridge_->clear_ui_preview(std::nullopt);
    ASSERT_TRUE(round) << handed_out;
    EXPECT_EQ(bridge_->clear_ui_preview(std::nullopt), round) << "asked again before the beat: the same round";
    // Studio reports the preview it made; it is not the live one any more.
    if (handed_out) {
      // The report comes too late: the removal already withdrew the request, so the 409 keeps it
      // from making the container live again.
      EXPECT_EQ(p.post("/v1/ui_preview/result", Json{{"requestId", *id}, {"ok", true}}.dump()).status, 409);
    }
    EXPECT_EQ(bridge_->status().ui_preview_container, std::nullopt) << handed_out;
    // The beat no longer carries the preview but does carry its removal. This holds in the first
    // pass too, where Studio never received the preview.
    const Json beat = p.heartbeat().json();
    EXPECT_TRUE(beat["uiPreviewRequest"].is_null()) << handed_out;
    EXPECT_EQ(beat["uiPreviewClear"], Json::array({"QuorvanePreview_Shop"})) << handed_out;
    EXPECT_EQ(beat["uiPreviewClearRequestId"], *round);
    EXPECT_FALSE(p.heartbeat().json().contains("uiPreviewClearRequestId")) << "handed out once";
    EXPECT_FALSE(bridge_->take_preview_clear_result(*round)) << "no success before Studio confirms";
    // An answer with a wrong id is refused and does not use up the round, so the right answer
    // after it still counts.
    ASSERT_EQ(p.post("/v1/ui_preview/clear_result", Json{{"requestId", "other"}, {"ok", true}}.dump()).status, 409);
    ASSERT_EQ(p.post("/v1/ui_preview/clear_result", Json{{"requestId", *round}, {"ok", true}}.dump()).status, 200);
    // Success can be read only after the plugin's answer. The earlier look that found nothing did
    // not end the round.
    const auto confirmed = bridge_->take_preview_clear_result(*round);
    ASSERT_TRUE(confirmed);
    EXPECT_TRUE(confirmed->ok);
    EXPECT_EQ(p.post("/v1/ui_preview/clear_result", Json{{"requestId", *round}, {"ok", true}}.dump()).status, 409)
        << "answered once";
    EXPECT_EQ(bridge_->status().ui_preview_container, std::nullopt);
  }
  // Studio that could not remove it says so; nothing to remove asks nothing.
  const auto id = bridge_->queue_ui_preview("QuorvanePreview_Shop", {});
  // An accepted report makes the container the live preview. This is the state the two passes
  // above must never reach.
  ASSERT_EQ(p.post("/v1/ui_preview/result", Json{{"requestId", *id}, {"ok", true}}.dump()).status, 200);
  ASSERT_EQ(bridge_->status().ui_preview_container, "QuorvanePreview_Shop");
  const auto round = bridge_->clear_ui_preview(std::nullopt);
  ASSERT_TRUE(round);
  (void)p.heartbeat();
  ASSERT_EQ(p.post("/v1/ui_preview/clear_result", Json{{"requestId", *round}, {"ok", false}}.dump()).status, 200);
  // The plugin sent no reason with its failure, so the result carries a default text.
  EXPECT_EQ(bridge_->take_preview_clear_result(*round)->error, "the plugin did not confirm the removal");
  // After the failed removal there is still no current preview, so a call without a name starts no
  // round.
  EXPECT_FALSE(bridge_->clear_ui_preview(std::nullopt));
  EXPECT_FALSE(bridge_->clear_ui_preview("Other"));
}

TEST_F(Work, RequestsNeedASessionAndSelectTakesOneToFiftyPaths) {
  // With no session each request fails on the connection first, even the source request, which has
  // no selected script either.
  EXPECT_EQ(bridge_->request_hierarchy().error(), "Roblox Studio is not connected");
  EXPECT_EQ(bridge_->request_script_source().error(), "Roblox Studio is not connected");
  EXPECT_EQ(bridge_->request_gui().error(), "Roblox Studio is not connected");
  EXPECT_EQ(bridge_->request_select({"A"}).error(), "Roblox Studio is not connected");
  EXPECT_EQ(bridge_->request_project_stamp("p1").error(), "Roblox Studio is not connected");
  FakeStudioPlugin p = with_plugin("0.22.0");
  EXPECT_EQ(bridge_->request_script_source().error(),
            "select a Script, LocalScript or ModuleScript in Roblox Studio first");
  // A selected Part gives the same refusal as no selection: what counts is whether a script is
  // among the selected items.
  ASSERT_EQ(p.selection({{"items", {item("Door", "Part", "Workspace.Door")}}}).status, 200);
  EXPECT_EQ(bridge_->request_script_source().error(),
            "select a Script, LocalScript or ModuleScript in Roblox Studio first");
  EXPECT_EQ(bridge_->request_select({}).error(), "nothing to select");
  EXPECT_EQ(bridge_->request_select(std::vector<std::string>(51, "A")).error(), "nothing to select");
  // Fifty is the most one request may hold. The paths are all equal, so repeats are counted and
  // not merged.
  ASSERT_TRUE(bridge_->request_select(std::vector<std::string>(50, "A")));
  EXPECT_EQ(p.heartbeat().json()["selectRequest"]["paths"].size(), 50u);

  EXPECT_FALSE(bridge_->session_matches("p1"));
  ASSERT_TRUE(bridge_->request_project_stamp("p1"));
  // The marker is set as soon as the stamp is requested, before a heartbeat has carried it to
  // Studio.
  EXPECT_TRUE(bridge_->session_matches("p1"));
  // An empty project id does not match, so a caller without a project is not taken for the
  // session's own.
  EXPECT_FALSE(bridge_->session_matches(""));
  EXPECT_EQ(bridge_->place_marker(), "p1");
  EXPECT_EQ(p.heartbeat().json()["stampProject"]["projectId"], "p1");
  EXPECT_EQ(bridge_->studio_mode(), "edit");
}

TEST_F(Work, SwitchesAndReadsOfTheRunningBridge) {
  EXPECT_EQ(bridge_->project_id(), "p1");
  // `rfind` with position 0 looks only at the start of the text, so this is a test for the prefix.
  EXPECT_EQ(bridge_->mcp_url()->rfind("http://127.0.0.1:" + std::to_string(port_) + "/mcp/", 0), 0u);
  // What follows the prefix is exactly 64 characters, the length of a bridge token.
  EXPECT_EQ(bridge_->mcp_url()->size(), std::string("http://127.0.0.1:/mcp/").size() + std::to_string(port_).size() + 64);
  EXPECT_EQ(bridge_mcp_url(*bridge_), bridge_->mcp_url());
  ASSERT_TRUE(bridge_->set_auto_connect(false));
  EXPECT_FALSE(bridge_->status().auto_connect);
  // A start with an empty project id leaves the bridge without a project, which `project_id`
  // reports as no value and not as an empty string.
  bridge_->start("", "", base_, true);
  EXPECT_FALSE(bridge_->project_id());
  bridge_->stop();
  EXPECT_FALSE(bridge_->mcp_url());
  // The switches belong to a running bridge: after `stop` they give an error and do not store the
  // value for the next start.
  EXPECT_EQ(bridge_->set_writes_enabled(true).error(), "start the Roblox bridge first");
  EXPECT_EQ(bridge_->set_auto_connect(true).error(), "start the Roblox bridge first");
  bridge_->set_runtime_capture(true);  // no session: nothing
  EXPECT_FALSE(bridge_->studio_mode());
}

TEST_F(Work, StudioContextBlocksAndTheirRefusalsInOrder) {
  // Asking for no block succeeds with an empty list, even with no plugin connected.
  EXPECT_TRUE(bridge_->studio_context(false, false, false)->empty());
  for (auto [sel, hier, src] : {std::tuple{true, false, false}, {false, true, false}, {false, false, true}})
    EXPECT_EQ(bridge_->studio_context(sel, hier, src).error(), "Roblox Studio is not connected");
  FakeStudioPlugin p = with_plugin("0.22.0");
  // With all three blocks missing, the selection is reported first. The next refusals show the
  // hierarchy and then the source.
  EXPECT_EQ(bridge_->studio_context(true, true, true).error(), "nothing is selected in Roblox Studio");
  // A selection that arrived empty is refused like one that never arrived.
  ASSERT_EQ(p.selection({{"items", Json::array()}}).status, 200);
  EXPECT_EQ(bridge_->studio_context(true, false, false).error(), "nothing is selected in Roblox Studio");
  ASSERT_EQ(p.selection({{"items", {item("A", "ModuleScript", "RS.A"), item("B", "Script", "RS.B")}}}).status, 200);
  EXPECT_EQ(bridge_->studio_context(true, true, false).error(), "inspect the Studio hierarchy first");
  EXPECT_EQ(bridge_->studio_context(true, false, true).error(), "read the selected script source first");

  ASSERT_TRUE(bridge_->request_hierarchy());
  // Each answer is built from a fresh heartbeat because that beat carries the request being
  // answered.
  ASSERT_EQ(p.answer_hierarchy(p.heartbeat().json(), Json::array({{{"name", "RS"}, {"className", "ReplicatedStorage"}}}))
                .status,
            200);
  ASSERT_TRUE(bridge_->request_script_source());
  ASSERT_EQ(p.answer_script_source(p.heartbeat().json(),
                                   {{{"name", "A"}, {"className", "ModuleScript"}, {"path", "RS.A"}, {"source", "a"}},
                                    {{"name", "B"}, {"className", "Script"}, {"path", "RS.B"}, {"source", "b"}}})
                .status,
            200);
  const auto blocks = bridge_->studio_context(true, true, true);
  ASSERT_TRUE(blocks) << blocks.error();
  ASSERT_EQ(blocks->size(), 3u);
  // Blocks come in a fixed order: selection, hierarchy, source. The source block's label joins the
  // script names, while the selection's label is empty.
  EXPECT_EQ((*blocks)[0].kind, StudioContextKind::selection);
  EXPECT_EQ((*blocks)[0].label, "");
  EXPECT_EQ((*blocks)[0].text, studio::render_selection(*bridge_->status().selection));
  EXPECT_EQ((*blocks)[1].kind, StudioContextKind::hierarchy);
  EXPECT_EQ((*blocks)[1].text, studio::render_hierarchy(*bridge_->hierarchy()));
  EXPECT_EQ((*blocks)[2].kind, StudioContextKind::source);
  EXPECT_EQ((*blocks)[2].label, "A, B");
  EXPECT_EQ((*blocks)[2].text, studio::render_selected_sources(bridge_->script_sources()->scripts));
  EXPECT_EQ(bridge_->studio_context(false, false, true)->size(), 1u);

  // One changed script is enough to make the whole source block stale. The call then returns an
  // error instead of the two blocks that are still good.
  ASSERT_EQ(p.source_changed({{"paths", {"RS.B"}}}).status, 200);
  EXPECT_EQ(bridge_->studio_context(true, true, true).error(),
            "the script changed in Roblox Studio since its source was read; read it again");

  const std::vector<std::string> paths{"P", "Q"};
  // Each path asked about gets an entry, in the order given, even when nothing is known about it.
  const auto impact = bridge_->impact_of(paths);
  ASSERT_EQ(impact.size(), 2u);
  EXPECT_EQ(impact[1].first, "Q");
  EXPECT_TRUE(impact[1].second.empty());
  EXPECT_EQ(bridge_->related_scripts(paths), "");
}

}  // namespace
}  // namespace zelvador::bridge
