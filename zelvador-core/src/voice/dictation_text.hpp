// The text steps of a dictation, pure functions with no state and no
// failure: clean-up of what a speech engine heard, the glossary that writes
// spoken development terms as code spells them, the project's own glossary,
// and the merge of the dictation into the prompt text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvador::voice {

// ---- clean-up

// The word without its leading and trailing non-alphanumeric characters,
// lower-cased by the full mapping.
std::string normalized_word(std::string_view word);
// Hesitations, a stray first letter, stutters and spoken self-corrections
// (English and French) removed, commas tidied, the first letter capitalised.
std::string clean_transcript(std::string_view text);
// `words` without the filler words.
std::vector<std::string> drop_fillers(const std::vector<std::string>& words);
// Whether `candidate` is a near spelling of the word core `core`: both of 7+
// characters, the same first three, at most two edits apart.
bool is_near_name(std::string_view core, std::string_view candidate);
// Each word of 7+ characters that is near exactly one candidate entry
// becomes that candidate; a word equal to a candidate stays.
std::string fix_near_names(std::string_view text, const std::vector<std::string>& candidates);
// The 25 Roblox names `fix_near_names` may restore after the glossary's terms.
const std::vector<std::string>& roblox_names();

// ---- glossary

struct GlossaryEntry {
  std::string term;    // as code spells it
  std::string spoken;  // lower-case words separated by single spaces
};

// The words of `text` joined by single spaces.
std::string normalize_spaces(std::string_view text);
// Whole-word, case-insensitive replacement of `phrase` by `replacement`.
std::string replace_phrase(std::string_view text, std::string_view phrase, std::string_view replacement);
// The 30 built-in pairs, in table order.
const std::vector<GlossaryEntry>& builtin_glossary();
std::string apply_glossary(std::string_view text);
// "CombatService" -> "combat service", "GUIButton" -> "gui button".
std::string spoken_form(std::string_view identifier);
// At most 40 entries of names of two or more spoken words, terms unique.
std::vector<GlossaryEntry> build_project_glossary(const std::vector<std::string>& vocabulary);
std::string apply_project_glossary(std::string_view text, const std::vector<GlossaryEntry>& glossary);

// The names `fix_near_names` may restore, in order: the built-in glossary's
// terms, the project glossary's, the user's words, the Roblox names.
std::vector<std::string> near_name_candidates(const std::vector<GlossaryEntry>& project_glossary,
                                              const std::vector<std::string>& personal_words);

// ---- the result

// The composer text with the dictation joined to it: a new sentence, or a
// continuation after a connector word ("and", "puis", ...).
std::string merge_dictation(std::string_view existing, std::string_view dictated, bool replace);
// Runs of characters that are not White_Space.
std::uint64_t word_count(std::string_view text);

}  // namespace zelvador::voice
