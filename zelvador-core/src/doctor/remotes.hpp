// The remote-event analysis: every line of the scanned scripts that fires,
// invokes or connects a handler to a remote, tied to the declared remote the
// name leads to, and the names that lead nowhere.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "doctor/luau.hpp"
#include "doctor/paths.hpp"

namespace zelvador::doctor {

struct ScanScript;

enum class RemoteCallKind : std::uint8_t {
  FireServer, FireClient, FireAllClients, InvokeServer, InvokeClient, OnServerEvent, OnClientEvent,
  OnServerInvoke, OnClientInvoke, BindableFire, BindableEvent
};
constexpr auto codec_enum(codec::Of<RemoteCallKind>) {
  return codec::enum_texts("fire_server", "fire_client", "fire_all_clients", "invoke_server", "invoke_client",
                           "on_server_event", "on_client_event", "on_server_invoke", "on_client_invoke",
                           "bindable_fire", "bindable_event");
}
// The name rule texts show for a kind ("FireServer", ..., "Fire", "Event").
std::string_view call_display_name(RemoteCallKind kind);
// OnServerEvent, OnClientEvent, OnServerInvoke or OnClientInvoke.
bool is_handler_connection(RemoteCallKind kind);

struct RemoteSite {
  SharedText script;
  ScriptSide side = ScriptSide::Either;
  RemoteCallKind call = RemoteCallKind::FireServer;
  std::uint64_t line = 0;
  std::string receiver;
  std::optional<std::string> remote_path;
  std::vector<std::string> parameters;
  SharedText excerpt;
  bool operator==(const RemoteSite&) const = default;
};
constexpr auto codec_record(codec::Of<RemoteSite>) {
  using namespace codec;
  using R = RemoteSite;
  return record<R>("RemoteCallSite", required<&R::script>("script"), required<&R::side>("side"),
                   required<&R::call>("call"), required<&R::line>("line"), required<&R::receiver>("receiver"),
                   optional<&R::remote_path>("remotePath"), required<&R::parameters>("parameters"),
                   required<&R::excerpt>("excerpt"));
}

struct RemoteAnalysis {
  std::vector<RemoteSite> sites;
  std::vector<std::string> declared;
  std::vector<std::string> unresolved;
  bool operator==(const RemoteAnalysis&) const = default;
};
constexpr auto codec_record(codec::Of<RemoteAnalysis>) {
  using namespace codec;
  using R = RemoteAnalysis;
  return record<R>("RemoteAnalysis", required<&R::sites>("sites"), required<&R::declared>("declared"),
                   required<&R::unresolved>("unresolved"));
}

namespace remotes {

// The sites of the scripts, in script, line and pattern order, resolved
// against the declared remote paths. Never fails.
RemoteAnalysis analyze(std::span<const ScanScript> scripts, std::span<const std::string> declared);

// The sites of one script already masked (`lines` are its masked lines, `path` its path),
// in line and pattern order, resolved against the declared remote paths; their
// excerpts written to `pool` when given.
std::vector<RemoteSite> script_sites(const SharedText& path, ScriptSide side, std::span<const luau::MaskedLine> lines,
                                     std::span<const std::string> declared, TextPool* pool = nullptr);
// The analysis of the sites of the lists read one after another (the scripts' sites in script order).
RemoteAnalysis join_sites(std::vector<std::vector<RemoteSite>> sites_of, std::vector<std::string> declared);

}  // namespace remotes

}  // namespace zelvador::doctor
