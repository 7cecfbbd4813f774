// The `projects` table: the register of the user's projects. Each call is one
// store operation under the store's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "projects/records.hpp"

namespace zelvador {
class Store;
}

namespace zelvador::projects {

// The project of `id`; `NotFound` "project {id}" when there is none,
// `Invalid` when the stored engine or target text is unknown.
Result<Project> get_project(Store& store, std::string_view id);
// get_project without waiting: nothing while another store operation runs.
std::optional<Result<Project>> get_project_now(Store& store, std::string_view id);
// Every project, most recently opened first. A row that does not read (an
// unknown engine or target, a text that is not UTF-8) is left out, named in
// the event log.
Result<std::vector<Project>> list_projects(Store& store);
// What registering a project does where another id is registered at its
// folder. Neither removes a row: a project goes only by the user's word.
enum class TakenFolder : std::uint8_t {
  refuse,      // `Conflict`, and nothing changes
  keep_aside,  // the other project keeps all it holds, kept without a folder
};
// Registers `project` at its folder, with the folder's identity it carries
// (none: no folder is its own). A folder registered to another id is
// refused with `Conflict` "{folder} is registered to project {name}", or,
// with `keep_aside`, that project is kept without a folder (it still names
// the one it had); both happen or neither does, and `kept_aside` is told
// which project was, once both have. An existing row of the same id keeps
// its creation time.
Result<void> upsert_project(Store& store, const Project& project, TakenFolder taken = TakenFolder::refuse,
                            std::optional<std::string>* kept_aside = nullptr);
// Removes the project and, by cascade, all of its rows in other tables.
// An unknown id changes nothing.
Result<void> delete_project(Store& store, std::string_view id);
// Records, for each project stored before folders were known by their
// identity, the identity of the folder at its path where that folder is
// Quorvane's user's own; any other keeps none (logged), and so no folder is
// its own until the user chooses one. Returns how many were recorded.
std::size_t read_unread_folders(Store& store, const std::function<void(std::string_view)>& log);

}  // namespace zelvador::projects
