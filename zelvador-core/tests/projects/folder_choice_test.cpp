// A folder is one project, and which is the user's choice: a choice acts
// only on what the user was shown (the project the folder's manifest named,
// and the conflict answered), a project registered at a folder still its
// own moves only when the user was asked that, and a copy or a branch's
// checkout may become a project of its own, the other untouched. Every
// sentence names a project Quorvane knows by its name; the start says of
// each registered folder that now holds another project, and the listing
// marks it.
#include <sqlite3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "memory/memory.hpp"
#include "projects/projects.hpp"
#include "support/in_child.hpp"
#include "support/quiet_machine.hpp"
#include "support/run_command.hpp"
#include "support/service_fixture.hpp"

namespace zelvador::folder_choices {
namespace {

namespace fs = std::filesystem;
using test::ServiceTest;
using Reason = OpenFolderOutcome::Reason;
using Status = OpenFolderOutcome::Status;

ProjectManifest manifest_named(std::string id, std::string name) {
  return {1, std::move(id), std::move(name), EngineKind::RobloxStudio, TargetPlatform::Pc, "2025-01-01T00:00:00.000Z"};
}

FolderAnswer answer(FolderChoice choice, std::string expected, Reason answers = Reason::AnotherProject) {
  return {choice, std::move(expected), answers};
}

std::string another_text(const Project& registered, std::string_view other) {
  return fmt::format("{} now holds the manifest of another project, {}; {}'s history is kept", registered.root_path,
                     other, registered.name);
}

struct FolderChoices : ServiceTest {
  void remember(const std::string& project_id, const std::string& title = "Coin counter layout") {
    memory::MemoryInput in;
    in.scope = memory::MemoryScope::Project;
    in.project_id = project_id;
    in.category = memory::MemoryCategory::Decision;
    in.title = title;
    in.summary = "Kept in leaderstats.";
    ASSERT_TRUE(service->memories().save_memory(in));
  }
  std::vector<std::string> memory_titles(const std::string& project_id) {
    std::vector<std::string> titles;
    const auto listed = memory::list_memories(service->store(), project_id, false);
    for (const auto& m : listed ? *listed : std::vector<memory::MemoryEntry>{}) titles.push_back(m.title);
    return titles;
  }
  Project stored(const std::string& id) {
    auto p = projects::get_project(service->store(), id);
    if (!p) throw std::runtime_error(p.error().debug());
    return *p;
  }
  std::string manifest_id(const fs::path& folder) { return (*projects::read_manifest(folder))->id; }
  std::size_t logged(const std::string& text) {
    const auto lines = event_lines();
    return static_cast<std::size_t>(
        std::count(lines.begin(), lines.end(), std::string(test::kFixedNow) + " " + text));
  }
  // Opens Castle by its id or by its folder, as the command of each does:
  // the outcome, a refused conflict given as the outcome it carries.
  Result<OpenFolderOutcome> open_castle(bool by_folder, const Project& castle, std::optional<FolderAnswer> a) {
    if (by_folder) return service->projects().open_folder(castle.root_path, std::move(a));
    return service->projects().open_registered(castle.id, std::move(a));
  }
};

// The conflict shown named Keep; the folder's manifest names Tower, which
// is registered at a folder of its own, by the time the choice arrives:
// whatever was chosen, the answer is the conflict as it stands now, named
// by the projects' names, and nothing moves or is written.
TEST_F(FolderChoices, AChoiceWhoseManifestChangedIsAskedAgainAndChangesNothing) {
  using enum FolderChoice;
  const Project tower = create("Tower", projects.path() / "tower");
  int i = 0;
  for (const bool by_folder : {false, true}) {
    for (const auto choice : {KeepRegistered, FollowManifest, NewProject}) {
      SCOPED_TRACE(fmt::format("{} by its {}", codec::enum_text(choice), by_folder ? "folder" : "id"));
      const fs::path folder = projects.path() / fmt::format("castle{}", i++);
      const Project castle = create("Castle", folder);
      const std::string keep = util::new_uuid();
      ASSERT_TRUE(projects::write_manifest(folder, manifest_named(keep, "Keep")));
      auto shown = open_castle(by_folder, castle, std::nullopt);
      ASSERT_TRUE(shown) << shown.error().message();
      ASSERT_EQ(shown->status, Status::Conflict);
      EXPECT_EQ(shown->message, another_text(castle, "Keep"));
      EXPECT_EQ(shown->manifest_id, keep);
      EXPECT_EQ(shown->manifest_name, "Keep");

      ASSERT_TRUE(projects::write_manifest(folder, manifest_named(tower.id, "Tower")));
      for (const std::string& expected : {keep, std::string()}) {
        auto again = open_castle(by_folder, castle, answer(choice, expected));
        ASSERT_TRUE(again) << again.error().message();
        ASSERT_EQ(again->status, Status::Conflict);
        EXPECT_EQ(again->reason, Reason::AnotherProject);
        EXPECT_EQ(again->message, another_text(castle, "Tower"));
        EXPECT_EQ(again->manifest_id, tower.id);
      }
      EXPECT_EQ(manifest_id(folder), tower.id);
      EXPECT_EQ(stored(castle.id).root_path, castle.root_path);
      EXPECT_EQ(stored(tower.id).root_path, tower.root_path);
    }
  }
}

// A manifest written again while it is read (a branch switch, a choice in
// another window) is read as it is then: never taken for another user's.
TEST_F(FolderChoices, AManifestReplacedWhileItIsReadIsStillTheUsers) {
  const Project castle = create("Castle", projects.path() / "castle");
  std::atomic<bool> stop = false;
  std::atomic<int> writes = 0;
  std::jthread writer([&] {
    for (; !stop; ++writes) (void)projects::write_manifest(castle.root_path, manifest_named(castle.id, "Castle"));
  });
  std::vector<std::string> refused;
  while (writes < 500) {
    auto read = projects::read_own_manifest(fs::path(castle.root_path));
    if (!read) refused.push_back(read.error().message());
    else if (!*read) refused.push_back("no manifest");
  }
  stop = true;
  EXPECT_EQ(refused, std::vector<std::string>{});
}

// Castle's folder holds the manifest of whichever project a writer puts
// there, in a loop, among one no folder is registered for and Tower,
// registered at a folder of its own; each choice is sent with the project
// the conflict just named: 12 of 12 open that project or ask again, by id
// and by folder alike, and Tower never leaves its folder.
TEST_F(FolderChoices, AChoiceSentWhileTheManifestChangesOpensOnlyTheProjectTheConflictNamed) {
  const Project tower = create("Tower", projects.path() / "tower");
  int i = 0;
  for (const bool by_folder : {false, true}) {
    SCOPED_TRACE(by_folder ? "by its folder" : "by its id");
    int opened = 0;
    for (int trial = 0; trial < 12; ++trial) {
      SCOPED_TRACE(trial);
      const fs::path folder = projects.path() / fmt::format("castle{}", i++);
      const Project castle = create("Castle", folder);
      remember(castle.id);
      const std::vector<ProjectManifest> written = {manifest_named(util::new_uuid(), "Keep"),
                                                    manifest_named(tower.id, "Tower"),
                                                    manifest_named(util::new_uuid(), "Moat")};
      ASSERT_TRUE(projects::write_manifest(folder, written[0]));
      std::atomic<bool> stop = false;
      std::atomic<std::size_t> writes = 0;
      std::jthread writer([&] {
        for (std::size_t k = 1; !stop; ++k, ++writes)
          (void)projects::write_manifest(folder, written[k % written.size()]);
      });
      auto shown = open_castle(by_folder, castle, std::nullopt);
      ASSERT_TRUE(shown) << shown.error().message();
      ASSERT_EQ(shown->status, Status::Conflict);
      // The user takes a moment to choose: the manifest changes meanwhile.
      for (const std::size_t seen = writes; writes < seen + 2;) std::this_thread::yield();
      auto chosen = open_castle(by_folder, castle, answer(FolderChoice::FollowManifest, shown->manifest_id));
      stop = true;
      writer.join();
      ASSERT_TRUE(chosen) << chosen.error().message();
      if (chosen->status == Status::Opened) {
        ++opened;
        EXPECT_EQ(chosen->project.id, shown->manifest_id);
        EXPECT_NE(chosen->project.id, tower.id);
        EXPECT_EQ(stored(castle.id).folder_state, FolderState::KeptAside);
      } else {
        ASSERT_EQ(chosen->status, Status::Conflict);
        // Tower is asked about as a move; any other is the conflict again.
        EXPECT_EQ(chosen->reason == Reason::RegisteredElsewhere, chosen->manifest_id == tower.id &&
                                                                      shown->manifest_id == tower.id);
        EXPECT_EQ(stored(castle.id).root_path, castle.root_path);
        EXPECT_EQ(stored(castle.id).folder_state, FolderState::Present);
      }
      EXPECT_EQ(stored(tower.id).root_path, tower.root_path);
      EXPECT_EQ(stored(tower.id).folder_state, FolderState::Present);
      EXPECT_EQ(memory_titles(castle.id), std::vector<std::string>{"Coin counter layout"});
    }
    RecordProperty(by_folder ? "opened_by_folder" : "opened_by_id", opened);
  }
}

// Castle's folder holds Tower's manifest, Tower registered at a folder still
// its own: opening Castle's folder as Tower asks first whether Tower leaves
// that folder, by id as by folder, and moves it only on that answer; a
// Tower whose folder is no longer its own opens there at once.
TEST_F(FolderChoices, OpeningAFolderAsAProjectRegisteredElsewhereAsksBeforeMovingIt) {
  int i = 0;
  for (const bool by_folder : {false, true}) {
    for (const bool tower_whole : {true, false}) {
      SCOPED_TRACE(fmt::format("by its {}, Tower's folder {}", by_folder ? "folder" : "id",
                               tower_whole ? "its own" : "gone"));
      const Project castle = create("Castle", projects.path() / fmt::format("castle{}", i));
      const Project tower = create("Tower", projects.path() / fmt::format("tower{}", i++));
      remember(castle.id);
      remember(tower.id, "Tower layout");
      ASSERT_TRUE(projects::write_manifest(castle.root_path, manifest_named(tower.id, "Tower")));
      if (!tower_whole) fs::remove_all(tower.root_path);

      auto shown = open_castle(by_folder, castle, std::nullopt);
      ASSERT_TRUE(shown);
      ASSERT_EQ(shown->status, Status::Conflict);
      EXPECT_EQ(shown->reason, Reason::AnotherProject);
      EXPECT_EQ(shown->message, another_text(castle, "Tower"));
      const std::vector three{FolderChoice::KeepRegistered, FolderChoice::FollowManifest, FolderChoice::NewProject};
      EXPECT_EQ(shown->choices, three);
      // Following the manifest would take Tower from its own folder: the question says which.
      EXPECT_EQ(shown->manifest_project ? shown->manifest_project->root_path : "", tower_whole ? tower.root_path : "");

      auto followed = open_castle(by_folder, castle, answer(FolderChoice::FollowManifest, tower.id));
      ASSERT_TRUE(followed) << followed.error().message();
      if (tower_whole) {
        ASSERT_EQ(followed->status, Status::Conflict);
        EXPECT_EQ(followed->reason, Reason::RegisteredElsewhere);
        EXPECT_EQ(followed->project.id, tower.id);
        ASSERT_TRUE(followed->registered_here);
        EXPECT_EQ(followed->registered_here->id, castle.id);
        EXPECT_EQ(followed->message, fmt::format("{} holds the manifest of Tower, registered at {}; nothing moves "
                                                 "until you choose",
                                                 castle.root_path, tower.root_path));
        // The same three ways as the first question.
        EXPECT_EQ(followed->choices, three);
        EXPECT_EQ(stored(tower.id).root_path, tower.root_path);
        EXPECT_EQ(stored(castle.id).folder_state, FolderState::Present);
        followed = open_castle(by_folder, castle, answer(FolderChoice::FollowManifest, tower.id,
                                                         Reason::RegisteredElsewhere));
        ASSERT_TRUE(followed) << followed.error().message();
      }
      ASSERT_EQ(followed->status, Status::Opened);
      EXPECT_EQ(followed->project.id, tower.id);
      EXPECT_EQ(stored(tower.id).root_path, castle.root_path);
      EXPECT_EQ(stored(castle.id).folder_state, FolderState::KeptAside);
      EXPECT_EQ(memory_titles(castle.id), std::vector<std::string>{"Coin counter layout"});
      EXPECT_EQ(memory_titles(tower.id), std::vector<std::string>{"Tower layout"});
    }
  }
}

std::string quoted(const fs::path& p) { return fmt::format("'{}'", p.string()); }
// `git` run in `root` as a user with a name, and "ok" once it succeeded.
std::string git(const fs::path& root, const std::string& args) {
  return test::run_command("git -C " + quoted(root) + " -c user.name=t -c user.email=t@t " + args + " && echo ok");
}

// A teammate's branch pulled into Castle's folder names Tower, registered
// at a folder of its own. Both questions, before and after "Open it as
// Tower", say whether git tracks the manifest that keeping the folder or
// making it a project of its own rewrites, and after the second the folder
// still stays Castle's or becomes a project of its own, Tower left where it
// is.
TEST_F(FolderChoices, TheQuestionAfterOpenItAsKeepsEveryWayAndSaysTheManifestIsTracked) {
  if (test::run_command("git --version").find("git version") == std::string::npos) GTEST_SKIP() << "no git";
  const Project tower = create("Tower", projects.path() / "tower");
  int i = 0;
  for (const auto choice : {FolderChoice::KeepRegistered, FolderChoice::NewProject}) {
    for (const bool in_git : {true, false}) {
      SCOPED_TRACE(fmt::format("{}, {}", codec::enum_text(choice), in_git ? "tracked by git" : "no repository"));
      const fs::path folder = projects.path() / fmt::format("castle{}", i++);
      const Project castle = create("Castle", folder);
      remember(castle.id);
      if (in_git) {
        for (const char* step : {"init -q", "add -A", "commit -qm init"}) ASSERT_EQ(git(folder, step), "ok\n") << step;
      }
      ASSERT_TRUE(projects::write_manifest(folder, manifest_named(tower.id, "Tower")));

      auto first = service->projects().open_registered(castle.id);
      ASSERT_TRUE(first) << first.error().message();
      ASSERT_EQ(first->status, Status::Conflict);
      EXPECT_EQ(first->manifest_tracked, in_git);
      auto second = service->projects().open_registered(castle.id, answer(FolderChoice::FollowManifest, tower.id));
      ASSERT_TRUE(second) << second.error().message();
      ASSERT_EQ(second->status, Status::Conflict);
      ASSERT_EQ(second->reason, Reason::RegisteredElsewhere);
      EXPECT_EQ(second->manifest_tracked, in_git);
      EXPECT_EQ(second->suggested_name, folder.filename().string());

      auto chosen = service->projects().open_registered(castle.id, answer(choice, tower.id, Reason::RegisteredElsewhere));
      ASSERT_TRUE(chosen) << chosen.error().message();
      ASSERT_EQ(chosen->status, Status::Opened);
      EXPECT_EQ(stored(tower.id).root_path, tower.root_path);
      EXPECT_EQ(manifest_id(tower.root_path), tower.id);
      EXPECT_EQ(memory_titles(castle.id), std::vector<std::string>{"Coin counter layout"});
      if (choice == FolderChoice::KeepRegistered) {
        EXPECT_EQ(chosen->project.id, castle.id);
        EXPECT_EQ(manifest_id(folder), castle.id);
        EXPECT_EQ(stored(castle.id).folder_state, FolderState::Present);
      } else {
        EXPECT_NE(chosen->project.id, castle.id);
        EXPECT_NE(chosen->project.id, tower.id);
        EXPECT_EQ(chosen->project.root_path, castle.root_path);
        EXPECT_EQ(manifest_id(folder), chosen->project.id);
        EXPECT_EQ(stored(castle.id).folder_state, FolderState::KeptAside);
      }
    }
  }
}

// A second folder of Castle's game, a copy made with `cp -a` or a git
// worktree on a branch that carries Castle's manifest, becomes a project of
// its own when the user says so: a new id in its manifest, named after the
// folder, no history; Castle keeps its folder, its manifest and all it
// holds; both are listed and available, after a start too.
TEST_F(FolderChoices, ACopyOrABranchsCheckoutBecomesAProjectOfItsOwn) {
  const bool has_git = test::run_command("git --version").find("git version") != std::string::npos;
  for (const bool worktree : {false, true}) {
    SCOPED_TRACE(worktree ? "a git worktree of a branch" : "a cp -a copy");
    if (worktree && !has_git) continue;
    const fs::path main = fs::canonical(projects.path()) / (worktree ? "game" : "castle");
    const Project castle = create("Castle", main);
    remember(castle.id);
    const fs::path second = main.parent_path() / (worktree ? "game-wt" : "castle-copy");
    if (worktree) {
      const std::string steps[] = {"init -q", "add -A", "commit -qm init",
                                   "worktree add -q -b feature " + quoted(second)};
      for (const auto& step : steps) ASSERT_EQ(git(main, step), "ok\n") << step;
    } else {
      ASSERT_EQ(test::run_command("cp -a " + quoted(main) + " " + quoted(second) + " && echo ok"), "ok\n");
    }
    ASSERT_EQ(manifest_id(second), castle.id);

    auto asked = service->projects().open_folder(second.string());
    ASSERT_TRUE(asked) << asked.error().message();
    ASSERT_EQ(asked->status, Status::Conflict);
    EXPECT_EQ(asked->reason, Reason::RegisteredElsewhere);
    EXPECT_EQ(asked->choices, (std::vector{FolderChoice::FollowManifest, FolderChoice::NewProject}));
    EXPECT_EQ(asked->suggested_name, second.filename().string());
    EXPECT_FALSE(asked->registered_here);
    // Keeping a registered project is no answer where none is registered.
    const auto chosen = [&](FolderChoice choice) {
      return service->projects().open_folder(second.string(), answer(choice, castle.id, Reason::RegisteredElsewhere));
    };
    auto kept = chosen(FolderChoice::KeepRegistered);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, Status::Conflict);

    auto own = chosen(FolderChoice::NewProject);
    ASSERT_TRUE(own) << own.error().message();
    ASSERT_EQ(own->status, Status::Opened);
    const Project made = own->project;
    EXPECT_NE(made.id, castle.id);
    EXPECT_EQ(made.name, second.filename().string());
    EXPECT_EQ(made.root_path, second.string());
    EXPECT_EQ(manifest_id(second), made.id);
    EXPECT_EQ(manifest_id(main), castle.id);
    EXPECT_EQ(logged(fmt::format("made {} a project of its own, {} \"{}\", in place of the manifest of project {} "
                                 "\"Castle\"",
                                 second.string(), made.id, made.name, castle.id)),
              1u);

    for (const bool after_restart : {false, true}) {
      SCOPED_TRACE(after_restart ? "after a start" : "at once");
      if (after_restart) {
        service.reset();
        service = open();
        ASSERT_TRUE(service->projects().reconcile({}));
      }
      auto listed = service->projects().list_recent();
      ASSERT_TRUE(listed);
      std::vector<std::tuple<std::string, std::string, bool, bool>> seen;
      for (const auto& p : *listed)
        if (p.id == castle.id || p.id == made.id)
          seen.emplace_back(p.id, p.root_path, p.available, p.other_manifest.has_value());
      std::sort(seen.begin(), seen.end());
      std::vector<std::tuple<std::string, std::string, bool, bool>> both = {
          {castle.id, castle.root_path, true, false}, {made.id, made.root_path, true, false}};
      std::sort(both.begin(), both.end());
      EXPECT_EQ(seen, both);
      EXPECT_EQ(memory_titles(castle.id), std::vector<std::string>{"Coin counter layout"});
      EXPECT_EQ(memory_titles(made.id), std::vector<std::string>{});
      // Each opens as itself.
      for (const Project* p : {&castle, &made}) {
        auto opened = service->projects().open(p->id);
        ASSERT_TRUE(opened) << opened.error().message();
        EXPECT_EQ(opened->root_path, p->root_path);
      }
    }
  }
}

// Each copy of Castle's folder made a project of its own is offered, and
// given, a name no project has: a second "castle-copy" is "castle-copy 2",
// a copy in a folder named like Castle itself "Castle 2", and a long name
// is cut to leave its number room.
TEST_F(FolderChoices, ACopyMadeAProjectOfItsOwnGetsANameNoProjectHas) {
  const fs::path root = fs::canonical(projects.path());
  const Project castle = create("Castle", root / "castle");
  const std::string long_name(80, 'l');
  const std::pair<fs::path, std::string> copies[] = {
      {root / "a" / "castle-copy", "castle-copy"},
      {root / "b" / "castle-copy", "castle-copy 2"},
      {root / "c" / "CASTLE-COPY", "CASTLE-COPY 3"},
      {root / "d" / "Castle", "Castle 2"},
      {root / "e" / long_name, long_name},
      {root / "f" / long_name, std::string(78, 'l') + " 2"},
  };
  for (const auto& [folder, name] : copies) {
    SCOPED_TRACE(folder.string());
    fs::create_directories(folder.parent_path());
    ASSERT_EQ(test::run_command("cp -a " + quoted(fs::path(castle.root_path)) + " " + quoted(folder) + " && echo ok"), "ok\n");
    auto asked = service->projects().open_folder(folder.string());
    ASSERT_TRUE(asked) << asked.error().message();
    ASSERT_EQ(asked->status, Status::Conflict);
    EXPECT_EQ(asked->suggested_name, name);
    auto own = service->projects().open_folder(folder.string(),
                                               answer(FolderChoice::NewProject, castle.id, Reason::RegisteredElsewhere));
    ASSERT_TRUE(own) << own.error().message();
    ASSERT_EQ(own->status, Status::Opened);
    EXPECT_EQ(own->project.name, name);
  }
}

// After a branch switch in Castle's folder to one whose manifest names
// Tower, and in Moat's to one naming a project Quorvane does not know, the
// start says so of each, by their names, once; the listing marks both, and
// drops the mark once the folder names its own project again.
TEST_F(FolderChoices, TheStartSaysOfEachRegisteredFolderThatNowHoldsAnotherProject) {
  const Project castle = create("Castle", projects.path() / "castle");
  const Project tower = create("Tower", projects.path() / "tower");
  const Project moat = create("Moat", projects.path() / "moat");
  const Project bridge = create("Bridge", projects.path() / "bridge");
  const std::string keep = util::new_uuid(), twin = util::new_uuid();
  ASSERT_TRUE(projects::write_manifest(castle.root_path, manifest_named(tower.id, "Tower")));
  ASSERT_TRUE(projects::write_manifest(moat.root_path, manifest_named(keep, "Keep")));
  ASSERT_TRUE(projects::write_manifest(bridge.root_path, manifest_named(twin, "Bridge")));
  service.reset();
  service = open();
  ASSERT_TRUE(service->projects().reconcile({}));
  EXPECT_EQ(logged(another_text(castle, "Tower")), 1u);
  EXPECT_EQ(logged(another_text(moat, "Keep")), 1u);
  // Another project of the same name is told apart by the sentence.
  EXPECT_EQ(logged(bridge.root_path + " now holds the manifest of another project also named Bridge; Bridge's "
                                      "history is kept"),
            1u);
  const auto marks = [&] {
    std::map<std::string, std::optional<OtherManifest>> out;
    const auto listed = service->projects().list_recent();
    for (const auto& p : *listed) out[p.name] = p.other_manifest;
    return out;
  };
  EXPECT_EQ(marks(), (std::map<std::string, std::optional<OtherManifest>>{
                         {"Bridge", OtherManifest{twin, "Bridge"}},
                         {"Castle", OtherManifest{tower.id, "Tower"}},
                         {"Moat", OtherManifest{keep, "Keep"}},
                         {"Tower", std::nullopt}}));
  ASSERT_TRUE(projects::write_manifest(castle.root_path, manifest_named(castle.id, "Castle")));
  EXPECT_EQ(marks()["Castle"], std::nullopt);
  EXPECT_EQ(marks()["Moat"], (OtherManifest{keep, "Keep"}));
}

// The listing judges a folder's manifest as it stands beneath the folder:
// a `.zelvador` swapped for a link to the same manifest (a branch can carry
// one) is no longer the project's manifest, though the file the link leads
// to is the one read before, and the folder shows as Castle's again once
// its manifest is a file of its own.
TEST_F(FolderChoices, AManifestReachedThroughALinkIsNotTheProjectsInTheListing) {
  const Project castle = create("Castle", projects.path() / "castle");
  const fs::path folder = castle.root_path;
  const auto state = [&] {
    const auto listed = service->projects().list_recent();
    const auto p = std::ranges::find(*listed, castle.id, &Project::id);
    if (p == listed->end()) return std::string("none");
    return std::string(codec::enum_text(p->folder_state)) + (p->available ? "" : ", unavailable");
  };
  EXPECT_EQ(state(), "present");
  fs::rename(folder / ".zelvador", folder / "kept");
  fs::create_directory_symlink("kept", folder / ".zelvador");
  EXPECT_EQ(state(), "unreadable, unavailable");
  fs::remove(folder / ".zelvador");
  fs::rename(folder / "kept", folder / ".zelvador");
  EXPECT_EQ(state(), "present");
}

// ---- a choice killed at the move ---------------------------------------------

// Opening Castle's folder as the project its manifest names, killed at
// random moments, half the time while another process holds the store's
// write lock so that the move waits on it: a "replaced project" line in the
// event log names only a move that committed, and each move is made whole
// or not at all. The test's own process opens no service: each step runs in
// a process of its own, as the program's would.
TEST(FolderChoiceKills, NoReplacedLineNamesAMoveThatDidNotCommit) {
  test::DataFolder data;
  test::TempDir projects;
  const fs::path db = data.app() / "zelvador.db";
  const auto secrets = std::make_shared<platform::MemorySecretStore>();
  const auto open_service = [&] {
    auto service = Service::open(data.app(), secrets, test::quiet_machine());
    if (!service) throw std::runtime_error(service.error().debug());
    return std::move(*service);
  };
  const auto logged = [&](const std::string& text) {
    const auto log = util::read_file(data.app() / "events.log");
    return log && log->find(text) != std::string::npos;
  };
  std::mt19937 random(20270102);
  std::chrono::microseconds uncut{0};
  int killed = 0, moved = 0, held_kills = 0;
  constexpr int kTrials = 40;
  for (int trial = -1; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    // Castle, its folder then holding the manifest of Keep, a project of no folder.
    const fs::path folder = fs::canonical(projects.path()) / fmt::format("castle{}", trial + 1);
    const std::string made = test::answer_in_child([&]() -> std::string {
      auto service = open_service();
      auto castle =
          service->projects().create({"Castle", folder.string(), EngineKind::RobloxStudio, TargetPlatform::Pc});
      if (!castle) return castle.error().debug();
      const std::string keep = util::new_uuid();
      if (!projects::write_manifest(folder, manifest_named(keep, "Keep"))) return "no manifest";
      return castle->id + " " + keep;
    });
    ASSERT_EQ(made.size(), 73u) << made;
    const std::string castle = made.substr(0, 36), keep = made.substr(37);
    const std::string line =
        fmt::format("replaced project {} \"Castle\" by {} \"Keep\" at {}", castle, keep, folder.string());

    const bool held = trial >= 0 && trial % 2 == 0;
    const fs::path ready = projects.path() / "ready", go = projects.path() / "go";
    fs::remove(ready);
    fs::remove(go);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        auto service = open_service();
        std::ofstream(ready) << "ready";
        while (!fs::exists(go)) std::this_thread::sleep_for(std::chrono::microseconds(50));
        (void)service->projects().open(castle, answer(FolderChoice::FollowManifest, keep));
      } catch (...) {
        std::_Exit(3);
      }
      std::_Exit(0);
    }
    ASSERT_GT(child, 0);
    while (!fs::exists(ready) && ::waitpid(child, nullptr, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    sqlite3* lock = nullptr;
    if (held) {
      ASSERT_EQ(sqlite3_open(db.c_str(), &lock), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(lock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    const auto start = std::chrono::steady_clock::now();
    std::ofstream(go) << "go";
    // The kill comes at a random moment of the move, or, while the lock
    // holds it, once the line is written, whichever is first.
    const auto cut = trial < 0 ? std::chrono::microseconds(std::chrono::minutes(1))
                               : std::chrono::microseconds(std::uniform_int_distribution<long>(
                                     0, held ? 20000 : std::max<long>(uncut.count() * 3 / 2, 1))(random));
    int status = 0;
    bool ended = false;
    while (!(ended = ::waitpid(child, &status, WNOHANG) == child) &&
           std::chrono::steady_clock::now() - start < cut && !(held && logged(line)))
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    // The shortest whole move seen bounds the moments drawn: one first run
    // slowed by a busy machine would leave most of the others uncut.
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    if (trial < 0 || (ended && !held)) uncut = trial < 0 ? took : std::min(uncut, took);
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ++killed;
      held_kills += held;
    }
    if (lock) {
      sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(lock);
    }

    // Whole or not made, as the next start finds it.
    const std::string found = test::answer_in_child([&]() -> std::string {
      auto service = open_service();
      auto kept = projects::get_project(service->store(), castle);
      if (!kept) return kept.error().debug();
      auto other = projects::get_project(service->store(), keep);
      if (kept->folder_state == FolderState::KeptAside && other && other->root_path == folder.string()) return "moved";
      if (kept->folder_state == FolderState::Present && !other) return "not moved";
      return "half";
    });
    ASSERT_TRUE(found == "moved" || found == "not moved") << found;
    moved += found == "moved";
    if (logged(line)) {
      EXPECT_EQ(found, "moved") << "a line for a move that did not commit";
    }
  }
  EXPECT_GE(killed, 15);
  EXPECT_GE(held_kills, 15);
  RecordProperty("moved", moved);
}

// "Make this folder a project of its own" killed at random moments, the
// copy of Castle's folder then opened by the next start's repairs: no
// manifest names an id no row has, and no temporary of the choice stays.
TEST(FolderChoiceKills, AFolderMadeAProjectOfItsOwnIsWholeOrPutBack) {
  test::DataFolder data;
  test::TempDir projects;
  const auto secrets = std::make_shared<platform::MemorySecretStore>();
  const auto open_service = [&] {
    auto service = Service::open(data.app(), secrets, test::quiet_machine());
    if (!service) throw std::runtime_error(service.error().debug());
    return std::move(*service);
  };
  const fs::path main = fs::canonical(projects.path()) / "castle";
  const std::string castle = test::answer_in_child([&]() -> std::string {
    auto made = open_service()->projects().create({"Castle", main.string(), EngineKind::RobloxStudio, TargetPlatform::Pc});
    return made ? made->id : made.error().debug();
  });
  ASSERT_EQ(castle.size(), 36u) << castle;
  // Temporaries of atomic writes anywhere beneath `folder`.
  const auto temporaries = [](const fs::path& folder) {
    std::vector<std::string> found;
    if (!fs::exists(folder)) return found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (util::is_atomic_write_temp(e.path().filename().string())) found.push_back(e.path().string());
    return found;
  };
  std::mt19937 random(20270103);
  std::chrono::microseconds uncut{0};
  int killed = 0, made = 0;
  constexpr int kTrials = 50;
  for (int trial = -1; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    const fs::path copy = main.parent_path() / fmt::format("castle-copy{}", trial + 1);
    ASSERT_EQ(test::run_command("cp -a '" + main.string() + "' '" + copy.string() + "' && echo ok"), "ok\n");
    const fs::path ready = projects.path() / "ready", go = projects.path() / "go";
    fs::remove(ready);
    fs::remove(go);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        auto service = open_service();
        std::ofstream(ready) << "ready";
        while (!fs::exists(go)) std::this_thread::sleep_for(std::chrono::microseconds(50));
        (void)service->projects().open_folder(copy.string(),
                                              answer(FolderChoice::NewProject, castle, Reason::RegisteredElsewhere));
      } catch (...) {
        std::_Exit(3);
      }
      std::_Exit(0);
    }
    ASSERT_GT(child, 0);
    while (!fs::exists(ready) && ::waitpid(child, nullptr, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    const auto start = std::chrono::steady_clock::now();
    std::ofstream(go) << "go";
    const auto cut = trial < 0 ? std::chrono::microseconds(std::chrono::minutes(1))
                               : std::chrono::microseconds(std::uniform_int_distribution<long>(
                                     0, std::max<long>(uncut.count() * 3 / 2, 1))(random));
    int status = 0;
    bool ended = false;
    while (!(ended = ::waitpid(child, &status, WNOHANG) == child) && std::chrono::steady_clock::now() - start < cut)
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    // The shortest whole choice seen bounds the moments drawn, as above.
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    if (trial < 0 || ended) uncut = trial < 0 ? took : std::min(uncut, took);
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ++killed;
    }
    // The next start's repairs, as the shell runs them first.
    const std::string found = test::answer_in_child([&]() -> std::string {
      auto service = open_service();
      (void)service->projects().recover_creations(std::chrono::system_clock::now());
      auto manifest = projects::read_manifest(copy);
      if (!manifest || !*manifest) return "no manifest";
      if ((*manifest)->id == castle) return "put back";
      auto row = projects::get_project(service->store(), (*manifest)->id);
      if (!row) return "a manifest of no row: " + (*manifest)->id;
      return row->root_path == copy.string() ? "made" : "registered elsewhere";
    });
    ASSERT_TRUE(found == "made" || found == "put back") << found;
    made += found == "made";
    EXPECT_EQ(temporaries(copy), std::vector<std::string>{});
    EXPECT_EQ(temporaries(data.app() / "creating"), std::vector<std::string>{});
  }
  EXPECT_GE(killed, 25);
  RecordProperty("made", made);
}
}  // namespace
}  // namespace zelvador::folder_choices
