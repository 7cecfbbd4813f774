// The plugin call hub: calls queued for the plugin's long poll, their answer
// slots and the Play-test flags, behind a lock of their own. It is never held
// together with the state lock, and nobody waits while holding it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "codec/codec.hpp"

namespace zelvador::bridge {

struct PendingPluginCall {
  std::string id;
  std::string tool;
  nlohmann::json args;
  PluginCallTarget target = PluginCallTarget::edit;
};
// Sent as {"args", "id", "tool"}, keys in the order a value tree sorts them;
// the target is not sent.
constexpr auto codec_record(codec::Of<PendingPluginCall>) {
  using namespace codec;
  using R = PendingPluginCall;
  return record<R>("PendingPluginCall", required<&R::args>("args"), required<&R::id>("id"),
                   required<&R::tool>("tool"));
}

// A one-shot channel: the first answer sent is the one received.
class AnswerSlot {
 public:
  // `whole`: the answer is kept whole rather than cut for an agent's context.
  explicit AnswerSlot(bool whole = false) : whole_(whole) {}
  bool whole() const { return whole_; }
  void send(ToolResult result);
  // The answer, or none when `until` passed first.
  std::optional<ToolResult> wait_until(std::chrono::steady_clock::time_point until);
  // The answer if it came, without waiting.
  std::optional<ToolResult> answer();
  // Called once the answer is in (at once if it is): a waiter that does not
  // block looks again then. An empty one takes back the one given.
  void on_answer(std::function<void()> wake);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<ToolResult> answer_;
  std::function<void()> wake_;
  const bool whole_;
};

using PollEnds = std::map<std::string, std::chrono::steady_clock::time_point>;

struct PluginCallHub {
  using Instant = std::chrono::steady_clock::time_point;

  // The MCP path token: made once per process run, unlike the pairing code.
  const std::string mcp_token = new_bridge_token();

  std::mutex mutex;  // over the fields below, up to the tool host slot
  std::vector<PendingPluginCall> pending_calls;
  std::optional<Instant> last_test_poll;
  std::map<std::string, std::shared_ptr<AnswerSlot>> answer_slots;
  bool test_stopped = false;
  CallHubWaits waits;

  // Wakes every armed waiter of `calls_queued` at once; a wake-up is armed
  // before the queue is looked at, so a call queued in between is not missed.
  std::uint64_t arm(std::function<void()> wake);
  void disarm(std::uint64_t id);
  void wake_all();

  // Every queued call of the target, in queue order; the others stay.
  std::vector<PendingPluginCall> take_calls_for_target(PluginCallTarget target);
  // A test-target long poll passed its checks less than 12 s before `now`.
  bool test_poll_recent(Instant now);
  // Opens the answer slot and queues the call; none when 32 calls wait.
  std::shared_ptr<AnswerSlot> queue(PendingPluginCall call);
  // Removes the call and its slot, whichever is still there.
  void forget(const std::string& id);
  // Answers every waiting call with `text` as a failure and empties the queue.
  void fail_all(const std::string& text);
  CallHubWaits current_waits();

  std::shared_ptr<ToolHost> tool_host();
  void set_tool_host(std::shared_ptr<ToolHost> host);
  Bridge::BeforeChangeHook before_change();
  void set_before_change(Bridge::BeforeChangeHook hook);

  // One waiting long poll per session and target: a newer one takes the
  // place (the older answers empty when it next looks), so that one session
  // cannot hold every connection place with polls.
  std::uint64_t claim_poll(const std::string& key);
  bool holds_poll(const std::string& key, std::uint64_t ticket);
  void end_poll(const std::string& key, std::uint64_t ticket);
  // By session, when its last long poll for the edited place ended, none
  // waiting since: the plugin opens the next at once, so a Studio that quit
  // leaves it unopened. A session with one waiting, or none yet, is not there.
  PollEnds edit_poll_ends();
  // What dates a poll's end: the bridge's own clock.
  std::function<Instant()> clock;

 private:
  std::uint64_t next_waker_ = 0;
  std::map<std::uint64_t, std::function<void()>> wakers_;  // under `mutex`
  std::uint64_t next_poll_ = 0;
  std::map<std::string, std::uint64_t> polls_;  // under `mutex`
  std::map<std::string, Instant> poll_ends_;     // under `mutex`: keys without a poll waiting
  std::mutex host_mutex_;
  std::shared_ptr<ToolHost> host_;
  Bridge::BeforeChangeHook before_change_;  // under host_mutex_
};

// Disarms its wake-up when it goes out of scope, also when the waiting
// coroutine is destroyed without resuming.
class ArmedWake {
 public:
  ArmedWake(PluginCallHub& hub, std::function<void()> wake) : hub_(hub), id_(hub.arm(std::move(wake))) {}
  ~ArmedWake() { hub_.disarm(id_); }
  ArmedWake(const ArmedWake&) = delete;
  ArmedWake& operator=(const ArmedWake&) = delete;

 private:
  PluginCallHub& hub_;
  std::uint64_t id_;
};

// The long poll's claim on its session's place, given up when it ends.
class PollClaim {
 public:
  PollClaim(PluginCallHub& hub, std::string key) : hub_(hub), key_(std::move(key)), ticket_(hub.claim_poll(key_)) {}
  ~PollClaim() { hub_.end_poll(key_, ticket_); }
  PollClaim(const PollClaim&) = delete;
  PollClaim& operator=(const PollClaim&) = delete;
  bool held() const { return hub_.holds_poll(key_, ticket_); }

 private:
  PluginCallHub& hub_;
  std::string key_;
  std::uint64_t ticket_;
};

// The long poll's pieces, as the connection task runs them.
PluginCallTarget long_poll_target(std::string_view body);
// One round's checks: the session (its last_seen moved on) and, for test,
// the stop flag; the refusal, or none.
std::optional<BridgeResponse> long_poll_round_checks(Bridge::Shared& shared, const BridgeRequest& request,
                                                     PluginCallTarget target);
BridgeResponse commands_answer(std::vector<PendingPluginCall> calls);

// The result intake, after the gate has checked the session and released the lock.
BridgeResponse deliver_command_result(PluginCallHub& hub, std::string_view body);

// A time limit as the texts name it: whole seconds as an integer, a shorter
// limit with its fraction ("0.2").
std::string seconds_text(std::chrono::milliseconds limit);

// A plugin call queued for the live session, waited for by its producer.
struct PluginCallWait {
  std::string id;
  std::string session_id;
  std::shared_ptr<AnswerSlot> slot;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds limit{};  // the one in force, named by the time-out text
};
// Queues the call; or the refusal (no live session, too many calls waiting).
std::variant<ToolResult, PluginCallWait> start_plugin_call(Bridge::Shared& shared, std::string tool,
                                                           nlohmann::json args, PluginCallTarget target);
// When the producer looks next if no answer wakes it first.
std::chrono::steady_clock::time_point next_look(const PluginCallWait& call);
// The call's outcome once it has one (its answer, the session gone, the time
// out), the call then forgotten; none while it still waits.
std::optional<ToolResult> look_at_plugin_call(Bridge::Shared& shared, const PluginCallWait& call);

// The producers, over the shared bridge (the MCP server runs on it too).
ToolResult call_plugin(Bridge::Shared& shared, std::string tool, nlohmann::json args, PluginCallTarget target);
// The refusal of a request that is not local, or none.
std::optional<BridgeResponse> check_local(Bridge::Shared& shared, const BridgeRequest& request);
// The MCP server: one request, answered on the calling thread.
BridgeResponse handle_rpc(Bridge::Shared& shared, const BridgeRequest& request);
// Whether a request read up to its headers is an MCP request carrying the
// AI windows' token, read as handle_rpc reads it (compared in constant time).
bool names_mcp_token(Bridge::Shared& shared, const BridgeRequest& head);

// A tools/call of a live tool that needs no thread of its own (no tool host,
// no backup before it, no Play wait): begun here, its plugin call awaited by
// the connection without blocking, then answered by finish_quick_rpc.
struct QuickToolCall {
  nlohmann::json id;
  std::string name;
  nlohmann::json arguments;
  PluginCallTarget target = PluginCallTarget::edit;
  PluginCallWait call;
};
// The answer already known, the call to await, or none: take handle_rpc.
std::variant<std::monostate, BridgeResponse, QuickToolCall> begin_quick_rpc(Bridge::Shared& shared,
                                                                            const BridgeRequest& request);
BridgeResponse finish_quick_rpc(Bridge::Shared& shared, const QuickToolCall& quick, ToolResult result);

inline constexpr std::string_view kStudioNotConnected =
    "Roblox Studio is not connected to Quorvane. Open your place in Studio with the Quorvane plugin, then try again.";

}  // namespace zelvador::bridge
