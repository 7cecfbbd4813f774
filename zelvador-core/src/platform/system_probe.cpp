// The Linux system probe: everything is read from /proc, with plain reads
// into a small buffer, since a full process list is read every 30 s and on
// every Studio check.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/platform.hpp"
#include "util.hpp"

namespace zelvador::platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Two calls closer together than this get the same percentage, so the tick counters have time to
// move between readings: at 100 ticks a second, one processor adds 20 ticks in 200 ms.
constexpr auto kCpuRefresh = 200ms;
constexpr auto kProcessListAge = 30s;

// The whole (small) file, or false when it cannot be read.
bool read_small(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  // Files in /proc report a size of 0, so the end is known only from a read that returns 0.
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // `out` may hold part of the file here, so callers use it only after true.
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// Reads the leading digits and stops at the first other character, so "15\n" gives 15. Text
// without a leading digit, or a number past 64 bits, gives 0.
std::uint64_t to_u64(std::string_view text) {
  std::uint64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// The next space-separated word of `rest`, consumed.
std::string_view next_word(std::string_view& rest) {
  const auto start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const auto end = rest.find(' ');
  const auto word = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return word;
}

// A meminfo value in kB, as MiB; none when absent or 0.
std::optional<std::uint64_t> meminfo_mb(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while ((at = text.find(key, at)) != std::string_view::npos) {
    // The key must start a line and be followed by a colon, so a longer name that contains it is
    // passed over.
    if ((at == 0 || text[at - 1] == '\n') && text.substr(at + key.size(), 1) == ":") {
      auto rest = text.substr(at + key.size() + 1);
      // The value comes before its unit: "  16384000 kB" gives the word "16384000", and 16384000
      // >> 10 is 16000. Anything under 1024 kB also shifts to 0 and counts as none.
      const auto mb = to_u64(next_word(rest)) >> 10;
      if (mb == 0) return std::nullopt;
      return mb;
    }
    at += key.size();
  }
  return std::nullopt;
}

// The fields of /proc/<pid>/stat a reading needs.
struct ProcStat {
  int ppid = 0;
  std::string name;
  std::uint64_t cpu_ticks = 0;  // user + system time
};

bool parse_stat(std::string_view text, ProcStat& out) {
  const auto open = text.find('(');
  // A process name may hold spaces and brackets itself, so it runs from the first '(' to the last
  // ')': "7 (a) b) S 1" gives the name "a) b" and leaves " S 1" for the fields.
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  out.name.assign(text.substr(open + 1, close - open - 1));
  auto rest = text.substr(close + 1);
  // Fields after the name, counting from 3 (the state).
  std::uint64_t utime = 0, stime = 0;
  for (int field = 3; field <= 15; ++field) {
    const auto word = next_word(rest);
    if (word.empty()) return false;
    if (field == 4) out.ppid = static_cast<int>(to_u64(word));
    if (field == 14) utime = to_u64(word);
    if (field == 15) stime = to_u64(word);
  }
  out.cpu_ticks = utime + stime;
  return true;
}

bool is_pid_name(const char* name) {
  // An empty name would pass the loop below without a single digit.
  if (!*name) return false;
  for (const char* p = name; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Matches the start without regard to case. The kernel cuts names in stat to 15 characters, so
// "RobloxStudioBeta.exe" arrives as "RobloxStudioBet", which the 12-character prefix still
// matches.
bool starts_with_studio(std::string_view name) {
  static constexpr std::string_view prefix = "robloxstudio";
  return name.size() >= prefix.size() && util::ascii_iequal(name.substr(0, prefix.size()), prefix);
}

// Both CPU percentages are differences between two readings, so one probe has to live across
// samples and the first sample has neither. Nothing here locks: calls to sample() must not
// overlap.
class ProcProbe final : public SystemProbe {
 public:
  // A pid of 0 stands for this process. sysconf returns -1 on failure; the floor of 1 keeps the
  // tick rate usable as a divisor.
  explicit ProcProbe(ProcProbeOptions o)
      : root_(o.root.string()),
        pid_(o.pid ? o.pid : static_cast<int>(::getpid())),
        clock_(o.clock ? std::move(o.clock) : [] { return Clock::now(); }),
        online_(o.online_processors),
        page_size_(static_cast<std::uint64_t>(std::max(1L, ::sysconf(_SC_PAGESIZE)))),
        ticks_per_second_(static_cast<double>(std::max(1L, ::sysconf(_SC_CLK_TCK)))) {}

  SystemSample sample(bool check_studio) override {
    SystemSample s;
    const auto now = clock_();
    read_memory(s);
    refresh_cpu(now);
    s.cpu_usage_percent = machine_cpu_;
    // Taken after refresh_cpu, which counts the processor lines, and before read_own, which
    // divides by the result.
    s.cpu_logical_count = logical_count();

    const bool first = !listed_at_;
    const bool stale = !first && now - *listed_at_ >= kProcessListAge;
    if (first || stale || check_studio) list_processes(now);
    bool gained = false;
    if (first || stale) gained = rebuild_own_set();
    if (own_.empty()) own_.insert(pid_);
    read_own(now, s, first || gained);

    // A sample that does not check repeats the last answer, which is none until the first check.
    if (check_studio) {
      studio_ = std::any_of(processes_.begin(), processes_.end(),
                            [](const auto& entry) { return starts_with_studio(entry.second.name); });
    }
    s.studio_process_present = studio_;
    return s;
  }

 private:
  struct Ticks {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
  };

  void read_memory(SystemSample& s) {
    if (!read_small(root_ + "/meminfo", buf_)) return;
    s.total_ram_mb = meminfo_mb(buf_, "MemTotal");
    s.available_ram_mb = meminfo_mb(buf_, "MemAvailable");
  }

  // The machine's CPU use from the first line of /proc/stat, against the
  // previous refresh; the processor lines are counted on the way.
  void refresh_cpu(Clock::time_point now) {
    // cpu_at_ moves only after a successful read, so a failed one is tried again on the next call.
    if (cpu_at_ && now - *cpu_at_ < kCpuRefresh) return;
    if (!read_small(root_ + "/stat", buf_)) return;
    std::string_view text = buf_;
    std::uint64_t cpus = 0;
    std::optional<Ticks> ticks;
    while (!text.empty()) {
      const auto nl = text.find('\n');
      auto line = text.substr(0, nl);
      text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
      if (!line.starts_with("cpu")) continue;
      if (line.size() > 3 && line[3] >= '0' && line[3] <= '9') {
        ++cpus;
        continue;
      }
      auto rest = line.substr(3);
      Ticks t;
      // Only the first eight columns are added: the guest times after them are already part of
      // user and nice, and would count twice.
      for (int i = 0; i < 8; ++i) {
        const auto v = to_u64(next_word(rest));
        t.total += v;
        if (i != 3 && i != 4) t.busy += v;  // idle and iowait are not busy
      }
      ticks = t;
    }
    listed_cpus_ = cpus;
    cpu_at_ = now;
    if (!ticks) return;
    // Without an earlier reading, or when the total has not grown, the last percentage stays. With
    // busy going from 100 to 150 and total from 1000 to 1200, it is 50 * 100 / 200 = 25.
    if (last_ticks_ && ticks->total > last_ticks_->total) {
      // The counters are unsigned: a busy count that fell gives 0 here instead of wrapping to a
      // huge number.
      const double busy = static_cast<double>(ticks->busy - std::min(ticks->busy, last_ticks_->busy));
      const double total = static_cast<double>(ticks->total - last_ticks_->total);
      machine_cpu_ = static_cast<float>(std::clamp(busy * 100.0 / total, 0.0, 100.0));
    }
    last_ticks_ = ticks;
  }

  std::uint64_t logical_count() const {
    const long online = online_ ? static_cast<long>(*online_) : ::sysconf(_SC_NPROCESSORS_ONLN);
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max(1L, online)), listed_cpus_);
  }

  void list_processes(Clock::time_point now) {
    processes_.clear();
    if (DIR* dir = ::opendir(root_.c_str())) {
      ProcStat st;
      while (const dirent* e = ::readdir(dir)) {
        if (!is_pid_name(e->d_name)) continue;
        // A process may end between the listing and this read; it is then left out.
        if (!read_small(root_ + "/" + e->d_name + "/stat", buf_) || !parse_stat(buf_, st)) continue;
        processes_.emplace(std::atoi(e->d_name), st);
      }
      ::closedir(dir);
    }
    listed_at_ = now;
  }

  // This process, then every process whose parent is in the set; true when
  // the set gained a process.
  bool rebuild_own_set() {
    std::set<int> set{pid_};
    // The map has no order, so a grandchild may come up before its parent. With 10 as this
    // process, 20 its child and 30 the child of 20, a pass that meets 30 first adds only 20; the
    // next adds 30, and a last one adds nothing and ends the loop.
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [pid, st] : processes_)
        if (set.contains(st.ppid) && set.insert(pid).second) grew = true;
    }
    // Has to come before own_ is replaced, since it compares the two sets.
    const bool gained = std::any_of(set.begin(), set.end(), [&](int pid) { return !own_.contains(pid); });
    own_ = std::move(set);
    return gained;
  }

  void read_own(Clock::time_point now, SystemSample& s, bool no_cpu_yet) {
    std::uint64_t bytes = 0;
    std::uint64_t ticks = 0;
    bool any = false;
    std::unordered_map<int, std::uint64_t> seen;
    ProcStat st;
    for (int pid : own_) {
      const std::string dir = root_ + "/" + std::to_string(pid);
      if (!read_small(dir + "/stat", buf_) || !parse_stat(buf_, st)) continue;
      any = true;
      seen[pid] = st.cpu_ticks;
      // A process without an earlier reading adds no ticks, as its whole lifetime would otherwise
      // land in this interval.
      if (const auto before = own_ticks_.find(pid); before != own_ticks_.end())
        ticks += st.cpu_ticks - std::min(st.cpu_ticks, before->second);
      if (read_small(dir + "/statm", buf_)) {
        std::string_view rest = buf_;
        // The first field of statm is the total size; the second, the resident pages, is the one
        // counted: 25600 pages of 4096 bytes are 100 MiB.
        next_word(rest);
        bytes += to_u64(next_word(rest)) * page_size_;
      }
    }
    if (any) s.quorvane_ram_mb = bytes >> 20;
    if (!no_cpu_yet && own_at_ && now > *own_at_) {
      const double seconds = std::chrono::duration<double>(now - *own_at_).count();
      // 100 ticks at 100 a second are 1 s of work; over 2 s that is 50 percent of one processor,
      // and with 4 processors 12.5 percent of the machine.
      const double percent = static_cast<double>(ticks) / ticks_per_second_ / seconds * 100.0;
      s.quorvane_cpu_percent =
          static_cast<float>(std::clamp(percent / static_cast<double>(s.cpu_logical_count), 0.0, 100.0));
    }
    // Replaced whole, so processes that ended drop out.
    own_ticks_ = std::move(seen);
    own_at_ = now;
  }

  std::string root_;
  int pid_;
  std::function<Clock::time_point()> clock_;
  std::optional<std::uint64_t> online_;
  std::uint64_t page_size_;
  double ticks_per_second_;
  // Scratch for every file read here. The next read overwrites it, so a view into it must be done
  // with by then.
  std::string buf_;

  std::optional<Clock::time_point> cpu_at_;
  std::optional<Ticks> last_ticks_;
  std::optional<float> machine_cpu_;
  std::uint64_t listed_cpus_ = 0;

  std::optional<Clock::time_point> listed_at_;
  std::unordered_map<int, ProcStat> processes_;
  std::set<int> own_;
  std::unordered_map<int, std::uint64_t> own_ticks_;
  std::optional<Clock::time_point> own_at_;
  std::optional<bool> studio_;
};

}  // namespace

std::unique_ptr<SystemProbe> make_system_probe(ProcProbeOptions options) {
  return std::make_unique<ProcProbe>(std::move(options));
}

}  // namespace zelvador::platform
