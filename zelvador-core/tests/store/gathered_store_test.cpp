// The store's log written in gathered runs: another connection sees each
// commit the moment it is answered, a process killed at any moment leaves
// every commit it answered and none in part, and a disk that fills during a
// gathered write fails the commit it was for, named as a full disk.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "store/raw_db.hpp"
#include "store/statement.hpp"
#include "store/store.hpp"
#include "support/run_command.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;

// Rows of about a finding's size, with a random key indexed beside them, so
// that a large commit overflows the engine's cache and touches again pages
// it already wrote to the log.
constexpr int kRowBytes = 1300;

Result<void> make_rows_table(Store& store) {
  return store.locked([](store::Db& db) {
    return store::execute_batch(db,
                                "CREATE TABLE gathered_rows (n INTEGER PRIMARY KEY, commit_no "
                                "INTEGER NOT NULL, "
                                "k TEXT NOT NULL, data TEXT NOT NULL);"
                                "CREATE INDEX gathered_rows_k ON gathered_rows(k)");
  });
}

// Commits `rows` rows tagged `commit` in one transaction of the store's own
// connection.
Result<void> commit_rows(Store& store, std::int64_t commit, int rows, std::mt19937_64& random) {
  return store.locked([&](store::Db& db) {
    return store::transaction(db, [&]() -> Result<void> {
      for (int r = 0; r < rows; ++r) {
        const std::string key = fmt::format("{:016x}", random());
        const std::string data(kRowBytes, static_cast<char>('a' + (commit + r) % 26));
        if (auto in = store::execute(db,
                                     "INSERT INTO gathered_rows (commit_no, k, data) VALUES (?1, "
                                     "?2, ?3)",
                                     {commit, std::string_view(key), std::string_view(data)});
            !in)
          return in;
      }
      return {};
    });
  });
}

Result<void> set_syncing(Store& store, const char* mode) {
  return store.locked([&](store::Db& db) { return store::execute(db, fmt::format("PRAGMA synchronous={}", mode)); });
}

std::unique_ptr<Store> open_store(const fs::path& path) {
  auto opened = Store::open(path);
  if (!opened) throw std::runtime_error(opened.error().debug());
  return std::move(*opened);
}

// What the sqlite3 program, another process, reads of the store.
std::string read_by_sqlite3(const fs::path& path) {
  return test::run_command(
      fmt::format("sqlite3 -readonly '{}' 'PRAGMA integrity_check; SELECT "
                  "count(*), sum(length(data)) FROM gathered_rows'",
                  path.string()));
}

// Each commit, small or overflowing the cache and folded into the file, as
// the store syncs and with the log's syncing left to the system: a
// connection beside the store's, and the sqlite3 program, see it the
// moment it is answered; one reading all along sees the file it began
// with, and the pages the checkpoints left it.
TEST(GatheredStore, EachCommitIsSeenByAnotherConnectionTheMomentItIsAnswered) {
  const int kCommits[] = {1, 40, 3000, 1, 700, 2500, 1, 40};
  for (const char* syncing : {"FULL", "NORMAL"}) {
    SCOPED_TRACE(syncing);
    test::TempDir dir;
    const fs::path path = dir.path() / "zelvador.db";
    auto store = open_store(path);
    ASSERT_TRUE(make_rows_table(*store));
    ASSERT_TRUE(set_syncing(*store, syncing));
    test::RawDb beside(path);
    test::RawDb holding(path);
    std::mt19937_64 random(7);
    long long rows = 0, held = -1;
    for (int c = 0; c < static_cast<int>(std::size(kCommits)); ++c) {
      SCOPED_TRACE(c);
      // A reading held over the middle commits keeps their checkpoints short of
      // the log's end.
      if (c == 2) {
        holding.exec("BEGIN");
        held = holding.number("SELECT count(*) FROM gathered_rows");
      }
      ASSERT_TRUE(commit_rows(*store, c, kCommits[c], random));
      rows += kCommits[c];
      EXPECT_EQ(beside.number("SELECT count(*) FROM gathered_rows"), rows);
      EXPECT_EQ(beside.number(fmt::format("SELECT count(*) FROM gathered_rows WHERE commit_no = {}", c)), kCommits[c]);
      if (c == 5) {
        EXPECT_EQ(holding.number("SELECT count(*) FROM gathered_rows"), held);
        holding.exec("COMMIT");
      }
      if (kCommits[c] > 1000) {
        EXPECT_EQ(beside.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        EXPECT_EQ(read_by_sqlite3(path), fmt::format("ok\n{}|{}\n", rows, rows * kRowBytes));
      }
    }
    EXPECT_EQ(read_by_sqlite3(path), fmt::format("ok\n{}|{}\n", rows, rows * kRowBytes));
  }
}

// How many rows commit `c` of a killed writer holds: small, cache-sized and
// overflowing commits, mixed.
int rows_of(std::int64_t c) {
  constexpr int kSizes[] = {1, 60, 2200, 5, 400, 1, 1500};
  return kSizes[c % std::size(kSizes)];
}

// A writer committing in a loop, killed at a random moment of its writes:
// the store holds every commit it answered, passes its check, and holds the
// commit it was writing whole or not at all.
TEST(GatheredStore, AWriterKilledAtAnyMomentLeavesEveryCommitItAnsweredAndNoneInPart) {
  std::mt19937 pick(20270102);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    test::TempDir dir;
    const fs::path path = dir.path() / "zelvador.db";
    {
      auto store = open_store(path);
      ASSERT_TRUE(make_rows_table(*store));
    }
    int answered[2];
    ASSERT_EQ(::pipe(answered), 0);
    std::fflush(nullptr);
    const pid_t writer = ::fork();
    if (writer == 0) {
      ::close(answered[0]);
      auto store = Store::open(path, Store::Opener::Writer);
      if (!store) std::_Exit(3);
      std::mt19937_64 random(static_cast<std::uint64_t>(round));
      for (std::int64_t c = 0;; ++c) {
        if (!commit_rows(**store, c, rows_of(c), random)) std::_Exit(4);
        if (::write(answered[1], &c, sizeof c) != sizeof c) std::_Exit(5);
      }
    }
    ::close(answered[1]);
    // Killed after a random number of answers, while it goes on writing.
    const int before_kill = std::uniform_int_distribution<int>(1, 12)(pick);
    std::int64_t last = -1;
    for (int seen = 0; seen < before_kill && ::read(answered[0], &last, sizeof last) == sizeof last; ++seen) {
    }
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped before its kill: " << WEXITSTATUS(status);
    for (std::int64_t more; ::read(answered[0], &more, sizeof more) == sizeof more;) last = more;
    ::close(answered[0]);
    ASSERT_GE(last, 0);

    test::RawDb after(path);
    EXPECT_EQ(after.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    for (std::int64_t c = 0; c <= last + 1; ++c) {
      const long long held = after.number(fmt::format("SELECT count(*) FROM gathered_rows WHERE commit_no = {}", c));
      if (c <= last)
        EXPECT_EQ(held, rows_of(c)) << "answered commit " << c << " of " << last;
      else
        EXPECT_TRUE(held == 0 || held == rows_of(c)) << "the commit cut short holds " << held;
    }
    EXPECT_EQ(after.number(fmt::format("SELECT count(*) FROM gathered_rows WHERE commit_no > {}", last + 1)), 0);
  }
}

// A commit whose gathered frames meet a full disk fails, named as a full
// disk, whether or not the log is synced at each commit and whether its
// frames fill one run or several; nothing of it is kept, what was answered
// before stays, and with room made the store writes again.
TEST(GatheredStore, ADiskFullDuringAGatheredWriteFailsTheCommitNamedAsAFullDisk) {
  for (const char* syncing : {"FULL", "NORMAL"}) {
    for (const int rows : {20, 300}) {
      SCOPED_TRACE(fmt::format("{}, {} rows", syncing, rows));
      test::SmallDisk disk("size=6m");
      if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
      const fs::path app = disk.dir.path() / "app";
      fs::create_directories(app);
      const fs::path path = app / "zelvador.db";
      auto store = open_store(path);
      ASSERT_TRUE(make_rows_table(*store));
      ASSERT_TRUE(set_syncing(*store, syncing));
      std::mt19937_64 random(3);
      ASSERT_TRUE(commit_rows(*store, 0, 20, random));
      const fs::path filler = test::take_every_free_byte(disk.dir.path());
      auto full = commit_rows(*store, 1, rows, random);
      fs::remove(filler);
      ASSERT_FALSE(full) << "a commit whose frames had no room was answered as done";
      EXPECT_TRUE(full.error().message().ends_with("the disk that holds the data folder " + app.string() +
                                                   " is full: free some space on it and try again"))
          << full.error().message();
      ASSERT_TRUE(commit_rows(*store, 2, rows, random));
      test::RawDb beside(path);
      EXPECT_EQ(beside.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
      EXPECT_EQ(beside.column("SELECT commit_no || ':' || count(*) FROM "
                              "gathered_rows GROUP BY commit_no"),
                (std::vector<std::string>{"0:20", fmt::format("2:{}", rows)}));
    }
  }
}

}  // namespace
}  // namespace zelvador
