// The bridge's admission rules on their own, without a socket: who takes
// which place, what counts as whose, and who is closed, refused, set aside
// or kept waiting, each a table of cases.
#include <algorithm>
#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/admission.hpp"

namespace zelvador::bridge {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Connections from 127.0.0.1 are ours, from 127.0.0.2 another user's, and
// from 127.0.0.3 still to be read; 10.0.0.1 is off the loopback.
constexpr unsigned char kOurs = 1, kTheirs = 2, kUntold = 3;

struct Sockets : AdmissionSockets {
  PeerOwner read_owner(const PeerAddress& peer, Clock::time_point) override {
    ++reads;
    if (const auto at = told.find(peer.port); at != told.end()) return at->second;
    if (peer.bytes[3] == kOurs) return PeerOwner::own;
    return peer.bytes[3] == kUntold ? PeerOwner::unread : PeerOwner::other;
  }
  void close(const std::shared_ptr<AdmissionEntry>& entry) override { closed.push_back(entry.get()); }
  void wake(const std::shared_ptr<AdmissionEntry>& entry) override { woken.push_back(entry.get()); }
  void hurry() override { ++hurried; }
  void room() override { ++rooms; }
  void mismatch(const std::shared_ptr<AdmissionEntry>& entry) override { mismatched.push_back(entry.get()); }
  std::vector<const AdmissionEntry*> closed, woken, mismatched;
  int reads = 0, hurried = 0, rooms = 0;
  std::map<std::uint16_t, PeerOwner> told;  // by client port, before the rest
};

class AdmissionRules : public ::testing::Test {
 protected:
  std::shared_ptr<AdmissionEntry> connect(unsigned char from, PeerOwner known = PeerOwner::unread) {
    auto entry = std::make_shared<AdmissionEntry>();
    entry->peer = PeerAddress::v4(127, 0, 0, from);
    entry->since = now_ - 2s;  // past kOwnerWait unless a case says otherwise
    entry->owner = known;
    entries_.push_back(entry);
    admission_.enter(entry);
    return entry;
  }
  // A request of `from` read up to its headers that waits for its place:
  // none is free for it, or `whole` says its body is still to come.
  std::shared_ptr<AdmissionEntry> waiting(unsigned char from, bool whole = true, bool trusted = false) {
    auto entry = connect(from);
    admission_.heard(*entry);
    admission_.headers_in(*entry, trusted);
    const auto attempt = admission_.try_place(entry, RequestKind::plain, whole, now_);
    EXPECT_EQ(attempt.place, Place::none);
    admission_.wait(entry, attempt);
    return entry;
  }
  // One still sending its headers.
  std::shared_ptr<AdmissionEntry> slow(unsigned char from) {
    auto entry = connect(from);
    admission_.heard(*entry);
    admission_.join_unplaced(entry);
    return entry;
  }
  // One in a place of anyone's while its body comes.
  std::shared_ptr<AdmissionEntry> reading(unsigned char from) {
    auto entry = connect(from);
    admission_.heard(*entry);
    admission_.owner_of(entry);
    EXPECT_TRUE(admission_.take(Place::any));
    admission_.reading_body(entry, true);
    return entry;
  }
  void hold_every_place_of_anyones() {
    while (admission_.take(Place::any)) {
    }
  }
  std::string named(const AdmissionEntry* entry) const {
    const auto at = std::ranges::find_if(entries_, [&](const auto& e) { return e.get() == entry; });
    return at == entries_.end() ? "none" : std::to_string(at - entries_.begin());
  }
  std::string closed() const {
    std::string out;
    for (const auto* entry : sockets_.closed) out += (out.empty() ? "" : ",") + named(entry);
    return out.empty() ? "none" : out;
  }

  Clock::time_point now_ = Clock::now();
  Sockets sockets_;
  Admission admission_{6, sockets_};
  std::vector<std::shared_ptr<AdmissionEntry>> entries_;
};

// The places each owner's request takes, first choice first, as the places
// of anyone's fill: another user's (and one still to be read past a second)
// hold a quarter of them and none of the kept ones; one still to be read
// within its second takes none and waits for its owner, unless it names a
// secret: that is the proof, and it takes what ours take at once.
TEST_F(AdmissionRules, WhoTakesWhichPlace) {
  struct Case {
    const char* what;
    unsigned char from;
    Clock::duration waited;
    RequestKind kind;
    bool any_full;
    Place expected;
  };
  const Case cases[] = {
      {"ours, plain", kOurs, 0s, RequestKind::plain, false, Place::any},
      {"ours, plain, none free", kOurs, 0s, RequestKind::plain, true, Place::none},
      {"ours, the session's", kOurs, 0s, RequestKind::session, true, Place::session},
      {"ours, the AI windows'", kOurs, 0s, RequestKind::mcp, true, Place::mcp},
      {"ours, pairing", kOurs, 0s, RequestKind::pairing, true, Place::pairing},
      {"theirs, plain", kTheirs, 0s, RequestKind::plain, false, Place::other_user},
      {"theirs naming the session", kTheirs, 0s, RequestKind::session, true, Place::none},
      {"theirs, pairing", kTheirs, 0s, RequestKind::pairing, true, Place::none},
      {"untold within its second", kUntold, 500ms, RequestKind::plain, false, Place::none},
      {"untold past its second", kUntold, 1500ms, RequestKind::plain, false, Place::other_user},
      {"untold past its second, pairing", kUntold, 1500ms, RequestKind::pairing, true, Place::none},
      {"untold naming the session", kUntold, 0s, RequestKind::session, true, Place::session},
      {"untold naming the session past its second", kUntold, 1500ms, RequestKind::session, true, Place::session},
      {"untold naming the AI windows' token", kUntold, 500ms, RequestKind::mcp, false, Place::any},
  };
  for (const auto& c : cases) {
    Sockets sockets;
    Admission admission(100, sockets);
    if (c.any_full)
      while (admission.take(Place::any)) {
      }
    auto entry = std::make_shared<AdmissionEntry>();
    entry->peer = PeerAddress::v4(127, 0, 0, c.from);
    entry->since = now_ - c.waited;
    admission.enter(entry);
    const auto attempt = admission.try_place(entry, c.kind, false, now_);
    EXPECT_EQ(attempt.place, c.expected) << c.what;
    EXPECT_EQ(attempt.owner_unread, c.from == kUntold) << c.what;
    EXPECT_EQ(attempt.proven, c.from == kUntold && names_secret(c.kind)) << c.what;
    EXPECT_EQ(attempt.awaits_owner, c.from == kUntold && c.waited < kOwnerWait && !names_secret(c.kind)) << c.what;
  }
  // Of another user's share: a quarter of the places of anyone's.
  Admission admission(100, sockets_);
  std::size_t theirs = 0;
  while (admission.take_first(PeerOwner::other, RequestKind::plain) == Place::other_user) ++theirs;
  EXPECT_EQ(theirs, kOtherUserPlaces);
  EXPECT_EQ(admission.serving(Place::any), kOtherUserPlaces);
}

// A request read whole takes a free place of anyone's before its owner is
// read; a place given back goes to the one that has waited longest and may
// hold it, another user's within its share.
TEST_F(AdmissionRules, AWholeRequestAndAPlaceGivenBack) {
  auto whole = connect(kUntold);
  EXPECT_EQ(admission_.try_place(whole, RequestKind::plain, true, now_).place, Place::any);
  EXPECT_EQ(sockets_.reads, 0) << "no owner read";

  hold_every_place_of_anyones();
  auto theirs = waiting(kTheirs);
  auto ours = waiting(kOurs);
  admission_.give_back(Place::any);
  EXPECT_EQ(admission_.claim_grant(*theirs), Place::other_user) << "the longest waiting, within its share";
  EXPECT_EQ(sockets_.woken, std::vector<const AdmissionEntry*>{theirs.get()});
  admission_.give_back(Place::other_user);
  EXPECT_EQ(admission_.claim_grant(*ours), Place::any) << "another user's place, passed to ours as one of anyone's";
  EXPECT_EQ(admission_.serving(Place::other_user), 0u);
}

// Past the waiting limit, which request is closed unanswered for a newcomer
// of ours, and another user's newcomer set aside instead.
TEST_F(AdmissionRules, WhoIsClosedPastTheWaitingLimit) {
  struct Case {
    const char* what;
    std::vector<std::string> held;  // oldest first: "ours slow", "theirs whole", ...
    unsigned char newcomer;
    std::string closed;  // the index in `held`, or "none"
    bool newcomer_aside;
    std::string filler = "ours whole";  // what fills the waiting places after them
  };
  const Case cases[] = {
      {"another user's first", {"ours slow", "theirs whole", "ours whole"}, kOurs, "1", false},
      {"one still to be read as theirs", {"ours slow", "untold whole", "ours whole"}, kOurs, "1", false},
      {"else the oldest slow", {"ours whole", "ours slow", "ours slow"}, kOurs, "1", false},
      {"else the longest reading", {"ours reading", "ours whole", "ours reading"}, kOurs, "0", false},
      {"else the oldest of neither", {"ours trusted", "ours whole", "ours whole"}, kOurs, "1", false},
      {"else the oldest", {"ours trusted", "ours trusted"}, kOurs, "0", false, "ours trusted"},
      {"theirs is set aside", {"ours slow", "theirs whole", "ours whole"}, kTheirs, "none", true},
      {"untold is set aside", {"theirs slow", "ours whole", "ours whole"}, kUntold, "none", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sockets sockets;
    Admission admission(1000, sockets);
    while (admission.take(Place::any)) {
    }
    std::vector<std::shared_ptr<AdmissionEntry>> held;
    const auto make = [&](const std::string& how) {
      const unsigned char from = how.starts_with("ours") ? kOurs : how.starts_with("theirs") ? kTheirs : kUntold;
      auto entry = std::make_shared<AdmissionEntry>();
      entry->peer = PeerAddress::v4(127, 0, 0, from);
      entry->since = now_ - 2s;
      admission.enter(entry);
      admission.heard(*entry);
      if (how.ends_with("slow")) {
        admission.join_unplaced(entry);
      } else if (how.ends_with("reading")) {
        admission.owner_of(entry);
        admission.reading_body(entry, true);
      } else {
        admission.headers_in(*entry, how.ends_with("trusted"));
        const auto attempt = admission.try_place(entry, RequestKind::plain, false, now_);
        EXPECT_EQ(attempt.place, Place::none) << how;
        admission.wait(entry, attempt);
      }
      return entry;
    };
    for (const std::string& how : c.held) held.push_back(make(how));
    // Ours fill the waiting places up to the limit.
    const auto readers = static_cast<std::size_t>(
        std::ranges::count_if(c.held, [](const std::string& h) { return h.ends_with("reading"); }));
    for (std::size_t i = c.held.size() - readers; i < kMaxUnplaced; ++i) make(c.filler);
    EXPECT_TRUE(sockets.closed.empty());
    auto newcomer = std::make_shared<AdmissionEntry>();
    newcomer->peer = PeerAddress::v4(127, 0, 0, c.newcomer);
    newcomer->since = now_ - 2s;
    admission.enter(newcomer);
    admission.heard(*newcomer);
    admission.headers_in(*newcomer, c.filler.ends_with("trusted"));
    admission.join_unplaced(newcomer);
    std::string closed = "none";
    for (std::size_t i = 0; i < held.size(); ++i)
      if (std::ranges::count(sockets.closed, held[i].get())) closed = std::to_string(i);
    EXPECT_EQ(closed, c.closed);
    EXPECT_EQ(sockets.closed.size(), c.closed == "none" ? 0u : 1u);
    EXPECT_EQ(newcomer->aside.load(), c.newcomer_aside);
  }
}

// At the socket cap: another user's newcomer, and one off the loopback, is
// refused at its accept, and one still to be read is held; one of ours
// enters and closes another user's silent connection (one still to be read
// counts as theirs), else a set-aside request, else another user's waiting
// one, else a silent one; never one of ours that waits.
TEST_F(AdmissionRules, WhoIsRefusedAndWhoIsClosedAtTheSocketCap) {
  struct Arrival {
    PeerAddress peer;
    Verdict verdict;
  };
  const Arrival below{PeerAddress::v4(127, 0, 0, kUntold), Verdict::enter};
  for (int i = 0; i < 6; ++i) connect(kOurs, PeerOwner::own);
  const Arrival arrivals[] = {{PeerAddress::v4(127, 0, 0, kOurs), Verdict::enter},
                              {PeerAddress::v4(127, 0, 0, kTheirs), Verdict::hold},
                              {PeerAddress::v4(127, 0, 0, kUntold), Verdict::hold},
                              {PeerAddress::v4(10, 0, 0, 1), Verdict::refuse}};
  for (const auto& a : arrivals) {
    Newcomer newcomer{-1, a.peer, now_};
    std::optional<Admission::Released> displaced;
    EXPECT_EQ(admission_.at_accept(newcomer, displaced), a.verdict) << int(a.peer.bytes[0]) << "." << int(a.peer.bytes[3]);
    EXPECT_FALSE(displaced);
  }
  Sockets sockets;
  Admission roomy(7, sockets);
  Newcomer newcomer{-1, below.peer, now_};
  std::optional<Admission::Released> displaced;
  EXPECT_EQ(roomy.at_accept(newcomer, displaced), below.verdict) << "below the cap";
  EXPECT_EQ(sockets.reads, 0) << "no owner read below the cap";

  struct Case {
    const char* what;
    std::vector<std::string> held;  // oldest first; "aside" comes last, once the waiting places are full
    std::string closed;
  };
  const Case cases[] = {
      {"their silent one", {"ours silent", "ours whole", "theirs whole", "theirs silent", "ours silent", "aside"}, "3"},
      {"an untold silent one", {"ours silent", "untold silent", "ours whole", "ours whole", "ours whole"}, "1"},
      {"a set-aside one", {"ours silent", "theirs whole", "ours whole", "ours silent", "ours whole", "aside"}, "5"},
      {"their waiting one", {"ours silent", "ours whole", "theirs whole", "ours whole", "theirs whole"}, "2"},
      {"else a silent one", {"ours whole", "ours silent", "ours whole", "ours whole", "ours silent"}, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sockets sockets;
    // Ours fill the waiting places, so that a request of theirs joining last
    // is set aside, and the connections fill the cap.
    const auto wholes = static_cast<std::size_t>(
        std::ranges::count_if(c.held, [](const std::string& h) { return h.ends_with("whole"); }));
    Admission admission(kMaxUnplaced - wholes + c.held.size(), sockets);
    while (admission.take(Place::any)) {
    }
    const auto make = [&](const std::string& how) {
      const unsigned char from = how.starts_with("ours") ? kOurs : how.starts_with("untold") ? kUntold : kTheirs;
      auto entry = std::make_shared<AdmissionEntry>();
      entry->peer = PeerAddress::v4(127, 0, 0, from);
      entry->since = now_ - 2s;
      entry->owner = from == kOurs ? PeerOwner::own : from == kTheirs ? PeerOwner::other : PeerOwner::unread;
      admission.enter(entry);
      if (!how.ends_with("silent")) {
        admission.heard(*entry);
        admission.headers_in(*entry, false);
        admission.join_unplaced(entry);
      }
      return entry;
    };
    for (std::size_t i = wholes; i < kMaxUnplaced; ++i) make("ours whole");
    std::vector<std::shared_ptr<AdmissionEntry>> held;
    for (const std::string& how : c.held) held.push_back(make(how));
    EXPECT_EQ(held.back()->aside.load(), c.held.back() == "aside");
    EXPECT_TRUE(sockets.closed.empty());
    make("ours silent");  // one past the cap
    std::string closed = "none";
    for (std::size_t i = 0; i < held.size(); ++i)
      if (std::ranges::count(sockets.closed, held[i].get())) closed = std::to_string(i);
    EXPECT_EQ(closed, c.closed);
    EXPECT_EQ(sockets.closed.size(), 1u);
  }
}

// Newcomers let in and still to enter have their places below the cap
// already: one taken from the kernel's queue meanwhile meets the cap when
// they fill what is left, and is held, refused or let in as there.
TEST_F(AdmissionRules, ThoseLetInAndStillToEnterCountTowardTheCap) {
  Sockets sockets;
  Admission admission(4, sockets);
  for (int i = 0; i < 2; ++i) {
    auto entry = std::make_shared<AdmissionEntry>();
    entry->peer = PeerAddress::v4(127, 0, 0, kOurs);
    entry->owner = PeerOwner::own;
    admission.enter(entry);
  }
  struct Case {
    std::size_t promised;
    unsigned char from;
    Verdict verdict;
  };
  const Case cases[] = {{0, kTheirs, Verdict::enter}, {1, kUntold, Verdict::enter}, {2, kTheirs, Verdict::hold},
                        {2, kUntold, Verdict::hold},  {3, kOurs, Verdict::enter},   {2, 0, Verdict::refuse}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.promised << " promised, from " << int(c.from));
    EXPECT_EQ(admission.at_cap(c.promised), c.promised >= 2);
    Newcomer newcomer{-1, c.from == 0 ? PeerAddress::v4(10, 0, 0, 1) : PeerAddress::v4(127, 0, 0, c.from), now_};
    std::optional<Admission::Released> displaced;
    EXPECT_EQ(admission.at_accept(newcomer, displaced, c.promised), c.verdict);
    EXPECT_FALSE(displaced);
  }
  EXPECT_TRUE(admission.holding());
}

// A request whose owner is still to be read waits for it outside the
// waiting places, 64 at most: past them it joins them as another user's
// would and the owners are hurried; after a reading only those it told
// are woken.
TEST_F(AdmissionRules, OnesStillToBeReadWaitForTheirOwnerOutsideTheWaitingPlaces) {
  Admission admission(1000, sockets_);
  std::vector<std::shared_ptr<AdmissionEntry>> untold;
  for (std::size_t i = 0; i <= kMaxUnplaced; ++i) {
    auto entry = std::make_shared<AdmissionEntry>();
    entry->peer = PeerAddress::v4(127, 0, 0, kUntold);
    entry->peer.port = static_cast<std::uint16_t>(1000 + i);
    entry->since = now_;
    admission.enter(entry);
    admission.heard(*entry);
    admission.headers_in(*entry, false);
    const auto attempt = admission.try_place(entry, RequestKind::plain, false, now_);
    EXPECT_TRUE(attempt.awaits_owner);
    admission.wait(entry, attempt);
    untold.push_back(entry);
  }
  EXPECT_EQ(sockets_.hurried, 1);
  EXPECT_TRUE(std::ranges::all_of(untold | std::views::take(kMaxUnplaced), [](auto& e) { return !e->unplaced; }));
  EXPECT_TRUE(untold.back()->unplaced.has_value()) << "past them, among the waiting";
  EXPECT_TRUE(untold.back()->other.has_value()) << "as another user's";
  untold.back()->waiting = true;
  untold.front()->waiting = true;
  untold[1]->waiting = true;
  admission.wake_unread();
  EXPECT_TRUE(sockets_.woken.empty()) << "none told";
  sockets_.told[untold.front()->peer.port] = PeerOwner::own;
  admission.wake_unread();
  EXPECT_EQ(sockets_.woken, std::vector<const AdmissionEntry*>{untold.front().get()});
  EXPECT_EQ(untold.front()->owner, PeerOwner::own);
}

// A newcomer still to be read at the socket cap is held, the owners
// hurried, until a reading tells it ours (it enters, to take another user's
// place) or another user's (it waits on with theirs, unread, and never
// enters), room comes below the cap (it enters), or its deadline passes
// without either (refused); a reading begun before it tells nothing, and a
// second without one changes nothing.
TEST_F(AdmissionRules, ANewcomerStillToBeReadIsHeldAtTheSocketCapUntilItIsTold) {
  struct Case {
    const char* what;
    std::optional<PeerOwner> told;  // by a reading since it was held
    bool room, past_second;
    Verdict expected;
  };
  const Case cases[] = {
      {"told ours", PeerOwner::own, false, false, Verdict::enter},
      {"told another user's", PeerOwner::other, false, false, Verdict::hold},
      {"told another user's, with room", PeerOwner::other, true, false, Verdict::hold},
      {"not told by a reading begun before it", PeerOwner::unread, false, false, Verdict::hold},
      {"no reading", std::nullopt, false, false, Verdict::hold},
      {"room below the cap", std::nullopt, true, false, Verdict::enter},
      {"past its second", std::nullopt, false, true, Verdict::hold},
      {"past its deadline", std::nullopt, false, false, Verdict::refuse},
      {"told ours past its second", PeerOwner::own, false, true, Verdict::enter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sockets sockets;
    Admission admission(2, sockets);
    std::vector<AdmissionEntry::List::iterator> at;
    for (int i = 0; i < 2; ++i) {
      auto entry = std::make_shared<AdmissionEntry>();
      entry->peer = PeerAddress::v4(127, 0, 0, kOurs);
      entry->owner = PeerOwner::own;
      at.push_back(admission.enter(entry));
    }
    PeerAddress peer = PeerAddress::v4(127, 0, 0, kUntold);
    peer.port = 40000;
    Newcomer newcomer{7, peer, now_};
    std::optional<Admission::Released> displaced;
    ASSERT_EQ(admission.at_accept(newcomer, displaced), Verdict::hold);
    EXPECT_FALSE(displaced);
    EXPECT_EQ(sockets.hurried, 1);
    EXPECT_EQ(admission.next_held_expiry(), now_ + kRequestDeadline);
    if (c.told) sockets.told[peer.port] = *c.told;
    if (c.room) admission.leave(at.front());
    const bool past_deadline = std::string_view(c.what) == "past its deadline";
    const auto when = past_deadline ? now_ + kRequestDeadline : c.past_second ? now_ + kOwnerWait : now_;
    const auto released = admission.release_held(when, c.told.has_value());
    if (c.expected == Verdict::hold) {
      EXPECT_TRUE(released.empty());
      EXPECT_TRUE(admission.holding());
      continue;
    }
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].verdict, c.expected);
    EXPECT_EQ(released[0].newcomer.socket, 7);
    EXPECT_FALSE(admission.holding());
  }

  // As many as the cap (here 2) are held at most; the next one is held in
  // the place of the oldest, which goes (it counts as another user's the
  // longest). Released, the oldest first; with room, in the order they came.
  Sockets sockets;
  Admission admission(2, sockets);
  std::vector<AdmissionEntry::List::iterator> at;
  for (int i = 0; i < 2; ++i) {
    auto entry = std::make_shared<AdmissionEntry>();
    entry->peer = PeerAddress::v4(127, 0, 0, kOurs);
    entry->owner = PeerOwner::own;
    at.push_back(admission.enter(entry));
  }
  for (int socket = 1; socket <= 4; ++socket) {
    Newcomer newcomer{socket, PeerAddress::v4(127, 0, 0, kUntold), now_ + std::chrono::milliseconds(socket)};
    newcomer.peer.port = static_cast<std::uint16_t>(socket);
    std::optional<Admission::Released> displaced;
    EXPECT_EQ(admission.at_accept(newcomer, displaced), Verdict::hold) << socket;
    EXPECT_EQ(displaced ? displaced->newcomer.socket : 0, socket <= 2 ? 0 : socket - 2) << socket;
    if (displaced) {
      EXPECT_EQ(displaced->verdict, Verdict::refuse) << "nothing to show: refused";
    }
  }
  sockets.told = {{4, PeerOwner::other}};
  EXPECT_TRUE(admission.release_held(now_, true).empty()) << "told another user's: it waits with theirs";
  EXPECT_TRUE(admission.release_held(now_ + 3s, false).empty()) << "untold, with no room: it stays";
  admission.leave(at.front());
  EXPECT_EQ(sockets.rooms, 1) << "the accept loop looks again";
  auto released = admission.release_held(now_, false);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].newcomer.socket, 3);
  EXPECT_EQ(released[0].verdict, Verdict::enter);
  const auto rest = admission.forget_held();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest.front().socket, 4) << "theirs, never let in";
}

// At the socket cap another user's newcomers wait unread in the room the
// held ones leave, until their deadline: reset at once, each would be
// opened again at once. The oldest of theirs makes way for a newer one of
// theirs (their program has closed it and opened it anew, as a rule) and
// for one still to be read; with the room all held by those still to be
// read, theirs is refused at once. One a reading tells another user's
// waits on with theirs; none of theirs enters when room comes.
TEST_F(AdmissionRules, AnotherUsersNewcomersWaitUnreadAtTheCapTheOldestMakingWay) {
  Sockets sockets;
  Admission admission(2, sockets);
  std::vector<AdmissionEntry::List::iterator> at;
  for (int i = 0; i < 2; ++i) {
    auto entry = std::make_shared<AdmissionEntry>();
    entry->peer = PeerAddress::v4(127, 0, 0, kOurs);
    entry->owner = PeerOwner::own;
    at.push_back(admission.enter(entry));
  }
  struct Arrival {
    unsigned char from;
    Verdict verdict;
    int displaced;  // the socket that makes way (always refused), 0: none
  };
  const Arrival arrivals[] = {
      {kTheirs, Verdict::hold, 0},  {kTheirs, Verdict::hold, 0},   {kTheirs, Verdict::hold, 1},
      {kUntold, Verdict::hold, 2},  {kUntold, Verdict::hold, 3},   {kUntold, Verdict::hold, 4},
      {kTheirs, Verdict::refuse, 0},
  };
  int socket = 0;
  for (const auto& a : arrivals) {
    ++socket;
    Newcomer newcomer{socket, PeerAddress::v4(127, 0, 0, a.from), now_ + std::chrono::milliseconds(socket)};
    newcomer.peer.port = static_cast<std::uint16_t>(socket);
    std::optional<Admission::Released> displaced;
    EXPECT_EQ(admission.at_accept(newcomer, displaced), a.verdict) << socket;
    EXPECT_EQ(displaced ? displaced->newcomer.socket : 0, a.displaced) << socket;
    if (displaced) {
      EXPECT_EQ(displaced->verdict, Verdict::refuse) << socket;
    }
  }
  // Held: 5 and 6, still to be read. A reading tells 5 another user's: it
  // waits on with theirs, and room lets in 6 alone.
  sockets.told[5] = PeerOwner::other;
  EXPECT_TRUE(admission.release_held(now_ + 10ms, true).empty());
  EXPECT_TRUE(admission.holding());
  admission.leave(at.front());
  admission.leave(at.back());
  auto released = admission.release_held(now_ + 10ms, false);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].newcomer.socket, 6);
  EXPECT_EQ(released[0].verdict, Verdict::enter);
  EXPECT_EQ(admission.next_held_expiry(), now_ + 5ms + kRequestDeadline);
  released = admission.release_held(now_ + 5ms + kRequestDeadline, false);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].newcomer.socket, 5);
  EXPECT_EQ(released[0].verdict, Verdict::refuse) << "at its deadline";
  EXPECT_FALSE(admission.holding());

  // Those accepted together go kLetGoAtOnce at a time past their deadline:
  // their program would open them again all at once.
  Sockets many_sockets;
  Admission many(2 * kLetGoAtOnce, many_sockets);
  for (std::size_t i = 0; i < 2 * kLetGoAtOnce; ++i) {
    auto entry = std::make_shared<AdmissionEntry>();
    entry->peer = PeerAddress::v4(127, 0, 0, kOurs);
    entry->owner = PeerOwner::own;
    many.enter(entry);
  }
  for (std::size_t i = 0; i < kLetGoAtOnce + 10; ++i) {
    Newcomer newcomer{static_cast<int>(i), PeerAddress::v4(127, 0, 0, kTheirs), now_};
    std::optional<Admission::Released> displaced;
    ASSERT_EQ(many.at_accept(newcomer, displaced), Verdict::hold);
  }
  EXPECT_EQ(many.release_held(now_ + kRequestDeadline, false).size(), kLetGoAtOnce);
  EXPECT_EQ(many.release_held(now_ + kRequestDeadline, false).size(), 10u);
}

// At the socket cap a newcomer whose owner is still to be read enters at
// once when its first bytes name the live session or an AI window's token
// (no other user knows them); any other is held by what they show, a hello
// or a handshake that came whole before the rest. Past as many as may be
// held, the oldest of those that show least makes way (or the newcomer,
// when it shows less than all of them): one that shows nothing is refused,
// a whole hello or handshake is answered as it is, never reset; so is one
// held to its deadline. As room comes, the whole ones go in first, the
// oldest first.
TEST_F(AdmissionRules, HeldNewcomersWaitByWhatTheirFirstBytesShow) {
  Sockets sockets;
  Admission admission(4, sockets);
  std::vector<AdmissionEntry::List::iterator> at;
  for (int i = 0; i < 4; ++i) {
    auto entry = std::make_shared<AdmissionEntry>();
    entry->peer = PeerAddress::v4(127, 0, 0, kOurs);
    entry->owner = PeerOwner::own;
    at.push_back(admission.enter(entry));
  }
  struct Arrival {
    RequestKind kind;
    Verdict verdict;
    int displaced;  // the socket that makes way for it, 0: none
    Verdict displaced_verdict = Verdict::refuse;
  };
  // Sockets 1 to 11, in the order they come; four are held at most.
  const Arrival arrivals[] = {
      {RequestKind::plain, Verdict::hold, 0},
      {RequestKind::session, Verdict::enter, 0},
      {RequestKind::plain, Verdict::hold, 0},
      {RequestKind::pairing, Verdict::hold, 0},
      {RequestKind::pairing, Verdict::hold, 0},
      {RequestKind::mcp, Verdict::enter, 0},
      {RequestKind::pairing, Verdict::hold, 1},
      {RequestKind::plain, Verdict::hold, 3},
      {RequestKind::pairing, Verdict::hold, 8},
      {RequestKind::plain, Verdict::refuse, 0},
      {RequestKind::pairing, Verdict::hold, 4, Verdict::answer},
  };
  int socket = 0;
  for (const auto& a : arrivals) {
    ++socket;
    Newcomer newcomer{socket, PeerAddress::v4(127, 0, 0, kUntold), now_ + std::chrono::milliseconds(socket)};
    newcomer.peer.port = static_cast<std::uint16_t>(socket);
    newcomer.kind = a.kind;
    std::optional<Admission::Released> displaced;
    EXPECT_EQ(admission.at_accept(newcomer, displaced), a.verdict) << socket;
    EXPECT_EQ(displaced ? displaced->newcomer.socket : 0, a.displaced) << socket;
    if (displaced) {
      EXPECT_EQ(displaced->verdict, a.displaced_verdict) << socket;
    }
  }
  // Room for two: the oldest whole ones.
  for (int i = 0; i < 2; ++i) admission.leave(at[static_cast<std::size_t>(i)]);
  std::vector<int> entered;
  for (const auto& r : admission.release_held(now_ + 20ms, false)) {
    EXPECT_EQ(r.verdict, Verdict::enter) << r.newcomer.socket;
    entered.push_back(r.newcomer.socket);
  }
  EXPECT_EQ(entered, (std::vector<int>{5, 7}));
  // The rest, at their deadline, answered as they are.
  std::vector<int> answered;
  for (const auto& r : admission.release_held(now_ + 20ms + kRequestDeadline, false)) {
    EXPECT_EQ(r.verdict, Verdict::answer) << r.newcomer.socket;
    answered.push_back(r.newcomer.socket);
  }
  EXPECT_EQ(answered, (std::vector<int>{9, 11}));
  EXPECT_TRUE(admission.forget_held().empty());
}

// One that named a secret while its owner was still to be read is taken
// for ours: the cap closes it no sooner than ours, and a reading that then
// tells it another user's says so (its session is ended by the listener).
TEST_F(AdmissionRules, OneTakenForOursByItsSecretIsToldAnotherUsersLater) {
  Sockets sockets;
  Admission admission(2, sockets);
  auto ours = std::make_shared<AdmissionEntry>();
  ours->peer = PeerAddress::v4(127, 0, 0, kOurs);
  ours->owner = PeerOwner::own;
  admission.enter(ours);
  auto proven = std::make_shared<AdmissionEntry>();
  proven->peer = PeerAddress::v4(127, 0, 0, kUntold);
  proven->peer.port = 5000;
  proven->since = now_;
  admission.enter(proven);
  admission.heard(*proven);
  admission.headers_in(*proven, true);
  while (admission.take(Place::any)) {
  }
  const auto attempt = admission.try_place(proven, RequestKind::session, true, now_);
  EXPECT_EQ(attempt.place, Place::session);
  EXPECT_TRUE(proven->proven);
  auto untold = std::make_shared<AdmissionEntry>();
  untold->peer = PeerAddress::v4(127, 0, 0, kUntold);
  untold->since = now_;
  admission.enter(untold);  // one past the cap, still to be read: it closes itself, not the proven one
  EXPECT_EQ(sockets.closed, std::vector<const AdmissionEntry*>{untold.get()});
  EXPECT_TRUE(sockets.mismatched.empty());
  sockets.told[5000] = PeerOwner::other;
  EXPECT_EQ(admission.owner_of(proven), PeerOwner::other);
  EXPECT_EQ(sockets.mismatched, std::vector<const AdmissionEntry*>{proven.get()});
}

// Refusing may take its share of a core (within a third of one) while the
// kernel's queue holds few: a burst of kBurst goes at once, and a flood
// that would take more is paused until its credit is back, so that over a
// second it takes its share and the burst; past a few queued it goes on.
TEST_F(AdmissionRules, RefusalsTakeAThirdOfACoreAndABurst) {
  RefusalBudget budget;
  Clock::time_point now = now_;
  const auto turn = std::chrono::microseconds(500);
  std::chrono::nanoseconds spent{};
  while (budget.pause(now) == std::chrono::nanoseconds::zero() && spent < 1s) {
    budget.charge(turn, now);
    spent += turn;
  }
  EXPECT_EQ(spent, RefusalBudget::kBurst + turn) << "at once, the burst and no more";
  // Each turn waits as long as the budget asks, then works.
  const Clock::time_point end = now_ + 1s;
  const auto share = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::nanoseconds(1s) * RefusalBudget::kShare);
  spent = {};
  while (now < end) {
    now += budget.pause(now);
    now += turn;
    budget.charge(turn, now);
    spent += turn;
  }
  EXPECT_LE(spent, share + RefusalBudget::kBurst);
  EXPECT_GE(spent, share - RefusalBudget::kBurst) << "and not much less";
  // Spent, it waits until kResume is earned back, not for a turn's worth.
  budget.charge(RefusalBudget::kBurst, now);
  EXPECT_GE(budget.pause(now), RefusalBudget::kResume * 3);

  // Once kQueuedAhead wait in the kernel's queue it refuses on, however far
  // past its budget: a newcomer of ours waits behind them, and a queue that
  // fills drops it.
  RefusalBudget spent_far;
  spent_far.charge(10 * RefusalBudget::kBurst, now_);
  EXPECT_GT(spent_far.pause(now_, RefusalBudget::kQueuedAhead - 1), std::chrono::nanoseconds::zero());
  EXPECT_EQ(spent_far.pause(now_, RefusalBudget::kQueuedAhead), std::chrono::nanoseconds::zero());
  // A smaller share, once the owners' readings have theirs, earns back slower.
  RefusalBudget smaller(RefusalBudget::kShare / 2);
  smaller.charge(RefusalBudget::kBurst + turn, now_);
  EXPECT_GE(smaller.pause(now_), (RefusalBudget::kResume + turn) * 6);
}

}  // namespace
}  // namespace zelvador::bridge
