// The listener's admission rules (see admission.hpp).
#include "bridge/admission.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zelvador::bridge {

RequestKind request_kind(RequestKind trusted, bool pairing_path, bool whole) {
  if (trusted != RequestKind::plain) return trusted;
  return whole && pairing_path ? RequestKind::pairing : RequestKind::plain;
}

// --- The socket cap.

namespace {
// Where a held newcomer waits for room: a hello or a handshake that came
// whole first, then the rest (one that names a secret is never held).
std::size_t held_rank(RequestKind kind) { return kind == RequestKind::pairing ? 0 : 1; }

// What becomes of a held newcomer that may be held no longer: a whole hello
// or handshake is answered as it is, so that another user's, held beside
// it, never have ours reset unanswered; the rest are refused.
Verdict let_go(const Newcomer& held) { return held.kind == RequestKind::pairing ? Verdict::answer : Verdict::refuse; }

// Counted with another user's for whatever the cap closes first.
bool counts_as_others(const AdmissionEntry& entry) { return entry.owner != PeerOwner::own && !entry.proven; }
}  // namespace

bool Admission::at_cap(std::size_t promised) const {
  std::lock_guard lock(mutex_);
  return all_.size() + promised >= socket_cap_;
}

Verdict Admission::at_accept(Newcomer& newcomer, std::optional<Released>& displaced, std::size_t promised) {
  std::lock_guard lock(mutex_);
  if (all_.size() + promised < socket_cap_) return Verdict::enter;
  if (!is_loopback_peer(newcomer.peer)) return Verdict::refuse;
  // One that names a secret needs no owner: the secret is the proof.
  if (newcomer.owner == PeerOwner::unread && !names_secret(newcomer.kind))
    newcomer.owner = sockets_.read_owner(newcomer.peer, newcomer.since);
  if (newcomer.owner == PeerOwner::own) return Verdict::enter;
  // Another user's waits unread, while there is room, until its deadline:
  // reset at once, it would be opened again at once.
  if (newcomer.owner == PeerOwner::other) {
    if (held_count_ + parked_.size() >= held_cap_) {
      if (parked_.empty()) return Verdict::refuse;
      // The oldest goes for it: one its program has closed and opened anew, as a rule.
      displaced = Released{parked_.front(), Verdict::refuse};
      parked_.pop_front();
    }
    parked_.push_back(newcomer);
    return Verdict::hold;
  }
  if (names_secret(newcomer.kind)) return Verdict::enter;
  const std::size_t rank = held_rank(newcomer.kind);
  // Another user's make room for those whose owner is still to be read.
  if (held_count_ + parked_.size() >= held_cap_ && !parked_.empty()) {
    displaced = Released{parked_.front(), Verdict::refuse};
    parked_.pop_front();
  }
  // Past as many as may be held, the oldest of those with least to show
  // goes, or the newcomer when it shows less than all of them.
  if (held_count_ >= held_cap_) {
    std::size_t lowest = held_.size();
    while (lowest > 0 && held_[lowest - 1].empty()) --lowest;
    if (lowest == 0 || rank >= lowest) return let_go(newcomer);
    auto& queue = held_[lowest - 1];
    displaced = Released{queue.front(), let_go(queue.front())};
    queue.pop_front();
    --held_count_;
  }
  held_[rank].push_back(newcomer);
  ++held_count_;
  sockets_.hurry();
  return Verdict::hold;
}

bool Admission::holding() const {
  std::lock_guard lock(mutex_);
  return held_count_ > 0 || !parked_.empty();
}

std::optional<Admission::Instant> Admission::next_held_expiry() const {
  std::lock_guard lock(mutex_);
  std::optional<Instant> first;
  for (const auto& queue : held_)
    if (!queue.empty() && (!first || queue.front().since < *first)) first = queue.front().since;
  if (!parked_.empty() && (!first || parked_.front().since < *first)) first = parked_.front().since;
  if (!first) return std::nullopt;
  return *first + kRequestDeadline;
}

std::vector<Admission::Released> Admission::release_held(Instant now, bool read) {
  std::lock_guard lock(mutex_);
  std::vector<Released> out;
  // Those accepted together would go together, and a program that opens
  // each again the moment it goes would fill the kernel's queue with them
  // at once: past their deadline they go kLetGoAtOnce a call.
  std::size_t to_let_go = kLetGoAtOnce;
  for (; to_let_go > 0 && !parked_.empty() && now >= parked_.front().since + kRequestDeadline; parked_.pop_front()) {
    out.push_back({parked_.front(), Verdict::refuse});
    --to_let_go;
  }
  std::vector<Newcomer> told_theirs;
  std::size_t room = socket_cap_ > all_.size() ? socket_cap_ - all_.size() : 0;
  for (auto& queue : held_) {
    for (auto at = queue.begin(); at != queue.end();) {
      Newcomer& held = *at;
      const bool expired = to_let_go > 0 && now >= held.since + kRequestDeadline;
      // Unread again, the rest are younger still: only room lets them in.
      if (!read && !expired) break;
      if (read) held.owner = sockets_.read_owner(held.peer, held.since);
      Verdict verdict = Verdict::hold;
      if (held.owner == PeerOwner::own) verdict = Verdict::enter;
      else if (held.owner == PeerOwner::other && !expired) {
        // Told another user's: it waits on unread with theirs.
        told_theirs.push_back(held);
        at = queue.erase(at);
        --held_count_;
        continue;
      } else if (held.owner == PeerOwner::other) verdict = Verdict::refuse;
      else if (expired) verdict = let_go(held);
      if (verdict == Verdict::hold) {
        ++at;
        continue;
      }
      if (verdict == Verdict::enter && room > 0) --room;
      if (verdict != Verdict::enter && expired) --to_let_go;
      out.push_back({held, verdict});
      at = queue.erase(at);
      --held_count_;
    }
  }
  // Among theirs by their accepts, so that the oldest goes first.
  if (!told_theirs.empty()) {
    const auto by_age = [](const Newcomer& a, const Newcomer& b) { return a.since < b.since; };
    std::ranges::sort(told_theirs, by_age);
    std::deque<Newcomer> merged;
    std::ranges::merge(parked_, told_theirs, std::back_inserter(merged), by_age);
    parked_.swap(merged);
  }
  // Room below the cap: those with most to show first, each the oldest first.
  for (auto& queue : held_)
    for (; room > 0 && !queue.empty(); --room) {
      out.push_back({queue.front(), Verdict::enter});
      queue.pop_front();
      --held_count_;
    }
  return out;
}

std::vector<Newcomer> Admission::forget_held() {
  std::lock_guard lock(mutex_);
  std::vector<Newcomer> out;
  for (auto& queue : held_) {
    out.insert(out.end(), queue.begin(), queue.end());
    queue.clear();
  }
  out.insert(out.end(), parked_.begin(), parked_.end());
  parked_.clear();
  held_count_ = 0;
  return out;
}

// --- The refusals' share of the listener's thread.

std::chrono::nanoseconds RefusalBudget::credit(Instant now) const {
  return std::min(kBurst, credit_ + std::chrono::duration_cast<std::chrono::nanoseconds>((now - at_) * share_));
}

// What refusing on past the budget took is not paid back: a pause to earn
// it back would keep a newcomer of ours waiting behind the few queued.
void RefusalBudget::charge(std::chrono::nanoseconds cpu, Instant now) {
  credit_ = std::max(credit(now) - cpu, -kResume);
  at_ = now;
}

// Spent, it waits until kResume is earned again: a pause per turn would
// cost a wake of the thread each, as much as the refusals it spaces out.
std::chrono::nanoseconds RefusalBudget::pause(Instant now, std::size_t queued) const {
  const auto left = credit(now);
  if (left >= std::chrono::nanoseconds::zero() || queued >= kQueuedAhead) return std::chrono::nanoseconds::zero();
  return std::chrono::duration_cast<std::chrono::nanoseconds>((kResume - left) / share_);
}

Admission::List::iterator Admission::enter(const EntryPtr& entry) {
  std::lock_guard lock(mutex_);
  if (entry->silent && counts_as_others(*entry)) ++silent_others_;
  all_.push_back(entry);
  if (all_.size() > socket_cap_) make_room_locked(entry.get());
  return std::prev(all_.end());
}

void Admission::leave(List::iterator at) {
  std::lock_guard lock(mutex_);
  Entry& entry = **at;
  if (entry.aside) --aside_count_;
  if (entry.judging) --judging_count_;
  heard_locked(entry);
  leave_unplaced_locked(entry);
  leave_reading_locked(entry);
  all_.erase(at);
  // Room below the cap for one held.
  if (held_count_ > 0) sockets_.room();
}

bool Admission::make_room() {
  std::lock_guard lock(mutex_);
  return make_room_locked(nullptr);
}

void Admission::close_locked(const EntryPtr& entry) {
  heard_locked(*entry);  // closed once
  sockets_.close(entry);
}

// For the `newcomer` (none: one the accept could not take): the newcomer
// itself when it is not known to be ours (the accept refuses those before
// they get here, as a rule); else a silent one not known to be ours, the
// oldest first; else another user's request set aside, then one waiting or
// reading its body, the oldest first; else the oldest silent one.
bool Admission::make_room_locked(Entry* newcomer) {
  if (newcomer && newcomer->owner == PeerOwner::unread && !newcomer->proven && is_loopback_peer(newcomer->peer)) {
    newcomer->owner = sockets_.read_owner(newcomer->peer, newcomer->since);
    if (newcomer->silent && newcomer->owner == PeerOwner::own) --silent_others_;
  }
  if (newcomer && counts_as_others(*newcomer)) {
    close_locked(all_.back());
    return true;
  }
  if (silent_others_ > 0)
    for (auto& entry : all_)
      if (entry->silent && counts_as_others(*entry)) {
        close_locked(entry);
        return true;
      }
  if (aside_count_ > 0)
    for (auto& entry : all_)
      if (entry->aside && !entry->evicted) {
        entry->evicted = true;  // closed once
        close_locked(entry);
        return true;
      }
  if (!others_.empty()) {
    const EntryPtr theirs = others_.front();  // outlives its list entry
    evict_locked(theirs);
    return true;
  }
  for (auto& entry : all_)
    if (entry->silent) {
      close_locked(entry);
      return true;
    }
  return false;
}

// --- Owners.

bool Admission::owner_known(const Entry& entry) {
  std::lock_guard lock(mutex_);
  return entry.owner != PeerOwner::unread;
}

PeerOwner Admission::owner_of(const EntryPtr& entry) {
  {
    std::lock_guard lock(mutex_);
    if (entry->owner != PeerOwner::unread) return entry->owner;
  }
  const PeerOwner read = sockets_.read_owner(entry->peer, entry->since);
  std::lock_guard lock(mutex_);
  if (entry->owner == PeerOwner::unread && read != PeerOwner::unread) learn_owner_locked(entry, read);
  return entry->owner;
}

// Told while it waited, it was counted with another user's already; told
// it is ours, it no longer is, and one set aside waits again.
void Admission::learn_owner_locked(const EntryPtr& entry, PeerOwner owner) {
  const bool counted = counts_as_others(*entry);
  entry->owner = owner;
  if (std::exchange(entry->judging, false)) --judging_count_;
  if (owner != PeerOwner::own) {
    if (entry->proven) sockets_.mismatch(entry);
    return;
  }
  if (entry->silent && counted) --silent_others_;
  if (entry->aside.exchange(false)) --aside_count_;
  if (entry->other) others_.erase(*std::exchange(entry->other, std::nullopt));
}

// Only those the reading told: one wake of each of thousands waiting, at
// each piece of a reading, would cost more than the reading.
void Admission::wake_unread() {
  std::lock_guard lock(mutex_);
  for (const auto& entry : all_) {
    if (!entry->waiting || entry->owner != PeerOwner::unread) continue;
    const PeerOwner read = sockets_.read_owner(entry->peer, entry->since);
    if (read == PeerOwner::unread) continue;
    learn_owner_locked(entry, read);
    sockets_.wake(entry);
  }
}

// --- Waiting for a place.

void Admission::heard(Entry& entry) {
  std::lock_guard lock(mutex_);
  heard_locked(entry);
}

void Admission::heard_locked(Entry& entry) {
  if (entry.silent && counts_as_others(entry)) --silent_others_;
  entry.silent = false;
}

void Admission::join_unplaced(const EntryPtr& entry) {
  owner_of(entry);
  std::lock_guard lock(mutex_);
  // One that waited for its owner past kOwnerWait waits now as another user's would.
  if (std::exchange(entry->judging, false)) --judging_count_;
  if (entry->unplaced || entry->evicted || entry->aside || entry->granted != Place::none) return;
  if (counts_as_others(*entry) && unplaced_.size() + unplaced_whole_.size() >= kMaxUnplaced) {
    entry->aside = true;
    ++aside_count_;
    return;
  }
  List& list = unplaced_list(*entry);
  list.push_back(entry);
  entry->unplaced = std::prev(list.end());
  join_others_locked(entry);
  if (unplaced_.size() + unplaced_whole_.size() <= kMaxUnplaced) return;
  EntryPtr evicted;
  if (!others_.empty()) evicted = others_.front();
  else if (!unplaced_.empty()) evicted = unplaced_.front();
  else if (!reading_.empty()) evicted = reading_.front();
  else if (const auto any = std::ranges::find_if(unplaced_whole_, [](const auto& e) { return !e->trusted; });
           any != unplaced_whole_.end())
    evicted = *any;
  else evicted = unplaced_whole_.front();
  evict_locked(evicted);
}

// Closes a request to make room: nothing is answered to it.
void Admission::evict_locked(const EntryPtr& evicted) {
  leave_unplaced_locked(*evicted);
  leave_reading_locked(*evicted);
  evicted->evicted = true;
  sockets_.close(evicted);
}

// Whether a request whose headers are in and whose owner is still to be
// read may wait for it outside the requests without a place; past them it
// joins them as another user's would, and the owners are hurried so that
// ours waits one reading. False once it is among them.
bool Admission::await_owner(Entry& entry) {
  {
    std::lock_guard lock(mutex_);
    if (entry.unplaced || entry.aside || entry.owner != PeerOwner::unread) return false;
    if (entry.judging) return true;
    if (judging_count_ < kMaxUnplaced) {
      entry.judging = true;
      ++judging_count_;
      return true;
    }
  }
  sockets_.hurry();
  return false;
}

void Admission::headers_in(Entry& entry, bool trusted) {
  std::lock_guard lock(mutex_);
  entry.trusted = trusted;
  if (entry.head_whole) return;
  entry.head_whole = true;
  if (entry.unplaced) unplaced_whole_.splice(unplaced_whole_.end(), unplaced_, *entry.unplaced);
}

Admission::Attempt Admission::try_place(const EntryPtr& entry, RequestKind kind, bool whole, Instant now) {
  Attempt attempt;
  if ((attempt.place = claim_grant(*entry)) != Place::none) return attempt;
  // Read whole, it holds a free place no longer than its answer takes.
  if (whole && !owner_known(*entry) && take(Place::any)) {
    attempt.place = Place::any;
    return attempt;
  }
  const PeerOwner owner = owner_of(entry);
  attempt.owner_unread = owner == PeerOwner::unread;
  PeerOwner placed_as = attempt.owner_unread && now - entry->since >= kOwnerWait ? PeerOwner::other : owner;
  // The secret is the proof: no other user knows it.
  if (attempt.owner_unread && names_secret(kind)) {
    placed_as = PeerOwner::own;
    attempt.proven = true;
    prove(*entry);
  }
  attempt.awaits_owner = placed_as == PeerOwner::unread;
  if (!attempt.awaits_owner && !entry->aside) attempt.place = take_first(placed_as, kind);
  return attempt;
}

void Admission::wait(const EntryPtr& entry, const Attempt& attempt) {
  if (!attempt.awaits_owner || !await_owner(*entry)) join_unplaced(entry);
}

void Admission::reading_body(const EntryPtr& entry, bool reading_on) {
  std::lock_guard lock(mutex_);
  if (!reading_on) {
    leave_reading_locked(*entry);
  } else if (!entry->reading && !entry->evicted) {
    reading_.push_back(entry);
    entry->reading = std::prev(reading_.end());
    join_others_locked(entry);
  }
}

bool Admission::closable_while_reading(Place place, bool trusted) {
  return (place == Place::any && !trusted) || place == Place::other_user;
}

void Admission::leave_reading_locked(Entry& entry) {
  if (entry.reading) reading_.erase(*std::exchange(entry.reading, std::nullopt));
  leave_others_locked(entry);
}

void Admission::join_others_locked(const EntryPtr& entry) {
  if (!counts_as_others(*entry) || entry->other) return;
  others_.push_back(entry);
  entry->other = std::prev(others_.end());
}

// Once it is neither unplaced nor reading.
void Admission::leave_others_locked(Entry& entry) {
  if (entry.other && !entry.unplaced && !entry.reading) others_.erase(*std::exchange(entry.other, std::nullopt));
}

void Admission::prove(Entry& entry) {
  std::lock_guard lock(mutex_);
  if (entry.proven || entry.owner != PeerOwner::unread) return;
  if (entry.silent) --silent_others_;
  entry.proven = true;
  if (entry.aside.exchange(false)) --aside_count_;
  if (entry.other) others_.erase(*std::exchange(entry.other, std::nullopt));
}

Place Admission::claim_grant(Entry& entry) {
  std::lock_guard lock(mutex_);
  return std::exchange(entry.granted, Place::none);
}

void Admission::leave_unplaced(Entry& entry) {
  std::lock_guard lock(mutex_);
  leave_unplaced_locked(entry);
}

void Admission::leave_unplaced_locked(Entry& entry) {
  if (entry.unplaced) unplaced_list(entry).erase(*std::exchange(entry.unplaced, std::nullopt));
  leave_others_locked(entry);
}

// --- Places.

bool Admission::take_one(Place kind) {
  auto& count = serving_[place_index(kind)];
  const std::size_t cap = kPlaceCounts[place_index(kind)].count;
  std::size_t n = count.load();
  while (n < cap && !count.compare_exchange_weak(n, n + 1)) {
  }
  return n < cap;
}

// A place of `kind`, and of the place it counts among.
bool Admission::take(Place kind) {
  if (!take_one(kind)) return false;
  const Place within = kPlaceCounts[place_index(kind)].within;
  if (within == Place::none || take_one(within)) return true;
  serving_[place_index(kind)].fetch_sub(1);
  return false;
}

void Admission::release(Place kind) {
  serving_[place_index(kind)].fetch_sub(1);
  if (const Place within = kPlaceCounts[place_index(kind)].within; within != Place::none)
    serving_[place_index(within)].fetch_sub(1);
}

Place Admission::take_first(PeerOwner owner, RequestKind kind) {
  for (const Place place : kAdmits[owner == PeerOwner::other][static_cast<std::size_t>(kind)])
    if (place != Place::none && take(place)) return place;
  return Place::none;
}

// Those that came since may not take it first, so the waiting are never
// more than the cap for long.
void Admission::give_back(Place place) {
  if (place == Place::none) return;
  if (place == Place::any || place == Place::other_user) {
    std::lock_guard lock(mutex_);
    for (const auto& waiting : unplaced_whole_) {
      const Place passed = counts_as_others(*waiting) ? Place::other_user : Place::any;
      if (passed == Place::other_user && place == Place::any && !take_one(Place::other_user)) continue;
      if (passed == Place::any && place == Place::other_user) serving_[place_index(Place::other_user)].fetch_sub(1);
      const auto next = waiting;  // outlives its list entry
      leave_unplaced_locked(*next);
      next->granted = passed;
      sockets_.wake(next);
      return;
    }
  }
  release(place);
}

}  // namespace zelvador::bridge
