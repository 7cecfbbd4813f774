// The data folder on a disk of its own that fills up, with the real program:
// the start and a write say which disk to free, naming the data folder;
// a read answers where the database still opens; freeing space ends it.
// The disk is a small tmpfs the test mounts and removes itself, as root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "kill_trial.hpp"
#include "support/temp_dir.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A file system of `size` mounted on a fresh folder, gone with this object.
struct SmallDisk {
  zelvador::test::TempDir dir;
  bool mounted = false;
  explicit SmallDisk(const std::string& size) {
    mounted = ::geteuid() == 0 &&
              ::mount("tmpfs", dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size + ",mode=0700").c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
  }
  // Writes `file` until the disk takes not one byte more.
  void fill(const fs::path& file) const {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(1 << 16, 'f');
    for (std::size_t size = block.size(); size > 0; size /= 2)
      while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
      }
    ::close(fd);
  }
};

TEST(FullDisk, IsNamedAtTheStartAndOnAWriteAndReadsGoOn) {
  SmallDisk disk("16m");
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  const Env env = headless_env(disk.dir.path());
  const fs::path data = data_folder(disk.dir.path());
  const std::string full = "the disk that holds the data folder " + data.string() + " is full";
  const fs::path filler = disk.dir.path() / "filler";
  const json settings = invoke_json(env, "get_settings", json::object()).value;
  ASSERT_TRUE(settings.is_object()) << settings.dump();

  // At the start: the database cannot even be opened.
  disk.fill(filler);
  Answered start = invoke_json(env, "get_settings", json::object());
  EXPECT_EQ(start.status, 1);
  EXPECT_NE(start.value.value("message", "").find(full), std::string::npos) << start.value.dump();
  fs::remove(filler);
  EXPECT_EQ(invoke_json(env, "get_settings", json::object()).value, settings) << "space freed, it works again";

  // A run killed leaves its database open as a running one holds it: then
  // a read still answers and a write says what to free.
  {
    Child app = spawn_quorvane({"--browser"}, env);
    ASSERT_TRUE(app.wait_for_output("\n", 120s)) << app.read_so_far;
    kill_now(app);
  }
  disk.fill(filler);
  EXPECT_EQ(invoke_json(env, "get_settings", json::object()).value, settings);
  json changed = settings;
  changed["contextBudgetKb"] = settings.value("contextBudgetKb", 0) + 1;
  const Answered write = invoke_json(env, "update_settings", {{"settings", changed}});
  EXPECT_EQ(write.status, 1);
  EXPECT_NE(write.value.value("message", "").find(full), std::string::npos) << write.value.dump();
  fs::remove(filler);
  const Answered freed = invoke_json(env, "update_settings", {{"settings", changed}});
  EXPECT_EQ(freed.status, 0) << freed.value.dump();
}

}  // namespace
}  // namespace quorvane::test
