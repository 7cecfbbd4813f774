// The watch of a sandbox counts what a script holds in the kernel, not only
// in its processes: the entries of each file system it may write, its
// sockets wherever they are held, what its TCP and UDP queues hold, the
// page tables and mappings of its processes and their pipes; where a memory
// cgroup can be made, the kernel's own count of all it holds. Each
// stop names the limit it met. The system's Python runs the scripts, with
// limits small enough that passing them costs the machine nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process/process.hpp"
#include "support/kernel_pile.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";

struct Ran {
  std::optional<std::string> stopped;  // the limit the watch named
  std::optional<int> code;             // the exit code, when it ended by itself
  std::string error;                   // why it could not run
};

// `script` run in its job folder under a watch with `limits`; a script not
// stopped within a minute is ended.
Ran watched(const std::string& script, const process::SandboxLimits& limits) {
  test::TempDir dir;
  process::Sandbox box;
  box.writable = dir.path() / "job";
  fs::create_directories(box.writable);
  box.inputs = {{"script.py", dir.write("script.py", script)}};
  box.limits = limits;
  process::Command command;
  command.program = kPython;
  command.args = {(box.writable / "script.py").string()};
  command.out = command.err = process::Stdio::Null;
  auto boxed = process::sandboxed(command, box);
  if (!boxed) return {.error = boxed.error()};
  auto child = process::Child::spawn(boxed->command);
  boxed->fds.close_child_ends();
  if (!child) return {.error = child.error()};
  auto folder = boxed->fds.open_folder();
  if (!folder) return {.error = folder.error()};
  Ran ran;
  process::Child::Exit exit;
  {
    process::SandboxWatch watch(child->pid(), folder->fd(), limits, boxed->fds.cgroup());
    const auto waited = child->wait(exit, nullptr, std::chrono::seconds(60));
    ran.stopped = watch.stop();
    if (waited != process::Child::Wait::Exited) ran.error = "it ran for a minute";
  }
  child->kill_group();
  (void)child->wait(exit, nullptr, std::chrono::seconds(10));
  (void)boxed->fds.wait_gone(std::chrono::seconds(10));
  if (!ran.stopped) ran.code = exit.code;
  return ran;
}

// Each script makes its heap of entries or sockets, then waits to be stopped.
constexpr const char* kHold = R"py(import ctypes, mmap, os, socket, time
)py";
constexpr const char* kWait = "time.sleep(30)\n";

TEST(SandboxWatch, AScriptPastAnEntryOrSocketCapIsStoppedAtThatCap) {
  if (!fs::exists(kPython)) GTEST_SKIP() << "no Python at " << kPython;
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  const process::SandboxLimits caps{.folder = 64ull << 20, .entries = 500, .sockets = 16};
  const struct {
    const char* name;
    std::string script;
    process::SandboxLimits limits;
    const char* stopped;
  } cases[] = {
      {"files in /tmp", "for i in range(5000):\n    open('/tmp/f%d' % i, 'w').close()\n", caps,
       "the limit of 500 entries in /tmp"},
      {"files in /dev/shm", "for i in range(5000):\n    open('/dev/shm/f%d' % i, 'w').close()\n", caps,
       "the limit of 500 entries in /dev/shm"},
      // One file under many names: each name holds the kernel's memory too.
      {"links in /tmp", "open('/tmp/a', 'w').close()\nfor i in range(5000):\n    os.link('/tmp/a', '/tmp/l%d' % i)\n",
       caps, "the limit of 500 entries in /tmp"},
      {"folders in the job folder", "for i in range(5000):\n    os.mkdir('d%d' % i)\n", caps,
       "the limit of 500 entries in its folder"},
      {"socket pairs", "held = [socket.socketpair() for _ in range(12)]\n", caps, "the limit of 16 sockets"},
      // A mapping only read shows the zero page, which no count of pages
      // takes in; each 2 MB of it read costs a page of page table.
      {"page tables of three processes",
       "libc = ctypes.CDLL(None)\nlibc.mmap.restype = ctypes.c_void_p\n"
       "libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, "
       "ctypes.c_long]\n"
       "size = 64 << 30\n"
       "at = libc.mmap(None, size, mmap.PROT_READ, mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | 0x4000, -1, 0)\n"
       "assert at not in (None, ctypes.c_void_p(-1).value)\n"
       "libc.madvise(ctypes.c_void_p(at), ctypes.c_size_t(size), 15)\n"
       "for _ in range(2):\n    if os.fork() == 0:\n        break\n"
       "for p in range(at, at + size, 2 << 20):\n    ctypes.c_char.from_address(p).value\n",
       {.memory = 128ull << 20}, "the memory limit of 128 MB"},
      // Each mapping holds kernel memory (a file's holds the file open), and
      // one whose access differs from its neighbour's is a mapping apart.
      {"mappings of three processes",
       "libc = ctypes.CDLL(None)\nlibc.mmap.restype = ctypes.c_void_p\n"
       "libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, "
       "ctypes.c_long]\n"
       "for _ in range(2):\n    if os.fork() == 0:\n        break\n"
       "for i in range(10000):\n"
       "    libc.mmap(None, 4096, 1 + 2 * (i % 2), mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS, -1, 0)\n",
       {.mappings = 20000}, "the limit of 20,000 memory mappings"},
      // Each holds its buffers, drawn from its user's pipe pages.
      {"pipes", "held = [os.pipe() for _ in range(80)]\n", {.pipes = 64}, "the limit of 64 pipes"},
  };
  std::vector<Ran> runs(std::size(cases));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    threads.emplace_back([&, i] { runs[i] = watched(kHold + cases[i].script + kWait, cases[i].limits); });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(runs[i].error, "") << cases[i].name;
    EXPECT_EQ(runs[i].stopped.value_or("(not stopped)"), cases[i].stopped) << cases[i].name;
  }
}

// What a build does of each, well below the caps, runs to its end.
TEST(SandboxWatch, AScriptWithinItsCapsRunsToItsEnd) {
  if (!fs::exists(kPython)) GTEST_SKIP() << "no Python at " << kPython;
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  const std::string script = std::string(kHold) + R"py(
for folder in ('/tmp', '/dev/shm', '.'):
    for i in range(400):
        open(os.path.join(folder, 'f%d' % i), 'w').close()
held = [socket.socketpair() for _ in range(6)]
a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
for _ in range(3):
    b.send(b'x' * 60000)
pipes = [os.pipe() for _ in range(20)]
maps = [mmap.mmap(-1, 4096, prot=mmap.PROT_READ if i % 2 else mmap.PROT_READ | mmap.PROT_WRITE) for i in range(2000)]
time.sleep(0.5)
)py";
  const auto ran = watched(script, {.memory = 128ull << 20, .folder = 64ull << 20, .entries = 500, .sockets = 16,
                                    .mappings = 20000, .pipes = 64});
  EXPECT_EQ(ran.error, "");
  EXPECT_EQ(ran.stopped.value_or("(not stopped)"), "(not stopped)");
  EXPECT_EQ(ran.code, 0);
}

// Where a memory cgroup can be made (run by root), the kernel charges a
// sandbox what no count of ours sees, and the sandbox may make what it
// charges. Sixty-three processes that fill Unix socket pairs with their
// buffers raised, and pile up epoll watches, inotify instances, pipes as
// large as a pipe may be and locks through mappings, are stopped at the
// cgroup's limit, which the stop names as the memory limit; so are epoll
// watches alone.
TEST(SandboxWatch, KernelMemoryOfSixtyThreeProcessesIsStoppedAtTheCgroupsLimit) {
  if (!fs::exists(kPython)) GTEST_SKIP() << "no Python at " << kPython;
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  if (!process::build_cgroup_parent(util::read_file("/proc/self/cgroup").value_or(""),
                                    util::read_file("/proc/self/mountinfo").value_or("")))
    GTEST_SKIP() << "no memory cgroup can be made here";
  const test::KernelPile all{.hold = 30};
  // Each target pipe under more numbers, so that the watches, not the
  // pipes, meet their limit first.
  const test::KernelPile watches{
      .processes = 16, .pairs = 0, .epolls = 64, .inotify = 0, .pipers = 0, .mappings = 0, .hold = 30};
  for (const auto& [what, pile] : {std::pair{"all of it", all}, std::pair{"epoll watches", watches}}) {
    const auto ran = watched(test::kernel_pile_script(pile), {.memory = 256ull << 20,
                                                               .processes = 64,
                                                               .sockets = 64,
                                                               .descriptors = 256,
                                                               .mappings = 1u << 18,
                                                               .pipes = 256});
    EXPECT_EQ(ran.error, "") << what;
    EXPECT_EQ(ran.stopped.value_or("(not stopped)"), "the memory limit of 256 MB") << what;
  }
}

}  // namespace
}  // namespace zelvador
