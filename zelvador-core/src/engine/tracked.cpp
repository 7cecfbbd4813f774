// Which of the files an agent window's opening writes git tracks in the
// project, asked of git itself.
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <set>

#include "engine/engine.hpp"
#include "process/process.hpp"
#include "workspace/beneath.hpp"

namespace zelvador::engine::engine_guide {

namespace fs = std::filesystem;

namespace {

constexpr auto kGitLimit = std::chrono::seconds(10);

process::Command ls_files(const HeldRoot& root, const std::vector<GuideFileChange>& changes) {
  process::Command c;
  c.program = "git";
  // Started directly, the folder and every name one argument each; the
  // names are literal, and a project's own settings cannot make this read
  // run a monitor program of theirs.
  // Started in the folder held (the child enters it by its descriptor
  // before git runs), not sent there by a path with -C.
  c.cwd_fd = root.fd();
  c.args = {"--literal-pathspecs", "-c", "core.fsmonitor=false", "ls-files", "-z", "--"};
  for (const auto& change : changes) c.args.push_back(change.path);
  c.set_env = {{"LC_ALL", "C"}, {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}};
  // Quorvane's own surroundings must not point git at another repository.
  c.remove_env = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_NAMESPACE",
                  "GIT_OBJECT_DIRECTORY", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"};
  return c;
}

}  // namespace

void mark_tracked(const HeldRoot& root, std::vector<GuideFileChange>& changes) {
  if (changes.empty()) return;
  auto run = process::run_capture(ls_files(root, changes), kGitLimit);
  if (run && run->code == 0) {
    std::set<std::string, std::less<>> listed;
    for (std::size_t at = 0; at < run->out.size();) {
      std::size_t end = run->out.find('\0', at);
      if (end == std::string::npos) end = run->out.size();
      listed.emplace(run->out.substr(at, end - at));
      at = end + 1;
    }
    for (auto& change : changes) change.tracked = listed.contains(change.path);
    return;
  }
  if (run && run->code && run->err.find("not a git repository") != std::string::npos) {
    for (auto& change : changes) change.tracked = false;
    return;
  }
  // Git could not say: a file that is there may be the user's tracked one.
  for (auto& change : changes) {
    auto there = workspace::open_beneath(root.fd(), change.path, O_PATH);
    change.tracked = there || there.error() != ENOENT;
  }
}

}  // namespace zelvador::engine::engine_guide
