// The store known by what it is: a store found in place of the one the
// kept copies were made from (another store, a new one, or an older copy of
// itself) is not taken without the user, and a week of daily starts keeps
// the copies of what it replaced; the store the user emptied, a store of an
// older build and the copy put back as the start says are taken.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <fmt/format.h>

#include "memory/memory.hpp"
#include "projects/projects.hpp"
#include "store/raw_db.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;

constexpr auto kPrivate = fs::perms::owner_read | fs::perms::owner_write;

// What a database file holds of the user's: project names and memory titles.
struct Holds {
  std::set<std::string> projects, memories;
};
Holds holds(const fs::path& db) {
  test::RawDb raw(db);
  Holds h;
  for (auto& name : raw.column("SELECT name FROM projects")) h.projects.insert(name);
  for (auto& title : raw.column("SELECT json_extract(data, '$.title') FROM memories")) h.memories.insert(title);
  return h;
}

// A kept copy's name: "zelvador-{day}.db".
bool is_copy(const fs::path& p) {
  const std::string name = p.filename().string();
  return name.starts_with("zelvador-") && name.ends_with(".db");
}

std::size_t copies_in(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += is_copy(e.path());
  return n;
}

// A user with two projects and a week of daily starts, each saving a
// memory and making the day's copy.
struct KnownStore : test::ServiceTest {
  fs::path store = data.app() / "zelvador.db";
  fs::path backups = data.app() / "backups";
  int saved = 0;

  void remember() {
    // The user's own memories, kept across projects.
    ASSERT_TRUE(service->settings().modify([](AppSettings& s) -> Result<void> {
      s.memory.cross_project_memory = true;
      return {};
    }));
    memory::MemoryInput in;
    in.scope = memory::MemoryScope::User;
    in.category = memory::MemoryCategory::Decision;
    in.title = fmt::format("memory {}", ++saved);
    in.summary = "kept";
    ASSERT_TRUE(service->memories().save_memory(std::move(in)));
  }
  void next_day() {
    service.reset();
    clock.advance(std::chrono::hours(24));
    service = open();
  }
  void a_week_of_use() {
    create("Castle", projects.path() / "castle");
    create("Early", projects.path() / "early");
    for (int day = 1; day <= 7; ++day) {
      remember();
      ASSERT_TRUE(service->projects().backup_database());
      next_day();
    }
    // A later start of the same day: its generation moves on past the last copy's.
    service.reset();
    service = open();
    service.reset();
  }
  std::vector<fs::path> copies() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(backups))
      if (is_copy(e.path())) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Puts the file `from` in place of the store, as a sync client or a restore would.
  void replace_store_with(const fs::path& from) {
    for (const char* beside : {"", "-wal", "-shm"}) fs::remove(store.string() + beside);
    fs::copy_file(from, store);
    fs::permissions(store, kPrivate);
  }
  std::string last_event() {
    const auto lines = event_lines();
    return lines.empty() ? std::string() : lines.back();
  }
};

// Another data folder's store: new, or holding a project; or that store as
// an older build left it, with no id.
fs::path other_store(const fs::path& folder, bool with_project, bool without_id) {
  {
    auto other = Service::open(folder, std::make_shared<platform::MemorySecretStore>());
    if (!other) throw std::runtime_error(other.error().debug());
    if (with_project) {
      test::TempDir root;
      auto made = (*other)->projects().create({"Theirs", (root.path() / "theirs").string(), EngineKind::RobloxStudio,
                                               TargetPlatform::Pc});
      if (!made) throw std::runtime_error(made.error().debug());
    }
  }
  if (without_id) test::RawDb(folder / "zelvador.db").exec("DELETE FROM settings WHERE key = 'store.identity'");
  return folder / "zelvador.db";
}

TEST_F(KnownStore, AStoreInPlaceOfTheOneTheCopiesWereMadeFromIsNotTakenAndAWeekOfStartsKeepsTheCopies) {
  a_week_of_use();
  const auto week = copies();
  ASSERT_EQ(week.size(), 7u);
  const fs::path newest = week.back();
  const Holds ours = holds(newest);
  ASSERT_EQ(ours.projects, (std::set<std::string>{"Castle", "Early"}));
  ASSERT_TRUE(ours.memories.contains("memory 7"));
  test::TempDir elsewhere;
  struct Case {
    const char* name;
    fs::path file;
    std::string found;  // how the start names what it found
  };
  const std::vector<Case> cases = {
      {"an empty new store (another data folder's first run)", other_store(elsewhere.path() / "new", false, false),
       "is not"},
      {"another data folder's store", other_store(elsewhere.path() / "theirs", true, false), "is not"},
      {"that store as an older build left it, with no id", other_store(elsewhere.path() / "old", true, true), "is not"},
      {"the user's own copy of days ago", week[2], "is an older state of"},
  };
  const auto put_back_of = [&](const fs::path& copy) {
    return fmt::format("The newest backup of yours is {} (2 projects and 7 memories): to put it back, close Quorvane, "
                       "copy that file over {}, delete zelvador.db-wal and zelvador.db-shm beside it if they are "
                       "there, then start Quorvane again. To keep {} as it is instead, move the folder {} elsewhere "
                       "first.",
                       copy.string(), store.string(), store.string(), backups.string());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path found = elsewhere.path() / "found.db";
    fs::copy_file(c.file, found, fs::copy_options::overwrite_existing);
    replace_store_with(found);
    const std::string bytes = read(store);
    for (int day = 1; day <= 7; ++day) {
      SCOPED_TRACE(day);
      clock.advance(std::chrono::hours(24));
      auto start = Service::open(data.app(), secrets, test::quiet_machine());
      ASSERT_FALSE(start) << "the start took the store it found";
      const std::string said = start.error().message();
      EXPECT_EQ(start.error().kind(), ErrorKind::Db);
      EXPECT_TRUE(said.starts_with("database error: the data folder's database " + store.string() + " " + c.found +
                                   " the store your backups were made from: it holds "))
          << said;
      EXPECT_TRUE(said.ends_with(put_back_of(newest))) << said;
      EXPECT_EQ(last_event(), fmt::format("{} failed to start Quorvane: {}", util::now_rfc3339(), said));
    }
    EXPECT_EQ(read(store), bytes) << "nothing was written into the store found";
    EXPECT_FALSE(fs::exists(store.string() + "-wal"));
    EXPECT_EQ(copies(), week) << "the week of starts kept every copy";
  }
  // Put back as the start says, the store opens with all it held.
  replace_store_with(newest);
  service = open();
  const auto listed = service->projects().list_recent();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
  service.reset();
  EXPECT_TRUE(holds(store).memories.contains("memory 7"));
  clock.advance(std::chrono::hours(24));
  service = open();
  EXPECT_TRUE(service->projects().backup_database()) << "and its copies go on";
}

// Moving the copies elsewhere, as the start says, keeps the store found.
TEST_F(KnownStore, TheStoreFoundIsKeptOnceItsCopiesAreMovedElsewhere) {
  a_week_of_use();
  test::TempDir elsewhere;
  replace_store_with(other_store(elsewhere.path() / "theirs", true, false));
  ASSERT_FALSE(Service::open(data.app(), secrets, test::quiet_machine()));
  fs::rename(backups, elsewhere.path() / "my backups");
  service = open();
  const auto listed = service->projects().list_recent();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "Theirs");
  EXPECT_EQ(copies_in(elsewhere.path() / "my backups"), 7u);
}

// What is the same store is taken as it is: emptied by the user (its
// projects deleted), or of an older build beside copies made before there
// were ids, which gets its id at this start without a word.
TEST_F(KnownStore, TheSameStoreEmptiedOrOfAnOlderBuildIsTaken) {
  a_week_of_use();
  service = open();
  auto listed = service->projects().list_recent();
  ASSERT_TRUE(listed);
  for (const auto& p : *listed) ASSERT_TRUE(service->projects().forget(p.id));
  service.reset();
  clock.advance(std::chrono::hours(24));
  service = open();
  EXPECT_TRUE(service->projects().list_recent()->empty());
  EXPECT_TRUE(service->projects().backup_database());

  // An older build's store and copies: no ids anywhere.
  service.reset();
  for (const auto& copy : copies()) test::RawDb(copy).exec("DELETE FROM settings WHERE key = 'store.identity'");
  fs::remove(backups / "checked.json");
  test::RawDb(store).exec("DELETE FROM settings WHERE key = 'store.identity'");
  const std::size_t lines = event_lines().size();
  clock.advance(std::chrono::hours(24));
  service = open();
  const auto identity = service->store().identity();
  ASSERT_TRUE(identity && *identity) << "it has its id now";
  EXPECT_EQ(event_lines().size(), lines) << "without a word";
}

// A store whose copies hold no projects or memories is taken, and said:
// nothing of theirs would be lost.
TEST_F(KnownStore, AStoreBesideCopiesThatHoldNothingIsTakenAndSaid) {
  ASSERT_TRUE(service->projects().backup_database());
  service.reset();
  test::TempDir elsewhere;
  replace_store_with(other_store(elsewhere.path() / "theirs", true, false));
  clock.advance(std::chrono::hours(24));
  service = open();
  EXPECT_TRUE(last_event().ends_with(fmt::format(
      " took the data folder's database {}, which is not the store the backups in {} were made from, as it is: the "
      "newest of them holds no projects or memories",
      store.string(), backups.string())))
      << last_event();
}

}  // namespace
}  // namespace zelvador
