// A folder's manifest never costs a registered project what it holds: a
// manifest of another id waits for the user's choice, and a manifest that
// another user made decides nothing, when a project is opened and at the
// next start alike.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fmt/format.h>

#include "memory/memory.hpp"
#include "projects/projects.hpp"
#include "support/elsewhere.hpp"
#include "support/in_child.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using test::ServiceTest;

struct Registration : ServiceTest {
  // A project memory of the project, which goes only with its row.
  void remember(const std::string& project_id) {
    memory::MemoryInput in;
    in.scope = memory::MemoryScope::Project;
    in.project_id = project_id;
    in.category = memory::MemoryCategory::Decision;
    in.title = "Coin counter layout";
    in.summary = "Kept in leaderstats.";
    ASSERT_TRUE(service->memories().save_memory(in));
  }
  std::vector<std::string> memory_titles(const std::string& project_id) {
    std::vector<std::string> titles;
    const auto listed = memory::list_memories(service->store(), project_id, false);
    for (const auto& m : listed ? *listed : std::vector<memory::MemoryEntry>{}) titles.push_back(m.title);
    return titles;
  }
  std::vector<std::string> registered_ids() {
    std::vector<std::string> ids;
    const auto listed = service->projects().list_recent();
    for (const auto& p : *listed) ids.push_back(p.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // The next start, as far as projects go: the service opened again and the
  // start's recovery run over `roots`.
  void restart(const std::vector<fs::path>& roots = {}) {
    service.reset();
    service = open();
    ASSERT_TRUE(service->projects().reconcile(roots));
  }
  std::size_t logged(const std::string& text) {
    const auto lines = event_lines();
    return static_cast<std::size_t>(
        std::count(lines.begin(), lines.end(), std::string(test::kFixedNow) + " " + text));
  }
};

ProjectManifest manifest_named(std::string id, std::string name) {
  return {1, std::move(id), std::move(name), EngineKind::RobloxStudio, TargetPlatform::Pc, "2025-01-01T00:00:00.000Z"};
}

// Castle's folder then holds another project's manifest (a teammate's
// branch, a copied `.zelvador`): opened by its id or by its folder, Castle
// keeps its memory, after a restart too, whatever the user chooses (keep
// the folder as Castle, open it as the other project, or make it a project
// of its own); without a choice nothing changes, and the start leaves the
// folder to the user.
TEST_F(Registration, AManifestOfAnotherIdKeepsTheRegisteredProjectUntilTheUserChooses) {
  using enum FolderChoice;
  const struct {
    const char* name;
    bool by_folder;
    std::optional<FolderChoice> choice;
  } cases[] = {
      {"opened by its id, nothing chosen", false, std::nullopt},
      {"opened by its folder, nothing chosen", true, std::nullopt},
      {"opened by its id, the folder kept as Castle", false, KeepRegistered},
      {"opened by its folder, the folder kept as Castle", true, KeepRegistered},
      {"opened by its id, the folder opened as the other project", false, FollowManifest},
      {"opened by its folder, the folder opened as the other project", true, FollowManifest},
      {"opened by its id, the folder made a project of its own", false, NewProject},
      {"opened by its folder, the folder made a project of its own", true, NewProject},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = projects.path() / fmt::format("castle{}", i++);
    const Project castle = create("Castle", folder);
    remember(castle.id);
    const std::string other = util::new_uuid();
    ASSERT_TRUE(projects::write_manifest(folder, manifest_named(other, "Keep")));
    const std::string found =
        castle.root_path + " now holds the manifest of another project, Keep; Castle's history is kept";
    std::optional<FolderAnswer> answer;
    if (c.choice) answer = FolderAnswer{*c.choice, other, OpenFolderOutcome::Reason::AnotherProject};

    std::string answered;
    if (c.by_folder) {
      auto outcome = service->projects().open_folder(folder.string(), answer);
      ASSERT_TRUE(outcome) << outcome.error().message();
      if (c.choice) {
        ASSERT_EQ(outcome->status, OpenFolderOutcome::Status::Opened);
        answered = outcome->project.id;
      } else {
        const std::string registered = codec::write_json(*projects::get_project(service->store(), castle.id));
        EXPECT_EQ(codec::write_json(*outcome),
                  R"({"status":"conflict","reason":"another_project","rootPath":")" + castle.root_path +
                      R"(","project":)" + registered + R"(,"message":")" + found + R"(","manifestId":")" + other +
                      R"(","manifestName":"Keep","registeredHere":)" + registered +
                      R"(,"choices":["keep_registered","follow_manifest","new_project"],"suggestedName":")" +
                      folder.filename().string() + R"(","manifestProject":null,"manifestTracked":false})");
      }
    } else {
      auto project = service->projects().open(castle.id, answer);
      if (c.choice) {
        ASSERT_TRUE(project) << project.error().message();
        answered = project->id;
      } else {
        ASSERT_FALSE(project);
        EXPECT_EQ(project.error().kind(), ErrorKind::Conflict);
        EXPECT_EQ(project.error().message(), found);
      }
    }
    const bool followed = c.choice == FollowManifest, made_own = c.choice == NewProject;
    // The folder's project now: Castle, the other, or one of its own.
    std::string now = c.choice == KeepRegistered ? castle.id : other;
    if (made_own) {
      EXPECT_NE(answered, castle.id);
      EXPECT_NE(answered, other);
      now = answered;
    } else if (c.choice) {
      EXPECT_EQ(answered, now);
    }
    EXPECT_EQ((*projects::read_manifest(folder))->id, now);
    const bool aside = followed || made_own;
    // The log names each project it tells of, not only by its id.
    if (aside) {
      EXPECT_EQ(logged("replaced project " + castle.id + " \"Castle\" by " + now + " \"" +
                       (followed ? std::string("Keep") : folder.filename().string()) + "\" at " + castle.root_path +
                       "; its history is kept, without a folder"),
                1u);
    }
    if (c.choice == KeepRegistered) {
      EXPECT_EQ(logged("wrote the manifest of project " + castle.id + " \"Castle\" back into " + castle.root_path +
                       ", in place of the manifest of project " + other + " \"Keep\""),
                1u);
    }

    for (const bool after_restart : {false, true}) {
      SCOPED_TRACE(after_restart ? "after a restart" : "at once");
      if (after_restart) restart();
      auto kept = projects::get_project(service->store(), castle.id);
      ASSERT_TRUE(kept) << kept.error().message();
      EXPECT_EQ(memory_titles(castle.id), std::vector<std::string>{"Coin counter layout"});
      EXPECT_EQ(kept->root_path, castle.root_path);
      EXPECT_EQ(kept->folder_state, aside ? FolderState::KeptAside : FolderState::Present);
      EXPECT_EQ(kept->folder_now_holds, aside ? std::optional<std::string>(now) : std::nullopt);
      EXPECT_EQ(kept->available, !aside);
      EXPECT_EQ(static_cast<bool>(projects::get_project(service->store(), other)), followed);
    }
    // The start says what it found, and registers nothing over Castle.
    EXPECT_EQ(logged(found), c.choice ? 0u : 1u);
  }
}

// A copy of Castle's folder, its first folder still Castle's, opens as
// Castle only by the user's word; a folder that moved opens at once.
TEST_F(Registration, AFolderOfAProjectRegisteredElsewhereMovesItOnlyByTheUsersWord) {
  const Project castle = create("Castle", projects.path() / "castle");
  remember(castle.id);
  fs::copy(projects.path() / "castle", projects.path() / "copy", fs::copy_options::recursive);
  const std::string copy = fs::canonical(projects.path() / "copy").string();
  auto asked = service->projects().open_folder(copy);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->status, OpenFolderOutcome::Status::Conflict);
  EXPECT_EQ(asked->reason, OpenFolderOutcome::Reason::RegisteredElsewhere);
  EXPECT_EQ(asked->project.id, castle.id);
  EXPECT_EQ(asked->message, copy + " holds the manifest of Castle, registered at " + castle.root_path +
                                "; nothing moves until you choose");
  EXPECT_EQ(projects::get_project(service->store(), castle.id)->root_path, castle.root_path);
  // Keeping it where it is changes nothing either.
  using enum OpenFolderOutcome::Reason;
  const auto chosen = [&](FolderChoice choice, OpenFolderOutcome::Reason answers) {
    return service->projects().open_folder(copy, FolderAnswer{choice, castle.id, answers});
  };
  EXPECT_EQ(chosen(FolderChoice::KeepRegistered, RegisteredElsewhere)->status, OpenFolderOutcome::Status::Conflict);
  // Nor does following it where the move was not what the user was asked.
  EXPECT_EQ(chosen(FolderChoice::FollowManifest, AnotherProject)->status, OpenFolderOutcome::Status::Conflict);

  auto moved = chosen(FolderChoice::FollowManifest, RegisteredElsewhere);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, OpenFolderOutcome::Status::Opened);
  EXPECT_EQ(projects::get_project(service->store(), castle.id)->root_path, copy);

  // The copy moved on: its registered folder holds no manifest of Castle's
  // any more, so the folder it went to opens as Castle without a question.
  fs::rename(projects.path() / "copy", projects.path() / "renamed");
  auto renamed = service->projects().open_folder((projects.path() / "renamed").string());
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->status, OpenFolderOutcome::Status::Opened);
  EXPECT_EQ(registered_ids(), std::vector<std::string>{castle.id});
  EXPECT_EQ(memory_titles(castle.id), std::vector<std::string>{"Coin counter layout"});
}

// A project made where another was registered (its folder deleted) leaves
// that one listed without a folder, with what it holds.
TEST_F(Registration, CreatingWhereAnotherProjectWasRegisteredKeepsThatProject) {
  const Project castle = create("Castle", projects.path() / "game");
  remember(castle.id);
  fs::remove_all(projects.path() / "game");
  const Project tower = create("Tower", projects.path() / "game");
  EXPECT_EQ(tower.root_path, castle.root_path);
  const auto kept = projects::get_project(service->store(), castle.id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->root_path, castle.root_path);
  EXPECT_EQ(kept->folder_state, FolderState::KeptAside);
  EXPECT_EQ(kept->folder_now_holds, tower.id);
  EXPECT_FALSE(kept->available);
  EXPECT_EQ(memory_titles(castle.id), std::vector<std::string>{"Coin counter layout"});
  // Forgetting it is the user's way to remove it.
  ASSERT_TRUE(service->projects().forget(castle.id));
  EXPECT_EQ(registered_ids(), std::vector<std::string>{tower.id});
}

// Where Castle's folder was, in a folder any account may write (mode 1777),
// another user makes a folder with a manifest of their own, or of Castle's
// id: it is not taken as one of the user's projects, when opened or at a
// start. Only where the manifest and its `.zelvador` are both the user's.
TEST_F(Registration, AManifestAnotherUserMadeDecidesNothing) {
  constexpr uid_t kOther = test::Elsewhere::kOtherUser;
  const uid_t me = ::geteuid();
  const struct {
    const char* name;
    uid_t zelvador_owner, manifest_owner;
    bool castles_id;
  } cases[] = {
      {"their folder, their manifest", kOther, kOther, false},
      {"our .zelvador, their manifest", me, kOther, false},
      {"their .zelvador, our manifest", kOther, me, false},
      {"their manifest naming Castle", kOther, kOther, true},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path shared = fs::canonical(projects.path()) / fmt::format("shared{}", i++);
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const Project castle = create("Castle", shared / "Castle");
    remember(castle.id);
    // The user moves Castle's folder away; another account makes its own
    // there, or beside it with Castle's manifest copied.
    fs::rename(shared / "Castle", projects.path() / fmt::format("moved{}", i));
    const fs::path theirs = shared / (c.castles_id ? "Copy" : "Castle");
    const std::string their_id = c.castles_id ? castle.id : util::new_uuid();
    fs::create_directories(theirs);
    ASSERT_TRUE(projects::write_manifest(theirs, manifest_named(their_id, "Theirs")));
    if (::lchown(theirs.c_str(), kOther, kOther) != 0 ||
        ::lchown((theirs / ".zelvador").c_str(), c.zelvador_owner, c.zelvador_owner) != 0 ||
        ::lchown((theirs / ".zelvador" / "project.json").c_str(), c.manifest_owner, c.manifest_owner) != 0)
      GTEST_SKIP() << "only root can make another user's files";
    const std::string refused =
        theirs.string() + "'s .zelvador/project.json was made by another user: Quorvane does not open it as your project";

    restart({shared});
    EXPECT_EQ(logged(refused), 1u);
    // Their folder is not the user's to open, nor Castle's.
    std::vector<std::pair<std::optional<CoreError>, std::string>> errors = {
        {test::error_of(service->projects().open_folder(theirs.string())),
         theirs.string() + " belongs to another user: choose a folder of your own"}};
    if (!c.castles_id)
      errors.emplace_back(test::error_of(service->projects().open(castle.id)),
                          theirs.string() +
                              " is no longer the folder of Castle: a folder of another user stands at its path, so "
                              "Quorvane reads and writes nothing there; choosing the folder again, which checks its "
                              "manifest and owner, makes it Castle's again");
    for (const auto& [error, text] : errors) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind(), ErrorKind::Permission);
      EXPECT_EQ(error->message(), text);
    }
    EXPECT_EQ(memory_titles(castle.id), std::vector<std::string>{"Coin counter layout"});
    const auto kept = projects::get_project(service->store(), castle.id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->root_path, castle.root_path);
    if (!c.castles_id) {
      EXPECT_EQ(projects::get_project(service->store(), their_id).error().kind(), ErrorKind::NotFound);
    }
  }
}

// Another folder's `.zelvador` mounted over the folder's own is not the
// folder's manifest, though the user made both.
TEST_F(Registration, AManifestAcrossAMountIsNotTheFolders) {
  const fs::path game = fs::canonical(projects.path()) / "game";
  const fs::path elsewhere = fs::canonical(projects.path()) / "elsewhere";
  for (const auto& folder : {game, elsewhere}) {
    fs::create_directories(folder);
    ASSERT_TRUE(projects::write_manifest(folder, manifest_named(util::new_uuid(), "Game")));
  }
  const std::string answer = test::answer_in_child([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "no mount namespace";
    if (::mount((elsewhere / ".zelvador").c_str(), (game / ".zelvador").c_str(), nullptr, MS_BIND, nullptr) != 0)
      return "no mount";
    auto manifest = projects::read_own_manifest(game);
    return manifest ? "read" : manifest.error().message();
  });
  if (answer.starts_with("no mount")) GTEST_SKIP() << answer;
  EXPECT_EQ(answer, "access to this path is not allowed: .zelvador/project.json (on another mount)");
}

}  // namespace
}  // namespace zelvador
