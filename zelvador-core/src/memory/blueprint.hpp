// The blueprint's own rules: the entries of its eight sections, its intent
// and rules lines, the blueprint a project starts with, and the recording of
// the design direction with its summary entries. Plain functions on the
// record; only the clock is read.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "memory/records.hpp"

namespace zelvador::memory {

inline constexpr std::size_t kBlueprintSectionLimit = 60;

// The section's name in messages ("Known issues").
std::string_view section_label(BlueprintSection section);
// The section's list, or none when the blueprint has no list for it.
const std::optional<std::vector<BlueprintEntry>>& section_entries(const Blueprint& blueprint,
                                                                  BlueprintSection section);

// The starting blueprint of a project: three "auto" overview entries, and
// the intent "Mobile-first" for a mobile project.
Blueprint blueprint_for_project(std::string project_id, std::string_view name, bool mobile);

// Adds, replaces (in place, keeping the stored key) or, for a blank text,
// removes the entry whose key equals `key` ignoring ASCII case. The clipped
// key and the section; `Invalid` "a blueprint entry needs a name" or
// "{label} already has 60 entries", the blueprint unchanged then.
Result<std::pair<std::string, BlueprintSection>> set_entry(Blueprint& blueprint, BlueprintSection section,
                                                           std::string_view key, std::string_view text,
                                                           BlueprintEntrySource source,
                                                           std::optional<std::string> source_reference);
// The items clipped to 200 characters, blanks and ASCII-case repeats dropped,
// at most `max_count`.
std::vector<std::string> normalize_items(std::span<const std::string> items, std::size_t max_count);
void set_intent(Blueprint& blueprint, std::span<const std::string> items);
void set_rules(Blueprint& blueprint, std::span<const std::string> items);

// ---- design direction ------------------------------------------------------

// Trimmed; when longer than `limit` characters, the first `limit` and "…"
// (so at most limit + 1 characters).
std::string clip_design_text(std::string_view text, std::size_t limit);
// Whether six hex digits remain after trimming and dropping leading "#".
bool is_hex_color(std::string_view text);

UIStyleTokens sanitized(const UIStyleTokens& tokens);
VisualIdentity sanitized(const VisualIdentity& identity);
// Every field trimmed and cut to 160 characters, with no mark.
ThreeDArtDirection sanitized(const ThreeDArtDirection& direction);

// One line per token, "colors.{name} = {value}" ... "font = {font}", each
// ending in a line break.
std::string style_tokens_text(const UIStyleTokens& tokens);
// "mood: calm · panels: rounded glass · primary #4C8DFF/#8B7BFF · radius 12px".
std::string ui_style_words(const VisualIdentity& identity);
// "style: ...; shapes: ..." over the fields that are not empty.
std::string three_d_direction_text(const ThreeDArtDirection& direction);

// The recorders store the cleaned record, stamp the blueprint and write the
// summary entry in the art direction section. They never fail: false when
// a summary was due but could not be written (a full section).
bool record_style_tokens(Blueprint& blueprint, std::optional<UIStyleTokens> tokens);
bool record_visual_identity(Blueprint& blueprint, const VisualIdentity& identity);
bool record_3d_direction(Blueprint& blueprint, const ThreeDArtDirection& direction);

}  // namespace zelvador::memory
