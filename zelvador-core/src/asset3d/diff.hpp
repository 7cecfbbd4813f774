// The difference between two built versions: which tagged objects went or
// came, how the counts moved, and one line per stored edit. Nothing is
// rendered and nothing is stored.
#pragma once

#include <string>

#include "asset3d/records.hpp"
#include "error.hpp"

namespace zelvador::asset3d {

// "wing_left +50% scale", "horns added", "geometry simplified", ...
std::string part_change_text(const Modification& modification);
VisualDiff visual_diff(const AssetVersion& from, const AssetVersion& to, const std::vector<Modification>& edits);
// The two versions of the session, "from version" and "to version" as
// `NotFound` when either is missing (the from number first).
Result<VisualDiff> session_visual_diff(const Asset3dSession& session, std::uint32_t from, std::uint32_t to);

}  // namespace zelvador::asset3d
