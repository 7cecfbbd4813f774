// The memory operations on a service opened on a fresh data folder: scope
// switches, what an update keeps, flags, use counts, and changes of one
// memory from two threads at once.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <fmt/format.h>

#include "memory/memory.hpp"
#include "store/raw_db.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

using memory::MemoryCategory;
using memory::MemoryEntry;
using memory::MemoryInput;
using memory::MemoryScope;

// Exercises saving, updating, flagging, counting and searching memories through a service, with
// the fixture's clock making every timestamp predictable. Tests build a valid input, switch
// project or cross-project memory in the settings, act through memories(), and read the row back
// from the store to compare. The search tests go further: the service keeps data between searches,
// so they change rows by several routes, some of them past the service, and check that the next
// answer follows.
struct MemoryOperations : test::ServiceTest {
  Project project = create("Game", projects.path() / "game");
  memory::Memories& memories() { return service->memories(); }

  // Gives an input that passes the checks in project scope, so a test alters just the field it is
  // about. The project id is filled in for the user scope too; a memory saved there does not keep
  // it.
  MemoryInput input(MemoryScope scope = MemoryScope::Project) {
    MemoryInput in;
    in.scope = scope;
    in.project_id = project.id;
    in.category = MemoryCategory::Decision;
    in.title = "Keep remotes thin";
    in.summary = "Validate on the server.";
    return in;
  }
  void set_memory(bool project_memory, bool cross_project) {
    // The ASSERT leaves this helper, not the calling test, so a failed change is recorded while
    // the test runs on.
    ASSERT_TRUE(service->settings().modify([&](AppSettings& s) -> Result<void> {
      s.memory.project_memory = project_memory;
      s.memory.cross_project_memory = cross_project;
      return {};
    }));
  }
  // Reads the row from the store instead of trusting what an operation returned, so a test can
  // tell that the returned entry is the one written. The memory must exist, as both the result and
  // the optional are unwrapped.
  MemoryEntry stored(const std::string& id) { return memory::get_memory(service->store(), id).value().value(); }
};

TEST_F(MemoryOperations, UpdateChecksScopeThenIdThenTextAndRefusesTheTaskScope) {
  const auto saved = memories().save_memory(input()).value();
  auto blank = input();
  blank.title = " ";
  // Rows one and three carry two faults each, and the message shows which check comes first.
  // "nope" with the user scope reports the scope, because cross-project memory is off at the
  // start; "nope" with a blank title reports the missing id.
  struct Case {
    std::string id;
    MemoryInput in;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {"nope", input(MemoryScope::User), ErrorKind::Invalid,
       "Cross-Project Memory is off. Enable it in Settings → AI → Advanced options to remember something across "
       "your projects."},
      {saved.id, input(MemoryScope::Task), ErrorKind::Invalid,
       "task memory is not persisted; use project or user scope"},
      {"nope", blank, ErrorKind::NotFound, "not found: memory nope"},
      {saved.id, blank, ErrorKind::Invalid, "a memory needs a title and a summary"},
  };
  for (auto& c : cases) {
    // Time moves before each refused update, so a stray write would show as a new update time when
    // the stored entry is compared with the saved one below.
    clock.advance(std::chrono::seconds(1));
    auto r = memories().update_memory(c.id, c.in);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(stored(saved.id), saved);

  // The input and id are both valid here, so the switch alone causes the refusal.
  set_memory(false, false);
  auto off = memories().update_memory(saved.id, input());
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message(), "Project Memory is off in Settings → AI → Advanced options.");
}

TEST_F(MemoryOperations, UpdateKeepsIdentityUseAndArchiveAndMovesScope) {
  const auto saved = memories().save_memory(input()).value();
  // Use count, last use and the archive flag are set before the update, so that there is something
  // for it to lose.
  memory::mark_memories_used(service->store(), std::vector<memory::MemoryUseRef>{{saved.id, "", "", "", ""}});
  ASSERT_TRUE(memories().set_memory_flags(saved.id, std::nullopt, true, std::nullopt));
  // Read after both changes: it holds the last use time, which the entry returned by the save does
  // not have yet.
  const auto before = stored(saved.id);
  // Cross-project memory must be on before a memory can move to the user scope.
  set_memory(true, true);
  clock.advance(std::chrono::minutes(1));
  auto in = input(MemoryScope::User);
  in.title = "Thin remotes everywhere";
  const auto updated = memories().update_memory(saved.id, in).value();
  EXPECT_EQ(updated.id, saved.id);
  EXPECT_EQ(updated.created_at, saved.created_at);
  EXPECT_EQ(updated.use_count, 1u);
  EXPECT_EQ(updated.last_used_at, before.last_used_at);
  EXPECT_TRUE(updated.archived);
  // Moving to the user scope drops the project, although the input still names one.
  EXPECT_EQ(updated.project_id, std::nullopt);
  // The clock starts at 08:30:15.250 and was moved by one minute, so the update time is new while
  // the creation time is kept.
  EXPECT_EQ(updated.updated_at, "2025-06-01T08:31:15.250Z");
  EXPECT_EQ(stored(saved.id), updated);
}

TEST_F(MemoryOperations, FlagsAndUseChangeOnlyTheirFields) {
  const auto saved = memories().save_memory(input()).value();
  set_memory(false, false);  // flags and use ignore the switches
  clock.advance(std::chrono::seconds(2));
  // The three arguments are pinned, archived and eligible for AI context, and nullopt leaves a
  // flag as it is. Even with all three left out the call counts as a change and sets the update
  // time, two seconds after the start.
  auto flagged = memories().set_memory_flags(saved.id, std::nullopt, std::nullopt, std::nullopt).value();
  // Starting from a copy of the saved entry makes the comparison cover every compared field, so a
  // change to anything but the update time fails.
  MemoryEntry expected = saved;
  expected.updated_at = "2025-06-01T08:30:17.250Z";
  EXPECT_EQ(flagged, expected);
  flagged = memories().set_memory_flags(saved.id, true, std::nullopt, false).value();
  EXPECT_TRUE(flagged.user_pinned);
  EXPECT_FALSE(flagged.eligible_for_ai_context);
  EXPECT_FALSE(flagged.archived);
  auto missing = memories().set_memory_flags("gone", true, true, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not found: memory gone");

  clock.advance(std::chrono::seconds(3));
  // The same id given twice in one call counts as two uses, and an unknown id between them is
  // passed over without stopping the rest.
  memories().mark_memories_used(std::vector<memory::MemoryUseRef>{
      {saved.id, "", "", "", ""}, {"gone", "", "", "", ""}, {saved.id, "", "", "", ""}});
  const auto used = stored(saved.id);
  EXPECT_EQ(used.use_count, 2u);
  EXPECT_EQ(used.last_used_at, "2025-06-01T08:30:20.250Z");
  // A use moves the last use time to 08:30:20.250 but leaves the update time at 08:30:17.250, so
  // using a memory does not make it look edited.
  EXPECT_EQ(used.updated_at, flagged.updated_at);
}

// Each change loads and stores its memory in one transaction: two threads
// counting uses and setting flags at once lose nothing of either.
TEST_F(MemoryOperations, ConcurrentUseAndFlagChangesLoseNothing) {
  const auto saved = memories().save_memory(input()).value();
  constexpr int kRounds = 200;
  std::thread counter([&] {
    for (int i = 0; i < kRounds; ++i)
      memories().mark_memories_used(std::vector<memory::MemoryUseRef>{{saved.id, "", "", "", ""}});
  });
  std::thread flagger([&] {
    // Pins on even rounds and unpins on odd ones. The last round is 199, so the memory must end
    // unpinned.
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(memories().set_memory_flags(saved.id, i % 2 == 0, {}, {}));
  });
  // Both threads are joined before the row is read; otherwise the count could still be rising.
  counter.join();
  flagger.join();
  const auto after = stored(saved.id);
  // If a flag change wrote back an entry it had loaded before a use was counted, the total would
  // fall below 200.
  EXPECT_EQ(after.use_count, static_cast<std::uint32_t>(kRounds));
  EXPECT_FALSE(after.user_pinned);  // the last flag change
}

TEST_F(MemoryOperations, SearchTakesTheProjectsMemoriesAndTheUsersAlways) {
  set_memory(true, true);
  const Project other = create("Other", projects.path() / "other");
  auto mine = input();
  mine.title = "NPC combat";
  auto theirs = input();
  // Same scope but another project: this memory matches the words and must still stay out of a
  // search limited to the first project.
  theirs.project_id = other.id;
  theirs.title = "NPC combat elsewhere";
  auto user = input(MemoryScope::User);
  user.title = "NPC manners";
  const auto a = memories().save_memory(mine).value();
  (void)memories().save_memory(theirs).value();
  const auto u = memories().save_memory(user).value();
  memory::MemoryQuery q;
  q.text = "Enemies attack the NPC";
  q.project_id = project.id;
  const auto found = memories().search_memories(q).value();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].entry.id, a.id);
  EXPECT_EQ(found[0].score, 6.0f);
  // "combat" is not in the query text, so the search also matches words related to the ones asked
  // for. The project's memory, with two title matches, ranks above the user's.
  EXPECT_EQ(found[0].reason, "title: npc, combat");
  EXPECT_EQ(found[1].entry.id, u.id);
  q.project_id.reset();
  // Without a project the filter is gone, and the other project's memory joins the two.
  EXPECT_EQ(memories().search_memories(q).value().size(), 3u);

  // The words a search keeps follow each change: an edit, a flag, a delete.
  auto edited = mine;
  // None of the query's own words is left in this title; it is found through the related words
  // "combat" and "fight", and the reason must name the new title's words.
  edited.title = "Boss combat fight";
  ASSERT_TRUE(memories().update_memory(a.id, edited));
  q.project_id = project.id;
  auto again = memories().search_memories(q).value();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].entry.id, a.id);
  EXPECT_EQ(again[0].reason, "title: combat, fight");
  // Archiving the user's memory takes it out, since this query does not ask for archived ones;
  // deleting the project's memory then leaves nothing.
  ASSERT_TRUE(memories().set_memory_flags(u.id, std::nullopt, true, std::nullopt));
  EXPECT_EQ(memories().search_memories(q).value().size(), 1u);
  ASSERT_TRUE(memory::delete_memory(service->store(), a.id));
  EXPECT_TRUE(memories().search_memories(q).value().empty());
}

// The listing and words a search keeps across writes answer exactly as a
// search over the rows read afresh, after every kind of write to the table:
// through the memory operations, through another area (a project forgotten,
// its memories going by the cascade), by another connection, and by a write
// elsewhere in the database.
TEST_F(MemoryOperations, KeptSearchAnswersAsAFreshReadAfterEveryKindOfWrite) {
  set_memory(true, true);
  const Project other = create("Other", projects.path() / "other");
  // Ids in the order of saving, which the writes below rely on: 0 and 1 are the project's, 2 the
  // other project's, 3 and 4 the user's, and 5 comes from the "a save" step.
  std::vector<std::string> ids;
  const auto save = [&](MemoryScope scope, const std::string& project_id, std::string title, std::string summary) {
    auto in = input(scope);
    in.project_id = project_id;
    in.title = std::move(title);
    in.summary = std::move(summary);
    in.tags = {"combat"};
    ids.push_back(memories().save_memory(in).value().id);
  };
  save(MemoryScope::Project, project.id, "NPC combat", "Enemies attack from the lobby.");
  save(MemoryScope::Project, project.id, "Boss fight", "The boss hits the player hard.");
  save(MemoryScope::Project, other.id, "NPC patrol", "Guards walk the shop.");
  save(MemoryScope::User, project.id, "Server authority", "Validate damage on the server.");
  save(MemoryScope::User, project.id, "Inventory slots", "Loot goes to the backpack.");

  // The queries differ in what they depend on: a project, no project, no words, archived memories,
  // and a tag together with "renamed", a word that first appears in the writes below.
  std::vector<memory::MemoryQuery> queries(5);
  queries[0].text = "Enemies attack the NPC";
  queries[0].project_id = project.id;
  queries[1].text = "Enemies attack the NPC";
  queries[2].project_id = project.id;  // no words: every memory that passes
  queries[3].text = "server loot patrol boss";
  queries[3].include_archived = true;
  queries[4].text = "renamed";
  queries[4].tags = {"combat"};
  // Compares whole results, so order, scores and reasons must agree as well as the entries found.
  // Listing the rows for every query gives an answer that owes nothing to what the service keeps.
  const auto expect_fresh = [&](const std::string& after) {
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const auto fresh = memory::list_memories(service->store(), queries[i].project_id, true).value();
      EXPECT_EQ(memories().search_memories(queries[i]).value(), memory::search::search(fresh, queries[i]))
          << "query " << i << " after " << after;
    }
  };
  // Besides checking the start, this makes the service search once, so there is kept data that the
  // first write can make stale.
  expect_fresh("the first saves");

  // Opens the same database file on a connection of its own, so its writes do not pass through the
  // service's operations.
  test::RawDb raw(data.app() / "zelvador.db");
  // The steps run in this order and build on each other: the delete needs the id added by the
  // save, and the pinned memory is later removed by the other connection.
  const std::vector<std::pair<std::string, std::function<void()>>> writes = {
      {"a save", [&] { save(MemoryScope::Project, project.id, "NPC renamed", "Attack waves."); }},
      {"an edit", [&] {
         auto in = input();
         in.title = "Boss renamed";
         in.summary = "Slow server attack.";
         ASSERT_TRUE(memories().update_memory(ids[1], in));
       }},
      {"an archive", [&] { ASSERT_TRUE(memories().set_memory_flags(ids[0], std::nullopt, true, std::nullopt)); }},
      {"a pin", [&] { ASSERT_TRUE(memories().set_memory_flags(ids[3], true, std::nullopt, std::nullopt)); }},
      {"a use, its update time kept", [&] {
         // A use leaves the update time alone, so kept data checked by update times would miss
         // this write.
         const memory::MemoryUseRef used[] = {{ids[4]}, {ids[4]}};
         memories().mark_memories_used(used);
       }},
      {"a delete", [&] { ASSERT_TRUE(memory::delete_memory(service->store(), ids[5]).value()); }},
      {"another connection's edit", [&] {
         // The text is replaced inside the stored data without touching its update time, and the
         // count of rows stays the same too.
         raw.exec("UPDATE memories SET data = replace(data, 'NPC patrol', 'NPC renamed patrol') WHERE id = '" + ids[2] +
                  "'");
       }},
      {"another connection's delete", [&] { raw.exec("DELETE FROM memories WHERE id = '" + ids[3] + "'"); }},
      {"a write to another table", [&] { ASSERT_TRUE(service->store().put_setting("other", "[]")); }},
      {"a project forgotten", [&] { ASSERT_TRUE(service->projects().forget(project.id)); }},
      {"the user memories cleared",
       [&] { ASSERT_TRUE(memory::clear_memories(service->store(), MemoryScope::User, std::nullopt)); }},
  };
  for (const auto& [what, write] : writes) {
    write();
    expect_fresh(what);
  }
}

// Words of rows long gone are let go: a memory rewritten again and again
// with new words has them all numbered once, until the dictionary is made
// anew; the search finds the words it holds now, never the old ones.
TEST_F(MemoryOperations, KeptSearchStaysRightWhenItsWordsAreNumberedAnew) {
  // Kept as a changeable copy and written back under the same id, so every round replaces the one
  // row and its earlier words belong to no memory.
  MemoryEntry m = memories().save_memory(input()).value();
  memory::MemoryQuery q;
  q.project_id = project.id;
  // Eighty rounds of a thousand new words make 80,000 distinct words over the run, while the row
  // holds a thousand at a time.
  for (int round = 0; round < 80; ++round) {
    m.summary.clear();
    for (int w = 0; w < 1000; ++w) m.summary += fmt::format("word{}x{} ", round, w);
    ASSERT_TRUE(memory::upsert_memory(service->store(), m));
    q.text = fmt::format("word{}x7", round);
    ASSERT_EQ(memories().search_memories(q).value().size(), 1u) << round;
    // Asks for a word from the round before, which the rewrite has removed. Round 0 has no earlier
    // round, so it asks for "word1x7", which is not written until round 1.
    q.text = fmt::format("word{}x7", round == 0 ? 1 : round - 1);
    ASSERT_TRUE(memories().search_memories(q).value().empty()) << round;
  }
}

}  // namespace
}  // namespace zelvador
