// Cancellation that reaches every long job alike: HTTP streams, child
// processes and waits all watch one token, and callbacks run on cancel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zelvador::runtime {

class CancellationToken {
 public:
  // A fresh, not cancelled token. Copies share the same state.
  CancellationToken();

  void cancel() const;
  bool is_cancelled() const;

  // Runs `fn` when the token is cancelled (at once if it already is). The
  // returned registration removes the callback when destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration();

   private:
    friend class CancellationToken;
    struct State;
    std::shared_ptr<State> state_;
    std::size_t id_ = 0;
  };
  [[nodiscard]] Registration on_cancel(std::function<void()> fn) const;

  // Waits until cancelled or the time passes; true when cancelled.
  bool wait_for(std::chrono::milliseconds timeout) const;

  // A token cancelled when this one is, and also on its own.
  CancellationToken child() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    std::size_t next_id = 1;
    std::vector<std::pair<std::size_t, std::function<void()>>> callbacks;
    std::shared_ptr<void> keep_alive;  // a child's registration on its parent
  };
  explicit CancellationToken(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
  friend struct Registration::State;
};

}  // namespace zelvador::runtime
