// The system calls a sandboxed program may make: those that work on its own
// files, descriptors, memory, ids and time, measured on what scripts run
// (strace -f of model builds with materials, modifiers, surfaces, variants,
// a base model, renders and exports; of the Python standard library as
// add-on code uses it: SQLite, file and socket calls, asyncio, subprocess
// and multiprocessing; and of every bundled add-on enabled), and of the
// calls that take a command or a setting, only the harmless ones. Every
// other call answers EPERM: what reaches something the user's other
// programs or the machine share that no count of ours, limit or cgroup
// bounds (AIO contexts, keys, namespaces, mounts, modules, BPF, performance
// counters, file locks, sockets passed in messages) is reached through
// calls or arguments left off, and so are memory files, System V objects,
// message queues and FIFOs, which no script was seen to need. What the
// kernel also counts for each user (epoll and inotify watches, pipe pages)
// and a memory cgroup charges is allowed only where the sandbox has a
// cgroup of its own and runs as a user of its own. A few newer calls answer
// ENOSYS, as a kernel without them would, so that the C library falls back
// to the older call it then makes.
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
#include <optional>
#include <span>

#include "process/sandbox_parts.hpp"

namespace zelvador::process::sandbox_parts {

namespace {

// What an allowed call may be asked; the kernel reads the low half of the
// arguments compared.
enum class Only : std::uint8_t {
  any,
  no_namespace,    // clone, without a flag that makes a namespace
  thread_names,    // prctl: a thread's name, or a look at the capabilities it may never have
  seen_commands,   // ioctl: the commands of kCommands
  batch,           // sched_setscheduler: the batch policy Mesa gives its cache's thread, never a real-time one
  lower_priority,  // setpriority: a niceness of 0 to 19, never a higher priority than a program starts with
  local_family,    // socket, socketpair: the families of kFamilies
};

// Where an allowed call is allowed.
enum class When : std::uint8_t {
  always,
  charged,   // the sandbox has a memory cgroup of its own
  own_user,  // that, and it runs as a user of its own
};

struct Allowed {
  int call;
  Only only = Only::any;
  When when = When::always;
};

constexpr Allowed kAllowed[] = {
    // Files and folders, of its own view of the system.
    {SCMP_SYS(read)},
    {SCMP_SYS(pread64)},
    {SCMP_SYS(readv)},
    {SCMP_SYS(preadv)},
    {SCMP_SYS(preadv2)},
    {SCMP_SYS(write)},
    {SCMP_SYS(pwrite64)},
    {SCMP_SYS(writev)},
    {SCMP_SYS(pwritev)},
    {SCMP_SYS(pwritev2)},
    {SCMP_SYS(open)},
    {SCMP_SYS(openat)},
    {SCMP_SYS(close)},
    {SCMP_SYS(close_range)},
    {SCMP_SYS(lseek)},
    {SCMP_SYS(fstat)},
    {SCMP_SYS(newfstatat)},
    {SCMP_SYS(statfs)},
    {SCMP_SYS(fstatfs)},
    {SCMP_SYS(access)},
    {SCMP_SYS(faccessat)},
    {SCMP_SYS(getdents64)},
    {SCMP_SYS(getcwd)},
    {SCMP_SYS(chdir)},
    {SCMP_SYS(fchdir)},
    {SCMP_SYS(readlink)},
    {SCMP_SYS(readlinkat)},
    {SCMP_SYS(mkdir)},
    {SCMP_SYS(mkdirat)},
    {SCMP_SYS(rmdir)},
    {SCMP_SYS(rename)},
    {SCMP_SYS(renameat)},
    {SCMP_SYS(renameat2)},
    {SCMP_SYS(link)},
    {SCMP_SYS(linkat)},
    {SCMP_SYS(symlink)},
    {SCMP_SYS(symlinkat)},
    {SCMP_SYS(unlink)},
    {SCMP_SYS(unlinkat)},
    {SCMP_SYS(chmod)},
    {SCMP_SYS(fchmod)},
    {SCMP_SYS(fchmodat)},
    // To its own ids alone: it has no power to give a file away.
    {SCMP_SYS(chown)},
    {SCMP_SYS(fchown)},
    {SCMP_SYS(fchownat)},
    {SCMP_SYS(lchown)},
    {SCMP_SYS(umask)},
    {SCMP_SYS(utimensat)},
    {SCMP_SYS(truncate)},
    {SCMP_SYS(ftruncate)},
    {SCMP_SYS(fallocate)},  // within its file systems' sizes
    {SCMP_SYS(fadvise64)},
    {SCMP_SYS(fsync)},
    {SCMP_SYS(fdatasync)},
    {SCMP_SYS(listxattr)},
    {SCMP_SYS(llistxattr)},
    {SCMP_SYS(flistxattr)},
    {SCMP_SYS(getxattr)},
    {SCMP_SYS(lgetxattr)},
    {SCMP_SYS(fgetxattr)},
    {SCMP_SYS(sendfile)},
    {SCMP_SYS(copy_file_range)},
    {SCMP_SYS(dup)},
    {SCMP_SYS(dup2)},
    {SCMP_SYS(dup3)},
    {SCMP_SYS(pipe2)},
    {SCMP_SYS(ioctl), Only::seen_commands},
    {SCMP_SYS(fcntl)},  // with the refusals below
    {SCMP_SYS(flock)},  // with the refusals below
    // Memory.
    {SCMP_SYS(brk)},
    {SCMP_SYS(mmap)},
    {SCMP_SYS(munmap)},
    {SCMP_SYS(mremap)},
    {SCMP_SYS(mprotect)},
    {SCMP_SYS(madvise)},
    {SCMP_SYS(msync)},
    {SCMP_SYS(mincore)},
    {SCMP_SYS(mlock)},  // within the locked memory each process may have
    {SCMP_SYS(munlock)},
    {SCMP_SYS(get_mempolicy)},
    {SCMP_SYS(set_mempolicy)},
    // Processes and threads, inside the sandbox's own process namespace.
    {SCMP_SYS(clone), Only::no_namespace},
    {SCMP_SYS(vfork)},
    {SCMP_SYS(execve)},
    {SCMP_SYS(exit)},
    {SCMP_SYS(exit_group)},
    {SCMP_SYS(wait4)},
    {SCMP_SYS(waitid)},
    {SCMP_SYS(kill)},
    {SCMP_SYS(tgkill)},  // raise() and abort(), the C library's own
    {SCMP_SYS(getpid)},
    {SCMP_SYS(getppid)},
    {SCMP_SYS(gettid)},
    {SCMP_SYS(getpgrp)},
    {SCMP_SYS(getpgid)},
    {SCMP_SYS(setpgid)},
    {SCMP_SYS(getsid)},
    {SCMP_SYS(setsid)},
    {SCMP_SYS(set_tid_address)},
    {SCMP_SYS(set_robust_list)},
    {SCMP_SYS(rseq)},
    {SCMP_SYS(futex)},
    {SCMP_SYS(arch_prctl)},
    {SCMP_SYS(prctl), Only::thread_names},
    {SCMP_SYS(prlimit64)},
    {SCMP_SYS(getrusage)},
    {SCMP_SYS(times)},
    {SCMP_SYS(sched_yield)},
    {SCMP_SYS(sched_getaffinity)},
    {SCMP_SYS(sched_setaffinity)},
    {SCMP_SYS(sched_getscheduler)},
    {SCMP_SYS(sched_getparam)},
    {SCMP_SYS(sched_get_priority_max)},
    {SCMP_SYS(sched_get_priority_min)},
    {SCMP_SYS(sched_setscheduler), Only::batch},
    {SCMP_SYS(getpriority)},
    {SCMP_SYS(setpriority), Only::lower_priority},
    // Signals and time. Its queued signals, POSIX timers' among them, are
    // its own few (RLIMIT_SIGPENDING).
    {SCMP_SYS(rt_sigaction)},
    {SCMP_SYS(rt_sigprocmask)},
    {SCMP_SYS(rt_sigreturn)},
    {SCMP_SYS(rt_sigpending)},
    {SCMP_SYS(rt_sigsuspend)},
    {SCMP_SYS(rt_sigtimedwait)},
    {SCMP_SYS(rt_sigqueueinfo)},
    {SCMP_SYS(rt_tgsigqueueinfo)},
    {SCMP_SYS(sigaltstack)},
    {SCMP_SYS(restart_syscall)},  // the kernel's own, for a sleep resumed
    {SCMP_SYS(alarm)},
    {SCMP_SYS(setitimer)},
    {SCMP_SYS(getitimer)},
    {SCMP_SYS(timer_create)},
    {SCMP_SYS(timer_settime)},
    {SCMP_SYS(timer_gettime)},
    {SCMP_SYS(timer_getoverrun)},
    {SCMP_SYS(timer_delete)},
    {SCMP_SYS(timerfd_create)},
    {SCMP_SYS(timerfd_settime)},
    {SCMP_SYS(timerfd_gettime)},
    {SCMP_SYS(eventfd2)},
    {SCMP_SYS(clock_gettime)},
    {SCMP_SYS(clock_getres)},
    {SCMP_SYS(clock_nanosleep)},
    {SCMP_SYS(nanosleep)},
    {SCMP_SYS(pause)},
    {SCMP_SYS(poll)},
    {SCMP_SYS(ppoll)},
    {SCMP_SYS(pselect6)},
    // Who and where it runs.
    {SCMP_SYS(getuid)},
    {SCMP_SYS(geteuid)},
    {SCMP_SYS(getgid)},
    {SCMP_SYS(getegid)},
    {SCMP_SYS(getresuid)},
    {SCMP_SYS(getresgid)},
    {SCMP_SYS(getgroups)},
    {SCMP_SYS(uname)},
    {SCMP_SYS(sysinfo)},
    {SCMP_SYS(getrandom)},
    // Sockets, in the sandbox's own network namespace.
    {SCMP_SYS(socket), Only::local_family},
    {SCMP_SYS(socketpair), Only::local_family},
    {SCMP_SYS(connect)},
    {SCMP_SYS(bind)},
    {SCMP_SYS(listen)},
    {SCMP_SYS(accept)},
    {SCMP_SYS(accept4)},
    {SCMP_SYS(getsockname)},
    {SCMP_SYS(getpeername)},
    {SCMP_SYS(getsockopt)},
    {SCMP_SYS(setsockopt)},  // with the refusals below
    {SCMP_SYS(sendto)},
    {SCMP_SYS(recvfrom)},
    {SCMP_SYS(shutdown)},
    // Watches of its descriptors and files, which the kernel counts for
    // each user and holds in memory no process maps.
    {SCMP_SYS(epoll_create), Only::any, When::own_user},
    {SCMP_SYS(epoll_create1), Only::any, When::own_user},
    {SCMP_SYS(epoll_ctl), Only::any, When::own_user},
    {SCMP_SYS(epoll_wait), Only::any, When::own_user},
    {SCMP_SYS(epoll_pwait), Only::any, When::own_user},
    {SCMP_SYS(epoll_pwait2), Only::any, When::own_user},
    {SCMP_SYS(inotify_init1), Only::any, When::own_user},
    {SCMP_SYS(inotify_add_watch), Only::any, When::own_user},
    {SCMP_SYS(inotify_rm_watch), Only::any, When::own_user},
};

// The ioctl commands that ask or set only what a descriptor of its own is:
// whether a file is a terminal (Python asks it of each file it opens), a
// terminal's size, close-on-exec, blocking, asynchronous signals to itself,
// and the bytes waiting to be read or sent. Every other command answers
// ENOTTY, as a file that knows no such command does: programs that probe
// take that answer as a no and go another way, where EPERM is a failure.
constexpr std::uint32_t kCommands[] = {TCGETS, TIOCGWINSZ, FIOCLEX, FIONCLEX, FIONBIO, FIOASYNC, FIONREAD, TIOCOUTQ};

// The socket families builds use: Unix sockets (the C library asks for its
// name service there, the sound library for its server, multiprocessing
// for its managers). Any other family answers as a kernel built without it
// does, so a program that probes one goes on without it; so no network,
// netlink or raw socket is made.
constexpr std::uint32_t kFamilies[] = {AF_UNIX};

// Newer forms of allowed calls that the C library tries first and, on
// ENOSYS, makes again the older way (clone, faccessat, newfstatat, mlock):
// clone3's flags lie in memory, where no filter reads them, so threads
// start through clone.
constexpr int kFallBack[] = {SCMP_SYS(clone3), SCMP_SYS(faccessat2), SCMP_SYS(statx), SCMP_SYS(mlock2)};

// Arguments refused to calls the list allows: wherever the sandbox runs,
// or, with `lifted`, unless it is bound so. The kernel reads an int's low
// half alone, so only that half is compared.
struct Refused {
  int call;
  int error;
  std::optional<When> lifted;
  unsigned argument;
  std::uint64_t mask;
  std::uint64_t value;
  // A second argument the refusal needs too, when `second_mask` is not 0.
  unsigned second = 0;
  std::uint64_t second_mask = 0;
  std::uint64_t second_value = 0;
};

constexpr std::uint64_t kLow = 0xffffffffu;

// fcntl's byte-range locks hold memory no process maps and no cgroup
// charges (the kernel accounts no file lock: a million of them took 3 MB of
// a cgroup's count), and a file takes any number of them (unlocking a
// middle splits one in two): they answer as a full lock table does. So do
// leases, of which a file takes one for each time it is opened (kept by a
// mapping once closed), and shared flocks, of which it takes as many.
// Asking about a lock makes none, and an exclusive flock stays: a file then
// holds one at a time, however often it is opened (Mesa's shader cache
// writes nothing without it). A larger pipe draws on its user's pages:
// unless that user is the sandbox's own, it answers as a user past them.
constexpr Refused kRefused[] = {
    {SCMP_SYS(fcntl), ENOLCK, std::nullopt, 1, kLow, F_SETLK},
    {SCMP_SYS(fcntl), ENOLCK, std::nullopt, 1, kLow, F_SETLKW},
    {SCMP_SYS(fcntl), ENOLCK, std::nullopt, 1, kLow, F_OFD_SETLK},
    {SCMP_SYS(fcntl), ENOLCK, std::nullopt, 1, kLow, F_OFD_SETLKW},
    {SCMP_SYS(fcntl), ENOLCK, std::nullopt, 1, kLow, F_SETLEASE},
    {SCMP_SYS(flock), ENOLCK, std::nullopt, 1, LOCK_SH, LOCK_SH},
    {SCMP_SYS(fcntl), EPERM, When::own_user, 1, kLow, F_SETPIPE_SZ},
    // A socket's buffers hold memory no process maps; past their default
    // sizes, only a cgroup that charges them bounds them.
    {SCMP_SYS(setsockopt), EPERM, When::charged, 1, kLow, SOL_SOCKET, 2, kLow, SO_SNDBUF},
    {SCMP_SYS(setsockopt), EPERM, When::charged, 1, kLow, SOL_SOCKET, 2, kLow, SO_RCVBUF},
    {SCMP_SYS(setsockopt), EPERM, When::charged, 1, kLow, SOL_SOCKET, 2, kLow, SO_SNDBUFFORCE},
    {SCMP_SYS(setsockopt), EPERM, When::charged, 1, kLow, SOL_SOCKET, 2, kLow, SO_RCVBUFFORCE},
};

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
    case Only::lower_priority:
      // 0 to 15, then 16 to 19.
      return seccomp_rule_add(f, SCMP_ACT_ALLOW, a.call, 1, masked(2, 0xfffffff0u, 0)) == 0 &&
             seccomp_rule_add(f, SCMP_ACT_ALLOW, a.call, 1, masked(2, 0xfffffffcu, 16)) == 0;
  }
  return false;
}

// Whether the sandbox is bound as `when` asks.
bool holds(When when, const Bounds& bounds) {
  switch (when) {
    case When::always:
      return true;
    case When::charged:
      return bounds.charged;
    case When::own_user:
      return bounds.charged && bounds.own_user;
  }
  return false;
}

// The calls allowed where the sandbox is bound so; every other answers EPERM.
Filter allowed_calls(const Bounds& bounds) {
  auto f = new_filter(SCMP_ACT_ERRNO(EPERM));
  if (!f) return f;
  for (const auto& a : kAllowed)
    if (holds(a.when, bounds) && !allow(f.get(), a)) return Filter(nullptr, &seccomp_release);
  for (const int call : kFallBack)
    if (seccomp_rule_add(f.get(), SCMP_ACT_ERRNO(ENOSYS), call, 0) != 0) return Filter(nullptr, &seccomp_release);
  return f;
}

// The arguments refused to them where the sandbox is bound so; every other
// call passes to the list.
Filter refused_arguments(const Bounds& bounds) {
  auto f = new_filter(SCMP_ACT_ALLOW);
  if (!f) return f;
  const auto refuse = [&](const Refused& r) {
    const scmp_arg_cmp first = masked(r.argument, r.mask, r.value);
    const scmp_arg_cmp second = masked(r.second, r.second_mask, r.second_value);
    return r.second_mask == 0 ? seccomp_rule_add(f.get(), SCMP_ACT_ERRNO(r.error), r.call, 1, first) == 0
                              : seccomp_rule_add(f.get(), SCMP_ACT_ERRNO(r.error), r.call, 2, first, second) == 0;
  };
  for (const auto& r : kRefused)
    if (!(r.lifted && holds(*r.lifted, bounds)) && !refuse(r)) return Filter(nullptr, &seccomp_release);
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

std::vector<int> seccomp_fds(const Bounds& bounds) {
  // The list goes last: once it is loaded, nothing but the command's start
  // follows.
  std::vector<int> fds;
  const Filter programs[] = {refused_arguments(bounds), allowed_calls(bounds)};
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
