// OpenRouter's browser sign-in: OAuth authorisation code with PKCE "S256",
// the code arriving on a loopback listener at /callback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "http/http.hpp"
#include "platform/platform.hpp"
#include "provider/openrouter.hpp"
#include "util.hpp"

namespace zelvador::provider {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kRequestBuffer = 8192;
// Bounds one accepted connection. Connections are served one at a time, so without it a silent one
// would hold up the real callback until the whole sign-in timed out.
constexpr auto kRequestWait = 5s;

// Owns one descriptor; -1 means none. The declared move constructor rules out copying, so two
// objects never close the same descriptor.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  // Swaps, so the descriptor held before is closed when the moved-from object goes.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads errno, so call it right after the failing call. In the returns below it runs before the
// Fd's destructor, whose close could overwrite errno.
CoreError io_error_now() { return CoreError::io(IoError::from_errno(errno)); }

// Wakes a poll when the token fires; shared so a late callback finds it alive.
struct Wake {
  std::mutex mutex;
  int fds[2] = {-1, -1};
  // Non-blocking, so wake never stalls on a full pipe. If pipe2 fails, both ends stay -1: wake
  // does nothing, poll skips the negative entry, and a cancel is noticed at the next one-second
  // turn of wait_readable.
  Wake() { [[maybe_unused]] int r = ::pipe2(fds, O_CLOEXEC | O_NONBLOCK); }
  ~Wake() {
    std::lock_guard lock(mutex);
    for (int& f : fds)
      if (f >= 0) ::close(f), f = -1;
  }
  void wake() {
    std::lock_guard lock(mutex);
    const char c = 1;
    if (fds[1] >= 0) [[maybe_unused]] auto n = ::write(fds[1], &c, 1);
  }
};

// Content-Length counts the bytes of the finished body, so the body is formatted first. The
// message goes into the HTML unescaped: pass fixed text, as the callers here do.
std::string page(std::string_view status, std::string_view message) {
  const std::string body = fmt::format(
      "<!doctype html><meta charset=\"utf-8\"><title>Quorvane</title><body style=\"font-family:sans-serif;padding:40px\">"
      "<h2>{}</h2></body>",
      message);
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status,
      body.size(), body);
}

// send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a browser that has gone
// away into a failed send rather than a SIGPIPE, and that failure is ignored: the result of the
// sign-in does not depend on the page being seen.
void answer(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
}

// "GET /x HTTP/1.1\r\nHost: h" gives "GET /x HTTP/1.1"; without a line feed the whole text is
// returned.
std::string first_line(std::string_view bytes) {
  const std::string text = util::lossy_utf8(bytes);
  std::string_view line = text;
  if (const std::size_t nl = line.find('\n'); nl != std::string_view::npos) {
    line = line.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return std::string(line);
}

// Port 0 lets the system choose, and bound_port receives the choice. It is read back as an IPv4
// address, so pass it only with AF_INET.
Result<Fd> listen_on(int family, int port, int* bound_port) {
  Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return fail(io_error_now());
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    rc = ::bind(fd.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    // Keeps this socket to IPv6, apart from the IPv4 listener on the same port.
    int one = 1;
    ::setsockopt(fd.fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    rc = ::bind(fd.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || ::listen(fd.fd, 16) != 0) return fail(io_error_now());
  if (bound_port) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return fail(io_error_now());
    *bound_port = ntohs(a.sin_port);
  }
  return fd;
}

enum class Waited { Ready, Cancelled, TimedOut };

Waited wait_readable(std::vector<int> fds, int wake_fd, const runtime::CancellationToken& cancel,
                     std::chrono::steady_clock::time_point until, int* ready_fd) {
  for (;;) {
    if (cancel.is_cancelled()) return Waited::Cancelled;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Waited::TimedOut;
    std::vector<pollfd> polls;
    for (int f : fds) polls.push_back({f, POLLIN, 0});
    polls.push_back({wake_fd, POLLIN, 0});
    // Sleeps at most a second at a time, then looks at the token and the clock again: 2500 ms left
    // makes sleeps of 1000, 1000 and about 500.
    const int n = ::poll(polls.data(), polls.size(), static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (cancel.is_cancelled()) return Waited::Cancelled;
    // Stops before the last entry, the wake pipe, whose byte only serves to end the sleep and is
    // never read. Any event counts as ready, a hang-up included; the accept or recv that follows
    // tells what happened.
    for (std::size_t i = 0; i + 1 < polls.size(); ++i)
      if (polls[i].revents) {
        *ready_fd = polls[i].fd;
        return Waited::Ready;
      }
  }
}

// Serves the loopback until the callback brings a code (or a refusal).
Result<std::string> serve_callback(const std::vector<int>& listeners, int wake_fd, const runtime::CancellationToken& cancel,
                                   std::chrono::steady_clock::time_point until) {
  for (;;) {
    int ready = -1;
    switch (wait_readable(listeners, wake_fd, cancel, until, &ready)) {
      case Waited::Cancelled: return fail(CoreError::cancelled());
      case Waited::TimedOut:
        return fail(CoreError::invalid("The sign-in was not finished in the browser. Click Connect to try again."));
      case Waited::Ready: break;
    }
    Fd conn(::accept4(ready, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.fd < 0) {
      // The peer may leave between poll and accept; that does not end the sign-in.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return fail(io_error_now());
    }
    int readable = -1;
    // With 2 s of the sign-in left, the read gets 2 s, not 5.
    const auto read_until = std::min(until, std::chrono::steady_clock::now() + kRequestWait);
    const Waited got = wait_readable({conn.fd}, wake_fd, cancel, read_until, &readable);
    if (got == Waited::Cancelled) return fail(CoreError::cancelled());
    if (got == Waited::TimedOut) continue;  // a silent connection is dropped without an answer
    char buffer[kRequestBuffer];
    const ssize_t n = ::recv(conn.fd, buffer, sizeof buffer, 0);
    if (n < 0) continue;
    const CallbackRequest request = parse_callback_request(first_line(std::string_view(buffer, static_cast<std::size_t>(n))));
    switch (request.kind) {
      // Answer before returning, since conn closes on return.
      case CallbackRequest::Kind::Code:
        answer(conn.fd, page("200 OK", "Quorvane is connected. You can close this tab and go back to Quorvane."));
        return request.code;
      case CallbackRequest::Kind::Refused:
        answer(conn.fd, page("400 Bad Request", "The sign-in was not completed. Go back to Quorvane and click Connect again."));
        return fail(CoreError::invalid("OpenRouter did not authorise the connection."));
      // Browsers may ask for other paths, such as an icon, so the request is answered and the wait
      // goes on.
      case CallbackRequest::Kind::NotCallback:
        answer(conn.fd, page("404 Not Found", "Not found."));
        break;
    }
  }
}

}  // namespace

Result<std::string> openrouter_connect(std::string_view site_url, platform::DesktopLauncher& launcher,
                                       const runtime::CancellationToken& cancel, std::chrono::milliseconds browser_wait) {
  const OpenRouterProvider provider(site_url);
  int port = 0;
  auto v4 = listen_on(AF_INET, 0, &port);
  if (!v4) return fail(v4.error());
  std::vector<int> listeners{v4->fd};
  // The same port, because the callback names localhost, which a browser may resolve to either
  // address.
  auto v6 = listen_on(AF_INET6, port, nullptr);  // optional: IPv4 alone serves when ::1 is missing
  if (v6) listeners.push_back(v6->fd);

  // Kept here until the exchange; the browser's URL carries only its challenge.
  const std::string verifier = pkce_verifier();
  const std::string callback = fmt::format("http://localhost:{}{}", port, "/callback");
  const std::string url =
      fmt::format("{}/auth?callback_url={}&code_challenge={}&code_challenge_method=S256&key_label=Quorvane",
                  provider.site_url(), http::percent_encode(callback), pkce_challenge(verifier));

  auto wake = std::make_shared<Wake>();
  auto registration = cancel.on_cancel([wake] { wake->wake(); });
  // Opened once the sockets listen and the token is watched, so a quick redirect finds a listener
  // and a quick cancel ends the wait.
  launcher.open_url(url);
  auto code = serve_callback(listeners, wake->fds[0], cancel, std::chrono::steady_clock::now() + browser_wait);
  if (!code) return fail(code.error());

  // From here the exchange is bounded by its own time-out, not by the token.
  nlohmann::ordered_json body;
  body["code"] = *code;
  body["code_challenge_method"] = "S256";
  body["code_verifier"] = verifier;
  auto reply = send_json(provider.client(),
                         http::Request::post(provider.site_url() + "/api/v1/auth/keys",
                                             {{"content-type", "application/json"}}, body.dump()),
                         "OpenRouter");
  if (!reply) return fail(reply.error());
  // The order matters: each test makes the next one legal, as get_ref throws on a value that is
  // not a string. An empty key counts as missing.
  if (reply->is_object() && reply->contains("key") && (*reply)["key"].is_string() &&
      !(*reply)["key"].get_ref<const std::string&>().empty())
    return (*reply)["key"].get<std::string>();
  return fail(CoreError::provider(ProviderFailure::Other, "OpenRouter did not return a key."));
}

Result<ProviderEntry> connect_provider_in_browser(const ProviderContext& ctx, std::string_view provider_id,
                                                  platform::DesktopLauncher& launcher,
                                                  const runtime::CancellationToken& cancel) {
  if (provider_id != "openrouter")
    return fail(CoreError::invalid("This provider cannot be connected from the browser. Paste an API key instead."));
  auto key = openrouter_connect(http::endpoints().openrouter_site, launcher, cancel);
  if (!key) return fail(key.error());
  return connect_with_api_key(ctx, provider_id, *key);
}

}  // namespace zelvador::provider
