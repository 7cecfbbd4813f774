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
// Which request takes which place, and who is closed, reset, set aside or
// kept waiting, is the admission policy's (admission.hpp): the code here
// asks it and carries out what it decides on the sockets. Reading an owner
// never waits on this thread: where it comes from the kernel's tables, read
// on a thread of their own, a connection waits for the next reading, woken
// by it. A request whose sender has ended its side before it was whole is
// answered at once, with no place and no owner read: a program that
// connects, sends and closes as fast as it can costs an accept, a read and
// an answer each time. A silent connection holds a socket only, and a
// connection closed to make room is reset, so the kernel keeps nothing of
// it. New connections are taken kAcceptBatch at most in a turn, after what
// those already held have to do; at the socket cap kCapBatch at a time,
// their owners asked together, another user's held unread or refused
// without a read, as fast as they come past a few queued (the refusals'
// budget, admission.hpp), with a moment's gathering between turns that
// refuse, so that refusing costs no wake of the thread per newcomer; and so
// is a queue past a quarter full between newcomers let in one a turn, so
// that it does not fill while they are.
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

#include "bridge/admission.hpp"
#include "bridge/conn.hpp"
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
  std::optional<BridgeResponse> refusal;  // the gate's, at the headers
};

// Ends the wait of `timer` from any thread; from the I/O thread at once,
// rather than after another turn of the queue.
std::function<void()> waker(const std::shared_ptr<asio::steady_timer>& timer) {
  return [timer] { asio::dispatch(timer->get_executor(), [timer] { timer->cancel(); }); };
}

// A pairing's answer waits for its lookup of Studio's processes, which
// needs the connection its client holds until it has read the answer
// (kPairingLookupLimit at most).
bool pairs(const BridgeRequest& request, const BridgeResponse& response) {
  return request.path == "/v1/handshake" && response.status == 200;
}
asio::awaitable<void> pairing_lookup_done(Bridge::Shared& bridge) {
  // The lookups may end after the listeners: their call wakes the wait only
  // while it is there.
  struct Wait {
    std::mutex mutex;
    bool done = false;
    std::shared_ptr<asio::steady_timer> timer;
  };
  auto wait = std::make_shared<Wait>();
  wait->timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, kPairingLookupLimit);
  struct Leave {
    std::shared_ptr<Wait> wait;
    ~Leave() {
      std::lock_guard lock(wait->mutex);
      wait->timer.reset();
    }
  } leave{wait};
  bridge.lookups.when_idle([wait] {
    std::lock_guard lock(wait->mutex);
    wait->done = true;
    if (wait->timer) waker(wait->timer)();
  });
  bool done = false;
  {
    std::lock_guard lock(wait->mutex);
    done = wait->done;
  }
  // Done at once, it cancelled no wait yet.
  if (!done) co_await wait->timer->async_wait(asio::as_tuple(asio::use_awaitable));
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

// One open connection of a listener: what the admission policy sees of it,
// and its socket, touched only on the connection's own executor and only
// while `open`.
struct OpenSocket : AdmissionEntry {
  Conn* conn = nullptr;
  asio::any_io_executor executor;
  bool open = true;  // on the connection's executor
  std::string named_session;  // taken for ours by the live session it named: that session's id
};

// Newcomers taken at once at the socket cap.
constexpr std::size_t kCapBatch = 64;
// What one held at the cap may have sent unread: more than any hello's or
// handshake's head, far less than the kernel would buffer for each of
// thousands held.
constexpr std::size_t kHeldBytes = 4096;

// A request taken for ours by the secret it named while its owner was
// still to be read, to be told later while its connection is open (once it
// is closed, its client's port may be another's): one told another user's
// ends the session it named, and its connection.
struct OwnerCheck {
  platform::SocketEnd client;
  std::chrono::steady_clock::time_point since;
  std::string session;  // the live session it named, if any
  std::weak_ptr<OpenSocket> entry;
};

// A quarter of the descriptors, as the page server takes: the rest stay for
// the database, the project files and child processes.
std::size_t open_socket_cap() {
  constexpr std::size_t kFloor = 8;
  return std::max(util::quarter_of_open_file_limit(), kFloor);
}

namespace {
platform::SocketEnd socket_end(const PeerAddress& peer) { return {peer.v6, peer.bytes, peer.port}; }
std::shared_ptr<OpenSocket> open_socket(const std::shared_ptr<AdmissionEntry>& entry) {
  return std::static_pointer_cast<OpenSocket>(entry);
}
}  // namespace

struct Listeners::Bound : AdmissionSockets, std::enable_shared_from_this<Listeners::Bound> {
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  std::atomic<std::size_t> ended{0};  // connections served to their end
  std::size_t slowed = 0;  // another user's wrong pairing codes held back now (see judged_wrong_code)
  bool stopping = false;  // on the strand
  bool deferred = false;  // handed over with their first bytes
  runtime::CancellationToken::Registration on_stop;
  // Whose each connection is, set before the first accept.
  std::shared_ptr<platform::ConnectionOwners> owners;
  uid_t own_user = 0;
  platform::SocketEnd local;
  std::uint64_t watching = 0;  // the owners' readings, while it serves
  std::uint64_t readings = 0;  // of the owners' tables so far, on the strand
  // Ends the accept loop's wait for a reading while it holds newcomers at
  // the cap, once the first one is past its deadline.
  asio::steady_timer held_wait;
  Admission admission{open_socket_cap(), *this};
  std::weak_ptr<Bridge::Shared> bridge;
  // Those still to be told, oldest first, kMostChecks at most (on the strand).
  std::deque<OwnerCheck> checks;
  static constexpr std::size_t kMostChecks = 256;
  explicit Bound(asio::io_context& ctx) : strand(asio::make_strand(ctx)), acceptor(strand), held_wait(strand) {}

  // A reading of the owners told something, on the strand: the requests
  // it told look again, and so does the accept loop for the newcomers it
  // holds.
  void owners_read() {
    admission.wake_unread();
    ++readings;
    std::erase_if(checks, [this](const OwnerCheck& check) { return told(check); });
    if (!admission.holding()) return;
    boost::system::error_code ignored;
    acceptor.cancel(ignored);
    held_wait.cancel();
  }

  PeerOwner owner_of(const platform::OwnerAnswer& answer) const {
    if (answer.pending) return PeerOwner::unread;
    return answer.uid == own_user ? PeerOwner::own : PeerOwner::other;
  }
  PeerOwner read_owner(const PeerAddress& peer, std::chrono::steady_clock::time_point since) override {
    if (!owners) return PeerOwner::own;
    return owner_of(owners->owner_now(socket_end(peer), local, since));
  }
  // The owners of the loopback ones of `newcomers` still to be read, asked
  // together.
  void read_owners(std::span<Newcomer> newcomers) {
    std::array<platform::ConnectionOwners::Question, kCapBatch> asked;
    std::array<Newcomer*, kCapBatch> of;
    std::size_t n = 0;
    for (Newcomer& newcomer : newcomers) {
      if (!is_loopback_peer(newcomer.peer) || newcomer.owner != PeerOwner::unread) continue;
      if (!owners) {
        newcomer.owner = PeerOwner::own;
        continue;
      }
      if (n == kCapBatch) break;
      asked[n] = {socket_end(newcomer.peer), newcomer.since};
      of[n++] = &newcomer;
    }
    if (n == 0) return;
    std::array<platform::OwnerAnswer, kCapBatch> answers;
    owners->owners_now(std::span(asked.data(), n), local, std::span(answers.data(), n));
    for (std::size_t i = 0; i < n; ++i) of[i]->owner = owner_of(answers[i]);
  }

  // A request placed as ours by the secret it named (`session`: the live
  // session's id it named) while its owner was still to be read: told now
  // where the kernel tells it, else by a later reading while it is open.
  void check_later(const std::shared_ptr<OpenSocket>& entry, const PeerAddress& peer,
                   std::chrono::steady_clock::time_point since, std::string session) {
    if (!owners) return;
    OwnerCheck check{socket_end(peer), since, std::move(session), entry};
    asio::dispatch(strand, [self = shared_from_this(), check = std::move(check)]() mutable {
      if (self->told(check)) return;
      if (self->checks.size() >= kMostChecks) self->checks.pop_front();
      self->checks.push_back(std::move(check));
    });
  }
  // Whether the owners tell `check` now: one that cannot be told (gone
  // before a reading passed it) keeps what its secret proved.
  bool told(const OwnerCheck& check) {
    const auto entry = check.entry.lock();
    if (!entry || !entry->open) return true;
    const platform::OwnerAnswer answer = owners->owner_now(check.client, local, check.since);
    if (answer.pending) return false;
    if (answer.uid && *answer.uid != own_user) another_users(check.session, entry);
    return true;
  }
  // What named a secret came from another user: it learnt it somehow, so
  // the session it named ends, and so does its connection.
  void another_users(const std::string& session, const std::shared_ptr<OpenSocket>& entry) {
    if (auto shared = bridge.lock(); shared && !session.empty()) end_session_named(*shared, session);
    if (entry) close(entry);
  }
  void mismatch(const std::shared_ptr<AdmissionEntry>& entry) override {
    // Under the admission's lock: the session's lock is taken on the strand.
    asio::post(strand, [self = shared_from_this(), entry = open_socket(entry)] {
      self->another_users(entry->named_session, entry);
    });
  }
  void close(const std::shared_ptr<AdmissionEntry>& entry) override {
    asio::post(open_socket(entry)->executor, [socket = open_socket(entry)] {
      if (socket->open) socket->conn->close();
    });
  }
  void wake(const std::shared_ptr<AdmissionEntry>& entry) override {
    asio::post(open_socket(entry)->executor, [socket = open_socket(entry)] {
      if (socket->open && socket->waiting) socket->conn->cancel();
    });
  }
  void hurry() override {
    if (owners) owners->hurry();
  }
  // Called under the admission's lock, from any connection: the accept loop
  // looks at the held newcomers on its strand.
  void room() override {
    asio::post(strand, [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->acceptor.cancel(ignored);
    });
  }

  // Registers a new connection; at the cap another goes (see Admission::enter).
  // `proven`: taken for ours by the secret its first bytes named.
  AdmissionEntry::List::iterator enter(Conn& conn, const PeerAddress& peer,
                                       std::chrono::steady_clock::time_point since, PeerOwner owner,
                                       bool silent = true, bool proven = false) {
    auto entry = std::make_shared<OpenSocket>();
    entry->conn = &conn;
    entry->executor = conn.executor();
    entry->peer = peer;
    entry->since = since;
    entry->owner = owner;
    entry->silent = silent;
    entry->proven = proven && owner == PeerOwner::unread;
    return admission.enter(entry);
  }
};

namespace {
// A connection's entry in the admission while its answer goes out, let go
// however the sending ends.
struct EntryHeld {
  Listeners::Bound& b;
  AdmissionEntry::List::iterator entry;
  ~EntryHeld() {
    open_socket(*entry)->open = false;
    b.admission.leave(entry);
  }
};
}  // namespace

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

// What a request waiting for its place may hold in the kernel's buffers,
// and the most bytes of its body it waits for: the kernel grows a socket's
// buffer to fit its low-water mark, so one mark of a large body would keep
// megabytes of the machine's memory for a request that waits.
constexpr std::size_t kWaitingQueue = 64 * 1024;

// While a request waits for its place, its socket reads as ready only once
// `missing` bytes wait in it (at most kWaitingQueue), or its sender has
// ended its side, so that a body sent in pieces wakes the wait once, when
// whole or past what a waiting request may queue; its buffer is kept to
// that. 0 puts the mark back.
void wake_on_body(int fd, std::size_t missing) {
  if (fd < 0) return;
  const int low = missing == 0 ? 1 : static_cast<int>(std::min(missing, kWaitingQueue));
  if (missing > 0) {
    const int queue = static_cast<int>(kWaitingQueue);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
  }
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &low, sizeof low);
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

RequestKind kind_of(RequestKind trusted, const BridgeRequest& head, bool whole) {
  return request_kind(trusted, is_pairing(head), whole);
}

// What a newcomer held at the socket cap shows itself to be by the bytes it
// sent as it connected, looked at and left unread: its place among those
// held waiting for room.
RequestKind peeked_kind(int fd, const PeerAddress& peer, Bridge::Shared& bridge) {
  std::array<char, kReadSize> first;
  const ssize_t got = ::recv(fd, first.data(), first.size(), MSG_PEEK | MSG_DONTWAIT);
  if (got <= 0) return RequestKind::plain;
  RequestParser parser(peer);
  const RequestParser::Step step = parser.feed(std::string_view(first.data(), static_cast<std::size_t>(got)));
  if (!parser.head_read()) return RequestKind::plain;
  return kind_of(trusted_kind_of(bridge, parser.head()), parser.head(), step == RequestParser::Step::done);
}

// The live session a request's header names, when it names it.
std::string named_session(RequestKind trusted, const BridgeRequest& head) {
  if (trusted != RequestKind::session) return {};
  return std::string(head.header("x-quorvane-session").value_or(""));
}

// A place for a request the accept read whole, answered at once: one of
// anyone's, whoever sent it, since it holds it no longer than its answer
// takes; else, with its owner read (into `owner`), what the table gives it.
// While its owner is still to be read, one that names a secret takes what
// ours take, and any other none: it then waits for it.
Place place_at_accept(Listeners::Bound& b, Bridge::Shared& bridge, const BridgeRequest& request,
                      std::chrono::steady_clock::time_point since, PeerOwner& owner) {
  if (b.admission.take(Place::any)) return Place::any;
  if (owner == PeerOwner::unread) owner = b.read_owner(request.peer, since);
  const RequestKind trusted = trusted_kind_of(bridge, request);
  const RequestKind kind = kind_of(trusted, request, true);
  if (owner != PeerOwner::unread) return b.admission.take_first(owner, kind);
  if (!names_secret(kind)) return Place::none;
  return b.admission.take_first(PeerOwner::own, kind);
}

// The owner of a connection whose answer must know it: at once where the
// kernel tells it, else once a reading of the owners tells it (the wait is
// woken by it, see Admission::wake_unread), by `until` at most; unread
// past that, or once its socket fails.
asio::awaitable<PeerOwner> owner_by(Conn& conn, Listeners::Bound& b, const std::shared_ptr<OpenSocket>& entry,
                                    std::chrono::steady_clock::time_point until) {
  for (;;) {
    const PeerOwner owner = b.admission.owner_of(entry);
    if (owner != PeerOwner::unread || std::chrono::steady_clock::now() >= until) co_return owner;
    SocketDeadline limit(conn, until);
    entry->waiting = true;
    const auto [ec] = co_await conn.socket().async_wait(tcp::socket::wait_error, asio::as_tuple(asio::use_awaitable));
    entry->waiting = false;
    if (ec != asio::error::operation_aborted || limit.fired()) co_return b.admission.owner_of(entry);
  }
}

// Another user's wrong pairing codes are answered this much later, and no
// more than kMostSlowed at once: past them one is closed unanswered.
constexpr auto kWrongCodePause = std::chrono::seconds(1);
constexpr std::size_t kMostSlowed = 16;

// A wrong pairing code counts for its sender: the user's own, its owner
// read as for any other request by the request's deadline, counts toward
// the code's replacement; another user's, or one whose owner no reading
// told, is only slowed, so that another user cannot replace the code the
// page shows before the user pastes it. Whether it is to be answered.
asio::awaitable<bool> judged_wrong_code(Conn& conn, Listeners::Bound& b, Bridge::Shared& bridge,
                                        const std::shared_ptr<OpenSocket>& entry, const WrongCode& wrong) {
  if (co_await owner_by(conn, b, entry, entry->since + kRequestDeadline) == PeerOwner::own) {
    count_wrong_code(bridge, wrong);
    co_return true;
  }
  if (b.slowed >= kMostSlowed) co_return false;
  struct Slowed {
    std::size_t& count;
    explicit Slowed(std::size_t& c) : count(++c) {}
    ~Slowed() { --count; }
  } slowed(b.slowed);
  asio::steady_timer pause(conn.executor(), kWrongCodePause);
  co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return true;
}

// How a request's wait for its place ended.
enum class WaitOutcome {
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
asio::awaitable<WaitOutcome> wait_for_place(Conn& conn, Listeners::Bound& b, Bridge::Shared& bridge,
                                            const BridgeRequest& head, std::size_t missing,
                                            const std::shared_ptr<OpenSocket>& entry, Place& place,
                                            RequestDeadline& deadline) {
  Admission& admission = b.admission;
  const RequestKind trusted = trusted_kind_of(bridge, head);
  admission.headers_in(*entry, trusted != RequestKind::plain);
  entry->named_session = named_session(trusted, head);
  bool whole = missing == 0;
  bool body_wake = false;  // the socket reads as ready once the body is whole
  bool read_ready = false;  // it did, or the kernel said so before
  // Ready while its body is still short: it holds what it may queue, and
  // watches for errors alone until a place is handed to it.
  bool stalled = false;
  std::optional<asio::steady_timer> owner_wait;
  WaitOutcome outcome = WaitOutcome::placed;
  for (;;) {
    if (entry->evicted) {
      outcome = WaitOutcome::closed;
      break;
    }
    if (!whole && rest_in_socket(conn.fd(), missing)) whole = true;
    else if (!whole && std::exchange(read_ready, false)) stalled = true;
    const Admission::Attempt attempt =
        admission.try_place(entry, kind_of(trusted, head, whole), whole, std::chrono::steady_clock::now());
    if ((place = attempt.place) != Place::none) break;
    // It must wait.
    if (!whole && sender_ended(conn.fd())) {
      outcome = WaitOutcome::ended;
      break;
    }
    admission.wait(entry, attempt);
    deadline.arm();
    if (deadline.fired()) {
      outcome = WaitOutcome::closed;
      break;
    }
    if (attempt.owner_unread && !owner_wait) {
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
    // no news; so does a stalled one.
    const bool errors_only = whole || stalled;
    entry->waiting = true;
    const auto [ec] = co_await conn.socket().async_wait(
        errors_only ? tcp::socket::wait_error : tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
    entry->waiting = false;
    // Woken by one of the above, or the body has come or its sender gone;
    // a socket error, or any failed wait, ends it.
    if (deadline.fired() || (ec ? ec != asio::error::operation_aborted : errors_only)) {
      outcome = WaitOutcome::closed;
      break;
    }
    read_ready = !ec;
  }
  if (body_wake) wake_on_body(conn.fd(), 0);
  if (outcome != WaitOutcome::placed) co_return outcome;
  // Taken for ours by its secret: its owner is told later.
  if (entry->proven) b.check_later(entry, entry->peer, entry->since, entry->named_session);
  admission.leave_unplaced(*entry);
  if (!whole && Admission::closable_while_reading(place, trusted != RequestKind::plain))
    admission.reading_body(entry, true);
  co_return WaitOutcome::placed;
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
    b.admission.heard(*entry);
    if (step == RequestParser::Step::more && !parser.head_read()) b.admission.join_unplaced(entry);
  };
  if (!arrived.empty()) {
    step = parser.feed(arrived);
    first_bytes();
  }
  if (!co_await read_on(conn, parser, step, true, deadline, first_bytes)) co_return ReadOutcome{false, "read error", {}};
  if (step == RequestParser::Step::failed) co_return ReadOutcome{false, parser.error(), {}};
  if (parser.body_missing() > 0)
    if (auto refusal = refused_at_headers(bridge, parser.head(), parser.body_length())) {
      ReadOutcome refused;
      refused.refusal = std::move(refusal);
      co_return refused;
    }
  switch (co_await wait_for_place(conn, b, bridge, parser.head(), parser.body_missing(), entry, place, deadline)) {
    case WaitOutcome::placed:
      break;
    case WaitOutcome::closed:
      co_return ReadOutcome{false, "request timeout", {}};
    case WaitOutcome::ended:
      (void)parser.end_of_stream();
      co_return ReadOutcome{false, parser.error(), {}, true};
  }
  if (parser.body_missing() > 0 && expects_continue(parser.head())) send_continue(conn.fd());
  if (!co_await read_on(conn, parser, step, false, deadline, nullptr)) co_return ReadOutcome{false, "read error", {}};
  b.admission.reading_body(entry, false);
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
  // What a batch taken at the socket cap did: the accept's error that ended
  // it when it took none, and how many it refused, held or answered.
  struct AtCap {
    int failed = 0;
    std::size_t refused = 0;
  };
  AtCap take_at_cap(const std::shared_ptr<Bound>& b, const std::shared_ptr<Bridge::Shared>& bridge,
                    std::deque<Newcomer>& let_in);
  void answer_as_it_is(const Newcomer& held, const std::shared_ptr<Bound>& b,
                       const std::shared_ptr<Bridge::Shared>& bridge);
  asio::awaitable<void> connection(Conn conn, PeerAddress peer, PeerOwner owner, bool proven,
                                   std::chrono::steady_clock::time_point since,
                                   std::chrono::steady_clock::time_point accepted, std::string arrived,
                                   std::optional<BridgeRequest> whole, std::shared_ptr<Bridge::Shared> bridge,
                                   std::shared_ptr<Bound> b);
  void answer_at_accept(int fd, PeerAddress peer, std::chrono::steady_clock::time_point since, PeerOwner owner,
                        std::string text, const std::shared_ptr<Bound>& b);
  asio::awaitable<void> answer_once_looked_up(int fd, PeerAddress peer, std::chrono::steady_clock::time_point since,
                                              PeerOwner owner, std::string text, std::shared_ptr<Bound> b,
                                              std::shared_ptr<Bridge::Shared> bridge);
  asio::awaitable<void> answer_wrong_code(int fd, PeerAddress peer, std::chrono::steady_clock::time_point since,
                                          PeerOwner owner, std::string text, WrongCode wrong, std::shared_ptr<Bound> b,
                                          std::shared_ptr<Bridge::Shared> bridge);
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
  if (!ec) b->acceptor.listen(kAcceptQueue, ec);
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
      bound->held_wait.cancel();
    });
  });
  bound->owners = bridge->owners;
  bound->own_user = bridge->own_user;
  bound->bridge = bridge;
  // A reading of the owners' tables wakes the requests waiting on it.
  if (bound->owners)
    bound->watching = bound->owners->watch([b = std::weak_ptr<Bound>(bound)] {
      if (auto bound = b.lock()) asio::post(bound->strand, [bound] { bound->owners_read(); });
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

namespace {

// Refused, nothing read: the kernel keeps nothing of it.
void reset_socket(int fd) {
  const linger reset{1, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
}
void reset_sockets(std::span<const int> fds) {
  for (const int fd : fds) reset_socket(fd);
}

// One turn of the accept loop, between two of its waits: the newcomers it
// took, and those it refused or held. From a refusal until a second after
// the last one, what this thread spends is charged to the refusals' budget
// as each turn ends: its processor time since the last turn ended (the
// connections it served between turns, another user's among them,
// included). The clock is read only then.
class AcceptTurn {
 public:
  void begin() { taken_ = refused_ = 0; }
  void took() { ++taken_; }
  void refused(std::size_t count = 1) {
    if (!mark_) mark_ = spent_now();
    refused_ += count;
  }
  bool full() const { return taken_ >= kAcceptBatch; }
  // It refused, or one shortly before it did.
  bool refusing() const { return refused_ > 0 || mark_.has_value(); }
  void end(RefusalBudget& budget) {
    if (!mark_) return;
    const auto spent = spent_now();
    const auto now = std::chrono::steady_clock::now();
    budget.charge(spent - *mark_, now);
    if (refused_ > 0) refusing_until_ = now + kRefusingTail;
    if (now < refusing_until_) mark_ = spent;
    else mark_.reset();
  }

 private:
  static constexpr auto kRefusingTail = std::chrono::seconds(1);
  static std::chrono::nanoseconds spent_now() { return util::thread_cpu_time(); }
  std::size_t taken_ = 0, refused_ = 0;
  std::optional<std::chrono::nanoseconds> mark_;  // what was spent as the charged span began
  std::chrono::steady_clock::time_point refusing_until_{};
};

// While refusing, a turn waits this long before it looks again: woken for
// each newcomer as it comes, the thread would switch in and out as often as
// it refuses, and a newcomer of ours waits no longer than this for it.
constexpr auto kGathering = std::chrono::microseconds(200);
asio::awaitable<void> gather_newcomers(Listeners::Bound& b) {
  asio::steady_timer pause(b.strand, kGathering);
  co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
}

// How many connections the kernel's queue holds for the listener, not yet
// accepted, as it tells it of a listener.
std::size_t queued_now(int listener) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return info.tcpi_unacked;
}

// Past this many in the kernel's queue, newcomers let in one a turn leave
// it too little room for a flood's burst (thousands come back at once
// when their deadline closes them together): it is taken a batch at a time
// between them.
constexpr std::size_t kQueueHeadroom = static_cast<std::size_t>(kAcceptQueue) / 4;

// Let in before the rest: ours, or one whose first bytes name a secret.
bool goes_first(const Newcomer& newcomer) {
  return newcomer.owner == PeerOwner::own || names_secret(newcomer.kind);
}
// Into `let_in`, in that order.
void to_let_in(std::deque<Newcomer>& let_in, const Newcomer& newcomer) {
  if (goes_first(newcomer)) let_in.push_front(newcomer);
  else let_in.push_back(newcomer);
}

// Past the refusals' budget, the wait until it is back, looking at the
// kernel's queue every millisecond meanwhile (a flood fills a few dozen
// places of it in that time); whether it waited.
asio::awaitable<bool> keep_to_budget(Listeners::Bound& b, const RefusalBudget& budget) {
  constexpr auto kLook = std::chrono::milliseconds(1);
  std::optional<asio::steady_timer> pause;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (budget.pause(now) <= std::chrono::nanoseconds::zero()) co_return pause.has_value();
    const auto wait = budget.pause(now, queued_now(b.acceptor.native_handle()));
    if (wait <= std::chrono::nanoseconds::zero() || b.stopping) co_return pause.has_value();
    if (!pause) pause.emplace(b.strand);
    pause->expires_after(std::min<std::chrono::nanoseconds>(wait, kLook));
    co_await pause->async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

// Until a newcomer is queued: while newcomers are held at the cap, also
// until a reading of the owners tells something (see Bound::owners_read),
// a connection goes (Bound::room), or the first held is past its deadline.
asio::awaitable<void> wait_for_newcomers(Listeners::Bound& b) {
  if (const auto expiry = b.admission.next_held_expiry()) {
    b.held_wait.expires_at(*expiry);
    b.held_wait.async_wait([&b](const boost::system::error_code& ec) {
      // Cancelled, it may outlive the listener, and touches nothing.
      if (ec) return;
      boost::system::error_code ignored;
      b.acceptor.cancel(ignored);
    });
  }
  co_await b.acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
  b.held_wait.cancel();
}

}  // namespace

asio::awaitable<void> Listeners::Impl::accept_loop(std::shared_ptr<Bound> b, std::shared_ptr<Bridge::Shared> bridge) {
  AcceptTurn turn;
  // The owners' readings, paced by a share of their own, take theirs first.
  RefusalBudget budget(RefusalBudget::kShare - (b->owners ? b->owners->reading_share() : 0));
  turn.begin();
  // The next turn, after what the connections held have to do.
  const auto next_turn = [&]() -> asio::awaitable<void> {
    turn.end(budget);
    if (!co_await keep_to_budget(*b, budget)) co_await asio::post(b->strand, asio::use_awaitable);
    turn.begin();
  };
  // Held at the cap, or named a secret there (those first), let in before the next accept.
  std::deque<Newcomer> let_in;
  std::uint64_t readings_seen = b->readings;
  while (!b->stopping) {
    if (turn.full()) {
      co_await next_turn();
      continue;
    }
    if (let_in.empty() && b->admission.holding()) {
      const bool read = std::exchange(readings_seen, b->readings) != b->readings;
      for (const auto& [held, verdict] : b->admission.release_held(std::chrono::steady_clock::now(), read)) {
        if (verdict == Verdict::enter) to_let_in(let_in, held);
        else if (verdict == Verdict::answer) answer_as_it_is(held, b, bridge);
        else reset_socket(held.socket);
        if (verdict != Verdict::enter) turn.refused();
      }
    }
    Newcomer newcomer;
    int failed = 0;  // the accept's error
    // Let in one a turn, newcomers would leave the kernel's queue to fill
    // meanwhile (a flood opens again at once what it sees closed, and a
    // full queue drops our openings with theirs): at the cap, and while
    // they are let in with the queue past kQueueHeadroom, it is taken a
    // batch at a time, the room below the cap counted as taken by those
    // let in already, each batch followed by one of them.
    bool batch = false;
    if (let_in.empty() || !goes_first(let_in.front())) {
      const int listener = b->acceptor.native_handle();
      batch = let_in.empty() ? b->admission.at_cap() : queued_now(listener) >= kQueueHeadroom;
    }
    if (batch) {
      // At the cap another user's flood is refused a batch at a time, the
      // next batch after what the connections held have to do.
      const AtCap taken = take_at_cap(b, bridge, let_in);
      if (taken.refused > 0) turn.refused(taken.refused);
      if (taken.failed == 0 && let_in.empty()) {
        co_await next_turn();
        continue;
      }
      if (let_in.empty()) failed = taken.failed;
    }
    if (failed == 0 && !let_in.empty()) {
      newcomer = let_in.front();
      let_in.pop_front();
    } else if (failed == 0) {
      // The peer's address comes with the accept, sparing a call per
      // connection; the new descriptor is non-blocking already.
      sockaddr_storage remote{};
      socklen_t remote_size = sizeof remote;
      const int fd = ::accept4(b->acceptor.native_handle(), reinterpret_cast<sockaddr*>(&remote), &remote_size,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) failed = errno;
      else newcomer = Newcomer{fd, peer_of(remote), std::chrono::steady_clock::now()};
    }
    if (failed == EAGAIN || failed == EWOULDBLOCK) {
      const bool refusing = turn.refusing();
      turn.end(budget);
      co_await keep_to_budget(*b, budget);
      // Refusing, the queue is left to fill a moment (see kGathering).
      if (refusing) co_await gather_newcomers(*b);
      else co_await wait_for_newcomers(*b);
      turn.begin();
      continue;
    }
    if (failed == EINTR || failed == ECONNABORTED) continue;
    if (failed != 0) {
      // Out of descriptors and the like: free one held by a silent
      // connection, and try again shortly rather than spin.
      if (failed == EMFILE || failed == ENFILE) b->admission.make_room();
      asio::steady_timer pause(b->strand, std::chrono::milliseconds(5));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    turn.took();
    const int fd = newcomer.socket;
    const auto since = newcomer.since;
    auto accepted = since;
    const PeerAddress peer = newcomer.peer;
    PeerOwner owner = newcomer.owner;
    // Let in at the cap by the secret its first bytes named.
    const bool proven = names_secret(newcomer.kind) && owner == PeerOwner::unread;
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
      std::optional<WrongCode> wrong;
      const BridgeResponse response = accept_request(*bridge, request, &wrong);
      std::string text = format_bridge_response(response);
      b->admission.give_back(place);
      if (wrong) {
        asio::co_spawn(connection_executor(io),
                       answer_wrong_code(fd, peer, since, owner, std::move(text), *wrong, b, bridge), asio::detached);
        continue;
      }
      if (pairs(request, response)) {
        asio::co_spawn(connection_executor(io),
                       answer_once_looked_up(fd, peer, since, owner, std::move(text), b, bridge), asio::detached);
        continue;
      }
      // The MCP call this result wakes answers its agent first; the
      // plugin's acknowledgement follows one turn later.
      if (request.path == "/v1/commands/result") co_await next_turn();
      answer_at_accept(fd, peer, since, owner, std::move(text), b);
      continue;
    }
    asio::any_io_executor executor = connection_executor(io);
    const std::size_t ended_before = b->ended.load();
    std::optional<BridgeRequest> whole;
    if (arrival == Arrival::whole) whole.emplace(std::move(request));
    asio::co_spawn(executor,
                   connection(Conn(fd, executor), peer, owner, proven, since, accepted, std::move(arrived),
                              std::move(whole), bridge, b),
                   asio::detached);
    // A request that waits (a call, a long poll, a result) may have woken
    // another: that one goes first, the next accept one turn behind it.
    if (b->ended.load() == ended_before) co_await next_turn();
  }
  for (const Newcomer& held : b->admission.forget_held()) reset_socket(held.socket);
  for (const Newcomer& held : let_in) reset_socket(held.socket);
  boost::system::error_code ignored;
  b->acceptor.close(ignored);
  if (b->owners) b->owners->unwatch(b->watching);
  {
    std::lock_guard lock(mutex);
    --closing;
  }
  cv.notify_all();
}

// Another user's flood is refused at the lowest cost the kernel offers: the
// kernel's queue taken kCapBatch at a time, their owners asked together,
// another user's reset without a read; only one whose owner is still to be
// read is looked at (its first bytes, left unread), and enters when they
// name a secret, else waits among those held.
Listeners::Impl::AtCap Listeners::Impl::take_at_cap(const std::shared_ptr<Bound>& b,
                                                    const std::shared_ptr<Bridge::Shared>& bridge,
                                                    std::deque<Newcomer>& let_in) {
  AtCap out;
  std::array<Newcomer, kCapBatch> batch;
  // Below the cap their owners are not needed yet: the cap reads them for
  // those it meets.
  const bool capped = b->admission.at_cap(let_in.size());
  std::size_t n = 0;
  const auto now = std::chrono::steady_clock::now();
  while (n < kCapBatch) {
    sockaddr_storage remote{};
    socklen_t remote_size = sizeof remote;
    const int fd = ::accept4(b->acceptor.native_handle(), reinterpret_cast<sockaddr*>(&remote), &remote_size,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      out.failed = errno;
      break;
    }
    batch[n++] = Newcomer{fd, peer_of(remote), now};
  }
  if (n == 0) return out;
  out.failed = 0;
  // Where the owners come from the kernel's tables, a reading is asked only
  // for those to be held: one that names a secret needs none, and each
  // question keeps a reading of the tables going until it is told. Where
  // the kernel tells each at once, another user's need no look.
  const bool from_tables = b->owners && b->owners->reading_share() > 0;
  if (from_tables) {
    for (std::size_t i = 0; i < n; ++i)
      if (is_loopback_peer(batch[i].peer)) {
        batch[i].kind = peeked_kind(batch[i].socket, batch[i].peer, *bridge);
        if (capped && !names_secret(batch[i].kind)) batch[i].owner = b->read_owner(batch[i].peer, batch[i].since);
      }
  } else if (capped) {
    b->read_owners(std::span(batch.data(), n));
  }
  std::array<int, 2 * kCapBatch> refused;
  std::size_t r = 0;
  const auto let_go = [&](const Newcomer& newcomer, Verdict verdict) {
    if (verdict == Verdict::enter) {
      to_let_in(let_in, newcomer);
      return;
    }
    ++out.refused;
    if (verdict == Verdict::refuse) refused[r++] = newcomer.socket;
    else if (verdict == Verdict::answer) answer_as_it_is(newcomer, b, bridge);
  };
  for (std::size_t i = 0; i < n; ++i) {
    Newcomer& newcomer = batch[i];
    if (!from_tables && is_loopback_peer(newcomer.peer) && newcomer.owner == PeerOwner::unread)
      newcomer.kind = peeked_kind(newcomer.socket, newcomer.peer, *bridge);
    // One to be held that sent more would keep the kernel's memory for it.
    if (newcomer.owner != PeerOwner::own && !names_secret(newcomer.kind) && b->admission.at_cap(let_in.size()) &&
        rest_in_socket(newcomer.socket, kHeldBytes + 1)) {
      let_go(newcomer, Verdict::refuse);
      continue;
    }
    std::optional<Admission::Released> displaced;
    const Verdict verdict = b->admission.at_accept(newcomer, displaced, let_in.size());
    if (displaced) let_go(displaced->newcomer, displaced->verdict);
    let_go(newcomer, verdict);
  }
  reset_sockets(std::span(refused.data(), r));
  return out;
}

// A hello or a handshake that came whole, held at the cap as long as it
// may be: answered as it is, beyond the cap and with no place (it holds
// none longer than its answer takes), rather than reset unanswered. A
// wrong pairing code of one whose owner was never told is closed
// unanswered.
void Listeners::Impl::answer_as_it_is(const Newcomer& held, const std::shared_ptr<Bound>& b,
                                      const std::shared_ptr<Bridge::Shared>& bridge) {
  std::string arrived, error;
  BridgeRequest request;
  if (read_at_accept(held.socket, held.peer, arrived, request, error) != Arrival::whole || !is_pairing(request)) {
    reset_socket(held.socket);
    return;
  }
  std::optional<WrongCode> wrong;
  const BridgeResponse response = accept_request(*bridge, request, &wrong);
  if (wrong) {
    reset_socket(held.socket);
    return;
  }
  std::string text = format_bridge_response(response);
  if (pairs(request, response)) {
    asio::co_spawn(connection_executor(io),
                   answer_once_looked_up(held.socket, held.peer, held.since, held.owner, std::move(text), b, bridge),
                   asio::detached);
    return;
  }
  answer_at_accept(held.socket, held.peer, held.since, held.owner, std::move(text), b);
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

asio::awaitable<void> Listeners::Impl::answer_once_looked_up(int fd, PeerAddress peer,
                                                             std::chrono::steady_clock::time_point since,
                                                             PeerOwner owner, std::string text,
                                                             std::shared_ptr<Bound> b,
                                                             std::shared_ptr<Bridge::Shared> bridge) {
  co_await pairing_lookup_done(*bridge);
  answer_at_accept(fd, peer, since, owner, std::move(text), b);
}

asio::awaitable<void> Listeners::Impl::answer_wrong_code(int fd, PeerAddress peer,
                                                         std::chrono::steady_clock::time_point since, PeerOwner owner,
                                                         std::string text, WrongCode wrong, std::shared_ptr<Bound> b,
                                                         std::shared_ptr<Bridge::Shared> bridge) {
  Conn conn(fd, co_await asio::this_coro::executor);
  const EntryHeld held{*b, b->enter(conn, peer, since, owner, false)};
  if (!co_await judged_wrong_code(conn, *b, *bridge, open_socket(*held.entry), wrong)) {
    conn.close();
    co_return;
  }
  const SentAtOnce step = answer_at_once(conn.fd(), text, true);
  if (!step.ended) co_await answer_rest(conn, text, step, true);
}

asio::awaitable<void> Listeners::Impl::finish_answer(Conn conn, PeerAddress peer,
                                                     std::chrono::steady_clock::time_point since, PeerOwner owner,
                                                     std::string text, SentAtOnce step, std::shared_ptr<Bound> b) {
  const EntryHeld held{*b, b->enter(conn, peer, since, owner, false)};
  co_await answer_rest(conn, text, step, true);
}

asio::awaitable<void> Listeners::Impl::connection(Conn conn, PeerAddress peer, PeerOwner owner, bool proven,
                                                  std::chrono::steady_clock::time_point since,
                                                  std::chrono::steady_clock::time_point accepted,
                                                  std::string arrived, std::optional<BridgeRequest> whole,
                                                  std::shared_ptr<Bridge::Shared> bridge, std::shared_ptr<Bound> b) {
  Place place = Place::none;
  struct Release {
    Bound& b;
    Place& place;
    AdmissionEntry::List::iterator entry;
    ~Release() {
      b.ended.fetch_add(1);
      b.admission.leave_unplaced(**entry);
      b.admission.give_back(place);
      b.admission.give_back(b.admission.claim_grant(**entry));  // handed over as its wait ended
      open_socket(*entry)->open = false;
      b.admission.leave(entry);
    }
  } release{*b, place, b->enter(conn, peer, since, owner, true, proven)};
  const std::shared_ptr<OpenSocket> entry = open_socket(*release.entry);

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
      b->admission.heard(*entry);
      const bool placed =
          co_await wait_for_place(conn, *b, *bridge, *whole, 0, entry, place, deadline) == WaitOutcome::placed;
      outcome = ReadOutcome{placed, placed ? "" : "request timeout", placed ? std::move(*whole) : BridgeRequest{}};
    } else {
      outcome = co_await admit_and_read(conn, peer, arrived, *b, *bridge, entry, place, deadline);
    }
    timed_out = deadline.fired();
  }
  if (entry->evicted) co_return;
  BridgeResponse response;
  if (outcome.refusal) response = std::move(*outcome.refusal);
  else if (timed_out) response = error_response(408, "request timeout");
  else if (!outcome.ok) response = error_response(400, outcome.error);
  else if (outcome.request.path == "/v1/commands/wait")
    response = co_await wait_for_plugin_commands(bridge, outcome.request);
  else if (outcome.request.path.starts_with("/mcp/"))
    response = co_await answer_mcp(bridge, std::move(outcome.request));
  else {
    std::optional<WrongCode> wrong;
    response = accept_request(*bridge, outcome.request, &wrong);
    if (wrong) {
      // Its wait holds no place.
      b->admission.give_back(std::exchange(place, Place::none));
      if (!co_await judged_wrong_code(conn, *b, *bridge, entry, *wrong)) {
        conn.close();
        co_return;
      }
    }
    if (pairs(outcome.request, response)) co_await pairing_lookup_done(*bridge);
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
