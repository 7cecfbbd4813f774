// The colours a model script asks for, as the real Blender bakes them into
// the model's pictures: sRGB pixels, the way the swatch shows them.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "model_workshop/model_workshop.hpp"
#include "process/process.hpp"
#include "support/blender_files.hpp"
#include "support/temp_dir.hpp"

namespace zelvador::model_workshop {
namespace {

namespace fs = std::filesystem;

TEST(ModelTextures, APlainMaterialsPixelsHoldTheColourAsAsked) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  auto store = ModelJobStore::load(dir.path() / "models");
  BuildRequest r;
  r.blender = "/usr/bin/blender";
  r.project_id = "p1";
  r.name = "Lamp";
  r.script =
      "bpy.ops.mesh.primitive_cube_add(size=2)\n"
      "quor.assign(bpy.context.active_object, quor.material('Brass', (200, 150, 40)))\n"
      "bpy.ops.mesh.primitive_cube_add(size=1, location=(0, 0, 2))\n"
      "quor.assign(bpy.context.active_object, quor.material('Shade', (0.2, 0.4, 0.6)))\n";
  auto job = build_model(*store, r);
  ASSERT_TRUE(job) << job.error().debug();
  ASSERT_EQ(job->status, ModelJobStatus::ready) << job->error.value_or("");
  EXPECT_EQ(job->report["palette"].dump(), R"({"Brass":[0.7843,0.5882,0.1569],"Shade":[0.2,0.4,0.6]})");
  // Plain surfaces are one flat colour, so every pixel is the asked one.
  const auto pixels = test::glb_first_pixels(job->file("model.glb"));
  EXPECT_EQ(pixels, (std::map<std::string, std::array<int, 4>>{{"Quor_Brass", {200, 150, 40, 255}},
                                                               {"Quor_Shade", {51, 102, 153, 255}}}));
}

}  // namespace
}  // namespace zelvador::model_workshop
