// Newer versions and forks of library systems.
#include "library/versions.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "library/catalogue.hpp"
#include "testlab/testlab.hpp"
#include "util.hpp"

namespace zelvador::library {

namespace {

bool holds(const std::vector<std::string>& list, const std::string& entry) {
  return std::ranges::find(list, entry) != list.end();
}

}  // namespace

std::optional<SystemUpdate> find_update(const ReusableSystem& system, std::span<const ReusableSystem> all) {
  const ReusableSystem* newer = nullptr;
  for (const auto& r : all) {
    // A candidate must be another record of the same type with a proven status; the tests run
    // before any version is compared.
    if (r.id == system.id || r.system_type != system.system_type || !is_proven(r.status)) continue;
    const bool successor = system.superseded_by && *system.superseded_by == r.id;
    // The named successor passes even without a higher version: for a v3 system whose
    // `superseded_by` names a v2 record, that v2 stays a candidate. It gets no priority, though,
    // so a proven v5 of the same type still wins.
    if (r.version <= system.version && !successor) continue;
    // `newer` points into `all`, so no record is copied during the search.
    if (!newer || r.version >= newer->version) newer = &r;
  }
  if (!newer) return std::nullopt;
  SystemUpdate u{system.id, system.version, newer->id, newer->name, newer->version, {}};
  // A successor of an equal or lower version is reported without a version line.
  if (newer->version > system.version) u.differences.push_back(fmt::format("v{} → v{}", system.version, newer->version));
  for (const auto& c : newer->contracts)
    if (!holds(system.contracts, c)) u.differences.push_back("adds " + c);
  for (const auto& c : system.contracts)
    if (!holds(newer->contracts, c)) u.differences.push_back("no longer has " + c);
  // Only the number of checks is compared, not their content.
  if (system.validation.items.size() != newer->validation.items.size())
    u.differences.push_back(fmt::format("{} → {} validation checks", system.validation.items.size(),
                                        newer->validation.items.size()));
  return u;
}

Result<ReusableSystem> fork(const ReusableSystem& source, std::string_view new_name) {
  std::string name = testlab::clean_text(new_name, 120);
  if (name.empty()) return fail(CoreError::invalid("a fork needs a name"));
  // Whatever is not reset below carries over from the source, such as its type, contracts and
  // validation. The new id matters to `find_update`, which leaves out a record by its id.
  ReusableSystem copy = source;
  copy.id = util::new_uuid();
  copy.name = std::move(name);
  copy.forked_from = source.id;
  copy.version = 1;
  copy.usage_count = 0;
  copy.favorite = false;
  copy.status = SystemStatus::Draft;
  copy.created_at = util::now_rfc3339();
  copy.updated_at = copy.created_at;
  copy.last_used_at.reset();
  copy.superseded_by.reset();
  return copy;
}

}  // namespace zelvador::library
