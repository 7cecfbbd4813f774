#include "support/clock.hpp"

#include <fmt/format.h>

namespace zelvador::test {

using namespace std::chrono;

system_clock::time_point FixedClock::default_start() {
  // 2025-06-01T08:30:15.250Z
  return system_clock::time_point(milliseconds(1748766615250LL));
}

FixedClock::FixedClock(system_clock::time_point start) : t_(start) {
  previous_ = util::set_clock([this] { return t_; });
}
FixedClock::~FixedClock() { util::set_clock(std::move(previous_)); }
void FixedClock::advance(milliseconds by) { t_ += by; }
void FixedClock::set(system_clock::time_point t) { t_ = t; }
system_clock::time_point FixedClock::now() const { return t_; }

SequentialIds::SequentialIds() {
  previous_ = util::set_id_source([this] { return nth(next_++); });
}
SequentialIds::~SequentialIds() { util::set_id_source(std::move(previous_)); }
std::string SequentialIds::nth(unsigned n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

}  // namespace zelvador::test
