// A screen specification and a design session as the JSON the readers take,
// for the record and command tests: every key given, in the record's order,
// so that a test removes, replaces or cuts what it means to break.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

namespace zelvador::test {

using OJson = nlohmann::ordered_json;

// What a reader that took its input answers in the readers' tables.
inline constexpr const char* kOk = "ok";

// All 27 keys of a specification with one section of two components.
inline OJson ui_spec_object() {
  return OJson::parse(R"({
    "id": "spec-1", "projectId": "p1", "taskId": "t1", "screenName": "Inventory", "screenType": "inventory",
    "purpose": "Browse and equip items", "targetPlatform": "mobile", "visualStyle": "clean dark",
    "layoutType": "columns",
    "sections": [{"name": "ItemGrid", "anchor": "fill", "sizePercent": 70, "role": "items", "components": [
      {"name": "Title", "className": "TextLabel", "text": "Items", "styleRef": "typography.title",
       "textSize": 24, "minSizePx": null},
      {"name": "EquipButton", "className": "TextButton", "text": null, "styleRef": null, "textSize": null,
       "minSizePx": 48}]}],
    "navigation": ["close returns to the HUD"], "spacingScale": [4, 8, 16, 24], "cornerRadius": 8,
    "colorPalette": {"background": "#101820", "primary": "#3FA7D6"}, "typography": {"body": 16, "title": 24},
    "iconStyle": "outlined", "interactionStates": ["hover", "pressed"],
    "animations": {"animationStyle": "fast subtle tweens", "transitionDurationMs": 150, "hoverAnimation": "",
                   "pressedAnimation": "", "openAnimation": "fade + slide up", "closeAnimation": "fade"},
    "responsiveRules": ["stack columns on narrow screens"], "touchTargetSize": 48,
    "safeAreaRules": ["keep clear of the top inset"], "accessibilityNotes": "high contrast text",
    "performanceConstraints": ["one ScrollingFrame"], "referenceSources": ["house style"],
    "primaryActions": ["equip"], "createdAt": "2026-12-17T10:00:00Z", "fromTemplate": true})");
}

// The first `n` values of an object, in its order: the record's array form.
inline OJson values_of(const OJson& object, std::size_t n) {
  OJson out = OJson::array();
  for (const auto& [key, value] : object.items()) {
    if (out.size() == n) break;
    out.push_back(value);
  }
  return out;
}

// The object with `key` set to the JSON text `value`, in its place when present.
inline OJson with(OJson object, const std::string& key, const std::string& value) {
  object[key] = OJson::parse(value);
  return object;
}

inline OJson without(OJson object, std::initializer_list<const char*> keys) {
  for (const char* k : keys) object.erase(k);
  return object;
}

// A text reader's message without the position it ends with.
inline std::string unplaced(const std::string& message) { return message.substr(0, message.rfind(" at line ")); }

// The 11 required keys of a design session, nothing else.
inline OJson ui_session_object() {
  return OJson::parse(R"({
    "id": "s1", "projectId": "p1", "request": "make an inventory", "mode": "guided", "stage": "detected",
    "profile": {}, "taskClass": 2, "scope": {}, "maxRefinementRounds": 2,
    "createdAt": "2026-12-17T10:00:00Z", "updatedAt": "2026-12-17T10:00:00Z"})");
}

}  // namespace zelvador::test
