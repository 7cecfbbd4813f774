// The commands that only read: they write no file and no database row and
// start no process. The headless driver runs these beside a running Quorvane,
// and refuses every other command before it starts.
#pragma once

#include <span>
#include <string_view>

namespace quorvane::commands {

// Every read-only command name, sorted by name (byte order).
std::span<const std::string_view> read_only_names();
// True for a command in that list.
bool only_reads(std::string_view name);

}  // namespace quorvane::commands
