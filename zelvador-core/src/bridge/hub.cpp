// The plugin call hub, the long poll's rounds, the result intake and the
// producers' side: queue, wait within the time limit, clean up.
#include <algorithm>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "state.hpp"
#include "util.hpp"

namespace zelvador::bridge {

namespace {

using Lock = std::unique_lock<std::mutex>;
// Must outlast the gap between two test polls, or a running test would look unattended.
constexpr auto kTestPollFresh = std::chrono::seconds(12);
constexpr std::size_t kPollEndsKept = 4;
// How a long poll for the edited place ends the key it claims its place under.
constexpr std::string_view kEditPoll = "\nedit";
// How often a waiting producer looks whether its session still lives.
constexpr auto kSessionCheck = std::chrono::milliseconds(250);

}  // namespace

// The wake-up is taken out under the lock but called after it is released: it may read the answer,
// which locks the same mutex.
void AnswerSlot::send(ToolResult result) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    // A second answer is dropped, so a result and a failure that race for one slot cannot
    // overwrite each other.
    if (answer_) return;
    answer_ = std::move(result);
    wake = std::move(wake_);
  }
  cv_.notify_all();
  if (wake) wake();
}

// Returns a copy and leaves the answer in place, so it can be read again.
std::optional<ToolResult> AnswerSlot::answer() {
  std::lock_guard lock(mutex_);
  return answer_;
}

// The test and the storing share one lock, so an answer sent in between cannot be missed. One
// wake-up is held at a time: a later one replaces it.
void AnswerSlot::on_answer(std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    if (!answer_) {
      wake_ = std::move(wake);
      return;
    }
  }
  if (wake) wake();
}

// The predicate covers spurious wake-ups and an answer that came before the wait began.
std::optional<ToolResult> AnswerSlot::wait_until(std::chrono::steady_clock::time_point until) {
  Lock lock(mutex_);
  cv_.wait_until(lock, until, [this] { return answer_.has_value(); });
  return answer_;
}

std::uint64_t PluginCallHub::arm(std::function<void()> wake) {
  std::lock_guard lock(mutex);
  const std::uint64_t id = ++next_waker_;
  wakers_.emplace(id, std::move(wake));
  return id;
}

// A wake-up already copied by a running wake_all can still be called after this returns, so it
// must bear a late call.
void PluginCallHub::disarm(std::uint64_t id) {
  std::lock_guard lock(mutex);
  wakers_.erase(id);
}

// Copies the wake-ups under the lock and calls them outside it, since one may come back into the
// hub and lock the same mutex. They stay armed until disarmed.
void PluginCallHub::wake_all() {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(mutex);
    for (auto& [id, wake] : wakers_) wakes.push_back(wake);
  }
  for (auto& wake : wakes) wake();
}

// The newest ticket owns the key: once 8 is issued, holds_poll with 7 is false. The recorded end
// goes too, as a poll is now waiting.
std::uint64_t PluginCallHub::claim_poll(const std::string& key) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex);
    ticket = ++next_poll_;
    polls_[key] = ticket;
    poll_ends_.erase(key);
  }
  // The poll it replaces looks again, and answers.
  wake_all();
  return ticket;
}

bool PluginCallHub::holds_poll(const std::string& key, std::uint64_t ticket) {
  std::lock_guard lock(mutex);
  auto it = polls_.find(key);
  return it != polls_.end() && it->second == ticket;
}

void PluginCallHub::end_poll(const std::string& key, std::uint64_t ticket) {
  // Read before locking, so that the supplied clock does not run under the hub's lock.
  const Instant now = clock ? clock() : std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  auto it = polls_.find(key);
  // A replaced poll ends here and leaves its successor's claim alone.
  if (it == polls_.end() || it->second != ticket) return;
  polls_.erase(it);
  if (!key.ends_with(kEditPoll)) return;
  // Only the live session's end is ever asked for: a few past ones are kept.
  if (poll_ends_.size() >= kPollEndsKept && !poll_ends_.contains(key))
    poll_ends_.erase(std::ranges::min_element(poll_ends_, {}, [](const auto& e) { return e.second; }));
  // When four ends are kept, a new key has just pushed out the one with the earliest time; a known
  // key is only updated.
  poll_ends_[key] = now;
}

PollEnds PluginCallHub::edit_poll_ends() {
  PollEnds ends;
  std::lock_guard lock(mutex);
  // end_poll records only keys with the edit suffix, so cutting its length off leaves the session
  // and cannot underflow.
  for (const auto& [key, at] : poll_ends_) ends.emplace(key.substr(0, key.size() - kEditPoll.size()), at);
  return ends;
}

std::vector<PendingPluginCall> PluginCallHub::take_calls_for_target(PluginCallTarget target) {
  std::vector<PendingPluginCall> taken;
  std::lock_guard lock(mutex);
  // Calls for other targets move to the front and both groups keep their order: with edit A, test
  // B and edit C queued, taking edit returns A, C and leaves B.
  auto keep = std::stable_partition(pending_calls.begin(), pending_calls.end(),
                                    [target](const PendingPluginCall& c) { return c.target != target; });
  std::move(keep, pending_calls.end(), std::back_inserter(taken));
  pending_calls.erase(keep, pending_calls.end());
  return taken;
}

bool PluginCallHub::test_poll_recent(Instant now) {
  std::lock_guard lock(mutex);
  // The bound is strict, so a poll exactly 12 s old is no longer recent; with no test poll yet the
  // answer is false.
  return last_test_poll && now - *last_test_poll < kTestPollFresh;
}

// The slot and the call appear under one lock, so a poll cannot take a call whose answer would
// find no slot. Polls are woken only after the lock is released, as wake_all takes it again.
std::shared_ptr<AnswerSlot> PluginCallHub::queue(PendingPluginCall call) {
  // A place backup comes as base64 pieces of up to 1,500,000 bytes, which
  // the body limit holds; cut, a piece would restore a broken place.
  auto slot = std::make_shared<AnswerSlot>(call.tool == "snapshot_place");
  {
    std::lock_guard lock(mutex);
    // Slots are counted rather than queued calls, so one the plugin has taken but not answered
    // still uses a place.
    if (answer_slots.size() >= kMaxWaitingCalls) return nullptr;
    answer_slots.emplace(call.id, slot);
    pending_calls.push_back(std::move(call));
  }
  wake_all();
  return slot;
}

// Either part may be gone already: the call once a poll took it, the slot once a result came. A
// result arriving after this finds no slot and is dropped.
void PluginCallHub::forget(const std::string& id) {
  std::lock_guard lock(mutex);
  std::erase_if(pending_calls, [&](const PendingPluginCall& c) { return c.id == id; });
  answer_slots.erase(id);
}

void PluginCallHub::fail_all(const std::string& text) {
  std::map<std::string, std::shared_ptr<AnswerSlot>> slots;
  {
    std::lock_guard lock(mutex);
    // The swap empties the map in one step, so a late result finds nothing to answer. The sending
    // waits until the lock is released, because it runs the waiters' wake-ups.
    slots.swap(answer_slots);
    pending_calls.clear();
  }
  for (auto& [id, slot] : slots) slot->send(ToolResult::error(text));
  // Long polls look again, and find the session gone.
  wake_all();
}

CallHubWaits PluginCallHub::current_waits() {
  std::lock_guard lock(mutex);
  return waits;
}

// The returned pointer shares ownership, so the host stays alive for its caller even if it is
// replaced meanwhile.
std::shared_ptr<ToolHost> PluginCallHub::tool_host() {
  std::lock_guard lock(host_mutex_);
  return host_;
}

void PluginCallHub::set_tool_host(std::shared_ptr<ToolHost> host) {
  std::lock_guard lock(host_mutex_);
  host_ = std::move(host);
}

// ---------------------------------------------------------------------------
// The long poll and the result intake.

PluginCallTarget long_poll_target(std::string_view body) {
  // Only an object whose "target" is the string "test" selects the test; an unreadable body or
  // another value means edit.
  auto value = codec::parse_json(body);
  if (value && value->is_object()) {
    auto it = value->find("target");
    if (it != value->end() && it->is_string() && it->get_ref<const std::string&>() == "test")
      return PluginCallTarget::test;
  }
  return PluginCallTarget::edit;
}

std::optional<BridgeResponse> long_poll_round_checks(Bridge::Shared& shared, const BridgeRequest& request,
                                                     PluginCallTarget target) {
  const auto now = shared.now();
  {
    // This scope ends before the hub's mutex is taken below, which keeps the two locks from being
    // held together.
    Lock lock(shared.mutex);
    StudioSession* session = shared.state.live_session(now);
    const auto header = request.header("x-quorvane-session");
    // A missing session, a missing header and a wrong id get the same answer, and last_seen moves
    // on only after a match, so a refused request does not prolong the session.
    if (!session || !header || !constant_time_equal(*header, session->session_id))
      return error_response(401, "invalid or expired session");
    session->last_seen = now;
  }
  if (target == PluginCallTarget::test) {
    std::lock_guard lock(shared.hub.mutex);
    // Checked before the time is noted, so a poll for a stopped test does not count as recent.
    if (shared.hub.test_stopped) return error_response(410, "the test was stopped");
    shared.hub.last_test_poll = now;
  }
  return std::nullopt;
}

namespace {
struct CommandsAnswer {
  std::vector<PendingPluginCall> commands;
};
constexpr auto codec_record(codec::Of<CommandsAnswer>) {
  using namespace codec;
  return record<CommandsAnswer>("CommandsAnswer", required<&CommandsAnswer::commands>("commands"));
}
}  // namespace

// The text is already written, so the JSON body stays null and the response writer sends the text
// unchanged.
BridgeResponse commands_answer(std::vector<PendingPluginCall> calls) {
  return {200, nullptr, codec::write_json(CommandsAnswer{std::move(calls)})};
}

// A readable result gets 200 even if its id is unknown, for instance when the call timed out
// before the plugin finished.
BridgeResponse deliver_command_result(PluginCallHub& hub, std::string_view body) {
  auto payload = codec::read_json<ResultPayload>(body);
  if (!payload) return error_response(400, "invalid command result");
  std::shared_ptr<AnswerSlot> slot;
  {
    std::lock_guard lock(hub.mutex);
    if (auto it = hub.answer_slots.find(payload->id); it != hub.answer_slots.end()) {
      // The slot leaves the map under the lock, so a repeated result finds none, and it is
      // answered after the lock is released.
      slot = std::move(it->second);
      hub.answer_slots.erase(it);
    }
  }
  if (slot)
    slot->send({slot->whole() ? std::move(payload->text) : util::truncate_chars(payload->text, kCallAnswerChars),
                std::nullopt, !payload->ok});
  return {200, nullptr, std::string(R"({"ok":true})")};
}

// Returns a copy, so the hook can run without host_mutex_ held.
Bridge::BeforeChangeHook PluginCallHub::before_change() {
  std::lock_guard lock(host_mutex_);
  return before_change_;
}

void PluginCallHub::set_before_change(Bridge::BeforeChangeHook hook) {
  std::lock_guard lock(host_mutex_);
  before_change_ = std::move(hook);
}

// ---------------------------------------------------------------------------
// Producers.

std::string seconds_text(std::chrono::milliseconds limit) {
  // 30000 ms gives "30" and 200 ms gives "0.2".
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  return fmt::format("{:g}", static_cast<double>(limit.count()) / 1000.0);
}

std::chrono::seconds call_time_limit(std::string_view tool) {
  using std::chrono::seconds;
  if (tool == "insert_model") return seconds(600);
  if (tool == "execute_luau" || tool == "restore_place" || tool == "snapshot_place" || tool == "start_stop_play")
    return seconds(120);
  return seconds(30);
}

// Checks the session, then queues, and returns without waiting. The caller must go on calling
// look_at_plugin_call until it has a result, as that is what removes the call's slot on a
// time-out.
std::variant<ToolResult, PluginCallWait> start_plugin_call(Bridge::Shared& shared, std::string tool,
                                                           nlohmann::json args, PluginCallTarget target) {
  // The call belongs to the session it was queued for: once that ends, no
  // plugin is left to answer it.
  PluginCallWait call;
  {
    Lock lock(shared.mutex);
    StudioSession* session = shared.state.running ? shared.state.live_session(shared.now()) : nullptr;
    if (!session) return ToolResult::error(std::string(kStudioNotConnected));
    call.session_id = session->session_id;
  }
  const auto waits = shared.hub.current_waits();
  // The limit must be worked out before the tool's name is moved into the queue below. A
  // configured limit replaces the one for the tool.
  call.limit = waits.call_limit ? *waits.call_limit : std::chrono::milliseconds(call_time_limit(tool));
  call.id = util::new_uuid();
  call.slot = shared.hub.queue({call.id, std::move(tool), std::move(args), target});
  if (!call.slot)
    return ToolResult::error(
        "Roblox Studio already has many calls waiting. Wait for them to finish, then try again.");
  // The time runs from the queueing, so waiting for a poll to fetch the call counts towards the
  // limit.
  call.deadline = std::chrono::steady_clock::now() + call.limit;
  return call;
}

std::chrono::steady_clock::time_point next_look(const PluginCallWait& call) {
  // With 100 ms left the next look comes after 100 ms, not 250, so the time-out is not noticed
  // late.
  return std::min(call.deadline, std::chrono::steady_clock::now() + kSessionCheck);
}

std::optional<ToolResult> look_at_plugin_call(Bridge::Shared& shared, const PluginCallWait& call) {
  // An answer already in wins over a lost session and a passed deadline.
  std::optional<ToolResult> result = call.slot->answer();
  if (!result) {
    Lock lock(shared.mutex);
    StudioSession* session = shared.state.running ? shared.state.live_session(shared.now()) : nullptr;
    // A new session under another id counts as gone too, because the call was queued for the
    // earlier one.
    if (!session || session->session_id != call.session_id) result = ToolResult::error(std::string(kStudioNotConnected));
  }
  if (!result && std::chrono::steady_clock::now() >= call.deadline)
    result = ToolResult::error(fmt::format(
        "Roblox Studio did not answer within {} seconds. It may be busy, paused in a dialog, or disconnected; check "
        "get_studio_state.",
        seconds_text(call.limit)));
  // Every outcome forgets the call, so a timed-out one still in the queue is not handed to the
  // plugin afterwards. The state lock is already released here.
  if (result) shared.hub.forget(call.id);
  return result;
}

ToolResult call_plugin(Bridge::Shared& shared, std::string tool, nlohmann::json args, PluginCallTarget target) {
  auto started = start_plugin_call(shared, std::move(tool), std::move(args), target);
  if (auto* refused = std::get_if<ToolResult>(&started)) return std::move(*refused);
  const PluginCallWait& call = std::get<PluginCallWait>(started);
  for (;;) {
    // The return value is not needed: the look below reads the slot itself and also checks the
    // session and the deadline, which is what ends the loop.
    call.slot->wait_until(next_look(call));
    if (auto result = look_at_plugin_call(shared, call)) return std::move(*result);
  }
}

ToolResult Bridge::call_plugin(std::string tool, nlohmann::json args, PluginCallTarget target) {
  return bridge::call_plugin(*shared_, std::move(tool), std::move(args), target);
}

// The state lock is released before the call starts, since start_plugin_call locks the same mutex
// and looks up the live session again.
ToolResult Bridge::call_plugin_checked(std::string tool, nlohmann::json args, std::string_view min_version) {
  {
    Lock lock(shared_->mutex);
    StudioSession* session = shared_->state.running ? shared_->state.live_session(shared_->now()) : nullptr;
    if (!session) return ToolResult::error(std::string(kStudioNotConnected));
    if (parse_plugin_version(session->studio.plugin_version) < parse_plugin_version(min_version))
      return ToolResult::error(fmt::format(
          "The Quorvane plugin in Studio is too old for this (version {} needed). Restart Roblox Studio: Quorvane "
          "has already updated it.",
          min_version));
  }
  return bridge::call_plugin(*shared_, std::move(tool), std::move(args), PluginCallTarget::edit);
}

void Bridge::set_tool_host(std::shared_ptr<ToolHost> host) { shared_->hub.set_tool_host(std::move(host)); }
std::shared_ptr<ToolHost> Bridge::tool_host() { return shared_->hub.tool_host(); }
void Bridge::set_before_change(BeforeChangeHook hook) { shared_->hub.set_before_change(std::move(hook)); }
Bridge::BeforeChangeHook Bridge::before_change() { return shared_->hub.before_change(); }

// Applies to calls started from now on; one already waiting keeps the limit and deadline it
// copied.
void Bridge::set_call_hub_waits(CallHubWaits waits) {
  std::lock_guard lock(shared_->hub.mutex);
  shared_->hub.waits = waits;
}

BridgeResponse Bridge::handle_mcp(const BridgeRequest& request) { return handle_rpc(*shared_, request); }

}  // namespace zelvador::bridge
