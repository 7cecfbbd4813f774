// A stored 3D session as intake leaves it, for the job tests: a rigged
// low-poly dragon with three clips, built in quick mode.
#pragma once

#include <string>

#include "asset3d/asset3d.hpp"

namespace zelvador::test {

inline asset3d::Asset3dSession stored_dragon_session(const std::string& project) {
  using namespace asset3d;
  Asset3dSession s;
  s.project_id = project;
  s.asset_id = "asset-1";
  s.request = "make a low-poly dragon with a rig";
  s.stage = Asset3dStage::SpecReady;
  s.spec.id = "spec-1";
  s.spec.project_id = project;
  s.spec.name = "Low-poly Dragon";
  s.spec.asset_type = AssetType::Creature;
  s.spec.style = "low-poly";
  s.spec.scale = "character";
  s.spec.target_engine = "roblox";
  s.spec.rig_required = true;
  for (const char* n : {"idle", "walk", "attack"}) s.spec.animations.push_back({n, 1, true, 24, "", {}, ""});
  s.spec.export_format = "glb";
  s.spec.created_at = "2026-12-19T00:00:00.000Z";
  s.profile = {"roblox_mobile", "Roblox Mobile", 4000, 4, 1024, 50, "glb", 1, ""};
  s.generation_mode = AssetGenerationMode::Quick;
  s.created_at = s.updated_at = "2026-12-19T00:00:00.000Z";
  return s;
}

}  // namespace zelvador::test
