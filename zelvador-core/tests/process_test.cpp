// What a started program inherits from us.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "process/process.hpp"

namespace zelvador {
namespace {

// A descriptor opened without close-on-exec, as the servers' sockets are,
// must not reach the child: it would keep our port bound after we stop.
TEST(ChildSpawn, InheritsOnlyItsStandardStreams) {
  const int leaked = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(leaked, 3);
  process::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "for fd in 0 1 2 " + std::to_string(leaked) +
                            "; do if [ -e /proc/$$/fd/$fd ]; then printf 'o'; else printf 'c'; fi; done"};
  auto ran = process::run_capture(command, std::chrono::seconds(10));
  ::close(leaked);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->code, 0);
  EXPECT_EQ(ran->out, "oooc");
}

}  // namespace
}  // namespace zelvador
