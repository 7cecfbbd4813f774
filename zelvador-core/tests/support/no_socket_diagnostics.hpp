// A program that may not ask the kernel's socket diagnostics, as under a
// confinement that refuses NETLINK_SOCK_DIAG sockets: a seccomp filter on
// one thread of the test, which goes with it.
#pragma once

#include <linux/netlink.h>
#include <seccomp.h>
#include <sys/socket.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/platform.hpp"

namespace zelvador::test {

// From now on the calling thread (and any it starts) is refused every
// NETLINK_SOCK_DIAG socket: whether the filter is in place.
inline bool refuse_socket_diagnostics() {
  const scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return false;
  const bool placed = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 2,
                                         SCMP_A0(SCMP_CMP_EQ, AF_NETLINK),
                                         SCMP_A2(SCMP_CMP_EQ, NETLINK_SOCK_DIAG)) == 0 &&
                      ::seccomp_load(filter) == 0;
  ::seccomp_release(filter);
  return placed;
}

// The system's connection owners as such a program makes them, reading
// `proc` (none when the filter could not be placed); the test's own threads
// keep the diagnostics.
inline std::shared_ptr<platform::ConnectionOwners> owners_without_socket_diagnostics(
    const std::filesystem::path& proc = "/proc") {
  std::shared_ptr<platform::ConnectionOwners> owners;
  std::thread([&] {
    if (refuse_socket_diagnostics()) owners = platform::make_system_connection_owners(proc);
  }).join();
  return owners;
}

}  // namespace zelvador::test
