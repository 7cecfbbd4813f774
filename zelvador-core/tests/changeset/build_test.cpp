/*
 * Checks the step that turns an agent's proposals into changes, before anything is stored or
 * written. For files, check_write_scope gets a workspace over a temporary folder, the agent's
 * permissions, the paths it was shown and its proposals, and returns accepted changes and problems
 * together, so one refusal does not stop the rest. For Studio scripts, build_studio_changes works
 * on the shared sources passed in and needs no folder. Problems are compared with their full text
 * and in order, so a new wording or another order of rules shows up here.
 */
#include <gtest/gtest.h>

#include "changeset/changeset.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"
#include "support/workspace_at.hpp"

namespace zelvador::changeset {
namespace {

using permissions::AgentPermissions;

// Holds what the table below compares: kind and path of each accepted change, and the whole
// problems. Contents and hashes are left to a separate test.
struct Expect {
  std::vector<std::pair<FileChangeKind, std::string>> changes;  // kind and path
  std::vector<Problem> problems;
};

// Keeps the order of the changes, which the case with repeated proposals depends on.
Expect summary_of(const WriteScopeOutcome& out) {
  Expect e;
  for (const auto& c : out.changes) e.changes.emplace_back(c.kind, c.path);
  e.problems = out.problems;
  return e;
}

// Short form for refusals, which are errors. Warnings and infos, used where a proposal is merely
// ignored, skipped or replaced, are spelled out in the table.
Problem err(const std::string& path, const std::string& message) {
  return Problem::make(ProblemSeverity::Error, path, message);
}

TEST(CheckWriteScope, DecidesEachProposal) {
  test::TempDir dir;
  dir.write("src/old.lua", "print(1)\n");
  dir.write("src/crlf.lua", "a\r\nb\r\n");
  dir.write("src/free.lua", "not shared\n");
  // The length is given because the text ends in a zero byte; without it the string would stop
  // after two bytes.
  dir.write("src/bin.dat", std::string("\xff\xfe\x00", 3));
  const Workspace files = *test::workspace_at(dir.path(), {});
  // src/free.lua is on disk but left out here, so it can serve as the file the agent was not
  // shown. src/bin.dat is included, so that its refusal comes from being binary and not from
  // missing context.
  const std::set<std::string> context{"src/old.lua", "src/crlf.lua", "src/bin.dat"};
  const AgentPermissions defaults = AgentPermissions::defaults();
  // Each set of permissions differs from the defaults in one field, so a case that uses it is
  // decided by that one rule.
  AgentPermissions src_only = defaults;
  src_only.write_scope = {"src/**"};
  AgentPermissions no_create = defaults;
  no_create.allow_create = false;
  AgentPermissions all = defaults;
  all.allow_delete = true;

  struct Case {
    const char* name;
    AgentPermissions permissions;
    std::vector<ProposedFile> proposed;
    Expect want;
  };
  // The disk decides between create and modify, whatever the action says: modify of a missing file
  // becomes a create, and create of an existing one a modify. Paths are normalised first, so
  // ./src\n.lua ends as src/n.lua, and case in the action does not matter. For src/crlf.lua the
  // proposed LF text takes CRLF endings before the comparison, equals the file and is skipped.
  // When a.lua is proposed as 1 and later as 3, the later one takes its place at the end, after
  // b.lua.
  const Case cases[] = {
      {"new file needs no context", defaults, {{"src/new.lua", "create", "x"}}, {{{FileChangeKind::Create, "src/new.lua"}}, {}}},
      {"modify of a missing file creates", defaults, {{"./src\\n.lua", "modify", "x"}}, {{{FileChangeKind::Create, "src/n.lua"}}, {}}},
      {"create refused", no_create, {{"n.lua", "create", ""}},
       {{}, {err("n.lua", "Rejected: this agent is not allowed to create files.")}}},
      {"create of an existing file is a modify", defaults, {{"src/old.lua", "Create", "print(2)\n"}},
       {{{FileChangeKind::Modify, "src/old.lua"}}, {}}},
      {"existing file outside the context", defaults, {{"src/free.lua", "modify", "x"}},
       {{}, {err("src/free.lua", "Rejected: the agent tried to modify a file it was not given as context. "
                                 "Pin the file and ask again.")}}},
      {"delete refused by default", defaults, {{"src/old.lua", "delete", ""}},
       {{}, {err("src/old.lua", "Rejected: this agent is not allowed to delete files.")}}},
      {"delete allowed", all, {{"src/old.lua", "delete", ""}}, {{{FileChangeKind::Delete, "src/old.lua"}}, {}}},
      {"delete of a missing file", all, {{"gone.lua", "delete", ""}},
       {{}, {Problem::make(ProblemSeverity::Warning, "gone.lua", "Asked to delete a file that does not exist; ignored.")}}},
      {"outside the write scope", src_only, {{"lib/a.lua", "create", ""}},
       {{}, {err("lib/a.lua", "Rejected: outside the agent's write scope.")}}},
      {"unknown action after the path rules", defaults, {{"src/x.lua", "Rename", ""}},
       {{}, {err("src/x.lua", "Rejected: unknown action \"rename\".")}}},
      {"path that leaves the project", defaults, {{"../x.lua", "create", ""}},
       {{}, {err("../x.lua", "Rejected: path is outside the project workspace: ../x.lua")}}},
      {"the ignore file is guarded", defaults, {{".zelvadorignore", "create", "*"}},
       {{}, {err(".zelvadorignore", "Rejected: access to this path is not allowed: .zelvadorignore (agents cannot modify it)")}}},
      {"binary file", all, {{"src/bin.dat", "modify", "x"}},
       {{}, {err("src/bin.dat", "Rejected: binary files cannot be changed by an agent.")}}},
      {"identical after taking CRLF endings", defaults, {{"src/crlf.lua", "modify", "a\nb\n"}},
       {{}, {Problem::make(ProblemSeverity::Info, "src/crlf.lua",
                           "Proposed content is identical to the current file; skipped.")}}},
      {"second proposal replaces the first", defaults, {{"a.lua", "create", "1"}, {"b.lua", "create", "2"}, {"a.lua", "create", "3"}},
       {{{FileChangeKind::Create, "b.lua"}, {FileChangeKind::Create, "a.lua"}},
        {Problem::make(ProblemSeverity::Warning, "a.lua", "Proposed several times; only the last version is kept.")}}},
      {"refused second proposal leaves the first", src_only, {{"src/a.lua", "create", "1"}, {"a.lua", "create", "3"}},
       {{{FileChangeKind::Create, "src/a.lua"}}, {err("a.lua", "Rejected: outside the agent's write scope.")}}},
  };
  for (const auto& c : cases) {
    const auto got = summary_of(check_write_scope(files, c.permissions, context, c.proposed));
    // The order counts, since a replaced proposal moves behind those made in between.
    EXPECT_EQ(got.changes, c.want.changes) << c.name;
    EXPECT_EQ(got.problems, c.want.problems) << c.name;
  }
}

// A team task's scope narrows what the agent's own write scope allows.
TEST(CheckWriteScope, ATaskScopeBoundsTheWrites) {
  test::TempDir dir;
  const Workspace files = *test::workspace_at(dir.path(), {});
  AgentPermissions src_only = AgentPermissions::defaults();
  src_only.write_scope = {"src/**"};
  const std::vector<std::string> scope{"src/shop/**", "lib/Util.luau", "ServerScriptService.Shop"};
  const auto out = check_write_scope(files, src_only, {},
                                     {{"src/shop/Cart.luau", "create", "x"},
                                      {"src/other.luau", "create", "x"},
                                      {"lib/Util.luau", "create", "x"},
                                      {"ServerScriptService.Shop", "create", "x"}},
                                     scope);
  const auto got = summary_of(out);
  EXPECT_EQ(got.changes, (std::vector<std::pair<FileChangeKind, std::string>>{{FileChangeKind::Create, "src/shop/Cart.luau"}}));
  EXPECT_EQ(got.problems, (std::vector<Problem>{err("src/other.luau", "Rejected: outside the task's scope."),
                                                err("lib/Util.luau", "Rejected: outside the agent's write scope."),
                                                err("ServerScriptService.Shop", "Rejected: outside the agent's write scope.")}));
  // Without a task scope only the agent's own counts.
  EXPECT_EQ(check_write_scope(files, src_only, {}, {{"src/other.luau", "create", "x"}}).changes.size(), 1u);
}

TEST(CheckWriteScope, FillsOldContentHashAndLineEndings) {
  test::TempDir dir;
  dir.write("crlf.lua", "a\r\nb\r\n");
  const Workspace files = *test::workspace_at(dir.path(), {});
  // The proposal mixes endings on purpose. Each lone LF becomes CRLF, while the CRLF after b stays
  // as it is and must not gain a second carriage return.
  const auto out = check_write_scope(files, AgentPermissions::defaults(), {"crlf.lua"},
                                     {{"crlf.lua", "modify", "a\nb\r\nc\n", "why"}, {"new.lua", "create", "x\n"}});
  ASSERT_EQ(out.changes.size(), 2u);
  const FileChange& m = out.changes[0];
  EXPECT_EQ(m.old_content, "a\r\nb\r\n");
  // The hash is taken from the file as it is on disk, CRLF included, so that it can later be
  // matched against the file's bytes.
  EXPECT_EQ(m.old_hash, util::sha256_hex("a\r\nb\r\n"));
  EXPECT_EQ(m.new_content, "a\r\nb\r\nc\r\n");
  EXPECT_EQ(m.reason, "why");
  const FileChange& c = out.changes[1];
  // A new file has no old state, and with no existing endings to follow, its LF text is kept.
  EXPECT_EQ(c.old_content, std::nullopt);
  EXPECT_EQ(c.old_hash, std::nullopt);
  EXPECT_EQ(c.new_content, "x\n");
}

TEST(BuildStudioChanges, RulesInOrder) {
  // The last field marks a source that was cut short when it was shared: game.A is complete,
  // game.B is not.
  const std::vector<ScriptSource> shared{
      {"Main", "Script", "game.A", "old", util::sha256_hex("old"), false},
      {"Cut", "LocalScript", "game.B", "partial", "h", true},
  };
  std::vector<Problem> problems;
  // True says that the task also changes project files. The proposal for game.A would be valid by
  // itself, but is refused because of that mix.
  auto none = build_studio_changes(shared, {{"game.A", "new"}}, true, problems);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(problems, std::vector<Problem>{err("game.A", "Rejected: a task cannot change project files and a Studio script at once.")});

  problems.clear();
  // One proposal per rule, in the order of the expected problems: game.X was not shared, game.B
  // was cut short, and game.A with the text old changes nothing. The last one is accepted; the
  // skipped proposal for the same script does not stand in its way.
  std::vector<ProposedStudioChange> proposed{{"game.X", "x"}, {"game.B", "x"}, {"game.A", "old"}, {"game.A", "new", "fix"}};
  auto built = build_studio_changes(shared, proposed, false, problems);
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].name, "Main");
  EXPECT_EQ(built[0].original_sha256, util::sha256_hex("old"));
  EXPECT_EQ(built[0].proposed_sha256, util::sha256_hex("new"));
  // Left empty at this stage, because nothing has been written to Studio yet.
  EXPECT_EQ(built[0].applied_sha256, std::nullopt);
  EXPECT_EQ(built[0].reason, "fix");
  EXPECT_EQ(problems,
            (std::vector<Problem>{
                err("game.X", "Rejected: the agent tried to change a Studio script whose source was not shared."),
                err("game.B", "Rejected: the shared source was truncated, so a full replacement is unsafe."),
                Problem::make(ProblemSeverity::Info, "game.A", "Proposed Studio source is identical to the current one; skipped."),
            }));

  problems.clear();
  // Five changes are the limit for one task, so the sixth is refused. The proposals share one path
  // and are still counted one by one: unlike repeated file proposals, a later one does not replace
  // an earlier one here.
  std::vector<ProposedStudioChange> six(6, ProposedStudioChange{"game.A", "v"});
  EXPECT_EQ(build_studio_changes(shared, six, false, problems).size(), 5u);
  EXPECT_EQ(problems, std::vector<Problem>{err("game.A", "Rejected: too many Studio scripts in one task.")});
}

TEST(Summaries, FirstPlanLine) {
  const std::string long_line(150, 'x');
  // The title comes from the first plan line with any text. In the third row the blank line and
  // the bare dash are passed over, and the marker before Add is dropped. An empty plan gives a
  // fixed title, a line of 150 characters is cut to 100 plus an ellipsis, and just the count of 1
  // is written in the singular.
  const std::tuple<std::string, std::size_t, std::string> files[] = {
      {"1. Add a shop\n2. More", 3, "Add a shop (3 files)"},
      {"", 1, "Proposed changes (1 file)"},
      {"\r\n  - \n- Add\r\n", 0, "Add (0 files)"},
      {"2) Add", 2, ") Add (2 files)"},
      {long_line, 2, std::string(100, 'x') + "\u2026 (2 files)"},
  };
  for (const auto& [plan, n, want] : files) EXPECT_EQ(plan_summary_line(plan, n), want) << plan;
  // The title follows the same rules, but the number counts Studio scripts, and the singular and
  // plural forms are checked again.
  EXPECT_EQ(changeset_summary("1. Add a shop", 1), "Add a shop (1 script changed in Roblox Studio)");
  EXPECT_EQ(changeset_summary("", 2), "Proposed changes (2 scripts changed in Roblox Studio)");
}

}  // namespace
}  // namespace zelvador::changeset
