// Finding the processes at the other end of a loopback connection, over a
// real connection of this process and a child, and the parents of a
// process, also from a stand-in /proc whose names hold spaces and
// parentheses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace zelvador::platform {
namespace {

std::uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

TEST(PeerProcess, TheClientOfALoopbackConnectionIsFound) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  const std::uint16_t server_port = port_of(server);
  at.sin_port = htons(server_port);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  const int accepted = ::accept(server, nullptr, nullptr);
  const std::uint16_t client_port = port_of(client);

  EXPECT_EQ(loopback_client_pid(client_port, server_port), ::getpid());
  // No connection runs from that port to another one.
  EXPECT_FALSE(loopback_client_pid(client_port, server_port == 65535 ? 1 : server_port + 1));
  EXPECT_FALSE(loopback_client_pid(0, server_port));

  // A child holding the same client end, as Wine's server holds a program's
  // socket: both are at that end, and `keep` chooses among them.
  test::PipedChild holder({"sleep", "60"});
  ASSERT_GT(holder.pid, 0);
  // Both sides sorted: once pids wrap, the child's may be the lower one.
  auto both = loopback_client_pids(client_port, server_port);
  std::vector<int> expected{::getpid(), holder.pid};
  std::ranges::sort(both);
  std::ranges::sort(expected);
  EXPECT_EQ(both, expected);
  EXPECT_EQ(loopback_client_pids(client_port, server_port, [&](int pid) { return pid == holder.pid; }),
            std::vector<int>{holder.pid});
  EXPECT_TRUE(loopback_client_pids(client_port, server_port == 65535 ? 1 : server_port + 1).empty());
  for (int fd : {accepted, client, server}) ::close(fd);
}

TEST(PeerProcess, TheLineageClimbsToTheFirstProcess) {
  const auto mine = process_lineage(::getpid());
  ASSERT_GE(mine.size(), 2u);
  EXPECT_EQ(mine[0], ::getpid());
  EXPECT_EQ(mine[1], ::getppid());

  test::TempDir proc;
  const auto stat = [&](int pid, const std::string& name, int parent) {
    std::filesystem::create_directories(proc.path() / std::to_string(pid));
    std::ofstream(proc.path() / std::to_string(pid) / "stat") << pid << " (" << name << ") S " << parent << " 1 1\n";
  };
  stat(40, "node ) S 7 (x", 30);
  stat(30, "codex", 20);
  stat(20, "bash", 1);
  EXPECT_EQ(process_lineage(40, proc.path()), (std::vector<int>{40, 30, 20}));
  EXPECT_EQ(process_lineage(50, proc.path()), (std::vector<int>{50})) << "gone: only itself";
}

}  // namespace
}  // namespace zelvador::platform
