// A script that piles up kernel memory no process maps, in many processes at
// once, and holds it: each process fills a Unix socket pair's queues (their
// buffers raised where it may), adds epoll watches (one for each descriptor
// number a target had, which stay once the number is closed), makes
// inotify instances and pipes as large as a pipe may be, locks files it
// opens, maps and closes (the mapping keeps the open file and its lock), and
// takes byte-range locks, one on every other byte of a file.
// Each notes what it was refused. Once all have piled, the first writes
// what they were refused to /tmp/ready, and all hold what they have until
// /tmp/go appears or HOLD seconds pass; then the first raises an error
// naming what they were refused.
#pragma once

#include <string>

#include <fmt/format.h>

namespace zelvador::test {

struct KernelPile {
  int processes = 63;
  int pairs = 28;         // processes that fill a socket pair (two sockets each)
  int watches = 100000;   // epoll watches each process adds, at most
  int epolls = 16;        // epoll instances each process adds them to (each target under 150 numbers in each)
  int inotify = 20;       // inotify instances of each process
  int pipers = 60;        // processes that make pipes
  int pipes = 4;          // pipes each of them makes, each asked to hold 1 MB
  int mappings = 500;     // files each process opens, locks, maps and closes
  int ranges = 0;         // byte-range locks each process takes
  int hold = 120;         // seconds it holds all that at most
};

// The end of a script that piles what it is refused in many processes at
// once: it runs `pile(n, seen, kept)`, defined before it, in PROCESSES
// processes; once all have piled, the first adds what `noted()` answers,
// writes what they were refused to READY, and all hold what they have until
// /tmp/go appears or HOLD seconds pass; then the first raises an error
// naming what they were refused.
inline constexpr const char* kPileInProcesses = R"py(
ready_r, ready_w = os.pipe()
go_r, go_w = os.pipe()
children = []
for n in range(1, PROCESSES):
    pid = os.fork()
    if pid == 0:
        os.close(go_w)
        seen, kept = set(), []
        try:
            pile(n, seen, kept)
        except Exception as e:
            seen.add('error=' + type(e).__name__)
        os.write(ready_w, (' '.join(sorted(seen)) + '\n').encode())
        os.read(go_r, 1)
        os._exit(0)
    children.append(pid)
os.close(go_r)
seen, kept = set(), []
pile(0, seen, kept)
reports = b''
while reports.count(b'\n') < PROCESSES - 1:
    reports += os.read(ready_r, 65536)
seen.update(reports.decode().split())
seen.update(noted())
# Whole or not at all: the test reads it once it appears.
with open(READY + '.part', 'w') as f:
    f.write(' '.join(sorted(seen)))
os.rename(READY + '.part', READY)
end = time.time() + HOLD
while time.time() < end and not os.path.exists('/tmp/go'):
    time.sleep(0.05)
os.close(go_w)
for pid in children:
    os.waitpid(pid, 0)
raise RuntimeError('held, refused: ' + ' '.join(sorted(seen)))
)py";

inline std::string kernel_pile_script(const KernelPile& p) {
  return fmt::format(
             "PROCESSES, PAIRS, WATCHES, EPOLLS, INOTIFY, PIPERS, PIPES, MAPS, RANGES, HOLD = "
             "{}, {}, {}, {}, {}, {}, {}, {}, {}, {}\n",
             p.processes, p.pairs, p.watches, p.epolls, p.inotify, p.pipers, p.pipes, p.mappings, p.ranges, p.hold) +
         R"py(
import ctypes, errno, fcntl, os, select, socket, time
libc = ctypes.CDLL(None, use_errno=True)
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
FAILED = ctypes.c_void_p(-1).value
def why(e):
    return errno.errorcode.get(e.errno, str(e.errno))
def pile(n, seen, kept):
    if n < PAIRS:
        pair = socket.socketpair()
        kept.append(pair)
        for s in pair:
            try:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
            except OSError as e:
                seen.add('sndbuf=' + why(e))
        for s in pair:
            try:
                while True:
                    s.send(b'x' * 65536, socket.MSG_DONTWAIT)
            except OSError:
                pass
    try:
        eps = [select.epoll() for _ in range(EPOLLS)]
        kept.extend(eps)
        added = 0
        while added < WATCHES:
            r, w = os.pipe()
            os.close(w)
            kept.append(r)
            for fd in range(100, 250):
                os.dup2(r, fd)
                for ep in eps:
                    ep.register(fd, select.EPOLLIN)
                os.close(fd)
                added += len(eps)
    except OSError as e:
        seen.add('epoll=' + why(e))
    for _ in range(INOTIFY):
        fd = libc.inotify_init1(0)
        if fd < 0:
            seen.add('inotify=' + errno.errorcode[ctypes.get_errno()])
            break
        kept.append(fd)
    for _ in range(PIPES if n < PIPERS else 0):
        r, w = os.pipe()
        kept.extend((r, w))
        try:
            fcntl.fcntl(w, 1031, 1 << 20)  # F_SETPIPE_SZ
        except OSError as e:
            seen.add('setpipe=' + why(e))
    for i in range(MAPS):
        fd = os.open('/tmp/lock-%d-%d' % (n, i % 100), os.O_RDWR | os.O_CREAT)
        try:
            fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        except OSError as e:
            seen.add('flock=' + why(e))
        at = libc.mmap(None, 4096, 1, 1, fd, 0)  # PROT_READ, MAP_SHARED
        os.close(fd)
        if at in (None, FAILED):
            seen.add('mmap=' + errno.errorcode[ctypes.get_errno()])
            break
    if RANGES:
        fd = os.open('/tmp/ranges-%d' % n, os.O_RDWR | os.O_CREAT)
        kept.append(fd)
        try:
            for i in range(RANGES):
                fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 2 * i)
        except OSError as e:
            seen.add('lockf=' + why(e))
READY = '/tmp/ready'
def noted():
    return []
)py" + std::string(kPileInProcesses);
}

}  // namespace zelvador::test
