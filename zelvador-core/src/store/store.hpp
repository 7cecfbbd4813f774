// The core's only way into `zelvador.db`: one SQLite connection behind one
// poison-marking lock, the schema brought forward by numbered migration steps,
// and one method per statement for every table.
//
// Every operation holds the lock for all of its own statements and never
// between two operations; a caller that reads, changes and writes back gets no
// atomicity from the store. Once a holder left by an exception, every later
// call answers `Invalid` "database lock poisoned".
//
// Adding a table group: declare its operations in a block of its own below and
// define them in src/store/<group>_store.cpp through `locked` and the statement
// helpers of store/statement.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "error.hpp"
#include "guarded.hpp"

namespace zelvador {

namespace agent {
struct Agent;
struct AgentTask;
}  // namespace agent

namespace changeset {
struct ChangeSet;
struct Snapshot;
struct StudioWriteRecord;
}  // namespace changeset

namespace memory {
struct MemoryEntry;
struct Note;
struct Blueprint;
enum class MemoryScope : std::uint8_t;
}  // namespace memory

namespace assetbank {
struct AssetRecord;
struct BankVersion;
struct AssetUsage;
struct AssetHash;
}  // namespace assetbank

namespace doctor {
struct DoctorFinding;
struct Suppression;
}  // namespace doctor

namespace gameplan {
struct GamePlan;
}  // namespace gameplan

namespace testlab {
struct FeatureSpec;
struct TestScenario;
struct TestSession;
struct PlaytestSession;
struct Bug;
}  // namespace testlab

namespace library {
struct ReusableSystem;
struct ProjectSystem;
enum class IntegrationState : std::uint8_t;
}  // namespace library

namespace store {
class Db;  // the open connection; its helpers live in store/statement.hpp
struct DbClose {
  void operator()(Db* db) const;
};
}  // namespace store

class Store {
 public:
  // Number of the last migration step; a fully migrated database has this version.
  static constexpr std::uint32_t kSchemaVersion = 8;

  // Opens or creates the database at `path` (WAL, 5 s busy time-out, foreign
  // keys on) and migrates it. Fails with `Db` when the file cannot be opened,
  // a setting cannot be applied or a migration step fails (that step is rolled
  // back; the steps before it stay).
  static Result<std::unique_ptr<Store>> open(const std::filesystem::path& path);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Writes a compacted copy of the whole database to `destination`. Fails with
  // `Db` when the destination exists and is not empty, or the copy fails.
  Result<void> backup(const std::filesystem::path& destination);

  // The database's `user_version` (0 for a value of 0 or less).
  Result<std::uint32_t> schema_version();

  // ---- settings: key/value JSON texts -------------------------------------

  // The value text stored under `key`, or nothing when the key has no row.
  Result<std::optional<std::string>> get_setting(std::string_view key);
  // Stores `value` under `key`, replacing an earlier value.
  Result<void> put_setting(std::string_view key, std::string_view value);

  // ---- the common pattern -------------------------------------------------

  // Runs `fn(store::Db&)` as one store operation under the lock. `fn` returns
  // a Result; a poisoned lock answers `Invalid` "database lock poisoned"
  // without running it, and an exception leaving `fn` poisons the lock.
  template <class F>
  auto locked(F&& fn) -> std::invoke_result_t<F&, store::Db&> {
    auto lock = conn_.lock();
    if (!lock) return fail(CoreError::invalid("database lock poisoned"));
    return fn(***lock);
  }

  // ---- agent runs: the project's agent and its tasks ----------------------
  // Records are stored whole as compact JSON in `data`; a row whose `data`
  // does not read fails the call (a listing as a whole) with `Json`. An
  // update of an existing id replaces only `data`: the owning project and
  // the creation time stay those of the first store. Defined in
  // store/agent_store.cpp.

  // Inserts the agent, or replaces only its data.
  Result<void> upsert_agent(const agent::Agent& agent);
  // The project's earliest created agent, or nothing when it has none.
  Result<std::optional<agent::Agent>> get_project_agent(std::string_view project_id);
  // The project's earliest created agent; when it has none, `candidate` is
  // stored and returned. One hold of the lock, so two first uses racing
  // store one agent between them.
  Result<agent::Agent> first_project_agent(const agent::Agent& candidate);

  // Inserts the task, or replaces only its data.
  Result<void> upsert_task(const agent::AgentTask& task);
  // The task of `id`, or nothing when there is none.
  Result<std::optional<agent::AgentTask>> get_task(std::string_view id);
  // The project's newest tasks by creation, at most `limit`.
  Result<std::vector<agent::AgentTask>> list_tasks(std::string_view project_id, std::uint32_t limit);

  // ---- history: change sets, snapshots and Studio writes ------------------
  // Records are stored whole as compact JSON in `data`; the other columns
  // only filter and order. A row whose `data` does not read fails the call
  // (a listing as a whole) with `Json`. Defined in store/history.cpp.


  // Inserts the change set, or updates status, applied_at and data.
  Result<void> upsert_changeset(const changeset::ChangeSet& changeset);
  // The change set of `id`; `NotFound` "ChangeSet {id}" when there is none.
  Result<changeset::ChangeSet> get_changeset(std::string_view id);
  // The project's newest change sets by creation, at most `limit`.
  Result<std::vector<changeset::ChangeSet>> list_changesets(std::string_view project_id, std::uint32_t limit);
  // The project's applied change sets, latest applied first.
  Result<std::vector<changeset::ChangeSet>> list_applied_changesets(std::string_view project_id);
  // Deletes the project's Studio writes, snapshots, change sets and tasks,
  // in that order under one hold of the lock, stopping at the first failure.
  Result<void> clear_project_history(std::string_view project_id);

  // Inserts the snapshot, or replaces only its data.
  Result<void> upsert_snapshot(const changeset::Snapshot& snapshot);
  // The snapshot of `id`; `NotFound` "snapshot {id}" when there is none.
  Result<changeset::Snapshot> get_snapshot(std::string_view id);
  // All of the project's snapshots, newest first.
  Result<std::vector<changeset::Snapshot>> list_snapshots(std::string_view project_id);

  // Inserts the record, or replaces only its data.
  Result<void> upsert_studio_write(const changeset::StudioWriteRecord& record);
  // The project's Studio writes, latest applied first.
  Result<std::vector<changeset::StudioWriteRecord>> list_studio_writes(std::string_view project_id);
  // One change set's Studio writes, latest applied first.
  Result<std::vector<changeset::StudioWriteRecord>> list_changeset_studio_writes(std::string_view changeset_id);

  // ---- memory, notebook and blueprint -------------------------------------
  // Records are stored whole as compact JSON in `data`; a row whose `data`
  // does not read fails the call (a listing as a whole) with `Json`. Scope,
  // category and section columns hold the bare enum text. Defined in
  // store/memory_store.cpp.

  // Inserts the memory, or rewrites every column but its id.
  Result<void> upsert_memory(const memory::MemoryEntry& entry);
  // The memory of `id`, or nothing when there is none.
  Result<std::optional<memory::MemoryEntry>> get_memory(std::string_view id);
  // The project memories (of `project_id`, or of every project without
  // one), newest first, then, when `include_user`, every user memory newest
  // first. Task-scoped memories are never listed.
  Result<std::vector<memory::MemoryEntry>> list_memories(const std::optional<std::string>& project_id,
                                                         bool include_user);
  // True when a row was deleted, false when none had `id`.
  Result<bool> delete_memory(std::string_view id);
  // Deletes the user memories (scope user, any project id) or the memories
  // of one project (scope project with an id); any other pair deletes
  // nothing. The number of rows deleted.
  Result<std::uint64_t> clear_memories(memory::MemoryScope scope, const std::optional<std::string>& project_id);

  // Inserts the note, or updates it keeping its first project.
  Result<void> upsert_note(const memory::Note& note);
  // The note of `id`, or nothing when there is none.
  Result<std::optional<memory::Note>> get_note(std::string_view id);
  // The project's notes, newest update first.
  Result<std::vector<memory::Note>> list_notes(std::string_view project_id);
  // True when a row was deleted, false when none had `id`.
  Result<bool> delete_note(std::string_view id);

  // Stores the project's one blueprint, replacing an earlier one.
  Result<void> upsert_blueprint(const memory::Blueprint& blueprint);
  // The project's blueprint, or nothing when it has none.
  Result<std::optional<memory::Blueprint>> get_blueprint(std::string_view project_id);

  // ---- asset bank: assets, their versions and their use -------------------
  // Assets have no foreign key to projects and outlive them; usage rows
  // outlive their asset. Defined in store/asset_store.cpp.

  // Inserts the asset, or updates every column but its creation time. The
  // row keeps the last `content_hash` given: a call without one keeps it.
  Result<void> upsert_asset(const assetbank::AssetRecord& asset, const std::optional<std::string>& content_hash);
  // The asset of `id`, or nothing when there is none.
  Result<std::optional<assetbank::AssetRecord>> get_asset(std::string_view id);
  // Every asset (without the archived ones unless `include_archived`),
  // newest update first.
  Result<std::vector<assetbank::AssetRecord>> list_assets(bool include_archived);
  // Id, name and content hash of every asset that has a hash, in no order.
  Result<std::vector<assetbank::AssetHash>> list_asset_hashes();
  // Removes the asset and, by cascade, its versions; not its usage rows.
  Result<void> delete_asset(std::string_view id);

  // Inserts the version, or updates its status, hash and data; its asset
  // and number stay those of the first store. `Db` when another version of
  // the asset has the number, or the asset does not exist.
  Result<void> upsert_asset_version(const assetbank::BankVersion& version);
  // The asset's versions, lowest number first.
  Result<std::vector<assetbank::BankVersion>> list_asset_versions(std::string_view asset_id);

  // Records one project's use of an asset, replacing the pair's earlier row.
  Result<void> upsert_asset_usage(const assetbank::AssetUsage& usage);
  // The asset's usage rows, in no order.
  Result<std::vector<assetbank::AssetUsage>> list_asset_usage(std::string_view asset_id);
  // The project's usage rows, latest use first.
  Result<std::vector<assetbank::AssetUsage>> list_project_asset_usage(std::string_view project_id);

  // ---- doctor: findings and suppressed rules -------------------------------
  // Defined in store/doctor_store.cpp.

  // Inserts the finding, or, when the project already has one with its
  // fingerprint, updates that row: it takes the finding's id, so the
  // finding is found by the id it carries, and keeps its creation time,
  // rule and category. `Db` when the id belongs to another fingerprint.
  Result<void> upsert_doctor_finding(const doctor::DoctorFinding& finding);
  // The finding of `id`, or nothing when there is none.
  Result<std::optional<doctor::DoctorFinding>> get_doctor_finding(std::string_view id);
  // The project's findings, newest update first.
  Result<std::vector<doctor::DoctorFinding>> list_doctor_findings(std::string_view project_id);

  // Switches the rule off for the project; again, it replaces the reason
  // (none clears it) and keeps the first time.
  Result<void> upsert_doctor_suppression(std::string_view project_id, std::string_view rule_id,
                                         const std::optional<std::string>& reason);
  // The project's switched-off rules, by rule id in byte order.
  Result<std::vector<doctor::Suppression>> list_doctor_suppressions(std::string_view project_id);
  // Switches the rule back on; an unknown pair changes nothing.
  Result<void> delete_doctor_suppression(std::string_view project_id, std::string_view rule_id);

  // ---- game plans ---------------------------------------------------------
  // One row per (project, version); a version saved again keeps its row's
  // id and creation time. Defined in store/plan_store.cpp.

  // Inserts the plan version, or updates that version's data. `Db` when the
  // id already belongs to another version.
  Result<void> upsert_game_plan(const gameplan::GamePlan& plan);
  // The project's highest plan version, or nothing when it has none.
  Result<std::optional<gameplan::GamePlan>> latest_game_plan(std::string_view project_id);
  // Every plan version of the project, highest first.
  Result<std::vector<gameplan::GamePlan>> list_game_plans(std::string_view project_id);

  // ---- test lab: features, scenarios, sessions, playtests, bugs -----------
  // Records are stored whole as compact JSON in `data`; the state, status
  // and priority columns of features, scenarios and sessions hold the
  // quoted JSON text of the enum, those of playtests and bugs the bare text.
  // Each get_ answers nothing when no row has the id. Defined in
  // store/testlab_store.cpp.

  // Inserts the feature, or updates all but its project. `Db` when another
  // feature of the project has the name.
  Result<void> upsert_feature(const testlab::FeatureSpec& feature);
  Result<std::optional<testlab::FeatureSpec>> get_feature(std::string_view id);
  // The project's features by name in byte order.
  Result<std::vector<testlab::FeatureSpec>> list_features(std::string_view project_id);
  // Removes the feature and, by cascade, its scenarios.
  Result<void> delete_feature(std::string_view id);

  // Inserts the scenario under `project_id`, or updates its status,
  // priority and data. `Db` when its feature does not exist.
  Result<void> upsert_test_scenario(std::string_view project_id, const testlab::TestScenario& scenario);
  Result<std::optional<testlab::TestScenario>> get_test_scenario(std::string_view id);
  // The project's scenarios, oldest first.
  Result<std::vector<testlab::TestScenario>> list_test_scenarios(std::string_view project_id);
  Result<void> delete_feature_scenarios(std::string_view feature_id);

  // Inserts the session, or updates its state and data.
  Result<void> upsert_test_session(const testlab::TestSession& session);
  Result<std::optional<testlab::TestSession>> get_test_session(std::string_view id);
  // The project's latest started session, or nothing when it has none.
  Result<std::optional<testlab::TestSession>> latest_test_session(std::string_view project_id);

  // Inserts the playtest, or updates its result and data.
  Result<void> upsert_playtest_session(const testlab::PlaytestSession& playtest);
  Result<std::optional<testlab::PlaytestSession>> get_playtest_session(std::string_view id);
  // The project's playtests, latest started first.
  Result<std::vector<testlab::PlaytestSession>> list_playtest_sessions(std::string_view project_id);

  // Inserts the bug, or updates its status, severity and data; it stays
  // under its first project.
  Result<void> upsert_bug(const testlab::Bug& bug);
  Result<std::optional<testlab::Bug>> get_bug(std::string_view id);
  // The project's bugs, newest first.
  Result<std::vector<testlab::Bug>> list_bugs(std::string_view project_id);

  // ---- system library: reusable systems and their use by projects --------
  // Library systems belong to the machine, not to a project; a get_
  // answers nothing when no row has the id. Defined in
  // store/library_store.cpp.

  // Inserts the system, or updates all but its type and engine.
  Result<void> upsert_reusable_system(const library::ReusableSystem& system);
  Result<std::optional<library::ReusableSystem>> get_reusable_system(std::string_view id);
  // Every library system, by name in byte order.
  Result<std::vector<library::ReusableSystem>> list_reusable_systems();
  // Removes the system; the projects' rows that name it stay.
  Result<void> delete_reusable_system(std::string_view id);

  // Pins the project to the system's version with its integration state;
  // again, it replaces both and keeps the first integration time.
  Result<void> upsert_project_system(std::string_view project_id, std::string_view system_id,
                                     std::uint32_t version, library::IntegrationState state);
  // The project's systems, earliest first integrated first.
  Result<std::vector<library::ProjectSystem>> list_project_systems(std::string_view project_id);

 private:
  explicit Store(std::unique_ptr<store::Db, store::DbClose> db) : conn_(std::move(db)) {}
  Guarded<std::unique_ptr<store::Db, store::DbClose>> conn_;
};

}  // namespace zelvador
