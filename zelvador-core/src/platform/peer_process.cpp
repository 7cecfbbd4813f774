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
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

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
    // Another user's process holds none of our sockets, and as root its
    // descriptors would be read for nothing: another user may open many.
    struct stat owner{};
    if (::stat(p->path().c_str(), &owner) != 0 || owner.st_uid != ::geteuid()) continue;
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

// One row of a reading: a connection to one of the servers asked about.
struct FoundRow {
  EndPair ends;
  TableEntry entry;
};

// The rows of `proc`'s TCP tables (IPv4's, then IPv6's) of connections to
// one of `servers` whose program still holds them, handed to `rows` a
// piece at a time (none, for a piece without one) with a moment before
// which none of them was written (the read that brought the piece, or the
// one before it, for a row begun there), until `rows` answers false. A row
// is passed over by its remote port alone, at its place in the line, before
// anything of it is parsed: the tables can hold hundreds of thousands of
// rows another user's sockets make. `whole` tells whether every row was
// handed over; the answer is false when neither table could be opened.
template <class Rows>
bool scan_tcp_tables(const fs::path& proc, const std::vector<SocketEnd>& servers, Rows&& rows, bool& whole) {
  constexpr std::size_t kPiece = 256 * 1024;
  std::vector<std::array<char, 4>> ports;
  for (const SocketEnd& server : servers) {
    std::array<char, 5> hex{};
    std::snprintf(hex.data(), hex.size(), "%04X", server.port);
    ports.push_back({hex[0], hex[1], hex[2], hex[3]});
  }
  bool opened = false, going = true;
  std::string buffer;
  std::vector<FoundRow> found;
  for (const auto& [table, words] : {std::pair{"net/tcp", 8}, std::pair{"net/tcp6", 32}}) {
    const int fd = ::open((proc / table).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    opened = true;
    buffer.clear();
    bool head = true;  // the column names
    // The remote port's place after the colon that ends the row's number.
    const std::size_t port_at = 2 * static_cast<std::size_t>(words) + 9;
    auto begun_at = std::chrono::steady_clock::now();  // of the row kept from the last read
    for (;;) {
      const auto read_at = std::chrono::steady_clock::now();
      const std::size_t kept = buffer.size();
      buffer.resize(kept + kPiece);
      const ssize_t got = ::read(fd, buffer.data() + kept, kPiece);
      buffer.resize(kept + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      if (got < 0 && errno == EINTR) continue;
      const std::string_view text(buffer);
      std::size_t start = 0;
      found.clear();
      for (std::size_t end = 0; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
        if (std::exchange(head, false)) continue;
        const std::string_view line = text.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon + port_at + 4 > line.size()) continue;
        const char* port = line.data() + colon + port_at;
        if (std::ranges::none_of(ports, [&](const auto& p) { return std::equal(p.begin(), p.end(), port); }))
          continue;
        const auto r = row_of(line);
        // Its program gone, a socket keeps no owner: inode 0, and root's uid.
        if (!r || r->inode == "0") continue;
        const auto remote = end_of(r->remote);
        if (!remote || std::ranges::find(servers, unmapped(*remote)) == servers.end()) continue;
        const auto local = end_of(r->local);
        TableEntry entry;
        const auto [uid_end, uid_ec] = std::from_chars(r->uid.data(), r->uid.data() + r->uid.size(), entry.uid);
        const auto [ino_end, ino_ec] =
            std::from_chars(r->inode.data(), r->inode.data() + r->inode.size(), entry.inode);
        if (local && uid_ec == std::errc() && uid_end == r->uid.data() + r->uid.size() && ino_ec == std::errc() &&
            ino_end == r->inode.data() + r->inode.size())
          found.push_back({EndPair{unmapped(*local), unmapped(*remote)}, entry});
      }
      buffer.erase(0, start);
      going = rows(found, kept > 0 ? begun_at : read_at);
      begun_at = read_at;
      if (got <= 0 || !going) break;
    }
    ::close(fd);
    if (!going) break;
  }
  whole = opened && going;
  return opened;
}

// What one reading of the tables found for the connections to `servers`;
// none when neither table could be read.
std::optional<std::unordered_map<EndPair, TableEntry, EndPairHash>> read_owner_table(const fs::path& proc,
                                                                                     std::vector<SocketEnd> servers) {
  for (auto& server : servers) server = unmapped(server);
  std::unordered_map<EndPair, TableEntry, EndPairHash> table;
  bool whole = false;
  const bool read = scan_tcp_tables(proc, servers, [&](const std::vector<FoundRow>& rows, auto) {
    for (const auto& row : rows) table.emplace(row.ends, row.entry);
    return true;
  }, whole);
  if (!read) return std::nullopt;
  return table;
}

// The owners from the TCP tables, for a system whose socket diagnostics
// cannot be asked. A reading of tables another user swelled takes most of a
// second, so it is never done on the asker's thread, and every question
// shares it: a reading tells each connection asked about as the piece of
// the tables holding its row is read (one asked while it runs too, when its
// row is still ahead), wakes those waiting for it, and stops once every one
// asked about is told; one read to its end also tells that a connection
// open before it began and not in it is gone. The rows readings found are
// kept for later questions, a bounded number of them. Readings take at most
// a fifth of a core, whoever asks and however often: one begins once the
// processor time those before it took is earned back (a short burst
// allowed).
class TableOwners final : public ConnectionOwners {
 public:
  explicit TableOwners(fs::path proc) : proc_(std::move(proc)) {}
  ~TableOwners() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    asked_cv_.notify_all();
    read_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  TableOwners(const TableOwners&) = delete;
  TableOwners& operator=(const TableOwners&) = delete;

  std::optional<uid_t> owner(const SocketEnd& client, const SocketEnd& server) override {
    const Found found = told_after(client, server, std::chrono::steady_clock::now(),
                                   std::chrono::steady_clock::time_point::max());
    return found.entry ? std::optional(found.entry->uid) : std::nullopt;
  }

  OwnerAnswer owner_now(const SocketEnd& client, const SocketEnd& server,
                        std::chrono::steady_clock::time_point since) override {
    std::lock_guard lock(mutex_);
    const auto [pending, entry] = answer_locked(client, server, since);
    return {pending, entry ? std::optional(entry->uid) : std::nullopt};
  }

  SocketAnswer client_socket(const SocketEnd& client, const SocketEnd& server,
                             std::chrono::steady_clock::time_point since,
                             std::chrono::steady_clock::time_point until) override {
    const Found found = told_after(client, server, since, until);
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

  // Every question is read as soon as the readings' share allows.
  void hurry() override {}

  double reading_share() const override { return 1.0 / kShareDivisor; }

 private:
  // The readings' share of a core, and the burst they may take at once.
  static constexpr int kShareDivisor = 5;
  static constexpr std::chrono::nanoseconds kBurst = std::chrono::milliseconds(50);
  // Those waiting are told at most this often while a reading runs.
  static constexpr auto kTellEvery = std::chrono::milliseconds(100);
  // The servers whose connections a reading keeps: a bridge has one
  // listener at a time.
  static constexpr std::size_t kServers = 4;
  // The rows kept between readings, well above the connections a listener
  // holds (its queue and those accepted) at once.
  static constexpr std::size_t kKept = 65536;

  using Instant = std::chrono::steady_clock::time_point;
  struct Told {
    TableEntry entry;
    Instant read_at;  // its row was written after this
  };
  struct Found {
    bool pending = false;
    std::optional<TableEntry> entry;
  };

  // What a reading tells of the connection from `client` to `server`, open
  // since `since`, waited for until `until`; pending past it.
  Found told_after(const SocketEnd& client, const SocketEnd& server, Instant since, Instant until) {
    std::unique_lock lock(mutex_);
    for (;;) {
      const Found now = answer_locked(client, server, since);
      if (!now.pending) return now;
      const std::size_t seen = tellings_;
      if (!read_cv_.wait_until(lock, until, [&] { return stopping_ || tellings_ != seen; }) || stopping_) return now;
    }
  }

  Found answer_locked(const SocketEnd& client, const SocketEnd& server, Instant since) {
    const SocketEnd at = unmapped(server);
    if (std::ranges::find(servers_, at) == servers_.end()) {
      servers_.push_back(at);
      if (servers_.size() > kServers) servers_.erase(servers_.begin());
    }
    // No reading can tell it: as when the kernel tells no owner.
    if (unreadable_) return {false, std::nullopt};
    const EndPair ends{unmapped(client), at};
    if (const auto found = told_.find(ends); found != told_.end() && found->second.read_at >= since)
      return {false, found->second.entry};
    // A connection open since `since` is in every reading read to its end
    // that began after it, unless its program has let it go.
    if (whole_began_ && *whole_began_ >= since && std::ranges::find(whole_servers_, at) != whole_servers_.end())
      return {false, std::nullopt};
    const auto [asked, added] = asked_.try_emplace(ends, since);
    if (!added) asked->second = std::max(asked->second, since);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    asked_cv_.notify_one();
    return {true, std::nullopt};
  }

  // Its rows, as a reading finds them: those asked about are told. Under
  // the lock; whether any was.
  bool learn_locked(const std::vector<FoundRow>& rows, Instant read_at) {
    bool told = false;
    for (const auto& row : rows) {
      told_[row.ends] = Told{row.entry, read_at};
      if (const auto asked = asked_.find(row.ends); asked != asked_.end() && asked->second <= read_at) {
        asked_.erase(asked);
        told = true;
      }
    }
    return told;
  }

  // Wakes those waiting on a reading; the lock is given up meanwhile.
  void tell(std::unique_lock<std::mutex>& lock) {
    ++tellings_;
    read_cv_.notify_all();
    lock.unlock();
    {
      std::lock_guard watching(watch_mutex_);
      for (const auto& [id, watcher] : watchers_) watcher();
    }
    lock.lock();
  }

  std::chrono::nanoseconds credit_locked(Instant now) const {
    return std::min(kBurst, credit_ + std::chrono::duration_cast<std::chrono::nanoseconds>(now - credit_at_) /
                                          kShareDivisor);
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      asked_cv_.wait(lock, [&] { return stopping_ || !asked_.empty(); });
      // Within the readings' share: a reading that took more than its
      // burst is earned back before the next.
      const auto owed = -credit_locked(std::chrono::steady_clock::now());
      if (owed > std::chrono::nanoseconds::zero())
        asked_cv_.wait_for(lock, owed * kShareDivisor, [&] { return stopping_; });
      if (stopping_) return;
      if (asked_.empty()) continue;
      const Instant began = std::chrono::steady_clock::now();
      const std::vector<SocketEnd> servers = servers_;
      // The first rows told are told at once.
      auto told_at = began - kTellEvery;
      lock.unlock();
      const auto cpu_before = util::thread_cpu_time();
      bool news = false;  // told since those waiting were last woken
      bool whole = false;
      const bool opened = scan_tcp_tables(proc_, servers, [&](const std::vector<FoundRow>& rows, Instant read_at) {
        std::unique_lock held(mutex_);
        news |= learn_locked(rows, read_at);
        if (news && std::chrono::steady_clock::now() - told_at >= kTellEvery) {
          told_at = std::chrono::steady_clock::now();
          news = false;
          tell(held);
        }
        // Every one asked about is told: the rest is not read.
        return !stopping_ && !asked_.empty();
      }, whole);
      const auto spent = util::thread_cpu_time() - cpu_before;
      lock.lock();
      unreadable_ = !opened;
      if (whole) {
        whole_began_ = began;
        whole_servers_ = servers;
        // Not in a reading read to its end: gone, and no longer asked about.
        std::erase_if(told_, [&](const auto& told) { return told.second.read_at < began; });
        std::erase_if(asked_, [&](const auto& asked) { return asked.second <= began; });
      }
      // Readings that stop early forget nothing, and another user's
      // connections coming and going would swell what they keep without
      // end: past kKept rows, only this reading's are kept.
      if (told_.size() > kKept)
        std::erase_if(told_, [&](const auto& told) { return told.second.read_at < began; });
      if (!opened) asked_.clear();
      const Instant now = std::chrono::steady_clock::now();
      credit_ = credit_locked(now) - spent;
      credit_at_ = now;
      tell(lock);
    }
  }

  const fs::path proc_;
  mutable std::mutex mutex_;
  std::condition_variable asked_cv_;  // a question no reading has told yet
  std::condition_variable read_cv_;   // a reading told something
  std::vector<SocketEnd> servers_;
  std::unordered_map<EndPair, Told, EndPairHash> told_;
  std::unordered_map<EndPair, Instant, EndPairHash> asked_;  // each open since this, as asked
  std::optional<Instant> whole_began_;  // of the last reading read to its end
  std::vector<SocketEnd> whole_servers_;
  bool unreadable_ = false;  // the last reading could open neither table
  std::size_t tellings_ = 0;
  std::chrono::nanoseconds credit_ = kBurst;  // as of `credit_at_`
  Instant credit_at_{};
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
  if (!table) return std::nullopt;
  const auto found = table->find(EndPair{unmapped(client), unmapped(server)});
  return found != table->end() ? std::optional(found->second.uid) : std::nullopt;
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

  // The questions go in one datagram and their answers come back read
  // together, a few calls for a batch where each question took two: a flood
  // of another user's connections is told apart from ours at a fraction of
  // the cost. One whose answer did not come (the answers overran the
  // socket's buffer) is asked again on its own.
  void owners_now(std::span<const Question> asked, const SocketEnd& server,
                  std::span<OwnerAnswer> answers) override {
    const std::size_t count = std::min(asked.size(), answers.size());
    for (std::size_t from = 0; from < count; from += kBatch) {
      const std::size_t n = std::min(kBatch, count - from);
      std::array<bool, kBatch> told{};
      {
        std::lock_guard lock(mutex_);
        ask_together(asked.subspan(from, n), server, answers.subspan(from, n), told);
      }
      for (std::size_t i = 0; i < n; ++i)
        if (!told[i]) answers[from + i] = {false, owner(asked[from + i].client, server)};
    }
  }

 private:
  // Questions sent at once: their answers, some 200 bytes each, fit the
  // socket's buffer together.
  static constexpr std::size_t kBatch = 64;

  struct Message {
    nlmsghdr head;
    inet_diag_req_v2 req;
  };

  static inet_diag_req_v2 question(const SocketEnd& client, const SocketEnd& server) {
    inet_diag_req_v2 req{};
    req.sdiag_family = client.v6 ? AF_INET6 : AF_INET;
    req.sdiag_protocol = IPPROTO_TCP;
    req.idiag_states = ~0u;
    req.id.idiag_sport = htons(client.port);
    req.id.idiag_dport = htons(server.port);
    std::memcpy(req.id.idiag_src, client.address.data(), client.v6 ? 16 : 4);
    std::memcpy(req.id.idiag_dst, server.address.data(), server.v6 ? 16 : 4);
    req.id.idiag_cookie[0] = req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return req;
  }

  // Under the lock: each answer that came, into `answers`, marked in `told`.
  void ask_together(std::span<const Question> asked, const SocketEnd& server, std::span<OwnerAnswer> answers,
                    std::array<bool, kBatch>& told) {
    if (fd_ < 0) return;
    const std::size_t n = asked.size();
    std::array<Message, kBatch> messages{};
    const std::uint32_t first = seq_ >= ~0u - kBatch ? 1 : seq_ + 1;
    for (std::size_t i = 0; i < n; ++i) {
      Message& m = messages[i];
      m.head.nlmsg_len = sizeof m;
      m.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
      m.head.nlmsg_flags = NLM_F_REQUEST;
      m.head.nlmsg_seq = first + static_cast<std::uint32_t>(i);
      m.req = question(asked[i].client, server);
    }
    seq_ = first + static_cast<std::uint32_t>(n) - 1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const auto size = static_cast<ssize_t>(n * sizeof(Message));
    if (::sendto(fd_, messages.data(), static_cast<std::size_t>(size), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != size)
      return;
    // The kernel has answered every question within the send.
    constexpr std::size_t kRoom = 1024;
    alignas(nlmsghdr) static thread_local std::array<std::array<char, kRoom>, kBatch> room;
    std::array<iovec, kBatch> parts{};
    std::array<mmsghdr, kBatch> read{};
    std::size_t left = n;
    while (left > 0) {
      for (std::size_t i = 0; i < left; ++i) {
        parts[i] = {room[i].data(), kRoom};
        read[i] = {};
        read[i].msg_hdr.msg_iov = &parts[i];
        read[i].msg_hdr.msg_iovlen = 1;
      }
      const int got = ::recvmmsg(fd_, read.data(), static_cast<unsigned>(left), MSG_DONTWAIT, nullptr);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      for (int k = 0; k < got; ++k) {
        auto* head = reinterpret_cast<nlmsghdr*>(room[static_cast<std::size_t>(k)].data());
        for (auto bytes = static_cast<int>(read[static_cast<std::size_t>(k)].msg_len); NLMSG_OK(head, bytes);
             head = NLMSG_NEXT(head, bytes)) {
          if (head->nlmsg_seq < first || head->nlmsg_seq >= first + n) continue;
          const std::size_t i = head->nlmsg_seq - first;
          if (told[i]) continue;
          told[i] = true;
          --left;
          std::optional<uid_t> uid;
          // An error: no such socket, as a rule.
          if (head->nlmsg_type == SOCK_DIAG_BY_FAMILY && head->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto& found = *static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
            if (is_asked(found, asked[i].client, server)) uid = static_cast<uid_t>(found.idiag_uid);
          }
          answers[i] = {false, uid};
        }
      }
    }
  }

  // What the kernel tells of the socket at `client` connected to `server`,
  // when its program still holds it.
  std::optional<inet_diag_msg> ask(const SocketEnd& client, const SocketEnd& server) {
    if (fd_ < 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    const std::uint32_t seq = send(question(client, server), 0);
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
