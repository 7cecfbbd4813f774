// The UI transport over real loopback connections: the guard in front of
// every request, the assets, and command calls over the WebSocket.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include "agent_window/agent_window.hpp"
#include "assets.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/agent_windows.hpp"
#include "runtime.hpp"
#include "server.hpp"
#include "state.hpp"
#include "voice_args.hpp"

namespace quorvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using test::VoiceInstallArgs;

// Gives a JSON array of exactly `levels` levels with nothing in the innermost: nest(2) is "[[]]".
// Zero gives empty text, which is not JSON.
std::string nest(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The object counterpart of nest(): nest_objects(2) is {"a":{"a":1}}. The core is a number, which
// adds no level, so the depth is exactly `levels`.
std::string nest_objects(int levels) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += R"({"a":)";
  out += "1";
  return out + std::string(levels, '}');
}

// Waits until the server has closed at least `count` of the sockets; how
// many it has closed by then (or when it stops closing more).
std::size_t closed_by_peer(std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>>& sockets, std::size_t count) {
  // Remembers which sockets were counted, because poll() reports a hang-up again on every round
  // and one closed socket would otherwise be counted many times.
  std::vector<bool> closed(sockets.size(), false);
  std::size_t n = 0;
  // Bounds the wait, so a server that closes too few sockets makes the caller's comparison fail
  // instead of hanging the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (n < count && std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> fds;
    // The list is rebuilt in the order of `sockets`, so index i means the same connection in
    // `fds`, `closed` and `sockets`.
    for (auto& s : sockets) fds.push_back({s->native_handle(), POLLIN | POLLRDHUP, 0});
    if (::poll(fds.data(), fds.size(), 100) < 0) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // POLLIN alone does not count as closed: it is also raised by bytes waiting to be read, such
      // as an answer sent before the close.
      if (!closed[i] && (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        closed[i] = true;
        ++n;
      }
    }
  }
  // May be more than `count`, since one poll round can find several sockets closed at once;
  // callers that need a minimum compare with >=.
  return n;
}

// Each test gets its own server on a loopback port, answering from a registry of two small
// commands. The members are declared in the order they need each other: the registry uses the
// counter, the dispatcher uses registry, state and runtime, and the server uses the dispatcher.
// Moving one up would hand out something not yet built.
struct ServerTest : ::testing::Test {
  // Counts command bodies entered, which is how tests show that a refused call ran nothing. Atomic
  // because the bodies run on the runtime's workers while the test thread reads it.
  std::atomic<int> ran{0};
  AppState state{nullptr, "graph", "data"};
  // Optional so that drain() can end the workers at a chosen moment, between stopping the server
  // and destroying it.
  std::optional<Runtime> runtime{std::in_place, 2, 1};
  // Filled by a lambda called on the spot, so both commands are present before the dispatcher
  // takes the registry. They capture `this` and must not run after the fixture is gone.
  std::shared_ptr<Registry> registry = [this] {
    auto r = std::make_shared<Registry>();
    add_command(*r, "app_info", [this](CommandContext&) {
      ++ran;
      return zelvador::Result<OJson>(OJson{{"name", "Quorvane"}});
    });
    // A streaming body: five progress pairs, then the answer.
    add_command(*r, "install_voice_engine", [this](CommandContext&, VoiceInstallArgs a) {
      // Counted on entry, so a call refused for its arguments, such as one without onProgress,
      // leaves the counter alone.
      ++ran;
      // The messages are JSON text, "[0,5]" up to "[4,5]", which a client reads back as
      // two-element arrays.
      for (int i = 0; i < 5; ++i) a.on_progress.send(fmt::format("[{},5]", i));
      return zelvador::Result<OJson>(OJson{{"model", a.model}});
    });
    return r;
  }();
  Dispatcher dispatcher{registry, &state, runtime->spawner()};
  // Comes last because start_server() hands out the dispatcher's address. Tests that need other
  // options assign a new server here, which also changes the port.
  std::unique_ptr<Server> server = start_server(ServerOptions{});

  // Runs before any member is destroyed. Left to reverse declaration order, the server would go
  // first, while workers could still hold its connections.
  ~ServerTest() { drain(); }

  // As the shell closes: a command still finishing holds its page's
  // connection, whose last release needs the server's I/O context, so the
  // server stops, the workers finish, and only then does the server go.
  void drain() {
    // The check lets drain() run twice, as when a test calls it early and the destructor calls it
    // again; resetting an empty optional or pointer does nothing.
    if (server) server->stop();
    runtime.reset();
    server.reset();
  }

  // Fills in the dispatcher and assets, overwriting what the caller put there, so a test sets just
  // the options it is about.
  std::unique_ptr<Server> start_server(ServerOptions o) {
    o.dispatcher = &dispatcher;
    o.assets = &embedded_ui();
    return std::move(*Server::start(std::move(o)));
  }

  // Opens a connection and sends nothing on it. The caller has to keep the returned socket, since
  // destroying it closes the connection from this side, and `io` must outlive it.
  std::unique_ptr<tcp::socket> connect_idle(asio::io_context& io) {
    auto s = std::make_unique<tcp::socket>(io);
    s->connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
    return s;
  }

  // Read from the current server on each call, so it stays right after a test has replaced the
  // server; a value kept from before the swap would name the old port.
  std::string host() const { return fmt::format("127.0.0.1:{}", server->port()); }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", server->port()); }
  // The subprotocols the page offers: the name, then the secret.
  std::string offer() const { return "quorvane, token." + server->secret(); }

  // One blocking request on a connection of its own, closed on return. Redirects are not followed,
  // so a test sees the 303 and its Location as they were sent. A connection error throws and fails
  // the test.
  http::response<http::string_body> get(const std::string& target, const std::string& host_header,
                                        const std::string& cookie_header = "", const std::string& accept_encoding = "") {
    asio::io_context io;
    beast::tcp_stream s(io);
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host_header);
    if (!cookie_header.empty()) req.set(http::field::cookie, cookie_header);
    // An empty argument leaves the header out altogether, which is how the tests ask as a client
    // that names no coding.
    if (!accept_encoding.empty()) req.set(http::field::accept_encoding, accept_encoding);
    http::write(s, req);
    beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(s, b, res);
    return res;
  }

  // Sends `raw` as it stands; the status of the answer.
  unsigned raw_status(const std::string& raw) {
    asio::io_context io;
    beast::tcp_stream s(io);
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
    // Written straight to the socket without Beast's request type, so repeated, missing or
    // incomplete headers reach the server unchanged.
    asio::write(s, asio::buffer(raw));
    beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(s, b, res);
    return res.result_int();
  }

  // Opens /ipc; the handshake's error when it was refused.
  beast::error_code open_ws(websocket::stream<tcp::socket>& ws, const std::string& origin, const std::string& protocols,
                            const std::string& target = "/ipc", const std::string& cookie_header = "",
                            websocket::response_type* answer = nullptr) {
    // The WebSocket stream does not connect by itself: the TCP connection is made on the layer
    // beneath, and the upgrade follows in handshake().
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
    // Called while handshake() below builds its request, when the captured arguments are still
    // alive. An empty argument sends no such header, so "no Origin" is a case of its own and not
    // an empty Origin.
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
      if (!origin.empty()) r.set(http::field::origin, origin);
      if (!protocols.empty()) r.set(http::field::sec_websocket_protocol, protocols);
      if (!cookie_header.empty()) r.set(http::field::cookie, cookie_header);
    }));
    beast::error_code ec;
    websocket::response_type res;
    // The overload with an error code returns a refusal instead of throwing. Callers therefore
    // read a true result as "refused". Host is the right one in every call, so a refusal comes
    // from the origin, protocols, target or cookie.
    ws.handshake(res, host(), target, ec);
    if (answer) *answer = res;
    return ec;
  }

  // Takes exactly one message, blocking until it comes and throwing if the connection closes
  // first. Tests use this to check order: an unexpected extra message turns up in the next read.
  static Json read_json(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer b;
    ws.read(b);
    return Json::parse(beast::buffers_to_string(b.data()));
  }
};

TEST_F(ServerTest, TheSecretTravelsInTheFragmentAndNeverAsACookie) {
  // Browsers do not send the part after "#" to a server, so the page can read the secret from its
  // address without it appearing in a request line.
  EXPECT_EQ(server->start_url(), fmt::format("http://127.0.0.1:{}/#token={}", server->port(), server->secret()));
  // An address of the older form goes to the page's own root, whatever its
  // path: "//host/x" must not become a redirect to another host.
  for (const std::string path : {"/", "//evil.example/x", "/settings", "/?a=1&"}) {
    // Adds "?" where the path has none: "/settings" becomes "/settings?token=...", while "/?a=1&"
    // becomes "/?a=1&token=...", which puts the token behind another parameter.
    auto res = get(path + (path.find('?') == std::string::npos ? "?" : "") + "token=" + server->secret(), host());
    EXPECT_EQ(res.result(), http::status::see_other) << path;
    EXPECT_EQ(res[http::field::location], "/#token=" + server->secret()) << path;
    EXPECT_TRUE(res[http::field::set_cookie].empty()) << path;
  }
  // The page and its files carry nothing secret; they load without it, and
  // never set a cookie.
  auto page = get("/", host());
  EXPECT_EQ(page.result(), http::status::ok);
  EXPECT_TRUE(page[http::field::set_cookie].empty());
  // A plain load without the token must not hand the secret out in the page's text.
  EXPECT_EQ(page.body().find(server->secret()), std::string::npos);
}

TEST_F(ServerTest, RequestsFromAnotherHostOrWithAWrongTokenAreRefused) {
  struct Case {
    std::string target, host;
  };
  const std::string wrong(64, '0');
  // Each row has one thing wrong: the token, the host's name or its port. The row with the right
  // secret but another host shows that the token does not make up for the host, and substr(1)
  // drops one character, so a token that matches in part is not enough.
  const Case cases[] = {
      {"/?token=" + wrong, host()},
      {"/", "evil.example:" + std::to_string(server->port())},
      {"/", "127.0.0.1:1"},
      {"/?token=" + server->secret(), "evil.example"},
      {"/?token=" + server->secret().substr(1), host()},
      {"/assets/index-fallback.js", "evil.example"},
  };
  for (const auto& c : cases) {
    auto res = get(c.target, c.host);
    EXPECT_EQ(res.result(), http::status::forbidden) << c.target << " " << c.host;
    EXPECT_TRUE(res[http::field::set_cookie].empty());
    // A refusal must not redirect either, as the redirect for a good token carries the secret in
    // its Location.
    EXPECT_TRUE(res[http::field::location].empty());
  }
  EXPECT_EQ(get("/", fmt::format("localhost:{}", server->port())).result(), http::status::ok);
}

TEST_F(ServerTest, ARequestNamingTwoHostsOrNoneIsRefused) {
  struct Case {
    std::string headers;
    unsigned status;
  };
  const std::string ok = "Host: " + host() + "\r\n";
  // Two Host lines get 400 even when both are right, whichever comes first; no Host at all gets
  // 403, the same as a wrong one.
  const Case cases[] = {
      {ok, 200},
      {ok + ok, 400},
      {ok + "Host: evil.example\r\n", 400},
      {"Host: evil.example\r\n" + ok, 400},
      {"", 403},
  };
  // Goes through raw_status() because set() on a Beast request replaces an earlier field of the
  // same name, so get() could not send two Host lines.
  for (const auto& c : cases)
    EXPECT_EQ(raw_status("GET / HTTP/1.1\r\n" + c.headers + "Connection: close\r\n\r\n"), c.status) << c.headers;
}

TEST_F(ServerTest, AWebSocketFromAnotherOriginOrWithoutTheSecretReachesNoCommand) {
  struct Case {
    std::string origin, protocols, target, cookie;
  };
  const std::string secret = server->secret();
  // The first four rows vary the origin and keep a good offer. The second of them begins with the
  // page's own origin, so comparing just the start would let it in; the third differs in scheme
  // alone. The next rows keep the origin and spoil the offer: absent, name only, cookie only,
  // wrong secret, one character short, one too many, and without the "token." prefix. The last
  // asks for another path.
  const Case cases[] = {
      {"http://evil.example", offer(), "/ipc", ""},
      {fmt::format("http://127.0.0.1:{}.evil.example", server->port()), offer(), "/ipc", ""},
      {fmt::format("https://127.0.0.1:{}", server->port()), offer(), "/ipc", ""},
      {"", offer(), "/ipc", ""},
      {origin(), "", "/ipc", ""},
      {origin(), "quorvane", "/ipc", ""},
      {origin(), "", "/ipc", "quorvane_token=" + secret},  // the cookie of older builds lets nothing in
      {origin(), "quorvane, token." + std::string(64, '0'), "/ipc", ""},
      {origin(), "quorvane, token." + secret.substr(1), "/ipc", ""},
      {origin(), "quorvane, token." + secret + "0", "/ipc", ""},
      {origin(), "quorvane, " + secret, "/ipc", ""},
      {origin(), offer(), "/other", ""},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    EXPECT_TRUE(open_ws(ws, c.origin, c.protocols, c.target, c.cookie)) << c.origin << " " << c.protocols << " " << c.target;
  }
  // Checked in two places: the server's own count of calls passed on, and the bodies that ran.
  EXPECT_EQ(server->commands_dispatched(), 0u);
  EXPECT_EQ(ran.load(), 0);

  // The page's own offer is let in, and the answer does not repeat the secret.
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  websocket::response_type answer;
  ASSERT_FALSE(open_ws(ws, origin(), offer(), "/ipc", "", &answer));
  EXPECT_EQ(answer[http::field::sec_websocket_protocol], "quorvane");
}

// Every answer, refusals and the WebSocket's handshake included, asks the
// browser to name no address of ours to the pages it links to.
TEST_F(ServerTest, EveryAnswerCarriesNoReferrer) {
  struct Case {
    std::string target, host;
    http::status status;
  };
  // One row for each kind of HTTP answer: page, unknown path, redirect, wrong token, wrong host.
  // The status is checked as well, so a row cannot pass by getting a different kind of answer.
  const Case cases[] = {
      {"/", host(), http::status::ok},
      // An unknown path is served the entry page, as every route of the page is.
      {"/assets/nowhere.js", host(), http::status::ok},
      {"/?token=" + server->secret(), host(), http::status::see_other},
      {"/?token=" + std::string(64, '0'), host(), http::status::forbidden},
      {"/", "evil.example", http::status::forbidden},
  };
  for (const auto& c : cases) {
    auto res = get(c.target, c.host);
    EXPECT_EQ(res.result(), c.status) << c.target;
    EXPECT_EQ(res["Referrer-Policy"], "no-referrer") << c.target;
  }
  for (const auto& e : embedded_ui().entries)
    EXPECT_EQ(get(std::string(e.path), host())["Referrer-Policy"], "no-referrer") << e.path;
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  websocket::response_type answer;
  ASSERT_FALSE(open_ws(ws, origin(), offer(), "/ipc", "", &answer));
  EXPECT_EQ(answer["Referrer-Policy"], "no-referrer");
}

TEST_F(ServerTest, CallsAnswerWithTheirIdAndRefusalsAsPlainText) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ASSERT_FALSE(open_ws(ws, fmt::format("http://localhost:{}", server->port()), offer()));
  struct Case {
    const char* message;
    const char* reply;
  };
  // The id comes back as it was sent, number or text ("ten"), even on malformed messages. Command
  // names are case-sensitive, and absent args count as empty for a command that needs none. The
  // error is mostly plain text, but get_settings gets an object with kind and message.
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
      // Envelope fields of the wrong type are refused, never thrown on.
      {R"({"t":5,"id":9,"cmd":"app_info"})", R"({"t":"result","id":9,"ok":false,"error":"malformed message"})"},
      {R"({"t":["invoke"],"id":"ten","cmd":"app_info"})",
       R"({"t":"result","id":"ten","ok":false,"error":"malformed message"})"},
      {R"({"t":"invoke","id":11,"cmd":{"name":"app_info"}})",
       R"({"t":"result","id":11,"ok":false,"error":"malformed message"})"},
      {R"({"t":"invoke","id":12,"cmd":"app_info","args":{},"body":"not base64!","headers":[1]})",
       R"({"t":"result","id":12,"ok":false,"error":"invalid request body for command app_info"})"},
  };
  for (const auto& c : cases) {
    ws.write(asio::buffer(std::string(c.message)));
    // Both sides are parsed, so spacing plays no part here. One call is answered before the next
    // is sent, which ties each reply to its message.
    EXPECT_EQ(read_json(ws), Json::parse(c.reply)) << c.message;
  }
  // Only ids 1 and 2 reached a body; the two install_voice_engine calls were stopped at their
  // arguments and id 12 at its request body.
  EXPECT_EQ(ran.load(), 2);
}

TEST_F(ServerTest, ArgumentsNestedPastTheCodecsLimitAreRefusedBeforeAnythingRuns) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ASSERT_FALSE(open_ws(ws, origin(), offer()));
  struct Case {
    std::string args;
    bool runs;
  };
  // The limit counts the args object itself: nest(126) inside it makes 127 levels and runs,
  // nest(127) makes 128 and is refused. Objects count like arrays.
  const Case cases[] = {
      {R"({"deep":)" + nest(126) + "}", true},  // 127 levels, the object counted
      {R"({"deep":)" + nest(127) + "}", false},
      {R"({"deep":)" + nest(5000) + "}", false},
      {nest(100000), false},
      {R"({"deep":)" + nest_objects(126) + "}", true},
      {R"({"deep":)" + nest_objects(5000) + "}", false},
      {R"({"deep":")" + std::string(5000, '[') + R"("})", true},  // brackets inside a text nest nothing
  };
  int id = 0;
  for (const auto& c : cases) {
    const int before = ran.load();
    // The arguments are pasted in as text, so they reach the server without first being built as a
    // tree here. The id stands before them and still comes back in the refusal. Doubled braces are
    // fmt's way to write one.
    ws.write(asio::buffer(fmt::format(R"({{"t":"invoke","id":{},"cmd":"app_info","args":{}}})", ++id, c.args)));
    const Json expected = c.runs ? Json{{"t", "result"}, {"id", id}, {"ok", true}, {"value", {{"name", "Quorvane"}}}}
                                 : Json{{"t", "result"}, {"id", id}, {"ok", false}, {"error", "malformed message: nested too deeply"}};
    // The label is cut to 40 characters because the largest arguments are 200000 characters long.
    EXPECT_EQ(read_json(ws), expected) << c.args.substr(0, 40);
    EXPECT_EQ(ran.load(), before + (c.runs ? 1 : 0)) << c.args.substr(0, 40);
  }
  // A message whose id is the deep part has nothing to answer to; the page's
  // connection goes on.
  ws.write(asio::buffer(R"({"t":"invoke","id":)" + nest(5000) + R"(,"cmd":"app_info"})"));
  // Replies are read in order, so getting id 99 next shows that the message before it was not
  // answered.
  ws.write(asio::buffer(std::string(R"({"t":"invoke","id":99,"cmd":"app_info"})")));
  EXPECT_EQ(read_json(ws)["id"], 99);
}

TEST_F(ServerTest, IdleConnectionsGiveWayToThePageAndItsSocket) {
  ServerOptions small;
  small.max_connections = 8;
  // The new server is up before the old one is destroyed, and it has its own port and secret;
  // everything below must ask for them after this line.
  server = start_server(std::move(small));
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  // The page's socket is opened first and is thus the oldest connection. A server that pushed out
  // the oldest regardless of kind would drop it.
  ASSERT_FALSE(open_ws(ws, origin(), offer()));
  std::vector<std::unique_ptr<tcp::socket>> idle;
  // With a limit of 8 and one place held by the page's socket, at most 7 of these can stay, so at
  // least 40 - 7 = 33 must be closed.
  for (int i = 0; i < 40; ++i) idle.push_back(connect_idle(io));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/", host()).result(), http::status::ok);
  // Every idle connection past the limit was pushed out, the page's socket none.
  EXPECT_GE(closed_by_peer(idle, idle.size() - 7), idle.size() - 7);
  ws.write(asio::buffer(std::string(R"({"t":"invoke","id":1,"cmd":"app_info"})")));
  EXPECT_EQ(read_json(ws)["ok"], true);
}

TEST_F(ServerTest, AConnectionThatSendsNoWholeRequestIsClosedSoon) {
  ServerOptions hasty;
  // Short, so the test ends quickly, and far below the 20 seconds closed_by_peer() is willing to
  // wait.
  hasty.idle_timeout = std::chrono::milliseconds(200);
  server = start_server(std::move(hasty));
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  // Three unfinished requests: nothing at all, a request line alone, and headers without the blank
  // line that ends them. host() is read after the swap and names the new port.
  const std::string partial[] = {"", "GET / HTTP/1.1\r\n", "GET / HTTP/1.1\r\nHost: " + host() + "\r\n"};
  for (const std::string& sent : partial) {
    sockets.push_back(connect_idle(io));
    if (!sent.empty()) asio::write(*sockets.back(), asio::buffer(sent));
  }
  EXPECT_EQ(closed_by_peer(sockets, sockets.size()), sockets.size());
  // Closing the unfinished connections must not disturb the server: a whole request is still
  // answered.
  EXPECT_EQ(get("/", host()).result(), http::status::ok);
}

TEST_F(ServerTest, ChannelDeliveriesArriveInOrderWithTheEndMarkerBeforeTheResult) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ASSERT_FALSE(open_ws(ws, origin(), offer()));
  ws.write(asio::buffer(std::string(
      R"({"t":"invoke","id":9,"cmd":"install_voice_engine","args":{"model":"fast","onProgress":"__CHANNEL__:42"}})")));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(read_json(ws), (Json{{"t", "channel"}, {"channel", 42}, {"index", i}, {"message", Json::array({i, 5})}}));
  // The marker takes the index after the last message, 5 after 0 to 4. As messages are read one by
  // one, a result sent ahead of it would fail here.
  EXPECT_EQ(read_json(ws), (Json{{"t", "channel"}, {"channel", 42}, {"index", 5}, {"end", true}}));
  EXPECT_EQ(read_json(ws), Json::parse(R"({"t":"result","id":9,"ok":true,"value":{"model":"fast"}})"));

  // An event belongs to no call and carries no id; it is sent after the result was read, so it
  // cannot fall among the channel's messages.
  server->emit("place-backup", OJson{{"projectId", "p1"}});
  EXPECT_EQ(read_json(ws), Json::parse(R"({"t":"event","event":"place-backup","payload":{"projectId":"p1"}})"));
}

TEST_F(ServerTest, PagesCarryThePolicyWithTheHashOfEveryScript) {
  const auto& table = embedded_ui();
  // "/settings" and "/project/abc/" are routes inside the page, not files, and must give the same
  // body and headers as "/index.html".
  for (const char* target : {"/", "/index.html", "/settings", "/project/abc/"}) {
    auto res = get(target, host());
    EXPECT_EQ(res.result(), http::status::ok) << target;
    EXPECT_EQ(res[http::field::content_type], "text/html") << target;
    EXPECT_EQ(res.body(), *table.get("/index.html")) << target;
    const std::string csp(res["Content-Security-Policy"]);
    EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self' 'sha256-")) << csp;
    // The port is listed once for http and once for ws, since a policy source with one scheme and
    // port does not cover the other.
    EXPECT_NE(csp.find(fmt::format("connect-src ipc: http://127.0.0.1:{} ws://127.0.0.1:{}", server->port(),
                                   server->port())),
              std::string::npos)
        << csp;
    // No other page may frame it.
    EXPECT_TRUE(csp.ends_with("; frame-ancestors 'none'")) << csp;
    EXPECT_EQ(res["X-Frame-Options"], "DENY") << target;
  }
  // Taken once from "/" and used for every script below, so this one policy has to list them all.
  const std::string csp(get("/", host())["Content-Security-Policy"]);
  int scripts = 0;
  for (const auto& e : table.entries) {
    if (!e.path.ends_with(".js")) continue;
    ++scripts;
    auto res = get(std::string(e.path), host());
    EXPECT_EQ(res[http::field::content_type], "text/javascript");
    EXPECT_EQ(res["X-Frame-Options"], "DENY");
    EXPECT_TRUE(res["Content-Security-Policy"].empty()) << "only pages carry the policy";
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(res.body().data()), res.body().size(), digest);
    unsigned char b64[64];
    // The 32 digest bytes become 44 Base64 characters and a closing zero, which fits in 64 and
    // lets the buffer be read as a C string.
    EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    EXPECT_NE(csp.find("'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'"), std::string::npos) << e.path;
  }
  // Without this an empty table would pass, as the loop would check nothing. The next line then
  // rules out hashes that belong to no script in the table.
  EXPECT_GT(scripts, 0);
  EXPECT_EQ(table.script_hashes.size(), std::size_t(scripts));
}

// Text goes out in the best coding the client takes, as the very bytes the
// table holds; hashed assets may be kept for good, pages never.
TEST_F(ServerTest, AssetsGoOutCompressedInACodingTheClientTakes) {
  const auto& table = embedded_ui();
  const UiAssetEntry* script = nullptr;
  // Keeps the last match; any script under /assets/ would do, as it is compared with its own table
  // entry.
  for (const auto& e : table.entries)
    if (e.path.starts_with("/assets/") && e.path.ends_with(".js")) script = &e;
  ASSERT_NE(script, nullptr);
  const UiAssetEntry* page = table.find("/index.html");
  ASSERT_NE(page, nullptr);
  struct Case {
    const char* accept;
    const char* coding;
  };
  // Covers the choice: br wins over gzip when both are taken, q=0 (or q=0.0) rules a coding out,
  // names ignore case, and with nothing left or no header the text goes out plain.
  for (const Case& c : {Case{"gzip, deflate, br, zstd", "br"}, Case{"gzip, deflate", "gzip"},
                        Case{"br;q=0, GZIP;q=0.5", "gzip"}, Case{"gzip;q=0.0, br;q=0", ""}, Case{"", ""}}) {
    for (const UiAssetEntry* e : {script, page}) {
      auto res = get(std::string(e->path == "/index.html" ? "/" : e->path), host(), "", c.accept);
      ASSERT_EQ(res.result(), http::status::ok) << c.accept;
      // A header that is absent reads as empty text, so the coding "" checks that none was sent.
      EXPECT_EQ(res[http::field::content_encoding], c.coding) << c.accept << " " << e->path;
      // Expected on plain answers too, so a cache does not give one client's coding to another.
      EXPECT_EQ(res[http::field::vary], "Accept-Encoding");
      const std::string_view coding = c.coding;
      // `data` holds the br form and `gzip` the gzip form; table.get() gives the plain text.
      const std::string expected = coding == "br" ? std::string(e->data)
                                   : coding == "gzip" ? std::string(e->gzip)
                                                      : *table.get(e->path);
      EXPECT_EQ(res.body(), expected) << c.accept << " " << e->path;
      EXPECT_EQ(res[http::field::cache_control],
                e == script ? "public, max-age=31536000, immutable" : "no-cache");
    }
  }
  EXPECT_EQ(accepted_codings("identity").br, false);
  EXPECT_EQ(accepted_codings(" br ;q=1").br, true);
}

// A terminal's output written into its channel frame, at once or later on
// the connection's thread, arrives in order as the frame the envelope around
// the codec's tree text made, byte for byte.
TEST_F(ServerTest, WindowOutputFramesAreTheEnvelopeAroundTheTreeText) {
  std::string every_byte;
  // Counts in an int because a char cannot reach 256, and the loop would not end.
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  std::string pending;
  // The three bytes E2 82 AC are one character, cut here between two calls that share `pending`,
  // with a four-byte character after it. The calls must stay in this order, since the second
  // completes what the first began.
  const std::string split_a = zelvador::agent_window::utf8_chunk(pending, "a\xE2\x82");
  const std::string split_b = zelvador::agent_window::utf8_chunk(pending, "\xAC\xF0\x9F\x98\x80z");
  // Includes quotes and backslashes, control bytes, and ill-formed UTF-8: stray bytes, a
  // surrogate, a value past the Unicode range, an overlong form and a cut character. In the last
  // entry each escape byte needs six characters in JSON, so the text grows to about six times its
  // size.
  const std::vector<std::string> outputs = {
      "",
      "\"q\" \\b\\ \\\"",
      std::string("\0\x01\t\n\r\x1b[31mred\x1b[0m\x7f", 17),
      "bad \xFF\xFE \xC3 \xED\xA0\x80 \xF4\x90\x80\x80 \xC0\xAF cut \xE2\x82",
      split_a,
      split_b,
      every_byte,
      std::string(20000, '\x1b'),
  };
  namespace aw = zelvador::agent_window;
  // A separate registry whose install_voice_engine sends window output instead. The body refers to
  // `outputs` on this test's stack, so it must have finished before the test returns.
  auto streaming = std::make_shared<Registry>();
  add_command(*streaming, "install_voice_engine", [&](CommandContext&, VoiceInstallArgs a) {
    for (const auto& o : outputs) {
      const aw::AgentWindowEvent e{aw::AgentWindowEvent::Output{o}};
      (void)a.on_progress.send_written([&](std::string& out) { aw::append_ipc_body(out, e); }, o.size());
      (void)a.on_progress.send(aw::ipc_body(e));
      // As a window sends it: the frame is made later, on the connection's thread.
      send_window_event(a.on_progress, e);
    }
    return zelvador::Result<OJson>(OJson(nullptr));
  });
  Dispatcher streams{streaming, &state, runtime->spawner()};
  ServerOptions o;
  o.dispatcher = &streams;
  o.assets = &embedded_ui();
  server = std::move(*Server::start(std::move(o)));
  {
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    EXPECT_FALSE(open_ws(ws, origin(), offer()));
    ws.write(asio::buffer(std::string(
        R"({"t":"invoke","id":1,"cmd":"install_voice_engine","args":{"model":"m","onProgress":"__CHANNEL__:9"}})")));
    std::size_t index = 0;
    for (const auto& text : outputs) {
      // The expected text comes from the codec writing a tree. An ordered tree keeps "type" ahead
      // of "data", which matters because the frames are compared as text.
      const std::string tree_text =
          zelvador::codec::write_value(nlohmann::ordered_json{{"type", "output"}, {"data", text}});
      // Each output was sent three times in a row, once each way, so the 8 outputs give 24 frames
      // with indexes 0 to 23.
      for (int way = 0; way < 3; ++way, ++index) {
        beast::flat_buffer b;
        ws.read(b);
        EXPECT_EQ(beast::buffers_to_string(b.data()),
                  fmt::format(R"({{"t":"channel","channel":9,"index":{},"message":{}}})", index, tree_text))
            << index;
      }
    }
  }
  // `streams` and `outputs` are locals and go before the fixture's destructor runs, so the server
  // and workers that use them have to be finished here.
  drain();
}

}  // namespace
}  // namespace quorvane
