// The data folder or a project on a disk of its own that fills up, with the
// real program: the start and a write say which disk to free, naming the
// data folder or the project's folder; a read answers where the database
// still opens; a creation answers what it made; a day's backup the disk
// cannot hold is logged; a 3D build says which disk to free; freeing space
// ends it. The disk is a small tmpfs the test mounts and removes itself, as
// root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "changeset/changeset.hpp"
#include "codec/codec.hpp"
#include "kill_trial.hpp"
#include "platform/platform.hpp"
#include "service.hpp"
#include "support/asset3d_sessions.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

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
  // Writes `file` so that the disk has `room` bytes left.
  void fill_to(const fs::path& file, std::uintmax_t room) const {
    fs::remove(file);
    struct statvfs st {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &st), 0);
    const std::uintmax_t free = std::uintmax_t(st.f_bavail) * st.f_frsize;
    if (free <= room) return;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(1 << 16, 'f');
    for (std::uintmax_t left = free - room; left > 0;) {
      const auto n = ::write(fd, block.data(), std::min<std::uintmax_t>(left, block.size()));
      if (n <= 0) break;
      left -= static_cast<std::uintmax_t>(n);
    }
    ::close(fd);
  }
};

json project_input(const fs::path& folder) {
  return {{"input", {{"name", "Obby"}, {"rootPath", folder.string()}, {"engine", "roblox_studio"}, {"target", "pc"}}}};
}

// The entries under `folder`, none when it is gone.
std::vector<std::string> entries_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(fs::relative(it->path(), folder).generic_string());
  return out;
}

bool lists(const json& projects, const fs::path& folder) {
  if (!projects.is_array()) return false;
  for (const auto& p : projects) {
    if (p.value("rootPath", "") == folder.string()) return true;
  }
  return false;
}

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

// The data folder and the projects on one disk, filled to a little room
// more at each step: a creation answers the project it made, or fails and
// leaves nothing listed and nothing in its folder; once space is freed the
// same creation is made.
TEST(FullDisk, ACreationAnswersWhatItMadeAtEveryFillAndWorksOnceSpaceIsFreed) {
  SmallDisk disk("24m");
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  const Env env = headless_env(disk.dir.path());
  const fs::path projects = fs::canonical(disk.dir.path()) / "projects";
  fs::create_directories(projects);
  const fs::path filler = disk.dir.path() / "filler";
  ASSERT_EQ(invoke_json(env, "get_settings", json::object()).status, 0);
  int made = 0, warned = 0, failed = 0;
  for (std::uintmax_t room = 60 << 10; room <= 120 << 10; room += 4 << 10) {
    SCOPED_TRACE(room);
    const fs::path folder = projects / fmt::format("at{}k", room >> 10);
    disk.fill_to(filler, room);
    const Answered first = invoke_json(env, "create_project", project_input(folder));
    if (first.status == 0) {
      ++made;
      warned += first.value.contains("warning");
      EXPECT_EQ(first.value.value("rootPath", ""), folder.string()) << first.value.dump();
      EXPECT_TRUE(fs::is_regular_file(folder / ".zelvador" / "project.json"));
      EXPECT_TRUE(fs::is_regular_file(folder / "src" / "shared" / "Config.luau"));
    } else {
      ++failed;
      EXPECT_EQ(entries_in(folder), std::vector<std::string>{}) << first.value.dump();
    }
    // Read once space is freed: a start with room to open the database lists it as it is.
    fs::remove(filler);
    const Answered listed = invoke_json(env, "list_recent_projects", json::object());
    ASSERT_EQ(listed.status, 0) << listed.value.dump();
    EXPECT_EQ(lists(listed.value, folder), first.status == 0) << first.value.dump();
    if (first.status != 0) {
      const Answered again = invoke_json(env, "create_project", project_input(folder));
      EXPECT_EQ(again.status, 0) << first.value.dump() << " then " << again.value.dump();
    }
  }
  std::printf("create_project on a disk with 60 to 120 kB free: %d made (%d with a warning), %d failed\n", made,
              warned, failed);
}

// The project's folder on a full disk of its own: a creation and an apply
// there say which folder's disk to free.
TEST(FullDisk, AFullProjectFolderIsNamed) {
  SmallDisk disk("2m");
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  zelvador::test::TempDir home;
  const Env env = headless_env(home.path());
  const fs::path projects = fs::canonical(disk.dir.path());
  const Answered obby = invoke_json(env, "create_project", project_input(projects / "Obby"));
  ASSERT_EQ(obby.status, 0) << obby.value.dump();
  disk.fill(projects / "filler");

  const fs::path full = projects / "Full";
  const Answered created = invoke_json(env, "create_project", project_input(full));
  EXPECT_EQ(created.status, 1);
  EXPECT_EQ(created.value.value("kind", ""), "io") << created.value.dump();
  EXPECT_EQ(created.value.value("message", ""), "file system error: the disk that holds the project folder " +
                                                    full.string() + " is full: free some space on it and try again");
  EXPECT_EQ(entries_in(full), std::vector<std::string>{});

  // A change set that writes more than the disk holds.
  std::string id;
  {
    namespace cs = zelvador::changeset;
    auto core = zelvador::Service::open(data_folder(home.path()), std::make_shared<zelvador::platform::MemorySecretStore>());
    ASSERT_TRUE(core) << core.error().debug();
    cs::ChangeSet set;
    set.id = id = zelvador::util::new_uuid();
    set.project_id = obby.value["id"].get<std::string>();
    set.task_id = zelvador::util::new_uuid();
    set.summary = "A big map";
    set.changes = {cs::FileChange{.kind = cs::FileChangeKind::Create, .path = "src/shared/Map.luau",
                                  .new_content = std::string(256 << 10, 'm')}};
    set.created_at = zelvador::util::now_rfc3339();
    ASSERT_TRUE(cs::HistoryStore((*core)->store()).upsert_changeset(set));
  }
  const Answered applied = invoke_json(env, "apply_changeset", {{"changesetId", id}, {"confirmDeletions", false}});
  EXPECT_EQ(applied.status, 1);
  EXPECT_EQ(applied.value.value("message", ""),
            "Applying failed and the project was restored: file system error: the disk that holds the project folder " +
                (projects / "Obby").string() + " is full: free some space on it and try again")
      << applied.value.dump();
  EXPECT_FALSE(fs::exists(projects / "Obby" / "src" / "shared" / "Map.luau"));
}

// The line of the data folder's event log that holds `text`; empty when none does.
std::string logged(const fs::path& data, const std::string& text) {
  std::ifstream log(data / "events.log");
  for (std::string line; std::getline(log, line);)
    if (line.find(text) != std::string::npos) return line;
  return {};
}

// A start on a data folder's disk without room for the day's copy: the
// start goes on, and its event log names the day and the full disk; once
// space is freed the next start makes the copy.
TEST(FullDisk, ADayWhoseBackupTheDiskCannotHoldIsLogged) {
  SmallDisk disk("16m");
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  const Env env = headless_env(disk.dir.path());
  const fs::path data = data_folder(disk.dir.path());
  ASSERT_EQ(invoke_json(env, "get_settings", json::object()).status, 0);
  ASSERT_TRUE(sql_exec(data / "zelvador.db",
                       "CREATE TABLE filler (x BLOB); "
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                       "INSERT INTO filler SELECT randomblob(4000) FROM n"));
  const std::string day = zelvador::util::now_rfc3339().substr(0, 10);
  const fs::path filler = disk.dir.path() / "filler";
  disk.fill_to(filler, 200 << 10);
  {
    Child app = spawn_quorvane({"--browser"}, env);
    ASSERT_TRUE(app.wait_for_output("\n", 120s)) << app.read_so_far;
    EXPECT_TRUE(wait_until([&] { return !logged(data, "skipped the backup of ").empty(); }, 120s))
        << "the start said nothing of the copy it could not make";
    kill_now(app);
  }
  const std::string line = logged(data, "skipped the backup of ");
  EXPECT_NE(line.find(" skipped the backup of " + day + ": "), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("the disk that holds the data folder " + data.string() +
                             " is full: free some space on it and try again"))
      << line;
  EXPECT_FALSE(fs::exists(data / "backups" / ("zelvador-" + day + ".db")));

  fs::remove(filler);
  Child again = spawn_quorvane({"--browser"}, env);
  ASSERT_TRUE(again.wait_for_output("\n", 120s)) << again.read_so_far;
  EXPECT_TRUE(wait_until([&] { return fs::exists(data / "backups" / ("zelvador-" + day + ".db")); }, 120s));
  kill_now(again);
}

// A 3D build on a data folder's disk that fills up, with Debian's headless
// Blender: whichever step meets the full disk (the worker's own files, or
// Blender's output, which Blender tells in words of its own), the answer
// names the disk to free as every full-disk write does; once space is freed
// the build works.
TEST(FullDisk, AThreeDBuildOnAFullDiskNamesIt) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "Blender is not installed (/usr/bin/blender)";
  SmallDisk disk("64m");
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  Env env = headless_env(disk.dir.path());
  env["QUORVANE_PREVIEW_ENGINE"] = "BLENDER_WORKBENCH";  // short real builds
  const fs::path data = data_folder(disk.dir.path());
  ASSERT_EQ(invoke_json(env, "get_settings", json::object()).status, 0);
  fs::create_directories(data / "3d");
  std::ofstream(data / "3d" / "p1.session.json")
      << zelvador::codec::write_json_pretty(zelvador::test::stored_dragon_session("p1"));
  const json build = {{"projectId", "p1"}, {"onProgress", "__CHANNEL__:1"}};
  const std::string full =
      "the disk that holds the data folder " + data.string() + " is full: free some space on it and try again";
  const fs::path filler = disk.dir.path() / "filler";
  for (const std::uintmax_t room : {24u << 10, 200u << 10, 600u << 10}) {
    SCOPED_TRACE(room);
    disk.fill_to(filler, room);
    const Answered built = invoke_json(env, "generate_asset", build);
    EXPECT_EQ(built.status, 1) << built.value.dump();
    EXPECT_TRUE(built.value.value("message", "").ends_with(full)) << built.value.dump();
    // Recorded failed, the build leaves no version folder behind.
    for (const auto& entry : entries_in(data / "3d" / "p1" / "assets"))
      EXPECT_EQ(entry.find("/v"), std::string::npos) << entry;
  }
  fs::remove(filler);
  const Answered built = invoke_json(env, "generate_asset", build);
  ASSERT_EQ(built.status, 0) << built.value.dump();
  EXPECT_EQ(built.value["versions"].back()["status"], "previewed") << built.value.dump();
}

}  // namespace
}  // namespace quorvane::test
