// What a Workspace holds; shared by the guard, the walk and the search.
#pragma once

#include "workspace/beneath.hpp"
#include "workspace/gitignore.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {

namespace workspace {

// A file as the walk found it. `plain`: its path text names it as it is on
// disk and is already normalised, so it can be opened by that text at once.
struct WalkedFile {
  WorkspaceFile file;
  bool plain = false;
};

// How many of the names a walk leaves out for not being UTF-8 it gives, for the log.
constexpr std::size_t kNotUtf8Named = 20;

struct Walked {
  std::vector<WalkedFile> files;  // sorted by path bytes
  bool cut = false;               // the cap left files out
  // The first few entries left out because their names are not UTF-8, as
  // the bytes of their paths below the root (a folder's with all it holds).
  std::vector<std::string> not_utf8;
};

// Whether normalize_rel_path would take `rel` as it is and give it back
// unchanged, told by one pass over its bytes with no allocation; false also
// when only the full normalisation can tell (a byte it looks at closer).
bool already_normalized(std::string_view rel);

// read_text's steps once the guard has let `rel` through: the regular text
// file beneath the root, refused above `limit` bytes.
Result<std::string> read_text_beneath(int root_fd, const std::string& rel, std::uint64_t limit);

}  // namespace workspace

namespace workspace {

// A FileBatch's folders and the naming of its temporaries, for the
// workspace whose state it holds.
struct Batch {
  std::shared_ptr<const Workspace::State> of;
  Folders folders;
  BatchTemps temps;
};

}  // namespace workspace

struct Workspace::State {
  std::filesystem::path root;  // as registered
  std::optional<HeldRoot> held;
  int root_fd = -1;            // held's O_PATH descriptor, for acts beneath it
  workspace::IgnoreMatcher protected_patterns{true};
  workspace::IgnoreMatcher ignored_patterns{false};
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

}  // namespace zelvador
