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

// Lines far longer than one read, and short ones after them, come back whole
// and in order; the line reader remembers how far it has looked for a newline.
TEST(ChildSpawn, CapturesLinesLongerThanOneReadWhole) {
  process::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "head -c 3000000 /dev/zero | tr '\\0' a; printf '\\nb\\r\\n\\nc'; head -c 200000 /dev/zero | tr '\\0' d"};
  auto ran = process::run_capture(command, std::chrono::seconds(30));
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->code, 0);
  EXPECT_EQ(ran->out, std::string(3000000, 'a') + "\nb\n\nc" + std::string(200000, 'd'));
}

}  // namespace
}  // namespace zelvador
