// The answer to a model's request for more context: a file, a search, or a
// kind of Studio context.
#include <algorithm>
#include <array>

#include "context/context.hpp"
#include "intelligence/intelligence.hpp"
#include "text.hpp"

namespace zelvador::context {

namespace {

// Counted in characters, not bytes, and after trimming, so an accented query is not cut short for
// its longer UTF-8 form.
constexpr std::size_t kQueryChars = 200;
// Far above the three paths returned, because hits outside the read scope or in a file already
// listed are passed over and use up this count too.
constexpr std::size_t kSearchHits = 200;
constexpr std::size_t kPathsPerSearch = 3;
constexpr std::array<std::string_view, 4> kStudioKinds = {"selection", "hierarchy", "source", "related_scripts"};

// Keeps the rule of NeedResolution: a refusal carries a note and no paths, a grant carries no
// note.
NeedResolution refuse(std::string note) { return NeedResolution{false, {}, std::move(note)}; }
NeedResolution grant(std::vector<std::string> paths) { return NeedResolution{true, std::move(paths), std::nullopt}; }

NeedResolution file_need(std::string_view value, const Workspace& ws, const ReadScope& readable) {
  auto rel = normalize_rel_path(value);
  // The path is normalized first because the scope test, the resolution and the granted path all
  // work on that one form.
  if (!rel) return refuse(rel.error().message());
  if (!readable(*rel)) return refuse(CoreError::permission(*rel + " is outside the agent's read scope").message());
  auto resolved = ws.resolve(*rel, AccessMode::Read);
  if (!resolved) return refuse(resolved.error().message());
  // Looked at beneath the folder held, its links followed as the guard follows them.
  if (auto at = ws.follow(resolved->rel); at && at->file) return grant({*rel});
  // A path that leads to something other than a file ends here too, with the same answer as one
  // that leads nowhere.
  return refuse(CoreError::not_found(*rel).message());
}

NeedResolution search_need(std::string_view value, const Workspace& ws, const ReadScope& readable) {
  const std::string_view query = trim_white_space(value);
  if (char_count(query) > kQueryChars) return refuse("the search query is too long");
  auto hits = ws.search(query, kSearchHits);
  if (!hits) return refuse(hits.error().message());
  std::vector<std::string> paths;
  for (const auto& hit : *hits) {
    if (paths.size() >= kPathsPerSearch) break;
    // Paths keep the order of the hits. With hits in A, A, B, C, D, all readable, the answer is A,
    // B, C.
    if (readable(hit.path) && std::find(paths.begin(), paths.end(), hit.path) == paths.end()) paths.push_back(hit.path);
  }
  if (paths.empty()) return refuse("no readable file matches this search");
  return grant(std::move(paths));
}

}  // namespace

NeedResolution resolve_context_need(ContextNeedKind kind, std::string_view value, const Workspace& ws,
                                    const ReadScope& readable) {
  switch (kind) {
    case ContextNeedKind::File: return file_need(value, ws, readable);
    case ContextNeedKind::Search: return search_need(value, ws, readable);
    case ContextNeedKind::Studio:
      // Grants without paths: the kind itself is the answer. The comparison is exact, so
      // "Selection" is refused.
      if (std::find(kStudioKinds.begin(), kStudioKinds.end(), value) != kStudioKinds.end()) return grant({});
      return refuse("unknown Roblox Studio context (use selection, hierarchy, source or related_scripts)");
  }
  // Reached only when `kind` holds a value outside the three enumerators.
  return refuse("unknown context request");
}

}  // namespace zelvador::context
