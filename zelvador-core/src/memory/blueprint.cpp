/*
 * Edits a project's blueprint in memory and keeps its texts and lists within fixed limits. Section
 * entries are added, replaced or removed by `set_entry`, which clips the input, matches keys
 * without regard to ASCII case and enforces the section limit, while intent and rules lines pass
 * through `normalize_items`. The design recorders first store a cleaned copy of the record, then
 * turn that copy into one line of text and hand it to `set_entry` for the art direction section,
 * so the summary describes what was stored. The functions that change a blueprint stamp its
 * `updated_at`; storing it is left to the caller.
 */
#include "memory/blueprint.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "memory/rules.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::memory {

namespace {

constexpr std::size_t kKeyLimit = 80;
constexpr std::size_t kTextLimit = 2000;
constexpr std::size_t kItemLimit = 200;
constexpr std::size_t kMaxIntent = 20;
constexpr std::size_t kMaxRules = 40;

// `section_label` indexes this table with the enum's numeric value, so the labels must stay in the
// order of `BlueprintSection`.
constexpr std::array<std::string_view, 8> kLabels = {"Overview",    "Core design", "Systems",
                                                      "Technical architecture", "Art direction", "Performance",
                                                      "Roadmap",     "Known issues"};

// Returns the optional itself rather than the list, so that `set_entry` can create a list that is
// not there yet. The last section leaves the switch by `break` to the final return, which gives
// every path a reference to return.
std::optional<std::vector<BlueprintEntry>>& entries_of(BlueprintSections& s, BlueprintSection section) {
  switch (section) {
    case BlueprintSection::Overview: return s.overview;
    case BlueprintSection::CoreDesign: return s.core_design;
    case BlueprintSection::Systems: return s.systems;
    case BlueprintSection::TechnicalArchitecture: return s.technical_architecture;
    case BlueprintSection::ArtDirection: return s.art_direction;
    case BlueprintSection::Performance: return s.performance;
    case BlueprintSection::Roadmap: return s.roadmap;
    case BlueprintSection::KnownIssues: break;
  }
  return s.known_issues;
}

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty, since an empty needle matches at every position and
// the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string join(const std::vector<std::string>& parts, std::string_view by) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += by;
    out += parts[i];
  }
  return out;
}

std::vector<std::string> hex_colors(const std::vector<std::string>& colors, std::size_t keep) {
  std::vector<std::string> out;
  for (const auto& c : colors) {
    // The limit counts colours kept, not colours read: with `keep` at 6, two invalid entries ahead
    // of six valid ones cost nothing. A kept colour is trimmed but retains its "#" and its letter
    // case.
    if (out.size() == keep) break;
    if (is_hex_color(c)) out.emplace_back(trim_white_space(c));
  }
  return out;
}

// The map's first `keep` entries in name order with names clipped; a later
// name that clips to an earlier one's keeps its value.
template <class V, class F>
std::map<std::string, V> clipped_map(const std::map<std::string, V>& in, std::size_t keep, F&& value) {
  std::map<std::string, V> out;
  std::size_t taken = 0;
  for (const auto& [name, v] : in) {
    if (taken == keep) break;
    // `value` returns an optional; an empty one drops the entry without using up a place.
    auto cleaned = value(v);
    if (!cleaned) continue;
    out.insert_or_assign(clip_design_text(name, 32), std::move(*cleaned));
    // Names that clip to the same text each use a place, so the result can hold fewer than `keep`
    // entries even when the input has more.
    ++taken;
  }
  return out;
}

// Summary entries of the recorders go to the art direction section.
bool write_summary(Blueprint& blueprint, std::string_view key, std::string_view text) {
  // The error's wording is dropped here; the recorders report only whether the entry was written.
  return set_entry(blueprint, BlueprintSection::ArtDirection, key, text, BlueprintEntrySource::Auto, std::nullopt)
      .has_value();
}

}  // namespace

std::string_view section_label(BlueprintSection section) { return kLabels[static_cast<std::size_t>(section)]; }

const std::optional<std::vector<BlueprintEntry>>& section_entries(const Blueprint& blueprint,
                                                                  BlueprintSection section) {
  // The cast lets the one switch in `entries_of` serve const blueprints too. It is sound because
  // `entries_of` changes nothing and the result goes out as a const reference.
  return entries_of(const_cast<BlueprintSections&>(blueprint.sections), section);
}

Blueprint blueprint_for_project(std::string project_id, std::string_view name, bool mobile) {
  // One reading of the clock serves the three entries and the blueprint, so their times are equal.
  const std::string now = util::now_rfc3339();
  Blueprint b;
  b.project_id = std::move(project_id);
  const auto entry = [&](std::string key, std::string text) {
    return BlueprintEntry{std::move(key), std::move(text), BlueprintEntrySource::Auto, std::nullopt, now};
  };
  b.sections.overview = std::vector<BlueprintEntry>{entry("Project name", std::string(name)),
                                                    entry("Engine", "Roblox Studio"),
                                                    entry("Target platform", mobile ? "Mobile" : "PC")};
  if (mobile) b.intent = {"Mobile-first"};
  b.updated_at = now;
  return b;
}

Result<std::pair<std::string, BlueprintSection>> set_entry(Blueprint& blueprint, BlueprintSection section,
                                                           std::string_view key, std::string_view text,
                                                           BlueprintEntrySource source,
                                                           std::optional<std::string> source_reference) {
  // The key is clipped before the lookup, so an overlong key finds the entry that its clipped form
  // created earlier.
  std::string clipped_key = clip_text(key, kKeyLimit);
  if (clipped_key.empty()) return fail(CoreError::invalid("a blueprint entry needs a name"));
  std::string clipped_text = clip_text(text, kTextLimit);
  const std::string now = util::now_rfc3339();

  auto& list = entries_of(blueprint.sections, section);
  const std::size_t before = list ? list->size() : 0;
  // Without a list, `found` is an empty iterator that must not be compared or dereferenced;
  // `exists` tests `list` first for that reason.
  auto found = list ? std::find_if(list->begin(), list->end(),
                                   [&](const BlueprintEntry& e) { return util::ascii_iequal(e.key, clipped_key); })
                    : std::vector<BlueprintEntry>::iterator{};
  const bool exists = list && found != list->end();
  // Only an addition can hit the limit. In a section of 60 entries, replacing or removing one
  // still works. The test has to come before `emplace`, so that a refusal leaves the blueprint
  // untouched.
  if (!exists && !clipped_text.empty() && before >= kBlueprintSectionLimit)
    return fail(CoreError::invalid(fmt::format("{} already has {} entries", section_label(section),
                                               kBlueprintSectionLimit)));

  // A blank text for an unknown key also gets here: the section then has an empty list, nothing is
  // added, and the blueprint is still stamped.
  if (!list) list.emplace();
  if (exists) {
    if (!clipped_text.empty()) {
      found->text = std::move(clipped_text);
      found->source = source;
      found->source_reference = std::move(source_reference);
      found->updated_at = now;
    } else {
      // The key is copied because `erase_if` moves elements within the list while it runs, and
      // `found->key` could change under the comparison.
      const std::string stored = found->key;
      std::erase_if(*list, [&](const BlueprintEntry& e) { return e.key == stored; });
    }
  } else if (!clipped_text.empty()) {
    // `clipped_key` is copied, not moved, because the return value below still needs it.
    list->push_back(BlueprintEntry{clipped_key, std::move(clipped_text), source, std::move(source_reference), now});
  }
  blueprint.updated_at = now;
  // The returned key is the caller's spelling after clipping. On a replacement the stored key may
  // differ in case: setting "engine" updates the entry "Engine" and returns "engine".
  return std::pair{std::move(clipped_key), section};
}

std::vector<std::string> normalize_items(std::span<const std::string> items, std::size_t max_count) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (out.size() >= max_count) break;
    std::string clipped = clip_text(item, kItemLimit);
    if (clipped.empty()) continue;
    // Compared after clipping, so two long items that differ only past the limit count as repeats.
    // The first spelling stays: "No Lag", "no lag" gives "No Lag".
    if (std::any_of(out.begin(), out.end(), [&](const std::string& o) { return util::ascii_iequal(o, clipped); }))
      continue;
    out.push_back(std::move(clipped));
  }
  return out;
}

void set_intent(Blueprint& blueprint, std::span<const std::string> items) {
  // Replaces the whole list; an empty input clears it.
  blueprint.intent = normalize_items(items, kMaxIntent);
  blueprint.updated_at = util::now_rfc3339();
}

void set_rules(Blueprint& blueprint, std::span<const std::string> items) {
  blueprint.rules = normalize_items(items, kMaxRules);
  blueprint.updated_at = util::now_rfc3339();
}

// ---- design direction ------------------------------------------------------

std::string clip_design_text(std::string_view text, std::size_t limit) {
  const std::string_view t = trim_white_space(text);
  // Length is counted in characters, not bytes, so accented text is not cut early or in the middle
  // of a character. With a limit of 5, "rounded" becomes "round…".
  if (char_count(t) <= limit) return std::string(t);
  std::string out(first_chars(t, limit));
  out += kEllipsis;
  return out;
}

bool is_hex_color(std::string_view text) {
  std::string_view t = trim_white_space(text);
  while (t.starts_with('#')) t.remove_prefix(1);
  // Exactly six digits count: "##4c8dff" passes, while the short form "#fff" leaves three and
  // fails.
  return t.size() == 6 && std::all_of(t.begin(), t.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

UIStyleTokens sanitized(const UIStyleTokens& tokens) {
  UIStyleTokens out;
  // An invalid colour is dropped with its name, since there is no nearest valid value to put in
  // its place.
  out.colors = clipped_map(tokens.colors, 16, [](const std::string& v) -> std::optional<std::string> {
    if (!is_hex_color(v)) return std::nullopt;
    return std::string(trim_white_space(v));
  });
  // Sizes are capped instead of dropped: 350 becomes 200. The optional is there only to fit
  // `clipped_map`, and is never empty here.
  const auto size = [](std::uint32_t v) -> std::optional<std::uint32_t> { return std::min<std::uint32_t>(v, 200); };
  out.spacing = clipped_map(tokens.spacing, 12, size);
  out.radius = clipped_map(tokens.radius, 12, size);
  out.typography = clipped_map(tokens.typography, 12, size);
  out.font = clip_design_text(tokens.font, 40);
  return out;
}

VisualIdentity sanitized(const VisualIdentity& identity) {
  VisualIdentity out;
  out.primary_colors = hex_colors(identity.primary_colors, 6);
  out.secondary_colors = hex_colors(identity.secondary_colors, 6);
  out.background_colors = hex_colors(identity.background_colors, 6);
  out.typography_style = clip_design_text(identity.typography_style, 80);
  out.panel_style = clip_design_text(identity.panel_style, 120);
  out.button_style = clip_design_text(identity.button_style, 120);
  out.icon_style = clip_design_text(identity.icon_style, 80);
  // An absent radius stays absent, which is distinct from a radius of 0.
  if (identity.corner_radius) out.corner_radius = std::min<std::uint32_t>(*identity.corner_radius, 64);
  out.spacing_philosophy = clip_design_text(identity.spacing_philosophy, 120);
  out.animation_style = clip_design_text(identity.animation_style, 120);
  out.visual_density = clip_design_text(identity.visual_density, 60);
  out.target_mood = clip_design_text(identity.target_mood, 120);
  return out;
}

ThreeDArtDirection sanitized(const ThreeDArtDirection& d) {
  const auto cut = [](const std::string& s) { return std::string(first_chars(trim_white_space(s), 160)); };
  // The values are matched to fields by position, so this list must follow the declaration order
  // of `ThreeDArtDirection`; swapping two would compile, as each is a string.
  return ThreeDArtDirection{cut(d.style),           cut(d.shape_language),    cut(d.surface_language),
                            cut(d.detail_density),  cut(d.proportion_style),  cut(d.character_style),
                            cut(d.environment_style), cut(d.target_poly_density), cut(d.texture_style)};
}

std::string style_tokens_text(const UIStyleTokens& tokens) {
  std::string out;
  // The maps iterate in name order, so equal tokens give equal text.
  for (const auto& [name, value] : tokens.colors) out += fmt::format("colors.{} = {}\n", name, value);
  for (const auto& [name, value] : tokens.spacing) out += fmt::format("spacing.{} = {}\n", name, value);
  for (const auto& [name, value] : tokens.radius) out += fmt::format("radius.{} = {}\n", name, value);
  for (const auto& [name, value] : tokens.typography) out += fmt::format("typography.{} = {}\n", name, value);
  // The font line is written even for an empty font, so the text is never empty and
  // `record_style_tokens` needs no test for that.
  out += fmt::format("font = {}\n", tokens.font);
  return out;
}

std::string ui_style_words(const VisualIdentity& v) {
  std::vector<std::string> parts;
  // The order of this table is the order of the words in the result. It holds pointers so that the
  // strings are not copied.
  const std::pair<std::string_view, const std::string*> labelled[] = {
      {"mood", &v.target_mood},         {"density", &v.visual_density},   {"panels", &v.panel_style},
      {"buttons", &v.button_style},     {"typography", &v.typography_style}, {"animations", &v.animation_style},
      {"spacing", &v.spacing_philosophy}, {"icons", &v.icon_style}};
  for (const auto& [label, value] : labelled) {
    const std::string_view t = trim_white_space(*value);
    if (!t.empty()) parts.push_back(fmt::format("{}: {}", label, t));
  }
  // Primary and background colours are named; secondary colours are not part of this text.
  if (!v.primary_colors.empty()) parts.push_back("primary " + join(v.primary_colors, "/"));
  if (!v.background_colors.empty()) parts.push_back("background " + join(v.background_colors, "/"));
  // Tests whether a radius is set, not whether it is above zero, so a square design still says
  // "radius 0px".
  if (v.corner_radius) parts.push_back(fmt::format("radius {}px", *v.corner_radius));
  return join(parts, " · ");
}

std::string three_d_direction_text(const ThreeDArtDirection& d) {
  std::vector<std::string> parts;
  const std::pair<std::string_view, const std::string*> labelled[] = {
      {"style", &d.style},
      {"shapes", &d.shape_language},
      {"surface", &d.surface_language},
      {"detail", &d.detail_density},
      {"proportions", &d.proportion_style},
      {"characters", &d.character_style},
      {"environments", &d.environment_style},
      {"poly density", &d.target_poly_density},
      {"textures", &d.texture_style}};
  // The values are tested as they stand, without trimming. `record_3d_direction` passes a cleaned
  // record, in which a blank field is already empty.
  for (const auto& [label, value] : labelled)
    if (!value->empty()) parts.push_back(fmt::format("{}: {}", label, *value));
  return join(parts, "; ");
}

bool record_style_tokens(Blueprint& blueprint, std::optional<UIStyleTokens> tokens) {
  if (tokens)
    blueprint.style_tokens = sanitized(*tokens);
  else
    blueprint.style_tokens.reset();
  blueprint.updated_at = util::now_rfc3339();
  // Without tokens no summary is due, which counts as success. A summary entry written earlier is
  // left as it is.
  if (!blueprint.style_tokens) return true;
  // Line breaks become separators, so that the entry reads as a single line.
  const std::string text = replace_all(style_tokens_text(*blueprint.style_tokens), "\n", " · ");
  return write_summary(blueprint, "UI style tokens", text);
}

bool record_visual_identity(Blueprint& blueprint, const VisualIdentity& identity) {
  blueprint.visual_identity = sanitized(identity);
  blueprint.updated_at = util::now_rfc3339();
  // Built from the stored copy, not from the argument, so dropped colours and clipped texts do not
  // show up in the summary.
  const std::string summary = ui_style_words(blueprint.visual_identity);
  // The test for an empty summary matters: `set_entry` takes a blank text as a request to remove
  // the entry. The cleaned identity stays stored even when the write returns false.
  return summary.empty() || write_summary(blueprint, "Visual identity", summary);
}

bool record_3d_direction(Blueprint& blueprint, const ThreeDArtDirection& direction) {
  blueprint.three_d = sanitized(direction);
  blueprint.updated_at = util::now_rfc3339();
  const std::string summary = three_d_direction_text(blueprint.three_d);
  // As for the visual identity, an empty direction skips the write and counts as success, and the
  // record itself is stored either way.
  return summary.empty() || write_summary(blueprint, "3D art direction", summary);
}

}  // namespace zelvador::memory
