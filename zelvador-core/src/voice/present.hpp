// Whether an engine file is installed: a regular file at the path (a folder
// of that name does not count).
#pragma once

#include <filesystem>

namespace zelvador::voice {

inline bool present_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace zelvador::voice
