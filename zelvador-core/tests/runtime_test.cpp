#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <future>
#include <thread>
#include <vector>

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

// A job over many tasks, each taken from a shared count as the scans take
// theirs: every task runs once, and all have run when the call returns,
// however many threads help, with jobs inside jobs and several at once.
TEST(SharedWork, EveryTaskRunsOnceAndIsDoneWhenTheCallReturns) {
  struct Case {
    const char* name;
    unsigned helpers;
    std::size_t tasks;
    bool inner;     // each task starts a job of its own
    int callers;    // jobs started at once from as many threads
  };
  const std::vector<Case> cases = {
      {"no helper", 0, 100, false, 1},     {"one helper", 1, 100, false, 1},
      {"every helper", 11, 5000, false, 1}, {"more asked than there are", 64, 5000, false, 1},
      {"no task", 11, 0, false, 1},        {"jobs inside jobs", 11, 64, true, 1},
      {"several jobs at once", 11, 2000, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto job = [&] {
      std::vector<std::atomic<int>> ran(c.tasks);
      std::vector<std::atomic<int>> inner_ran(c.inner ? c.tasks * 16 : 0);
      std::atomic<std::size_t> next{0};
      runtime::share_work(c.helpers, [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < c.tasks;) {
          if (c.inner) {
            std::atomic<std::size_t> inner_next{0};
            runtime::share_work(c.helpers, [&] {
              for (std::size_t k; (k = inner_next.fetch_add(1)) < 16;) ++inner_ran[i * 16 + k];
            });
            for (std::size_t k = 0; k < 16; ++k) EXPECT_EQ(inner_ran[i * 16 + k].load(), 1);
          }
          ++ran[i];
        }
      });
      std::size_t once = 0;
      for (const auto& r : ran) once += r.load() == 1;
      EXPECT_EQ(once, c.tasks);
    };
    std::vector<std::jthread> callers;
    for (int k = 1; k < c.callers; ++k) callers.emplace_back(job);
    job();
  }
}

// Every waiting thread busy with a job that does not end yet: another job
// is done by its caller alone, which waits for no thread that has not begun.
TEST(SharedWork, ACallerWhoseHelpersAreAllBusyFinishesAlone) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> busy{0};
  std::jthread blocker([&] {
    runtime::share_work(64, [&] {
      ++busy;
      released.wait();
    });
  });
  // The blocking job holds its caller and each waiting thread there is.
  const int threads = static_cast<int>(std::min(11u, std::max(1u, std::thread::hardware_concurrency()) - 1)) + 1;
  while (busy.load() < threads) std::this_thread::yield();
  auto done = std::async(std::launch::async, [] {
    std::atomic<std::size_t> next{0};
    std::set<std::thread::id> on;
    std::mutex m;
    runtime::share_work(11, [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < 1000;) {
        const std::scoped_lock hold(m);
        on.insert(std::this_thread::get_id());
      }
    });
    return on;
  });
  const bool finished = done.wait_for(60s) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(finished) << "the job waited for a thread that was busy elsewhere";
  EXPECT_EQ(done.get().size(), 1u) << "a busy thread left its job for another";
  EXPECT_EQ(busy.load(), threads);
}

// A child that fork made has none of the waiting threads: its jobs run on
// the caller alone, and end.
TEST(SharedWork, InAForkedChildAJobRunsOnTheCallerAlone) {
  runtime::share_work(11, [] {});  // the threads are there in the parent
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto caller = std::this_thread::get_id();
    std::atomic<std::size_t> next{0};
    bool alone = true;
    runtime::share_work(11, [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < 1000;) alone = alone && std::this_thread::get_id() == caller;
    });
    ::_exit(alone && next.load() >= 1000 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A thread pinned to some processors (as taskset leaves a program) counts
// those, not the machine's.
TEST(SharedWork, UsableProcessorsAreTheOnesTheThreadMayRunOn) {
  std::size_t wanted = 0;
  std::thread([&] {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(runtime::usable_processors(), static_cast<unsigned>(CPU_COUNT(&all)));
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &all)) {
        CPU_SET(c, &one);
        break;
      }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    wanted = runtime::usable_processors();
  }).join();
  EXPECT_EQ(wanted, 1u);
}

}  // namespace
}  // namespace zelvador
