// The store known by what it is: a store found in place of the one the
// kept copies were made from (another store, a new one, or an older copy of
// itself) is not taken without the user, and a week of daily starts keeps
// the copies of what it replaced; the store the user emptied, a store of an
// older build and the copy put back as the start says are taken.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "memory/memory.hpp"
#include "projects/projects.hpp"
#include "store/raw_db.hpp"
#include "support/in_child.hpp"
#include "support/service_fixture.hpp"
#include "support/viewer.hpp"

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

  void remember() { remember_in(*service, fmt::format("memory {}", ++saved)); }
  static void remember_in(Service& s, const std::string& title) {
    // The user's own memories, kept across projects.
    ASSERT_TRUE(s.settings().modify([](AppSettings& a) -> Result<void> {
      a.memory.cross_project_memory = true;
      return {};
    }));
    memory::MemoryInput in;
    in.scope = memory::MemoryScope::User;
    in.category = memory::MemoryCategory::Decision;
    in.title = title;
    in.summary = "kept";
    ASSERT_TRUE(s.memories().save_memory(std::move(in)));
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


// Whether `whole` holds every project and memory of `part`.
bool holds_all(const Holds& whole, const Holds& part) {
  return std::includes(whole.projects.begin(), whole.projects.end(), part.projects.begin(), part.projects.end()) &&
         std::includes(whole.memories.begin(), whole.memories.end(), part.memories.begin(), part.memories.end());
}

// Two data folders copied from one another and run apart (a folder
// restored on another machine, or synced), one's store put over the
// other's: each holds rows the other lacks, so neither is older. The start
// takes it and says so, naming both, and a week of daily starts keeps a
// copy holding every row of each line.
TEST_F(KnownStore, TwoLinesOfOneStoreAreSaidAndAWeekKeepsACopyOfEach) {
  a_week_of_use();
  test::TempDir apart;
  struct Case {
    const char* name;
    bool more_starts_over_fewer;
  };
  for (const Case c : {Case{"the one with more starts put over the other", true},
                       Case{"the one with fewer starts put over the other", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path a = apart.path() / (std::string(c.name) + " a"), b = apart.path() / (std::string(c.name) + " b");
    fs::copy(data.app(), a, fs::copy_options::recursive);
    fs::copy(data.app(), b, fs::copy_options::recursive);
    // A runs three days, B one: each saves memories the other never had.
    const auto run = [&](const fs::path& folder, const std::string& line, int days) {
      for (int day = 1; day <= days; ++day) {
        clock.advance(std::chrono::hours(24));
        auto s = Service::open(folder, secrets, test::quiet_machine());
        ASSERT_TRUE(s) << s.error().debug();
        remember_in(**s, fmt::format("{} {}", line, day));
        ASSERT_TRUE((*s)->projects().backup_database());
      }
    };
    run(a, "a-only", 3);
    run(b, "b-only", 1);
    const fs::path from = c.more_starts_over_fewer ? a : b, into = c.more_starts_over_fewer ? b : a;
    const Holds taken = holds(from / "zelvador.db"), replaced = holds(into / "zelvador.db");
    fs::remove(into / "zelvador.db");
    fs::copy_file(from / "zelvador.db", into / "zelvador.db");
    fs::permissions(into / "zelvador.db", kPrivate);

    const auto events = [&] { return util::read_file(into / "events.log").value_or(""); };
    const std::size_t before = events().size();
    clock.advance(std::chrono::hours(24));
    auto started = Service::open(into, secrets, test::quiet_machine());
    ASSERT_TRUE(started) << "not called older: " << started.error().message();
    const std::string said = events().substr(before);
    EXPECT_NE(said.find(fmt::format("the data folder's database {} and your backups in {} are two lines of one store",
                                    (into / "zelvador.db").string(), (into / "backups").string())),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(c.more_starts_over_fewer ? "\"b-only 1\"" : "\"a-only 3\""), std::string::npos) << said;
    EXPECT_EQ((*started)->projects().found_store_notice(), said.substr(said.find(' ') + 1, said.size() - said.find(' ') - 2));
    EXPECT_TRUE(holds_all(holds(into / "zelvador.db"), taken));
    ASSERT_TRUE((*started)->projects().backup_database());
    started->reset();
    for (int day = 1; day <= 7; ++day) {
      clock.advance(std::chrono::hours(24));
      auto s = Service::open(into, secrets, test::quiet_machine());
      ASSERT_TRUE(s) << s.error().debug();
      ASSERT_TRUE((*s)->projects().backup_database());
    }
    bool line_kept = false, taken_kept = false;
    std::size_t kept = 0;
    for (const auto& e : fs::directory_iterator(into / "backups")) {
      if (!is_copy(e.path())) continue;
      ++kept;
      const Holds h = holds(e.path());
      line_kept = line_kept || holds_all(h, replaced);
      taken_kept = taken_kept || holds_all(h, taken);
    }
    EXPECT_TRUE(line_kept) << "a copy holds every row of the line replaced";
    EXPECT_TRUE(taken_kept) << "a copy holds every row of the line taken";
    EXPECT_EQ(kept, 8u) << "the newest seven of the line taken, and the newest of the other";
  }
}

// The newest copy put back over a store that went on after it: taken as it
// is, and the start says what the last session held that it lacks.
TEST_F(KnownStore, TheNewestCopyPutBackOverAStoreThatWentOnIsSaid) {
  a_week_of_use();
  const fs::path newest = copies().back();
  service = open();
  create("Later", projects.path() / "later");
  remember();
  service.reset();
  replace_store_with(newest);
  const std::size_t lines = event_lines().size();
  service = open();
  const auto listed = service->projects().list_recent();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u) << "nothing taken away";
  ASSERT_EQ(event_lines().size(), lines + 1);
  const std::string said = fmt::format(
      "the data folder's database {} holds less than Quorvane's last session left in it, as a store put back from an "
      "older backup does: that session ended with 3 projects and 8 memories, the newest project \"Later\", the newest "
      "memory \"memory 8\"; it holds 2 projects and 7 memories, without the project \"Later\" or the memory \"memory "
      "8\". Quorvane took it as it is and took nothing away: what it lacks may still be in a newer backup in {} or in "
      "a copy of your own.",
      store.string(), backups.string());
  EXPECT_EQ(last_event(), fmt::format("{} {}", util::now_rfc3339(), said));
  EXPECT_EQ(service->projects().found_store_notice(), said);
  // Said once: the next start finds the store as the last one left it.
  service.reset();
  service = open();
  EXPECT_EQ(event_lines().size(), lines + 1);
}

// ---- a viewer reading the store across a start -------------------------------

// A viewer holding a read across a start, then killed, before or after the
// run that started beside it is killed later in its session (or that run
// closed while the viewer stays): every later start takes the store with
// every project and memory of each session. How long each start beside
// the viewer took is recorded, not judged.
TEST(StoreBesideAViewer, EverySessionBesideAViewersReadIsKept) {
  // Each round is a day of its own, whose first start makes the day's copy beside the viewer.
  test::FixedClock clock;
  test::TempDir dir;
  const fs::path app = dir.path() / "app", roots = dir.path() / "projects", db = app / "zelvador.db";
  const auto secrets = std::make_shared<platform::MemorySecretStore>();
  // Each run holds the data folder, as the program does: the store's writer.
  const auto open_service = [&] {
    auto s = Service::open(app, secrets, test::quiet_machine(), Store::Opener::Writer);
    if (!s) throw std::runtime_error(s.error().debug());
    return std::move(*s);
  };
  // A session's work: the day's copy, a project and a memory; what failed, or "ok".
  const auto work = [&](Service& s, const std::string& name) -> std::string {
    if (auto copied = s.projects().backup_database(); !copied) return copied.error().message();
    if (auto made = s.projects().create({name, (roots / name).string(), EngineKind::RobloxStudio, TargetPlatform::Pc});
        !made)
      return made.error().message();
    KnownStore::remember_in(s, name);
    return testing::Test::HasFailure() ? "not remembered" : "ok";
  };
  ASSERT_EQ(test::answer_in_child([&] { return work(*open_service(), "first"); }), "ok");
  enum class End { ViewerThenQuorvane, QuorvaneThenViewer, QuorvaneClosesViewerStays };
  std::set<std::string> wanted = {"first"};
  std::vector<std::string> waits;
  int round = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (const End end : {End::ViewerThenQuorvane, End::QuorvaneThenViewer, End::QuorvaneClosesViewerStays}) {
      const std::string name = fmt::format("round {}", ++round);
      SCOPED_TRACE(name);
      clock.advance(std::chrono::hours(24));
      // Its read holds a place in the log (it wrote a row of its own first),
      // so nothing past it can be folded into the file while it reads.
      test::Viewer viewer(db, "INSERT OR REPLACE INTO settings (key, value) VALUES ('viewer.note', '1');");
      const fs::path started = dir.path() / "started", go = dir.path() / "go";
      fs::remove(started);
      fs::remove(go);
      std::fflush(nullptr);
      const auto began = std::chrono::steady_clock::now();
      const pid_t child = ::fork();
      if (child == 0) {
        try {
          auto s = open_service();
          std::ofstream(started) << "started";
          while (!fs::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (work(*s, name) != "ok") std::_Exit(4);
          if (end != End::QuorvaneClosesViewerStays) ::raise(SIGKILL);
        } catch (...) {
          std::_Exit(3);
        }
        std::_Exit(0);
      }
      ASSERT_GT(child, 0);
      while (!fs::exists(started) && ::waitpid(child, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      waits.push_back(fmt::format("{} ms",
                                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count()));
      if (end == End::ViewerThenQuorvane) viewer.kill();
      std::ofstream(go) << "go";
      int status = 0;
      ::waitpid(child, &status, 0);
      if (end == End::QuorvaneClosesViewerStays) ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      else
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the run failed before its kill: " << util::read_file(app / "events.log").value_or("");
      if (end == End::QuorvaneThenViewer) viewer.kill();
      wanted.insert(name);
      // The next start, while a viewer that stayed still reads, and again once it is gone.
      for (int again = 0; again < 2; ++again) {
        const std::string found = test::answer_in_child([&]() -> std::string {
          auto opened = Service::open(app, secrets, test::quiet_machine(), Store::Opener::Writer);
          if (!opened) return opened.error().message();
          const Holds h = holds(db);
          return h.projects == wanted && h.memories == wanted
                     ? "all"
                     : fmt::format("{} projects, {} memories", h.projects.size(), h.memories.size());
        });
        EXPECT_EQ(found, "all") << util::read_file(app / "events.log").value_or("");
        viewer.kill();
      }
    }
  ::testing::Test::RecordProperty("starts beside the viewer", fmt::format("{}", fmt::join(waits, ", ")));
}
}  // namespace
}  // namespace zelvador
