#include <fmt/format.h>

#include "changeset/records_codec.hpp"
#include "fixture.hpp"
#include "store/raw_db.hpp"

namespace zelvador::changeset {
namespace {

using test_support::Fixture;
namespace fs = std::filesystem;

// An SQL literal of `text`.
std::string literal(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

using ChangesetMigration = Fixture;

// A database written before a change set's file changes had a row of their
// own: every record is whole in `changesets.data`. After the upgrade each
// reads back as it was stored, listings keep their order, a row that is no
// record with changes is left byte for byte, and a migrated change set
// applies and undoes.
TEST_F(ChangesetMigration, RecordsStoredWholeReadBackWholeAfterTheUpgrade) {
  const std::string old_text = "local s = 'it''s' -- \"quoted\" \\ back\tslash\n\x01 caf\xC3\xA9 \xF0\x9F\x8E\xAE ,\"problems\":[\n";
  const std::string new_text = "return {\"changes\":[], ok = true}\n";
  write("src/a.lua", old_text);
  const auto record = [&](std::string created_at) {
    ChangeSet cs;
    cs.id = util::new_uuid();
    cs.project_id = project_id;
    cs.task_id = util::new_uuid();
    cs.summary = R"(a "summary" with ,"changes":[] in it)";
    cs.agent = AgentRef{"agent-1", "Builder", permissions::AgentMode::Plan};
    cs.provider_id = "demo";
    cs.model = "demo-1";
    cs.created_at = std::move(created_at);
    return cs;
  };
  ChangeSet proposed = record("2026-12-01T10:00:00.000Z");
  proposed.changes = {{.kind = FileChangeKind::Modify,
                       .path = "src/a.lua",
                       .old_content = old_text,
                       .old_hash = util::sha256_hex(old_text),
                       .new_content = new_text,
                       .reason = "tidy"},
                      {.kind = FileChangeKind::Create, .path = "src/b.lua", .new_content = ""}};
  ChangeSet applied = record("2026-12-01T09:00:00.000Z");
  applied.status = ChangeSetStatus::Applied;
  applied.changes = {{.kind = FileChangeKind::Delete, .path = "gone.lua", .old_content = "x", .old_hash = "h"}};
  applied.problems = {Problem::make(ProblemSeverity::Warning, "gone.lua", "check it")};
  applied.decided_at = applied.applied_at = "2026-12-01T09:05:00.000Z";
  applied.snapshot_id = util::new_uuid();
  applied.team_id = "team-1";
  applied.team_task_id = "task-1";
  ChangeSet studio = record("2026-12-01T08:00:00.000Z");
  studio.studio_changes = {{.name = "Main",
                            .class_name = "Script",
                            .path = "ServerScriptService.Main",
                            .original_source = "print(1)",
                            .proposed_source = "print(2)",
                            .original_sha256 = "o",
                            .proposed_sha256 = "p"}};
  ChangeSet gui = record("2026-12-01T07:00:00.000Z");
  gui.status = ChangeSetStatus::Rejected;
  gui.ui_changes = {{.id = "u1",
                     .path = "StarterGui.Shop",
                     .class_name = "Frame",
                     .expected_parent = "StarterGui",
                     .properties = {{"Size", "{0,100},{0,50}"}}}};
  const std::vector<ChangeSet> listed = {proposed, applied, studio, gui};

  // Other rows of another project: text that is not JSON, and a JSON object
  // with no changes.
  const std::string other_project = util::new_uuid();
  register_project(other_project, dir.path() / "other");
  const std::vector<std::pair<std::string, std::string>> odd = {{util::new_uuid(), "{\"id\": not json"},
                                                                {util::new_uuid(), "{}"}};

  const fs::path db_path = dir.path() / "zelvador.db";
  sets.reset();
  store.reset();
  {
    // The schema as it stood: no table beside the records, version 8.
    test::RawDb raw(db_path);
    raw.exec("DROP TABLE changeset_files; PRAGMA user_version=8");
    for (const ChangeSet& cs : listed) {
      raw.exec(fmt::format("INSERT INTO changesets VALUES ({}, {}, {}, {}, {}, {}, {})", literal(cs.id),
                           literal(cs.project_id), literal(cs.task_id), literal(codec::enum_text(cs.status)),
                           literal(cs.created_at), cs.applied_at ? literal(*cs.applied_at) : "NULL",
                           literal(codec::write_json(cs))));
    }
    for (const auto& [id, data] : odd) {
      raw.exec(fmt::format("INSERT INTO changesets VALUES ({}, {}, 't', 'proposed', 't', NULL, {})", literal(id),
                           literal(other_project), literal(data)));
    }
  }
  store = open_store(db_path);
  // As the service does when it opens: the projects' folders are read again.
  projects::read_unread_folders(*store, {});
  sets = std::make_unique<ChangeSets>(*store, snapshots, hooks());
  EXPECT_EQ(*store->schema_version(), 11u);

  for (const ChangeSet& cs : listed) {
    auto read = history().get_changeset(cs.id);
    ASSERT_TRUE(read) << cs.id << ": " << read.error().debug();
    EXPECT_EQ(*read, cs);
  }
  EXPECT_EQ(*history().list_changesets(project_id, 10), listed);
  EXPECT_EQ(*history().list_applied_changesets(project_id), std::vector<ChangeSet>{applied});
  {
    test::RawDb raw(db_path);
    EXPECT_EQ(raw.number("SELECT count(*) FROM changeset_files"), 4);
    for (const auto& [id, data] : odd) {
      EXPECT_EQ(raw.column("SELECT data FROM changesets WHERE id = " + literal(id)), std::vector<std::string>{data});
      EXPECT_EQ(raw.number("SELECT count(*) FROM changeset_files WHERE changeset_id = " + literal(id)), 0);
    }
  }
  auto broken = history().get_changeset(odd[0].first);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ErrorKind::Json);

  // A migrated change set applies and undoes, and keeps its file changes.
  auto done = sets->apply_changeset(proposed.id, false);
  ASSERT_TRUE(done) << done.error().debug();
  EXPECT_EQ(read("src/a.lua"), new_text);
  EXPECT_EQ(read("src/b.lua"), "");
  auto undone = sets->undo_last_change(project_id, false);
  ASSERT_TRUE(undone) << undone.error().debug();
  EXPECT_EQ(undone->id, proposed.id);
  EXPECT_EQ(read("src/a.lua"), old_text);
  EXPECT_FALSE(fs::exists(file("src/b.lua")));
  const ChangeSet reverted = *history().get_changeset(proposed.id);
  EXPECT_EQ(reverted.status, ChangeSetStatus::Reverted);
  EXPECT_EQ(reverted.changes, proposed.changes);
  EXPECT_EQ(reverted, *undone);
}

}  // namespace
}  // namespace zelvador::changeset
