#include "projects/store.hpp"

#include <system_error>

#include <fmt/format.h>

#include "store/statement.hpp"
#include "store/store.hpp"

namespace zelvador::projects {

using store::Db;
using store::Row;

namespace {

constexpr std::string_view kSelectProject =
    "SELECT id, name, root_path, engine, target, created_at, last_opened_at FROM projects WHERE id = ?1";
constexpr std::string_view kListProjects =
    "SELECT id, name, root_path, engine, target, created_at, last_opened_at\n"
    "                 FROM projects ORDER BY last_opened_at DESC";

// A row's seven columns as a Project; `available` is checked on disk now.
Result<Project> read_project_row(const Row& row) {
  std::string columns[7];
  for (int i = 0; i < 7; ++i) {
    auto text = row.text(i);
    if (!text) return fail(text.error());
    columns[i] = std::move(*text);
  }
  auto engine = parse_engine(columns[3]);
  if (!engine) return fail(CoreError::invalid(fmt::format("unknown engine: {}", columns[3])));
  auto target = parse_target(columns[4]);
  if (!target) return fail(CoreError::invalid(fmt::format("unknown target platform: {}", columns[4])));
  std::error_code ec;
  const bool available = std::filesystem::is_directory(columns[2], ec) && !ec;
  return Project{std::move(columns[0]), std::move(columns[1]), std::move(columns[2]), *engine, *target,
                 std::move(columns[5]), std::move(columns[6]), available};
}

}  // namespace

namespace {

Result<Project> select_project(Db& db, std::string_view id) {
  auto found = store::query_one(db, kSelectProject, {id}, read_project_row);
  if (!found) return fail(found.error());
  if (!*found) return fail(CoreError::not_found(fmt::format("project {}", id)));
  return std::move(**found);
}

}  // namespace

Result<Project> get_project(Store& store, std::string_view id) {
  return store.locked([&](Db& db) { return select_project(db, id); });
}

std::optional<Result<Project>> get_project_now(Store& store, std::string_view id) {
  return store.try_locked([&](Db& db) { return select_project(db, id); });
}

Result<std::vector<Project>> list_projects(Store& store) {
  return store.locked(
      [&](Db& db) { return store::query_listing(db, {"the project list", 0}, kListProjects, {}, read_project_row); });
}

std::string without_folder_path(std::string_view id, std::string_view former_root) {
  return fmt::format("/dev/null/{}{}", id, former_root);
}

namespace {

Result<std::string> read_id(const Row& row) { return row.text(0); }

// Frees the project's folder of the other project registered there, if
// any, as `taken` says.
Result<void> free_folder(Db& db, const Project& p, TakenFolder taken) {
  auto other = store::query_one(db, "SELECT id FROM projects WHERE root_path = ?1 AND id <> ?2",
                                {p.root_path, p.id}, read_id);
  if (!other) return fail(other.error());
  if (!*other) return {};
  if (taken == TakenFolder::refuse)
    return fail(CoreError::conflict(fmt::format("{} is registered to project {}", p.root_path, **other)));
  return store::execute(db, "UPDATE projects SET root_path = ?1 WHERE id = ?2",
                        {without_folder_path(**other, p.root_path), **other});
}

}  // namespace

// The other project's move and the insert share one transaction: a failed
// insert must not leave the project it would have moved without its folder.
Result<void> upsert_project(Store& store, const Project& p, TakenFolder taken) {
  return store.locked([&](Db& db) {
    return store::transaction(db, [&]() -> Result<void> {
      if (auto freed = free_folder(db, p, taken); !freed) return freed;
      return store::execute(
          db,
          "INSERT INTO projects (id, name, root_path, engine, target, created_at, last_opened_at)\n"
          "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
          "                 ON CONFLICT(id) DO UPDATE SET name = excluded.name, root_path = excluded.root_path,\n"
          "                   engine = excluded.engine, target = excluded.target, last_opened_at = "
          "excluded.last_opened_at",
          {p.id, p.name, p.root_path, engine_name(p.engine), target_name(p.target), p.created_at,
           p.last_opened_at});
    });
  });
}

Result<void> delete_project(Store& store, std::string_view id) {
  return store.locked([&](Db& db) { return store::execute(db, "DELETE FROM projects WHERE id = ?1", {id}); });
}

}  // namespace zelvador::projects
