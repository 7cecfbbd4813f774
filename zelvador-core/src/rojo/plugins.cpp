// Where Studio's plugins live, whether each plugin is there and current, and
// the builds of the system's plugin and of Rojo's own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "rojo/shared.hpp"
#include "util.hpp"

namespace zelvador::rojo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kQuorvanePlugin = "QuorvaneBridge.rbxm";
constexpr std::string_view kQuorvaneModel = "QuorvaneBridge.rbxmx";
constexpr std::string_view kRojoPlugin = "RojoManagedPlugin.rbxm";
constexpr std::string_view kMarker = "studio-plugin.json";
// The plugins folder the user chose when none was found, kept in the data folder.
constexpr std::string_view kChosenFolder = "studio-plugins-folder";
constexpr std::string_view kBuildProject = R"({ "name": "QuorvaneBridge", "tree": { "$path": "src" } })";

const std::string kNotInstalled =
    "Rojo is not installed on this computer. Install it from https://rojo.space, then try again.";

bool names_rojo_plugin(std::string name) {
  name = util::ascii_lower(name);
  return name.starts_with("rojo") && (name.ends_with(".rbxm") || name.ends_with(".rbxmx"));
}

// Text for an XML element; a carriage return is written as a reference so that
// the reader's line-end normalisation leaves it in the source.
bool append_xml_text(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '\r': out += "&#13;"; continue;
      case '\t': case '\n': out += static_cast<char>(c); continue;
      default: break;
    }
    if (c < 0x20) return false;
    // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are no XML characters either.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
      return false;
    out += static_cast<char>(c);
  }
  return true;
}

bool append_script(std::string& out, std::string_view cls, std::string_view referent, std::string_view name,
                   std::string_view source, std::string_view indent) {
  out += fmt::format("{}<Item class=\"{}\" referent=\"{}\">\n{}  <Properties>\n", indent, cls, referent, indent);
  out += fmt::format("{}    <string name=\"Name\">{}</string>\n", indent, name);
  out += fmt::format("{}    <ProtectedString name=\"Source\">", indent);
  if (!append_xml_text(out, source)) return false;
  out += fmt::format("</ProtectedString>\n{}  </Properties>\n", indent);
  return true;
}

// A descriptor held for the length of a walk or a write.
class Held {
 public:
  Held() = default;
  explicit Held(int fd) : fd_(fd) {}
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }
  Held(Held&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Held& operator=(Held&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// As many links as the kernel itself follows on one path.
constexpr int kMostLinks = 40;

CoreError io_error(int err) { return CoreError::io(IoError::from_errno(err)); }

// A step of the way to the plugins folder that Quorvane does not write through.
CoreError refused_step(const fs::path& step, std::string_view what) {
  return CoreError::permission(fmt::format(
      "{} {}: Quorvane writes Studio's plugin only through folders of your own (or the system's), so it wrote "
      "nothing there.",
      util::bytes_shown(step.native()), what));
}

std::vector<std::string> steps_of(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path.relative_path()) {
    const std::string name = part.native();
    if (!name.empty() && name != ".") out.push_back(name);
  }
  return out;
}

// The plugins folder opened one step at a time from the root, each step
// beneath the one before and never through a link, so that the folder
// checked is the folder written into: every step is the user's own or
// root's. A link of the user's own or root's is read by its own descriptor
// and its target walked the same way; another user's link or folder
// refuses, naming it. With `make`, a missing step is made for the user
// alone, as the plugin file carries the install key; folders already there
// keep their rights.
Result<Held> open_plugins_folder(const fs::path& dir, bool make) {
  const uid_t me = ::geteuid();
  const auto ours = [me](const struct stat& st) { return st.st_uid == me || st.st_uid == 0; };
  const auto start = [&](const fs::path& from) -> Result<Held> {
    Held at(::open(from.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!at || ::fstat(at.get(), &st) != 0) return fail(io_error(errno));
    if (!ours(st)) return fail(refused_step(from.is_absolute() ? fs::path("/") : fs::path("."), "belongs to another user"));
    return at;
  };
  auto at = start(dir);
  if (!at) return at;
  fs::path walked = dir.is_absolute() ? fs::path("/") : fs::path();
  std::vector<std::string> todo = steps_of(dir);
  std::ranges::reverse(todo);
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    const fs::path step = walked / name;
    Held next(::openat(at->get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT && make) {
      if (::mkdirat(at->get(), name.c_str(), 0700) != 0 && errno != EEXIST) return fail(io_error(errno));
      next = Held(::openat(at->get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    struct stat st {};
    if (!next || ::fstat(next.get(), &st) != 0) return fail(io_error(errno));
    if (S_ISLNK(st.st_mode)) {
      if (!ours(st)) return fail(refused_step(step, "is a link another user made"));
      if (++links > kMostLinks) return fail(io_error(ELOOP));
      std::string target(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(next.get(), "", target.data(), target.size());
      if (n < 0) return fail(io_error(errno));
      target.resize(static_cast<std::size_t>(n));
      const fs::path to(target);
      auto more = steps_of(to);
      todo.insert(todo.end(), more.rbegin(), more.rend());
      if (to.is_absolute()) {
        at = start(to);
        if (!at) return at;
        walked = "/";
      }
      continue;
    }
    if (!ours(st)) return fail(refused_step(step, "belongs to another user"));
    if (!S_ISDIR(st.st_mode)) return fail(refused_step(step, "is not a folder"));
    *at = std::move(next);
    walked = step;
  }
  return at;
}

// Replaces `name` in the folder open as `dir` whole, through a temporary
// beside it (the name util::write_file_atomic gives, which the start's
// sweep knows) and a rename done in that folder: nothing is written through
// a link, and the file is never half there. `shown` names the folder when
// its disk is full.
Result<void> write_beneath(int dir, const fs::path& shown, std::string_view name, std::string_view content) {
  const auto error_of = [&](int err) {
    IoError e = IoError::from_errno(err);
    if (util::is_full_disk(err)) e.message = util::full_disk_text("the folder", shown);
    return CoreError::io(std::move(e));
  };
  const std::string tmp = fmt::format(".{}.zelvador-{}.tmp", name, util::new_uuid());
  Held out(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(util::kPrivateFileMode)));
  if (!out) return fail(error_of(errno));
  const auto gone = [&](int err) {
    out = Held();
    ::unlinkat(dir, tmp.c_str(), 0);
    return fail(error_of(err));
  };
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(out.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return gone(errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(out.get()) != 0) return gone(errno);
  out = Held();
  if (::renameat(dir, tmp.c_str(), dir, std::string(name).c_str()) != 0) return gone(errno);
  return {};
}

fs::path env_path(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? fs::path(value) : fs::path();
}

// The Wine prefixes Studio is usually run in on Linux, most likely first:
// the user's own, then those of the Studio launchers (Vinegar, natively and
// as a Flatpak, with the single prefix of its older releases; Grapejuice,
// whose prefixes are one per role, and its older single prefix).
std::vector<fs::path> wine_prefixes() {
  std::vector<fs::path> out;
  if (const fs::path own = env_path("WINEPREFIX"); own.is_absolute()) out.push_back(own);
  const fs::path home = env_path("HOME");
  if (!home.is_absolute()) return out;
  fs::path data = env_path("XDG_DATA_HOME");
  if (!data.is_absolute()) data = home / ".local" / "share";
  out.push_back(home / ".wine");
  out.push_back(data / "vinegar" / "prefixes" / "studio");
  out.push_back(home / ".var" / "app" / "org.vinegarhq.Vinegar" / "data" / "vinegar" / "prefixes" / "studio");
  out.push_back(data / "vinegar" / "pfx");
  for (const fs::path& grapejuice :
       {data / "grapejuice", home / ".var" / "app" / "net.brinkervii.grapejuice" / "data" / "grapejuice"}) {
    std::vector<fs::path> named;
    std::error_code ec;
    for (fs::directory_iterator it(grapejuice / "prefixes", ec), end; !ec && it != end; it.increment(ec))
      named.push_back(it->path());
    // Studio's own prefix before the player's.
    std::ranges::sort(named, [](const fs::path& a, const fs::path& b) {
      const bool sa = a.filename() == "studio", sb = b.filename() == "studio";
      return sa != sb ? sa : a.filename() < b.filename();
    });
    out.insert(out.end(), named.begin(), named.end());
    out.push_back(grapejuice / "wineprefix");
  }
  return out;
}

// Studio's AppData/Local/Roblox inside a prefix: under the Windows user Wine
// made for this login (a launcher may name it otherwise, e.g. "steamuser").
std::optional<fs::path> studio_local_folder(const fs::path& prefix) {
  const fs::path users = prefix / "drive_c" / "users";
  std::vector<fs::path> names;
  std::error_code ec;
  for (fs::directory_iterator it(users, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != "Public") names.push_back(it->path().filename());
  const fs::path login = env_path("USER");
  std::ranges::sort(names, [&](const fs::path& a, const fs::path& b) {
    const bool la = a == login, lb = b == login;
    return la != lb ? la : a < b;
  });
  for (const auto& name : names) {
    const fs::path folder = users / name / "AppData" / "Local" / "Roblox";
    if (fs::is_directory(folder, ec)) return folder;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> plugin_model_xml(std::string_view loader, const std::vector<bridge::PluginModule>& modules,
                                     std::string_view key_module) {
  std::string out = "<roblox version=\"4\">\n";
  bool ok = !modules.empty() && append_script(out, "Script", "RBX0", "QuorvaneBridge", loader, "  ");
  ok = ok && append_script(out, "ModuleScript", "RBX1", "Core", modules.front().source, "    ");
  for (std::size_t i = 1; ok && i < modules.size(); ++i) {
    ok = append_script(out, "ModuleScript", fmt::format("RBX{}", i + 2), modules[i].name, modules[i].source, "      ");
    if (ok) out += "      </Item>\n";
  }
  if (ok) out += "    </Item>\n";
  ok = ok && append_script(out, "ModuleScript", "RBX2", "InstallKey", key_module, "    ");
  if (!ok) return fail(CoreError::invalid("The plugin's sources hold a character a Roblox model file cannot carry."));
  out += "    </Item>\n  </Item>\n</roblox>\n";
  return out;
}

Result<std::string> plugin_model_xml(std::string_view loader, std::string_view core, std::string_view key_module) {
  return plugin_model_xml(loader, std::vector<bridge::PluginModule>{{"Core", std::string(core)}}, key_module);
}

Result<std::string> plugins_dir_text(const fs::path& dir) {
  return util::path_text(dir, "LOCALAPPDATA", "Roblox Studio's plugins");
}

std::optional<fs::path> plugins_dir() {
  if (const fs::path local = env_path("LOCALAPPDATA"); !local.empty()) return local / "Roblox" / "Plugins";
  for (const auto& prefix : wine_prefixes())
    if (auto folder = studio_local_folder(prefix)) return *folder / "Plugins";
  return std::nullopt;
}

std::string_view plugin_loader_source() { return bridge::carried_plugin_loader(); }

std::string plugin_source_hash(const std::vector<bridge::PluginModule>& modules) {
  std::string bytes(plugin_loader_source());
  bytes += "\n\n--core--\n";
  if (!modules.empty()) bytes += modules.front().source;
  for (std::size_t i = 1; i < modules.size(); ++i) bytes += "\n\n--" + modules[i].name + "--\n" + modules[i].source;
  return util::sha256_hex(bytes);
}

std::string plugin_source_hash(std::string_view core) {
  return plugin_source_hash(std::vector<bridge::PluginModule>{{"Core", std::string(core)}});
}

std::optional<fs::path> RojoManager::plugins_dir() const {
  {
    std::lock_guard lock(shared_->config_mutex);
    if (shared_->plugins_dir_override) return shared_->plugins_dir_override;
  }
  // What the user chose stands over what is found.
  if (auto chosen = util::read_file(shared_->data_dir / kChosenFolder)) {
    if (const fs::path dir(*chosen); dir.is_absolute()) return dir;
  }
  return rojo::plugins_dir();
}

Result<void> RojoManager::choose_plugins_dir(const fs::path& dir) {
  std::error_code ec;
  if (!dir.is_absolute() || !fs::is_directory(dir, ec))
    return fail(CoreError::invalid(fmt::format("This folder does not exist: {}", util::display_path(dir))));
  if (auto made = util::create_private_dir(shared_->data_dir); !made) return fail(CoreError::io(made.error()));
  if (auto written = util::write_file_atomic(shared_->data_dir / kChosenFolder, dir.lexically_normal().string(),
                                             util::kPrivateFileMode);
      !written)
    return fail(CoreError::io(written.error()));
  return {};
}

void RojoManager::plugin_state(RojoStatus& status) {
  const auto dir = plugins_dir();
  if (!dir) return;
  status.rojo_plugin_installed = is_regular(*dir / kRojoPlugin);
  if (!status.rojo_plugin_installed) {
    std::error_code ec;
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (names_rojo_plugin(util::lossy_utf8(it->path().filename().string()))) {
        status.rojo_plugin_installed = true;
        break;
      }
    }
  }
  status.quorvane_plugin_installed = is_regular(*dir / kQuorvanePlugin) || is_regular(*dir / kQuorvaneModel);
  if (!status.quorvane_plugin_installed) return;
  auto text = util::read_file(shared_->data_dir / kMarker);
  if (!text) return;
  auto marker = codec::read_json<PluginMarker>(*text);
  status.quorvane_plugin_current = marker && marker->source_hash == plugin_source_hash(shared_->plugin_modules);
}

Result<void> RojoManager::install_plugins() {
  std::lock_guard serial(shared_->install_lock);
  auto found = find_executable();
  if (!found) return fail(CoreError::invalid(kNotInstalled));
  const auto dir = plugins_dir();
  if (!dir) return fail(CoreError::invalid("Could not find Roblox Studio's plugins folder on this computer."));
  auto folder = open_plugins_folder(*dir, true);
  if (!folder) return fail(folder.error());
  std::error_code ec;
  const fs::path build = shared_->data_dir / "plugin-build";
  fs::remove_all(build, ec);
  fs::create_directories(build / "src", ec);
  if (ec) return fail(CoreError::io(ec));
  // The install key stays outside the source hash: it is this desktop's, not the plugin's.
  auto key = bridge::plugin_install_key(shared_->data_dir);
  if (!key) return fail(CoreError::io(key.error()));
  const std::string key_module = "return \"" + *key + "\"\n";
  // A core with children is a folder, Rojo's form of a module with children.
  const auto& modules = shared_->plugin_modules;
  std::vector<std::pair<fs::path, std::string_view>> files = {
      {build / "default.project.json", kBuildProject},
      {build / "src" / "init.server.luau", plugin_loader_source()},
      {build / "src" / "InstallKey.luau", key_module},
  };
  if (modules.size() == 1) {
    files.emplace_back(build / "src" / "Core.luau", modules.front().source);
  } else if (!modules.empty()) {
    fs::create_directories(build / "src" / "Core", ec);
    if (ec) return fail(CoreError::io(ec));
    files.emplace_back(build / "src" / "Core" / "init.luau", modules.front().source);
    for (std::size_t i = 1; i < modules.size(); ++i)
      files.emplace_back(build / "src" / "Core" / (modules[i].name + ".luau"), modules[i].source);
  }
  for (const auto& [path, content] : files) {
    if (auto written = util::write_file_atomic(path, content); !written) return fail(CoreError::io(written.error()));
  }
  // Built beside its sources, then put in place whole: Studio never finds a
  // half-written plugin, and Rojo is never handed the plugins folder, whose
  // path (a Wine prefix's, say) may be bytes its messages could not carry.
  const fs::path output = build / kQuorvanePlugin;
  process::Command command;
  command.program = found->first;
  command.args = {"build", build.string(), "--output", output.string()};
  command.cwd = shared_->data_dir;
  auto built = run_command(std::move(command), "build the Quorvane plugin");
  if (!built) {
    fs::remove_all(build, ec);
    return built;
  }
  auto bytes = util::read_file(output);
  fs::remove_all(build, ec);
  if (!bytes) return fail(CoreError::io(bytes.error()));
  if (auto written = write_beneath(folder->get(), *dir, kQuorvanePlugin, *bytes); !written) return written;
  // A model written without Rojo would load beside the build: one plugin only.
  ::unlinkat(folder->get(), kQuorvaneModel.data(), 0);
  const PluginMarker marker{plugin_source_hash(shared_->plugin_modules), util::now_rfc3339()};
  if (auto written = util::write_file_atomic(shared_->data_dir / kMarker, codec::write_json(marker)); !written)
    return fail(CoreError::io(written.error()));
  return {};
}

Result<void> RojoManager::write_plugin_model() {
  std::lock_guard serial(shared_->install_lock);
  const auto dir = plugins_dir();
  if (!dir) return fail(CoreError::invalid("Could not find Roblox Studio's plugins folder on this computer."));
  auto folder = open_plugins_folder(*dir, true);
  if (!folder) return fail(folder.error());
  auto key = bridge::plugin_install_key(shared_->data_dir);
  if (!key) return fail(CoreError::io(key.error()));
  auto model = plugin_model_xml(plugin_loader_source(), shared_->plugin_modules, "return \"" + *key + "\"\n");
  if (!model) return fail(model.error());
  if (auto written = write_beneath(folder->get(), *dir, kQuorvaneModel, *model); !written) return written;
  // An older build would load beside the model: one plugin only.
  ::unlinkat(folder->get(), kQuorvanePlugin.data(), 0);
  const PluginMarker marker{plugin_source_hash(shared_->plugin_modules), util::now_rfc3339()};
  if (auto written = util::write_file_atomic(shared_->data_dir / kMarker, codec::write_json(marker)); !written)
    return fail(CoreError::io(written.error()));
  return {};
}

Result<void> RojoManager::install_system_plugin() {
  auto built = ensure([](RojoManager& m) { return m.install_plugins(); });
  if (built) return built;
  // With a Rojo on the computer its failure is the answer; without one, the
  // plugin needs no Rojo at all.
  if (find_executable()) return built;
  return write_plugin_model();
}

Result<void> RojoManager::install_rojo_plugin() {
  std::lock_guard serial(shared_->install_lock);
  auto found = find_executable();
  if (!found) return fail(CoreError::invalid(kNotInstalled));
  std::error_code ec;
  fs::create_directories(shared_->data_dir, ec);
  process::Command command;
  command.program = found->first;
  command.args = {"plugin", "install"};
  command.cwd = shared_->data_dir;
  return run_command(std::move(command), "install the Rojo plugin");
}

namespace {

// Past this many entries the folder is no plugins folder worth reading whole.
constexpr std::size_t kMostEntriesSwept = 200'000;

// Whether `name` is the temporary write_file_atomic gives one of the
// system's plugin files before its rename.
bool names_plugin_write_temp(std::string_view name) {
  if (!util::is_atomic_write_temp(name)) return false;
  const std::string_view target = name.substr(1, name.size() - 1 - std::string_view(".zelvador-.tmp").size() - 36);
  return target == kQuorvanePlugin || target == kQuorvaneModel;
}

}  // namespace

std::size_t RojoManager::remove_plugin_write_temps(std::chrono::system_clock::time_point before) const {
  const auto dir = plugins_dir();
  if (!dir) return 0;
  // Reached as an install reaches it: never through another user's link.
  auto folder = open_plugins_folder(*dir, false);
  if (!folder) return 0;
  const int fd = ::openat(folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return 0;
  }
  std::size_t removed = 0, seen = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (++seen > kMostEntriesSwept) break;
    if (!names_plugin_write_temp(entry->d_name)) continue;
    // Looked at and removed by the folder's descriptor: a link of that name
    // is not followed, and is no file of ours.
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified >= before) continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

}  // namespace zelvador::rojo
