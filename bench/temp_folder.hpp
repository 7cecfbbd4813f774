// A fresh folder under the system's temporary folder for one benchmark,
// removed with everything in it when the benchmark ends.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace bench {

struct TempFolder {
  std::filesystem::path path;
  explicit TempFolder(const std::string& tag = "bench") {
    std::random_device random;
    path = std::filesystem::temp_directory_path() /
           ("zv-" + tag + "-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

}  // namespace bench
