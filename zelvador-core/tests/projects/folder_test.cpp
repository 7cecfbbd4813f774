// A project's folder is the one the user chose, known by what it is and
// what it holds: a folder another user puts at its path is never read or
// written as the project, is never made or taken as a new project's, a
// folder swapped while it is opened is never the one registered, nor under
// any name but the one the user chose, and a folder made later at the path
// is another folder, whatever inode it gets.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "changeset/changeset.hpp"
#include "projects/projects.hpp"
#include "support/run_command.hpp"
#include "support/elsewhere.hpp"
#include "support/other_user.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using test::ServiceTest;

constexpr uid_t kOther = test::kOtherUid;

// Another user's game at `at`: a folder open to all, with their script and
// a Rojo project file.
bool make_theirs(const fs::path& at) {
  return test::as_other_user(fmt::format(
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
    if (c.team) ASSERT_TRUE(test::as_other_user(fmt::format("mv {} {}", (share / "Castle").string(), aside.string())));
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
  ASSERT_TRUE(test::as_other_user(fmt::format("umask 0; mkdir {}", (share / "Empty").string())));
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
  ASSERT_TRUE(test::as_other_user(fmt::format("ln -s {} {}", (share / "Theirs").string(), (share / "Link").string())));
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

// In a team's share another member swaps the user's copy of Castle with
// their own folder and with their link, again and again, while the user
// makes the copy a project of its own: each choice registers the copy by
// the path the user chose, or nothing, never by a name the other member
// gave (the kernel's name for the folder at that moment).
TEST_F(ProjectFolder, AChoiceUnderSwapsRegistersOnlyThePathTheUserChose) {
  const fs::path base = fs::canonical(projects.path());
  const Project castle = create("Castle", base / "Castle");
  const fs::path share = make_share(base / "team", true);
  const fs::path copy = share / "Copy", theirs = share / "Their35", link = share / ".l4";
  fs::copy(base / "Castle", copy, fs::copy_options::recursive);
  ASSERT_TRUE(make_theirs(theirs));
  ASSERT_TRUE(test::as_other_user(fmt::format("ln -s {} {}", theirs.string(), link.string())));
  const ProjectManifest manifest = **projects::read_manifest(copy);
  auto held = HeldRoot::open(copy);
  ASSERT_TRUE(held);
  // Told once the swapping has begun.
  int begun[2];
  ASSERT_EQ(::pipe2(begun, O_CLOEXEC), 0);
  const std::string ours = copy.string(), their = theirs.string(), their_link = link.string();
  int made = 0;
  {
    test::Elsewhere swapper(
        1,
        [&](std::size_t, int stop) {
          for (bool told = false; !test::Elsewhere::stopped(stop);) {
            (void)::renameat2(AT_FDCWD, ours.c_str(), AT_FDCWD, their.c_str(), RENAME_EXCHANGE);
            (void)::renameat2(AT_FDCWD, ours.c_str(), AT_FDCWD, their_link.c_str(), RENAME_EXCHANGE);
            if (!told) told = ::write(begun[1], "x", 1) == 1;
          }
        },
        true, begun[1]);
    ASSERT_TRUE(swapper.running());
    char x = 0;
    ASSERT_EQ(::read(begun[0], &x, 1), 1);
    for (int n = 0; n < 40; ++n) {
      auto got = service->projects().open_folder(
          ours, FolderAnswer{FolderChoice::NewProject, castle.id, OpenFolderOutcome::Reason::RegisteredElsewhere});
      if (!got) continue;  // another's folder or link stood there: refused
      if (got->status == OpenFolderOutcome::Status::Conflict) {
        EXPECT_EQ(got->root_path, ours);
        continue;
      }
      ASSERT_EQ(got->status, OpenFolderOutcome::Status::Opened);
      ++made;
      EXPECT_EQ(got->project.root_path, ours);
      EXPECT_EQ(got->project.name, "Copy");
      EXPECT_EQ(got->project.folder, held->identity());
      // Made again from the start: Castle's copy, no project of its own.
      ASSERT_TRUE(service->projects().forget(got->project.id));
      ASSERT_TRUE(projects::write_manifest(*held, manifest));
    }
  }
  ::close(begun[0]);
  ::close(begun[1]);
  const auto listed = service->projects().list_recent();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().root_path, castle.root_path);
  RecordProperty("made a project of its own while swapped", made);
}

// A folder made at a project's path after its folder went, as ext4 gives it
// the same inode again: it is another folder, whether it holds no manifest
// or the project's (a fresh clone of a repository that tracks it). Nothing
// lists it as the project, nothing is written there, and choosing it again
// takes it as a new choice.
TEST_F(ProjectFolder, AFolderMadeAtTheSamePathUnderTheSameInodeIsAnotherFolder) {
  const fs::path image = projects.path() / "ext4.img", disk = projects.path() / "disk";
  fs::create_directories(disk);
  if (test::run_command(fmt::format("truncate -s 16M '{0}' && mkfs.ext4 -q -F '{0}' 2>&1 && mount -o loop '{0}' '{1}' "
                                    "2>&1 && echo ok",
                                    image.string(), disk.string())) != "ok\n")
    GTEST_SKIP() << "no ext4 file system could be mounted here";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};

  const struct {
    const char* name;
    bool with_manifest;
  } cases[] = {{"without a manifest", false}, {"with the project's manifest, as a fresh clone", true}};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = disk / fmt::format("Castle{}", i++);
    const Project castle = create("Castle", folder);
    const std::string change = propose(castle, "src/shared/Later.luau", "return 1\n");
    const std::string manifest = read(folder / ".zelvador" / "project.json");
    struct stat before {};
    ASSERT_EQ(::stat(folder.c_str(), &before), 0);
    fs::remove_all(folder);
    struct stat after {};
    for (int tries = 0; tries < 20; ++tries) {
      fs::create_directory(folder);
      ASSERT_EQ(::stat(folder.c_str(), &after), 0);
      if (after.st_ino == before.st_ino) break;
      fs::remove(folder);
    }
    if (after.st_ino != before.st_ino) GTEST_SKIP() << "the file system gave the new folder another inode";
    if (c.with_manifest) {
      fs::create_directory(folder / ".zelvador");
      std::ofstream(folder / ".zelvador" / "project.json", std::ios::binary) << manifest;
    }
    const auto made = entries_below(folder);

    const auto listed = service->projects().list_recent();
    ASSERT_TRUE(listed);
    const auto shown = std::ranges::find(*listed, castle.id, &Project::id);
    ASSERT_NE(shown, listed->end());
    EXPECT_EQ(shown->folder_state, FolderState::Replaced);
    EXPECT_FALSE(shown->available);
    const auto refused = [&](const auto& result) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), ErrorKind::Permission);
      EXPECT_EQ(result.error().message(), not_its_folder(castle, "another folder stands at its path"));
    };
    refused(service->change_sets().apply_changeset(change, false));
    refused(service->projects().list_files(castle.id));
    refused(service->projects().open(castle.id));
    EXPECT_EQ(entries_below(folder), made);

    // Chosen again, it is checked as any new choice: the clone is Castle's
    // again, the empty folder one to set up.
    auto chosen = service->projects().open_folder(folder.string());
    ASSERT_TRUE(chosen) << chosen.error().message();
    if (c.with_manifest) {
      ASSERT_EQ(chosen->status, OpenFolderOutcome::Status::Opened);
      EXPECT_EQ(chosen->project.id, castle.id);
      ASSERT_TRUE(service->change_sets().apply_changeset(change, false));
      EXPECT_TRUE(fs::exists(folder / "src/shared/Later.luau"));
    } else {
      EXPECT_EQ(chosen->status, OpenFolderOutcome::Status::NeedsSetup);
    }
  }
}

}  // namespace
}  // namespace zelvador
