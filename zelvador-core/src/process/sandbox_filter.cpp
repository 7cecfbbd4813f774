// The system calls a sandboxed program may make: those Blender's builds were
// seen to make (strace -f of model builds with materials, modifiers,
// surfaces, variants and a base model, their rendered views, exports to
// glTF, FBX, OBJ and STL, scripts with numpy, threads, a process pool and a
// Cycles render, failing and over-budget builds, animation previews), and
// of the calls that take a command or a setting, only those the builds
// gave. Every other call answers EPERM: whatever a script could hold that
// no count of ours or of its cgroup sees, or that its user's other
// programs or the machine share (queued signals and POSIX timers, message
// queues, AIO contexts, keys, namespaces, memory files, System V objects,
// epoll and inotify instances, sockets passed in messages, FIFOs), is
// reached through calls no build makes. A few newer calls answer ENOSYS,
// as a kernel without them would, so that the C library falls back to the
// older call it then makes.
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>

#include "process/sandbox_parts.hpp"

namespace zelvador::process::sandbox_parts {

namespace {

// What an allowed call may be asked; the kernel reads the low half of the
// arguments compared.
enum class Only : std::uint8_t {
  any,
  no_namespace,     // clone, without a flag that makes a namespace
  thread_names,     // prctl: a thread's name, or a look at the capabilities it may never have
  seen_commands,    // ioctl: the commands of kCommands
  batch,            // sched_setscheduler: the batch policy Mesa gives its cache's thread, never a real-time one
  lowest_priority,  // setpriority: the lowest priority, which Mesa gives it too, never a higher one
  local_family,     // socket, socketpair: the families of kFamilies
};

struct Allowed {
  int call;
  Only only = Only::any;
};

constexpr Allowed kAllowed[] = {
    // Files and folders.
    {SCMP_SYS(read)},
    {SCMP_SYS(pread64)},
    {SCMP_SYS(write)},
    {SCMP_SYS(open)},
    {SCMP_SYS(openat)},
    {SCMP_SYS(close)},
    {SCMP_SYS(close_range)},
    {SCMP_SYS(lseek)},
    {SCMP_SYS(newfstatat)},
    {SCMP_SYS(statfs)},
    {SCMP_SYS(access)},
    {SCMP_SYS(faccessat)},
    {SCMP_SYS(getdents64)},
    {SCMP_SYS(getcwd)},
    {SCMP_SYS(readlink)},
    {SCMP_SYS(mkdir)},
    {SCMP_SYS(rmdir)},
    {SCMP_SYS(rename)},
    {SCMP_SYS(link)},
    {SCMP_SYS(symlink)},
    {SCMP_SYS(unlink)},
    {SCMP_SYS(unlinkat)},
    {SCMP_SYS(chmod)},
    {SCMP_SYS(umask)},
    {SCMP_SYS(utimensat)},
    {SCMP_SYS(ftruncate)},
    {SCMP_SYS(fadvise64)},
    {SCMP_SYS(listxattr)},
    {SCMP_SYS(sendfile)},
    {SCMP_SYS(dup2)},
    {SCMP_SYS(pipe2)},
    {SCMP_SYS(ioctl), Only::seen_commands},
    {SCMP_SYS(fcntl)},  // with the refusals below
    {SCMP_SYS(flock)},  // with the refusals below
    // Memory.
    {SCMP_SYS(brk)},
    {SCMP_SYS(mmap)},
    {SCMP_SYS(munmap)},
    {SCMP_SYS(mprotect)},
    {SCMP_SYS(madvise)},
    {SCMP_SYS(mlock)},
    {SCMP_SYS(get_mempolicy)},
    {SCMP_SYS(set_mempolicy)},
    // Processes and threads, inside the sandbox's own process namespace.
    {SCMP_SYS(clone), Only::no_namespace},
    {SCMP_SYS(vfork)},
    {SCMP_SYS(execve)},
    {SCMP_SYS(exit)},
    {SCMP_SYS(exit_group)},
    {SCMP_SYS(wait4)},
    {SCMP_SYS(kill)},
    {SCMP_SYS(tgkill)},  // raise() and abort(), the C library's own
    {SCMP_SYS(getpid)},
    {SCMP_SYS(getppid)},
    {SCMP_SYS(gettid)},
    {SCMP_SYS(set_tid_address)},
    {SCMP_SYS(set_robust_list)},
    {SCMP_SYS(rseq)},
    {SCMP_SYS(futex)},
    {SCMP_SYS(arch_prctl)},
    {SCMP_SYS(prctl), Only::thread_names},
    {SCMP_SYS(prlimit64)},
    {SCMP_SYS(getrusage)},
    {SCMP_SYS(sched_yield)},
    {SCMP_SYS(sched_getaffinity)},
    {SCMP_SYS(sched_setaffinity)},
    {SCMP_SYS(sched_setscheduler), Only::batch},
    {SCMP_SYS(setpriority), Only::lowest_priority},
    // Signals and time.
    {SCMP_SYS(rt_sigaction)},
    {SCMP_SYS(rt_sigprocmask)},
    {SCMP_SYS(rt_sigreturn)},
    {SCMP_SYS(restart_syscall)},  // the kernel's own, for a sleep resumed
    {SCMP_SYS(setitimer)},
    {SCMP_SYS(clock_gettime)},
    {SCMP_SYS(clock_nanosleep)},
    {SCMP_SYS(poll)},
    {SCMP_SYS(pselect6)},
    // Who and where it runs.
    {SCMP_SYS(getuid)},
    {SCMP_SYS(geteuid)},
    {SCMP_SYS(getgid)},
    {SCMP_SYS(getegid)},
    {SCMP_SYS(uname)},
    {SCMP_SYS(sysinfo)},
    {SCMP_SYS(getrandom)},
    // Sockets, in the sandbox's own network namespace.
    {SCMP_SYS(socket), Only::local_family},
    {SCMP_SYS(socketpair), Only::local_family},
    {SCMP_SYS(connect)},
    {SCMP_SYS(getsockname)},
    {SCMP_SYS(setsockopt)},  // with the refusals below
    {SCMP_SYS(sendto)},
    {SCMP_SYS(recvfrom)},
};

// The ioctl commands builds make: whether a file is a terminal (Python asks
// it of each file it opens), a terminal's size, and close-on-exec set.
// Every other command answers ENOTTY, as a file that knows no such command
// does: programs that probe take that answer as a no and go another way
// (Python's FIONCLEX falls back to fcntl), where EPERM is a failure.
constexpr std::uint32_t kCommands[] = {TCGETS, TIOCGWINSZ, FIOCLEX};

// The socket families builds use: Unix sockets (the C library asks for its
// name service there, the sound library for its server). Any other family
// answers as a kernel built without it does, so a program that probes one
// goes on without it; so no network, netlink or raw socket is made.
constexpr std::uint32_t kFamilies[] = {AF_UNIX};

// Newer forms of allowed calls that the C library tries first and, on
// ENOSYS, makes again the older way (clone, faccessat, newfstatat, mlock):
// clone3's flags lie in memory, where no filter reads them, so threads
// start through clone.
constexpr int kFallBack[] = {SCMP_SYS(clone3), SCMP_SYS(faccessat2), SCMP_SYS(statx), SCMP_SYS(mlock2)};

// Arguments refused to calls the list allows. The kernel reads an int's
// low half alone, so only that half is compared.
struct Refused {
  int call;
  int error;
  unsigned argument;
  std::uint64_t mask;
  std::uint64_t value;
  // A second argument the refusal needs too, when `second_mask` is not 0.
  unsigned second = 0;
  std::uint64_t second_mask = 0;
  std::uint64_t second_value = 0;
};

constexpr std::uint64_t kLow = 0xffffffffu;

// fcntl's byte-range locks answer as a full lock table does: a file takes
// any number of them, and unlocking a middle splits one in two. So do
// leases, of which a file takes one for each time it is opened (kept by a
// mapping once closed). Asking about a lock makes none. A pipe keeps its
// size: a larger one draws on its user's pages, answered as a user past
// them is. flock stays, exclusive: a file then holds one at a time, however
// often it is opened, and Mesa's shader cache, which writes nothing without
// it, takes no other; a shared one is answered as a full lock table.
constexpr Refused kRefused[] = {
    {SCMP_SYS(fcntl), ENOLCK, 1, kLow, F_SETLK},
    {SCMP_SYS(fcntl), ENOLCK, 1, kLow, F_SETLKW},
    {SCMP_SYS(fcntl), ENOLCK, 1, kLow, F_OFD_SETLK},
    {SCMP_SYS(fcntl), ENOLCK, 1, kLow, F_OFD_SETLKW},
    {SCMP_SYS(fcntl), ENOLCK, 1, kLow, F_SETLEASE},
    {SCMP_SYS(fcntl), EPERM, 1, kLow, F_SETPIPE_SZ},
    {SCMP_SYS(flock), ENOLCK, 1, LOCK_SH, LOCK_SH},
};

// A socket's buffers hold memory no process maps; past their default
// sizes, only a cgroup that charges them bounds them.
constexpr int kBufferSizes[] = {SO_SNDBUF, SO_RCVBUF, SO_SNDBUFFORCE, SO_RCVBUFFORCE};

constexpr std::uint32_t kNamespaces = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID |
                                      CLONE_NEWNET | CLONE_NEWCGROUP | 0x00000080u /* CLONE_NEWTIME */;

using Filter = std::unique_ptr<void, decltype(&seccomp_release)>;

// Whether argument `arg`, masked with `mask`, is `value`.
constexpr scmp_arg_cmp masked(unsigned arg, std::uint64_t mask, std::uint64_t value) {
  return {arg, SCMP_CMP_MASKED_EQ, mask, value};
}

// A filter answering `fallback` to what no rule names, and EPERM to another
// architecture's numbers (x32's among them, which libseccomp tells apart
// from x86-64's by their high bit).
Filter new_filter(std::uint32_t fallback) {
  Filter f(seccomp_init(fallback), &seccomp_release);
  if (f && (seccomp_attr_set(f.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM)) != 0 ||
            seccomp_attr_set(f.get(), SCMP_FLTATR_CTL_OPTIMIZE, 2) != 0))
    f.reset();
  return f;
}

// Calls `block(mask, value)` for blocks of the 32-bit values whose top
// `fixed` bits are `value`'s, each the values whose bits under `mask` are
// `value`: together they hold every value there but the listed ones, in at
// most 32 blocks for each listed value.
template <class Block>
bool unlisted(std::span<const std::uint32_t> listed, std::uint32_t value, unsigned fixed, const Block& block) {
  const std::uint32_t mask = fixed == 0 ? 0u : ~0u << (32 - fixed);
  if (std::ranges::none_of(listed, [&](std::uint32_t v) { return (v & mask) == value; })) return block(mask, value);
  if (fixed == 32) return true;
  const std::uint32_t bit = 1u << (31 - fixed);
  return unlisted(listed, value, fixed + 1, block) && unlisted(listed, value | bit, fixed + 1, block);
}

bool allow(scmp_filter_ctx f, const Allowed& a) {
  const auto low_is = [&](unsigned arg, std::uint64_t value) {
    return seccomp_rule_add(f, SCMP_ACT_ALLOW, a.call, 1, masked(arg, kLow, value)) == 0;
  };
  // Argument `arg` allowed the listed values, every other answering
  // `error`: in rules of their own that no listed value meets, since
  // libseccomp promises no order between rules that overlap.
  const auto only_listed = [&](unsigned arg, std::span<const std::uint32_t> listed, int error) {
    return std::ranges::all_of(listed, [&](std::uint32_t v) { return low_is(arg, v); }) &&
           unlisted(listed, 0, 0, [&](std::uint32_t mask, std::uint32_t value) {
             return seccomp_rule_add(f, SCMP_ACT_ERRNO(error), a.call, 1, masked(arg, mask, value)) == 0;
           });
  };
  switch (a.only) {
    case Only::any:
      return seccomp_rule_add(f, SCMP_ACT_ALLOW, a.call, 0) == 0;
    case Only::no_namespace:
      return seccomp_rule_add(f, SCMP_ACT_ALLOW, a.call, 1, masked(0, kNamespaces, 0)) == 0;
    case Only::thread_names:
      return low_is(0, PR_SET_NAME) && low_is(0, PR_CAPBSET_READ);
    case Only::seen_commands:
      return only_listed(1, kCommands, ENOTTY);
    case Only::local_family:
      return only_listed(0, kFamilies, EAFNOSUPPORT);
    case Only::batch:
      return low_is(1, SCHED_BATCH);
    case Only::lowest_priority:
      return low_is(2, 19);
  }
  return false;
}

// The allowed calls; every other answers EPERM.
Filter allowed_calls() {
  auto f = new_filter(SCMP_ACT_ERRNO(EPERM));
  if (!f) return f;
  for (const auto& a : kAllowed)
    if (!allow(f.get(), a)) return Filter(nullptr, &seccomp_release);
  for (const int call : kFallBack)
    if (seccomp_rule_add(f.get(), SCMP_ACT_ERRNO(ENOSYS), call, 0) != 0) return Filter(nullptr, &seccomp_release);
  return f;
}

// The arguments refused to them; every other call passes to the list.
Filter refused_arguments(bool charged) {
  auto f = new_filter(SCMP_ACT_ALLOW);
  if (!f) return f;
  const auto refuse = [&](const Refused& r) {
    const scmp_arg_cmp first = masked(r.argument, r.mask, r.value);
    const scmp_arg_cmp second = masked(r.second, r.second_mask, r.second_value);
    return r.second_mask == 0 ? seccomp_rule_add(f.get(), SCMP_ACT_ERRNO(r.error), r.call, 1, first) == 0
                              : seccomp_rule_add(f.get(), SCMP_ACT_ERRNO(r.error), r.call, 2, first, second) == 0;
  };
  for (const auto& r : kRefused)
    if (!refuse(r)) return Filter(nullptr, &seccomp_release);
  if (!charged)
    for (const int size : kBufferSizes)
      if (!refuse({SCMP_SYS(setsockopt), EPERM, 1, kLow, SOL_SOCKET, 2, kLow, static_cast<std::uint64_t>(size)}))
        return Filter(nullptr, &seccomp_release);
  return f;
}

// `f` as a program in a memory file, read from its start; -1 on failure.
int program_fd(const Filter& f) {
  if (!f) return -1;
  const int fd = static_cast<int>(::syscall(SYS_memfd_create, "seccomp", MFD_CLOEXEC));
  if (fd < 0) return -1;
  if (seccomp_export_bpf(f.get(), fd) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::vector<int> seccomp_fds(bool charged) {
  // The list goes last: once it is loaded, nothing but the command's start
  // follows.
  std::vector<int> fds;
  const Filter programs[] = {refused_arguments(charged), allowed_calls()};
  for (const Filter& f : programs) {
    const int fd = program_fd(f);
    if (fd < 0) {
      for (const int open : fds) ::close(open);
      return {};
    }
    fds.push_back(fd);
  }
  return fds;
}

}  // namespace zelvador::process::sandbox_parts
