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
#include "project.hpp"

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

  // ---- projects: the register of the user's projects ----------------------

  // The project of `id`; `NotFound` "project {id}" when there is none,
  // `Invalid` when the stored engine or target text is unknown.
  Result<Project> get_project(std::string_view id);
  // Every project, most recently opened first. One unreadable row fails all.
  Result<std::vector<Project>> list_projects();
  // Registers `project`, first removing every other project registered at the
  // same folder (with their cascaded rows). Both happen or neither does.
  // An existing row of the same id keeps its creation time.
  Result<void> upsert_project(const Project& project);
  // Removes the project and, by cascade, all of its rows in other tables.
  // An unknown id changes nothing.
  Result<void> delete_project(std::string_view id);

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

 private:
  explicit Store(std::unique_ptr<store::Db, store::DbClose> db) : conn_(std::move(db)) {}
  Guarded<std::unique_ptr<store::Db, store::DbClose>> conn_;
};

}  // namespace zelvador
