// Small helpers the whole system shares: atomic file replacement, the path
// text shown to users, character-safe truncation, the one time text and ids.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace zelvador::util {

// Replaces `target` whole through a sibling temporary file and a rename; the
// new file gets `mode` (less the umask). Fails with the system's I/O error
// (for a full disk, full_disk_text of the target's folder); the target is
// never half-written.
std::expected<void, IoError> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                                               unsigned mode = 0644);
// write_file_atomic through the temporary file `temp` (a name beside
// `target` that nothing else uses), which a failure removes.
std::expected<void, IoError> write_file_through(const std::filesystem::path& target, const std::filesystem::path& temp,
                                                std::string_view content, unsigned mode = 0644);
// Whether the error number says that the disk, or the user's quota on it, is full.
bool is_full_disk(int err);
// Whether the disk that holds `folder` has no free entries left (inodes): a
// file made there fails as on a full disk. False when it cannot be asked.
bool has_no_free_entries(const std::filesystem::path& folder);
// What to tell of a write refused for want of space: "the disk that holds
// {what} {folder} is full: free some space on it and try again", `what`
// saying which folder it is ("the folder", "the data folder"); a byte of
// the folder's path that is not UTF-8 is written as \xHH.
std::string full_disk_text(std::string_view what, const std::filesystem::path& folder);
// Whether `error` is a write the disk refused for want of space (an `Io`
// error of a full disk or quota).
bool is_full_disk(const CoreError& error);
// `error`, when it is such a write, with its kind and prefix and
// full_disk_text(what, folder) in place of the system's text; any other
// error as it is.
CoreError name_full_disk(CoreError error, std::string_view what, const std::filesystem::path& folder);
// Whether `name` is the temporary name write_file_atomic gives a file before
// its rename (".{target}.zelvador-{uuid}.tmp").
bool is_atomic_write_temp(std::string_view name);
// Removes from `folder` itself (not below it) the temporary files of
// write_file_atomic that a killed run left: regular files of that name only.
// Returns how many went; never fails.
std::size_t remove_atomic_write_temps(const std::filesystem::path& folder);

// The permissions of what the program keeps for its user alone (the data
// folder, exported bundles, run files): folders 0700, files 0600.
inline constexpr unsigned kPrivateFileMode = 0600;
// Makes the folder (and missing parents) and leaves it open to its owner
// alone, also when it existed. Fails with the system's I/O error.
std::expected<void, IoError> create_private_dir(const std::filesystem::path& folder);

// The path as shown to the user: UTF-8, without extended-length prefixes.
std::string display_path(const std::filesystem::path& path);
// The display text of a path of the data folder that a reply shows or that
// is handed on as text (a record, a job's instructions). `Invalid` for a path
// that is not UTF-8, which no text carries unaltered, saying what to set.
Result<std::string> data_folder_text(const std::filesystem::path& path);
// The same for a path found outside the data folder (Studio's plugins
// folder, the Documents folder): the refusal names the `variable` to set so
// that `kept` ("Quorvane's reports") lives at a path that is UTF-8.
Result<std::string> path_text(const std::filesystem::path& path, std::string_view variable, std::string_view kept);

// The first `max_chars` Unicode scalar values, followed by "…" when cut.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// Current UTC time as YYYY-MM-DDTHH:MM:SS.mmmZ (always 24 characters).
std::string now_rfc3339();
// The same form for a given time point.
std::string format_rfc3339(std::chrono::system_clock::time_point t);
// Current time from the injectable clock.
std::chrono::system_clock::time_point now();

// A fresh random UUID v4 in hyphenated lower-case form (36 characters).
std::string new_uuid();
// The same written over `out`, whose room is kept: no allocation once it has room.
void new_uuid_to(std::string& out);

// Replace the clock and the id source (tests). Passing an empty function
// restores the real one. Returns the previous source.
using ClockFn = std::function<std::chrono::system_clock::time_point()>;
using IdFn = std::function<std::string()>;
ClockFn set_clock(ClockFn clock);
IdFn set_id_source(IdFn ids);

// `count` bytes from the operating system's random source.
std::string random_bytes(std::size_t count);
// Lower-case hexadecimal of raw bytes.
std::string hex(std::string_view bytes);
// Lower-case hex SHA-256 of the content.
std::string sha256_hex(std::string_view content);
// Lower-case hex HMAC-SHA256 of the content under the key.
std::string hmac_sha256_hex(std::string_view key, std::string_view content);

// Reads a whole file; fails with the system's I/O error.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

// UTF-8 text of a path, invalid sequences replaced by U+FFFD.
std::string path_utf8(const std::filesystem::path& path);
// Replaces invalid UTF-8 sequences by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// lossy_utf8 of the bytes appended to `out`, with no text of its own in between.
void append_lossy_utf8(std::string& out, std::string_view bytes);
// The bytes as UTF-8 text that names them: each byte that is not part of a
// UTF-8 character as \xHH (a name for the log that is not UTF-8).
std::string bytes_shown(std::string_view bytes);

// Whether the text names one plain file in a folder: not empty, not "." or
// "..", and without "/", "\\", ":" or a NUL.
bool is_plain_file_name(std::string_view name);

// ASCII-only lower-casing (other bytes unchanged).
std::string ascii_lower(std::string_view text);
// Whether equal when ASCII letters are compared without regard to case;
// nothing is allocated.
bool ascii_iequal(std::string_view a, std::string_view b);

// The user's home: USERPROFILE where it is set, HOME otherwise (an empty
// value counts as unset).
std::optional<std::filesystem::path> user_home();

// The text on one line, for a log that is read line by line: line feed,
// carriage return and tab as \n, \r, \t, the backslash as \\, every other
// control character (C0, DEL, C1) and the Unicode line and paragraph
// separators as \uXXXX. Other bytes, invalid UTF-8 included, stay.
std::string escape_control(std::string_view text);

// A quarter of the process's open-file limit (2^20 when it has none): what
// one kind of holder (page connections, bridge connections, a batch's staged
// files) may take, so that the rest of the program never runs out.
std::size_t quarter_of_open_file_limit();

// The processor time the calling thread has taken so far.
std::chrono::nanoseconds thread_cpu_time();

}  // namespace zelvador::util
