// The design written back in the designer's own line form, for the later
// agents' requests. Every piece of it is project data inside a tagged
// section, so every "<" is written "&lt;", class names and style
// references included.
#include <fmt/format.h>

#include "team/team.hpp"
#include "ui/spec.hpp"

namespace zelvador::ui::spec {

namespace {

using team::escape_markup;

// Both tables are indexed by the enum's numeric value, so their order must follow the enumerators,
// and a new enumerator needs a word here or the lookup reads past the end.
constexpr std::string_view kLayoutWords[] = {"Columns", "Rows", "Grid", "Overlay", "Stack"};
constexpr std::string_view kAnchorWords[] = {"Top", "Bottom", "Left", "Right", "Center", "Fill"};

// Serves both the typography and the palette map, giving text such as "accent=#FF0000,
// bg=#000000". Escaping the finished string covers names and values in one pass.
template <class Map>
std::string entries(const Map& map) {
  std::string out;
  for (const auto& [name, value] : map) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{}={}", name, value);
  }
  return escape_markup(out);
}

std::string joined(const std::vector<std::string>& items, std::string_view by) {
  return escape_markup(fmt::format("{}", fmt::join(items, by)));
}

// Writes one "key: item" line per item, so an empty list adds nothing.
void lines(std::string& out, std::string_view key, const std::vector<std::string>& items) {
  for (const auto& item : items) out += fmt::format("{}: {}\n", key, escape_markup(item));
}

}  // namespace

// Writes the header, sections, then design-wide settings. Most optional parts vanish when empty,
// but the spacing and palette lines are always written.
std::string spec_prompt_text(const UISpec& s) {
  std::string screen = escape_markup(s.screen_name);
  // The screen name sits inside a quoted attribute, where a bare quote would end it early. The
  // step of 6 is the length of the replacement, so the search resumes just behind it.
  for (std::size_t at = 0; (at = screen.find('"', at)) != std::string::npos; at += 6) screen.replace(at, 1, "&quot;");
  std::string out = fmt::format("<ui_spec screen=\"{}\" type=\"{}\" platform=\"{}\" layout=\"{}\">\n", screen,
                                screen_type_label(s.screen_type), s.target_platform == TargetPlatform::Pc ? "PC" : "Mobile",
                                kLayoutWords[static_cast<std::size_t>(s.layout_type)]);
  out += fmt::format("purpose: {}\nvisual_style: {}\n", escape_markup(s.purpose), escape_markup(s.visual_style));
  for (const auto& section : s.sections) {
    // A header section might read "section Header [Top 12%] role: title bar".
    out += fmt::format("section {} [{} {}%] role: {}\n", escape_markup(section.name),
                       kAnchorWords[static_cast<std::size_t>(section.anchor)], section.size_percent,
                       escape_markup(section.role));
    for (const auto& c : section.components) {
      out += fmt::format("  - {} ({})", escape_markup(c.name), escape_markup(c.class_name));
      // Unset optional fields leave no trace in the line, so a bare component shows only its name
      // and class.
      if (c.text) out += fmt::format(" text=\"{}\"", escape_markup(*c.text));
      if (c.style_ref) out += " style=" + escape_markup(*c.style_ref);
      if (c.min_size_px) out += fmt::format(" min={}px", *c.min_size_px);
      out += '\n';
    }
  }
  if (!s.navigation.empty()) out += "navigation: " + joined(s.navigation, " \u2192 ") + "\n";
  out += fmt::format("spacing: {} | radius: {} | touch_target: {} | font sizes: {}\n", fmt::join(s.spacing_scale, "/"),
                     s.corner_radius, s.touch_target_size, entries(s.typography));
  out += "palette: " + entries(s.color_palette) + "\n";
  if (!s.interaction_states.empty()) out += "states: " + joined(s.interaction_states, ", ") + "\n";
  const auto& a = s.animations;
  // The style name decides for the whole line: when it is empty, the duration and the four named
  // animations are left out too.
  if (!a.animation_style.empty())
    out += fmt::format("animations: {} ({}ms) open={} close={} hover={} pressed={}\n", escape_markup(a.animation_style),
                       a.transition_duration_ms, escape_markup(a.open_animation), escape_markup(a.close_animation),
                       escape_markup(a.hover_animation), escape_markup(a.pressed_animation));
  lines(out, "responsive", s.responsive_rules);
  lines(out, "safe_area", s.safe_area_rules);
  if (!s.accessibility_notes.empty()) out += "accessibility: " + escape_markup(s.accessibility_notes) + "\n";
  lines(out, "performance", s.performance_constraints);
  // Closes the tag opened at the start; with "<" escaped in the project text, that text cannot
  // close it sooner.
  out += "</ui_spec>\n";
  return out;
}

}  // namespace zelvador::ui::spec
