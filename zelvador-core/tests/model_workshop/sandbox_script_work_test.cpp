// What an agent's script does with the Python standard library, as add-on
// code uses it, and with Blender's bundled add-ons: the same script in the
// same Blender, outside the sandbox and inside it. A step that works
// outside works inside, as root (whose build has a memory cgroup and a user
// of its own) and as a user without either, but for byte-range locks,
// which fail saying why.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "model_workshop/model_workshop.hpp"
#include "process/process.hpp"
#include "support/in_child.hpp"
#include "support/temp_dir.hpp"

namespace zelvador::model_workshop {
namespace {

namespace fs = std::filesystem;

// Each step, run in turn: "ok", or what it raised or gave wrongly. The
// answers end the build as its error, after "STEPS ".
constexpr const char* kSteps = R"py(
import asyncio, faulthandler, fcntl, json, mmap, multiprocessing, os, select, shutil, signal
import socket, sqlite3, subprocess, sys, tempfile, time

out = {}
here = os.getcwd()
own = tempfile.mkdtemp()

def step(name):
    def run(f):
        try:
            got = f()
            out[name] = 'ok' if got in (None, True) else 'wrong: %r' % (got,)
        except BaseException as e:
            out[name] = '%s: %s' % (type(e).__name__, e)
        try:
            os.chdir(here)
        except OSError:
            pass
    return run

def own_file(name, data=b'0123456789'):
    fd = os.open(os.path.join(own, name), os.O_RDWR | os.O_CREAT, 0o644)
    os.write(fd, data)
    return fd

@step('sqlite_file')
def _():
    db = sqlite3.connect(os.path.join(own, 'x.db'))
    db.execute('create table t (a)')
    db.execute('insert into t values (1)')
    db.commit()
    ok = db.execute('select a from t').fetchall() == [(1,)]
    db.close()
    return ok

@step('sqlite_nolock')
def _():
    db = sqlite3.connect('file:%s?nolock=1' % os.path.join(own, 'y.db'), uri=True)
    db.execute('create table t (a)')
    db.execute('insert into t values (1)')
    db.commit()
    db.close()

@step('lockf')
def _():
    with open(os.path.join(own, 'lock'), 'w') as f:
        fcntl.lockf(f, fcntl.LOCK_EX)
        fcntl.lockf(f, fcntl.LOCK_UN)

@step('fsync')
def _():
    fd = own_file('fsync')
    os.fsync(fd)
    os.fdatasync(fd)
    os.close(fd)

@step('pwrite')
def _():
    fd = own_file('pwrite')
    os.pwrite(fd, b'ab', 2)
    ok = os.pread(fd, 4, 0) == b'01ab'
    os.close(fd)
    return ok

@step('writev')
def _():
    fd = own_file('writev', b'')
    os.writev(fd, [b'ab', b'cd'])
    os.pwritev(fd, [b'x', b'y'], 0)
    os.lseek(fd, 0, 0)
    a, b, c = bytearray(2), bytearray(2), bytearray(4)
    os.readv(fd, [a, b])
    os.preadv(fd, [c], 0)
    os.close(fd)
    return bytes(a + b) == b'xycd' == bytes(c)

@step('msync')
def _():
    fd = own_file('msync', b'\0' * 4096)
    m = mmap.mmap(fd, 4096)
    m[0:2] = b'hi'
    m.flush()
    m.close()
    os.close(fd)

@step('fchmod')
def _():
    fd = own_file('fchmod')
    os.chmod(fd, 0o600)
    os.chown(fd, os.getuid(), os.getgid())
    ok = os.stat(fd).st_mode & 0o777 == 0o600
    os.close(fd)
    return ok

@step('truncate')
def _():
    os.close(own_file('truncate'))
    os.truncate(os.path.join(own, 'truncate'), 3)
    return os.path.getsize(os.path.join(own, 'truncate')) == 3

@step('dup3')
def _():
    a, b = os.pipe()
    c = os.dup(a)
    os.dup2(a, b, inheritable=False)
    for fd in (a, b, c):
        os.close(fd)

@step('fstatvfs')
def _():
    fd = own_file('fstatvfs')
    os.fstatvfs(fd)
    os.statvfs(own)
    os.close(fd)

@step('fallocate')
def _():
    fd = own_file('fallocate')
    os.posix_fallocate(fd, 0, 8192)
    os.close(fd)

@step('blocking')
def _():
    a, b = socket.socketpair()
    a.settimeout(1)
    a.setblocking(False)
    os.set_blocking(b.fileno(), False)
    ok = not os.get_blocking(b.fileno())
    a.close()
    b.close()
    return ok

@step('asyncio')
def _():
    async def main():
        await asyncio.sleep(0.01)
        r, w = await asyncio.open_unix_connection(sock=socket.socketpair()[0])
        w.close()
        return await asyncio.get_running_loop().run_in_executor(None, lambda: 7)
    return asyncio.run(main()) == 7

@step('chdir')
def _():
    os.chdir(own)
    fd = os.open(here, os.O_RDONLY)
    os.fchdir(fd)
    os.close(fd)
    return os.getcwd() == here

@step('ids')
def _():
    os.getgroups()
    os.getresuid()
    os.getresgid()
    os.getsid(0)
    return os.getpgrp() > 0 and os.getpgid(0) == os.getpgrp()

@step('nice')
def _():
    return os.nice(1) >= 1

@step('faulthandler')
def _():
    faulthandler.enable()
    faulthandler.disable()

@step('alarm')
def _():
    fired = []
    signal.signal(signal.SIGALRM, lambda *a: fired.append(1))
    signal.alarm(1)
    end = time.monotonic() + 30
    while not fired and time.monotonic() < end:
        time.sleep(0.01)
    return bool(fired)

@step('times')
def _():
    end = time.process_time() + 0.05
    while time.process_time() < end:
        pass
    t = os.times()
    return t.user + t.system > 0

@step('executable')
def _():
    r = subprocess.run([sys.executable, '-c', 'print(6 * 7)'], capture_output=True, text=True, timeout=120)
    return r.stdout.strip() == '42' or r

@step('executable_work')
def _():
    # What the script's own Python does with a database file and an event loop.
    code = ('import asyncio, os, sqlite3, sys\n'
            'db = sqlite3.connect(os.path.join(sys.argv[1], "child.db"))\n'
            'db.execute("create table t (a)")\n'
            'db.commit()\n'
            'asyncio.run(asyncio.sleep(0.01))\n'
            'print("done")\n')
    r = subprocess.run([sys.executable, '-c', code, own], capture_output=True, text=True, timeout=120)
    return r.stdout.strip() == 'done' or r

# A database file written by a Python that add-on code starts as it may:
# isolated from the environment (-I), or with an environment of its own.
child_db = ('import os, sqlite3, sys\n'
            'db = sqlite3.connect(os.path.join(sys.argv[1], sys.argv[2]))\n'
            'db.execute("create table t (a)")\n'
            'db.execute("insert into t values (1)")\n'
            'db.commit()\n'
            'print(db.execute("select a from t").fetchall())\n')

@step('executable_isolated')
def _():
    r = subprocess.run([sys.executable, '-I', '-c', child_db, own, 'isolated.db'], capture_output=True, text=True,
                       timeout=120)
    return r.stdout.strip() == '[(1,)]' or r

@step('executable_own_environment')
def _():
    r = subprocess.run([sys.executable, '-c', child_db, own, 'bare.db'], env={'PATH': '/usr/bin'},
                       capture_output=True, text=True, timeout=120)
    return r.stdout.strip() == '[(1,)]' or r

@step('spawn')
def _():
    with multiprocessing.get_context('spawn').Pool(2) as pool:
        return pool.map(abs, [-1, -2]) == [1, 2]

@step('manager')
def _():
    with multiprocessing.Manager() as m:
        d = m.dict()
        d['a'] = 1
        return d['a'] == 1

@step('fork_pool')
def _():
    with multiprocessing.get_context('fork').Pool(2) as pool:
        return pool.map(abs, [-3]) == [3]

@step('shutil')
def _():
    src = os.path.join(own, 'tree')
    os.makedirs(os.path.join(src, 'a'))
    with open(os.path.join(src, 'a', 'f'), 'w') as f:
        f.write('x')
    shutil.copytree(src, src + '2')
    shutil.copy2(os.path.join(src, 'a', 'f'), os.path.join(own, 'g'))
    shutil.move(src + '2', src + '3')
    shutil.rmtree(src + '3')
    shutil.rmtree(src)

@step('select')
def _():
    a, b = socket.socketpair()
    b.send(b'x')
    r, _, _ = select.select([a], [], [], 1)
    p = select.poll()
    p.register(a, select.POLLIN)
    return bool(r) and bool(p.poll(1000))

@step('unix_server')
def _():
    path = os.path.join(own, 'sock')
    s = socket.socket(socket.AF_UNIX)
    s.bind(path)
    s.listen(1)
    c = socket.socket(socket.AF_UNIX)
    c.connect(path)
    conn, _ = s.accept()
    c.sendall(b'hi')
    ok = conn.recv(2) == b'hi'
    conn.getpeername()
    conn.shutdown(socket.SHUT_RDWR)
    for x in (conn, c, s):
        x.close()
    return ok

raise RuntimeError('STEPS ' + json.dumps(out))
)py";

// Every bundled add-on, enabled: "ok", or what it raised.
constexpr const char* kAddons = R"py(
import addon_utils, json
out = {}
for mod in addon_utils.modules():
    errors = []
    try:
        on = addon_utils.enable(mod.__name__, default_set=True,
                                handle_error=lambda e: errors.append('%s: %s' % (type(e).__name__, e)))
    except BaseException as e:
        on, errors = None, errors + ['%s: %s' % (type(e).__name__, e)]
    out[mod.__name__] = 'ok' if on is not None and not errors else '; '.join(errors) or 'not enabled'
raise RuntimeError('STEPS ' + json.dumps(out))
)py";

// A build's steps, read from its error; null when it gave none.
nlohmann::json steps_of(const Result<ModelJob>& job) {
  if (!job) return nullptr;
  const std::string error = job->error.value_or("");
  const auto at = error.rfind("STEPS ");
  if (at == std::string::npos) return nullptr;
  auto steps = nlohmann::json::parse(error.substr(at + 6, error.find('\n', at) - at - 6), nullptr, false);
  return steps.is_object() ? steps : nlohmann::json(nullptr);
}

std::string why(const Result<ModelJob>& job) {
  return job ? job->error.value_or("(no error)") : job.error().debug();
}

// The script's steps in a build at `models`, in the sandbox or not, for
// the home `home` (none: HOME's).
nlohmann::json run_steps(const fs::path& models, const std::string& script, bool sandbox,
                         std::optional<fs::path> home = std::nullopt) {
  auto store = ModelJobStore::load(models);
  BuildRequest r;
  r.blender = "/usr/bin/blender";
  r.project_id = "p1";
  r.name = "Steps";
  r.script = script;
  r.sandbox = sandbox;
  r.home = std::move(home);
  auto job = build_model(*store, r, nullptr, std::chrono::minutes(10));
  auto steps = steps_of(job);
  return steps.is_null() ? nlohmann::json{{"no steps", why(job)}} : steps;
}

// The steps that worked outside and not inside, but for `allowed` (each
// with a text its error must hold).
std::string only_outside(const nlohmann::json& outside, const nlohmann::json& inside,
                         const std::map<std::string, std::string>& allowed = {}) {
  std::string failed;
  for (const auto& [name, answer] : outside.items()) {
    if (answer != "ok") continue;
    const auto in = inside.find(name);
    const std::string got = in == inside.end() ? "(not run)" : in->get<std::string>();
    if (got == "ok") continue;
    if (const auto excused = allowed.find(name);
        excused != allowed.end() && got.find(excused->second) != std::string::npos)
      continue;
    failed += fmt::format("\n  {}: {}", name, got);
  }
  return failed;
}

TEST(ModelSandbox, StandardLibraryWorkAndBundledAddonsThatWorkOutsideWorkInside) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "no Blender at /usr/bin/blender";
  if (auto box = process::sandbox_available(); !box) GTEST_SKIP() << "no sandbox here: " << box.error();
  test::TempDir dir;
  for (const auto& [what, script] : {std::pair{"steps", kSteps}, std::pair{"add-ons", kAddons}}) {
    nlohmann::json outside, inside;
    {
      std::jthread out([&] { outside = run_steps(dir.path() / "outside" / what, script, false); });
      inside = run_steps(dir.path() / "inside" / what, script, true);
    }
    // The work must work somewhere, or the comparison says nothing.
    ASSERT_FALSE(outside.contains("no steps")) << what << ": " << outside.dump();
    std::size_t worked = 0;
    for (const auto& [name, answer] : outside.items()) worked += answer == "ok";
    EXPECT_GE(worked, outside.size() * 9 / 10) << what << ": " << outside.dump();
    // Byte-range locks, which no cgroup charges, fail saying why.
    const std::map<std::string, std::string> refused{{"lockf", "no cgroup charges"}};
    EXPECT_EQ(only_outside(outside, inside, refused), "") << what << " inside: " << inside.dump();
    if (::geteuid() != 0) continue;
    // Run as a user, whose build has no memory cgroup and no user of its
    // own: the same.
    const std::string as_user = test::as_user(4'343'438u, [&] {
      return run_steps("/tmp/data/models", script, true, fs::path("/tmp/home")).dump();
    });
    const auto user = nlohmann::json::parse(as_user, nullptr, false);
    ASSERT_TRUE(user.is_object()) << as_user;
    EXPECT_EQ(only_outside(outside, user, refused), "") << what << " as a user: " << as_user;
  }
}

}  // namespace
}  // namespace zelvador::model_workshop
