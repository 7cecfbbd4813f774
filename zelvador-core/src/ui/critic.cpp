/*
 * Judges a UI design and gathers the findings in one critique. deterministic_checks measures the
 * spec and the laid-out preview boxes, collects issues and has scores_from_issues turn them into
 * ratings. parse_visual_critique can then extend that result with issues and recommendations read
 * from a model's answer, after which the ratings are worked out again. critique_summary renders
 * the result as short text. The issue list is the source for the ratings, so code that changes the
 * list must call scores_from_issues afterwards.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "reply/reply.hpp"
#include "text.hpp"
#include "ui/spec.hpp"
#include "util.hpp"

namespace zelvador::ui::critic {

namespace {

// Slack in pixels, so tiny float differences raise no issue. On a screen 800 wide, a right edge at
// 800.4 passes and one at 800.6 is reported.
constexpr float kEdgeTolerance = 0.5f;
constexpr float kOverlapTolerance = 1.0f;
constexpr std::uint32_t kTouchTarget = 44;

// Relies on the enumerators of CriticRating rising from Good through Warning to Poor; another
// order would break this and the overall status.
CriticRating worse(CriticRating a, CriticRating b) { return std::max(a, b); }

// Ten categories share seven scores: Structure counts towards hierarchy, Accessibility towards
// readability and Performance towards consistency. The slot is returned by reference so that the
// caller can worsen it in place.
CriticRating& score_slot(VisualCriticResult& r, CriticCategory category) {
  switch (category) {
    case CriticCategory::Hierarchy:
    case CriticCategory::Structure: return r.hierarchy_score;
    case CriticCategory::Spacing: return r.spacing_score;
    case CriticCategory::Contrast: return r.contrast_score;
    case CriticCategory::Readability:
    case CriticCategory::Accessibility: return r.readability_score;
    case CriticCategory::Consistency:
    case CriticCategory::Performance: return r.consistency_score;
    case CriticCategory::Responsive: return r.responsive_score;
    case CriticCategory::Mobile: return r.mobile_score;
  }
  return r.hierarchy_score;
}

struct Issues {
  std::vector<CriticIssue> list;
  // Takes the path before the texts, while CriticIssue stores it after them; keep the two orders
  // apart when editing. The source is fixed to "deterministic", as parse_visual_critique builds
  // its own "ai" issues.
  void add(CriticCategory category, CriticRating severity, std::optional<std::string> path, std::string message,
           std::string recommendation) {
    list.push_back(CriticIssue{category, severity, std::move(message), std::move(recommendation), std::move(path),
                               "deterministic"});
  }
};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The items are lowered but the word is not, so callers must pass it in lower case.
bool has_entry(const std::vector<std::string>& items, std::string_view word) {
  return std::ranges::any_of(items, [&](const std::string& s) { return lower_ascii(s) == word; });
}

// A view into path, or nothing for a path without a dot. Two paths are siblings when their results
// are equal.
std::optional<std::string_view> parent_of(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return path.substr(0, dot);
}

std::string scale_text(const std::vector<std::uint32_t>& scale) {
  std::string out;
  for (auto v : scale) out += (out.empty() ? "" : "/") + std::to_string(v);
  return out;
}

constexpr std::size_t kCritiqueTextChars = 240;

// Matches the category texts by position, so their order must follow the enumerators. An unknown
// or missing category becomes Consistency, which keeps the issue instead of dropping it.
CriticCategory category_of(std::string_view word) {
  const auto lowered = lower_ascii(word);
  for (std::size_t i = 0; i < codec::enum_texts_v<CriticCategory>.size(); ++i)
    if (codec::enum_texts_v<CriticCategory>[i] == lowered) return static_cast<CriticCategory>(i);
  return CriticCategory::Consistency;
}

// Words outside both lists, a missing one included, count as Warning.
CriticRating severity_of(std::string_view word) {
  const auto lowered = lower_ascii(word);
  if (lowered == "poor" || lowered == "high" || lowered == "error") return CriticRating::Poor;
  if (lowered == "good" || lowered == "info") return CriticRating::Good;
  return CriticRating::Warning;
}

std::string capitalised(std::string_view word) {
  std::string out(word);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}


// A colour's name in the palette, for a message; the colour itself when no
// entry holds it.
std::string palette_name(const std::map<std::string, std::string>& palette, const std::string& colour) {
  for (const auto& [name, value] : palette)
    if (value == colour) return name;
  return colour;
}

// The text each box draws in the preview, in the palette's text colour, on
// the colour it lies on: its own fill (a button's primary), else that of the
// box it sits in. Text on the palette's surface or background is the
// palette's own pair, already judged. Below 4.5:1 it is a warning: the
// default palette's own primary button reads at 2.9:1, and a design is not
// refused its change set for it.
void box_text_contrast(const UIPreview& preview, const std::map<std::string, std::string>& palette,
                       const std::string& text, Issues& out) {
  // Looks at most one level up. When neither the box nor its direct parent has a fill, there is no
  // colour to compare with and the box is skipped.
  const auto fill_under = [&](const PreviewBox& box) -> std::optional<std::string> {
    if (box.fill) return box.fill;
    const auto parent = parent_of(box.path);
    if (!parent) return std::nullopt;
    const auto holder = std::ranges::find_if(preview.boxes, [&](const PreviewBox& b) { return b.path == *parent; });
    return holder == preview.boxes.end() ? std::nullopt : holder->fill;
  };
  const auto own_pair = [&](const std::string& colour) {
    return std::ranges::any_of(std::initializer_list<std::string_view>{"surface", "background"}, [&](std::string_view key) {
      const auto it = palette.find(std::string(key));
      return it != palette.end() && it->second == colour;
    });
  };
  for (const auto& b : preview.boxes) {
    if (!b.text || b.text->empty() || b.w <= 0 || b.h <= 0) continue;
    const auto under = fill_under(b);
    if (!under || own_pair(*under)) continue;
    const auto ratio = spec::contrast_ratio(text, *under);
    // A pair for which contrast_ratio yields nothing raises no issue.
    if (ratio && *ratio < 4.5f)
      out.add(CriticCategory::Contrast, CriticRating::Warning, b.path,
              fmt::format("{} text on {} has a {:.1f}:1 contrast ratio", b.name, palette_name(palette, *under), *ratio),
              "Aim for at least 4.5:1 between text and the color it is drawn on");
  }
}
}  // namespace

// Extends base with what the answer's critique block holds. Without a block, base comes back
// untouched; with one, the scores are worked out again even if nothing was added.
VisualCriticResult parse_visual_critique(VisualCriticResult base, std::string_view answer, bool used_screenshot) {
  const auto block = reply::parser::text_between(answer, "<visual_critique", "</visual_critique>");
  if (!block) return base;
  const std::string_view text = *block;
  bool added = false;
  std::size_t cursor = 0;
  while (true) {
    const auto open = text.find("<issue", cursor);
    if (open == std::string_view::npos) break;
    // Skips the six characters of "<issue"; the tag end found next is relative to this position.
    const auto after = open + 6;
    const auto end = reply::parser::find_tag_end(text.substr(after));
    if (!end) break;
    const auto attrs = reply::parser::decode_entities(text.substr(after, *end));
    const auto body_start = after + *end + 1;
    // An issue that is not closed takes the rest of the block as its body, which also ends the
    // loop.
    auto close = text.find("</issue>", body_start);
    if (close == std::string_view::npos) close = text.size();
    const auto body = trim_white_space(text.substr(body_start, close - body_start));
    cursor = close;
    std::string_view message = body, recommendation;
    // The first bar splits the body: "Text too small | Use 16px" gives the message and the
    // recommendation. Without a bar the whole body is the message and the recommendation stays
    // empty.
    if (const auto bar = body.find('|'); bar != std::string_view::npos) {
      message = trim_white_space(body.substr(0, bar));
      recommendation = trim_white_space(body.substr(bar + 1));
    }
    if (message.empty()) continue;
    base.issues.push_back(CriticIssue{category_of(reply::parser::attribute(attrs, "category").value_or("")),
                                      severity_of(reply::parser::attribute(attrs, "severity").value_or("")),
                                      std::string(first_chars(message, kCritiqueTextChars)),
                                      std::string(first_chars(recommendation, kCritiqueTextChars)),
                                      reply::parser::attribute(attrs, "path"), "ai"});
    added = true;
  }
  // A second pass over the whole block, line by line, for recommendations that stand on their own.
  // At the last line stop is the text size, so start moves one past it and the loop ends.
  std::size_t start = 0;
  while (start <= text.size()) {
    auto stop = text.find('\n', start);
    if (stop == std::string_view::npos) stop = text.size();
    const auto line = trim_white_space(text.substr(start, stop - start));
    start = stop + 1;
    // The word must be in lower case at the start of the trimmed line; 15 is its length with the
    // colon.
    if (!line.starts_with("recommendation:")) continue;
    const std::string rec(first_chars(trim_white_space(line.substr(15)), kCritiqueTextChars));
    if (rec.empty() || std::ranges::find(base.recommendations, rec) != base.recommendations.end()) continue;
    base.recommendations.push_back(rec);
    added = true;
  }
  // Only an answer that contributed something marks the source, so "deterministic" becomes
  // "deterministic+ai". The screenshot flag follows the same rule.
  if (added) {
    base.source += "+ai";
    base.used_screenshot = used_screenshot;
  }
  scores_from_issues(base);
  return base;
}

// Hierarchy and consistency are not printed, though they do count in the overall rating. It can
// therefore read Poor while the five scores listed are Good.
std::string critique_summary(const VisualCriticResult& r) {
  auto rating = [](CriticRating v) { return capitalised(codec::enum_text(v)); };
  std::string out = fmt::format("Visual critique: {} (spacing {}, contrast {}, readability {}, responsive {}, mobile {})",
                                rating(r.overall_status), rating(r.spacing_score), rating(r.contrast_score),
                                rating(r.readability_score), rating(r.responsive_score), rating(r.mobile_score));
  // The first eight in list order, not the eight most severe.
  for (std::size_t i = 0; i < r.issues.size() && i < 8; ++i)
    out += fmt::format("\n- [{}] {} → {}", capitalised(codec::enum_text(r.issues[i].category)), r.issues[i].message,
                       r.issues[i].recommendation);
  return out;
}

std::string clean_instruction(std::string_view text) { return without_controls(trim_white_space(text), 300); }

// Derives the seven scores and the overall status from the issue list alone. They are reset to
// Good first, so repeated calls do not build on old ratings, and an empty list rates Good
// throughout.
void scores_from_issues(VisualCriticResult& r) {
  r.hierarchy_score = r.spacing_score = r.contrast_score = r.readability_score = r.consistency_score =
      r.responsive_score = r.mobile_score = CriticRating::Good;
  for (const auto& issue : r.issues) {
    auto& slot = score_slot(r, issue.category);
    slot = worse(slot, issue.severity);
  }
  r.overall_status = std::max({r.hierarchy_score, r.spacing_score, r.contrast_score, r.readability_score,
                               r.consistency_score, r.responsive_score, r.mobile_score});
  // Cut after scoring, so an issue beyond the thirtieth still counts in the ratings set by this
  // call.
  if (r.issues.size() > 30) r.issues.resize(30);
}

// Runs the fixed rules and returns a new result. mobile_checks matters only when the spec targets
// mobile, and accessibility_checks switches the contrast and selected-state rules. Most rules give
// a Warning; those that can give Poor do so for boxes off the screen, very small text, a missing
// responsive rule on mobile and weak palette contrast.
VisualCriticResult deterministic_checks(const UISpec& spec, const UIPreview& preview, bool mobile_checks,
                                        bool accessibility_checks) {
  using enum CriticCategory;
  using enum CriticRating;
  const bool mobile = spec.target_platform == TargetPlatform::Mobile;
  const std::uint32_t min_text = mobile ? 14 : 12;
  const std::string_view platform_word = mobile ? "Mobile" : "PC";
  const bool mobile_rules = mobile && mobile_checks;
  const float vw = static_cast<float>(preview.viewport[0]);
  const float vh = static_cast<float>(preview.viewport[1]);
  const std::string touch_advice = fmt::format("Make tap targets at least {}×{}px on mobile", kTouchTarget, kTouchTarget);
  Issues out;

  for (const auto& b : preview.boxes) {
    // Modifier classes are exempt, as a size of zero is no defect for them.
    if (!is_modifier_class(b.class_name) && (b.w <= 0 || b.h <= 0))
      out.add(Structure, Warning, b.path, b.name + " has a zero size", "Give the element a real size or remove it");
    if (b.x < -kEdgeTolerance || b.y < -kEdgeTolerance || b.x + b.w > vw + kEdgeTolerance ||
        b.y + b.h > vh + kEdgeTolerance)
      out.add(Responsive, Poor, b.path,
              fmt::format("{} extends outside the {}×{} screen", b.name, preview.viewport[0], preview.viewport[1]),
              "Use scale sizing and keep the element inside the safe area");
    // Up to two pixels short is a Warning, more is Poor. With the mobile minimum of 14, sizes 13
    // and 12 warn and 11 is Poor, since 11 + 2 is still below 14.
    if (b.text_size && *b.text_size < min_text)
      out.add(Readability, *b.text_size + 2 < min_text ? Poor : Warning, b.path,
              fmt::format("{} uses {}px text (minimum {}px on {})", b.name, *b.text_size, min_text, platform_word),
              fmt::format("Raise the text size to at least {}px or use TextScaled with a UITextSizeConstraint",
                          min_text));
    // One short side is enough: a control of 120×40 is reported.
    if (mobile_rules && b.is_control && (b.w < kTouchTarget || b.h < kTouchTarget))
      out.add(Mobile, Warning, b.path,
              fmt::format("{} is a {}×{}px touch target (minimum {}px)", b.name, std::lround(b.w), std::lround(b.h),
                          kTouchTarget),
              touch_advice);
  }

  // Boxes at depth 2 are the components placed directly in a section at depth 1. The pointers
  // refer to preview.boxes, which stays unchanged for the whole call.
  std::vector<const PreviewBox*> inner;
  for (const auto& b : preview.boxes)
    if (b.depth == 2 && b.w > 0 && b.h > 0) inner.push_back(&b);
  for (std::size_t i = 0; i < inner.size(); ++i)
    for (std::size_t j = i + 1; j < inner.size(); ++j) {
      const auto& a = *inner[i];
      const auto& b = *inner[j];
      // Components of different sections are not compared here; the section tests below cover
      // those cases.
      if (parent_of(a.path) != parent_of(b.path)) continue;
      const float t = kOverlapTolerance;
      // The boxes must share more than one pixel on both axes. If one ends at x = 100, a neighbour
      // starting at 99 passes, while one starting at 98 overlaps when their heights also meet.
      if (a.x < b.x + b.w - t && b.x < a.x + a.w - t && a.y < b.y + b.h - t && b.y < a.y + a.h - t)
        out.add(Hierarchy, Warning, a.path, a.name + " overlaps " + b.name,
                "Stack elements with a UIListLayout or adjust their positions");
    }
  // The preview draws every box in one frame: a section over another, or a component
  // past its own section, covers what is drawn there.
  const auto overlapping = [](const PreviewBox& a, const PreviewBox& b) {
    const float t = kOverlapTolerance;
    return a.x < b.x + b.w - t && b.x < a.x + a.w - t && a.y < b.y + b.h - t && b.y < a.y + a.h - t;
  };
  std::vector<const PreviewBox*> sections;
  for (const auto& b : preview.boxes)
    if (b.depth == 1 && b.w > 0 && b.h > 0) sections.push_back(&b);
  for (std::size_t i = 0; i < sections.size(); ++i)
    for (std::size_t j = i + 1; j < sections.size(); ++j)
      if (overlapping(*sections[i], *sections[j]))
        out.add(Hierarchy, Warning, sections[i]->path, sections[i]->name + " overlaps " + sections[j]->name,
                "Give each section its own part of the screen");
  // A band squeezed to nothing by the bands before it still places its components:
  // they are outside it too, wherever they land.
  for (const PreviewBox* b : inner) {
    // Searches all boxes, because the sections list above leaves out those of zero size.
    const auto section = std::ranges::find_if(
        preview.boxes, [&](const PreviewBox& s) { return s.depth == 1 && s.path == parent_of(b->path); });
    if (section == preview.boxes.end()) continue;
    const PreviewBox& s = *section;
    const float t = kEdgeTolerance;
    if (b->x < s.x - t || b->y < s.y - t || b->x + b->w > s.x + s.w + t || b->y + b->h > s.y + s.h + t)
      out.add(Hierarchy, Warning, b->path, fmt::format("{} extends outside the {} section", b->name, s.name),
              "Give the section more room, or fewer or smaller components");
  }

  const auto& scale = spec.spacing_scale;
  if (scale.empty()) {
    out.add(Spacing, Warning, std::nullopt, "No spacing scale defined", "Use a 4/8/16/24 spacing scale");
  } else {
    // More than five steps is uneven, and so is a rise of 3 or less: 8/10/16 is reported for the
    // step from 8 to 10, while 4/8/16/24 passes. The comparison before the subtraction keeps the
    // unsigned difference from wrapping when the scale falls.
    bool uneven = scale.size() > 5;
    for (std::size_t i = 1; i < scale.size(); ++i)
      if (scale[i] >= scale[i - 1] && scale[i] - scale[i - 1] <= 3) uneven = true;
    if (uneven)
      out.add(Spacing, Warning, std::nullopt, "Inconsistent spacing scale " + scale_text(scale),
              "Normalize to a small multiple-of-4 scale such as 8/16/24");
  }
  // A phone layout without any rule for adapting is rated Poor, on other targets only Warning.
  if (spec.responsive_rules.empty())
    out.add(Responsive, mobile ? Poor : Warning, std::nullopt, "No responsive rule in the spec",
            "Describe how panels adapt to narrow screens (scale sizing, collapse to modal)");
  if (mobile_rules) {
    // Tests the size the spec declares, apart from the size drawn in the preview, so one button
    // can be reported for both.
    for (const auto& section : spec.sections)
      for (const auto& c : section.components)
        if (c.class_name.find("Button") != std::string::npos && c.min_size_px && *c.min_size_px < kTouchTarget)
          out.add(Mobile, Warning, std::nullopt,
                  fmt::format("{} declares a {}px touch target (minimum {}px)", c.name, *c.min_size_px, kTouchTarget),
                  touch_advice);
    if (spec.safe_area_rules.empty())
      out.add(Mobile, Warning, std::nullopt, "No safe-area rule",
              "Respect GuiService:GetGuiInset() and device safe areas");
    if (spec.touch_target_size < kTouchTarget)
      out.add(Mobile, Warning, std::nullopt,
              fmt::format("Touch target size {}px is below {}px", spec.touch_target_size, kTouchTarget),
              fmt::format("Set touch targets to at least {}px", kTouchTarget));
    if (has_entry(spec.interaction_states, "hover") && !has_entry(spec.interaction_states, "pressed"))
      out.add(Mobile, Warning, std::nullopt, "Hover state without a pressed state",
              "Mobile has no hover: define pressed feedback");
    // Counts sections anchored left, right or centre, the ones that compete for width. Three or
    // more raise an issue unless a responsive rule mentions a modal or a collapse.
    const auto side = std::ranges::count_if(spec.sections, [](const SpecSection& s) {
      return s.anchor == Anchor::Left || s.anchor == Anchor::Right || s.anchor == Anchor::Center;
    });
    const bool collapses = std::ranges::any_of(spec.responsive_rules, [](const std::string& r) {
      const auto l = lower_ascii(r);
      return l.find("modal") != std::string::npos || l.find("collapse") != std::string::npos;
    });
    if (side > 2 && !collapses)
      out.add(Mobile, Warning, std::nullopt, fmt::format("{} side-by-side panels always visible on a phone", side),
              "Collapse a panel into a modal or tabs on narrow screens");
  }
  if (spec.sections.size() > 6)
    out.add(Hierarchy, Warning, std::nullopt, fmt::format("{} sections on one screen", spec.sections.size()),
            "Group secondary sections or split the screen");
  std::size_t components = 0;
  for (const auto& s : spec.sections) components += s.components.size();
  if (components > 40)
    out.add(Performance, Warning, std::nullopt, fmt::format("{} components on one screen", components),
            "Pool repeated slots and keep the visible hierarchy shallow");
  if (accessibility_checks) {
    const auto& p = spec.color_palette;
    if (auto text = p.find("text"); text != p.end()) {
      // The text colour is judged against both panel colours. Below 3:1 is Poor and from there up
      // to 4.5:1 a Warning; a missing palette entry is skipped.
      for (std::string_view key : {"surface", "background"}) {
        auto other = p.find(std::string(key));
        if (other == p.end()) continue;
        auto ratio = spec::contrast_ratio(text->second, other->second);
        if (ratio && *ratio < 4.5f)
          out.add(Contrast, *ratio < 3.0f ? Poor : Warning, std::nullopt,
                  fmt::format("text on {} has a {:.1f}:1 contrast ratio", key, *ratio),
                  "Aim for at least 4.5:1 between text and its panel");
      }
    }
    // Comes after the palette test and leaves out boxes on those same two colours, so a weak pair
    // is not reported again for each box.
    if (auto text = p.find("text"); text != p.end()) box_text_contrast(preview, p, text->second, out);
    auto primary = p.find("primary");
    auto background = p.find("background");
    // An accent needs less contrast than text, so the limit here is 2:1 and the result at most a
    // Warning.
    if (primary != p.end() && background != p.end()) {
      auto ratio = spec::contrast_ratio(primary->second, background->second);
      if (ratio && *ratio < 2.0f)
        out.add(Contrast, Warning, std::nullopt, "primary accent barely differs from the background",
                "Pick a brighter accent or a darker background");
    }
    // A selected state passes when the notes contain the phrase below or mention an icon; the
    // search runs on lowered text.
    const auto notes = lower_ascii(spec.accessibility_notes);
    if (has_entry(spec.interaction_states, "selected") && notes.find("not shown by color only") == std::string::npos &&
        notes.find("icon") == std::string::npos)
      out.add(Accessibility, Warning, std::nullopt, "Selected state may rely on color only",
              "Add an outline, icon or label change for the selected state");
  }
  // Depends on the platform alone, so it also applies when mobile_checks is off.
  if (mobile) {
    const auto style = lower_ascii(spec.animations.animation_style);
    if (style.find("continuous") != std::string::npos || style.find("loop") != std::string::npos)
      out.add(Performance, Warning, std::nullopt, "Continuous UI animation planned on mobile",
              "Use short TweenService transitions triggered by events");
  }
  if (spec.animations.transition_duration_ms > 600)
    out.add(Performance, Warning, std::nullopt,
            fmt::format("{}ms transitions feel slow", spec.animations.transition_duration_ms),
            "Keep UI transitions between 100 and 300 ms");
  // Matches by prefix, so ImageLabel and ImageButton both count.
  const auto images = std::ranges::count_if(preview.boxes, [](const PreviewBox& b) {
    return b.class_name.starts_with("Image");
  });
  if (images > 20)
    out.add(Performance, Warning, std::nullopt, fmt::format("{} image elements", images),
            "Reuse a small sprite set and pool slots");
  // The cut-off word matches both "transparent" and "transparency". Components are counted over
  // the whole spec, and the third one raises the issue.
  std::size_t transparent = 0;
  for (const auto& s : spec.sections)
    for (const auto& c : s.components)
      if (c.style_ref && c.style_ref->find("transparen") != std::string::npos) ++transparent;
  if (transparent > 2)
    out.add(Performance, Warning, std::nullopt, "Several stacked transparent layers", "Limit transparent layers to two");

  VisualCriticResult result;
  result.issues = std::move(out.list);
  result.source = "deterministic";
  result.used_screenshot = false;
  result.created_at = util::now_rfc3339();
  // Must run before the loop below: it cuts the list to 30, and the recommendations are drawn from
  // the issues that remain.
  scores_from_issues(result);
  // Each advice is listed once, in the order of its first issue, so many small touch targets give
  // a single line.
  for (const auto& issue : result.issues)
    if (std::ranges::find(result.recommendations, issue.recommendation) == result.recommendations.end())
      result.recommendations.push_back(issue.recommendation);
  return result;
}

}  // namespace zelvador::ui::critic
