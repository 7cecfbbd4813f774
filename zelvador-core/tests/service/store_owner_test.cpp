// The store is the user's own: a zelvador.db, or its log, that another user
// owns or that others may read or change fails the start with a sentence
// naming the file, its owner and how to mend it; nothing is written into
// it and the data folder keeps its modes.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "projects/projects.hpp"
#include "store/raw_db.hpp"
#include "support/in_child.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 4'242'427u, kOther = 4'242'428u;  // no account's

// What a start as `kUser` on a data folder whose store (or log) is given to
// `owner` with `mode` says and leaves: its error, then whether the store's
// bytes and time stayed, whether a log or index appeared, the data folder's
// mode and the event log's last line.
std::string start_as_the_user(const std::string& store, const std::string& log, uid_t owner, mode_t mode) {
  return test::answer_in_child([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=0755,size=64m") != 0)
      return "no /tmp of its own";
    const fs::path data = "/tmp/data";
    fs::create_directories(data);
    ::chown(data.c_str(), kUser, kUser);
    ::chmod(data.c_str(), 0755);
    const fs::path db = data / "zelvador.db";
    util::write_file_atomic(db, store, 0600).value();
    const fs::path given = log.empty() ? db : fs::path(db.string() + "-wal");
    if (!log.empty()) util::write_file_atomic(given, log, 0600).value();
    ::chown(db.c_str(), log.empty() ? owner : kUser, log.empty() ? owner : kUser);
    ::chown(given.c_str(), owner, owner);
    ::chmod(given.c_str(), mode);
    struct stat before {};
    ::stat(db.c_str(), &before);
    if (!test::become_user(kUser)) return "not the user";
    auto opened = Service::open(data, std::make_shared<platform::MemorySecretStore>(), test::quiet_machine());
    std::string out = opened ? std::string("opened") : opened.error().message();
    opened = fail(CoreError::invalid("closed"));
    struct stat after {}, folder {};
    ::stat(db.c_str(), &after);
    ::stat(data.c_str(), &folder);
    const bool same = util::read_file(db).value_or("") == store && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                      after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    // The event log's last line, without its time.
    std::string events = util::read_file(data / "events.log").value_or("");
    if (events.ends_with('\n')) events.pop_back();
    events = events.substr(events.rfind('\n') == std::string::npos ? 0 : events.rfind('\n') + 1);
    events = events.substr(events.find(' ') == std::string::npos ? 0 : events.find(' ') + 1);
    out += fmt::format("|{}|{}|{}|{:o}|{}", same ? "untouched" : "changed",
                       fs::exists(db.string() + "-shm") ? "index made" : "no index",
                       log.empty() && fs::exists(db.string() + "-wal") ? "log made" : "no log made", folder.st_mode & 07777,
                       events);
    return out;
  });
}

TEST(StoreOwner, AStoreTheUserDoesNotHoldAloneFailsTheStartAndStaysAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user is played by root";
  // Another user's store, with a project of theirs.
  test::TempDir theirs;
  {
    auto other = Service::open(theirs.path(), std::make_shared<platform::MemorySecretStore>(), test::quiet_machine());
    ASSERT_TRUE(other) << other.error().debug();
    ASSERT_TRUE((*other)->projects().create({"Theirs", (theirs.path() / "theirs").string(), EngineKind::RobloxStudio,
                                             TargetPlatform::Pc}));
  }
  const std::string store = util::read_file(theirs.path() / "zelvador.db").value();
  const std::string db = "/tmp/data/zelvador.db";
  const auto owned_by_another = [&](const std::string& file) {
    return fmt::format("database error: {} belongs to uid {}, not to you (uid {}): Quorvane does not take another "
                       "user's database for yours, and has written nothing into it. If it is yours, make it yours "
                       "alone (sudo chown {} {} and chmod 600 {}); if not, move it out of the data folder. Then start "
                       "Quorvane again.",
                       file, kOther, kUser, kUser, file, file);
  };
  const auto open_to_others = [&](const std::string& how) {
    return fmt::format("database error: {} may be {} by other users than you (uid {}): it holds your projects and "
                       "prompts, for you alone, and Quorvane has written nothing into it. Make it yours alone (chmod "
                       "600 {}), then start Quorvane again.",
                       db, how, kUser, db);
  };
  struct Case {
    const char* name;
    std::string log;  // given instead of the store, when set
    uid_t owner;
    mode_t mode;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"another user's, readable by all", "", kOther, 0644, owned_by_another(db)},
      {"another user's, writable by all", "", kOther, 0666, owned_by_another(db)},
      {"the user's own, readable by all", "", kUser, 0644, open_to_others("read")},
      {"the user's own, writable by all", "", kUser, 0666, open_to_others("read and changed")},
      {"a log of another user's beside the user's store", std::string(4096, 'x'), kOther, 0600,
       owned_by_another(db + "-wal")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = start_as_the_user(store, c.log, c.owner, c.mode);
    EXPECT_EQ(answer, fmt::format("{}|untouched|no index|no log made|755|failed to start Quorvane: {}", c.said, c.said));
  }
  const std::string answer = start_as_the_user(store, "", kUser, 0600);
  EXPECT_TRUE(answer.starts_with("opened|")) << answer;
}

}  // namespace
}  // namespace zelvador
