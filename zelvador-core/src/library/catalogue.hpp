// The catalogue of the system library: the label and category of each kind
// of system, the proven test, making a record from a promotion input,
// recording a use, and the query the Systems tab sends with its reply.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"
#include "library/records.hpp"

namespace zelvador::library {

// The English label, searched by the catalogue and placed in sentences.
std::string_view label(SystemType type);
// One of eight fixed, untranslated names ("Data", "Gameplay", ...).
std::string_view category(SystemType type);
// Validated and recommended systems are the proven ones.
bool is_proven(SystemStatus status);
// The kinds a game should hold only one of: inventory, saving, quests, shop,
// combat and player data.
bool is_core_kind(SystemType type);

// A system as a caller describes it for the library; only the name is needed.
struct ReusableSystemInput {
  std::string name;
  std::string description;
  SystemType system_type = SystemType::Other;
  std::optional<std::string> source_project_id;
  std::optional<std::string> source_feature_id;
  std::vector<std::string> tags;
  std::vector<std::string> capabilities;
  std::vector<SystemType> dependencies;
  std::vector<std::string> contracts;
  std::vector<std::string> required_assets;
  std::vector<std::string> required_remotes;
  SystemRecipe recipe;
  ValidationRecipe validation;
  bool operator==(const ReusableSystemInput&) const = default;
};
constexpr auto codec_record(codec::Of<ReusableSystemInput>) {
  using namespace codec;
  using I = ReusableSystemInput;
  return record<I>("ReusableSystemInput", required<&I::name>("name"), defaulted<&I::description>("description"),
                   defaulted<&I::system_type>("systemType"), defaulted<&I::source_project_id>("sourceProjectId"),
                   defaulted<&I::source_feature_id>("sourceFeatureId"), defaulted<&I::tags>("tags"),
                   defaulted<&I::capabilities>("capabilities"), defaulted<&I::dependencies>("dependencies"),
                   defaulted<&I::contracts>("contracts"), defaulted<&I::required_assets>("requiredAssets"),
                   defaulted<&I::required_remotes>("requiredRemotes"), defaulted<&I::recipe>("recipe"),
                   defaulted<&I::validation>("validation"));
}

// A new draft record, not stored: a new id, v1, engine "roblox_studio", the
// name (120), description (1,000) and lists (300 each, 16 entries) cleaned.
// `Invalid` "a reusable system needs a name" for a blank name.
Result<ReusableSystem> from_input(const ReusableSystemInput& input);
// One more integration: the count saturates, the use and change are stamped.
void record_use(ReusableSystem& system);

struct LibraryQuery {
  std::string text;
  std::optional<SystemType> system_type;
  std::optional<std::string> category;
  bool validated_only = false;
  bool favorites_only = false;
  std::optional<std::string> target;
  bool operator==(const LibraryQuery&) const = default;
};
constexpr auto codec_record(codec::Of<LibraryQuery>) {
  using namespace codec;
  using Q = LibraryQuery;
  return record<Q>("LibraryQuery", defaulted<&Q::text>("text"), defaulted<&Q::system_type>("systemType"),
                   defaulted<&Q::category>("category"), defaulted<&Q::validated_only>("validatedOnly"),
                   defaulted<&Q::favorites_only>("favoritesOnly"), defaulted<&Q::target>("target"));
}

// The matching systems in catalogue order; categories, total and validated
// always count the whole library.
struct SystemLibraryView {
  std::vector<ReusableSystem> systems;
  std::vector<std::pair<std::string, std::uint32_t>> categories;
  std::uint32_t total = 0;
  std::uint32_t validated = 0;
};
constexpr auto codec_record(codec::Of<SystemLibraryView>) {
  using namespace codec;
  using V = SystemLibraryView;
  return record<V>("SystemLibraryView", required<&V::systems>("systems"), required<&V::categories>("categories"),
                   required<&V::total>("total"), required<&V::validated>("validated"));
}

// The view of `all` (in the store's name order) under the query.
SystemLibraryView catalogue(std::span<const ReusableSystem> all, const LibraryQuery& query);

}  // namespace zelvador::library
