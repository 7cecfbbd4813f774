// The plugin call hub over the wire: the long poll (its deadline, its
// targets, its session check), the result intake (the cut, unknown ids), the
// 32-call limit, time-outs and the calls a stop or a session end fails.
#include <algorithm>
#include <future>

#include <gtest/gtest.h>

#include "bridge/running_bridge.hpp"

namespace zelvador::bridge {
namespace {

using Clock = std::chrono::steady_clock;

// The tests compare this text and the next in full, so a change to the bridge's wording has to be
// repeated here.
const std::string kManyCalls = "Roblox Studio already has many calls waiting. Wait for them to finish, then try again.";
const std::string kNotConnected =
    "Roblox Studio is not connected to Quorvane. Open your place in Studio with the Quorvane plugin, then try again.";

// Gives each test a running bridge with one plugin already in session. A call blocks its thread
// until a result, a time-out or a session end, so tests place calls through call() and play the
// plugin's side on their own thread.
class Hub : public RunningBridge {
 protected:
  void SetUp() override {
    RunningBridge::SetUp();
    // The fake takes the port when it is built, so it is made here, after the base SetUp, and not
    // as a plain member.
    plugin_.emplace(port_);
    ASSERT_EQ(plugin_->handshake(code_, Json{{"pluginVersion", "0.22.0"}}).status, 200);
    // The first value is the long poll's deadline, kept short so that an empty poll costs 300 ms.
    // The second replaces the tools' own time limits; nullopt leaves those of call_time_limit in
    // force.
    bridge_->set_call_hub_waits({300ms, std::nullopt, 30s});
  }
  // std::launch::async matters: a deferred call would not be queued before get(), and the polls in
  // between would find nothing. The future's destructor also waits for the thread, so a test must
  // answer or end the calls it starts.
  std::future<ToolResult> call(const std::string& tool, PluginCallTarget target = PluginCallTarget::edit,
                               Json args = Json::object()) {
    return std::async(std::launch::async,
                      [this, tool, target, args] { return bridge_->call_plugin(tool, args, target); });
  }
  // Long polls (each up to the short deadline) until `count` commands came.
  std::vector<Json> take(std::size_t count, const std::string& target = "edit") {
    // One answer can carry several commands, so the result may hold more than `count`. After 40
    // rounds, about 12 s at the 300 ms deadline, it returns what it has; callers therefore check
    // the size before they index.
    std::vector<Json> got;
    for (int round = 0; round < 40 && got.size() < count; ++round) {
      const auto r = plugin_->wait_for_commands(target);
      EXPECT_EQ(r.status, 200) << r.raw;
      const Json body = r.json();
      for (const auto& c : body["commands"]) got.push_back(c);
    }
    return got;
  }
  std::optional<FakeStudioPlugin> plugin_;
};

TEST_F(Hub, EmptyAnswerAtTheDeadline) {
  const auto start = Clock::now();
  const auto r = plugin_->wait_for_commands();
  const auto took = Clock::now() - start;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"commands":[]})");
  // The lower bound shows that the poll was held open; the upper one is loose so that a slow
  // machine still passes.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
}

TEST_F(Hub, QueuedCallsAnswerAtOnceOldestFirstAndResultsReachTheirCallers) {
  auto first = call("get_tree", PluginCallTarget::edit, {{"path", "Workspace"}});
  // Lets the first call's thread reach the queue before the second starts. Without the pause the
  // order checked below would be left to the scheduler.
  std::this_thread::sleep_for(50ms);
  auto second = call("read_script", PluginCallTarget::edit, {{"path", "RS.A"}});
  std::this_thread::sleep_for(50ms);
  // With a 5 s deadline, an answer in under 2 s can only come from the calls already queued.
  bridge_->set_call_hub_waits({5s, std::nullopt, 30s});
  const auto start = Clock::now();
  const auto r = plugin_->wait_for_commands();
  EXPECT_LT(Clock::now() - start, 2s);
  const Json commands = r.json()["commands"];
  ASSERT_EQ(commands.size(), 2u) << r.body;
  EXPECT_EQ(commands[0]["tool"], "get_tree");
  EXPECT_EQ(commands[0]["args"], (Json{{"path", "Workspace"}}));
  EXPECT_EQ(commands[1]["tool"], "read_script");
  EXPECT_EQ(commands[0].size(), 3u);  // args, id, tool: no target
  EXPECT_EQ(commands[0]["id"].get<std::string>().size(), 36u);

  // The results go back in reverse order, so each caller gets its own text only if results are
  // matched by id and not by arrival. The false here becomes is_error for the second caller.
  EXPECT_EQ(plugin_->command_result(commands[1]["id"], false, "no such script").body, R"({"ok":true})");
  EXPECT_EQ(plugin_->command_result(commands[0]["id"], true, "Workspace [Workspace]").status, 200);
  const ToolResult a = first.get(), b = second.get();
  EXPECT_EQ(a.text, "Workspace [Workspace]");
  EXPECT_FALSE(a.is_error);
  EXPECT_EQ(b.text, "no such script");
  EXPECT_TRUE(b.is_error);
  // A second answer for the same id, an unknown id: accepted and dropped.
  EXPECT_EQ(plugin_->command_result(commands[0]["id"], true, "again").body, R"({"ok":true})");
  EXPECT_EQ(plugin_->command_result("unknown", true, "x").body, R"({"ok":true})");
  // An unknown id is tolerated, but a body without an id is malformed and gets 400.
  expect_error(plugin_->post("/v1/commands/result", R"({"ok":true,"text":"x"})"), 400, "Bad Request",
               "invalid command result", "no id");
}

TEST_F(Hub, EachLongPollTakesOnlyItsTarget) {
  // The body decides the target: only the string "test" means test.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {R"({"target":"test"})", "test"}, {R"({"target":"edit"})", "edit"}, {R"({"target":"TEST"})", "edit"},
      {R"({"target":1})", "edit"},      {"", "edit"},                     {"not json", "edit"},
  };
  // Both targets have a call queued in each round, so the poll has to pick one and leave the
  // other. An odd body falls back to edit instead of being refused.
  for (const auto& [body, expected] : bodies) {
    auto edit = call("get_tree", PluginCallTarget::edit);
    auto test = call("get_console_output", PluginCallTarget::test);
    std::this_thread::sleep_for(50ms);
    const auto r = plugin_->post("/v1/commands/wait", body);
    const Json commands = r.json()["commands"];
    ASSERT_EQ(commands.size(), 1u) << body << " " << r.raw;
    EXPECT_EQ(commands[0]["tool"], expected == "test" ? "get_console_output" : "get_tree") << body;
    // The call that the first poll left behind must still be queued for a poll of its own target.
    const auto other = take(1, expected == "test" ? "edit" : "test");
    ASSERT_EQ(other.size(), 1u) << body;
    // Both calls are answered before the next round; otherwise the two get() calls below would
    // block until the time limits ran out.
    plugin_->command_result(commands[0]["id"], true, "a");
    plugin_->command_result(other[0]["id"], true, "b");
    edit.get();
    test.get();
  }
}

TEST_F(Hub, AWaitingPollOfTheOtherTargetKeepsWaiting) {
  // Long enough for both polls to be open when the call is placed at about 200 ms. Some 1.3 s of
  // the deadline then remain, so an edit answer within 1 s comes from the call, while the test
  // poll runs out empty.
  bridge_->set_call_hub_waits({1500ms, std::nullopt, 30s});
  auto edit_poll = std::async(std::launch::async, [&] { return plugin_->wait_for_commands("edit"); });
  auto test_poll = std::async(std::launch::async, [&] { return plugin_->wait_for_commands("test"); });
  std::this_thread::sleep_for(200ms);
  const auto start = Clock::now();
  auto producer = call("get_tree");
  const auto edit = edit_poll.get();
  EXPECT_LT(Clock::now() - start, 1s);
  ASSERT_EQ(edit.json()["commands"].size(), 1u) << edit.raw;
  EXPECT_EQ(test_poll.get().body, R"({"commands":[]})");
  plugin_->command_result(edit.json()["commands"][0]["id"], true, "ok");
  EXPECT_EQ(producer.get().text, "ok");
}

// One session cannot take every connection place with long polls: a new
// poll answers the older one of its session and target at once, empty.
TEST_F(Hub, EightyPollsOfOneSessionLeaveTheBridgeAnswering) {
  // The 8 s deadline lies above the 6 s bound checked near the end, so replaced polls that sat out
  // their deadline would fail the test.
  bridge_->set_call_hub_waits({8s, std::nullopt, 30s});
  const auto start = Clock::now();
  std::vector<std::future<PluginReply>> polls;
  for (int i = 0; i < 80; ++i) {
    polls.push_back(std::async(std::launch::async, [&] { return plugin_->wait_for_commands("edit"); }));
    std::this_thread::sleep_for(5ms);
  }
  auto other_target = std::async(std::launch::async, [&] { return plugin_->wait_for_commands("test"); });
  // Each poll that came answers the one it replaced: once 79 have answered,
  // the last has come and holds the place, however late its thread ran.
  const auto answered = [&] {
    return std::count_if(polls.begin(), polls.end(),
                         [](const auto& p) { return p.wait_for(0ms) == std::future_status::ready; });
  };
  // Waits up to about 30 s without failing by itself; the count of empty answers below reports a
  // shortfall.
  for (int i = 0; i < 3000 && answered() < 79; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(plugin().hello().status, 200);
  EXPECT_EQ(plugin_->heartbeat().status, 200);
  // The newest poll still waits, and takes the next call.
  auto producer = call("get_tree");
  // Threads may arrive in another order than they were started, so the test does not ask which
  // poll took the call, just that 79 came back empty and one did not.
  int empty = 0;
  std::optional<Json> taken;
  for (auto& p : polls) {
    const PluginReply r = p.get();
    ASSERT_EQ(r.status, 200) << r.raw;
    if (r.json()["commands"].empty()) ++empty;
    else taken = r.json()["commands"][0];
  }
  EXPECT_EQ(empty, 79);
  ASSERT_TRUE(taken);
  EXPECT_EQ((*taken)["tool"], "get_tree");
  EXPECT_LT(Clock::now() - start, 6s) << "the replaced polls answered at once, not at their deadline";
  plugin_->command_result((*taken)["id"], true, "ok");
  EXPECT_EQ(producer.get().text, "ok");
  // This poll has no call to take and may last the full 8 s, so it is collected after the 6 s
  // check.
  EXPECT_EQ(other_target.get().status, 200) << "a poll of the other target is its own";
}

TEST_F(Hub, ThirtyTwoCallsWaitAtMost) {
  std::vector<std::future<ToolResult>> waiting;
  for (std::size_t i = 0; i < kMaxWaitingCalls; ++i) waiting.push_back(call("get_tree"));
  // Handing a command out does not free its place: all 32 have left the queue here, and the next
  // call is still refused because none has been answered.
  const auto handed = take(kMaxWaitingCalls);
  ASSERT_EQ(handed.size(), kMaxWaitingCalls);
  // Runs on the test's own thread, since a refusal returns without waiting for the plugin.
  const ToolResult refused = bridge_->call_plugin("get_tree", Json::object(), PluginCallTarget::edit);
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.text, kManyCalls);
  EXPECT_EQ(plugin_->wait_for_commands().body, R"({"commands":[]})");  // nothing was queued

  // Whichever producer that was receives the answer, and its place frees up.
  plugin_->command_result(handed[0]["id"], true, "done");
  // The 32 threads queue in no fixed order, so handed[0] may belong to any of the futures. The
  // loop polls them for about 2 s to find the one that finished.
  std::optional<std::size_t> answered;
  for (int i = 0; i < 200 && !answered; ++i) {
    for (std::size_t f = 0; f < waiting.size() && !answered; ++f)
      if (waiting[f].wait_for(0ms) == std::future_status::ready) answered = f;
    if (!answered) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(answered);
  EXPECT_EQ(waiting[*answered].get().text, "done");
  // get() leaves a future invalid, so it is removed before the last loop calls get() on the rest.
  waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(*answered));
  auto next = call("read_script");
  const auto more = take(1);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0]["tool"], "read_script");
  plugin_->command_result(more[0]["id"], true, "next");
  EXPECT_EQ(next.get().text, "next");
  // Starts at 1 because handed[0] has its answer; the other 31 producers still block on theirs.
  for (std::size_t i = 1; i < handed.size(); ++i) plugin_->command_result(handed[i]["id"], true, "x");
  for (auto& f : waiting) f.get();
}

TEST_F(Hub, LongAnswersAreCut) {
  auto producer = call("read_script");
  const auto handed = take(1);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(plugin_->command_result(handed[0]["id"], true, std::string(250000, 'x')).status, 200);
  // Of 250,000 characters the first 200,000 stay, and an ellipsis marks the cut.
  EXPECT_EQ(producer.get().text, std::string(200000, 'x') + "\u2026");

  // A place backup's piece arrives whole: cut, it would restore a broken place.
  auto backup = call("snapshot_place");
  const auto piece = take(1);
  ASSERT_EQ(piece.size(), 1u);
  const std::string base64(2000000, 'A');
  // Ten times the length at which the read_script answer was cut, yet it arrives unchanged: the
  // cut depends on the tool.
  EXPECT_EQ(plugin_->command_result(piece[0]["id"], true, base64).status, 200);
  EXPECT_EQ(backup.get().text, base64);
}

TEST_F(Hub, ATimedOutCallIsNeverHandedOut) {
  // The text names the limit in force, not the tool's usual one.
  bridge_->set_call_hub_waits({300ms, 200ms, 30s});
  // These tools normally get 30, 600 and 120 seconds. No poll is open, so each call blocks this
  // thread for the 200 ms override and then fails.
  for (const std::string tool : {"get_tree", "insert_model", "snapshot_place"}) {
    const ToolResult r = bridge_->call_plugin(tool, Json::object(), PluginCallTarget::edit);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.text, "Roblox Studio did not answer within 0.2 seconds. It may be busy, paused in a dialog, or "
                      "disconnected; check get_studio_state.")
        << tool;
  }
  // A time-out must also take the call out of the queue, or this poll would hand the plugin work
  // that nobody waits for.
  EXPECT_EQ(plugin_->wait_for_commands().body, R"({"commands":[]})");
}

// The match is case-sensitive: Insert_Model falls to the default 30 seconds, as does an empty
// name.
TEST(CallTimeLimit, ByExactToolName) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"insert_model", 600},   {"execute_luau", 120}, {"restore_place", 120}, {"snapshot_place", 120},
      {"start_stop_play", 120}, {"Insert_Model", 30},  {"get_tree", 30},       {"", 30}};
  for (const auto& [tool, seconds] : cases) EXPECT_EQ(call_time_limit(tool).count(), seconds) << tool;
}

TEST_F(Hub, AStopOrTheSessionsEndFailsWaitingCallsAtOnce) {
  bridge_->set_call_hub_waits({300ms, std::nullopt, 30s});
  // The session ends by the plugin's disconnect, by its silence, by the stop.
  for (const std::string how : {"disconnect", "silence", "stop"}) {
    if (how != "disconnect") {
      ASSERT_EQ(plugin_->handshake(code_, Json{{"pluginVersion", "0.22.0"}}).status, 200) << how;
    }
    auto producer = call("insert_model");
    // The call must be waiting before the session ends. Placed later, it would get the same text
    // at once and the test would prove nothing.
    std::this_thread::sleep_for(100ms);
    const auto start = Clock::now();
    if (how == "disconnect") plugin_->disconnect();
    // Moves the bridge's test clock forward, so the silence takes no real time. The tool's own
    // limit is 600 s, so the quick failure comes from the session's end.
    if (how == "silence") clock_.advance(21s);
    if (how == "stop") bridge_->stop();
    const ToolResult r = producer.get();
    EXPECT_LT(Clock::now() - start, 2s) << how;
    EXPECT_TRUE(r.is_error) << how;
    EXPECT_EQ(r.text, kNotConnected) << how;
  }
  // Without a session nothing is queued at all.
  const ToolResult none = bridge_->call_plugin("get_tree", Json::object(), PluginCallTarget::edit);
  EXPECT_EQ(none.text, kNotConnected);
}

TEST_F(Hub, LongPollRefusals) {
  FakeStudioPlugin stranger(port_);
  // Same length as the real id, so the refusal rests on the content.
  stranger.set_session_id(std::string(plugin_->session_id().size(), 'a'));
  expect_error(stranger.wait_for_commands(), 401, "Unauthorized", "invalid or expired session", "other id");
  expect_error(test::raw_exchange(port_, request("GET", "/v1/commands/wait", host())), 405, "Method Not Allowed",
               "use POST", "GET");
  // A poll waiting when the session ends answers 401 when it is next woken.
  bridge_->set_call_hub_waits({3s, std::nullopt, 30s});
  auto waiting = std::async(std::launch::async, [&] { return plugin_->wait_for_commands(); });
  std::this_thread::sleep_for(200ms);
  FakeStudioPlugin other(port_);
  ASSERT_EQ(other.handshake(code_, Json{{"pluginVersion", "0.22.0"}}).status, 200);
  // The new session's call wakes the old session's poll, which must answer 401 and not carry the
  // command away. Nobody polls for the new session, so the call waits until the stop fails it.
  auto producer = call("get_tree");
  expect_error(waiting.get(), 401, "Unauthorized", "invalid or expired session", "replaced session");
  bridge_->stop();
  EXPECT_EQ(producer.get().text, kNotConnected);
}

TEST_F(Hub, CheckedCallsNeedTheSessionAndTheVersion) {
  const std::string too_old =
      "The Quorvane plugin in Studio is too old for this (version 0.16.0 needed). Restart Roblox Studio: Quorvane has "
      "already updated it.";
  test::FakeCommandLoop loop(*plugin_, [](const test::PluginCommand& c) {
    return test::CommandAnswer{true, "ran " + c.tool};
  });
  // The needed version itself passes, a lower one fails, and an empty version counts as too old.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.16.0", "ran insert_model"}, {"0.17.0", "ran insert_model"}, {"0.15.9", too_old}, {"", too_old}};
  for (const auto& [version, text] : cases) {
    // A heartbeat changes the known version within the same session, so no new handshake is needed
    // between cases.
    ASSERT_EQ(plugin_->post("/v1/heartbeat", Json{{"pluginVersion", version}}.dump()).status, 200);
    const ToolResult r = bridge_->call_plugin_checked("insert_model", Json::object(), "0.16.0");
    EXPECT_EQ(r.text, text) << version;
    EXPECT_EQ(r.is_error, text == too_old) << version;
  }
  loop.stop();
  // The last heartbeat gave an empty version, yet the answer is now that Studio is not connected,
  // not that the plugin is too old.
  plugin_->disconnect();
  EXPECT_EQ(bridge_->call_plugin_checked("insert_model", Json::object(), "0.16.0").text, kNotConnected);
}

// As the plugin serves them: each result is posted while the next long poll
// is already open, so results and polls cross on the wire.
TEST_F(Hub, ResultsPostedBesideTheNextPollReachTheirCallers) {
  test::FakeCommandLoop loop(
      *plugin_, [](const test::PluginCommand& c) { return test::CommandAnswer{true, "ran " + c.args.dump()}; }, "edit",
      test::ResultPosting::beside_next_poll);
  const auto args = [](int n) { return Json{{"n", n}}; };
  for (int i = 0; i < 20; ++i) EXPECT_EQ(bridge_->call_plugin("get_tree", args(i), PluginCallTarget::edit).text, "ran " + args(i).dump());
  std::vector<std::future<ToolResult>> together;
  // Each call carries its own number, 100 to 107, so a result handed to the wrong caller shows in
  // the text.
  for (int i = 0; i < 8; ++i) together.push_back(call("get_tree", PluginCallTarget::edit, args(100 + i)));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(together[i].get().text, "ran " + args(100 + i).dump());
  loop.stop();
  // 20 calls in turn and 8 together make 28: none was lost or handed out twice.
  EXPECT_EQ(loop.served().size(), 28u);
  for (const int status : loop.poll_statuses()) EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace zelvador::bridge
