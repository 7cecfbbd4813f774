#include <fcntl.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <tuple>

#include <nlohmann/json.hpp>

#include "memory/memory.hpp"
#include "projects/backup_checks.hpp"
#include "projects/projects.hpp"
#include "store/raw_db.hpp"
#include "store/store.hpp"
#include "support/service_fixture.hpp"
#include "support/small_disk.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using projects::mark_delete_all_data;
using test::ServiceTest;

// The folder's entries, but for the digests kept beside the copies, which
// expect_digests_beside looks at.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() != ".sha256") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every kept copy has its digest beside it, and every digest its copy.
void expect_digests_beside(const fs::path& backups) {
  for (const auto& e : fs::directory_iterator(backups)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("zelvador-") && name.ends_with(".db") && name != "zelvador-manual.db") {
      EXPECT_TRUE(fs::exists(e.path().string() + ".sha256")) << name << " has no digest beside it";
    }
    if (e.path().extension() == ".sha256") {
      EXPECT_TRUE(fs::exists(e.path().parent_path() / e.path().stem())) << name << " has no copy beside it";
    }
  }
}

// A database file, as a copy of an earlier day would be: ten pages or so
// unless more rows of a kilobyte are asked for.
void make_database(const fs::path& path, int rows = 30) {
  test::RawDb db(path);
  db.exec(fmt::format("CREATE TABLE t (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                      "INSERT INTO t SELECT randomblob(1000) FROM n",
                      rows));
}

// What the process has read so far through read() and its kin, in bytes,
// its ended threads' too.
std::uint64_t bytes_the_process_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  ADD_FAILURE() << "/proc/self/io gives no rchar";
  return 0;
}

// What a file's metadata says of it: size, modification time to the
// nanosecond, inode.
std::tuple<off_t, long long, ino_t> stamp_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return {st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec, st.st_ino};
}

// Writes `bytes` at `offset` (from the end when negative) into the file as
// it is, then puts its times back: bit rot, or another program's torn write
// followed by a tool that restores the time.
void change_in_place(const fs::path& path, off_t offset, const std::string& bytes) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const off_t at = offset < 0 ? st.st_size + offset : offset;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(ServiceTest, BackupOncePerUtcDayKeepingTheNewestSeven) {
  const fs::path backups = data.app() / "backups";
  fs::create_directories(backups);
  for (int day = 1; day <= 8; ++day) make_database(backups / fmt::format("zelvador-2025-05-{:02}.db", day));
  make_database(backups / "zelvador-manual.db");
  // A copy that cannot be restored takes no place among the kept seven, and
  // stays under a name that says it is broken.
  std::ofstream(backups / "zelvador-2025-05-09.db") << "half";
  std::ofstream(backups / "notes.txt") << "not a backup";

  auto made = service->projects().backup_database();
  ASSERT_TRUE(made);
  ASSERT_TRUE(*made);
  EXPECT_EQ(**made, backups / "zelvador-2025-06-01.db");
  EXPECT_EQ(names_in(backups),
            (std::vector<std::string>{"checked.json", "notes.txt", "zelvador-2025-05-04.db", "zelvador-2025-05-05.db", "zelvador-2025-05-06.db",
                                      "zelvador-2025-05-07.db", "zelvador-2025-05-08.db", "zelvador-2025-05-09.db.broken",
                                      "zelvador-2025-06-01.db", "zelvador-manual.db"}));
  {
    test::RawDb copy(**made);
    EXPECT_EQ(copy.number("PRAGMA user_version"), 11);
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
  EXPECT_FALSE(fs::exists(backups / "zelvador-2025-05-04.db"));
  expect_digests_beside(backups);
}

// What a start killed while it wrote today's copy left: an empty file, one
// cut short with its journal beside it, or our temporary copy. The next
// start makes today's copy again, whole, sets the broken one aside and
// sweeps only our own names.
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
    EXPECT_EQ(copy.number("PRAGMA user_version"), 11);
    // What was under today's name stays under its broken name, with its journal.
    std::vector<std::string> expected = {"checked.json", "zelvador-2025-06-01.db", "zelvador-notes.tmp"};
    if (name != "only our temporary copy") expected.push_back("zelvador-2025-06-01.db.broken");
    if (name.find("journal") != std::string::npos) expected.push_back("zelvador-2025-06-01.db.broken-journal");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(backups), expected);
    EXPECT_EQ(*service->projects().backup_database(), std::nullopt) << "a whole copy is kept";
  }
}

// A kept copy changed in place with its size, time and inode kept, 8 kB
// overwritten or its tail zeroed: a start whose turn it is to read it again
// (within a week of starts) finds it broken by its bytes. It takes no place
// among the seven, so no whole copy goes for it, and a broken copy of today
// is made again.
TEST_F(ServiceTest, ACopyChangedInPlaceIsFoundBrokenByItsBytes) {
  const fs::path backups = data.app() / "backups";
  const auto copy = [&](const std::string& day) { return backups / ("zelvador-2025-" + day + ".db"); };
  const std::vector<std::string> earlier = {"05-26", "05-27", "05-28", "05-29", "05-30", "05-31"};
  struct Case {
    const char* name;
    std::string day;
    off_t offset;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"8 kB of an earlier copy overwritten", "05-28", 8192, std::string(8192, '\x5a')},
      {"an earlier copy's tail zeroed", "05-28", -4096, std::string(4096, '\0')},
      {"8 kB of today's copy overwritten", "06-01", 8192, std::string(8192, '\x5a')},
      {"today's copy's tail zeroed", "06-01", -4096, std::string(4096, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.set(test::FixedClock::default_start());
    fs::remove_all(backups);
    fs::create_directories(backups);
    for (const auto& day : earlier) make_database(copy(day));
    ASSERT_TRUE(service->projects().backup_database());  // seven whole copies, recorded
    const auto before = stamp_of(copy(c.day));
    change_in_place(copy(c.day), c.offset, c.bytes);
    ASSERT_EQ(stamp_of(copy(c.day)), before);

    // The starts of the next week, until one reads it again.
    auto next = service->projects().backup_database();
    for (int start = 2; start <= 7 && next && !fs::exists(copy(c.day) += ".broken"); ++start) {
      EXPECT_EQ(*next, std::nullopt) << "start " << start - 1 << " made a copy";
      next = service->projects().backup_database();
    }
    ASSERT_TRUE(next) << next.error().debug();
    std::vector<std::string> expected = {"checked.json", "zelvador-2025-" + c.day + ".db.broken"};
    for (const auto& day : earlier) expected.push_back("zelvador-2025-" + day + ".db");
    expected.push_back("zelvador-2025-06-01.db");
    if (c.day != "06-01") std::erase(expected, "zelvador-2025-" + c.day + ".db");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(backups), expected);
    if (c.day == "06-01") {
      EXPECT_EQ(*next, std::optional<fs::path>(copy("06-01"))) << "today's copy is made again";
      EXPECT_TRUE(Store::check_copy(copy("06-01")));
      continue;
    }
    EXPECT_EQ(*next, std::nullopt);
    // The next day's copy makes seven whole ones with the six left: none goes.
    clock.advance(std::chrono::hours(24));
    ASSERT_TRUE(service->projects().backup_database());
    EXPECT_TRUE(fs::exists(copy("05-26"))) << "a whole copy was pruned for the broken one";
    EXPECT_TRUE(fs::exists(copy(c.day) += ".broken"));
  }
}

// Flips one bit where the engine's integrity check does not see it (inside a
// row, or in a page nothing uses), keeping the file's times: only a digest
// tells the copy changed.
void flip_a_bit_the_check_misses(const fs::path& path) {
  const auto size = static_cast<off_t>(fs::file_size(path));
  for (off_t at = size - 100; at > 0; at -= 4096) {
    std::string byte(1, '\0');
    {
      std::ifstream in(path, std::ios::binary);
      in.seekg(at);
      in.read(byte.data(), 1);
    }
    change_in_place(path, at, std::string(1, static_cast<char>(byte[0] ^ 0x10)));
    if (Store::check_copy(path)) return;
    change_in_place(path, at, byte);
  }
  FAIL() << "no byte of " << path << " can change unseen by the integrity check";
}

// Moves the file's modification time on, as a copy tool or sync client does.
void touch(const fs::path& path) {
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(90));
}

// The digest taken when a copy was made is its truth: a recorded copy whose
// bytes no longer match it is set aside at the next start, whatever its
// size, time or inode say and whether the folder's record survived, and the
// event log says so. A copy of another day's bytes is not that day's copy.
TEST_F(ServiceTest, ACopyWhoseBytesLeftItsDigestIsSetAsideWhateverItsStamp) {
  const fs::path backups = data.app() / "backups";
  const auto copy = [&](const std::string& day) { return backups / ("zelvador-2025-" + day + ".db"); };
  const fs::path record = backups / "checked.json";
  const std::vector<std::string> earlier = {"05-26", "05-27", "05-28", "05-29", "05-30", "05-31"};
  // Another day's whole copy put in place of the copy at `to`.
  const auto copied_over = [&](const fs::path& to, bool with_digest) {
    fs::copy_file(copy("05-27"), backups / "in-the-way", fs::copy_options::overwrite_existing);
    fs::rename(backups / "in-the-way", to);
    if (with_digest) fs::copy_file(copy("05-27") += ".sha256", to.string() + ".sha256", fs::copy_options::overwrite_existing);
  };
  struct Case {
    const char* name;
    std::string day;
    std::function<void(const fs::path&)> arrange;
  };
  const std::vector<Case> cases = {
      {"one bit flipped, then its time changed", "05-28",
       [&](const fs::path& p) {
         flip_a_bit_the_check_misses(p);
         touch(p);
       }},
      {"today's copy: one bit flipped, then its time changed", "06-01",
       [&](const fs::path& p) {
         flip_a_bit_the_check_misses(p);
         touch(p);
       }},
      {"one bit flipped, the record removed", "05-28",
       [&](const fs::path& p) {
         flip_a_bit_the_check_misses(p);
         fs::remove(record);
       }},
      {"one bit flipped and its time changed, the record garbled", "05-30",
       [&](const fs::path& p) {
         flip_a_bit_the_check_misses(p);
         touch(p);
         std::ofstream(record, std::ios::trunc) << R"({"copies":{"zelvad)";
       }},
      {"another day's whole copy renamed over it", "05-30", [&](const fs::path& p) { copied_over(p, false); }},
      {"another day's copy and its digest over it, the record removed", "05-30",
       [&](const fs::path& p) {
         copied_over(p, true);
         fs::remove(record);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.set(test::FixedClock::default_start());
    fs::remove_all(backups);
    fs::create_directories(backups);
    for (const auto& day : earlier) make_database(copy(day));
    ASSERT_TRUE(service->projects().backup_database());  // seven whole copies, recorded
    c.arrange(copy(c.day));
    ASSERT_TRUE(Store::check_copy(copy(c.day))) << "the engine's check cannot tell";

    auto next = service->projects().backup_database();
    ASSERT_TRUE(next) << next.error().debug();
    EXPECT_TRUE(fs::exists(copy(c.day) += ".broken"));
    const auto lines = event_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::string(test::kFixedNow) + " set aside the backup zelvador-2025-" + c.day +
                            ".db: its bytes no longer match the digest recorded when it was made"),
              lines.end());
    for (const auto& day : earlier) EXPECT_TRUE(day == c.day || fs::exists(copy(day))) << day << " is whole";
    if (c.day == "06-01") {
      EXPECT_EQ(*next, std::optional<fs::path>(copy("06-01"))) << "today's copy is made again";
      EXPECT_TRUE(Store::check_copy(copy("06-01")));
    } else {
      EXPECT_FALSE(fs::exists(copy(c.day)));
    }
    expect_digests_beside(backups);
    // Kept aside, it is not vouched for again.
    ASSERT_TRUE(service->projects().backup_database());
    EXPECT_EQ(fs::exists(copy(c.day)), c.day == "06-01");
  }
}

// A digest file that parts from a copy whose bytes still match the digest
// the record took when it was made is what changed: the start writes it
// again and says so, and the copy keeps its place, the oldest one too.
// Without the record the digest file is all there is, and a copy that
// parts from it is set aside.
TEST_F(ServiceTest, ADigestFileThatPartsFromItsRecordedCopyIsWrittenAgain) {
  const fs::path backups = data.app() / "backups";
  const auto copy = [&](const std::string& day) { return backups / ("zelvador-2025-" + day + ".db"); };
  const auto digest = [&](const std::string& day) { return copy(day).string() + ".sha256"; };
  const auto one_digit_changed = [&](const std::string& day) {
    std::string text = read(digest(day));
    text[10] = text[10] == '0' ? '1' : '0';
    std::ofstream(digest(day), std::ios::trunc) << text;
  };
  struct Case {
    const char* name;
    std::vector<std::string> days;
    std::function<void()> damage;
    bool record_kept;
  };
  const std::vector<Case> cases = {
      {"one hex digit changed", {"05-28"}, [&] { one_digit_changed("05-28"); }, true},
      {"one hex digit changed, the oldest copy's", {"05-26"}, [&] { one_digit_changed("05-26"); }, true},
      {"two copies' digest files swapped",
       {"05-27", "05-29"},
       [&] {
         fs::rename(digest("05-27"), backups / "in-the-way");
         fs::rename(digest("05-29"), digest("05-27"));
         fs::rename(backups / "in-the-way", digest("05-29"));
       },
       true},
      {"one hex digit changed, the record removed", {"05-28"}, [&] { one_digit_changed("05-28"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(backups);
    fs::remove(data.app() / "events.log");
    fs::create_directories(backups);
    for (const auto* day : {"05-26", "05-27", "05-28", "05-29", "05-30", "05-31"}) make_database(copy(day));
    ASSERT_TRUE(service->projects().backup_database());  // seven whole copies, recorded
    std::map<std::string, std::string> made;
    for (const auto& day : c.days) made[day] = read(digest(day));
    c.damage();
    if (!c.record_kept) fs::remove(backups / "checked.json");

    ASSERT_TRUE(service->projects().backup_database());
    const auto lines = event_lines();
    for (const auto& day : c.days) {
      const std::string name = "zelvador-2025-" + day + ".db";
      const auto said = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), std::string(test::kFixedNow) + " " + line) != lines.end();
      };
      if (!c.record_kept) {
        EXPECT_TRUE(fs::exists(copy(day) += ".broken"));
        EXPECT_TRUE(said("set aside the backup " + name + ": " + std::string(projects::kDigestMismatch)));
        continue;
      }
      EXPECT_TRUE(fs::exists(copy(day))) << name;
      EXPECT_FALSE(fs::exists(copy(day) += ".broken")) << name;
      EXPECT_EQ(read(digest(day)), made[day]) << name;
      EXPECT_TRUE(said("wrote again the digest file of the backup " + name +
                       ": it no longer matched the copy's bytes and the digest recorded when the copy was made"))
          << name;
    }
    if (c.record_kept) {
      for (const auto& line : lines) EXPECT_EQ(line.find("set aside"), std::string::npos) << line;
      expect_digests_beside(backups);
    }
  }
}

// With one start a day, each start reads again a copy it keeps: a copy
// changed in place with its stamp kept is found by its bytes before the
// start whose prune would remove it, one two days old by the fourth start.
TEST_F(ServiceTest, WithOneStartADayACopyChangedInPlaceIsFoundBeforeItsPrune) {
  const fs::path backups = data.app() / "backups";
  const auto copy = [&](const std::string& day) { return backups / ("zelvador-2025-" + day + ".db"); };
  struct Case {
    std::string day;
    int pruned_at;  // the start whose prune would remove it
  };
  for (const Case& c : {Case{"05-27", 2}, Case{"05-30", 5}, Case{"06-01", 7}}) {
    SCOPED_TRACE(c.day);
    clock.set(test::FixedClock::default_start());
    fs::remove_all(backups);
    fs::create_directories(backups);
    for (const auto* day : {"05-26", "05-27", "05-28", "05-29", "05-30", "05-31"}) make_database(copy(day));
    ASSERT_TRUE(service->projects().backup_database());  // 06-01: seven whole copies, recorded
    flip_a_bit_the_check_misses(copy(c.day));
    int found = 0;
    for (int start = 1; start <= 7 && !found; ++start) {
      clock.advance(std::chrono::hours(24));
      ASSERT_TRUE(service->projects().backup_database());
      if (fs::exists(copy(c.day) += ".broken")) found = start;
      else EXPECT_TRUE(fs::exists(copy(c.day))) << "start " << start << " pruned it unread";
    }
    EXPECT_NE(found, 0) << "a week of starts did not read it again";
    EXPECT_LT(found, c.pruned_at);
  }
}

// A start reads again only the copy whose bytes were read longest ago:
// seven recorded copies cost a start one copy's bytes, a week of starts
// reads each of them once, and a copy whose stamp changed is read at that
// same start beside the one whose turn it is.
TEST_F(ServiceTest, AStartReadsAgainAboutOneCopy) {
  const fs::path backups = data.app() / "backups";
  const auto copy = [&](const std::string& day) { return backups / ("zelvador-2025-" + day + ".db"); };
  fs::create_directories(backups);
  // Copies of 2 MB, so that what else a start reads is small beside one.
  for (const auto* day : {"05-26", "05-27", "05-28", "05-29", "05-30", "05-31"}) make_database(copy(day), 2000);
  ASSERT_TRUE(service->projects().backup_database());  // seven whole copies, recorded
  std::uint64_t largest = 0, all = 0;
  for (const auto& e : fs::directory_iterator(backups))
    if (e.path().extension() == ".db") {
      largest = std::max<std::uint64_t>(largest, fs::file_size(e.path()));
      all += fs::file_size(e.path());
    }
  // What the checks read, as they count it; and what the process read
  // meanwhile, which no count of theirs can leave out.
  std::uint64_t process_read = 0;
  const auto start = [&] {
    const auto before = projects::BackupChecks::bytes_read();
    const auto process_before = bytes_the_process_read();
    EXPECT_TRUE(service->projects().backup_database());
    process_read = bytes_the_process_read() - process_before;
    return projects::BackupChecks::bytes_read() - before;
  };
  std::uint64_t week = 0;
  for (int day = 1; day <= 7; ++day) {
    const auto read = start();
    EXPECT_GT(read, 0u) << "start " << day << " read no copy again";
    EXPECT_LE(read, 2 * largest) << "start " << day;
    EXPECT_LE(process_read, 2 * largest) << "start " << day;
    week += read;
  }
  EXPECT_EQ(week, all) << "a week of starts reads each copy once";
  touch(copy("05-29"));
  EXPECT_EQ(start(), fs::file_size(copy("05-26")) + fs::file_size(copy("05-29")));
  fs::remove(backups / "checked.json");
  EXPECT_EQ(start(), all) << "with the record gone, every copy is read";
}

// What a kill between the steps of a set-aside or a prune leaves: a journal
// or a digest whose copy is gone. The start removes them; what belongs to a
// copy still there, names not ours and links stay.
TEST_F(ServiceTest, AJournalOrDigestWithNoCopyBesideItIsRemoved) {
  const fs::path backups = data.app() / "backups";
  fs::create_directories(backups);
  make_database(backups / "zelvador-2025-05-29.db");
  make_database(backups / "zelvador-2025-05-31.db");
  std::ofstream(backups / "zelvador-2025-05-30.db.broken") << "broken";
  const std::vector<std::string> orphans = {"zelvador-2025-05-20.db-journal", "zelvador-2025-05-21.db.broken-journal",
                                            "zelvador-2025-05-22.db.sha256"};
  const std::vector<std::string> kept = {"zelvador-2025-05-30.db.broken-journal", "notes.db-journal",
                                         "zelvador-manual.txt-journal", "zelvador-2025-05-23.db-journal"};
  for (const auto& name : orphans) std::ofstream(backups / name) << "left by a kill";
  for (const auto& name : kept) std::ofstream(backups / name) << "stays";
  fs::remove(backups / "zelvador-2025-05-23.db-journal");
  fs::create_symlink(data.app() / "zelvador.db", backups / "zelvador-2025-05-23.db-journal");
  ASSERT_TRUE(service->projects().backup_database());
  for (const auto& name : orphans) EXPECT_FALSE(fs::exists(fs::symlink_status(backups / name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(backups / name))) << name;
  EXPECT_TRUE(fs::exists(data.app() / "zelvador.db"));
}

// A digest file that does not read as one (empty, cut short, garbled, not a
// plain file) is no digest, and says nothing of the copy: the copy is judged
// by the record's digest, else checked in full, and a whole one keeps its
// place and gets its digest written again.
TEST_F(ServiceTest, ADigestFileThatDoesNotReadSetsNoWholeCopyAside) {
  const fs::path backups = data.app() / "backups";
  const auto copy = [&](const std::string& day) { return backups / ("zelvador-2025-" + day + ".db"); };
  const fs::path digest = copy("05-28").string() + ".sha256";
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const std::vector<Case> cases = {
      {"empty", [&] { std::ofstream(digest, std::ios::trunc); }},
      {"cut short", [&] { fs::resize_file(digest, 30); }},
      {"garbled", [&] { std::ofstream(digest, std::ios::trunc) << "\x01\x02 not a digest\n"; }},
      {"a FIFO",
       [&] {
         fs::remove(digest);
         ASSERT_EQ(::mkfifo(digest.c_str(), 0600), 0);
       }},
  };
  for (const bool record_kept : {true, false})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (record_kept ? ", the record kept" : ", the record removed"));
      clock.set(test::FixedClock::default_start());
      fs::remove_all(backups);
      fs::create_directories(backups);
      for (const auto* day : {"05-26", "05-27", "05-28", "05-29", "05-30", "05-31"}) make_database(copy(day));
      ASSERT_TRUE(service->projects().backup_database());  // seven whole copies, recorded
      c.damage();
      if (!record_kept) fs::remove(backups / "checked.json");
      // A week of starts: the copy's turn comes in it.
      for (int start = 0; start < 7; ++start) ASSERT_TRUE(service->projects().backup_database());
      EXPECT_TRUE(fs::exists(copy("05-28")));
      EXPECT_FALSE(fs::exists(copy("05-28") += ".broken"));
      EXPECT_TRUE(fs::is_regular_file(digest));
      expect_digests_beside(backups);
      for (const auto& line : event_lines()) EXPECT_EQ(line.find("set aside the backup"), std::string::npos) << line;
    }
}

// A copy that cannot be restored is kept under its broken name (with its
// journal) a week after it was set aside, also when it is older than every
// whole copy, so that what it held can still be looked at; then only until
// it is older than the oldest whole copy kept. One set aside before the
// record knew it counts its week from the start that finds it.
TEST_F(ServiceTest, ABrokenCopyIsKeptAWeekThenUntilItIsOlderThanTheOldestWholeCopy) {
  const fs::path backups = data.app() / "backups";
  fs::create_directories(backups);
  const auto copy = [&](const std::string& day) { return backups / ("zelvador-2025-" + day + ".db"); };
  for (const auto* day : {"05-26", "05-27", "05-30", "05-31"}) make_database(copy(day));
  make_database(copy("05-20"));
  fs::resize_file(copy("05-20"), fs::file_size(copy("05-20")) / 2);  // cut short
  std::ofstream(copy("05-28")) << "not a database at all";
  make_database(copy("05-29"));
  std::ofstream(copy("05-29").string() + "-journal") << "someone wrote into it";
  const fs::path set_aside_before = copy("05-10") += ".broken";
  std::ofstream(set_aside_before) << "broken";
  std::ofstream(set_aside_before.string() + "-journal") << "its journal";
  const std::vector<std::string> broken = {"zelvador-2025-05-10.db.broken", "zelvador-2025-05-10.db.broken-journal",
                                           "zelvador-2025-05-20.db.broken", "zelvador-2025-05-28.db.broken",
                                           "zelvador-2025-05-29.db.broken", "zelvador-2025-05-29.db.broken-journal"};
  const auto broken_kept = [&] {
    for (const auto& name : broken) EXPECT_TRUE(fs::exists(backups / name)) << name;
  };

  ASSERT_TRUE(service->projects().backup_database());  // 06-01: five whole copies
  broken_kept();
  for (int day = 2; day <= 7; ++day) {
    clock.advance(std::chrono::hours(24));
    ASSERT_TRUE(service->projects().backup_database());  // from the 4th, the oldest whole copy goes each day
  }
  // The 7th: the oldest whole copy is of 06-01, every broken one older.
  EXPECT_FALSE(fs::exists(copy("05-31")));
  broken_kept();
  clock.advance(std::chrono::hours(24));
  ASSERT_TRUE(service->projects().backup_database());  // the 8th: a week since they were set aside
  EXPECT_EQ(names_in(backups),
            (std::vector<std::string>{"checked.json", "zelvador-2025-06-02.db", "zelvador-2025-06-03.db",
                                      "zelvador-2025-06-04.db", "zelvador-2025-06-05.db", "zelvador-2025-06-06.db",
                                      "zelvador-2025-06-07.db", "zelvador-2025-06-08.db"}));
}

// The record an older build wrote names no digest: a copy it vouches for is
// checked in full once, then recorded with one. A record that does not read
// remembers nothing.
TEST_F(ServiceTest, ACopyAnOlderRecordVouchesForIsCheckedInFullOnce) {
  const fs::path backups = data.app() / "backups";
  fs::create_directories(backups);
  const auto copy = [&](const std::string& day) { return backups / ("zelvador-2025-" + day + ".db"); };
  for (const auto* day : {"05-29", "05-30", "05-31"}) make_database(copy(day));
  change_in_place(copy("05-30"), 4096, std::string(64, '\x7f'));
  ASSERT_FALSE(Store::check_copy(copy("05-30")));
  const auto entry = [&](const std::string& day) {
    const auto [size, modified, inode] = stamp_of(copy(day));
    return fmt::format(R"("zelvador-2025-{}.db":{{"size":{},"modifiedNs":{},"inode":{}}})", day, size, modified, inode);
  };
  const auto remembered = [&] { return read(backups / "checked.json"); };
  for (const std::string& record : {R"({"copies":{)" + entry("05-29") + "," + entry("05-30") + "}}",
                                    std::string(R"({"copies":{"zelvador-2025-05-30.db":"whole"}})")}) {
    SCOPED_TRACE(record);
    fs::remove(copy("06-01"));
    if (fs::exists(copy("05-30") += ".broken")) fs::rename(copy("05-30") += ".broken", copy("05-30"));
    std::ofstream(backups / "checked.json") << record;
    ASSERT_TRUE(service->projects().backup_database());
    EXPECT_FALSE(fs::exists(copy("05-30"))) << "the broken copy was taken as whole";
    EXPECT_TRUE(fs::exists(copy("05-30") += ".broken"));
    const auto json = nlohmann::json::parse(remembered());
    for (const auto* day : {"05-29", "05-31", "06-01"})
      EXPECT_EQ(json["copies"][fmt::format("zelvador-2025-{}.db", day)]["digest"].get<std::string>().size(), 64u)
          << day;
    EXPECT_FALSE(json["copies"].contains("zelvador-2025-05-30.db"));
  }
}

// A start that closes while it reads its copies judges none it has not
// finished reading: a copy changed in place stays as it is until the next.
TEST_F(ServiceTest, AClosingStartJudgesNoCopyItHasNotRead) {
  const fs::path backups = data.app() / "backups";
  fs::create_directories(backups);
  // The copy whose turn it is to be read again at the next start.
  const fs::path earlier = backups / "zelvador-2025-05-30.db";
  make_database(earlier);
  make_database(backups / "zelvador-2025-05-31.db");
  ASSERT_TRUE(service->projects().backup_database());
  const std::string record = read(backups / "checked.json");
  change_in_place(earlier, 4096, std::string(64, '\x7f'));
  auto closing = service->projects().backup_database([] { return true; });
  ASSERT_TRUE(closing) << closing.error().debug();
  EXPECT_EQ(*closing, std::nullopt);
  EXPECT_EQ(names_in(backups), (std::vector<std::string>{"checked.json", "zelvador-2025-05-30.db",
                                                         "zelvador-2025-05-31.db", "zelvador-2025-06-01.db"}));
  EXPECT_EQ(read(backups / "checked.json"), record) << "what was not read again stands";
  ASSERT_TRUE(service->projects().backup_database());
  // Set aside, and kept for the week that follows, older than every whole copy too.
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_TRUE(fs::exists(earlier.string() + ".broken"));
  EXPECT_EQ(event_lines().back(), std::string(test::kFixedNow) +
                                      " set aside the backup zelvador-2025-05-30.db: its bytes no longer match the "
                                      "digest recorded when it was made");
}

// A day whose copy cannot be made is said in the event log with the reason,
// and the next start tries again.
TEST_F(ServiceTest, ADayWhoseCopyCannotBeMadeIsLogged) {
  const fs::path today = data.app() / "backups" / "zelvador-2025-06-01.db";
  fs::create_directories(today / "in the way");
  const auto skipped = service->projects().backup_database();
  ASSERT_FALSE(skipped);
  const auto lines = event_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), std::string(test::kFixedNow) + " skipped the backup of 2025-06-01: " + skipped.error().message());
  fs::remove_all(today);
  EXPECT_EQ(**service->projects().backup_database(), today);
}

// Empty files made in `disk` until it has no free entry left; their paths.
std::vector<fs::path> take_every_free_entry(const fs::path& disk) {
  std::vector<fs::path> fillers;
  for (int i = 0;; ++i) {
    const fs::path filler = disk / fmt::format("filler-{}", i);
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fillers;
    ::close(fd);
    fillers.push_back(filler);
  }
}

// A data folder on a disk with no free entries left (inodes), whichever file
// of the day's copy meets it first (the copy, or its journal): the skipped
// day names the full disk as a disk without space is named.
TEST_F(ServiceTest, ADayWhoseCopyFindsNoFreeEntriesNamesTheFullDisk) {
  test::TempDir disk;
  if (::geteuid() != 0 || ::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=16m,nr_inodes=64") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk.path()};
  const fs::path app = disk.path() / "app";
  auto opened = Service::open(app, secrets, test::quiet_machine());
  ASSERT_TRUE(opened) << opened.error().debug();
  std::ofstream(app / "events.log").flush();
  fs::create_directories(app / "backups");
  const std::string full =
      "the disk that holds the data folder " + app.string() + " is full: free some space on it and try again";
  for (const int left : {0, 1, 2}) {
    SCOPED_TRACE(left);
    std::vector<fs::path> fillers = take_every_free_entry(disk.path());
    for (int i = 0; i < left && !fillers.empty(); ++i) {
      fs::remove(fillers.back());
      fillers.pop_back();
    }
    const auto skipped = (*opened)->projects().backup_database();
    for (const auto& filler : fillers) fs::remove(filler);
    ASSERT_FALSE(skipped);
    EXPECT_TRUE(skipped.error().message().ends_with(full)) << skipped.error().message();
    const std::string log = read(app / "events.log");
    EXPECT_TRUE(log.ends_with(" skipped the backup of 2025-06-01: " + skipped.error().message() + "\n")) << log;
  }
  EXPECT_TRUE((*opened)->projects().backup_database()) << "with entries freed, the copy is made";
}

// A data folder on a disk with no free entries left and no event log yet:
// the day whose copy is skipped cannot be said when it happens, so it is
// kept and said as it was, with its time, once the log can be written.
TEST_F(ServiceTest, ADaySkippedForWantOfFreeEntriesIsSaidOnceTheLogCanBeWritten) {
  test::TempDir disk;
  if (::geteuid() != 0 || ::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=16m,nr_inodes=64") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk.path()};
  const fs::path app = disk.path() / "app";
  auto opened = Service::open(app, secrets, test::quiet_machine());
  ASSERT_TRUE(opened) << opened.error().debug();
  fs::remove(app / "events.log");
  const std::vector<fs::path> fillers = take_every_free_entry(disk.path());
  const auto skipped = (*opened)->projects().backup_database();
  ASSERT_FALSE(skipped);
  EXPECT_FALSE(fs::exists(app / "events.log")) << "no entry was free for the log";
  const std::string said = std::string(test::kFixedNow) + " skipped the backup of 2025-06-01: " + skipped.error().message();
  for (const auto& filler : fillers) fs::remove(filler);
  clock.advance(std::chrono::hours(1));
  EXPECT_TRUE((*opened)->projects().backup_database()) << "with entries freed, the copy is made";
  const std::string log = read(app / "events.log");
  EXPECT_TRUE(log.starts_with(said + "\n")) << log;
  EXPECT_EQ(log.find("skipped", said.size()), std::string::npos) << "said once";
}

// Copies of another store among the kept ones (brought in from another
// data folder) push out none of the newest seven of the store open: one
// that holds projects or memories stays until the user removes it, and one
// that holds neither goes as any old copy does.
TEST_F(ServiceTest, CopiesOfAnotherStorePushOutNoneOfTheNewestSevenOfTheStoreOpen) {
  create("Castle", projects.path() / "castle");
  const fs::path backups = data.app() / "backups";
  const auto copies = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(backups))
      if (projects::is_backup_file(e.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto days = [&](int n) {
    for (int day = 0; day < n; ++day) {
      ASSERT_TRUE(service->projects().backup_database());
      clock.advance(std::chrono::hours(24));
    }
  };
  days(7);
  // Another store's copies, of the days to come, as its own folder kept them.
  const auto theirs = [&](bool with_project, std::initializer_list<const char*> names) {
    test::TempDir other;
    {
      auto opened = Service::open(other.path(), secrets, test::quiet_machine());
      ASSERT_TRUE(opened);
      if (with_project) {
        ASSERT_TRUE((*opened)->projects().create({"Theirs", (other.path() / "theirs").string(), EngineKind::RobloxStudio,
                                                  TargetPlatform::Pc}));
      }
    }
    for (const char* name : names) {
      fs::copy_file(other.path() / "zelvador.db", backups / name);
      fs::permissions(backups / name, fs::perms::owner_read | fs::perms::owner_write);
    }
  };
  theirs(true, {"zelvador-2025-06-08.db", "zelvador-2025-06-09.db"});
  theirs(false, {"zelvador-2025-06-10.db", "zelvador-2025-06-11.db"});
  const auto before = copies();
  clock.advance(std::chrono::hours(24 * 4));
  days(1);
  const auto after = copies();
  EXPECT_EQ(after, (std::vector<std::string>{"zelvador-2025-06-02.db", "zelvador-2025-06-03.db", "zelvador-2025-06-04.db",
                                             "zelvador-2025-06-05.db", "zelvador-2025-06-06.db", "zelvador-2025-06-07.db",
                                             "zelvador-2025-06-08.db", "zelvador-2025-06-09.db", "zelvador-2025-06-10.db",
                                             "zelvador-2025-06-11.db", "zelvador-2025-06-12.db"}));
  // A week on, the empty store's copies are no longer among the newest seven.
  days(7);
  const auto week = copies();
  EXPECT_EQ(std::count(week.begin(), week.end(), "zelvador-2025-06-10.db"), 0);
  EXPECT_EQ(std::count(week.begin(), week.end(), "zelvador-2025-06-08.db"), 1);
  EXPECT_EQ(week.size(), 7u + 2u);
}

// A store replaced while Quorvane runs (a sync client's rename in place):
// the file at the store's path is not the one Quorvane opened, so no day's
// copy is made of it, and the day says why; no kept copy goes.
TEST_F(ServiceTest, NoDaysCopyIsMadeOfAFilePutInPlaceOfTheStoreWhileItRuns) {
  create("Castle", projects.path() / "castle");
  ASSERT_TRUE(service->projects().backup_database());
  test::TempDir other;
  { ASSERT_TRUE(Service::open(other.path(), secrets, test::quiet_machine())); }
  fs::copy_file(other.path() / "zelvador.db", data.app() / "zelvador.db.new");
  fs::rename(data.app() / "zelvador.db.new", data.app() / "zelvador.db");
  clock.advance(std::chrono::hours(24));
  const auto skipped = service->projects().backup_database();
  ASSERT_FALSE(skipped);
  const fs::path store = data.app() / "zelvador.db";
  EXPECT_EQ(skipped.error().message(),
            "database error: " + store.string() +
                " is no longer the file Quorvane opened as its store (another was put in its place while Quorvane "
                "ran), so no copy is made of it; start Quorvane again to be told what it found there");
  EXPECT_FALSE(fs::exists(data.app() / "backups" / "zelvador-2025-06-02.db"));
  EXPECT_TRUE(fs::exists(data.app() / "backups" / "zelvador-2025-06-01.db"));
  EXPECT_TRUE(event_lines().back().ends_with(" skipped the backup of 2025-06-02: " + skipped.error().message()));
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

// ---- a full disk, named as one ------------------------------------------------

// The start's copy of the store and a found log before it plays it, a
// first run, and a memory export whose record goes in the data folder: on
// a disk without a free byte or a free entry, each says the disk is full.
TEST(FullDisk, IsNamedAtTheCopyBeforeAReplayAFirstRunAndAnExport) {
  const auto secrets = std::make_shared<platform::MemorySecretStore>();
  const auto full = [](const fs::path& folder) {
    return "the disk that holds the data folder " + folder.string() + " is full: free some space on it and try again";
  };
  struct Fill {
    const char* name;
    std::function<std::vector<fs::path>(const fs::path&)> take;
  };
  const std::vector<Fill> fills = {
      {"no free byte", [](const fs::path& d) { return std::vector<fs::path>{test::take_every_free_byte(d)}; }},
      {"no free entry", [](const fs::path& d) { return take_every_free_entry(d); }},
  };
  for (const auto& fill : fills) {
    SCOPED_TRACE(fill.name);
    {
      SCOPED_TRACE("the copy of the store and its log before the log is played");
      test::SmallDisk disk("size=8m,nr_inodes=256");
      if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
      const fs::path app = disk.path() / "app";
      ASSERT_TRUE(Service::open(app, secrets, test::quiet_machine()));
      std::fflush(nullptr);
      const pid_t child = ::fork();
      if (child == 0) {
        auto s = Service::open(app, secrets, test::quiet_machine());
        if (!s || !(*s)->store().put_setting("left.by.a.kill", "1")) std::_Exit(3);
        ::raise(SIGKILL);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the run failed before its kill";
      ASSERT_TRUE(fs::exists(app / "zelvador.db-wal"));
      const auto fillers = fill.take(disk.path());
      auto start = Service::open(app, secrets, test::quiet_machine());
      for (const auto& f : fillers) fs::remove(f);
      ASSERT_FALSE(start);
      EXPECT_TRUE(start.error().message().ends_with(full(app))) << start.error().message();
      auto again = Service::open(app, secrets, test::quiet_machine());
      ASSERT_TRUE(again) << "with room made, the log is played: " << again.error().message();
      EXPECT_EQ(*(*again)->store().get_setting("left.by.a.kill"), std::optional<std::string>("1"));
    }
    for (const bool folder_made : {false, true}) {
      SCOPED_TRACE(folder_made ? "a first run in a data folder made already" : "a first run");
      test::SmallDisk disk("size=8m,nr_inodes=64");
      if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
      const fs::path app = disk.path() / "app";
      if (folder_made) fs::create_directories(app);
      const auto fillers = fill.take(disk.path());
      auto start = Service::open(app, secrets, test::quiet_machine());
      for (const auto& f : fillers) fs::remove(f);
      // A folder of no entry needs no free byte: only the entries are asked of a first run.
      if (std::string_view(fill.name) == "no free byte" && !folder_made && start) continue;
      ASSERT_FALSE(start);
      EXPECT_TRUE(start.error().message().ends_with(full(app))) << start.error().message();
    }
    {
      SCOPED_TRACE("an export whose data folder is full");
      test::SmallDisk disk("size=8m,nr_inodes=64");
      if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
      test::TempDir chosen;
      const fs::path app = disk.path() / "app";
      fs::create_directories(app);
      const auto fillers = fill.take(disk.path());
      auto written = memory::write_memory_export((chosen.path() / "memory.json").string(), "{}", {}, app);
      for (const auto& f : fillers) fs::remove(f);
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message(),
                fmt::format("cannot write {}: Quorvane could not note in its data folder where the export "
                            "is written: {}",
                            (chosen.path() / "memory.json").string(), full(app)));
    }
  }
}
}  // namespace
}  // namespace zelvador
