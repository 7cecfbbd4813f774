// What the project already has of a needed kind of system, and what reuse
// has saved it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "library/integration.hpp"
#include "library/records.hpp"
#include "testlab/testlab.hpp"

namespace zelvador::library {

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

// Features of that kind first, then Service or Controller scripts named
// after it among `place_paths` (the place's graph, in path order); none
// when nothing was found.
std::optional<DuplicateWarning> duplicate_of(SystemType need, std::span<const testlab::FeatureSpec> features,
                                             std::span<const std::string> place_paths);
// The project's entries against the whole library; the machine-wide count
// stops at its maximum.
ReuseMetrics metrics_of(std::span<const ProjectSystemEntry> entries, std::span<const ReusableSystem> all);

}  // namespace zelvador::library
