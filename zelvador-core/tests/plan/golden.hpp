// Golden files under fixtures: the planner's tables and built plans under
// fixtures/plans/golden, others in a folder of their own. With
// QUORVANE_UPDATE_GOLDEN=1 a differing file is rewritten instead of failing,
// for reviewing the change in the diff.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zelvador::test {

// `actual` beside fixtures/`folder`/`name`.
inline void expect_golden_in(const std::string& folder, const std::string& name, const std::string& actual) {
  const auto path = std::filesystem::path(ZV_CORE_TESTS_DIR) / "fixtures" / folder / name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  if (s.str() == actual) return;
  if (const char* update = std::getenv("QUORVANE_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  ADD_FAILURE() << "golden " << name << " differs; got:\n" << actual;
}

inline void expect_golden(const std::string& name, const std::string& actual) {
  expect_golden_in("plans/golden", name, actual);
}

}  // namespace zelvador::test
