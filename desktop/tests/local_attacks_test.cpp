// What another program on this computer can throw at a running Quorvane, tried
// against the real program: deeply nested JSON, a flood of idle connections,
// forged lines in the event log; and the restart, which must come back the
// way it went.
#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process.hpp"
#include "support/temp_dir.hpp"

namespace quorvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
using test::run_invoke;

std::map<std::string, std::string> browser_env(const fs::path& dir) {
  return {{"APPDATA", (dir / "r").string()}, {"LOCALAPPDATA", (dir / "l").string()}, {"HOME", dir.string()},
          {"QUORVANE_MULTI_INSTANCE", "1"},  {"DISPLAY", ""},                          {"WAYLAND_DISPLAY", ""}};
}

fs::path data_folder(const fs::path& dir) { return dir / "r" / "app.zelvador.desktop"; }

// The address a running instance printed, from the last line that has one.
struct Address {
  std::uint16_t port = 0;
  std::string token;
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

std::optional<Address> printed_address(const std::string& out) {
  const auto at = out.rfind("http://127.0.0.1:");
  const auto token = out.find("#token=", at);
  if (at == std::string::npos || token == std::string::npos || out.size() < token + 7 + 64) return std::nullopt;
  return Address{static_cast<std::uint16_t>(std::stoi(out.substr(at + 17))), out.substr(token + 7, 64)};
}

struct Running {
  test::Child child;
  Address address;
};

Running start_browser(const std::vector<std::string>& prefix, const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv = prefix;
  argv.push_back(QUORVANE_BIN);
  argv.push_back("--browser");
  Running r{test::spawn_program(argv, env), {}};
  if (r.child.wait_for_output("#token=", std::chrono::seconds(30)) &&
      r.child.wait_for_output("\n", std::chrono::seconds(5))) {
    if (auto a = printed_address(r.child.read_so_far)) r.address = *a;
  }
  return r;
}

// One page connection to a running instance.
struct PageSocket {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  int id = 0;

  explicit PageSocket(const Address& a) {
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), a.port));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
      r.set(http::field::origin, "http://" + a.host());
      r.set(http::field::sec_websocket_protocol, "quorvane, token." + a.token);
    }));
    ws.handshake(a.host(), "/ipc");
    ws.text(true);
  }

  Json call_raw(const std::string& message) {
    ws.write(asio::buffer(message));
    beast::flat_buffer b;
    ws.read(b);
    return Json::parse(beast::buffers_to_string(b.data()));
  }

  Json call(const std::string& cmd, const std::string& args_text) {
    return call_raw(R"({"t":"invoke","id":)" + std::to_string(++id) + R"(,"cmd":")" + cmd + R"(","args":)" +
                    args_text + "}");
  }
};

// GET / on a fresh connection, as a page load does.
unsigned load_page(const Address& a) {
  asio::io_context io;
  beast::tcp_stream s(io);
  s.expires_after(std::chrono::seconds(30));
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), a.port));
  http::request<http::empty_body> req{http::verb::get, "/", 11};
  req.set(http::field::host, a.host());
  http::write(s, req);
  beast::flat_buffer b;
  http::response<http::string_body> res;
  beast::error_code ec;
  http::read(s, b, res, ec);
  return ec ? 0 : res.result_int();
}

std::string nest(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(LocalAttacks, DeepJsonIsRefusedOnEveryTransportAndTheProgramLivesOn) {
  zelvador::test::TempDir dir;
  const auto env = browser_env(dir.path());
  struct Case {
    std::string args;
    bool runs;
  };
  const Case cases[] = {
      {R"({"deep":)" + nest(126) + "}", true},
      {R"({"deep":)" + nest(127) + "}", false},
      {R"({"deep":)" + nest(5000) + "}", false},
      {nest(50000), false},
  };
  for (const auto& c : cases) {
    const test::Invoked d = run_invoke(env, "app_info", c.args);
    EXPECT_EQ(d.status, c.runs ? 0 : 1) << c.args.substr(0, 30) << ": " << d.out;
    if (!c.runs) {
      EXPECT_EQ(d.out, "\"invalid JSON arguments for command app_info\"\n");
    }
  }

  auto app = start_browser({}, env);
  ASSERT_NE(app.address.port, 0) << app.child.read_so_far;
  PageSocket page(app.address);
  for (const auto& c : cases) {
    const Json reply = page.call("app_info", c.args);
    EXPECT_EQ(reply["ok"], c.runs) << c.args.substr(0, 30) << ": " << reply.dump().substr(0, 200);
  }
  EXPECT_EQ(page.call("app_info", "{}")["ok"], true);
  EXPECT_FALSE(app.child.wait(std::chrono::milliseconds(100))) << "the program is still running";
}

TEST(LocalAttacks, IdleConnectionsNeitherStopPageLoadsNorOutlastTheDescriptors) {
  // This test's own connections need descriptors too.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 1400) GTEST_SKIP() << "this process may open only " << lim.rlim_cur << " files";

  struct Case {
    const char* what;
    std::vector<std::string> prefix;
    int idle;
  };
  const Case cases[] = {
      {"the usual limits", {}, 1100},
      // A hard limit far below the usual connection cap: the cap follows
      // the limit, and the program keeps descriptors for itself.
      {"64 descriptors at most", {"/usr/bin/prlimit", "--nofile=64:64", "--"}, 200},
  };
  for (const auto& c : cases) {
    if (!c.prefix.empty() && !fs::exists(c.prefix.front())) continue;
    zelvador::test::TempDir dir;
    auto app = start_browser(c.prefix, browser_env(dir.path()));
    ASSERT_NE(app.address.port, 0) << c.what << ": " << app.child.read_so_far;
    PageSocket page(app.address);
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> idle;
    for (int i = 0; i < c.idle; ++i) {
      auto s = std::make_unique<tcp::socket>(io);
      beast::error_code ec;
      s->connect(tcp::endpoint(asio::ip::address_v4::loopback(), app.address.port), ec);
      if (!ec) idle.push_back(std::move(s));
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(load_page(app.address), 200u) << c.what;
    EXPECT_EQ(page.call("app_info", "{}")["ok"], true) << c.what;
    EXPECT_FALSE(app.child.wait(std::chrono::milliseconds(100))) << c.what;
  }
}

TEST(LocalAttacks, ANameOrIdCannotForgeALineOfTheEventLog) {
  zelvador::test::TempDir dir;
  const auto env = browser_env(dir.path());
  const std::string forged = "2020-01-01T00:00:00.000Z recovered project evil \"Evil\" from /";
  struct Case {
    std::string id;
    std::string logged;  // as it stands in the line
  };
  const Case cases[] = {
      {"p1\n" + forged, "p1\\n" + forged},
      {"p2\r\n" + forged, "p2\\r\\n" + forged},
      {"p3\u2028" + forged, "p3\\u2028" + forged},
      {"p4\x1b[2J\\n", "p4\\u001b[2J\\\\n"},
  };
  for (const auto& c : cases) {
    const test::Invoked d = run_invoke(env, "forget_project", Json{{"projectId", c.id}}.dump());
    EXPECT_EQ(d.status, 0) << d.out;
  }
  std::ifstream in(data_folder(dir.path()) / "events.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find("forgot project " + cases[i].logged + " \"\" (removed by the user)"), std::string::npos)
        << lines[i];
    EXPECT_FALSE(lines[i].starts_with("2020-")) << lines[i];
  }
}

TEST(LocalAttacks, ThePagesFolderChooserSeesOnlyTheHomeFolderAndNoDialogOfItsOwn) {
  zelvador::test::TempDir dir;
  fs::create_directories(dir.path() / "Documents" / "Quorvane");
  fs::create_directories(dir.path() / ".ssh");
  fs::create_directory_symlink("/etc", dir.path() / "etc-link");
  auto app = start_browser({}, browser_env(dir.path()));
  ASSERT_NE(app.address.port, 0) << app.child.read_so_far;
  PageSocket page(app.address);
  const Json home = page.call("plugin:dialog|list_folders", R"({"path":null})");
  ASSERT_EQ(home["ok"], true) << home.dump();
  std::vector<std::string> names;
  for (const auto& f : home["value"]["folders"]) names.push_back(f["name"].get<std::string>());
  EXPECT_NE(std::find(names.begin(), names.end(), "Documents"), names.end()) << home.dump();
  for (const char* hidden : {".ssh", "etc-link"})
    EXPECT_EQ(std::find(names.begin(), names.end(), hidden), names.end()) << hidden << " stays out: " << home.dump();
  for (const std::string& path : std::vector<std::string>{"/etc", "/", (dir.path() / "etc-link").string(), (dir.path() / "..").string()}) {
    const Json out = page.call("plugin:dialog|list_folders", Json{{"path", path}}.dump());
    EXPECT_EQ(out["ok"], false) << path;
    EXPECT_EQ(out["error"]["message"], "This folder cannot be shown: it is outside your home folder.") << path;
  }
  // Without a window the shell opens no dialog: the page draws its chooser.
  const Json dialog = page.call("plugin:dialog|open", R"({"options":{"directory":true}})");
  EXPECT_EQ(dialog["ok"], false);
}

TEST(LocalAttacks, ARestartEndsTheSessionCleanlyAndKeepsTheBrowserMode) {
  zelvador::test::TempDir dir;
  auto app = start_browser({}, browser_env(dir.path()));
  ASSERT_NE(app.address.port, 0) << app.child.read_so_far;
  const Address before = app.address;
  {
    PageSocket page(before);
    ASSERT_EQ(page.call("begin_session", "{}")["ok"], true);
    const Json restarted = page.call("plugin:process|restart", "{}");
    EXPECT_EQ(restarted, (Json{{"t", "result"}, {"id", 2}, {"ok", true}, {"value", nullptr}}));
  }
  // The same process, a new program image: it prints a new address.
  app.child.read_so_far.clear();
  ASSERT_TRUE(app.child.wait_for_output("#token=", std::chrono::seconds(30)));
  ASSERT_TRUE(app.child.wait_for_output("\n", std::chrono::seconds(5)));
  const auto after = printed_address(app.child.read_so_far);
  ASSERT_TRUE(after);
  EXPECT_NE(after->token, before.token);

  std::ifstream cmdline("/proc/" + std::to_string(app.child.pid) + "/cmdline");
  std::stringstream args;
  args << cmdline.rdbuf();
  EXPECT_EQ(args.str(), fs::canonical(QUORVANE_BIN).string() + '\0' + "--browser" + '\0');

  std::ifstream session(data_folder(dir.path()) / "session.json");
  const Json saved = Json::parse(session, nullptr, false);
  EXPECT_EQ(saved.value("closedCleanly", false), true) << saved.dump();

  // The new image took the data folder's lock and answers the page.
  PageSocket page(*after);
  EXPECT_EQ(page.call("app_info", "{}")["ok"], true);
  EXPECT_EQ(load_page(*after), 200u);
}

}  // namespace
}  // namespace quorvane
