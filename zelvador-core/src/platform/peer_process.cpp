// Which local process is at the other end of a loopback connection, from
// the kernel's socket tables and the processes' open descriptors.
#include <charconv>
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

// The inode of the established socket from `client` to `server`.
std::optional<std::string> socket_inode(const fs::path& proc, std::uint16_t client, std::uint16_t server) {
  for (const char* table : {"net/tcp", "net/tcp6"}) {
    std::istringstream in(util::read_file(proc / table).value_or(""));
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      if (state != kEstablished || port_of(local) != client || port_of(remote) != server || inode == "0") continue;
      return inode;
    }
  }
  return std::nullopt;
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
