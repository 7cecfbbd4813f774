#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>

#include "projects/projects.hpp"
#include "store/store.hpp"
#include "store/raw_db.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kTables = {
    "agents",          "asset_usage", "asset_versions",    "assets",           "blueprints",     "bugs",
    "changeset_files", "changesets",      "doctor_findings", "doctor_suppressions", "features",   "game_plans",     "memories",
    "notes",           "playtest_sessions", "project_systems", "projects",     "reusable_systems", "runtime_logs",
    "settings",        "snapshots",   "studio_writes",     "tasks",            "test_scenarios", "test_sessions",
};

const std::vector<std::string> kIndexes = {
    "idx_agents_project",         "idx_asset_usage_project",     "idx_assets_base",
    "idx_assets_hash",            "idx_assets_scope",            "idx_assets_type",
    "idx_bugs_project",           "idx_changesets_project",      "idx_doctor_findings_project",
    "idx_features_project",       "idx_game_plans_project",      "idx_memories_scope",
    "idx_notes_project",          "idx_playtest_sessions_project", "idx_projects_folder",
    "idx_reusable_systems_type",
    "idx_runtime_logs_project",   "idx_snapshots_project",       "idx_studio_writes_project",
    "idx_tasks_project",          "idx_test_scenarios_feature",  "idx_test_scenarios_project",
    "idx_test_sessions_project",
};

// Tables created by the steps after the given version, newest first.
const std::vector<std::string> kTablesAfterStep3 = {
    "changeset_files", "project_systems", "reusable_systems", "test_sessions", "test_scenarios", "features", "game_plans",
    "runtime_logs",    "bugs",             "playtest_sessions", "doctor_suppressions", "doctor_findings",
    "asset_usage",     "asset_versions",   "assets",
};

std::vector<std::string> tables(test::RawDb& raw) {
  return raw.column(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
}
std::vector<std::string> indexes(test::RawDb& raw) {
  return raw.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name");
}

// Rolls a fully migrated file back to `version` by dropping what later steps made.
void roll_back_to(const fs::path& db, long long version, std::size_t drop_count) {
  test::RawDb raw(db);
  for (std::size_t i = 0; i < drop_count; ++i) raw.exec("DROP TABLE " + kTablesAfterStep3[i]);
  raw.exec("PRAGMA user_version=" + std::to_string(version));
}

struct StoreFile : ::testing::Test {
  test::TempDir dir;
  fs::path path = dir.path() / "zelvador.db";
  std::unique_ptr<Store> open() {
    auto store = Store::open(path);
    if (!store) throw std::runtime_error(store.error().debug());
    return std::move(*store);
  }
};

TEST_F(StoreFile, NewFileHasEveryTableIndexAndTheLatestVersion) {
  auto store = open();
  EXPECT_EQ(*store->schema_version(), 11u);
  test::RawDb raw(path);
  EXPECT_EQ(raw.number("PRAGMA user_version"), 11);
  EXPECT_EQ(raw.column("PRAGMA journal_mode").at(0), "wal");
  EXPECT_EQ(tables(raw), kTables);
  EXPECT_EQ(indexes(raw), kIndexes);
}

TEST_F(StoreFile, OpeningAgainKeepsRowsAndRunsNothing) {
  ASSERT_TRUE(open()->put_setting("k", "\"v\""));
  auto store = open();
  EXPECT_EQ(*store->get_setting("k"), std::optional<std::string>("\"v\""));
  EXPECT_EQ(*store->schema_version(), 11u);
}

TEST_F(StoreFile, OpeningResumesAfterTheStoredVersion) {
  open();
  // At version 3 only steps 4 to 11 may run: rerunning 1 to 3 would fail on
  // existing tables.
  roll_back_to(path, 3, kTablesAfterStep3.size());
  open();
  {
    test::RawDb raw(path);
    EXPECT_EQ(raw.number("PRAGMA user_version"), 11);
    EXPECT_EQ(tables(raw), kTables);
    EXPECT_EQ(indexes(raw), kIndexes);
  }
  // A newer version than ours opens as it is.
  roll_back_to(path, 12, 1);
  auto store = open();
  EXPECT_EQ(*store->schema_version(), 12u);
  test::RawDb raw(path);
  EXPECT_EQ(tables(raw).size(), kTables.size() - 1);
}

TEST_F(StoreFile, FailedStepIsRolledBackAndRetriedAtTheNextOpening) {
  open();
  roll_back_to(path, 4, 12);  // back to the end of step 4
  {
    test::RawDb raw(path);
    raw.exec("CREATE TABLE bugs (x)");  // step 5 makes this table after three others
  }
  auto failed = Store::open(path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "database error: table bugs already exists");
  {
    test::RawDb raw(path);
    EXPECT_EQ(raw.number("PRAGMA user_version"), 4);
    auto now = tables(raw);
    EXPECT_EQ(std::count(now.begin(), now.end(), "doctor_findings"), 0);
    EXPECT_EQ(std::count(now.begin(), now.end(), "assets"), 1);
    raw.exec("DROP TABLE bugs");
  }
  auto store = open();
  EXPECT_EQ(*store->schema_version(), 11u);
}

TEST_F(StoreFile, BackupIsAValidCopyAndRefusesANonEmptyFile) {
  auto store = open();
  ASSERT_TRUE(store->put_setting("k", "[1]"));
  const fs::path copy = dir.path() / "backup.db";
  const auto digest = store->backup(copy);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, zelvador::util::sha256_hex(zelvador::util::read_file(copy).value())) << "the digest is of the copy's own bytes";
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
      << "the copy holds what the database holds";
  {
    test::RawDb raw(copy);
    EXPECT_EQ(raw.column("PRAGMA journal_mode").at(0), "delete") << "a file that stands alone";
    EXPECT_EQ(raw.column("PRAGMA integrity_check").at(0), "ok");
    EXPECT_EQ(tables(raw), kTables);
    EXPECT_EQ(raw.column("SELECT value FROM settings WHERE key = 'k'").at(0), "[1]");
  }
  EXPECT_TRUE(Store::check_copy(copy));
  const fs::path busy = dir.write("taken.db", "not empty");
  auto refused = store->backup(busy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Db);
  EXPECT_EQ(*zelvador::util::read_file(busy), "not empty");
  // Nothing of the copies' making is left beside them.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("backup.db") || e.path().filename().string().starts_with("taken.db") ||
        e.path().filename().string().starts_with("."))
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"backup.db", "taken.db"}));
  EXPECT_FALSE(Store::check_copy(busy));
}

// The copy reads the database through a connection of its own: an
// operation holding the store for as long as the copy takes does not hold
// the copy up, and the copy holds what was committed when it began.
TEST_F(StoreFile, BackupNeverWaitsForTheStoresLock) {
  auto store = open();
  ASSERT_TRUE(store->put_setting("k", "[1]"));
  const fs::path copy = dir.path() / "backup.db";
  std::future<Result<std::string>> backup;
  auto ended = store->locked([&](store::Db&) -> Result<bool> {
    backup = std::async(std::launch::async, [&] { return store->backup(copy); });
    // Only a copy that waits for the lock runs this long; it then finishes
    // once the lock is given back, and fails the test.
    return backup.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  });
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended) << "the copy waited for the store's lock";
  ASSERT_TRUE(backup.get());
  EXPECT_TRUE(Store::check_copy(copy));
  test::RawDb raw(copy);
  EXPECT_EQ(raw.column("SELECT value FROM settings WHERE key = 'k'").at(0), "[1]");
}

// Another program opening and reading the store over and over, as a
// database browser or a command beside may, holds it for a moment at a
// time: the store's every opening waits for it instead of failing.
TEST_F(StoreFile, OpensWhileAnotherProcessKeepsOpeningAndReadingIt) {
  open().reset();
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    ::close(stop[1]);
    ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
    char byte = 0;
    // Until the test closes its end; a read busy for a moment is tried again.
    while (::read(stop[0], &byte, 1) < 0 && errno == EAGAIN) {
      sqlite3* db = nullptr;
      if (sqlite3_open(path.c_str(), &db) == SQLITE_OK)
        (void)sqlite3_exec(db, "SELECT count(*) FROM settings", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    ::_exit(0);
  }
  ::close(stop[0]);
  std::vector<std::string> failures;
  for (int i = 0; i < 200; ++i) {
    auto store = Store::open(path);
    if (!store) failures.push_back(store.error().message());
  }
  ::close(stop[1]);
  ::waitpid(reader, nullptr, 0);
  EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST_F(StoreFile, PoisonedLockRefusesEveryLaterOperation) {
  auto store = open();
  EXPECT_THROW(store->locked([](store::Db&) -> Result<void> { throw std::runtime_error("boom"); }),
               std::runtime_error);
  const Project p{"p1", "Obby", dir.path().string(), EngineKind::RobloxStudio, TargetPlatform::Pc, "t", "t", true};
  auto error_of = [](auto result) -> std::optional<CoreError> {
    if (result) return std::nullopt;
    return result.error();
  };
  const std::vector<std::pair<std::string, std::optional<CoreError>>> calls = {
      {"backup", error_of(store->backup(dir.path() / "b.db"))},
      {"schema_version", error_of(store->schema_version())},
      {"get_setting", error_of(store->get_setting("k"))},
      {"put_setting", error_of(store->put_setting("k", "1"))},
      {"get_project", error_of(projects::get_project(*store, "p1"))},
      {"list_projects", error_of(projects::list_projects(*store))},
      {"upsert_project", error_of(projects::upsert_project(*store, p))},
      {"delete_project", error_of(projects::delete_project(*store, "p1"))},
  };
  for (const auto& [name, error] : calls) {
    ASSERT_TRUE(error) << name;
    EXPECT_EQ(error->kind(), ErrorKind::Invalid) << name;
    EXPECT_EQ(error->message(), "database lock poisoned") << name;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "b.db"));
}

TEST_F(StoreFile, DeletingAProjectCascadesToItsRowsOnly) {
  auto store = open();
  const Project p{"p1", "Obby", "/nowhere", EngineKind::RobloxStudio, TargetPlatform::Pc, "t", "t", false};
  ASSERT_TRUE(projects::upsert_project(*store, p));
  ASSERT_TRUE(store->put_setting("k", "1"));
  test::RawDb raw(path);
  raw.exec(R"sql(
    INSERT INTO agents VALUES ('a', 'p1', 't', '{}');
    INSERT INTO tasks VALUES ('t', 'p1', 't', '{}');
    INSERT INTO changesets VALUES ('c', 'p1', 't', 'pending', 't', NULL, '{}');
    INSERT INTO snapshots VALUES ('s', 'p1', 'c', 't', '{}');
    INSERT INTO studio_writes VALUES ('w', 'p1', 'c', 't', '{}');
    INSERT INTO memories VALUES ('m', 'project', 'p1', 'c', 0, 't', '{}');
    INSERT INTO memories VALUES ('m2', 'user', NULL, 'c', 0, 't', '{}');
    INSERT INTO notes VALUES ('n', 'p1', 'ideas', 0, 't', '{}');
    INSERT INTO blueprints VALUES ('p1', 't', '{}');
    INSERT INTO assets VALUES ('as', 'Tree', 'model', 'p1', 'p1', 'ready', 0, 0, 0, 't', 't', NULL, NULL, NULL, '{}');
    INSERT INTO asset_versions VALUES ('av', 'as', 1, 'ready', 't', NULL, '{}');
    INSERT INTO asset_usage VALUES ('as', 'p1', 1, 't', NULL);
    INSERT INTO doctor_findings VALUES ('f', 'p1', 'fp', 'r', 1, 'security', 'info', 'open', 't', 't', '{}');
    INSERT INTO doctor_suppressions VALUES ('p1', 'r', NULL, 't');
    INSERT INTO playtest_sessions VALUES ('ps', 'p1', 't', 'pass', '{}');
    INSERT INTO bugs VALUES ('b', 'p1', 'open', 'low', 't', '{}');
    INSERT INTO runtime_logs (project_id, at, level, message) VALUES ('p1', 't', 'info', 'hi');
    INSERT INTO game_plans VALUES ('g', 'p1', 1, 't', 't', '{}');
    INSERT INTO features VALUES ('fe', 'p1', 'Jump', 'planned', 'core', 't', '{}');
    INSERT INTO test_scenarios VALUES ('sc', 'p1', 'fe', 'draft', 'high', 't', '{}');
    INSERT INTO test_sessions VALUES ('ts', 'p1', 'running', 't', '{}');
    INSERT INTO reusable_systems VALUES ('rs', 'Inventory', 'inventory', 'draft', 'roblox_studio', 1, 0, 0, 't', '{}');
    INSERT INTO project_systems VALUES ('p1', 'rs', 1, 'integrated', 't');
  )sql");
  ASSERT_TRUE(projects::delete_project(*store, "p1"));
  for (const auto& table : kTables) {
    const long long rows = raw.number("SELECT count(*) FROM " + table);
    const bool kept = table == "settings" || table == "assets" || table == "asset_versions" ||
                      table == "asset_usage" || table == "reusable_systems" || table == "memories";
    EXPECT_EQ(rows, kept ? 1 : 0) << table;
  }
  EXPECT_EQ(raw.column("SELECT id FROM memories").at(0), "m2");
}

// Statements are kept for reuse: each use binds its own values, sees what
// other connections committed since, and the store still closes its file.
TEST_F(StoreFile, KeptStatementsBindAfreshSeeNewRowsAndLetTheFileClose) {
  auto store = open();
  for (const char* id : {"p1", "p2"})
    ASSERT_TRUE(projects::upsert_project(*store, Project{id, std::string("Game ") + id, std::string("/games/") + id,
                                                          EngineKind::RobloxStudio, TargetPlatform::Pc, "t", "t",
                                                          true}));
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(projects::get_project(*store, "p1")->name, "Game p1");
    EXPECT_EQ(projects::get_project(*store, "p2")->name, "Game p2");
    EXPECT_EQ(projects::get_project(*store, "p3").error().kind(), ErrorKind::NotFound);
  }
  {
    test::RawDb raw(path);
    raw.exec("UPDATE projects SET name = 'Renamed' WHERE id = 'p2'");
  }
  EXPECT_EQ(projects::get_project(*store, "p2")->name, "Renamed");
  EXPECT_EQ(projects::list_projects(*store)->size(), 2u);
  store.reset();
  // The last connection to close removes the write-ahead log: none is left open.
  EXPECT_FALSE(fs::exists(path.string() + "-wal"));
}

}  // namespace
}  // namespace zelvador
