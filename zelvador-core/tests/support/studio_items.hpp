// Studio instances as the plugin reports them, shared by the bridge's tests.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zelvador::test::studio_items {

// An entry of a snapshot's listing, without children.
inline nlohmann::json listed(const std::string& name, const std::string& cls, const std::string& path) {
  return {{"name", name}, {"className", cls}, {"path", path}, {"childCount", 0}};
}

// A script of a snapshot with its source.
inline nlohmann::json script(const std::string& name, const std::string& path, const std::string& source,
                             const std::string& cls = "ModuleScript") {
  return {{"name", name}, {"className", cls}, {"path", path}, {"source", source}};
}

// An instance a work request names.
inline nlohmann::json item(const std::string& name, const std::string& cls, const std::string& path) {
  return {{"name", name}, {"className", cls}, {"path", path}};
}

}  // namespace zelvador::test::studio_items
