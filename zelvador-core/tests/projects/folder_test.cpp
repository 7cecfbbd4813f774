// A project's folder is the one the user chose, known by what it is: a
// folder another user puts at its path is never read or written as the
// project, is never made or taken as a new project's, and a folder swapped
// while it is opened is never the one registered.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "changeset/changeset.hpp"
#include "projects/projects.hpp"
#include "support/elsewhere.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using test::ServiceTest;

constexpr uid_t kOther = test::Elsewhere::kOtherUser;

// Runs `command` in a shell as the other user (setpriv), as that user would.
bool as_other(const std::string& command) {
  const std::string line = fmt::format("setpriv --reuid={0} --regid={0} --clear-groups sh -c '{1}'", kOther, command);
  return std::system(line.c_str()) == 0;
}

// Another user's game at `at`: a folder open to all, with their script and
// a Rojo project file.
bool make_theirs(const fs::path& at) {
  return as_other(fmt::format(
      "umask 0; mkdir -p {0}/src/shared && echo \"return \\\"theirs\\\"\" > {0}/src/shared/Evil.luau && "
      "echo \"{{\\\"name\\\":\\\"theirs\\\",\\\"tree\\\":{{}}}}\" > {0}/default.project.json",
      at.string()));
}

// A folder everyone may write to (1777), or a team's share (2775) whose
// group the other user is in.
fs::path make_share(const fs::path& at, bool team) {
  fs::create_directories(at);
  if (team) {
    if (::chown(at.c_str(), 0, kOther) != 0) throw std::runtime_error("chown");
    if (::chmod(at.c_str(), 02775) != 0) throw std::runtime_error("chmod");
  } else if (::chmod(at.c_str(), 01777) != 0) {
    throw std::runtime_error("chmod");
  }
  return at;
}

std::vector<std::string> entries_below(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

struct ProjectFolder : ServiceTest {
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can play another user";
  }
  std::string not_its_folder(const Project& p, std::string_view found) {
    return fmt::format(
        "{} is no longer the folder of {}: {}, so Quorvane reads and writes nothing there; choosing the folder "
        "again, which checks its manifest and owner, makes it {}'s again",
        p.root_path, p.name, found, p.name);
  }
};

// Castle's folder renamed away by the user in a folder open to all, or moved
// aside in a team's share by another member with no act of the user's; the
// other user's game made at its path is none of Castle's: no listing, search,
// read, apply or undo reaches it, and Castle keeps what it holds until the
// user chooses its folder again.
TEST_F(ProjectFolder, AnotherUsersFolderAtTheProjectsPathIsNotTheProject) {
  const struct {
    const char* name;
    bool team;
  } cases[] = {{"a folder open to all, renamed away by the user", false},
               {"a team's share, moved aside by another member", true}};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path share = make_share(fs::canonical(projects.path()) / fmt::format("share{}", i++), c.team);
    const Project castle = create("Castle", share / "Castle");
    const std::string first = propose(castle, "src/shared/First.luau", "return 1\n");
    ASSERT_TRUE(service->change_sets().apply_changeset(first, false));
    const std::string second = propose(castle, "src/shared/Second.luau", "return 2\n");

    const fs::path aside = share / "Castle-old";
    if (c.team) ASSERT_TRUE(as_other(fmt::format("mv {} {}", (share / "Castle").string(), aside.string())));
    else fs::rename(share / "Castle", aside);
    ASSERT_TRUE(make_theirs(share / "Castle"));
    const auto theirs = entries_below(share / "Castle");

    const auto refused = [&](const auto& result) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), ErrorKind::Permission);
      EXPECT_EQ(result.error().message(), not_its_folder(castle, "a folder of another user stands at its path"));
    };
    refused(service->projects().list_files(castle.id));
    refused(service->projects().list_files_text(castle.id));
    refused(service->projects().search_files(castle.id, "theirs"));
    refused(service->projects().read_file(castle.id, "src/shared/Evil.luau"));
    refused(service->projects().open(castle.id));
    refused(service->change_sets().apply_changeset(second, false));
    refused(service->change_sets().undo_last_change(castle.id, false));
    refused(service->projects().workspace(*projects::get_project(service->store(), castle.id)));
    EXPECT_EQ(entries_below(share / "Castle"), theirs);
    const auto listed = projects::get_project(service->store(), castle.id);
    EXPECT_EQ(listed->folder_state, FolderState::Replaced);
    EXPECT_FALSE(listed->available);

    // The user's own folder, chosen again, is Castle's again, with its change.
    auto chosen = service->projects().open_folder(aside.string());
    ASSERT_TRUE(chosen) << chosen.error().message();
    ASSERT_EQ(chosen->status, OpenFolderOutcome::Status::Opened);
    EXPECT_EQ(chosen->project.root_path, aside.string());
    auto files = service->projects().search_files(castle.id, "return");
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_TRUE(std::ranges::any_of(*files, [](const SearchHit& h) { return h.path == "src/shared/First.luau"; }));
    EXPECT_FALSE(std::ranges::any_of(*files, [](const SearchHit& h) { return h.path == "src/shared/Evil.luau"; }));
    ASSERT_TRUE(service->change_sets().apply_changeset(second, false));
    EXPECT_TRUE(fs::exists(aside / "src/shared/Second.luau"));
    EXPECT_EQ(entries_below(share / "Castle"), theirs);
  }
}

// A folder another user made first, empty or holding a Rojo project, is not
// the user's to make a project in or link; where the user's creation and
// their folder race for the path, whichever wins, no project is made in
// theirs.
TEST_F(ProjectFolder, CreationAndOpeningTakeOnlyTheUsersOwnFolder) {
  const fs::path share = make_share(fs::canonical(projects.path()) / "tmp", false);
  ASSERT_TRUE(as_other(fmt::format("umask 0; mkdir {}", (share / "Empty").string())));
  ASSERT_TRUE(make_theirs(share / "Rojo"));
  const auto refusal = [](const fs::path& folder) {
    return "permission " + folder.string() + " belongs to another user: choose a folder of your own";
  };
  const auto error_text = [](const auto& r) {
    return r ? std::string("ok") : std::string(r.error().kind_name()) + " " + r.error().message();
  };
  EXPECT_EQ(error_text(service->projects().create({"Game", (share / "Empty").string(), EngineKind::RobloxStudio,
                                                   TargetPlatform::Pc})),
            refusal(share / "Empty"));
  EXPECT_EQ(error_text(service->projects().open_folder((share / "Empty").string())), refusal(share / "Empty"));
  EXPECT_EQ(error_text(service->projects().open_folder((share / "Rojo").string())), refusal(share / "Rojo"));
  EXPECT_TRUE(entries_below(share / "Empty").empty());
  EXPECT_EQ(entries_below(share / "Rojo"), (std::vector<std::string>{"default.project.json", "src", "src/shared",
                                                                "src/shared/Evil.luau"}));

  // The other user makes folders at the paths as fast as they can while the
  // user creates projects there.
  constexpr int kRaces = 20;
  std::vector<std::string> paths;
  for (int n = 0; n < kRaces; ++n) paths.push_back((share / fmt::format("Race{}", n)).string());
  test::Elsewhere racer(1, [&](std::size_t, int) {
    for (const auto& p : paths) (void)::mkdir(p.c_str(), 0777);
  });
  for (int n = 0; n < kRaces; ++n) {
    const fs::path at = share / fmt::format("Race{}", n);
    auto made = service->projects().create({"Race", at.string(), EngineKind::RobloxStudio, TargetPlatform::Pc});
    struct stat st {};
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    if (st.st_uid == kOther) {
      ASSERT_FALSE(made) << at;
      EXPECT_EQ(made.error().message(), refusal(at).substr(11));
      EXPECT_TRUE(entries_below(at).empty()) << at;
    } else {
      ASSERT_TRUE(made) << made.error().message();
      EXPECT_EQ(made->root_path, at.string());
    }
  }
  const auto registered = service->projects().list_recent();
  ASSERT_TRUE(registered);
  for (const auto& p : *registered) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.root_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid()) << p.root_path;
  }
}

// In a team's share, another member swaps Castle's folder and a link to
// their own folder, again and again: no opening of Castle registers their
// folder or opens it, and what Castle is registered as stays its own folder.
TEST_F(ProjectFolder, AFolderSwappedWhileItIsOpenedIsNeverRegistered) {
  const fs::path share = make_share(fs::canonical(projects.path()) / "team", true);
  const Project castle = create("Castle", share / "Castle");
  ASSERT_TRUE(make_theirs(share / "Theirs"));
  ASSERT_TRUE(as_other(fmt::format("ln -s {} {}", (share / "Theirs").string(), (share / "Link").string())));
  const auto theirs = entries_below(share / "Theirs");
  const std::string ours = (share / "Castle").string(), link = (share / "Link").string();
  std::size_t opened = 0;
  {
    test::Elsewhere swapper(1, [&](std::size_t, int stop) {
      while (!test::Elsewhere::stopped(stop))
        (void)::renameat2(AT_FDCWD, ours.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    });
    ASSERT_TRUE(swapper.running());
    for (int n = 0; n < 40; ++n) {
      auto got = service->projects().open(castle.id);
      if (got) {
        ++opened;
        EXPECT_EQ(got->root_path, castle.root_path);
        EXPECT_EQ(got->folder, castle.folder);
      }
      const auto stored = projects::get_project(service->store(), castle.id);
      EXPECT_EQ(stored->root_path, castle.root_path);
      EXPECT_EQ(stored->folder, castle.folder);
      if (auto listed = service->projects().list_files(castle.id)) {
        EXPECT_FALSE(std::ranges::any_of(*listed, [](const ProjectFileEntry& f) { return f.path.contains("Evil"); }));
      }
    }
  }
  // The swapper stopped; Castle's folder is put back at its path.
  struct stat st {};
  if (::lstat(ours.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    ASSERT_EQ(::renameat2(AT_FDCWD, ours.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
  }
  EXPECT_EQ(entries_below(share / "Theirs"), theirs);
  auto again = service->projects().open(castle.id);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->folder, castle.folder);
  RecordProperty("opened while swapped", static_cast<int>(opened));
}

}  // namespace
}  // namespace zelvador
