#include <fstream>
#include <functional>

#include "projects/projects.hpp"
#include "store/raw_db.hpp"
#include "store/store.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using projects::mark_delete_all_data;
using test::ServiceTest;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A small database file, as a copy of an earlier day would be.
void make_database(const fs::path& path) {
  test::RawDb db(path);
  db.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)");
}

TEST_F(ServiceTest, BackupOncePerUtcDayKeepingTheNewestSeven) {
  const fs::path backups = data.app() / "backups";
  fs::create_directories(backups);
  for (int day = 1; day <= 8; ++day) make_database(backups / fmt::format("zelvador-2025-05-{:02}.db", day));
  make_database(backups / "zelvador-manual.db");
  // A copy that cannot be restored takes no place among the kept seven, and stays.
  std::ofstream(backups / "zelvador-2025-05-09.db") << "half";
  std::ofstream(backups / "notes.txt") << "not a backup";

  auto made = service->projects().backup_database();
  ASSERT_TRUE(made);
  ASSERT_TRUE(*made);
  EXPECT_EQ(**made, backups / "zelvador-2025-06-01.db");
  EXPECT_EQ(names_in(backups),
            (std::vector<std::string>{"checked.json", "notes.txt", "zelvador-2025-05-04.db", "zelvador-2025-05-05.db", "zelvador-2025-05-06.db",
                                      "zelvador-2025-05-07.db", "zelvador-2025-05-08.db", "zelvador-2025-05-09.db",
                                      "zelvador-2025-06-01.db", "zelvador-manual.db"}));
  {
    test::RawDb copy(**made);
    EXPECT_EQ(copy.number("PRAGMA user_version"), 9);
  }
  // The copies hold what the database holds: this user's alone, older ones narrowed too.
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(mode(backups), fs::perms::owner_all);
  EXPECT_EQ(mode(**made), rw);
  EXPECT_EQ(mode(backups / "zelvador-2025-05-08.db"), rw);
  EXPECT_EQ(mode(data.app() / "resources"), fs::perms::owner_all);
  EXPECT_EQ(*service->projects().backup_database(), std::nullopt);
  clock.advance(std::chrono::hours(16));  // past midnight UTC
  EXPECT_EQ(**service->projects().backup_database(), backups / "zelvador-2025-06-02.db");
}

// What a start killed while it wrote today's copy left: an empty file, one
// cut short with its journal beside it, or our temporary copy. The next
// start makes today's copy again, whole, and sweeps only our own names.
TEST_F(ServiceTest, ABrokenOrUnfinishedCopyOfTodayIsMadeAgain) {
  const fs::path backups = data.app() / "backups";
  const fs::path today = backups / "zelvador-2025-06-01.db";
  const std::string temp = ".zelvador-2025-06-01.db.zelvador-3c9d2e1f-4a5b-4c6d-8e7f-9a0b1c2d3e4f.tmp";
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"empty", [&] { std::ofstream(today).flush(); }},
      {"cut short with its journal",
       [&] {
         make_database(today);
         fs::resize_file(today, fs::file_size(today) / 2);
         std::ofstream(today.string() + "-journal") << "journal";
       }},
      {"a whole file with a journal beside it",
       [&] {
         make_database(today);
         std::ofstream(today.string() + "-journal") << "journal";
       }},
      {"not a database", [&] { std::ofstream(today) << "SQLite format 3 but not really"; }},
      {"only our temporary copy",
       [&] {
         std::ofstream(backups / temp) << "half";
         std::ofstream(backups / (temp + "-journal")) << "journal";
         std::ofstream(backups / (temp + "-wal")) << "log";
         std::ofstream(backups / (temp + "-shm")) << "log index";
       }},
  };
  for (const auto& [name, arrange] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(backups);
    fs::create_directories(backups);
    std::ofstream(backups / "zelvador-notes.tmp") << "someone else's";
    arrange();
    auto made = service->projects().backup_database();
    ASSERT_TRUE(made) << made.error().debug();
    ASSERT_TRUE(*made);
    EXPECT_EQ(**made, today);
    EXPECT_TRUE(Store::check_copy(today)) << "today's copy is whole";
    test::RawDb copy(today);
    EXPECT_EQ(copy.number("PRAGMA user_version"), 9);
    EXPECT_EQ(names_in(backups),
              (std::vector<std::string>{"checked.json", "zelvador-2025-06-01.db", "zelvador-notes.tmp"}));
    EXPECT_EQ(*service->projects().backup_database(), std::nullopt) << "a whole copy is kept";
  }
}

// A kept copy found whole is read through once: while its size and time
// stay, a later day's backup counts it without its check (a fault written
// into it keeping both goes unseen); once either moves, it is checked again,
// and a broken one is kept but counted out. A record that does not read
// remembers nothing.
TEST_F(ServiceTest, AKeptCopyFoundWholeIsNotCheckedAgainWhileItIsUnchanged) {
  const fs::path backups = data.app() / "backups";
  fs::create_directories(backups);
  const auto day = [&](int d) { return backups / fmt::format("zelvador-2025-05-{:02}.db", d); };
  for (int d = 1; d <= 8; ++d) make_database(day(d));
  const auto next_day = [&] {
    auto made = service->projects().backup_database();
    ASSERT_TRUE(made) << made.error().debug();
    ASSERT_TRUE(*made);
    clock.advance(std::chrono::hours(24));
  };
  next_day();  // 06-01: nine whole copies, the two oldest go
  EXPECT_FALSE(fs::exists(day(2)));
  ASSERT_TRUE(fs::exists(day(3)));

  // A fault in a page of the 5th's table, its size and time kept.
  const auto written = fs::last_write_time(day(5));
  {
    std::fstream f(day(5), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    f << std::string(64, '\x7f');
  }
  fs::last_write_time(day(5), written);
  ASSERT_FALSE(Store::check_copy(day(5)));
  next_day();  // 06-02: the 5th still counts, so the 3rd goes
  EXPECT_FALSE(fs::exists(day(3))) << "the unchanged copy was checked again";

  fs::last_write_time(day(5), written + std::chrono::seconds(1));
  next_day();  // 06-03: the 5th is read again and counted out, so the 4th stays
  EXPECT_TRUE(fs::exists(day(4)));
  EXPECT_TRUE(fs::exists(day(5))) << "a broken copy is kept";

  // The same fault in the 7th, under a record that does not read.
  const auto seventh = fs::last_write_time(day(7));
  {
    std::fstream f(day(7), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    f << std::string(64, '\x7f');
  }
  fs::last_write_time(day(7), seventh);
  std::ofstream(backups / "checked.json") << R"({"copies":{"zelvador-2025-05-07.db":"whole"}})";
  next_day();  // 06-04: the 7th is read again and counted out, so the 4th stays
  EXPECT_EQ(names_in(backups),
            (std::vector<std::string>{"checked.json", "zelvador-2025-05-04.db", "zelvador-2025-05-05.db",
                                      "zelvador-2025-05-06.db", "zelvador-2025-05-07.db", "zelvador-2025-05-08.db",
                                      "zelvador-2025-06-01.db", "zelvador-2025-06-02.db", "zelvador-2025-06-03.db",
                                      "zelvador-2025-06-04.db"}));
}

TEST_F(ServiceTest, ReconcileRecoversMissingProjectsOnly) {
  const fs::path documents = projects.path() / "Quorvane";
  const auto kept = create("Kept", documents / "kept");
  const auto lost = create("Lost", documents / "lost");
  const auto forgotten = create("Forgotten", documents / "forgotten");
  const auto seen = create("Seen", projects.path() / "elsewhere");
  fs::create_directories(documents / "plain folder");
  ASSERT_TRUE(service->projects().forget(forgotten.id));
  test::RawDb raw(data.app() / "zelvador.db");
  raw.exec("DELETE FROM projects WHERE id IN ('" + lost.id + "', '" + seen.id + "')");

  auto recovered = service->projects().reconcile({documents, projects.path() / "no such root"});
  ASSERT_TRUE(recovered);
  std::vector<std::string> names = *recovered;
  EXPECT_EQ(names, (std::vector<std::string>{"Lost", "Seen"}));  // seen roots come first
  std::vector<std::string> ids;
  const auto listed = service->projects().list_recent();
  for (const auto& p : *listed) ids.push_back(p.id);
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected{kept.id, lost.id, seen.id};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  const auto lines = event_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find(" recovered project ") != std::string::npos; }), 2);
  EXPECT_EQ(lines.back(), "2025-06-01T08:30:15.250Z recovered project " + seen.id + " \"Seen\" from " +
                              fs::canonical(projects.path() / "elsewhere").string());
  EXPECT_TRUE(service->projects().reconcile({documents})->empty());
}

TEST_F(ServiceTest, MarkerHoldsTheRequestTime) {
  ASSERT_TRUE(mark_delete_all_data(data.app()));
  EXPECT_EQ(read(data.app() / ".delete-all-data"), "2025-06-01T08:30:15.250Z");
  EXPECT_EQ(mark_delete_all_data(data.app() / "missing").error().kind(), ErrorKind::Io);
}

TEST_F(ServiceTest, WipeDeletesEverySecretOfTheCore) {
  const auto kept = create("Kept", projects.path() / "kept");
  const auto gone = create("Gone", projects.path() / "gone");
  ASSERT_TRUE(service->projects().forget(gone.id));
  const std::vector<std::string> entries = {
      "provider:anthropic:api-key", "provider:xai:api-key", "roblox:" + kept.id + ":open-cloud-key",
      "roblox:" + kept.id + ":open-cloud-key:name", "quorvane-account:token", "quorvane-account:session"};
  for (const auto& e : entries) ASSERT_TRUE(secrets->set(e, "secret"));
  ASSERT_TRUE(secrets->set("roblox:" + gone.id + ":open-cloud-key", "stays"));
  service->projects().wipe_all_data();
  for (const auto& e : entries) EXPECT_EQ(*secrets->get(e), std::nullopt) << e;
  EXPECT_EQ(*secrets->get("roblox:" + gone.id + ":open-cloud-key"), std::optional<std::string>("stays"));
  secrets->fail_with("locked");
  service->projects().wipe_all_data();  // failures are dropped
}

}  // namespace
}  // namespace zelvador
