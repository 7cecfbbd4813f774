// The Doctor's fixture scripts are real Luau: the real compiler (luau-web,
// installed by scripts/setup.sh) compiles every one of them.
#include <cstdio>

#include "doctor/scan_fixture.hpp"

namespace zelvador::doctor {
namespace {

namespace fs = std::filesystem;

TEST(DoctorFixtures, CompileAsLuau) {
  const fs::path checks = test::kFixtures.parent_path().parent_path() / "luau";
  ASSERT_TRUE(fs::exists(checks / "node_modules" / "luau-web")) << "luau-web is missing: run scripts/setup.sh";
  std::string cmd = "cd " + checks.string() + " && node check_compiles.mjs";
  int files = 0;
  for (const auto& project : fs::directory_iterator(test::kFixtures))
    for (const auto& e : fs::directory_iterator(project.path()))
      if (e.path().extension() == ".luau") cmd += " '" + e.path().string() + "'", ++files;
  ASSERT_GT(files, 0);
  std::FILE* pipe = ::popen((cmd + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  EXPECT_EQ(::pclose(pipe), 0) << out;
  EXPECT_EQ(out, "ok\n");
}

}  // namespace
}  // namespace zelvador::doctor
