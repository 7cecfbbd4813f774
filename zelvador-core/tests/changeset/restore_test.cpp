// Restores that cannot put every file back the first time: the snapshot
// stays usable, the change set names the files, and undo, rollback or the
// next start finish the restore. Also the checks on snapshot blobs and the
// clean-up of what a killed process leaves.
#include <cerrno>

#include "changeset/durable.hpp"
#include "fixture.hpp"

namespace zelvador::changeset {
namespace {

using test_support::Fixture;
namespace fs = std::filesystem;

// Must match the start of the message the service writes, or `unrestored_paths` finds nothing.
constexpr std::string_view kNotPutBack = "could not be put back: ";

// A project folder that turns read-only once it has taken `writable` writes.
struct ReadOnlyAfter {
  int writable = 0;
  int taken = 0;
  bool lifted = false;
  // The probe points at this object, so a service holding it must be replaced before the object
  // goes out of scope.
  WriteProbe probe() {
    return [this](WriteStep step, std::string_view) -> Result<void> {
      // Other steps pass uncounted, so `writable` counts changes to project files alone.
      if (step != WriteStep::ProjectWrite && step != WriteStep::ProjectDelete) return {};
      // With `writable` at 4, the first four calls see `taken` at 0 to 3 and pass; the fifth sees
      // 4 and fails. The count does not go back, so the restore that follows is refused too, until
      // `lifted` is set.
      if (lifted || taken++ < writable) return {};
      return fail(CoreError::io(IoError::from_errno(EACCES)));
    };
  }
};

// Both ways of replacing the service keep the store and the snapshot folder. What a new service
// finishes it can therefore know only from rows and files, not from memory.
struct Restore : Fixture {
  // The change-set service as the next start opens it: no probe.
  void restart() { sets = std::make_unique<ChangeSets>(*store, snapshots, hooks()); }
  void with_probe(WriteProbe p) {
    Hooks h = hooks();
    h.probe = std::move(p);
    sets = std::make_unique<ChangeSets>(*store, snapshots, std::move(h));
  }
  // Keeps the order of the problems. One without a path gives an empty entry instead of being
  // skipped, so it shows up in a comparison.
  std::vector<std::string> unrestored_paths(const ChangeSet& cs) const {
    std::vector<std::string> out;
    for (const auto& p : cs.problems) {
      if (p.message.starts_with(kNotPutBack)) out.push_back(p.path.value_or(""));
    }
    return out;
  }
};

// The ways to finish a pending restore; the tests expect the same end state from each.
enum class Finisher { Undo, Rollback, Restart };

TEST_F(Restore, ReadOnlyMidApplyKeepsTheSnapshotUntilEveryFileIsBack) {
  for (const Finisher finisher : {Finisher::Undo, Finisher::Rollback, Finisher::Restart}) {
    SCOPED_TRACE(static_cast<int>(finisher));
    std::vector<ProposedFile> proposed;
    for (int i = 0; i < 6; ++i) {
      write(fmt::format("m{}.lua", i), fmt::format("old {}\n", i));
      proposed.push_back({fmt::format("m{}.lua", i), "modify", fmt::format("new {}\n", i)});
    }
    // The order becomes m0, n0, m1, m2, m3, m4, m5. Four writes are allowed, so the failure comes
    // at m3, and the files to put back include a created one, which has to be deleted.
    proposed.insert(proposed.begin() + 1, {"n0.lua", "create", "made\n"});
    const ChangeSet cs = propose(proposed);
    ReadOnlyAfter readonly{.writable = 4};
    with_probe(readonly.probe());

    auto r = sets->apply_changeset(cs.id, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Conflict);
    const ChangeSet failed = *history().get_changeset(cs.id);
    ASSERT_TRUE(failed.snapshot_id);
    // The same error stands twice: once for the write that stopped the apply, once for the restore
    // that met the same read-only folder.
    EXPECT_EQ(r.error().payload(),
              fmt::format("Applying failed (file system error: {0}) and restoring also failed (file system error: "
                          "{0}). Snapshot {1} keeps the original files.",
                          IoError::from_errno(EACCES).message, *failed.snapshot_id));
    EXPECT_EQ(failed.status, ChangeSetStatus::Failed);
    // The four written files are named, in change order; the rest were never touched.
    EXPECT_EQ(unrestored_paths(failed), (std::vector<std::string>{"m0.lua", "n0.lua", "m1.lua", "m2.lua"}));
    EXPECT_EQ(read("m0.lua"), "new 0\n");
    EXPECT_EQ(read("m3.lua"), "old 3\n");
    EXPECT_EQ(history().get_snapshot(*failed.snapshot_id)->status, SnapshotStatus::Active);

    // Still read-only: every way to finish says why it cannot, none claims it is done.
    auto undo = sets->undo_last_change(project_id, false);
    ASSERT_FALSE(undo);
    // An I/O error, not the answer that there is nothing to undo: a failed change set whose
    // snapshot is still active can be undone.
    EXPECT_EQ(undo.error().kind(), ErrorKind::Io);
    auto rollback = sets->rollback_to_snapshot(project_id, *failed.snapshot_id, false);
    ASSERT_FALSE(rollback);
    EXPECT_EQ(rollback.error().kind(), ErrorKind::Io);
    // Tests the Result itself, not its count: a success holding 0 would be true and fail here.
    EXPECT_FALSE(sets->recover_interrupted(project_id));
    // The created file is still there because the probe refuses deletions as well as writes.
    EXPECT_EQ(read("n0.lua"), "made\n");

    // Undo and rollback go on with the same service; the third way builds a new one.
    readonly.lifted = true;
    switch (finisher) {
      case Finisher::Undo: {
        auto done = sets->undo_last_change(project_id, false);
        ASSERT_TRUE(done) << done.error().debug();
        EXPECT_EQ(done->id, cs.id);
        break;
      }
      case Finisher::Rollback: {
        auto done = sets->rollback_to_snapshot(project_id, *failed.snapshot_id, false);
        ASSERT_TRUE(done) << done.error().debug();
        ASSERT_EQ(done->size(), 1u);
        EXPECT_EQ(done->front().id, cs.id);
        break;
      }
      case Finisher::Restart:
        restart();
        EXPECT_EQ(*sets->recover_interrupted(project_id), 1u);
        break;
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(read(fmt::format("m{}.lua", i)), fmt::format("old {}\n", i));
    EXPECT_FALSE(fs::exists(file("n0.lua")));
    const ChangeSet finished = *history().get_changeset(cs.id);
    // Stays Failed, since the change was never applied in full; Reverted is for a change that was
    // applied and then undone.
    EXPECT_EQ(finished.status, ChangeSetStatus::Failed);
    EXPECT_EQ(finished.snapshot_id, std::nullopt);
    EXPECT_TRUE(unrestored_paths(finished).empty());
    // The id comes from the earlier copy, because the finished change set no longer holds one.
    EXPECT_EQ(history().get_snapshot(*failed.snapshot_id)->status, SnapshotStatus::Restored);
    // Finished once: nothing is left to undo, and a second start does nothing.
    EXPECT_EQ(sets->undo_last_change(project_id, false).error().message(), "not found: no applied change to undo");
    EXPECT_EQ(*sets->recover_interrupted(project_id), 0u);
    // Drops the probe that points at `readonly` before this pass ends and that object goes away.
    restart();
  }
}

// Two change sets touch a.lua, so its text tells how far the undo went: "AA" with both applied,
// "A" after one undo, "a" after two. The older one must stay applied while the newer one is
// finished.
TEST_F(Restore, AnUndoThatCannotPutEveryFileBackIsFinishedLater) {
  for (const Finisher finisher : {Finisher::Undo, Finisher::Restart}) {
    SCOPED_TRACE(static_cast<int>(finisher));
    write("a.lua", "a\n");
    write("b.lua", "b\n");
    const ChangeSet first = propose({{"a.lua", "modify", "A\n"}});
    ASSERT_TRUE(sets->apply_changeset(first.id, false));
    const ChangeSet proposed = propose({{"a.lua", "modify", "AA\n"}, {"b.lua", "modify", "B\n"}, {"c.lua", "create", "C\n"}});
    auto applied = sets->apply_changeset(proposed.id, false);
    ASSERT_TRUE(applied);
    const ChangeSet cs = *applied;

    // Captured by reference, so clearing it later unblocks b.lua in the service already running.
    bool blocked = true;
    with_probe([&](WriteStep step, std::string_view path) -> Result<void> {
      if (blocked && step == WriteStep::ProjectWrite && path == "b.lua") {
        return fail(CoreError::io(IoError::from_errno(EROFS)));
      }
      return {};
    });
    auto undo = sets->undo_last_change(project_id, false);
    ASSERT_FALSE(undo);
    EXPECT_EQ(undo.error().message(), CoreError::io(IoError::from_errno(EROFS)).message());
    // The restore went on past b.lua.
    EXPECT_EQ(read("a.lua"), "A\n");
    // c.lua was created by the change, so putting it back means deleting it.
    EXPECT_FALSE(fs::exists(file("c.lua")));
    EXPECT_EQ(read("b.lua"), "B\n");
    const ChangeSet pending = *history().get_changeset(cs.id);
    // The status moves to Reverted only once every file is back. Until then the change set stays
    // applied, with the remaining file among its problems and its snapshot active.
    EXPECT_EQ(pending.status, ChangeSetStatus::Applied);
    EXPECT_EQ(unrestored_paths(pending), std::vector<std::string>{"b.lua"});
    EXPECT_EQ(history().get_snapshot(*cs.snapshot_id)->status, SnapshotStatus::Active);

    blocked = false;
    if (finisher == Finisher::Undo) {
      // The next undo finishes this one, and undoes nothing more.
      auto done = sets->undo_last_change(project_id, false);
      ASSERT_TRUE(done) << done.error().debug();
      EXPECT_EQ(done->id, cs.id);
    } else {
      restart();
      EXPECT_EQ(*sets->recover_interrupted(project_id), 1u);
    }
    EXPECT_EQ(read("a.lua"), "A\n");
    EXPECT_EQ(read("b.lua"), "b\n");
    const ChangeSet reverted = *history().get_changeset(cs.id);
    EXPECT_EQ(reverted.status, ChangeSetStatus::Reverted);
    EXPECT_TRUE(unrestored_paths(reverted).empty());
    // The mark on the disk has to go with the finished undo, since the next start takes a marked
    // snapshot as one still to be restored.
    EXPECT_FALSE(has_restore_mark(snapshots, *history().get_snapshot(*cs.snapshot_id)));
    EXPECT_EQ(history().get_changeset(first.id)->status, ChangeSetStatus::Applied);
    // The older change set still undoes normally.
    restart();
    // Also brings a.lua back to "a" with nothing left applied, which is where the next pass
    // starts.
    ASSERT_TRUE(sets->undo_last_change(project_id, false));
    EXPECT_EQ(read("a.lua"), "a\n");
  }
}

TEST_F(Restore, AnUndoCutOffBetweenItsWritesIsFinishedAtTheNextStart) {
  write("a.lua", "a\n");
  write("b.lua", "b\n");
  const ChangeSet older = propose({{"a.lua", "modify", "A\n"}});
  ASSERT_TRUE(sets->apply_changeset(older.id, false));
  const ChangeSet newer = propose({{"a.lua", "modify", "AA\n"}, {"b.lua", "modify", "B\n"}});
  ASSERT_TRUE(sets->apply_changeset(newer.id, false));
  // What a rollback to the older snapshot killed after its first file leaves:
  // both marks on the disk, one file back, the rows untouched.
  std::size_t order = 0;
  // The newer gets order 0 and the older 1. Its snapshot holds a.lua as "A", the older one's as
  // "a", so restoring in that order takes the file from "AA" to "A" to "a". The other way round it
  // would end at "A".
  for (const auto* cs : {&newer, &older}) {
    // Read again from the store: the copies from `propose` were made before the apply and have no
    // snapshot id.
    const auto applied = *history().get_changeset(cs->id);
    ASSERT_TRUE(write_restore_mark(snapshots, *history().get_snapshot(*applied.snapshot_id), order++));
  }
  // b.lua already holds its old text while a.lua still holds "AA". Recovery has to accept a file
  // that is back already and not take it for one the user edited.
  write("b.lua", "b\n");

  restart();
  // Counts change sets, not files: one for each of the two marks.
  EXPECT_EQ(*sets->recover_interrupted(project_id), 2u);
  EXPECT_EQ(read("a.lua"), "a\n");
  EXPECT_EQ(read("b.lua"), "b\n");
  EXPECT_EQ(history().get_changeset(older.id)->status, ChangeSetStatus::Reverted);
  EXPECT_EQ(history().get_changeset(newer.id)->status, ChangeSetStatus::Reverted);
  EXPECT_EQ(sets->undo_last_change(project_id, false).error().message(), "not found: no applied change to undo");
}

TEST_F(Restore, AnUndoCutOffBetweenItsRowsIsFinishedAtTheNextStart) {
  write("a.lua", "a\n");
  const ChangeSet cs = propose({{"a.lua", "modify", "A\n"}});
  ASSERT_TRUE(sets->apply_changeset(cs.id, false));
  // Killed after the snapshot row said "restored", before the change set's.
  Snapshot s = *history().get_snapshot(*history().get_changeset(cs.id)->snapshot_id);
  // The steps follow the order of a real undo: mark, file, snapshot row. Only the change set's row
  // is left as it was, still Applied.
  ASSERT_TRUE(write_restore_mark(snapshots, s, 0));
  write("a.lua", "a\n");
  s.status = SnapshotStatus::Restored;
  s.restored_at = util::now_rfc3339();
  ASSERT_TRUE(history().upsert_snapshot(s));

  restart();
  // The snapshot row already says Restored, so recovery cannot look at active snapshots alone; it
  // still has to bring the change set's row in line.
  EXPECT_EQ(*sets->recover_interrupted(project_id), 1u);
  EXPECT_EQ(history().get_changeset(cs.id)->status, ChangeSetStatus::Reverted);
  EXPECT_FALSE(has_restore_mark(snapshots, s));
  EXPECT_EQ(read("a.lua"), "a\n");
  // Not the edited-files refusal: there is simply nothing left to undo.
  EXPECT_EQ(sets->undo_last_change(project_id, false).error().message(), "not found: no applied change to undo");
}

TEST_F(Restore, BlobsAreReadWithoutLinksAndOnlyWithTheirRecordedHash) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& blob)> tamper;
    ErrorKind kind;
    std::string payload;
  };
  // The link points at the right bytes, so the hash alone would accept it; the refusal has to come
  // from not following it, hence ELOOP. The second blob is still an ordinary file, and only its
  // hash tells. The last two leave no file to read at all.
  const std::vector<Case> cases = {
      {"link to a file outside",
       [&](const fs::path& blob) {
         dir.write("outside.txt", "a\n");  // the very bytes the hash expects
         fs::remove(blob);
         fs::create_symlink(dir.path() / "outside.txt", blob);
       },
       ErrorKind::Invalid, "file system error: " + IoError::from_errno(ELOOP).message},
      {"other bytes", [](const fs::path& blob) { std::ofstream(blob, std::ios::binary) << "evil\n"; },
       ErrorKind::Invalid, "snapshot blob 0.bin does not match its recorded hash"},
      {"a folder", [](const fs::path& blob) {
         fs::remove(blob);
         fs::create_directory(blob);
       },
       ErrorKind::Invalid, "snapshot blob 0.bin is not a file"},
      {"removed", [](const fs::path& blob) { fs::remove(blob); }, ErrorKind::Invalid,
       "file system error: " + IoError::from_errno(ENOENT).message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("a.lua", "a\n");
    const ChangeSet cs = propose({{"a.lua", "modify", "b\n"}});
    const ChangeSet applied = *sets->apply_changeset(cs.id, false);
    // The change has one file, so its snapshot has one blob, numbered 0.
    const fs::path blob = snapshots / project_id / *applied.snapshot_id / "blobs" / "0.bin";
    c.tamper(blob);
    // Passes true where the other undos here pass false: a blob that cannot be used is refused all
    // the same.
    auto r = sets->undo_last_change(project_id, true);
    ASSERT_FALSE(r);
    // Invalid even when the cause is a file system error. An undo that cannot write to the project
    // gives Io instead.
    EXPECT_EQ(r.error().kind(), c.kind);
    // The project's file is named first, then what is wrong with its copy.
    EXPECT_EQ(r.error().payload(), "the snapshot copy of a.lua cannot be used: " + c.payload);
    EXPECT_EQ(read("a.lua"), "b\n");
    // The history goes with its bad blob; the next case starts clean.
    ASSERT_TRUE(sets->clear_project_history(project_id));
  }
}

TEST_F(Restore, ABadBlobAmongManyRefusesTheWholeUndoUntilItIsPutRight) {
  std::vector<reply::ProposedFile> edits;
  for (int i = 0; i < 100; ++i) {
    const std::string path = fmt::format("src/f{:03}.lua", i);
    write(path, fmt::format("old {}\n", i));
    edits.push_back({path, "modify", fmt::format("new {}\n", i)});
  }
  const ChangeSet cs = propose(edits);
  const ChangeSet applied = *sets->apply_changeset(cs.id, false);
  const Snapshot snap = *history().get_snapshot(*applied.snapshot_id);
  // Entry 57's blob: the undo walks backwards, so 42 others would come first.
  const SnapshotEntry& bad = snap.entries[57];
  const fs::path blob = snapshots / project_id / snap.id / "blobs" / *bad.blob;
  // The same text that was written to f057.lua above, and so the bytes the recorded hash was taken
  // from.
  const std::string good = fmt::format("old {}\n", 57);
  std::ofstream(blob, std::ios::binary) << "tampered\n";

  auto refused = sets->undo_last_change(project_id, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), fmt::format("the snapshot copy of {} cannot be used: snapshot blob {} does not "
                                                   "match its recorded hash",
                                                   bad.path, *bad.blob));
  // Files 58 to 99 come before the bad one in the undo and still hold their new text: the blobs
  // are checked before the first file is written.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(read(fmt::format("src/f{:03}.lua", i)), fmt::format("new {}\n", i));
  // Still applied, so the undo can simply be asked for again.
  EXPECT_EQ(history().get_changeset(cs.id)->status, ChangeSetStatus::Applied);

  // With the exact old bytes back, the hash matches again; the refused undo left nothing else to
  // reset.
  std::ofstream(blob, std::ios::binary | std::ios::trunc) << good;
  ASSERT_TRUE(sets->undo_last_change(project_id, false));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(read(fmt::format("src/f{:03}.lua", i)), fmt::format("old {}\n", i));
  EXPECT_EQ(history().get_changeset(cs.id)->status, ChangeSetStatus::Reverted);
}

// New texts are staged beside their files before the first is put in place:
// a batch that stops part way removes the staged texts it did not use.
TEST_F(Restore, ABatchStoppedPartWayLeavesNoTemporaryFile) {
  // Looks through subfolders too, because a staged text lies beside the file it is meant for, here
  // in src.
  const auto temporaries = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.path().filename().string().find(".zelvador-") != std::string::npos) out.push_back(e.path().string());
    }
    return out;
  };
  std::vector<ProposedFile> proposed;
  for (int i = 0; i < 6; ++i) {
    write(fmt::format("src/m{}.lua", i), fmt::format("old {}\n", i));
    proposed.push_back({fmt::format("src/m{}.lua", i), "modify", fmt::format("new {}\n", i)});
  }
  proposed.push_back({"src/n0.lua", "create", "made\n"});
  // Captured by reference: assigning another path moves the block without building a new service.
  std::string blocked = "src/m3.lua";
  with_probe([&](WriteStep step, std::string_view path) -> Result<void> {
    // Stops the apply at m3 with m0 to m2 in place and the texts of the later files staged but
    // unused. Putting m0 to m2 back passes, because their paths are not blocked.
    if (step == WriteStep::ProjectWrite && path == blocked) return fail(CoreError::io(IoError::from_errno(EIO)));
    return {};
  });

  const ChangeSet failing = propose(proposed);
  auto r = sets->apply_changeset(failing.id, false);
  ASSERT_FALSE(r);
  // Unlike the read-only folder of the first test, this restore succeeds, and the message says so.
  EXPECT_TRUE(r.error().payload().starts_with("Applying failed and the project was restored")) << r.error().payload();
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  for (int i = 0; i < 6; ++i) EXPECT_EQ(read(fmt::format("src/m{}.lua", i)), fmt::format("old {}\n", i));
  EXPECT_FALSE(fs::exists(file("src/n0.lua")));

  // An undo that cannot put one file back goes on past it, and leaves no
  // temporary file either.
  blocked = "";
  // `propose` takes its list by value, so the same proposals can be used again now that the old
  // texts are back.
  const ChangeSet cs = propose(proposed);
  ASSERT_TRUE(sets->apply_changeset(cs.id, false));
  blocked = "src/m1.lua";
  ASSERT_FALSE(sets->undo_last_change(project_id, false));
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  // m1 keeps its new text and is the one file named as a problem, while its neighbour is put back.
  EXPECT_EQ(read("src/m1.lua"), "new 1\n");
  EXPECT_EQ(read("src/m2.lua"), "old 2\n");
  EXPECT_EQ(unrestored_paths(*history().get_changeset(cs.id)), std::vector<std::string>{"src/m1.lua"});
  blocked = "";
  ASSERT_TRUE(sets->undo_last_change(project_id, false));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(read(fmt::format("src/m{}.lua", i)), fmt::format("old {}\n", i));
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(Restore, RecoveryRemovesLeftoverTemporaryFilesAndOrphanSnapshotFolders) {
  write("src/a.lua", "before\n");
  write("src/.notes.tmp", "the user's own\n");
  // Ends in .tmp and even starts like a temporary file of a.lua, but lacks the `.zelvador-` part.
  // A clean-up matching more loosely would delete the user's file.
  write("src/.a.lua.keep.tmp", "the user's own too\n");
  const ChangeSet cs = propose({{"src/a.lua", "modify", "after\n"}});
  // A killed apply: its snapshot stored, a temporary sibling left mid-write,
  // and an earlier snapshot folder whose row was never stored.
  const std::vector<std::string> paths{"src/a.lua"};
  // Made directly, without an apply, so the change set is still proposed and a.lua still holds
  // "before", as if the process had died before its first write.
  const Snapshot s = *create_snapshot(snapshots, workspace(), project_id, cs.id, paths);
  // This row is what separates the snapshot from the orphan below.
  ASSERT_TRUE(history().upsert_snapshot(s));
  const std::string temp = fmt::format("src/.a.lua.zelvador-{}.tmp", util::new_uuid());
  // The first bytes of "after": a write cut off part way.
  write(temp, "aft");
  const fs::path orphan = snapshots / project_id / util::new_uuid();
  fs::create_directories(orphan / "blobs");
  std::ofstream(orphan / "blobs" / "0.bin") << "x";
  // Lies inside a snapshot folder that is kept, so it has to be removed by itself.
  const fs::path manifest_temp = snapshots / project_id / s.id / fmt::format(".manifest.json.zelvador-{}.tmp", util::new_uuid());
  std::ofstream(manifest_temp) << "{";

  restart();
  // Counts the interrupted change set; the leftovers that are removed do not add to it.
  EXPECT_EQ(*sets->recover_interrupted(project_id), 1u);
  EXPECT_EQ(read("src/a.lua"), "before\n");
  EXPECT_FALSE(fs::exists(file(temp)));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_FALSE(fs::exists(manifest_temp));
  // A snapshot with a row keeps its folder and manifest after it is restored.
  EXPECT_TRUE(fs::exists(snapshots / project_id / s.id / "manifest.json"));
  EXPECT_EQ(read("src/.notes.tmp"), "the user's own\n");
  EXPECT_EQ(read("src/.a.lua.keep.tmp"), "the user's own too\n");
}

TEST_F(Restore, AnApplyCutOffBeforeItsSnapshotRowLeavesTheProjectUnfinishedUntilRecovered) {
  write("src/a.lua", "before\n");
  const ChangeSet cs = propose({{"src/a.lua", "modify", "after\n"}});
  // A change set that is merely proposed does not count as unfinished.
  EXPECT_EQ(*sets->has_unfinished(project_id), false);
  // Its snapshot folder and a staged text written, its row never stored.
  const std::vector<std::string> paths{"src/a.lua"};
  // The result is only checked, not stored, so the store knows nothing of this snapshot.
  ASSERT_TRUE(create_snapshot(snapshots, workspace(), project_id, cs.id, paths));
  const std::string temp = fmt::format("src/.a.lua.zelvador-{}.tmp", util::new_uuid());
  write(temp, "after\n");

  restart();
  // No row tells of the apply, so the answer has to come from what lies on the disk.
  EXPECT_EQ(*sets->has_unfinished(project_id), true);
  ASSERT_TRUE(sets->recover_interrupted(project_id));
  EXPECT_FALSE(fs::exists(file(temp)));
  // The staged text is complete here, yet it must be removed and not put in place: the apply never
  // got as far as changing the file.
  EXPECT_EQ(read("src/a.lua"), "before\n");
  EXPECT_EQ(*sets->has_unfinished(project_id), false);
}

}  // namespace
}  // namespace zelvador::changeset
