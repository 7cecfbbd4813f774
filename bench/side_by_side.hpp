// Ours beside a reference in one run: alternating rounds, so that a change
// in the machine's load falls on both alike, reported as the medians, the
// median of the rounds' ratios with its spread, and the machine's load.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

namespace zelvador::bench {

// The one-minute load average, as /proc tells it.
inline double load_average() {
  double one = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  return one;
}

// Processor time so far of this process's threads and its waited-for
// children, in milliseconds: on a loaded machine it shows the work done
// where the elapsed times show mostly the wait for a processor.
inline double cpu_ms() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    ::getrusage(who, &u);
    total += (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  }
  return total;
}

// While it lives, the calling thread, and every thread it starts, runs on
// one processor (the last it may use): each exchange between them then costs
// its work and its switches alone, with no wake-up of an idle processor.
class OnOneCpu {
 public:
  OnOneCpu() {
    CPU_ZERO(&before_);
    if (::sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    int last = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &before_)) last = c;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    placed_ = last >= 0 && ::sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OnOneCpu() {
    if (placed_) ::sched_setaffinity(0, sizeof before_, &before_);
  }
  OnOneCpu(const OnOneCpu&) = delete;
  OnOneCpu& operator=(const OnOneCpu&) = delete;
  bool placed() const { return placed_; }

 private:
  cpu_set_t before_;
  bool placed_ = false;
};

// While it lives, every thread of this process (those already waiting for
// work too) and every child it starts runs on the first `count` processors
// it may use, as `taskset` pins a program: both sides of a round then share
// those processors alone.
class OnCpus {
 public:
  explicit OnCpus(int count) {
    CPU_ZERO(&before_);
    if (count <= 0 || ::sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < count; ++c)
      if (CPU_ISSET(c, &before_)) {
        CPU_SET(c, &some);
        ++taken;
      }
    placed_ = each_thread(some);
  }
  ~OnCpus() {
    if (placed_) each_thread(before_);
  }
  OnCpus(const OnCpus&) = delete;
  OnCpus& operator=(const OnCpus&) = delete;
  bool placed() const { return placed_; }

 private:
  static bool each_thread(const cpu_set_t& set) {
    bool all = true;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec))
      all = ::sched_setaffinity(std::stoi(task.path().filename().string()), sizeof set, &set) == 0 && all;
    return !ec && all;
  }
  cpu_set_t before_;
  bool placed_ = false;
};

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[v.size() / 2];
}

// Milliseconds per call of `f`, over `calls` calls; with `cpu`, also the
// processor milliseconds per call.
template <class F>
double mean_ms(F& f, int calls, double* cpu = nullptr) {
  const double c0 = cpu != nullptr ? cpu_ms() : 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) f();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / calls;
  if (cpu != nullptr) *cpu = (cpu_ms() - c0) / calls;
  return ms;
}

// Runs `rounds` rounds of `calls` calls of each, the first to go alternating,
// and sets the counters ours_ms, ref_ms, ratio (median of the rounds' ours
// over ref), ratio_min, ratio_max, ours_cpu_ms, ref_cpu_ms (processor time
// per call), and load1 (the higher one-minute load average of its start and end).
template <class Ours, class Ref>
void side_by_side(benchmark::State& state, int rounds, int calls, Ours ours, Ref reference) {
  std::vector<double> a, b, r, ca, cb;
  const double load_before = load_average();
  for (auto _ : state) {
    ours();  // warm-up, untimed
    reference();
    for (int round = 0; round < rounds; ++round) {
      double x = 0, y = 0, cx = 0, cy = 0;
      if (round % 2 == 0) {
        x = mean_ms(ours, calls, &cx);
        y = mean_ms(reference, calls, &cy);
      } else {
        y = mean_ms(reference, calls, &cy);
        x = mean_ms(ours, calls, &cx);
      }
      a.push_back(x);
      b.push_back(y);
      ca.push_back(cx);
      cb.push_back(cy);
      r.push_back(y > 0 ? x / y : 0);
    }
  }
  state.counters["ours_ms"] = median(a);
  state.counters["ref_ms"] = median(b);
  state.counters["ratio"] = median(r);
  state.counters["ratio_min"] = *std::ranges::min_element(r);
  state.counters["ratio_max"] = *std::ranges::max_element(r);
  // Processor time: ours in this process; the reference's also in the
  // children it waited for (a reference that serves from another process
  // it did not wait for shows only its own side).
  state.counters["ours_cpu_ms"] = median(ca);
  state.counters["ref_cpu_ms"] = median(cb);
  state.counters["load1"] = std::max(load_before, load_average());
}

// As side_by_side, for calls that time themselves: each of `ours` and
// `reference` returns the milliseconds of its timed part, so that what must
// be set up or waited for around it stays off the clock. One call a round;
// the counters as above, without the processor times.
template <class Ours, class Ref>
void side_by_side_timed(benchmark::State& state, int rounds, Ours ours, Ref reference) {
  std::vector<double> a, b, r;
  const double load_before = load_average();
  for (auto _ : state) {
    ours();  // warm-up, untimed
    reference();
    for (int round = 0; round < rounds; ++round) {
      double x = 0, y = 0;
      if (round % 2 == 0) {
        x = ours();
        y = reference();
      } else {
        y = reference();
        x = ours();
      }
      a.push_back(x);
      b.push_back(y);
      r.push_back(y > 0 ? x / y : 0);
    }
  }
  state.counters["ours_ms"] = median(a);
  state.counters["ref_ms"] = median(b);
  state.counters["ratio"] = median(r);
  state.counters["ratio_min"] = *std::ranges::min_element(r);
  state.counters["ratio_max"] = *std::ranges::max_element(r);
  state.counters["load1"] = std::max(load_before, load_average());
}

}  // namespace zelvador::bench
