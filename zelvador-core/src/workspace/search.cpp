// Text search over the listed files: path hits and line hits, bounded by
// the hit limit and the content size limit.
#include <algorithm>

#include "text.hpp"
#include "util.hpp"
#include "workspace/lower.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {

namespace {

// Calls `line(number, text)` for each line; CR before LF is not part of it.
// Stops when `line` returns false.
template <class F>
void for_each_line(std::string_view text, F&& line) {
  std::uint64_t number = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    if (nl != std::string_view::npos && l.ends_with('\r')) l.remove_suffix(1);
    if (!line(++number, l)) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

bool ascii(std::string_view s) {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

SearchHit line_hit(const std::string& path, std::uint64_t n, std::string_view line) {
  return SearchHit{path, n, util::truncate_chars(trim_white_space(line), kPreviewChars)};
}

// Adds the line hits of one file while fewer than `limit` hits are held.
// ASCII text is lower-cased once and searched whole, which keeps byte offsets
// and so finds the same lines as the line-by-line test, only faster.
void search_text(const std::string& path, std::string_view text, const std::string& needle, std::size_t limit,
                 std::vector<SearchHit>& hits) {
  if (hits.size() >= limit) return;
  if (ascii(text) && needle.find_first_of("\r\n") == std::string::npos) {
    const std::string lowered = workspace::to_lower(text);
    std::uint64_t number = 1;
    std::size_t counted = 0;  // newlines are counted up to here
    for (std::size_t at = lowered.find(needle); at != std::string::npos && hits.size() < limit;) {
      const auto before = lowered.rfind('\n', at);
      const std::size_t start = before == std::string::npos ? 0 : before + 1;
      number += static_cast<std::uint64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                      text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
      counted = start;
      const auto nl = text.find('\n', at);
      std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      hits.push_back(line_hit(path, number, line));
      if (nl == std::string_view::npos) break;
      at = lowered.find(needle, nl + 1);
    }
    return;
  }
  for_each_line(text, [&](std::uint64_t n, std::string_view l) {
    if (hits.size() >= limit) return false;
    if (workspace::to_lower(l).find(needle) != std::string::npos) hits.push_back(line_hit(path, n, l));
    return true;
  });
}

}  // namespace

Result<std::vector<SearchHit>> Workspace::search(std::string_view query, std::size_t limit) const {
  const std::string needle = workspace::to_lower(trim_white_space(query));
  if (needle.empty()) return std::vector<SearchHit>{};
  auto files = list_files();
  if (!files) return fail(files.error());

  std::vector<SearchHit> hits;
  for (const auto& file : *files) {
    if (workspace::to_lower(file.path).find(needle) != std::string::npos)
      hits.push_back(SearchHit{file.path, std::nullopt, file.path});
    if (file.size <= kSearchSizeLimit) {
      if (auto text = read_text(file.path)) search_text(file.path, *text, needle, limit, hits);
    }
    if (hits.size() >= limit) break;
  }
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

}  // namespace zelvador
