// The system library's table operations: reusable_systems, which belong to
// the machine, not to a project, and project_systems, which version of a
// system a project uses. Each operation is one hold of the store's lock; a
// get_ answers nothing when no row has the id.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "library/records.hpp"

namespace zelvador {
class Store;
}  // namespace zelvador

namespace zelvador::library {

// Inserts the system, or updates all but its type and engine.
Result<void> upsert_reusable_system(Store& store, const ReusableSystem& system);
Result<std::optional<ReusableSystem>> get_reusable_system(Store& store, std::string_view id);
// Every library system, by name in byte order.
Result<std::vector<ReusableSystem>> list_reusable_systems(Store& store);
// Removes the system; the projects' rows that name it stay.
Result<void> delete_reusable_system(Store& store, std::string_view id);

// Pins the project to the system's version with its integration state;
// again, it replaces both and keeps the first integration time.
Result<void> upsert_project_system(Store& store, std::string_view project_id, std::string_view system_id,
                                   std::uint32_t version, IntegrationState state);
// The project's systems, earliest first integrated first.
Result<std::vector<ProjectSystem>> list_project_systems(Store& store, std::string_view project_id);

}  // namespace zelvador::library
