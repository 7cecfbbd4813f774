// A change set's history stays with the folder it changed: once its project
// stands in another folder (a copy, a second checkout), its undo and its
// rollback change nothing there and name the folder it was applied in; back
// in that folder, it is undone there, and only then is it reverted.
#include <cstdlib>

#include <fmt/format.h>

#include "changeset/changeset.hpp"
#include "changeset/records_codec.hpp"
#include "memory/memory.hpp"
#include "projects/projects.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using changeset::ChangeSetStatus;

struct MovedProject : test::ServiceTest {
  ChangeSetStatus status_of(const std::string& id) {
    return changeset::HistoryStore(service->store()).get_changeset(id)->status;
  }
  // What the feature history says of the change's undo where the project is now.
  bool undo_offered(const Project& p) {
    const memory::curator::TaskLookup no_tasks = [](std::string_view) {
      return Result<std::optional<memory::curator::TaskFacts>>(std::nullopt);
    };
    const auto history = memory::curator::feature_history(service->store(), p.id, no_tasks);
    EXPECT_TRUE(history && history->size() == 1u);
    return history && !history->empty() && history->front().undo_available;
  }
};

TEST_F(MovedProject, AChangeIsUndoneOnlyInTheFolderItChanged) {
  const fs::path original = fs::canonical(projects.path()) / "castle";
  const fs::path copy = fs::canonical(projects.path()) / "castle-copy";
  const Project castle = create("Castle", original);
  const std::string id = propose(castle, "src/shared/Coins.luau", "return 0\n");
  auto applied = service->change_sets().apply_changeset(id, false);
  ASSERT_TRUE(applied) << applied.error().message();
  ASSERT_TRUE(applied->applied_in);
  EXPECT_EQ(applied->applied_in->root_path, original.string());
  ASSERT_TRUE(applied->snapshot_id);
  EXPECT_TRUE(undo_offered(castle));

  // The user copies the folder and opens the project from the copy.
  ASSERT_EQ(std::system(fmt::format("cp -a '{}' '{}'", original.string(), copy.string()).c_str()), 0);
  const FolderAnswer follow{FolderChoice::FollowManifest, castle.id, OpenFolderOutcome::Reason::RegisteredElsewhere};
  auto moved = service->projects().open_folder(copy.string(), follow);
  ASSERT_TRUE(moved) << moved.error().message();
  ASSERT_EQ(moved->project.root_path, copy.string());

  const std::string refused = fmt::format(
      "This change was applied in {0}, not in {1} where the project is now, so nothing was undone; open {0} to undo "
      "it there",
      original.string(), copy.string());
  auto undo = service->change_sets().undo_last_change(castle.id, false);
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error().kind(), ErrorKind::Permission);
  EXPECT_EQ(undo.error().message(), refused);
  auto rollback = service->change_sets().rollback_to_snapshot(castle.id, *applied->snapshot_id, true);
  ASSERT_FALSE(rollback);
  EXPECT_EQ(rollback.error().message(), refused);
  EXPECT_TRUE(fs::exists(copy / "src/shared/Coins.luau"));
  EXPECT_TRUE(fs::exists(original / "src/shared/Coins.luau"));
  EXPECT_EQ(status_of(id), ChangeSetStatus::Applied);
  // The page is told where it was applied.
  const auto listed = service->change_sets().list_changesets(castle.id);
  ASSERT_TRUE(listed);
  EXPECT_EQ(codec::to_value(listed->at(0))["appliedIn"]["rootPath"], original.string());
  EXPECT_FALSE(undo_offered(castle)) << "an undo that is refused is not offered";

  // Back in the folder it changed, the change is undone there alone.
  auto back = service->projects().open_folder(original.string(), follow);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(undo_offered(castle));
  auto undone = service->change_sets().undo_last_change(castle.id, false);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(undone->status, ChangeSetStatus::Reverted);
  EXPECT_FALSE(fs::exists(original / "src/shared/Coins.luau"));
  EXPECT_TRUE(fs::exists(copy / "src/shared/Coins.luau"));
}

// A folder moved (its identity kept) holds the change still: it is named
// at its new path, and its undo is offered, and done, there.
TEST_F(MovedProject, AChangeIsUndoneInItsFolderMovedElsewhere) {
  const fs::path original = fs::canonical(projects.path()) / "castle";
  const fs::path moved_to = fs::canonical(projects.path()) / "games" / "castle";
  const Project castle = create("Castle", original);
  const std::string id = propose(castle, "src/shared/Coins.luau", "return 0\n");
  ASSERT_TRUE(service->change_sets().apply_changeset(id, false));
  fs::create_directories(moved_to.parent_path());
  fs::rename(original, moved_to);
  const FolderAnswer follow{FolderChoice::FollowManifest, castle.id, OpenFolderOutcome::Reason::RegisteredElsewhere};
  auto reopened = service->projects().open_folder(moved_to.string(), follow);
  ASSERT_TRUE(reopened) << reopened.error().message();
  ASSERT_EQ(reopened->project.root_path, moved_to.string());
  EXPECT_TRUE(undo_offered(castle));
  // The page is told the folder it was applied in by its path now.
  const auto listed = service->change_sets().list_changesets(castle.id);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->at(0).applied_in->root_path, moved_to.string());
  auto undone = service->change_sets().undo_last_change(castle.id, false);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_FALSE(fs::exists(moved_to / "src/shared/Coins.luau"));
}

}  // namespace
}  // namespace zelvador
