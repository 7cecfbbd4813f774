// Which project the place open in Studio belongs to: by the project marker
// the plugin stamped into the place, else, for a published place, by the
// stored link of its place id.
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "store/store.hpp"

namespace zelvador::engine {

namespace {

constexpr std::string_view kLinksKey = "studio_links";

std::optional<Project> project_of(Store& store, std::string_view id) {
  auto project = projects::get_project(store, id);
  if (!project) return std::nullopt;
  return std::move(*project);
}

}  // namespace

std::string place_key(const StudioPlace& place) {
  if (place.place_id >= 1) return fmt::format("place:{}", place.place_id);
  if (!place.project_marker.empty()) return "marker:" + place.project_marker;
  return "name:" + place.place_name;
}

std::map<std::string, std::string> studio_links(Store& store) {
  std::map<std::string, std::string> links;
  auto text = store.get_setting(kLinksKey);
  if (!text || !*text) return links;
  auto parsed = codec::parse_json(**text);
  if (!parsed || !parsed->is_object()) return links;
  for (const auto& [key, value] : parsed->items()) {
    if (!value.is_string()) return {};
    links.emplace(key, value.get<std::string>());
  }
  return links;
}

StudioAttachment detect_studio_project(Store& store, const std::optional<StudioPlace>& place,
                                       std::optional<std::string> bound_project_id,
                                       const std::function<bool()>& studio_running) {
  StudioAttachment out;
  out.bound_project_id = std::move(bound_project_id);
  if (!place) {
    out.studio_running = studio_running();
    return out;
  }
  out.attached = true;
  out.studio_running = true;
  out.place_name = place->place_name;
  out.place_id = place->place_id;
  out.place_key = place_key(*place);
  if (!place->project_marker.empty()) out.linked_project = project_of(store, place->project_marker);
  if (!out.linked_project && place->place_id >= 1) {
    const auto links = studio_links(store);
    if (auto it = links.find(out.place_key); it != links.end()) out.linked_project = project_of(store, it->second);
  }
  return out;
}

Result<void> link_studio(Store& store, const StudioPlace& place, std::string_view project_id) {
  auto project = projects::get_project(store, project_id);
  if (!project) return fail(std::move(project).error());
  if (project->engine != EngineKind::RobloxStudio)
    return fail(CoreError::invalid("Only a Roblox project can be linked to a Roblox Studio experience."));
  if (place.place_id < 1) return {};
  // The map is read and written back whole: one link at a time, so two
  // links made at once cannot lose one.
  static std::mutex one_link;
  std::lock_guard lock(one_link);
  auto links = studio_links(store);
  links[place_key(place)] = project->id;
  const nlohmann::json map(links);  // std::map keeps the keys sorted
  return store.put_setting(kLinksKey, map.dump());
}

}  // namespace zelvador::engine
