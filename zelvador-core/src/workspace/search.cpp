// Text search over the listed files: path hits and line hits, bounded by
// the hit limit and the content size limit.
#include "util.hpp"
#include "workspace/text.hpp"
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

}  // namespace

Result<std::vector<SearchHit>> Workspace::search(std::string_view query, std::size_t limit) const {
  const std::string needle = workspace::to_lower(workspace::trim_white_space(query));
  if (needle.empty()) return std::vector<SearchHit>{};
  auto files = list_files();
  if (!files) return fail(files.error());

  std::vector<SearchHit> hits;
  for (const auto& file : *files) {
    if (workspace::to_lower(file.path).find(needle) != std::string::npos)
      hits.push_back(SearchHit{file.path, std::nullopt, file.path});
    if (file.size <= kSearchSizeLimit) {
      if (auto text = read_text(file.path)) {
        bool at_limit = false;
        for_each_line(*text, [&](std::uint64_t n, std::string_view l) {
          if (hits.size() >= limit) {
            at_limit = true;
            return false;
          }
          if (workspace::to_lower(l).find(needle) != std::string::npos)
            hits.push_back(SearchHit{file.path, n, util::truncate_chars(workspace::trim_white_space(l), kPreviewChars)});
          return true;
        });
        if (at_limit) break;
      }
    }
    if (hits.size() >= limit) break;
  }
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

}  // namespace zelvador
