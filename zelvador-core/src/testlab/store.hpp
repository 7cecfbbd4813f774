// The test lab's table operations: features, test_scenarios, test_sessions,
// playtest_sessions and bugs. Each operation is one hold of the store's lock.
//
// Records are stored whole as compact JSON in `data`; the state, status
// and priority columns of features, scenarios and sessions hold the
// quoted JSON text of the enum, those of playtests and bugs the bare text.
// Each get_ answers nothing when no row has the id; a row whose `data` does
// not read fails its get_ with `Json`, and a listing leaves it out (named in
// the event log) unless asked to fail whole.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "store/store.hpp"
#include "testlab/records.hpp"

namespace zelvador::testlab {

// Inserts the feature, or replaces its name, columns and data. `Invalid` "a
// feature cannot move to another project" when the id's row belongs to
// another project; `Db` when another feature of the project has the name or
// the project does not exist. Nothing is stored on a refusal.
Result<void> upsert_feature(Store& store, const FeatureSpec& feature);
Result<std::optional<FeatureSpec>> get_feature(Store& store, std::string_view id);
// The project's features by name in byte order.
Result<std::vector<FeatureSpec>> list_features(Store& store, std::string_view project_id,
                                               store::Unreadable unreadable = store::Unreadable::LeaveOut);
// Removes the feature and, by cascade, its scenarios.
Result<void> delete_feature(Store& store, std::string_view id);

// Inserts the scenario under `project_id`, or updates its status,
// priority and data. `Db` when its feature does not exist.
Result<void> upsert_test_scenario(Store& store, std::string_view project_id, const TestScenario& scenario);
Result<std::optional<TestScenario>> get_test_scenario(Store& store, std::string_view id);
// The project's scenarios, oldest first.
Result<std::vector<TestScenario>> list_test_scenarios(Store& store, std::string_view project_id,
                                                      store::Unreadable unreadable = store::Unreadable::LeaveOut);
Result<void> delete_feature_scenarios(Store& store, std::string_view feature_id);

// Inserts the session, or updates its state and data.
Result<void> upsert_test_session(Store& store, const TestSession& session);
Result<std::optional<TestSession>> get_test_session(Store& store, std::string_view id);
// The project's latest started session, or nothing when it has none.
Result<std::optional<TestSession>> latest_test_session(Store& store, std::string_view project_id);

// The feature's scenarios replaced by these, in one transaction: a failure
// keeps the old ones.
Result<void> replace_feature_scenarios(Store& store, std::string_view feature_id, std::string_view project_id,
                                       std::span<const TestScenario> scenarios);
// The scenario and the session, both or neither.
Result<void> save_session_with_scenario(Store& store, const TestSession& session, std::string_view project_id,
                                        const TestScenario& scenario);
// A finished session, in one transaction: its copies of the scenarios that
// still exist become the stored ones, every feature of the project takes
// the state its scenarios give, and the session is saved.
Result<void> save_finished_session(Store& store, const TestSession& session);

// Inserts the playtest, or updates its result and data.
Result<void> upsert_playtest_session(Store& store, const PlaytestSession& playtest);
Result<std::optional<PlaytestSession>> get_playtest_session(Store& store, std::string_view id);
// The project's playtests, latest started first.
Result<std::vector<PlaytestSession>> list_playtest_sessions(Store& store, std::string_view project_id,
                                                            store::Unreadable unreadable = store::Unreadable::LeaveOut);

// Inserts the bug, or updates its status, severity and data; it stays
// under its first project.
Result<void> upsert_bug(Store& store, const Bug& bug);
Result<std::optional<Bug>> get_bug(Store& store, std::string_view id);
// The project's bugs, newest first.
Result<std::vector<Bug>> list_bugs(Store& store, std::string_view project_id,
                                   store::Unreadable unreadable = store::Unreadable::LeaveOut);

}  // namespace zelvador::testlab
