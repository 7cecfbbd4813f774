// The Studio bridge: a small HTTP/1.1 server on 127.0.0.1 that the Roblox
// Studio plugin pairs with, keeps a session alive on, and reports its place
// to; and the status the UI reads of it. One Bridge per process; its state
// sits behind one lock that no holder keeps across the network or a timer.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/http.hpp"
#include "error.hpp"
#include "bridge/records.hpp"

namespace zelvador::bridge {

// ---------------------------------------------------------------------------
// Transport.

constexpr std::uint16_t kDefaultPort = 34880;
// Connections served at once; more wait in the listen backlog.
constexpr std::size_t kMaxConnections = 64;

// The base port: QUORVANE_BRIDGE_PORT when it reads as 1024..65530 (white
// space around it and a leading "+" allowed), else 34880.
std::uint16_t bridge_port();
// The same rule over a given value (none: unset).
std::uint16_t bridge_port_from(std::optional<std::string_view> value);

// 64 lower-case hexadecimal characters: two random version 4 UUIDs without
// their hyphens.
std::string new_bridge_token();

// One answer: a status and a JSON value (objects keep their keys sorted).
struct BridgeResponse {
  std::uint16_t status = 200;
  nlohmann::json body;
};
BridgeResponse error_response(std::uint16_t status, std::string_view message);

// "HTTP/1.1 {status} {reason}" with the fixed head and the compact body (none for 202).
std::string format_bridge_response(const BridgeResponse& response);
std::string_view reason_phrase(std::uint16_t status);

// The Host rule: "127.0.0.1", "localhost", either with ":{port}", after
// trimming and lower-casing.
bool is_local_host(std::optional<std::string_view> host, std::uint16_t port);

// Equal length and equal bytes, without an early exit on the first difference.
bool constant_time_equal(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// Studio helpers.

// Control characters (below 32, 127 to 159) removed, then the first `max` characters kept.
std::string clean_text(std::string_view text, std::size_t max);
struct PluginVersion {
  std::uint32_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const PluginVersion&) const = default;
};
PluginVersion parse_plugin_version(std::string_view text);
bool plugin_supports_script_writes(std::string_view version);
// The plugin sources the program carries, and the core's PLUGIN_VERSION.
std::string_view carried_plugin_core();
std::string_view carried_plugin_loader();
std::string carried_plugin_version();

// Whether a process whose ASCII-lower-cased name begins with "robloxstudio"
// runs; one answer is kept for 6 s. `_in` reads the given /proc, uncached.
bool studio_process_running();
bool studio_process_running_in(const std::filesystem::path& proc);

// ---------------------------------------------------------------------------
// The bridge.

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

class Listeners;

class Bridge {
 public:
  // Not listening yet; `graph_dir` is where the project graphs are kept.
  // `clock` is the monotonic clock behind the sessions' last-seen time.
  explicit Bridge(std::filesystem::path graph_dir, MonotonicClock clock = {});
  ~Bridge();  // stops the listener and ends its threads
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Opens the listener on 127.0.0.1 at the base port or one of the next four
  // (4 rounds, 500 ms apart), or switches the running bridge to the project.
  // Blocks while binding; never fails: a port failure is in the status.
  BridgeStatus start(const std::string& project_id, const std::string& project_name, std::uint16_t base_port,
                     bool auto_connect);
  // Closes the listener and drops the session; the port is free on return.
  BridgeStatus stop();
  // The snapshot; ends a session silent for more than 20 s.
  BridgeStatus status();

  // The code-sync folder of the running bridge (none: off).
  void set_code_sync(std::optional<std::filesystem::path> root);
  // The project the running bridge serves, or none.
  std::optional<std::string> project_id();
  // Asks the plugin to stamp the project id into the place; from then on the
  // id counts as the place's marker. `Invalid` without a session.
  Result<void> request_project_stamp(const std::string& project_id);
  // The marker stamped in this session, or none.
  std::optional<std::string> place_marker();

  // The gate and the endpoints, as the connection task calls them.
  BridgeResponse accept(const BridgeRequest& request);
  // The gate of the long poll and the MCP path: none when the request may
  // proceed, else the refusal (peer, running, Host, Origin, POST).
  std::optional<BridgeResponse> check_local_request(const BridgeRequest& request);

  struct State;
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Listeners> listeners_;  // its threads end before the state goes
};

}  // namespace zelvador::bridge
