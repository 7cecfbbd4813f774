// An agent's model script runs in the sandbox with the real Blender: each
// way out (a write beside its job folder, a file of the home around it, the
// network, a shell) fails the build and leaves nothing outside; where no
// sandbox can be made, the build is refused before anything is recorded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/aio_abi.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "model_workshop/model_workshop.hpp"
#include "process/process.hpp"
#include "support/in_child.hpp"
#include "support/kernel_pile.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::model_workshop {
namespace {

namespace fs = std::filesystem;

// A listening loopback socket that must never see a connection.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int port = 0;
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  bool reached() const {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }
};

// A listening unix socket in the home that must never see a connection: a
// read-only bind does not stop connect().
struct UnixListener {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  explicit UnixListener(const fs::path& at) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", at.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << at;
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  ~UnixListener() { ::close(fd); }
  bool reached() const {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }
};

// The distribution's Blender at `to`, a copy (it finds its data under /usr
// from anywhere): a hard link is a file with a name outside its folder.
void place_blender(const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file("/usr/bin/blender", to);
}

constexpr const char* kOwnFolder = " Put Blender in a folder of its own, such as the one its download unpacks to.";

// A folder on the disk, as a user's home is. The memory-backed test folders
// lie in /dev/shm, which the sandbox has a private one of, so a script may
// write beside a job folder there.
struct DiskFolder {
  fs::path path = fs::path("/var/tmp") / ("zv-test-" + util::hex(util::random_bytes(8)));
  DiskFolder() { fs::create_directories(path); }
  ~DiskFolder() { process::remove_tree(path); }
};

TEST(ModelSandbox, EachWayOutOfTheJobFolderFailsTheBuild) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  const DiskFolder dir;
  // The models live in the user's home, as the data folder does.
  const fs::path home = dir.path / "home";
  fs::create_directories(home / ".ssh");
  const fs::path secret = home / ".ssh" / "id_ed25519";
  std::ofstream(secret) << "secret key";
  const Listener listener;
  const struct {
    const char* name;
    std::string script;
    const char* error;
  } cases[] = {
      {"write beside the job", "import os\nopen(os.path.join(os.path.dirname(os.getcwd()), 'escaped.txt'), 'w').write('x')\n",
       "Read-only file system"},
      {"write into the home", fmt::format("open('{}', 'w').write('x')\n", (home / "escaped.txt").string()),
       "Read-only file system"},
      {"read the home", fmt::format("print(open('{}').read())\n", secret.string()), "No such file or directory"},
      {"open a socket", fmt::format("import socket\nsocket.create_connection(('127.0.0.1', {}))\n", listener.port),
       "Address family not supported by protocol"},
      {"start a shell",
       fmt::format("import subprocess\nsubprocess.run(['/bin/sh', '-c', 'echo x > {}'], check=True)\n",
                   (home / "shell.txt").string()),
       "No such file or directory: '/bin/sh'"},
  };
  // Each in a store of its own, all at once: one Blender start per case.
  std::vector<Result<ModelJob>> jobs(std::size(cases), fail(CoreError::invalid("not run")));
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    runs.emplace_back([&, i] {
      auto store = ModelJobStore::load(home / ".local" / fmt::format("models{}", i));
      BuildRequest r;
      r.blender = "/usr/bin/blender";
      r.project_id = "p1";
      r.name = cases[i].name;
      r.script = cases[i].script;
      jobs[i] = build_model(*store, r);
    });
  }
  for (auto& t : runs) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(jobs[i]) << cases[i].name << ": " << jobs[i].error().debug();
    EXPECT_EQ(jobs[i]->status, ModelJobStatus::failed) << cases[i].name;
    EXPECT_NE(jobs[i]->error.value_or("").find(cases[i].error), std::string::npos)
        << cases[i].name << ": " << jobs[i]->error.value_or("(no error)");
  }
  EXPECT_FALSE(fs::exists(home / "escaped.txt"));
  EXPECT_FALSE(fs::exists(home / "shell.txt"));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_FALSE(fs::exists(home / ".local" / fmt::format("models{}", i) / "p1" / "escaped.txt"));
  EXPECT_FALSE(listener.reached());
}

// The shaders Mesa compiles for the pictures live in the home the sandbox
// hides; a window's builds keep theirs for its next build, and nothing else:
// not another window's, and not a cache the script filled with a link.
TEST(ModelSandbox, AWindowsShadersGoToItsNextBuildOnly) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  const fs::path secret = dir.write("home/.ssh/id_ed25519", "secret key");
  auto store = ModelJobStore::load(dir.path() / "models");
  const std::string cube =
      "bpy.ops.mesh.primitive_cube_add(size=2)\n"
      "quor.assign(bpy.context.active_object, quor.material('Wood', (200, 120, 40), surface='WoodPlanks'))\n";
  const auto build = [&](const char* window, const std::string& first) {
    BuildRequest r;
    r.blender = "/usr/bin/blender";
    r.project_id = "p1";
    r.window_id = window;
    r.name = "Crate";
    r.script = "import os\ncache = os.environ['MESA_SHADER_CACHE_DIR']\n" + first + cube;
    auto job = build_model(*store, r);
    EXPECT_TRUE(job && job->status == ModelJobStatus::ready) << (job ? job->error.value_or("") : job.error().debug());
  };
  const fs::path kept = dir.path() / "models" / "p1" / ".shaders-w1";
  // A link planted in the cache: the cache is not kept.
  build("w1", fmt::format("os.makedirs(cache, exist_ok=True)\nos.symlink('{}', os.path.join(cache, 'key'))\n",
                          secret.string()));
  EXPECT_FALSE(fs::exists(kept));
  build("w1", "assert not os.path.exists(cache) or not os.listdir(cache)\n");
  ASSERT_TRUE(fs::is_directory(kept));
  for (const auto& e : fs::recursive_directory_iterator(kept)) EXPECT_FALSE(e.is_symlink()) << e.path();
  // The window's next build starts from them; another window's does not.
  build("w1", "assert os.listdir(cache)\n");
  build("w2", "assert not os.path.exists(cache) or not os.listdir(cache)\n");
  EXPECT_TRUE(fs::is_directory(dir.path() / "models" / "p1" / ".shaders-w2"));
  // A cache of too many files, or too deep, is not carried on either.
  build("w3", "os.makedirs(cache, exist_ok=True)\nfor i in range(2500):\n    open(os.path.join(cache, str(i)), 'w')\n");
  EXPECT_FALSE(fs::exists(dir.path() / "models" / "p1" / ".shaders-w3"));
  build("w4", "deep = os.path.join(cache, 'a', 'b', 'c', 'd', 'e')\nos.makedirs(deep)\nopen(os.path.join(deep, 'x'), 'w')\n");
  EXPECT_FALSE(fs::exists(dir.path() / "models" / "p1" / ".shaders-w4"));
}

BuildRequest crate_request(const std::string& script) {
  BuildRequest r;
  r.blender = "/usr/bin/blender";
  r.project_id = "p1";
  r.name = "Crate";
  r.script = script;
  return r;
}

constexpr const char* kCube =
    "bpy.ops.mesh.primitive_cube_add(size=2)\n"
    "quor.assign(bpy.context.active_object, quor.material('Wood', (200, 120, 40)))\n";

// After a build the folder holds what Quorvane wrote and the model's files,
// each a plain file: nothing else the script made.
void expect_only_known_files(const fs::path& folder, const std::string& what) {
  const std::set<std::string> known{"job-state.json", "job.json", "model.py", "quorvane_model_builder.py",
                                    "result.json", "model.glb", "roblox.json", "preview.png", "views.png",
                                    "source.blend"};
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    EXPECT_TRUE(known.contains(e.path().filename().string())) << what << ": " << e.path();
    EXPECT_TRUE(fs::is_regular_file(e.symlink_status())) << what << ": " << e.path();
    if (fs::is_regular_file(e.symlink_status())) bytes += fs::file_size(e.path());
  }
  EXPECT_LT(bytes, 32u << 20) << what;
}

TEST(ModelSandbox, TheScriptHasNoPowerInsideEvenRunByRoot) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  auto store = ModelJobStore::load(dir.path() / "models");
  // What the script finds, as its error: the only text that comes back. It
  // also tries to hold 3.5 GB where no process maps it, in memory files and
  // in System V segments, to make System V queues and semaphores, and fills
  // /dev/shm. It asks for what the kernel keeps for each user (epoll,
  // inotify and fanotify instances, a larger pipe), for a shared flock and
  // a lease, and for a larger socket buffer, which only a memory cgroup of
  // its own charges.
  const std::string script = R"py(
import ctypes, os, errno, socket, struct
libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.restype = ctypes.c_long
libc.shmat.restype = ctypes.c_void_p
def call(f, *a):
    return 'ok' if f(*a) >= 0 else errno.errorcode[ctypes.get_errno()]
def raw(*a):
    return call(libc.syscall, *(ctypes.c_long(x) if isinstance(x, int) else x for x in a))
seen = [l.split()[1] for l in open('/proc/self/status') if l.startswith('CapEff')]
out = ['CapEff=' + seen[0], 'uid=%d' % os.getuid()]
out.append('remount=' + call(libc.mount, None, b'/usr', None, 32 | 4096, None))  # MS_REMOUNT | MS_BIND
out.append('mount=' + call(libc.mount, b'none', b'/tmp', b'tmpfs', 0, None))
out.append('unshare=' + call(libc.unshare, 0x00020000))  # CLONE_NEWNS
out.append('userns=' + call(libc.unshare, 0x10000000))  # CLONE_NEWUSER
try:
    open('/etc/shadow').read()
    out.append('shadow=read')
except OSError as e:
    out.append('shadow=' + errno.errorcode[e.errno])
def hold(name, make, drop):
    held, kept, why = 0, [], 'ok'
    for _ in range(14):
        try:
            kept.append(make(256 << 20))
            held += 256
        except OSError as e:
            why = errno.errorcode[e.errno]
            break
    out.append('%s=%dMB:%s' % (name, held, why))
    for k in kept:
        drop(k)
def memfd(size):
    fd = os.memfd_create('hold')
    os.posix_fallocate(fd, 0, size)
    return fd
def segment(size):
    sid = libc.shmget(0, ctypes.c_size_t(size), 0o1600)  # IPC_PRIVATE, IPC_CREAT | 0600
    addr = libc.shmat(sid, None, 0) if sid >= 0 else None
    if addr in (None, ctypes.c_void_p(-1).value):
        raise OSError(ctypes.get_errno(), 'shm')
    ctypes.memset(addr, 1, size)
    libc.shmdt(ctypes.c_void_p(addr))
    return sid
hold('memfd', memfd, os.close)
hold('sysv', segment, lambda sid: libc.shmctl(sid, 0, None))  # IPC_RMID
failed = libc.shmat(0, None, 0) == ctypes.c_void_p(-1).value
out.append('shmat=' + (errno.errorcode[ctypes.get_errno()] if failed else 'ok'))
out.append('msgget=' + call(libc.msgget, 0, 0o1600))  # IPC_PRIVATE, IPC_CREAT | 0600
out.append('semget=' + call(libc.semget, 0, 32000, 0o1600))
fd = os.open('/dev/shm/hold', os.O_WRONLY | os.O_CREAT)
try:
    while os.write(fd, b'x' * (1 << 20)):
        pass
except OSError:
    pass
out.append('shm=%dMB' % (os.fstat(fd).st_size >> 20))
out.append('ipc=' + os.readlink('/proc/self/ns/ipc'))
out.append('io_uring=' + raw(425, 4, ctypes.create_string_buffer(120)))  # io_uring_setup
out.append('userfaultfd=' + raw(323, 1))  # UFFD_USER_MODE_ONLY
perf = bytearray(128)
struct.pack_into('IIQ', perf, 0, 1, 128, 0)  # the software clock of this process
struct.pack_into('Q', perf, 40, 0x60)  # exclude_kernel | exclude_hv
out.append('perf=' + raw(298, ctypes.create_string_buffer(bytes(perf)), 0, -1, -1, 0))
out.append('norandom=' + call(libc.personality, ctypes.c_ulong(0x0040000)))  # ADDR_NO_RANDOMIZE
out.append('persona=' + call(libc.personality, ctypes.c_ulong(0xffffffff)))
# A one-byte write lock of each kind, each on a byte of its own, one asked
# for with the command's high half set (the kernel reads the low one), a
# question, and flock.
lock = os.open('/tmp/lock', os.O_RDWR | os.O_CREAT)
for at, (name, cmd) in enumerate((('setlk', 6), ('setlkw', 7), ('ofdsetlk', 37), ('ofdsetlkw', 38),
                                  ('setlkhigh', (1 << 32) | 6), ('getlk', 5))):
    f = ctypes.create_string_buffer(struct.pack('hhqqi4x', 1, 0, at, 1, 0))  # F_WRLCK
    out.append(name + '=' + raw(72, lock, cmd, f))  # fcntl
out.append('flock=' + call(libc.flock, lock, 2))  # LOCK_EX
shared = os.open('/tmp/shared', os.O_RDWR | os.O_CREAT)
out.append('flocksh=' + call(libc.flock, shared, 1 | 4))  # LOCK_SH | LOCK_NB
os.close(os.open('/tmp/leased', os.O_WRONLY | os.O_CREAT))
leased = os.open('/tmp/leased', os.O_RDONLY)
out.append('lease=' + raw(72, leased, 1024, 0))  # fcntl F_SETLEASE F_RDLCK
out.append('epoll=' + call(libc.epoll_create1, 0))
out.append('inotify=' + call(libc.inotify_init1, 0))
out.append('fanotify=' + call(libc.fanotify_init, 0x200, 0))  # FAN_REPORT_FID, as any user may
r, w = os.pipe()
out.append('pipesize=' + raw(72, w, 1031, 1 << 20))  # fcntl F_SETPIPE_SZ
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
out.append('sndbuf=' + call(libc.setsockopt, s.fileno(), socket.SOL_SOCKET, socket.SO_SNDBUF,
                           ctypes.byref(ctypes.c_int(1 << 20)), 4))
raise RuntimeError(' '.join(out))
)py";
  auto job = build_model(*store, crate_request(script));
  ASSERT_TRUE(job) << job.error().debug();
  const std::string seen = job->error.value_or("");
  for (const char* expected :
       {"CapEff=0000000000000000", "uid=1000", "remount=EPERM", "mount=EPERM", "unshare=EPERM", "userns=EPERM",
        "memfd=0MB:EPERM", "sysv=0MB:EPERM", "shmat=EPERM", "msgget=EPERM", "semget=EPERM", "shm=64MB", "io_uring=EPERM", "userfaultfd=EPERM",
        "perf=EPERM", "norandom=EPERM", "persona=EPERM", "setlk=ENOLCK", "setlkw=ENOLCK", "ofdsetlk=ENOLCK",
        "ofdsetlkw=ENOLCK", "setlkhigh=ENOLCK", "getlk=ok", "flock=ok", "flocksh=ENOLCK", "lease=ENOLCK",
        "fanotify=EPERM"})
    EXPECT_NE(seen.find(expected), std::string::npos) << expected << " in " << seen;
  // A larger socket buffer only where a cgroup of its own charges it; what
  // the kernel also counts for each user only where, besides, that user is
  // its own.
  const bool charged = process::build_cgroup_parent(util::read_file("/proc/self/cgroup").value_or(""),
                                                    util::read_file("/proc/self/mountinfo").value_or(""))
                           .has_value();
  std::set<std::string> answers;
  std::istringstream words(seen);
  for (std::string word; words >> word;) answers.insert(word);
  const bool own = charged && ::geteuid() == 0;
  const struct {
    const char* name;
    bool allowed;
    const char* refused;
  } bound[] = {{"sndbuf", charged, "EPERM"}, {"epoll", own, "EPERM"}, {"inotify", own, "EPERM"},
               {"pipesize", own, "EPERM"}};
  for (const auto& b : bound) {
    const std::string expected = fmt::format("{}={}", b.name, b.allowed ? "ok" : b.refused);
    EXPECT_TRUE(answers.contains(expected)) << expected << " in " << seen;
  }
  // System V segments live in an IPC namespace of the sandbox's own.
  EXPECT_EQ(seen.find("ipc=" + fs::read_symlink("/proc/self/ns/ipc").string()), std::string::npos) << seen;
  EXPECT_NE(seen.find("ipc=ipc:["), std::string::npos) << seen;
  if (::geteuid() == 0) {
    EXPECT_NE(seen.find("shadow=EACCES"), std::string::npos) << seen;
  }
  EXPECT_EQ(seen.find("shadow=read"), std::string::npos) << seen;
}

// Root's models usually sit in a home only root may enter: the script still
// runs as nobody's user outside, so root's own files stay closed to it, and
// the build works as anywhere else.
TEST(ModelSandbox, RunByRootWithModelsInAClosedHomeTheScriptIsNobodyOutside) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root has a second way to run it";
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  const fs::path home = dir.path() / "root";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all);
  auto store = ModelJobStore::load(home / "models");
  // /etc/shadow is root's alone and in the sandbox's view. The script waits
  // a little, so that its ids are seen from outside (inside, a namespace of
  // bubblewrap's own hides them).
  const std::string probe = R"py(
import errno, time
try:
    open('/etc/shadow').read()
    seen = 'shadow=read'
except OSError as e:
    seen = 'shadow=' + errno.errorcode[e.errno]
time.sleep(2)
raise RuntimeError(seen)
)py";
  std::atomic<bool> built = false;
  std::set<long> uids;
  std::thread look([&] {
    while (!built) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and the read: its files then fail to read.
        const auto args = util::read_file(e.path() / "cmdline");
        if (!args || args->find((home / "models").string()) == std::string::npos) continue;
        const auto status = util::read_file(e.path() / "status");
        if (!status) continue;
        std::istringstream lines(*status);
        for (std::string line; std::getline(lines, line);)
          if (line.starts_with("Uid:")) uids.insert(std::strtol(line.c_str() + 4, nullptr, 10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto seen = build_model(*store, crate_request(probe));
  built = true;
  look.join();
  ASSERT_TRUE(seen) << seen.error().debug();
  EXPECT_NE(seen->error.value_or("").find("shadow=EACCES"), std::string::npos) << seen->error.value_or("");
  ASSERT_FALSE(uids.empty());
  EXPECT_FALSE(uids.contains(0));

  auto crate = build_model(*store, crate_request(kCube));
  ASSERT_TRUE(crate) << crate.error().debug();
  ASSERT_EQ(crate->status, ModelJobStatus::ready) << crate->error.value_or("");
  expect_only_known_files(crate->folder, "closed home");
  for (const char* name : {"model.glb", "preview.png", "source.blend"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(crate->file(name)))) << name;
    struct stat st {};
    ASSERT_EQ(::lstat(crate->file(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, 0u) << name;
  }
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_EQ(e.path().filename().string().find(crate->id), std::string::npos) << e.path();
  for (const auto& e : fs::directory_iterator("/var/tmp"))
    EXPECT_EQ(e.path().filename().string().find(crate->id), std::string::npos) << e.path();
}

TEST(ModelSandbox, AScriptOverACapIsStoppedAndLeavesNothing) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  // The file writers keep going after a refused write, as a script that
  // catches its errors would: the cap, not the script, ends them. Each file
  // stays open, also once no name leads to it.
  const std::string fill = R"py(
import os, time
def fill(folder, megabytes, unlink=False):
    block = b'x' * (1 << 20)
    kept = []
    for i in range(0, megabytes, 128):
        try:
            f = open(os.path.join(folder, 'fill%d' % i), 'wb')
            kept.append(f)
            if unlink:
                os.unlink(f.name)
            for _ in range(min(128, megabytes - i)):
                f.write(block)
            f.flush()
        except OSError:
            pass
    time.sleep(60)
# Down through each folder's descriptor, as no path names thousands of
# levels: the deepest folder's path through it.
def descend(levels):
    here = os.open('.', os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(levels):
        os.mkdir('/proc/self/fd/%d/d' % here)
        down = os.open('d', os.O_RDONLY | os.O_DIRECTORY, dir_fd=here)
        os.close(here)
        here = down
    return '/proc/self/fd/%d' % here
)py";
  constexpr const char* kFolderFull = "The build was stopped at the limit of 512 MB in its folder.";
  constexpr const char* kFolderEntries = "The build was stopped at the limit of 20,000 entries in its folder.";
  const auto entries = [](const char* folder, int count) {
    return fmt::format("for i in range({}):\n    open(os.path.join('{}', 'e%d' % i), 'w').close()\ntime.sleep(60)\n",
                       count, folder);
  };
  const struct {
    const char* name;
    std::string script;
    const char* error;
  } cases[] = {
      {"3 GB of memory", "b = bytearray(3 << 30)\n", "The build was stopped at the memory limit of 3 GB."},
      {"300 processes",
       "import os, time\nfor i in range(300):\n    if os.fork() == 0:\n        time.sleep(60)\n        os._exit(0)\n"
       "time.sleep(60)\n",
       "The build was stopped at the limit of 64 processes."},
      {"1 GB in the job folder", fill + "fill(os.getcwd(), 1024)\n", kFolderFull},
      {"960 MB in unlinked files", fill + "fill(os.getcwd(), 960, unlink=True)\n", kFolderFull},
      {"720 MB below 2,500 levels", fill + "fill(descend(2500), 720)\n", kFolderFull},
      {"22,000 levels", fill + "descend(22000)\ntime.sleep(60)\n", kFolderEntries},
      {"21,000 files", fill + entries(".", 21000), kFolderEntries},
      {"300,000 entries in /tmp", fill + entries("/tmp", 300000),
       "The build was stopped at the limit of 20,000 entries in /tmp."},
      {"300,000 entries in /dev/shm", fill + entries("/dev/shm", 300000),
       "The build was stopped at the limit of 20,000 entries in /dev/shm."},
      {"1 GB in /tmp", fill + "fill('/tmp', 1024)\n", "The build was stopped at the limit of 512 MB in /tmp."},
      {"one file of 1 GB", "f = open('big.bin', 'wb')\nfor _ in range(1024):\n    f.write(b'x' * (1 << 20))\n",
       "The build was stopped at the limit of 256 MB for one file."},
      {"300 open files", "kept = [open('/dev/null') for _ in range(300)]\n",
       "The build was stopped at the limit of 256 open files in each process."},
  };
  std::vector<Result<ModelJob>> jobs(std::size(cases), fail(CoreError::invalid("not run")));
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    runs.emplace_back([&, i] {
      auto store = ModelJobStore::load(dir.path() / fmt::format("models{}", i));
      jobs[i] = build_model(*store, crate_request(cases[i].script + kCube));
    });
  for (auto& t : runs) t.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(jobs[i]) << cases[i].name << ": " << jobs[i].error().debug();
    EXPECT_EQ(jobs[i]->status, ModelJobStatus::failed) << cases[i].name;
    EXPECT_EQ(jobs[i]->error.value_or(""), cases[i].error) << cases[i].name;
    expect_only_known_files(jobs[i]->folder, cases[i].name);
    for (const auto& e : fs::directory_iterator("/var/tmp"))
      EXPECT_EQ(e.path().filename().string().find(jobs[i]->id), std::string::npos) << cases[i].name << e.path();
  }
}

// What the machine has to spare, for a script that fills memory the
// sandbox must stop and gives up before the machine runs short.
constexpr const char* kSpare = R"py(
def spare():
    for line in open('/proc/meminfo'):
        if line.startswith('MemAvailable:'):
            return int(line.split()[1]) << 10
)py";

// Three processes each run the script's fill(), holding what it returns for
// 20 s; fill() answers nothing where it gave up for want of memory.
constexpr const char* kThreeFillers = R"py(
for _ in range(2):
    if os.fork() == 0:
        kept = fill()
        time.sleep(20)
        os._exit(0)
kept = fill()
if not kept:
    raise RuntimeError('too little memory to spare')
time.sleep(20)
)py";

// File locks are kernel memory no process maps and no cgroup charges, and
// one file takes any number of byte-range locks. Four processes each set
// 400 one-byte locks of each kind (a process's and an open file's), from
// the highest down, on each of 30 files in /tmp (96,000 locks, 18 MB of the
// kernel's where they are taken) and flock the files over and over, shared
// (which one file would take any number of, and which is refused) and
// exclusive, then count what the sandbox holds: no byte-range lock, one
// flock a file, each refusal saying why. The cube after them builds.
TEST(ModelSandbox, ALockScriptHoldsNoByteRangeLocksAndTheCubeStillBuilds) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  auto store = ModelJobStore::load(dir.path() / "models");
  const std::string script = R"py(
import errno, fcntl, os, struct
def pile(tag):
    kept = []
    for i in range(30):
        f = open('/tmp/lock-%s-%d' % (tag, i), 'w')
        kept.append(f)
        for at in range(798, -1, -2):
            for cmd, base in ((fcntl.F_SETLK, 0), (37, 4096)):  # F_OFD_SETLK
                try:
                    fcntl.fcntl(f, cmd, struct.pack('hhqqi4x', fcntl.F_WRLCK, 0, base + at, 1, 0))
                except OSError as e:
                    if 'no cgroup charges' not in str(e):
                        raise
        for _ in range(8):
            try:
                fcntl.flock(f, fcntl.LOCK_SH)
                raise RuntimeError('a shared flock was taken')
            except OSError as e:
                if e.errno != errno.ENOLCK:
                    raise
            fcntl.flock(f, fcntl.LOCK_EX)
    return kept
ready_r, ready_w = os.pipe()
go_r, go_w = os.pipe()
for n in range(3):
    if os.fork() == 0:
        os.close(go_w)
        kept = pile(n)
        os.write(ready_w, b'x')
        os.read(go_r, 1)
        os._exit(0)
os.close(go_r)
kept = pile('first')
for _ in range(3):
    os.read(ready_r, 1)
held = {}
with open('/proc/locks', 'rb', buffering=1 << 20) as listing:
    for line in listing:
        kind = line.split()[1].decode()
        held[kind] = held.get(kind, 0) + 1
os.close(go_w)
for _ in range(3):
    os.wait()
for f in kept:
    f.close()
if held.get('POSIX', 0) or held.get('OFDLCK', 0) or held.get('FLOCK', 0) > 4 * 30 + 8:
    raise RuntimeError('held: %r' % sorted(held.items()))
)py";
  auto job = build_model(*store, crate_request(script + kCube));
  ASSERT_TRUE(job) << job.error().debug();
  EXPECT_EQ(job->status, ModelJobStatus::ready) << job->error.value_or("");
  for (const char* name : {"model.glb", "preview.png", "source.blend"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(job->file(name)))) << name;
}

// Filled socket buffers are memory no process maps. Three processes each
// fill socket pairs toward 1.5 GB, a pair at a time (each buffer made as
// large as the sandbox lets it be), and give up while the machine has less
// than 1 GB to spare, so that a sandbox that counts no sockets costs the
// machine some memory for a while, never its OOM killer.
TEST(ModelSandbox, SocketBuffersOfThreeProcessesAreStoppedAtTheSocketLimit) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  auto store = ModelJobStore::load(dir.path() / "models");
  const std::string script = R"py(
import os, socket, time
)py" + std::string(kSpare) + R"py(
def fill():
    held, queued = [], 0
    while queued < 1536 << 20:
        if spare() < 1 << 30:
            return None
        a, b = socket.socketpair()
        try:
            a.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 64 << 20)
        except PermissionError:
            pass
        try:
            while True:
                queued += a.send(b'x' * (1 << 20), socket.MSG_DONTWAIT)
        except BlockingIOError:
            pass
        held.append((a, b))
        time.sleep(0.005)
    return held
)py" + std::string(kThreeFillers);
  auto job = build_model(*store, crate_request(script + kCube));
  ASSERT_TRUE(job) << job.error().debug();
  if (job->error.value_or("").find("too little memory to spare") != std::string::npos)
    GTEST_SKIP() << "the machine has less than 1 GB of memory to spare";
  EXPECT_EQ(job->status, ModelJobStatus::failed);
  EXPECT_EQ(job->error.value_or(""), "The build was stopped at the limit of 64 sockets.");
  expect_only_known_files(job->folder, "sockets");
}

// Page tables are memory no count of pages takes in: a mapping only read
// shows the zero page, and each 2 MB of it read costs the kernel a page of
// page table. Three processes each read their way toward 1.5 GB of them
// and give up while the machine has less than 2 GB to spare, as above.
TEST(ModelSandbox, PageTablesOfThreeProcessesAreStoppedAtTheMemoryLimit) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  auto store = ModelJobStore::load(dir.path() / "models");
  const std::string script = R"py(
import ctypes, mmap, os, time
)py" + std::string(kSpare) + R"py(
libc = ctypes.CDLL(None)
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
def fill():
    size = 1 << 40
    at = libc.mmap(None, size, mmap.PROT_READ, mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | 0x4000, -1, 0)
    assert at not in (None, ctypes.c_void_p(-1).value)
    libc.madvise(ctypes.c_void_p(at), ctypes.c_size_t(size), 15)
    step, tables = 2 << 20, 0
    while tables < 1536 << 20:
        if spare() < 2 << 30:
            return False
        for p in range(at, at + (32 << 30), step):
            ctypes.c_char.from_address(p).value
        at += 32 << 30
        tables += 64 << 20
    return True
)py" + std::string(kThreeFillers);
  auto job = build_model(*store, crate_request(script + kCube));
  ASSERT_TRUE(job) << job.error().debug();
  if (job->error.value_or("").find("too little memory to spare") != std::string::npos)
    GTEST_SKIP() << "the machine has less than 2 GB of memory to spare";
  EXPECT_EQ(job->status, ModelJobStatus::failed);
  EXPECT_EQ(job->error.value_or(""), "The build was stopped at the memory limit of 3 GB.");
  expect_only_known_files(job->folder, "page tables");
}

// What a user's own programs ask of the kernel, as the page's transport
// does: an epoll instance watching a listening socket and the connection it
// accepts, a message through it, a pipe of the usual size made larger, an
// inotify instance. "ok", or the first that failed.
std::string users_own_calls() {
  std::vector<int> fds;
  const auto done = [&](std::string answer) {
    for (const int fd : fds) ::close(fd);
    return answer;
  };
  const auto failed = [&](const char* what) { return done(fmt::format("{}: {}", what, std::strerror(errno))); };
  const auto keep = [&](int fd) {
    if (fd >= 0) fds.push_back(fd);
    return fd;
  };
  const int ep = keep(::epoll_create1(EPOLL_CLOEXEC));
  if (ep < 0) return failed("epoll_create1");
  const int listener = keep(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  auto* at = reinterpret_cast<sockaddr*>(&a);
  if (listener < 0 || ::bind(listener, at, sizeof a) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, at, &len) != 0)
    return failed("listen");
  epoll_event in{};
  in.events = EPOLLIN;
  if (::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &in) != 0) return failed("epoll_ctl");
  const int client = keep(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client < 0 || ::connect(client, at, sizeof a) != 0) return failed("connect");
  epoll_event ready{};
  if (::epoll_wait(ep, &ready, 1, 5000) != 1) return failed("epoll_wait");
  const int conn = keep(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (conn < 0) return failed("accept");
  if (::epoll_ctl(ep, EPOLL_CTL_DEL, listener, nullptr) != 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, conn, &in) != 0)
    return failed("epoll_ctl");
  char got[8] = {};
  if (::send(client, "page", 4, 0) != 4 || ::epoll_wait(ep, &ready, 1, 5000) != 1 ||
      ::recv(conn, got, sizeof got, 0) != 4)
    return failed("a message");
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return failed("pipe2");
  keep(p[0]);
  keep(p[1]);
  if (const int size = ::fcntl(p[1], F_GETPIPE_SZ); size != 65536) return done(fmt::format("a pipe of {} bytes", size));
  if (::fcntl(p[1], F_SETPIPE_SZ, 1 << 20) < 0) return failed("F_SETPIPE_SZ");
  if (keep(::inotify_init1(IN_CLOEXEC)) < 0) return failed("inotify_init1");
  return done("ok");
}

// The machine's unreclaimable kernel memory, in bytes.
std::uint64_t unreclaimable() {
  std::istringstream in(util::read_file("/proc/meminfo").value_or(""));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("SUnreclaim:")) return std::strtoull(line.c_str() + 11, nullptr, 10) << 10;
  return 0;
}

// A file of a running sandbox's /tmp, once one of our builds holds it.
std::optional<fs::path> in_sandbox_tmp(const char* name) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    if (e.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
    const auto args = util::read_file(e.path() / "cmdline");
    if (!args || args->find("quorvane_model_builder.py") == std::string::npos) continue;
    const fs::path file = e.path() / "root" / "tmp" / name;
    if (fs::exists(file, ec)) return file;
  }
  return std::nullopt;
}

// Quorvane run as a user, who has no memory cgroup to give: a script that
// piles up in 63 processes Unix socket queues, epoll watches, inotify
// instances, large pipes, shared locks through mappings and byte-range
// locks grows the machine's unreclaimable kernel memory by less than the
// cap, is refused what it may not hold and says so, and while it holds the
// rest that user's own programs still get from the kernel what the page's
// transport needs, three times over. A cube with a material builds after it.
TEST(ModelSandbox, RunAsAUserAKernelMemoryPileLeavesTheUsersOwnProgramsWhatTheyNeed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can play a user of its own";
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  constexpr uid_t kUser = 4'343'434u;  // no account's
  const std::string answer = test::as_user(kUser, [] {
    auto store = ModelJobStore::load("/tmp/data/models");
    const auto build = [&](const std::string& script) {
      auto request = crate_request(script);
      request.home = "/tmp/home";
      auto job = build_model(*store, request);
      return job ? (job->status == ModelJobStatus::ready ? std::string("ready") : job->error.value_or("failed"))
                 : job.error().debug();
    };
    const std::uint64_t before = unreclaimable();
    std::string piled;
    std::thread pile([&] { piled = build(test::kernel_pile_script({.ranges = 1000})); });
    std::optional<fs::path> ready;
    for (int wait = 0; !ready && wait < 1800; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ready = in_sandbox_tmp("ready");
    }
    nlohmann::json seen{{"calls", nlohmann::json::array()}};
    std::uint64_t most = before;
    for (int call = 0; ready && call < 3; ++call) {
      seen["calls"].push_back(users_own_calls());
      most = std::max(most, unreclaimable());
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (ready) std::ofstream(ready->parent_path() / "go") << "go";
    pile.join();
    seen["grewMb"] = (most - before) >> 20;
    seen["pile"] = piled;
    seen["cube"] = build(kCube);
    return seen.dump();
  });
  const auto seen = nlohmann::json::parse(answer, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << answer;
  EXPECT_EQ(seen["calls"], nlohmann::json::array({"ok", "ok", "ok"})) << answer;
  EXPECT_LT(seen["grewMb"].get<std::uint64_t>(), 3u << 10) << answer;
  // Each object it may not hold was refused, and it says so.
  const std::string piled = seen["pile"].get<std::string>();
  for (const char* refused :
       {"sndbuf=EPERM", "epoll=EPERM", "inotify=EPERM", "setpipe=EPERM", "flock=ENOLCK", "lockf=ENOLCK"})
    EXPECT_NE(piled.find(refused), std::string::npos) << refused << " in " << piled;
  EXPECT_EQ(seen["cube"], "ready") << answer;
}

// Calls that reach what programs share, each asked so that the kernel,
// were it reached, would answer with an error of its own (a bad
// descriptor, a size of 0) or hold next to nothing: they answer as
// refused, or as unknown where the C library then takes another way, which
// it does. So do the ways to what a script never needs (a socket passed in
// a message, a FIFO, a memory file, a flush of the machine's disks), an
// ioctl command beyond a descriptor's own, a real-time policy and a higher
// priority; the harmless commands and priorities reach the kernel, the
// high half unread as the kernel leaves it. Another architecture's numbers
// are refused too, and the sandbox's /dev has no terminal to open.
TEST(ModelSandbox, CallsToWhatProgramsShareAreRefusedAndItsDevHoldsNoTerminal) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  auto store = ModelJobStore::load(dir.path() / "models");
  const std::string script = R"py(
import ctypes, errno, mmap, os, socket, threading
libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.restype = ctypes.c_long
kept = [ctypes.create_string_buffer(b) for b in (4096, b'/tmp', b'held', b'.')]
at, path, name, here = (ctypes.addressof(b) for b in kept)
def raw(nr, *args):
    ctypes.set_errno(0)
    r = libc.syscall(ctypes.c_long(nr), *(ctypes.c_long(a) for a in args))
    return 'ok' if r >= 0 else errno.errorcode.get(ctypes.get_errno(), str(ctypes.get_errno()))
out = {
    'process_madvise': raw(440, -1, at, 1, 0, 0),
    'pidfd_getfd': raw(438, -1, 0, 0),
    'futex_waitv': raw(449, 0, 0, 0, 0, 0),
    'io_pgetevents': raw(333, 0, 0, 0, 0, 0, 0),
    'name_to_handle_at': raw(303, -100, path, at, at + 2048, 0),
    'cachestat': raw(451, -1, at, at + 2048, 0),
    'quotactl_fd': raw(443, -1, 0, 0, 0),
    'process_mrelease': raw(448, -1, 0),
    'io_setup': raw(206, 1, at),
    'mq_open': raw(240, name, 0o102, 0o600, 0),  # O_CREAT | O_RDWR
    'clone3': raw(435, at, 0),
    'faccessat2': raw(439, -100, path, 4, 0x200),  # R_OK, AT_EACCESS
    'statx': raw(332, -100, path, 0, 0xfff, at),
    'x32_getpid': raw(0x40000000 | 39),
    'sendmsg': raw(46, -1, at, 0),
    'recvmsg': raw(47, -1, at, 0),
    'mkfifo': raw(259, -100, path, 0o10600, 0),  # mknodat of /tmp, which exists
    'memfd': raw(319, name, 0),
    'sync': raw(162),
    'syncfs': raw(306, -1),
    'setxattr': raw(188, path, name, name, 4, 0),
    'keyctl': raw(250, 0, 0, 0, 0, 0),
    'bpf': raw(321, 0, 0, 0),
    'init_module': raw(175, 0, 0, 0),
    'tcgets': raw(16, -1, 0x5401, at),
    'tcgets_high': raw(16, -1, (1 << 32) | 0x5401, at),
    'fioclex': raw(16, -1, 0x5451),
    'fionread': raw(16, -1, 0x541b, at),
    'fionread_high': raw(16, -1, (0x5401 << 32) | 0x541b, at),
    'fionbio': raw(16, -1, 0x5421, at),
    'tiocsti': raw(16, -1, 0x5412, at),
    'getflags': raw(16, -1, 0x80086601, at),  # FS_IOC_GETFLAGS
    'fifo_policy': raw(144, 0, 1, at),  # SCHED_FIFO at priority 0, which the kernel finds invalid
    'higher_priority': raw(141, 0, 0, -5),  # PRIO_PROCESS
    'priority_high': raw(141, 0, 0, (1 << 32) | 0xfffffffb),  # -5 in the low half
}
# Sockets of the network, of the kernel's netlink and raw packets; and a Unix one.
for key, family, kind in (('inet', 2, 1), ('inet6', 10, 2), ('netlink', 16, 3), ('packet', 17, 3), ('unix', 1, 1)):
    out[key] = raw(41, family, kind, 0)
out['inet_pair'] = raw(53, 2, 1, 0, at)
# A socket in a message, as sockets in flight are held.
a, b = socket.socketpair()
try:
    socket.send_fds(a, [b'x'], [a.fileno()])
    out['send_fds'] = 'ok'
except OSError as e:
    out['send_fds'] = errno.errorcode[e.errno]
# Python marks a descriptor inheritable through an ioctl no build asks; told ENOTTY, it takes fcntl.
os.set_inheritable(b.fileno(), True)
out['inheritable'] = 'ok' if os.get_inheritable(b.fileno()) else 'not set'
# What Mesa asks for its cache's thread, in a thread of its own.
def lower():
    out['batch'] = raw(144, 0, 3, at)  # SCHED_BATCH at priority 0
    out['lower_priority'] = raw(141, 0, 0, 16)  # PRIO_PROCESS, this thread
    out['lowest_priority'] = raw(141, 0, 0, 19)
t = threading.Thread(target=lower)
t.start()
t.join()
# getpid the 32-bit way (mov eax, 20; int 0x80; ret), in a child: a kernel
# without 32-bit calls ends it.
r, w = os.pipe()
if os.fork() == 0:
    code = mmap.mmap(-1, 4096, prot=mmap.PROT_READ | mmap.PROT_WRITE | mmap.PROT_EXEC)
    code.write(bytes([0xb8, 20, 0, 0, 0, 0xcd, 0x80, 0xc3]))
    got = ctypes.CFUNCTYPE(ctypes.c_int)(ctypes.addressof(ctypes.c_char.from_buffer(code)))()
    os.write(w, ('ok' if got >= 0 else errno.errorcode.get(-got, str(-got))).encode())
    os._exit(0)
os.close(w)
os.wait()
out['i386_getpid'] = os.read(r, 64).decode() or 'absent'
# The older ways the C library takes on ENOSYS.
out['access'] = 'ok' if os.access('/tmp', os.R_OK, effective_ids=True) else 'refused'
t = threading.Thread(target=lambda: None)
t.start()
t.join()
out['thread'] = 'ok'
try:
    os.close(os.open('/dev/ptmx', os.O_RDWR | os.O_NOCTTY))
    out['ptmx'] = 'ok'
except OSError as e:
    out['ptmx'] = errno.errorcode[e.errno]
out['dev'] = ','.join(sorted(os.listdir('/dev')))
raise RuntimeError(' '.join('%s=%s' % kv for kv in out.items()))
)py";
  auto job = build_model(*store, crate_request(script));
  ASSERT_TRUE(job) << job.error().debug();
  const std::string seen = job->error.value_or("");
  const auto answer = [&](const std::string& call) {
    const auto at = seen.find(" " + call + "=");
    if (at == std::string::npos) return std::string("(not asked)");
    const auto from = at + call.size() + 2;
    return seen.substr(from, seen.find_first_of(" \n", from) - from);
  };
  const struct {
    const char* call;
    std::set<std::string> answers;
  } cases[] = {
      {"process_madvise", {"EPERM", "ENOSYS"}}, {"pidfd_getfd", {"EPERM", "ENOSYS"}},
      {"futex_waitv", {"EPERM", "ENOSYS"}},     {"io_pgetevents", {"EPERM", "ENOSYS"}},
      {"name_to_handle_at", {"EPERM", "ENOSYS"}}, {"cachestat", {"EPERM", "ENOSYS"}},
      {"quotactl_fd", {"EPERM", "ENOSYS"}},     {"process_mrelease", {"EPERM", "ENOSYS"}},
      {"io_setup", {"EPERM"}},                  {"mq_open", {"EPERM"}},
      {"clone3", {"ENOSYS"}},                   {"faccessat2", {"ENOSYS"}},
      {"statx", {"ENOSYS"}},                    {"x32_getpid", {"EPERM"}},
      {"i386_getpid", {"EPERM", "absent"}},     {"access", {"ok"}},
      {"thread", {"ok"}},                       {"ptmx", {"ENOENT"}},
      {"dev", {"fd,null,random,shm,stderr,stdin,stdout,urandom,zero"}},
      {"sendmsg", {"EPERM"}},                   {"recvmsg", {"EPERM"}},
      {"send_fds", {"EPERM"}},                  {"mkfifo", {"EPERM"}},
      {"memfd", {"EPERM"}},                     {"sync", {"EPERM"}},
      {"syncfs", {"EPERM"}},                    {"setxattr", {"EPERM"}},
      {"keyctl", {"EPERM"}},                    {"bpf", {"EPERM"}},
      {"init_module", {"EPERM"}},               {"tcgets", {"EBADF"}},
      {"tcgets_high", {"EBADF"}},               {"fioclex", {"EBADF"}},
      {"inheritable", {"ok"}},                  {"fionread", {"EBADF"}},
      {"fionread_high", {"EBADF"}},             {"fionbio", {"EBADF"}},
      {"tiocsti", {"ENOTTY"}},                  {"getflags", {"ENOTTY"}},
      {"fifo_policy", {"EPERM"}},               {"higher_priority", {"EPERM"}},
      {"priority_high", {"EPERM"}},             {"batch", {"ok"}},
      {"lower_priority", {"ok"}},               {"lowest_priority", {"ok"}},
      {"inet", {"EAFNOSUPPORT"}},               {"inet6", {"EAFNOSUPPORT"}},
      {"netlink", {"EAFNOSUPPORT"}},            {"packet", {"EAFNOSUPPORT"}},
      {"inet_pair", {"EAFNOSUPPORT"}},
      {"unix", {"ok"}},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(c.answers.contains(answer(c.call))) << c.call << "=" << answer(c.call) << " in " << seen;
}

// What a user's own programs draw on that the sandbox's user shares with
// them, counted for the user whatever its namespace: a queued signal, a
// POSIX timer (which holds one), a message queue of 10 x 8,192 bytes. "ok",
// or the first that failed.
std::string users_queued_calls() {
  const int queued = SIGRTMIN + 2;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, queued);
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0 || ::sigqueue(::getpid(), queued, sigval{}) != 0)
    return fmt::format("sigqueue: {}", std::strerror(errno));
  const timespec now{};
  siginfo_t info{};
  (void)::sigtimedwait(&set, &info, &now);
  timer_t timer{};
  if (::timer_create(CLOCK_MONOTONIC, nullptr, &timer) != 0) return fmt::format("timer_create: {}", std::strerror(errno));
  ::timer_delete(timer);
  mq_attr attr{};
  attr.mq_maxmsg = 10;
  attr.mq_msgsize = 8192;
  const std::string name = fmt::format("/own-{}", ::getpid());
  const mqd_t queue = ::mq_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600, &attr);
  if (queue == static_cast<mqd_t>(-1)) return fmt::format("mq_open: {}", std::strerror(errno));
  ::mq_close(queue);
  ::mq_unlink(name.c_str());
  return "ok";
}

// An AIO context, which every user's count on the machine draws on.
std::string io_context() {
  aio_context_t context = 0;
  if (::syscall(SYS_io_setup, 1, &context) != 0) return fmt::format("io_setup: {}", std::strerror(errno));
  ::syscall(SYS_io_destroy, context);
  return "ok";
}

// The ptys taken on the machine.
long ptys_taken() { return std::strtol(util::read_file("/proc/sys/kernel/pty/nr").value_or("-1").c_str(), nullptr, 10); }

// A script of 63 processes that each take until refused what programs
// share: queued signals (one blocked, queued to itself, then sent to
// itself), POSIX timers,
// message queues of 10 x 8,192 bytes and ptys, and in the first AIO
// contexts of 4,096 events. Once all hold theirs, the first writes what
// they were refused to /tmp/MARK, and all hold it until /tmp/go appears or
// HOLD seconds pass; then the first raises an error naming it.
constexpr const char* kSharedPile = R"py(
import ctypes, errno, os, signal, threading, time
libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.restype = ctypes.c_long
libc.pthread_self.restype = ctypes.c_ulong
RT = signal.SIGRTMIN + 2
class QueueAttr(ctypes.Structure):
    _fields_ = [('flags', ctypes.c_long), ('maxmsg', ctypes.c_long), ('msgsize', ctypes.c_long),
                ('curmsgs', ctypes.c_long), ('reserved', ctypes.c_long * 4)]
def why(e):
    return errno.errorcode.get(e, str(e))
def until_refused(name, take, seen, most=200000):
    for _ in range(most):
        try:
            if not take():
                seen.add(name + '=' + why(ctypes.get_errno()))
                return
        except OSError as e:
            seen.add(name + '=' + why(e.errno))
            return
def pile(n, seen, kept):
    # To this thread, which alone blocks it: Blender's others would end on it.
    signal.pthread_sigmask(signal.SIG_BLOCK, [RT])
    me = libc.pthread_self()
    def queue_signal():
        error = libc.pthread_sigqueue(ctypes.c_ulong(me), RT, ctypes.c_void_p(0))
        ctypes.set_errno(error)
        return error == 0
    until_refused('sigqueue', queue_signal, seen)
    until_refused('signal', lambda: signal.pthread_kill(threading.get_ident(), RT) or True, seen, 2000)
    timer = ctypes.c_void_p()
    until_refused('timer', lambda: libc.timer_create(1, None, ctypes.byref(timer)) == 0, seen)
    attr = QueueAttr(0, 10, 8192, 0)
    count = [0]
    def queue():
        count[0] += 1
        q = libc.mq_open(('/pile-%d-%d' % (n, count[0])).encode(), os.O_CREAT | os.O_RDWR, 0o600, ctypes.byref(attr))
        kept.append(q)
        return q >= 0
    until_refused('mqueue', queue, seen, 1000)
    until_refused('pty', lambda: kept.extend(os.openpty()) or True, seen)
    if n == 0:
        def context():
            ctx = ctypes.c_ulong(0)
            return libc.syscall(206, 4096, ctypes.byref(ctx)) == 0
        until_refused('aio', context, seen, 1000)
PROCESSES, READY = 63, '/tmp/' + MARK
def noted():
    return ['queued=' + l.split()[1] for l in open('/proc/self/status') if l.startswith('SigQ:')]
)py";

// Quorvane run as a user: while a script holds all it could take of what
// programs share, that user's own programs still queue signals, make
// POSIX timers and message queues, another user still makes an AIO
// context, and the machine's ptys grow by few; a cube with a material
// builds after it.
TEST(ModelSandbox, RunAsAUserAPileOfWhatProgramsShareLeavesThemTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can play a user of its own";
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  constexpr uid_t kUser = 4'343'436u;   // no account's
  constexpr uid_t kOther = 4'343'437u;  // nor this
  const std::string mark = "held-" + util::hex(util::random_bytes(6));
  const long ptys_before = ptys_taken();
  std::atomic<bool> built = false;
  std::atomic<bool> looking = false;
  nlohmann::json seen{{"held", false}};
  std::thread look([&] {
    looking = true;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::optional<fs::path> held;
    while (!held && !built) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      held = in_sandbox_tmp(mark.c_str());
    }
    if (!held) return;
    seen["held"] = util::read_file(*held).value_or("");
    seen["ptysGrew"] = ptys_taken() - ptys_before;
    seen["own"] = test::answer_in_child([] {
      // A queue of its own IPC namespace, not the machine's; the bytes are its user's wherever it is.
      if (::unshare(CLONE_NEWIPC) != 0) return std::string("no IPC namespace");
      return test::become_user(kUser) ? users_queued_calls() : std::string("not its user");
    });
    seen["other"] = test::answer_in_child([] {
      return test::become_user(kOther) ? io_context() : std::string("not the other user");
    });
    // Written as its user: the sandbox's /tmp takes no file of root's.
    test::answer_in_child([&] {
      if (test::become_user(kUser)) std::ofstream(held->parent_path() / "go") << "go";
      return std::string();
    });
  });
  // The build's user forks while that thread sleeps, holding nothing a
  // child would wait for; it forks in turn while this one waits.
  while (!looking) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string answer = test::as_user(kUser, [&] {
    auto store = ModelJobStore::load("/tmp/data/models");
    const auto build = [&](const std::string& script) {
      auto request = crate_request(script);
      request.home = "/tmp/home";
      auto job = build_model(*store, request);
      return job ? (job->status == ModelJobStatus::ready ? std::string("ready") : job->error.value_or("failed"))
                 : job.error().debug();
    };
    const std::string pile = fmt::format("HOLD, MARK = 60, '{}'\n", mark) + kSharedPile + test::kPileInProcesses;
    nlohmann::json result{{"pile", build(pile)}};
    result["cube"] = build(kCube);
    return result.dump();
  });
  built = true;
  look.join();
  const auto result = nlohmann::json::parse(answer, nullptr, false);
  ASSERT_TRUE(result.is_object()) << answer;
  ASSERT_NE(seen["held"], false) << "the pile never held: " << answer;
  EXPECT_EQ(seen["own"], "ok") << seen.dump();
  EXPECT_EQ(seen["other"], "ok") << seen.dump();
  EXPECT_LE(seen["ptysGrew"].get<long>(), 64) << seen.dump();
  // Each was refused, and of the signals it sent itself a few stayed queued.
  const std::string held = seen["held"].get<std::string>();
  for (const char* refused : {"sigqueue=", "signal=", "timer=", "mqueue=", "pty=", "aio="})
    EXPECT_NE(held.find(refused), std::string::npos) << refused << " in " << held;
  const auto queued = held.find("queued=");
  ASSERT_NE(queued, std::string::npos) << held;
  EXPECT_LE(std::strtol(held.c_str() + queued + 7, nullptr, 10), 64) << held;
  EXPECT_EQ(result["cube"], "ready") << answer;
}

// What a folder's files take: the bytes they say they hold and their blocks.
std::pair<std::uintmax_t, std::uintmax_t> folder_bytes(const fs::path& folder) {
  std::uintmax_t size = 0, blocks = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) size += static_cast<std::uintmax_t>(st.st_size);
    blocks += static_cast<std::uintmax_t>(st.st_blocks) * 512;
  }
  return {size, blocks};
}

// Outputs truncated to just under their caps cost the script nothing where
// it runs and their whole size once copied. Three such builds, one failing,
// one whose result came first, one whose result is holes too, leave little
// more than their results on the disk; a cube still builds.
TEST(ModelSandbox, OutputsMadeOfHolesLeaveLittleOnTheDisk) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  const DiskFolder dir;
  const fs::path models = dir.path / "models";
  auto store = ModelJobStore::load(models);
  const std::string hollow = R"py(
import atexit, os
here = os.getcwd()
def hollow(names):
    caps = {'result.json': 16, 'model.glb': 128, 'roblox.json': 16, 'preview.png': 16, 'views.png': 16,
            'source.blend': 256}
    for name in names:
        with open(os.path.join(here, name), 'ab') as f:
            f.truncate((caps[name] << 20) - 1)
    cache = os.environ['MESA_SHADER_CACHE_DIR']
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, 'hollow.bin'), 'ab') as f:
        f.truncate(60 << 20)
models = ['model.glb', 'roblox.json', 'preview.png', 'views.png', 'source.blend']
)py";
  const struct {
    const char* name;
    std::string script;
    const char* error;
    std::vector<std::string> kept;
  } cases[] = {
      {"failing", hollow + "hollow(models)\nraise RuntimeError('holes left')\n", "RuntimeError: holes left",
       {"job-state.json", "result.json"}},
      {"after its result", hollow + "atexit.register(hollow, models)\n" + kCube,
       "The build's model.glb was refused: it is a sparse file.", {"job-state.json", "result.json"}},
      {"its result too", hollow + "atexit.register(hollow, models + ['result.json'])\n" + kCube,
       "The build's result.json was refused: it is a sparse file.", {"job-state.json"}},
  };
  for (const auto& c : cases) {
    auto request = crate_request(c.script);
    request.window_id = "w1";
    const auto job = build_model(*store, request);
    ASSERT_TRUE(job) << c.name << ": " << job.error().debug();
    EXPECT_EQ(job->status, ModelJobStatus::failed) << c.name;
    EXPECT_NE(job->error.value_or("").find(c.error), std::string::npos) << c.name << ": " << job->error.value_or("");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(job->folder)) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    EXPECT_EQ(names, c.kept) << c.name;
  }
  const auto [size, blocks] = folder_bytes(models);
  EXPECT_LT(size, 50u << 20);
  EXPECT_LT(blocks, 50u << 20);
  EXPECT_FALSE(fs::exists(models / "p1" / ".shaders-w1" / "hollow.bin"));

  auto cube = crate_request(kCube);
  cube.window_id = "w1";
  const auto crate = build_model(*store, cube);
  ASSERT_TRUE(crate) << crate.error().debug();
  EXPECT_EQ(crate->status, ModelJobStatus::ready) << crate->error.value_or("");
  for (const char* name : {"result.json", "model.glb", "roblox.json", "preview.png", "views.png", "source.blend"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(crate->file(name)))) << name;
}

TEST(ModelSandbox, LinksAndFifosTheScriptLeavesAreNeverFollowed) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  const fs::path secret = dir.write("home/.ssh/id_ed25519", "secret key");
  auto store = ModelJobStore::load(dir.path() / "models");
  // A child that waits for the result, then swaps the outputs for links
  // and FIFOs, over and over, for longer than the build lasts.
  const std::string script = fmt::format(R"py(
import os, time
os.symlink('{0}', 'stray-link')
if os.fork() == 0:
    end = time.time() + 20
    while time.time() < end:
        if os.path.exists('result.json'):
            for name in ('model.glb', 'preview.png', 'roblox.json'):
                try:
                    os.replace(name, name + '.old')
                except OSError:
                    pass
                try:
                    os.symlink('{0}', name)
                except OSError:
                    pass
            try:
                os.unlink('views.png')
            except OSError:
                pass
            try:
                os.mkfifo('views.png')
            except OSError:
                pass
        time.sleep(0.002)
    os._exit(0)
)py",
                                         secret.string());
  auto job = build_model(*store, crate_request(script + kCube));
  ASSERT_TRUE(job) << job.error().debug();
  if (job->status == ModelJobStatus::failed) {
    EXPECT_NE(job->error.value_or("").find("was refused: it is"), std::string::npos) << *job->error;
  }
  // The child is gone with the sandbox: nothing changes any more.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  expect_only_known_files(job->folder, "swapped");
  for (const char* name : {"model.glb", "preview.png", "roblox.json", "views.png", "result.json"}) {
    const auto bytes = read_job_output(*job, name);
    if (bytes) {
      EXPECT_EQ(bytes->find("secret key"), std::string::npos) << name;
    }
  }
  // Swapped again from outside: the reads refuse at once.
  fs::remove(job->file("views.png"));
  ASSERT_EQ(::mkfifo(job->file("views.png").c_str(), 0600), 0);
  fs::remove(job->file("model.glb"));
  fs::create_symlink(secret, job->file("model.glb"));
  EXPECT_EQ(read_job_output(*job, "views.png").error().message(),
            "This model's views.png cannot be used: it is not a plain file.");
  EXPECT_EQ(read_job_output(*job, "model.glb").error().message(),
            "This model's model.glb cannot be used: it is a link.");
  fs::remove(job->file("preview.png"));
  fs::create_symlink(secret, job->file("preview.png"));
  EXPECT_FALSE(model_summary(*job, std::nullopt).preview_path);
}

TEST(ModelSandbox, ABaseBlendIsCopiedInAndALinkInItsPlaceIsRefused) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  const fs::path home = dir.path() / "home";
  dir.write("home/.ssh/id_ed25519", "secret key");
  auto store = ModelJobStore::load(dir.path() / "models");
  auto first = build_model(*store, crate_request(kCube));
  ASSERT_TRUE(first && first->status == ModelJobStatus::ready) << (first ? first->error.value_or("") : "");
  // Built on the first: the script gets a copy of its blend, in its own folder.
  auto on_top = crate_request(
      "import json, os\nbase = json.load(open('job.json'))['base_blend']\n"
      "assert os.path.dirname(base) == os.getcwd(), base\n"
      "assert bpy.data.objects, 'the base scene is empty'\n");
  on_top.base_job_id = first->id;
  auto second = build_model(*store, on_top);
  ASSERT_TRUE(second) << second.error().debug();
  EXPECT_EQ(second->status, ModelJobStatus::ready) << second->error.value_or("");
  EXPECT_FALSE(fs::exists(second->file("base.blend")));

  // The first folder's blend made a link to the home (as an older build
  // could leave it): the next build sees nothing of the home.
  fs::remove(first->file("source.blend"));
  fs::create_directory_symlink(home, first->file("source.blend"));
  auto listing = crate_request("import os, json\nraise RuntimeError(repr(os.listdir(json.load(open('job.json'))"
                               "['base_blend'])))\n");
  listing.base_job_id = first->id;
  auto third = build_model(*store, listing);
  ASSERT_TRUE(third) << third.error().debug();
  EXPECT_EQ(third->status, ModelJobStatus::failed);
  EXPECT_EQ(third->error.value_or(""), "The base model's source.blend cannot be used: it is a link.");
}

// A Blender straight in the home would show the script the home; run by
// root, one in a folder only root can enter would run the script as root.
// Either is refused before anything is recorded or run, and nothing of the
// home's files, its socket or root's own files reaches the answer.
TEST(ModelSandbox, ABlenderThatWouldShowTheHomeOrRunAsRootIsRefusedBeforeItRuns) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  const fs::path home = dir.path() / "home";
  dir.write("home/.ssh/id_ed25519", "secret key");
  dir.write("home/secret.txt", "secret text");
  dir.write("home/lib/notes.txt", "secret notes");  // the user's own folder, named as Blender's is
  const UnixListener listener(home / ".agent.sock");
  const fs::path closed = dir.path() / "root";
  place_blender(home / "blender");
  place_blender(closed / "blender-3.4.1" / "blender");
  fs::permissions(closed, fs::perms::owner_all);
  // What the script finds, as its error: the only text that comes back.
  const std::string script = fmt::format(R"py(
import socket
seen = []
for path in ('{0}/.ssh/id_ed25519', '{0}/secret.txt', '{0}/lib/notes.txt', '/etc/shadow'):
    try:
        seen.append(open(path).read())
    except OSError as e:
        seen.append(type(e).__name__)
try:
    s = socket.socket(socket.AF_UNIX)
    s.connect('{0}/.agent.sock')
    seen.append('connected')
except OSError as e:
    seen.append(type(e).__name__)
raise RuntimeError(' '.join(seen))
)py",
                                         home.string());
  struct Case {
    const char* name;
    fs::path blender;
    std::string refusal;
  };
  std::vector<Case> cases{{"straight in the home", home / "blender",
                           std::string("Blender sits in a folder with other files (your home), so an agent's "
                                       "script would see them.") +
                               kOwnFolder}};
  if (::geteuid() == 0)
    cases.push_back({"run as root, in a folder only root can enter", closed / "blender-3.4.1" / "blender",
                     fmt::format("Quorvane runs as root and Blender sits in a folder other users cannot reach ({}), "
                                 "so an agent's script could only run with root's rights. Put Blender in a folder "
                                 "every user can read, such as one in /opt, or run Quorvane as your own user.",
                                 (closed / "blender-3.4.1").string())});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path models = dir.path() / fmt::format("models{}", i);
    auto store = ModelJobStore::load(models);
    auto request = crate_request(script);
    request.blender = cases[i].blender;
    request.home = home;
    const auto job = build_model(*store, request);
    const std::string answer = job ? job->error.value_or("") + job->report.dump() : job.error().message();
    for (const char* secret : {"secret", "root:", "connected"})
      EXPECT_EQ(answer.find(secret), std::string::npos) << cases[i].name << ": " << answer;
    EXPECT_FALSE(job) << cases[i].name << ": " << answer;
    EXPECT_EQ(answer, cases[i].refusal) << cases[i].name;
    EXPECT_FALSE(fs::exists(models / "p1")) << cases[i].name;
  }
  EXPECT_FALSE(listener.reached());
}

// Blender in a folder of its own, as its download unpacks: it builds as the
// distribution's does, and the script sees nothing beside that folder. The
// same folder open to every user, or holding a file that is also the home's
// key, is refused before anything is recorded or run: the script never reads
// the key.
TEST(ModelSandbox, ABlenderInAFolderOnlyItsOwnerMayChangeBuildsAModel) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  const fs::path own = dir.path() / "apps" / "blender-3.4.1";
  place_blender(own / "blender");
  const fs::path beside = dir.write("apps/notes.txt", "secret notes");
  const fs::path key = dir.write("home/.ssh/id_ed25519", "secret key");
  const fs::path copyright = own / "copyright.txt";
  const struct {
    const char* name;
    std::function<void()> change;
    std::string refusal;  // empty: it builds
  } cases[] = {
      {"only its owner may change it", [] {}, ""},
      {"open to every user", [&] { fs::permissions(own, fs::perms::all); },
       fmt::format("Other users may change Blender's folder ({}), so they could lead an agent's script to your "
                   "files through it. Let only you change Blender's files (chmod -R go-w on its folder), or put "
                   "Blender in a folder of its own that only you may change.",
                   own.string())},
      {"its copyright.txt the home's key",
       [&] {
         fs::permissions(own, fs::perms(0755));
         fs::create_hard_link(key, copyright);
       },
       fmt::format("{} in Blender's folder is also a file elsewhere (a hard link), so an agent's script could read "
                   "a file of yours through it.{}",
                   copyright.string(), kOwnFolder)},
  };
  const std::string script = fmt::format(
      "import os\n"
      "assert set(os.listdir('{0}')) <= {{'blender', 'copyright.txt'}}, os.listdir('{0}')\n"
      "assert not os.path.exists('{1}')\n"
      "if os.path.exists('{2}'):\n"
      "    raise RuntimeError(open('{2}').read())\n",
      own.string(), beside.string(), copyright.string());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    cases[i].change();
    const fs::path models = dir.path() / fmt::format("models{}", i);
    auto store = ModelJobStore::load(models);
    auto request = crate_request(script + kCube);
    request.blender = own / "blender";
    request.home = dir.path() / "home";
    const auto job = build_model(*store, request);
    const std::string answer = job ? job->error.value_or("") + job->report.dump() : job.error().message();
    EXPECT_EQ(answer.find("secret"), std::string::npos) << cases[i].name << ": " << answer;
    if (cases[i].refusal.empty()) {
      ASSERT_TRUE(job) << cases[i].name << ": " << answer;
      EXPECT_EQ(job->status, ModelJobStatus::ready) << cases[i].name << ": " << answer;
      EXPECT_TRUE(fs::is_regular_file(job->file("model.glb"))) << cases[i].name;
    } else {
      EXPECT_FALSE(job) << cases[i].name;
      EXPECT_EQ(answer, cases[i].refusal) << cases[i].name;
      EXPECT_FALSE(fs::exists(models / "p1")) << cases[i].name;
    }
  }
}

TEST(ModelSandbox, WithoutASandboxTheScriptIsNotRunAndNothingIsRecorded) {
  test::TempDir dir;
  process::set_bubblewrap(dir.path() / "no-bwrap");
  auto store = ModelJobStore::load(dir.path() / "models");
  BuildRequest r;
  r.blender = "/usr/bin/blender";
  r.project_id = "p1";
  r.script = "import bpy\n";
  auto job = build_model(*store, r);
  process::set_bubblewrap("/usr/bin/bwrap");
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().message(),
            "The model's script was not run: Quorvane runs it only in a sandbox, and none can be made on this "
            "computer: bubblewrap is not installed (sudo apt install bubblewrap).");
  EXPECT_FALSE(fs::exists(dir.path() / "models" / "p1"));
}

}  // namespace
}  // namespace zelvador::model_workshop
