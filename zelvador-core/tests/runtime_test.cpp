#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <future>
#include <thread>

#include "guarded.hpp"
#include "runtime/runtime.hpp"

namespace zelvador {
namespace {

using runtime::CancellationToken;
using namespace std::chrono_literals;

TEST(CancellationToken, CallbacksRunOnceAndRegistrationsUnregister) {
  CancellationToken token;
  int a = 0, b = 0;
  auto ra = token.on_cancel([&] { ++a; });
  { auto rb = token.on_cancel([&] { ++b; }); }
  token.cancel();
  token.cancel();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  int late = 0;
  auto rl = token.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(CancellationToken, ChildFollowsParentButNotTheOtherWay) {
  CancellationToken parent;
  auto child = parent.child();
  auto other = parent.child();
  other.cancel();
  EXPECT_FALSE(parent.is_cancelled());
  parent.cancel();
  EXPECT_TRUE(child.is_cancelled());
}

TEST(CancellationToken, WaitWakesOnCancel) {
  CancellationToken token;
  std::jthread t([&] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  EXPECT_TRUE(token.wait_for(10s));
  EXPECT_FALSE(CancellationToken().wait_for(1ms));
}

TEST(Guarded, ExceptionInsideTheLockPoisonsForGood) {
  Guarded<int> g(1);
  { **g.lock() += 1; }
  EXPECT_EQ(**g.lock(), 2);
  try {
    auto l = g.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(g.poisoned());
  EXPECT_FALSE(g.lock().has_value());
  EXPECT_EQ(*g.lock_ignoring_poison(), 2);
}

TEST(Guarded, TryLockNeverWaits) {
  Guarded<int> g(1);
  {
    auto free = g.try_lock();
    ASSERT_FALSE(free.busy);
    ASSERT_TRUE(free.lock.has_value());
    **free.lock = 5;
  }
  std::promise<void> held, done;
  std::jthread holder([&] {
    auto l = g.lock();
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  const auto busy = g.try_lock();
  EXPECT_TRUE(busy.busy);
  EXPECT_FALSE(busy.lock.has_value());
  done.set_value();
  holder.join();
  try {
    auto l = g.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  const auto poisoned = g.try_lock();
  EXPECT_FALSE(poisoned.busy);
  EXPECT_FALSE(poisoned.lock.has_value());
  EXPECT_EQ(*g.lock_ignoring_poison(), 5);
}

}  // namespace
}  // namespace zelvador
