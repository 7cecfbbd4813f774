// Files that code we did not write left in a folder. The folder is taken as
// hostile: a file is opened through a descriptor of the folder, never through
// a link, without blocking (a FIFO is refused, not waited on), and only when
// it is a plain file with one link, no bigger than its cap, and not a sparse
// file (more than 4 MB of holes, which would cost the disk once copied).
#pragma once

#include <cstddef>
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
// The same, from the folder open as the descriptor `folder`.
std::expected<void, LeftFileError> copy_left_file(int folder, std::string_view name, std::uintmax_t cap,
                                                  const std::filesystem::path& target);
// Whether the file would be read (nothing is read).
bool has_left_file(const std::filesystem::path& folder, std::string_view name, std::uintmax_t cap);
// Same, for a full path: its folder and its name.
std::expected<std::string, LeftFileError> read_left_file(const std::filesystem::path& file, std::uintmax_t cap);

// How much of a folder is taken: bytes of its files, entries, and levels
// below it (its own entries are on level 0).
struct TreeCaps {
  std::uintmax_t bytes;
  std::size_t entries;
  int depth;
};
// The folder `name` of the folder open as `folder` copied to `target`, a new
// folder, when it holds only folders and plain files of one link, within
// `caps`: the bytes copied. Otherwise the first refusal, and nothing is left
// at `target`.
std::expected<std::uintmax_t, LeftFileError> copy_left_tree(int folder, std::string_view name, const TreeCaps& caps,
                                                            const std::filesystem::path& target);

// Removes `path` and everything under it, however deep, without following
// any link. One descriptor is open at a time: a tree deeper than the
// descriptors a program may open goes too.
void remove_tree(const std::filesystem::path& path);
// The same for the entry `name` (one component) of the folder open as `dir`.
void remove_tree(int dir, const std::string& name);
// Removes every entry of `folder` but those named in `keep`, as remove_tree
// does; the folder itself stays.
void remove_all_but(const std::filesystem::path& folder, std::initializer_list<std::string_view> keep);

}  // namespace zelvador::process
