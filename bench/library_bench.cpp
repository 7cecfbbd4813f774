// Searching the system library: system_library with a text over 5,000
// systems of full recipes (the store's rows read, each record decoded, the
// catalogue's filters and order) against nlohmann::json::parse of the same
// 5,000 stored texts, side by side in one run; the ratio is ours over the
// parse's (target: within 2).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "library/library.hpp"
#include "side_by_side.hpp"
#include "store/store.hpp"
#include "temp_folder.hpp"

namespace {

namespace library = zelvador::library;

// Fills a fresh store with generated systems, keeping the JSON text of each one, then times a text
// search through library::Library beside a plain parse of those texts. full_system() is a pure
// function of its index, so each run seeds the same data. Seeding comes first and is not part of
// either timed lambda. The lambdas report through locals captured by reference, which are checked
// once the rounds are over.
constexpr int kSystems = 5000;

std::vector<std::string> lines(const std::string& what, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(what + " " + std::to_string(i) + " of the system, as it was built and tested");
  return out;
}

library::ReusableSystem full_system(int i) {
  library::ReusableSystem s;
  s.id = "sys-" + std::to_string(i);
  // Only these names hold the searched word "vault": indexes 0, 7, 14 and so on up to 4998, 715 of
  // the 5,000.
  s.name = (i % 7 == 0 ? "Coin vault " : "Bag ") + std::to_string(i);
  s.description = "A system kept for the next game: " + std::to_string(i) + " with its recipe and checks.";
  s.engine = "roblox_studio";
  // The cycles overlap: 21 is a multiple of 7 and of 3, so the "Coin vault" systems only take type
  // values 0, 7 and 14, and only those of type 0 are Validated.
  s.system_type = static_cast<library::SystemType>(i % 21);
  s.version = 1 + i % 4;
  s.status = i % 3 == 0 ? library::SystemStatus::Validated : library::SystemStatus::Draft;
  s.tags = {"economy", "server", "tested"};
  s.capabilities = {"server_authoritative", "networked"};
  s.dependencies = {library::SystemType::Saving};
  s.contracts = {"InventoryContract", "ShopRemote"};
  s.required_assets = {"Coin", "Sword"};
  s.required_remotes = {"BuyItem", "SellItem"};
  auto& r = s.recipe;
  r.responsibilities = lines("Responsibility", 6);
  r.authority = "Server";
  for (int k = 0; k < 4; ++k) r.required.push_back({"Requirement" + std::to_string(k), "why it is needed", true});
  for (int k = 0; k < 2; ++k) r.optional.push_back({"Option" + std::to_string(k), "what it adds", false});
  r.integration_points = lines("Integration point", 4);
  for (int k = 0; k < 4; ++k)
    r.configuration.push_back({"key" + std::to_string(k), "Setting", "number", "20", "what the designer changes"});
  r.known_limitations = lines("Limitation", 3);
  r.performance_notes = lines("Performance note", 2);
  r.ui_requirements = lines("Screen", 2);
  r.supported_targets = {"pc", "mobile"};
  // Two sources of 600 characters each give the record bulk that has to be read and decoded
  // although the query's word is not in it.
  for (int k = 0; k < 2; ++k)
    s.templates.push_back({"t" + std::to_string(k), "luau", "Service", std::string(600, 'x'), {"a"}, {"c"}, {"d"},
                           library::SystemStatus::Draft});
  for (int k = 0; k < 5; ++k) s.validation.items.push_back({"Check " + std::to_string(k), "what should happen", k == 1});
  s.created_at = "2025-06-01T08:00:00.000Z";
  s.updated_at = s.created_at;
  s.usage_count = static_cast<std::uint32_t>(i % 5);
  return s;
}

void BM_SystemLibrarySearchVsJsonParse(benchmark::State& state) {
  // Declared before the store, so it is destroyed after it and the folder object outlives the open
  // database.
  bench::TempFolder tmp("library");
  auto opened = zelvador::Store::open(tmp.path / "zelvador.db");
  if (!opened) {
    state.SkipWithError(opened.error().debug().c_str());
    return;
  }
  // Refers into opened, which must stay alive as long as store and lib are used.
  zelvador::Store& store = **opened;
  std::vector<std::string> texts;
  for (int i = 0; i < kSystems; ++i) {
    const auto s = full_system(i);
    // Serialised from the same object that is stored, so both sides work on equal content.
    texts.push_back(zelvador::codec::write_json(s));
    if (!library::upsert_reusable_system(store, s)) {
      state.SkipWithError("seeding failed");
      return;
    }
  }
  library::Library lib(store, nullptr);
  library::LibraryQuery query;
  query.text = "vault";
  std::size_t found = 0;
  std::size_t parsed = 0;
  // Sticky across rounds: one failed search marks the whole run, even if later ones succeed.
  bool failed = false;
  zelvador::bench::side_by_side(
      state, 7, 1,
      [&] {
        auto view = lib.system_library(query);
        failed |= !view;
        if (view) found = view->systems.size();
      },
      [&] {
        // Reset on each call, so the sum covers one pass over the texts. It adds up top-level
        // member counts, which uses every parse result.
        parsed = 0;
        for (const auto& t : texts) parsed += nlohmann::json::parse(t).size();
      });
  // A search that finds nothing would give a time that means little, so an empty result counts as
  // a failure too.
  if (failed || found == 0 || parsed == 0) state.SkipWithError("the search or the parse failed");
  state.counters["found"] = static_cast<double>(found);
}
// A fixed single iteration keeps Google Benchmark from choosing a count of its own and repeating
// the seeding to find it.
BENCHMARK(BM_SystemLibrarySearchVsJsonParse)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
