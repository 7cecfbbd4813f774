// Which local process, and whose, is at the other end of a loopback
// connection, from the kernel's socket tables and the processes' open
// descriptors.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "platform/platform.hpp"
#include "util.hpp"

namespace zelvador::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEstablished = "01";

std::optional<unsigned long> hex_field(std::string_view text) {
  unsigned long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The port of a "ADDRESS:PORT" field of /proc/net/tcp.
std::optional<unsigned long> port_of(std::string_view field) {
  const auto colon = field.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return hex_field(field.substr(colon + 1));
}

// An IPv4 address inside IPv6 (::ffff:a.b.c.d) as the IPv4 address: a
// dual-stack program's socket holds its connection to 127.0.0.1 so.
SocketEnd unmapped(SocketEnd end) {
  constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (end.v6 && std::equal(kMapped.begin(), kMapped.end(), end.address.begin())) {
    std::memmove(end.address.data(), end.address.data() + 12, 4);
    std::fill(end.address.begin() + 4, end.address.end(), 0);
    end.v6 = false;
  }
  return end;
}

bool same_end(const SocketEnd& a, const SocketEnd& b) { return unmapped(a) == unmapped(b); }

// A "ADDRESS:PORT" field of /proc/net/tcp(6): the address as 32-bit words
// in hexadecimal, each the bytes of the kernel's word as this machine holds it.
std::optional<SocketEnd> end_of(std::string_view field) {
  const auto colon = field.rfind(':');
  const auto port = port_of(field);
  if (!port || *port > 0xffff || (colon != 8 && colon != 32)) return std::nullopt;
  SocketEnd end;
  end.v6 = colon == 32;
  end.port = static_cast<std::uint16_t>(*port);
  for (std::size_t word = 0; word * 8 < colon; ++word) {
    const auto value = hex_field(field.substr(word * 8, 8));
    if (!value) return std::nullopt;
    const auto held = static_cast<std::uint32_t>(*value);
    std::memcpy(end.address.data() + word * 4, &held, 4);
  }
  return end;
}

// The fields of a row of /proc/net/tcp(6) read here.
struct TcpRow {
  std::string local, remote, state, uid, inode;
};

// The first row of `proc`'s TCP tables that `wanted` accepts.
std::optional<TcpRow> find_tcp_row(const fs::path& proc, const std::function<bool(const TcpRow&)>& wanted) {
  for (const char* table : {"net/tcp", "net/tcp6"}) {
    std::istringstream in(util::read_file(proc / table).value_or(""));
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      TcpRow row;
      std::string slot, queues, timer, retransmits, timeout;
      if (!(fields >> slot >> row.local >> row.remote >> row.state >> queues >> timer >> retransmits >> row.uid >>
            timeout >> row.inode))
        continue;
      if (wanted(row)) return row;
    }
  }
  return std::nullopt;
}

// The inode of the established socket from `client` to `server`.
std::optional<std::string> socket_inode(const fs::path& proc, std::uint16_t client, std::uint16_t server) {
  const auto row = find_tcp_row(proc, [&](const TcpRow& r) {
    return r.state == kEstablished && port_of(r.local) == client && port_of(r.remote) == server && r.inode != "0";
  });
  if (!row) return std::nullopt;
  return row->inode;
}

bool is_number(std::string_view name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

// The processes `keep` accepts whose descriptors hold the socket `wanted`
// ("socket:[INODE]"); only the first one found when `first_only`.
std::vector<int> holders(const fs::path& proc, const std::string& wanted, const std::function<bool(int)>& keep,
                         bool first_only) {
  std::vector<int> out;
  std::error_code ec;
  for (fs::directory_iterator p(proc, ec), end; !ec && p != end; p.increment(ec)) {
    const std::string name = p->path().filename().string();
    if (!is_number(name)) continue;
    const int pid = std::stoi(name);
    if (keep && !keep(pid)) continue;
    std::error_code fd_ec;
    for (fs::directory_iterator fd(p->path() / "fd", fd_ec); !fd_ec && fd != fs::directory_iterator();
         fd.increment(fd_ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd->path(), link_ec).native() != wanted) continue;
      out.push_back(pid);
      if (first_only) return out;
      break;
    }
  }
  return out;
}

}  // namespace

std::optional<int> loopback_client_pid(std::uint16_t client_port, std::uint16_t server_port, const fs::path& proc) {
  const auto inode = socket_inode(proc, client_port, server_port);
  if (!inode) return std::nullopt;
  const auto found = holders(proc, "socket:[" + *inode + "]", {}, true);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<int> loopback_client_pids(std::uint16_t client_port, std::uint16_t server_port,
                                      const std::function<bool(int)>& keep, const fs::path& proc) {
  const auto inode = socket_inode(proc, client_port, server_port);
  if (!inode) return {};
  return holders(proc, "socket:[" + *inode + "]", keep, false);
}

std::optional<uid_t> connection_owner_in(const SocketEnd& client, const SocketEnd& server, const fs::path& proc) {
  // Its program gone, a socket keeps no owner: inode 0, and root's uid.
  const auto row = find_tcp_row(proc, [&](const TcpRow& r) {
    const auto local = end_of(r.local), remote = end_of(r.remote);
    return local && remote && same_end(*local, client) && same_end(*remote, server);
  });
  if (!row || row->inode == "0") return std::nullopt;
  uid_t uid = 0;
  const auto [end, ec] = std::from_chars(row->uid.data(), row->uid.data() + row->uid.size(), uid);
  if (ec != std::errc() || end != row->uid.data() + row->uid.size()) return std::nullopt;
  return uid;
}

namespace {

constexpr std::uint8_t kListening = 10;  // TCP_LISTEN

// One question to the kernel's socket diagnostics per connection: the
// socket whose own end is `client` and whose peer is `server`. The kernel
// answers within the send, so the read never waits.
class DiagOwners final : public ConnectionOwners {
 public:
  explicit DiagOwners(fs::path proc) : proc_(std::move(proc)) {
    fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd_ >= 0 && !answers_tcp()) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~DiagOwners() override {
    if (fd_ >= 0) ::close(fd_);
  }
  DiagOwners(const DiagOwners&) = delete;
  DiagOwners& operator=(const DiagOwners&) = delete;

  std::optional<uid_t> owner(const SocketEnd& client, const SocketEnd& server) override {
    if (fd_ < 0) return connection_owner_in(client, server, proc_);
    inet_diag_req_v2 req{};
    req.sdiag_family = client.v6 ? AF_INET6 : AF_INET;
    req.idiag_states = ~0u;
    req.id.idiag_sport = htons(client.port);
    req.id.idiag_dport = htons(server.port);
    std::memcpy(req.id.idiag_src, client.address.data(), client.v6 ? 16 : 4);
    std::memcpy(req.id.idiag_dst, server.address.data(), server.v6 ? 16 : 4);
    req.id.idiag_cookie[0] = req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    std::lock_guard lock(mutex_);
    const std::uint32_t seq = send(req, 0);
    if (seq == 0) return std::nullopt;
    // Answers of questions asked before (none, as a rule) are passed over.
    for (;;) {
      alignas(nlmsghdr) char buffer[8192];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      auto* head = reinterpret_cast<nlmsghdr*>(buffer);
      for (auto left = static_cast<int>(got); NLMSG_OK(head, left); head = NLMSG_NEXT(head, left)) {
        if (head->nlmsg_seq != seq) continue;
        // An error: no such socket, as a rule.
        if (head->nlmsg_type != SOCK_DIAG_BY_FAMILY || head->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
          return std::nullopt;
        return owner_in(*static_cast<const inet_diag_msg*>(NLMSG_DATA(head)), client, server);
      }
    }
  }

 private:
  // The question's number, 0 when it could not be sent.
  std::uint32_t send(const inet_diag_req_v2& req, std::uint16_t flags) {
    struct {
      nlmsghdr head;
      inet_diag_req_v2 req;
    } msg{};
    msg.head.nlmsg_len = sizeof msg;
    msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.head.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    msg.head.nlmsg_seq = seq_ = seq_ == ~0u ? 1 : seq_ + 1;
    msg.req = req;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t sent =
        ::sendto(fd_, &msg, sizeof msg, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    return sent == static_cast<ssize_t>(sizeof msg) ? msg.head.nlmsg_seq : 0;
  }

  // Whether the kernel answers about TCP sockets at all: a kernel without
  // its TCP diagnostics says "no such socket" to every question, so it is
  // asked once for a listing of no state, which such a kernel refuses.
  bool answers_tcp() {
    inet_diag_req_v2 req{};
    req.sdiag_family = AF_INET;
    const std::uint32_t seq = send(req, NLM_F_DUMP);
    for (int reads = 0; seq != 0 && reads < 16; ++reads) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 1000) <= 0) return false;
      alignas(nlmsghdr) char buffer[8192];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) return false;
      auto* head = reinterpret_cast<nlmsghdr*>(buffer);
      for (auto left = static_cast<int>(got); NLMSG_OK(head, left); head = NLMSG_NEXT(head, left)) {
        if (head->nlmsg_seq != seq) continue;
        if (head->nlmsg_type == NLMSG_ERROR) return false;
        if (head->nlmsg_type == NLMSG_DONE)
          return head->nlmsg_len < NLMSG_LENGTH(sizeof(int)) || *static_cast<const int*>(NLMSG_DATA(head)) == 0;
      }
    }
    return false;
  }

  // The uid of the socket the kernel found, when it is the one asked for
  // (a lookup that finds no connection may answer a listener instead) and
  // its program still holds it.
  static std::optional<uid_t> owner_in(const inet_diag_msg& found, const SocketEnd& client, const SocketEnd& server) {
    const auto end = [&](const __be32* address, __be16 port) {
      SocketEnd e;
      e.v6 = found.idiag_family == AF_INET6;
      std::memcpy(e.address.data(), address, e.v6 ? 16 : 4);
      e.port = ntohs(port);
      return e;
    };
    if (found.idiag_state == kListening || found.idiag_inode == 0 ||
        !same_end(end(found.id.idiag_src, found.id.idiag_sport), client) ||
        !same_end(end(found.id.idiag_dst, found.id.idiag_dport), server))
      return std::nullopt;
    return static_cast<uid_t>(found.idiag_uid);
  }

  fs::path proc_;
  int fd_ = -1;
  std::mutex mutex_;
  std::uint32_t seq_ = 0;
};

}  // namespace

std::shared_ptr<ConnectionOwners> make_system_connection_owners(fs::path proc) {
  return std::make_shared<DiagOwners>(std::move(proc));
}

std::vector<int> process_lineage(int pid, const fs::path& proc) {
  std::vector<int> out;
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    out.push_back(pid);
    const std::string text = util::read_file(proc / std::to_string(pid) / "stat").value_or("");
    const std::string stat = text.substr(0, text.find('\n'));
    // The name between the parentheses may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) break;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int parent = 0;
    if (!(rest >> state >> parent)) break;
    pid = parent;
  }
  return out;
}

}  // namespace zelvador::platform
