// The tagged model reply: one complete reply read into a proposal (plan, file
// blocks, context requests, Studio script replacements, questions) and the tag
// scanning its parsers share. Never fails: a malformed block becomes a warning.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/codec.hpp"

namespace zelvador::reply {

enum class ContextNeedKind { file, search, studio };
constexpr auto codec_enum(codec::Of<ContextNeedKind>) { return codec::enum_texts("file", "search", "studio"); }

struct ProposedFile {
  std::string path;    // as decoded, not normalised
  std::string action;  // lower-cased; "modify" when absent
  std::string content;
  std::optional<std::string> reason{};
};

struct ProposedContextNeed {
  ContextNeedKind kind = ContextNeedKind::file;
  std::string value;
  std::optional<std::string> reason;
};

struct ProposedStudioChange {
  std::string path;
  std::string content;
  std::optional<std::string> reason{};
};

struct AgentProposal {
  std::string plan;
  std::vector<ProposedFile> files;
  std::vector<ProposedContextNeed> context_needs;
  std::vector<ProposedStudioChange> studio_changes;
  std::vector<std::string> questions;
  std::vector<std::string> warnings;
};

namespace parser {

inline constexpr std::size_t TAG_SCAN_LIMIT = 2000;
inline constexpr std::size_t MAX_STUDIO_CHANGES = 5;
inline constexpr std::size_t MAX_QUESTIONS = 3;
inline constexpr std::size_t QUESTION_MAX_CHARS = 400;

// (name, value) pairs in order; names lower-cased; duplicates kept.
using Attributes = std::vector<std::pair<std::string, std::string>>;

AgentProposal parse_reply(std::string_view reply);

// Offset of the ">" closing an opening tag; `text` starts right after the
// tag name. None when the tag is unterminated.
std::optional<std::size_t> find_tag_end(std::string_view text);
// Attributes of an opening tag's attribute section, entities decoded.
Attributes decode_entities(std::string_view text);
// Text between the first `open` and the first `close` after it (exact match).
std::optional<std::string> text_between(std::string_view text, std::string_view open, std::string_view close);

// The first attribute of that (lower-case) name.
std::optional<std::string> attribute(const Attributes& attrs, std::string_view name);

std::string normalize_block_body(std::string_view body);
std::optional<std::size_t> find_file_tag(std::string_view text, std::size_t from = 0);
// Appends the questions found to `questions`; returns the text around them.
std::string extract_questions(std::string_view text, std::vector<std::string>& questions);
std::optional<std::size_t> find_nocase(std::string_view text, std::string_view marker, std::size_t from = 0);
std::string remove_all_nocase(std::string_view text, std::string_view marker);

}  // namespace parser

namespace parser_detail {
// The first attribute of that (lower-case) name, in place; null when none.
const std::string* find_attribute(const parser::Attributes& attrs, std::string_view name);
// The questions extract_questions finds, without the text around them.
void collect_questions(std::string_view text, std::vector<std::string>& questions);
// The last occurrence of the marker, ASCII case-insensitively.
std::optional<std::size_t> rfind_nocase(std::string_view text, std::string_view marker);
// The blanks HTML allows between a tag's name and its attributes.
constexpr bool is_tag_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
}  // namespace parser_detail

}  // namespace zelvador::reply
