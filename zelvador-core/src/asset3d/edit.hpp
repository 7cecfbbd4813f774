// Refinement in plain words: an instruction read, word by word and without
// any AI model, into stored edits of the asset's parts, or into the question
// of which part was meant. The part graph is the last plan's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asset3d/records.hpp"

namespace zelvador::asset3d {

struct EditAmbiguity {
  std::string phrase;
  std::vector<std::string> candidates;
  bool operator==(const EditAmbiguity&) const = default;
};

struct EditInterpretation {
  std::vector<Modification> modifications;  // at most a whole-asset edit and a targeted one
  std::vector<EditAmbiguity> ambiguities;
};

enum class PartMatch : std::uint8_t { One, Many, Ambiguous, None };
struct PartResolution {
  PartMatch match = PartMatch::None;
  std::vector<std::string> ids;
};

// The smallest factor a shrinking edit gives, so "150% smaller" never
// mirrors the part.
inline constexpr float kMinShrinkFactor = 0.1f;

EditInterpretation interpret_edit(std::string_view instruction, const std::vector<AssetPart>& parts);
// A colour word's hex colour, or "#" and the six characters after it.
std::optional<std::string> colour_from_text(std::string_view lower);
// The percentage before the first "%" as a factor (12.5% is 1.125).
std::optional<float> percentage_factor(std::string_view lower);

PartResolution resolve_parts(const std::vector<AssetPart>& parts, std::string_view instruction);
std::optional<std::string> mirror_part_id(const std::vector<AssetPart>& parts, std::string_view id);

// Whether `word` is one of the pieces of `lower` split at every character
// that is not an ASCII letter or digit.
bool has_word(std::string_view lower, std::string_view word);

// What the refine command answers when the instruction gives no edit.
std::string no_edit_text(const EditInterpretation& interpretation);

}  // namespace zelvador::asset3d
