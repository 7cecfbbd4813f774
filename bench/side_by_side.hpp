// Ours beside a reference in one run: alternating rounds, so that a change
// in the machine's load falls on both alike, reported as the medians, the
// median of the rounds' ratios with its spread, and the machine's load.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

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

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[v.size() / 2];
}

// Milliseconds per call of `f`, over `calls` calls.
template <class F>
double mean_ms(F& f, int calls) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / calls;
}

// Runs `rounds` rounds of `calls` calls of each, the first to go alternating,
// and sets the counters ours_ms, ref_ms, ratio (median of the rounds' ours
// over ref), ratio_min, ratio_max, and load1 (the higher one-minute load average of its start and end).
template <class Ours, class Ref>
void side_by_side(benchmark::State& state, int rounds, int calls, Ours ours, Ref reference) {
  std::vector<double> a, b, r;
  const double load_before = load_average();
  for (auto _ : state) {
    ours();  // warm-up, untimed
    reference();
    for (int round = 0; round < rounds; ++round) {
      double x = 0, y = 0;
      if (round % 2 == 0) {
        x = mean_ms(ours, calls);
        y = mean_ms(reference, calls);
      } else {
        y = mean_ms(reference, calls);
        x = mean_ms(ours, calls);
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
