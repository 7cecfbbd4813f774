// Fuzzes the UI transport's reading side: the WebSocket frames a page sends
// after its handshake, read with the server's own limits, and each message
// read by the page-message reader the server acts on.
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "page_message.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

constexpr std::string_view kUpgrade =
    "GET /ipc HTTP/1.1\r\n"
    "Host: 127.0.0.1:1\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Protocol: quorvane\r\n"
    "\r\n";

// Keeps the reader's results alive so that nothing is optimised away.
std::size_t g_seen = 0;

// The handshake is the same for every input: its request is read once, so
// that each run spends its time on the frames (parsing it again took half of
// every run).
using UpgradeRequest = beast::http::request<beast::http::empty_body>;
const UpgradeRequest& upgrade_request() {
  static const UpgradeRequest request = [] {
    beast::http::request_parser<beast::http::empty_body> parser;
    beast::error_code ec;
    parser.put(asio::buffer(kUpgrade.data(), kUpgrade.size()), ec);
    if (ec || !parser.is_done()) std::abort();
    return parser.release();
  }();
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static asio::io_context io;
  beast::test::stream page_side(io);
  auto peer = beast::test::connect(page_side);
  page_side.append(std::string_view(reinterpret_cast<const char*>(data), size));
  // The page has sent everything: the reader sees the end after the bytes.
  peer.close();

  websocket::stream<beast::test::stream&> ws(page_side);
  ws.read_message_max(quorvane::kMaxPageMessage);
  beast::error_code ec;
  ws.accept(upgrade_request(), ec);
  if (ec) return 0;
  for (;;) {
    beast::flat_buffer buffer;
    ws.read(buffer, ec);
    if (ec) break;
    const auto message = quorvane::read_page_message(beast::buffers_to_string(buffer.data()));
    g_seen += static_cast<std::size_t>(message.kind) + message.cmd.size() + message.headers.size();
  }
  return 0;
}
