// The system calls a sandboxed program may not make: those that mount, or
// make or join namespaces, and the ways around them; those that hold memory
// no process maps, which no count of a process's memory sees (memory files,
// every System V object: a set of semaphores alone takes 2 MB, and file
// locks of which one file takes any number: byte-range locks, shared flocks
// and leases); those that draw on what the kernel keeps for each user, which
// the sandbox's user shares with its user's own programs when we do not run
// as root (epoll watches, inotify and fanotify instances, pipe pages), none
// of which Blender uses; where no memory cgroup charges them, larger socket
// buffers; and the kernel's larger surfaces a build never uses (io_uring,
// userfaultfd, BPF, performance counters, another personality).
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "process/sandbox_parts.hpp"

namespace zelvador::process::sandbox_parts {

namespace {

// The refused calls answer EPERM; clone3 answers ENOSYS so that the C
// library falls back to clone, whose flags a filter can read.
std::vector<sock_filter> seccomp_program(bool charged) {
  std::vector<sock_filter> f;
  const auto stmt = [&](std::uint16_t code, std::uint32_t k) { f.push_back(BPF_STMT(code, k)); };
  const auto jump = [&](std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
    f.push_back(BPF_JUMP(code, k, jt, jf));
  };
#if defined(__x86_64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif
  const std::uint32_t refused[] = {
      SYS_mount,     SYS_umount2,   SYS_pivot_root, SYS_unshare,  SYS_setns,       SYS_open_tree,
      SYS_move_mount, SYS_fsopen,   SYS_fsconfig,   SYS_fsmount,  SYS_fspick,      SYS_mount_setattr,
      SYS_keyctl,    SYS_add_key,   SYS_request_key, SYS_ptrace,  SYS_chroot,
      SYS_memfd_create, SYS_shmget, SYS_shmat, SYS_msgget, SYS_semget,
      SYS_io_uring_setup, SYS_io_uring_enter, SYS_io_uring_register,
      SYS_userfaultfd, SYS_bpf, SYS_perf_event_open,
      SYS_epoll_create1, SYS_inotify_init1, SYS_fanotify_init,
#if defined(__x86_64__)
      SYS_epoll_create, SYS_inotify_init,
#endif
  };
  constexpr std::uint32_t kErrno = SECCOMP_RET_ERRNO | EPERM;
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  jump(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0);
  stmt(BPF_RET | BPF_K, kErrno);
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1);  // the x32 numbers
  stmt(BPF_RET | BPF_K, kErrno);
#endif
  for (const std::uint32_t nr : refused) {
    jump(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1);
    stmt(BPF_RET | BPF_K, kErrno);
  }
  // fcntl's byte-range locks answer as a full lock table does: a file takes
  // any number of them, and unlocking a middle splits one in two. So do
  // leases, of which a file takes one for each time it is opened (kept by a
  // mapping once closed). Asking about a lock makes none. A pipe keeps its
  // size: a larger one draws on its user's pages, answered as a user past
  // them is. The kernel reads the command's low half. (fcntl64's numbers are
  // 32-bit programs' own, refused by the check above.)
  const std::uint32_t locks[] = {F_SETLK, F_SETLKW, F_OFD_SETLK, F_OFD_SETLKW, F_SETLEASE};
  constexpr auto kLocks = static_cast<std::uint8_t>(std::size(locks));
  static_assert(std::endian::native == std::endian::little, "the low half comes first");
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_fcntl, 0, kLocks + 5);
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + sizeof(std::uint64_t));
  for (std::uint8_t i = 0; i < kLocks; ++i) jump(BPF_JMP | BPF_JEQ | BPF_K, locks[i], kLocks - i + 2, 0);
  jump(BPF_JMP | BPF_JEQ | BPF_K, F_SETPIPE_SZ, 1, 0);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  stmt(BPF_RET | BPF_K, kErrno);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOLCK);
  // flock stays, exclusive: a file then holds one at a time, however often
  // it is opened, and Mesa's shader cache, which writes nothing without it,
  // takes no other. A shared one is answered as a full lock table.
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_flock, 0, 4);
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + sizeof(std::uint64_t));
  jump(BPF_JMP | BPF_JSET | BPF_K, LOCK_SH, 1, 0);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOLCK);
  // A socket's buffers hold memory no process maps; past their default
  // sizes, only a cgroup that charges them bounds them.
  if (!charged) {
    const std::uint32_t sizes[] = {SO_SNDBUF, SO_RCVBUF, SO_SNDBUFFORCE, SO_RCVBUFFORCE};
    constexpr auto kSizes = static_cast<std::uint8_t>(std::size(sizes));
    jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_setsockopt, 0, kSizes + 5);
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + sizeof(std::uint64_t));  // the level
    jump(BPF_JMP | BPF_JEQ | BPF_K, SOL_SOCKET, 0, kSizes + 1);
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t));  // the option
    for (std::uint8_t i = 0; i < kSizes; ++i) jump(BPF_JMP | BPF_JEQ | BPF_K, sizes[i], kSizes - i, 0);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    stmt(BPF_RET | BPF_K, kErrno);
  }
  // Only the personality every program has, and the question that asks
  // for it (0xffffffff changes nothing); the kernel reads the low half.
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_personality, 0, 5);
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args));
  jump(BPF_JMP | BPF_JEQ | BPF_K, 0 /* PER_LINUX */, 2, 0);
  jump(BPF_JMP | BPF_JEQ | BPF_K, 0xffffffffu, 1, 0);
  stmt(BPF_RET | BPF_K, kErrno);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS);
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3);
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args));  // the flags' low half
  constexpr std::uint32_t kNamespaces = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID |
                                        CLONE_NEWNET | CLONE_NEWCGROUP | 0x00000080u /* CLONE_NEWTIME */;
  jump(BPF_JMP | BPF_JSET | BPF_K, kNamespaces, 0, 1);
  stmt(BPF_RET | BPF_K, kErrno);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  return f;
}

}  // namespace

int seccomp_fd(bool charged) {
  const auto program = seccomp_program(charged);
  const int fd = static_cast<int>(::syscall(SYS_memfd_create, "seccomp", MFD_CLOEXEC));
  if (fd < 0) return -1;
  const auto* bytes = reinterpret_cast<const char*>(program.data());
  std::size_t left = program.size() * sizeof(sock_filter);
  while (left > 0) {
    const ssize_t n = ::write(fd, bytes, left);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace zelvador::process::sandbox_parts
