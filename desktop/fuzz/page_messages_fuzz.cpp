// Fuzzes the UI transport's reading side: the WebSocket frames a page sends
// after its handshake, read with the server's own limits, and each message
// read by the page-message reader the server acts on.
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

// The page's side of the connection in memory: reads hand out the input and
// then the end, as a page that sent everything and closed; what the server
// writes (the handshake's answer, pongs, its close) goes nowhere. In place of
// beast's test stream, whose locks, shared state and copies took a fifth of
// every run.
class PageBytes {
 public:
  using executor_type = asio::io_context::executor_type;

  PageBytes(asio::io_context& io, std::string_view bytes) : io_(io), left_(bytes) {}
  executor_type get_executor() { return io_.get_executor(); }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    if (left_.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    ec = {};
    const std::size_t n = asio::buffer_copy(buffers, asio::buffer(left_.data(), left_.size()));
    left_.remove_prefix(n);
    return n;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    return asio::buffer_size(buffers);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return asio::buffer_size(buffers);
  }

 private:
  asio::io_context& io_;
  std::string_view left_;
};

// Closing the connection under the WebSocket: nothing to shut down.
void teardown(beast::role_type, PageBytes&, beast::error_code& ec) { ec = {}; }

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
  PageBytes page_side(io, std::string_view(reinterpret_cast<const char*>(data), size));
  websocket::stream<PageBytes&> ws(page_side);
  ws.read_message_max(quorvane::kMaxPageMessage);
  beast::error_code ec;
  ws.accept(upgrade_request(), ec);
  if (ec) return 0;
  // One buffer for every message, as the server keeps one per connection;
  // kept across runs too, so that no run pays for growing it again.
  static beast::flat_buffer buffer;
  for (buffer.clear();; buffer.clear()) {
    ws.read(buffer, ec);
    if (ec) break;
    const auto bytes = buffer.data();
    const auto message =
        quorvane::read_page_message(std::string_view(static_cast<const char*>(bytes.data()), bytes.size()));
    g_seen += static_cast<std::size_t>(message.kind) + message.cmd.size() + message.headers.size();
  }
  return 0;
}
