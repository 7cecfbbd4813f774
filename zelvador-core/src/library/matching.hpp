// The library's best systems for a needed kind, what the project already
// has of that kind, and what reuse has saved it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "library/adaptation.hpp"
#include "library/integration.hpp"
#include "library/records.hpp"
#include "testlab/testlab.hpp"

namespace zelvador::library {

enum class MatchQuality : std::uint8_t { ExactMatch, GoodMatch, Adaptable, NoMatch };
constexpr auto codec_enum(codec::Of<MatchQuality>) {
  return codec::enum_texts("exact_match", "good_match", "adaptable", "no_match");
}

struct SystemSuggestion {
  std::string system_id;
  std::string system_name;
  std::uint32_t version = 0;
  MatchQuality quality = MatchQuality::Adaptable;
  std::string reason;
  SystemAdaptation compatibility;
};
constexpr auto codec_record(codec::Of<SystemSuggestion>) {
  using namespace codec;
  using S = SystemSuggestion;
  return record<S>("SystemSuggestion", required<&S::system_id>("systemId"), required<&S::system_name>("systemName"),
                   required<&S::version>("version"), required<&S::quality>("quality"), required<&S::reason>("reason"),
                   required<&S::compatibility>("compatibility"));
}

struct SystemReuseAdvice {
  SystemType system_type = SystemType::Other;
  MatchQuality best = MatchQuality::NoMatch;
  std::vector<SystemSuggestion> suggestions;
  std::string headline;
};
constexpr auto codec_record(codec::Of<SystemReuseAdvice>) {
  using namespace codec;
  using A = SystemReuseAdvice;
  return record<A>("SystemReuseAdvice", required<&A::system_type>("systemType"), required<&A::best>("best"),
                   required<&A::suggestions>("suggestions"), required<&A::headline>("headline"));
}

struct DuplicateWarning {
  SystemType system_type = SystemType::Other;
  std::vector<std::string> found;
  std::string message;
  bool is_core = false;
};
constexpr auto codec_record(codec::Of<DuplicateWarning>) {
  using namespace codec;
  using W = DuplicateWarning;
  return record<W>("DuplicateWarning", required<&W::system_type>("systemType"), required<&W::found>("found"),
                   required<&W::message>("message"), required<&W::is_core>("isCore"));
}

struct ReuseMetrics {
  std::uint64_t systems_reused = 0;
  std::uint64_t systems_adapted = 0;
  std::uint32_t total_integrations = 0;
  std::uint64_t recipe_chars_reused = 0;
  std::string note;
};
constexpr auto codec_record(codec::Of<ReuseMetrics>) {
  using namespace codec;
  using M = ReuseMetrics;
  return record<M>("ReuseMetrics", required<&M::systems_reused>("systemsReused"),
                   required<&M::systems_adapted>("systemsAdapted"),
                   required<&M::total_integrations>("totalIntegrations"),
                   required<&M::recipe_chars_reused>("recipeCharsReused"), required<&M::note>("note"));
}

// The library's systems of the needed type (`all` in name order) judged
// against the project: at most four, proven and fitting first.
SystemReuseAdvice advice_for(SystemType need, std::span<const ReusableSystem> all,
                             const ProjectSystemContext& context);
// Features of that kind first, then Service or Controller scripts named
// after it among `place_paths` (the place's graph, in path order); none
// when nothing was found.
std::optional<DuplicateWarning> duplicate_of(SystemType need, std::span<const testlab::FeatureSpec> features,
                                             std::span<const std::string> place_paths);
// The project's entries against the whole library; the machine-wide count
// stops at its maximum.
ReuseMetrics metrics_of(std::span<const ProjectSystemEntry> entries, std::span<const ReusableSystem> all);

}  // namespace zelvador::library
