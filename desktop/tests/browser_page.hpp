// The page side of a program started with --browser, over its WebSocket:
// calls answered in turn, or sent without waiting for the answer.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::test {

struct BrowserPage {
  using Json = nlohmann::json;
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};
  int id = 0;

  // Connects to the address the program printed in `banner`.
  explicit BrowserPage(const std::string& banner) {
    namespace http = boost::beast::http;
    namespace websocket = boost::beast::websocket;
    const auto at = banner.find("http://127.0.0.1:");
    if (at == std::string::npos) throw std::runtime_error("no address in " + banner);
    const auto port = static_cast<std::uint16_t>(std::stoi(banner.substr(at + 17)));
    const std::string token = banner.substr(banner.find("token=") + 6, 64);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ws.next_layer().connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
      r.set(http::field::origin, "http://" + host);
      r.set(http::field::sec_websocket_protocol, "quorvane, token." + token);
    }));
    ws.handshake(host, "/ipc");
  }
  // Sends the call `frame` (its kind and id added); returns its id.
  int post(Json frame) {
    frame["t"] = "invoke";
    frame["id"] = ++id;
    ws.write(boost::asio::buffer(frame.dump()));
    return id;
  }
  int post(const std::string& cmd, const Json& args) { return post({{"cmd", cmd}, {"args", args}}); }
  // The answer frame of call `call_id`; events and other answers are passed over.
  Json result(int call_id) {
    for (;;) {
      boost::beast::flat_buffer b;
      ws.read(b);
      Json frame = Json::parse(boost::beast::buffers_to_string(b.data()));
      if (frame.value("t", "") == "result" && frame.value("id", -1) == call_id) return frame;
    }
  }
  Json send(Json frame) { return result(post(std::move(frame))); }
  Json call(const std::string& cmd, const Json& args) { return result(post(cmd, args)); }
};

}  // namespace quorvane::test
