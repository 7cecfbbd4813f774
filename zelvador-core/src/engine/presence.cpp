// One headline and one sentence per engine from the raw status of the Studio
// bridge and of the 3D engine.
#include <fmt/format.h>

#include "engine/engine.hpp"

namespace zelvador::engine {

namespace {

constexpr std::string_view kBullet = " \u2022 ";

// Error has no case of its own: it and any state added later read as "Connection issue".
std::string_view label(PresenceState s) {
  switch (s) {
    case PresenceState::Disconnected: return "Disconnected";
    case PresenceState::Connecting: return "Connecting\u2026";
    case PresenceState::Connected: return "Connected";
    case PresenceState::Syncing: return "Syncing\u2026";
    case PresenceState::Ready: return "Ready";
    default: return "Connection issue";
  }
}

std::string headline(std::string_view engine, PresenceState s) {
  return fmt::format("{}{}{}", engine, kBullet, label(s));
}

// A bridge with no Studio there: a listening bridge is no Studio
// connecting, only a plugin that said hello is on its way, said by the ask
// the Studio drawer shows so that the two never differ; `otherwise` when
// none asks.
void listening(EnginePresence& p, BridgeView::Ask asks, std::string_view otherwise) {
  using A = BridgeView::Ask;
  // Accept and Code count as connecting, Refused and Nothing as disconnected. Only state and
  // detail are set here; the caller builds the headline from the state afterwards.
  p.state = asks != A::Nothing && asks != A::Refused ? PresenceState::Connecting : PresenceState::Disconnected;
  switch (asks) {
    case BridgeView::Ask::Accept: p.detail = "Waiting for you to accept Quorvane's request in Roblox Studio."; break;
    case BridgeView::Ask::Code:
      p.detail = "Waiting for the pairing code: paste it into the Quorvane Bridge widget in Roblox Studio.";
      break;
    // That Studio pairs no more by itself: nothing is on its way.
    case BridgeView::Ask::Refused:
      p.detail = "Roblox Studio refused the connection. To pair, reopen the place in Studio or use the pairing code.";
      break;
    case BridgeView::Ask::Nothing: p.detail = std::string(otherwise); break;
  }
}

// Meant for engines other than Roblox Studio, since any kind but Unity is named Unreal Engine.
// `supported` and the actions keep their defaults.
EnginePresence other_engine(EngineKind engine) {
  const std::string_view name = engine == EngineKind::Unity ? "Unity" : "Unreal Engine";
  EnginePresence p;
  p.target = engine == EngineKind::Unity ? PresenceTarget::Unity : PresenceTarget::Unreal;
  p.state = PresenceState::Disconnected;
  p.headline = headline(name, p.state);
  p.detail = fmt::format("Quorvane does not connect to {} yet. Project files still work; live editor sync is not "
                         "available.",
                         name);
  return p;
}

}  // namespace

namespace engine_presence {

// Works in two steps: the switch settles state and detail, then the code after it derives
// headline, session, times and actions from them. A bridge that is absent leaves early with only
// the reconnect action set.
EnginePresence studio(const std::optional<BridgeView>& bridge) {
  EnginePresence p;
  p.target = PresenceTarget::RobloxStudio;
  p.supported = true;
  // Set before any branch, so reconnecting is offered in every state, Ready included.
  p.actions.can_reconnect = true;
  if (!bridge) {
    p.state = PresenceState::Disconnected;
    p.headline = headline("Roblox Studio", p.state);
    p.detail = "The Studio bridge is not running.";
    return p;
  }
  const BridgeView& b = *bridge;
  using S = BridgeView::State;
  // Within Connected the order of the tests decides what the user is told, from the most blocking
  // condition to none. For example, an outdated plugin with a transfer pending reports the needed
  // update, not Syncing.
  switch (b.state) {
    case S::Connecting:
      listening(p, b.asks, "Waiting for the Quorvane plugin in Roblox Studio to pair.");
      break;
    case S::Connected:
      // A paired Studio that is gone is no Studio there: what another asks, or that it went.
      if (b.studio_gone) {
        // Tested first, so that flags left from the Studio that went cannot make it look ready or
        // syncing.
        listening(p, b.asks, "Roblox Studio stopped answering: it was closed, or it is busy.");
      } else if (!b.plugin_compatible) {
        p.state = PresenceState::Error;
        p.detail = fmt::format("Update the Quorvane Studio plugin to {} to continue.", b.required_plugin_version);
        // Set here so that the bridge's own error, filled in after the switch, does not replace
        // it.
        p.error = fmt::format("plugin older than {}", b.required_plugin_version);
      } else if (b.place_project) {
        // Paired, with another project's place open: nothing of it is this project's.
        p.state = PresenceState::Connected;
        // The place's name may be unknown, in which case the quotes stay empty; the project's name
        // is certain from the test above.
        p.detail = fmt::format("Roblox Studio has \u201c{}\u201d open, which belongs to your project {}, not to this one.",
                               b.place_name.value_or(""), *b.place_project);
      } else if (b.hierarchy_pending || b.source_pending || b.apply_pending) {
        // One pending exchange of the three is enough.
        p.state = PresenceState::Syncing;
        p.detail = "Exchanging project context with Studio.";
      } else if (!b.has_studio) {
        // Pairing comes before the report of the open place, so Connected is a stage on the way to
        // Ready.
        p.state = PresenceState::Connected;
        p.detail = "Paired, waiting for Studio to report the open place.";
      } else {
        p.state = PresenceState::Ready;
        p.detail = "Studio is paired. Quorvane can read the place and your selection.";
      }
      break;
    case S::Error:
      p.state = PresenceState::Error;
      p.detail = "The Studio bridge could not start.";
      break;
    default:
      p.state = PresenceState::Disconnected;
      p.detail = "The Studio bridge is not running.";
      break;
  }
  // Has to follow the switch, because listening and the branches change the state without touching
  // the headline.
  p.headline = headline("Roblox Studio", p.state);
  // For a Studio that is gone, place name and heartbeat stay unset, while the last sync below is
  // still shown because what was captured then remains true.
  if (!b.studio_gone) {
    if (b.has_studio) p.session_name = b.place_name;
    p.last_heartbeat = b.connected_since;
  }
  // The source capture wins whenever there is one, even over a later hierarchy capture.
  p.last_sync = b.source_captured_at ? b.source_captured_at : b.hierarchy_captured_at;
  if (!p.error) p.error = b.error;
  // Connected is not enough for focus and sync: it also covers another project's place and a
  // Studio that has not yet reported its place.
  const bool live = p.state == PresenceState::Syncing || p.state == PresenceState::Ready;
  p.actions.can_focus = live;
  p.actions.can_sync = live;
  return p;
}

// `busy` outranks the reported status: a build under way shows as Syncing even if the status says
// Ready or Error.
EnginePresence three_d(const ThreeDView& status, bool busy) {
  EnginePresence p;
  p.target = PresenceTarget::Quorvane3d;
  p.supported = true;
  if (busy) {
    p.state = PresenceState::Syncing;
    p.headline = "3D Engine \u2022 Syncing\u2026 \u2022 Rendering\u2026";
    p.detail = "Building your asset.";
    // Leaves before the session name, error and reconnect action are filled in, so these keep
    // their defaults during a build.
    return p;
  }
  using S = ThreeDView::State;
  switch (status.state) {
    case S::NotInstalled:
      p.state = PresenceState::Disconnected;
      p.headline = "3D Engine \u2022 Disconnected";
      p.detail = "Set up the 3D engine in Settings \u2192 3D.";
      break;
    case S::Downloading:
    case S::Verifying:
      p.state = PresenceState::Connecting;
      p.headline = "3D Engine \u2022 Connecting\u2026 \u2022 Preparing\u2026";
      p.detail = "Preparing the 3D engine.";
      break;
    case S::Ready:
    // A waiting update does not stop the engine from being used, so it reads the same as Ready.
    case S::UpdateAvailable:
      p.state = PresenceState::Ready;
      p.headline = "3D Engine \u2022 Ready";
      p.detail = "The 3D engine is ready to build assets.";
      break;
    case S::Starting:
      p.state = PresenceState::Connecting;
      p.headline = "3D Engine \u2022 Connecting\u2026 \u2022 Starting\u2026";
      p.detail = "Starting the 3D engine.";
      break;
    case S::Running:
    case S::Busy:
      p.state = PresenceState::Syncing;
      p.headline = "3D Engine \u2022 Syncing\u2026 \u2022 Rendering\u2026";
      p.detail = "Building your asset.";
      break;
    case S::Stopping:
      p.state = PresenceState::Connected;
      p.headline = "3D Engine \u2022 Connected";
      p.detail = "The 3D engine is shutting down.";
      break;
    // Takes Error and any state not listed above.
    default:
      p.state = PresenceState::Error;
      p.headline = "3D Engine \u2022 Connection issue";
      p.detail = "The 3D engine reported a problem.";
      break;
  }
  if (status.version) p.session_name = "Blender " + *status.version;
  // A message that comes with another state is not shown as an error.
  if (status.state == S::Error && status.message) p.error = status.message;
  // Compares the state shown, so UpdateAvailable, which shows as Ready, offers no reconnect
  // either.
  p.actions.can_reconnect = p.state != PresenceState::Ready;
  return p;
}

}  // namespace engine_presence

// Returns two entries in a fixed order: the project's engine first, then the 3D engine.
std::vector<EnginePresence> engine_presence_text(std::string_view project_id, EngineKind engine,
                                                 const std::optional<BridgeView>& bridge, const ThreeDView& three_d,
                                                 bool busy) {
  std::vector<EnginePresence> out;
  if (engine != EngineKind::RobloxStudio) {
    out.push_back(other_engine(engine));
  } else if (bridge && bridge->project_id && *bridge->project_id != project_id) {
    EnginePresence p;
    p.target = PresenceTarget::RobloxStudio;
    p.state = PresenceState::Disconnected;
    p.headline = headline("Roblox Studio", p.state);
    p.detail = "The Studio bridge is paired to another Quorvane project.";
    p.supported = true;
    p.actions.can_reconnect = true;
    out.push_back(std::move(p));
  } else {
    out.push_back(engine_presence::studio(bridge));
  }
  out.push_back(engine_presence::three_d(three_d, busy));
  return out;
}

}  // namespace zelvador::engine
