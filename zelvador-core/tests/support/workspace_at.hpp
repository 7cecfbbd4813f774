// The workspace of a test's folder as it stands now: the folder at the path
// taken as the one registered there (none there: a workspace that fails as
// a missing folder's does).
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "workspace/workspace.hpp"

namespace zelvador::test {

inline Result<Workspace> workspace_at(const std::filesystem::path& root,
                                      std::span<const std::string_view> extra = {}) {
  return Workspace::create(root, HeldRoot::identity_at(root).value_or(FolderIdentity{}), extra);
}

// The test's folder at `root` held, as a project's folder is; it must be there.
inline HeldRoot held_at(const std::filesystem::path& root) { return std::move(HeldRoot::open(root).value()); }

}  // namespace zelvador::test
