/*
 * Keeps one flag, its waiters and its callbacks in a state that all copies of a token share under
 * one mutex. Cancelling takes effect once: it sets the flag, wakes the waiters, then runs the
 * callbacks taken off the list. Registrations and child tokens hook into that list and remove
 * their entry when they go.
 */
#include "runtime/cancellation.hpp"

namespace zelvador::runtime {

struct CancellationToken::Registration::State {
  std::weak_ptr<CancellationToken::State> token;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  std::vector<std::pair<std::size_t, std::function<void()>>> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    callbacks.swap(state_->callbacks);
  }
  state_->cv.notify_all();
  // Outside the lock, so a callback may touch the token again.
  for (auto& [id, fn] : callbacks) fn();
}

bool CancellationToken::is_cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> fn) const {
  Registration reg;
  {
    std::unique_lock lock(state_->mutex);
    if (!state_->cancelled) {
      reg.id_ = state_->next_id++;
      state_->callbacks.emplace_back(reg.id_, std::move(fn));
      reg.state_ = std::make_shared<Registration::State>();
      reg.state_->token = state_;
      return reg;
    }
  }
  // Already cancelled: `fn` runs on the caller's thread with the lock released, and the
  // registration returned is empty, so its destructor does nothing.
  fn();
  return reg;
}

CancellationToken::Registration::~Registration() {
  if (!state_) return;
  if (auto token = state_->token.lock()) {
    std::lock_guard lock(token->mutex);
    std::erase_if(token->callbacks, [this](const auto& entry) { return entry.first == id_; });
  }
}

bool CancellationToken::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [this] { return state_->cancelled; });
}

CancellationToken CancellationToken::child() const {
  CancellationToken child;
  // The parent holds only a weak link, so a finished child is not kept alive.
  std::weak_ptr<State> weak = child.state_;
  auto reg = std::make_shared<Registration>(on_cancel([weak] {
    if (auto s = weak.lock()) CancellationToken(s).cancel();
  }));
  // The child's state owns its registration on the parent, so once the last copy of the child
  // goes, its callback leaves the parent's list.
  child.state_->keep_alive = std::move(reg);
  return child;
}

}  // namespace zelvador::runtime
