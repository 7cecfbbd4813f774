#include "server.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <iterator>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "assets.hpp"
#include "beast_pch.hpp"
#include "json_limit.hpp"
#include "page_message.hpp"
#include "plugins.hpp"
#include "text.hpp"
#include "util.hpp"

namespace quorvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMaxRequestBody = 1 << 20;
// The page offers both subprotocols; the server answers with the first, so
// the secret is never sent back.
constexpr std::string_view kProtocol = "quorvane";
constexpr std::string_view kReferrerPolicy = "no-referrer";
constexpr std::string_view kTokenProtocol = "token.";
constexpr auto kAcceptPauseMin = std::chrono::milliseconds(10);
constexpr auto kAcceptPauseMax = std::chrono::milliseconds(1000);
// A sent frame's room kept for the next one, up to this much: a listing's
// megabytes are not held for the connection's life.
constexpr std::size_t kMaxSpareFrame = 1u << 20;

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Errors that say the process is out of descriptors or memory for a socket.
bool out_of_resources(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  const int v = ec.value();
  return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

std::optional<std::string_view> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
  }
  return std::nullopt;
}

std::string dump(const OJson& v) { return v.dump(-1, ' ', false, OJson::error_handler_t::replace); }

// One accepted connection, as the admission control sees it. `stream` and
// `waiting` change on the connection's strand only, where an eviction runs.
struct Slot {
  asio::any_io_executor executor;
  beast::tcp_stream* stream = nullptr;  // while it is served as HTTP
  std::atomic<bool> waiting{false};     // for a request: may be pushed out
  std::atomic<bool> evicted{false};
};

class ConnectionSlots;

// Holds a slot for as long as its connection lives; moves with it.
class Lease {
 public:
  Lease(std::shared_ptr<ConnectionSlots> slots, std::shared_ptr<Slot> slot)
      : slots_(std::move(slots)), slot_(std::move(slot)) {}
  Lease(Lease&& o) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  Slot& slot() const { return *slot_; }

 private:
  std::shared_ptr<ConnectionSlots> slots_;
  std::shared_ptr<Slot> slot_;
};

// The connections of one listener, oldest first.
class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
 public:
  // A slot for a new connection; at `max`, only by pushing out the oldest
  // connection that waits for a request, and nothing when none does.
  std::optional<Lease> admit(const asio::any_io_executor& executor, std::size_t max) {
    std::lock_guard lock(mutex_);
    const auto live = std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return !s->evicted; });
    if (static_cast<std::size_t>(live) >= max && !evict_locked()) return std::nullopt;
    auto slot = std::make_shared<Slot>();
    slot->executor = executor;
    slots_.push_back(slot);
    return Lease(shared_from_this(), std::move(slot));
  }

  // Closes the oldest connection that waits for a request; false when none does.
  bool evict_oldest_waiting() {
    std::lock_guard lock(mutex_);
    return evict_locked();
  }

  void release(const std::shared_ptr<Slot>& slot) {
    std::lock_guard lock(mutex_);
    slots_.remove(slot);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
  }

 private:
  bool evict_locked() {
    auto oldest = std::find_if(slots_.begin(), slots_.end(), [](const auto& s) { return !s->evicted && s->waiting; });
    if (oldest == slots_.end()) return false;
    auto victim = *oldest;
    victim->evicted = true;
    asio::post(victim->executor, [victim] {
      if (victim->stream && victim->waiting) {
        beast::error_code ec;
        victim->stream->socket().close(ec);
      } else {
        victim->evicted = false;  // it got its request in the meantime
      }
    });
    return true;
  }

  mutable std::mutex mutex_;
  std::list<std::shared_ptr<Slot>> slots_;
};

Lease::~Lease() {
  if (slot_) slots_->release(slot_);
}

}  // namespace

struct Server::Impl {
  // Every connection's slot; shared with the leases, which may outlive the
  // server in a page's last reply.
  std::shared_ptr<ConnectionSlots> slots = std::make_shared<ConnectionSlots>();

  ServerOptions options;
  std::size_t max_connections = 0;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::string secret;
  std::uint16_t port = 0;
  std::vector<std::string> hosts;    // "127.0.0.1:PORT", "localhost:PORT"
  std::vector<std::string> origins;  // "http://127.0.0.1:PORT", "http://localhost:PORT"
  std::vector<std::string> connect_origins;
  std::vector<std::thread> threads;
  std::atomic<std::uint64_t> dispatched{0};

  class Session;
  std::mutex sessions_mutex;
  std::vector<std::weak_ptr<Session>> sessions;

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve_http(tcp::socket socket, Lease lease);
  bool host_ok(const http::request<http::string_body>& req) const;
  bool offers_secret(const http::request<http::string_body>& req) const;
  http::response<http::string_body> refuse(const http::request<http::string_body>& req, http::status s,
                                           std::string_view text) const;
  http::response<http::string_body> serve_page(const http::request<http::string_body>& req) const;
};

// One page's WebSocket: reads its calls, and writes results, channel
// deliveries and events in the order they were queued.
namespace {

// A channel frame around the message `write(out)` appends, with room for a
// message of `message_size`, written into `out`'s room.
template <class Write>
std::string channel_frame(std::string out, std::uint64_t channel, std::uint64_t index, std::size_t message_size,
                          Write&& write) {
  out.clear();
  out.reserve(message_size + 64);
  fmt::format_to(std::back_inserter(out), R"({{"t":"channel","channel":{},"index":{},"message":)", channel, index);
  write(out);
  out += '}';
  return out;
}

}  // namespace

class Server::Impl::Session : public std::enable_shared_from_this<Session>, public ChannelSink {
 public:
  Session(Impl& server, websocket::stream<beast::tcp_stream> ws, Lease lease)
      : server_(server), ws_(std::move(ws)), lease_(std::move(lease)) {}

  void run(http::request<http::string_body> upgrade) {
    asio::co_spawn(ws_.get_executor(), read_loop(std::move(upgrade)), asio::detached);
  }

  void enqueue(std::string text) {
    enqueue_made([text = std::move(text)]() mutable { return std::move(text); });
  }

  // Queues the frame `make()` gives, made on the strand. An answer given
  // while a call is read is already there: queued at once instead of waking
  // another thread for it.
  template <class Make>
  void enqueue_made(Make make) {
    if (reading_thread_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      if (closed_) return;
      queue_.push_back(make());
      if (!writing_) write_next();
      return;
    }
    asio::post(ws_.get_executor(), [self = shared_from_this(), make = std::move(make)]() mutable {
      if (self->closed_) return;
      self->queue_.push_back(make());
      if (!self->writing_) self->write_next();
    });
  }

  bool deliver(std::uint64_t channel, std::uint64_t index, std::string_view json_text) override {
    if (closed_) return false;
    enqueue(channel_frame({}, channel, index, json_text.size(), [&](std::string& out) { out += json_text; }));
    return true;
  }
  bool deliver_written(std::uint64_t channel, std::uint64_t index, WriteMessage write, const void* message,
                       std::size_t size_hint) override {
    if (closed_) return false;
    // The message goes straight into the frame: one text per chunk of a terminal.
    enqueue(channel_frame({}, channel, index, size_hint, [&](std::string& out) { write(out, message); }));
    return true;
  }
  bool deliver_text(std::uint64_t channel, std::uint64_t index, WriteText write, std::string text,
                    std::size_t size_hint) override {
    if (closed_) return false;
    // The frame is written on the strand: a terminal's reader hands its
    // chunk over and goes back to reading. It goes into the room of a
    // frame already sent, so that a stream of chunks is not a stream of
    // fresh pages.
    enqueue_made([this, channel, index, write, size_hint, text = std::move(text)] {
      return channel_frame(std::exchange(spare_, {}), channel, index, size_hint,
                           [&](std::string& out) { write(out, text); });
    });
    return true;
  }
  void end(std::uint64_t channel, std::uint64_t index) override {
    enqueue(fmt::format(R"({{"t":"channel","channel":{},"index":{},"end":true}})", channel, index));
  }

 private:
  asio::awaitable<void> read_loop(http::request<http::string_body> upgrade) {
    auto self = shared_from_this();
    beast::error_code ec;
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) {
          res.set(http::field::sec_websocket_protocol, kProtocol);
          res.set("Referrer-Policy", kReferrerPolicy);
        }));
    ws_.read_message_max(kMaxPageMessage);
    // One frame per message: split at the write buffer's 4 KiB, a terminal's
    // chunk went out as two sends and two reads.
    ws_.auto_fragment(false);
    co_await ws_.async_accept(upgrade, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      reading_thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
      handle(beast::buffers_to_string(buffer.data()));
      reading_thread_.store(std::thread::id(), std::memory_order_relaxed);
    }
    closed_ = true;
  }

  void reply_to(const Json& id, Answer a) {
    // Written as text around the answer: a poll's reply needs no second
    // tree, and an answer already written (a listing's megabytes) is copied
    // once, into a frame made its size.
    const std::string id_text = id.dump(-1, ' ', false, Json::error_handler_t::replace);
    a = written_out(std::move(a));
    const std::string& body = *a.text;
    const std::string_view head = R"({"t":"result","id":)";
    const std::string_view ok = a.ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)";
    std::string frame;
    frame.reserve(head.size() + id_text.size() + ok.size() + body.size() + 1);
    frame.append(head).append(id_text).append(ok).append(body) += '}';
    enqueue(std::move(frame));
  }

  void handle(const std::string& text) {
    PageMessage msg = read_page_message(text);
    if (msg.kind == PageMessage::Kind::ignored) return;
    if (msg.kind == PageMessage::Kind::refused) return reply_to(msg.id, Answer::refused(std::move(msg.refusal)));
    auto self = shared_from_this();
    ReplyFn reply = [self, id = msg.id](Answer a) { self->reply_to(id, std::move(a)); };
    const std::string& cmd = msg.cmd;

    if (cmd.starts_with("plugin:")) {
      if (!plugin_allowed(cmd)) return reply(Answer::refused(fmt::format("{} not allowed on window \"main\"", cmd)));
      if (!server_.options.plugins) return reply(Answer::refused(fmt::format("{} is not available", cmd)));
      return server_.options.plugins(cmd, msg.args, std::move(reply));
    }
    if (msg.bad_body) return reply(Answer::refused(fmt::format("invalid request body for command {}", cmd)));

    CommandCall call;
    call.name = cmd;
    call.args = std::move(msg.args);
    call.channels = std::static_pointer_cast<ChannelSink>(self);
    if (msg.body) {
      call.body = std::move(*msg.body);
      call.bytes_payload = true;
    }
    call.headers = std::move(msg.headers);
    call.text_answer = true;
    server_.dispatched.fetch_add(1, std::memory_order_relaxed);
    server_.options.dispatcher->dispatch(std::move(call), std::move(reply));
  }

  void write_next() {
    if (queue_.empty() || closed_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_.text(true);
    // The stream's executor is the connection's strand, so the handler runs there.
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (std::string& sent = self->queue_.front(); sent.capacity() <= kMaxSpareFrame)
        self->spare_ = std::move(sent);
      self->queue_.pop_front();
      if (ec) {
        self->closed_ = true;
        self->queue_.clear();
      }
      self->write_next();
    });
  }

  Impl& server_;
  websocket::stream<beast::tcp_stream> ws_;
  Lease lease_;
  std::deque<std::string> queue_;
  // The room of the last frame sent, for the next terminal frame (strand only).
  std::string spare_;
  bool writing_ = false;
  // The strand's thread while it hands a call on; empty otherwise.
  std::atomic<std::thread::id> reading_thread_{};
  std::atomic<bool> closed_{false};
};

bool Server::Impl::host_ok(const http::request<http::string_body>& req) const {
  const auto host = req[http::field::host];
  for (const auto& h : hosts)
    if (beast::iequals(host, h)) return true;
  return false;
}

bool Server::Impl::offers_secret(const http::request<http::string_body>& req) const {
  bool found = false;
  for (const auto& field : req) {
    if (field.name() != http::field::sec_websocket_protocol) continue;
    std::string_view list = field.value();
    while (!list.empty()) {
      const auto comma = list.find(',');
      const std::string_view item = zelvador::trim_ows(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      if (item.starts_with(kTokenProtocol) && same_secret(item.substr(kTokenProtocol.size()), secret)) found = true;
    }
  }
  return found;
}

http::response<http::string_body> Server::Impl::refuse(const http::request<http::string_body>& req, http::status s,
                                                       std::string_view text) const {
  http::response<http::string_body> res{s, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Frame-Options", "DENY");
  res.body() = std::string(text);
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

http::response<http::string_body> Server::Impl::serve_page(const http::request<http::string_body>& req) const {
  const std::string_view target = req.target();
  const std::string_view path = target.substr(0, target.find('?'));
  auto asset = serve_asset(*options.assets, path, accepted_codings(req[http::field::accept_encoding]));
  if (!asset) return refuse(req, http::status::not_found, "not found");
  http::response<http::string_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, asset->content_type);
  res.set("X-Content-Type-Options", "nosniff");
  res.set("X-Frame-Options", "DENY");
  res.set(http::field::cache_control, asset->immutable ? "public, max-age=31536000, immutable" : "no-cache");
  if (!asset->encoding.empty()) res.set(http::field::content_encoding, asset->encoding);
  res.set(http::field::vary, "Accept-Encoding");
  if (asset->html)
    res.set("Content-Security-Policy", content_security_policy(*options.assets, asset->path, connect_origins));
  res.body() = req.method() == http::verb::head ? std::string() : std::move(asset->body);
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  if (req.method() == http::verb::head) res.content_length(asset->body.size());
  return res;
}

asio::awaitable<void> Server::Impl::serve_http(tcp::socket socket, Lease lease) {
  beast::tcp_stream stream(std::move(socket));
  Slot& slot = lease.slot();
  slot.stream = &stream;
  struct Unhook {
    Slot& slot;
    ~Unhook() {
      slot.stream = nullptr;
      slot.waiting = false;
    }
  } unhook{slot};
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    // Nothing is spent on a connection that sends no request: it waits a
    // short while, and is the first to go when the slots run out.
    stream.expires_after(options.idle_timeout);
    slot.waiting = true;
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    slot.waiting = false;
    if (ec) co_return;
    auto req = parser.release();

    std::optional<http::response<http::string_body>> res;
    const std::string_view target = req.target();
    const auto qpos = target.find('?');
    const std::string_view path = target.substr(0, qpos);
    const std::string_view query = qpos == std::string_view::npos ? std::string_view{} : target.substr(qpos + 1);

    if (req.count(http::field::host) > 1) {
      res = refuse(req, http::status::bad_request, "bad request");
    } else if (!host_ok(req)) {
      res = refuse(req, http::status::forbidden, "forbidden");
    } else if (auto token = query_value(query, "token")) {
      // An address of the older form: the secret moves into the fragment of
      // the page's own root, whatever the path said.
      if (!same_secret(*token, secret)) {
        res = refuse(req, http::status::forbidden, "forbidden");
      } else {
        res.emplace(http::status::see_other, req.version());
        res->set(http::field::location, "/#token=" + secret);
        res->set("X-Frame-Options", "DENY");
        res->keep_alive(req.keep_alive());
        res->prepare_payload();
      }
    } else if (websocket::is_upgrade(req)) {
      const auto origin = req[http::field::origin];
      const bool origin_ok = std::any_of(origins.begin(), origins.end(),
                                         [&](const std::string& o) { return beast::iequals(origin, o); });
      if (path != "/ipc" || !origin_ok || !offers_secret(req)) {
        res = refuse(req, http::status::forbidden, "forbidden");
      } else {
        stream.expires_never();
        slot.stream = nullptr;
        auto session = std::make_shared<Session>(*this, websocket::stream<beast::tcp_stream>(std::move(stream)),
                                                 std::move(lease));
        {
          std::lock_guard lock(sessions_mutex);
          std::erase_if(sessions, [](const auto& w) { return w.expired(); });
          sessions.push_back(session);
        }
        session->run(std::move(req));
        co_return;
      }
    } else if (req.method() != http::verb::get && req.method() != http::verb::head) {
      res = refuse(req, http::status::method_not_allowed, "method not allowed");
    } else {
      // The page and its files are the same for everyone who has the
      // program; only the WebSocket needs the secret.
      res = serve_page(req);
    }

    // No answer of ours may name its address (with the page's secret nearby) to another site.
    res->set("Referrer-Policy", kReferrerPolicy);
    const bool keep = res->keep_alive();
    co_await http::async_write(stream, *res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !keep) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> Server::Impl::accept_loop() {
  asio::steady_timer pause(io);
  auto wait = kAcceptPauseMin;
  for (;;) {
    beast::error_code ec;
    // Each connection runs on a strand of its own.
    tcp::socket socket = co_await acceptor.async_accept(asio::make_strand(io), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // The connection stays queued, so accepting again at once would only
      // fail again: free a descriptor held by an idle connection, and pause.
      if (out_of_resources(ec)) slots->evict_oldest_waiting();
      pause.expires_after(wait);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted) co_return;
      wait = std::min(wait * 2, kAcceptPauseMax);
      continue;
    }
    wait = kAcceptPauseMin;
    // Frames go out as they are written: with Nagle's wait, a frame that
    // follows one not yet acknowledged waited for the page's delayed ack
    // (40 ms on Linux), which stalled a terminal's stream and every answer
    // written after a channel frame.
    socket.set_option(tcp::no_delay(true), ec);
    auto lease = slots->admit(socket.get_executor(), max_connections);
    if (!lease) {
      socket.close(ec);
      continue;
    }
    asio::co_spawn(socket.get_executor(), serve_http(std::move(socket), std::move(*lease)), asio::detached);
  }
}

zelvador::Result<std::unique_ptr<Server>> Server::start(ServerOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->secret = zelvador::util::hex(zelvador::util::random_bytes(32));
  // A quarter of the descriptors at most: the page's connections must never
  // leave the rest of the program (the database, files, child processes)
  // without any.
  impl->max_connections = impl->options.max_connections;
  impl->max_connections =
      std::min(impl->max_connections, std::max<std::size_t>(zelvador::util::quarter_of_open_file_limit(), 8));
  beast::error_code ec;
  const tcp::endpoint ep(asio::ip::address_v4::loopback(), impl->options.port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return zelvador::fail(zelvador::CoreError::io(std::error_code(ec.value(), std::system_category())));
  impl->port = impl->acceptor.local_endpoint().port();
  for (const char* name : {"127.0.0.1", "localhost"}) {
    impl->hosts.push_back(fmt::format("{}:{}", name, impl->port));
    impl->origins.push_back(fmt::format("http://{}:{}", name, impl->port));
    impl->connect_origins.push_back(fmt::format("http://{}:{}", name, impl->port));
    impl->connect_origins.push_back(fmt::format("ws://{}:{}", name, impl->port));
  }
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  for (int i = 0; i < std::max(1, impl->options.threads); ++i)
    impl->threads.emplace_back([io = &impl->io] {
      auto guard = asio::make_work_guard(*io);
      io->run();
    });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

void Server::stop() {
  impl_->io.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port; }
const std::string& Server::secret() const { return impl_->secret; }
std::string Server::start_url() const { return fmt::format("http://127.0.0.1:{}/#token={}", impl_->port, impl_->secret); }
std::uint64_t Server::commands_dispatched() const { return impl_->dispatched.load(); }

std::size_t Server::connections() const { return impl_->slots->size(); }

void Server::emit(std::string_view event, const OJson& payload) {
  OJson msg = OJson::object();
  msg["t"] = "event";
  msg["event"] = event;
  msg["payload"] = payload;
  const std::string text = dump(msg);
  std::lock_guard lock(impl_->sessions_mutex);
  for (const auto& w : impl_->sessions)
    if (auto s = w.lock()) s->enqueue(text);
}

}  // namespace quorvane
