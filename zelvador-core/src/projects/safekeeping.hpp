// Best-effort bookkeeping shared by project registration and safekeeping:
// bounded string lists kept in settings rows, and the data folder's event log.
// None of these ever fails its caller.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelvador {
class Store;
}

namespace zelvador::projects {

inline constexpr std::string_view kSeenProjectRootsKey = "safekeeping.seen_project_roots";
inline constexpr std::string_view kForgottenProjectsKey = "safekeeping.forgotten_projects";
inline constexpr std::size_t kStringListLimit = 500;
inline constexpr std::string_view kEventLogName = "events.log";
// The one older log the event log keeps when it passes its limit.
inline constexpr std::string_view kOlderEventLogName = "events.log.1";
inline constexpr std::size_t kEventLogLimit = std::size_t{4} << 20;

// The JSON array of strings stored under `key`; empty when the row is missing,
// holds anything else, or the store fails.
std::vector<std::string> read_string_list_setting(Store& store, std::string_view key);

// Adds `value` to the list under `key` unless it is there already, keeping the
// newest entries within the limit. Failures are dropped.
void write_string_list_setting(Store& store, std::string_view key, std::string_view value);

// The compact JSON text of a list of strings, as stored in a list setting.
std::string string_list_json(const std::vector<std::string>& list);

// Appends "{time} {text}\n" to the event log of `data_dir` in one write.
// A log the line would take past kEventLogLimit becomes the older log first
// (replacing the one before), so the two never hold much more than twice the
// limit. Whether the line was written; a failure is not the caller's.
bool append_event_line(const std::filesystem::path& data_dir, std::string_view text);

// Lines of the event log that it could not take when they were said (a disk
// with no free entry left for the log's file): kept in the store under
// this key, with their times, until the log takes them.
inline constexpr std::string_view kUnsaidEventsKey = "safekeeping.unsaid_events";
// Keeps `text`, said now, for the event log of `data_dir`, when the log
// cannot take it: written there as soon as it can (say_unsaid_events).
void append_event_line_or_keep(Store& store, const std::filesystem::path& data_dir, std::string_view text);
// Writes the lines kept for the event log, as they were said, once it takes
// them, and forgets them. Failures are dropped (they wait for the next time).
void say_unsaid_events(Store& store, const std::filesystem::path& data_dir);

}  // namespace zelvador::projects
