// The shell's async runtime: worker threads for command tasks and a
// separate pool for blocking work (file scans, child processes, sleeps).
#pragma once

#include <functional>
#include <memory>

#include "dispatcher.hpp"

namespace quorvane {

class Runtime {
 public:
  explicit Runtime(int workers = 4, int blocking = 4);
  ~Runtime();  // waits for the running tasks
  // Runs `fn` on a worker thread.
  void spawn(std::function<void()> fn);
  // Runs `fn` on the blocking pool.
  void spawn_blocking(std::function<void()> fn);
  // `spawn` as the dispatcher takes it.
  Spawn spawner();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane
