// A project file read and written by our codec beside nlohmann::json's parse
// and dump(2) of the same text, as four benchmarks of one run:
// BM_{name}Read, BM_NlohmannParse, BM_{name}Write and BM_NlohmannDump2.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace zelvador::bench {

// `text` gives the file's text; `read` reads it into a Result, `write`
// writes the record the text was made from. Registered at start, so call it
// from a namespace-scope initialiser.
template <class Text, class Read, class Write>
bool register_file_round_trip(const std::string& name, Text text, Read read, Write write) {
  const auto bytes = [text](benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
  };
  benchmark::RegisterBenchmark(("BM_" + name + "Read").c_str(), [=](benchmark::State& state) {
    for (auto _ : state) {
      auto r = read(text());
      if (!r) state.SkipWithError(r.error().message.c_str());
      benchmark::DoNotOptimize(r);
    }
    bytes(state);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_NlohmannParse", [=](benchmark::State& state) {
    for (auto _ : state) {
      auto j = nlohmann::json::parse(text());
      benchmark::DoNotOptimize(j);
    }
    bytes(state);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("BM_" + name + "Write").c_str(), [=](benchmark::State& state) {
    for (auto _ : state) {
      std::string s = write();
      benchmark::DoNotOptimize(s);
    }
    bytes(state);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_NlohmannDump2", [=](benchmark::State& state) {
    const auto tree = nlohmann::json::parse(text());
    for (auto _ : state) {
      std::string s = tree.dump(2);
      benchmark::DoNotOptimize(s);
    }
    bytes(state);
  })->Unit(benchmark::kMicrosecond);
  return true;
}

}  // namespace zelvador::bench
