// The memory export of 5,000 memories and 2,000 notes with a full blueprint,
// beside Python's json.dumps(indent=2) of the same document in the same run
// (the target: within 2x); and 1,000 blueprint entry updates through the
// store. Run the release build; the Python row is skipped without python3.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "memory/memory.hpp"
#include "projects/projects.hpp"
#include "store/store.hpp"
#include "temp_folder.hpp"
#include "util.hpp"

namespace {

namespace fs = std::filesystem;
namespace memory = zelvador::memory;

// Builds one project's memories, notes and blueprint in a store, then times exporting them, Python
// writing the same document, and batches of blueprint updates. The three benchmarks share one
// Corpus, made on first use and kept until the program ends. Its constructor also saves an export
// to disk, which is the input of the Python row. The update benchmark writes to the shared store,
// so what a later export contains depends on the order of the runs.
constexpr int kMemories = 5000;
constexpr int kNotes = 2000;

// Member order matters: destruction runs backwards, so memories goes before the store it was built
// on, and the folder goes last.
struct Corpus {
  bench::TempFolder folder{"notebook"};
  std::unique_ptr<zelvador::Store> store;
  std::unique_ptr<memory::Memories> memories;
  std::string project_id = "bench-project";
  fs::path document;

  Corpus() {
    store = zelvador::Store::open(folder.path / "zelvador.db").value();
    memories = std::make_unique<memory::Memories>(*store, folder.path, [] { return zelvador::Result<zelvador::MemorySettings>(); });
    // Registered before the loop below because project memories need an existing project; user
    // memories do not.
    zelvador::Project p;
    p.id = project_id;
    p.name = "Bench Game";
    p.root_path = (folder.path / "game").string();
    p.created_at = p.last_opened_at = zelvador::util::now_rfc3339();
    (void)zelvador::projects::upsert_project(*store, p);
    static const char* nouns[] = {"coin", "npc", "datastore", "shop", "sword", "checkpoint", "remote", "pet"};
    for (int i = 0; i < kMemories; ++i) {
      memory::MemoryEntry m;
      m.id = zelvador::util::new_uuid();
      // Every fourth memory belongs to the user, 1,250 in all, and the other 3,750 to the project.
      m.scope = i % 4 == 0 ? memory::MemoryScope::User : memory::MemoryScope::Project;
      if (m.scope == memory::MemoryScope::Project) m.project_id = project_id;
      m.category = static_cast<memory::MemoryCategory>(i % 19);
      m.title = fmt::format("Keep the {} on the server {}", nouns[i % 8], i);
      // The é puts non-ASCII text in every summary, so the writers have to handle multi-byte
      // UTF-8.
      m.summary = fmt::format("Validate every {} request before it reaches the {}; é seen in round {}.", nouns[i % 8],
                              nouns[(i / 8) % 8], i);
      m.tags = {nouns[(i + 1) % 8], nouns[(i + 3) % 8]};
      m.source_type = memory::MemorySourceType::User;
      // Distinct, rising times: 4321 gives 08:00:04.321. The minutes stay at 00 for this many
      // memories.
      m.created_at = m.updated_at = fmt::format("2025-06-01T08:{:02}:{:02}.{:03}Z", (i / 60000) % 60, (i / 1000) % 60, i % 1000);
      (void)memory::upsert_memory(*store, m);
    }
    for (int i = 0; i < kNotes; ++i) {
      // The text holds a line break, which JSON must escape. Sections take 200 notes each, and the
      // flag is set on every seventh note.
      memory::NoteInput in{project_id, static_cast<memory::NotebookSection>(i % 10), fmt::format("Note {}", i),
                           fmt::format("The {} loop felt slow in playtest {}.\nTry a shorter cooldown.", nouns[i % 8], i),
                           {nouns[i % 8]}, i % 7 == 0, {}};
      (void)memory::upsert_note(*store, memory::new_note(in).value());
    }
    for (int i = 0; i < 50; ++i)
      (void)memories->update_blueprint_entry(project_id, memory::BlueprintSection::Systems, fmt::format("System {}", i),
                                             "Server-owned; the client only asks.");
    (void)memories->set_style_tokens(project_id, memory::UIStyleTokens{});
    document = folder.path / "export.json";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(document, std::ios::binary) << memories->export_memory(project_id).value();
  }
};

// Each benchmark calls this ahead of its loop, so the cost of building stays out of the timings.
Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_export_memory(benchmark::State& state) {
  auto& c = corpus();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = c.memories->export_memory(c.project_id);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Python loads the same document once, then times json.dumps(indent=2)
// alone; each iteration is one such timing, reported as manual time.
void BM_python_json_dumps_indent2(benchmark::State& state) {
  auto& c = corpus();
  if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) {
    state.SkipWithError("python3 not found");
    return;
  }
  // The clock starts after json.load, which leaves interpreter start and parsing out.
  // ensure_ascii=False keeps é as it is instead of writing an escape.
  const std::string script = fmt::format(
      "python3 -c 'import json,time; d=json.load(open(\"{}\", encoding=\"utf-8\")); t=time.perf_counter(); "
      "json.dumps(d, indent=2, ensure_ascii=False); print(time.perf_counter()-t)'",
      c.document.string());
  for (auto _ : state) {
    FILE* p = ::popen(script.c_str(), "r");
    double seconds = 0;
    // A null pipe ends the test before fscanf; a pipe without a number is closed first, which also
    // waits for the child.
    if (p == nullptr || std::fscanf(p, "%lf", &seconds) != 1) {
      if (p) ::pclose(p);
      state.SkipWithError("python3 failed");
      return;
    }
    ::pclose(p);
    // Hands over Python's own figure; it counts only because the benchmark is registered with
    // UseManualTime.
    state.SetIterationTime(seconds);
  }
}

void BM_blueprint_entry_updates_1000(benchmark::State& state) {
  auto& c = corpus();
  int round = 0;
  for (auto _ : state) {
    // One iteration is 1,000 updates over 40 titles, 25 for each. Round and step make every text
    // within a call of this function different, so no update repeats the content before it.
    for (int i = 0; i < 1000; ++i)
      benchmark::DoNotOptimize(c.memories->update_blueprint_entry(
          c.project_id, memory::BlueprintSection::Roadmap, fmt::format("Milestone {}", i % 40),
          fmt::format("Round {} step {}", round, i)));
    ++round;
  }
}

}  // namespace

// Benchmarks run in the order registered by default, so the export is timed before the updates add
// Roadmap entries, while the store still matches the document Python reads.
BENCHMARK(BM_export_memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_python_json_dumps_indent2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_blueprint_entry_updates_1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
