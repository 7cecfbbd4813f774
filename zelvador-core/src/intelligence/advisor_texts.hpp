// The sentences and labels of the Smart Model advice.
#pragma once

#include <array>
#include <string_view>

namespace zelvador::intelligence::tables {

using sv = std::string_view;

// By position; written in lower case in every text.
inline constexpr std::array<sv, 5> capability_labels = {"unknown", "basic", "standard", "advanced", "frontier"};
// Read by the numeric value of `OptimizationPreference`, so the order here must follow that enum.
inline constexpr std::array<sv, 4> optimization_labels = {"Fastest", "Balanced", "Best quality", "Lowest cost"};
// One element longer than the multipliers below, because "Unlimited" has a label but no factor.
// The other positions must line up: index 1 is "25%" here and 1.25 there.
inline constexpr std::array<sv, 5> cost_limit_labels = {"0%", "25%", "50%", "100%", "Unlimited"};
// Multipliers of the current relative cost; "unlimited" has none.
inline constexpr std::array<double, 4> cost_limit_multipliers = {1.0, 1.25, 1.5, 2.0};

inline constexpr sv advice_off = "Smart Model is off.";
// The placeholders are filled by position through `fmt::runtime`, so the compiler does not check
// them: one placeholder too many throws when the text is formatted, and swapped ones go unnoticed.
inline constexpr sv advice_no_metadata = "Quorvane has no capability metadata for {}, so it makes no recommendation.";
inline constexpr sv advice_no_eligible = "No eligible model found.";
inline constexpr sv advice_nothing_fits =
    "This task needs a {} model but {} is {}; no stronger model fits the {} cost limit.";
inline constexpr sv advice_weaker = "{} is weaker than this class {} task ideally needs, but no eligible model is stronger.";
inline constexpr sv advice_overkill =
    "{} is more than this task needs, but no cheaper eligible model matches the {} preference.";
inline constexpr sv advice_matches = "{} matches a class {} task ({} capability needed).";
inline constexpr sv advice_stronger =
    "Class {} task: {} capability needed, {} is {}. {} is stronger and within the {} cost limit.";
// Filled with the class, the needed tier, the current model, its tier and the suggested model, in
// that order.
inline constexpr sv advice_cheaper =
    "Class {} task: {} capability is enough. {} is {} and costs more; {} is sufficient and cheaper.";
inline constexpr sv advice_faster = "{} is faster and still sufficient for this class {} task.";
inline constexpr sv advice_fits = "{} already fits this task.";
// Starts with a space because it is appended to a finished sentence.
inline constexpr sv advice_provider_changes =
    " PROVIDER WILL CHANGE: your prompt and context would be sent to a different provider.";

inline constexpr sv note_current = "Current model.";
inline constexpr sv note_current_below = "Current model, below the {} capability this task needs.";
inline constexpr sv note_unknown = "Unknown capability.";
inline constexpr sv note_below = "Below the {} capability this task needs.";
// The candidate's index comes first, the current model's second.
inline constexpr sv note_over_limit = "Over the cost limit (relative cost {} vs {} now).";
inline constexpr sv note_eligible = "Eligible.";
inline constexpr sv note_cost_unknown = "Cost unknown; only cheaper tiers are suggested.";

// The last placeholder follows "can" without a space because the cost note brings its own: "can
// (relative cost 12 vs 30 now)." or just "can."
inline constexpr sv vision_reason = "Vision-capable model recommended: {} cannot see screenshots, {} can{}.";
inline constexpr sv vision_cost_note = " (relative cost {} vs {} now)";
inline constexpr sv vision_provider_changes =
    " PROVIDER WILL CHANGE: the screenshot and prompt would be sent to a different provider.";

}  // namespace zelvador::intelligence::tables
