// What every record table of the store shares: a key with no row is no
// record and no error, a project with no rows lists nothing, and a row whose
// data does not read fails its lookup and is left out of its listing.
#include <gtest/gtest.h>

#include <functional>

#include "agent/agent.hpp"
#include "assetbank/assetbank.hpp"
#include "changeset/changeset.hpp"
#include "doctor/doctor.hpp"
#include "library/library.hpp"
#include "memory/memory.hpp"
#include "plan/plan.hpp"
#include "store/store_fixture.hpp"
#include "support/clock.hpp"
#include "testlab/testlab.hpp"

namespace zelvador {
namespace {

// true when the call succeeded with no record or an empty list
using Probe = std::function<bool(Store&)>;

template <class T>
bool empty(const Result<T>& r) {
  if (!r) return false;
  if constexpr (requires { r->has_value(); })
    return !r->has_value();
  else
    return r->empty();
}

struct Named {
  const char* name;
  Probe probe;
};

const Named kEmptyCalls[] = {
    {"get_memory", [](Store& s) { return empty(memory::get_memory(s, "x")); }},
    {"list_memories", [](Store& s) { return empty(memory::list_memories(s, "p1", true)); }},
    {"get_note", [](Store& s) { return empty(memory::get_note(s, "x")); }},
    {"list_notes", [](Store& s) { return empty(memory::list_notes(s, "p1")); }},
    {"get_blueprint", [](Store& s) { return empty(memory::get_blueprint(s, "p1")); }},
    {"get_asset", [](Store& s) { return empty(assetbank::get_asset(s, "x")); }},
    {"list_assets", [](Store& s) { return empty(assetbank::list_assets(s, true)); }},
    {"list_asset_hashes", [](Store& s) { return empty(assetbank::list_asset_hashes(s)); }},
    {"list_asset_versions", [](Store& s) { return empty(assetbank::list_asset_versions(s, "x")); }},
    {"list_asset_usage", [](Store& s) { return empty(assetbank::list_asset_usage(s, "x")); }},
    {"list_project_asset_usage", [](Store& s) { return empty(assetbank::list_project_asset_usage(s, "p1")); }},
    {"get_doctor_finding", [](Store& s) { return empty(doctor::get_doctor_finding(s, "x")); }},
    {"list_doctor_findings", [](Store& s) { return empty(doctor::list_doctor_findings(s, "p1")); }},
    {"list_doctor_suppressions", [](Store& s) { return empty(doctor::list_doctor_suppressions(s, "p1")); }},
    {"latest_game_plan", [](Store& s) { return empty(gameplan::latest_game_plan(s, "p1")); }},
    {"list_game_plans", [](Store& s) { return empty(gameplan::list_game_plans(s, "p1")); }},
    {"get_feature", [](Store& s) { return empty(testlab::get_feature(s, "x")); }},
    {"list_features", [](Store& s) { return empty(testlab::list_features(s, "p1")); }},
    {"get_test_scenario", [](Store& s) { return empty(testlab::get_test_scenario(s, "x")); }},
    {"list_test_scenarios", [](Store& s) { return empty(testlab::list_test_scenarios(s, "p1")); }},
    {"get_test_session", [](Store& s) { return empty(testlab::get_test_session(s, "x")); }},
    {"latest_test_session", [](Store& s) { return empty(testlab::latest_test_session(s, "p1")); }},
    {"get_playtest_session", [](Store& s) { return empty(testlab::get_playtest_session(s, "x")); }},
    {"list_playtest_sessions", [](Store& s) { return empty(testlab::list_playtest_sessions(s, "p1")); }},
    {"get_bug", [](Store& s) { return empty(testlab::get_bug(s, "x")); }},
    {"list_bugs", [](Store& s) { return empty(testlab::list_bugs(s, "p1")); }},
    {"get_reusable_system", [](Store& s) { return empty(library::get_reusable_system(s, "x")); }},
    {"list_reusable_systems", [](Store& s) { return empty(library::list_reusable_systems(s)); }},
    {"list_project_systems", [](Store& s) { return empty(library::list_project_systems(s, "p1")); }},
};

using RecordTables = test::StoreTest;

TEST_F(RecordTables, MissingKeysGiveNoRecordAndEmptyLists) {
  for (const auto& c : kEmptyCalls) EXPECT_TRUE(c.probe(*store)) << c.name;
}

// A row arranged directly with a `data` text that is not the record: each
// case gives the table, the row's other columns, and the two calls that
// read it (a lookup by id, where there is one, and a listing). The lookup fails; the listing
// leaves the row out, names it in the event log, and answers.
struct Unreadable {
  const char* table;
  const char* columns;
  const char* values;
  std::function<Result<void>(Store&)> get;
  std::function<Result<std::size_t>(Store&)> list;
};

template <class R>
Result<void> outcome(const R& r) {
  if (!r) return fail(r.error());
  return {};
}

template <class R>
Result<std::size_t> listed(const R& r) {
  if (!r) return fail(r.error());
  return r->size();
}

TEST_F(RecordTables, UnreadableDataFailsItsLookupAndIsLeftOutOfItsListing) {
  const Unreadable cases[] = {
      {"memories", "id, scope, project_id, category, updated_at", "'r', 'project', 'p1', 'decision', 't'",
       [](Store& s) { return outcome(memory::get_memory(s, "r")); },
       [](Store& s) { return listed(memory::list_memories(s, "p1", false)); }},
      {"notes", "id, project_id, section, updated_at", "'r', 'p1', 'ideas', 't'",
       [](Store& s) { return outcome(memory::get_note(s, "r")); },
       [](Store& s) { return listed(memory::list_notes(s, "p1")); }},
      {"assets", "id, name, asset_type, status, created_at, updated_at", "'r', 'n', 'rig', 'draft', 't', 't'",
       [](Store& s) { return outcome(assetbank::get_asset(s, "r")); },
       [](Store& s) { return listed(assetbank::list_assets(s, true)); }},
      {"doctor_findings",
       "id, project_id, fingerprint, rule_id, rule_version, category, severity, status, created_at, updated_at",
       "'r', 'p1', 'fp', 'rule', 1, 'memory', 'info', 'open', 't', 't'",
       [](Store& s) { return outcome(doctor::get_doctor_finding(s, "r")); },
       [](Store& s) { return listed(doctor::list_doctor_findings(s, "p1")); }},
      {"game_plans", "id, project_id, version, created_at, updated_at", "'r', 'p1', 1, 't', 't'",
       [](Store& s) { return outcome(gameplan::latest_game_plan(s, "p1")); },
       [](Store& s) { return listed(gameplan::list_game_plans(s, "p1")); }},
      {"features", "id, project_id, name, state, importance, updated_at", "'r', 'p1', 'n', 's', 'i', 't'",
       [](Store& s) { return outcome(testlab::get_feature(s, "r")); },
       [](Store& s) { return listed(testlab::list_features(s, "p1")); }},
      {"playtest_sessions", "id, project_id, started_at, result", "'r', 'p1', 't', 'failures'",
       [](Store& s) { return outcome(testlab::get_playtest_session(s, "r")); },
       [](Store& s) { return listed(testlab::list_playtest_sessions(s, "p1")); }},
      {"bugs", "id, project_id, status, severity, created_at", "'r', 'p1', 'open', 'low', 't'",
       [](Store& s) { return outcome(testlab::get_bug(s, "r")); },
       [](Store& s) { return listed(testlab::list_bugs(s, "p1")); }},
      {"reusable_systems", "id, name, system_type, status, engine, version, updated_at",
       "'r', 'n', 'x', 'x', 'e', 1, 't'", [](Store& s) { return outcome(library::get_reusable_system(s, "r")); },
       [](Store& s) { return listed(library::list_reusable_systems(s)); }},
      {"tasks", "id, project_id, created_at", "'r', 'p1', 't'",
       [](Store& s) { return outcome(agent::AgentStore(s).get_task("r")); },
       [](Store& s) { return listed(agent::AgentStore(s).list_tasks("p1", 10)); }},
      {"changesets", "id, project_id, task_id, status, created_at", "'r', 'p1', 'x', 'proposed', 't'",
       [](Store& s) { return outcome(changeset::HistoryStore(s).get_changeset("r")); },
       [](Store& s) { return listed(changeset::HistoryStore(s).list_changesets("p1", 10)); }},
      {"studio_writes", "id, project_id, changeset_id, applied_at", "'r', 'p1', 'x', 't'",
       nullptr,
       [](Store& s) { return listed(changeset::HistoryStore(s).list_studio_writes("p1")); }},
  };
  std::vector<std::string> logged;
  store->set_event_log([&](std::string_view line) { logged.emplace_back(line); });
  // A blob is no text at all; the lookup says so as a column of the wrong type.
  const std::pair<const char*, ErrorKind> texts[] = {{"'{}'", ErrorKind::Json},
                                                     {"'{\"id\":\"r\"} trailing'", ErrorKind::Json},
                                                     {"'not json'", ErrorKind::Json},
                                                     {"CAST(X'7B226964223A2272FF227D' AS TEXT)", ErrorKind::Json},
                                                     {"X'7B7D'", ErrorKind::Db}};
  for (const auto& [data, lookup] : texts) {
    for (const auto& c : cases) {
      raw.exec(std::string("INSERT INTO ") + c.table + " (" + c.columns + ", data) VALUES (" + c.values + ", " +
               data + ")");
      SCOPED_TRACE(std::string(c.table) + " " + data);
      if (c.get) test::expect_error(c.get(*store), lookup);
      logged.clear();
      const auto rows = c.list(*store);
      ASSERT_TRUE(rows) << rows.error().debug();
      EXPECT_EQ(*rows, 0u);
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_NE(logged[0].find(" the row r that does not read: "), std::string::npos) << logged[0];
      raw.exec(std::string("DELETE FROM ") + c.table);
    }
  }
}

// A listing that a verdict is drawn from fails whole rather than leave a
// row out: the release report's findings and bugs, a session's scenarios.
TEST_F(RecordTables, AListingAVerdictIsDrawnFromFailsWhole) {
  raw.exec("INSERT INTO doctor_findings (id, project_id, fingerprint, rule_id, rule_version, category, severity, "
           "status, created_at, updated_at, data) VALUES ('r', 'p1', 'fp', 'rule', 1, 'memory', 'info', 'open', 't', "
           "'t', 'not json')");
  raw.exec("INSERT INTO bugs (id, project_id, status, severity, created_at, data) VALUES ('r', 'p1', 'open', 'low', "
           "'t', 'not json')");
  test::expect_error(doctor::list_doctor_findings(*store, "p1", store::Unreadable::Fail), ErrorKind::Db,
                     "database error: The Doctor's findings cannot be read: the row r of the data folder's database "
                     "is damaged.");
  test::expect_error(testlab::list_bugs(*store, "p1", store::Unreadable::Fail), ErrorKind::Db,
                     "database error: The bugs cannot be read: the row r of the data folder's database is damaged.");
}

// A listing that decides what is undone, removed or numbered fails whole on a
// row that does not read, and its error and the log name that row.
TEST_F(RecordTables, AListingThatFailsWholeNamesItsDamagedRow) {
  struct Case {
    const char* insert;
    const char* listing;
    std::function<Result<std::size_t>(Store&)> list;
  };
  const Case cases[] = {
      {"INSERT INTO snapshots (id, project_id, changeset_id, created_at, data) VALUES ('s1', 'p1', 'c', 't', '{')",
       "The snapshot list", [](Store& s) { return listed(changeset::HistoryStore(s).list_snapshots("p1")); }},
      {"INSERT INTO changesets (id, project_id, task_id, status, created_at, data) VALUES ('s1', 'p1', 'x', "
       "'applied', 't', '{')",
       "The applied change sets",
       [](Store& s) { return listed(changeset::HistoryStore(s).list_applied_changesets("p1")); }},
      {"INSERT INTO changesets (id, project_id, task_id, status, created_at, data) VALUES ('s1', 'p1', 'x', "
       "'applied', 't', '{\"id\":')",
       "The applied change sets",
       [](Store& s) { return listed(changeset::HistoryStore(s).list_applied_changeset_records("p1")); }},
      {"INSERT INTO studio_writes (id, project_id, changeset_id, applied_at, data) VALUES ('s1', 'p1', 'c', 't', '{')",
       "The change set's Studio writes",
       [](Store& s) { return listed(changeset::HistoryStore(s).list_changeset_studio_writes("c")); }},
      {"INSERT INTO asset_versions (id, asset_id, version, status, created_at, data) VALUES ('s1', 'a', 1, 'draft', "
       "'t', '{')",
       "The asset's versions", [](Store& s) { return listed(assetbank::list_asset_versions(s, "a")); }},
  };
  raw.exec("INSERT INTO assets (id, name, asset_type, status, created_at, updated_at, data) VALUES ('a', 'n', 'rig', "
           "'draft', 't', 't', '{}')");
  std::vector<std::string> logged;
  store->set_event_log([&](std::string_view line) { logged.emplace_back(line); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    raw.exec(c.insert);
    logged.clear();
    const std::string sentence =
        std::string(c.listing) + " cannot be read: the row s1 of the data folder's database is damaged.";
    test::expect_error(c.list(*store), ErrorKind::Db, "database error: " + sentence);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with(sentence + " (serialization error: EOF while parsing ")) << logged[0];
    raw.exec("DELETE FROM snapshots; DELETE FROM changesets; DELETE FROM studio_writes; DELETE FROM asset_versions");
  }
}

// Past the first twenty rows named, the listing counts the rest in one line.
TEST_F(RecordTables, ALeftOutRowIsNamedUpToTwentyThenCounted) {
  std::vector<std::string> logged;
  store->set_event_log([&](std::string_view line) { logged.emplace_back(line); });
  for (int i = 0; i < 25; ++i)
    raw.exec("INSERT INTO notes (id, project_id, section, updated_at, data) VALUES ('n" + std::to_string(i) +
             "', 'p1', 'ideas', 't', 'not json')");
  ASSERT_TRUE(memory::list_notes(*store, "p1"));
  ASSERT_EQ(logged.size(), 21u);
  EXPECT_EQ(logged.back(), "left out of the notebook 5 more rows that do not read");
}

// A listing asked again and again names each bad row once a day, with its key
// and error cut to a line: twenty rows with ids of a megabyte listed three
// times add a few kilobytes, not the ids' megabytes each time.
TEST_F(RecordTables, ALeftOutRowIsNamedOnceADayWithItsKeyCut) {
  test::FixedClock clock;
  std::size_t bytes = 0, lines = 0;
  std::string first;
  store->set_event_log([&](std::string_view line) {
    bytes += line.size();
    ++lines;
    if (first.empty()) first = line;
  });
  // Ids of a megabyte, made by the engine: a statement may not be that long.
  const std::string ks = "replace(hex(zeroblob(524288)), '0', 'k')";
  for (int i = 0; i < 20; ++i)
    raw.exec("INSERT INTO notes (id, project_id, section, updated_at, data) VALUES ('" + std::to_string(i) + "' || " +
             ks + ", 'p1', 'ideas', 't', '{\"section\":\"' || " + ks + " || '\"}')");
  for (int call = 0; call < 3; ++call) ASSERT_TRUE(memory::list_notes(*store, "p1"));
  EXPECT_EQ(lines, 20u);
  EXPECT_LE(bytes, 64u * 1024);
  // The key is its first 80 bytes and a mark of the cut.
  const std::string head = "left out of the notebook the row ";
  ASSERT_TRUE(first.starts_with(head)) << first.substr(0, 200);
  EXPECT_TRUE(first.substr(head.size() + 80).starts_with("\xE2\x80\xA6 that does not read: ")) << first.substr(0, 200);
  EXPECT_EQ(first[head.size() + 79], 'k');
  clock.advance(std::chrono::hours(24));
  ASSERT_TRUE(memory::list_notes(*store, "p1"));
  EXPECT_EQ(lines, 40u);
}

}  // namespace
}  // namespace zelvador
