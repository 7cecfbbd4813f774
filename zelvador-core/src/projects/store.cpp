#include "projects/store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "projects/registration.hpp"
#include "store/statement.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace zelvador::projects {

using store::Db;
using store::Param;
using store::Row;

namespace {

// What the `folder_state` column holds: a project registered at its folder,
// one kept without a folder, or one whose folder is still to be read (a row
// of the schema before folders were known by their identity).
constexpr std::string_view kRegistered = "registered";
constexpr std::string_view kKeptAside = "kept_aside";
constexpr std::string_view kUnread = "unread";

// The columns of a project, and for one kept aside, the project now
// registered at the folder it had.
#define ZV_PROJECT_COLUMNS                                                                                   \
  "SELECT id, name, root_path, engine, target, created_at, last_opened_at, folder_state, folder_device,\n" \
  "                 folder_inode, CASE WHEN folder_state = 'kept_aside' THEN (SELECT o.id FROM projects o\n" \
  "                   WHERE o.root_path = p.root_path AND o.folder_state <> 'kept_aside' LIMIT 1) END,\n"    \
  "                 folder_generation FROM projects p"

constexpr std::string_view kSelectProject = ZV_PROJECT_COLUMNS " WHERE id = ?1";
constexpr std::string_view kListProjects = ZV_PROJECT_COLUMNS " ORDER BY last_opened_at DESC";
#undef ZV_PROJECT_COLUMNS

// A stored identity (SQLite keeps 64-bit integers signed).
Param stored(std::uint64_t n) { return static_cast<std::int64_t>(n); }
std::uint64_t unstored(std::int64_t n) { return static_cast<std::uint64_t>(n); }

// What stands at `root` now, for a project registered there as `folder`
// (of `generation`, where one was recorded): looked at without following a
// link, and never opened.
FolderState state_at(const std::string& root, const std::optional<FolderIdentity>& folder,
                     const std::optional<std::string>& generation) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    // Missing only when nothing is there: a path that cannot be looked at
    // (a folder above it closed to the user) may well hold the folder.
    return errno == ENOENT || errno == ENOTDIR ? FolderState::Missing : FolderState::Unreadable;
  }
  const bool same = folder && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                    FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} ==
                        *folder;
  if (!same) return FolderState::Replaced;
  if (generation)
    if (const auto now = detail::generation_at(root); now && *now != *generation) return FolderState::Replaced;
  return FolderState::Present;
}

Result<Project> read_project_row(const Row& row) {
  std::string columns[8];
  for (int i = 0; i < 8; ++i) {
    auto text = row.text(i);
    if (!text) return fail(text.error());
    columns[i] = std::move(*text);
  }
  auto engine = parse_engine(columns[3]);
  if (!engine) return fail(CoreError::invalid(fmt::format("unknown engine: {}", columns[3])));
  auto target = parse_target(columns[4]);
  if (!target) return fail(CoreError::invalid(fmt::format("unknown target platform: {}", columns[4])));
  auto device = row.optional_integer(8);
  if (!device) return fail(device.error());
  auto inode = row.optional_integer(9);
  if (!inode) return fail(inode.error());
  auto holds = row.optional_text(10);
  if (!holds) return fail(holds.error());
  auto generation = row.optional_text(11);
  if (!generation) return fail(generation.error());
  Project p{std::move(columns[0]), std::move(columns[1]), std::move(columns[2]), *engine, *target,
            std::move(columns[5]), std::move(columns[6])};
  if (*device && *inode) p.folder = FolderIdentity{unstored(**device), unstored(**inode)};
  p.folder_generation = std::move(*generation);
  if (columns[7] == kKeptAside) {
    p.folder_state = FolderState::KeptAside;
    p.folder_now_holds = std::move(*holds);
  } else {
    p.folder_state = state_at(p.root_path, p.folder, p.folder_generation);
  }
  p.available = p.folder_state == FolderState::Present;
  return p;
}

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

namespace {

struct Registered {
  std::string id, name;
};

Result<Registered> read_registered(const Row& row) {
  auto id = row.text(0);
  if (!id) return fail(id.error());
  auto name = row.text(1);
  if (!name) return fail(name.error());
  return Registered{std::move(*id), std::move(*name)};
}

// Frees the project's folder of the other project registered there, if
// any, as `taken` says; the project it kept aside.
Result<std::optional<std::string>> free_folder(Db& db, const Project& p, TakenFolder taken) {
  auto other = store::query_one(
      db, "SELECT id, name FROM projects WHERE root_path = ?1 AND id <> ?2 AND folder_state <> 'kept_aside'",
      {p.root_path, p.id}, read_registered);
  if (!other) return fail(other.error());
  if (!*other) return std::optional<std::string>();
  // The user knows the project by its name, never by its id.
  if (taken == TakenFolder::refuse)
    return fail(CoreError::conflict(fmt::format("{} is registered to project {}", p.root_path, (*other)->name)));
  // It keeps the folder it had, for the page to name, and no identity: no
  // folder is its own until the user chooses one for it.
  if (auto moved = store::execute(db,
                                  "UPDATE projects SET folder_state = 'kept_aside', folder_device = NULL, "
                                  "folder_inode = NULL, folder_generation = NULL\n"
                                  "                 WHERE id = ?1",
                                  {(*other)->id});
      !moved)
    return fail(moved.error());
  return std::move((*other)->id);
}

}  // namespace

// The other project's move and the insert share one transaction: a failed
// insert must not leave the project it would have moved without its folder.
Result<void> upsert_project(Store& store, const Project& p, TakenFolder taken, std::optional<std::string>* kept_aside) {
  const Param device = p.folder ? stored(p.folder->device) : Param(nullptr);
  const Param inode = p.folder ? stored(p.folder->inode) : Param(nullptr);
  const Param generation = p.folder && p.folder_generation ? Param(*p.folder_generation) : Param(nullptr);
  std::optional<std::string> freed_of;
  auto stored_row = store.locked([&](Db& db) {
    return store::transaction(db, [&]() -> Result<void> {
      auto freed = free_folder(db, p, taken);
      if (!freed) return fail(freed.error());
      freed_of = std::move(*freed);
      return store::execute(
          db,
          "INSERT INTO projects (id, name, root_path, engine, target, created_at, last_opened_at, folder_state,\n"
          "                   folder_device, folder_inode, folder_generation)\n"
          "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'registered', ?8, ?9, ?10)\n"
          "                 ON CONFLICT(id) DO UPDATE SET name = excluded.name, root_path = excluded.root_path,\n"
          "                   engine = excluded.engine, target = excluded.target, last_opened_at = "
          "excluded.last_opened_at,\n"
          "                   folder_state = 'registered', folder_device = excluded.folder_device,\n"
          "                   folder_inode = excluded.folder_inode, folder_generation = excluded.folder_generation",
          {p.id, p.name, p.root_path, engine_name(p.engine), target_name(p.target), p.created_at, p.last_opened_at,
           device, inode, generation});
    });
  });
  // Told only once the transaction has committed.
  if (stored_row && kept_aside) *kept_aside = std::move(freed_of);
  return stored_row;
}

Result<void> delete_project(Store& store, std::string_view id) {
  return store.locked([&](Db& db) { return store::execute(db, "DELETE FROM projects WHERE id = ?1", {id}); });
}

namespace {

struct Unread {
  std::string id, name, root;
};

Result<Unread> read_unread(const Row& row) {
  auto id = row.text(0);
  if (!id) return fail(id.error());
  auto name = row.text(1);
  if (!name) return fail(name.error());
  auto root = row.text(2);
  if (!root) return fail(root.error());
  return Unread{std::move(*id), std::move(*name), std::move(*root)};
}

}  // namespace

std::size_t read_unread_folders(Store& store, const std::function<void(std::string_view)>& log) {
  auto unread = store.locked([&](Db& db) {
    return store::query(db, "SELECT id, name, root_path FROM projects WHERE folder_state = 'unread'", {}, read_unread);
  });
  if (!unread) return 0;
  std::size_t recorded = 0;
  for (const auto& row : *unread) {
    // Only a folder of Quorvane's user, and the very one at the path (not
    // what a link there leads to), is taken as the project's.
    std::optional<FolderIdentity> identity;
    std::optional<std::string> generation;
    std::string why;
    if (auto held = HeldRoot::open(row.root)) {
      if (held->ours()) {
        identity = held->identity();
        generation = detail::generation_of(*held);
      } else {
        why = "it belongs to another user";
      }
    } else {
      switch (held.error()) {
        case ENOENT: why = "nothing is at its path"; break;
        case ELOOP: why = "a link stands at its path"; break;
        case ENOTDIR: why = "what stands at its path is not a folder"; break;
        default: why = fmt::format("it cannot be opened ({})", std::generic_category().message(held.error()));
      }
    }
    const Param device = identity ? stored(identity->device) : Param(nullptr);
    const Param inode = identity ? stored(identity->inode) : Param(nullptr);
    const Param generated = generation ? Param(*generation) : Param(nullptr);
    auto updated = store.locked([&](Db& db) {
      return store::execute(db,
                            "UPDATE projects SET folder_state = 'registered', folder_device = ?2, folder_inode = ?3,\n"
                            "                   folder_generation = ?4 WHERE id = ?1 AND folder_state = 'unread'",
                            {row.id, device, inode, generated});
    });
    if (!updated) continue;
    if (identity) {
      ++recorded;
    } else if (log) {
      log(fmt::format("recorded no folder for project {} \"{}\": {} at {}, so it is not the project's folder until "
                      "the user chooses the folder again",
                      row.id, util::escape_control(row.name), why, util::escape_control(row.root)));
    }
  }
  return recorded;
}

}  // namespace zelvador::projects
