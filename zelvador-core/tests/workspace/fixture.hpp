// What the workspace's tests share: a Roblox project's workspace over a
// temporary folder, and a result as "ok" or its error's kind and message.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "error.hpp"
#include "support/temp_dir.hpp"
#include "workspace/workspace.hpp"
#include "support/workspace_at.hpp"

namespace zelvador::workspace_test {

inline Workspace open(const test::TempDir& dir,
                      std::span<const std::string_view> extra = engine::make_roblox_engine()->ignore_patterns()) {
  auto ws = test::workspace_at(dir.path(), extra);
  EXPECT_TRUE(ws) << ws.error().debug();
  return std::move(*ws);
}

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : std::string(r.error().kind_name()) + " " + r.error().message();
}

}  // namespace zelvador::workspace_test
