// Reading the UI Designer's <ui_spec> block over a base design.
#include <array>
#include <charconv>
#include <limits>

#include "text.hpp"
#include "ui/spec.hpp"
#include "util.hpp"

namespace zelvador::ui::spec {

namespace {

// An optional "+" and ASCII digits only, fitting T.
template <class T>
std::optional<T> read_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || v > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(v);
}

std::string_view strip_suffixes(std::string_view text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

std::string_view strip_prefixes(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// The text after the first `marker` up to its next occurrence (or the end).
std::optional<std::string_view> after_marker(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(at + marker.size());
  if (const std::size_t next = rest.find(marker); next != std::string_view::npos) rest = rest.substr(0, next);
  return rest;
}

std::optional<std::string_view> first_word(std::string_view text) {
  const auto words = split_white_space(text);
  if (words.empty()) return std::nullopt;
  return words.front();
}

// Splits at any of the separators; pieces trimmed, empty pieces dropped.
std::vector<std::string> split_any(std::string_view text, std::initializer_list<std::string_view> separators) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size();) {
    std::size_t sep_len = 0;
    if (i < text.size())
      for (auto sep : separators)
        if (text.substr(i).starts_with(sep)) {
          sep_len = sep.size();
          break;
        }
    if (i == text.size() || sep_len) {
      const auto piece = trim_white_space(text.substr(start, i - start));
      if (!piece.empty()) out.emplace_back(piece);
      if (i == text.size()) break;
      i += sep_len;
      start = i;
    } else {
      ++i;
    }
  }
  return out;
}

// name=value items of a comma list; items without "=" dropped.
std::vector<std::pair<std::string_view, std::string_view>> named_items(std::string_view value) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    const auto item = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (const std::size_t eq = item.find('='); eq != std::string_view::npos)
      out.emplace_back(trim_white_space(item.substr(0, eq)), trim_white_space(item.substr(eq + 1)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

SpecSection section_header(std::string_view rest) {
  SpecSection section;
  section.anchor = Anchor::Fill;
  section.size_percent = 50;
  std::string_view head = rest;
  if (const std::size_t role = rest.find("role:"); role != std::string_view::npos) {
    section.role = std::string(trim_white_space(rest.substr(role + 5)));
    head = rest.substr(0, role);
  }
  std::string_view bracket;
  if (const std::size_t open = head.find('['); open != std::string_view::npos) {
    section.name = std::string(trim_white_space(head.substr(0, open)));
    bracket = trim_white_space(strip_suffixes(trim_white_space(head.substr(open + 1)), "]"));
  } else {
    section.name = std::string(trim_white_space(head));
  }
  static constexpr std::array<std::pair<std::string_view, Anchor>, 6> kAnchors = {{
      {"top", Anchor::Top}, {"bottom", Anchor::Bottom}, {"left", Anchor::Left},
      {"right", Anchor::Right}, {"center", Anchor::Center}, {"fill", Anchor::Fill},
  }};
  for (auto word : split_white_space(bracket)) {
    const std::string lower = util::ascii_lower(word);
    bool anchor = false;
    for (const auto& [text, value] : kAnchors)
      if (lower == text) {
        section.anchor = value;
        anchor = true;
      }
    if (anchor) continue;
    if (auto size = read_unsigned<std::uint8_t>(strip_suffixes(strip_suffixes(lower, "]"), "%")))
      section.size_percent = *size;
  }
  return section;
}

SpecComponent component_line(std::string_view rest, TargetPlatform platform) {
  SpecComponent c;
  std::string_view class_part = "Frame)";
  if (const std::size_t open = rest.find('('); open != std::string_view::npos) {
    c.name = std::string(trim_white_space(rest.substr(0, open)));
    class_part = rest.substr(open + 1);
  } else {
    c.name = std::string(trim_white_space(rest));
  }
  std::string_view tail;
  if (const std::size_t close = class_part.find(')'); close != std::string_view::npos) {
    c.class_name = std::string(trim_white_space(class_part.substr(0, close)));
    tail = class_part.substr(close + 1);
  } else {
    c.class_name = std::string(trim_white_space(class_part));
  }
  if (auto text = after_marker(tail, "text=\"")) c.text = std::string(text->substr(0, text->find('"')));
  if (auto style = after_marker(tail, "style="))
    if (auto word = first_word(*style)) c.style_ref = std::string(*word);
  std::optional<std::uint32_t> min;
  if (auto m = after_marker(tail, "min="))
    if (auto word = first_word(strip_suffixes(*m, "px"))) min = read_unsigned<std::uint32_t>(strip_suffixes(*word, "px"));
  if (c.class_name.find("Text") != std::string::npos) c.text_size = 16;
  if (min) c.min_size_px = min;
  else if (c.class_name.find("Button") != std::string::npos) c.min_size_px = platform == TargetPlatform::Pc ? 36 : 48;
  return c;
}

void key_line(UISpec& s, std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string key = util::ascii_lower(trim_white_space(line.substr(0, colon)));
  const std::string_view value = trim_white_space(line.substr(colon + 1));
  const auto is = [&](std::initializer_list<std::string_view> keys) {
    return std::ranges::find(keys, key) != keys.end();
  };
  auto& a = s.animations;
  if (is({"screen", "screen_name"})) s.screen_name = std::string(value);
  else if (is({"purpose"})) s.purpose = std::string(value);
  else if (is({"style", "visual_style"})) s.visual_style = std::string(value);
  else if (is({"layout", "layout_type"})) {
    const std::string v = util::ascii_lower(value);
    s.layout_type = v == "rows" ? LayoutType::Rows
                    : v == "grid" ? LayoutType::Grid
                    : v == "overlay" ? LayoutType::Overlay
                    : v == "stack" ? LayoutType::Stack
                                   : LayoutType::Columns;
  } else if (is({"spacing"})) {
    s.spacing_scale.clear();
    for (const auto& piece : split_any(value, {"/", ",", " "}))
      if (auto n = read_unsigned<std::uint32_t>(piece)) s.spacing_scale.push_back(*n);
  } else if (is({"radius", "corner_radius"})) {
    if (auto n = read_unsigned<std::uint32_t>(strip_suffixes(value, "px"))) s.corner_radius = *n;
  } else if (is({"touch_target", "touch_target_size"})) {
    const auto v = trim_white_space(strip_suffixes(trim_white_space(strip_prefixes(value, ">=")), "px"));
    if (auto n = read_unsigned<std::uint32_t>(v)) s.touch_target_size = *n;
  } else if (is({"palette", "colors"})) {
    for (const auto& [name, colour] : named_items(value)) s.color_palette[std::string(name)] = std::string(colour);
  } else if (is({"typography", "font sizes", "font_sizes"})) {
    for (const auto& [name, size] : named_items(value))
      if (auto n = read_unsigned<std::uint32_t>(strip_suffixes(size, "px"))) s.typography[std::string(name)] = *n;
  } else if (is({"states", "interaction_states"})) s.interaction_states = split_any(value, {","});
  else if (is({"actions", "primary_actions"})) s.primary_actions = split_any(value, {","});
  else if (is({"navigation"})) s.navigation = split_any(value, {"→", ",", ">"});
  else if (is({"responsive"})) s.responsive_rules.emplace_back(value);
  else if (is({"safe_area"})) s.safe_area_rules.emplace_back(value);
  else if (is({"performance"})) s.performance_constraints.emplace_back(value);
  else if (is({"reference"})) s.reference_sources.emplace_back(value);
  else if (is({"accessibility"})) s.accessibility_notes = std::string(value);
  else if (is({"icons", "icon_style"})) s.icon_style = std::string(value);
  else if (is({"animations", "animation_style"})) a.animation_style = std::string(value);
  else if (is({"duration", "transition_duration"}))
    a.transition_duration_ms = read_unsigned<std::uint32_t>(strip_suffixes(value, "ms")).value_or(150);
  else if (is({"hover_animation"})) a.hover_animation = std::string(value);
  else if (is({"pressed_animation"})) a.pressed_animation = std::string(value);
  else if (is({"open_animation"})) a.open_animation = std::string(value);
  else if (is({"close_animation"})) a.close_animation = std::string(value);
}

}  // namespace

UISpec parse_ui_spec(std::string_view text, UISpec base) {
  UISpec s = std::move(base);
  s.from_template = false;
  s.sections.clear();
  s.responsive_rules.clear();
  s.safe_area_rules.clear();
  s.performance_constraints.clear();
  std::optional<SpecSection> current;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.empty()) continue;
    if (line.size() >= 8 && line.starts_with("<ui_spec")) continue;
    if (line.size() >= 9 && line.starts_with("</ui_spec")) continue;
    if (line.size() >= 8 && line.starts_with("section ")) {
      if (current) s.sections.push_back(std::move(*current));
      current = section_header(line.substr(8));
    } else if (line.starts_with("- ")) {
      if (current) current->components.push_back(component_line(line.substr(2), s.target_platform));
    } else {
      key_line(s, line);
    }
  }
  if (current) s.sections.push_back(std::move(*current));
  return normalize_spec(std::move(s));
}

}  // namespace zelvador::ui::spec
