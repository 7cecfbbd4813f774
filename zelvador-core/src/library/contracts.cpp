// Contract names across the library.
#include "library/contracts.hpp"

#include <algorithm>

#include "text.hpp"
#include "util.hpp"

namespace zelvador::library {

// Reduces a name to a comparable core: "InventoryContract" gives "inventory", and "ItemsContract"
// gives "item". A name made only of the word, such as "Contracts", ends up empty.
std::string contract_stem(std::string_view name) {
  std::string lower = to_lower(name);
  // Searches from the start after each removal, because erasing can join the text around it into
  // another occurrence.
  for (auto at = lower.find("contract"); at != std::string::npos; at = lower.find("contract"))
    lower.erase(at, std::string_view("contract").size());
  std::string stem(trim_white_space(lower));
  while (!stem.empty() && stem.back() == 's') stem.pop_back();
  return stem;
}

std::vector<ContractLibraryEntry> aggregate_contracts(std::span<const ReusableSystem> systems) {
  std::vector<ContractLibraryEntry> entries;
  for (const auto& s : systems) {
    for (const auto& name : s.contracts) {
      // Names differing only in ASCII case share an entry, which keeps the spelling met first.
      const std::string key = util::ascii_lower(name);
      auto it = std::ranges::find_if(entries, [&](const ContractLibraryEntry& e) { return util::ascii_lower(e.name) == key; });
      if (it == entries.end()) {
        entries.push_back({name, {s.system_type}, s.version, 1});
        continue;
      }
      // Two shop systems at versions 2 and 5 give a count of 2, version 5 and a single Shop in
      // `used_by`.
      ++it->systems;
      it->version = std::max(it->version, s.version);
      if (std::ranges::find(it->used_by, s.system_type) == it->used_by.end()) it->used_by.push_back(s.system_type);
    }
  }
  std::ranges::stable_sort(entries, [](const ContractLibraryEntry& a, const ContractLibraryEntry& b) {
    if (a.systems != b.systems) return a.systems > b.systems;
    return a.name < b.name;
  });
  return entries;
}

}  // namespace zelvador::library
