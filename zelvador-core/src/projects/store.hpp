// The `projects` table: the register of the user's projects. Each call is one
// store operation under the store's lock.
#pragma once

#include <optional>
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
// Registers `project`, first removing every other project registered at the
// same folder (with their cascaded rows). Both happen or neither does.
// An existing row of the same id keeps its creation time.
Result<void> upsert_project(Store& store, const Project& project);
// Removes the project and, by cascade, all of its rows in other tables.
// An unknown id changes nothing.
Result<void> delete_project(Store& store, std::string_view id);

}  // namespace zelvador::projects
