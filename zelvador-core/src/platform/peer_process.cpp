// Which local process, and whose, is at the other end of a loopback
// connection, from the kernel's socket tables and the processes' open
// descriptors.
#include <fcntl.h>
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
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>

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
  std::string_view local, remote, state, uid, inode;
};

// The row `line` holds, when it holds one.
std::optional<TcpRow> row_of(std::string_view line) {
  // sl, local_address, rem_address, st, queues, timer, retransmits, uid, timeout, inode
  std::array<std::string_view, 10> fields;
  std::size_t at = 0;
  for (auto& field : fields) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t end = std::min(line.find(' ', at), line.size());
    field = line.substr(at, end - at);
    at = end;
  }
  return TcpRow{fields[1], fields[2], fields[3], fields[7], fields[9]};
}

// Hands each row of `proc`'s TCP tables (IPv4's, then IPv6's) to `row`
// until it answers false. The tables are read in large pieces, never held
// whole: another user's program can make them hold hundreds of thousands
// of rows. False when neither table could be opened.
template <class Row>
bool for_each_tcp_row(const fs::path& proc, Row&& row) {
  constexpr std::size_t kPiece = 128 * 1024;
  bool opened = false, going = true;
  std::string buffer;
  for (const char* table : {"net/tcp", "net/tcp6"}) {
    const int fd = ::open((proc / table).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    opened = true;
    buffer.clear();
    bool head = true;  // the column names
    for (;;) {
      const std::size_t kept = buffer.size();
      buffer.resize(kept + kPiece);
      const ssize_t got = ::read(fd, buffer.data() + kept, kPiece);
      buffer.resize(kept + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      if (got < 0 && errno == EINTR) continue;
      const std::string_view text(buffer);
      std::size_t start = 0;
      for (std::size_t end = 0; going && (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
        if (std::exchange(head, false)) continue;
        if (const auto r = row_of(text.substr(start, end - start))) going = row(*r);
      }
      buffer.erase(0, start);
      if (got <= 0 || !going) break;
    }
    ::close(fd);
    if (!going) break;
  }
  return opened;
}

// The inode of the established socket from `client` to `server`.
std::optional<std::string> socket_inode(const fs::path& proc, std::uint16_t client, std::uint16_t server) {
  std::optional<std::string> inode;
  for_each_tcp_row(proc, [&](const TcpRow& r) {
    if (r.state == kEstablished && port_of(r.local) == client && port_of(r.remote) == server && r.inode != "0")
      inode.emplace(r.inode);
    return !inode;
  });
  return inode;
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

std::vector<int> socket_holders(std::uint64_t inode, const std::function<bool(int)>& keep, const fs::path& proc) {
  if (inode == 0) return {};
  return holders(proc, "socket:[" + std::to_string(inode) + "]", keep, false);
}

namespace {

// A connection by its two ends, each as unmapped() gives it.
struct EndPair {
  SocketEnd client, server;
  bool operator==(const EndPair&) const = default;
};

struct EndPairHash {
  std::size_t operator()(const EndPair& pair) const noexcept {
    std::size_t hash = 14695981039346656037ull;  // FNV-1a
    const auto mix = [&](const SocketEnd& end) {
      for (const unsigned char byte : end.address) hash = (hash ^ byte) * 1099511628211ull;
      hash = (hash ^ end.port) * 1099511628211ull;
      hash = (hash ^ static_cast<std::size_t>(end.v6)) * 1099511628211ull;
    };
    mix(pair.client);
    mix(pair.server);
    return hash;
  }
};

// A client end's socket as a reading found it.
struct TableEntry {
  uid_t uid = 0;
  std::uint64_t inode = 0;
};

// What one reading of the tables found: the owner and socket of each
// connection to one of `servers` whose program still holds it. Only those
// are kept, so its size is that of the connections to the servers asked about.
struct OwnerTable {
  std::vector<SocketEnd> servers;
  std::unordered_map<EndPair, TableEntry, EndPairHash> owners;
};

// One reading of `proc`'s TCP tables for the connections to `servers`;
// none when neither table can be read.
std::optional<OwnerTable> read_owner_table(const fs::path& proc, std::vector<SocketEnd> servers) {
  OwnerTable table;
  for (auto& server : servers) server = unmapped(server);
  table.servers = std::move(servers);
  const bool read = for_each_tcp_row(proc, [&](const TcpRow& r) {
    // Its program gone, a socket keeps no owner: inode 0, and root's uid.
    if (r.inode == "0") return true;
    const auto remote = end_of(r.remote);
    if (!remote || std::ranges::find(table.servers, unmapped(*remote)) == table.servers.end()) return true;
    const auto local = end_of(r.local);
    TableEntry entry;
    const auto [end, ec] = std::from_chars(r.uid.data(), r.uid.data() + r.uid.size(), entry.uid);
    const auto [inode_end, inode_ec] = std::from_chars(r.inode.data(), r.inode.data() + r.inode.size(), entry.inode);
    if (local && ec == std::errc() && end == r.uid.data() + r.uid.size() && inode_ec == std::errc() &&
        inode_end == r.inode.data() + r.inode.size())
      table.owners.emplace(EndPair{unmapped(*local), unmapped(*remote)}, entry);
    return true;
  });
  if (!read) return std::nullopt;
  return table;
}

std::optional<TableEntry> entry_in(const OwnerTable& table, const SocketEnd& client, const SocketEnd& server) {
  const auto found = table.owners.find(EndPair{unmapped(client), unmapped(server)});
  if (found == table.owners.end()) return std::nullopt;
  return found->second;
}

std::optional<uid_t> owner_in(const OwnerTable& table, const SocketEnd& client, const SocketEnd& server) {
  const auto entry = entry_in(table, client, server);
  return entry ? std::optional(entry->uid) : std::nullopt;
}

// The owners from the TCP tables, for a system whose socket diagnostics
// cannot be asked: a reading takes tens of milliseconds where the tables
// hold tens of thousands of rows, so it is never done on the asker's
// thread, and one serves every question asked before it began.
class TableOwners final : public ConnectionOwners {
 public:
  explicit TableOwners(fs::path proc) : proc_(std::move(proc)) {}
  ~TableOwners() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    asked_.notify_all();
    read_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  TableOwners(const TableOwners&) = delete;
  TableOwners& operator=(const TableOwners&) = delete;

  std::optional<uid_t> owner(const SocketEnd& client, const SocketEnd& server) override {
    const Found found = entry_after(client, server, std::chrono::steady_clock::now(),
                                    std::chrono::steady_clock::time_point::max(), false);
    return found.entry ? std::optional(found.entry->uid) : std::nullopt;
  }

  OwnerAnswer owner_now(const SocketEnd& client, const SocketEnd& server,
                        std::chrono::steady_clock::time_point since) override {
    std::lock_guard lock(mutex_);
    const auto [pending, entry] = answer_locked(client, server, since);
    return {pending, entry ? std::optional(entry->uid) : std::nullopt};
  }

  // A question asked while its connection is sure to be open: the reading
  // is hurried, as when a flood fills the places of those waiting for one.
  SocketAnswer client_socket(const SocketEnd& client, const SocketEnd& server,
                             std::chrono::steady_clock::time_point since,
                             std::chrono::steady_clock::time_point until) override {
    const Found found = entry_after(client, server, since, until, true);
    return {found.pending, found.entry ? std::optional(found.entry->inode) : std::nullopt};
  }

  std::uint64_t watch(std::function<void()> read) override {
    std::lock_guard lock(watch_mutex_);
    watchers_.emplace(++watched_, std::move(read));
    return watched_;
  }
  void unwatch(std::uint64_t id) override {
    std::lock_guard lock(watch_mutex_);
    watchers_.erase(id);
  }

  void hurry() override {
    std::lock_guard lock(mutex_);
    if (hurried_) return;
    hurried_ = true;
    asked_.notify_one();
  }

 private:
  // Processor time a reading may earn its pause by: nine times its own.
  static constexpr int kPauseFactor = 9;
  // The servers whose connections a reading keeps: a bridge has one
  // listener at a time.
  static constexpr std::size_t kServers = 4;

  struct Reading {
    std::chrono::steady_clock::time_point began;
    std::optional<OwnerTable> table;  // none: neither table could be read
  };
  struct Found {
    bool pending = false;
    std::optional<TableEntry> entry;
  };

  // What a reading begun after `since` finds, waited for until `until`
  // (`hurried`: begun as soon as the budget allows); pending past it.
  Found entry_after(const SocketEnd& client, const SocketEnd& server, std::chrono::steady_clock::time_point since,
                    std::chrono::steady_clock::time_point until, bool hurried) {
    std::unique_lock lock(mutex_);
    for (;;) {
      const Found now = answer_locked(client, server, since);
      if (!now.pending) return now;
      if (hurried && !std::exchange(urgent_, true)) asked_.notify_one();
      const std::size_t seen = readings_;
      if (!read_.wait_until(lock, until, [&] { return stopping_ || readings_ != seen; }) || stopping_) return now;
    }
  }

  Found answer_locked(const SocketEnd& client, const SocketEnd& server, std::chrono::steady_clock::time_point since) {
    const SocketEnd at = unmapped(server);
    if (std::ranges::find(servers_, at) == servers_.end()) {
      servers_.push_back(at);
      if (servers_.size() > kServers) servers_.erase(servers_.begin());
    }
    // No reading can tell it: as when the kernel tells no owner.
    if (last_ && !last_->table) return {false, std::nullopt};
    // A connection open since `since` is in every reading begun after it,
    // unless its program has let it go.
    if (last_ && last_->began >= since && std::ranges::find(last_->table->servers, at) != last_->table->servers.end())
      return {false, entry_in(*last_->table, client, server)};
    wanted_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    asked_.notify_one();
    return {true, std::nullopt};
  }

  // A hurried reading begins at once, unless the last one did: the pause
  // it cut short is added to the one after it, so that readings still
  // take a tenth of a core at most.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      asked_.wait(lock, [&] { return stopping_ || wanted_; });
      asked_.wait_until(lock, next_, [&] { return stopping_ || urgent_ || (hurried_ && !owing_); });
      if (stopping_) return;
      wanted_ = false;
      hurried_ = false;
      urgent_ = false;
      const auto began = std::chrono::steady_clock::now();
      const auto early = began < next_ ? next_ - began : std::chrono::steady_clock::duration::zero();
      owing_ = early > std::chrono::steady_clock::duration::zero();
      Reading reading{began, std::nullopt};
      std::vector<SocketEnd> servers = servers_;
      lock.unlock();
      const auto cpu_before = util::thread_cpu_time();
      reading.table = read_owner_table(proc_, std::move(servers));
      const auto spent = util::thread_cpu_time() - cpu_before;
      lock.lock();
      last_ = std::move(reading);
      ++readings_;
      next_ = std::chrono::steady_clock::now() + kPauseFactor * spent + early;
      read_.notify_all();
      lock.unlock();
      {
        std::lock_guard watching(watch_mutex_);
        for (const auto& [id, watcher] : watchers_) watcher();
      }
      lock.lock();
    }
  }

  const fs::path proc_;
  std::mutex mutex_;
  std::condition_variable asked_;  // a question the last reading cannot answer
  std::condition_variable read_;   // a reading is done
  std::vector<SocketEnd> servers_;
  std::optional<Reading> last_;
  std::size_t readings_ = 0;
  std::chrono::steady_clock::time_point next_;  // no reading before, unless hurried
  bool wanted_ = false;
  bool hurried_ = false;
  // A socket's lookup, asked while its connection is sure to be open (a
  // pairing, an AI tool's call: both need a secret), begins a reading at
  // once even after an early one; what it cuts short is owed all the same.
  bool urgent_ = false;
  bool owing_ = false;  // the last reading began early: the next one may not
  bool stopping_ = false;
  // Held while the watchers are called, so that one unwatched is done.
  std::mutex watch_mutex_;
  std::map<std::uint64_t, std::function<void()>> watchers_;
  std::uint64_t watched_ = 0;
  std::thread thread_;  // started by the first question
};

}  // namespace

std::optional<uid_t> connection_owner_in(const SocketEnd& client, const SocketEnd& server, const fs::path& proc) {
  const auto table = read_owner_table(proc, {server});
  return table ? owner_in(*table, client, server) : std::nullopt;
}

namespace {

constexpr std::uint8_t kListening = 10;  // TCP_LISTEN

// One question to the kernel's socket diagnostics per connection: the
// socket whose own end is `client` and whose peer is `server`. The kernel
// answers within the send, so the read never waits.
class DiagOwners final : public ConnectionOwners {
 public:
  DiagOwners() {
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

  // Whether the kernel answers about TCP sockets here.
  bool answers() const { return fd_ >= 0; }

  std::optional<uid_t> owner(const SocketEnd& client, const SocketEnd& server) override {
    const auto found = ask(client, server);
    return found ? std::optional(static_cast<uid_t>(found->idiag_uid)) : std::nullopt;
  }

  SocketAnswer client_socket(const SocketEnd& client, const SocketEnd& server, std::chrono::steady_clock::time_point,
                             std::chrono::steady_clock::time_point) override {
    const auto found = ask(client, server);
    return {false, found ? std::optional<std::uint64_t>(found->idiag_inode) : std::nullopt};
  }

 private:
  // What the kernel tells of the socket at `client` connected to `server`,
  // when its program still holds it.
  std::optional<inet_diag_msg> ask(const SocketEnd& client, const SocketEnd& server) {
    if (fd_ < 0) return std::nullopt;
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
        const auto& found = *static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
        if (!is_asked(found, client, server)) return std::nullopt;
        return found;
      }
    }
  }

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

  // Whether the socket the kernel found is the one asked for (a lookup
  // that finds no connection may answer a listener instead) and its
  // program still holds it.
  static bool is_asked(const inet_diag_msg& found, const SocketEnd& client, const SocketEnd& server) {
    const auto end = [&](const __be32* address, __be16 port) {
      SocketEnd e;
      e.v6 = found.idiag_family == AF_INET6;
      std::memcpy(e.address.data(), address, e.v6 ? 16 : 4);
      e.port = ntohs(port);
      return e;
    };
    return found.idiag_state != kListening && found.idiag_inode != 0 &&
           same_end(end(found.id.idiag_src, found.id.idiag_sport), client) &&
           same_end(end(found.id.idiag_dst, found.id.idiag_dport), server);
  }

  int fd_ = -1;
  std::mutex mutex_;
  std::uint32_t seq_ = 0;
};

}  // namespace

std::shared_ptr<ConnectionOwners> make_system_connection_owners(fs::path proc) {
  auto diag = std::make_shared<DiagOwners>();
  if (diag->answers()) return diag;
  return std::make_shared<TableOwners>(std::move(proc));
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
