/*
 * Hands an address to the desktop through xdg-open, or only records it. The first launcher works
 * on a detached thread, so its caller learns nothing of a failed start. The recording one guards
 * its list and callback with one mutex.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/platform.hpp"

extern char** environ;

namespace zelvador::platform {

namespace {

class XdgOpenLauncher final : public DesktopLauncher {
 public:
  void open_url(const std::string& address) override {
    // The address is one argument of xdg-open, never a shell text.
    std::thread([address] {
      pid_t pid = 0;
      const char* argv[] = {"xdg-open", address.c_str(), nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      // Descriptors open here without close-on-exec would otherwise be inherited by xdg-open.
      posix_spawn_file_actions_addclosefrom_np(&actions, 3);
      if (posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0) {
        int status = 0;
        // Reaps the child, which would otherwise stay a zombie while this process runs.
        waitpid(pid, &status, 0);
      }
      posix_spawn_file_actions_destroy(&actions);
    }).detach();
  }
};

}  // namespace

std::shared_ptr<DesktopLauncher> make_system_launcher() { return std::make_shared<XdgOpenLauncher>(); }

void RecordingLauncher::open_url(const std::string& address) {
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard lock(mutex_);
    opened_.push_back(address);
    fn = on_open_;
  }
  // Runs a copy outside the lock, so the callback may call opened() or on_open() without locking
  // the mutex twice.
  if (fn) fn(address);
}

std::vector<std::string> RecordingLauncher::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void RecordingLauncher::on_open(std::function<void(const std::string&)> fn) {
  std::lock_guard lock(mutex_);
  on_open_ = std::move(fn);
}

}  // namespace zelvador::platform
