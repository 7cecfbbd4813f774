// Reuse advice, duplicate warnings and reuse metrics.
#include "library/matching.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "library/catalogue.hpp"
#include "library/promotion.hpp"
#include "text.hpp"

namespace zelvador::library {

namespace {

// Judges library systems against a project and reports on reuse, working on the lists it is handed
// and changing none of them. Advice runs in stages: filter by kind, judge each system, sort, cut,
// then word the headline from the first one left. The duplicate check looks the other way, at what
// the project already has of that kind. Both cut their lists after ordering them, so the least
// important entries are the ones dropped.
constexpr std::size_t kFoundKept = 6;
constexpr std::size_t kSuggestionsKept = 4;

// The Deprecated status is shown as "Superseded". The empty string after the switch is reached
// just for a value outside the enum.
std::string_view status_label(SystemStatus s) {
  switch (s) {
    case SystemStatus::Draft: return "Draft";
    case SystemStatus::Validated: return "Validated";
    case SystemStatus::Recommended: return "Recommended";
    case SystemStatus::Deprecated: return "Superseded";
    case SystemStatus::Broken: return "Known broken";
  }
  return "";
}

// Quality starts at Adaptable and is raised only for a proven system. An unproven one returns
// early, so it stays Adaptable even when its compatibility is Compatible; the adaptation is still
// filled in for the caller to show.
SystemSuggestion suggestion_for(const ReusableSystem& s, const ProjectSystemContext& context) {
  SystemSuggestion out{s.id, s.name, s.version, MatchQuality::Adaptable, "", system_adaptation_text(s, context)};
  if (!is_proven(s.status)) {
    out.reason = fmt::format("{} — nothing has proven it yet.", status_label(s.status));
    return out;
  }
  switch (out.compatibility.result) {
    case CompatibilityResult::Compatible:
      out.quality = MatchQuality::ExactMatch;
      out.reason = fmt::format("{} fits as it is.", s.name);
      break;
    case CompatibilityResult::CompatibleWithChanges:
      out.quality = MatchQuality::GoodMatch;
      out.reason = out.compatibility.summary;
      break;
    // Neither result raises the quality, so a proven system that conflicts ranks level with an
    // unproven one.
    case CompatibilityResult::Conflict:
    case CompatibilityResult::Unknown: out.reason = out.compatibility.summary; break;
  }
  return out;
}

}  // namespace

SystemReuseAdvice advice_for(SystemType need, std::span<const ReusableSystem> all,
                             const ProjectSystemContext& context) {
  SystemReuseAdvice a;
  a.system_type = need;
  for (const auto& s : all)
    if (s.system_type == need) a.suggestions.push_back(suggestion_for(s, context));
  // Relies on MatchQuality being declared best first, so the smaller value wins; reordering that
  // enum would change the ranking. Within one quality the higher version leads, and the stable
  // sort keeps the order of `all` for full ties. Good v5, exact v1, exact v3 becomes exact v3,
  // exact v1, good v5.
  std::ranges::stable_sort(a.suggestions, [](const SystemSuggestion& x, const SystemSuggestion& y) {
    if (x.quality != y.quality) return x.quality < y.quality;
    return x.version > y.version;
  });
  if (a.suggestions.size() > kSuggestionsKept) a.suggestions.resize(kSuggestionsKept);
  if (a.suggestions.empty()) {
    a.headline = fmt::format("Nothing in your library does {} yet.", to_lower(label(need)));
    return a;
  }
  // Reading the front is valid because the empty list has returned above, with `best` left at
  // NoMatch.
  const auto& first = a.suggestions.front();
  a.best = first.quality;
  switch (first.quality) {
    case MatchQuality::ExactMatch: a.headline = fmt::format("You already have this: {}.", first.system_name); break;
    case MatchQuality::GoodMatch:
      a.headline = fmt::format("{} is close — {}", first.system_name, to_lower(first.reason));
      break;
    default:
      a.headline = fmt::format("You have something similar ({}), but it would need work.", first.system_name);
  }
  return a;
}

// Scripts are matched by name alone, so the result is a hint that something similar exists, not
// proof.
std::optional<DuplicateWarning> duplicate_of(SystemType need, std::span<const testlab::FeatureSpec> features,
                                             std::span<const std::string> place_paths) {
  DuplicateWarning w;
  w.system_type = need;
  for (const auto& f : features)
    if (system_type_for_feature(f) == need) w.found.push_back(fmt::format("the {} feature", f.name));
  std::string key = to_lower(label(need));
  // Spaces go because the key is sought inside script names: a label "Round System" would become
  // "roundsystem" and be found in "RoundSystemService".
  std::erase(key, ' ');
  for (const auto& path : place_paths) {
    // Just the part after the last dot is tested, so a folder named after the kind does not make
    // everything in it a match. A path without a dot is tested whole.
    const auto dot = path.rfind('.');
    const std::string last = to_lower(dot == std::string::npos ? std::string_view(path)
                                                                : std::string_view(path).substr(dot + 1));
    if (last.find(key) != std::string::npos &&
        (last.find("service") != std::string::npos || last.find("controller") != std::string::npos))
      w.found.push_back(path);
  }
  if (w.found.empty()) return std::nullopt;
  // Features were added first, so they outlast the cut: 2 features and 7 scripts leave both
  // features and the first 4 scripts.
  if (w.found.size() > kFoundKept) w.found.resize(kFoundKept);
  std::string joined;
  for (const auto& entry : w.found) joined += (joined.empty() ? "" : ", ") + entry;
  w.message = fmt::format("This project already appears to have {}: {}.", to_lower(label(need)), joined);
  w.is_core = is_core_kind(need);
  return w;
}

// Reuse and recipe characters are counted over the project's entries, while the integration total
// covers the whole library.
ReuseMetrics metrics_of(std::span<const ProjectSystemEntry> entries, std::span<const ReusableSystem> all) {
  ReuseMetrics m;
  m.systems_reused = entries.size();
  for (const auto& e : entries) {
    // A system with a recorded fork origin counts as adapted.
    if (e.system.forked_from) ++m.systems_adapted;
    const auto& r = e.system.recipe;
    for (const auto& t : r.responsibilities) m.recipe_chars_reused += char_count(t);
    m.recipe_chars_reused += char_count(r.authority);
    for (const auto& t : r.integration_points) m.recipe_chars_reused += char_count(t);
    for (const auto& item : e.system.validation.items)
      m.recipe_chars_reused += char_count(item.title) + char_count(item.expected);
  }
  // Summed in 64 bits so that 32-bit counts do not wrap, then capped: two counts of 3,000,000,000
  // are answered as 4,294,967,295, not 1,705,032,704.
  std::uint64_t total = 0;
  for (const auto& s : all) total += s.usage_count;
  m.total_integrations =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
  m.note =
      "Characters of recipe text that did not have to be written again. It is a count, not an estimate of tokens or "
      "cost — Quorvane has never measured either.";
  return m;
}

}  // namespace zelvador::library
