// Memory search over 10,000 memories: a user's query and the choice of the
// memories for an agent run's prompt, over the list in memory and through the
// store, and the command's search beside `rg -i -F -c` over the same texts in
// alternating rounds of one run, warm and as the first search after a save
// (target: within 1.5x). Run the release
// build; the rg rows are skipped when ripgrep is not installed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "memory/memory.hpp"
#include "rg.hpp"
#include "side_by_side.hpp"
#include "store/store.hpp"
#include "util.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace memory = zelvador::memory;

constexpr int kMemories = 10000;
constexpr const char* kQuery = "Enemies attack the player's inventory on mobile";

// Varied, realistic memories: titles and summaries drawn from game words,
// a few tags each, a third with details. The in-memory list mixes project
// and user memories; the stored ones are user memories, which need no
// registered project.
struct Corpus {
  bench::TempFolder folder{"memory"};
  fs::path dir = folder.path;
  fs::path texts;
  std::vector<memory::MemoryEntry> entries;
  std::unique_ptr<zelvador::Store> store;
  std::unique_ptr<memory::Memories> memories;
  std::string project_id = "bench-project";

  Corpus() {
    store = zelvador::Store::open(dir / "zelvador.db").value();
    memories = std::make_unique<memory::Memories>(*store, dir, [] { return zelvador::Result<zelvador::MemorySettings>(); });
    static const char* nouns[] = {"coin",   "npc",     "datastore", "shop",  "sword", "checkpoint", "remote",
                                  "button", "leaderstats", "pet",   "quest", "boss",  "inventory",  "lobby"};
    static const char* verbs[] = {"validate", "cache", "throttle", "spawn", "persist", "animate", "replicate"};
    std::ofstream out(texts = dir / "memories.txt", std::ios::binary);
    for (int i = 0; i < kMemories; ++i) {
      memory::MemoryEntry m;
      m.id = zelvador::util::new_uuid();
      m.scope = i % 5 == 0 ? memory::MemoryScope::User : memory::MemoryScope::Project;
      if (m.scope == memory::MemoryScope::Project) m.project_id = project_id;
      m.category = static_cast<memory::MemoryCategory>(i % 19);
      m.title = fmt::format("{} {} rule {}", verbs[i % 7], nouns[i % 14], i);
      m.summary = fmt::format("Always {} the {} on the server before the {} reaches the client; seen in round {}.",
                              verbs[(i / 7) % 7], nouns[(i / 3) % 14], nouns[(i / 5) % 14], i);
      if (i % 3 == 0) m.details = fmt::format("Players reported lag when the {} was not {}d.", nouns[i % 14], verbs[i % 7]);
      m.tags = {nouns[(i + 1) % 14], nouns[(i + 4) % 14]};
      m.created_at = m.updated_at = fmt::format("2025-06-01T08:{:02}:{:02}.{:03}Z", (i / 60000) % 60, (i / 1000) % 60, i % 1000);
      m.use_count = static_cast<std::uint32_t>(i % 9);
      m.user_pinned = i % 97 == 0;
      m.confidence = 1.0f;
      memory::MemoryEntry stored = m;
      stored.scope = memory::MemoryScope::User;
      stored.project_id.reset();
      (void)memory::upsert_memory(*store, stored);
      out << m.title << '\t' << m.summary << '\t' << m.details.value_or("") << '\t' << m.tags[0] << ' ' << m.tags[1]
          << '\n';
      entries.push_back(std::move(m));
    }
  }
  ~Corpus() {
    memories.reset();
    store.reset();
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_search_loaded(benchmark::State& state) {
  auto& c = corpus();
  memory::MemoryQuery q;
  q.text = kQuery;
  q.project_id = c.project_id;
  for (auto _ : state) benchmark::DoNotOptimize(memory::search::search(c.entries, q));
}

// The command's whole path: the rows read and decoded, then ranked.
void BM_search_memories_through_store(benchmark::State& state) {
  auto& c = corpus();
  memory::MemoryQuery q;
  q.text = kQuery;
  q.project_id = c.project_id;
  for (auto _ : state) benchmark::DoNotOptimize(c.memories->search_memories(q));
}

void BM_relevant_for_task(benchmark::State& state) {
  auto& c = corpus();
  zelvador::intelligence::TaskProfile profile;
  profile.category = zelvador::intelligence::TaskCategory::Feature;
  profile.touches_server = true;
  profile.touches_ui = true;
  for (auto _ : state) benchmark::DoNotOptimize(memory::search::relevant_for_task(c.entries, kQuery, profile, 5));
}

std::size_t rg_count(const Corpus& c) {
  return zelvador::bench::run_rg({"--no-config", "-i", "-F", "-c", "inventory", c.texts.string()});
}

void BM_rg_same_texts(benchmark::State& state) {
  if (zelvador::bench::rg_path() == nullptr) return state.SkipWithError("ripgrep is not installed");
  auto& c = corpus();
  for (auto _ : state) benchmark::DoNotOptimize(rg_count(c));
}

// The command's search through the store (its listing and words kept from
// the first call) beside rg over the same texts, in alternating rounds.
void BM_search_memories_beside_rg(benchmark::State& state) {
  if (zelvador::bench::rg_path() == nullptr) return state.SkipWithError("ripgrep is not installed");
  auto& c = corpus();
  memory::MemoryQuery q;
  q.text = kQuery;
  q.project_id = c.project_id;
  std::size_t found = 0;
  zelvador::bench::side_by_side(
      state, 11, 20, [&] { found = c.memories->search_memories(q)->size(); },
      [&] { benchmark::DoNotOptimize(rg_count(c)); });
  state.counters["results"] = static_cast<double>(found);
}

// The first search after a save beside rg over the same texts: each round
// saves one memory anew (its summary and update time changed, untimed), so
// the search meets a database that changed since its last call.
void BM_first_search_after_save_beside_rg(benchmark::State& state) {
  if (zelvador::bench::rg_path() == nullptr) return state.SkipWithError("ripgrep is not installed");
  auto& c = corpus();
  memory::MemoryQuery q;
  q.text = kQuery;
  q.project_id = c.project_id;
  std::size_t saves = 0, found = 0;
  auto search = [&] { found = c.memories->search_memories(q)->size(); };
  auto rg = [&] { benchmark::DoNotOptimize(rg_count(c)); };
  zelvador::bench::side_by_side_timed(
      state, 21,
      [&] {
        memory::MemoryEntry m = c.entries[(saves * 7919) % c.entries.size()];
        m.scope = memory::MemoryScope::User;
        m.project_id.reset();
        m.summary += fmt::format(" Saved again ({}).", ++saves);
        m.updated_at = fmt::format("2025-07-01T08:00:00.{:03}Z", saves % 1000);
        (void)memory::upsert_memory(*c.store, m);
        return zelvador::bench::mean_ms(search, 1);
      },
      [&] { return zelvador::bench::mean_ms(rg, 1); });
  state.counters["results"] = static_cast<double>(found);
}

}  // namespace

BENCHMARK(BM_search_loaded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_memories_through_store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_relevant_for_task)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rg_same_texts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_memories_beside_rg)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_first_search_after_save_beside_rg)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
