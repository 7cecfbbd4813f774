// A read scope of glob patterns, as the context tests give them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "context/context.hpp"
#include "permissions/permissions.hpp"

namespace zelvador::context::test_scopes {

inline ReadScope scope(std::vector<std::string> patterns) {
  return [patterns = std::move(patterns)](std::string_view path) { return permissions::scope::matches_any(patterns, path); };
}

}  // namespace zelvador::context::test_scopes
