// Small text helpers of the demo's marker reading.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvador::provider::demo {

// The text after the first `name="` up to the next quote (or the end).
std::optional<std::string> attribute(std::string_view text, std::string_view name);
// The text after the first occurrence of `marker`, or none.
std::optional<std::string_view> after(std::string_view text, std::string_view marker);
std::string lower(std::string_view text);
bool contains(std::string_view text, std::string_view part);
// The first comma-separated entry, trimmed.
std::string first_entry(std::string_view text);
// The rest (trimmed) of the first line that, trimmed, starts with `prefix`.
std::optional<std::string> line_value(std::string_view text, std::string_view prefix);

}  // namespace zelvador::provider::demo
