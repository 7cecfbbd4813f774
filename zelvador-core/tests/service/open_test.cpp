// Opening the service on a data folder: what the first start makes, and what
// a damaged database or settings text does to the opening.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "blender/blender.hpp"
#include "projects/projects.hpp"
#include "process/process.hpp"
#include "resources/resources.hpp"
#include "store/raw_db.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using test::ServiceTest;

TEST(ServiceOpen, FirstStartMakesTheFolderDatabaseAndResources) {
  test::DataFolder data;
  const fs::path dir = data.root() / "deep" / "app";
  {
    auto service = Service::open(dir, std::make_shared<platform::MemorySecretStore>());
    ASSERT_TRUE(service);
    EXPECT_EQ(*(*service)->store().schema_version(), 11u);
    EXPECT_TRUE(fs::is_directory(dir / "resources"));
    EXPECT_EQ((*service)->resource_manager().policy().performance.reserve_ram_mb, std::nullopt);
    ASSERT_TRUE((*service)->store().put_setting(kAppSettingsKey, R"({"performance":{"reserveRamMb":100}})"));
  }
  auto again = Service::open(dir, std::make_shared<platform::MemorySecretStore>());
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->resource_manager().policy().performance.reserve_ram_mb, std::optional<std::uint64_t>(512));
}

TEST(ServiceOpen, BadSettingsApplyDefaultsAndABadDatabaseFailsTheOpening) {
  test::DataFolder data;
  {
    auto service = Service::open(data.app(), std::make_shared<platform::MemorySecretStore>());
    ASSERT_TRUE((*service)->store().put_setting(kAppSettingsKey, "{"));
  }
  auto reopened = Service::open(data.app(), std::make_shared<platform::MemorySecretStore>());
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->blender_runtime().settings(), BlenderSettings{});
  reopened->reset();

  test::TempDir other;
  // The user's alone, as a store is.
  fs::permissions(other.write("zelvador.db", std::string(4096, 'x')), fs::perms::owner_read | fs::perms::owner_write);
  auto failed = Service::open(other.path(), std::make_shared<platform::MemorySecretStore>());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind_name(), "database");
  EXPECT_FALSE(fs::exists(other.path() / "resources"));

  other.write("blocked", "a file");
  EXPECT_EQ(Service::open(other.path() / "blocked" / "app", std::make_shared<platform::MemorySecretStore>()).error().kind(), ErrorKind::Io);
}

// A store that does not open keeps its kind and names the newest kept copy
// that is whole, with how to put it back; a copy whose bytes left their
// digest, or that is no database, is passed over. Only a store whose bytes
// do not read is given the way back.
TEST(ServiceOpen, AStoreThatDoesNotOpenNamesTheNewestWholeCopy) {
  test::TempDir data;
  const fs::path backups = data.path() / "backups";
  fs::create_directories(backups);
  const auto copy = [&](const std::string& day) { return backups / ("zelvador-2025-" + day + ".db"); };
  const auto whole_copy = [&](const fs::path& p) {
    test::RawDb db(p);
    db.exec("CREATE TABLE t (x); INSERT INTO t VALUES (randomblob(3000))");
  };
  fs::permissions(data.write("zelvador.db", std::string(4096, 'x')), fs::perms::owner_read | fs::perms::owner_write);
  whole_copy(copy("05-29"));
  whole_copy(copy("05-30"));
  whole_copy(copy("05-31"));
  std::ofstream(copy("05-31").string() + ".sha256") << std::string(64, '0') << "  zelvador-2025-05-31.db\n";
  std::ofstream(copy("06-01")) << "not a database at all";
  const std::string head = "database error: file is not a database. ";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string added;
  };
  const std::vector<Case> cases = {
      {"the newest whole copy", [] {},
       "The newest whole backup of it is " + copy("05-30").string() +
           ": to put it back, close Quorvane, copy that file over " + (data.path() / "zelvador.db").string() +
           ", delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again."},
      {"no whole copy", [&] { fs::remove(copy("05-29")), fs::remove(copy("05-30")); },
       "No whole backup of it is kept in " + backups.string() + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto failed = Service::open(data.path(), std::make_shared<platform::MemorySecretStore>());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Db);
    EXPECT_EQ(failed.error().message(), head + c.added);
  }
  EXPECT_FALSE(fs::exists(copy("05-31").string() + ".broken")) << "the failed start changes no copy";

  // A store the engine cannot open for another reason (here a folder in its
  // place) is not mended by a copy, so none is offered.
  fs::remove(data.path() / "zelvador.db");
  fs::create_directory(data.path() / "zelvador.db");
  auto refused = Service::open(data.path(), std::make_shared<platform::MemorySecretStore>());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Db);
  EXPECT_EQ(refused.error().message().find("backup"), std::string::npos) << refused.error().message();
}

// A database that holds projects, as a copy of an earlier day would be.
void copy_with_projects(const fs::path& path, int projects) {
  test::RawDb db(path);
  db.exec("CREATE TABLE projects (id TEXT)");
  for (int i = 0; i < projects; ++i) db.exec("INSERT INTO projects VALUES ('p" + std::to_string(i) + "')");
}

// A store found missing or of zero bytes beside kept copies that hold
// projects is no first run: the start fails as one whose store does not
// open, saying what it found and naming the newest whole copy that holds
// projects (a copy its record vouches for whatever its digest file says),
// and makes no store in its place. With no copy that holds projects, it is
// a first run.
TEST(ServiceOpen, AStoreFoundGoneBesideCopiesThatHoldProjectsIsNoFirstRun) {
  test::TempDir data;
  const fs::path backups = data.path() / "backups";
  fs::create_directories(backups);
  const auto copy = [&](const std::string& day) { return backups / ("zelvador-2025-" + day + ".db"); };
  copy_with_projects(copy("05-28"), 1);
  copy_with_projects(copy("05-29"), 2);
  {
    // The folder's record of it, as the day's pass that made it wrote it.
    struct stat st {};
    ASSERT_EQ(::stat(copy("05-29").c_str(), &st), 0);
    std::ofstream(backups / "checked.json")
        << fmt::format(R"({{"copies":{{"zelvador-2025-05-29.db":{{"size":{},"modifiedNs":{},"inode":{},"digest":"{}"}}}}}})",
                       st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec, st.st_ino,
                       util::sha256_hex(util::read_file(copy("05-29")).value()));
  }
  const auto wrong_digest = [&](const std::string& day) {
    std::ofstream(copy(day).string() + ".sha256", std::ios::trunc)
        << std::string(64, '0') << "  zelvador-2025-" << day << ".db\n";
  };
  wrong_digest("05-29");
  copy_with_projects(copy("05-30"), 1);
  wrong_digest("05-30");  // no record of it: its bytes left the digest it was made with
  copy_with_projects(copy("05-31"), 0);
  const fs::path store = data.path() / "zelvador.db";
  const std::string way_back =
      ", while kept backups hold projects. The newest whole backup of it that holds projects is " +
      copy("05-29").string() + ": to put it back, close Quorvane, copy that file over " + store.string() +
      ", delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again. To start "
      "with no data instead, move the folder " + backups.string() + " elsewhere first.";
  struct Case {
    const char* found;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"is missing", [&] { fs::remove(store); }},
      {"has zero bytes", [&] { std::ofstream(store, std::ios::trunc).flush(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    c.arrange();
    const bool was_there = fs::exists(store);
    auto failed = Service::open(data.path(), std::make_shared<platform::MemorySecretStore>());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Db);
    EXPECT_EQ(failed.error().message(),
              "database error: the data folder's database " + store.string() + " " + c.found + way_back);
    // Said in the event log too, which outlives the page that said it.
    const std::string log = util::read_file(data.path() / "events.log").value_or("");
    EXPECT_TRUE(log.ends_with(" failed to start Quorvane: " + failed.error().message() + "\n")) << log;
    EXPECT_EQ(fs::exists(store), was_there);
    if (was_there) {
      EXPECT_EQ(fs::file_size(store), 0u);
    }
    EXPECT_FALSE(fs::exists(data.path() / "resources"));
  }
  fs::remove(copy("05-28"));
  fs::remove(copy("05-29"));
  fs::remove(store);
  EXPECT_TRUE(Service::open(data.path(), std::make_shared<platform::MemorySecretStore>()))
      << "with no copy of a project, a first run";
}

// A store cut to zero bytes beside the day's copy of a store with a
// project: each daily start names that copy and makes none of its own, so
// a week later it still holds the project; put back as the error says, the
// store opens with it.
TEST_F(ServiceTest, AStoreCutToZeroBytesKeepsTheCopyThatHoldsItsProjectForAWeekOfStarts) {
  const auto castle = create("Castle", projects.path() / "castle");
  auto made = service->projects().backup_database();
  ASSERT_TRUE(made && *made);
  const fs::path day_copy = **made;
  service.reset();
  const fs::path store = data.app() / "zelvador.db";
  fs::resize_file(store, 0);
  for (int day = 2; day <= 8; ++day) {
    SCOPED_TRACE(day);
    clock.advance(std::chrono::hours(24));
    auto start = Service::open(data.app(), secrets, test::quiet_machine());
    ASSERT_FALSE(start);
    EXPECT_NE(start.error().message().find(" that holds projects is " + day_copy.string() + ": "), std::string::npos)
        << start.error().message();
    if (start) (void)(*start)->projects().backup_database();
  }
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(data.app() / "backups"))
    if (e.path().extension() == ".db") copies.push_back(e.path());
  EXPECT_EQ(copies, std::vector<fs::path>{day_copy});
  EXPECT_EQ(test::RawDb(day_copy).number("SELECT count(*) FROM projects"), 1);

  fs::copy_file(day_copy, store, fs::copy_options::overwrite_existing);
  auto back = Service::open(data.app(), secrets, test::quiet_machine());
  ASSERT_TRUE(back) << back.error().debug();
  const auto listed = (*back)->projects().list_recent();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, castle.id);
}

// A program killed outright during a 3D job: its Blender ends with it, and
// the next start removes what the job left and the record of the run.
TEST(ServiceOpen, AProgramKilledDuringABuildLeavesNoBlenderRunningAfterTheNextStart) {
  test::DataFolder data;
  const fs::path blender = data.root() / "bin" / "blender";
  fs::create_directories(blender.parent_path());
  const fs::path pid_file = data.root() / "blender.pid";
  util::write_file_atomic(blender, "#!/bin/sh\necho $$ > '" + pid_file.string() + ".part' && mv '" +
                                             pid_file.string() + ".part' '" + pid_file.string() + "'\nexec sleep 300\n").value();
  fs::permissions(blender, fs::perms::owner_all);
  const fs::path version = data.app() / "3d" / "p1" / "assets" / "a1" / "v1";
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    (void)blender::worker::execute_job(blender, version, "generate", {}, std::nullopt, std::nullopt, nullptr,
                                       runtime::CancellationToken{}, blender::install::runs_dir(data.app()));
    ::_exit(0);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The pid comes whole, by a rename; the run is recorded just after the
  // spawn, also by a rename, from a hidden file.
  const auto started = [&] {
    std::error_code ec;
    if (!fs::exists(pid_file)) return false;
    for (const auto& e : fs::directory_iterator(blender::install::runs_dir(data.app()), ec))
      if (e.path().extension() == ".json" && e.path().filename().string().front() != '.') return true;
    return false;
  };
  while (!started() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto text = util::read_file(pid_file);
  ASSERT_TRUE(text);
  const pid_t running = std::stoi(*text);
  ASSERT_TRUE(process::process_start_time(running));
  EXPECT_TRUE(fs::exists(version / ".job" / "job.json"));
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  const auto gone = [&] {
    const auto stat = util::read_file("/proc/" + std::to_string(running) + "/stat");
    return !stat || stat->find(") Z ") != std::string::npos;
  };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!gone() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gone());
  ASSERT_FALSE(fs::is_empty(blender::install::runs_dir(data.app())));

  auto service = Service::open(data.app(), std::make_shared<platform::MemorySecretStore>());
  ASSERT_TRUE(service);
  EXPECT_FALSE(fs::exists(version / ".job"));
  EXPECT_TRUE(fs::is_empty(blender::install::runs_dir(data.app())));
}

}  // namespace
}  // namespace zelvador
