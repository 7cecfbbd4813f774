#include <fmt/format.h>

#include "text.hpp"
#include "ui/studio.hpp"

namespace zelvador::ui {

namespace {

bool has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

std::optional<ComponentType> ui_slot_words(std::string_view name, std::string_view class_name) {
  const std::string n = to_lower(name);
  using enum ComponentType;
  if (has(n, "slot")) return InventorySlot;
  if (has(n, "tab")) return Tab;
  if (has(n, "card") || has(n, "offer")) return Card;
  if (has(n, "bar") && (has(n, "health") || has(n, "stamina") || has(n, "progress"))) return ProgressBar;
  if (has(n, "tooltip")) return Tooltip;
  if (has(n, "notification") || has(n, "toast")) return Notification;
  if (has(n, "currency") || has(n, "coins") || has(n, "gems")) return CurrencyDisplay;
  if (has(n, "modal") || has(n, "dialog") || has(n, "popup")) return Modal;
  if (has(class_name, "Button")) return Button;
  if (has(n, "panel")) return Panel;
  if (class_name == "Frame" && has(n, "details")) return Panel;
  return std::nullopt;
}

std::vector<ComponentRecommendation> component_recommendations(const std::vector<UIComponent>& components,
                                                               const UISpec& spec) {
  std::vector<ComponentRecommendation> out;
  if (components.empty()) return out;
  for (const auto& section : spec.sections)
    for (const auto& c : section.components) {
      const auto type = ui_slot_words(c.name, c.class_name);
      if (!type) continue;
      const UIComponent* best = nullptr;
      for (const auto& lib : components)
        if (lib.reusable && lib.component_type == *type && (!best || lib.usage_count >= best->usage_count))
          best = &lib;
      if (!best) continue;
      const bool seen = std::ranges::any_of(out, [&](const ComponentRecommendation& r) {
        return r.component_id == best->id && r.for_spec_component == c.name;
      });
      if (seen) continue;
      out.push_back(ComponentRecommendation{
          best->id, best->name, *type, c.name,
          fmt::format("Use existing {} style for {}? ({}, used {}×)", best->name, c.name, best->visual_style,
                      best->usage_count)});
    }
  if (out.size() > 12) out.resize(12);
  return out;
}

}  // namespace zelvador::ui
