// The UI transport: one loopback HTTP port that serves the embedded web UI
// and carries command calls over the WebSocket "/ipc". Every request must
// name the loopback host and port; the WebSocket must come from the page's
// own origin and present the per-run secret in its handshake. Anything else
// is refused and reaches no command. The secret is never a cookie: cookies
// are shared by every port of a host.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dispatcher.hpp"
#include "error.hpp"

namespace quorvane {

struct UiAssetTable;

// Facilities of the shell that the page calls as "plugin:NAME|OP"; called
// only for names the capability table allows.
using PluginHandler = std::function<void(std::string_view name, const Json& args, ReplyFn reply)>;

struct ServerOptions {
  const Dispatcher* dispatcher = nullptr;
  const UiAssetTable* assets = nullptr;
  PluginHandler plugins;
  std::uint16_t port = 0;  // 0: any free port
  int threads = 1;         // I/O threads (commands run on the dispatcher's workers)
  // Connections held at once (never more than a quarter of the open-file
  // limit). Past it, a new connection pushes out the oldest one that waits
  // for a request; with none such, it is closed.
  std::size_t max_connections = 512;
  // How long a connection may wait for (the whole of) its next request.
  std::chrono::milliseconds idle_timeout{10000};
};

class Server {
 public:
  // Binds 127.0.0.1 and starts serving on threads of its own.
  static zelvador::Result<std::unique_ptr<Server>> start(ServerOptions options);
  // Stops serving: no call is read or answered after it returns. The pages'
  // connections stay allocated until the server goes, so that a command
  // still running elsewhere may let go of its page safely. Idempotent.
  void stop();
  ~Server();

  std::uint16_t port() const;
  const std::string& secret() const;
  // http://127.0.0.1:PORT/#token=SECRET: the address that opens the page.
  // The fragment never reaches a server; the page keeps it for itself.
  std::string start_url() const;
  // Sends an application event to every open page.
  void emit(std::string_view event, const OJson& payload);
  // Number of commands that reached the dispatcher (tests, benchmarks).
  std::uint64_t commands_dispatched() const;
  // Connections held now (tests).
  std::size_t connections() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane
