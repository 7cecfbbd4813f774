// Who takes which of the bridge's places, what counts as whose, and who is
// closed, reset, set aside or kept waiting: the listener's admission rules
// as one policy. The socket code (listener.cpp) asks it and carries out
// what it decides through `AdmissionSockets`; nothing here touches a socket.
//
// A request takes its place among those read and served once its headers
// are in: at most kMaxConnections of anyone's, so that a local flood cannot
// make the bridge buffer 3 MiB for each of its connections, and places kept
// beyond them, so that another local program that never paired can hold
// every place of anyone's and still stop nobody: kSessionPlaces for requests
// whose header names the live session, kMcpPlaces for those whose path
// carries the AI windows' token (or names it as its bearer), and
// kPairingPlaces for a hello or a handshake. Pairing is open to anyone, so
// its places go only to a request that arrived whole with its headers: it is
// answered at once, and however many the other program sends, none holds a
// place while its sender trickles; one whose body arrives while it waits has
// arrived whole too. Until its place a request holds its headers only, and
// at most kMaxUnplaced do; a place of anyone's given back goes to the one
// that has waited longest.
//
// Before any of that comes who: the kernel tells which user owns each
// connection's other end, and another user's requests take none of the kept
// places and at most kOtherUserPlaces of anyone's. A request whose owner is
// still to be read (the kernel's tables, read on a thread of their own, have
// not been read since its accept), and one the kernel does not find, count
// as another user's for whatever closes or sets aside; past kOwnerWait the
// first may take what another user's may while it waits on to be told, and a
// reading that then tells it ours gives it what ours take. The owner is read
// once per connection, and only for one that must wait, that holds its place
// while its body comes, or at the socket cap: a request that arrived whole
// holds a free place of anyone's for no longer than its answer takes,
// whoever sent it.
//
// Who is closed, in every case the oldest first:
// - past the waiting limit: another user's request (one whose owner is still
//   to be read included); else one whose headers are not whole yet; else the
//   one that has held a place of anyone's longest while its body is still
//   coming, of neither the live session nor the AI windows (its place goes
//   to the oldest waiting); else the oldest waiting of neither; else the
//   oldest of all. Another user's that would be past the limit is set aside
//   instead: it holds its socket until its deadline and nothing else, so that
//   a program that opens its requests again the moment they are closed finds
//   nothing closed to open again. So Quorvane's own user's are never closed
//   for another user's;
// - at the socket cap (a share of the descriptors, which the program's own
//   file work needs too): one off the loopback is refused (reset) at its
//   accept; another user's newcomer waits there unread until its deadline,
//   in the room the held ones below leave, the oldest of theirs reset for a
//   newer one (their program closed and opened it anew, as a rule) and each
//   at its deadline: reset at once, a flood that opens each again the
//   moment it is reset would be opened and refused as fast as a core
//   allows, its newcomers queued ahead of ours. One of ours closes another
//   user's silent connection, else a set-aside request, else another user's
//   waiting or body-reading request, else a silent connection. A newcomer
//   whose owner is still to be read and whose first bytes (looked at, not
//   read) name the live session or an AI window's token enters at once: the
//   secret is the proof, no other user knows it (its owner is read while
//   it is open, and one told another user's ends the session it named).
//   Any other is held, its socket open and nothing of it read, while the
//   owners are read for it: a reading that tells it ours lets it in, one
//   that tells it another user's makes it wait with theirs, and room below
//   the cap lets held ones in as they are, a hello or a handshake that
//   came whole before the rest, each the oldest first. The listener goes
//   on accepting meanwhile, up to kHeldAtCap held (no more than the cap),
//   past which the oldest of those that show least makes way for the
//   newcomer (or the newcomer, when it shows less): one that shows nothing
//   is refused, a whole hello or handshake is answered as it is, beyond
//   the cap, rather than reset, and so is one at its deadline; so the queue
//   another user's flood fills is taken in as the readings tell it, rather
//   than left in the kernel's queue ahead of a newcomer of ours, whose
//   connection the kernel would drop once that queue is full, and their
//   whole hellos never push out one of ours unanswered.
//
// Refusing takes processor time, which the flood decides, mostly the
// kernel's (the accept, the reset): the listener takes refused newcomers
// in batches, their owners asked together, and refuses them without a
// read. It may pause refusing past a budget of three tenths of a core
// (RefusalBudget), but only while the kernel's queue holds few: a newcomer
// of ours waits behind all that queue holds, and a queue that fills drops
// it, so refusing speeds up as the queue grows, whatever that costs. So
// does taking newcomers in: those let in (held ones given room, ours at
// the cap) enter one a turn, and while they do, a queue past a quarter
// full is taken a batch at a time between them, as at the cap, the places
// below it they are to take counted as taken (`promised`); ours, or one
// that names a secret, goes before the rest let in.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/http.hpp"

namespace zelvador::bridge {

// Where a request is served from: a place of anyone's, one kept for the
// live session, the AI windows or pairing, or one of the share of anyone's
// that another user's requests may hold.
enum class Place { none, any, session, mcp, pairing, other_user };
constexpr std::size_t place_index(Place place) { return static_cast<std::size_t>(place); }
constexpr std::size_t kPlaceKinds = place_index(Place::other_user) + 1;

// Who is at a connection's other end: Quorvane's own user, or another user
// (also one whose connection the kernel does not find); unread while the
// kernel's tables are still to be read for it.
enum class PeerOwner : std::uint8_t { unread, own, other };

// What a request read up to its headers is, for the kept places: its header
// names the live session, its path or bearer carries the AI windows' token,
// or it is a hello or a handshake that has arrived whole.
enum class RequestKind : std::uint8_t { plain, session, mcp, pairing };
// Whether a request of `kind` names a secret no other user knows.
constexpr bool names_secret(RequestKind kind) { return kind == RequestKind::session || kind == RequestKind::mcp; }

// A reading of the kernel's tables answers every connection accepted
// before it began, and they are read at most a tenth of the time: a request
// whose owner is still unknown past this may take a place another user's
// may, so that a reading slowed by a table another user swelled holds no
// request of ours for long when such a place is free.
constexpr auto kOwnerWait = std::chrono::seconds(1);

// The places of each kind, and the place each counts among too (another
// user's are places of anyone's).
struct PlaceCount {
  std::size_t count;
  Place within;
};
constexpr PlaceCount kPlaceCounts[kPlaceKinds] = {
    {0, Place::none},                // none
    {kMaxConnections, Place::none},  // any
    {kSessionPlaces, Place::none},   // session
    {kMcpPlaces, Place::none},       // mcp
    {kPairingPlaces, Place::none},   // pairing
    {kOtherUserPlaces, Place::any},  // other_user
};
// The places a request may take, first choice first: by who (ours, or
// another user's: one still to be read past kOwnerWait takes what theirs
// take), then by what.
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

// At most this many newcomers are held at the socket cap while their
// owners are read, or wait as another user's (and at most the cap's own
// number, for a small cap): as many as the kernel's queue, which another
// user's flood fills.
constexpr std::size_t kHeldAtCap = static_cast<std::size_t>(kAcceptQueue);
// Past their deadline at most this many held go at once (see release_held).
constexpr std::size_t kLetGoAtOnce = 64;

// A connection the listener has just accepted: its socket (the listener's
// own number for it, opaque here), its peer, its accept, and its owner as
// far as it is known.
struct Newcomer {
  int socket = -1;
  PeerAddress peer;
  std::chrono::steady_clock::time_point since;
  PeerOwner owner = PeerOwner::unread;
  // What its first bytes, looked at and left unread, show it to be.
  RequestKind kind = RequestKind::plain;
};

// What becomes of a newcomer: it enters (is read and served), is refused
// (reset, nothing read), is held at the socket cap until its owner is read,
// or, a hello or a handshake that came whole and may be held no longer, is
// answered as it is, beyond the cap and without a place.
enum class Verdict : std::uint8_t { enter, refuse, hold, answer };

// The share of a core that refusing newcomers may take (their accepts,
// owners and resets, and whatever else the I/O thread does while it
// refuses) while the kernel's queue holds few: three tenths, less the
// owners' readings' own share, in bursts of at most kBurst; past it the
// listener accepts no newcomer for a while, and a flood waits in the
// kernel's queue, costing nothing. But a newcomer of ours waits behind all
// that queue holds, and once it is full the kernel drops every newcomer,
// ours too (TCP opens it again only a second later): so once kQueuedAhead
// wait there, refusing goes on whatever it costs, and what that took is
// never paid back with a longer pause (one pause is some 30 ms at most).
class RefusalBudget {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // Of all the bridge's threads: the owners' readings take their share of
  // it, the refusals the rest.
  static constexpr double kShare = 0.3;
  static constexpr std::chrono::nanoseconds kBurst = std::chrono::milliseconds(50);
  static constexpr std::chrono::nanoseconds kResume = std::chrono::milliseconds(5);
  // Refused in a fraction of a millisecond: what a newcomer of ours may
  // find ahead of it in the kernel's queue while refusing pauses.
  static constexpr std::size_t kQueuedAhead = 32;
  explicit RefusalBudget(double share = kShare) : share_(share) {}
  // The processor time refusals took, up to `now`.
  void charge(std::chrono::nanoseconds cpu, Instant now);
  // How long the listener waits before its next accept, `queued` waiting
  // in the kernel's queue: none within budget, nor once kQueuedAhead wait.
  std::chrono::nanoseconds pause(Instant now, std::size_t queued = 0) const;

 private:
  std::chrono::nanoseconds credit(Instant now) const;
  double share_;
  std::chrono::nanoseconds credit_ = kBurst;  // as of `at_`
  Instant at_{};
};

// What a request is by its sender's secret (`trusted`: of the live session
// or the AI windows) and its path: a hello or a handshake read `whole` is
// pairing's.
RequestKind request_kind(RequestKind trusted, bool pairing_path, bool whole);

// One open connection as the policy sees it; the socket code keeps its own
// beside it. The list positions and flags are the policy's, under its lock,
// but for the atomics and `waiting`.
struct AdmissionEntry {
  using List = std::list<std::shared_ptr<AdmissionEntry>>;
  virtual ~AdmissionEntry() = default;
  PeerAddress peer;
  std::chrono::steady_clock::time_point since;  // its accept, for the owner's reading
  bool silent = true;  // no byte has arrived yet
  // Closed to make room for a newer request: nothing to answer.
  std::atomic<bool> evicted{false};
  // Another user's, set aside past the waiting limit: it waits for its
  // deadline only.
  std::atomic<bool> aside{false};
  // Waits for its place (set by the socket code): a reading of the owners
  // wakes one whose owner was still to be read.
  bool waiting = false;
  bool judging = false;  // waits for its owner outside the lists (see wait)
  PeerOwner owner = PeerOwner::unread;
  // Its owner still to be read, it named the live session or an AI
  // window's token: it is taken for ours.
  bool proven = false;
  std::optional<List::iterator> unplaced;  // among the requests without a place
  bool head_whole = false;                 // which of their two lists holds it
  bool trusted = false;                    // names the live session or the AI windows' token
  std::optional<List::iterator> reading;   // among those reading their body in a place of anyone's
  std::optional<List::iterator> other;     // among another user's requests, unplaced or reading
  Place granted = Place::none;             // a place handed to it while it waited
};

// What the socket code does for the policy. Called under the policy's lock:
// none may call the policy back.
class AdmissionSockets {
 public:
  virtual ~AdmissionSockets() = default;
  // Whose a connection from `peer`, accepted at `since`, is, as the kernel
  // tells it now: unread while its tables are still to be read for it.
  virtual PeerOwner read_owner(const PeerAddress& peer, std::chrono::steady_clock::time_point since) = 0;
  // Resets the connection: nothing is answered to it.
  virtual void close(const std::shared_ptr<AdmissionEntry>& entry) = 0;
  // A connection has gone while newcomers are held: there is room for one.
  virtual void room() {}
  // Ends its wait for a place, so that it looks again.
  virtual void wake(const std::shared_ptr<AdmissionEntry>& entry) = 0;
  // A request taken for ours by the secret it named has been told another
  // user's.
  virtual void mismatch(const std::shared_ptr<AdmissionEntry>& entry) { (void)entry; }
  // The owners' next reading as soon as their budget allows.
  virtual void hurry() = 0;
};

// The admission of one listener's connections.
class Admission {
 public:
  using Entry = AdmissionEntry;
  using EntryPtr = std::shared_ptr<AdmissionEntry>;
  using List = AdmissionEntry::List;
  using Instant = std::chrono::steady_clock::time_point;

  Admission(std::size_t socket_cap, AdmissionSockets& sockets)
      : socket_cap_(socket_cap), held_cap_(std::min(kHeldAtCap, socket_cap)), sockets_(sockets) {}
  std::size_t socket_cap() const { return socket_cap_; }

  // --- The socket cap.
  // What becomes of a newcomer at its accept (its owner read into it, at
  // the cap, if it was not): below the cap it enters; at the cap one of
  // ours enters (and closes another, see make_room_locked), one off the
  // loopback is refused, another user's is held unread with theirs until
  // its deadline (the oldest of theirs `displaced` for it when kHeldAtCap
  // are held, or it is refused when none of theirs is), one whose owner is
  // still to be read enters when its first bytes name a secret (`kind`),
  // and any other is held, the owners hurried, the oldest of another
  // user's displaced for it when kHeldAtCap are held; past kHeldAtCap held
  // with none of theirs, the oldest of those that show least (see
  // release_held), or the newcomer when it shows less, is displaced:
  // refused, or answered when it is a whole hello or handshake.
  struct Released {
    Newcomer newcomer;
    Verdict verdict;
  };
  // `promised`: newcomers let in already and still to enter, each of
  // which takes a place below the cap.
  Verdict at_accept(Newcomer& newcomer, std::optional<Released>& displaced, std::size_t promised = 0);
  // Whether a newcomer now would meet the cap (its first bytes are then
  // worth a look, for its `kind`).
  bool at_cap(std::size_t promised = 0) const;
  bool holding() const;
  // When the first held newcomer is past its deadline; none while none is held.
  std::optional<Instant> next_held_expiry() const;
  // The held newcomers let in, answered or refused now, the oldest first:
  // another user's past their deadline are refused; with `read` (a reading
  // of the owners told something since the last call) each other one is
  // read again, and one told ours enters and one told another user's waits
  // on with theirs; one whose owner is still to be read enters while
  // there is room below the cap (a hello or a handshake that came whole
  // first, then the rest), and past its deadline is answered as it is (a
  // whole hello or handshake) or refused, kLetGoAtOnce at most a call.
  // The rest stay held.
  std::vector<Released> release_held(Instant now, bool read);
  // Those still held, as the listener stops: none is held after.
  std::vector<Newcomer> forget_held();
  // Registers a connection; past the cap another goes (see make_room_locked).
  List::iterator enter(const EntryPtr& entry);
  void leave(List::iterator at);
  // Closes a connection for one the accept could not take for want of descriptors.
  bool make_room();

  // --- Owners.
  // The connection's owner, read until it is known; unread while its
  // reading is still to come.
  PeerOwner owner_of(const EntryPtr& entry);
  bool owner_known(const Entry& entry);
  // After a reading of the owners: those waiting whose owner it told look again.
  void wake_unread();

  // --- Waiting for a place.
  // No longer silent: it has sent a byte.
  void heard(Entry& entry);
  // Counts a request among those without a place; past the limit another
  // is closed, or this one set aside (see the top of the file).
  void join_unplaced(const EntryPtr& entry);
  // Its headers are in: among those without a place it now counts with
  // those a slow sender's may not push out.
  void headers_in(Entry& entry, bool trusted);
  // What a request read up to its headers (`whole`: and its body) of
  // `kind` takes now: the place handed to it; a free place of anyone's when
  // it is whole and its owner still to be read; else what the table gives
  // its owner (one still to be read past kOwnerWait as another user's). No
  // place: it must wait (see wait()).
  // One that names a secret takes what ours take however long its owner
  // is still to be read (`proven`).
  struct Attempt {
    Place place = Place::none;
    bool owner_unread = false;  // a reading, or kOwnerWait once, may change what it takes
    bool awaits_owner = false;  // within kOwnerWait: it may wait for its owner outside the waiting places
    bool proven = false;        // placed as ours by the secret it named, its owner still to be read
  };
  Attempt try_place(const EntryPtr& entry, RequestKind kind, bool whole, Instant now);
  // It must wait: for its owner outside the waiting places (kMaxUnplaced
  // at most, past which the owners are hurried and it joins the waiting as
  // another user's would), or among those without a place.
  void wait(const EntryPtr& entry, const Attempt& attempt);
  // It holds a place of anyone's, or another user's share, while its body
  // comes (`reading_on`), or no longer.
  void reading_body(const EntryPtr& entry, bool reading_on);
  // Whether a request holding `place` while its body comes counts among
  // those past the waiting limit may close.
  static bool closable_while_reading(Place place, bool trusted);
  // Taken for ours by the secret it named, its owner still to be read: it
  // counts with ours for whatever closes or sets aside, and one told
  // another user's later is said to the sockets (mismatch).
  void prove(Entry& entry);
  // The place handed to it while it waited, taken once.
  Place claim_grant(Entry& entry);
  void leave_unplaced(Entry& entry);

  // --- Places.
  bool take(Place kind);
  void release(Place kind);
  // The first place the table gives a request of `owner` and `kind`.
  Place take_first(PeerOwner owner, RequestKind kind);
  // A place of anyone's goes to the request that has waited longest for
  // one, whose headers are in, and may hold it (another user's within its
  // share); else it is free again.
  void give_back(Place place);
  std::size_t serving(Place kind) const { return serving_[place_index(kind)].load(); }

 private:
  bool take_one(Place kind);
  void learn_owner_locked(const EntryPtr& entry, PeerOwner owner);
  void evict_locked(const EntryPtr& evicted);
  void close_locked(const EntryPtr& entry);
  bool make_room_locked(Entry* newcomer);
  bool await_owner(Entry& entry);
  void leave_reading_locked(Entry& entry);
  void join_others_locked(const EntryPtr& entry);
  void leave_others_locked(Entry& entry);
  void leave_unplaced_locked(Entry& entry);
  void heard_locked(Entry& entry);
  List& unplaced_list(const Entry& entry) { return entry.head_whole ? unplaced_whole_ : unplaced_; }

  const std::size_t socket_cap_;
  const std::size_t held_cap_;
  AdmissionSockets& sockets_;
  std::array<std::atomic<std::size_t>, kPlaceKinds> serving_{};  // by Place
  mutable std::mutex mutex_;
  List all_;  // every open connection, oldest first
  // At the socket cap, by what they show (see release_held), each oldest first.
  std::array<std::deque<Newcomer>, 2> held_;
  // Another user's, held unread until their deadline while room is left, oldest first.
  std::deque<Newcomer> parked_;
  std::size_t held_count_ = 0;
  // Requests heard, without a place, oldest first: those whose headers are
  // still on their way, and those read up to them.
  List unplaced_;
  List unplaced_whole_;
  // Requests of neither the live session nor the AI windows in a place of
  // anyone's while their body is still coming, in the order they took it.
  List reading_;
  // Another user's requests, unplaced or reading their body in a place,
  // oldest first: the first closed when room must be made.
  List others_;
  std::size_t silent_others_ = 0;  // of `all_`, not ours (or not known to be): the first closed at the cap
  std::size_t aside_count_ = 0;    // of `all_`: the next closed at the cap
  std::size_t judging_count_ = 0;
};

}  // namespace zelvador::bridge
