// UI and mobile rules: hover-only interaction in scripts; small text, small
// buttons, deep nesting and crowded mobile screens in the GUI tree.
#include <functional>

#include <fmt/format.h>

#include "doctor/rules.hpp"

namespace zelvador::doctor::scan {

namespace {

using Entry = std::pair<const bridge::GuiNode*, std::uint64_t>;

constexpr std::string_view kHoverTitle = "Hover-only interaction in {}";
constexpr std::string_view kHoverSummary = "This project targets mobile, where there is no hover.";
constexpr std::string_view kHoverAction =
    "Give the same affordance a tap path, or show the information without requiring a pointer.";

// The title, summary and action are filled once a finding, the detail once for each evidence
// entry.
struct GuiTexts {
  std::string_view title, summary, detail, action;
};
constexpr GuiTexts kSmallText{"{} label(s) below the readable size for this target",
                              "Quorvane's recommended minimum for a {} project is {}.", "TextSize {} on a {} target",
                              "Raise these to at least {}, or scale text with the screen."};
constexpr GuiTexts kSmallButton{"{} button(s) smaller than a comfortable touch target",
                                "Quorvane's recommended minimum for a {} project is {}×{}.", "Size {}×{} pixels",
                                "Grow these to at least {} points on the short edge."};
constexpr GuiTexts kDeep{"{} GUI element(s) nested deeper than {}",
                         "Deep nesting costs layout work and makes changes riskier.", "Depth {}",
                         "Flatten the deepest branches where the nesting is not carrying layout meaning."};
constexpr GuiTexts kCrowded{"{} buttons visible at once on a mobile target",
                            "Quorvane suggests at most {} for a phone screen.", "Visible button",
                            "Group secondary actions behind a menu so the play area stays clear."};
// The caps shorten the evidence only; every matching element is still listed among the affected
// resources.
constexpr std::size_t kEvidenceCap = 8;
constexpr std::size_t kDepthEvidenceCap = 6;

// Matches part of the class name, so that `TextButton` and `ImageButton` both count.
bool is_button(const bridge::GuiNode& n) { return n.class_name.find("Button") != std::string::npos; }

// One finding over every matching entry: a capped evidence list, all paths as resources.
void aggregate(ScanContext& ctx, std::string_view rule_id, float confidence, bool auto_fix,
               std::span<const Entry> matching, std::size_t cap, SharedText title, SharedText summary,
               SharedText action, const std::function<SharedText(const Entry&)>& detail) {
  // The caller hands in finished texts, because each rule has its own placeholders; only the
  // detail depends on the entry and is made here.
  FindingDraft d = ctx.draft(rule_id, confidence);
  d.auto_fix_available = auto_fix;
  d.title = std::move(title);
  d.summary = std::move(summary);
  for (std::size_t i = 0; i < matching.size(); ++i) {
    // With 20 matches and a cap of 8, this gives 8 evidence entries and 20 resources, and `detail`
    // is called 8 times. The entries shown are the first in tree order, not the worst.
    if (i < cap) d.evidence.push_back(Evidence::make(matching[i].first->path, detail(matching[i])));
    d.affected_resources.push_back(matching[i].first->path);
  }
  d.suggested_action = std::move(action);
  ctx.push(std::move(d));
}

// Keeps the order of the entries and copies only pointers and depths, so the GUI tree must outlive
// the result.
std::vector<Entry> matching(std::span<const Entry> entries, const std::function<bool(const Entry&)>& test) {
  std::vector<Entry> out;
  for (const auto& e : entries)
    if (test(e)) out.push_back(e);
  return out;
}

}  // namespace

// Runs for mobile targets only and reports a script once, at its first line that names either
// hover event.
void hover_rule(ScanContext& ctx, const ScriptView& v) {
  if (!ctx.active("ROBLOX_MOBILE_001") || ctx.input.target != TargetPlatform::Mobile) return;
  for (const auto& line : v.lines) {
    if (line.code.find("MouseEnter") == std::string::npos && line.code.find("MouseLeave") == std::string::npos)
      continue;
    const SharedText& path = v.path;
    FindingDraft d = ctx.draft("ROBLOX_MOBILE_001", 0.8f);
    d.title = ctx.text(kHoverTitle, short_path(path));
    d.summary = constant(kHoverSummary);
    d.evidence = evidence_list(Evidence::make(path, ctx.excerpt(line), line.number));
    d.affected_resources = one_resource(path);
    d.suggested_action = constant(kHoverAction);
    ctx.push(std::move(d));
    return;
  }
}

// The tree is flattened once, parents before their children and roots at depth 0, and the rules
// below filter that one list. Its entries point into `roots`, so the tree must stay unchanged
// until the last rule is done.
void gui_rules(ScanContext& ctx, std::span<const bridge::GuiNode> roots) {
  const auto entries = flatten_gui_with_depth(roots);
  const TargetProfile& p = ctx.profile;

  if (ctx.active("ROBLOX_UI_001")) {
    auto m = matching(entries, [&](const Entry& e) {
      // The value is read only once it is known to be set. An unset or zero size is passed over,
      // and text of exactly the minimum size is accepted.
      return e.first->text_size && *e.first->text_size > 0 && *e.first->text_size < p.min_text_size;
    });
    // aggregate pushes a finding whatever it is given, so without this test a clean GUI would be
    // reported with a count of 0.
    if (!m.empty())
      aggregate(ctx, "ROBLOX_UI_001", 1.0f, true, m, kEvidenceCap, ctx.text(kSmallText.title, m.size()),
                ctx.text(kSmallText.summary, p.label, whole(p.min_text_size)),
                ctx.text(kSmallText.action, whole(p.min_text_size)),
                [&](const Entry& e) { return ctx.text(kSmallText.detail, whole(*e.first->text_size), p.label); });
  }
  if (ctx.active("ROBLOX_UI_003")) {
    auto m = matching(entries, [&](const Entry& e) {
      if (!is_button(*e.first) || !e.first->size) return false;
      const auto& s = *e.first->size;
      // A size holds scale and offset for x, then for y. Only buttons sized purely in pixels are
      // judged, since a scaled one depends on the screen. Either edge can fail: against a minimum
      // of 44, an offset of 60 by 30 is reported for its 30.
      return s[0] == 0 && s[1] > 0 && s[2] == 0 && s[3] > 0 && (p.min_button_size > s[1] || p.min_button_size > s[3]);
    });
    if (!m.empty())
      aggregate(ctx, "ROBLOX_UI_003", 1.0f, true, m, kEvidenceCap, ctx.text(kSmallButton.title, m.size()),
                ctx.text(kSmallButton.summary, p.label, whole(p.min_button_size), whole(p.min_button_size)),
                ctx.text(kSmallButton.action, whole(p.min_button_size)), [&](const Entry& e) {
                  // Reads the size without a check, which holds only because the filter above has
                  // dropped buttons without one.
                  return ctx.text(kSmallButton.detail, whole((*e.first->size)[1]), whole((*e.first->size)[3]));
                });
  }
  if (ctx.active("ROBLOX_UI_002")) {
    // The limit itself is allowed: with a maximum of 8, an element at depth 8 passes and one at
    // depth 9 is reported.
    auto m = matching(entries, [&](const Entry& e) { return e.second > p.max_gui_depth; });
    if (!m.empty())
      aggregate(ctx, "ROBLOX_UI_002", 1.0f, false, m, kDepthEvidenceCap, ctx.text(kDeep.title, m.size(), p.max_gui_depth),
                constant(kDeep.summary), constant(kDeep.action),
                [&](const Entry& e) { return ctx.text(kDeep.detail, e.second); });
  }
  if (ctx.active("ROBLOX_MOBILE_002") && ctx.input.target == TargetPlatform::Mobile) {
    // Counts visible buttons over all roots together, not screen by screen.
    auto m = matching(entries, [](const Entry& e) { return is_button(*e.first) && e.first->visible == true; });
    // Being over the limit also means the list is not empty, so no separate test is needed. The
    // finding then names every visible button, not just those beyond the limit.
    if (m.size() > p.max_visible_buttons)
      aggregate(ctx, "ROBLOX_MOBILE_002", 0.6f, false, m, kEvidenceCap, ctx.text(kCrowded.title, m.size()),
                ctx.text(kCrowded.summary, p.max_visible_buttons), constant(kCrowded.action),
                [](const Entry&) { return constant(kCrowded.detail); });
  }
}

}  // namespace zelvador::doctor::scan
