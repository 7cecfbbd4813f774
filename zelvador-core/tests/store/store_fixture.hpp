// A fresh store on a temporary data folder with two registered projects,
// a raw connection beside it, and small records to store.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "projects/projects.hpp"
#include "store/raw_db.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace zelvador::test {

// A fresh store with no rows yet and a raw connection beside it.
struct EmptyStoreTest : ::testing::Test {
  TempDir dir;
  std::filesystem::path path = dir.path() / "zelvador.db";
  std::unique_ptr<Store> store = [this] {
    auto s = Store::open(path);
    if (!s) throw std::runtime_error(s.error().debug());
    return std::move(*s);
  }();
  RawDb raw{path};
};

struct StoreTest : EmptyStoreTest {
  void SetUp() override {
    for (const char* id : {"p1", "p2"}) {
      auto added = projects::upsert_project(
          *store, Project{id, "Obby", std::string("/games/") + id, EngineKind::RobloxStudio, TargetPlatform::Pc,
                          "2025-06-01T08:00:00.000Z", "2025-06-01T08:00:00.000Z", true});
      if (!added) throw std::runtime_error(added.error().debug());
    }
  }
};

// Expects `result` to have failed with `kind`; `message` when given.
template <class R>
void expect_error(const R& result, ErrorKind kind, const std::string& message = {}) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), kind) << result.error().message();
  if (!message.empty()) {
    EXPECT_EQ(result.error().message(), message);
  }
}

}  // namespace zelvador::test
