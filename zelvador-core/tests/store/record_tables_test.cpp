// What every record table of the store shares: a key with no row is no
// record and no error, a project with no rows lists nothing, and a row whose
// data does not read fails its lookup and its listing whole.
#include <gtest/gtest.h>

#include <functional>

#include "assetbank/records.hpp"
#include "doctor/records.hpp"
#include "library/records.hpp"
#include "memory/records.hpp"
#include "plan/records.hpp"
#include "store/store_fixture.hpp"
#include "testlab/records.hpp"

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
    {"get_memory", [](Store& s) { return empty(s.get_memory("x")); }},
    {"list_memories", [](Store& s) { return empty(s.list_memories("p1", true)); }},
    {"get_note", [](Store& s) { return empty(s.get_note("x")); }},
    {"list_notes", [](Store& s) { return empty(s.list_notes("p1")); }},
    {"get_blueprint", [](Store& s) { return empty(s.get_blueprint("p1")); }},
    {"get_asset", [](Store& s) { return empty(s.get_asset("x")); }},
    {"list_assets", [](Store& s) { return empty(s.list_assets(true)); }},
    {"list_asset_hashes", [](Store& s) { return empty(s.list_asset_hashes()); }},
    {"list_asset_versions", [](Store& s) { return empty(s.list_asset_versions("x")); }},
    {"list_asset_usage", [](Store& s) { return empty(s.list_asset_usage("x")); }},
    {"list_project_asset_usage", [](Store& s) { return empty(s.list_project_asset_usage("p1")); }},
    {"get_doctor_finding", [](Store& s) { return empty(s.get_doctor_finding("x")); }},
    {"list_doctor_findings", [](Store& s) { return empty(s.list_doctor_findings("p1")); }},
    {"list_doctor_suppressions", [](Store& s) { return empty(s.list_doctor_suppressions("p1")); }},
    {"latest_game_plan", [](Store& s) { return empty(s.latest_game_plan("p1")); }},
    {"list_game_plans", [](Store& s) { return empty(s.list_game_plans("p1")); }},
    {"get_feature", [](Store& s) { return empty(s.get_feature("x")); }},
    {"list_features", [](Store& s) { return empty(s.list_features("p1")); }},
    {"get_test_scenario", [](Store& s) { return empty(s.get_test_scenario("x")); }},
    {"list_test_scenarios", [](Store& s) { return empty(s.list_test_scenarios("p1")); }},
    {"get_test_session", [](Store& s) { return empty(s.get_test_session("x")); }},
    {"latest_test_session", [](Store& s) { return empty(s.latest_test_session("p1")); }},
    {"get_playtest_session", [](Store& s) { return empty(s.get_playtest_session("x")); }},
    {"list_playtest_sessions", [](Store& s) { return empty(s.list_playtest_sessions("p1")); }},
    {"get_bug", [](Store& s) { return empty(s.get_bug("x")); }},
    {"list_bugs", [](Store& s) { return empty(s.list_bugs("p1")); }},
    {"get_reusable_system", [](Store& s) { return empty(s.get_reusable_system("x")); }},
    {"list_reusable_systems", [](Store& s) { return empty(s.list_reusable_systems()); }},
    {"list_project_systems", [](Store& s) { return empty(s.list_project_systems("p1")); }},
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
       [](Store& s) { return outcome(s.get_memory("r")); }, [](Store& s) { return outcome(s.list_memories("p1", false)); }},
      {"notes", "id, project_id, section, updated_at", "'r', 'p1', 'ideas', 't'",
       [](Store& s) { return outcome(s.get_note("r")); }, [](Store& s) { return outcome(s.list_notes("p1")); }},
      {"blueprints", "project_id, updated_at", "'p1', 't'", [](Store& s) { return outcome(s.get_blueprint("p1")); },
       [](Store& s) { return outcome(s.get_blueprint("p1")); }},
      {"assets", "id, name, asset_type, status, created_at, updated_at", "'r', 'n', 'rig', 'draft', 't', 't'",
       [](Store& s) { return outcome(s.get_asset("r")); }, [](Store& s) { return outcome(s.list_assets(true)); }},
      {"doctor_findings",
       "id, project_id, fingerprint, rule_id, rule_version, category, severity, status, created_at, updated_at",
       "'r', 'p1', 'fp', 'rule', 1, 'memory', 'info', 'open', 't', 't'",
       [](Store& s) { return outcome(s.get_doctor_finding("r")); },
       [](Store& s) { return outcome(s.list_doctor_findings("p1")); }},
      {"game_plans", "id, project_id, version, created_at, updated_at", "'r', 'p1', 1, 't', 't'",
       [](Store& s) { return outcome(s.latest_game_plan("p1")); },
       [](Store& s) { return outcome(s.list_game_plans("p1")); }},
      {"features", "id, project_id, name, state, importance, updated_at", "'r', 'p1', 'n', 's', 'i', 't'",
       [](Store& s) { return outcome(s.get_feature("r")); }, [](Store& s) { return outcome(s.list_features("p1")); }},
      {"test_sessions", "id, project_id, state, started_at", "'r', 'p1', 's', 't'",
       [](Store& s) { return outcome(s.get_test_session("r")); },
       [](Store& s) { return outcome(s.latest_test_session("p1")); }},
      {"playtest_sessions", "id, project_id, started_at, result", "'r', 'p1', 't', 'failures'",
       [](Store& s) { return outcome(s.get_playtest_session("r")); },
       [](Store& s) { return outcome(s.list_playtest_sessions("p1")); }},
      {"bugs", "id, project_id, status, severity, created_at", "'r', 'p1', 'open', 'low', 't'",
       [](Store& s) { return outcome(s.get_bug("r")); }, [](Store& s) { return outcome(s.list_bugs("p1")); }},
      {"reusable_systems", "id, name, system_type, status, engine, version, updated_at",
       "'r', 'n', 'x', 'x', 'e', 1, 't'", [](Store& s) { return outcome(s.get_reusable_system("r")); },
       [](Store& s) { return outcome(s.list_reusable_systems()); }},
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
