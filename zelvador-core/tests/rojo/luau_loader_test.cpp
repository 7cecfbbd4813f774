// The Studio plugin's loader compiled by the real Luau compiler (luau-web,
// installed by scripts/setup.sh) and run against a small mock of Studio.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "rojo/rojo.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;

const fs::path kLuauChecks = fs::path(ZV_CORE_TESTS_DIR) / "luau";

TEST(StudioPluginLoader, CompilesAndSwapsCores) {
  ASSERT_TRUE(fs::exists(kLuauChecks / "node_modules" / "luau-web"))
      << "luau-web is missing: run scripts/setup.sh";
  test::TempDir dir;
  const fs::path loader = dir.write("init.server.luau", std::string(rojo::plugin_loader_source()));
  EXPECT_TRUE(rojo::plugin_loader_source().starts_with("--!strict\n--"));
  EXPECT_NE(rojo::plugin_loader_source().find("local LOADER_VERSION = 1\n"), std::string_view::npos);
  const std::string cmd = "cd " + kLuauChecks.string() + " && node check_loader.mjs " + loader.string() + " 2>&1";
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "ok\n");
}

}  // namespace
}  // namespace zelvador
