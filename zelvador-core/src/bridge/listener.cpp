// The bridge's sockets: one accept loop per running bridge and one coroutine
// per connection, each carrying exactly one request, on I/O threads of the
// bridge's own (command workers may block on provider calls for minutes; the
// plugin's heartbeats must not wait behind them).
//
// At most kMaxConnections requests are read and served at once, so that a
// local flood cannot make the bridge buffer 3 MiB for each of its
// connections. A connection takes its place once its first bytes arrive: a
// silent one holds a socket only, and cannot keep a heartbeat waiting.
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <thread>

#include "state.hpp"

namespace zelvador::bridge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr int kIoThreads = 2;
constexpr std::size_t kDrainLimit = 256 * 1024;
constexpr auto kDrainTime = std::chrono::milliseconds(500);

PeerAddress peer_of(const tcp::endpoint& ep) {
  PeerAddress p;
  p.port = ep.port();
  if (ep.address().is_v4()) {
    const auto b = ep.address().to_v4().to_bytes();
    std::copy(b.begin(), b.end(), p.bytes.begin());
  } else {
    p.v6 = true;
    const auto b = ep.address().to_v6().to_bytes();
    std::copy(b.begin(), b.end(), p.bytes.begin());
  }
  return p;
}

struct ReadOutcome {
  bool ok = false;
  std::string error;
  BridgeRequest request;
};

asio::awaitable<ReadOutcome> read_request(tcp::socket& socket, PeerAddress peer) {
  RequestParser parser(peer);
  std::array<char, kReadSize> chunk;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    RequestParser::Step step;
    if (ec == asio::error::eof) step = parser.end_of_stream();
    else if (ec) co_return ReadOutcome{false, "read error", {}};
    else step = parser.feed(std::string_view(chunk.data(), n));
    if (step == RequestParser::Step::done) co_return ReadOutcome{true, {}, parser.take()};
    if (step == RequestParser::Step::failed) co_return ReadOutcome{false, parser.error(), {}};
  }
}

// Writes the answer, shuts the sending side, and reads what the client still
// sends for a moment so that closing does not reset the answer away.
asio::awaitable<void> answer(tcp::socket& socket, const BridgeResponse& response) {
  const std::string text = format_bridge_response(response);
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec) co_return;
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer timer(socket.get_executor(), kDrainTime);
  auto drain = [&]() -> asio::awaitable<void> {
    std::array<char, kReadSize> sink;
    std::size_t total = 0;
    for (;;) {
      auto [rec, got] = co_await socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
      total += got;
      if (rec || total > kDrainLimit) co_return;
    }
  };
  co_await (drain() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

}  // namespace

struct Listeners::Bound {
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  std::atomic<std::size_t> serving{0};
  bool stopping = false;  // on the strand
  runtime::CancellationToken::Registration on_stop;
  explicit Bound(asio::io_context& ctx) : strand(asio::make_strand(ctx)), acceptor(strand) {}

  bool take_place() {
    std::size_t n = serving.load();
    while (n < kMaxConnections && !serving.compare_exchange_weak(n, n + 1)) {
    }
    return n < kMaxConnections;
  }
};

namespace {

constexpr auto kPlaceRetry = std::chrono::milliseconds(10);

// Waits for the first bytes, then for a place among the connections served,
// then reads the request.
asio::awaitable<ReadOutcome> admit_and_read(tcp::socket& socket, PeerAddress peer, Listeners::Bound& b,
                                            bool& placed) {
  boost::system::error_code ec;
  if (socket.available(ec) == 0 && !ec) {
    auto [wait_ec] = co_await socket.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
    ec = wait_ec;
  }
  if (ec) co_return ReadOutcome{false, "read error", {}};
  while (!b.take_place()) {
    asio::steady_timer pause(socket.get_executor(), kPlaceRetry);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  placed = true;
  co_return co_await read_request(socket, peer);
}

}  // namespace

struct Listeners::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t closing = 0;  // stopped listeners whose port is not released yet

  asio::awaitable<void> accept_loop(std::shared_ptr<Bound> b, std::shared_ptr<Bridge::Shared> bridge);
  asio::awaitable<void> connection(tcp::socket socket, std::shared_ptr<Bridge::Shared> bridge,
                                   std::shared_ptr<Bound> b);
};

Listeners::Listeners() : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < kIoThreads; ++i) impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
}

Listeners::~Listeners() {
  impl_->work.reset();
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
}

std::shared_ptr<Listeners::Bound> Listeners::bind(std::uint16_t port, std::string& error) {
  auto b = std::make_shared<Bound>(impl_->io);
  boost::system::error_code ec;
  const tcp::endpoint ep(asio::ip::address_v4::loopback(), port);
  b->acceptor.open(ep.protocol(), ec);
  if (!ec) b->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) b->acceptor.bind(ep, ec);
  if (!ec) b->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    return nullptr;
  }
  return b;
}

std::uint16_t Listeners::port_of(const Bound& bound) const {
  boost::system::error_code ec;
  const auto ep = bound.acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Listeners::serve(std::shared_ptr<Bound> bound, std::shared_ptr<Bridge::Shared> bridge,
                      runtime::CancellationToken stop) {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->closing;
  }
  bound->on_stop = stop.on_cancel([b = std::weak_ptr<Bound>(bound)] {
    auto bound = b.lock();
    if (!bound) return;
    asio::post(bound->strand, [bound] {
      bound->stopping = true;
      boost::system::error_code ec;
      bound->acceptor.close(ec);
    });
  });
  asio::co_spawn(bound->strand, impl_->accept_loop(bound, std::move(bridge)), asio::detached);
}

void Listeners::wait_closed(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  impl_->cv.wait_for(lock, limit, [this] { return impl_->closing == 0; });
}

asio::awaitable<void> Listeners::Impl::accept_loop(std::shared_ptr<Bound> b, std::shared_ptr<Bridge::Shared> bridge) {
  while (!b->stopping) {
    auto [ec, socket] = co_await b->acceptor.async_accept(asio::make_strand(io), asio::as_tuple(asio::use_awaitable));
    if (b->stopping) break;
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than spin.
      asio::steady_timer pause(b->strand, std::chrono::milliseconds(5));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    auto executor = socket.get_executor();
    asio::co_spawn(executor, connection(std::move(socket), bridge, b), asio::detached);
  }
  boost::system::error_code ignored;
  b->acceptor.close(ignored);
  {
    std::lock_guard lock(mutex);
    --closing;
  }
  cv.notify_all();
}

asio::awaitable<void> Listeners::Impl::connection(tcp::socket socket, std::shared_ptr<Bridge::Shared> bridge,
                                                  std::shared_ptr<Bound> b) {
  bool placed = false;
  struct Release {
    Bound& b;
    bool& placed;
    ~Release() {
      if (placed) b.serving.fetch_sub(1);
    }
  } release{*b, placed};

  boost::system::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) co_return;
  const PeerAddress peer = peer_of(remote);
  if (!is_loopback_peer(peer)) {
    co_await answer(socket, error_response(403, "only local connections are accepted"));
    co_return;
  }
  asio::steady_timer deadline(socket.get_executor(), kRequestDeadline);
  auto read =
      co_await (admit_and_read(socket, peer, *b, placed) || deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
  BridgeResponse response;
  if (read.index() == 1) {
    response = error_response(408, "request timeout");
  } else {
    auto& outcome = std::get<0>(read);
    response = outcome.ok ? accept_request(*bridge, outcome.request) : error_response(400, outcome.error);
  }
  co_await answer(socket, response);
}

}  // namespace zelvador::bridge
