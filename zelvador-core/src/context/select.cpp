// The choice of context files for a prompt, step by step: readable files,
// terms, pinned paths, scores, the fill within budget and file limit, the
// required modules, and the file tree.
#include <algorithm>

#include "context/context.hpp"
#include "intelligence/intelligence.hpp"

namespace zelvador::context {

namespace {

// Bytes. Larger files are skipped before their name is scored or their text read; pinned files are
// exempt and answer only to the budget and the file limit.
constexpr std::uint64_t kScoredSizeCap = 102'400;
// Counts positions in the path-ordered candidate list, pinned and oversized files included. Files
// beyond it can still qualify by name or importance.
constexpr std::size_t kContentScanCap = 3'000;
// Meant to outrank matches: at most 36 terms (24 from the prompt, 12 from expansions) give 36 x
// (40 + 10) = 1800 before the importance is added.
constexpr std::uint64_t kPinnedScore = 1'000'000;
constexpr std::uint64_t kKeyFileThreshold = 80;
constexpr std::size_t kTreeLength = 400;

// `file` points into the listing held by select_files, so a Scored must not outlive it.
struct Scored {
  const WorkspaceFile* file;
  std::uint64_t score;
  std::string reason;
  bool pinned;
};

bool has(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Each term counts once however often it occurs, and it matches inside longer words. For
// "shop/coins.luau" with the ordinary terms "shop" and "coin" and a weight of 40, the score is 80;
// a generic "player" in the path would add 8.
std::uint64_t term_score(std::string_view folded, const std::vector<Term>& terms, std::uint64_t weight,
                         std::uint64_t generic_weight) {
  std::uint64_t score = 0;
  for (const auto& t : terms)
    if (folded.find(t.text) != std::string_view::npos) score += t.generic ? generic_weight : weight;
  return score;
}

// The kept candidates with their scores and reasons.
std::vector<Scored> score_candidates(const Workspace& ws, const FileImportance& importance,
                                     const std::vector<const WorkspaceFile*>& candidates,
                                     const std::vector<std::string>& pinned, const std::vector<Term>& terms) {
  std::vector<Scored> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const WorkspaceFile& file = *candidates[i];
    if (has(pinned, file.path)) {
      // Pinned files all get the same score, so they end up in path order, not in the order they
      // were pinned. Their text is not read here.
      kept.push_back(Scored{&file, kPinnedScore, "pinned by you", true});
      continue;
    }
    if (file.size > kScoredSizeCap) continue;
    std::vector<std::string> reasons;
    const std::uint64_t name = term_score(intelligence::text::fold_accents(file.path), terms, 40, 8);
    if (name > 0) reasons.emplace_back("name matches the prompt");
    std::uint64_t content = 0;
    if (i < kContentScanCap) {
      // A file that cannot be read simply scores nothing for content; its name or importance may
      // still keep it.
      if (auto text = ws.read_text(file.path)) content = term_score(intelligence::text::fold_accents(*text), terms, 10, 2);
      if (content > 0) reasons.emplace_back("content matches the prompt");
    }
    const std::uint64_t weight = importance(file.path);
    // Importance alone is enough from 80 up. Below that a match is needed, and importance then
    // only adds to it: one ordinary term in both name and content with importance 30 gives 40 + 10
    // + 30 = 80, level with an unmatched key file of 80.
    if (name + content == 0 && weight < kKeyFileThreshold) continue;
    std::string reason = reasons.empty() ? "key project file" : reasons.front();
    if (reasons.size() > 1) reason += ", " + reasons[1];
    kept.push_back(Scored{&file, name + content + weight, std::move(reason), false});
  }
  return kept;
}

// Adds files to `out` while keeping total_bytes equal to the sizes of the texts held and within
// the budget. It holds references only, so the options and the selection must outlive it.
struct Fill {
  const Workspace& ws;
  const ContextOptions& options;
  ContextSelection& out;

  bool full() const { return out.files.size() >= options.max_files; }

  // Chooses the file when its text fits; returns the refusal for a note.
  enum class Outcome { Chosen, Unreadable, TooBig };
  // Does not check the file limit: callers ask full() first. `error` may be null when the caller
  // writes no note.
  Outcome take(const std::string& path, const std::string& reason, std::string* error) {
    auto text = ws.read_text(path);
    if (!text) {
      if (error) *error = text.error().message();
      return Outcome::Unreadable;
    }
    // Tested before anything is changed, so a refused file leaves the selection as it was and a
    // smaller one can still follow. With a budget of 1000 and 900 used, 200 bytes are refused and
    // 80 are then taken, for 980.
    if (out.total_bytes + text->size() > options.budget) return Outcome::TooBig;
    out.total_bytes += text->size();
    out.files.push_back(SelectedContextFile{path, std::move(*text), reason});
    return Outcome::Chosen;
  }
};

}  // namespace

Result<ContextSelection> select_files(const Workspace& ws, const FileImportance& importance,
                                      const ReadScope& readable, const ContextOptions& options) {
  // 1. Readable files, in path order.
  auto listing = ws.list_files();
  if (!listing) return fail(listing.error());
  // Pointers into `listing`, which therefore has to stay alive and unchanged until the function
  // returns.
  std::vector<const WorkspaceFile*> candidates;
  for (const auto& f : *listing)
    if (readable(f.path)) candidates.push_back(&f);
  // A binary search, valid only because the candidates keep the listing's path order; filtering
  // does not disturb it.
  auto is_candidate = [&](std::string_view path) {
    auto it = std::lower_bound(candidates.begin(), candidates.end(), path,
                               [](const WorkspaceFile* f, std::string_view p) { return f->path < p; });
    return it != candidates.end() && (*it)->path == path;
  };

  // 2. Terms; 3. pinned paths.
  const std::vector<Term> terms = prompt_terms(options.prompt);
  ContextSelection out;
  std::vector<std::string> pinned;
  for (const auto& given : options.pinned) {
    auto rel = normalize_rel_path(given);
    if (!rel || has(pinned, *rel)) continue;
    if (!is_candidate(*rel)) out.notes.push_back(*rel + ": pinned but not readable by the agent");
    // Stored even when it is no candidate, so that a second pin of the same path writes no second
    // note. Such a path is never scored, since scoring walks the candidates only.
    pinned.push_back(std::move(*rel));
  }

  // 4. Scores; 5. order.
  std::vector<Scored> ranked = score_candidates(ws, importance, candidates, pinned, terms);
  // Equal scores fall back to the path, which keeps the result the same from run to run.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Scored& a, const Scored& b) {
    return a.score != b.score ? a.score > b.score : a.file->path < b.file->path;
  });

  // 6. Fill within the file limit and the budget.
  Fill fill{ws, options, out};
  for (const auto& entry : ranked) {
    const std::string& path = entry.file->path;
    // The loop goes on after the limit is reached because each pinned file still to come needs its
    // note.
    if (fill.full()) {
      if (entry.pinned) out.notes.push_back(path + ": pinned but the file limit was reached");
      continue;
    }
    std::string error;
    const auto outcome = fill.take(path, entry.reason, &error);
    // Files that were not pinned are dropped without a note, and the fill moves on to the next
    // one.
    if (!entry.pinned) continue;
    if (outcome == Fill::Outcome::Unreadable) out.notes.push_back(path + ": " + error);
    if (outcome == Fill::Outcome::TooBig) out.notes.push_back(path + ": does not fit in the context budget");
  }

  // 7. Modules the chosen scripts require; 8. add those that fit.
  std::vector<std::pair<std::string, std::string>> required;  // path, reason
  // Fixed before modules are added, so only files chosen by score are scanned and a module's own
  // requires are not followed. Modules are gathered first and taken in a second loop, because
  // adding to out.files here could invalidate `script`.
  const std::size_t chosen_by_score = out.files.size();
  for (std::size_t i = 0; i < chosen_by_score; ++i) {
    const auto& script = out.files[i];
    if (!script.path.ends_with(".luau") && !script.path.ends_with(".lua")) continue;
    for (const auto& name : required_modules(script.content)) {
      const WorkspaceFile* match = nullptr;
      std::size_t matches = 0;
      for (const auto* c : candidates) {
        if (module_matches(*c, name)) {
          match = c;
          ++matches;
        }
      }
      // A name is followed only when exactly one readable file answers to it. If both Shop.luau
      // and Shop/init.luau exist there are two matches, and neither is added on the strength of
      // the name.
      if (matches != 1 || match->path == script.path) continue;
      if (std::any_of(required.begin(), required.end(), [&](const auto& r) { return r.first == match->path; }))
        continue;
      required.emplace_back(match->path, "required by " + script.path);
    }
  }
  for (const auto& [path, reason] : required) {
    if (fill.full()) break;
    // The module may already be there through its own score; taking it again would send it twice
    // and charge the budget twice.
    if (std::any_of(out.files.begin(), out.files.end(), [&](const auto& f) { return f.path == path; })) continue;
    fill.take(path, reason, nullptr);
  }

  // 9. The tree of readable files.
  if (options.share_file_tree) {
    // The tree is not counted in total_bytes. With 1000 readable files it holds 400 paths,
    // total_files is 1000 and truncated is true; with exactly 400 it is complete and truncated
    // stays false.
    ContextTree tree;
    for (std::size_t i = 0; i < candidates.size() && i < kTreeLength; ++i) tree.paths.push_back(candidates[i]->path);
    tree.total_files = candidates.size();
    tree.truncated = candidates.size() > kTreeLength;
    out.tree = std::move(tree);
  }
  return out;
}

}  // namespace zelvador::context
