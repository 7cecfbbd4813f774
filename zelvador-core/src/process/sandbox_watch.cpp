// The watch of a running sandbox: its processes, memory, mappings, pipes,
// sockets, /tmp, /dev/shm and folder, checked every few tens of
// milliseconds against its limits, and its memory cgroup's limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "process/sandbox.hpp"
#include "process/sandbox_parts.hpp"
#include "util.hpp"

namespace zelvador::process {

namespace fs = std::filesystem;

struct SandboxWatch::State {
  pid_t child;
  int folder;
  int cgroup;
  SandboxLimits limits;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::optional<std::string> breached;
  std::thread thread;
  // What the last full count found that is read only every few rounds: the
  // processes' shares of their pages and the sockets' queues.
  std::uint64_t pages = 0;
  std::uint64_t queued = 0;
};

namespace {

std::string bytes_text(std::uint64_t bytes) {
  if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) return fmt::format("{} GB", bytes >> 30);
  return fmt::format("{} MB", bytes >> 20);
}

// A /proc file's text, empty once its process is gone: a file stream would
// throw from the read that fails when the process ends meanwhile.
std::string proc_text(const fs::path& file) { return util::read_file(file).value_or(""); }

pid_t first_child(pid_t pid) {
  std::istringstream in(proc_text(fmt::format("/proc/{}/task/{}/children", pid, pid)));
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

// A count as the texts write it: "20,000".
std::string count_text(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

struct Usage {
  unsigned processes = 0;
  std::uint64_t pages = 0;        // each one's share of the pages it holds (forks share theirs)
  std::uint64_t page_tables = 0;  // what the kernel holds to map them
  std::uint64_t mappings = 0;
  std::set<std::pair<dev_t, ino_t>> pipes;
};

// What a full count looks at besides the processes, each up to a cap past
// which it counts no further (zero: not at all), so that a count costs no
// more than the cap however much the sandbox holds.
struct Counted {
  bool tables = false;
  bool pages = false;
  std::uint64_t mappings = 0;
  std::uint64_t pipes = 0;
};

// The lines of a process's mappings, added to `count` until it passes `cap`.
// Each mapping holds kernel memory, and a file's holds the file open
// (with its lock) once no descriptor does.
void count_mappings(const fs::path& maps, std::uint64_t cap, std::uint64_t& count) {
  const int fd = ::open(maps.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[1 << 16];
  for (ssize_t n; count <= cap && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    count += static_cast<std::uint64_t>(std::count(buffer, buffer + n, '\n'));
  ::close(fd);
}

// The pipes and FIFOs a process holds open, added to `pipes` until they
// pass `cap`: each holds its buffers, drawn from its user's pipe pages.
void count_pipes(const fs::path& fds, std::uint64_t cap, std::set<std::pair<dev_t, ino_t>>& pipes) {
  std::error_code ec;
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end && pipes.size() <= cap; it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) pipes.emplace(st.st_dev, st.st_ino);
  }
}

// The "Name:  123 kB" line of a /proc file, in bytes; none when it is not there.
std::optional<std::uint64_t> kb_line(const std::string& text, std::string_view name) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (std::string_view(text).substr(at, end - at).starts_with(name))
      return std::strtoull(text.c_str() + at + name.size(), nullptr, 10) * 1024;
    at = end + 1;
  }
  return std::nullopt;
}

// The processes of the sandbox's own /proc and what `what` asks of them:
// the page tables of each, their pages, their mappings and pipes. Page
// tables are no process's pages: a mapping that is only read shows the zero
// page, which no count of pages takes in, yet each 2 MB of it read costs the
// kernel a page of its table. They grow fast and are cheap to read, so they
// are read each round.
Usage usage(pid_t inner, const Counted& what) {
  Usage u;
  const fs::path proc = fmt::format("/proc/{}/root/proc", inner);
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    ++u.processes;
    if (what.tables) u.page_tables += kb_line(proc_text(it->path() / "status"), "VmPTE:").value_or(0);
    if (what.pages) u.pages += kb_line(proc_text(it->path() / "smaps_rollup"), "Pss:").value_or(0);
    if (what.mappings > 0) count_mappings(it->path() / "maps", what.mappings, u.mappings);
    if (what.pipes > 0) count_pipes(it->path() / "fd", what.pipes, u.pipes);
  }
  return u;
}

// The sockets of the sandbox's own network namespace, wherever they are
// held: no process need keep one open, as one passed into another socket
// and closed lives on in its queue. None when the count cannot be read.
std::optional<std::uint64_t> sockets(pid_t inner) {
  std::istringstream in(proc_text(fmt::format("/proc/{}/net/sockstat", inner)));
  constexpr std::string_view kUsed = "sockets: used ";
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(kUsed)) return std::strtoull(line.c_str() + kUsed.size(), nullptr, 10);
  return std::nullopt;
}

// What the sandbox's TCP and UDP sockets hold in their queues, none of it in
// any process's memory: the kernel lists each socket's "sent:received"
// bytes in hexadecimal, in the fifth column.
std::uint64_t socket_bytes(pid_t inner) {
  std::uint64_t bytes = 0;
  for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
    std::istringstream in(proc_text(fmt::format("/proc/{}/net/{}", inner, table)));
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream columns(line);
      std::string slot, local, remote, state, queues;
      if (!(columns >> slot >> local >> remote >> state >> queues)) continue;
      char* rest = nullptr;
      bytes += std::strtoull(queues.c_str(), &rest, 16);
      if (*rest == ':') bytes += std::strtoull(rest + 1, nullptr, 16);
    }
  }
  return bytes;
}

// The limit a sandbox's file system passed: `bytes` give or take a page
// (the file system refuses the rest itself), or more than `entries` files,
// folders and links, each of which holds kernel memory however small it is.
// `where` ends the sentence ("in /tmp"); a zero limit is no limit.
std::optional<std::string> passed(const struct statfs& st, std::uint64_t bytes, std::uint64_t entries,
                                  std::string_view where) {
  const auto used = static_cast<std::uint64_t>(st.f_blocks - st.f_bfree) * static_cast<std::uint64_t>(st.f_bsize);
  if (bytes > 0 && used + 65536 >= bytes) return fmt::format("the limit of {} {}", bytes_text(bytes), where);
  if (entries > 0 && static_cast<std::uint64_t>(st.f_files - st.f_ffree) > entries)
    return fmt::format("the limit of {} entries {}", count_text(entries), where);
  return std::nullopt;
}

std::string memory_text(const SandboxLimits& l) { return "the memory limit of " + bytes_text(l.memory); }

std::optional<std::string> check(SandboxWatch::State& s, int round) {
  const SandboxLimits& l = s.limits;
  // The kernel's own count, of all it charges.
  if (l.memory > 0 && sandbox_parts::BuildCgroup::limit_met(s.cgroup)) return memory_text(l);
  const pid_t inner = inner_pid(s.child);
  if (inner > 0) {
    // The pages, mappings and pipes are the costlier counts, and a process
    // cap passed is seen first. A cgroup charges each mapping with the file
    // it holds: mappings are counted where there is none.
    const bool full = round % 8 == 0;
    const Counted what{.tables = l.memory > 0,
                       .pages = l.memory > 0 && full,
                       .mappings = full && s.cgroup < 0 ? l.mappings : 0u,
                       .pipes = full ? l.pipes : 0u};
    if (l.processes > 0 || l.memory > 0 || what.mappings > 0 || what.pipes > 0) {
      const Usage u = usage(inner, what);
      if (l.processes > 0 && u.processes > l.processes)
        return fmt::format("the limit of {} processes", l.processes);
      if (what.pages) {
        s.pages = u.pages;
        s.queued = socket_bytes(inner);
      }
      if (l.memory > 0 && s.pages + u.page_tables + s.queued > l.memory) return memory_text(l);
      if (what.mappings > 0 && u.mappings > what.mappings)
        return fmt::format("the limit of {} memory mappings", count_text(l.mappings));
      if (what.pipes > 0 && u.pipes.size() > what.pipes) return fmt::format("the limit of {} pipes", l.pipes);
    }
    if (l.sockets > 0)
      if (const auto held = sockets(inner); held && *held > l.sockets)
        return fmt::format("the limit of {} sockets", count_text(l.sockets));
    // Its own /tmp and /dev/shm, whose file system refuses more than its
    // size itself and may stop no build for it.
    const struct {
      const char* path;
      std::uint64_t bytes;
    } own[] = {{"/tmp", l.tmp}, {"/dev/shm", 0}};
    for (const auto& [path, bytes] : own) {
      if (bytes == 0 && l.entries == 0) continue;
      struct statfs st {};
      const std::string inside = fmt::format("/proc/{}/root{}", inner, path);
      if (::statfs(inside.c_str(), &st) != 0) continue;
      if (auto over = passed(st, bytes, l.entries, fmt::format("in {}", path))) return over;
    }
  }
  // Counted by its file system, whatever wrote it and whether or not a name
  // still leads to it.
  if (l.folder > 0 || l.entries > 0) {
    struct statfs st {};
    if (::fstatfs(s.folder, &st) != 0)
      return l.folder > 0 ? "the limit of " + bytes_text(l.folder) + " in its folder"
                          : fmt::format("the limit of {} entries in its folder", count_text(l.entries));
    if (auto over = passed(st, l.folder, l.entries, "in its folder")) return over;
  }
  return std::nullopt;
}

}  // namespace

SandboxWatch::SandboxWatch(pid_t child, int folder, SandboxLimits limits, int cgroup)
    : state_(std::make_unique<State>()) {
  state_->child = child;
  state_->folder = folder;
  state_->cgroup = cgroup;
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
  // The kernel may have ended the sandbox for its limit between two checks.
  if (!state_->breached && state_->limits.memory > 0 && sandbox_parts::BuildCgroup::limit_met(state_->cgroup))
    state_->breached = memory_text(state_->limits);
  return state_->breached;
}

}  // namespace zelvador::process
