// What every record table of the store shares: a key with no row is no
// record and no error, a project with no rows lists nothing, and a row whose
// data does not read fails its lookup and its listing whole.
#include <gtest/gtest.h>

#include <functional>

#include "assetbank/assetbank.hpp"
#include "doctor/doctor.hpp"
#include "library/library.hpp"
#include "memory/memory.hpp"
#include "plan/plan.hpp"
#include "store/store_fixture.hpp"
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
// read it (a lookup by id and a listing), which must both fail with `Json`.
struct Unreadable {
  const char* table;
  const char* columns;
  const char* values;
  std::function<Result<void>(Store&)> get;
  std::function<Result<void>(Store&)> list;
};

template <class R>
Result<void> outcome(const R& r) {
  if (!r) return fail(r.error());
  return {};
}

TEST_F(RecordTables, UnreadableDataFailsTheLookupAndTheWholeListing) {
  const Unreadable cases[] = {
      {"memories", "id, scope, project_id, category, updated_at", "'r', 'project', 'p1', 'decision', 't'",
       [](Store& s) { return outcome(memory::get_memory(s, "r")); },
       [](Store& s) { return outcome(memory::list_memories(s, "p1", false)); }},
      {"notes", "id, project_id, section, updated_at", "'r', 'p1', 'ideas', 't'",
       [](Store& s) { return outcome(memory::get_note(s, "r")); },
       [](Store& s) { return outcome(memory::list_notes(s, "p1")); }},
      {"blueprints", "project_id, updated_at", "'p1', 't'",
       [](Store& s) { return outcome(memory::get_blueprint(s, "p1")); },
       [](Store& s) { return outcome(memory::get_blueprint(s, "p1")); }},
      {"assets", "id, name, asset_type, status, created_at, updated_at", "'r', 'n', 'rig', 'draft', 't', 't'",
       [](Store& s) { return outcome(assetbank::get_asset(s, "r")); },
       [](Store& s) { return outcome(assetbank::list_assets(s, true)); }},
      {"doctor_findings",
       "id, project_id, fingerprint, rule_id, rule_version, category, severity, status, created_at, updated_at",
       "'r', 'p1', 'fp', 'rule', 1, 'memory', 'info', 'open', 't', 't'",
       [](Store& s) { return outcome(doctor::get_doctor_finding(s, "r")); },
       [](Store& s) { return outcome(doctor::list_doctor_findings(s, "p1")); }},
      {"game_plans", "id, project_id, version, created_at, updated_at", "'r', 'p1', 1, 't', 't'",
       [](Store& s) { return outcome(gameplan::latest_game_plan(s, "p1")); },
       [](Store& s) { return outcome(gameplan::list_game_plans(s, "p1")); }},
      {"features", "id, project_id, name, state, importance, updated_at", "'r', 'p1', 'n', 's', 'i', 't'",
       [](Store& s) { return outcome(testlab::get_feature(s, "r")); },
       [](Store& s) { return outcome(testlab::list_features(s, "p1")); }},
      {"test_sessions", "id, project_id, state, started_at", "'r', 'p1', 's', 't'",
       [](Store& s) { return outcome(testlab::get_test_session(s, "r")); },
       [](Store& s) { return outcome(testlab::latest_test_session(s, "p1")); }},
      {"playtest_sessions", "id, project_id, started_at, result", "'r', 'p1', 't', 'failures'",
       [](Store& s) { return outcome(testlab::get_playtest_session(s, "r")); },
       [](Store& s) { return outcome(testlab::list_playtest_sessions(s, "p1")); }},
      {"bugs", "id, project_id, status, severity, created_at", "'r', 'p1', 'open', 'low', 't'",
       [](Store& s) { return outcome(testlab::get_bug(s, "r")); },
       [](Store& s) { return outcome(testlab::list_bugs(s, "p1")); }},
      {"reusable_systems", "id, name, system_type, status, engine, version, updated_at",
       "'r', 'n', 'x', 'x', 'e', 1, 't'", [](Store& s) { return outcome(library::get_reusable_system(s, "r")); },
       [](Store& s) { return outcome(library::list_reusable_systems(s)); }},
  };
  for (const char* data : {"'{}'", "'{\"id\":\"r\"} trailing'", "'not json'"}) {
    for (const auto& c : cases) {
      raw.exec(std::string("INSERT INTO ") + c.table + " (" + c.columns + ", data) VALUES (" + c.values + ", " +
               data + ")");
      SCOPED_TRACE(std::string(c.table) + " " + data);
      test::expect_error(c.get(*store), ErrorKind::Json);
      test::expect_error(c.list(*store), ErrorKind::Json);
      raw.exec(std::string("DELETE FROM ") + c.table);
    }
  }
}

}  // namespace
}  // namespace zelvador
