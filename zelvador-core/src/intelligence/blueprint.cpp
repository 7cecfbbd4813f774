// Which blueprint rules and intent lines a task's prompt carries.
#include <algorithm>
#include <unordered_set>

#include "intelligence/compiler_texts.hpp"
#include "intelligence/intelligence.hpp"
#include "intelligence/unicode.hpp"
#include "text.hpp"

namespace zelvador::intelligence {
namespace {

// Lists are joined without removing duplicates; a repeated keyword does no harm, since the search
// stops at the first hit.
std::vector<std::string_view> keywords_for(const TaskProfile& p) {
  std::vector<std::string_view> out;
  auto add = [&](const auto& list) { out.insert(out.end(), list.begin(), list.end()); };
  if (p.touches_server) add(tables::server_keywords);
  if (p.touches_client) add(tables::client_keywords);
  if (p.touches_ui) add(tables::ui_keywords);
  if (p.touches_remotes) add(tables::remote_keywords);
  if (p.touches_data) add(tables::data_keywords);
  if (p.touches_monetization) add(tables::monetization_keywords);
  if (p.task_class > TaskClass::Simple) add(tables::larger_task_keywords);
  return out;
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // `uni::next` reads one character and moves `i` past it, hence no increment in the loop header.
  for (std::size_t i = 0; i < s.size();) uni::append_lower(out, uni::next(s, i));
  return out;
}

// Repeated markers all go: "always:always: x" becomes "x".
std::string without_markers(std::string_view line) {
  while (line.starts_with("always:")) line.remove_prefix(7);
  while (line.starts_with("Always:")) line.remove_prefix(7);
  return std::string(trim_white_space(line));
}

}  // namespace

// Picks the lines that matter for this task, in their given order and without their marker. A task
// that expects no changes gets none.
std::vector<std::string> profile_search_terms(std::span<const std::string> lines, std::string_view request_text,
                                              const TaskProfile& profile, bool keep_all) {
  std::vector<std::string> out;
  if (!profile.expects_changes) return out;
  const auto keywords = keywords_for(profile);
  const auto words = text::tokens(request_text);
  const std::unordered_set<std::string> text_words(words.begin(), words.end());
  const bool larger = profile.task_class == TaskClass::Complex || profile.task_class == TaskClass::Critical;
  for (const auto& line : lines) {
    const std::string low = lower(line);
    // `keep_all` takes effect only for `Complex` and `Critical` tasks; smaller ones are still
    // filtered line by line.
    bool selected = low.starts_with("always:") || (keep_all && larger);
    if (!selected) {
      const auto own = text::tokens(line);
      // Whole words are compared here, so a line is taken as soon as it shares one token with the
      // request.
      selected = std::any_of(own.begin(), own.end(), [&](const std::string& w) { return text_words.contains(w); });
    }
    if (!selected) {
      // This is a substring search in the lower-cased line, so a keyword also hits inside a longer
      // word, and one containing capitals could not match.
      selected = std::any_of(keywords.begin(), keywords.end(),
                             [&](std::string_view k) { return low.find(k) != std::string::npos; });
    }
    if (selected) out.push_back(without_markers(line));
  }
  return out;
}

}  // namespace zelvador::intelligence
