// The contract names the library's systems bring, gathered across the
// library, and the stem that spots two spellings of one contract.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "library/records.hpp"

namespace zelvador::library {

struct ContractLibraryEntry {
  std::string name;
  std::vector<SystemType> used_by;
  std::uint32_t version = 0;
  std::uint64_t systems = 0;
  bool operator==(const ContractLibraryEntry&) const = default;
};
constexpr auto codec_record(codec::Of<ContractLibraryEntry>) {
  using namespace codec;
  using E = ContractLibraryEntry;
  return record<E>("ContractLibraryEntry", required<&E::name>("name"), required<&E::used_by>("usedBy"),
                   required<&E::version>("version"), required<&E::systems>("systems"));
}

struct ContractLibrary {
  std::vector<ContractLibraryEntry> entries;
};
constexpr auto codec_record(codec::Of<ContractLibrary>) {
  using namespace codec;
  return record<ContractLibrary>("ContractLibrary", required<&ContractLibrary::entries>("entries"));
}

// Lower case, without "contract", trimmed, without trailing "s":
// InventoryContract and Inventory give "inventory".
std::string contract_stem(std::string_view name);
// One entry per name (ignoring ASCII case, spelled as first met), most
// offered first, then by name.
std::vector<ContractLibraryEntry> aggregate_contracts(std::span<const ReusableSystem> systems);

}  // namespace zelvador::library
