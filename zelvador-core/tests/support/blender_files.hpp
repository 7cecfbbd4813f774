// Checks on what a real Blender run wrote: a GLB's JSON chunk and a PNG's size.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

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

// The width of a PNG file, 0 when it is none.
inline std::uint32_t png_width(const std::filesystem::path& path) {
  const auto png = util::read_file(path);
  if (!png || png->size() < 24 || png->substr(1, 3) != "PNG") return 0;
  std::uint32_t width = 0;
  std::memcpy(&width, png->data() + 16, 4);
  return __builtin_bswap32(width);
}

}  // namespace zelvador::test
