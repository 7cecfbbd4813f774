// Plays the Roblox Studio plugin against a running bridge, over raw HTTP on
// loopback: one request per connection, exactly as the plugin's HTTP client
// sends it (Host 127.0.0.1:{port}, a Roblox user agent, JSON bodies, the
// session header once paired). Also sends hand-made bytes for the refusal
// tests, and holds connections open without a word.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvador::test {

struct PluginReply {
  int status = 0;            // 0: no answer (connect failed, reset or closed early)
  std::string reason;        // the status line's reason phrase
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  std::string body;
  std::string raw;           // every byte received
  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
  nlohmann::json json() const;  // the body parsed (keys sorted); discarded on error
};

// Sends `bytes` on a fresh connection to 127.0.0.1:port, shuts its sending
// side when `close_after` is set, and reads the answer until the server closes.
PluginReply raw_exchange(std::uint16_t port, const std::string& bytes, bool close_after = true,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

// An open connection that sends nothing until dropped, from 127.0.0.1 or
// another loopback address (127.0.0.`from`).
class IdleConnection {
 public:
  explicit IdleConnection(std::uint16_t port, unsigned char from = 1);
  ~IdleConnection();
  IdleConnection(IdleConnection&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  IdleConnection& operator=(IdleConnection&&) = delete;
  bool connected() const { return fd_ >= 0; }
  // Sends part of a request (for the tests of requests that arrive in parts).
  bool send(std::string_view bytes);
  // Sends what the socket takes of `bytes` without waiting: how much it took.
  std::size_t send_at_once(std::string_view bytes);
  // Its own end's port.
  std::uint16_t local_port() const;
  // Waits for the server's answer (for the deadline tests).
  PluginReply read_answer(std::chrono::milliseconds limit);
  // The next `count` bytes of the server's answer, or fewer when they do not
  // come within `limit`; the rest is left to read.
  std::string read_bytes(std::size_t count, std::chrono::milliseconds limit);
  // Whether a byte of answer arrived within `limit` (it is left to read).
  bool answered_within(std::chrono::milliseconds limit);
  // Whether the server closed the connection within `limit` without a byte of answer.
  bool dropped_within(std::chrono::milliseconds limit);
  // Whether the server reset it within `limit`, keeping nothing of it.
  bool reset_within(std::chrono::milliseconds limit);
  // Ends its sending side, as a program that closes it does.
  bool end_sending();
  // The segments TCP has sent again on it so far: one whose opening the
  // server's kernel dropped (its listener's queue full) was opened again.
  unsigned retransmitted() const;

 private:
  int fd_ = -1;
};

// Another local program holding the bridge's connections, unpaired: `count`
// of them, each sending `sent` (part of a request, or nothing) and no more,
// each closed and opened again the moment the bridge drops it and after
// `renew` (in turn, so that one is renewed every `renew / count`), on a
// thread of its own until destroyed.
class HeldConnections {
 public:
  HeldConnections(std::uint16_t port, std::size_t count, std::string sent, std::chrono::milliseconds renew);
  ~HeldConnections();
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;
  // Connections opened so far.
  std::size_t opened() const { return opened_.load(); }

 private:
  void run(std::uint16_t port, std::size_t count, const std::string& sent, std::chrono::milliseconds renew);
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> opened_{0};
  std::thread thread_;
};

class FakeStudioPlugin {
 public:
  explicit FakeStudioPlugin(std::uint16_t port) : port_(port) {}

  std::uint16_t port() const { return port_; }
  // The session id of the last successful handshake (empty before one).
  const std::string& session_id() const { return session_; }
  void set_session_id(std::string id) { session_ = std::move(id); }

  // POST `path` with the body, the plugin's headers and, when paired, the session header.
  PluginReply post(const std::string& path, const std::string& body = "{}",
                   const std::vector<std::pair<std::string, std::string>>& extra_headers = {});
  // The bytes `post` sends.
  std::string request_text(const std::string& path, const std::string& body = "{}",
                           const std::vector<std::pair<std::string, std::string>>& extra_headers = {}) const;

  // A hello saying what the plugin asks of the user ("accept" for the
  // installed plugin's prompt, "code" for one without the install key), or
  // with "" nothing, as plugins from before said.
  PluginReply hello(std::string_view asks = "accept");
  // Pairs with the code (the reply's sessionId is kept on success).
  PluginReply handshake(const std::string& code, const nlohmann::json& studio = nullptr);
  // Pairs without a code: asks, then answers the bridge's challenge under
  // `install_key` as the installed plugin does (no second try without a key).
  PluginReply pair_automatically(const nlohmann::json& studio = nullptr);
  std::optional<std::string> install_key;
  PluginReply heartbeat(const nlohmann::json& body = nlohmann::json::object());
  PluginReply project_info(const nlohmann::json& info);
  PluginReply plugin_core();
  PluginReply disconnect();
  // The snapshot and result bodies of the later endpoints.
  PluginReply selection(const nlohmann::json& body) { return post("/v1/selection", body.dump()); }
  PluginReply hierarchy(const nlohmann::json& body) { return post("/v1/hierarchy", body.dump()); }
  PluginReply script_source(const nlohmann::json& body) { return post("/v1/script_source", body.dump()); }
  PluginReply gui(const nlohmann::json& body) { return post("/v1/gui", body.dump()); }
  PluginReply source_changed(const nlohmann::json& body) { return post("/v1/source_changed", body.dump()); }
  PluginReply runtime_logs(const nlohmann::json& body) { return post("/v1/runtime_logs", body.dump()); }
  // Answers the request ids of the last heartbeat reply, as the plugin does
  // on its next beat: {"requestId": the id, "roots" or "scripts": ...}.
  PluginReply answer_hierarchy(const nlohmann::json& heartbeat, const nlohmann::json& roots, bool truncated = false);
  PluginReply answer_gui(const nlohmann::json& heartbeat, const nlohmann::json& roots, bool truncated = false);
  PluginReply answer_script_source(const nlohmann::json& heartbeat, const nlohmann::json& scripts);
  PluginReply apply_begin(const nlohmann::json& body) { return post("/v1/script_apply/begin", body.dump()); }
  PluginReply apply_result(const nlohmann::json& body) { return post("/v1/script_apply/result", body.dump()); }
  // The long poll for plugin calls, and the answer to one.
  PluginReply wait_for_commands() { return post("/v1/commands/wait", "{}"); }
  PluginReply wait_for_commands(const std::string& target);
  PluginReply command_result(const std::string& id, bool ok, const std::string& text);

  std::string user_agent = "RobloxStudio/WinInet";

 private:
  std::uint16_t port_;
  std::string session_;
};

// One command of a long poll's answer, as the plugin runs it.
struct PluginCommand {
  std::string id;
  std::string tool;
  nlohmann::json args;
};
struct CommandAnswer {
  bool ok = true;
  std::string text;
};

// How a command loop posts its results. `in_turn`: each result and its
// acknowledgement before the next long poll opens. `beside_next_poll`: as the
// plugin does (each command runs in a task of its own): the results are sent,
// and the next long poll opens at once, while their acknowledgements are
// still on the way.
enum class ResultPosting { in_turn, beside_next_poll };

// The plugin's command loop: one long poll after another for its target
// ("edit" or "test"), each command answered by the handler and posted to
// /v1/commands/result. Ends on 410 (the test was stopped) or when stopped;
// other refusals are retried after a short pause.
class FakeCommandLoop {
 public:
  using Handler = std::function<CommandAnswer(const PluginCommand&)>;
  FakeCommandLoop(FakeStudioPlugin plugin, Handler handler, std::string target = "edit",
                  ResultPosting posting = ResultPosting::in_turn);
  ~FakeCommandLoop();  // stops, after the long poll in progress has answered
  FakeCommandLoop(const FakeCommandLoop&) = delete;
  FakeCommandLoop& operator=(const FakeCommandLoop&) = delete;

  void stop();
  // The commands served so far, in order.
  std::vector<PluginCommand> served() const;
  // The statuses of the long polls answered so far.
  std::vector<int> poll_statuses() const;

 private:
  void run();
  void run_beside_next_poll();
  // Runs the handler on each command of a long poll's answer, in order; false
  // when the answer holds no command list.
  bool serve_commands(const PluginReply& reply, const std::function<void(const PluginCommand&, const CommandAnswer&)>& post);
  FakeStudioPlugin plugin_;
  Handler handler_;
  std::string target_;
  ResultPosting posting_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<PluginCommand> served_;
  std::vector<int> statuses_;
  std::thread thread_;
};

// A base port whose five ports are free right now, away from the default.
std::uint16_t free_port_range(unsigned count = 5);

}  // namespace zelvador::test
