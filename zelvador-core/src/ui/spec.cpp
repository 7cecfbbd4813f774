#include "ui/spec.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "bridge/bridge.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::ui {

namespace {

std::string without_spaces(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}


void clip_optional(std::optional<std::string>& text, std::size_t limit) {
  if (!text) return;
  *text = spec::clip_text(*text, limit);
  if (text->empty()) text.reset();
}

void clip_list(std::vector<std::string>& items, std::size_t max_items) {
  std::vector<std::string> kept;
  for (const auto& item : items) {
    if (kept.size() == max_items) break;
    auto clipped = spec::clip_text(item, 120);
    if (!clipped.empty()) kept.push_back(std::move(clipped));
  }
  items = std::move(kept);
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

float channel(std::uint8_t v) {
  const float c = static_cast<float>(v) / 255.0f;
  return c <= 0.03928f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float luminance(const bridge::Rgb& rgb) {
  return 0.2126f * channel(rgb.red) + 0.7152f * channel(rgb.green) + 0.0722f * channel(rgb.blue);
}

bool is_control_class(std::string_view class_name) {
  return class_name == "TextButton" || class_name == "ImageButton" || class_name == "TextBox";
}

}  // namespace

std::string_view screen_type_label(ScreenType type) {
  static constexpr std::array<std::string_view, 15> kLabels = {
      "HUD",         "Inventory",   "Shop",          "Settings",     "Quest Log", "Daily Rewards",
      "Leaderboard", "Character Screen", "Equipment", "Battle Pass", "Popup / Modal", "Notification",
      "Game Over",   "Loading Screen", "UI screen"};
  return kLabels[static_cast<std::size_t>(type)];
}

bool is_modifier_class(std::string_view class_name) {
  static constexpr std::array<std::string_view, 10> kModifiers = {
      "UIScale",      "UICorner",     "UIStroke",         "UIPadding",            "UIGradient",
      "UIListLayout", "UIGridLayout", "UISizeConstraint", "UITextSizeConstraint", "UIAspectRatioConstraint"};
  return std::ranges::find(kModifiers, class_name) != kModifiers.end();
}

namespace spec {

std::string clip_text(std::string_view text, std::size_t limit) {
  const auto trimmed = trim_white_space(text);
  if (char_count(trimmed) <= limit) return std::string(trimmed);
  return std::string(first_chars(trimmed, limit)) + "…";
}

UISpec normalize_spec(UISpec s) {
  s.screen_name = clip_text(s.screen_name, 60);
  if (s.screen_name.empty()) s.screen_name = std::string(screen_type_label(s.screen_type));
  s.purpose = clip_text(s.purpose, 300);
  s.visual_style = clip_text(s.visual_style, 300);
  if (s.sections.size() > 12) s.sections.resize(12);
  for (auto& section : s.sections) {
    section.name = clip_text(section.name, 40);
    section.role = clip_text(section.role, 120);
    section.size_percent = std::clamp<std::uint8_t>(section.size_percent, 5, 100);
    if (section.components.size() > 5) section.components.resize(5);
    for (auto& c : section.components) {
      c.name = clip_text(c.name, 40);
      c.class_name = clip_text(c.class_name, 30);
      clip_optional(c.text, 80);
      clip_optional(c.style_ref, 40);
    }
  }
  clip_list(s.navigation, 16);
  if (s.spacing_scale.size() > 8) s.spacing_scale.resize(8);
  std::ranges::sort(s.spacing_scale);
  s.spacing_scale.erase(std::unique(s.spacing_scale.begin(), s.spacing_scale.end()), s.spacing_scale.end());
  s.corner_radius = std::min<std::uint32_t>(s.corner_radius, 64);
  std::map<std::string, std::string> palette;
  std::size_t colours = 0;
  for (const auto& [name, colour] : s.color_palette) {
    if (colours == 12) break;
    if (!bridge::parse_hex_color(colour)) continue;
    ++colours;
    // Clipped names may meet; the first in name order keeps its place.
    palette.emplace(clip_text(name, 32), upper_ascii(trim_white_space(colour)));
  }
  s.color_palette = std::move(palette);
  std::map<std::string, std::uint32_t> typography;
  std::size_t sizes = 0;
  for (const auto& [name, size] : s.typography) {
    if (sizes++ == 8) break;
    typography.emplace(clip_text(name, 32), std::clamp<std::uint32_t>(size, 6, 120));
  }
  s.typography = std::move(typography);
  s.icon_style = clip_text(s.icon_style, 80);
  clip_list(s.interaction_states, 8);
  clip_list(s.responsive_rules, 16);
  s.touch_target_size = std::min<std::uint32_t>(s.touch_target_size, 200);
  clip_list(s.safe_area_rules, 8);
  s.accessibility_notes = clip_text(s.accessibility_notes, 600);
  clip_list(s.performance_constraints, 8);
  clip_list(s.reference_sources, 8);
  clip_list(s.primary_actions, 8);
  auto& a = s.animations;
  a.animation_style = clip_text(a.animation_style, 80);
  a.transition_duration_ms = std::min<std::uint32_t>(a.transition_duration_ms, 2000);
  a.hover_animation = clip_text(a.hover_animation, 80);
  a.pressed_animation = clip_text(a.pressed_animation, 80);
  a.open_animation = clip_text(a.open_animation, 80);
  a.close_animation = clip_text(a.close_animation, 80);
  return s;
}

UIPreview layout_preview(const UISpec& spec) {
  UIPreview out;
  out.spec_id = spec.id;
  const bool pc = spec.target_platform == TargetPlatform::Pc;
  out.viewport = pc ? std::array<std::uint32_t, 2>{1280, 720} : std::array<std::uint32_t, 2>{812, 375};
  out.platform = spec.target_platform;
  out.generated_at = util::now_rfc3339();
  const float W = static_cast<float>(out.viewport[0]);
  const float H = static_cast<float>(out.viewport[1]);
  const float gap = spec.spacing_scale.empty() ? 8.0f : static_cast<float>(spec.spacing_scale.front());
  float L = 0, T = 0, R = W, B = H;
  const std::string screen = without_spaces(spec.screen_name);
  auto palette = [&](std::string_view key) -> std::optional<std::string> {
    auto it = spec.color_palette.find(std::string(key));
    if (it == spec.color_palette.end()) return std::nullopt;
    return it->second;
  };
  for (const auto& section : spec.sections) {
    const float s = static_cast<float>(section.size_percent) / 100.0f;
    // What each visible component asks for, to share a band's height unevenly.
    std::vector<float> needs;
    for (const auto& c : section.components) {
      if (is_modifier_class(c.class_name)) continue;
      const float m = c.min_size_px ? static_cast<float>(*c.min_size_px) : 0.0f;
      const float t = c.text_size ? static_cast<float>(*c.text_size) + 8.0f : 0.0f;
      needs.push_back(std::max(m, t));
    }
    PreviewBox box;
    switch (section.anchor) {
      case Anchor::Top:
        box.h = std::min(s * H, B - T);
        box.x = L, box.y = T, box.w = R - L;
        T += box.h + gap;
        break;
      case Anchor::Bottom:
        box.h = std::min(s * H, B - T);
        box.x = L, box.y = B - box.h, box.w = R - L;
        B -= box.h + gap;
        break;
      case Anchor::Left:
        box.w = std::min(s * W, R - L);
        box.x = L, box.y = T, box.h = std::max(B - T, 0.0f);
        L += box.w + gap;
        break;
      case Anchor::Right:
        box.w = std::min(s * W, R - L);
        box.x = R - box.w, box.y = T, box.h = std::max(B - T, 0.0f);
        R -= box.w + gap;
        break;
      case Anchor::Center: {
        const float A = R - L;
        box.w = std::min(std::max(s, 0.3f) * A, A);
        box.x = L + (A - box.w) * 0.5f, box.y = T, box.h = std::max(B - T, 0.0f);
        // What is free lies right of the centred band, which is not flush with L.
        L = box.x + box.w + gap;
        break;
      }
      case Anchor::Fill:
        box.x = L, box.y = T, box.w = std::max(R - L, 0.0f), box.h = std::max(B - T, 0.0f);
        break;
    }
    box.path = "StarterGui." + screen + "." + without_spaces(section.name);
    box.name = section.name;
    box.class_name = "Frame";
    box.fill = palette("surface");
    box.depth = 1;
    out.boxes.push_back(box);
    const PreviewBox sec = box;

    std::size_t n = 0;
    for (const auto& c : section.components)
      if (!is_modifier_class(c.class_name)) ++n;
    if (n > 0) {
      const float inner = sec.w - 2 * gap;
      const float F = std::max(sec.h - 2 * gap - static_cast<float>(n - 1) * gap, 0.0f);
      const float slot = F / static_cast<float>(n);
      // Equal slots, unless some component needs more than its slot: those get what
      // they need and the others share what is left. A stack that still does not
      // fit runs past its band, where the checks find it.
      float level = slot;
      for (std::size_t round = 0; round < n; ++round) {
        float taken = 0;
        std::size_t rest = 0;
        for (const float need : needs)
          if (need > level) taken += need;
          else ++rest;
        if (rest == 0) break;
        const float next = std::max((F - taken) / static_cast<float>(rest), 0.0f);
        if (next >= level) break;
        level = next;
      }
      float y = sec.y + gap;
      for (const auto& c : section.components) {
        if (is_modifier_class(c.class_name)) continue;
        const float m = c.min_size_px ? static_cast<float>(*c.min_size_px) : 0.0f;
        const float t = c.text_size ? static_cast<float>(*c.text_size) + 8.0f : 0.0f;
        PreviewBox b;
        b.path = sec.path + "." + without_spaces(c.name);
        b.name = c.name;
        b.class_name = c.class_name;
        b.x = sec.x + gap;
        b.y = y;
        b.w = std::max(inner, m);
        b.h = std::min(std::max({level, m, t}), std::max(F, m));
        b.text = c.text;
        b.text_size = c.text_size;
        b.is_control = is_control_class(c.class_name);
        b.depth = 2;
        if (c.style_ref && c.style_ref->starts_with("colors.") && palette(c.style_ref->substr(7)))
          b.fill = palette(c.style_ref->substr(7));
        else if (b.is_control)
          b.fill = palette("primary");
        y += b.h + gap;
        out.boxes.push_back(std::move(b));
      }
    }
    for (const auto& c : section.components) {
      if (!is_modifier_class(c.class_name)) continue;
      PreviewBox b;
      b.path = sec.path + "." + without_spaces(c.name);
      b.name = c.name;
      b.class_name = c.class_name;
      b.x = sec.x;
      b.y = sec.y;
      b.depth = 2;
      out.boxes.push_back(std::move(b));
    }
  }
  return out;
}

std::optional<float> contrast_ratio(std::string_view a, std::string_view b) {
  const auto ca = bridge::parse_hex_color(a);
  const auto cb = bridge::parse_hex_color(b);
  if (!ca || !cb) return std::nullopt;
  const float la = luminance(*ca), lb = luminance(*cb);
  return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

}  // namespace spec

}  // namespace zelvador::ui
