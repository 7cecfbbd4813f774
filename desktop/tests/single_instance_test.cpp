// The single-instance guard: both sides of the one-line exchange, and a real
// second start of the program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "process.hpp"
#include "single_instance.hpp"
#include "support/temp_dir.hpp"

namespace quorvane {
namespace {

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

// A fake owner of the port that answers every connection with `answer`
// (or nothing at all), once per connection.
struct FakeOwner {
  Listener listener;
  std::thread thread;
  FakeOwner(std::string answer, bool silent) : listener(std::move(*single_instance_guard(0).listener)) {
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

TEST(SingleInstance, TheAskingSideAcceptsOnlyTheExactAnswer) {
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
    FakeOwner owner(c.answer, c.silent);
    EXPECT_EQ(ask_running_instance(owner.listener.port()), c.handed_over) << '"' << c.answer << '"';
  }
}

TEST(SingleInstance, TheListenerAnswersOnlyAFocusRequest) {
  auto guard = single_instance_guard(0);
  ASSERT_TRUE(guard.proceed);
  ASSERT_TRUE(guard.listener);
  const std::uint16_t port = guard.listener->port();
  std::atomic<int> focused{0};
  std::thread([l = std::move(*guard.listener), &focused]() mutable {
    single_instance_listener(std::move(l), [&focused] { ++focused; });
  }).detach();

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
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, c.request, std::strlen(c.request), 0), ssize_t(std::strlen(c.request)));
    EXPECT_EQ(read_all(fd), c.answer) << c.request;
    ::close(fd);
  }
  EXPECT_EQ(focused.load(), 2);
  // A client that sends nothing is dropped after the read time-out, and the
  // next one is served.
  const int idle = connect_to(port);
  EXPECT_EQ(read_all(idle), "");
  ::close(idle);
  EXPECT_TRUE(ask_running_instance(port));
}

TEST(SingleInstance, TheSwitchIsOnlyTheExactValueOne) {
  struct Case {
    const char* value;
    bool guard_on;
  };
  for (const Case c : {Case{"1", false}, Case{"true", true}, Case{"0", true}, Case{"01", true}, Case{" 1", true}}) {
    ::setenv("QUORVANE_MULTI_INSTANCE", c.value, 1);
    const auto g = single_instance_guard(0);
    EXPECT_TRUE(g.proceed);
    EXPECT_EQ(g.listener.has_value(), c.guard_on) << c.value;
  }
  ::unsetenv("QUORVANE_MULTI_INSTANCE");
}

TEST(SingleInstance, ASecondStartHandsOverToTheFirstAndEnds) {
  zelvador::test::TempDir dir;
  const std::map<std::string, std::string> env{{"APPDATA", (dir.path() / "r").string()},
                                               {"LOCALAPPDATA", (dir.path() / "l").string()},
                                               {"QUORVANE_MULTI_INSTANCE", ""},
                                               {"DISPLAY", ""},
                                               {"WAYLAND_DISPLAY", ""}};
  auto first = test::spawn_quorvane({"--browser"}, env);
  ASSERT_TRUE(first.wait_for_output("http://127.0.0.1:", std::chrono::seconds(20)))
      << first.read_so_far << " exit " << first.wait(std::chrono::seconds(1)).value_or(-1);
  auto second = test::spawn_quorvane({"--browser"}, env);
  EXPECT_EQ(second.wait(std::chrono::seconds(10)), 0);
  EXPECT_FALSE(second.wait_for_output("http://", std::chrono::milliseconds(200))) << "it served nothing";
  EXPECT_FALSE(first.wait(std::chrono::milliseconds(100))) << "the first instance keeps running";
}

}  // namespace
}  // namespace quorvane
