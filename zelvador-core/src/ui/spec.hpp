// The screen design's pure helpers: bounding a design, laying it out on a
// virtual screen, and colour contrast. Included through ui.hpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "memory/blueprint.hpp"
#include "memory/records.hpp"
#include "ui/records.hpp"

namespace zelvador::ui {

// The label a screen type is shown and named by ("Quest Log").
std::string_view screen_type_label(ScreenType type);
// True for the layout and decoration classes that take no room of their own.
bool is_modifier_class(std::string_view class_name);

namespace spec {

// The text trimmed; beyond `limit` characters its first `limit` and "…".
std::string clip_text(std::string_view text, std::size_t limit);
// The designer's block (from "<ui_spec" on) laid over a copy of `base`,
// normalised. Lines it does not understand are skipped; never fails.
UISpec parse_ui_spec(std::string_view text, UISpec base);
// The design with every text, list and number within its bounds.
UISpec normalize_spec(UISpec spec);
// One box per section and component, laid out in bands.
UIPreview layout_preview(const UISpec& spec);
// The screen every design of the type starts from: a fixed structure filled
// with the project's tokens and identity, normalised.
UISpec structural_template(std::string_view project_id, ScreenType type, TargetPlatform platform,
                           const memory::UIStyleTokens& tokens, const memory::VisualIdentity& identity);
// The design in the designer's <ui_spec> line form, every "<" of its texts
// written "&lt;" (and the header's quotes "&quot;").
std::string spec_prompt_text(const UISpec& spec);
// The WCAG 2 contrast ratio of two colour texts, none when either is no colour.
std::optional<float> contrast_ratio(std::string_view a, std::string_view b);

}  // namespace spec

namespace critic {

// The fixed rules for the design's platform, as a "deterministic" critique.
VisualCriticResult deterministic_checks(const UISpec& spec, const UIPreview& preview, bool mobile_checks,
                                        bool accessibility_checks);
// The base extended by the Visual Critic's <visual_critique> block: its
// issues ("ai") and its recommendation lines; the base unchanged without one.
VisualCriticResult parse_visual_critique(VisualCriticResult base, std::string_view answer, bool used_screenshot);
// "Visual critique: Warning (spacing …)" and up to 8 issues, one a line.
std::string critique_summary(const VisualCriticResult& result);
// The user's instruction for a UI agent: trimmed, without control
// characters, at most 300 characters.
std::string clean_instruction(std::string_view text);
// Recomputes the seven scores and the overall status from all issues, then
// keeps the first 30 issues.
void scores_from_issues(VisualCriticResult& result);

}  // namespace critic

}  // namespace zelvador::ui
