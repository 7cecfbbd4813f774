// What a Workspace holds; shared by the guard, the walk and the search.
#pragma once

#include "workspace/gitignore.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {

struct Workspace::State {
  std::filesystem::path root;  // canonical
  int root_fd = -1;            // O_PATH descriptor of root, for acts beneath it
  workspace::IgnoreMatcher protected_patterns{true};
  workspace::IgnoreMatcher ignored_patterns{false};
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();
};

}  // namespace zelvador
