#include "runtime/workers.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvador::runtime {

namespace {

constexpr unsigned kMostHelpers = 11;

struct Job {
  const std::function<void()>* work;
  unsigned wanted;
  unsigned joined = 0;
  unsigned running = 0;
  std::condition_variable done;
};

class Workers {
 public:
  explicit Workers(unsigned count) {
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { serve(); });
  }
  // The threads wait for the program's end: the object lives as long.
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void share(unsigned helpers, const std::function<void()>& work) {
    helpers = std::min<unsigned>(helpers, static_cast<unsigned>(threads_.size()));
    if (helpers == 0) {
      work();
      return;
    }
    Job job{&work, helpers};
    std::list<Job*>::iterator at;
    {
      const std::scoped_lock hold(mutex_);
      at = open_.insert(open_.end(), &job);
    }
    if (helpers == 1) wake_.notify_one();
    else wake_.notify_all();
    work();
    std::unique_lock hold(mutex_);
    // Closed: a thread that comes now finds nothing of it left.
    if (job.joined < job.wanted) open_.erase(at);
    job.done.wait(hold, [&] { return job.running == 0; });
  }

 private:
  void serve() {
    std::unique_lock hold(mutex_);
    for (;;) {
      wake_.wait(hold, [&] { return !open_.empty(); });
      Job& job = *open_.front();
      ++job.running;
      if (++job.joined == job.wanted) open_.pop_front();
      hold.unlock();
      (*job.work)();
      hold.lock();
      if (--job.running == 0) job.done.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<Job*> open_;  // the jobs that still take a thread, oldest first
  std::vector<std::thread> threads_;
};

}  // namespace

void share_work(unsigned helpers, const std::function<void()>& work) {
  static const pid_t owner = ::getpid();
  // Made once and never let go: its threads wait until the program ends.
  static Workers* const workers =
      new Workers(std::min(kMostHelpers, std::max(1u, std::thread::hardware_concurrency()) - 1));
  if (helpers == 0 || ::getpid() != owner) {
    work();
    return;
  }
  workers->share(helpers, work);
}

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace zelvador::runtime
