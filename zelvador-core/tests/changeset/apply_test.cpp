/*
 * Runs change sets through their life against a real project folder, a store and a folder of
 * snapshots, then compares the files on disk, the stored rows and the snapshot folders. Files are
 * usually written first, because a proposal records the state it was made from and an apply
 * refuses once the disk no longer matches it. The fixture carries the shared state: the project
 * root, the sets object under test, the rows behind history(), and the lists that collect task and
 * team notifications. Some tests lay out by hand what a killed process leaves, using the lower
 * snapshot functions, and then let recovery run.
 */
#include <thread>

#include "changeset/durable.hpp"
#include "changeset/records_codec.hpp"
#include "fixture.hpp"
#include "store/statement.hpp"

namespace zelvador::changeset {
namespace {

using test_support::Fixture;
namespace fs = std::filesystem;

using Apply = Fixture;

// Follows one change set with a create, a modify and a delete through apply and undo. Entry order
// matters throughout: position 0 is the created file, 1 the modified one, 2 the deleted one, and
// the blob names and snapshot entries below are looked up by those positions.
TEST_F(Apply, WritesAfterSnapshotAndUndoPutsFilesBackByteForByte) {
  write("src/keep.lua", "keep\r\n");
  // The CRLF endings are deliberate: the proposal below is written with LF, and the applied file
  // must still come out as CRLF.
  write("src/mod.lua", "old\r\nline\r\n");
  write("old/gone.lua", std::string("bye\xff\n"));
  const ChangeSet cs = propose({{"src/new/deep.lua", "create", "new\n"},
                                {"src/mod.lua", "modify", "new\nline\n"},
                                {"old/gone.lua", "delete", ""}});
  ASSERT_EQ(cs.changes.size(), 2u);  // the binary file cannot be deleted by an agent
  // The delete is put in by hand, since propose drops it. Its old_content is not the file's real
  // text, but old_hash is taken from the real bytes, and the apply goes through, so a change is
  // matched to the disk by hash and not by that text.
  const ChangeSet with_delete = store_changeset({cs.changes[0], cs.changes[1],
                                                 FileChange{.kind = FileChangeKind::Delete,
                                                            .path = "old/gone.lua",
                                                            .old_content = "bye",
                                                            .old_hash = util::sha256_hex(std::string("bye\xff\n"))}});

  // The second argument confirms deletions; with false this set would be refused, because it holds
  // a delete.
  auto applied = sets->apply_changeset(with_delete.id, true);
  ASSERT_TRUE(applied) << applied.error().debug();
  EXPECT_EQ(read("src/new/deep.lua"), "new\n");
  EXPECT_EQ(read("src/mod.lua"), "new\r\nline\r\n");
  // gone.lua was the sole file in old, so the apply has to remove the emptied folder along with
  // it.
  EXPECT_FALSE(fs::exists(file("old")));
  EXPECT_EQ(applied->status, ChangeSetStatus::Applied);
  EXPECT_EQ(applied->decided_at, applied->applied_at);
  // The returned change set must equal the stored one, so a caller can use it without reading the
  // row again.
  EXPECT_EQ(*history().get_changeset(with_delete.id), *applied);
  EXPECT_EQ(task_updates, (std::vector<std::pair<std::string, TaskDecision>>{{with_delete.task_id, TaskDecision::Applied}}));
  EXPECT_EQ(team_notes, std::vector<std::string>{with_delete.id});

  const auto snaps = *sets->list_snapshots(project_id);
  ASSERT_EQ(snaps.size(), 1u);
  const Snapshot& s = snaps[0];
  EXPECT_EQ(applied->snapshot_id, s.id);
  EXPECT_EQ(s.status, SnapshotStatus::Active);
  // A blob is named after the position of its entry, and an entry without a blob still uses up its
  // number: the create at 0 leaves a gap, and the copies are 1.bin and 2.bin.
  const fs::path folder = snapshots / project_id / s.id;
  EXPECT_FALSE(fs::exists(folder / "blobs" / "0.bin"));  // created file: no blob
  EXPECT_EQ(test_support::read(folder / "blobs" / "1.bin"), "old\r\nline\r\n");
  EXPECT_EQ(test_support::read(folder / "blobs" / "2.bin"), std::string("bye\xff\n"));
  // The manifest repeats the snapshot row as JSON. Both have to be written again when the status
  // changes, which the same comparison after the undo checks.
  EXPECT_EQ(test_support::read(folder / "manifest.json"), codec::write_json_pretty(s));
  // The hash after the apply is that of the bytes really written, CRLF included, not of the LF
  // text the agent sent. An undo compares the disk with it, so hashing the LF text would make an
  // untouched file look edited.
  EXPECT_EQ(s.entries[1].hash_after, util::sha256_hex("new\r\nline\r\n"));
  // No hash after the apply means that the file is expected to be absent.
  EXPECT_EQ(s.entries[2].hash_after, std::nullopt);

  // Passing false asks for the check on later edits. It succeeds here because the files still
  // match the states the snapshot recorded for after the apply.
  auto undone = sets->undo_last_change(project_id, false);
  ASSERT_TRUE(undone) << undone.error().debug();
  EXPECT_EQ(undone->status, ChangeSetStatus::Reverted);
  EXPECT_EQ(read("src/mod.lua"), "old\r\nline\r\n");
  EXPECT_EQ(read("old/gone.lua"), std::string("bye\xff\n"));
  EXPECT_EQ(read("src/keep.lua"), "keep\r\n");
  EXPECT_FALSE(fs::exists(file("src/new")));  // emptied folders pruned
  const Snapshot restored = *history().get_snapshot(s.id);
  EXPECT_EQ(restored.status, SnapshotStatus::Restored);
  EXPECT_EQ(restored.restored_at, undone->reverted_at);
  EXPECT_EQ(test_support::read(folder / "manifest.json"), codec::write_json_pretty(restored));

  // The one change set is now Reverted and no longer counts as applied, so a second undo reports
  // not found instead of restoring the same snapshot again.
  auto nothing = sets->undo_last_change(project_id, false);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(), "not found: no applied change to undo");
}

// A status change writes the record beside the stored file changes, never
// the changes, and leaves the rows a whole write leaves; a change set stored
// whole, as before the changes had a row of their own, is written whole in
// the new form. The texts hold what the record's text is cut at.
TEST_F(Apply, AStatusChangeLeavesTheRowsAWholeWriteWouldLeave) {
  // Joins both rows of a change set into one text for comparison. The LEFT JOIN and the coalesce
  // keep the result readable when the changes row is absent; in SQL a NULL operand would turn the
  // whole concatenation into NULL.
  const auto rows = [&](const std::string& id) {
    return **store->locked([&](store::Db& db) {
      return store::query_one(db,
                              "SELECT c.data || char(10) || coalesce(f.data, '(none)') FROM changesets c "
                              "LEFT JOIN changeset_files f ON f.changeset_id = c.id WHERE c.id = ?1",
                              {id}, [](const store::Row& r) { return r.text(0); });
    });
  };
  const auto changes_row = [&](const std::string& id) {
    return **store->locked([&](store::Db& db) {
      return store::query_one(db, "SELECT data FROM changeset_files WHERE changeset_id = ?1", {id},
                              [](const store::Row& r) { return r.text(0); });
    });
  };
  ChangeSet cs;
  cs.project_id = project_id;
  cs.task_id = util::new_uuid();
  // Encoded as JSON, the quotes in these texts are escaped, so the look-alike keys differ from the
  // real ones by a backslash. Code that splits the record's text must not take them for the real
  // keys.
  cs.summary = R"(quotes " and \ and ,"changes":[] and ,"problems":[] inside)";
  cs.changes = {{.kind = FileChangeKind::Create, .path = "a.lua", .new_content = "x \"y\" \u00e9 ,\"problems\":["},
                {.kind = FileChangeKind::Modify, .path = "b.lua", .old_content = "o", .new_content = "n"}};
  cs.created_at = util::now_rfc3339();
  // The first pass uses the rows as upsert_changeset writes them, the second the older form. A new
  // id in each pass keeps the two sets of rows apart.
  for (const bool stored_whole : {false, true}) {
    cs.id = util::new_uuid();
    cs.status = ChangeSetStatus::Proposed;
    cs.applied_at.reset();
    ASSERT_TRUE(history().upsert_changeset(cs));
    if (stored_whole) {
      // Builds the older form: the separate changes row goes, and the record's data becomes the
      // JSON of the whole change set. The deletion and the update share one locked call, and the
      // first error ends it.
      ASSERT_TRUE(store->locked([&](store::Db& db) -> Result<void> {
        if (auto r = store::execute(db, "DELETE FROM changeset_files WHERE changeset_id = ?1", {cs.id}); !r) return r;
        return store::execute(db, "UPDATE changesets SET data = ?2 WHERE id = ?1", {cs.id, codec::write_json(cs)});
      }));
    }
    ChangeSet read = *history().get_changeset(cs.id);
    EXPECT_EQ(read, cs) << stored_whole;
    // In the older form the changes row has just been deleted. The helper dereferences the row it
    // finds, so it must not be called then.
    const std::string changes_before = stored_whole ? std::string() : changes_row(cs.id);
    read.status = ChangeSetStatus::Applied;
    read.applied_at = read.decided_at = util::now_rfc3339();
    read.snapshot_id = util::new_uuid();
    read.problems.push_back(Problem::make(ProblemSeverity::Error, "a.lua", "could not be put back: no"));
    // Copied before the call, so that the comparison after it shows whether update_changeset
    // altered its argument.
    const ChangeSet applied_record = read;
    ASSERT_TRUE(history().update_changeset(read));
    EXPECT_EQ(read, applied_record);  // left as it was
    if (!stored_whole) {
      // The text must be identical even though a problem was added above, which shows that
      // problems are kept in the record and not in the changes row.
      EXPECT_EQ(changes_row(cs.id), changes_before);
    }
    // Takes the rows after the status update, then writes the same change set whole and compares.
    // Equal text means that later reads cannot tell which way a change set was last written, and
    // it also shows that the older form has gained its changes row.
    const std::string updated = rows(cs.id);
    ASSERT_TRUE(history().upsert_changeset(read));
    EXPECT_EQ(rows(cs.id), updated) << stored_whole;
    EXPECT_EQ(*history().get_changeset(cs.id), applied_record) << stored_whole;
    // The listing reads by another route than get_changeset, so it is checked separately for
    // bringing back the file changes and the added problem. any_of is used because the second pass
    // also finds the set from the first.
    auto applied = history().list_applied_changesets(project_id);
    ASSERT_TRUE(applied);
    EXPECT_TRUE(std::ranges::any_of(*applied, [&](const ChangeSet& c) { return c == applied_record; })) << stored_whole;
  }
}

// Each case alters either the record before it is stored or the files on disk, then expects one
// exact error. A refusal has to come before the snapshot is made, which the empty list at the end
// proves for all cases together.
TEST_F(Apply, Refusals) {
  write("a.lua", "a\n");
  const ChangeSet base = propose({{"a.lua", "modify", "b\n"}});
  struct Case {
    const char* name;
    std::function<void(ChangeSet&)> prepare;
    // False only in the case about deletions. The others confirm, so that a missing confirmation
    // cannot be the reason for their refusal.
    bool confirm;
    ErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"already applied", [](ChangeSet& c) { c.status = ChangeSetStatus::Applied; }, true, ErrorKind::Conflict,
       "only proposed ChangeSets can be applied (this one is applied)"},
      {"unconfirmed deletions", [](ChangeSet& c) { c.changes.push_back({.kind = FileChangeKind::Delete, .path = "zz"}); },
       false, ErrorKind::Permission, "This ChangeSet deletes files. Confirm the deletions explicitly before applying."},
      {"Studio before GUI",
       [](ChangeSet& c) {
         // Both kinds of target are present, so two refusals would fit; the expected message fixes
         // that Studio scripts are looked at before the GUI.
         c.studio_changes.push_back({.name = "S", .path = "game.S"});
         c.ui_changes.push_back({.id = "u"});
       },
       true, ErrorKind::Invalid, "this ChangeSet targets Roblox Studio; use Apply to Studio"},
      {"GUI", [](ChangeSet& c) { c.ui_changes.push_back({.id = "u"}); }, true, ErrorKind::Invalid,
       "this ChangeSet targets the Roblox GUI; use Apply UI to Studio"},
      {"stale: file edited", [this](ChangeSet&) { write("a.lua", "edited\n"); }, true, ErrorKind::Conflict,
       "a.lua changed on disk after this proposal was generated. Reject it and ask the agent again."},
      {"stale: new file appeared",
       [this](ChangeSet& c) {
         // This create carries no old hash, which stands for a file that did not exist. Finding
         // n.lua on disk is therefore a conflict, even though nothing was recorded to compare its
         // text with.
         c.changes = {{.kind = FileChangeKind::Create, .path = "n.lua", .new_content = "x"}};
         write("n.lua", "already here");
       },
       true, ErrorKind::Conflict,
       "n.lua changed on disk after this proposal was generated. Reject it and ask the agent again."},
      {"stale: file removed", [this](ChangeSet&) { fs::remove(file("a.lua")); }, true, ErrorKind::Conflict,
       "a.lua changed on disk after this proposal was generated. Reject it and ask the agent again."},
  };
  for (const auto& c : cases) {
    // The stale cases leave a.lua edited or missing and n.lua present, so the disk is put back
    // before each case. fs::remove simply returns false when there is no file.
    write("a.lua", "a\n");
    fs::remove(file("n.lua"));
    ChangeSet cs = base;
    // A new id gives each case its own row; with the id of base, the cases would overwrite one
    // another and the original proposal.
    cs.id = util::new_uuid();
    c.prepare(cs);
    ASSERT_TRUE(history().upsert_changeset(cs));
    auto r = sets->apply_changeset(cs.id, c.confirm);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    EXPECT_EQ(r.error().payload(), c.message) << c.name;
  }
  EXPECT_TRUE(sets->list_snapshots(project_id)->empty());
}

// What an apply records as each file's state after it is what the file
// holds once every change is written: the last change of a path, however it
// is spelled, decides it.
TEST_F(Apply, TheStateRecordedAfterAnApplyIsTheFilesFinalOne) {
  // Every change built here claims a0 as its old state, also the second one for the same path.
  // When that one is written the disk already holds a1, so the apply succeeds only if a change is
  // not checked against what an earlier change of the same set wrote.
  const auto change = [](FileChangeKind kind, std::string path, std::optional<std::string> now) {
    return FileChange{.kind = kind,
                      .path = std::move(path),
                      .old_content = "a0\n",
                      .old_hash = util::sha256_hex(std::string("a0\n")),
                      .new_content = std::move(now)};
  };
  // In the first case ./src//a.lua and src/a.lua are one file, so both entries must record the
  // hash of a2, not a1 for the first. In the second the delete comes last, so both record that no
  // file is left.
  const struct {
    std::vector<FileChange> changes;
    std::optional<std::string> after;
  } cases[] = {
      {{change(FileChangeKind::Modify, "src/a.lua", "a1\n"), change(FileChangeKind::Modify, "./src//a.lua", "a2\n")},
       "a2\n"},
      {{change(FileChangeKind::Modify, "src/a.lua", "a1\n"), change(FileChangeKind::Delete, "src/a.lua", {})},
       std::nullopt},
  };
  for (const auto& c : cases) {
    write("src/a.lua", "a0\n");
    const ChangeSet cs = store_changeset(c.changes);
    // Confirmed because the second case deletes a file.
    auto applied = sets->apply_changeset(cs.id, true);
    ASSERT_TRUE(applied) << applied.error().debug();
    EXPECT_EQ(fs::exists(file("src/a.lua")), c.after.has_value());
    const Snapshot s = *history().get_snapshot(*applied->snapshot_id);
    const auto want = c.after ? std::optional(util::sha256_hex(*c.after)) : std::nullopt;
    for (const auto& e : s.entries) EXPECT_EQ(e.hash_after, want) << e.path;
    // So the undo finds no edit made after the apply.
    auto undone = sets->undo_last_change(project_id, false);
    ASSERT_TRUE(undone) << undone.error().debug();
    EXPECT_EQ(read("src/a.lua"), "a0\n");
  }
}

// A folder one step of a batch empties and a later step fills again, and
// one it empties for good: as after the steps one by one, in the apply and
// in the undo.
TEST_F(Apply, AFolderEmptiedAndFilledByOneBatch) {
  // before is copied into the change rather than moved, because its hash is taken afterwards. A
  // create passes none and so gets neither old content nor old hash.
  const auto change = [](FileChangeKind kind, std::string path, std::optional<std::string> before,
                         std::optional<std::string> now) {
    FileChange c{.kind = kind, .path = std::move(path), .old_content = before, .new_content = std::move(now)};
    if (before) c.old_hash = util::sha256_hex(*before);
    return c;
  };
  write("e/only.lua", "e\n");
  write("f/only.lua", "f\n");
  // Step one empties e and step two needs it again, while nothing refills f. Folders may be pruned
  // only in a way that leaves e usable for the create, yet f must be gone at the end.
  const ChangeSet cs = store_changeset({change(FileChangeKind::Delete, "e/only.lua", "e\n", {}),
                                        change(FileChangeKind::Create, "e/new.lua", {}, "new\n"),
                                        change(FileChangeKind::Delete, "f/only.lua", "f\n", {})});
  auto applied = sets->apply_changeset(cs.id, true);
  ASSERT_TRUE(applied) << applied.error().debug();
  EXPECT_FALSE(fs::exists(file("e/only.lua")));
  EXPECT_EQ(read("e/new.lua"), "new\n");
  EXPECT_FALSE(fs::exists(file("f")));
  auto undone = sets->undo_last_change(project_id, false);
  ASSERT_TRUE(undone) << undone.error().debug();
  EXPECT_EQ(read("e/only.lua"), "e\n");
  EXPECT_FALSE(fs::exists(file("e/new.lua")));
  EXPECT_EQ(read("f/only.lua"), "f\n");
  // Listing the whole tree catches what the checks by name would miss, such as a staged text left
  // behind or an empty folder. It is sorted because directory iteration has no fixed order.
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) entries.push_back(fs::relative(e.path(), root).string());
  std::ranges::sort(entries);
  EXPECT_EQ(entries, (std::vector<std::string>{".zelvador", ".zelvador/project.json", "e", "e/only.lua", "f",
                                                "f/only.lua"}));
}

// Makes an apply fail halfway: the first three changes can be written, the fourth cannot. The
// files already written must be put back, the created ones removed, and the failure recorded in
// both the change set and the snapshot.
TEST_F(Apply, FailedWriteRestoresEveryFileAndMarksFailed) {
  write("m1.lua", "one\n");
  write("m2.lua", "two\n");
  // "x" is written as a file, so the folder "x/" of the fourth change cannot be made.
  const ChangeSet cs = propose({{"m1.lua", "modify", "ONE\n"},
                                {"n1.lua", "create", "new\n"},
                                {"x", "create", "file\n"},
                                {"x/y.lua", "create", "blocked\n"},
                                {"m2.lua", "modify", "TWO\n"}});
  // The clash between x and x/y.lua is not noticed while proposing, since neither exists yet. All
  // five changes must be kept, or the apply would have nothing to fail on.
  ASSERT_EQ(cs.changes.size(), 5u);
  auto r = sets->apply_changeset(cs.id, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Conflict);
  // Just the start of the message is compared, because the rest comes from the file system and
  // differs between platforms.
  EXPECT_TRUE(r.error().payload().starts_with("Applying failed and the project was restored: file system error: "))
      << r.error().payload();
  EXPECT_EQ(read("m1.lua"), "one\n");
  EXPECT_EQ(read("m2.lua"), "two\n");
  EXPECT_FALSE(fs::exists(file("n1.lua")));
  EXPECT_FALSE(fs::exists(file("x")));
  const ChangeSet stored = *history().get_changeset(cs.id);
  EXPECT_EQ(stored.status, ChangeSetStatus::Failed);
  // The failed set names no snapshot, although a row for it exists below. That row is Restored,
  // not Active, so it does not look like an apply that still has to be rolled back.
  EXPECT_EQ(stored.snapshot_id, std::nullopt);
  EXPECT_TRUE(stored.decided_at);
  const auto snaps = *history().list_snapshots(project_id);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0].status, SnapshotStatus::Restored);
  // No decision reaches the task for a failed apply.
  EXPECT_TRUE(task_updates.empty());
}

// A set without changes takes the normal path: it needs no confirmation, still gets a snapshot id,
// and its blobs folder is made although no blob goes into it.
TEST_F(Apply, EmptyChangeSetIsAppliedWithAnEmptySnapshot) {
  const ChangeSet cs = store_changeset({});
  auto r = sets->apply_changeset(cs.id, false);
  ASSERT_TRUE(r);
  const Snapshot s = *history().get_snapshot(*r->snapshot_id);
  EXPECT_TRUE(s.entries.empty());
  EXPECT_TRUE(fs::is_directory(snapshots / project_id / s.id / "blobs"));
}

// Four threads apply the same change set at once. One must win, and the others must find the set
// already applied rather than write the files or make a snapshot a second time. Fifty files
// lengthen the apply and give the calls more chance to overlap.
TEST_F(Apply, ConcurrentAppliesOfOneChangeSetWriteOnce) {
  for (int i = 0; i < 50; ++i) write(fmt::format("f{}.lua", i), "old\n");
  std::vector<ProposedFile> proposed;
  for (int i = 0; i < 50; ++i) proposed.push_back({fmt::format("f{}.lua", i), "modify", "new\n"});
  const ChangeSet cs = propose(proposed);
  // The slots start as failures, so only an apply that really returned success counts towards ok.
  std::vector<Result<ChangeSet>> results(4, fail(CoreError::cancelled()));
  {
    // The vector lives in its own block because jthread joins when destroyed: at the closing brace
    // all four calls have finished, and results can be read without a lock.
    std::vector<std::jthread> threads;
    // slot is a reference, so each lambda writes to its own element of results and not to a shared
    // loop variable. results must not be resized while the threads run.
    for (auto& slot : results) threads.emplace_back([&] { slot = sets->apply_changeset(cs.id, false); });
  }
  const auto ok = std::count_if(results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
  EXPECT_EQ(ok, 1);
  for (const auto& r : results) {
    if (!r) {
      // The exact message matters. A loser that judged the status before the winner had finished
      // would get past this check and either write again or fail over changed files.
      EXPECT_EQ(r.error().payload(), "only proposed ChangeSets can be applied (this one is applied)");
    }
  }
  EXPECT_EQ(history().list_snapshots(project_id)->size(), 1u);
}

// Two applied sets overlap in a.lua, which is then edited by hand. A refusal must leave everything
// alone, and a forced undo takes back just the latest set.
TEST_F(Apply, UndoRefusesEditedFilesUnlessForced) {
  write("a.lua", "a0\n");
  write("b.lua", "b0\n");
  const ChangeSet first = propose({{"a.lua", "modify", "a1\n"}});
  ASSERT_TRUE(sets->apply_changeset(first.id, false));
  const ChangeSet second = propose({{"a.lua", "modify", "a2\n"}, {"b.lua", "modify", "b1\n"}});
  ASSERT_TRUE(sets->apply_changeset(second.id, false));
  write("a.lua", "hand edit\n");

  // Judged once, by the newest snapshot that holds the path.
  const auto snaps = *history().list_snapshots(project_id);
  // The snapshots recorded a1 and a2 for a.lua, and the disk matches neither, yet the message
  // names the path once. b.lua still holds the b1 its snapshot recorded, so it is not listed.
  auto refused = sets->rollback_to_snapshot(project_id, snaps.back().id, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Conflict);
  EXPECT_EQ(refused.error().payload(),
            "These files were edited after Quorvane applied the change: a.lua. Undoing will overwrite those edits.");
  EXPECT_EQ(read("a.lua"), "hand edit\n");
  // b.lua was not edited and could have been restored, but it keeps b1: the check covers all files
  // before the first one is written.
  EXPECT_EQ(read("b.lua"), "b1\n");

  auto forced = sets->undo_last_change(project_id, true);
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->id, second.id);
  // The result is a1, the text the second set found. The hand edit is lost, as force allows, and
  // the first set stays applied.
  EXPECT_EQ(read("a.lua"), "a1\n");
  EXPECT_EQ(read("b.lua"), "b0\n");
}

// Four sets take a.lua from 0 to 4. The snapshot of the second holds the text 1, so rolling back
// to it reverts the fourth, third and second set, in that order, and leaves the first applied.
TEST_F(Apply, RollbackRevertsNewestFirstDownToTheSnapshot) {
  write("a.lua", "0\n");
  std::vector<std::string> ids;
  for (int i = 1; i <= 4; ++i) {
    const ChangeSet cs = propose({{"a.lua", "modify", fmt::format("{}\n", i)}});
    ASSERT_TRUE(sets->apply_changeset(cs.id, false));
    ids.push_back(cs.id);
  }
  const std::string third_newest = *history().get_changeset(ids[1])->snapshot_id;
  auto r = sets->rollback_to_snapshot(project_id, third_newest, false);
  ASSERT_TRUE(r) << r.error().debug();
  std::vector<std::string> reverted;
  for (const auto& cs : *r) {
    reverted.push_back(cs.id);
    // Whole, as stored: its file changes with their texts.
    EXPECT_EQ(cs, *history().get_changeset(cs.id));
    EXPECT_EQ(cs.changes.size(), 1u);
  }
  // The order is part of the result. Restoring oldest first would end with the text 3, because the
  // snapshot of the fourth set would be written last.
  EXPECT_EQ(reverted, (std::vector<std::string>{ids[3], ids[2], ids[1]}));
  EXPECT_EQ(read("a.lua"), "1\n");
  EXPECT_EQ(history().get_changeset(ids[0])->status, ChangeSetStatus::Applied);

  auto again = sets->rollback_to_snapshot(project_id, third_newest, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().payload(), "this snapshot has already been restored");

  const std::string other = util::new_uuid();
  register_project(other, dir.path() / "other");
  // The snapshot exists but belongs to another project, and it is reported as not found rather
  // than as already restored. Ownership is thus decided before the snapshot's status.
  auto foreign = sets->rollback_to_snapshot(other, third_newest, false);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(), "not found: snapshot " + third_newest);

  // The first set was outside the rollback and is now the latest one still applied, so a plain
  // undo picks it and brings back the original 0.
  auto undone = sets->undo_last_change(project_id, false);
  ASSERT_TRUE(undone) << undone.error().debug();
  EXPECT_EQ(*undone, *history().get_changeset(ids[0]));
  ASSERT_EQ(undone->changes.size(), 1u);
  EXPECT_EQ(undone->changes[0].new_content, "1\n");
  EXPECT_EQ(read("a.lua"), "0\n");
}

// Rejecting changes the status and tells the task, but touches no file. It is final: a rejected
// set can be neither rejected again nor applied, and an unknown id gives not found.
TEST_F(Apply, RejectOnlyProposed) {
  write("a.lua", "a\n");
  const ChangeSet cs = propose({{"a.lua", "modify", "b\n"}});
  auto r = sets->reject_changeset(cs.id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, ChangeSetStatus::Rejected);
  EXPECT_TRUE(r->decided_at);
  EXPECT_EQ(task_updates, (std::vector<std::pair<std::string, TaskDecision>>{{cs.task_id, TaskDecision::Rejected}}));
  auto again = sets->reject_changeset(cs.id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().payload(), "this ChangeSet is already rejected");
  auto apply = sets->apply_changeset(cs.id, false);
  EXPECT_EQ(apply.error().payload(), "only proposed ChangeSets can be applied (this one is rejected)");
  EXPECT_EQ(read("a.lua"), "a\n");
  EXPECT_EQ(sets->reject_changeset("missing").error().message(), "not found: ChangeSet missing");
}

// Blob names and snapshot ids come from stored data and become parts of paths, so they must be
// checked before a file is opened or removed. The rows are altered here to hold names that would
// lead elsewhere.
TEST_F(Apply, StoredBlobNamesAndIdsAreCheckedBeforeUse) {
  write("a.lua", "a\n");
  write("../outside.txt", "keep");
  const ChangeSet cs = propose({{"a.lua", "modify", "b\n"}});
  const ChangeSet applied = *sets->apply_changeset(cs.id, false);
  Snapshot s = *history().get_snapshot(*applied.snapshot_id);
  // The names cover climbing out with dots, dots behind a valid start, and an absolute path. x.bin
  // would stay inside the folder and has the right ending, but is refused too, so the form of the
  // name is checked and not merely where it leads.
  for (const char* bad : {"../../../outside.txt", "0.bin/..", "/etc/passwd", "x.bin", ""}) {
    s.entries[0].blob = bad;
    ASSERT_TRUE(history().upsert_snapshot(s));
    // Forced, so that the check on edited files cannot be what refuses. A refused undo leaves the
    // set applied, which lets the loop try the next name on the same set.
    auto r = sets->undo_last_change(project_id, true);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().payload(), fmt::format("the snapshot copy of a.lua cannot be used: invalid snapshot blob name {}", bad));
    EXPECT_EQ(read("a.lua"), "b\n");
  }
  // The blob name is made valid again, so the id alone can cause the next error.
  s.entries[0].blob = "0.bin";
  s.id = "../" + s.id;
  EXPECT_EQ(restore_snapshot_files(snapshots, workspace(), s).error().kind(), ErrorKind::Invalid);
  EXPECT_EQ(remove_snapshot_dir(snapshots, "../..").error().kind(), ErrorKind::Invalid);
}

// A stored Active snapshot whose change set is still Proposed is the trace of an apply that was
// cut off. The next operation must restore it first, or it would work on half-written files.
TEST_F(Apply, InterruptedApplyIsRolledBackBeforeTheNextOperation) {
  write("a.lua", "before\n");
  const ChangeSet cs = propose({{"a.lua", "modify", "after\n"}, {"n.lua", "create", "new\n"}});
  // What a killed apply leaves: the snapshot stored, some files written.
  const std::vector<std::string> paths{"a.lua", "n.lua"};
  // The snapshot must be taken before the two writes below, because it reads the files as they are
  // now: a.lua with its old text, n.lua absent. That absence is why recovery deletes n.lua.
  Snapshot s = *create_snapshot(snapshots, workspace(), project_id, cs.id, paths);
  ASSERT_TRUE(history().upsert_snapshot(s));
  write("a.lua", "after\n");
  write("n.lua", "new\n");

  // Even a plain listing triggers the recovery.
  const auto listed = *sets->list_changesets(project_id);
  EXPECT_EQ(listed.at(0).status, ChangeSetStatus::Proposed);
  EXPECT_EQ(read("a.lua"), "before\n");
  EXPECT_FALSE(fs::exists(file("n.lua")));
  EXPECT_EQ(history().get_snapshot(s.id)->status, SnapshotStatus::Restored);
  // Zero, because the listing has already done the work and the snapshot is Restored; a second run
  // finds nothing to roll back.
  EXPECT_EQ(*sets->recover_interrupted(project_id), 0u);
  // The change set can still be applied.
  ASSERT_TRUE(sets->apply_changeset(cs.id, false));
  EXPECT_EQ(read("a.lua"), "after\n");
}

// A snapshot keeps a replaced file by its own name rather than a copy when
// nothing else can reach it: undo must still find the bytes read, whatever
// else writes to the file in place.
TEST_F(Apply, SnapshotCopiesStayTheBytesRead) {
  struct Case {
    const char* name;
    bool second_name;     // the file has a second name that is written in place after the apply
    bool edit_mid_apply;  // the file is written in place after it is read, before it is replaced
  };
  for (const Case c : {Case{"plain", false, false}, Case{"second name", true, false}, Case{"edited", false, true}}) {
    SCOPED_TRACE(c.name);
    write("src/a.lua", "a before\n");
    write("src/b.lua", "b before\n");
    for (int i = 0; i < 4; ++i) write(fmt::format("src/m{}.lua", i), "m before\n");
    // A hard link gives the same data a second name. Had the snapshot kept the file itself instead
    // of a copy, a write through other/b-link.lua would change the saved text too.
    if (c.second_name) {
      fs::create_directories(file("other"));
      fs::create_hard_link(file("src/b.lua"), file("other/b-link.lua"));
    }
    std::vector<ProposedFile> proposed{{"src/a.lua", "modify", "a after\n"}, {"src/b.lua", "modify", "b after\n"}};
    for (int i = 0; i < 4; ++i) proposed.push_back({fmt::format("src/m{}.lua", i), "modify", "m after\n"});
    const ChangeSet cs = propose(proposed);
    bool applying = true;
    Hooks h = hooks();
    // The probe runs at each write step and can act between them. When src/a.lua is about to be
    // written, src/b.lua has been read but not yet replaced, which is the moment this edit needs.
    // The applying flag keeps the edit out of the undo.
    h.probe = [&](WriteStep step, std::string_view path) -> Result<void> {
      if (applying && c.edit_mid_apply && step == WriteStep::ProjectWrite && path == "src/a.lua") {
        // Opening with in and out together does not truncate, so one byte changes in the existing
        // file: b before becomes B before. The undo must still give b before, the text that was
        // read.
        std::ofstream(file("src/b.lua"), std::ios::binary | std::ios::in | std::ios::out) << "B";
      }
      return {};
    };
    // The hooks are handed over on construction, and this one refers to the variables of the
    // current pass, so sets is built anew over the same store and snapshot folder.
    sets = std::make_unique<ChangeSets>(*store, snapshots, h);
    ASSERT_TRUE(sets->apply_changeset(cs.id, false));
    applying = false;
    EXPECT_EQ(read("src/b.lua"), "b after\n");
    // The apply gave src/b.lua a new text, but the link still leads to the old data. Writing X
    // there must not show up in what the undo restores.
    if (c.second_name) std::ofstream(file("other/b-link.lua"), std::ios::binary | std::ios::in | std::ios::out) << "X";
    auto undone = sets->undo_last_change(project_id, false);
    ASSERT_TRUE(undone) << undone.error().debug();
    EXPECT_EQ(read("src/a.lua"), "a before\n");
    EXPECT_EQ(read("src/b.lua"), "b before\n");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read(fmt::format("src/m{}.lua", i)), "m before\n");
    fs::remove_all(file("other"));
  }
}

TEST_F(Apply, StartUpRemovesTextsStagedForAnApplyCutOffBeforeItsRow) {
  write("src/a.lua", "before\n");
  const ChangeSet cs = propose({{"src/a.lua", "modify", "after\n"}});
  // What a process killed between staging and storing the row leaves.
  const std::vector<std::string> paths{"src/a.lua"};
  const std::vector<FileNow> now{{std::string("before\n"), util::sha256_hex("before\n")}};
  // Writes the snapshot folder and its manifest but stores no row, so the manifest is the one
  // record that this apply meant to touch src/a.lua.
  const Snapshot s = *write_snapshot(snapshots, project_id, cs.id, paths, now, {});
  // A staged text lies beside its target as a hidden file: the target's name, a marker with a
  // uuid, and .tmp. Clean-up has to recognise this form.
  const std::string staged = fmt::format(".a.lua.zelvador-{}.tmp", util::new_uuid());
  write("src/" + staged, "after\n");
  write("src/.b.lua.zelvador-" + util::new_uuid() + ".tmp", "not ours\n");

  // Zero, since no project file had been written and so no apply was rolled back; removing the
  // folder and the staged text is not counted.
  EXPECT_EQ(*sets->recover_interrupted(project_id), 0u);
  EXPECT_FALSE(fs::exists(snapshots / project_id / s.id));
  EXPECT_FALSE(fs::exists(file("src/" + staged)));
  EXPECT_EQ(read("src/a.lua"), "before\n");
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(file("src"))) left += e.path().filename().string().starts_with(".b.lua");
  EXPECT_EQ(left, 1u);  // a file no manifest names stays
}

// Staged texts a killed run left beside files that applies wrote go at
// start, however far those applies got; other files of that name, links of
// that name, and what lies behind a linked folder stay, as do those an
// unfinished apply still owns.
TEST_F(Apply, StartUpRemovesStagedTextsNoUnfinishedApplyOwns) {
  // Builds a name of the staged form with a new uuid, so several leftovers for one target can lie
  // side by side.
  const auto staged = [](const char* name) { return fmt::format(".{}.zelvador-{}.tmp", name, util::new_uuid()); };
  write("src/a.lua", "before\n");
  write("src/b.lua", "b\n");
  write("lib/c.lua", "c\n");
  // Two finished applies give snapshots that name src/a.lua and lib/c.lua. Clean-up looks for
  // leftovers beside those paths, which is why the one for b.lua below must stay.
  ASSERT_TRUE(sets->apply_changeset(propose({{"src/a.lua", "modify", "after\n"}}).id, false));
  ASSERT_TRUE(sets->apply_changeset(propose({{"lib/c.lua", "modify", "c2\n"}}).id, false));
  const std::string left = staged("a.lua"), not_ours = staged("b.lua"), linked = staged("a.lua");
  write("src/" + left, "after\n");
  write("src/" + not_ours, "x");
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret") << "keep";
  fs::create_symlink(outside / "secret", file("src/" + linked));
  // lib/ is now a link to a folder outside, holding a file of that name.
  const std::string behind = staged("c.lua");
  // The name fits lib/c.lua, which a snapshot does list, so nothing but the linked folder keeps
  // this file from being removed.
  std::ofstream(outside / behind) << "keep";
  fs::remove_all(file("lib"));
  fs::create_directory_symlink(outside, file("lib"));

  EXPECT_EQ(*sets->recover_interrupted(project_id), 0u);
  // symlink_status does not follow links, so a link left under this name would still count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(file("src/" + left))));
  EXPECT_TRUE(fs::exists(file("src/" + not_ours)));
  EXPECT_TRUE(fs::is_symlink(file("src/" + linked)));
  EXPECT_EQ(test_support::read(outside / "secret"), "keep");
  EXPECT_EQ(test_support::read(outside / behind), "keep");
  EXPECT_EQ(read("src/a.lua"), "after\n");

  // The staged texts of an apply not finished yet are its own.
  const auto listed = *history().list_snapshots(project_id);
  // Both applies are in the list, so the snapshot is found by its path and not by position. The
  // assertion after it guards the later use of of_a.
  const auto of_a = std::find_if(listed.begin(), listed.end(), [](const Snapshot& s) {
    return !s.entries.empty() && s.entries[0].path == "src/a.lua";
  });
  ASSERT_NE(of_a, listed.end());
  const std::string owned = staged("a.lua");
  write("src/" + owned, "after\n");
  // The last argument holds the ids of snapshots whose apply is unfinished. With the id of this
  // snapshot in it the staged text stays; the second call differs only in the empty set, and the
  // file goes.
  remove_unowned_staged_files(workspace(), listed, {of_a->id});
  EXPECT_TRUE(fs::exists(file("src/" + owned)));
  remove_unowned_staged_files(workspace(), listed, {});
  EXPECT_FALSE(fs::exists(file("src/" + owned)));
}

// Clearing drops the rows and the project's whole snapshot folder but keeps the applied text in
// place. An unknown project is an error, while a known one with no history left is not.
TEST_F(Apply, ClearHistoryRemovesSnapshotsAndRowsButNotFiles) {
  write("a.lua", "a\n");
  const ChangeSet cs = propose({{"a.lua", "modify", "b\n"}});
  ASSERT_TRUE(sets->apply_changeset(cs.id, false));
  ASSERT_TRUE(sets->clear_project_history(project_id));
  EXPECT_FALSE(fs::exists(snapshots / project_id));
  EXPECT_TRUE(sets->list_changesets(project_id)->empty());
  EXPECT_TRUE(sets->list_snapshots(project_id)->empty());
  EXPECT_EQ(read("a.lua"), "b\n");
  EXPECT_EQ(sets->clear_project_history(util::new_uuid()).error().kind(), ErrorKind::NotFound);
  EXPECT_TRUE(sets->clear_project_history(project_id));  // nothing left is no error
}

}  // namespace
}  // namespace zelvador::changeset
