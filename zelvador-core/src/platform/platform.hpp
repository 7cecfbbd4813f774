// Seams for facilities that differ per operating system: the credential
// store that holds every secret, the launcher that hands addresses to the
// desktop, the probe that reads the machine's memory and CPU, the
// pseudo-terminal the coding agents run in, and who is at the other end of
// a loopback connection. Each has the Linux implementation
// (and a stand-in for tests where one is needed).
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace zelvador::platform {

// Secrets by entry name ("provider:openai:api-key", ...). Every failure is
// CoreError::Secret; a missing entry is no failure.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Creates or replaces the entry.
  virtual Result<void> set(std::string_view name, std::string_view value) = 0;
  // The stored text, or none when no entry has that name.
  virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
  // Removes the entry; succeeds when there is none.
  virtual Result<void> remove(std::string_view name) = 0;
};

// The application identifier every entry is kept under.
inline constexpr std::string_view kSecretService = "app.zelvador.desktop";

// What every call answers (kind Secret) where no Secret Service runs.
inline constexpr std::string_view kNoKeyringText =
    "No keyring is running in this desktop session, so Quorvane cannot keep keys: start GNOME Keyring or KWallet "
    "(or install gnome-keyring), then try again.";

// The desktop's Secret Service (libsecret). Never falls back to a file: with
// no Secret Service running every call fails with kNoKeyringText.
std::shared_ptr<SecretStore> make_system_secret_store(std::string service = std::string(kSecretService));

// Kept in memory only (tests, and runs that must not touch the desktop's keyring).
class MemorySecretStore final : public SecretStore {
 public:
  Result<void> set(std::string_view name, std::string_view value) override;
  Result<std::optional<std::string>> get(std::string_view name) override;
  Result<void> remove(std::string_view name) override;
  // Makes every later call fail with this Secret text (none: work again).
  void fail_with(std::optional<std::string> text);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<std::string> failure_;
};

// The store with one exception for entries that hold no secret: an entry
// named in `names` whose value is exactly `marker` (a command-line tool's
// "account", whose sign-in the tool itself keeps) is kept in a private file
// under `folder` when `inner` answers that no keyring runs. Every other entry
// and value, and every marker while a keyring runs, goes to `inner` alone.
std::shared_ptr<SecretStore> keep_markers_without_keyring(std::shared_ptr<SecretStore> inner,
                                                          std::filesystem::path folder,
                                                          std::vector<std::string> names, std::string marker);

// The entry limits checked before the store is asked (shared by every store).
Result<void> check_secret_limits(std::string_view name, std::optional<std::string_view> value);

// Hands an address (web page, file, settings page) to the desktop.
class DesktopLauncher {
 public:
  virtual ~DesktopLauncher() = default;
  // Fire and forget: whether something opened is not reported.
  virtual void open_url(const std::string& address) = 0;
};

// xdg-open, started detached.
std::shared_ptr<DesktopLauncher> make_system_launcher();

// Records the addresses instead of opening them, and lets a test react.
class RecordingLauncher final : public DesktopLauncher {
 public:
  void open_url(const std::string& address) override;
  std::vector<std::string> opened() const;
  // Called with each address after it is recorded (tests play the browser).
  void on_open(std::function<void(const std::string&)> fn);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::function<void(const std::string&)> on_open_;
};

// One reading of the machine; every value but the processor count may be
// unknown. Memory sizes are MiB.
struct SystemSample {
  std::optional<std::uint64_t> total_ram_mb;
  std::optional<std::uint64_t> available_ram_mb;
  std::optional<std::uint64_t> quorvane_ram_mb;  // this process and all its descendants
  std::optional<float> cpu_usage_percent;        // the machine, 0..100
  std::optional<float> quorvane_cpu_percent;     // this process tree, 0..100
  std::uint64_t cpu_logical_count = 1;
  std::optional<bool> studio_process_present;  // unknown before the first Studio check
  bool operator==(const SystemSample&) const = default;
};

// Reads the machine. Keeps its own timers and caches between calls; cannot
// fail: what it cannot read is unknown.
class SystemProbe {
 public:
  virtual ~SystemProbe() = default;
  // `check_studio` also looks for a Roblox Studio process among all processes.
  virtual SystemSample sample(bool check_studio) = 0;
};

// Where the Linux probe reads (tests point it at a fixture tree).
struct ProcProbeOptions {
  std::filesystem::path root = "/proc";
  int pid = 0;  // 0: this process
  std::function<std::chrono::steady_clock::time_point()> clock;  // none: the steady clock
  std::optional<std::uint64_t> online_processors;                // none: the system's count
};

// The probe over /proc: meminfo, stat deltas, the own process tree's stat
// and statm, every process's name for the Studio check.
std::unique_ptr<SystemProbe> make_system_probe(ProcProbeOptions options = {});

// A pseudo-terminal pair with one child on its slave side (forkpty's two
// halves apart: the size is set before the child starts). The child leads a
// session and a process group of its own, with the terminal as its
// controlling terminal. Reads and writes wait in poll(), so shutdown() frees
// a thread blocked in either; every method is safe from any thread.
class PseudoTerminal {
 public:
  struct Command {
    std::filesystem::path program;  // a bare name is searched on the child's PATH
    std::vector<std::string> args;
    std::filesystem::path cwd;
    std::map<std::string, std::string> set_env;  // over this process's environment
    std::vector<std::string> remove_env;
    // The working folder as a folder held open (a project's), entered by
    // this descriptor instead of `cwd`; -1 for none.
    int cwd_fd = -1;
  };

  // A pair of `rows` x `cols` characters; the error is the system's text.
  static std::expected<std::shared_ptr<PseudoTerminal>, std::string> open(std::uint16_t rows, std::uint16_t cols);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Starts the child (once); the error is the system's text, also for a
  // program that cannot be executed.
  std::expected<void, std::string> spawn(const Command& command);
  pid_t pid() const { return pid_; }

  // Up to buf.size() bytes of output; 0 at the end (every holder of the
  // slave side closed it, or shutdown() was called), -1 on an error.
  std::ptrdiff_t read(std::span<char> buf);
  // Writes every byte; the error is the system's text ("terminal closed"
  // after shutdown()).
  std::expected<void, std::string> write_all(std::string_view bytes);
  std::expected<void, std::string> resize(std::uint16_t rows, std::uint16_t cols);
  // Blocks until the child ends: its exit code, 128 + the signal when a
  // signal ended it, none when waiting failed. Called by one thread only.
  std::optional<std::uint32_t> wait();
  // SIGKILL to the child's whole process group; no effect before spawn.
  void kill_group();
  // Ends every read and write, waiting or to come.
  void shutdown();
  // After the child has ended: a read that finds nothing within `quiet`
  // answers the end (a grandchild that keeps the terminal open does not
  // keep the reader forever).
  void drain_then_end(std::chrono::milliseconds quiet);

 private:
  PseudoTerminal(int master, int slave, int wake, int drain);
  std::size_t read_ready(std::span<char> buf);
  int master_;
  int slave_;  // kept until the child has it
  int wake_;   // eventfd written by shutdown(), never cleared
  int drain_;  // eventfd written by drain_then_end()
  pid_t pid_ = -1;
  std::atomic<bool> reaped_{false};
  std::atomic<int> drain_ms_{-1};
  std::atomic<bool> shut_{false};  // set by shutdown(), before wake_ is written
};

// ---------------------------------------------------------------------------
// The Roblox Studio window as a picture, through the X display.

// ---------------------------------------------------------------------------
// Local processes.

// The process holding the client end of the established loopback TCP
// connection from `client_port` to `server_port` (through `proc`'s socket
// tables and descriptors); none when it cannot be seen.
std::optional<int> loopback_client_pid(std::uint16_t client_port, std::uint16_t server_port,
                                       const std::filesystem::path& proc = "/proc");
// Every process `keep` accepts (all, when it is empty) that holds that
// client end, in the order of `proc`: a socket may be held by several
// processes at once, as under Wine, whose server keeps each socket of a
// Windows program beside the program itself. `keep` is asked before a
// process's descriptors are read. Empty when none is seen.
std::vector<int> loopback_client_pids(std::uint16_t client_port, std::uint16_t server_port,
                                      const std::function<bool(int)>& keep = {},
                                      const std::filesystem::path& proc = "/proc");
// Every process `keep` accepts (all, when it is empty) whose descriptors
// hold the socket of `inode`, in the order of `proc`; empty when none is seen.
std::vector<int> socket_holders(std::uint64_t inode, const std::function<bool(int)>& keep = {},
                                const std::filesystem::path& proc = "/proc");
// The process and its parents up to (not including) the first process, at
// most 64; what cannot be read ends the list.
std::vector<int> process_lineage(int pid, const std::filesystem::path& proc = "/proc");

// One end of a TCP connection.
struct SocketEnd {
  bool v6 = false;
  std::array<unsigned char, 16> address{};  // IPv4 in the first four
  std::uint16_t port = 0;
  bool operator==(const SocketEnd&) const = default;
};

// What is known of a connection's owner at the moment it is asked.
struct OwnerAnswer {
  // Not known yet: it will be once the tables are next read; ask again.
  bool pending = false;
  // Once not pending: the owner's uid, none when it cannot be told.
  std::optional<uid_t> uid;
};

// What is known of a connection's socket when its lookup ends.
struct SocketAnswer {
  bool pending = false;  // no reading could tell it in time: it may still be there
  std::optional<std::uint64_t> inode;
};

// Whose a loopback connection is: the user that owns the socket at its
// client end, as the kernel tells anyone without privilege. Any thread may ask.
class ConnectionOwners {
 public:
  virtual ~ConnectionOwners() = default;
  // The uid that owns the socket at `client` connected to `server`; none
  // when it cannot be read: no such connection, or its program has closed
  // it (the kernel then tells no owner but root). May wait for a reading
  // of the tables.
  virtual std::optional<uid_t> owner(const SocketEnd& client, const SocketEnd& server) = 0;
  // The same without waiting, for a connection open since `since` (its
  // accept): pending while only what was read before `since` is known.
  virtual OwnerAnswer owner_now(const SocketEnd& client, const SocketEnd& server,
                                std::chrono::steady_clock::time_point since) {
    (void)since;
    return {false, owner(client, server)};
  }
  // One question of `owners_now`: the client end of a connection to the
  // server asked about, open since `since`.
  struct Question {
    SocketEnd client;
    std::chrono::steady_clock::time_point since;
  };
  // owner_now for each of `asked` (connections to `server`), into the
  // answer of the same place: where the kernel answers each question, all of
  // them go to it at once.
  virtual void owners_now(std::span<const Question> asked, const SocketEnd& server, std::span<OwnerAnswer> answers) {
    for (std::size_t i = 0; i < asked.size() && i < answers.size(); ++i)
      answers[i] = owner_now(asked[i].client, server, asked[i].since);
  }
  // The inode of the socket at `client` connected to `server` (what a
  // process's descriptor names as "socket:[INODE]"), open since `since`;
  // none when it cannot be read, and pending when no reading since `since`
  // has told it by `until`. Hurries a reading and may wait for it, until
  // `until` at most.
  virtual SocketAnswer client_socket(const SocketEnd& client, const SocketEnd& server,
                                     std::chrono::steady_clock::time_point since,
                                     std::chrono::steady_clock::time_point until) {
    (void)client, (void)server, (void)since, (void)until;
    return {};
  }
  // `read` is called, on another thread, after each reading of the tables,
  // so that a question pending on one is asked again, until `unwatch` with
  // the number this returns; once `unwatch` returns it is not called again.
  virtual std::uint64_t watch(std::function<void()> read) {
    (void)read;
    return 0;
  }
  virtual void unwatch(std::uint64_t id) { (void)id; }
  // The next reading as soon as the budget of readings allows.
  virtual void hurry() {}
  // The share of a core its own threads may take, over time, to read the
  // owners (none where each question is answered on the asker's thread).
  virtual double reading_share() const { return 0; }
};

// The kernel's socket diagnostics (NETLINK_SOCK_DIAG), one question per
// call. Where those cannot be asked, `proc`'s TCP tables, read on a thread
// of their own and shared by every question: a reading tells each
// connection asked about as it passes its row and stops once all are told
// (one read to its end also tells that a connection open before it began
// is gone), and readings take at most a fifth of a core whatever the
// tables hold and however many ask.
std::shared_ptr<ConnectionOwners> make_system_connection_owners(std::filesystem::path proc = "/proc");
// The same answer from one reading of `proc`'s TCP tables (their uid
// column), the row matched by both ends' addresses and ports.
std::optional<uid_t> connection_owner_in(const SocketEnd& client, const SocketEnd& server,
                                         const std::filesystem::path& proc = "/proc");

// Answers what `answer` says of each client end (tests play other users
// from other loopback addresses), pending for those `untold_yet` names,
// and counts the questions.
class ConnectionOwnersByEnd final : public ConnectionOwners {
 public:
  using Answer = std::function<std::optional<uid_t>(const SocketEnd& client)>;
  using Untold = std::function<bool(const SocketEnd& client)>;
  explicit ConnectionOwnersByEnd(Answer answer, Untold untold_yet = {})
      : answer_(std::move(answer)), untold_yet_(std::move(untold_yet)) {}
  std::optional<uid_t> owner(const SocketEnd& client, const SocketEnd&) override {
    ++asked_;
    return answer_(client);
  }
  OwnerAnswer owner_now(const SocketEnd& client, const SocketEnd& server,
                        std::chrono::steady_clock::time_point) override {
    if (untold_yet_ && untold_yet_(client)) {
      ++asked_;
      return {true, std::nullopt};
    }
    return {false, owner(client, server)};
  }
  std::size_t asked() const { return asked_.load(); }
  // The client's socket as `socket_of` tells it (none without one).
  using Socket = std::function<std::optional<std::uint64_t>(const SocketEnd& client)>;
  void tell_sockets(Socket socket_of) {
    std::lock_guard lock(mutex_);
    socket_of_ = std::move(socket_of);
  }
  // Pending, as a reading still to come, for those `untold_yet` names;
  // each lookup hurries, as the tables' does.
  SocketAnswer client_socket(const SocketEnd& client, const SocketEnd&, std::chrono::steady_clock::time_point,
                             std::chrono::steady_clock::time_point) override {
    hurry();
    if (untold_yet_ && untold_yet_(client)) return {true, std::nullopt};
    Socket socket_of;
    {
      std::lock_guard lock(mutex_);
      socket_of = socket_of_;
    }
    return {false, socket_of ? socket_of(client) : std::nullopt};
  }
  std::uint64_t watch(std::function<void()> read) override {
    std::lock_guard lock(mutex_);
    watchers_.emplace(++watched_, std::move(read));
    return watched_;
  }
  void unwatch(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    watchers_.erase(id);
  }
  // As after a reading of the tables: what waits asks again.
  void read_again() {
    std::lock_guard lock(mutex_);
    for (const auto& [id, watcher] : watchers_) watcher();
  }
  void hurry() override { ++hurried_; }
  std::size_t hurried() const { return hurried_.load(); }

 private:
  Answer answer_;
  Untold untold_yet_;
  std::atomic<std::size_t> asked_{0};
  std::atomic<std::size_t> hurried_{0};
  std::mutex mutex_;
  Socket socket_of_;
  std::map<std::uint64_t, std::function<void()>> watchers_;
  std::uint64_t watched_ = 0;
};

// A process that is Roblox Studio: its name as the system lists it.
struct StudioProcess {
  int pid = 0;
  std::string name;
  bool operator==(const StudioProcess&) const = default;
};
// The process `pid` under `proc` when it is Roblox Studio: its executable
// (the `exe` link) begins with "RobloxStudio" (in any letter case), or it
// is a Wine loader with a "RobloxStudio….exe" among its mapped files; none
// otherwise. Its name and command line, which it sets itself, do not count.
std::optional<StudioProcess> studio_process(const std::filesystem::path& proc, int pid);

// A capture, and the window it was taken from.
struct StudioPicture {
  std::string png;
  std::string title;
  StudioProcess owner;
};

// The Studio window's content (its own pixels, also when covered) as an
// 8-bit RGB PNG at most 1,280 pixels wide. Only a window whose owner is
// Roblox Studio and one of `owners` counts (the process the display server
// saw create it, which its _NET_WM_PID must name too); of those, the one
// whose title ends with "Roblox Studio" and contains `title_hint` is
// preferred, else the topmost one. Fails with the text for the agent: not
// open, minimised, no size, or the display server's refusal. `display`
// names the X display (none: $DISPLAY); `proc` is where processes are
// looked up.
std::expected<StudioPicture, std::string> capture_studio_window(const std::optional<std::string>& title_hint,
                                                                std::span<const int> owners,
                                                                const std::optional<std::string>& display = {},
                                                                const std::filesystem::path& proc = "/proc");

// One picture, 3 bytes per pixel (red, green, blue), rows from the top.
struct RgbPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgb;
};
// Scales 32-bit blue-green-red-unused pixels (rows from the top) down to at
// most 1,280 wide by integer block means; only reorders when narrower.
RgbPicture scale_to_rgb(std::string_view bgrx, std::uint32_t width, std::uint32_t height);
// The picture as a PNG file in memory, or the encoder's error text.
std::expected<std::string, std::string> encode_png(const RgbPicture& picture);

}  // namespace zelvador::platform
