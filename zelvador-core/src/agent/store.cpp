/*
 * Stores agents and tasks as JSON rows and reads them back by id, project or status. Writers
 * serialise the record before taking the store's lock, so the lock covers only SQL. Lookups and
 * listings hand each row to `read_data`, which turns the `data` column back into a record. Filters
 * and ordering by project or creation time use the table's own columns, not the JSON.
 */
#include "agent/store.hpp"

#include "agent/records_codec.hpp"
#include "store/statement.hpp"
#include "store/store.hpp"

namespace zelvador::agent {

using store::Db;
using store::read_data;

namespace {

constexpr std::string_view kUpsertAgent =
    "INSERT INTO agents (id, project_id, created_at, data) VALUES (?1, ?2, ?3, ?4)\n"
    "                 ON CONFLICT(id) DO UPDATE SET data = excluded.data";
constexpr std::string_view kProjectAgent =
    "SELECT data FROM agents WHERE project_id = ?1 ORDER BY created_at LIMIT 1";
constexpr std::string_view kUpsertTask =
    "INSERT INTO tasks (id, project_id, created_at, data) VALUES (?1, ?2, ?3, ?4)\n"
    "                 ON CONFLICT(id) DO UPDATE SET data = excluded.data";
constexpr std::string_view kSelectTask = "SELECT data FROM tasks WHERE id = ?1";
constexpr std::string_view kListTasks =
    "SELECT data, id FROM tasks WHERE project_id = ?1 ORDER BY created_at DESC LIMIT ?2";
constexpr store::Listing kTaskListing{"the task history", 1};

// Only text that is JSON is looked into, so that one damaged row does not
// hide the others.
constexpr std::string_view kUnfinishedTasks =
    "SELECT data, id FROM tasks WHERE CASE WHEN json_valid(data) THEN json_extract(data, '$.status') END\n"
    "                 IN ('retrieving_context', 'generating') ORDER BY created_at";

// Takes no lock itself: the caller must already be inside `store_.locked`, which lets
// `first_project_agent` look up and insert under one hold.
Result<void> insert_agent(Db& db, const Agent& a, const std::string& json) {
  return store::execute(db, kUpsertAgent, {a.id, a.project_id, a.created_at, json});
}

}  // namespace

Result<void> AgentStore::upsert_agent(const Agent& a) {
  const std::string json = codec::write_json(a);
  return store_.locked([&](Db& db) { return insert_agent(db, a, json); });
}

Result<std::optional<Agent>> AgentStore::get_project_agent(std::string_view project_id) {
  return store_.locked([&](Db& db) { return store::query_one(db, kProjectAgent, {project_id}, read_data<Agent>); });
}

// A failed lookup returns before the insert, so an unreadable agent row yields its error and is
// not joined by a second agent.
Result<Agent> AgentStore::first_project_agent(const Agent& candidate) {
  const std::string json = codec::write_json(candidate);
  return store_.locked([&](Db& db) -> Result<Agent> {
    auto found = store::query_one(db, kProjectAgent, {candidate.project_id}, read_data<Agent>);
    if (!found) return fail(found.error());
    if (*found) return std::move(**found);
    if (auto stored = insert_agent(db, candidate, json); !stored) return fail(stored.error());
    return candidate;
  });
}

Result<void> AgentStore::upsert_task(const AgentTask& t) {
  const std::string json = codec::write_json(t);
  return store_.locked([&](Db& db) { return store::execute(db, kUpsertTask, {t.id, t.project_id, t.created_at, json}); });
}

Result<std::optional<AgentTask>> AgentStore::get_task(std::string_view id) {
  return store_.locked([&](Db& db) { return store::query_one(db, kSelectTask, {id}, read_data<AgentTask>); });
}

// The limit counts rows before unreadable ones are left out: with limit 20 and one damaged row
// among the newest 20, 19 tasks come back. Widening to 64 bits keeps large limits positive, since
// SQLite takes a negative LIMIT as no limit.
Result<std::vector<AgentTask>> AgentStore::list_tasks(std::string_view project_id, std::uint32_t limit) {
  return store_.locked([&](Db& db) {
    return store::query_listing(db, kTaskListing, kListTasks, {project_id, static_cast<std::int64_t>(limit)},
                                read_data<AgentTask>);
  });
}

// For text that is not JSON the CASE gives NULL, which matches neither status, so that row is
// skipped.
Result<std::vector<AgentTask>> AgentStore::list_unfinished_tasks() {
  return store_.locked(
      [&](Db& db) { return store::query_listing(db, kTaskListing, kUnfinishedTasks, {}, read_data<AgentTask>); });
}

}  // namespace zelvador::agent
