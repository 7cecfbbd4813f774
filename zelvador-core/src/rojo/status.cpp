// The one status record every Rojo command answers with, the probe of a
// local Rojo server, and the wrapper that gives a plugin build a working Rojo.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>

#include <fmt/format.h>

#include "http/http.hpp"
#include "rojo/shared.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::rojo {

namespace fs = std::filesystem;

namespace {
// Bounds both the connect and the whole request of a probe. `status` probes inline, so this is
// also about how long a silent port can hold its caller.
constexpr std::chrono::milliseconds kProbeLimit{700};
}

// Searches the raw bytes for the first occurrence of the key instead of decoding the MessagePack
// map, and expects the value's string header right behind it. Other value types, truncated input
// and text that is not UTF-8 give nothing.
std::optional<std::string> scan_msgpack_string(std::string_view bytes, std::string_view key) {
  const std::size_t at = bytes.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t pos = at + key.size();
  if (pos >= bytes.size()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char header = byte(pos++);
  std::size_t length = 0;
  if (header >= 0xa0 && header <= 0xbf) {
    // The low five bits of a short string's header hold its length: 0xa5 means 5 bytes follow.
    length = header & 0x1f;
  } else if (header == 0xd9) {
    if (pos + 1 > bytes.size()) return std::nullopt;
    length = byte(pos++);
  } else if (header == 0xda) {
    if (pos + 2 > bytes.size()) return std::nullopt;
    // Two length bytes, high one first: 0x01 0x02 gives 258.
    length = (static_cast<std::size_t>(byte(pos)) << 8) | byte(pos + 1);
    pos += 2;
  } else {
    return std::nullopt;
  }
  // Compared by subtraction: `pos` is never past the end here, so this cannot wrap as a sum with a
  // large length might.
  if (length > bytes.size() - pos) return std::nullopt;
  std::string text(bytes.substr(pos, length));
  if (!valid_utf8(text)) return std::nullopt;
  return text;
}

// Tries JSON first and falls back to the MessagePack scan. There the version must be found, while
// a missing project name becomes an empty string.
std::optional<RojoServerInfo> RojoServerInfo::parse(std::string_view bytes) {
  std::optional<RojoServerInfo> info;
  if (auto json = codec::read_json<RojoServerInfo>(bytes)) {
    info = std::move(*json);
  } else if (auto version = scan_msgpack_string(bytes, "serverVersion")) {
    info = RojoServerInfo{std::move(*version), scan_msgpack_string(bytes, "projectName").value_or(std::string())};
  }
  // Any server may answer `{}` on this port; without a version it is no Rojo.
  if (info && info->server_version.empty()) return std::nullopt;
  return info;
}

std::optional<std::string> project_name(const HeldRoot& root) {
  auto read = read_project_file(root, "default.project.json");
  // A failed read and an absent file both end here: the caller learns only that no name is known.
  if (!read || !*read) return std::nullopt;
  const std::optional<std::string>& text = *read;
  auto value = codec::parse_json(*text);
  if (!value || !value->is_object()) return std::nullopt;
  auto name = value->find("name");
  if (name == value->end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

std::optional<RojoServerInfo> probe_server(std::uint16_t port) {
  http::ClientOptions options;
  // The request is for this machine's loopback address, which a configured proxy would not reach.
  options.no_proxy = true;
  options.connect_timeout = kProbeLimit;
  const http::Client client(options);
  http::Request request = http::Request::get(fmt::format("http://127.0.0.1:{}/api/rojo", port), {});
  request.timeout = kProbeLimit;
  auto response = client.send(request);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  return RojoServerInfo::parse(response->body);
}

// Tests the port by really binding and listening on loopback, then closes the socket again. The
// answer holds only for that moment, and a socket that cannot be created counts as not free.
bool port_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // As Rojo binds it: connections of a server just stopped, left waiting
  // out their close, do not make the port busy; a listener still does.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

// Decides the state in a fixed order: the manager's own run first, then a foreign server answering
// on the port, then a stored error, then a missing executable, and Stopped when none applies.
RojoStatus RojoManager::status(const std::optional<ProjectRef>& project) {
  const auto found = find_executable();
  struct RunCopy {
    std::string project_id;
    std::uint16_t port;
    bool ready;
  };
  std::optional<RunCopy> run;
  RojoStatus out;
  {
    // Copies what is needed and lets go of the lock: the project file read and the probe below may
    // be slow and must not hold up other users of the state.
    auto st = lock_state(*shared_);
    if (st->run) run = RunCopy{st->run->project_id, st->run->port, st->run->ready};
    out.error = st->error;
    out.log_tail.assign(st->log_tail.begin(), st->log_tail.end());
  }
  std::optional<std::string> name;
  if (project && project->folder) name = project_name(*project->folder);
  if (found) {
    out.executable = util::display_path(found->first);
    out.version = found->second;
  }
  out.port = shared_->port;
  out.state = RojoState::Stopped;
  // A folder whose path is not UTF-8 is not shown altered: it is unknown to the page.
  if (auto dir = plugins_dir())
    if (auto text = plugins_dir_text(*dir)) out.plugins_dir = std::move(*text);
  plugin_state(out);
  if (run) {
    bool ready = run->ready;
    // A run counts as starting until its port first answers; the flag is then stored, so later
    // calls skip the probe.
    if (!ready && probe_server(run->port)) {
      auto st = lock_state(*shared_);
      if (st->run) st->run->ready = true;
      ready = true;
    }
    out.port = run->port;
    out.project_id = run->project_id;
    // Asked without a project, any run of the manager counts as a match.
    out.serves_this_project = !project || project->id == run->project_id;
    if (project && project->id == run->project_id) out.served_project_name = name;
    out.state = ready ? RojoState::Running : RojoState::Starting;
    return out;
  }
  if (auto info = probe_server(shared_->port)) {
    out.state = RojoState::External;
    out.served_project_name = info->project_name;
    // A foreign server reports no project id, so only equal names can match; a project without a
    // readable name never does.
    out.serves_this_project = name && *name == info->project_name;
    return out;
  }
  if (out.error) out.state = RojoState::Error;
  else if (!found) out.state = RojoState::NotInstalled;
  return out;
}

// Runs the operation with the Rojo at hand, installing one first if none is found. If that fails
// with a Rojo that is not the managed one, it switches to the managed copy and tries exactly once
// more.
Result<void> RojoManager::ensure(const PluginOperation& operation) {
  const auto attempt = [&]() -> Result<void> {
    try {
      return operation(*this);
    } catch (const std::exception& e) {
      // Turns an exception into an ordinary failure, so an operation that throws also gets the
      // second attempt.
      return fail(CoreError::invalid(fmt::format("the plugin task failed: {}", e.what())));
    }
  };
  if (!status(std::nullopt).executable) {
    if (auto installed = install(); !installed) return installed;
  }
  auto first = attempt();
  if (first) return first;
  // A plugins folder refused is no fault of this Rojo: another would meet it too.
  if (is_managed() || first.error().kind() == ErrorKind::Permission) return first;
  // The fallback's failure alone would hide why the first Rojo failed: both are told.
  const auto both = [&](const CoreError& second) -> Result<void> {
    if (second.message() == first.error().message()) return fail(second);
    return fail(CoreError::invalid(fmt::format("{} (with the Rojo found on this computer). {}",
                                               first.error().message(), second.message())));
  };
  // A link at the managed path does not count as the program, so it leads to an install as an
  // absent file does.
  if (std::error_code ec; !fs::is_regular_file(fs::symlink_status(managed_dir() / kProgramName, ec))) {
    if (auto installed = install(); !installed) return both(installed.error());
  }
  {
    auto st = lock_state(*shared_);
    // The switch and the clearing of the remembered Rojo happen under one lock, so no other thread
    // sees one without the other. The switch stays on even if the second attempt fails.
    st->managed_only = true;
    st->executable.reset();
    st->version.reset();
  }
  auto second = attempt();
  if (!second) return both(second.error());
  return second;
}

}  // namespace zelvador::rojo
