// Keeps the program a single instance: the first start owns a loopback port;
// a later start asks the owner to show its window ("QUORVANE-FOCUS") and ends
// once it answers "QUORVANE-OK".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace quorvane {

inline constexpr std::uint16_t kSingleInstancePort = 34879;

// A listening socket; closed when dropped.
class Listener {
 public:
  explicit Listener(int fd) : fd_(fd) {}
  Listener(Listener&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Listener& operator=(Listener&& o) noexcept;
  Listener(const Listener&) = delete;
  ~Listener();
  int fd() const { return fd_; }
  std::uint16_t port() const;

 private:
  int fd_;
};

struct GuardResult {
  bool proceed;                     // false: another instance took over
  std::optional<Listener> listener; // present when this process bound the port
};

// Off (proceed, no listener) when QUORVANE_MULTI_INSTANCE is exactly "1".
// Otherwise binds 127.0.0.1:port; if that fails, asks the owner and answers
// "do not proceed" only when it replied "QUORVANE-OK".
GuardResult single_instance_guard(std::uint16_t port = kSingleInstancePort);

// The asking side alone: true when the owner of the port answered
// "QUORVANE-OK" (surrounding white space allowed).
bool ask_running_instance(std::uint16_t port);

// Serves focus requests for the life of the process, one connection at a
// time; `focus` runs after the answer went out.
[[noreturn]] void single_instance_listener(Listener listener, std::function<void()> focus);

// Removes leading and trailing ASCII white space.
std::string_view trim_ascii(std::string_view s);

}  // namespace quorvane
