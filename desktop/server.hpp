// The UI transport: one loopback HTTP port that serves the embedded web UI
// and carries command calls over the WebSocket "/ipc". Every request must
// carry the per-run secret, name the loopback host and port, and a WebSocket
// must come from the page's own origin; anything else gets 403 and reaches
// no command.
#pragma once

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
};

class Server {
 public:
  // Binds 127.0.0.1 and starts serving on threads of its own.
  static zelvador::Result<std::unique_ptr<Server>> start(ServerOptions options);
  ~Server();

  std::uint16_t port() const;
  const std::string& secret() const;
  // http://127.0.0.1:PORT/?token=SECRET: the address that opens the page.
  std::string start_url() const;
  // Sends an application event to every open page.
  void emit(std::string_view event, const OJson& payload);
  // Number of commands that reached the dispatcher (tests, benchmarks).
  std::uint64_t commands_dispatched() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane
