// Promotion of a tested feature into the library: the draft proposed from
// the feature and its scenarios, and the library words for a feature's kind.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"
#include "library/catalogue.hpp"
#include "testlab/testlab.hpp"

namespace zelvador::library {

struct PromotionDraft {
  ReusableSystemInput input;
  std::string rationale;
  std::vector<std::string> gaps;
};
constexpr auto codec_record(codec::Of<PromotionDraft>) {
  using namespace codec;
  using D = PromotionDraft;
  return record<D>("PromotionDraft", required<&D::input>("input"), required<&D::rationale>("rationale"),
                   required<&D::gaps>("gaps"));
}

// Progression and other features are named after the first label their
// name holds; the rest follow their kind.
SystemType system_type_for_feature(const testlab::FeatureSpec& feature);
// "server_authoritative", "networked" by kind; "validated_in_source_project"
// on a plain pass.
std::vector<std::string> capabilities_for_feature(const testlab::FeatureSpec& feature);

// Only pass and pass with warnings are worth keeping; else the refusal,
// the feature's name and state followed by `tail`.
Result<void> check_promotable(const testlab::FeatureSpec& feature, std::string_view tail);
// The draft of a qualifying feature from the project's scenarios (oldest first).
PromotionDraft draft_for(const testlab::FeatureSpec& feature, std::span<const testlab::TestScenario> scenarios);

}  // namespace zelvador::library
