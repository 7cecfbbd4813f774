// The test lab tables (features, test_scenarios, test_sessions,
// playtest_sessions and bugs), through the store's lock and its statement
// helpers.
#include "testlab/store.hpp"

#include "store/statement.hpp"
#include "testlab/features.hpp"
#include "store/store.hpp"

namespace zelvador::testlab {

using store::Db;
using store::read_data;

namespace {

// project_id is missing from the update list, so an existing row keeps its project;
// upsert_feature_in checks for that first. The conflict clause covers the id alone, so a clash on
// another unique column is still an error.
constexpr std::string_view kUpsertFeature =
    "INSERT INTO features (id, project_id, name, state, importance, updated_at, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
    "                 ON CONFLICT(id) DO UPDATE SET\n"
    "                 name = excluded.name, state = excluded.state, importance = excluded.importance,\n"
    "                 updated_at = excluded.updated_at, data = excluded.data";
// On an update project_id, feature_id and created_at keep the values of the first insert, while
// data is replaced whole. A scenario therefore keeps its place in kListScenarios, which sorts by
// the created_at column.
constexpr std::string_view kUpsertScenario =
    "INSERT INTO test_scenarios (id, project_id, feature_id, status, priority, created_at, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
    "                 ON CONFLICT(id) DO UPDATE SET\n"
    "                 status = excluded.status, priority = excluded.priority, data = excluded.data";
// started_at is written once, at the insert, and latest_test_session sorts by that column. Saving
// an older session again does not make it the latest.
constexpr std::string_view kUpsertSession =
    "INSERT INTO test_sessions (id, project_id, state, started_at, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "                 ON CONFLICT(id) DO UPDATE SET state = excluded.state, data = excluded.data";
constexpr std::string_view kUpsertPlaytest =
    "INSERT INTO playtest_sessions (id, project_id, started_at, result, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "                 ON CONFLICT(id) DO UPDATE SET result = excluded.result, data = excluded.data";
constexpr std::string_view kUpsertBug =
    "INSERT INTO bugs (id, project_id, status, severity, created_at, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "                 ON CONFLICT(id) DO UPDATE SET status = excluded.status, severity = excluded.severity, data = "
    "excluded.data";

// The query must take one parameter and select the record's JSON for read_data. The result has two
// levels: an error when the query or the read fails, and an empty optional when no row matches.
template <class T>
Result<std::optional<T>> get_by_key(Store& store, std::string_view sql, std::string_view key) {
  return store.locked([&](Db& db) { return store::query_one(db, sql, {key}, read_data<T>); });
}

// `sql` selects the data, then the id that names a row left out.
template <class T>
Result<std::vector<T>> list_by_key(Store& store, std::string_view listing, std::string_view sql, std::string_view key,
                                   store::Unreadable unreadable) {
  // The 1 is the zero-based column of the id, so each listing query has to select data first and
  // id second.
  return store.locked(
      [&](Db& db) { return store::query_listing(db, {listing, 1, unreadable}, sql, {key}, read_data<T>); });
}

// Used by list_test_scenarios and by save_finished_session, so a change to its columns, filter or
// order reaches the derived feature states as well.
constexpr std::string_view kListScenarios =
    "SELECT data, id FROM test_scenarios WHERE project_id = ?1 ORDER BY created_at";
constexpr std::string_view kListFeatures = "SELECT data, id FROM features WHERE project_id = ?1 ORDER BY name";
// The label tells the store's listing helper what is being read. Sharing it keeps the public
// listing and the read inside save_finished_session under one name.
constexpr std::string_view kScenarioListing = "the test lab's scenarios";
constexpr std::string_view kFeatureListing = "the test lab's features";

// The _in helpers take the Db because their callers already hold the store's lock, some of them
// inside a transaction. Calling the public upsert_ functions from there would ask for the lock
// again.
Result<void> upsert_feature_in(Db& db, const FeatureSpec& f) {
  // The row keeps its project, so a record naming another one would list
  // under the first and claim the second.
  auto owner = store::query_one(db, "SELECT project_id FROM features WHERE id = ?1", {f.id},
                                [](const store::Row& row) { return row.text(0); });
  if (!owner) return fail(owner.error());
  // No row means a new feature and passes; a row under the same project passes and is updated.
  // Just a row under another project is refused, before anything is written.
  if (*owner && **owner != f.project_id) return fail(CoreError::invalid("a feature cannot move to another project"));
  // write_json puts quotes around the enum's text, so a query that filters on this column has to
  // compare with the quoted form.
  const std::string state = codec::write_json(f.state);
  const std::string importance = codec::write_json(f.importance);
  const std::string json = codec::write_json(f);
  return store::execute(db, kUpsertFeature, {f.id, f.project_id, f.name, state, importance, f.updated_at, json});
}

// project_id comes from the caller, not from the scenario. It matters for a new row; for an id
// already stored, the conflict clause leaves the old project in place.
Result<void> upsert_scenario_in(Db& db, std::string_view project_id, const TestScenario& s) {
  const std::string status = codec::write_json(s.status);
  const std::string priority = codec::write_json(s.priority);
  const std::string json = codec::write_json(s);
  return store::execute(db, kUpsertScenario, {s.id, project_id, s.feature_id, status, priority, s.created_at, json});
}

// The state column and the state inside data come from the same record in one statement, so the
// two agree after each save.
Result<void> upsert_session_in(Db& db, const TestSession& s) {
  const std::string state = codec::write_json(s.state);
  const std::string json = codec::write_json(s);
  return store::execute(db, kUpsertSession, {s.id, s.project_id, state, s.started_at, json});
}

}  // namespace

// Features, scenarios and sessions keep the quoted JSON text of their enums
// in their columns; playtests and bugs the bare text.
Result<void> upsert_feature(Store& store, const FeatureSpec& f) {
  // The owner lookup and the write share one hold of the lock, so no other holder can add or move
  // the row between them.
  return store.locked([&](Db& db) { return upsert_feature_in(db, f); });
}

Result<std::optional<FeatureSpec>> get_feature(Store& store, std::string_view id) {
  return get_by_key<FeatureSpec>(store, "SELECT data FROM features WHERE id = ?1", id);
}

Result<std::vector<FeatureSpec>> list_features(Store& store, std::string_view project_id, store::Unreadable unreadable) {
  return list_by_key<FeatureSpec>(store, kFeatureListing, kListFeatures, project_id, unreadable);
}

// An id without a row deletes nothing.
Result<void> delete_feature(Store& store, std::string_view id) {
  return store.locked([&](Db& db) { return store::execute(db, "DELETE FROM features WHERE id = ?1", {id}); });
}

Result<void> upsert_test_scenario(Store& store, std::string_view project_id, const TestScenario& s) {
  return store.locked([&](Db& db) { return upsert_scenario_in(db, project_id, s); });
}

Result<std::optional<TestScenario>> get_test_scenario(Store& store, std::string_view id) {
  return get_by_key<TestScenario>(store, "SELECT data FROM test_scenarios WHERE id = ?1", id);
}

Result<std::vector<TestScenario>> list_test_scenarios(Store& store, std::string_view project_id,
                                                      store::Unreadable unreadable) {
  return list_by_key<TestScenario>(store, kScenarioListing, kListScenarios, project_id, unreadable);
}

// The feature's own row stays, and its stored state is not worked out again here.
Result<void> delete_feature_scenarios(Store& store, std::string_view feature_id) {
  return store.locked(
      [&](Db& db) { return store::execute(db, "DELETE FROM test_scenarios WHERE feature_id = ?1", {feature_id}); });
}

Result<void> upsert_test_session(Store& store, const TestSession& s) {
  return store.locked([&](Db& db) { return upsert_session_in(db, s); });
}

// An empty span leaves the feature with no scenarios. New rows are filed under each scenario's own
// feature_id, not under the argument, so the two should match; otherwise the next replacement
// would not find them.
Result<void> replace_feature_scenarios(Store& store, std::string_view feature_id, std::string_view project_id,
                                       std::span<const TestScenario> scenarios) {
  return store.locked([&](Db& db) {
    return store::transaction(db, [&]() -> Result<void> {
      // Deleting first also drops the old created_at, which an upsert would have kept. A scenario
      // that comes back with the same id is inserted with the values it carries now.
      if (auto gone = store::execute(db, "DELETE FROM test_scenarios WHERE feature_id = ?1", {feature_id}); !gone)
        return gone;
      for (const auto& s : scenarios)
        if (auto put = upsert_scenario_in(db, project_id, s); !put) return put;
      return {};
    });
  });
}

// project_id files the scenario, while the session is filed under its own project_id. The session
// is written last and is not tried when the scenario fails.
Result<void> save_session_with_scenario(Store& store, const TestSession& session, std::string_view project_id,
                                        const TestScenario& scenario) {
  return store.locked([&](Db& db) {
    return store::transaction(db, [&]() -> Result<void> {
      if (auto put = upsert_scenario_in(db, project_id, scenario); !put) return put;
      return upsert_session_in(db, session);
    });
  });
}

// The order matters: the scenarios are stored first, then read back with the project's others, so
// the derived feature states include this session's results. The session row comes last. An error
// at any step is returned out of the transaction, which keeps the whole save together.
Result<void> save_finished_session(Store& store, const TestSession& session) {
  return store.locked([&](Db& db) {
    return store::transaction(db, [&]() -> Result<void> {
      for (const auto& sc : session.scenarios) {
        // A scenario replaced or deleted since the start stays gone.
        auto row = store::query_one(db, "SELECT 1 FROM test_scenarios WHERE id = ?1", {sc.id},
                                    [](const store::Row&) -> Result<bool> { return true; });
        // A failed lookup must not be taken for a missing row, or a scenario's result would be
        // dropped without an error.
        if (!row) return fail(row.error());
        // The upsert would insert a missing id again, so the row has to be looked up first. With
        // three scenarios in the session and one deleted meanwhile, two are written.
        if (!*row) continue;
        if (auto put = upsert_scenario_in(db, session.project_id, sc); !put) return put;
      }
      // States derived from part of the scenarios would be stored wrong: a
      // row that does not read fails the save.
      auto scenarios = store::query_listing(db, {kScenarioListing, 1, store::Unreadable::Fail}, kListScenarios,
                                            {session.project_id}, read_data<TestScenario>);
      if (!scenarios) return fail(scenarios.error());
      auto features = store::query_listing(db, {kFeatureListing, 1, store::Unreadable::Fail}, kListFeatures,
                                           {session.project_id}, read_data<FeatureSpec>);
      if (!features) return fail(features.error());
      // Covers the features of the whole project, not just the one the session names. Each write
      // goes through the same owner check as upsert_feature.
      for (const auto& f : derive_feature_states(*features, *scenarios, session.changeset_id))
        if (auto put = upsert_feature_in(db, f); !put) return put;
      return upsert_session_in(db, session);
    });
  });
}

Result<std::optional<TestSession>> get_test_session(Store& store, std::string_view id) {
  return get_by_key<TestSession>(store, "SELECT data FROM test_sessions WHERE id = ?1", id);
}

// The column is compared as stored, so the timestamps need one common format in which text order
// is time order. With equal times, which session is returned is not fixed.
Result<std::optional<TestSession>> latest_test_session(Store& store, std::string_view project_id) {
  return get_by_key<TestSession>(store,
                                 "SELECT data FROM test_sessions WHERE project_id = ?1\n"
                                 "                 ORDER BY started_at DESC LIMIT 1",
                                 project_id);
}

// A second save changes the result column and data; started_at keeps its first value, so the
// playtest keeps its place in the list.
Result<void> upsert_playtest_session(Store& store, const PlaytestSession& p) {
  return store.locked([&](Db& db) {
    const std::string json = codec::write_json(p);
    // enum_text gives the bare text, unlike the write_json used for sessions. Changing one for the
    // other would leave old and new rows in different forms.
    return store::execute(db, kUpsertPlaytest,
                          {p.id, p.project_id, p.started_at, codec::enum_text(p.result), json});
  });
}

Result<std::optional<PlaytestSession>> get_playtest_session(Store& store, std::string_view id) {
  return get_by_key<PlaytestSession>(store, "SELECT data FROM playtest_sessions WHERE id = ?1", id);
}

Result<std::vector<PlaytestSession>> list_playtest_sessions(Store& store, std::string_view project_id,
                                                            store::Unreadable unreadable) {
  // The id comes second in the select list because list_by_key names unreadable rows by column 1.
  return list_by_key<PlaytestSession>(
      store, "the playtests", "SELECT data, id FROM playtest_sessions WHERE project_id = ?1 ORDER BY started_at DESC",
      project_id, unreadable);
}

// created_at is kept from the first insert, so a change of status or severity does not move the
// bug in list_bugs.
Result<void> upsert_bug(Store& store, const Bug& b) {
  return store.locked([&](Db& db) {
    const std::string json = codec::write_json(b);
    return store::execute(db, kUpsertBug,
                          {b.id, b.project_id, codec::enum_text(b.status), codec::enum_text(b.severity),
                           b.created_at, json});
  });
}

Result<std::optional<Bug>> get_bug(Store& store, std::string_view id) {
  return get_by_key<Bug>(store, "SELECT data FROM bugs WHERE id = ?1", id);
}

Result<std::vector<Bug>> list_bugs(Store& store, std::string_view project_id, store::Unreadable unreadable) {
  return list_by_key<Bug>(store, "the bugs", "SELECT data, id FROM bugs WHERE project_id = ?1 ORDER BY created_at DESC",
                          project_id, unreadable);
}

}  // namespace zelvador::testlab
