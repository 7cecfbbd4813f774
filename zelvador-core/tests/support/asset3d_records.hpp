// An asset's description, a version, a catalogue entry and a 3D session as
// the JSON the readers take, for the record, file and command tests: every
// key given, in the record's order, so that a test removes, replaces or cuts
// what it means to break. Numbers are exact in 32 bits.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "support/ui_records.hpp"

namespace zelvador::test {

// All 26 keys, with a rig, an animation and a reference.
inline OJson asset_spec_object() {
  return OJson::parse(R"({
    "id": "spec-1", "projectId": "p1", "taskId": "t1", "name": "Dragon", "assetType": "creature",
    "description": "a small green dragon", "style": "low poly", "visualFeatures": ["wings", "horns"],
    "scale": "character", "dimensions": [1.5, 2.5, 3.0], "targetEngine": "roblox", "targetPlatform": "mobile",
    "polyBudget": "low", "materialBudget": "medium", "textureBudget": "high", "rigRequired": true,
    "rig": {"rigType": "quadruped", "root": "root", "bones": [{"name": "root", "parent": null},
             {"name": "spine", "parent": "root"}], "symmetry": true, "expectedAnimations": ["idle"]},
    "animations": [{"name": "idle", "duration": 1.5, "loopAnim": true, "fps": 30, "description": "breathing",
                    "affectedBones": ["spine"], "style": "calm"}],
    "collisionRequirement": true, "lodRequirement": false, "exportFormat": "glb",
    "references": [{"id": "r1", "kind": "user_image", "source": "ref.png", "note": "colour", "bytes": 2048}],
    "constraints": ["under 5000 triangles"], "surface": "matte", "createdAt": "2026-12-17T10:00:00.000Z",
    "fromTemplate": false})");
}

inline OJson asset_version_object() {
  return OJson::parse(R"({
    "assetId": "a1", "version": 1, "createdAt": "2026-12-17T10:00:00.000Z", "sourceTask": null,
    "specHash": "abc", "blendPath": "v1/model.blend", "previewPaths": ["v1/front.png"],
    "exportPaths": ["v1/model.glb"], "status": "previewed", "objectIds": ["body", "head"],
    "stats": {"objects": 2, "vertices": 100, "triangles": 180, "materials": 2}, "dimensions": [1.0, 2.0, 0.5],
    "animations": ["idle"], "warnings": [], "notes": "", "pinned": false})");
}

inline OJson catalog_entry_object() {
  return OJson::parse(R"({
    "id": "e1", "assetId": "a1", "name": "Dragon", "kind": "model", "assetType": "creature",
    "thumbnail": "v1/front.png", "version": 1, "status": "draft", "tags": ["wings"], "source": "generated",
    "triangles": 180, "materials": 2, "rigged": true, "animations": ["idle"], "target": "Mobile",
    "variantOf": null, "createdAt": "2026-12-17T10:00:00.000Z", "updatedAt": "2026-12-17T10:00:00.000Z"})");
}

inline OJson roblox_profile_object() {
  return OJson::parse(R"({"id": "mobile_creature", "name": "Mobile creature", "maxTriangles": 5000,
    "maxMaterials": 4, "maxTexturePx": 1024, "maxBones": 40, "exportFormat": "fbx", "profileVersion": 1,
    "notes": ""})");
}

// All 31 keys of a session; the twelve defaulted keys hold values of their own.
inline OJson asset_session_object() {
  OJson s = OJson::parse(R"({"projectId": "p1", "assetId": "a1", "request": "make a dragon", "taskId": null,
    "stage": "previewed", "taskClass": 3})");
  s["spec"] = asset_spec_object();
  s["profile"] = roblox_profile_object();
  s["versions"] = OJson::array({asset_version_object()});
  s["currentVersion"] = 1;
  s["approvedVersion"] = nullptr;
  s["modifications"] = OJson::parse(R"([{"kind": "simplify", "target": null, "value": 0.5, "text": "simpler"}])");
  s["references"] = OJson::array();
  s["critique"] = nullptr;
  s["gate"] = OJson::parse(R"({"verdict": "pass_with_warnings", "checks": [{"name": "triangles",
    "passed": true, "warning": true, "detail": "close to the budget"}], "createdAt": "2026-12-17T10:00:00.000Z"})");
  s["generationMode"] = "polished";
  s["intent"] = nullptr;
  s["shapeLanguage"] = nullptr;
  s["partGraph"] = OJson::parse(R"({"parts": [{"qvObjectId": "body", "semanticType": "torso", "parent": null,
    "children": ["head"], "symmetryPartner": null, "parameters": [{"name": "length", "value": 1.25, "min": 0.5,
    "max": 3.0}], "materialRef": "mat_body", "rigBone": null, "detailLevel": "primary"}]})");
  s["modelingStrategy"] = "hybrid";
  s["characterProfile"] = "pet";
  s["semanticModifications"] = OJson::parse(R"([{"class": "scale_part", "targets": ["head"], "value": 1.5,
    "textValue": null, "note": "bigger head"}])");
  s["critiqueV2"] = nullptr;
  s["robloxReady"] = OJson::parse(R"({"verdict": "not_ready", "checks": [["triangles", true, "180 of 5000"]],
    "profile": "pet", "collision": {"mode": "box", "note": ""}, "orientation": {"up": "+Y", "forward": "-Z",
    "floorAligned": true, "scaleNormalized": false}})");
  s["robloxReadyVersion"] = 1;
  s["visualDiffs"] = OJson::array();
  s["refineRounds"] = 2;
  s["memoryUsed"] = OJson::array({"house style"});
  s["log"] = OJson::array({"created"});
  s["createdAt"] = "2026-12-17T10:00:00.000Z";
  s["updatedAt"] = "2026-12-17T10:05:00.000Z";
  return s;
}

}  // namespace zelvador::test
