#include "process/sandbox.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "util.hpp"

namespace zelvador::process {

namespace fs = std::filesystem;

namespace {

// Debian's bubblewrap, by its fixed place: PATH is the user's to change.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";

// The folders that hold programs; each is replaced by an empty one, so that
// a script finds no shell or other program to start.
constexpr const char* kProgramFolders[] = {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin", "/bin", "/sbin"};
// The top-level links (or folders) of a merged /usr.
constexpr const char* kTopLevel[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

// The first line of a program's error text, short.
std::string trim_line(std::string_view text) {
  const auto nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return std::string(line.substr(0, 200));
}

bool is_program_folder(const fs::path& p) {
  for (const char* f : kProgramFolders)
    if (p == f) return true;
  return false;
}

std::mutex bubblewrap_mutex;
fs::path bubblewrap_program = kBubblewrap;
std::optional<std::expected<void, std::string>> sandbox_answer;

fs::path bubblewrap() {
  std::lock_guard lock(bubblewrap_mutex);
  return bubblewrap_program;
}

std::expected<void, std::string> probe_sandbox(const fs::path& program) {
  std::error_code ec;
  if (!fs::is_regular_file(program, ec))
    return std::unexpected(std::string("bubblewrap is not installed (sudo apt install bubblewrap)"));
  Command probe;
  probe.program = program;
  probe.args = {"--unshare-all", "--die-with-parent", "--new-session", "--ro-bind", "/usr", "/usr"};
  for (const char* top : kTopLevel) {
    const auto st = fs::symlink_status(top, ec);
    if (!ec && fs::is_symlink(st)) {
      probe.args.insert(probe.args.end(), {"--symlink", fs::read_symlink(top, ec).string(), top});
    } else if (!ec && fs::is_directory(st)) {
      probe.args.insert(probe.args.end(), {"--ro-bind", top, top});
    }
  }
  probe.args.insert(probe.args.end(), {"--proc", "/proc", "--dev", "/dev", "--", "/usr/bin/true"});
  probe.clear_env = true;
  probe.set_env = {{"PATH", "/usr/bin:/bin"}};
  auto run = run_capture(std::move(probe), std::chrono::seconds(30));
  if (!run) return std::unexpected(std::string("bubblewrap could not be started"));
  if (run->code != 0) {
    const std::string why = trim_line(run->err);
    return std::unexpected("bubblewrap could not make one" + (why.empty() ? std::string() : " (" + why + ")"));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> sandbox_available() {
  std::lock_guard lock(bubblewrap_mutex);
  if (!sandbox_answer) sandbox_answer = probe_sandbox(bubblewrap_program);
  return *sandbox_answer;
}

void set_bubblewrap(fs::path program) {
  std::lock_guard lock(bubblewrap_mutex);
  bubblewrap_program = std::move(program);
  sandbox_answer.reset();
}

std::expected<Command, std::string> sandboxed(const Command& command, const Sandbox& sandbox) {
  if (auto ok = sandbox_available(); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  const fs::path program = fs::weakly_canonical(command.program, ec);
  if (ec || !program.is_absolute()) return std::unexpected("No sandbox can be made for a program without a full path.");

  Command out;
  out.program = bubblewrap();
  auto& a = out.args;
  a = {"--unshare-all", "--die-with-parent", "--new-session", "--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc"};
  for (const char* top : kTopLevel) {
    const auto st = fs::symlink_status(top, ec);
    if (ec) continue;
    if (fs::is_symlink(st)) a.insert(a.end(), {"--symlink", fs::read_symlink(top, ec).string(), top});
    else if (fs::is_directory(st) && !is_program_folder(top)) a.insert(a.end(), {"--ro-bind", top, top});
  }
  std::vector<std::string> masked;
  for (const char* folder : kProgramFolders) {
    const auto st = fs::symlink_status(folder, ec);
    if (ec || fs::is_symlink(st) || !fs::is_directory(st)) continue;
    a.insert(a.end(), {"--tmpfs", folder});
    masked.emplace_back(folder);
  }
  a.insert(a.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
  // The program itself: alone when it sits among the system's programs,
  // with its folder (its libraries, a bundled Python) otherwise.
  const fs::path home = is_program_folder(program.parent_path()) ? program : program.parent_path();
  a.insert(a.end(), {"--ro-bind", home.string(), home.string()});
  for (const auto& path : sandbox.readable) {
    if (!fs::exists(path, ec)) continue;
    a.insert(a.end(), {"--ro-bind", path.string(), path.string()});
  }
  a.insert(a.end(), {"--bind", sandbox.writable.string(), sandbox.writable.string()});
  for (const auto& folder : masked) a.insert(a.end(), {"--remount-ro", folder});
  // What bubblewrap made to hold the mounts stays as it is, also the folders
  // above `writable` that it made in /dev when the folder lives in /dev/shm.
  a.insert(a.end(), {"--remount-ro", "/dev", "--remount-ro", "/"});
  a.insert(a.end(), {"--chdir", (command.cwd ? *command.cwd : sandbox.writable).string(), "--", program.string()});
  a.insert(a.end(), command.args.begin(), command.args.end());

  out.clear_env = true;
  out.set_env = {{"PATH", "/usr/bin:/bin"}, {"HOME", "/tmp"}, {"TMPDIR", "/tmp"}, {"LANG", "C.UTF-8"}};
  for (const auto& name : sandbox.pass_env)
    if (const char* value = std::getenv(name.c_str())) out.set_env[name] = value;
  for (const auto& [k, v] : command.set_env) out.set_env[k] = v;
  out.in = command.in;
  out.out = command.out;
  out.err = command.err;
  out.die_with_parent = true;
  return out;
}

void use_system_python(Command& command) {
  // Blender looks for a python3 on PATH to find its standard library: a
  // pyenv or virtual-environment one there gives it a Python without numpy.
  command.set_env["PATH"] = "/usr/bin:/bin";
  for (const char* name : {"PYTHONHOME", "PYTHONPATH", "PYTHONSTARTUP", "PYTHONUSERBASE", "PYTHONEXECUTABLE",
                           "VIRTUAL_ENV", "CONDA_PREFIX", "CONDA_DEFAULT_ENV", "PYENV_VERSION"})
    command.remove_env.emplace_back(name);
}

// ---------------------------------------------------------------------------
// Run records.

RunRecords::Entry& RunRecords::Entry::operator=(Entry&& other) noexcept {
  if (this != &other) {
    std::error_code ignored;
    if (!file_.empty()) fs::remove(file_, ignored);
    file_ = std::exchange(other.file_, {});
  }
  return *this;
}

RunRecords::Entry::~Entry() {
  std::error_code ignored;
  if (!file_.empty()) fs::remove(file_, ignored);
}

RunRecords::Entry RunRecords::add(pid_t pid, const std::vector<fs::path>& leftovers) const {
  const auto start = process_start_time(pid);
  const auto owner_start = process_start_time(::getpid());
  if (!start || !owner_start) return {};
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return {};
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& p : leftovers) paths.push_back(util::path_utf8(p));
  const nlohmann::json record{{"pid", pid},
                              {"start", *start},
                              {"owner", ::getpid()},
                              {"ownerStart", *owner_start},
                              {"leftovers", std::move(paths)}};
  const fs::path file = folder_ / (std::to_string(pid) + "-" + std::to_string(*start) + ".json");
  if (!util::write_file_atomic(file, record.dump())) return {};
  return Entry(file);
}

int RunRecords::end_orphans() const {
  int ended = 0;
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) return 0;
  std::vector<fs::path> files;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".json") files.push_back(it->path());
  }
  for (const auto& file : files) {
    auto text = util::read_file(file);
    if (!text) continue;
    const auto record = nlohmann::json::parse(*text, nullptr, false);
    std::error_code ignored;
    if (!record.is_object()) {
      fs::remove(file, ignored);
      continue;
    }
    const auto number = [&](const char* key) -> unsigned long long {
      const auto f = record.find(key);
      return f != record.end() && f->is_number_unsigned() ? f->get<unsigned long long>() : 0;
    };
    const auto owner = static_cast<pid_t>(number("owner"));
    if (owner > 0 && process_start_time(owner) == number("ownerStart")) continue;  // its program still runs
    const auto pid = static_cast<pid_t>(number("pid"));
    if (pid > 0 && process_start_time(pid) == number("start")) {
      kill_process_group(pid);
      ::kill(pid, SIGKILL);
      ++ended;
    }
    if (const auto left = record.find("leftovers"); left != record.end() && left->is_array())
      for (const auto& p : *left)
        if (p.is_string()) fs::remove_all(fs::path(p.get<std::string>()), ignored);
    fs::remove(file, ignored);
  }
  return ended;
}

}  // namespace zelvador::process
