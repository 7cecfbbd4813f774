// The UI transport over real loopback connections: the guard in front of
// every request, the assets, and command calls over the WebSocket.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include "assets.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "runtime.hpp"
#include "server.hpp"
#include "state.hpp"

namespace quorvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct VoiceInstallArgs {
  std::string model;
  Channel on_progress;
};
constexpr auto codec_record(zelvador::codec::Of<VoiceInstallArgs>) {
  using namespace zelvador::codec;
  using R = VoiceInstallArgs;
  return record<R>("VoiceInstallArgs", required<&R::model>("model"), required<&R::on_progress>("onProgress"));
}

struct ServerTest : ::testing::Test {
  std::atomic<int> ran{0};
  AppState state{nullptr, "graph", "data"};
  Runtime runtime{2, 1};
  std::shared_ptr<Registry> registry = [this] {
    auto r = std::make_shared<Registry>();
    add_command(*r, "app_info", [this](CommandContext&) {
      ++ran;
      return zelvador::Result<OJson>(OJson{{"name", "Quorvane"}});
    });
    // A streaming body: five progress pairs, then the answer.
    add_command(*r, "install_voice_engine", [this](CommandContext&, VoiceInstallArgs a) {
      ++ran;
      for (int i = 0; i < 5; ++i) a.on_progress.send(fmt::format("[{},5]", i));
      return zelvador::Result<OJson>(OJson{{"model", a.model}});
    });
    return r;
  }();
  Dispatcher dispatcher{registry, &state, runtime.spawner()};
  std::unique_ptr<Server> server = [this] {
    ServerOptions o;
    o.dispatcher = &dispatcher;
    o.assets = &embedded_ui();
    return std::move(*Server::start(std::move(o)));
  }();

  std::string host() const { return fmt::format("127.0.0.1:{}", server->port()); }
  std::string cookie() const { return "quorvane_token=" + server->secret(); }

  http::response<http::string_body> get(const std::string& target, const std::string& host_header,
                                        const std::string& cookie_header) {
    asio::io_context io;
    beast::tcp_stream s(io);
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host_header);
    if (!cookie_header.empty()) req.set(http::field::cookie, cookie_header);
    http::write(s, req);
    beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(s, b, res);
    return res;
  }

  // Opens /ipc; the handshake's error when it was refused.
  beast::error_code open_ws(websocket::stream<tcp::socket>& ws, const std::string& origin, const std::string& cookie_header,
                            const std::string& target = "/ipc") {
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
      if (!origin.empty()) r.set(http::field::origin, origin);
      if (!cookie_header.empty()) r.set(http::field::cookie, cookie_header);
    }));
    beast::error_code ec;
    ws.handshake(host(), target, ec);
    return ec;
  }

  static Json read_json(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer b;
    ws.read(b);
    return Json::parse(beast::buffers_to_string(b.data()));
  }
};

TEST_F(ServerTest, TheFirstLoadTradesTheTokenForACookie) {
  auto res = get("/?token=" + server->secret(), host(), "");
  EXPECT_EQ(res.result(), http::status::see_other);
  EXPECT_EQ(res[http::field::location], "/");
  EXPECT_EQ(res[http::field::set_cookie], cookie() + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(get("/", host(), cookie()).result(), http::status::ok);
  EXPECT_EQ(server->start_url(), fmt::format("http://127.0.0.1:{}/?token={}", server->port(), server->secret()));
}

TEST_F(ServerTest, RequestsWithoutTheSecretOrFromAnotherHostAreRefused) {
  struct Case {
    std::string target, host, cookie;
  };
  const std::string wrong(64, '0');
  const Case cases[] = {
      {"/", host(), ""},
      {"/", host(), "quorvane_token=" + wrong},
      {"/?token=" + wrong, host(), ""},
      {"/", "evil.example:" + std::to_string(server->port()), cookie()},
      {"/", "127.0.0.1:1", cookie()},
      {"/?token=" + server->secret(), "evil.example", ""},
      {"/assets/index-fallback.js", host(), "quorvane_token=" + server->secret().substr(1)},
  };
  for (const auto& c : cases) {
    auto res = get(c.target, c.host, c.cookie);
    EXPECT_EQ(res.result(), http::status::forbidden) << c.target << " " << c.host << " " << c.cookie;
    EXPECT_TRUE(res[http::field::set_cookie].empty());
  }
  EXPECT_EQ(get("/", fmt::format("localhost:{}", server->port()), cookie()).result(), http::status::ok);
}

TEST_F(ServerTest, AWebSocketFromAnotherOriginOrWithoutTheSecretReachesNoCommand) {
  struct Case {
    std::string origin, cookie, target;
  };
  const Case cases[] = {
      {"http://evil.example", cookie(), "/ipc"},
      {fmt::format("http://127.0.0.1:{}.evil.example", server->port()), cookie(), "/ipc"},
      {fmt::format("https://127.0.0.1:{}", server->port()), cookie(), "/ipc"},
      {"", cookie(), "/ipc"},
      {fmt::format("http://127.0.0.1:{}", server->port()), "", "/ipc"},
      {fmt::format("http://127.0.0.1:{}", server->port()), cookie(), "/other"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    EXPECT_TRUE(open_ws(ws, c.origin, c.cookie, c.target)) << c.origin << " " << c.target;
  }
  EXPECT_EQ(server->commands_dispatched(), 0u);
  EXPECT_EQ(ran.load(), 0);
}

TEST_F(ServerTest, CallsAnswerWithTheirIdAndRefusalsAsPlainText) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ASSERT_FALSE(open_ws(ws, fmt::format("http://localhost:{}", server->port()), cookie()));
  struct Case {
    const char* message;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"t":"invoke","id":1,"cmd":"app_info","args":{}})", R"({"t":"result","id":1,"ok":true,"value":{"name":"Quorvane"}})"},
      {R"({"t":"invoke","id":2,"cmd":"app_info"})", R"({"t":"result","id":2,"ok":true,"value":{"name":"Quorvane"}})"},
      {R"({"t":"invoke","id":3,"cmd":"App_info","args":{}})", R"({"t":"result","id":3,"ok":false,"error":"command App_info not found"})"},
      {R"({"t":"invoke","id":4,"cmd":"install_voice_engine","args":{"model":"fast"}})",
       R"({"t":"result","id":4,"ok":false,"error":"command install_voice_engine missing required key onProgress"})"},
      {R"({"t":"invoke","id":5,"cmd":"install_voice_engine","args":{"model":"fast","onProgress":"7"}})",
       R"({"t":"result","id":5,"ok":false,"error":"invalid args `onProgress` for command `install_voice_engine`: expected a channel reference"})"},
      {R"({"t":"invoke","id":6,"cmd":"list_projects","args":{}})",
       R"({"t":"result","id":6,"ok":false,"error":"command list_projects not found"})"},
      {R"({"t":"invoke","id":7,"cmd":"get_settings","args":{}})",
       R"({"t":"result","id":7,"ok":false,"error":{"kind":"invalid","message":"This part of Quorvane is not available in this build yet."}})"},
      {R"({"t":"invoke","id":8,"cmd":"plugin:process|exit","args":{"code":3}})",
       R"({"t":"result","id":8,"ok":false,"error":"plugin:process|exit not allowed on window \"main\""})"},
  };
  for (const auto& c : cases) {
    ws.write(asio::buffer(std::string(c.message)));
    EXPECT_EQ(read_json(ws), Json::parse(c.reply)) << c.message;
  }
  EXPECT_EQ(ran.load(), 2);
}

TEST_F(ServerTest, ChannelDeliveriesArriveInOrderWithTheEndMarkerBeforeTheResult) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ASSERT_FALSE(open_ws(ws, fmt::format("http://127.0.0.1:{}", server->port()), cookie()));
  ws.write(asio::buffer(std::string(
      R"({"t":"invoke","id":9,"cmd":"install_voice_engine","args":{"model":"fast","onProgress":"__CHANNEL__:42"}})")));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(read_json(ws), (Json{{"t", "channel"}, {"channel", 42}, {"index", i}, {"message", Json::array({i, 5})}}));
  EXPECT_EQ(read_json(ws), (Json{{"t", "channel"}, {"channel", 42}, {"index", 5}, {"end", true}}));
  EXPECT_EQ(read_json(ws), Json::parse(R"({"t":"result","id":9,"ok":true,"value":{"model":"fast"}})"));

  server->emit("place-backup", OJson{{"projectId", "p1"}});
  EXPECT_EQ(read_json(ws), Json::parse(R"({"t":"event","event":"place-backup","payload":{"projectId":"p1"}})"));
}

TEST_F(ServerTest, PagesCarryThePolicyWithTheHashOfEveryScript) {
  const auto& table = embedded_ui();
  for (const char* target : {"/", "/index.html", "/settings", "/project/abc/"}) {
    auto res = get(target, host(), cookie());
    EXPECT_EQ(res.result(), http::status::ok) << target;
    EXPECT_EQ(res[http::field::content_type], "text/html") << target;
    EXPECT_EQ(res.body(), *table.get("/index.html")) << target;
    const std::string csp(res["Content-Security-Policy"]);
    EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self' 'sha256-")) << csp;
    EXPECT_NE(csp.find(fmt::format("connect-src ipc: http://127.0.0.1:{} ws://127.0.0.1:{}", server->port(),
                                   server->port())),
              std::string::npos)
        << csp;
  }
  const std::string csp(get("/", host(), cookie())["Content-Security-Policy"]);
  int scripts = 0;
  for (const auto& e : table.entries) {
    if (!e.path.ends_with(".js")) continue;
    ++scripts;
    auto res = get(std::string(e.path), host(), cookie());
    EXPECT_EQ(res[http::field::content_type], "text/javascript");
    EXPECT_TRUE(res["Content-Security-Policy"].empty()) << "only pages carry the policy";
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(res.body().data()), res.body().size(), digest);
    unsigned char b64[64];
    EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    EXPECT_NE(csp.find("'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'"), std::string::npos) << e.path;
  }
  EXPECT_GT(scripts, 0);
  EXPECT_EQ(table.script_hashes.size(), std::size_t(scripts));
}

}  // namespace
}  // namespace quorvane
