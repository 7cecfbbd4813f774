// Deterministic time and ids for tests: installed on construction, the real
// sources restored on destruction.
#pragma once

#include <chrono>
#include <string>

#include "util.hpp"

namespace zelvador::test {

// FixedClock's default start as the store writes it.
inline constexpr const char* kFixedNow = "2025-06-01T08:30:15.250Z";

class FixedClock {
 public:
  // Starts at the given RFC 3339 text's instant (default 2025-06-01T08:30:15.250Z).
  explicit FixedClock(std::chrono::system_clock::time_point start = default_start());
  ~FixedClock();
  void advance(std::chrono::milliseconds by);
  void set(std::chrono::system_clock::time_point t);
  std::chrono::system_clock::time_point now() const;
  static std::chrono::system_clock::time_point default_start();

 private:
  std::chrono::system_clock::time_point t_;
  util::ClockFn previous_;
};

// Ids "00000000-0000-4000-8000-000000000001", ...02, ... in order.
class SequentialIds {
 public:
  SequentialIds();
  ~SequentialIds();
  static std::string nth(unsigned n);

 private:
  unsigned next_ = 1;
  util::IdFn previous_;
};

}  // namespace zelvador::test
