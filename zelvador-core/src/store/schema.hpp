// The schema of `zelvador.db` as numbered migration steps: step n brings the
// schema from version n-1 to n. Internal to the store.
#pragma once

#include <array>
#include <string_view>

namespace zelvador::store {

extern const std::array<std::string_view, 11> kMigrationSteps;

}  // namespace zelvador::store
