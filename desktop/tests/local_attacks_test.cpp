// What another program on this computer can throw at a running Quorvane, tried
// against the real program: deeply nested JSON, a flood of idle connections,
// forged lines in the event log; and the restart, which must come back the
// way it went.
#include <sys/resource.h>
#include <sys/wait.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <thread>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sqlite3.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/stat.h>

#include <regex>

#include "process.hpp"
#include "support/fake_studio_plugin.hpp"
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
  // The result of a call, passing over the channel events that come first.
  Json result(const std::string& cmd, const Json& args) {
    ws.write(asio::buffer(Json{{"t", "invoke"}, {"id", ++id}, {"cmd", cmd}, {"args", args}}.dump()));
    for (;;) {
      beast::flat_buffer b;
      ws.read(b);
      Json m = Json::parse(beast::buffers_to_string(b.data()));
      if (m.value("t", "") == "result" && m.value("id", 0) == id) return m;
    }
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

TEST(LocalAttacks, ThePagesFolderChooserWalksTheDiskButNeverOffersTheGuardedFoldersNorADialogOfItsOwn) {
  zelvador::test::TempDir dir;
  fs::create_directories(dir.path() / "Documents" / "Quorvane");
  fs::create_directories(dir.path() / ".ssh");
  fs::create_directories(dir.path() / "Game" / ".git");
  fs::create_directories(dir.path() / "Game" / ".zelvador");
  fs::create_directories(dir.path() / "Game" / "src");
  fs::create_directory_symlink("/etc", dir.path() / "etc-link");
  auto app = start_browser({}, browser_env(dir.path()));
  ASSERT_NE(app.address.port, 0) << app.child.read_so_far;
  PageSocket page(app.address);
  const auto names = [](const Json& listing) {
    std::vector<std::string> out;
    for (const auto& f : listing["value"]["folders"]) out.push_back(f["name"].get<std::string>());
    return out;
  };
  const auto has = [](const std::vector<std::string>& list, const char* name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  const Json home = page.call("plugin:dialog|list_folders", R"({"path":null})");
  ASSERT_EQ(home["ok"], true) << home.dump();
  EXPECT_TRUE(has(names(home), "Documents")) << home.dump();
  EXPECT_TRUE(has(names(home), "etc-link")) << "a link to a folder is offered: " << home.dump();
  EXPECT_FALSE(has(names(home), ".ssh")) << "hidden folders only on request: " << home.dump();
  EXPECT_EQ(home["value"]["parent"], fs::canonical(dir.path()).parent_path().string()) << "the home folder has a parent";

  const Json root = page.call("plugin:dialog|list_folders", R"({"path":"/"})");
  ASSERT_EQ(root["ok"], true) << root.dump();
  EXPECT_TRUE(has(names(root), "etc")) << root.dump();
  EXPECT_TRUE(root["value"]["parent"].is_null());
  // A link is shown where it leads.
  const Json link = page.call("plugin:dialog|list_folders", Json{{"path", (dir.path() / "etc-link").string()}}.dump());
  ASSERT_EQ(link["ok"], true) << link.dump();
  EXPECT_EQ(link["value"]["path"], fs::canonical("/etc").string());

  const Json game = page.call("plugin:dialog|list_folders", Json{{"path", (dir.path() / "Game").string()}, {"hidden", true}}.dump());
  ASSERT_EQ(game["ok"], true) << game.dump();
  EXPECT_EQ(names(game), std::vector<std::string>{"src"}) << "the guarded folders are never offered: " << game.dump();

  const Json relative = page.call("plugin:dialog|list_folders", R"({"path":"Documents"})");
  EXPECT_EQ(relative["ok"], false) << relative.dump();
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

Json create_args(const fs::path& root, const std::string& name = "Obby") {
  return {{"input", {{"name", name}, {"rootPath", root.string()}, {"engine", "roblox_studio"}, {"target", "pc"}}}};
}

struct Ran {
  int status = -1;
  std::string out;
};

// Runs a shell line as another user (uid and gid 65534, no groups).
Ran as_other_user(const std::string& line) {
  std::string quoted = "'";
  for (const char c : line) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  const std::string command =
      "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- /bin/sh -c " + quoted + " 2>&1";
  Ran r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) r.out.append(buf, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Beside a running Quorvane the command-line driver may read its data
// folder, never write it: two writers on one database and one set of
// project folders would undo each other's work.
TEST(LocalAttacks, InvokeBesideARunningQuorvaneReadsButDoesNotWrite) {
  zelvador::test::TempDir dir;
  const auto env = browser_env(dir.path());
  ASSERT_EQ(run_invoke(env, "create_project", create_args(dir.path() / "first").dump()).status, 0);
  auto app = start_browser({}, env);
  ASSERT_NE(app.address.port, 0) << app.child.read_so_far;
  const test::Invoked read = run_invoke(env, "list_recent_projects", "{}");
  EXPECT_EQ(read.status, 0) << read.out;
  EXPECT_NE(read.out.find("\"Obby\""), std::string::npos) << read.out;
  const test::Invoked write = run_invoke(env, "update_settings", R"({"settings":{}})");
  EXPECT_NE(write.status, 0) << write.out;
  const test::Invoked made = run_invoke(env, "create_project", create_args(dir.path() / "second", "Tanks").dump());
  EXPECT_NE(made.status, 0) << made.out;
  EXPECT_NE(made.out.find("Quorvane is running on this data folder"), std::string::npos) << made.out;
  // Refused before it ran: the folder a new project begins with was never made.
  EXPECT_FALSE(fs::exists(dir.path() / "second")) << made.out;
  const test::Invoked listed = run_invoke(env, "list_project_files", Json{{"projectId", "missing"}}.dump());
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out.find("Quorvane is running"), std::string::npos) << "a reading command runs: " << listed.out;
  PageSocket page(app.address);
  EXPECT_EQ(page.call("list_recent_projects", "{}")["value"].size(), 1u);
  EXPECT_FALSE(app.child.wait(std::chrono::milliseconds(100))) << "the running one is untouched";
}

// The test override of the Roblox origins may only point at this machine:
// a look-alike is ignored, and the program says so in its event log.
TEST(LocalAttacks, ARobloxTestOriginOffThisMachineIsIgnoredAndLogged) {
  zelvador::test::TempDir dir;
  auto env = browser_env(dir.path());
  env["QUORVANE_TEST_ROBLOX_ORIGIN"] = "http://127.0.0.1.evil.example:80";
  auto app = start_browser({}, env);
  ASSERT_NE(app.address.port, 0) << app.child.read_so_far;
  std::ifstream log(data_folder(dir.path()) / "events.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("ignored QUORVANE_TEST_ROBLOX_ORIGIN \"http://127.0.0.1.evil.example:80\""), std::string::npos)
      << text;
}

std::uint16_t connect_silently(std::uint16_t port, std::vector<int>& out) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return 0;
  }
  out.push_back(fd);
  return port;
}

// A change set as an agent run stores it, written beside the running program.
std::string seed_changeset(const fs::path& data, const std::string& project_id) {
  const std::string id = "5f0c9a52-6a4e-4b8e-9d7e-1c2b3a4d5e6f";
  const Json cs = {{"id", id}, {"projectId", project_id}, {"taskId", "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
                   {"status", "proposed"}, {"summary", "Add a coin module (1 file)"},
                   {"changes", {{{"kind", "create"}, {"path", "src/coins.lua"}, {"oldContent", nullptr},
                                 {"oldHash", nullptr}, {"newContent", "return 0\n"}, {"reason", nullptr}}}},
                   {"problems", Json::array()}, {"agent", {{"id", "agent-1"}, {"name", "Builder"}, {"mode", "plan"}}},
                   {"providerId", "demo"}, {"model", "demo-1"}, {"createdAt", "2026-12-18T00:00:00.000Z"},
                   {"decidedAt", nullptr}, {"appliedAt", nullptr}, {"revertedAt", nullptr}, {"snapshotId", nullptr},
                   {"teamId", nullptr}, {"teamTaskId", nullptr}, {"uiChanges", Json::array()},
                   {"studioChanges", Json::array()}};
  sqlite3* db = nullptr;
  if (sqlite3_open((data / "zelvador.db").c_str(), &db) != SQLITE_OK) return {};
  sqlite3_busy_timeout(db, 5000);
  const std::string sql = "INSERT INTO changesets (id, project_id, task_id, status, created_at, applied_at, data) "
                          "VALUES ('" + id + "', '" + project_id + "', '" + cs["taskId"].get<std::string>() +
                          "', 'proposed', '2026-12-18T00:00:00.000Z', NULL, '" + cs.dump() + "')";
  const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok ? id : std::string();
}

// A local program opening silent connections to the Studio bridge (no
// pairing needed) must not take the descriptors the program needs for its
// own files: the bridge keeps a share of them and lets the oldest silent
// connection go.
TEST(LocalAttacks, SilentBridgeConnectionsLeaveTheProgramItsFiles) {
  constexpr int kSilent = 17000;
  // This test's own ends of the connections need descriptors too: the
  // limit is raised as the program raises its own, once the program has
  // started with the usual one (and raised it to its own 16,384).
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < kSilent + 512)
    GTEST_SKIP() << "this process may open only " << lim.rlim_max << " files";
  const rlimit usual{std::min<rlim_t>(lim.rlim_cur, 1024), lim.rlim_max};
  ::setrlimit(RLIMIT_NOFILE, &usual);

  zelvador::test::TempDir dir;
  auto env = browser_env(dir.path());
  const std::uint16_t base = zelvador::test::free_port_range();
  ASSERT_NE(base, 0);
  env["QUORVANE_BRIDGE_PORT"] = std::to_string(base);
  auto app = start_browser({}, env);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  ASSERT_NE(app.address.port, 0) << app.child.read_so_far;
  PageSocket page(app.address);
  const Json created = page.result("create_project", {{"input", create_args(dir.path() / "obby")["input"]}});
  ASSERT_TRUE(created["ok"]) << created.dump();
  const std::string project = created["value"]["id"];
  const Json started = page.result("start_roblox_bridge", {{"projectId", project}});
  ASSERT_TRUE(started["ok"]) << started.dump();
  const std::uint16_t port = started["value"]["port"];

  std::vector<int> silent;
  silent.reserve(kSilent);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (static_cast<int>(silent.size()) < kSilent && std::chrono::steady_clock::now() < deadline)
    if (!connect_silently(port, silent)) break;
  ASSERT_EQ(static_cast<int>(silent.size()), kSilent);
  // The flood keeps its count: each connection the bridge lets go (its
  // deadline, or the cap) is opened again at once, as a hostile program would.
  std::atomic<bool> flooding{true};
  std::thread refill([&] {
    std::vector<pollfd> fds(silent.size());
    while (flooding) {
      for (std::size_t i = 0; i < silent.size(); ++i) fds[i] = {silent[i], POLLIN | POLLRDHUP, 0};
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < fds.size() && flooding; ++i) {
        if (fds[i].revents == 0) continue;
        ::close(silent[i]);
        std::vector<int> one;
        silent[i] = connect_silently(port, one) ? one.front() : -1;
      }
      std::erase(silent, -1);
      fds.resize(silent.size());
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(6));  // past the first deadline: every one opened again
  // The bridge holds a share of the program's descriptors, whatever the flood.
  std::size_t held = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(app.child.pid) + "/fd"); it != fs::directory_iterator();
       ++it)
    ++held;
  rlimit program{};
  ASSERT_EQ(::prlimit(app.child.pid, RLIMIT_NOFILE, nullptr, &program), 0);
  EXPECT_LT(held, program.rlim_cur / 2) << "open descriptors of the program, of " << program.rlim_cur;

  // With every one of them open: files are made, read and written.
  const Json other = page.result("create_project", {{"input", create_args(dir.path() / "tanks", "Tanks")["input"]}});
  EXPECT_TRUE(other["ok"]) << other.dump();
  const Json read = page.result("read_project_file", {{"projectId", project}, {"path", "default.project.json"}});
  EXPECT_TRUE(read["ok"]) << read.dump();
  const std::string changeset = seed_changeset(data_folder(dir.path()), project);
  ASSERT_FALSE(changeset.empty());
  const Json applied = page.result("apply_changeset", {{"changesetId", changeset}, {"confirmDeletions", false}});
  EXPECT_TRUE(applied["ok"]) << applied.dump();
  EXPECT_EQ(applied["value"]["status"], "applied") << applied.dump();
  EXPECT_TRUE(fs::exists(dir.path() / "obby" / "src" / "coins.lua"));
  // And the bridge still answers a plugin.
  zelvador::test::FakeStudioPlugin plugin(port);
  EXPECT_EQ(plugin.hello().status, 200);
  flooding = false;
  refill.join();
  for (const int fd : silent) ::close(fd);
  EXPECT_FALSE(app.child.wait(std::chrono::milliseconds(100)));
}

// Another user of this computer (a second uid): what a window's command line
// shows and what the data folder holds stay out of its reach.
TEST(LocalAttacks, AnotherUserReadsNoSecretNoFirstMessageAndNoDataFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing a second user needs root (setpriv to another uid)";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  const auto as_other = as_other_user;
  if (as_other("true").status != 0) GTEST_SKIP() << "setpriv cannot switch to uid 65534 here";

  zelvador::test::TempDir dir;
  // Only the program's own modes may stand between the data and the other user.
  ::chmod(dir.path().c_str(), 0755);
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "codex") << "#!/bin/sh\necho $$ > '" << (dir.path() / "agent.pid").string()
                               << "'\necho READY\nwhile :; do sleep 1; done\n";
  fs::permissions(bin / "codex", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                     fs::perms::group_exec | fs::perms::others_exec);
  auto env = browser_env(dir.path());
  env["PATH"] = bin.string() + ":/usr/bin:/bin";
  const std::uint16_t base = zelvador::test::free_port_range();
  ASSERT_NE(base, 0);
  env["QUORVANE_BRIDGE_PORT"] = std::to_string(base);
  auto app = start_browser({}, env);
  ASSERT_NE(app.address.port, 0) << app.child.read_so_far;
  PageSocket page(app.address);
  Json settings = page.result("get_settings", Json::object())["value"];
  settings["aiNoticeAccepted"] = true;
  ASSERT_TRUE(page.result("update_settings", {{"settings", settings}})["ok"]);
  const Json created = page.result("create_project", {{"input", create_args(dir.path() / "obby")["input"]}});
  ASSERT_TRUE(created["ok"]) << created.dump();
  const std::string project = created["value"]["id"];
  ASSERT_TRUE(page.result("start_roblox_bridge", {{"projectId", project}})["ok"]);
  const std::string message = "Build the hidden treasure shop";
  const Json opened = page.result("open_agent_window", {{"projectId", project}, {"toolId", "codex"}, {"cols", 80},
                                                        {"rows", 24}, {"resume", false}, {"firstMessage", message},
                                                        {"sessionId", nullptr}, {"trustProject", true},
                                                        {"onEvent", "__CHANNEL__:1"}});
  ASSERT_TRUE(opened["ok"]) << opened.dump();
  std::string pid;
  for (int i = 0; i < 100 && pid.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream(dir.path() / "agent.pid") >> pid;
  }
  ASSERT_FALSE(pid.empty());

  const Ran cmdline = as_other("tr '\\0' ' ' < /proc/" + pid + "/cmdline");
  ASSERT_EQ(cmdline.status, 0) << "a command line is anyone's to read: " << cmdline.out;
  EXPECT_NE(cmdline.out.find("mcp_servers.roblox_studio.url="), std::string::npos) << cmdline.out;
  EXPECT_FALSE(std::regex_search(cmdline.out, std::regex("[0-9a-f]{64}"))) << "a token: " << cmdline.out;
  EXPECT_EQ(cmdline.out.find("treasure"), std::string::npos) << cmdline.out;
  EXPECT_NE(as_other("cat /proc/" + pid + "/environ").status, 0) << "the environment is the user's alone";

  // Every file of the data folder, whatever its own mode.
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(data_folder(dir.path())))
    if (e.is_regular_file()) files.push_back(e.path());
  ASSERT_GT(files.size(), 3u);
  for (const auto& f : files) EXPECT_NE(as_other("cat '" + f.string() + "' > /dev/null").status, 0) << f;
  EXPECT_NE(as_other("ls '" + data_folder(dir.path()).string() + "'").status, 0);
  (void)page.result("close_project_agent_windows", {{"projectId", project}});
}

}  // namespace
}  // namespace quorvane
