// Every row of the presence texts: each bridge situation of a Roblox project
// (states, an old plugin, each pending request, another project), each state
// of the 3D engine, and the busy flag over every one of them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <tuple>

#include "engine/engine.hpp"

namespace zelvador {
namespace {

using engine::BridgeView;
using engine::EnginePresence;
using engine::PresenceState;
using engine::ThreeDView;

// Builds a view paired to project p1 with Studio present and the place Arena open. Callers change
// only the fields their case is about, so a row that fails points at those fields. The capture
// times are left unset, which the last-sync test relies on.
BridgeView bridge(BridgeView::State state) {
  BridgeView b;
  b.state = state;
  b.project_id = "p1";
  b.required_plugin_version = "0.7.0";
  b.has_studio = true;
  b.place_name = "Arena";
  b.connected_since = "2026-01-01T00:00:00.000Z";
  return b;
}

// The views are built first and the table after them, as each row takes a copy of its view. Every
// row is asked for on behalf of p1, so a view counts as another project's only when its own
// project_id differs.
TEST(PresenceTable, EveryBridgeSituationOfARobloxProject) {
  using S = BridgeView::State;
  // An empty bridge stands for no bridge at all, which differs from a bridge in state Disconnected
  // even though both rows expect the same text. The error is compared as an optional, so a row
  // without one also checks that none is reported.
  struct Row {
    const char* what;
    std::optional<BridgeView> bridge;
    PresenceState state;
    const char* label;
    const char* detail;
    std::optional<std::string> error;
    bool live;  // canFocus and canSync
  };
  BridgeView old = bridge(S::Connected);
  old.plugin_compatible = false;
  old.hierarchy_pending = true;  // the plugin row wins over pending work
  // source and apply are copied here, before any flag is set, so each of the three views ends up
  // with exactly one pending flag. Setting hierarchy_pending before the copies would put it in all
  // three, and the source and apply rows would no longer test their own flag.
  BridgeView hierarchy = bridge(S::Connected), source = hierarchy, apply = hierarchy;
  hierarchy.hierarchy_pending = true;
  source.source_pending = true;
  apply.apply_pending = true;
  // Still Connected, but with neither Studio nor a place reported. This is expected to stop at
  // Connected instead of reaching Ready, and to offer neither focus nor sync.
  BridgeView no_place = bridge(S::Connected);
  no_place.has_studio = false;
  no_place.place_name.reset();
  BridgeView other = bridge(S::Connected);
  other.project_id = "p2";
  // A bridge with no project is not the same as one bound to p2: it is expected to read as Ready
  // for p1, while the p2 view reads as Disconnected.
  BridgeView unbound = bridge(S::Connected);
  unbound.project_id.reset();
  // has_studio is cleared so that the loop below expects no session name here, although the helper
  // filled in a place name. The reason for the failure is expected in the error field, with the
  // detail staying a fixed sentence.
  BridgeView failed = bridge(S::Error);
  failed.has_studio = false;
  failed.error = "every port is taken";
  BridgeView asked = bridge(S::Connecting), code = asked;
  asked.asks = BridgeView::Ask::Accept;
  code.asks = BridgeView::Ask::Code;
  // The state stays Connected, so these rows show that studio_gone outranks it: without an ask the
  // result is Disconnected, and with a pending accept it is Connecting.
  BridgeView gone = bridge(S::Connected), gone_asked = gone;
  gone.studio_gone = gone_asked.studio_gone = true;
  gone_asked.asks = BridgeView::Ask::Accept;
  // gone_refused copies gone after studio_gone was set, so it carries both the lost Studio and the
  // refusal. It must stay below the line that sets the flag.
  BridgeView refused = bridge(S::Connecting), gone_refused = gone;
  refused.asks = gone_refused.asks = BridgeView::Ask::Refused;
  // Here project_id is still p1 and only place_project names another project, unlike the view
  // bound to p2. The busy copy adds pending work, which must not turn the row into Syncing.
  BridgeView others_place = bridge(S::Connected), others_busy = others_place;
  others_place.place_project = others_busy.place_project = "Lava Run";
  others_busy.hierarchy_pending = true;
  // Both names in this sentence come from the view: the quoted one is the helper's place_name, the
  // other is place_project. Changing either value above means changing this text too.
  const char* whose = "Roblox Studio has \u201cArena\u201d open, which belongs to your project Lava Run, not to this one.";
  const char* said_refused =
      "Roblox Studio refused the connection. To pair, reopen the place in Studio or use the pairing code.";
  // Rows keep plain character pointers, and the listening row points into this string through
  // c_str(). It therefore has to live, unchanged, as long as the table does.
  const std::string waiting = "Waiting for the Quorvane plugin in Roblox Studio to pair.";
  const Row rows[] = {
      {"no bridge", std::nullopt, PresenceState::Disconnected, "Disconnected", "The Studio bridge is not running.",
       std::nullopt, false},
      {"disconnected", bridge(S::Disconnected), PresenceState::Disconnected, "Disconnected",
       "The Studio bridge is not running.", std::nullopt, false},
      // Listening, with no plugin in touch yet: nothing is connecting.
      {"listening", bridge(S::Connecting), PresenceState::Disconnected, "Disconnected", waiting.c_str(),
       std::nullopt, false},
      // A plugin that asks is said by what it asks, as the drawer says it.
      {"a plugin asks to accept", asked, PresenceState::Connecting, "Connecting\u2026",
       "Waiting for you to accept Quorvane's request in Roblox Studio.", std::nullopt, false},
      {"a plugin asks for the code", code, PresenceState::Connecting, "Connecting\u2026",
       "Waiting for the pairing code: paste it into the Quorvane Bridge widget in Roblox Studio.", std::nullopt, false},
      // A refusal is no ask: nothing is on its way.
      {"the user refused in Studio", refused, PresenceState::Disconnected, "Disconnected", said_refused, std::nullopt,
       false},
      {"old plugin", old, PresenceState::Error, "Connection issue",
       "Update the Quorvane Studio plugin to 0.7.0 to continue.", "plugin older than 0.7.0", false},
      {"hierarchy pending", hierarchy, PresenceState::Syncing, "Syncing\u2026",
       "Exchanging project context with Studio.", std::nullopt, true},
      {"source pending", source, PresenceState::Syncing, "Syncing\u2026", "Exchanging project context with Studio.",
       std::nullopt, true},
      {"apply pending", apply, PresenceState::Syncing, "Syncing\u2026", "Exchanging project context with Studio.",
       std::nullopt, true},
      {"no place yet", no_place, PresenceState::Connected, "Connected",
       "Paired, waiting for Studio to report the open place.", std::nullopt, false},
      {"ready", bridge(S::Connected), PresenceState::Ready, "Ready",
       "Studio is paired. Quorvane can read the place and your selection.", std::nullopt, true},
      {"bridge serving no project", unbound, PresenceState::Ready, "Ready",
       "Studio is paired. Quorvane can read the place and your selection.", std::nullopt, true},
      {"error", failed, PresenceState::Error, "Connection issue", "The Studio bridge could not start.",
       "every port is taken", false},
      // A paired Studio that stopped answering is said so, or by what another asks.
      {"the paired Studio is gone", gone, PresenceState::Disconnected, "Disconnected",
       "Roblox Studio stopped answering: it was closed, or it is busy.", std::nullopt, false},
      {"gone while another asks", gone_asked, PresenceState::Connecting, "Connecting\u2026",
       "Waiting for you to accept Quorvane's request in Roblox Studio.", std::nullopt, false},
      // Paired, with a place of another of the user's projects: whose, not ready.
      {"another project's place", others_place, PresenceState::Connected, "Connected", whose, std::nullopt, false},
      {"another project's place, busy", others_busy, PresenceState::Connected, "Connected", whose, std::nullopt, false},
      {"gone, then refused", gone_refused, PresenceState::Disconnected, "Disconnected", said_refused, std::nullopt,
       false},
      {"another project", other, PresenceState::Disconnected, "Disconnected",
       "The Studio bridge is paired to another Quorvane project.", std::nullopt, false},
  };
  // The 3D view is a default one and the busy flag is off in each pass, so the differences between
  // rows come from the bridge alone.
  for (const Row& r : rows) {
    const auto out = engine::engine_presence_text("p1", EngineKind::RobloxStudio, r.bridge, ThreeDView{}, false);
    // Stops the test before out is indexed. The order is fixed: the entry of the project's engine
    // comes first, the 3D engine second, whatever the bridge says.
    ASSERT_EQ(out.size(), 2u) << r.what;
    const EnginePresence& p = out[0];
    EXPECT_EQ(codec::enum_text(p.target), "roblox_studio") << r.what;
    EXPECT_EQ(p.state, r.state) << r.what;
    EXPECT_EQ(p.headline, std::string("Roblox Studio \u2022 ") + r.label) << r.what;
    EXPECT_EQ(p.detail, r.detail) << r.what;
    EXPECT_EQ(p.error, r.error) << r.what;
    // Reconnecting is offered in every row, including those with no bridge and those already
    // Ready.
    EXPECT_TRUE(p.supported && p.actions.can_reconnect) << r.what;
    // Focus and sync go together: they are expected in the Syncing and Ready rows and nowhere
    // else. A row that is merely Connected, such as the one with no place yet, has neither.
    EXPECT_EQ(p.actions.can_focus, r.live) << r.what;
    EXPECT_EQ(p.actions.can_sync, r.live) << r.what;
    // The row for the other project is picked out by its text, so renaming that row changes what
    // is expected of it. Making a string_view compares characters, not pointers, and testing
    // r.bridge first keeps the last term from reading an empty optional.
    const bool from_bridge = r.bridge && std::string_view(r.what) != "another project" && !r.bridge->studio_gone;
    // The name needs has_studio on top of from_bridge, while the heartbeat needs only from_bridge.
    // The error row has a bridge without Studio, so it expects a heartbeat and no name; the old
    // plugin row expects both.
    EXPECT_EQ(p.session_name.has_value(), from_bridge && r.bridge->has_studio) << r.what;
    EXPECT_EQ(p.last_heartbeat.has_value(), from_bridge) << r.what;
    EXPECT_EQ(codec::enum_text(out[1].target), "quorvane_3d") << r.what;
  }
}

// Calls the Studio part directly, without a project to compare. One view is filled step by step:
// no capture gives no last sync, the hierarchy's time alone is used, and the source's time
// replaces it even though the hierarchy's is still set. The one-letter values show that the text
// is passed on as it is, not parsed as a time.
TEST(PresenceTable, TheLastSyncIsTheSourceCaptureElseTheHierarchys) {
  BridgeView b = bridge(BridgeView::State::Connected);
  EXPECT_EQ(engine::engine_presence::studio(b).last_sync, std::nullopt);
  b.hierarchy_captured_at = "h";
  EXPECT_EQ(engine::engine_presence::studio(b).last_sync, "h");
  b.source_captured_at = "s";
  EXPECT_EQ(engine::engine_presence::studio(b).last_sync, "s");
}

TEST(PresenceTable, EveryStateOfThe3dEngineAndTheBusyFlag) {
  using S = ThreeDView::State;
  struct Row {
    S state;
    PresenceState presence;
    const char* headline;
    const char* detail;
  };
  // Several states share one presence: downloading and verifying read alike, and an available
  // update still counts as Ready. Only the Connecting and Syncing rows carry a third part in the
  // headline, which names the activity.
  const Row rows[] = {
      {S::NotInstalled, PresenceState::Disconnected, "3D Engine \u2022 Disconnected",
       "Set up the 3D engine in Settings \u2192 3D."},
      {S::Downloading, PresenceState::Connecting, "3D Engine \u2022 Connecting\u2026 \u2022 Preparing\u2026",
       "Preparing the 3D engine."},
      {S::Verifying, PresenceState::Connecting, "3D Engine \u2022 Connecting\u2026 \u2022 Preparing\u2026",
       "Preparing the 3D engine."},
      {S::Ready, PresenceState::Ready, "3D Engine \u2022 Ready", "The 3D engine is ready to build assets."},
      {S::UpdateAvailable, PresenceState::Ready, "3D Engine \u2022 Ready", "The 3D engine is ready to build assets."},
      {S::Starting, PresenceState::Connecting, "3D Engine \u2022 Connecting\u2026 \u2022 Starting\u2026",
       "Starting the 3D engine."},
      {S::Running, PresenceState::Syncing, "3D Engine \u2022 Syncing\u2026 \u2022 Rendering\u2026",
       "Building your asset."},
      {S::Busy, PresenceState::Syncing, "3D Engine \u2022 Syncing\u2026 \u2022 Rendering\u2026",
       "Building your asset."},
      {S::Stopping, PresenceState::Connected, "3D Engine \u2022 Connected", "The 3D engine is shutting down."},
      {S::Error, PresenceState::Error, "3D Engine \u2022 Connection issue", "The 3D engine reported a problem."},
  };
  for (const Row& r : rows) {
    // Version and error text are given in every state, not just where they fit. That way the
    // checks show that the session name appears even when nothing is installed, and that the error
    // is passed on in the Error state alone.
    const ThreeDView status{r.state, "4.2", "it broke"};
    const std::string label(codec::enum_text(r.presence));
    const EnginePresence p = engine::engine_presence::three_d(status, false);
    EXPECT_EQ(p.state, r.presence) << label;
    EXPECT_EQ(p.headline, r.headline) << label;
    EXPECT_EQ(p.detail, r.detail) << label;
    EXPECT_EQ(p.session_name, "Blender 4.2") << label;
    EXPECT_EQ(p.error, r.state == S::Error ? std::optional<std::string>("it broke") : std::nullopt) << label;
    // Only Ready and UpdateAvailable map to the Ready presence, so these two are the states
    // without a reconnect action.
    EXPECT_EQ(p.actions.can_reconnect, r.presence != PresenceState::Ready) << label;
    EXPECT_FALSE(p.actions.can_focus || p.actions.can_sync || p.last_heartbeat || p.last_sync) << label;

    // A running Blender job wins over every state.
    const EnginePresence busy = engine::engine_presence::three_d(status, true);
    // The busy result matches the Running row in state, headline and detail, but not in the rest:
    // Running without the flag keeps its session name and its reconnect action, while the flag
    // drops both. It also hides the error text, even when the state below it is Error.
    EXPECT_EQ(busy.state, PresenceState::Syncing) << label;
    EXPECT_EQ(busy.headline, "3D Engine \u2022 Syncing\u2026 \u2022 Rendering\u2026") << label;
    EXPECT_EQ(busy.detail, "Building your asset.") << label;
    EXPECT_FALSE(busy.session_name || busy.error) << label;
    EXPECT_FALSE(busy.actions.can_reconnect) << label;
  }
}

// The bridge passed in is live and bound to the same project, so the null fields and the
// disconnected state show that it is ignored for these engines.
TEST(PresenceTable, OtherEnginesHaveNoLiveLink) {
  const BridgeView live = bridge(BridgeView::State::Connected);
  for (auto [kind, target, name] : {std::tuple{EngineKind::Unity, "unity", "Unity"},
                                    std::tuple{EngineKind::Unreal, "unreal", "Unreal Engine"}}) {
    const auto out = engine::engine_presence_text("p1", kind, live, ThreeDView{}, true);
    ASSERT_EQ(out.size(), 2u);
    // Comparing the whole JSON text fixes the key order and the explicit nulls as well as the
    // values. Doubled braces are fmt's escape for single ones, and the bullet is passed as an
    // argument because a raw string would keep its escape sequence as plain characters.
    EXPECT_EQ(codec::write_json(out[0]),
              fmt::format(R"({{"target":"{}","state":"disconnected","headline":"{}{}Disconnected",)"
                          R"("detail":"Quorvane does not connect to {} yet. Project files still work; live editor )"
                          R"(sync is not available.","sessionName":null,"lastHeartbeat":null,"lastSync":null,)"
                          R"("error":null,"supported":false,"actions":{{"canReconnect":false,"canFocus":false,)"
                          R"("canSync":false}}}})",
                          target, name, " \u2022 ", name));
    // The busy flag still reaches the second entry: the 3D engine reports its work even when the
    // project's own engine has no link.
    EXPECT_EQ(out[1].state, PresenceState::Syncing);
  }
}

}  // namespace
}  // namespace zelvador
