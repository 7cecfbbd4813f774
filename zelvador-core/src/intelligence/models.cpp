// The model capability catalogue: built-in entries, dated aliases of them,
// and guesses from a model's name. Prices are never invented: cost is a tier
// and a relative index.
#include <algorithm>

#include <fmt/format.h>

#include "intelligence/intelligence.hpp"
#include "intelligence/model_tables.hpp"
#include "intelligence/unicode.hpp"
#include "text.hpp"

namespace zelvador::intelligence::models {
namespace {

// Answers what is known of a model by trying ever weaker sources: an exact catalogue hit, a
// built-in entry with a numeric suffix, a guess from a family rule, and last an entry with unknown
// tiers. A later step runs only when the earlier ones found nothing. Aliases and guesses are
// marked Heuristic and the last resort Unknown, so callers can tell how far to rely on the record.
// The catalogue is passed in by the caller, while the family rules come straight from the tables.
ModelCapability entry_of(const tables::BuiltinModel& m) {
  return ModelCapability{std::string(m.provider_id), std::string(m.model_id), std::string(m.display_name),
                         m.capability, m.cost, m.speed, m.relative_cost_index, m.context_window_tokens,
                         CapabilitySource::Builtin, std::string(m.note), m.vision};
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Changes only A to Z, by the ASCII distance of 32; other bytes, UTF-8 sequences included, stay as
// they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  return out;
}

bool rule_matches(const tables::FamilyRule& rule, std::string_view id) {
  switch (rule.test) {
    case tables::NameTest::Contains:
      return id.find(rule.needle) != std::string_view::npos;
    case tables::NameTest::StartsWith:
      return id.starts_with(rule.needle);
    case tables::NameTest::OpenAiFullSize:
      return id.starts_with(rule.needle) || (id.size() >= 2 && id[0] == 'o' && id[1] >= '0' && id[1] <= '9');
  }
  return false;
}

std::optional<ModelCapability> dated_alias(std::span<const ModelCapability> catalogue, std::string_view provider,
                                           std::string_view id) {
  for (const auto& e : catalogue) {
    // Only built-in entries can lend their values, so an entry that is itself a guess is not used
    // as the base of another.
    if (e.provider_id != provider || e.source != CapabilitySource::Builtin) continue;
    // The length test must precede the index, or an id equal to the entry's would be read past its
    // end. "claude-opus-5-123" passes with "123" left to check, while "claude-opus-50" fails at
    // the '-' test.
    if (!id.starts_with(e.model_id) || id.size() <= e.model_id.size() || id[e.model_id.size()] != '-') continue;
    if (!all_digits(id.substr(e.model_id.size() + 1))) continue;
    // The copy keeps the tiers, cost index, context window and vision flag of the base entry; only
    // the names, source and note change.
    ModelCapability alias = e;
    alias.model_id = alias.display_name = std::string(id);
    alias.source = CapabilitySource::Heuristic;
    alias.note = fmt::format(fmt::runtime(tables::dated_alias_note), e.display_name);
    return alias;
  }
  return std::nullopt;
}

std::optional<ModelCapability> inferred(std::string_view provider, std::string_view id) {
  // Only the matching uses the lower-cased form; the returned record keeps the id as the caller
  // spelled it.
  const std::string low = ascii_lower(id);
  for (const auto& rule : tables::family_rules) {
    if (rule.provider_id != provider || !rule_matches(rule, low)) continue;
    const bool vision =
        std::find(tables::vision_providers.begin(), tables::vision_providers.end(), provider) !=
            tables::vision_providers.end() ||
        std::any_of(tables::vision_name_parts.begin(), tables::vision_name_parts.end(),
                    [&](std::string_view part) { return low.find(part) != std::string::npos; });
    return ModelCapability{std::string(provider), std::string(id), std::string(id), rule.capability, rule.cost,
                           rule.speed, rule.relative_cost_index, std::nullopt, CapabilitySource::Heuristic,
                           fmt::format(fmt::runtime(tables::inferred_note), rule.note), vision};
  }
  return std::nullopt;
}

}  // namespace

std::vector<ModelCapability> known_models() {
  std::vector<ModelCapability> out;
  out.reserve(tables::builtin_models.size());
  for (const auto& m : tables::builtin_models) out.push_back(entry_of(m));
  return out;
}

nlohmann::ordered_json list_model_capabilities() { return codec::to_value(known_models()); }

ModelCapability capabilities_for(std::span<const ModelCapability> catalogue, std::string_view provider_id,
                                 std::string_view model_id) {
  // Only the model id is trimmed; the provider id must match exactly.
  const std::string_view id = trim_white_space(model_id);
  for (const auto& e : catalogue) {
    if (e.provider_id == provider_id && e.model_id == id) return e;
  }
  // Must run before the family rules: "claude-opus-5-123" also contains "opus", and a guess from
  // that would lose the context window of 200000.
  if (auto alias = dated_alias(catalogue, provider_id, id)) return *alias;
  if (!id.empty()) {
    if (auto guess = inferred(provider_id, id)) return *guess;
  }
  return ModelCapability{std::string(provider_id), std::string(id), std::string(id), CapabilityTier::Unknown,
                         CostTier::Unknown, SpeedTier::Unknown, std::nullopt, std::nullopt, CapabilitySource::Unknown,
                         std::string(tables::unknown_model_note), false};
}

}  // namespace zelvador::intelligence::models
