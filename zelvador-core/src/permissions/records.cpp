#include "permissions/records.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zelvador::permissions {

AgentPermissions AgentPermissions::defaults() {
  return AgentPermissions{
      .read_scope = {"**"}, .write_scope = {"**"}, .allow_create = true, .allow_modify = true, .allow_delete = false};
}

std::string permission_summary(const AgentPermissions& permissions) {
  const std::array<std::pair<std::string_view, bool>, 3> actions{{
      {"create files", permissions.allow_create},
      {"modify files", permissions.allow_modify},
      {"delete files", permissions.allow_delete},
  }};
  std::vector<std::string_view> allowed, refused;
  for (const auto& [name, on] : actions) (on ? allowed : refused).push_back(name);
  const std::string allowed_text = allowed.empty() ? std::string("nothing") : fmt::format("{}", fmt::join(allowed, ", "));
  std::string text = fmt::format("- You may propose to: {}.\n- Readable paths: {}\n- Writable paths: {}", allowed_text,
                                 fmt::join(permissions.read_scope, ", "), fmt::join(permissions.write_scope, ", "));
  if (!refused.empty()) text += fmt::format("\n- You must NOT propose to: {}.", fmt::join(refused, ", "));
  return text;
}

}  // namespace zelvador::permissions
