// The UI Quality Gate: a fresh layout and deterministic critique merged with
// the Visual Critic's own findings, and the twelve checks behind a verdict.
#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "ui/ui.hpp"
#include "util.hpp"

namespace zelvador::ui {

namespace {

// Every test against this value is a strict less-than, so a control of exactly 44 px passes and
// one of 43 does not.
constexpr std::uint32_t kGateTouchTarget = 44;

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : std::string(separator)) + i;
  return out;
}

// The cast to unsigned char matters because toupper is undefined for negative char values.
// "#ff8800" becomes "#FF8800", so colours compare regardless of letter case.
std::string upper_colour(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// An empty list means no restriction. Otherwise a path is inside when it equals a root or
// continues it after a dot: with root "Gui.Shop", "Gui.Shop.Buy" is inside while "Gui.Shopping" is
// outside, since its character at index 8 is "p". The size test comes first so that index exists.
bool outside_allowed_scope(const std::vector<std::string>& allowed, const changeset::UiChange& change) {
  if (allowed.empty()) return false;
  return std::ranges::none_of(allowed, [&](const std::string& root) {
    return change.path == root || (change.path.size() > root.size() && change.path.starts_with(root) &&
                                   change.path[root.size()] == '.');
  });
}

// Runs the checks in a fixed order and derives the verdict from their flags. The session is not
// touched here; run_ui_gate stores the result.
UiGateReport ui_gate_report(const UISpec& spec, const std::vector<std::string>& allowed,
                            const std::vector<changeset::UiChange>& changes, const std::vector<std::string>& problems,
                            const memory::VisualIdentity& identity, const VisualCriticResult& critique,
                            bool mobile_checks) {
  const bool mobile = spec.target_platform == TargetPlatform::Mobile;
  const std::uint32_t min_text = mobile ? 14 : 12;
  UiGateReport r;
  // The two flags are independent: a failed check may also carry a warning, and the failure then
  // decides the verdict.
  auto add = [&](std::string name, bool passed, bool warning, std::string detail) {
    r.checks.push_back(UiGateCheck{std::move(name), passed, warning, std::move(detail)});
  };
  std::size_t components = 0;
  // Components that give no text size or minimum size are skipped. small_min notes an undersized
  // component of whatever class, while small_controls takes only classes containing "Button", and
  // only on mobile.
  std::vector<std::string> small_text, small_controls;
  bool small_min = false;
  for (const auto& s : spec.sections)
    for (const auto& c : s.components) {
      ++components;
      if (c.text_size && *c.text_size < min_text) small_text.push_back(c.name);
      if (c.min_size_px && *c.min_size_px < kGateTouchTarget) small_min = true;
      if (mobile && c.class_name.find("Button") != std::string::npos && c.min_size_px &&
          *c.min_size_px < kGateTouchTarget)
        small_controls.push_back(c.name);
    }
  // all_of is true for an empty list, so the check below also demands at least one section.
  const bool named = std::ranges::all_of(spec.sections, [](const SpecSection& s) { return !s.name.empty(); });
  add("structure_valid", !spec.sections.empty() && named, false,
      fmt::format("{} section(s), {} component(s)", spec.sections.size(), components));

  std::vector<std::string> outside;
  for (const auto& c : changes)
    if (outside_allowed_scope(allowed, c)) outside.push_back(c.path);
  add("scope_respected", outside.empty(), false,
      outside.empty() ? fmt::format("{} change(s) inside {}", changes.size(),
                                    allowed.empty() ? std::string("an open scope") : joined(allowed, ", "))
                      : "outside scope: " + joined(outside, ", "));
  add("changeset_valid", problems.empty(), problems.empty() && changes.size() == 1,
      problems.empty() ? fmt::format("{} allowlisted GUI change(s)", changes.size()) : joined(problems, "; "));
  // Missing rules fail a mobile design but only warn on another platform.
  add("responsive_rules_present", !spec.responsive_rules.empty() || !mobile, spec.responsive_rules.empty(),
      spec.responsive_rules.empty() ? std::string("no responsive rule")
                                    : fmt::format("{} rule(s)", spec.responsive_rules.size()));
  // Failing takes both a low touch target in the spec and an undersized component. A target of 40
  // with a 36 px component fails, 40 without one only warns, and 48 passes here whatever the
  // components are.
  if (mobile && mobile_checks)
    add("mobile_target_respected", !(spec.touch_target_size < kGateTouchTarget && small_min),
        spec.touch_target_size < kGateTouchTarget,
        fmt::format("touch target {}px, safe-area rules: {}", spec.touch_target_size, spec.safe_area_rules.size()));
  // One component with small text warns; two or more fail.
  add("minimum_text_size", small_text.size() < 2, !small_text.empty(),
      small_text.empty() ? fmt::format("all text ≥ {}px", min_text)
                         : fmt::format("below {}px: {}", min_text, joined(small_text, ", ")));
  add("touch_target_size", small_controls.empty() || !mobile, !small_controls.empty(),
      small_controls.empty() ? std::string("controls large enough") : "small controls: " + joined(small_controls, ", "));
  // Clipping is recognised by the wording of the issue messages, so rewording them in the critic
  // without changing these phrases would let the check pass unnoticed.
  const auto clipping = std::ranges::count_if(critique.issues, [](const CriticIssue& i) {
    return i.message.find("outside the") != std::string::npos || i.message.find("overlaps") != std::string::npos;
  });
  add("no_obvious_clipping", clipping == 0, false, fmt::format("{} clipping/overlap issue(s)", clipping));
  // An identity equal to a default-built one counts as absent and adds neither check. Both checks
  // always pass and can only warn.
  if (!(identity == memory::VisualIdentity{})) {
    std::vector<std::string> colours;
    for (const auto* list : {&identity.primary_colors, &identity.secondary_colors, &identity.background_colors})
      for (const auto& c : *list) colours.push_back(upper_colour(c));
    const auto matching = std::ranges::count_if(spec.color_palette, [&](const auto& entry) {
      return std::ranges::find(colours, upper_colour(entry.second)) != colours.end();
    });
    // Warns only when both sides have colours to compare, so an identity without colours raises
    // nothing.
    const bool none = matching == 0 && !colours.empty() && !spec.color_palette.empty();
    add("visual_identity_consistency", true, none,
        none ? std::string("palette shares no color with the project visual identity")
             : fmt::format("{} palette color(s) match the project identity", matching));
    if (identity.corner_radius) {
      // Subtracts the smaller radius from the larger, which avoids wrap-around if the type is
      // unsigned. 12 against 8 gives 4 and no warning; 12 against 7 gives 5 and warns.
      const auto a = spec.corner_radius, b = *identity.corner_radius;
      add("corner_radius_consistency", true, (a > b ? a - b : b - a) >= 5,
          fmt::format("spec {}px vs identity {}px", a, b));
    }
  }
  // One poor issue fails the check; issues rated as warnings, however many, only warn.
  const auto poor = std::ranges::count_if(critique.issues, [](const CriticIssue& i) { return i.severity == CriticRating::Poor; });
  const auto warnings =
      std::ranges::count_if(critique.issues, [](const CriticIssue& i) { return i.severity == CriticRating::Warning; });
  add("visual_critic", poor == 0, warnings > 0, fmt::format("{} poor, {} warning(s) ({})", poor, warnings, critique.source));
  const bool colours_ok = std::ranges::all_of(spec.color_palette, [](const auto& e) {
    return bridge::parse_hex_color(e.second).has_value();
  });
  add("palette_valid", colours_ok, false, fmt::format("{} color(s)", spec.color_palette.size()));

  r.created_at = util::now_rfc3339();
  // Failure outranks warning, so Pass needs every check passed and no warning set.
  const bool failed = std::ranges::any_of(r.checks, [](const UiGateCheck& c) { return !c.passed; });
  const bool warned = std::ranges::any_of(r.checks, [](const UiGateCheck& c) { return c.warning; });
  r.verdict = failed ? GateVerdict::Fail : warned ? GateVerdict::PassWithWarnings : GateVerdict::Pass;
  return r;
}

// Without a spec the session stays unchanged. Otherwise preview, critique and report are all
// rebuilt from the current spec and replace the stored ones.
void run_ui_gate(UiDesignSession& session, bool mobile_checks, bool accessibility_checks,
                 const memory::VisualIdentity& identity) {
  if (!session.spec) return;
  UIPreview preview = spec::layout_preview(*session.spec);
  VisualCriticResult merged = critic::deterministic_checks(*session.spec, preview, mobile_checks, accessibility_checks);
  if (session.critique) {
    const auto& old = *session.critique;
    // Only AI issues are carried over. The deterministic ones were just recomputed, and copying
    // the old ones too would pile up duplicates at each run.
    for (const auto& issue : old.issues)
      if (issue.source == "ai") merged.issues.push_back(issue);
    // Recommendations are not filtered by source, so equal text is what keeps repeated runs from
    // adding them again.
    for (const auto& rec : old.recommendations)
      if (std::ranges::find(merged.recommendations, rec) == merged.recommendations.end())
        merged.recommendations.push_back(rec);
    // A substring search, because this function itself stores "deterministic+ai", which the next
    // run must still recognise.
    if (old.source.find("ai") != std::string::npos) {
      merged.source = "deterministic+ai";
      merged.used_screenshot = old.used_screenshot;
    }
  }
  // Must follow the merge, so that the scores take in the carried-over AI issues as well.
  critic::scores_from_issues(merged);
  UiGateReport report = ui_gate_report(*session.spec, session.scope.allowed, session.changes, session.change_problems,
                                       identity, merged, mobile_checks);
  // The container and the last screenshot come from the session and would be lost when the new
  // preview replaces the old one. back() needs a non-empty list, hence the test.
  preview.studio_container = session.preview_container;
  preview.screenshot = session.screenshots.empty() ? std::nullopt : std::optional(session.screenshots.back());
  session.preview = std::move(preview);
  session.critique = std::move(merged);
  log_event(session, "quality_gate", codec::enum_debug(report.verdict));
  // A failed gate leaves the stage as it was; it does not move it back.
  if (report.verdict != GateVerdict::Fail) session.stage = UiDesignStage::GatePassed;
  session.gate = std::move(report);
}

}  // namespace zelvador::ui
