// A value with the mutex that guards it. A holder that leaves by an
// exception marks it poisoned for good, so callers can answer as the
// system must after a crash inside a critical section.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace zelvador {

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class Lock {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }
    ~Lock() {
      if (std::uncaught_exceptions() > exceptions_) *poisoned_ = true;
    }
    Lock(Lock&&) = default;

   private:
    friend class Guarded;
    Lock(std::mutex& m, T* v, bool* p) : Lock(std::unique_lock<std::mutex>(m), v, p) {}
    Lock(std::unique_lock<std::mutex> l, T* v, bool* p)
        : lock_(std::move(l)), value_(v), poisoned_(p), exceptions_(std::uncaught_exceptions()) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
    bool* poisoned_;
    int exceptions_;
  };

  // The lock, or nothing when an earlier holder left by an exception.
  std::optional<Lock> lock() {
    Lock l(mutex_, &value_, &poisoned_);
    if (poisoned_) return std::nullopt;
    return std::optional<Lock>(std::move(l));
  }
  // The lock without waiting for it. `busy`: another holder has it now;
  // otherwise `lock` is the lock, or nothing when the mark is set.
  struct Attempt {
    bool busy = false;
    std::optional<Lock> lock;
  };
  Attempt try_lock() {
    std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) return {true, std::nullopt};
    Lock l(std::move(held), &value_, &poisoned_);
    if (poisoned_) return {};
    return {false, std::optional<Lock>(std::move(l))};
  }
  // The lock whatever the mark says (for the few locks that never poison).
  Lock lock_ignoring_poison() { return Lock(mutex_, &value_, &poisoned_); }
  bool poisoned() {
    std::lock_guard l(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  T value_;
  bool poisoned_ = false;
};

}  // namespace zelvador
