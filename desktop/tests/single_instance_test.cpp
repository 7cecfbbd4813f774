// The single-instance guard: both sides of the one-line exchange over the
// user's own socket, the data folder's lock, and real starts of the program,
// of this user and of another one.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "compiler.hpp"
#include "process.hpp"
#include "single_instance.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUid = 47113;  // no account of this machine has it

int connect_to(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string read_all(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// A fake owner of the socket that answers its one connection with `answer`
// (or nothing at all).
struct FakeOwner {
  Listener listener;
  std::thread thread;
  FakeOwner(const fs::path& path, std::string answer, bool silent)
      : listener(std::move(*single_instance_guard(path).listener)) {
    thread = std::thread([this, answer, silent] {
      const int c = ::accept(listener.fd(), nullptr, nullptr);
      if (c < 0) return;
      char buf[64];
      (void)::recv(c, buf, sizeof buf, 0);
      if (silent) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      else (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  ~FakeOwner() { thread.join(); }
};

// Serves focus requests on `path` until dropped.
struct RunningListener {
  std::atomic<int> focused{0};
  std::jthread thread;
  explicit RunningListener(Listener l) {
    thread = std::jthread([l = std::move(l), this](std::stop_token stop) mutable {
      single_instance_listener(std::move(l), [this] { ++focused; }, std::move(stop));
    });
  }
};

// Runs `body` in a child process as another user; its exit status.
template <class F>
int as_other_user(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 || ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SingleInstance, TheAskingSideAcceptsOnlyTheExactAnswer) {
  zelvador::test::TempDir dir;
  struct Case {
    const char* answer;
    bool silent;
    bool handed_over;
  };
  const Case cases[] = {
      {"QUORVANE-OK\n", false, true},   {"QUORVANE-OK\r\n", false, true}, {"  QUORVANE-OK  \n", false, true},
      {"QUORVANE-OK", false, true},     {"quorvane-ok\n", false, false},  {"QUORVANE-OK!\n", false, false},
      {"", false, false},               {"\xff\xfe\n", false, false},     {"", true, false},
  };
  for (const auto& c : cases) {
    FakeOwner owner(dir.path() / "s.sock", c.answer, c.silent);
    EXPECT_EQ(ask_running_instance(owner.listener.path()), c.handed_over) << '"' << c.answer << '"';
  }
}

TEST(SingleInstance, TheListenerAnswersOnlyAFocusRequest) {
  zelvador::test::TempDir dir;
  auto guard = single_instance_guard(dir.path() / "s.sock");
  ASSERT_TRUE(guard.proceed);
  ASSERT_TRUE(guard.listener);
  const fs::path path = guard.listener->path();
  RunningListener running(std::move(*guard.listener));

  struct Case {
    const char* request;
    const char* answer;
  };
  const Case cases[] = {
      {"QUORVANE-FOCUS\n", "QUORVANE-OK\n"},
      {"   QUORVANE-FOCUS\r\n", "QUORVANE-OK\n"},
      {"QUORVANE-FOCUS and more\n", ""},
      {"quorvane-focus\n", ""},
  };
  for (const auto& c : cases) {
    const int fd = connect_to(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, c.request, std::strlen(c.request), 0), ssize_t(std::strlen(c.request)));
    EXPECT_EQ(read_all(fd), c.answer) << c.request;
    ::close(fd);
  }
  EXPECT_EQ(running.focused.load(), 2);
  // A client that sends nothing is dropped after the read time-out, and the
  // next one is served.
  const int idle = connect_to(path);
  EXPECT_EQ(read_all(idle), "");
  ::close(idle);
  EXPECT_TRUE(ask_running_instance(path));
}

TEST(SingleInstance, AStoppedListenerEndsAndTakesItsSocketAlong) {
  zelvador::test::TempDir dir;
  const fs::path path = dir.path() / "s.sock";
  {
    auto guard = single_instance_guard(path);
    ASSERT_TRUE(guard.listener);
    RunningListener running(std::move(*guard.listener));
    EXPECT_TRUE(ask_running_instance(path));
    // A caller in the middle of its exchange does not hold the stop up.
    const int half = connect_to(path);
    ASSERT_GE(half, 0);
    running.thread.request_stop();
    running.thread.join();
    ::close(half);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(ask_running_instance(path));
}

TEST(SingleInstance, ASocketThatNobodyServesIsTakenOver) {
  zelvador::test::TempDir dir;
  const fs::path path = dir.path() / "s.sock";
  // An instance that ended without removing its socket (a crash, a restart).
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(path));
  auto first = single_instance_guard(path);
  EXPECT_TRUE(first.proceed);
  ASSERT_TRUE(first.listener);
  // A live socket is never taken over: the next start asks its owner.
  RunningListener running(std::move(*first.listener));
  auto second = single_instance_guard(path);
  EXPECT_FALSE(second.proceed);
  EXPECT_FALSE(second.listener);
}

TEST(SingleInstance, AnotherUserIsNeitherAnsweredNorAnswering) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  zelvador::test::TempDir dir;
  // A folder both can reach, so that only the credentials stand between them.
  ::chmod(dir.path().c_str(), 0777);
  const fs::path ours = dir.path() / "ours.sock";
  auto guard = single_instance_guard(ours);
  ASSERT_TRUE(guard.listener);
  ::chmod(ours.c_str(), 0777);
  RunningListener running(std::move(*guard.listener));
  EXPECT_EQ(as_other_user([&] { return ask_running_instance(ours) ? 1 : 0; }), 0);
  EXPECT_EQ(running.focused.load(), 0);

  // And our start does not hand over to another user's listener.
  const fs::path theirs = dir.path() / "theirs.sock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t owner = ::fork();
  if (owner == 0) {
    if (::setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 || ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) ::_exit(99);
    auto g = single_instance_guard(theirs);
    if (!g.listener) ::_exit(98);
    ::chmod(theirs.c_str(), 0777);
    (void)!::write(ready[1], "x", 1);
    for (;;) {
      const int c = ::accept(g.listener->fd(), nullptr, nullptr);
      if (c >= 0) {
        (void)::send(c, "QUORVANE-OK\n", 12, MSG_NOSIGNAL);
        ::close(c);
      }
    }
  }
  char x;
  ASSERT_EQ(::read(ready[0], &x, 1), 1);
  EXPECT_FALSE(ask_running_instance(theirs));
  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(SingleInstance, TheSocketLivesInAFolderOfTheUsersOwn) {
  zelvador::test::TempDir dir;
  const fs::path open_folder = dir.path() / "open";
  const fs::path own_folder = dir.path() / "own";
  fs::create_directories(open_folder);
  fs::create_directories(own_folder);
  ::chmod(open_folder.c_str(), 0777);
  ::chmod(own_folder.c_str(), 0700);
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  const std::string own_tmp = (tmp / ("quorvane-" + std::to_string(::geteuid()))).string();
  struct Case {
    std::optional<std::string> runtime;  // none: unset
    std::string expected;
  };
  const Case cases[] = {
      {own_folder.string(), (own_folder / "app.zelvador.desktop.sock").string()},
      {std::nullopt, own_tmp + "/app.zelvador.desktop.sock"},
      {open_folder.string(), own_tmp + "/app.zelvador.desktop.sock"},  // others could replace the socket
      {"relative/folder", own_tmp + "/app.zelvador.desktop.sock"},
      {(dir.path() / "missing").string(), own_tmp + "/app.zelvador.desktop.sock"},
  };
  zelvador::test::ScopedEnv env;
  env.set("TMPDIR", tmp.string());
  for (const auto& c : cases) {
    if (c.runtime) env.set("XDG_RUNTIME_DIR", *c.runtime);
    else env.unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(instance_socket_path().value_or("(none)").string(), c.expected) << c.runtime.value_or("unset");
  }
  struct stat st{};
  ASSERT_EQ(::stat(own_tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder of that name that someone else may write into is not used.
  ::chmod(own_tmp.c_str(), 0770);
  env.unset("XDG_RUNTIME_DIR");
  EXPECT_FALSE(instance_socket_path());
}

TEST(SingleInstance, TheSwitchIsOnlyTheExactValueOne) {
  zelvador::test::TempDir dir;
  struct Case {
    const char* value;
    bool guard_on;
  };
  for (const Case c : {Case{"1", false}, Case{"true", true}, Case{"0", true}, Case{"01", true}, Case{" 1", true}}) {
    ::setenv("QUORVANE_MULTI_INSTANCE", c.value, 1);
    const auto g = single_instance_guard(dir.path() / "s.sock");
    EXPECT_TRUE(g.proceed);
    EXPECT_EQ(g.listener.has_value(), c.guard_on) << c.value;
  }
  ::unsetenv("QUORVANE_MULTI_INSTANCE");
}

TEST(SingleInstance, AFolderIsLockedByOneHolderAtATime) {
  zelvador::test::TempDir dir;
  const fs::path data = dir.path() / "roaming" / "app.zelvador.desktop";
  {
    auto first = lock_folder(data);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(fs::is_directory(data));
    auto second = lock_folder(data);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), EWOULDBLOCK);
  }
  EXPECT_TRUE(lock_folder(data));
}

// The environment of one user's instance on its own folders.
std::map<std::string, std::string> instance_env(const fs::path& dir, const fs::path& runtime) {
  return {{"APPDATA", (dir / "r").string()},    {"LOCALAPPDATA", (dir / "l").string()},
          {"HOME", dir.string()},               {"XDG_RUNTIME_DIR", runtime.string()},
          {"QUORVANE_MULTI_INSTANCE", ""},      {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""}};
}

fs::path private_dir(const fs::path& p) {
  fs::create_directories(p);
  ::chmod(p.c_str(), 0700);
  return p;
}

TEST(SingleInstance, ASecondStartHandsOverToTheFirstAndEnds) {
  zelvador::test::TempDir dir;
  const auto env = instance_env(dir.path(), private_dir(dir.path() / "run"));
  auto first = test::spawn_quorvane({"--browser"}, env);
  ASSERT_TRUE(first.wait_for_output("http://127.0.0.1:", std::chrono::seconds(20)))
      << first.read_so_far << " exit " << first.wait(std::chrono::seconds(1)).value_or(-1);
  const auto at = first.read_so_far.find("http://");
  const std::string url = first.read_so_far.substr(at, first.read_so_far.find('\n', at) - at);
  auto second = test::spawn_quorvane({"--browser"}, env);
  EXPECT_EQ(second.wait(std::chrono::seconds(10)), 0);
  // One line, naming the running instance's own address: it served nothing of its own.
  ASSERT_TRUE(second.wait_for_output("\n", std::chrono::seconds(2)));
  EXPECT_EQ(second.read_so_far, "Quorvane is already running. Open " + url + "\n");
  // The running instance prints its address again for the user who asked.
  first.read_so_far.clear();
  EXPECT_TRUE(first.wait_for_output("Quorvane is running. Open " + url + "\n", std::chrono::seconds(5))) << first.read_so_far;
  EXPECT_FALSE(first.wait(std::chrono::milliseconds(100))) << "the first instance keeps running";
}

TEST(SingleInstance, TheAddressLineComesAfterTheAnswerAndOnlyAsALoopbackAddress) {
  zelvador::test::TempDir dir;
  struct Case {
    const char* answer;
    bool handed_over;
    const char* address;
  };
  const Case cases[] = {
      {"QUORVANE-OK\nQUORVANE-OPEN http://127.0.0.1:5000/#token=ab\n", true, "http://127.0.0.1:5000/#token=ab"},
      {"QUORVANE-OK\r\nQUORVANE-OPEN http://127.0.0.1:5000/\r\n", true, "http://127.0.0.1:5000/"},
      {"QUORVANE-OK\n", true, ""},
      {"QUORVANE-OK\nQUORVANE-OPEN https://example.com/\n", true, ""},
      {"QUORVANE-OK\nQUORVANE-OPEN http://127.0.0.1:1/ x\n", true, ""},
      {"QUORVANE-OPEN http://127.0.0.1:5000/\nQUORVANE-OK\n", false, ""},
  };
  for (const auto& c : cases) {
    FakeOwner owner(dir.path() / "s.sock", c.answer, false);
    const auto got = ask_instance(owner.listener.path());
    EXPECT_EQ(got.handed_over, c.handed_over) << c.answer;
    EXPECT_EQ(got.address, c.address) << c.answer;
  }
  // The listener sends the address it is given, in the same write as its answer.
  auto guard = single_instance_guard(dir.path() / "t.sock");
  ASSERT_TRUE(guard.listener);
  const fs::path path = guard.listener->path();
  std::jthread serving([l = std::move(*guard.listener)](std::stop_token stop) mutable {
    single_instance_listener(std::move(l), [] { return std::string("http://127.0.0.1:7/#token=cd"); }, nullptr,
                             std::move(stop));
  });
  const auto got = ask_instance(path);
  EXPECT_TRUE(got.handed_over);
  EXPECT_EQ(got.address, "http://127.0.0.1:7/#token=cd");
}

TEST(SingleInstance, AStartThatCannotReachTheOwnerStillStaysOffItsDataFolder) {
  zelvador::test::TempDir dir;
  const fs::path run = private_dir(dir.path() / "run");
  auto env = instance_env(dir.path(), run);
  auto first = test::spawn_quorvane({"--browser"}, env);
  ASSERT_TRUE(first.wait_for_output("http://127.0.0.1:", std::chrono::seconds(20))) << first.read_so_far;
  struct Case {
    const char* what;
    std::function<void()> before;
  };
  std::vector<int> held;
  const fs::path socket = run / "app.zelvador.desktop.sock";
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  const Case cases[] = {
      // Callers that say nothing keep the one-at-a-time listener busy past
      // the second start's read time-out.
      {"the listener is kept busy",
       [&] {
         for (int i = 0; i < 3; ++i) held.push_back(connect_to(socket));
       }},
      // The socket file is gone: the second start binds a socket of its own.
      {"the socket was removed", [&] { fs::remove(socket); }},
      // A multi-instance start on the same folder.
      {"the guard is switched off", [&] { env["QUORVANE_MULTI_INSTANCE"] = "1"; }},
  };
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  for (const auto& c : cases) {
    c.before();
    auto second = test::spawn_quorvane({"--browser"}, env);
    EXPECT_EQ(second.wait(std::chrono::seconds(20)), 0) << c.what;
    // A slow start may still reach the owner once the callers are gone, and is
    // then told its address; it never serves one of its own.
    EXPECT_FALSE(second.wait_for_output("Quorvane is running.", std::chrono::milliseconds(100)))
        << c.what << ": it served nothing";
    EXPECT_FALSE(first.wait(std::chrono::milliseconds(100))) << c.what << ": the first instance keeps running";
  }
  for (int fd : held) ::close(fd);
}

TEST(SingleInstance, InstancesOfTwoUsersNeitherBlockNorHandOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  zelvador::test::TempDir dir;
  // The other user's copy of the program, where it may run it.
  const fs::path shared = dir.path() / "shared";
  fs::create_directories(shared);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(shared.c_str(), 01777);
  const fs::path bin = shared / "quorvane";
  fs::copy_file(QUORVANE_BIN, bin);
  ::chmod(bin.c_str(), 0755);

  const fs::path root_home = dir.path() / "root-home";
  const fs::path other_home = shared / "other-home";
  fs::create_directories(other_home);
  ASSERT_EQ(::chown(other_home.c_str(), kOtherUid, kOtherUid), 0);
  // Neither has a runtime folder: both fall back to folders of their own in
  // the one temporary folder they share.
  auto root_env = instance_env(root_home, "");
  auto other_env = instance_env(other_home, "");
  other_env["TMPDIR"] = shared.string();
  root_env["TMPDIR"] = shared.string();
  const std::vector<std::string> as_other{"/usr/bin/setpriv", "--reuid=" + std::to_string(kOtherUid),
                                          "--regid=" + std::to_string(kOtherUid), "--clear-groups", "--", bin.string()};
  if (!fs::exists(as_other.front())) GTEST_SKIP() << "setpriv is not installed";

  for (const bool root_first : {true, false}) {
    auto start_root = [&] { return test::spawn_program({bin.string(), "--browser"}, root_env); };
    auto start_other = [&] {
      auto argv = as_other;
      argv.push_back("--browser");
      return test::spawn_program(argv, other_env);
    };
    auto a = root_first ? start_root() : start_other();
    ASSERT_TRUE(a.wait_for_output("http://127.0.0.1:", std::chrono::seconds(20))) << a.read_so_far;
    auto b = root_first ? start_other() : start_root();
    EXPECT_TRUE(b.wait_for_output("http://127.0.0.1:", std::chrono::seconds(20)))
        << (root_first ? "the other user's start" : "root's start") << " did not run: " << b.read_so_far;
    EXPECT_FALSE(a.wait(std::chrono::milliseconds(100))) << "the first keeps running";
    // Each user's second start still finds its own first one, and is given its address.
    const auto at = a.read_so_far.find("http://");
    const std::string own = a.read_so_far.substr(at, a.read_so_far.find('\n', at) - at);
    auto again = root_first ? start_root() : start_other();
    EXPECT_EQ(again.wait(std::chrono::seconds(10)), 0);
    ASSERT_TRUE(again.wait_for_output("\n", std::chrono::seconds(2)));
    EXPECT_EQ(again.read_so_far, "Quorvane is already running. Open " + own + "\n");
  }
}

}  // namespace
}  // namespace quorvane
