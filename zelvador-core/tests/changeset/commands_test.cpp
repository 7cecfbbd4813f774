/*
 * Takes change sets through the shared fixture's service: propose, diff, apply, undo, reject, roll
 * back, list and clear. Many successful results are written as JSON and read back, so those checks
 * see the reply text, while failures are checked on the error object. The steps within a test
 * build on the same project files and stored history, so adding or moving an apply changes what
 * later undo, rollback and count checks find. Change sets for Studio scripts take a separate path,
 * where the service records writes that its caller confirms.
 */
#include <nlohmann/json.hpp>

#include "changeset/records_codec.hpp"
#include "codec/codec.hpp"
#include "fixture.hpp"

namespace zelvador::changeset {
namespace {

using test_support::Fixture;
using nlohmann::json;
namespace fs = std::filesystem;

using Commands = Fixture;

// The reply body the command writes for a keeper's answer.
template <class T>
std::string reply_text(const Result<T>& r) {
  // Throwing ends the test with the error's own text, so callers can use a result without checking
  // it first.
  if (!r) throw std::runtime_error(r.error().debug());
  // A void result has no value to dereference, so it takes its own branch at compile time.
  if constexpr (std::is_void_v<T>) return "null";
  else return codec::write_json(*r);
}

template <class T>
json ok(const Result<T>& r) {
  return json::parse(reply_text(r));
}

TEST_F(Commands, ReviewApplyUndoRejectRollbackAndClear) {
  write("src/a.lua", "local a = 1\nreturn a\n");
  write("src/old.lua", "gone\n");
  const ChangeSet cs = propose({{"src/a.lua", "modify", "local a = 2\nreturn a\n"},
                                {"src/b.lua", "create", "print(1)\n"},
                                {"src/old.lua", "delete", ""}});

  const json diff = ok(sets->changeset_diff(cs.id));
  // The whole entry is compared, so nulls count too: a removed line has no new number and an added
  // one has no old number.
  EXPECT_EQ(diff[0], json::parse(R"({"path":"src/a.lua","kind":"modify","reason":null,"additions":1,"deletions":1,
      "hunks":[{"header":"@@ -1,2 +1,2 @@","lines":[
        {"kind":"remove","oldLine":1,"newLine":null,"text":"local a = 1"},
        {"kind":"add","oldLine":null,"newLine":1,"text":"local a = 2"},
        {"kind":"context","oldLine":2,"newLine":2,"text":"return a"}]}]})"));
  EXPECT_EQ(diff[1]["hunks"][0]["header"], "@@ -1,0 +1,1 @@");
  EXPECT_EQ(diff[2]["kind"], "delete");

  // This set deletes src/old.lua and is refused under false; the modify-only sets further down
  // pass with the same flag.
  auto refused = sets->apply_changeset(cs.id, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind_name(), "permission");

  const json applied = ok(sets->apply_changeset(cs.id, true));
  EXPECT_EQ(applied["status"], "applied");
  // Counts the top-level fields of the reply, so adding or dropping one in the codec fails here.
  EXPECT_EQ(applied.size(), 20u);
  EXPECT_EQ(read("src/b.lua"), "print(1)\n");
  const json snaps = ok(sets->list_snapshots(project_id));
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0]["changesetId"], cs.id);

  const json undone = ok(sets->undo_last_change(project_id, false));
  EXPECT_EQ(undone["status"], "reverted");
  EXPECT_EQ(read("src/a.lua"), "local a = 1\nreturn a\n");
  EXPECT_EQ(read("src/old.lua"), "gone\n");
  EXPECT_FALSE(fs::exists(file("src/b.lua")));
  // The set is now reverted and no longer counts as an applied change, so a second undo finds
  // nothing.
  auto nothing = sets->undo_last_change(project_id, false);
  EXPECT_EQ(nothing.error().to_json(), R"({"kind":"not_found","message":"not found: no applied change to undo"})");

  const ChangeSet other = propose({{"src/c.lua", "create", "c\n"}});
  EXPECT_EQ(ok(sets->reject_changeset(other.id))["status"], "rejected");

  const ChangeSet one = propose({{"src/a.lua", "modify", "one\n"}});
  ok(sets->apply_changeset(one.id, false));
  const ChangeSet two = propose({{"src/a.lua", "modify", "two\n"}});
  ok(sets->apply_changeset(two.id, false));
  // The file no longer holds the text that the last apply wrote, so rollback reports a conflict
  // unless its last argument is true.
  write("src/a.lua", "edited\n");
  const std::string first_snapshot = *history().get_changeset(one.id)->snapshot_id;
  auto conflict = sets->rollback_to_snapshot(project_id, first_snapshot, false);
  EXPECT_EQ(conflict.error().kind_name(), "conflict");
  const json rolled = ok(sets->rollback_to_snapshot(project_id, first_snapshot, true));
  // Rolling back to a snapshot also reverts the set that made it. The newer set comes first in the
  // reply, and the file returns to its text from before both.
  ASSERT_EQ(rolled.size(), 2u);
  EXPECT_EQ(rolled[0]["id"], two.id);
  EXPECT_EQ(rolled[1]["id"], one.id);
  EXPECT_EQ(read("src/a.lua"), "local a = 1\nreturn a\n");

  const json listed = ok(sets->list_changesets(project_id));
  EXPECT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0]["id"], two.id);  // newest first

  EXPECT_EQ(reply_text(sets->clear_project_history(project_id)), "null");
  EXPECT_EQ(ok(sets->list_changesets(project_id)), json::array());
  EXPECT_EQ(ok(sets->list_snapshots(project_id)), json::array());
  EXPECT_EQ(read("src/a.lua"), "local a = 1\nreturn a\n");
  EXPECT_EQ(sets->clear_project_history(util::new_uuid()).error().kind_name(), "not_found");
}

TEST_F(Commands, ListKeepsTheTwoHundredNewest) {
  for (int i = 0; i < 250; ++i) {
    ChangeSet cs = store_changeset({});
    // The index becomes minutes and seconds, giving 250 distinct times one second apart: 249 is
    // 04:09 and 50 is 00:50, the two ends of the newest 200.
    cs.created_at = fmt::format("2025-06-01T08:{:02}:{:02}.000Z", i / 60, i % 60);
    ASSERT_TRUE(history().upsert_changeset(cs));
  }
  const json listed = ok(sets->list_changesets(project_id));
  ASSERT_EQ(listed.size(), 200u);
  EXPECT_EQ(listed[0]["createdAt"], "2025-06-01T08:04:09.000Z");
  EXPECT_EQ(listed[199]["createdAt"], "2025-06-01T08:00:50.000Z");
}

TEST_F(Commands, StudioChangeSetRecords) {
  ChangeSet cs = store_changeset({});
  cs.studio_changes = {
      {.name = "Main", .class_name = "Script", .path = "game.A", .original_source = "a", .proposed_source = "b",
       .original_sha256 = "ha", .proposed_sha256 = "hb"},
      {.name = "Hud", .class_name = "LocalScript", .path = "game.B", .original_source = "c", .proposed_source = "d",
       .original_sha256 = "hc", .proposed_sha256 = "hd"},
  };
  ASSERT_TRUE(history().upsert_changeset(cs));
  const ChangeSet files_only = store_changeset({});

  EXPECT_EQ(sets->load_studio_changeset(files_only.id, ChangeSetStatus::Proposed).error().payload(),
            "this ChangeSet does not target a Roblox Studio script");
  EXPECT_EQ(sets->prepare_studio_undo(cs.id, true).error().payload(),
            "this Studio ChangeSet is proposed, expected applied");
  // The id is unknown, yet the error is about disabled writes: that check comes before the lookup.
  EXPECT_EQ(sets->prepare_studio_undo("unknown", false).error().payload(),
            "Studio script writes are disabled for this project.");
  EXPECT_EQ(sets->apply_changeset(cs.id, true).error().payload(), "this ChangeSet targets Roblox Studio; use Apply to Studio");

  // game.B is missing, so the whole record is refused: the status stays proposed and not even the
  // confirmed game.A gets a write row.
  const std::vector<StudioWriteConfirmation> partial{{"game.A", "x1"}};
  EXPECT_EQ(sets->record_studio_apply(cs.id, partial).error().payload(), "Studio did not confirm the write of game.B");
  EXPECT_EQ(history().get_changeset(cs.id)->status, ChangeSetStatus::Proposed);
  EXPECT_TRUE(history().list_studio_writes(project_id)->empty());

  // Confirmations are matched by path, not position, and for the repeated game.A the first hash,
  // x1, wins over x2.
  const std::vector<StudioWriteConfirmation> all{{"game.B", "y1"}, {"game.A", "x1"}, {"game.A", "x2"}};
  auto applied = sets->record_studio_apply(cs.id, all);
  ASSERT_TRUE(applied) << applied.error().debug();
  EXPECT_EQ(applied->studio_changes[0].applied_sha256, "x1");
  EXPECT_EQ(applied->studio_changes[1].applied_sha256, "y1");
  EXPECT_EQ(applied->decided_at, applied->applied_at);
  EXPECT_EQ(task_updates.back(), std::pair(cs.task_id, TaskDecision::Applied));
  auto writes = *history().list_changeset_studio_writes(cs.id);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].undo_state, "applied");
  EXPECT_EQ(writes[0].agent_name, "Builder");
  EXPECT_EQ(writes[0].applied_at, *applied->applied_at);
  EXPECT_EQ(sets->record_studio_apply(cs.id, all).error().payload(), "this Studio ChangeSet is applied, expected proposed");

  // Undo of project files passes over Studio change sets.
  EXPECT_EQ(sets->undo_last_change(project_id, false).error().payload(), "no applied change to undo");
  EXPECT_EQ(sets->prepare_studio_undo(cs.id, true)->size(), 2u);
  auto undone = sets->record_studio_undo(cs.id);
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->status, ChangeSetStatus::Reverted);
  EXPECT_EQ(undone->studio_changes[0].applied_sha256, "x1");
  // Held in a local so the vector outlives the call's temporary result during the loop.
  const auto all_writes = *history().list_studio_writes(project_id);
  for (const auto& w : all_writes) {
    EXPECT_EQ(w.undo_state, "reverted");
    EXPECT_EQ(w.reverted_at, undone->reverted_at);
  }

  // The diff lists file entries first, then the scripts.
  const auto diff = *sets->changeset_diff(cs.id);
  ASSERT_EQ(diff.size(), 2u);
  EXPECT_EQ(diff[1].reason, "Hud \u00b7 LocalScript in Roblox Studio");
}

}  // namespace
}  // namespace zelvador::changeset
