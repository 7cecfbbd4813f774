/*
 * Maintains a project's list of UI components and matches it against new designs. new_component
 * adds an entry to the caller's list, and project_components_text renders the reusable entries as
 * escaped lines. component_recommendations gets a type for each component of a spec from
 * ui_slot_words, then suggests the most used reusable entry of that type. The functions work on
 * the list they are given and neither load nor save it.
 */
#include <fmt/format.h>

#include "team/team.hpp"
#include "text.hpp"
#include "ui/changes.hpp"
#include "ui/studio.hpp"
#include "util.hpp"

namespace zelvador::ui {

namespace {

bool has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

constexpr std::size_t kMaxComponents = 200;
constexpr std::size_t kNameChars = 60;
constexpr std::size_t kStyleChars = 200;
constexpr std::size_t kListed = 20;

// Indexed by the numeric value of ComponentType, so the labels must stay in enumerator order.
constexpr std::string_view kTypeLabels[] = {"Button", "Panel",          "Modal",   "Tab",          "Card",
                                            "Progress bar", "Inventory slot", "Tooltip", "Notification",
                                            "Currency display"};

}  // namespace

Result<UIComponent> new_component(std::vector<UIComponent>& components, std::string_view project_id,
                                  UIComponentInput input) {
  // Trimmed before the cut, so leading spaces do not use up the 60 characters.
  std::string name(first_chars(trim_white_space(input.name), kNameChars));
  if (name.empty()) return fail(CoreError::invalid("a component needs a name"));
  // Counted before the replacement: a full registry takes no new name.
  if (components.size() >= kMaxComponents)
    return fail(CoreError::invalid(fmt::format("at most {} components per project", kMaxComponents)));
  // ASCII case is ignored: adding "shop card" removes "Shop Card". Nothing is merged from the old
  // entry; the new one starts with its own id, a usage count of zero and the last place in the
  // list.
  std::erase_if(components, [&](const UIComponent& c) { return util::ascii_iequal(c.name, name); });
  UIComponent c;
  c.id = util::new_uuid();
  c.name = std::move(name);
  c.component_type = input.component_type;
  c.asset_kind = AssetKind::UiComponent;
  c.visual_style = std::string(first_chars(trim_white_space(input.visual_style), kStyleChars));
  c.properties = component_properties(input.properties, input.component_type);
  c.source_project = std::string(project_id);
  c.origin = input.origin.value_or("generated");
  c.usage_count = 0;
  c.reusable = input.reusable;
  c.source_path = std::move(input.source_path);
  c.created_at = util::now_rfc3339();
  components.push_back(c);
  return c;
}

std::string_view component_type_label(ComponentType type) { return kTypeLabels[static_cast<std::size_t>(type)]; }

std::string project_components_text(const std::vector<UIComponent>& components) {
  std::string out;
  std::size_t listed = 0;
  for (const auto& c : components) {
    if (!c.reusable) continue;
    // Only reusable components are counted, so the text ends when a twenty-first one turns up.
    if (listed++ == kListed) break;
    if (!out.empty()) out += '\n';
    std::string line = fmt::format("- {} ({}): {}", c.name, component_type_label(c.component_type), c.visual_style);
    if (!c.properties.empty()) {
      std::string props;
      for (const auto& [key, value] : c.properties) props += (props.empty() ? "" : ", ") + key + "=" + value;
      line += " [" + props + "]";
    }
    // Property keys and values are project data too.
    out += team::escape_markup(line);
  }
  return out;
}

// The first match decides, so the order of the tests matters: a TextButton named "TabButton" is a
// Tab, and "CoinsPanel" is a CurrencyDisplay, not a Panel. "HealthBar" is a ProgressBar, while
// "Toolbar" falls through to the class tests. Words match anywhere in the lowered name; the class
// name is matched with its case.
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
      // On equal usage the later entry wins: with counts 3, 5 and 5 the third is taken. The
      // pointer stays valid because the list is not changed here.
      for (const auto& lib : components)
        if (lib.reusable && lib.component_type == *type && (!best || lib.usage_count >= best->usage_count))
          best = &lib;
      if (!best) continue;
      // Components of the same name in several sections would otherwise repeat one suggestion.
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
