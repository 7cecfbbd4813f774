// Threads that wait for work the whole program shares: a job split over
// several threads costs a wake-up of each, not the start of a thread, and a
// thread that a busy machine leaves waiting for a processor holds no one up.
#pragma once

#include <functional>

namespace zelvador::runtime {

// Runs `work` on the calling thread and on up to `helpers` of the waiting
// threads at once (at most 11), and returns once each run of it that began
// has returned. `work` takes its share from what the job holds (a shared
// count, say) and returns when nothing is left: so a waiting thread that
// comes to the job only after the caller's own run has returned does not run
// it, and the caller never waits for a thread that has not begun. A job
// started inside another's work, or several at once, each go on this way.
// In a child process that fork made, `work` runs on the caller alone.
void share_work(unsigned helpers, const std::function<void()>& work);

// The processors the calling thread may run on (its affinity, as taskset
// or a container's cpuset leaves it), at least 1: a job split over more
// threads than that only has them wait for one another.
unsigned usable_processors();

}  // namespace zelvador::runtime
