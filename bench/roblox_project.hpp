// A generated Roblox project for the engine's benchmarks: a
// default.project.json mapping 64 folders, and file paths spread over them
// with every script kind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace bench {

inline constexpr int kMappings = 64;

inline std::string roblox_project_file() {
  std::string services;
  for (int s = 0; s < 8; ++s) {
    std::string children;
    for (int m = 0; m < kMappings / 8; ++m)
      children += fmt::format("{}\"Part{}\": {{\"$path\": \"src/service{}/part{}\"}}", m ? ", " : "", m, s, m);
    services += fmt::format(", \"Service{}\": {{\"$className\": \"Folder\", {}}}", s, children);
  }
  return fmt::format(R"({{"name": "Big Game", "tree": {{"$className": "DataModel"{}}}}})", services);
}

inline std::vector<std::string> roblox_file_paths(std::size_t count) {
  static constexpr const char* kinds[] = {".server.luau", ".client.luau", ".luau", ".lua", ".md"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(fmt::format("src/service{}/part{}/sub{}/module_{:04}{}", i % 8, (i / 8) % 8, i % 5, i, kinds[i % 5]));
  return out;
}

}  // namespace bench
