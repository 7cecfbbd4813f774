// The catalogue: labels and categories, records made from a promotion input,
// use counting, and the filtered, ordered view with its whole-library counts.
#include "library/catalogue.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "testlab/testlab.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::library {

namespace {

// One row per SystemType, found by position, so the rows must follow the enum. The views point at
// string literals, which lets label and category return them without copying.
struct TypeWords {
  std::string_view label;
  std::string_view category;
};
// In the order of SystemType.
constexpr std::array<TypeWords, 21> kTypeWords{{
    {"Inventory", "Gameplay"},       {"Saving", "Data"},
    {"Quests", "Progression"},       {"Shop", "Gameplay"},
    {"Combat", "NPC"},               {"NPC behaviour", "NPC"},
    {"Interaction", "Player"},       {"Movement", "Player"},
    {"Sprint", "Player"},            {"Crafting", "Gameplay"},
    {"Equipment", "Gameplay"},       {"Dialogue", "Interface"},
    {"Rewards", "Progression"},      {"Daily rewards", "Progression"},
    {"Leaderboard", "Progression"},  {"Matchmaking", "Networking"},
    {"Rounds", "Networking"},        {"Player data", "Data"},
    {"Notifications", "Interface"},  {"Interface framework", "Interface"},
    {"Other", "Utility"},
}};

constexpr std::size_t kNameChars = 120;
constexpr std::size_t kDescriptionChars = 1000;
constexpr std::size_t kEntryChars = 300;
// Also caps the dependencies, which are cut separately because they are enum values and not text.
constexpr std::size_t kListEntries = 16;

// Lowers only the haystack; the needle must already be lower case or it can never match a capital
// letter. The catalogue lowers it once for the whole query.
bool contains_lower(std::string_view haystack, std::string_view needle) {
  return to_lower(haystack).find(needle) != std::string::npos;
}

// One hit in the name, description, type label, a tag or a capability is enough. An empty needle
// matches everything, so a query without text filters by its other fields alone.
bool text_matches(const ReusableSystem& s, std::string_view needle) {
  if (needle.empty()) return true;
  if (contains_lower(s.name, needle) || contains_lower(s.description, needle) ||
      contains_lower(label(s.system_type), needle))
    return true;
  const auto any = [&](const std::vector<std::string>& list) {
    return std::ranges::any_of(list, [&](const std::string& e) { return contains_lower(e, needle); });
  };
  return any(s.tags) || any(s.capabilities);
}

// The filters combine with "and": a system must pass each one that is set, and an unset optional
// or a false flag excludes nothing.
bool keeps(const ReusableSystem& s, const LibraryQuery& q, std::string_view needle) {
  if (q.validated_only && !is_proven(s.status)) return false;
  if (q.favorites_only && !s.favorite) return false;
  if (q.system_type && *q.system_type != s.system_type) return false;
  if (q.category && *q.category != category(s.system_type)) return false;
  if (q.target) {
    const auto& targets = s.recipe.supported_targets;
    // A system that lists no targets passes any target filter, the same reading decide uses when
    // it describes a candidate.
    if (!targets.empty() && std::ranges::find(targets, *q.target) == targets.end()) return false;
  }
  return text_matches(s, needle);
}

}  // namespace

std::string_view label(SystemType type) { return kTypeWords[static_cast<std::size_t>(type)].label; }
std::string_view category(SystemType type) { return kTypeWords[static_cast<std::size_t>(type)].category; }
bool is_core_kind(SystemType t) {
  using enum SystemType;
  return t == Inventory || t == Saving || t == Quests || t == Shop || t == Combat || t == PlayerData;
}

bool is_proven(SystemStatus status) { return status == SystemStatus::Validated || status == SystemStatus::Recommended; }

Result<ReusableSystem> from_input(const ReusableSystemInput& input) {
  // Cleaning comes before the empty test, so a name with nothing left after cleaning is refused
  // before any record is built.
  const std::string name = testlab::clean_text(input.name, kNameChars);
  if (name.empty()) return fail(CoreError::invalid("a reusable system needs a name"));
  const auto list = [](const std::vector<std::string>& items) {
    return testlab::clean_list(items, kEntryChars, kListEntries);
  };
  // Fields not assigned below, such as the status, version and use count, keep the defaults of the
  // record type.
  ReusableSystem s;
  s.id = util::new_uuid();
  s.created_at = util::now_rfc3339();
  // Copied from the creation time, since a second reading of the clock could make a new record
  // look already changed.
  s.updated_at = s.created_at;
  s.name = name;
  s.description = testlab::clean_text(input.description, kDescriptionChars);
  s.engine = "roblox_studio";
  s.system_type = input.system_type;
  s.source_project_id = input.source_project_id;
  s.source_feature_id = input.source_feature_id;
  s.tags = list(input.tags);
  s.capabilities = list(input.capabilities);
  s.contracts = list(input.contracts);
  s.required_assets = list(input.required_assets);
  s.required_remotes = list(input.required_remotes);
  // Takes at most the first 16 in their given order: 20 entries become 16, and 3 stay 3. The
  // minimum also keeps the end iterator inside the input.
  s.dependencies.assign(input.dependencies.begin(),
                        input.dependencies.begin() + std::min(input.dependencies.size(), kListEntries));
  s.recipe = input.recipe;
  s.validation = input.validation;
  return s;
}

void record_use(ReusableSystem& system) {
  // Without the limit, the count would wrap from 4,294,967,295 to 0 and the most used system would
  // sort as never used.
  if (system.usage_count < std::numeric_limits<std::uint32_t>::max()) ++system.usage_count;
  system.last_used_at = util::now_rfc3339();
  system.updated_at = util::now_rfc3339();
}

// Filters and sorts copies of the records, then counts over the full span, so the totals stay the
// same whatever the query hides.
SystemLibraryView catalogue(std::span<const ReusableSystem> all, const LibraryQuery& query) {
  SystemLibraryView view;
  const std::string needle = to_lower(trim_white_space(query.text));
  for (const auto& s : all)
    if (keeps(s, query, needle)) view.systems.push_back(s);
  // Favourites lead even when unproven; after that proven systems precede the rest, then higher
  // use, then name. A favourite draft used 0 times comes before a validated system used 50 times.
  std::ranges::stable_sort(view.systems, [](const ReusableSystem& a, const ReusableSystem& b) {
    if (a.favorite != b.favorite) return a.favorite;
    if (is_proven(a.status) != is_proven(b.status)) return is_proven(a.status);
    if (a.usage_count != b.usage_count) return a.usage_count > b.usage_count;
    return a.name < b.name;
  });
  // The map keeps its keys sorted, so categories come out in alphabetical order, and a category
  // with no systems does not appear.
  std::map<std::string, std::uint32_t> counts;
  for (const auto& s : all) {
    ++counts[std::string(category(s.system_type))];
    if (is_proven(s.status)) ++view.validated;
  }
  view.categories.assign(counts.begin(), counts.end());
  view.total = static_cast<std::uint32_t>(all.size());
  return view;
}

}  // namespace zelvador::library
