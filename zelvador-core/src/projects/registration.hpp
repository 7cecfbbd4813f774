// What project creation and registration share inside the area: the checks
// on a manifest's id and on the folders they are given.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace zelvador::projects::detail {

inline constexpr std::size_t kProjectNameMaxChars = 80;

// 32 hexadecimal digits, or the 8-4-4-4-12 form bare, in braces or after
// "urn:uuid:".
bool is_uuid_text(std::string_view s);
// What the user is told where a folder registered to the project `name`
// holds the manifest of another project, named `other` (which may be the
// same name).
std::string another_project_text(std::string_view folder, std::string_view other, std::string_view name);
// `PathDenied` for a folder text with a NUL: the system reads a path up to
// its first NUL, so it would name another folder than the one given.
std::optional<CoreError> refuse_nul(std::string_view folder);

}  // namespace zelvador::projects::detail
