// Finding the processes at the other end of a loopback connection, and
// whose it is, over a real connection of this process and a child (of
// another user where we are root), and the parents of a process, also from
// a stand-in /proc whose names hold spaces and parentheses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <span>
#include <thread>
#include <tuple>

#include "platform/platform.hpp"
#include "support/elsewhere.hpp"
#include "support/in_child.hpp"
#include "support/no_socket_diagnostics.hpp"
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

// A listener on 127.0.0.1 at a free port, its address in `at`; -1 when
// it could not listen.
int listen_on_loopback(int backlog, sockaddr_in& at) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  at.sin_port = htons(port_of(fd));
  return fd;
}

TEST(PeerProcess, TheClientOfALoopbackConnectionIsFound) {
  sockaddr_in at{};
  const int server = listen_on_loopback(1, at);
  ASSERT_GE(server, 0);
  const std::uint16_t server_port = ntohs(at.sin_port);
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

SocketEnd loopback_end(std::uint16_t port, unsigned char last = 1) {
  SocketEnd end;
  end.address = {127, 0, 0, last};
  end.port = port;
  return end;
}

// Whose a connection's client end is, asked of the kernel, read from
// /proc/net/tcp, and told by the owners of a program refused the kernel's
// socket diagnostics alike: ours, another user's where we are root, and no
// one's once its program has closed it.
TEST(PeerProcess, TheOwnerOfALoopbackConnectionsClientEndIsTheUserThatMadeIt) {
  sockaddr_in at{};
  const int server = listen_on_loopback(4, at);
  ASSERT_GE(server, 0);
  const SocketEnd listening = loopback_end(ntohs(at.sin_port));
  const auto kernel = make_system_connection_owners();
  const auto tables = test::owners_without_socket_diagnostics();
  ASSERT_TRUE(tables);
  using Told = std::tuple<std::optional<uid_t>, std::optional<uid_t>, std::optional<uid_t>>;
  const auto all = [&](const SocketEnd& client) {
    return Told{kernel->owner(client, listening), connection_owner_in(client, listening),
                tables->owner(client, listening)};
  };
  const auto each = [](std::optional<uid_t> uid) { return Told{uid, uid, uid}; };
  const Told none;

  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  const int accepted = ::accept(server, nullptr, nullptr);
  const SocketEnd mine = loopback_end(port_of(client));
  EXPECT_EQ(all(mine), each(::geteuid()));
  EXPECT_EQ(all(loopback_end(mine.port, 2)), none) << "the same port from another address";
  EXPECT_EQ(kernel->owner(listening, mine), std::optional(::geteuid())) << "the other way: our accepted end";
  ::close(client);
  EXPECT_EQ(all(mine), none) << "closed by its program";
  ::close(accepted);

  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
  int port_pipe[2], stop_pipe[2];
  ASSERT_EQ(::pipe(port_pipe), 0);
  ASSERT_EQ(::pipe(stop_pipe), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(stop_pipe[1]);
    std::uint16_t port = 0;
    if (test::become_user(65533)) {
      const int made = ::socket(AF_INET, SOCK_STREAM, 0);
      if (made >= 0 && ::connect(made, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) port = port_of(made);
    }
    (void)!::write(port_pipe[1], &port, sizeof port);
    char c = 0;
    (void)!::read(stop_pipe[0], &c, 1);
    ::_exit(0);
  }
  std::uint16_t theirs = 0;
  ASSERT_EQ(::read(port_pipe[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  ASSERT_NE(theirs, 0);
  const int their_accepted = ::accept(server, nullptr, nullptr);
  EXPECT_EQ(all(loopback_end(theirs)), each(65533));
  ::close(stop_pipe[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(all(loopback_end(theirs)), none) << "its program gone";
  for (int fd : {their_accepted, server, port_pipe[0], port_pipe[1], stop_pipe[0]}) ::close(fd);
}

// Asked together, more questions than go in one batch, the kernel's
// diagnostics tell each connection's owner as they tell it alone, in the
// order asked: ours, another user's where we are root, one closed by its
// program and one that never was (none).
TEST(PeerProcess, OwnersAskedTogetherAreToldAsEachAlone) {
  sockaddr_in at{};
  const int server = listen_on_loopback(256, at);
  ASSERT_GE(server, 0);
  const SocketEnd listening = loopback_end(ntohs(at.sin_port));
  const auto kernel = make_system_connection_owners();
  constexpr int kOurs = 70, kTheirs = 40;
  std::vector<int> fds;
  std::vector<ConnectionOwners::Question> asked;
  std::vector<std::optional<uid_t>> expected;
  const auto now = std::chrono::steady_clock::now();
  for (int i = 0; i < kOurs; ++i) {
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    fds.push_back(client);
    fds.push_back(::accept(server, nullptr, nullptr));
    asked.push_back({loopback_end(port_of(client)), now});
    expected.push_back(::geteuid());
  }
  ::close(fds[0]);  // closed by its program: no owner
  expected[0].reset();
  asked.push_back({loopback_end(1), now});  // no connection
  expected.emplace_back();
  std::optional<test::Elsewhere> theirs;
  int port_pipe[2] = {-1, -1};
  if (::geteuid() == 0) {
    ASSERT_EQ(::pipe(port_pipe), 0);
    theirs.emplace(1, [&](std::size_t, int stop) {
      std::array<std::uint16_t, kTheirs> ports{};
      for (auto& port : ports) {
        const int made = ::socket(AF_INET, SOCK_STREAM, 0);
        if (made >= 0 && ::connect(made, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) port = port_of(made);
      }
      (void)!::write(port_pipe[1], ports.data(), sizeof ports);
      char c = 0;
      (void)!::read(stop, &c, 1);
    }, true, port_pipe[1]);
    std::array<std::uint16_t, kTheirs> ports{};
    ASSERT_EQ(::read(port_pipe[0], ports.data(), sizeof ports), static_cast<ssize_t>(sizeof ports));
    for (std::size_t i = 0; i < ports.size(); ++i) {
      fds.push_back(::accept(server, nullptr, nullptr));
      // Between ours, so that each batch holds both.
      const auto at_place = static_cast<std::ptrdiff_t>(2 * i + 1);
      asked.insert(asked.begin() + at_place, {loopback_end(ports[i]), now});
      expected.insert(expected.begin() + at_place, uid_t{65533});
    }
  }
  std::vector<OwnerAnswer> answers(asked.size());
  kernel->owners_now(asked, listening, answers);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    EXPECT_FALSE(answers[i].pending) << i;
    EXPECT_EQ(answers[i].uid, expected[i]) << i << ", port " << asked[i].client.port;
    EXPECT_EQ(answers[i].uid, kernel->owner(asked[i].client, listening)) << i;
  }
  theirs.reset();
  for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i]);
  for (const int fd : {server, port_pipe[0], port_pipe[1]})
    if (fd >= 0) ::close(fd);
}

// The socket at a connection's client end is what the kernel's diagnostics
// and a reading of the tables both tell, and the processes holding it are
// found by it: this one, and a child holding it too; none for an end with
// no connection, or once its program has closed it.
TEST(PeerProcess, TheSocketAtAConnectionsClientEndAndItsHoldersAreFoundByTheOwners) {
  sockaddr_in at{};
  const int server = listen_on_loopback(4, at);
  ASSERT_GE(server, 0);
  const SocketEnd listening = loopback_end(ntohs(at.sin_port));
  const auto kernel = make_system_connection_owners();
  const auto tables = test::owners_without_socket_diagnostics();
  ASSERT_TRUE(tables);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  const int accepted = ::accept(server, nullptr, nullptr);
  const SocketEnd mine = loopback_end(port_of(client));
  struct stat made{};
  ASSERT_EQ(::fstat(client, &made), 0);
  const auto since = std::chrono::steady_clock::now();
  const auto until = since + std::chrono::seconds(30);
  for (const auto& owners : {kernel, tables}) {
    EXPECT_EQ(owners->client_socket(mine, listening, since, until).inode, std::optional<std::uint64_t>(made.st_ino));
    const SocketAnswer none = owners->client_socket(loopback_end(mine.port, 2), listening, since, until);
    EXPECT_EQ(none.inode, std::nullopt);
    EXPECT_FALSE(none.pending) << "a reading told it is not there";
  }
  // No reading since the question by its end: the tables cannot tell yet.
  const auto now = std::chrono::steady_clock::now();
  EXPECT_TRUE(tables->client_socket(mine, listening, now, now).pending);
  EXPECT_FALSE(kernel->client_socket(mine, listening, now, now).pending);
  {
    test::PipedChild holder({"sleep", "60"});
    ASSERT_GT(holder.pid, 0);
    auto both = socket_holders(made.st_ino);
    std::vector<int> expected{::getpid(), holder.pid};
    std::ranges::sort(both);
    std::ranges::sort(expected);
    EXPECT_EQ(both, expected);
    EXPECT_EQ(socket_holders(made.st_ino, [&](int pid) { return pid == holder.pid; }),
              std::vector<int>{holder.pid});
    EXPECT_TRUE(socket_holders(0).empty());
  }
  if (::geteuid() == 0) {
    // Another user's process holding it too is none of ours, and its
    // descriptors are not read.
    const test::Elsewhere theirs(1, [](std::size_t, int stop) {
      char c = 0;
      (void)!::read(stop, &c, 1);
    }, true, client);
    ASSERT_TRUE(theirs.running());
    // Until it has become that user, it is root's as this process is.
    std::vector<int> holding;
    for (const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         (holding = socket_holders(made.st_ino)).size() != 1 && std::chrono::steady_clock::now() < limit;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(holding, std::vector<int>{::getpid()});
  }
  ::close(client);
  for (const auto& owners : {kernel, tables})
    EXPECT_EQ(owners->client_socket(mine, listening, std::chrono::steady_clock::now(), until).inode, std::nullopt)
        << "closed by its program";
  for (int fd : {accepted, server}) ::close(fd);
}

// The hexadecimal words /proc/net/tcp writes an address as.
std::string tcp_hex(std::span<const unsigned char> address) {
  std::string out;
  for (std::size_t at = 0; at < address.size(); at += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, address.data() + at, 4);
    char text[9];
    std::snprintf(text, sizeof text, "%08X", word);
    out += text;
  }
  return out;
}

// The tables matched by both ends' addresses, not their ports alone: a
// connection from 127.0.0.2 at the listener's own port is not taken for
// the listener's end of it, a dual-stack program's is found in tcp6, and a
// socket its program let go of has no owner.
TEST(PeerProcess, TheTablesMatchTheOwnersRowByBothAddressesAndPorts) {
  test::TempDir proc;
  std::filesystem::create_directories(proc.path() / "net");
  const std::array<unsigned char, 4> ours{127, 0, 0, 1}, other{127, 0, 0, 2};
  const std::array<unsigned char, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  const auto row = [](const std::string& local, int local_port, const std::string& remote, int remote_port,
                      const std::string& state, int uid, int inode) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "   0: %s:%04X %s:%04X %s 00000000:00000000 00:00000000 00000000 %5d        0 %d 1 0 20 4 30 10 -1\n",
                  local.c_str(), local_port, remote.c_str(), remote_port, state.c_str(), uid, inode);
    return std::string(text);
  };
  const std::string head =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  std::ofstream(proc.path() / "net/tcp") << head << row(tcp_hex(ours), 34880, tcp_hex(other), 34880, "01", 0, 222)
                                         << row(tcp_hex(other), 34880, tcp_hex(ours), 34880, "01", 65533, 111)
                                         << row(tcp_hex(ours), 40001, tcp_hex(ours), 34880, "06", 0, 0);
  std::ofstream(proc.path() / "net/tcp6") << head
                                          << row(tcp_hex(mapped), 40002, tcp_hex(mapped), 34880, "01", 1000, 333);
  const SocketEnd listening = loopback_end(34880);
  EXPECT_EQ(connection_owner_in(loopback_end(34880, 2), listening, proc.path()), 65533u);
  EXPECT_EQ(connection_owner_in(loopback_end(40002), listening, proc.path()), 1000u);
  EXPECT_EQ(connection_owner_in(loopback_end(40001), listening, proc.path()), std::nullopt);
  EXPECT_EQ(connection_owner_in(loopback_end(40003), listening, proc.path()), std::nullopt);
}

// Refused the kernel's socket diagnostics, the owners never read the tables
// on the asker's thread: a connection accepted after the last reading is
// pending until a reading passes its row, here among 20,000 other loopback
// sockets, and the readings asked for tell every connection asked about.
TEST(PeerProcess, WithoutSocketDiagnosticsAConnectionsOwnerComesWithTheNextReadingOfTheTables) {
  test::LoopbackPile pile(20000);
  ASSERT_TRUE(pile.ready());
  const auto tables = test::owners_without_socket_diagnostics();
  ASSERT_TRUE(tables);
  sockaddr_in at{};
  const int server = listen_on_loopback(64, at);
  ASSERT_GE(server, 0);
  const SocketEnd listening = loopback_end(ntohs(at.sin_port));
  std::vector<int> clients;
  std::vector<SocketEnd> ends;
  for (int i = 0; i < 32; ++i) {
    clients.push_back(test::Elsewhere::connect_to(listening.port));
    ASSERT_GE(clients.back(), 0);
    ends.push_back(loopback_end(port_of(clients.back())));
  }
  const auto since = std::chrono::steady_clock::now();
  for (const auto& end : ends) EXPECT_TRUE(tables->owner_now(end, listening, since).pending);
  const auto limit = since + std::chrono::seconds(30);
  const auto told = [&] {
    return std::ranges::none_of(ends, [&](const auto& end) { return tables->owner_now(end, listening, since).pending; });
  };
  while (!told() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (const auto& end : ends) {
    const OwnerAnswer told = tables->owner_now(end, listening, since);
    EXPECT_FALSE(told.pending);
    EXPECT_EQ(told.uid, std::optional(::geteuid()));
  }
  EXPECT_TRUE(tables->owner_now(ends.front(), listening, std::chrono::steady_clock::now()).pending)
      << "a connection accepted after that reading began waits for the next";
  for (int fd : clients) ::close(fd);
  ::close(server);
}

// Refused the kernel's socket diagnostics, the readings of the tables are
// shared and read no more than they must: one reading tells each connection
// asked about as the piece of the tables that holds its row is read (not
// once the whole is), a question asked while it runs included, and reads no
// further once every connection asked about is told. Here the tables are a
// pipe the test writes them into, row by row.
TEST(PeerProcess, WithoutSocketDiagnosticsAReadingTellsEachRowAsItPassesAndStopsOnceAllAreTold) {
  test::TempDir proc;
  std::filesystem::create_directories(proc.path() / "net");
  const std::filesystem::path table = proc.path() / "net/tcp";
  ASSERT_EQ(::mkfifo(table.c_str(), 0600), 0);
  const auto tables = test::owners_without_socket_diagnostics(proc.path());
  ASSERT_TRUE(tables);
  const SocketEnd listening = loopback_end(34880);
  const std::array<unsigned char, 4> ours{127, 0, 0, 1};
  const auto row = [&](int client_port, int uid, int inode) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%4d: %s:%04X %s:%04X 01 00000000:00000000 00:00000000 00000000 %5d        0 %d 1 0 20 4 30 10 -1\n",
                  client_port % 1000, tcp_hex(ours).c_str(), client_port, tcp_hex(ours).c_str(), 34880, uid, inode);
    return std::string(text);
  };
  const auto since = std::chrono::steady_clock::now();
  const auto until = since + std::chrono::seconds(30);
  auto first = std::async(std::launch::async,
                          [&] { return tables->client_socket(loopback_end(40001), listening, since, until); });
  // Blocks until a reading opens the tables.
  const int writer = ::open(table.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const auto put = [&](const std::string& text) {
    return ::write(writer, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  ASSERT_TRUE(put("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"));
  ASSERT_TRUE(put(row(50000, 1000, 999)));  // not asked about
  // Asked while the reading runs, its row still ahead.
  auto second = std::async(std::launch::async,
                           [&] { return tables->client_socket(loopback_end(40002), listening, since, until); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(put(row(40001, 1000, 111)));
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "told as its row is read";
  EXPECT_EQ(first.get().inode, std::optional<std::uint64_t>(111));
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "its row not read yet";
  ASSERT_TRUE(put(row(40002, 1001, 222)));
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(second.get().inode, std::optional<std::uint64_t>(222));
  EXPECT_EQ(tables->owner_now(loopback_end(50000), listening, since).uid, std::optional<uid_t>(1000))
      << "a row the reading passed tells its connection too";
  // Every one asked about is told: the reading has let go of the tables.
  const auto was = std::signal(SIGPIPE, SIG_IGN);
  bool refused = false;
  for (int i = 0; i < 1000 && !refused; ++i) {
    refused = !put(row(41000 + i, 1000, 1000 + i)) && errno == EPIPE;
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::signal(SIGPIPE, was);
  EXPECT_TRUE(refused) << "the rest of the tables is not read";
  ::close(writer);
}

// Refused the kernel's socket diagnostics, what the readings found is kept
// for later questions, but not without end: another user's connections to
// our listener, coming and going, give every reading new rows, and each
// reading stops early once the connections asked about are told. Past a
// bound, a row the last reading did not pass is forgotten (asked again, it
// is read again); below it, it is kept.
TEST(PeerProcess, WithoutSocketDiagnosticsTheRowsKeptBetweenReadingsAreBounded) {
  test::TempDir proc;
  std::filesystem::create_directories(proc.path() / "net");
  const auto tables = test::owners_without_socket_diagnostics(proc.path());
  ASSERT_TRUE(tables);
  const SocketEnd listening = loopback_end(34880);
  // A table of `count` connections to the listener from 127.0.0.`host`,
  // from port 1 on, put in place whole.
  const auto write_table = [&](int host, int count) {
    const std::array<unsigned char, 4> from{127, 0, 0, static_cast<unsigned char>(host)}, to{127, 0, 0, 1};
    const std::string client = tcp_hex(from), server = tcp_hex(to);
    std::string text =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    char line[256];
    for (int port = 1; port <= count; ++port) {
      std::snprintf(line, sizeof line,
                    "%4d: %s:%04X %s:%04X 01 00000000:00000000 00:00000000 00000000  1000        0 %d 1 0 20 4 30 10 -1\n",
                    port - 1, client.c_str(), port, server.c_str(), 34880, 100000 * host + port);
      text += line;
    }
    const auto made = proc.path() / "net/tcp.new";
    std::ofstream(made, std::ios::binary) << text;
    std::filesystem::rename(made, proc.path() / "net/tcp");
  };
  const auto since = std::chrono::steady_clock::now();
  // Each reading asked about the table's last row alone, so it stops there.
  const auto read_up_to = [&](int host, int count) {
    const auto now = std::chrono::steady_clock::now();
    return tables->client_socket(loopback_end(static_cast<std::uint16_t>(count), static_cast<unsigned char>(host)),
                                 listening, now, now + std::chrono::seconds(30));
  };
  const auto told = [&](int host, int port) {
    return tables->owner_now(loopback_end(static_cast<std::uint16_t>(port), static_cast<unsigned char>(host)),
                             listening, since);
  };
  write_table(2, 40000);
  ASSERT_EQ(read_up_to(2, 40000).inode, std::optional<std::uint64_t>(240000));
  write_table(3, 10);
  ASSERT_EQ(read_up_to(3, 10).inode, std::optional<std::uint64_t>(300010));
  EXPECT_EQ(told(2, 1).uid, std::optional<uid_t>(1000)) << "kept: the rows are well within the bound";
  write_table(4, 40000);
  ASSERT_EQ(read_up_to(4, 40000).inode, std::optional<std::uint64_t>(440000));
  // The last reading's rows are kept; those of the first past the bound are
  // not (asked now, a reading finds the first's connection gone).
  bool forgotten = false;
  for (const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !(forgotten = !told(2, 1).uid) && std::chrono::steady_clock::now() < limit;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(forgotten) << "the rows the last reading did not pass are kept past the bound";
  EXPECT_EQ(told(4, 1).uid, std::optional<uid_t>(1000));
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
