// The `projects` table: the register of the user's projects. Each call is one
// store operation under the store's lock.
#pragma once

#include <cstdint>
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
  keep_aside,  // the other project keeps all it holds, registered without a folder
};
// The folder text of a project kept without its folder: beneath /dev/null,
// which no one can make a folder of, so that nothing acts on a folder for it
// and it reads as not available; it still names the folder it had.
std::string without_folder_path(std::string_view id, std::string_view former_root);
// Registers `project`. A folder registered to another id is refused with
// `Conflict` "{folder} is registered to project {id}", or, with
// `keep_aside`, that project is moved to its without_folder_path; both
// happen or neither does. An existing row of the same id keeps its
// creation time.
Result<void> upsert_project(Store& store, const Project& project, TakenFolder taken = TakenFolder::refuse);
// Removes the project and, by cascade, all of its rows in other tables.
// An unknown id changes nothing.
Result<void> delete_project(Store& store, std::string_view id);

}  // namespace zelvador::projects
