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

process::Command ls_files(const HeldRoot& root, const std::vector<std::string>& paths) {
  process::Command c;
  c.program = "git";
  // Started directly, the folder and every name one argument each; the
  // names are literal, and a project's own settings cannot make this read
  // run a monitor program of theirs.
  // Started in the folder held (the child enters it by its descriptor
  // before git runs), not sent there by a path with -C.
  c.cwd_fd = root.fd();
  c.args = {"--literal-pathspecs", "-c", "core.fsmonitor=false", "ls-files", "-z", "--"};
  c.args.insert(c.args.end(), paths.begin(), paths.end());
  c.set_env = {{"LC_ALL", "C"}, {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}};
  // Quorvane's own surroundings must not point git at another repository.
  c.remove_env = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_NAMESPACE",
                  "GIT_OBJECT_DIRECTORY", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"};
  return c;
}

using Listed = std::set<std::string, std::less<>>;

// What git tracks of the paths asked: none in a folder that is no git
// repository; nothing when git cannot say (not installed, refused, too slow).
std::optional<Listed> git_listed(const process::Command& c) {
  auto run = process::run_capture(c, kGitLimit);
  if (run && run->code == 0) {
    Listed listed;
    for (std::size_t at = 0; at < run->out.size();) {
      std::size_t end = run->out.find('\0', at);
      if (end == std::string::npos) end = run->out.size();
      listed.emplace(run->out.substr(at, end - at));
      at = end + 1;
    }
    return listed;
  }
  if (run && run->code && run->err.find("not a git repository") != std::string::npos) return Listed{};
  return std::nullopt;
}

}  // namespace

void mark_tracked(const HeldRoot& root, std::vector<GuideFileChange>& changes) {
  if (changes.empty()) return;
  std::vector<std::string> paths;
  for (const auto& change : changes) paths.push_back(change.path);
  if (const auto listed = git_listed(ls_files(root, paths))) {
    for (auto& change : changes) change.tracked = listed->contains(change.path);
    return;
  }
  // Git could not say: a file that is there may be the user's tracked one.
  for (auto& change : changes) {
    auto there = workspace::open_beneath(root.fd(), change.path, O_PATH);
    change.tracked = there || there.error() != ENOENT;
  }
}

bool tracked_by_git(const HeldRoot& root, std::string_view rel) {
  const auto listed = git_listed(ls_files(root, {std::string(rel)}));
  return !listed || listed->contains(rel);
}

}  // namespace zelvador::engine::engine_guide
