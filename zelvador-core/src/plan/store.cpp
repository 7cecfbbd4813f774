// The game_plans table, one row per plan version, through the store's lock
// and its statement helpers.
#include "plan/store.hpp"

#include <fmt/format.h>

#include "store/statement.hpp"
#include "store/store.hpp"

namespace zelvador::gameplan {

using store::Db;
using store::read_data;

namespace {

// With no conflict clause, a clash with a stored key is an error and the stored row stays as it
// was.
constexpr std::string_view kInsertPlan =
    "INSERT INTO game_plans (id, project_id, version, created_at, updated_at, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// The conflict target is (project_id, version) alone, so an id held by some other row is still an
// error. On a rewrite the id and created_at columns keep their stored values; only updated_at and
// data change.
constexpr std::string_view kUpsertPlan =
    "INSERT INTO game_plans (id, project_id, version, created_at, updated_at, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "                 ON CONFLICT(project_id, version) DO UPDATE SET\n"
    "                 updated_at = excluded.updated_at, data = excluded.data";

// Both statements take the same six parameters in this order. The whole plan goes into data as
// JSON; the other columns repeat fields of it so that queries can filter and sort without reading
// the JSON.
Result<void> write_plan(Db& db, std::string_view sql, const GamePlan& p) {
  const std::string json = codec::write_json(p);
  return store::execute(db, sql, {p.id, p.project_id, store::number(p.version), p.created_at, p.updated_at, json});
}

struct Head {
  std::string id;
  std::uint32_t version = 0;
};

// An empty optional means the project has no plan yet; a failed query or an unreadable column is
// an error instead, and callers have to test the two separately.
Result<std::optional<Head>> latest_head(Db& db, std::string_view project_id) {
  return store::query_one(db, "SELECT id, version FROM game_plans WHERE project_id = ?1 ORDER BY version DESC LIMIT 1",
                          {project_id}, [](const store::Row& row) -> Result<Head> {
                            auto id = row.text(0);
                            if (!id) return fail(id.error());
                            auto version = row.u32(1);
                            if (!version) return fail(version.error());
                            return Head{std::move(*id), *version};
                          });
}

struct IdOwner {
  std::string project_id;
  std::uint32_t version = 0;
};

// Searches every project, because an id may be held by a plan outside the one being saved.
Result<std::optional<IdOwner>> id_owner(Db& db, std::string_view id) {
  return store::query_one(db, "SELECT project_id, version FROM game_plans WHERE id = ?1", {id},
                          [](const store::Row& row) -> Result<IdOwner> {
                            auto project = row.text(0);
                            if (!project) return fail(project.error());
                            auto version = row.u32(1);
                            if (!version) return fail(version.error());
                            return IdOwner{std::move(*project), *version};
                          });
}

std::string id_taken_text(const IdOwner& owner, std::string_view project_id) {
  if (owner.project_id != project_id)
    return "this plan's id belongs to the game plan of another project; save it as a new version";
  return fmt::format("version {} of this plan already has this id; save it as a new version", owner.version);
}

}  // namespace

Result<void> upsert_game_plan(Store& store, const GamePlan& p) {
  return store.locked([&](Db& db) { return write_plan(db, kUpsertPlan, p); });
}

Result<void> insert_game_plan(Store& store, const GamePlan& p) {
  return store.locked([&](Db& db) { return write_plan(db, kInsertPlan, p); });
}

// The version and, after the first plan, the created_at that come in are replaced; the id and
// updated_at are stored as given. Reading the highest version and inserting the next share one
// transaction, so no other writer can take the number in between.
Result<GamePlan> insert_next_game_plan(Store& store, GamePlan plan) {
  return store.locked([&](Db& db) {
    return store::transaction(db, [&]() -> Result<GamePlan> {
      using Latest = std::pair<std::uint32_t, std::string>;
      auto latest = store::query_one(
          db, "SELECT version, created_at FROM game_plans WHERE project_id = ?1 ORDER BY version DESC LIMIT 1",
          {plan.project_id}, [](const store::Row& row) -> Result<Latest> {
            auto version = row.u32(0);
            if (!version) return fail(version.error());
            auto created = row.text(1);
            if (!created) return fail(created.error());
            return Latest{*version, std::move(*created)};
          });
      if (!latest) return fail(latest.error());
      if (*latest) {
        // Adding 1 to the largest number would wrap to 0 and sort the newest plan below all the
        // others.
        if ((*latest)->first == UINT32_MAX) return fail(CoreError::invalid("this plan has no version number left"));
        // With version 4 stored last, the new plan becomes 5 and takes over version 4's creation
        // time, so that time is handed on from version to version.
        plan.version = (*latest)->first + 1;
        plan.created_at = std::move((*latest)->second);
      } else {
        plan.version = 1;
      }
      auto written = write_plan(db, kInsertPlan, plan);
      if (!written) return fail(written.error());
      // The lambda holds plan by reference, so a plain return would copy it; the move hands it
      // over, and nothing reads it afterwards.
      return std::move(plan);
    });
  });
}

Result<std::optional<GamePlan>> latest_game_plan(Store& store, std::string_view project_id) {
  return store.locked([&](Db& db) {
    return store::query_one(db, "SELECT data FROM game_plans WHERE project_id = ?1 ORDER BY version DESC LIMIT 1",
                            {project_id}, read_data<GamePlan>);
  });
}

Result<std::vector<GamePlan>> list_game_plans(Store& store, std::string_view project_id) {
  return store.locked([&](Db& db) {
    return store::query_listing(db, {"the game plans", 1},
                                "SELECT data, id FROM game_plans WHERE project_id = ?1 ORDER BY version DESC",
                                {project_id}, read_data<GamePlan>);
  });
}

Result<GamePlan> save_game_plan(Store& store, GamePlan plan, bool as_new_version, std::string now,
                                const std::function<std::string()>& new_id) {
  return store.locked([&](Db& db) -> Result<GamePlan> {
    auto head = latest_head(db, plan.project_id);
    if (!head) return fail(head.error());
    plan.updated_at = std::move(now);
    // 0 stands for no stored version, which makes the first new version 1.
    const std::uint32_t highest = *head ? (*head)->version : 0;
    if (as_new_version) {
      if (highest == UINT32_MAX) return fail(CoreError::invalid("this plan has no version number left"));
      // The id is drawn only once a number is known to be left. The incoming id and version are
      // dropped, while created_at stays as the plan carried it.
      plan.id = new_id();
      plan.version = highest + 1;
    } else if (*head && plan.version < highest) {
      // With version 3 stored, an edit of version 2 stops here, so earlier versions stay as they
      // were saved.
      return fail(CoreError::invalid(fmt::format(
          "version {} is not the latest version of this plan (version {}); save it as a new version", plan.version,
          highest)));
    } else if (*head && plan.version == highest && plan.id != (*head)->id) {
      // The upsert would leave the id column alone and write the new id into the JSON, so the row
      // and its plan would disagree.
      return fail(CoreError::invalid(fmt::format("version {} of this plan has another id", plan.version)));
    }
    // Testing *head matters when nothing is stored: highest is then 0, and a plan numbered 0 would
    // otherwise pass for a rewrite. A new version is highest + 1, so it is never one.
    const bool overwrites_head = *head && plan.version == highest;
    if (!overwrites_head) {
      // A new row may not take the id of a stored version, here or in another project.
      auto taken = id_owner(db, plan.id);
      // Asked before the insert so that the caller gets a sentence naming the clash instead of a
      // database error.
      if (!taken) return fail(taken.error());
      if (*taken) return fail(CoreError::invalid(id_taken_text(**taken, plan.project_id)));
    }
    auto written = write_plan(db, overwrites_head ? kUpsertPlan : kInsertPlan, plan);
    if (!written) return fail(written.error());
    return std::move(plan);
  });
}

}  // namespace zelvador::gameplan
