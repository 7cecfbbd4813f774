// The watch of a running sandbox: its processes, memory, /tmp and folder,
// checked every few tens of milliseconds against its limits.
#include <sys/statfs.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "process/sandbox.hpp"

namespace zelvador::process {

namespace fs = std::filesystem;

struct SandboxWatch::State {
  pid_t child;
  int folder;
  SandboxLimits limits;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::optional<std::string> breached;
  std::thread thread;
};

namespace {

std::string bytes_text(std::uint64_t bytes) {
  if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) return fmt::format("{} GB", bytes >> 30);
  return fmt::format("{} MB", bytes >> 20);
}

pid_t first_child(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/task/{}/children", pid, pid));
  pid_t child = 0;
  in >> child;
  return child;
}

// The command inside: bubblewrap's child (the namespace's first process)
// starts it once the sandbox is made, so its root is the sandbox's own.
pid_t inner_pid(pid_t child) {
  const pid_t init = first_child(child);
  return init > 0 ? first_child(init) : 0;
}

struct Usage {
  unsigned processes = 0;
  std::uint64_t memory = 0;
};

// The processes of the sandbox's own /proc and, when asked, their memory:
// each one's share of what it holds (forks share their pages).
Usage usage(pid_t inner, bool memory) {
  Usage u;
  const fs::path proc = fmt::format("/proc/{}/root/proc", inner);
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    ++u.processes;
    if (!memory) continue;
    std::ifstream rollup(it->path() / "smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
      if (line.starts_with("Pss:")) {
        u.memory += std::strtoull(line.c_str() + 4, nullptr, 10) * 1024;
        break;
      }
  }
  return u;
}

// The entries a sandbox's folder may hold: a build writes a handful, and
// Mesa a few hundred shaders.
constexpr std::uint64_t kMostEntries = 20000;

// Whether a sandbox's file system is full, give or take a page (it refuses
// the rest itself), or holds more than `most_entries` files and folders.
bool full(const struct statfs& st, std::uint64_t bytes, std::uint64_t most_entries) {
  const auto used = static_cast<std::uint64_t>(st.f_blocks - st.f_bfree) * static_cast<std::uint64_t>(st.f_bsize);
  return used + 65536 >= bytes || static_cast<std::uint64_t>(st.f_files - st.f_ffree) > most_entries;
}

std::optional<std::string> check(SandboxWatch::State& s, int round) {
  const SandboxLimits& l = s.limits;
  const pid_t inner = inner_pid(s.child);
  if (inner > 0) {
    // Memory is the costlier count, and a process cap passed is seen first.
    const bool memory = l.memory > 0 && round % 8 == 0;
    if (l.processes > 0 || memory) {
      const Usage u = usage(inner, memory);
      if (l.processes > 0 && u.processes > l.processes)
        return fmt::format("the limit of {} processes", l.processes);
      if (memory && u.memory > l.memory) return "the memory limit of " + bytes_text(l.memory);
    }
    if (l.tmp > 0) {
      struct statfs st {};
      const std::string tmp = fmt::format("/proc/{}/root/tmp", inner);
      if (::statfs(tmp.c_str(), &st) == 0 && full(st, l.tmp, ~0ull))
        return "the limit of " + bytes_text(l.tmp) + " in /tmp";
    }
  }
  // Counted by its file system, whatever wrote it and whether or not a name
  // still leads to it.
  if (l.folder > 0) {
    struct statfs st {};
    if (::fstatfs(s.folder, &st) != 0 || full(st, l.folder, kMostEntries))
      return "the limit of " + bytes_text(l.folder) + " in its folder";
  }
  return std::nullopt;
}

}  // namespace

SandboxWatch::SandboxWatch(pid_t child, int folder, SandboxLimits limits) : state_(std::make_unique<State>()) {
  state_->child = child;
  state_->folder = folder;
  state_->limits = limits;
  state_->thread = std::thread([s = state_.get()] {
    std::unique_lock lock(s->mutex);
    for (int round = 0; !s->stopping; ++round) {
      lock.unlock();
      auto over = check(*s, round);
      lock.lock();
      if (over && !s->stopping) {
        s->breached = std::move(over);
        kill_process_group(s->child);
        return;
      }
      s->wake.wait_for(lock, std::chrono::milliseconds(25), [&] { return s->stopping; });
    }
  });
}

SandboxWatch::~SandboxWatch() { (void)stop(); }

std::optional<std::string> SandboxWatch::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (state_->thread.joinable()) state_->thread.join();
  std::lock_guard lock(state_->mutex);
  return state_->breached;
}

}  // namespace zelvador::process
