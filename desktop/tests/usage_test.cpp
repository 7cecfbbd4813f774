// The program's own usage text: printed on --help, and nothing else starts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "process.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

TEST(Usage, HelpPrintsTheOptionsAndExitsWithoutStarting) {
  for (const char* flag : {"--help", "-h"}) {
    auto child = test::spawn_quorvane({flag}, {{"QUORVANE_MULTI_INSTANCE", "1"}});
    ASSERT_GT(child.pid, 0);
    child.wait_for_output("QUORVANE_ROJO_PORT", 10s);
    EXPECT_EQ(child.wait(10s), 0) << flag;
    for (const char* word : {"usage: quorvane", "--browser", "invoke NAME", "APPDATA", "QUORVANE_MULTI_INSTANCE",
                             "QUORVANE_BRIDGE_PORT", "QUORVANE_ROJO_PORT"})
      EXPECT_NE(child.read_so_far.find(word), std::string::npos) << flag << " lacks " << word;
    EXPECT_EQ(child.read_so_far.find("http://"), std::string::npos) << "no server starts on " << flag;
  }
}

}  // namespace
}  // namespace quorvane
