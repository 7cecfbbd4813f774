// The endpoints that close Studio's writes: the begin and result of a
// verified script write (both hash checks, the recorded outcome, what the
// session learns), the GUI write result and the UI preview result, each
// posted by the fake plugin over the wire.
#include <gtest/gtest.h>

#include "bridge/running_bridge.hpp"
#include "util.hpp"
#include "support/studio_items.hpp"

namespace zelvador::bridge {
namespace {

using test::studio_items::item;

// RS.A and RS.B as Studio holds them and as the change rewrites them.
const std::string kOldA = "return 'a'\n", kOldB = "return 'b'\n";
// Old and new differ only in the case of one letter, so they have the same length and only their
// content or hash tells them apart.
const std::string kNewA = "return 'A'\n", kNewB = "return 'B'\n";

// Builds one target of a write. The old source goes in only as its hash, the one a begin's source
// must match; the new source goes in whole, with the hash that a result's source must match. The
// class is always ModuleScript, so a begin that reports RS.A as a Script doesn't fit the target.
ScriptWriteTarget write_target(const std::string& path, const std::string& old_source, const std::string& new_source) {
  return {path, "ModuleScript", util::sha256_hex(old_source), new_source, util::sha256_hex(new_source)};
}

// One script entry as the plugin posts it in a begin or a result. The begin's 200 reply lists its
// scripts in the same form, so the tests build expected replies with it too.
Json state(const std::string& path, const std::string& source, const std::string& cls = "ModuleScript") {
  return {{"path", path}, {"className", cls}, {"source", source}};
}

class Writes : public RunningBridge {
 protected:
  // The base must come first: the plugin is built from port_ and shakes hands with code_. The
  // ASSERTs are fatal, so when a step fails gtest skips the test body instead of running it on a
  // half-made session.
  void SetUp() override {
    RunningBridge::SetUp();
    plugin_.emplace(port_);
    ASSERT_EQ(plugin_->handshake(code_, Json{{"pluginVersion", "0.22.0"}}).status, 200);
    ASSERT_TRUE(bridge_->set_writes_enabled(true));
    ASSERT_EQ(plugin_->selection({{"items", {item("A", "ModuleScript", "RS.A"), item("B", "ModuleScript", "RS.B")}}})
                  .status,
              200);
  }
  // A refused write is reported with the bridge's message and yields an empty id, so the test goes
  // on and fails at its own checks instead of reading a value that isn't there.
  std::string queue(std::vector<ScriptWriteTarget> targets) {
    auto id = bridge_->queue_script_write(std::move(targets));
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
  }
  std::string queue_both() { return queue({write_target("RS.A", kOldA, kNewA), write_target("RS.B", kOldB, kNewB)}); }
  // extra carries fields beside the usual ones, such as path and currentSource of the
  // single-script form. requestId and scripts are set last and replace the same keys in extra;
  // scripts is sent even when it is empty.
  PluginReply begin(const std::string& id, Json scripts, Json extra = Json::object()) {
    extra["requestId"] = id;
    extra["scripts"] = std::move(scripts);
    return plugin_->apply_begin(extra);
  }
  // Works like begin. extra holds what only some results have: newSource, rolledBack or error.
  PluginReply result(const std::string& id, bool ok, Json scripts, Json extra = Json::object()) {
    extra["requestId"] = id;
    extra["ok"] = ok;
    extra["scripts"] = std::move(scripts);
    return plugin_->apply_result(extra);
  }
  // The recorded outcome as its JSON, without its time.
  Json recorded(const std::string& id) {
    // Null means that nothing was recorded, so tests can compare with nullptr. The outcome goes
    // through its codec and back into Json to be compared whole; finishedAt varies from run to
    // run, so it is only checked to be filled and then removed.
    auto r = bridge_->take_script_apply_result(id);
    if (!r) return nullptr;
    Json v = Json::parse(codec::to_value(*r).dump());
    EXPECT_FALSE(v["finishedAt"].get<std::string>().empty());
    v.erase("finishedAt");
    return v;
  }
  // Asks over the wire: each call sends a new heartbeat and looks at whether the reply still
  // carries the write.
  bool pending() { return !plugin_->heartbeat().json()["applyRequest"].is_null(); }

  // Optional because the port is known only after the base's SetUp, which runs after the fixture
  // is constructed.
  std::optional<FakeStudioPlugin> plugin_;
};

// An outcome with every list empty and no applied hash. Tests overwrite just the fields their case
// fills, so the comparison also proves that the others stayed empty.
Json outcome(const std::string& id, bool ok, Json code, Json message) {
  return {{"requestId", id}, {"ok", ok},           {"code", std::move(code)}, {"message", std::move(message)},
          {"appliedSha256", nullptr}, {"written", Json::array()}, {"changedPaths", Json::array()},
          {"restored", Json::array()}, {"notRestored", Json::array()}, {"unverified", Json::array()}};
}

TEST_F(Writes, ABeginIsCheckedForItsTargetsThenForTheSourcesQuorvaneRead) {
  // RS.B is sent with an empty class and still accepted; the reply names it ModuleScript, as the
  // target does.
  const Json right = {state("RS.A", kOldA), state("RS.B", kOldB, "")};
  struct Case {
    std::string label;
    Json scripts;  // Json::array for one script: Clang reads {script} as the script itself
    int status;
    Json body;
    // True only for the accepted begin. A refused one ends the write at once, so the next
    // heartbeat no longer offers it.
    bool stays_pending;
    std::string code;
    // The changedPaths of the recorded outcome. A target mismatch records an empty list, and its
    // reply has no such key. With both sources changed, the begin lists RS.B first, yet the paths
    // come back as RS.A, RS.B, the order in which they were queued.
    Json changed;
  };
  const std::string one_or_more = "One or more scripts changed in Roblox Studio after Quorvane read them: ";
  const Case cases[] = {
      {"a third script", {state("RS.A", kOldA), state("RS.B", kOldB), state("RS.C", kOldB)}, 409,
       {{"error", "the selected scripts are not the ones this change targets"}, {"code", "target_mismatch"}}, false,
       "target_mismatch", Json::array()},
      {"one script missing", Json::array({state("RS.A", kOldA)}), 409,
       {{"error", "the selected scripts are not the ones this change targets"}, {"code", "target_mismatch"}}, false,
       "target_mismatch", Json::array()},
      {"another class", {state("RS.A", kOldA, "Script"), state("RS.B", kOldB)}, 409,
       {{"error", "the selected scripts are not the ones this change targets"}, {"code", "target_mismatch"}}, false,
       "target_mismatch", Json::array()},
      {"only the second changed", {state("RS.A", kOldA), state("RS.B", "edited\n")}, 409,
       {{"error", one_or_more + "RS.B"}, {"code", "source_changed"}, {"changedPaths", {"RS.B"}}}, false,
       "source_changed", {"RS.B"}},
      {"both changed", {state("RS.B", "x"), state("RS.A", "y")}, 409,
       {{"error", one_or_more + "RS.A, RS.B"}, {"code", "source_changed"}, {"changedPaths", {"RS.A", "RS.B"}}}, false,
       "source_changed", {"RS.A", "RS.B"}},
      {"the sources Quorvane read", right, 200,
       {{"proceed", true},
        {"source", kNewA},
        {"scripts", {state("RS.A", kNewA), state("RS.B", kNewB)}}},
       true, "", Json::array()},
  };
  // Each case queues its own write, since the one before was ended by its refusal.
  for (const auto& c : cases) {
    const std::string id = queue_both();
    const PluginReply r = begin(id, c.scripts);
    EXPECT_EQ(r.status, c.status) << c.label << " " << r.body;
    EXPECT_EQ(r.json(), c.body) << c.label;
    EXPECT_EQ(pending(), c.stays_pending) << c.label;
    if (c.stays_pending) {
      // A second begin is checked again and answered alike.
      EXPECT_EQ(begin(id, c.scripts).json(), c.body) << c.label;
      // An accepted begin records nothing yet; the outcome comes with the result.
      EXPECT_EQ(recorded(id), nullptr) << c.label;
      // This write never gets a result, so it is dropped here by hand.
      bridge_->clear_script_write(id);
      continue;
    }
    // The recorded message is the same sentence as the error in the reply.
    Json expected = outcome(id, false, c.code, c.body["error"]);
    expected["changedPaths"] = c.changed;
    EXPECT_EQ(recorded(id), expected) << c.label;
  }
}

// Two refusals are told apart: nothing is pending at all, or something is pending under another
// id. Neither these nor malformed bodies may end the write that is waiting.
TEST_F(Writes, BeginsThatBelongToNoPendingWriteChangeNothing) {
  const std::string none = util::new_uuid();
  expect_error(begin(none, Json::array()), 409, "Conflict", "no pending script write", "nothing pending");
  expect_error(result(none, true, Json::array()), 409, "Conflict", "no pending script write", "result, nothing pending");
  const std::string id = queue_both();
  // The scripts are the right ones, so the id alone causes the refusal.
  expect_error(begin(none, {state("RS.A", kOldA), state("RS.B", kOldB)}), 409, "Conflict",
               "no matching script write request", "another id");
  expect_error(result(none, true, Json::array()), 409, "Conflict", "no matching script write request", "result, another id");
  expect_error(plugin_->apply_begin({{"scripts", Json::array()}}), 400, "Bad Request", "invalid script_apply body",
               "no id");
  // Here the id matches the pending write and only ok is missing. The body is refused before it
  // can close the write, which the next two checks confirm.
  expect_error(plugin_->apply_result({{"requestId", id}}), 400, "Bad Request", "invalid script_apply result body",
               "no ok");
  EXPECT_TRUE(pending());
  EXPECT_EQ(recorded(id), nullptr);
}

// With an empty scripts list, a begin may give path and currentSource, and a result newSource, at
// the top level.
TEST_F(Writes, TheSingleScriptFormsStandForOneEntry) {
  // A changed source of a one-script write gets the one-script sentence.
  std::string id = queue({write_target("RS.A", kOldA, kNewA)});
  PluginReply r = begin(id, Json::array(), {{"path", "RS.A"}, {"currentSource", "edited"}});
  EXPECT_EQ(r.json(), (Json{{"error", "This script changed in Roblox Studio after Quorvane read it. Read the source "
                                      "again before applying the change."},
                            {"code", "source_changed"},
                            {"changedPaths", {"RS.A"}}}));
  // The refusal above ended the first write, so the accepted path needs a new one.
  id = queue({write_target("RS.A", kOldA, kNewA)});
  r = begin(id, Json::array(), {{"path", "RS.A"}, {"currentSource", kOldA}});
  EXPECT_EQ(r.status, 200) << r.body;
  // newSource comes without a path; the record below still lists it under RS.A, the write's only
  // target.
  EXPECT_EQ(result(id, true, Json::array(), {{"newSource", kNewA}}).json(), (Json{{"ok", true}}));
  EXPECT_EQ(recorded(id)["written"], (Json{{{"path", "RS.A"}, {"sha256", util::sha256_hex(kNewA)}}}));
}

TEST_F(Writes, AVerifiedWriteIsRecordedAndTheSessionHoldsTheNewSources) {
  // The session must first hold the old sources, or there would be nothing for the write to
  // replace. The heartbeat hands the plugin the request it then answers.
  ASSERT_TRUE(bridge_->request_script_source());
  ASSERT_EQ(plugin_->answer_script_source(plugin_->heartbeat().json(),
                                          {{{"name", "A"}, {"className", "ModuleScript"}, {"path", "RS.A"}, {"source", kOldA}},
                                           {{"name", "B"}, {"className", "ModuleScript"}, {"path", "RS.B"}, {"source", kOldB}}})
                .status,
            200);
  // Makes the sources stale on purpose: the "fresh" further down can then only come from the
  // verified write.
  ASSERT_EQ(plugin_->source_changed({{"paths", {"RS.A"}}}).status, 200);
  EXPECT_EQ(bridge_->status().source_freshness, "stale");

  const std::string id = queue_both();
  ASSERT_EQ(begin(id, {state("RS.A", kOldA), state("RS.B", kOldB)}).status, 200);
  // Reported in reverse order; the record still lists RS.A before RS.B.
  EXPECT_EQ(result(id, true, {state("RS.B", kNewB), state("RS.A", kNewA)}).json(), (Json{{"ok", true}}));
  Json expected = outcome(id, true, nullptr, nullptr);
  // One hash for a write of two scripts: that of the first target, RS.A, although RS.B was
  // reported first.
  expected["appliedSha256"] = util::sha256_hex(kNewA);
  expected["written"] = {{{"path", "RS.A"}, {"sha256", util::sha256_hex(kNewA)}},
                         {{"path", "RS.B"}, {"sha256", util::sha256_hex(kNewB)}}};
  EXPECT_EQ(recorded(id), expected);
  EXPECT_EQ(recorded(id), expected) << "asking again gives the same result";
  EXPECT_FALSE(pending());
  const BridgeStatus status = bridge_->status();
  EXPECT_EQ(status.source_freshness, "fresh");
  const auto sources = bridge_->script_sources();
  ASSERT_TRUE(sources);
  ASSERT_EQ(sources->scripts.size(), 2u);
  EXPECT_EQ(sources->scripts[0].source, kNewA);
  EXPECT_EQ(sources->scripts[0].sha256, util::sha256_hex(kNewA));
  EXPECT_EQ(sources->scripts[1].source, kNewB);
  // The newline that ends the source doesn't count as the start of a second line.
  EXPECT_EQ(sources->scripts[1].lines, 1u);
}

TEST_F(Writes, EveryFailedWriteIsRecordedAndStillAnswered200) {
  struct Case {
    std::string label;
    // What the plugin claims. Two cases claim success and are still recorded as failed, because
    // the reported sources don't bear it out.
    bool ok;
    Json scripts;  // Json::array for one script: Clang reads {script} as the script itself
    Json extra;
    std::string code;
    std::string message;
    // A target named in rolledBack is restored if its reported source is the old one. Otherwise,
    // or with no source reported, it is not restored. For example, with RS.X, RS.B and RS.A rolled
    // back, RS.X is no target and drops out, RS.B still has its new source and RS.A its old one.
    // When a claimed success fails its check, both targets are unverified, even the one reported
    // correctly.
    Json restored, not_restored, unverified;
  };
  const Json none = Json::array();
  const Json both = {"RS.A", "RS.B"};
  // The long error shows how messages are cleaned: the tab and the \x01 are removed, which leaves
  // "writefailed " with 12 characters, and the text is cut at 300, so 288 of the 400 e's remain.
  const Case cases[] = {
      {"one written script not reported", true, Json::array({state("RS.A", kNewA)}), Json::object(), "verification_failed",
       "Studio did not report every written script", none, none, both},
      {"another source for the second", true, {state("RS.A", kNewA), state("RS.B", "other")}, Json::object(),
       "verification_failed", "Studio reported a different source than the one Quorvane sent for RS.B", none, none,
       both},
      {"rolled back and restored, no error", false, Json::array({state("RS.A", kOldA)}), {{"rolledBack", {"RS.A"}}},
       "plugin_error", "the plugin could not write the scripts", {"RS.A"}, none, none},
      {"one restored, one not, a stranger ignored", false, {state("RS.A", kOldA), state("RS.B", kNewB)},
       {{"rolledBack", {"RS.X", "RS.B", "RS.A"}}, {"error", "write\tfailed\x01 " + std::string(400, 'e')}},
       "plugin_error", "writefailed " + std::string(288, 'e'), {"RS.A"}, {"RS.B"}, none},
      {"rolled back without a reported source", false, none, {{"rolledBack", {"RS.A"}}, {"error", "boom"}},
       "plugin_error", "boom", none, {"RS.A"}, none},
  };
  for (const auto& c : cases) {
    const std::string id = queue_both();
    ASSERT_EQ(begin(id, {state("RS.A", kOldA), state("RS.B", kOldB)}).status, 200) << c.label;
    // The reply confirms that the result was received, not that the write worked.
    EXPECT_EQ(result(id, c.ok, c.scripts, c.extra).json(), (Json{{"ok", true}})) << c.label;
    Json expected = outcome(id, false, c.code, c.message);
    expected["restored"] = c.restored;
    expected["notRestored"] = c.not_restored;
    expected["unverified"] = c.unverified;
    EXPECT_EQ(recorded(id), expected) << c.label;
    EXPECT_FALSE(pending()) << c.label;
  }
}

TEST_F(Writes, AWriteIsWithdrawnOnlyBeforeStudioBeganIt) {
  std::string id = queue_both();
  // An id that isn't the pending one withdraws nothing, so the next call still finds the write.
  EXPECT_FALSE(bridge_->withdraw_script_write_before_begin("another id"));
  EXPECT_TRUE(bridge_->withdraw_script_write_before_begin(id));
  EXPECT_FALSE(pending());
  expect_error(begin(id, {state("RS.A", kOldA), state("RS.B", kOldB)}), 409, "Conflict", "no pending script write",
               "a late begin");

  id = queue_both();
  ASSERT_EQ(begin(id, {state("RS.A", kOldA), state("RS.B", kOldB)}).status, 200);
  // Once a begin was accepted, Studio may already be writing. The withdrawal is refused, and the
  // write stays pending until its result closes it as usual.
  EXPECT_FALSE(bridge_->withdraw_script_write_before_begin(id));
  EXPECT_TRUE(pending());
  EXPECT_EQ(result(id, true, {state("RS.A", kNewA), state("RS.B", kNewB)}).json(), (Json{{"ok", true}}));
  EXPECT_EQ(recorded(id)["ok"], true);
}

// ---------------------------------------------------------------------------
// GUI writes and previews.

changeset::UiChange gui_change(std::string path, std::string parent, changeset::UiChangeKind kind) {
  changeset::UiChange c;
  // Must come before path is moved from below.
  c.id = "id-" + path;
  c.kind = kind;
  c.path = std::move(path);
  c.class_name = "Frame";
  c.expected_parent = std::move(parent);
  return c;
}

TEST_F(Writes, AGuiWriteResultKeepsOnlyTheChangedPathsOfThePendingWrite) {
  using K = changeset::UiChangeKind;
  // Gives the session a GUI snapshot, though an empty one, so that the first write result can be
  // seen to discard it.
  ASSERT_TRUE(bridge_->request_gui());
  ASSERT_EQ(plugin_->answer_gui(plugin_->heartbeat().json(), Json::array()).status, 200);
  // Both changes have the same path. Confirmation is counted per change, so the path must appear
  // twice in applied; once leaves a change unconfirmed.
  const std::vector<changeset::UiChange> changes{gui_change("StarterGui.HUD", "StarterGui", K::CreateInstance),
                                                 gui_change("StarterGui.HUD", "StarterGui", K::UpdateProperty)};
  struct Case {
    std::string label;
    Json body;
    bool ok;
    // What the record should hold after filtering. Paths that no change has are dropped, and so
    // are change ids, since only paths count. The error loses its line break: "missing\nparent"
    // becomes "missingparent".
    Json applied, rolled_back, error;
  };
  const Case cases[] = {
      {"both confirmed", {{"ok", true}, {"applied", {"StarterGui.HUD", "StarterGui.HUD"}}}, true,
       {"StarterGui.HUD", "StarterGui.HUD"}, Json::array(), nullptr},
      {"one missing", {{"ok", true}, {"applied", {"StarterGui.HUD"}}}, false, {"StarterGui.HUD"}, Json::array(),
       "the plugin did not confirm every change"},
      {"a stranger and ids", {{"ok", true}, {"applied", {"StarterGui.Other", "id-StarterGui.HUD"}}}, false,
       Json::array(), Json::array(), "the plugin did not confirm every change"},
      {"a failure", {{"ok", false}, {"rolledBack", {"StarterGui.HUD", "X"}}, {"error", "missing\nparent"}}, false,
       Json::array(), {"StarterGui.HUD"}, "missingparent"},
  };
  bool first = true;
  for (const auto& c : cases) {
    // The flag is false while the session holds the snapshot and true for the later cases, when
    // the first result has discarded it.
    auto id = bridge_->queue_gui_write(changes, !first);
    ASSERT_TRUE(id) << id.error().message;
    const Json request = plugin_->heartbeat().json()["uiApplyRequest"];
    EXPECT_EQ(request["changes"][0]["kind"], "create_instance") << c.label;
    EXPECT_EQ(request["changes"][1]["kind"], "update_property") << c.label;
    Json body = c.body;
    body["requestId"] = *id;
    EXPECT_EQ(plugin_->post("/v1/ui_apply/result", body.dump()).json(), (Json{{"ok", true}})) << c.label;
    const auto r = bridge_->take_gui_write_result(*id);
    ASSERT_TRUE(r) << c.label;
    Json got = Json::parse(codec::to_value(*r).dump());
    got.erase("finishedAt");
    EXPECT_EQ(got, (Json{{"requestId", *id}, {"ok", c.ok}, {"applied", c.applied}, {"rolledBack", c.rolled_back},
                         {"error", c.error}}))
        << c.label;
    EXPECT_TRUE(plugin_->heartbeat().json()["uiApplyRequest"].is_null()) << c.label;
    if (first) {
      EXPECT_FALSE(bridge_->gui_snapshot()) << "Studio's GUI has changed";
    }
    first = false;
  }
}

// Covers a result with nothing pending, a malformed body and a wrong id. The malformed bodies are
// posted while nothing is pending and still get 400, so the body is checked before the pending
// request.
TEST_F(Writes, GuiAndPreviewResultsThatBelongToNothingAreRefused) {
  const auto post = [&](const std::string& path, const std::string& body) { return plugin_->post(path, body); };
  expect_error(post("/v1/ui_apply/result", R"({"requestId":"x","ok":true})"), 409, "Conflict", "no pending UI write",
               "no write");
  expect_error(post("/v1/ui_preview/result", R"({"requestId":"x","ok":true})"), 409, "Conflict",
               "no pending UI preview", "no preview");
  expect_error(post("/v1/ui_apply/result", R"({"ok":true})"), 400, "Bad Request", "invalid ui_apply result body",
               "no id");
  expect_error(post("/v1/ui_preview/result", "{"), 400, "Bad Request", "invalid ui_preview result body", "not JSON");
  ASSERT_TRUE(bridge_->queue_gui_write({gui_change("StarterGui.A", "StarterGui", changeset::UiChangeKind::CreateInstance)},
                                       true));
  expect_error(post("/v1/ui_apply/result", R"({"requestId":"x","ok":true})"), 409, "Conflict",
               "no matching UI write request", "another write");
  EXPECT_FALSE(plugin_->heartbeat().json()["uiApplyRequest"].is_null());
  ASSERT_TRUE(bridge_->queue_ui_preview("QuorvanePreview_Shop", {}));
  // A number as the id and a body that is an array are valid JSON, so they get the 409 of a wrong
  // id, not a 400. The preview stays pending after all three.
  for (const char* body : {R"({"requestId":"x","ok":true})", R"({"requestId":7,"ok":true})", "[1]"})
    expect_error(post("/v1/ui_preview/result", body), 409, "Conflict", "no matching UI preview request", body);
  EXPECT_FALSE(plugin_->heartbeat().json()["uiPreviewRequest"].is_null());
}

TEST_F(Writes, APreviewShowsItsContainerOnlyWhenOkIsTheBooleanTrue) {
  const struct {
    Json ok;
    std::optional<std::string> container;
  } cases[] = {{true, "QuorvanePreview_Shop"}, {"true", std::nullopt}, {false, std::nullopt}, {nullptr, std::nullopt}};
  // The string "true" must not pass for the boolean. Whatever ok holds, the result is accepted and
  // ends the request; only the container differs.
  for (const auto& c : cases) {
    // A shown preview first, so that clearing it is seen.
    auto shown = bridge_->queue_ui_preview("QuorvanePreview_Shop", {});
    ASSERT_TRUE(shown);
    plugin_->post("/v1/ui_preview/result", Json{{"requestId", *shown}, {"ok", true}}.dump());
    const auto id = bridge_->queue_ui_preview("QuorvanePreview_Shop", {});
    ASSERT_TRUE(id);
    Json body{{"requestId", *id}};
    // The null case leaves the key out altogether instead of sending null.
    if (!c.ok.is_null()) body["ok"] = c.ok;
    EXPECT_EQ(plugin_->post("/v1/ui_preview/result", body.dump()).json(), (Json{{"ok", true}})) << c.ok;
    EXPECT_EQ(bridge_->status().ui_preview_container, c.container) << c.ok;
    EXPECT_TRUE(plugin_->heartbeat().json()["uiPreviewRequest"].is_null());
  }
}

}  // namespace
}  // namespace zelvador::bridge
