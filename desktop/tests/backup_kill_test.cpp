// The real program killed while its start writes the day's database backup:
// the next start leaves every backup whole (never empty, always passing the
// integrity check) and nothing of the copy's making behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kill_trial.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the backups folder holds that is not a whole backup: empty copies,
// copies failing the check, and leftovers of a copy being made.
std::vector<std::string> faults_in(const fs::path& backups) {
  std::vector<std::string> faults;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(backups, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".") || name.ends_with("-journal")) {
      faults.push_back(name + ": left by a copy");
    } else if (name.starts_with("zelvador-") && name.ends_with(".db")) {
      if (fs::file_size(e.path(), ec) == 0) faults.push_back(name + ": empty");
      else if (auto whole = zelvador::Store::check_copy(e.path()); !whole)
        faults.push_back(name + ": " + whole.error().message());
    }
  }
  return faults;
}

TEST(BackupKill, AStartKilledWhileItCopiesLeavesNoBrokenBackup) {
  zelvador::test::TempDir dir;
  const Env env = headless_env(dir.path());
  const fs::path data = data_folder(dir.path());
  ASSERT_EQ(invoke_json(env, "get_settings", nlohmann::json::object()).status, 0);
  // Enough rows that the copy takes a while past the first answer.
  ASSERT_TRUE(sql_exec(data / "zelvador.db",
                       "CREATE TABLE filler (x BLOB); "
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) "
                       "INSERT INTO filler SELECT randomblob(4000) FROM n"));
  const fs::path backups = data / "backups";
  int caught = 0;
  for (const int delay : {0, 3, 6, 9, 12}) {
    SCOPED_TRACE("killed " + std::to_string(delay) + " ms after the first answer");
    fs::remove_all(backups);
    {
      Child app = spawn_quorvane({"--browser"}, env);
      ASSERT_TRUE(app.wait_for_output("\n", 120s)) << app.read_so_far;
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      ASSERT_TRUE(kill_now(app));
    }
    if (!faults_in(backups).empty()) ++caught;
    // The next start, left to finish its copy.
    Child next = spawn_quorvane({"--browser"}, env);
    ASSERT_TRUE(next.wait_for_output("\n", 120s)) << next.read_so_far;
    const bool done = wait_until(
        [&] {
          std::error_code ec;
          for (const auto& e : fs::directory_iterator(backups, ec))
            if (e.path().filename().string().starts_with("zelvador-") && faults_in(backups).empty()) return true;
          return false;
        },
        120s);
    kill_now(next);
    EXPECT_TRUE(done) << "no whole backup after the next start";
    EXPECT_EQ(faults_in(backups), std::vector<std::string>{});
  }
  RecordProperty("kills_during_the_copy", caught);
}

}  // namespace
}  // namespace quorvane::test
