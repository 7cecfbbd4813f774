// Features: building a feature from the short form of the UI, its default
// importance and definition of done, its resources, and the stamping of its
// validation state. The texts of the test lab are trimmed and cut here.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "testlab/records.hpp"

namespace zelvador::testlab {

// Trimmed, then cut to `max_chars` characters with "…".
std::string clean_text(std::string_view text, std::size_t max_chars);
// Each item trimmed and cut to `max_chars`, blanks dropped, then the first
// `keep` of the rest.
std::vector<std::string> clean_list(std::span<const std::string> items, std::size_t max_chars, std::size_t keep);

// The platform text the planner and the sessions use: "mobile" or "pc".
std::string target_text(bool mobile);

Importance default_importance(FeatureType type);
// `Invalid` "a definition-of-done line with no statement cannot be checked".
Result<DoneItem> new_done_item(std::string_view statement);
FeatureDefinitionOfDone default_definition_of_done(FeatureType type, std::string_view target);
// The record in memory; `Invalid` "a feature needs a name".
Result<FeatureSpec> new_feature(std::string_view project_id, const FeatureSpecInput& input, std::string_view target);

// affectedScripts, affectedUi, affectedAssets and contracts, as stored.
std::vector<std::string> feature_resources(const FeatureSpec& feature);
// The same four lists, in that order, without copying them.
std::array<const std::vector<std::string>*, 4> resource_lists(const FeatureSpec& feature);

// Sets the state, clears the stale reason, stamps the validation on a pass.
void set_validation_state(FeatureSpec& feature, ValidationState state, const std::optional<std::string>& changeset_id);

// The project's features after a finished session: each feature with
// scenarios gets the state they give and its done lines proved by passing
// scenarios. Answers the features that changed, in the given order.
std::vector<FeatureSpec> derive_feature_states(std::span<const FeatureSpec> features,
                                               std::span<const TestScenario> scenarios,
                                               const std::optional<std::string>& changeset_id);

}  // namespace zelvador::testlab
