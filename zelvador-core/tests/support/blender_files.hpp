// Checks on what a real Blender run wrote: a GLB's JSON chunk and pictures,
// a PNG's size and the objects of a saved .blend file.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "support/run_command.hpp"
#include "util.hpp"

namespace zelvador::test {

// Reads the GLB's JSON chunk: its header says glTF 2.0.
inline nlohmann::json glb_json(const std::filesystem::path& path) {
  const auto read = util::read_file(path);
  if (!read) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  const std::string& bytes = *read;
  EXPECT_GE(bytes.size(), 20u);
  if (bytes.size() < 20) return {};
  EXPECT_EQ(bytes.substr(0, 4), "glTF");
  std::uint32_t version = 0, length = 0, chunk = 0;
  std::memcpy(&version, bytes.data() + 4, 4);
  std::memcpy(&length, bytes.data() + 8, 4);
  std::memcpy(&chunk, bytes.data() + 12, 4);
  EXPECT_EQ(version, 2u);
  EXPECT_EQ(length, bytes.size());
  EXPECT_EQ(bytes.substr(16, 4), "JSON");
  return nlohmann::json::parse(bytes.substr(20, chunk));
}

// The first pixel of each picture a GLB carries, by the picture's name, as
// the bytes stored (0..255), read back by the system's Blender.
inline std::map<std::string, std::array<int, 4>> glb_first_pixels(const std::filesystem::path& glb) {
  std::map<std::string, std::array<int, 4>> out;
  const nlohmann::json gltf = glb_json(glb);
  const auto read = util::read_file(glb);
  if (!read || gltf.is_null()) return out;
  const std::string& bytes = *read;
  std::uint32_t json_length = 0;
  std::memcpy(&json_length, bytes.data() + 12, 4);
  const std::size_t bin = 20 + json_length + 8;  // after the binary chunk's length and type
  const std::filesystem::path folder = glb.parent_path() / "glb-pictures";
  std::filesystem::create_directories(folder);
  nlohmann::json files = nlohmann::json::object();
  for (const auto& image : gltf.value("images", nlohmann::json::array())) {
    const auto& view = gltf["bufferViews"][image["bufferView"].get<std::size_t>()];
    const std::filesystem::path file = folder / (image["name"].get<std::string>() + ".png");
    EXPECT_TRUE(util::write_file_atomic(
        file, bytes.substr(bin + view.value("byteOffset", std::size_t{0}), view["byteLength"].get<std::size_t>())));
    files[image["name"].get<std::string>()] = file.string();
  }
  const std::filesystem::path script = folder / "first_pixels.py";
  EXPECT_TRUE(util::write_file_atomic(
      script, "import bpy, json\n"
              "files = json.loads(" + nlohmann::json(files.dump()).dump() + ")\n"
              "out = {}\n"
              "for name, path in files.items():\n"
              "    image = bpy.data.images.load(path)\n"
              "    out[name] = [round(v * 255) for v in image.pixels[0:4]]\n"
              "print('PIXELS ' + json.dumps(out))\n"));
  const std::string printed =
      run_command("/usr/bin/blender --background --factory-startup --python '" + script.string() + "'");
  std::filesystem::remove_all(folder);
  const auto at = printed.find("PIXELS ");
  if (at == std::string::npos) {
    ADD_FAILURE() << "Blender did not read the pictures: " << printed;
    return out;
  }
  const auto read_back = nlohmann::json::parse(printed.substr(at + 7, printed.find('\n', at) - at - 7));
  for (const auto& [name, p] : read_back.items())
    out[name] = {p[0].get<int>(), p[1].get<int>(), p[2].get<int>(), p[3].get<int>()};
  return out;
}

// The objects of a saved .blend file, read back by the system's Blender, by
// their `qv_object_id`: name, type, modifier types and scale.
inline nlohmann::json blend_objects(const std::filesystem::path& blend) {
  const std::filesystem::path script = blend.parent_path() / "read_objects.py";
  {
    const auto written = util::write_file_atomic(
        script,
        "import bpy, json\n"
        "print('OBJECTS ' + json.dumps({o.get('qv_object_id', o.name): {'name': o.name, 'type': o.type,\n"
        "      'modifiers': [m.type for m in o.modifiers], 'scale': [round(v, 4) for v in o.scale]}\n"
        "      for o in bpy.data.objects}))\n");
    EXPECT_TRUE(written);
  }
  const std::string out = run_command("/usr/bin/blender --background --factory-startup '" + blend.string() +
                                      "' --python '" + script.string() + "'");
  std::filesystem::remove(script);
  const auto at = out.find("OBJECTS ");
  if (at == std::string::npos) {
    ADD_FAILURE() << "Blender did not list the objects: " << out;
    return {};
  }
  return nlohmann::json::parse(out.substr(at + 8, out.find('\n', at) - at - 8));
}

// The width of a PNG file, 0 when it is none.
inline std::uint32_t png_width(const std::filesystem::path& path) {
  const auto png = util::read_file(path);
  if (!png || png->size() < 24 || png->substr(1, 3) != "PNG") return 0;
  std::uint32_t width = 0;
  std::memcpy(&width, png->data() + 16, 4);
  return __builtin_bswap32(width);
}

}  // namespace zelvador::test
