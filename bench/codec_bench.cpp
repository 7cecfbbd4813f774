// Throughput of the record codec on one large record (10,000 list entries):
// reading JSON text, reading a value tree, and writing compact and pretty text.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "codec/codec.hpp"

namespace bench_codec {

namespace codec = zelvador::codec;

// Times one generated Catalog passing through the codec in both directions, from record to JSON
// text and back. The codec_enum and codec_record overloads describe the types to the codec. Every
// benchmark draws on the single object that catalog() holds, and the reading ones write their
// input text before the loop, so that work stays out of the timing. Throughput is reported in
// bytes of JSON text.
enum class State : std::uint8_t { proposed, applied, rejected, reverted, failed };
// The texts stand in the order of the enumerators, so a state added to one list needs its place in
// the other.
constexpr auto codec_enum(codec::Of<State>) {
  return codec::enum_texts("proposed", "applied", "rejected", "reverted", "failed");
}

struct Entry {
  std::string id;
  std::string path;
  std::uint32_t lines = 0;
  double score = 0;
  bool pinned = false;
  State state = State::proposed;
  std::vector<std::string> tags;
  std::optional<std::string> note;
};
constexpr auto codec_record(codec::Of<Entry>) {
  using namespace codec;
  return record<Entry>("Entry", required<&Entry::id>("id"), required<&Entry::path>("path"),
                       required<&Entry::lines>("lines"), required<&Entry::score>("score"),
                       defaulted<&Entry::pinned>("pinned"), required<&Entry::state>("state"),
                       defaulted<&Entry::tags>("tags"), optional<&Entry::note>("note"));
}

struct Catalog {
  std::string name;
  std::vector<Entry> entries;
};
constexpr auto codec_record(codec::Of<Catalog>) {
  using namespace codec;
  return record<Catalog>("Catalog", required<&Catalog::name>("name"), required<&Catalog::entries>("entries"));
}

Catalog make_catalog() {
  Catalog c{"bench", {}};
  for (int i = 0; i < 10000; ++i) {
    Entry e;
    // The counter is padded to 12 digits, so 42 ends in 000000000042 and each id has the 36
    // characters of a UUID.
    e.id = fmt::format("3f1c9a2e-0000-4000-8000-{:012}", i);
    e.path = fmt::format("src/server/systems/module_{}.luau", i);
    // Cycles through 0 to 999: entry 143 gives 1001 % 1000 = 1. The largest product, 69,993, fits
    // an int.
    e.lines = static_cast<std::uint32_t>(i * 7 % 1000);
    e.score = i * 0.37;
    e.pinned = i % 3 == 0;
    // The divisor equals the number of enumerators, keeping the cast in range: entry 7 becomes
    // rejected.
    e.state = static_cast<State>(i % 5);
    e.tags = {"gameplay", fmt::format("t{}", i % 17)};
    // Odd entries carry a newline and quotes, which JSON must escape; even ones leave the note
    // unset, so both cases are timed.
    if (i % 2) e.note = "line one\nline \"two\"";
    c.entries.push_back(std::move(e));
  }
  return c;
}

const Catalog& catalog() {
  // Built on the first call and kept until exit, so the benchmarks share identical data.
  static const Catalog c = make_catalog();
  return c;
}

void BM_WriteCompact(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = codec::write_json(catalog());
    // Summed over the iterations because SetBytesProcessed takes the total for the run, not the
    // size of one output.
    bytes += s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

void BM_WritePretty(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = codec::write_json_pretty(catalog());
    bytes += s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);

void BM_ReadText(benchmark::State& state) {
  const std::string text = codec::write_json(catalog());
  for (auto _ : state) {
    auto r = codec::read_json<Catalog>(text);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadText)->Unit(benchmark::kMillisecond);

void BM_ReadPrettyText(benchmark::State& state) {
  // Holds the same record as BM_ReadText with layout whitespace added; the rate counts that larger
  // text.
  const std::string text = codec::write_json_pretty(catalog());
  for (auto _ : state) {
    auto r = codec::read_json<Catalog>(text);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPrettyText)->Unit(benchmark::kMillisecond);

// Command-argument path: parse the text into the value tree, then read the record from it.
void BM_ReadArguments(benchmark::State& state) {
  const std::string text = codec::write_json(catalog());
  for (auto _ : state) {
    // Parsed inside the loop, so the time covers both steps; BM_ReadValueOnly parses once
    // beforehand and times the second alone.
    auto tree = codec::parse_arguments(text);
    auto r = codec::read_value<Catalog>(*tree);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadArguments)->Unit(benchmark::kMillisecond);

void BM_ReadValueOnly(benchmark::State& state) {
  const std::string text = codec::write_json(catalog());
  const auto tree = codec::parse_arguments(text).value();
  for (auto _ : state) {
    auto r = codec::read_value<Catalog>(tree);
    benchmark::DoNotOptimize(r);
  }
  // Counts the source text although the loop reads only the tree, which keeps the rate comparable
  // with BM_ReadArguments.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadValueOnly)->Unit(benchmark::kMillisecond);

}  // namespace bench_codec

BENCHMARK_MAIN();
