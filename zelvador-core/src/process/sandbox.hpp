// Programs that run code we did not write, and programs that must not
// outlive us: a bubblewrap sandbox around a command, an environment free of
// the user's own Python, and records of the runs in progress so that the
// next start ends what a killed program left running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/process.hpp"

namespace zelvador::process {

// What a sandboxed command may use; zero is no cap.
struct SandboxLimits {
  // Bytes of data memory of each process, and of all together with their
  // page tables and what its TCP and UDP sockets hold.
  std::uint64_t memory = 0;
  unsigned processes = 0;     // processes alive at once (threads count too, at a higher cap)
  std::uint64_t tmp = 0;      // bytes in its private /tmp
  std::uint64_t folder = 0;   // bytes in `writable`
  std::uint64_t file = 0;     // bytes of one file it writes
  std::uint64_t entries = 0;  // files, folders and links in each of `writable`, /tmp and /dev/shm
  unsigned sockets = 0;       // sockets at once, also those passed into another and closed
  unsigned descriptors = 0;   // files, pipes and sockets each process holds open
  unsigned mappings = 0;      // memory mappings of all its processes, where no memory cgroup charges them
  unsigned pipes = 0;         // pipes and FIFOs its processes hold open
};

// A folder no sandboxed command may see, known by what it is (its device
// and inode), whatever path leads to it now, and the words a refusal names
// it by ("your home").
struct HiddenFolder {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;
};
// The folder `path` leads to now (its links followed) as one to hide;
// nothing when there is no folder there, which no sandbox can see.
std::optional<HiddenFolder> hidden_folder(const std::filesystem::path& path, std::string name);

// What a sandboxed command may touch besides the system, which it reads.
struct Sandbox {
  // The one folder it may write. Inside, a file system of its own at this
  // path, of `limits.folder` bytes, which starts with `inputs`; the folder
  // outside is never written.
  std::filesystem::path writable;
  // Files or folders of ours copied into it, each under the name given.
  std::vector<std::pair<std::string, std::filesystem::path>> inputs;
  std::vector<std::filesystem::path> readable;  // more files or folders it may read
  // Folders it must never see, not even through the program's own folder:
  // the user's home, the data folder, the projects.
  std::vector<HiddenFolder> hidden;
  // Variables passed in from our environment; nothing else is.
  std::vector<std::string> pass_env;
  // Python code that the system's Python the program embeds runs as it
  // starts: shown read-only in place of that Python's own sitecustomize, so
  // that one started with -I or with a cleared environment runs it too (-S
  // skips it). Empty: the system's own.
  std::string python_startup;
  SandboxLimits limits;
};

// The folder a sandbox wrote, open from the start of its run. It outlives
// the sandbox, so that what the run left is read through it; everything in
// it, also files no name leads to any more, goes when this does.
class SandboxFolder {
 public:
  SandboxFolder() = default;
  explicit SandboxFolder(int fd) : fd_(fd) {}
  SandboxFolder(SandboxFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SandboxFolder& operator=(SandboxFolder&& other) noexcept;
  ~SandboxFolder();
  // The folder's descriptor; -1 when there is none.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The descriptors a sandboxed command is started with, and what its start
// still needs; closed when the run is over.
class SandboxFds {
 public:
  struct State;
  SandboxFds();
  explicit SandboxFds(std::unique_ptr<State> state);
  SandboxFds(SandboxFds&& other) noexcept;
  SandboxFds& operator=(SandboxFds&& other) noexcept;
  ~SandboxFds();
  // After the spawn: our copies of what only the child keeps.
  void close_child_ends();
  // Then: waits until the sandbox has made its folder, copies the inputs in
  // and lets the command run. The folder; otherwise the reason, and the
  // command waits until the caller ends it.
  std::expected<SandboxFolder, std::string> open_folder();
  // Waits (at most `limit`) until every process of the sandbox is gone.
  bool wait_gone(std::chrono::milliseconds limit);
  // Its memory cgroup's folder, open, and where it is; -1 and none when it
  // runs in none.
  int cgroup() const;
  std::optional<std::filesystem::path> cgroup_path() const;

 private:
  std::unique_ptr<State> state_;
};

struct SandboxedCommand {
  Command command;
  SandboxFds fds;
};

// A program's own files as a sandbox shows them, each open (O_PATH, never
// through a link) from its check on, so that what is bound is what was
// checked, whatever takes its path later.
class ProgramFiles {
 public:
  ProgramFiles() = default;
  ProgramFiles(ProgramFiles&& other) noexcept;
  ProgramFiles& operator=(ProgramFiles&& other) noexcept;
  ~ProgramFiles();
  void add(std::filesystem::path path, int fd);
  const std::vector<std::filesystem::path>& paths() const { return paths_; }
  // The descriptors, in the order of `paths`, handed to the caller.
  std::vector<int> take_fds();
  // The system's Python among them, which the program embeds; none when it
  // embeds none or brings its own.
  const std::optional<std::filesystem::path>& system_python() const { return python_; }
  void set_system_python(std::filesystem::path python) { python_ = std::move(python); }

 private:
  std::vector<std::filesystem::path> paths_;
  std::vector<int> fds_;
  std::optional<std::filesystem::path> python_;
};

// What a sandbox shows of `program`'s own files: where it sits among the
// system's programs, the program and the system's Python it embeds (its
// scripts' sys.executable); otherwise each entry of a Blender
// release's folder that is there, by name (the program, its version folders,
// lib/, license/ and the files a release holds beside them). Fails with the
// sentence that says why and what to do when that folder is a hidden one,
// holds anything else or a link, or cannot be read; when a hidden folder is
// one the walk of what would be bound enters, by its identity; when the
// folder or anything in it belongs to
// another user than us or root, or another user may change it; when a file
// in it has a name outside it too (a hard link), or another file system is
// mounted in it; or, run by root, when the sandbox's own user could not reach
// the program or a readable path.
std::expected<ProgramFiles, std::string> program_binds(const std::filesystem::path& program,
                                                       const Sandbox& sandbox);
// Whether every folder above `path` lets any user pass, as a sandbox's own
// user needs of what it reads.
bool reachable_by_anyone(const std::filesystem::path& path);

// Whether a sandbox can be made here (asked again until one can); the
// reason when not.
std::expected<void, std::string> sandbox_available();
// Test seam: the bubblewrap program to use instead of Debian's.
void set_bubblewrap(std::filesystem::path program);
// Test seam: the `count` ids from `first` that a sandbox started by root
// draws its own user from.
void set_sandbox_users(uid_t first, uid_t count);

// Where a sandbox's memory cgroup goes: the cgroup we run in, or the
// nearest above it, that hands the memory controller to its children and
// that was delegated to us (a cgroup v2 subtree: it, its cgroup.procs and
// its cgroup.subtree_control our effective user's, and run as root one that
// says it was delegated, as systemd marks one ("trusted.delegate", or
// "user.delegate" on a cgroup only root may write), or one of ours; never
// the root cgroup);
// else our own cgroup of the v1 memory controller, where we may write there
// (as root). None when neither. `self` and `mounts` are the texts of
// /proc/self/cgroup and /proc/self/mountinfo.
std::optional<std::filesystem::path> build_cgroup_parent(std::string_view self, std::string_view mounts);

// The command inside bubblewrap: the system read-only, only `writable`
// written, no network, a private /tmp and /dev/shm, no home, no other
// program than the command's own, its own session, killed with us. With a
// memory limit, its processes run in a memory cgroup of its own at that
// limit wherever one can be made (`build_cgroup_parent`). The
// error says why no sandbox can be made here, as the end of a sentence
// ("bubblewrap is not installed …").
// No capability inside, whoever runs us: a user namespace with an ordinary
// id, and the calls that mount, make namespaces or hold memory outside any
// process refused. Run as root, the sandbox itself runs as an unprivileged
// user of its own (an id no account, group or process has), never as root.
// Of the program's own files it binds `program_binds`, from the descriptors
// it checked where this bubblewrap can, and fails with its sentence.
std::expected<SandboxedCommand, std::string> sandboxed(const Command& command, const Sandbox& sandbox);
// The threads a sandbox with this process limit may have at once, for a
// program that sets its own limit inside.
unsigned sandbox_thread_cap(unsigned processes);

// Keeps a running sandbox within its limits: checks it every few tens of
// milliseconds and ends it (the whole process group of `child`) at the
// first limit it passes. `folder` is the descriptor of its folder, `cgroup`
// that of its memory cgroup's folder (-1: none), whose limit met is its
// memory limit met.
class SandboxWatch {
 public:
  SandboxWatch(pid_t child, int folder, SandboxLimits limits, int cgroup = -1);
  SandboxWatch(const SandboxWatch&) = delete;
  SandboxWatch& operator=(const SandboxWatch&) = delete;
  ~SandboxWatch();
  // Stops watching; what it ended the sandbox for, as "the memory limit of
  // 3 GB", or none.
  std::optional<std::string> stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// An environment for a program that embeds Python (Blender): the system's
// programs first on PATH, none of the variables that point Python at another
// installation (pyenv, conda, a virtual environment).
void use_system_python(Command& command);

// Records of runs in progress, one file per run in a folder of the data
// folder, each naming the program that started it.
class RunRecords {
 public:
  explicit RunRecords(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Notes a started run and what to remove if it is left behind; the record
  // goes when the returned value does.
  class Entry {
   public:
    Entry() = default;
    explicit Entry(std::filesystem::path file) : file_(std::move(file)) {}
    Entry(Entry&& other) noexcept : file_(std::exchange(other.file_, {})) {}
    Entry& operator=(Entry&& other) noexcept;
    ~Entry();

   private:
    std::filesystem::path file_;
  };
  // `cgroup`: the memory cgroup the run is in, removed with its leftovers.
  Entry add(pid_t pid, const std::vector<std::filesystem::path>& leftovers,
            const std::optional<std::filesystem::path>& cgroup = std::nullopt) const;

  // Where a run leaves what its record names: the folders of ours that
  // hold jobs (each job two levels or more below one), and the names a run
  // gives what it leaves in a job's folder ("job.json", ".tmp").
  struct Places {
    std::vector<std::filesystem::path> folders;
    std::vector<std::string> names;
  };

  // Ends each run whose program is gone (with its process group) and
  // removes what its record names, nothing else. A record is the data
  // folder's, which others may reach: one naming anything but a job's
  // files of `places` and a memory cgroup that program made for it (by its
  // name, our own, in a cgroup file system) is dropped unread, and only a
  // process that is one of ours is ended: it leads its own group, runs as a
  // sandbox's user (run by root, an id sandboxes draw from; otherwise our
  // own, which a sandbox's namespace shows as its own) and names on its
  // command line the job its record names. Returns how many runs were still
  // alive.
  int end_orphans(const Places& places) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace zelvador::process
