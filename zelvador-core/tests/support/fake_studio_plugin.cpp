#include "support/fake_studio_plugin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "bridge/bridge.hpp"
#include "util.hpp"

namespace zelvador::test {

namespace {

// From 127.0.0.`from`.
int connect_loopback(std::uint16_t port, unsigned char from = 1) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + from);
  if (from != 1 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads until the peer closes or the time passes.
std::string read_all(int fd, std::chrono::milliseconds limit) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

PluginReply parse_reply(std::string raw) {
  PluginReply r;
  r.raw = std::move(raw);
  const auto head_end = r.raw.find("\r\n\r\n");
  if (r.raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return r;
  const std::string head = r.raw.substr(0, head_end);
  const auto line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  r.status = std::stoi(status_line.substr(9, 3));
  r.reason = status_line.size() > 13 ? status_line.substr(13) : "";
  std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    auto end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(at, end - at);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    at = end + 2;
  }
  r.body = r.raw.substr(head_end + 4);
  return r;
}

}  // namespace

std::optional<std::string> PluginReply::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (util::ascii_lower(n) == util::ascii_lower(name)) return v;
  return std::nullopt;
}

nlohmann::json PluginReply::json() const { return nlohmann::json::parse(body, nullptr, false); }

namespace {

// Connects and sends `bytes`: the connection, or -1.
int send_request(std::uint16_t port, const std::string& bytes, bool close_after) {
  const int fd = connect_loopback(port);
  if (fd < 0) return -1;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (close_after) ::shutdown(fd, SHUT_WR);
  return fd;
}

}  // namespace

PluginReply raw_exchange(std::uint16_t port, const std::string& bytes, bool close_after,
                         std::chrono::milliseconds limit) {
  const int fd = send_request(port, bytes, close_after);
  if (fd < 0) return {};
  auto reply = parse_reply(read_all(fd, limit));
  ::close(fd);
  return reply;
}

IdleConnection::IdleConnection(std::uint16_t port, unsigned char from) : fd_(connect_loopback(port, from)) {}

IdleConnection::~IdleConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool IdleConnection::send(std::string_view bytes) {
  return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::size_t IdleConnection::send_at_once(std::string_view bytes) {
  if (fd_ < 0) return 0;
  const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return sent < 0 ? 0 : static_cast<std::size_t>(sent);
}

std::uint16_t IdleConnection::local_port() const {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) return 0;
  return ntohs(a.sin_port);
}

PluginReply IdleConnection::read_answer(std::chrono::milliseconds limit) {
  if (fd_ < 0) return {};
  return parse_reply(read_all(fd_, limit));
}

std::string IdleConnection::read_bytes(std::size_t count, std::chrono::milliseconds limit) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (fd_ >= 0 && out.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

bool IdleConnection::answered_within(std::chrono::milliseconds limit) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char next = 0;
  return ::recv(fd_, &next, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool IdleConnection::dropped_within(std::chrono::milliseconds limit) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char next = 0;
  return ::recv(fd_, &next, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

bool IdleConnection::reset_within(std::chrono::milliseconds limit) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char next = 0;
  return ::recv(fd_, &next, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == ECONNRESET;
}

bool IdleConnection::end_sending() { return fd_ >= 0 && ::shutdown(fd_, SHUT_WR) == 0; }

unsigned IdleConnection::retransmitted() const {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (fd_ < 0 || ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return info.tcpi_total_retrans;
}

HeldConnections::HeldConnections(std::uint16_t port, std::size_t count, std::string sent,
                                 std::chrono::milliseconds renew)
    : thread_([this, port, count, sent = std::move(sent), renew] { run(port, count, sent, renew); }) {}

HeldConnections::~HeldConnections() {
  stopping_ = true;
  thread_.join();
}

void HeldConnections::run(std::uint16_t port, std::size_t count, const std::string& sent,
                          std::chrono::milliseconds renew) {
  struct Held {
    int fd = -1;
    std::chrono::steady_clock::time_point opened;
  };
  const auto open = [&] {
    Held h{connect_loopback(port), std::chrono::steady_clock::now()};
    ++opened_;
    if (h.fd >= 0 && !sent.empty()) ::send(h.fd, sent.data(), sent.size(), MSG_NOSIGNAL);
    return h;
  };
  // Renewed in turn, one after another across `renew`: each place the bridge
  // frees goes to the next one opened at once.
  std::vector<Held> held;
  for (std::size_t i = 0; i < count; ++i) {
    held.push_back(open());
    held.back().opened -= renew * i / count;
  }
  std::vector<pollfd> fds(count);
  while (!stopping_) {
    // Awake for the next renewal, so that its place goes to the new one
    // before anyone else can take it.
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    for (std::size_t i = 0; i < count; ++i) {
      fds[i] = {held[i].fd, POLLIN | POLLRDHUP, 0};
      next = std::min(next, held[i].opened + renew);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
    ::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
    const auto now = std::chrono::steady_clock::now();
    bool dropped_some = false;
    for (std::size_t i = 0; i < count && !stopping_; ++i) {
      const bool dropped = held[i].fd < 0 || fds[i].revents != 0;
      if (!dropped && now - held[i].opened < renew) continue;
      dropped_some = dropped_some || dropped;
      if (held[i].fd >= 0) ::close(held[i].fd);
      held[i] = open();
    }
    // A pause after drops keeps the churn of connections the bridge closes
    // at once within what the loopback's ports allow.
    if (dropped_some) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (const Held& h : held)
    if (h.fd >= 0) ::close(h.fd);
}

std::string FakeStudioPlugin::request_text(const std::string& path, const std::string& body,
                                           const std::vector<std::pair<std::string, std::string>>& extra_headers) const {
  std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\nUser-Agent: " + user_agent + "\r\nContent-Type: application/json\r\n";
  if (!session_.empty()) req += "X-Quorvane-Session: " + session_ + "\r\n";
  for (const auto& [n, v] : extra_headers) req += n + ": " + v + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return req;
}

PluginReply FakeStudioPlugin::post(const std::string& path, const std::string& body,
                                   const std::vector<std::pair<std::string, std::string>>& extra_headers) {
  return raw_exchange(port_, request_text(path, body, extra_headers));
}

PluginReply FakeStudioPlugin::hello(std::string_view asks) {
  return post("/v1/hello", asks.empty() ? "{}" : nlohmann::json{{"asks", asks}}.dump());
}

PluginReply FakeStudioPlugin::handshake(const std::string& code, const nlohmann::json& studio) {
  nlohmann::json body{{"protocolVersion", 1}, {"token", code}};
  if (!studio.is_null()) body["studio"] = studio;
  auto r = post("/v1/handshake", body.dump());
  if (r.status == 200) session_ = r.json().value("sessionId", "");
  return r;
}

PluginReply FakeStudioPlugin::pair_automatically(const nlohmann::json& studio) {
  nlohmann::json body{{"protocolVersion", 1}, {"auto", true}};
  if (!studio.is_null()) body["studio"] = studio;
  auto r = post("/v1/handshake", body.dump());
  if (const auto refusal = r.json(); r.status == 403 && install_key && refusal.contains("challenge")) {
    body["challenge"] = refusal["challenge"];
    body["proof"] = bridge::pairing_proof(*install_key, refusal["challenge"].get<std::string>());
    r = post("/v1/handshake", body.dump());
  }
  if (r.status == 200) session_ = r.json().value("sessionId", "");
  return r;
}

PluginReply FakeStudioPlugin::heartbeat(const nlohmann::json& body) { return post("/v1/heartbeat", body.dump()); }

PluginReply FakeStudioPlugin::project_info(const nlohmann::json& info) {
  return post("/v1/project_info", info.dump());
}

PluginReply FakeStudioPlugin::plugin_core() { return post("/v1/plugin/core", "{}"); }

PluginReply FakeStudioPlugin::disconnect() {
  auto r = post("/v1/disconnect", "{}");
  if (r.status == 200) session_.clear();
  return r;
}

namespace {

std::string id_of(const nlohmann::json& heartbeat, const char* key) {
  const auto it = heartbeat.find(key);
  return it != heartbeat.end() && it->is_string() ? it->get<std::string>() : std::string();
}

constexpr const char* kWaitPath = "/v1/commands/wait";
constexpr const char* kResultPath = "/v1/commands/result";
std::string wait_body(const std::string& target) { return nlohmann::json{{"target", target}}.dump(); }
std::string result_body(const std::string& id, const CommandAnswer& answer) {
  return nlohmann::json{{"id", id}, {"ok", answer.ok}, {"text", answer.text}}.dump();
}

constexpr auto kRefusedPause = std::chrono::milliseconds(20);
constexpr auto kExchangeLimit = std::chrono::seconds(10);  // as raw_exchange waits

}  // namespace

PluginReply FakeStudioPlugin::wait_for_commands(const std::string& target) {
  return post(kWaitPath, wait_body(target));
}

PluginReply FakeStudioPlugin::command_result(const std::string& id, bool ok, const std::string& text) {
  return post(kResultPath, result_body(id, CommandAnswer{ok, text}));
}

PluginReply FakeStudioPlugin::answer_hierarchy(const nlohmann::json& heartbeat, const nlohmann::json& roots,
                                               bool truncated) {
  return hierarchy({{"requestId", id_of(heartbeat, "hierarchyRequestId")}, {"roots", roots}, {"truncated", truncated}});
}

PluginReply FakeStudioPlugin::answer_gui(const nlohmann::json& heartbeat, const nlohmann::json& roots, bool truncated) {
  return gui({{"requestId", id_of(heartbeat, "guiRequestId")}, {"roots", roots}, {"truncated", truncated}});
}

PluginReply FakeStudioPlugin::answer_script_source(const nlohmann::json& heartbeat, const nlohmann::json& scripts) {
  return script_source({{"requestId", id_of(heartbeat, "sourceRequestId")}, {"scripts", scripts}});
}

FakeCommandLoop::FakeCommandLoop(FakeStudioPlugin plugin, Handler handler, std::string target, ResultPosting posting)
    : plugin_(std::move(plugin)), handler_(std::move(handler)), target_(std::move(target)), posting_(posting) {
  thread_ = std::thread([this] { posting_ == ResultPosting::in_turn ? run() : run_beside_next_poll(); });
}

FakeCommandLoop::~FakeCommandLoop() { stop(); }

void FakeCommandLoop::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<PluginCommand> FakeCommandLoop::served() const {
  std::lock_guard lock(mutex_);
  return served_;
}

std::vector<int> FakeCommandLoop::poll_statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

bool FakeCommandLoop::serve_commands(const PluginReply& reply,
                                     const std::function<void(const PluginCommand&, const CommandAnswer&)>& post) {
  const nlohmann::json body = reply.json();
  if (!body.is_object() || !body.contains("commands")) return false;
  for (const auto& c : body["commands"]) {
    PluginCommand command{c.value("id", ""), c.value("tool", ""), c.value("args", nlohmann::json())};
    const CommandAnswer answer = handler_(command);
    {
      std::lock_guard lock(mutex_);
      served_.push_back(command);
    }
    post(command, answer);
  }
  return true;
}

void FakeCommandLoop::run() {
  while (!stopping_) {
    const PluginReply reply = plugin_.wait_for_commands(target_);
    {
      std::lock_guard lock(mutex_);
      statuses_.push_back(reply.status);
    }
    if (reply.status == 410) return;
    if (reply.status != 200) {
      std::this_thread::sleep_for(kRefusedPause);
      continue;
    }
    serve_commands(reply, [this](const PluginCommand& command, const CommandAnswer& answer) {
      plugin_.command_result(command.id, answer.ok, answer.text);
    });
  }
}

// One thread, as the plugin's one Luau thread: every exchange in flight is
// read as its bytes arrive.
void FakeCommandLoop::run_beside_next_poll() {
  using Clock = std::chrono::steady_clock;
  struct InFlight {
    int fd = -1;
    bool long_poll = false;  // else a result
    Clock::time_point until;
    std::string got;
  };
  std::vector<InFlight> open;
  bool polling = false;
  bool ended = false;  // a 410: the test was stopped
  const auto start = [&](const std::string& bytes, bool long_poll) {
    const int fd = send_request(plugin_.port(), bytes, true);
    if (fd >= 0) open.push_back({fd, long_poll, Clock::now() + kExchangeLimit, {}});
    return fd >= 0;
  };
  const auto answered = [&](const PluginReply& reply) {
    {
      std::lock_guard lock(mutex_);
      statuses_.push_back(reply.status);
    }
    if (reply.status == 410) ended = true;
    else if (reply.status != 200) std::this_thread::sleep_for(kRefusedPause);
    else
      serve_commands(reply, [&](const PluginCommand& command, const CommandAnswer& answer) {
        start(plugin_.request_text(kResultPath, result_body(command.id, answer)), false);
      });
  };
  for (;;) {
    if (!polling && !ended && !stopping_) {
      polling = start(plugin_.request_text(kWaitPath, wait_body(target_)), true);
      if (!polling) {
        answered(PluginReply{});
        continue;
      }
    }
    if (open.empty()) return;
    std::vector<pollfd> fds;
    auto soonest = open.front().until;
    for (const auto& x : open) {
      fds.push_back({x.fd, POLLIN, 0});
      soonest = std::min(soonest, x.until);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now()).count();
    ::poll(fds.data(), fds.size(), static_cast<int>(std::max<decltype(left)>(left, 0)));
    std::vector<PluginReply> poll_answers;
    for (std::size_t i = fds.size(); i-- > 0;) {
      auto& x = open[i];
      bool finished = Clock::now() >= x.until;
      if (fds[i].revents != 0) {
        // The bridge's end comes with its answer as a rule: read on until
        // nothing more is waiting.
        char buf[8192];
        ssize_t n = 0;
        while ((n = ::recv(x.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) x.got.append(buf, static_cast<std::size_t>(n));
        finished = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      }
      if (!finished) continue;
      ::close(x.fd);
      if (x.long_poll) poll_answers.push_back(parse_reply(std::move(x.got)));
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (const auto& reply : poll_answers) {
      polling = false;
      answered(reply);
    }
  }
}

std::uint16_t free_port_range(unsigned count) {
  static std::mt19937 rng(std::random_device{}());
  // Below the system's outgoing ports (32768 and up), which a flood of
  // connections in another test may hold or take between our check and the bind.
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto base = static_cast<std::uint16_t>(pick(rng));
    bool all_free = true;
    for (unsigned i = 0; i < count && all_free; ++i) {
      // Without SO_REUSEADDR: a port another test's server left in
      // TIME_WAIT passes a reusing bind but fails a plain one.
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(base + i));
      all_free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
    }
    if (all_free) return base;
  }
  return 0;
}

}  // namespace zelvador::test
