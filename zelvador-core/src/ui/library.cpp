// What a project's designs share: the reusable component library, the style
// tokens taken from the current design, and the design's style remembered.
#include <fmt/format.h>

#include "projects/projects.hpp"
#include "text.hpp"
#include "ui/ui.hpp"
#include "util.hpp"

namespace zelvador::ui {

namespace {

// The first design component of that name (ASCII case ignored), sections
// and their components in order.
const SpecComponent* find_spec_component(const UISpec& spec, std::string_view name) {
  // The pointer refers into the given spec, so it is valid only while that spec lives unchanged;
  // nullptr means no match.
  for (const auto& section : spec.sections)
    for (const auto& c : section.components)
      if (util::ascii_iequal(c.name, name)) return &c;
  return nullptr;
}

UIComponentInput input_from_spec(const UiDesignSession& session, const UISpec& spec, const SpecComponent& c) {
  UIComponentInput input;
  input.name = c.name;
  // ui_slot_words decides first. Only when it gives nothing does the class name count:
  // "TextButton" becomes Button, a class without "Button" in it becomes Panel.
  input.component_type = ui_slot_words(c.name, c.class_name)
                             .value_or(c.class_name.find("Button") != std::string::npos ? ComponentType::Button
                                                                                        : ComponentType::Panel);
  input.visual_style = fmt::format("{} · radius {}px", spec.visual_style, spec.corner_radius);
  // substr(7) drops the "colors." prefix, so "colors.accent" looks up "accent" in the palette. A
  // reference to a missing entry sets no background colour.
  if (c.style_ref && c.style_ref->starts_with("colors."))
    if (auto it = spec.color_palette.find(c.style_ref->substr(7)); it != spec.color_palette.end())
      input.properties["BackgroundColor3"] = it->second;
  if (c.text_size) input.properties["TextSize"] = std::to_string(*c.text_size);
  input.origin = "generated";
  // The path is built from the first allowed root alone: "Gui.Shop" and "Buy" give "Gui.Shop.Buy".
  // With an open scope it is left unset.
  if (!session.scope.allowed.empty()) input.source_path = session.scope.allowed.front() + "." + c.name;
  input.reusable = true;
  return input;
}

}  // namespace

// The id and the project are checked before the list is opened for change. The callback moves the
// input away, so it must run no more than once per call.
Result<std::vector<UIComponent>> Studio::add_component(std::string_view project_id, UIComponentInput input) {
  if (auto ok = check_project_id(project_id); !ok) return fail(ok.error());
  if (auto project = projects::get_project(store_, project_id); !project) return fail(project.error());
  return change_components(project_id, [&](std::vector<UIComponent>& components) -> Result<void> {
    if (auto made = new_component(components, project_id, std::move(input)); !made) return fail(made.error());
    return {};
  });
}

// An unknown id erases nothing and is no error for the callback. Unlike add_component, this does
// not look the project up first.
Result<std::vector<UIComponent>> Studio::remove_component(std::string_view project_id, std::string_view component_id) {
  return change_components(project_id, [&](std::vector<UIComponent>& components) -> Result<void> {
    std::erase_if(components, [&](const UIComponent& c) { return c.id == component_id; });
    return {};
  });
}

// A loaded result has two layers: the load itself may fail, or it may succeed with no session,
// which is reported as not found. A session without a spec is a conflict. The component is then
// stored through add_component, with its checks.
Result<std::vector<UIComponent>> Studio::save_component_from_spec(std::string_view project_id, std::string_view name) {
  auto session = load_session(project_id);
  if (!session) return fail(session.error());
  if (!*session) return fail(CoreError::not_found("no UI design session for this project"));
  const auto& s = **session;
  if (!s.spec) return fail(CoreError::conflict("no design yet"));
  const SpecComponent* c = find_spec_component(*s.spec, name);
  if (!c) return fail(CoreError::not_found("component " + std::string(name)));
  return add_component(project_id, input_from_spec(s, *s.spec, *c));
}

// Starts from default tokens and replaces a group only where the spec has values for it, so an
// empty palette, spacing scale or typography leaves the default in place.
Result<memory::UIStyleTokens> Studio::session_style_tokens(std::string_view project_id) {
  auto session = load_session(project_id);
  if (!session) return fail(session.error());
  if (!*session) return fail(CoreError::not_found("no UI design session for this project"));
  if (!(*session)->spec) return fail(CoreError::conflict("no design yet"));
  const UISpec& spec = *(*session)->spec;
  memory::UIStyleTokens tokens;
  if (!spec.color_palette.empty()) tokens.colors = spec.color_palette;
  if (!spec.spacing_scale.empty()) {
    static constexpr std::string_view kKeys[] = {"xs", "sm", "md", "lg", "xl"};
    // Clearing first keeps default keys from surviving beside a shorter scale: {8, 16} yields just
    // "xs" and "sm".
    tokens.spacing.clear();
    // The index is capped at 4 to stay inside kKeys. Steps from the fifth on all write "xl" and
    // the last one wins: {4, 8, 12, 16, 24, 32} ends with "xl" = 32.
    for (std::size_t i = 0; i < spec.spacing_scale.size(); ++i)
      tokens.spacing[std::string(kKeys[std::min<std::size_t>(i, 4)])] = spec.spacing_scale[i];
  }
  // Only "md" is overwritten; other radius keys keep their defaults.
  tokens.radius["md"] = spec.corner_radius;
  if (!spec.typography.empty()) tokens.typography = spec.typography;
  return memory::sanitized(tokens);
}

// Saves the current design's style as a memory entry. A summary from the caller is used word for
// word, even an empty one; otherwise a sentence is composed from the spec.
Result<memory::MemoryEntry> Studio::remember_style(std::string_view project_id, memory::MemoryScope scope,
                                                   const std::optional<std::string>& summary) {
  auto session = load_session(project_id);
  if (!session) return fail(session.error());
  if (!*session) return fail(CoreError::not_found("no UI design session for this project"));
  if (!(*session)->spec) return fail(CoreError::conflict("no design to remember"));
  const UISpec& spec = *(*session)->spec;
  memory::MemoryInput input;
  input.scope = scope;
  input.project_id = std::string(project_id);
  input.category = memory::MemoryCategory::UiStylePattern;
  input.title = spec.screen_name + " UI style";
  if (summary) {
    input.summary = *summary;
  } else {
    std::string palette;
    std::size_t n = 0;
    for (const auto& [name, colour] : spec.color_palette) {
      // Stops at the fifth entry, so the sentence names at most four colours, in the palette's own
      // iteration order.
      if (n++ == 4) break;
      palette += (palette.empty() ? "" : ", ") + name + " " + colour;
    }
    input.summary = fmt::format("User likes {} interfaces: {} spacing, {}px rounded panels, palette {}.",
                                to_lower(spec.visual_style), fmt::join(spec.spacing_scale, "/"), spec.corner_radius,
                                palette);
  }
  input.tags = {"ui", "style", to_lower(screen_type_label(spec.screen_type))};
  input.source_type = memory::MemorySourceType::User;
  // Ties the entry to the design session it was taken from.
  input.source_reference = (*session)->id;
  input.user_pinned = false;
  input.eligible_for_ai_context = true;
  return memories_.save_memory(std::move(input));
}

}  // namespace zelvador::ui
