// The page's server for the benches that go to the page: started over a
// dispatcher with the embedded page, and a WebSocket connected to it as the
// page connects (its origin and the server's token).
#pragma once

#include <memory>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "assets.hpp"
#include "dispatcher.hpp"
#include "server.hpp"

namespace zelvador::bench {

inline std::unique_ptr<quorvane::Server> start_page_server(const quorvane::Dispatcher& dispatcher) {
  quorvane::ServerOptions o;
  o.dispatcher = &dispatcher;
  o.assets = &quorvane::embedded_ui();
  return std::move(*quorvane::Server::start(std::move(o)));
}

inline void connect_page(boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws,
                         const quorvane::Server& server) {
  const std::string origin = fmt::format("http://127.0.0.1:{}", server.port());
  ws.next_layer().connect(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), server.port()));
  ws.set_option(boost::beast::websocket::stream_base::decorator([&](boost::beast::websocket::request_type& r) {
    r.set(boost::beast::http::field::origin, origin);
    r.set(boost::beast::http::field::sec_websocket_protocol, "quorvane, token." + server.secret());
  }));
  ws.handshake(fmt::format("127.0.0.1:{}", server.port()), "/ipc");
}

}  // namespace zelvador::bench
