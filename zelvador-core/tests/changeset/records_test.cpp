/*
 * Pins the JSON form of change sets, snapshots and Studio write records: what may be left out when
 * reading, what is refused and with which message, and the exact text written. Most change-set
 * cases start from one stored record, `kOld`, and alter a single piece of it. Reading is looser
 * than writing: an absent optional key is accepted, while the writer puts out every key, with null
 * or an empty list where there is no value. Records already stored depend on these rules, so a
 * change to the codec that fails here also changes how they are read.
 */
#include <gtest/gtest.h>

#include "changeset/records_codec.hpp"

namespace zelvador::changeset {
namespace {

// Has 15 of the 19 top-level keys: the two team keys and the two lists `uiChanges` and
// `studioChanges` are absent. Its file change and its problem leave out optional keys too.
constexpr std::string_view kOld =
    R"({"id":"c1","projectId":"p1","taskId":"t1","status":"proposed","summary":"S one",)"
    R"("changes":[{"kind":"create","path":"a.lua","newContent":"x"}],"problems":[{"severity":"warning","message":"m"}],)"
    R"("agent":{"id":"a1","name":"Builder","mode":"plan"},"providerId":"demo","model":"m1",)"
    R"("createdAt":"2025-06-01T08:30:15.250Z","decidedAt":null,"appliedAt":null,"revertedAt":null,"snapshotId":null})";

// The four absent keys come back as null or [], and so do the ones missing inside the nested
// objects. The whole text is compared, so key order is fixed as well.
TEST(ChangeSetJson, OldRecordReadsAndWritesAllNineteenKeys) {
  auto cs = codec::read_json<ChangeSet>(kOld);
  ASSERT_TRUE(cs) << cs.error().message;
  EXPECT_EQ(cs->team_id, std::nullopt);
  EXPECT_TRUE(cs->ui_changes.empty());
  EXPECT_EQ(codec::write_json(*cs),
            R"({"id":"c1","projectId":"p1","taskId":"t1","status":"proposed","summary":"S one",)"
            R"("changes":[{"kind":"create","path":"a.lua","oldContent":null,"oldHash":null,"newContent":"x","reason":null}],)"
            R"("problems":[{"severity":"warning","path":null,"message":"m"}],)"
            R"("agent":{"id":"a1","name":"Builder","mode":"plan"},"providerId":"demo","model":"m1",)"
            R"("createdAt":"2025-06-01T08:30:15.250Z","decidedAt":null,"appliedAt":null,"revertedAt":null,)"
            R"("snapshotId":null,"teamId":null,"teamTaskId":null,"uiChanges":[],"studioChanges":[]})");
}

TEST(ChangeSetJson, ReadingRules) {
  const std::string base(kOld);
  // Replaces the first occurrence of `from`, which must be in the record: otherwise `find` gives
  // npos and `replace` throws.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // A status may also be an object with the variant as its key, but its letter case must match.
  // The fourth case drops an optional key and adds an unknown one, and both are accepted; the
  // fifth puts a second `model` in the same place and is refused. `uiChanges` may be absent, yet
  // null is not a list.
  const Case cases[] = {
      {with(R"("status":"proposed")", R"("status":{"applied":null})"), ""},
      {with(R"("status":"proposed")", R"("status":"Applied")"),
       "unknown variant `Applied`, expected one of `proposed`, `applied`, `rejected`, `reverted`, `failed`"},
      {with(R"("summary":"S one",)", ""), "missing field `summary`"},
      {with(R"("decidedAt":null,)", R"("extra":{"a":[1,2]},)"), ""},
      {with(R"("decidedAt":null,)", R"("model":"again",)"), "duplicate field `model`"},
      {with(R"("snapshotId":null)", R"("snapshotId":null,"uiChanges":null)"), "invalid type: null, expected a sequence"},
      {with(R"("mode":"plan")", R"("mode":"build")"), "unknown variant `build`, expected `plan`"},
  };
  for (const auto& c : cases) {
    auto cs = codec::read_json<ChangeSet>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(cs) << cs.error().message;
    } else {
      ASSERT_FALSE(cs) << c.text;
      // Compared as a prefix, so whatever the reader adds after the reason does not matter.
      EXPECT_TRUE(cs.error().message.starts_with(c.error)) << cs.error().message;
    }
  }
  // The loop checks only that the object form reads; this checks the value it gives. It relies on
  // that case staying first.
  auto applied = codec::read_json<ChangeSet>(cases[0].text);
  EXPECT_EQ(applied->status, ChangeSetStatus::Applied);
}

TEST(SnapshotJson, OptionalRestoredAtAndRequiredStatus) {
  auto s = codec::read_json<Snapshot>(
      R"({"id":"s","projectId":"p","changesetId":"c","createdAt":"t","status":"active",)"
      R"("entries":[{"path":"a","existedBefore":false}]})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->restored_at, std::nullopt);
  EXPECT_EQ(codec::write_json_pretty(*s),
            "{\n  \"id\": \"s\",\n  \"projectId\": \"p\",\n  \"changesetId\": \"c\",\n  \"createdAt\": \"t\",\n"
            "  \"status\": \"active\",\n  \"restoredAt\": null,\n  \"entries\": [\n    {\n      \"path\": \"a\",\n"
            "      \"existedBefore\": false,\n      \"blob\": null,\n      \"hashBefore\": null,\n"
            "      \"hashAfter\": null\n    }\n  ]\n}");
  auto missing = codec::read_json<Snapshot>(R"({"id":"s","projectId":"p","changesetId":"c","createdAt":"t","entries":[]})");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("missing field `status`"));
}

TEST(StudioWriteJson, RevertedAtOptionalUndoStateRequired) {
  const std::string record =
      R"({"id":"w","projectId":"p","changesetId":"c","taskId":"t","scriptName":"S","className":"Script",)"
      R"("path":"game.S","originalSha256":"a","appliedSha256":"","agentName":"Builder","providerId":"demo",)"
      R"("model":"m","appliedAt":"","undoState":"applied"})";
  auto w = codec::read_json<StudioWriteRecord>(record);
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_EQ(w->reverted_at, std::nullopt);
  std::string without = record;
  // 22 is the length of the removed text with its leading comma, so the closing brace stays and
  // the record is still valid JSON.
  without.replace(without.find(R"(,"undoState":"applied")"), 22, "");
  auto bad = codec::read_json<StudioWriteRecord>(without);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("missing field `undoState`"));
}

}  // namespace
}  // namespace zelvador::changeset
