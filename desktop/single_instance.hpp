// Keeps the program a single instance per user: the first start owns a
// Unix-domain socket in the user's own runtime folder; a later start of the
// same user asks the owner to show its window ("QUORVANE-FOCUS") and ends
// once it answers "QUORVANE-OK". Another user's starts never meet it. A lock
// on the data folder keeps a second instance off the folder even when the
// exchange cannot take place (a busy or vanished socket).
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane {

// A listening socket bound to a path; closed when dropped, and the path
// removed then when it is still this socket's.
class Listener {
 public:
  Listener(int fd, std::filesystem::path path, dev_t dev, ino_t ino)
      : fd_(fd), path_(std::move(path)), dev_(dev), ino_(ino) {}
  Listener(Listener&& o) noexcept;
  Listener& operator=(Listener&& o) noexcept;
  Listener(const Listener&) = delete;
  ~Listener();
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  void release();
  int fd_;
  std::filesystem::path path_;
  dev_t dev_;
  ino_t ino_;
};

struct GuardResult {
  bool proceed;                     // false: another instance took over
  std::optional<Listener> listener; // present when this process owns the socket
  std::string running_address;      // the page address the owner gave back, if any
};

// The owner's answer to a focus request: whether it took over, and the
// address of its page when it serves one without a window.
struct InstanceAnswer {
  bool handed_over = false;
  std::string address;
};

// Where this user's instance listens: "app.zelvador.desktop.sock" in
// $XDG_RUNTIME_DIR when that is a folder of this user's that nobody else can
// write, else in "quorvane-UID" (made mode 0700 when missing) of the
// temporary folder; nothing when neither is safe to use or the path is too
// long for a socket address.
std::optional<std::filesystem::path> instance_socket_path();

// Off (proceed, no listener) when QUORVANE_MULTI_INSTANCE is exactly "1", or
// when there is no socket path. Otherwise binds the socket (replacing one
// that nobody listens on any more); if it is live, asks its owner and answers
// "do not proceed" only when it replied "QUORVANE-OK".
GuardResult single_instance_guard(const std::optional<std::filesystem::path>& socket = instance_socket_path());

// The asking side alone: true when the owner of the socket, a process of
// this user, answered "QUORVANE-OK" (surrounding white space allowed).
bool ask_running_instance(const std::filesystem::path& socket);
// The same exchange, with the address line "QUORVANE-OPEN URL" that an owner
// without a window sends after its answer.
InstanceAnswer ask_instance(const std::filesystem::path& socket);

// Serves focus requests, one connection at a time, until `stop` is
// requested; `focus` runs after the answer went out. Connections from
// another user are closed unanswered.
void single_instance_listener(Listener listener, std::function<void()> focus, std::stop_token stop);
// The same, with `address` asked before each answer: a non-empty address
// goes out as a second line "QUORVANE-OPEN URL" in the same write.
void single_instance_listener(Listener listener, std::function<std::string()> address, std::function<void()> focus,
                              std::stop_token stop);

// An exclusive lock on a folder, held until dropped (and let go by an exec).
class FolderLock {
 public:
  explicit FolderLock(int fd) : fd_(fd) {}
  FolderLock(FolderLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  ~FolderLock();

 private:
  int fd_;
};

// Creates `folder` when missing and locks it. Fails with EWOULDBLOCK when
// another process holds the lock, or with the errno of the failed step.
std::expected<FolderLock, int> lock_folder(const std::filesystem::path& folder);

// Whether this process holds `folder`'s lock now.
bool holds_folder(const std::filesystem::path& folder);

}  // namespace quorvane
