// The bridge's sockets: one accept loop per running bridge, each connection
// carrying exactly one request, on an I/O thread of the bridge's own (command
// workers may block on provider calls for minutes; the plugin's heartbeats
// must not wait behind them). One thread: every request is short work under
// the bridge lock, and a second thread only added hand-offs between the two
// to each heartbeat.
//
// A quick request that has arrived whole by the accept (heartbeats, results
// and the like, as a rule) is read and answered by the accept loop on the
// raw descriptor; any other gets a coroutine of its own, and its socket goes
// to the reactor only when it must wait on it.
//
// Two requests wait for longer than a moment and are taken here before the
// endpoints: the plugin's long poll waits on the call hub as a coroutine, and
// so does an MCP tool call that waits on the plugin, answered on its
// connection's executor when the result arrives; any other MCP request runs on
// a thread of its own, since it may wait for minutes and no MCP request may
// wait behind another.
//
// A request takes its place among those read and served once its headers
// are in: at most kMaxConnections of anyone's, so that a local flood cannot
// make the bridge buffer 3 MiB for each of its connections, and places kept
// beyond them, so that another local program that never paired can hold
// every place of anyone's and still stop nobody: kSessionPlaces for requests
// whose header names the live session, kMcpPlaces for those whose path
// carries the AI windows' token (or names it as its bearer), and
// kPairingPlaces for a hello or a handshake. Pairing is open to anyone, so
// its places go only to a request that arrived whole with its headers: it
// is answered at once, and however many the other program sends, none
// holds a place while its sender trickles, so one of the plugin's takes its
// turn among them; one whose body arrives while it waits has arrived whole
// too. Until its place a request holds its headers only, and at most
// kMaxUnplaced do (a waiting one is woken when a place is handed to it,
// its body comes, its sender goes or its owner is told, and a place of
// anyone's given back goes to the one that has waited longest): past that one whose headers are not whole yet is
// closed, the oldest first, so that slow senders cannot pile up nor push
// out a whole request that waits; when every waiting one's headers are
// whole, the one that has held a place longest while its body is still
// coming, of neither the live session nor the AI windows. So a Studio
// whose request's body comes after its headers keeps its turn among
// another program's requests whose bodies never come. A silent connection
// holds a socket only.
//
// Before any of that comes who: the kernel tells which user owns each
// connection's other end, and another user's requests take none of the
// kept places and at most kOtherUserPlaces of anyone's, and are the first
// closed when room must be made for ours, the oldest first. Past the
// waiting limit another user's newest is set aside instead of closing one
// of theirs: it holds its socket until its deadline and nothing else, so
// another user's program that opens its requests again the moment they
// are closed finds nothing closed to open again. The owner is read once
// per connection, and only for one that must wait or holds its place
// while its body comes: a request that arrived whole holds a free place
// for no longer than its answer takes, whoever sent it. Reading it never
// waits on this thread: where it comes from the kernel's tables, read on a
// thread of their own, a connection waits for the next reading (outside
// the waiting limit's count, kMaxUnplaced of them at most, past which the
// tables are read as soon as their budget allows), and past kOwnerWait may
// take what another user's may while it waits on to be told. Until told, it
// counts as another user's for whatever closes or sets aside, and so does
// one the kernel does not find.
// A request whose sender has ended its side before it was whole is
// answered at once, with no place and no owner read: a program that
// connects, sends and closes as fast as it can costs an accept, a read and
// an answer each time.
//
// Every socket is a descriptor, though, and the program's own file work
// needs them too: a listener keeps at most a share of the descriptor limit
// open, and at that cap a newcomer not known to be ours is refused at once,
// while one of ours closes another user's connection, one that has sent
// nothing yet first. A connection closed to make room is reset, so the
// kernel keeps nothing of it. New connections are taken kAcceptBatch at
// most in a turn, after what those already held have to do, and after a
// turn that refused them all, a moment later.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "state.hpp"
#include "util.hpp"

namespace zelvador::bridge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr int kIoThreads = 1;  // see the top of the file
constexpr auto kAcceptDeferral = std::chrono::seconds(1);
// New connections taken in one turn of the I/O thread at most: what the
// connections already held have to do goes before the next batch.
constexpr std::size_t kAcceptBatch = 16;
// At the socket cap, a turn whose every newcomer was refused is followed by
// this pause: a flood larger than the cap then waits in the kernel's queue
// of connections (and, once that is full, in its own handshakes), costing
// nothing, rather than opening each refused one again at once.
constexpr auto kRefusedPause = std::chrono::milliseconds(1);
constexpr std::size_t kDrainLimit = 256 * 1024;
constexpr auto kDrainTime = std::chrono::milliseconds(500);

// A connection's executor. With one I/O thread the context runs one handler
// at a time already, so a strand of its own would only add its queue and its
// lock to every step.
asio::any_io_executor connection_executor(asio::io_context& io) {
  if constexpr (kIoThreads == 1) return io.get_executor();
  else return asio::make_strand(io);
}

PeerAddress peer_of(const sockaddr_storage& addr) {
  PeerAddress p;
  if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    p.v6 = true;
    p.port = ntohs(in6.sin6_port);
    std::memcpy(p.bytes.data(), &in6.sin6_addr, 16);
  } else {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    p.port = ntohs(in.sin_port);
    std::memcpy(p.bytes.data(), &in.sin_addr, 4);
  }
  return p;
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// An accepted connection: its descriptor, taken into Boost's reactor (epoll
// registration and all) only once a read, write or drain has to wait on it.
// Most requests have arrived whole by the accept and are answered without
// waiting; they never pay for it. Touched only on its executor.
class Conn {
 public:
  Conn(int fd, asio::any_io_executor executor) : fd_(fd), executor_(std::move(executor)) {}
  Conn(Conn&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), executor_(other.executor_), socket_(std::move(other.socket_)) {
    other.socket_.reset();
  }
  Conn& operator=(Conn&&) = delete;
  ~Conn() {
    if (socket_) socket_.reset();  // closes the descriptor
    else if (fd_ >= 0) ::close(fd_);
  }
  // None (-1) once the cap has closed it.
  int fd() { return socket_ ? socket_->native_handle() : fd_; }
  const asio::any_io_executor& executor() const { return executor_; }
  tcp::socket& socket() {
    if (!socket_) {
      socket_.emplace(executor_);
      boost::system::error_code ec;
      socket_->assign(tcp::v4(), fd_, ec);
      // Not taken: the socket stays closed, so every wait fails at once.
      if (ec) {
        ::close(fd_);
        fd_ = -1;
      }
    }
    return *socket_;
  }
  // Ends what waits on the socket.
  void cancel() {
    boost::system::error_code ignored;
    if (socket_) socket_->cancel(ignored);
  }
  // For the caps: what waits ends, and later reads fail. The peer is
  // reset, so the socket is freed at once, with no closing handshake and
  // no wait after it that a flood of connections could pile up.
  void close() {
    const int open = fd();
    if (open < 0) return;
    const linger reset{1, 0};
    (void)::setsockopt(open, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    boost::system::error_code ignored;
    if (socket_) socket_->close(ignored);
    else ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  asio::any_io_executor executor_;
  std::optional<tcp::socket> socket_;
};

// The kernel hands a connection over once its first bytes are in, not at
// the handshake: the plugin connects and then sends, and each connection
// would otherwise wake the I/O thread twice, the first time to find nothing
// and wait on the socket. One that sends nothing is handed over after the
// deferral (the kernel's next handshake retry), and its deadline counts that
// second as already spent.
bool defer_accept(int listener) {
#ifdef TCP_DEFER_ACCEPT
  const int secs = static_cast<int>(kAcceptDeferral.count());
  return ::setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &secs, sizeof secs) == 0;
#else
  (void)listener;
  return false;
#endif
}

struct ReadOutcome {
  bool ok = false;
  std::string error;
  BridgeRequest request;
  bool sender_ended = false;  // nothing more will come: no drain after what is queued
};

// A timer that cancels what waits on the socket when it fires, so that the
// wait ends with an error. Cheaper than racing every wait against a timer;
// the timer runs on the connection's executor, so a wait in progress is always
// what it cancels, and a loop that waits on something else asks fired().
class SocketDeadline {
 public:
  SocketDeadline(Conn& conn, std::chrono::steady_clock::time_point at)
      : timer_(conn.executor(), at), state_(std::make_shared<State>()) {
    timer_.async_wait([&conn, state = state_](const boost::system::error_code& ec) {
      // A phase that ended first disarmed it, and its socket may be gone.
      if (ec || !state->armed) return;
      state->fired = true;
      conn.cancel();
    });
  }
  ~SocketDeadline() {
    state_->armed = false;
    timer_.cancel();
  }
  bool fired() const { return state_->fired; }

 private:
  struct State {
    bool armed = true;
    bool fired = false;
  };
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

// A request's deadline, armed only once one of its reads has to wait: the
// plugin sends its request as it connects, so as a rule the whole of it has
// arrived by the time the connection is accepted, and is read and answered
// with no timer set and no wait on the socket.
class RequestDeadline {
 public:
  RequestDeadline(Conn& conn, std::chrono::steady_clock::time_point accepted)
      : conn_(conn), at_(accepted + kRequestDeadline) {}
  void arm() {
    if (!armed_) armed_.emplace(conn_, at_);
  }
  bool fired() const { return armed_ && armed_->fired(); }

 private:
  Conn& conn_;
  std::chrono::steady_clock::time_point at_;
  std::optional<SocketDeadline> armed_;
};

struct ReadResult {
  boost::system::error_code ec;
  std::size_t n = 0;
};

// One read: at once when bytes are waiting, else awaited under `deadline`.
asio::awaitable<ReadResult> read_some(Conn& conn, std::span<char> into, RequestDeadline& deadline) {
  const ssize_t got = ::recv(conn.fd(), into.data(), into.size(), MSG_DONTWAIT);
  if (got > 0) co_return ReadResult{{}, static_cast<std::size_t>(got)};
  if (got == 0) co_return ReadResult{asio::error::eof, 0};
  if (!would_block(errno)) co_return ReadResult{boost::system::error_code(errno, boost::system::system_category()), 0};
  deadline.arm();
  auto [ec, n] = co_await conn.socket().async_read_some(asio::buffer(into.data(), into.size()),
                                                        asio::as_tuple(asio::use_awaitable));
  co_return ReadResult{ec, n};
}

// Reads on while `step` asks for more: to the end of the headers when
// `head_only`, else to the end of the request; false when a read failed.
asio::awaitable<bool> read_on(Conn& conn, RequestParser& parser, RequestParser::Step& step, bool head_only,
                              RequestDeadline& deadline, const std::function<void()>& after_read) {
  std::array<char, kReadSize> chunk;
  while (step == RequestParser::Step::more && !(head_only && parser.head_read())) {
    const auto [ec, n] = co_await read_some(conn, chunk, deadline);
    if (ec == asio::error::eof) step = parser.end_of_stream();
    else if (ec) co_return false;
    else step = parser.feed(std::string_view(chunk.data(), n));
    if (after_read) after_read();
  }
  co_return true;
}

// Closing with unread bytes would reset the connection under the answer;
// with none (or only the peer's end), the close sends nothing the peer's
// read could lose, and the I/O thread is not woken again for its close.
bool nothing_unread(int fd) {
  char next = 0;
  const ssize_t peeked = ::recv(fd, &next, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked == 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

struct SentAtOnce {
  std::size_t sent = 0;
  bool ended = false;  // nothing left to do but the close
};

// An answer fits the socket's buffer as a rule: sent at once and held back
// (MSG_MORE) for the end of the stream, which goes in the same segment, so
// the peer reads both in one wake-up. `read_whole`: the request was read to
// its end, so a peer that sent nothing after it needs no drain, and the
// close that follows sends the end (no shutdown of its own).
SentAtOnce answer_at_once(int fd, std::string_view text, bool read_whole) {
  const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL | MSG_MORE);
  if (sent < 0 && !would_block(errno)) return {0, true};
  SentAtOnce step{sent < 0 ? 0 : static_cast<std::size_t>(sent), false};
  if (step.sent < text.size()) return step;
  step.ended = read_whole && nothing_unread(fd);
  if (!step.ended) ::shutdown(fd, SHUT_WR);
  return step;
}

// The rest of an answer `answer_at_once` began: what the socket did not take
// yet, then the drain before the close.
asio::awaitable<void> answer_rest(Conn& conn, std::string_view text, SentAtOnce step, bool read_whole) {
  if (step.sent < text.size()) {
    auto [ec, n] = co_await asio::async_write(
        conn.socket(), asio::buffer(text.data() + step.sent, text.size() - step.sent),
        asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return;
    ::shutdown(conn.fd(), SHUT_WR);
    if (read_whole && nothing_unread(conn.fd())) co_return;
  }
  SocketDeadline limit(conn, std::chrono::steady_clock::now() + kDrainTime);
  std::array<char, kReadSize> sink;
  std::size_t total = 0;
  for (;;) {
    auto [rec, got] =
        co_await conn.socket().async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    total += got;
    if (rec || total > kDrainLimit) co_return;
  }
}

asio::awaitable<void> answer(Conn& conn, const BridgeResponse& response, bool read_whole = false) {
  const std::string text = format_bridge_response(response);
  const SentAtOnce step = answer_at_once(conn.fd(), text, read_whole);
  if (!step.ended) co_await answer_rest(conn, text, step, read_whole);
}

// Ends the wait of `timer` from any thread; from the I/O thread at once,
// rather than after another turn of the queue.
std::function<void()> waker(const std::shared_ptr<asio::steady_timer>& timer) {
  return [timer] { asio::dispatch(timer->get_executor(), [timer] { timer->cancel(); }); };
}

// The long poll for plugin calls: answers once calls of its target are
// queued, or with none at its deadline. No lock is held while it waits.
asio::awaitable<BridgeResponse> wait_for_plugin_commands(std::shared_ptr<Bridge::Shared> shared,
                                                         const BridgeRequest& request) {
  if (auto refusal = check_local(*shared, request)) co_return std::move(*refusal);
  const PluginCallTarget target = long_poll_target(request.body);
  const auto deadline = std::chrono::steady_clock::now() + shared->hub.current_waits().long_poll;
  auto executor = co_await asio::this_coro::executor;
  std::optional<PollClaim> claim;
  for (;;) {
    auto timer = std::make_shared<asio::steady_timer>(executor, deadline);
    ArmedWake armed(shared->hub, waker(timer));
    if (auto refusal = long_poll_round_checks(*shared, request, target)) co_return std::move(*refusal);
    // The checks passed, so the header names the live session.
    if (!claim)
      claim.emplace(shared->hub, fmt::format("{}\n{}", *request.header("x-quorvane-session"),
                                             target == PluginCallTarget::test ? "test" : "edit"));
    else if (!claim->held())
      co_return commands_answer({});
    auto calls = shared->hub.take_calls_for_target(target);
    if (!calls.empty()) co_return commands_answer(std::move(calls));
    auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    if (!ec || std::chrono::steady_clock::now() >= deadline) co_return commands_answer({});
  }
}

}  // namespace

// Where a request is served from: a place of anyone's, one kept for the
// live session, the AI windows or pairing, or one of the share of anyone's
// that another user's requests may hold.
enum class Place { none, any, session, mcp, pairing, other_user };
constexpr std::size_t place_index(Place place) { return static_cast<std::size_t>(place); }
constexpr std::size_t kPlaceKinds = place_index(Place::other_user) + 1;

// Who is at a connection's other end: Quorvane's own user, or another
// user (also one whose connection the kernel does not find); read once,
// and only for a request that must wait or holds its place while its body
// comes. Unread also while the kernel's tables are still to be read for
// it: it then waits for them, until its deadline at most, and meanwhile
// counts as another user's for whatever closes or sets aside.
enum class PeerOwner : std::uint8_t { unread, own, other };

// Where owners come from the kernel's tables, a reading of them answers
// every connection accepted before it began, and they are read at most a
// tenth of the time: a request whose owner is still unknown past this may
// take a place another user's may, so that a reading slowed by a table
// another user swelled holds no request of ours for long when such a place
// is free. It stays unread, though, not another user's: a reading that
// then finds it ours gives it what ours take, however long the tables take.
constexpr auto kOwnerWait = std::chrono::seconds(1);

// What a request read up to its headers is, for the kept places: its header
// names the live session, its path or bearer carries the AI windows' token,
// or it is a hello or a handshake that has arrived whole.
enum class RequestKind : std::uint8_t { plain, session, mcp, pairing };

// The classes and their places, as one table. Each place's number, and the
// place it counts among too (another user's are places of anyone's).
struct PlaceCount {
  std::size_t count;
  Place within;
};
constexpr PlaceCount kPlaceCounts[kPlaceKinds] = {
    {0, Place::none},                  // none
    {kMaxConnections, Place::none},    // any
    {kSessionPlaces, Place::none},     // session
    {kMcpPlaces, Place::none},         // mcp
    {kPairingPlaces, Place::none},     // pairing
    {kOtherUserPlaces, Place::any},    // other_user
};
// The places a request may take, first choice first: by who, then by what.
// When is the order of the waiting (a place of anyone's given back goes to
// the one that has waited longest; see give_back).
constexpr Place kAdmits[2][4][2] = {
    // Quorvane's own user: plain, session, mcp, pairing.
    {{Place::any, Place::none},
     {Place::any, Place::session},
     {Place::any, Place::mcp},
     {Place::any, Place::pairing}},
    // Another user, whatever its request names: its share of anyone's only.
    {{Place::other_user, Place::none},
     {Place::other_user, Place::none},
     {Place::other_user, Place::none},
     {Place::other_user, Place::none}},
};

// One open connection of a listener, as the caps see it. `conn` is touched
// only on the connection's own executor, and only while `open`. The lists'
// fields are the listener's, under its lock.
struct OpenSocket {
  using List = std::list<std::shared_ptr<OpenSocket>>;
  Conn* conn = nullptr;
  asio::any_io_executor executor;
  PeerAddress peer;
  std::chrono::steady_clock::time_point since;  // its accept, for the owner's reading
  bool silent = true;  // no byte has arrived yet
  bool open = true;    // on the connection's executor
  // Closed to make room for a newer request: nothing to answer.
  std::atomic<bool> evicted{false};
  // Another user's, set aside past the waiting limit: it waits for its
  // deadline only. Set under the listener's lock.
  std::atomic<bool> aside{false};
  bool judging = false;  // waits for its owner outside the lists (see await_owner)
  bool waiting = false;  // for its place, on the connection's executor: a wake cancels that wait
  PeerOwner owner = PeerOwner::unread;
  std::optional<List::iterator> unplaced;  // among the requests without a place
  bool head_whole = false;                 // which of their two lists holds it
  bool trusted = false;                    // names the live session or the AI windows' token
  std::optional<List::iterator> reading;   // among those reading their body in a place of anyone's
  std::optional<List::iterator> other;     // among another user's requests, unplaced or reading
  Place granted = Place::none;             // a place handed to it while it waited
};

// A quarter of the descriptors, as the page server takes: the rest stay for
// the database, the project files and child processes.
std::size_t open_socket_cap() {
  constexpr std::size_t kFloor = 8;
  return std::max(util::quarter_of_open_file_limit(), kFloor);
}

namespace {
platform::SocketEnd socket_end(const PeerAddress& peer) { return {peer.v6, peer.bytes, peer.port}; }
}  // namespace

struct Listeners::Bound {
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  std::atomic<std::size_t> ended{0};  // connections served to their end
  bool stopping = false;  // on the strand
  bool deferred = false;  // handed over with their first bytes
  runtime::CancellationToken::Registration on_stop;
  const std::size_t socket_cap = open_socket_cap();
  // Whose each connection is, set before the first accept.
  std::shared_ptr<platform::ConnectionOwners> owners;
  uid_t own_user = 0;
  platform::SocketEnd local;
  std::array<std::atomic<std::size_t>, kPlaceKinds> serving{};  // by Place
  std::mutex sockets_mutex;
  OpenSocket::List sockets;   // oldest first
  // Requests heard, without a place, oldest first: those whose headers are
  // still on their way, and those read up to them.
  OpenSocket::List unplaced;
  OpenSocket::List unplaced_whole;
  // Requests of neither the live session nor the AI windows in a place of
  // anyone's while their body is still coming, in the order they took it.
  OpenSocket::List reading;
  // Another user's requests, unplaced or reading their body in a place,
  // oldest first: the first closed when room must be made.
  OpenSocket::List others;
  std::size_t silent_others = 0;  // of `sockets`, not ours (or not known to be): the first closed at the cap
  std::size_t aside_count = 0;    // of `sockets`: the next closed at the cap
  std::size_t judging_count = 0;
  std::uint64_t watching = 0;  // the owners' readings, while it serves
  explicit Bound(asio::io_context& ctx) : strand(asio::make_strand(ctx)), acceptor(strand) {}

  // Whose a connection from `peer`, accepted at `since`, is, as the kernel
  // tells it now: unread while its tables are still to be read for it.
  PeerOwner read_owner(const PeerAddress& peer, std::chrono::steady_clock::time_point since) {
    if (!owners) return PeerOwner::own;
    const platform::OwnerAnswer answer = owners->owner_now(socket_end(peer), local, since);
    if (answer.pending) return PeerOwner::unread;
    return answer.uid == own_user ? PeerOwner::own : PeerOwner::other;
  }
  bool owner_known(OpenSocket& entry) {
    std::lock_guard lock(sockets_mutex);
    return entry.owner != PeerOwner::unread;
  }
  // The connection's owner, read until it is known; unread while its
  // reading is still to come.
  PeerOwner owner_of(const std::shared_ptr<OpenSocket>& entry) {
    {
      std::lock_guard lock(sockets_mutex);
      if (entry->owner != PeerOwner::unread) return entry->owner;
    }
    const PeerOwner read = read_owner(entry->peer, entry->since);
    std::lock_guard lock(sockets_mutex);
    if (entry->owner == PeerOwner::unread && read != PeerOwner::unread) learn_owner_locked(entry, read);
    return entry->owner;
  }
  // Told while it waited, it was counted with another user's already;
  // told it is ours, it no longer is, and one set aside waits again.
  void learn_owner_locked(const std::shared_ptr<OpenSocket>& entry, PeerOwner owner) {
    entry->owner = owner;
    if (std::exchange(entry->judging, false)) --judging_count;
    if (owner != PeerOwner::own) return;
    if (entry->silent) --silent_others;
    if (entry->aside.exchange(false)) --aside_count;
    if (entry->other) others.erase(*std::exchange(entry->other, std::nullopt));
  }
  // Ends the wait of a request waiting for its place, to look again.
  static void wake(const std::shared_ptr<OpenSocket>& entry) {
    asio::post(entry->executor, [entry] {
      if (entry->open && entry->waiting) entry->conn->cancel();
    });
  }
  // After a reading of the owners' tables: those waiting whose owner was
  // still to be read look again.
  void wake_unread() {
    std::lock_guard lock(sockets_mutex);
    for (const auto& entry : sockets)
      if (entry->waiting && entry->owner == PeerOwner::unread) wake(entry);
  }
  // At the socket cap, a newcomer not known to be ours is refused, so that
  // a flood larger than the cap finds nothing of its own closed to open
  // again; one of ours takes another user's place (see make_room_locked).
  // `owner` is read for it if it was not.
  bool refused_at_cap(const PeerAddress& peer, std::chrono::steady_clock::time_point since, PeerOwner& owner) {
    std::lock_guard lock(sockets_mutex);
    if (sockets.size() < socket_cap) return false;
    if (!is_loopback_peer(peer)) return true;
    if (owner == PeerOwner::unread) owner = read_owner(peer, since);
    return owner != PeerOwner::own;
  }

  // Registers a new connection; at the cap a silent one goes (see make_room_locked).
  OpenSocket::List::iterator enter(Conn& conn, const PeerAddress& peer, std::chrono::steady_clock::time_point since,
                                   PeerOwner owner, bool silent = true) {
    auto entry = std::make_shared<OpenSocket>();
    entry->conn = &conn;
    entry->executor = conn.executor();
    entry->peer = peer;
    entry->since = since;
    entry->owner = owner;
    entry->silent = silent;
    std::lock_guard lock(sockets_mutex);
    if (silent && owner != PeerOwner::own) ++silent_others;
    sockets.push_back(entry);
    if (sockets.size() > socket_cap) make_room_locked(entry.get());
    return std::prev(sockets.end());
  }
  void leave(OpenSocket::List::iterator at) {
    std::lock_guard lock(sockets_mutex);
    if ((*at)->aside) --aside_count;
    if ((*at)->judging) --judging_count;
    heard_locked(**at);
    leave_unplaced_locked(**at);
    leave_reading_locked(**at);
    sockets.erase(at);
  }
  // Counts a request among those without a place; past the cap one request
  // is closed to make room: another user's (or one whose owner is still to
  // be read), the oldest first; else the oldest whose headers are not whole
  // yet; else the one that has held a place of anyone's longest while its
  // body is still coming, of neither the live session nor the AI windows
  // (its place goes to the oldest waiting); else the oldest waiting of
  // neither; else the oldest of all. So Quorvane's own user's are never
  // closed for another user's. Another user's that would be past the cap
  // is set aside instead, holding its socket until its deadline and nothing
  // else (one whose owner is still to be read, until it is told ours):
  // closed, it would be opened again at once, and each turn of that would
  // cost an accept, a read and a close.
  void join_unplaced(const std::shared_ptr<OpenSocket>& entry) {
    owner_of(entry);
    std::lock_guard lock(sockets_mutex);
    // One that waited for its owner past kOwnerWait waits now as another user's would.
    if (std::exchange(entry->judging, false)) --judging_count;
    if (entry->unplaced || entry->evicted || entry->aside || entry->granted != Place::none) return;
    if (entry->owner != PeerOwner::own && unplaced.size() + unplaced_whole.size() >= kMaxUnplaced) {
      entry->aside = true;
      ++aside_count;
      return;
    }
    OpenSocket::List& list = unplaced_list(*entry);
    list.push_back(entry);
    entry->unplaced = std::prev(list.end());
    join_others_locked(entry);
    if (unplaced.size() + unplaced_whole.size() <= kMaxUnplaced) return;
    std::shared_ptr<OpenSocket> evicted;
    if (!others.empty()) evicted = others.front();
    else if (!unplaced.empty()) evicted = unplaced.front();
    else if (!reading.empty()) evicted = reading.front();
    else if (const auto any = std::ranges::find_if(unplaced_whole, [](const auto& e) { return !e->trusted; });
             any != unplaced_whole.end())
      evicted = *any;
    else evicted = unplaced_whole.front();
    evict_locked(evicted);
  }
  // Closes a request to make room: nothing is answered to it.
  void evict_locked(const std::shared_ptr<OpenSocket>& evicted) {
    leave_unplaced_locked(*evicted);
    leave_reading_locked(*evicted);
    evicted->evicted = true;
    asio::post(evicted->executor, [evicted] {
      if (evicted->open) evicted->conn->close();
    });
  }
  // Whether a request whose headers are in and whose owner is still to be
  // read may wait for it outside the requests without a place (at most
  // kMaxUnplaced do); past them it joins them as another user's would. As
  // those places fill, the owners' tables are read as soon as their
  // budget allows, so that ours waits one reading. False once it is
  // among them.
  bool await_owner(OpenSocket& entry) {
    {
      std::lock_guard lock(sockets_mutex);
      if (entry.unplaced || entry.aside || entry.owner != PeerOwner::unread) return false;
      if (entry.judging) return true;
      if (judging_count < kMaxUnplaced) {
        entry.judging = true;
        ++judging_count;
        return true;
      }
    }
    if (owners) owners->hurry();
    return false;
  }
  // Its headers are in: among the requests without a place, it now counts
  // with those a slow sender's may not push out.
  void headers_in(OpenSocket& entry, bool trusted) {
    std::lock_guard lock(sockets_mutex);
    entry.trusted = trusted;
    if (entry.head_whole) return;
    entry.head_whole = true;
    if (entry.unplaced) unplaced_whole.splice(unplaced_whole.end(), unplaced, *entry.unplaced);
  }
  // It holds a place of anyone's while its body comes (`reading`), or no longer.
  void reading_body(const std::shared_ptr<OpenSocket>& entry, bool reading_on) {
    std::lock_guard lock(sockets_mutex);
    if (!reading_on) {
      leave_reading_locked(*entry);
    } else if (!entry->reading && !entry->evicted) {
      reading.push_back(entry);
      entry->reading = std::prev(reading.end());
      join_others_locked(entry);
    }
  }
  void leave_reading_locked(OpenSocket& entry) {
    if (entry.reading) reading.erase(*std::exchange(entry.reading, std::nullopt));
    leave_others_locked(entry);
  }
  void join_others_locked(const std::shared_ptr<OpenSocket>& entry) {
    if (entry->owner == PeerOwner::own || entry->other) return;
    others.push_back(entry);
    entry->other = std::prev(others.end());
  }
  // Once it is neither unplaced nor reading.
  void leave_others_locked(OpenSocket& entry) {
    if (entry.other && !entry.unplaced && !entry.reading) others.erase(*std::exchange(entry.other, std::nullopt));
  }
  // The place handed to it while it waited, taken once.
  Place claim_grant(OpenSocket& entry) {
    std::lock_guard lock(sockets_mutex);
    return std::exchange(entry.granted, Place::none);
  }
  void leave_unplaced(OpenSocket& entry) {
    std::lock_guard lock(sockets_mutex);
    leave_unplaced_locked(entry);
  }
  OpenSocket::List& unplaced_list(const OpenSocket& entry) { return entry.head_whole ? unplaced_whole : unplaced; }
  void leave_unplaced_locked(OpenSocket& entry) {
    if (entry.unplaced) unplaced_list(entry).erase(*std::exchange(entry.unplaced, std::nullopt));
    leave_others_locked(entry);
  }
  void heard(OpenSocket& entry) {
    std::lock_guard lock(sockets_mutex);
    heard_locked(entry);
  }
  // No longer silent: it has sent a byte, or it is closed.
  void heard_locked(OpenSocket& entry) {
    if (entry.silent && entry.owner != PeerOwner::own) --silent_others;
    entry.silent = false;
  }
  // Also when accepting fails for want of descriptors.
  bool close_oldest_silent() {
    std::lock_guard lock(sockets_mutex);
    return make_room_locked(nullptr);
  }

  // Closes a connection for the `newcomer` (none: one the accept could not
  // take): the newcomer itself when it is not known to be ours (the accept
  // refuses those before they get here, as a rule); else a silent one not
  // known to be ours, the oldest first; else another user's request set
  // aside, then one waiting or reading its body, the oldest first; else the
  // oldest silent one.
  bool make_room_locked(OpenSocket* newcomer) {
    const auto close = [this](const std::shared_ptr<OpenSocket>& entry) {
      heard_locked(*entry);  // closed once
      asio::post(entry->executor, [entry] {
        if (entry->open) entry->conn->close();
      });
      return true;
    };
    if (newcomer && newcomer->owner == PeerOwner::unread && is_loopback_peer(newcomer->peer)) {
      newcomer->owner = read_owner(newcomer->peer, newcomer->since);
      if (newcomer->silent && newcomer->owner == PeerOwner::own) --silent_others;
    }
    if (newcomer && newcomer->owner != PeerOwner::own) return close(sockets.back());
    if (silent_others > 0)
      for (auto& entry : sockets)
        if (entry->silent && entry->owner != PeerOwner::own) return close(entry);
    if (aside_count > 0)
      for (auto& entry : sockets)
        if (entry->aside && !entry->evicted) {
          entry->evicted = true;  // closed once
          return close(entry);
        }
    if (!others.empty()) {
      const auto theirs = others.front();
      evict_locked(theirs);
      return true;
    }
    for (auto& entry : sockets)
      if (entry->silent) return close(entry);
    return false;
  }

  bool take_one(Place kind) {
    auto& count = serving[place_index(kind)];
    const std::size_t cap = kPlaceCounts[place_index(kind)].count;
    std::size_t n = count.load();
    while (n < cap && !count.compare_exchange_weak(n, n + 1)) {
    }
    return n < cap;
  }
  // A place of `kind`, and of the place it counts among.
  bool take(Place kind) {
    if (!take_one(kind)) return false;
    const Place within = kPlaceCounts[place_index(kind)].within;
    if (within == Place::none || take_one(within)) return true;
    serving[place_index(kind)].fetch_sub(1);
    return false;
  }
  void release(Place kind) {
    serving[place_index(kind)].fetch_sub(1);
    if (const Place within = kPlaceCounts[place_index(kind)].within; within != Place::none)
      serving[place_index(within)].fetch_sub(1);
  }
  // The first place the table gives a request of `owner` and `kind`.
  Place take_first(PeerOwner owner, RequestKind kind) {
    for (const Place place : kAdmits[owner == PeerOwner::other][static_cast<std::size_t>(kind)])
      if (place != Place::none && take(place)) return place;
    return Place::none;
  }
  // A place of anyone's goes to the request that has waited longest for
  // one, whose headers are in, and may hold it (another user's within its
  // share): those that came since may not take it first, so the waiting
  // are never more than the cap for long.
  void give_back(Place place) {
    if (place == Place::none) return;
    if (place == Place::any || place == Place::other_user) {
      std::lock_guard lock(sockets_mutex);
      for (const auto& waiting : unplaced_whole) {
        const Place passed = waiting->owner != PeerOwner::own ? Place::other_user : Place::any;
        if (passed == Place::other_user && place == Place::any && !take_one(Place::other_user)) continue;
        if (passed == Place::any && place == Place::other_user) serving[place_index(Place::other_user)].fetch_sub(1);
        const auto next = waiting;  // outlives its list entry
        leave_unplaced_locked(*next);
        next->granted = passed;
        wake(next);
        return;
      }
    }
    release(place);
  }
};

namespace {

enum class Arrival { whole, part, ended, gone };

// Whether the peer has ended its side: what it sent is all that will come.
bool sender_ended(int fd) {
  pollfd ready{fd, POLLRDHUP, 0};
  return fd >= 0 && ::poll(&ready, 1, 0) == 1 && (ready.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Whether the `missing` bytes of a request's body wait in its socket
// already: it arrived whole, and reading it takes no wait.
bool rest_in_socket(int fd, std::size_t missing) {
  int queued = 0;
  return fd >= 0 && ::ioctl(fd, FIONREAD, &queued) == 0 && queued >= 0 &&
         static_cast<std::size_t>(queued) >= missing;
}

// While a request waits for its place, its socket reads as ready only once
// `missing` bytes wait in it (or its sender has ended its side), so that a
// body sent in pieces wakes the wait once, when whole; 0 puts it back.
// The kernel may take less than asked, at most half its largest buffer.
void wake_on_body(int fd, std::size_t missing) {
  const int low = missing == 0 ? 1 : static_cast<int>(std::min<std::size_t>(missing, 1u << 30));
  if (fd >= 0) (void)::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &low, sizeof low);
}

// What has arrived by the accept: as a rule the whole request, since the
// plugin sends it as it connects. `arrived` holds the bytes read either way.
// Ended: its sender has ended its side before the request was whole (or
// with it malformed), and `error` is the reader's failure; a program that
// connects, sends part of a request and closes, again and again, is so
// answered at once, holding no place and with no owner read.
Arrival read_at_accept(int fd, const PeerAddress& peer, std::string& arrived, BridgeRequest& request,
                       std::string& error) {
  std::array<char, kReadSize> chunk;
  const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
  if (got < 0) return would_block(errno) ? Arrival::part : Arrival::gone;
  arrived.assign(chunk.data(), static_cast<std::size_t>(got));
  RequestParser parser(peer);
  RequestParser::Step step = got == 0 ? parser.end_of_stream() : parser.feed(arrived);
  if (step == RequestParser::Step::done) {
    request = parser.take();
    return Arrival::whole;
  }
  if (!sender_ended(fd) || rest_in_socket(fd, 1)) return Arrival::part;
  if (step == RequestParser::Step::more) step = parser.end_of_stream();
  error = parser.error();
  return Arrival::ended;
}

// Answered by the endpoints at once, without waiting on the call hub.
bool answers_at_once(const BridgeRequest& request) {
  return request.path != "/v1/commands/wait" && !request.path.starts_with("/mcp/");
}

bool is_pairing(const BridgeRequest& head) { return head.path == "/v1/hello" || head.path == "/v1/handshake"; }

// What a request read up to its headers is by its sender's secret: of the
// live session when its header names it, of the AI windows when its path
// carries their token.
RequestKind trusted_kind_of(Bridge::Shared& bridge, const BridgeRequest& head) {
  if (names_live_session(bridge, head)) return RequestKind::session;
  if (names_mcp_token(bridge, head)) return RequestKind::mcp;
  return RequestKind::plain;
}

// What it is: its trusted kind, else pairing when it is a hello or a
// handshake read `whole`.
RequestKind kind_of(RequestKind trusted, const BridgeRequest& head, bool whole) {
  if (trusted != RequestKind::plain) return trusted;
  return whole && is_pairing(head) ? RequestKind::pairing : RequestKind::plain;
}

// A place for a request the accept read whole, answered at once: one of
// anyone's, whoever sent it, since it holds it no longer than its answer
// takes; else, with its owner read (into `owner`), what the table gives it
// (none while its owner is still to be read: it then waits for it).
Place place_at_accept(Listeners::Bound& b, Bridge::Shared& bridge, const BridgeRequest& request,
                      std::chrono::steady_clock::time_point since, PeerOwner& owner) {
  if (b.take(Place::any)) return Place::any;
  if (owner == PeerOwner::unread) owner = b.read_owner(request.peer, since);
  if (owner == PeerOwner::unread) return Place::none;
  return b.take_first(owner, kind_of(trusted_kind_of(bridge, request), request, true));
}

// How a request's wait for its place ended.
enum class Admission {
  placed,
  closed,  // at the deadline, or to make room
  ended,   // its sender ended its side before its body was whole
};

// Takes a place for the request read up to its headers, `missing` bytes of
// its body still to read, waiting for one among the requests without a
// place when there is none, or while its owner is still to be read. One
// whose body arrives while it waits has arrived whole: a hello or a
// handshake may then take a pairing place. A request read whole takes a
// free place of anyone's without its owner read, as at the accept. One
// whose sender ends its side before its body is whole never will be, and
// stops waiting. A wait costs nothing while nothing happens: it ends when
// it is handed a place, closed, told its owner or past kOwnerWait without
// it (once), or when its body has come or its sender has gone, and only a request
// that must wait asks whether its sender has ended its side.
asio::awaitable<Admission> wait_for_place(Conn& conn, Listeners::Bound& b, Bridge::Shared& bridge,
                                          const BridgeRequest& head, std::size_t missing,
                                          const std::shared_ptr<OpenSocket>& entry, Place& place,
                                          RequestDeadline& deadline) {
  const RequestKind trusted = trusted_kind_of(bridge, head);
  b.headers_in(*entry, trusted != RequestKind::plain);
  bool whole = missing == 0;
  bool body_wake = false;  // the socket reads as ready once the body is whole
  std::optional<asio::steady_timer> owner_wait;
  Admission admission = Admission::placed;
  for (;;) {
    if (entry->evicted) {
      admission = Admission::closed;
      break;
    }
    if ((place = b.claim_grant(*entry)) != Place::none) break;
    if (whole && !b.owner_known(*entry) && b.take(Place::any)) {
      place = Place::any;
      break;
    }
    if (!whole && rest_in_socket(conn.fd(), missing)) {
      whole = true;
      continue;
    }
    const PeerOwner owner = b.owner_of(entry);
    const PeerOwner placed_as =
        owner == PeerOwner::unread && std::chrono::steady_clock::now() - entry->since >= kOwnerWait ? PeerOwner::other
                                                                                                    : owner;
    if (placed_as != PeerOwner::unread && !entry->aside &&
        (place = b.take_first(placed_as, kind_of(trusted, head, whole))) != Place::none)
      break;
    // It must wait.
    if (!whole && sender_ended(conn.fd())) {
      admission = Admission::ended;
      break;
    }
    if (placed_as != PeerOwner::unread || !b.await_owner(*entry)) b.join_unplaced(entry);
    deadline.arm();
    if (deadline.fired()) {
      admission = Admission::closed;
      break;
    }
    if (owner == PeerOwner::unread && !owner_wait) {
      owner_wait.emplace(conn.executor(), entry->since + kOwnerWait);
      owner_wait->async_wait([entry](const boost::system::error_code& ec) {
        if (!ec && entry->open && entry->waiting) entry->conn->cancel();
      });
    }
    if (!whole && !body_wake) {
      wake_on_body(conn.fd(), missing);
      body_wake = true;
    }
    // A whole request waits on its socket's errors alone: bytes past it are
    // no news.
    entry->waiting = true;
    const auto [ec] = co_await conn.socket().async_wait(whole ? tcp::socket::wait_error : tcp::socket::wait_read,
                                                        asio::as_tuple(asio::use_awaitable));
    entry->waiting = false;
    // Woken by one of the above, or the body has come or its sender gone;
    // a whole request's socket error, or any failed wait, ends it.
    if (deadline.fired() || (ec ? ec != asio::error::operation_aborted : whole)) {
      admission = Admission::closed;
      break;
    }
  }
  if (body_wake) wake_on_body(conn.fd(), 0);
  if (admission != Admission::placed) co_return admission;
  b.leave_unplaced(*entry);
  if (!whole && ((place == Place::any && trusted == RequestKind::plain) || place == Place::other_user))
    b.reading_body(entry, true);
  co_return Admission::placed;
}

// A client that sends this holds its body back until it is told to go on,
// or for a while: curl, which sends it with a body over 1 MB, waits 1 s.
bool expects_continue(const BridgeRequest& head) {
  const auto expect = head.header("expect");
  return expect && util::ascii_lower(*expect) == "100-continue";
}

// Told once the request has its place: its body then has somewhere to go.
// The socket is new and takes these few bytes at once, or never will.
void send_continue(int fd) {
  constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  if (fd >= 0) (void)::send(fd, kContinue.data(), kContinue.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Reads the request up to its headers from what the accept read
// (`arrived`) on, then takes its place, then reads its body.
asio::awaitable<ReadOutcome> admit_and_read(Conn& conn, PeerAddress peer, std::string_view arrived,
                                            Listeners::Bound& b, Bridge::Shared& bridge,
                                            const std::shared_ptr<OpenSocket>& entry, Place& place,
                                            RequestDeadline& deadline) {
  RequestParser parser(peer);
  RequestParser::Step step = RequestParser::Step::more;
  // Counted among the requests without a place from its first bytes on,
  // as one still sending its headers; one whose first bytes hold them
  // whole counts only once it waits for its place, as a whole one.
  // Counted as slow, it would be the one closed past the cap whenever
  // those waiting are all whole.
  bool heard = false;
  const std::function<void()> first_bytes = [&] {
    if (std::exchange(heard, true)) return;
    b.heard(*entry);
    if (step == RequestParser::Step::more && !parser.head_read()) b.join_unplaced(entry);
  };
  if (!arrived.empty()) {
    step = parser.feed(arrived);
    first_bytes();
  }
  if (!co_await read_on(conn, parser, step, true, deadline, first_bytes)) co_return ReadOutcome{false, "read error", {}};
  if (step == RequestParser::Step::failed) co_return ReadOutcome{false, parser.error(), {}};
  switch (co_await wait_for_place(conn, b, bridge, parser.head(), parser.body_missing(), entry, place, deadline)) {
    case Admission::placed:
      break;
    case Admission::closed:
      co_return ReadOutcome{false, "request timeout", {}};
    case Admission::ended:
      (void)parser.end_of_stream();
      co_return ReadOutcome{false, parser.error(), {}, true};
  }
  if (parser.body_missing() > 0 && expects_continue(parser.head())) send_continue(conn.fd());
  if (!co_await read_on(conn, parser, step, false, deadline, nullptr)) co_return ReadOutcome{false, "read error", {}};
  b.reading_body(entry, false);
  if (step == RequestParser::Step::done) co_return ReadOutcome{true, {}, parser.take()};
  co_return ReadOutcome{false, parser.error(), {}};
}

}  // namespace

// Threads for MCP requests: an idle one takes the next request, else a new
// one starts, so a request never waits behind a running tool call; threads
// idle for a while end. Reusing them spares a thread start per request.
class McpWorkers {
 public:
  ~McpWorkers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (available_ > 0) {
      --available_;
      cv_.notify_one();
    } else {
      threads_.emplace_back([this] { work(); });
    }
  }

 private:
  static constexpr auto kIdleEnd = std::chrono::seconds(30);
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what it holds goes before the thread counts as idle
        lock.lock();
        ++available_;
        continue;
      }
      if (stopping_) return;
      if (!cv_.wait_for(lock, kIdleEnd, [this] { return stopping_ || !jobs_.empty(); })) {
        --available_;
        return;
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t available_ = 0;
  bool stopping_ = false;
};

struct Listeners::Impl {
  // Told it runs on one thread, the context queues what that thread posts
  // without a lock or a wake-up of its reactor.
  asio::io_context io{kIoThreads};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t closing = 0;  // stopped listeners whose port is not released yet
  std::optional<McpWorkers> mcp_workers{std::in_place};

  asio::awaitable<BridgeResponse> answer_mcp(std::shared_ptr<Bridge::Shared> bridge, BridgeRequest request);

  asio::awaitable<void> accept_loop(std::shared_ptr<Bound> b, std::shared_ptr<Bridge::Shared> bridge);
  asio::awaitable<void> connection(Conn conn, PeerAddress peer, PeerOwner owner,
                                   std::chrono::steady_clock::time_point since,
                                   std::chrono::steady_clock::time_point accepted, std::string arrived,
                                   std::optional<BridgeRequest> whole, std::shared_ptr<Bridge::Shared> bridge,
                                   std::shared_ptr<Bound> b);
  void answer_at_accept(int fd, PeerAddress peer, std::chrono::steady_clock::time_point since, PeerOwner owner,
                        std::string text, const std::shared_ptr<Bound>& b);
  asio::awaitable<void> finish_answer(Conn conn, PeerAddress peer, std::chrono::steady_clock::time_point since,
                                      PeerOwner owner, std::string text, SentAtOnce step, std::shared_ptr<Bound> b);
};

Listeners::Listeners() : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < kIoThreads; ++i) impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
}

Listeners::~Listeners() {
  // Their answers are posted to the I/O thread; the stop has already failed
  // the plugin calls they may wait for.
  impl_->mcp_workers.reset();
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
  // Accepted sockets inherit it, sparing a call per connection: small
  // answers go out at once rather than waiting on a delayed ACK.
  if (!ec) b->acceptor.set_option(tcp::no_delay(true), ec);
  if (!ec) b->acceptor.bind(ep, ec);
  if (!ec) b->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) b->deferred = defer_accept(b->acceptor.native_handle());
  // Connections are taken with accept4 on the descriptor, waiting on the
  // acceptor only when none is queued.
  if (!ec) b->acceptor.native_non_blocking(true, ec);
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
  bound->owners = bridge->owners;
  bound->own_user = bridge->own_user;
  // A reading of the owners' tables wakes the requests waiting on it.
  if (bound->owners)
    bound->watching = bound->owners->watch([b = std::weak_ptr<Bound>(bound)] {
      if (auto bound = b.lock()) asio::post(bound->strand, [bound] { bound->wake_unread(); });
    });
  boost::system::error_code ec;
  const auto local = bound->acceptor.local_endpoint(ec);
  if (!ec && local.address().is_v4()) {
    const auto bytes = local.address().to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), bound->local.address.begin());
    bound->local.port = local.port();
  }
  asio::co_spawn(bound->strand, impl_->accept_loop(bound, std::move(bridge)), asio::detached);
}

void Listeners::wait_closed(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  impl_->cv.wait_for(lock, limit, [this] { return impl_->closing == 0; });
}

asio::awaitable<void> Listeners::Impl::accept_loop(std::shared_ptr<Bound> b, std::shared_ptr<Bridge::Shared> bridge) {
  std::size_t taken = 0, refused = 0;  // in this turn
  while (!b->stopping) {
    if (taken == kAcceptBatch) {
      if (std::exchange(refused, 0) == kAcceptBatch) {
        asio::steady_timer pause(b->strand, kRefusedPause);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      } else {
        co_await asio::post(b->strand, asio::use_awaitable);
      }
      taken = 0;
      continue;
    }
    // The peer's address comes with the accept, sparing a call per
    // connection; the new descriptor is non-blocking already.
    sockaddr_storage remote{};
    socklen_t remote_size = sizeof remote;
    const int fd = ::accept4(b->acceptor.native_handle(), reinterpret_cast<sockaddr*>(&remote), &remote_size,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        taken = refused = 0;
        co_await b->acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
        continue;
      }
      if (err == EINTR || err == ECONNABORTED) continue;
      // Out of descriptors and the like: free one held by a silent
      // connection, and try again shortly rather than spin.
      if (err == EMFILE || err == ENFILE) b->close_oldest_silent();
      asio::steady_timer pause(b->strand, std::chrono::milliseconds(5));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    ++taken;
    const auto since = std::chrono::steady_clock::now();
    auto accepted = since;
    const PeerAddress peer = peer_of(remote);
    // Refused before anything is read: at the cap, another user's flood
    // costs an accept, its owner's reading and a close.
    PeerOwner owner = PeerOwner::unread;
    if (b->refused_at_cap(peer, since, owner)) {
      const linger reset{1, 0};
      (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(fd);
      ++refused;
      continue;
    }
    std::string arrived, error;
    BridgeRequest request;
    const Arrival arrival =
        is_loopback_peer(peer) ? read_at_accept(fd, peer, arrived, request, error) : Arrival::part;
    if (arrival == Arrival::gone) {
      ::close(fd);
      continue;
    }
    // Its sender has ended its side: nothing more can come, so it is
    // answered here, with no place.
    if (arrival == Arrival::ended) {
      answer_at_accept(fd, peer, since, owner, format_bridge_response(error_response(400, error)), b);
      continue;
    }
    // Handed over with nothing to read: it has waited out the deferral,
    // and is what the socket cap closes first, another user's before ours.
    if (b->deferred && arrival == Arrival::part && arrived.empty()) {
      accepted -= kAcceptDeferral;
      if (is_loopback_peer(peer) && owner == PeerOwner::unread) owner = b->read_owner(peer, since);
    }
    // A quick request that has arrived whole is served here, with no
    // coroutine, strand or reactor registration of its own.
    Place place = Place::none;
    if (arrival == Arrival::whole && answers_at_once(request) &&
        (place = place_at_accept(*b, *bridge, request, since, owner)) != Place::none) {
      std::string text = format_bridge_response(accept_request(*bridge, request));
      b->give_back(place);
      // The MCP call this result wakes answers its agent first; the
      // plugin's acknowledgement follows one turn later.
      if (request.path == "/v1/commands/result") {
        taken = refused = 0;
        co_await asio::post(b->strand, asio::use_awaitable);
      }
      answer_at_accept(fd, peer, since, owner, std::move(text), b);
      continue;
    }
    asio::any_io_executor executor = connection_executor(io);
    const std::size_t ended_before = b->ended.load();
    std::optional<BridgeRequest> whole;
    if (arrival == Arrival::whole) whole.emplace(std::move(request));
    asio::co_spawn(executor,
                   connection(Conn(fd, executor), peer, owner, since, accepted, std::move(arrived), std::move(whole),
                              bridge, b),
                   asio::detached);
    // A request that waits (a call, a long poll, a result) may have woken
    // another: that one goes first, the next accept one turn behind it.
    if (b->ended.load() == ended_before) {
      taken = refused = 0;
      co_await asio::post(b->strand, asio::use_awaitable);
    }
  }
  boost::system::error_code ignored;
  b->acceptor.close(ignored);
  if (b->owners) b->owners->unwatch(b->watching);
  {
    std::lock_guard lock(mutex);
    --closing;
  }
  cv.notify_all();
}

// The answer to a request read at the accept: sent at once as a rule, the
// rest of it, or the drain before the close, on a coroutine of its own.
void Listeners::Impl::answer_at_accept(int fd, PeerAddress peer, std::chrono::steady_clock::time_point since,
                                       PeerOwner owner, std::string text, const std::shared_ptr<Bound>& b) {
  const SentAtOnce step = answer_at_once(fd, text, true);
  if (step.ended) {
    ::close(fd);
    return;
  }
  asio::any_io_executor executor = connection_executor(io);
  asio::co_spawn(executor, finish_answer(Conn(fd, executor), peer, since, owner, std::move(text), step, b),
                 asio::detached);
}

asio::awaitable<void> Listeners::Impl::finish_answer(Conn conn, PeerAddress peer,
                                                     std::chrono::steady_clock::time_point since, PeerOwner owner,
                                                     std::string text, SentAtOnce step, std::shared_ptr<Bound> b) {
  struct Leave {
    Bound& b;
    OpenSocket::List::iterator entry;
    ~Leave() {
      (*entry)->open = false;
      b.leave(entry);
    }
  } leave{*b, b->enter(conn, peer, since, owner, false)};
  co_await answer_rest(conn, text, step, true);
}

asio::awaitable<void> Listeners::Impl::connection(Conn conn, PeerAddress peer, PeerOwner owner,
                                                  std::chrono::steady_clock::time_point since,
                                                  std::chrono::steady_clock::time_point accepted,
                                                  std::string arrived, std::optional<BridgeRequest> whole,
                                                  std::shared_ptr<Bridge::Shared> bridge, std::shared_ptr<Bound> b) {
  Place place = Place::none;
  struct Release {
    Bound& b;
    Place& place;
    OpenSocket::List::iterator entry;
    ~Release() {
      b.ended.fetch_add(1);
      b.leave_unplaced(**entry);
      b.give_back(place);
      b.give_back(b.claim_grant(**entry));  // handed over as its wait ended
      (*entry)->open = false;
      b.leave(entry);
    }
  } release{*b, place, b->enter(conn, peer, since, owner)};
  const std::shared_ptr<OpenSocket> entry = *release.entry;

  if (!is_loopback_peer(peer)) {
    co_await answer(conn, error_response(403, "only local connections are accepted"));
    co_return;
  }
  ReadOutcome outcome;
  bool timed_out = false;
  {
    RequestDeadline deadline(conn, accepted);
    // A request the accept read whole is not read again.
    if (whole) {
      b->heard(*entry);
      const bool placed =
          co_await wait_for_place(conn, *b, *bridge, *whole, 0, entry, place, deadline) == Admission::placed;
      outcome = ReadOutcome{placed, placed ? "" : "request timeout", placed ? std::move(*whole) : BridgeRequest{}};
    } else {
      outcome = co_await admit_and_read(conn, peer, arrived, *b, *bridge, entry, place, deadline);
    }
    timed_out = deadline.fired();
  }
  if (entry->evicted) co_return;
  BridgeResponse response;
  if (timed_out) response = error_response(408, "request timeout");
  else if (!outcome.ok) response = error_response(400, outcome.error);
  else if (outcome.request.path == "/v1/commands/wait")
    response = co_await wait_for_plugin_commands(bridge, outcome.request);
  else if (outcome.request.path.starts_with("/mcp/"))
    response = co_await answer_mcp(bridge, std::move(outcome.request));
  else {
    response = accept_request(*bridge, outcome.request);
    // The MCP call this result wakes answers its agent first; the plugin's
    // acknowledgement follows one turn later.
    if (outcome.request.path == "/v1/commands/result")
      co_await asio::post(conn.executor(), asio::use_awaitable);
  }
  co_await answer(conn, response, (outcome.ok && !timed_out) || outcome.sender_ended);
}

asio::awaitable<BridgeResponse> Listeners::Impl::answer_mcp(std::shared_ptr<Bridge::Shared> bridge,
                                                            BridgeRequest request) {
  // A live tool's call waits here on the connection's executor, where the
  // plugin's long poll and its result are served too: no thread hand-off.
  auto quick = begin_quick_rpc(*bridge, request);
  if (auto* known = std::get_if<BridgeResponse>(&quick)) co_return std::move(*known);
  if (auto* call = std::get_if<QuickToolCall>(&quick)) {
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    call->call.slot->on_answer(waker(timer));
    // Also when the coroutine ends unresumed: no wake-up may outlive it.
    struct Abandon {
      Bridge::Shared& shared;
      const PluginCallWait& call;
      ~Abandon() {
        call.slot->on_answer({});
        shared.hub.forget(call.id);
      }
    } abandon{*bridge, call->call};
    for (;;) {
      timer->expires_at(next_look(call->call));
      // An answer that came before the wait began cancelled nothing.
      if (!call->call.slot->answer())
        co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      if (auto result = look_at_plugin_call(*bridge, call->call))
        co_return finish_quick_rpc(*bridge, *call, std::move(*result));
    }
  }
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                    asio::steady_timer::time_point::max());
  auto response = std::make_shared<BridgeResponse>();
  mcp_workers->submit([bridge = std::move(bridge), request = std::move(request), response, done = waker(timer)] {
    *response = handle_rpc(*bridge, request);
    done();
  });
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  co_return std::move(*response);
}

}  // namespace zelvador::bridge
