// Files that code we did not write left in a folder. The folder is taken as
// hostile: a file is opened through a descriptor of the folder, never through
// a link, without blocking (a FIFO is refused, not waited on), and only when
// it is a plain file with one link and no bigger than its cap.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zelvador::process {

struct LeftFileError {
  enum class Kind { Missing, Refused, Io };
  Kind kind;
  // Why, as the end of a sentence: "it is a link", "it is larger than 8 MB".
  std::string why;
};

// The whole file `name` (one component) of `folder`.
std::expected<std::string, LeftFileError> read_left_file(const std::filesystem::path& folder, std::string_view name,
                                                         std::uintmax_t cap);
// The same file copied to `target`, a new file (an existing one is an error).
std::expected<void, LeftFileError> copy_left_file(const std::filesystem::path& folder, std::string_view name,
                                                  std::uintmax_t cap, const std::filesystem::path& target);
// Whether the file would be read (nothing is read).
bool has_left_file(const std::filesystem::path& folder, std::string_view name, std::uintmax_t cap);
// Same, for a full path: its folder and its name.
std::expected<std::string, LeftFileError> read_left_file(const std::filesystem::path& file, std::uintmax_t cap);

// Removes every entry of `folder` but those named in `keep`, without
// following any link; the folder itself stays.
void remove_all_but(const std::filesystem::path& folder, std::initializer_list<std::string_view> keep);

}  // namespace zelvador::process
