// Checks on what a real Blender run wrote: a GLB's JSON chunk, a PNG's size
// and the objects of a saved .blend file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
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
