// The Roblox key commands against a fake Open Cloud: what the key check
// sends, which answers store the key and with which name, and the status and
// unlinking over the credential store.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "command_fixture.hpp"
#include "http/http.hpp"
#include "page_channels.hpp"
#include "settings/settings.hpp"
#include "support/fake_http_server.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using zelvador::test::FakeHttpServer;
using zelvador::test::FakeResponse;

// Twenty-four characters with no space inside, so it passes the shape check that turns down
// nineteen characters or a key with a gap.
constexpr std::string_view kKey = "rbx-key-0123456789abcdef";

// Each test gets one Roblox project and a fake server that stands for all the endpoints, so a link
// runs the real command path up to the HTTP request and can be checked on the wire and in the
// credential store.
struct RobloxKeyCommands : test::CommandTest {
  FakeHttpServer server;
  zelvador::http::Endpoints previous;
  std::string obby;

  void SetUp() override {
    // The switch comes before open(), so the core starts with the fake addresses already in force.
    // The call hands back the endpoints it replaced, and TearDown must put them back because they
    // outlive this fixture.
    previous = zelvador::http::set_endpoints(zelvador::http::Endpoints::all_at(server.origin()));
    open();
    const Answer a = call("create_project", {{"input", {{"name", "Obby"},
                                                         {"rootPath", (dir.path() / "Obby").string()},
                                                         {"engine", "roblox_studio"},
                                                         {"target", "pc"}}}});
    // A failed creation ends SetUp here, before the id is read out of an error value.
    ASSERT_TRUE(a.ok) << a.value.dump();
    obby = a.value["id"];
  }
  void TearDown() override { zelvador::http::set_endpoints(previous); }
  // The answer is dumped without a look at ok, so a refusal comes back as its error JSON and can
  // be compared like a success.
  std::string link(std::string_view key = kKey) {
    return call("link_roblox_key", {{"projectId", obby}, {"key", std::string(key)}}).value.dump();
  }
  std::string status() { return call("roblox_key_status", {{"projectId", obby}}).value.dump(); }
  // Reads the credential store directly, so a test sees what was really kept and not what a
  // command reports. An empty suffix names the key itself and ":name" the name beside it; a
  // missing entry gives an empty optional.
  std::optional<std::string> entry(const std::string& suffix) {
    return *secrets->get("roblox:" + obby + ":open-cloud-key" + suffix);
  }
};

TEST_F(RobloxKeyCommands, RefusalsComeInTheirOrderBeforeAnythingIsSent) {
  // Both arguments are bad here, and the answer is about the project: the project is looked up
  // before the key is judged.
  EXPECT_EQ(error_of("link_roblox_key", {{"projectId", "nope"}, {"key", ""}}),
            R"({"kind":"not_found","message":"not found: project nope"})");
  // Spaces and a newline count as no key at all, so this gets the message for an empty key and not
  // the one about its shape.
  EXPECT_EQ(error_of("link_roblox_key", {{"projectId", obby}, {"key", "  \n"}}),
            R"({"kind":"invalid","message":"Paste the API key first."})");
  const std::string shape =
      R"({"kind":"invalid","message":"This does not look like a Roblox API key. Copy the whole key from the Creator )"
      R"(Dashboard, right after creating it."})";
  EXPECT_EQ(error_of("link_roblox_key", {{"projectId", obby}, {"key", std::string(19, 'k')}}), shape);
  // Twenty-one characters would be long enough; it is the space in the middle that fails this one.
  EXPECT_EQ(error_of("link_roblox_key", {{"projectId", obby}, {"key", "0123456789 0123456789"}}), shape);
  // The checks so far were local, so a refused key has not left the process.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(status(), R"({"linked":false,"name":null,"putOff":false})");
  // Unlinking where nothing is linked succeeds, so a caller need not ask for the status first.
  EXPECT_EQ(call("unlink_roblox_key", {{"projectId", obby}}).value.dump(), "null");
}

TEST_F(RobloxKeyCommands, ANamedKeyIsCheckedInTheBodyAndStored) {
  server.route("POST", "/api-keys/v1/introspect", FakeResponse::json(200, R"({"name":"Shop key","scopes":[]})"));
  // A pasted key often brings blanks along. They are trimmed before the check, so the request body
  // and the stored entry below both hold the bare key.
  EXPECT_EQ(link(std::string("  ") + std::string(kKey) + "\n"), R"({"linked":true,"name":"Shop key","putOff":false})");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The whole body is compared, so a further field in it would fail the test. The key travels in
  // the body alone, and the next check makes sure that it is not repeated in a header.
  EXPECT_EQ(requests[0].json(), (Json{{"apiKey", kKey}}));
  EXPECT_FALSE(requests[0].header("x-api-key"));
  EXPECT_EQ(requests[0].header("user-agent"), "Quorvane/" QUORVANE_VERSION);
  EXPECT_EQ(entry(""), kKey);
  EXPECT_EQ(entry(":name"), "Shop key");
  EXPECT_EQ(status(), R"({"linked":true,"name":"Shop key","putOff":false})");
  // A window that is not open hears nothing; the link still answers.
  EXPECT_EQ(call("link_roblox_key", {{"projectId", obby}, {"key", std::string(kKey)}, {"windowId", "w-closed"}}).value.dump(),
            R"({"linked":true,"name":"Shop key","putOff":false})");

  // Key and name are two entries of the store, and unlinking has to remove both; a name left
  // behind would outlive its key.
  EXPECT_EQ(call("unlink_roblox_key", {{"projectId", obby}}).value.dump(), "null");
  EXPECT_EQ(status(), R"({"linked":false,"name":null,"putOff":false})");
  EXPECT_FALSE(entry(""));
  EXPECT_FALSE(entry(":name"));
}

TEST_F(RobloxKeyCommands, LaterHoldsForItsProjectAcrossARestartUntilAKeyIsLinked) {
  const std::string arena = create_roblox_project("Arena");
  const auto status_of = [&](const std::string& id) { return call("roblox_key_status", {{"projectId", id}}).value.dump(); };
  EXPECT_EQ(error_of("put_off_roblox_key", {{"projectId", "nope"}}),
            R"({"kind":"not_found","message":"not found: project nope"})");
  // Putting off twice gives the same answer as once: the command sets a state and does not toggle
  // it.
  EXPECT_EQ(call("put_off_roblox_key", {{"projectId", obby}}).value.dump(), "null");
  EXPECT_EQ(call("put_off_roblox_key", {{"projectId", obby}}).value.dump(), "null");
  EXPECT_EQ(status(), R"({"linked":false,"name":null,"putOff":true})");
  EXPECT_EQ(status_of(arena), R"({"linked":false,"name":null,"putOff":false})");

  // Dropping the core and opening a new one over the same data leaves nothing in memory, so the
  // flag read next must have been stored.
  state.reset();
  open();
  EXPECT_EQ(status(), R"({"linked":false,"name":null,"putOff":true})");
  EXPECT_EQ(status_of(arena), R"({"linked":false,"name":null,"putOff":false})");

  // A linked key ends it: unlinked again, the project asks as it opens.
  server.route("POST", "/api-keys/v1/introspect", FakeResponse::json(200, R"({"name":"Shop key"})"));
  EXPECT_EQ(link(), R"({"linked":true,"name":"Shop key","putOff":false})");
  EXPECT_EQ(status(), R"({"linked":true,"name":"Shop key","putOff":false})");
  // The flag stays false after the key is gone, which shows that linking erased it and did not
  // merely hide it while a key was there.
  ASSERT_TRUE(call("unlink_roblox_key", {{"projectId", obby}}).ok);
  EXPECT_EQ(status(), R"({"linked":false,"name":null,"putOff":false})");
}

TEST_F(RobloxKeyCommands, EachAnswerOfRobloxStoresOrRefuses) {
  // An empty reply stands for a refusal whose full text is not compared again. The 401 row spells
  // the message out, yet the loop checks just its first sentence for all three refusals.
  struct Case {
    FakeResponse answer;
    std::string reply;
  } cases[] = {
      {FakeResponse::json(401, "{}"),
       R"({"kind":"invalid","message":"Roblox refused this API key. Check that you copied all of it, and that it is enabled on the Creator Dashboard."})"},
      {FakeResponse::json(400, "{}"), ""},
      {FakeResponse::json(403, "{}"), ""},
      {FakeResponse::text(200, "<html>"), R"({"linked":true,"name":null,"putOff":false})"},
      {FakeResponse::json(200, R"({"name":7})"), R"({"linked":true,"name":null,"putOff":false})"},
      {FakeResponse::json(402, "{}"), R"({"linked":true,"name":null,"putOff":false})"},
      {FakeResponse::json(404, "{}"), R"({"linked":true,"name":null,"putOff":false})"},
      {FakeResponse::json(500, "{}"), R"({"linked":true,"name":null,"putOff":false})"},
  };
  // Each round starts with an old name and no key, so both outcomes leave a trace. A 403 must keep
  // "Old key" and store nothing; a 402 must store the key and delete the old name, since that name
  // belonged to another key.
  for (auto& c : cases) {
    (void)secrets->set("roblox:" + obby + ":open-cloud-key:name", "Old key");
    (void)secrets->remove("roblox:" + obby + ":open-cloud-key");
    // The same method and path are routed again in each round, so the newest answer has to be the
    // one served.
    server.route("POST", "/api-keys/v1/introspect", c.answer);
    const std::string reply = link();
    if (c.reply.empty() || c.reply.starts_with(R"({"kind")")) {
      EXPECT_TRUE(reply.find("Roblox refused this API key.") != std::string::npos) << reply;
      EXPECT_FALSE(entry(""));
      EXPECT_EQ(entry(":name"), "Old key");
    } else {
      // Only 400, 401 and 403 count as a verdict on the key. Other failures, and a 200 whose name
      // is unreadable or no string, leave the key unproved but stored, with a null name.
      EXPECT_EQ(reply, c.reply) << c.answer.status;
      EXPECT_EQ(entry(""), kKey);
      EXPECT_FALSE(entry(":name")) << c.answer.status;
    }
  }
}

TEST_F(RobloxKeyCommands, AClosedPortStoresTheKeyUnproved) {
  // The address is zeroed, so its port is 0 and the system picks a free one at bind; getsockname
  // then reads back which one it was.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  // Bound, never listening, and kept so until the end: the connection is
  // refused, and no server of another test gets the port meanwhile.
  zelvador::http::set_endpoints(zelvador::http::Endpoints::all_at("http://127.0.0.1:" + std::to_string(port)));
  // A connection that fails is treated like a 500: it says nothing about the key, so the key is
  // kept without a name.
  EXPECT_EQ(link(), R"({"linked":true,"name":null,"putOff":false})");
  EXPECT_EQ(entry(""), kKey);
  ::close(fd);
}

TEST_F(RobloxKeyCommands, TheKeyPageOpensOnTheDashboard) {
  EXPECT_EQ(call("open_roblox_key_page").value.dump(), "null");
  // The page's address is built on the same endpoints as the requests, which is why it begins with
  // the fake server's origin here.
  EXPECT_EQ(launcher->opened(), std::vector<std::string>{server.origin() + "/dashboard/credentials?activeTab=ApiKeysTab"});
}

// The follow-up typed into the agent window that asked for the key, and only
// into a window of the linked project (the fake agent echoes what it reads).
TEST_F(RobloxKeyCommands, OnlyAWindowOfTheLinkedProjectHearsOfTheKey) {
  test::ScopedEnv env;
  zelvador::test::TempDir bin, home;
  // The private directory comes first, so `codex` resolves to the fake agent even where a real one
  // is installed; the system directories stay for the tools a script needs.
  env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
  env.set("HOME", home.path().string());
  fs::copy_file(fs::path(ZV_TEST_SUPPORT_DIR) / "fake_agents" / "agent", bin.path() / "codex");
  // The settings are read, changed and written back whole, so the other values keep what they had.
  auto settings = service().settings().read().value();
  settings.ai_notice_accepted = true;
  ASSERT_TRUE(service().settings().update(settings));
  const Answer other = call("create_project", {{"input", {{"name", "Arena"}, {"rootPath", (dir.path() / "Arena").string()},
                                                          {"engine", "roblox_studio"}, {"target", "pc"}}}});
  ASSERT_TRUE(other.ok);
  server.route("POST", "/api-keys/v1/introspect", FakeResponse::json(200, R"({"name":"Shop key"})"));

  auto page = std::make_shared<test::PageChannels>();
  // The number in the onEvent value is the channel of the page object, and the waits and the final
  // count below read that same channel 1.
  const Answer opened = call_in(*state, "open_agent_window",
                                {{"projectId", obby}, {"toolId", "codex"}, {"cols", 100}, {"rows", 30},
                                 {"resume", false}, {"firstMessage", nullptr}, {"sessionId", nullptr},
                                 {"onEvent", "__CHANNEL__:1"}},
                                page);
  ASSERT_TRUE(opened.ok) << opened.value.dump();
  const std::string window = opened.value;
  const auto heard = [&](const std::string& needle) { return page->wait_for_output(1, needle); };
  // The agent must be reading before anything is typed to it, so the links wait for its first
  // output.
  ASSERT_TRUE(heard("READY"));
  const std::string arena = other.value["id"];
  // The window is open but belongs to the first project, so this link is answered as usual and
  // types nothing. It goes first on purpose: a wrong follow-up would then already stand in the
  // output once the right one is heard.
  EXPECT_EQ(call("link_roblox_key", {{"projectId", arena}, {"key", std::string(kKey)}, {"windowId", window}}).value.dump(),
            R"({"linked":true,"name":"Shop key","putOff":false})");
  EXPECT_EQ(call("link_roblox_key", {{"projectId", obby}, {"key", std::string(kKey)}, {"windowId", window}}).value.dump(),
            R"({"linked":true,"name":"Shop key","putOff":false})");
  ASSERT_TRUE(heard("GOT [[Quorvane] The user linked a Roblox API key to this project: roblox_cloud_request works now, go on.]"));
  // Output arrives in pieces that may split a phrase, so they are joined before the search. First
  // and last match at the same position means exactly one.
  std::string text;
  for (const auto& m : page->of(1))
    if (m["type"] == "output") text += m["data"].get<std::string>();
  // One follow-up only: the other project's link typed nothing.
  EXPECT_EQ(text.find("GOT [[Quorvane]"), text.rfind("GOT [[Quorvane]"));
  (void)call("close_project_agent_windows", {{"projectId", obby}});
}

}  // namespace
}  // namespace quorvane
