// A write-ahead log found beside the store at a start, as real runs killed
// outright leave them: the store's own is played, after the store and the
// log are copied aside together; another store's, an older one of the
// store's own, or one found after a clean close is set aside unplayed; a
// play that makes the store another is taken back; a log holding nothing
// the engine would play is copied aside; each is said in the event log,
// and kills during the start change none of that.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "memory/memory.hpp"
#include "store/raw_db.hpp"
#include "support/run_command.hpp"
#include "support/service_fixture.hpp"
#include "support/viewer.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<Service> start(const fs::path& folder, Store::Opener opener = Store::Opener::Unknown) {
  auto s = Service::open(folder, std::make_shared<platform::MemorySecretStore>(), test::quiet_machine(), opener);
  if (!s) throw std::runtime_error(s.error().debug());
  return std::move(*s);
}

void remember(Service& service, const std::string& title) {
  // The user's own memories, kept across projects.
  (void)service.settings().modify([](AppSettings& s) -> Result<void> {
    s.memory.cross_project_memory = true;
    return {};
  });
  memory::MemoryInput in;
  in.scope = memory::MemoryScope::User;
  in.category = memory::MemoryCategory::Decision;
  in.title = title;
  in.summary = "kept";
  if (auto saved = service.memories().save_memory(std::move(in)); !saved)
    throw std::runtime_error("not saved: " + title + ": " + saved.error().debug());
}

// A run of Quorvane on `folder` that does `work` and is then killed
// outright, as a crash or a power cut ends it: its log stays beside the
// store. It holds the data folder, as the program does: the store's writer.
void killed_after(const fs::path& folder, const std::function<void(Service&)>& work) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      auto service = start(folder, Store::Opener::Writer);
      work(*service);
      // Killed with the store still open.
      ::raise(SIGKILL);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run failed before its kill";
}

std::set<std::string> memories_in(const fs::path& folder) {
  test::RawDb raw(folder / "zelvador.db");
  EXPECT_EQ(raw.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const auto titles = raw.column("SELECT json_extract(data, '$.title') FROM memories");
  return {titles.begin(), titles.end()};
}

std::vector<fs::path> entries_named(const fs::path& dir, const std::string& prefix, const std::string& suffix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(suffix)) out.push_back(e.path());
  }
  return out;
}

std::string events_of(const fs::path& folder) { return util::read_file(folder / "events.log").value_or(""); }

// The log's running checksum over `n` bytes, as the engine keeps it (native order).
void log_checksum(const unsigned char* data, std::size_t n, std::uint32_t& s1, std::uint32_t& s2) {
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const auto word = [&](std::size_t at) {
      return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
             data[at + 3];
    };
    s1 += word(i) + s2;
    s2 += word(i + 4) + s1;
  }
}

// `log` with other salts in its header and the header's checksum made anew:
// a header that reads, whose frames carry salts it does not give.
std::string with_other_salts(std::string log) {
  auto* b = reinterpret_cast<unsigned char*>(log.data());
  for (int i = 16; i < 24; ++i) b[i] ^= 0x5a;
  // The engine writes its logs big-endian on this machine's order bit; the
  // test's own logs are the engine's, so the magic's low bit is honoured.
  const bool big = (b[3] & 1) != 0;
  std::uint32_t s1 = 0, s2 = 0;
  if (big) {
    log_checksum(b, 24, s1, s2);
  } else {
    for (std::size_t i = 0; i + 8 <= 24; i += 8) {
      const auto word = [&](std::size_t at) {
        return (std::uint32_t{b[at + 3]} << 24) | (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 1]} << 8) |
               b[at];
      };
      s1 += word(i) + s2;
      s2 += word(i + 4) + s1;
    }
  }
  for (int i = 0; i < 4; ++i) {
    b[24 + i] = static_cast<unsigned char>(s1 >> (24 - 8 * i));
    b[28 + i] = static_cast<unsigned char>(s2 >> (24 - 8 * i));
  }
  return log;
}

struct FoundLogCase {
  const char* name;
  // Leaves the data folder `a` as the case finds it; `b` is another data folder.
  std::function<void(const fs::path& a, const fs::path& b)> arrange;
  std::string said;                   // the start of what the event log says
  std::set<std::string> memories;     // the store's, once open
  std::string kept_suffix;            // of what is kept beside the store
};

TEST(FoundLog, IsPlayedWhereItBelongsAndNeverWithoutAWayBack) {
  const auto wal = [](const fs::path& folder) { return folder / "zelvador.db-wal"; };
  const auto closed_with = [](const fs::path& folder, std::vector<std::string> titles) {
    auto s = start(folder);
    for (const auto& t : titles) remember(*s, t);
  };
  const auto their_log = [&](const fs::path& b) {
    killed_after(b, [](Service& s) {
      // A setting written too: the page that says which store it is goes in the log.
      (void)s.store().put_setting("theirs", "1");
      remember(s, "b1");
    });
    return util::read_file(wal(b)).value();
  };
  const std::vector<FoundLogCase> cases = {
      {"its own, left by a killed run",
       [&](const fs::path& a, const fs::path&) {
         closed_with(a, {"a1"});
         killed_after(a, [](Service& s) { remember(s, "a2"); });
       },
       "replayed the write-ahead log zelvador.db-wal found beside the store (", {"a1", "a2"}, ".before-replay"},
      {"another store's of the same page size, beside a store closed cleanly",
       [&](const fs::path& a, const fs::path& b) {
         closed_with(a, {"a1"});
         util::write_file_atomic(wal(a), their_log(b), util::kPrivateFileMode).value();
       },
       "set aside the write-ahead log zelvador.db-wal found beside the store, which was not written for it (the store "
       "was closed cleanly after its last run, which leaves no log behind): it is kept as ",
       {"a1"}, ".set-aside"},
      {"another store's in place of the log of a killed run",
       [&](const fs::path& a, const fs::path& b) {
         closed_with(a, {"a1"});
         killed_after(a, [](Service& s) { remember(s, "a2"); });
         util::write_file_atomic(wal(a), their_log(b), util::kPrivateFileMode).value();
       },
       "set aside the write-ahead log zelvador.db-wal found beside the store, which was not written for it (it is not "
       "the log the store last wrote: another store's, or an older one of its own): it is kept as ",
       {"a1"}, ".set-aside"},
      {"its own older log, put back after later commits",
       [&](const fs::path& a, const fs::path&) {
         closed_with(a, {"a1"});
         killed_after(a, [](Service& s) { remember(s, "early"); });
         const std::string older = util::read_file(wal(a)).value();
         closed_with(a, {"later"});
         util::write_file_atomic(wal(a), older, util::kPrivateFileMode).value();
       },
       "set aside the write-ahead log zelvador.db-wal found beside the store, which was not written for it (the store "
       "was closed cleanly after its last run, which leaves no log behind): it is kept as ",
       {"a1", "early", "later"}, ".set-aside"},
      {"another store's, with that store's record of it, as a copy of another data folder's files brings them",
       [&](const fs::path& a, const fs::path& b) {
         closed_with(a, {"a1"});
         // Their log holds only what came after their start: no page of
         // theirs that says which store it is.
         closed_with(b, {"b0"});
         killed_after(b, [](Service& s) { remember(s, "b1"); });
         fs::copy_file(b / "zelvador.db-log.json", a / "zelvador.db-log.json", fs::copy_options::overwrite_existing);
         util::write_file_atomic(wal(a), util::read_file(wal(b)).value(), util::kPrivateFileMode).value();
       },
       "set aside the write-ahead log zelvador.db-wal found beside the store, which was not written for it (the "
       "record beside it says another store wrote it): it is kept as ",
       {"a1"}, ".set-aside"},
      {"another store's, with no record to tie it: its play is taken back",
       [&](const fs::path& a, const fs::path& b) {
         closed_with(a, {"a1"});
         fs::remove(a / "zelvador.db-log.json");
         util::write_file_atomic(wal(a), their_log(b), util::kPrivateFileMode).value();
       },
       "took back the write-ahead log zelvador.db-wal found beside the store (", {"a1"}, ".before-replay"},
      {"one whose frames do not carry its header's salts",
       [&](const fs::path& a, const fs::path&) {
         closed_with(a, {"a1"});
         killed_after(a, [](Service& s) { remember(s, "a2"); });
         util::write_file_atomic(wal(a), with_other_salts(util::read_file(wal(a)).value()), util::kPrivateFileMode).value();
       },
       "found the write-ahead log zelvador.db-wal beside the store, which holds nothing the engine would play (its "
       "frames do not carry the salts its header gives): a copy of it is kept as ",
       {"a1"}, ".unplayed"},
      {"one cut before its first commit",
       [&](const fs::path& a, const fs::path&) {
         closed_with(a, {"a1"});
         killed_after(a, [](Service& s) { remember(s, "a2"); });
         util::write_file_atomic(wal(a), util::read_file(wal(a)).value().substr(0, 32 + 100), util::kPrivateFileMode).value();
       },
       "found the write-ahead log zelvador.db-wal beside the store, which holds nothing the engine would play (it is "
       "cut before its first commit): a copy of it is kept as ",
       {"a1"}, ".unplayed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir a, b;
    c.arrange(a.path(), b.path());
    const std::string store_found = util::read_file(a.path() / "zelvador.db").value();
    const std::string log_found = util::read_file(wal(a.path())).value();
    const auto before = events_of(a.path()).size();
    start(a.path()).reset();
    const std::string said = events_of(a.path()).substr(before);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(memories_in(a.path()), c.memories);
    const auto kept = entries_named(a.path(), "zelvador.db", c.kept_suffix);
    ASSERT_EQ(kept.size(), 1u) << said;
    EXPECT_NE(said.find(kept[0].string()), std::string::npos) << said;
    if (c.kept_suffix == ".before-replay") {
      // The store and the log as they were found, together: the way back.
      EXPECT_EQ(util::read_file(kept[0] / "zelvador.db").value(), store_found);
      EXPECT_EQ(util::read_file(kept[0] / "zelvador.db-wal").value(), log_found);
    } else {
      EXPECT_EQ(util::read_file(kept[0]).value(), log_found) << "the log as it was found";
    }
  }
}

// The store's own log begun anew since its record: by another connection's
// write once all before it was folded in, or by a commit of Quorvane's
// whose record a kill cut (the log's next restart, or the first log of a
// start). It is the store's own, said as such, and played: the other
// connection's rows and Quorvane's own are all there.
TEST(FoundLog, TheStoresOwnLogBegunAnewSinceItsRecordIsPlayedAsItsOwn) {
  const auto closed_with = [](const fs::path& folder, std::vector<std::string> titles) {
    auto s = start(folder);
    for (const auto& t : titles) remember(*s, t);
  };
  // Another program's connection writes a row beside the running Quorvane,
  // folding in the log first so that its write begins it anew.
  const auto other_writes = [](const fs::path& folder, const std::string& key) {
    const std::string sql = fmt::format("PRAGMA wal_checkpoint(PASSIVE); INSERT INTO settings (key, value) VALUES "
                                        "('{}', '1');",
                                        key);
    ASSERT_EQ(test::run_command(fmt::format("sqlite3 '{}' \"{}\" >/dev/null && echo ok",
                                            (folder / "zelvador.db").string(), sql)),
              "ok\n");
  };
  const auto fold_in = [](const fs::path& folder) {
    ASSERT_EQ(test::run_command(fmt::format("sqlite3 '{}' 'PRAGMA wal_checkpoint(PASSIVE);' >/dev/null && echo ok",
                                            (folder / "zelvador.db").string())),
              "ok\n");
  };
  const auto record_of = [](const fs::path& folder) { return util::read_file(folder / "zelvador.db-log.json").value(); };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    std::set<std::string> memories, settings;
  };
  const std::vector<Case> cases = {
      {"another connection's writes began the log anew, the last after Quorvane's last commit",
       [&](const fs::path& a) {
         closed_with(a, {"a1"});
         killed_after(a, [&](Service& s) {
           remember(s, "q1");
           other_writes(a, "other.1");
           remember(s, "q2");
           other_writes(a, "other.2");
         });
       },
       {"a1", "q1", "q2"}, {"other.1", "other.2"}},
      {"Quorvane's commit began the log anew and was killed before its record",
       [&](const fs::path& a) {
         closed_with(a, {"a1"});
         killed_after(a, [&](Service& s) {
           remember(s, "q1");
           fold_in(a);
           const std::string before = record_of(a);
           remember(s, "q2");
           util::write_file_atomic(a / "zelvador.db-log.json", before, util::kPrivateFileMode).value();
         });
       },
       {"a1", "q1", "q2"}, {}},
      {"a start's first log, held there by another program's read, killed before its record",
       [&](const fs::path& a) {
         closed_with(a, {"a1"});
         std::string before = record_of(a);
         const auto closed = before.find("\"closed\":true");
         ASSERT_NE(closed, std::string::npos) << before;
         before.replace(closed, 13, "\"closed\":false");
         // A viewer holding a read of the log it wrote into, which nothing
         // past may be folded in over; killed, it leaves the log as it is.
         test::Viewer viewer(a / "zelvador.db", "INSERT INTO settings (key, value) VALUES ('viewer', '1');");
         killed_after(a, [&](Service& s) {
           remember(s, "q1");
           util::write_file_atomic(a / "zelvador.db-log.json", before, util::kPrivateFileMode).value();
         });
         viewer.kill();
       },
       {"a1", "q1"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir a;
    c.arrange(a.path());
    ASSERT_TRUE(fs::exists(a.path() / "zelvador.db-wal"));
    const auto before = events_of(a.path()).size();
    start(a.path()).reset();
    const std::string said = events_of(a.path()).substr(before);
    EXPECT_NE(said.find("the store's own newest log, begun anew since the record of its last one: the store and the "
                        "log as they were found are kept in "),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("another store's"), std::string::npos) << said;
    EXPECT_EQ(memories_in(a.path()), c.memories);
    test::RawDb raw(a.path() / "zelvador.db");
    for (const auto& key : c.settings)
      EXPECT_EQ(raw.column(fmt::format("SELECT value FROM settings WHERE key = '{}'", key)),
                std::vector<std::string>{"1"})
          << key;
  }
}

// A log that cannot be the store's (its pages of another size, or no
// store beside it) is set aside; the running store's own log, held open by
// a connection, is not touched.
TEST(FoundLog, OfAnotherPageSizeOrBesideNoStoreIsSetAsideAndTheRunningOnesIsLeftAlone) {
  test::TempDir a, small;
  {
    test::RawDb db(small.path() / "zelvador.db");
    db.exec("PRAGMA page_size=1024; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (x); "
            "INSERT INTO t VALUES (1)");
    fs::copy_file(small.path() / "zelvador.db-wal", small.path() / "log");
  }
  start(a.path()).reset();
  fs::copy_file(small.path() / "log", a.path() / "zelvador.db-wal");
  fs::permissions(a.path() / "zelvador.db-wal", fs::perms::owner_read | fs::perms::owner_write);
  start(a.path()).reset();
  EXPECT_NE(events_of(a.path()).find("(its pages are of 1024 bytes and the store's of 4096): it is kept as "),
            std::string::npos);
  fs::remove(a.path() / "zelvador.db");
  fs::copy_file(small.path() / "log", a.path() / "zelvador.db-wal");
  fs::permissions(a.path() / "zelvador.db-wal", fs::perms::owner_read | fs::perms::owner_write);
  start(a.path()).reset();
  EXPECT_NE(events_of(a.path()).find("(there is no store for it to belong to): it is kept as "), std::string::npos);

  test::TempDir running;
  start(running.path()).reset();
  test::RawDb held(running.path() / "zelvador.db");
  held.exec("PRAGMA wal_autocheckpoint=0; CREATE TABLE t (x); INSERT INTO t VALUES ('r1')");
  start(running.path()).reset();
  EXPECT_EQ(entries_named(running.path(), "zelvador.db-wal.", ""), std::vector<fs::path>{});
  EXPECT_EQ(events_of(running.path()).find("write-ahead log"), std::string::npos);
}

// Starts killed at random moments while they weigh, set aside, copy or
// play a found log: the next start still opens a store holding every
// project and memory of its own, and none of the other store's.
TEST(FoundLog, StartsKilledAtRandomMomentsLoseNothingOfTheStore) {
  struct Kind {
    const char* name;
    std::function<std::string(const fs::path& a, const fs::path& b)> arrange;  // answers the log to put back each time
  };
  const auto closed_with = [](const fs::path& folder, std::vector<std::string> titles) {
    auto s = start(folder);
    for (const auto& t : titles) remember(*s, t);
  };
  const std::vector<Kind> kinds = {
      {"another store's log of the same page size",
       [&](const fs::path& a, const fs::path& b) {
         closed_with(a, {"a1", "a2"});
         killed_after(b, [](Service& s) {
           (void)s.store().put_setting("theirs", "1");
           remember(s, "b1");
         });
         return util::read_file(b / "zelvador.db-wal").value();
       }},
      {"the store's own older log",
       [&](const fs::path& a, const fs::path&) {
         closed_with(a, {"a1"});
         killed_after(a, [](Service& s) { remember(s, "a2"); });
         const std::string older = util::read_file(a / "zelvador.db-wal").value();
         closed_with(a, {"later"});
         return older;
       }},
  };
  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  SCOPED_TRACE(fmt::format("seed {}", seed));
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    test::TempDir a, b;
    const std::string log = kind.arrange(a.path(), b.path());
    const auto wanted = memories_in(a.path());
    // How long a whole start takes here, so that the kills fall all over it.
    const auto began = std::chrono::steady_clock::now();
    util::write_file_atomic(a.path() / "zelvador.db-wal", log, util::kPrivateFileMode).value();
    start(a.path()).reset();
    const auto whole = std::chrono::steady_clock::now() - began;
    for (int trial = 0; trial < 30; ++trial) {
      SCOPED_TRACE(trial);
      util::write_file_atomic(a.path() / "zelvador.db-wal", log, util::kPrivateFileMode).value();
      const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(whole) *
                        std::uniform_real_distribution<double>(0.0, 1.2)(random);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        try {
          start(a.path()).reset();
        } catch (...) {
        }
        ::_exit(0);
      }
      std::this_thread::sleep_for(wait);
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      start(a.path()).reset();
      EXPECT_EQ(memories_in(a.path()), wanted);
    }
  }
}


// Sessions killed at random moments while another program folds the log
// in again and again, so that the log begins anew under many commits: no
// start calls the store's own newest log another's, and every memory whose
// save was answered is there.
TEST(FoundLog, ASessionKilledWhileItsLogBeginsAnewKeepsWhatWasAnsweredAndNamesItsLogAsItsOwn) {
  test::TempDir dir;
  const fs::path a = dir.path() / "app", answered = dir.path() / "answered";
  start(a).reset();
  std::fflush(nullptr);
  // The other program: folding the log in, over and over.
  const pid_t folder = ::fork();
  if (folder == 0) {
    const std::string loop = fmt::format("while :; do sqlite3 '{}' 'PRAGMA wal_checkpoint(PASSIVE);' >/dev/null 2>&1; done",
                                         (a / "zelvador.db").string());
    ::execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(folder, 0);
  struct EndFolding {
    pid_t pid;
    ~EndFolding() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } end_folding{folder};
  std::mt19937 random(20270104);
  std::chrono::microseconds uncut{0};
  int killed = 0;
  constexpr int kTrials = 40, kSaves = 12;
  for (int trial = -1; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    const auto began = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        auto s = start(a, Store::Opener::Writer);
        // The measured run saves kSaves; the others go on until their kill.
        for (int i = 0; i < (trial < 0 ? kSaves : 100 * kSaves); ++i) {
          const std::string title = fmt::format("t{} m{}", trial, i);
          remember(*s, title);
          // Said only once the save was answered.
          std::ofstream(answered, std::ios::app) << title << "\n" << std::flush;
        }
      } catch (...) {
        std::_Exit(3);
      }
      std::_Exit(0);
    }
    ASSERT_GT(child, 0);
    const auto cut = trial < 0 ? std::chrono::microseconds(std::chrono::minutes(2))
                               : std::chrono::microseconds(std::uniform_int_distribution<long>(
                                     0, std::max<long>(uncut.count(), 1))(random));
    int status = 0;
    bool ended = false;
    while (!(ended = ::waitpid(child, &status, WNOHANG) == child) && std::chrono::steady_clock::now() - began < cut)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (trial < 0) {
      ASSERT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
      uncut = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    }
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ++killed;
    }
    const auto before = events_of(a).size();
    start(a).reset();
    const std::string said = events_of(a).substr(before);
    EXPECT_EQ(said.find("another store's"), std::string::npos) << said;
    // Read beside the other program, which may hold the log's index a moment.
    std::set<std::string> kept;
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open_v2((a / "zelvador.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
      sqlite3_busy_timeout(db, 10000);
      sqlite3_stmt* rows = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT json_extract(data, '$.title') FROM memories", -1, &rows, nullptr),
                SQLITE_OK)
          << sqlite3_errmsg(db);
      while (sqlite3_step(rows) == SQLITE_ROW) kept.insert(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)));
      sqlite3_finalize(rows);
      sqlite3_close(db);
    }
    std::istringstream lines(util::read_file(answered).value_or(""));
    for (std::string title; std::getline(lines, title);) EXPECT_TRUE(kept.contains(title)) << title << "\n" << said;
  }
  EXPECT_EQ(killed, kTrials);
}
}  // namespace
}  // namespace zelvador
