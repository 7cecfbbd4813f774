// The change-set and history commands through the dispatcher, on a project
// registered in a fresh data folder: the whole review loop, its refusals and
// the recovery of an interrupted apply at start-up.
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "changeset/changeset.hpp"
#include "command_fixture.hpp"
#include "projects/projects.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
namespace cs = zelvador::changeset;
using zelvador::util::new_uuid;
using zelvador::util::now_rfc3339;

// What a command answered, as the tests use it: the payload of a success or the error of a
// failure, with `ok` telling which of the two `value` holds.
struct Reply {
  bool ok;
  Json value;
};

struct ChangeSetCommands : test::CommandTest {
  // Runs open() during construction. Members are initialised in declaration order and the
  // initialiser of `history` already calls service(), so this line has to stay above it. The comma
  // operator drops whatever open() yields, so the flag is true in every case and exists only to
  // carry the call.
  bool opened = (open(), true);
  // Sits beside the "data" folder that holds the database and the log, so project files and the
  // program's own files never mix.
  fs::path root = dir.path() / "Obby";
  // Works on the same store as the commands. Tests use it to plant change sets and snapshots that
  // no command here creates, and to read a status without going through a command's answer.
  cs::HistoryStore history{service().store()};
  std::string project_id;

  // Registers the project that every command below refers to. A failed ASSERT here makes
  // GoogleTest skip the test body, so no test runs with an empty project_id.
  void SetUp() override {
    const Reply created = call("create_project", {{"input",
                                                   {{"name", "Obby"},
                                                    {"rootPath", root.string()},
                                                    {"engine", "roblox_studio"},
                                                    {"target", "pc"}}}});
    ASSERT_TRUE(created.ok) << created.value.dump();
    project_id = created.value["id"];
  }

  // Hides the base method of the same name, so the base call must stay qualified or this would
  // call itself. The value is dumped and parsed again, which gives the tests a Json of their own
  // to compare, detached from the Answer.
  Reply call(const std::string& name, Json args) {
    Answer a = CommandTest::call(name, std::move(args));
    return {a.ok, Json::parse(a.value.dump())};
  }

  // The value of a call that must succeed.
  Json ok(const std::string& name, Json args) {
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
    // After a failure the test therefore carries on with the error as its value.
    Reply r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }

  // The {kind, message} of a call that must fail.
  Json refused(const std::string& name, Json args) {
    // The returned error is not always an object: a call with a missing argument answers with a
    // bare JSON string, as the last case of the refusal table shows.
    Reply r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  }

  // Replaces the whole file, creating its folders first. Binary mode keeps "\r\n" and "\n" exactly
  // as given, which the line-ending checks depend on. The temporary stream closes at the end of
  // the statement, so the bytes are out before the next command reads the file.
  void write(const std::string& rel, const std::string& bytes) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << bytes;
  }
  // Gives a marker text instead of failing when the file cannot be read, so a comparison can
  // expect absence and a mismatch prints something readable.
  std::string read(const std::string& rel) {
    auto bytes = zelvador::util::read_file(root / rel);
    return bytes ? *bytes : std::string("<missing>");
  }

  // Builds a change set from proposals as an agent run does (every path given
  // as context, writes limited to src/) and stores it as proposed.
  cs::ChangeSet propose(std::vector<cs::ProposedFile> proposals) {
    auto project = zelvador::projects::get_project(service().store(), project_id);
    EXPECT_TRUE(project);
    auto files = service().projects().workspace(*project);
    EXPECT_TRUE(files);
    auto permissions = zelvador::permissions::AgentPermissions::defaults();
    permissions.write_scope = {"src/**"};
    permissions.allow_delete = true;
    std::set<std::string> context;
    // Has to be filled before the proposals are moved into the check below; afterwards there would
    // be no paths left to collect.
    for (const auto& p : proposals) context.insert(p.path);
    // Splits the proposals: permitted ones become changes, the others become problems. With three
    // files under src/ and one under assets/, `built` ends up with 3 changes and 1 problem.
    auto built = cs::check_write_scope(*files, permissions, context, std::move(proposals));
    // Initialisers in braces run from left to right, so the summary counts the changes before they
    // are moved out. For 3 changes, "1. Tidy the obby" becomes "Tidy the obby (3 files)". The task
    // id is freshly made and no task is stored under it.
    cs::ChangeSet set{.id = new_uuid(),
                      .project_id = project_id,
                      .task_id = new_uuid(),
                      .summary = cs::plan_summary_line("1. Tidy the obby", built.changes.size()),
                      .changes = std::move(built.changes),
                      .problems = std::move(built.problems),
                      .agent = {.id = "agent-1", .name = "Builder"},
                      .provider_id = "demo",
                      .model = "demo-1",
                      .created_at = now_rfc3339()};
    EXPECT_TRUE(history.upsert_changeset(set));
    // The returned copy does not follow later commands. Use its ids, and read the current status
    // from `history` or from an answer.
    return set;
  }
};

TEST_F(ChangeSetCommands, AnApplyWhoseTaskCannotBeUpdatedAnswersWithTheWrittenFiles) {
  write("src/mod.lua", "return 1\n");
  const cs::ChangeSet set = propose({{"src/mod.lua", "modify", "return 2\n"}, {"src/new.lua", "create", "x\n"}});
  // The task table is gone, as in a damaged database: the task status can
  // no longer follow the change set.
  sqlite3* db = nullptr;
  // A second connection to the database the service has open. It is closed again before the next
  // command, so it cannot hold a lock against it.
  ASSERT_EQ(sqlite3_open((dir.path() / "data" / "zelvador.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "DROP TABLE tasks", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  // The apply must still count as a success: the files are already written, and an error would
  // tell the user that nothing had happened.
  const Json applied = ok("apply_changeset", {{"changesetId", set.id}, {"confirmDeletions", false}});
  EXPECT_EQ(applied["status"], "applied");
  EXPECT_EQ(read("src/mod.lua"), "return 2\n");
  EXPECT_EQ(read("src/new.lua"), "x\n");
  EXPECT_EQ(history.get_changeset(set.id)->status, cs::ChangeSetStatus::Applied);
  auto log = zelvador::util::read_file(dir.path() / "data" / "events.log");
  ASSERT_TRUE(log);
  // The failure shows up in the log alone. The match stops after the colon, leaving the wording of
  // the database's reason open.
  EXPECT_NE(log->find("task " + set.task_id + " could not be marked applied: "), std::string::npos) << *log;

  // Undo still finds the applied change and puts the file back.
  const Json undone = ok("undo_last_change", {{"projectId", project_id}, {"force", false}});
  EXPECT_EQ(undone["status"], "reverted");
  EXPECT_EQ(read("src/mod.lua"), "return 1\n");
}

// One snapshot row damaged on disk: the listing and a rollback, which cannot
// answer without it, name that row and the damage, and so does the log.
TEST_F(ChangeSetCommands, ADamagedSnapshotRowIsNamedByTheListingAndARollback) {
  write("src/mod.lua", "return 1\n");
  const cs::ChangeSet set = propose({{"src/mod.lua", "modify", "return 2\n"}});
  const Json applied = ok("apply_changeset", {{"changesetId", set.id}, {"confirmDeletions", false}});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "data" / "zelvador.db").c_str(), &db), SQLITE_OK);
  // There is no WHERE clause, but one apply has made just one snapshot. A lone "{" is unfinished
  // JSON: the row is still there, only its content no longer parses.
  EXPECT_EQ(sqlite3_exec(db, "UPDATE snapshots SET data = '{'", nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);

  // Taken from the apply's answer, since the listing can no longer supply the id.
  const std::string snapshot = applied["snapshotId"];
  const std::string damaged =
      "The snapshot list cannot be read: the row " + snapshot + " of the data folder's database is damaged.";
  // Both commands must give this same error. It names the row but leaves out the parser's detail,
  // which is looked for in the log at the end.
  const Json expected = {{"kind", "database"}, {"message", "database error: " + damaged}};
  EXPECT_EQ(refused("list_snapshots", {{"projectId", project_id}}), expected);
  EXPECT_EQ(refused("rollback_to_snapshot", {{"projectId", project_id}, {"snapshotId", snapshot}, {"force", false}}),
            expected);
  EXPECT_EQ(read("src/mod.lua"), "return 2\n");
  auto log = zelvador::util::read_file(dir.path() / "data" / "events.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find(damaged + " (serialization error: EOF while parsing an object"), std::string::npos) << *log;
}

TEST_F(ChangeSetCommands, ReviewApplyUndoRejectRollbackAndClear) {
  // Windows line endings on purpose: the proposal for this file uses bare "\n", so the diff and
  // the apply both have to cope with the difference.
  write("src/mod.lua", "local a = 1\r\nlocal b = 2\r\nreturn a\r\n");
  write("src/gone.lua", "return 'bye'\n");
  const std::string mod_before = read("src/mod.lua");

  // One proposal of each kind, plus one outside the write scope. The last must surface as a
  // problem and never as a change, hence 3 diffs below for 4 proposals.
  const cs::ChangeSet first = propose({{"src/new.lua", "create", "print('hi')\n"},
                                       {"src/mod.lua", "modify", "local a = 1\nlocal b = 3\nreturn a\n"},
                                       {"src/gone.lua", "delete", ""},
                                       {"assets/outside.lua", "create", "nope\n"}});
  const Json listed = ok("list_changesets", {{"projectId", project_id}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["status"], "proposed");
  EXPECT_EQ(listed[0]["summary"], "Tidy the obby (3 files)");
  EXPECT_EQ(listed[0]["problems"], Json::parse(R"([{"severity":"error","path":"assets/outside.lua",
                                                    "message":"Rejected: outside the agent's write scope."}])"));

  const Json diff = ok("get_changeset_diff", {{"changesetId", first.id}});
  ASSERT_EQ(diff.size(), 3u);
  EXPECT_EQ(diff[0]["kind"], "create");
  // The file is new, so the old side covers 0 lines and the new side 1.
  EXPECT_EQ(diff[0]["hunks"][0]["header"], "@@ -1,0 +1,1 @@");
  EXPECT_EQ(diff[1]["path"], "src/mod.lua");
  // Only the second line counts as changed, 1 added and 1 removed, although every line ending
  // differs from the proposal. Entry 0 of the hunk is the unchanged first line, so entry 1 is the
  // removal; it has no line number on the new side.
  EXPECT_EQ(diff[1]["additions"], 1);
  EXPECT_EQ(diff[1]["deletions"], 1);
  EXPECT_EQ(diff[1]["hunks"][0]["lines"][1],
            Json::parse(R"({"kind":"remove","oldLine":2,"newLine":null,"text":"local b = 2"})"));
  EXPECT_EQ(diff[2]["kind"], "delete");

  // Deletions must be confirmed; nothing is written before.
  const Json unconfirmed = refused("apply_changeset", {{"changesetId", first.id}, {"confirmDeletions", false}});
  EXPECT_EQ(unconfirmed["kind"], "permission");
  EXPECT_EQ(read("src/new.lua"), "<missing>");

  const Json applied = ok("apply_changeset", {{"changesetId", first.id}, {"confirmDeletions", true}});
  EXPECT_EQ(applied["status"], "applied");
  EXPECT_EQ(applied["decidedAt"], applied["appliedAt"]);
  EXPECT_EQ(read("src/new.lua"), "print('hi')\n");
  // The proposed text went in with the file's own "\r\n" endings, not the proposal's "\n".
  EXPECT_EQ(read("src/mod.lua"), "local a = 1\r\nlocal b = 3\r\nreturn a\r\n");
  EXPECT_FALSE(fs::exists(root / "src/gone.lua"));
  const Json snaps = ok("list_snapshots", {{"projectId", project_id}});
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0]["id"], applied["snapshotId"]);
  EXPECT_EQ(snaps[0]["status"], "active");
  const fs::path snapshot_dir = service().snapshots_dir() / project_id / snaps[0]["id"].get<std::string>();
  EXPECT_TRUE(fs::exists(snapshot_dir / "manifest.json"));
  EXPECT_TRUE(fs::exists(snapshot_dir / "blobs" / "1.bin"));

  // Undo reverses each kind in its own way: the modified file gets its exact bytes back, the
  // deleted one returns and the created one disappears. The snapshot stays listed, marked as
  // restored.
  const Json undone = ok("undo_last_change", {{"projectId", project_id}, {"force", false}});
  EXPECT_EQ(undone["id"], first.id);
  EXPECT_EQ(undone["status"], "reverted");
  EXPECT_EQ(read("src/mod.lua"), mod_before);
  EXPECT_EQ(read("src/gone.lua"), "return 'bye'\n");
  EXPECT_FALSE(fs::exists(root / "src/new.lua"));
  EXPECT_EQ(ok("list_snapshots", {{"projectId", project_id}})[0]["status"], "restored");

  // A rejected change set writes nothing and takes no snapshot. That is why the counts further
  // down differ: 4 change sets but 3 snapshots.
  const cs::ChangeSet second = propose({{"src/mod.lua", "modify", "return 0\n"}});
  EXPECT_EQ(ok("reject_changeset", {{"changesetId", second.id}})["status"], "rejected");
  EXPECT_EQ(read("src/mod.lua"), mod_before);
  EXPECT_EQ(refused("reject_changeset", {{"changesetId", second.id}}),
            Json::parse(R"({"kind":"conflict","message":"this ChangeSet is already rejected"})"));

  // Two applies, then a rollback to before the older one undoes both, newest first.
  const cs::ChangeSet third = propose({{"src/mod.lua", "modify", "return 3\n"}});
  const Json third_applied = ok("apply_changeset", {{"changesetId", third.id}, {"confirmDeletions", false}});
  const cs::ChangeSet fourth = propose({{"src/mod.lua", "modify", "return 4\n"}, {"src/more.lua", "create", "x\n"}});
  ok("apply_changeset", {{"changesetId", fourth.id}, {"confirmDeletions", false}});
  EXPECT_EQ(read("src/mod.lua"), "return 4\r\n");
  // The third change's snapshot was taken before that change was written, so going back to it must
  // undo the fourth as well. Undoing newest first leads from "return 4" through "return 3" to the
  // original text.
  const Json rolled = ok("rollback_to_snapshot",
                         {{"projectId", project_id}, {"snapshotId", third_applied["snapshotId"]}, {"force", false}});
  ASSERT_EQ(rolled.size(), 2u);
  EXPECT_EQ(rolled[0]["id"], fourth.id);
  EXPECT_EQ(rolled[1]["id"], third.id);
  EXPECT_EQ(rolled[1]["status"], "reverted");
  EXPECT_EQ(read("src/mod.lua"), mod_before);
  EXPECT_FALSE(fs::exists(root / "src/more.lua"));
  // Passing force as true does not help here: it overrides later edits to files, not a snapshot
  // that is already used up.
  EXPECT_EQ(refused("rollback_to_snapshot",
                    {{"projectId", project_id}, {"snapshotId", third_applied["snapshotId"]}, {"force", true}}),
            Json::parse(R"({"kind":"conflict","message":"this snapshot has already been restored"})"));

  const Json all = ok("list_snapshots", {{"projectId", project_id}});
  ASSERT_EQ(all.size(), 3u);
  // Newest first. Equal timestamps are accepted, as applies in quick succession may share one.
  EXPECT_GE(all[0]["createdAt"], all[1]["createdAt"]);
  EXPECT_EQ(all[0]["changesetId"], fourth.id);
  EXPECT_EQ(ok("list_changesets", {{"projectId", project_id}}).size(), 4u);

  // Clearing drops the records and the project's snapshot folder but leaves the project's files as
  // they are.
  EXPECT_EQ(ok("clear_project_history", {{"projectId", project_id}}), nullptr);
  EXPECT_EQ(ok("list_changesets", {{"projectId", project_id}}), Json::array());
  EXPECT_EQ(ok("list_snapshots", {{"projectId", project_id}}), Json::array());
  EXPECT_FALSE(fs::exists(service().snapshots_dir() / project_id));
  EXPECT_EQ(read("src/mod.lua"), mod_before);
}

TEST_F(ChangeSetCommands, RefusesStaleAppliesEditedUndoesAndUnknownIds) {
  write("src/mod.lua", "return 1\n");
  const cs::ChangeSet stale = propose({{"src/mod.lua", "modify", "return 2\n"}});
  // An edit made between proposal and apply. The apply must refuse without touching the file and
  // without leaving a snapshot behind.
  write("src/mod.lua", "return 'mine'\n");
  EXPECT_EQ(refused("apply_changeset", {{"changesetId", stale.id}, {"confirmDeletions", false}}),
            Json::parse(R"({"kind":"conflict","message":"src/mod.lua changed on disk after this proposal was generated. Reject it and ask the agent again."})"));
  EXPECT_EQ(read("src/mod.lua"), "return 'mine'\n");
  EXPECT_EQ(ok("list_snapshots", {{"projectId", project_id}}), Json::array());

  // Proposed on top of the edited file, so undoing it later brings back "return 'mine'" and not
  // the first "return 1".
  const cs::ChangeSet fresh = propose({{"src/mod.lua", "modify", "return 3\n"}});
  ok("apply_changeset", {{"changesetId", fresh.id}, {"confirmDeletions", false}});
  write("src/mod.lua", "return 'edited after'\n");
  EXPECT_EQ(refused("undo_last_change", {{"projectId", project_id}, {"force", false}}),
            Json::parse(R"({"kind":"conflict","message":"These files were edited after Quorvane applied the change: src/mod.lua. Undoing will overwrite those edits."})"));
  EXPECT_EQ(read("src/mod.lua"), "return 'edited after'\n");
  // With force, the later edit is discarded and the content from before the apply returns.
  EXPECT_EQ(ok("undo_last_change", {{"projectId", project_id}, {"force", true}})["status"], "reverted");
  EXPECT_EQ(read("src/mod.lua"), "return 'mine'\n");

  // One refused call: the command, its arguments and the expected error as JSON text, which may be
  // an object or a quoted string.
  struct Case {
    const char* name;
    Json args;
    const char* error;
  };
  // The first case relies on the steps above: the stale set was never applied and the fresh one is
  // already reverted, so nothing is left to undo.
  const Case cases[] = {
      {"undo_last_change", {{"projectId", project_id}, {"force", false}},
       R"({"kind":"not_found","message":"not found: no applied change to undo"})"},
      {"get_changeset_diff", {{"changesetId", "nope"}}, R"({"kind":"not_found","message":"not found: ChangeSet nope"})"},
      {"rollback_to_snapshot", {{"projectId", project_id}, {"snapshotId", "nope"}, {"force", false}},
       R"({"kind":"not_found","message":"not found: snapshot nope"})"},
      {"clear_project_history", {{"projectId", "nope"}}, R"({"kind":"not_found","message":"not found: project nope"})"},
      // Arguments are checked before the core is reached.
      {"apply_changeset", {{"changesetId", fresh.id}}, R"("command apply_changeset missing required key confirmDeletions")"},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.name, c.args), Json::parse(c.error)) << c.name;
}

TEST_F(ChangeSetCommands, StartUpRollsBackAnApplyCutOffBeforeItsChangeSetWasMarked) {
  write("src/mod.lua", "return 1\n");
  const cs::ChangeSet cut = propose({{"src/mod.lua", "modify", "return 2\n"}, {"src/new.lua", "create", "x\n"}});
  // What a process killed mid-apply leaves: a stored snapshot, files written,
  // the change set still proposed.
  auto project = zelvador::projects::get_project(service().store(), project_id);
  auto files = service().projects().workspace(*project);
  const std::vector<std::string> paths{"src/mod.lua", "src/new.lua"};
  // Must come before the two writes below, or the snapshot would hold the new content. At this
  // point src/new.lua does not exist, so restoring means removing it.
  auto snapshot = cs::create_snapshot(service().snapshots_dir(), *files, project_id, cut.id, paths);
  ASSERT_TRUE(snapshot);
  ASSERT_TRUE(history.upsert_snapshot(*snapshot));
  write("src/mod.lua", "return 2\n");
  write("src/new.lua", "x\n");

  // Stands in for a restart: the start-up work runs on the state that is already open.
  startup_housekeeping(*state);
  EXPECT_EQ(read("src/mod.lua"), "return 1\n");
  EXPECT_FALSE(fs::exists(root / "src/new.lua"));
  EXPECT_EQ(history.get_snapshot(snapshot->id)->status, cs::SnapshotStatus::Restored);
  // The change set was never applied and can still be.
  EXPECT_EQ(ok("apply_changeset", {{"changesetId", cut.id}, {"confirmDeletions", false}})["status"], "applied");
}

}  // namespace
}  // namespace quorvane
