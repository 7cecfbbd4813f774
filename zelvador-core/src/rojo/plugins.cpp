// Where Studio's plugins live, whether each plugin is there and current, and
// the builds of the system's plugin and of Rojo's own.
#include <cstdlib>

#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "rojo/shared.hpp"
#include "util.hpp"

namespace zelvador::rojo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kQuorvanePlugin = "QuorvaneBridge.rbxm";
constexpr std::string_view kRojoPlugin = "RojoManagedPlugin.rbxm";
constexpr std::string_view kMarker = "studio-plugin.json";
constexpr std::string_view kBuildProject = R"({ "name": "QuorvaneBridge", "tree": { "$path": "src" } })";

const std::string kNotInstalled =
    "Rojo is not installed on this computer. Install it from https://rojo.space, then try again.";

bool names_rojo_plugin(std::string name) {
  name = util::ascii_lower(name);
  return name.starts_with("rojo") && (name.ends_with(".rbxm") || name.ends_with(".rbxmx"));
}

}  // namespace

std::optional<fs::path> plugins_dir() {
  const char* local = std::getenv("LOCALAPPDATA");
  if (!local || !*local) return std::nullopt;
  return fs::path(local) / "Roblox" / "Plugins";
}

std::string_view plugin_loader_source() { return bridge::carried_plugin_loader(); }

std::string plugin_source_hash(std::string_view core) {
  std::string bytes(plugin_loader_source());
  bytes += "\n\n--core--\n";
  bytes += core;
  return util::sha256_hex(bytes);
}

std::optional<fs::path> RojoManager::plugins_dir() const {
  {
    std::lock_guard lock(shared_->config_mutex);
    if (shared_->plugins_dir_override) return shared_->plugins_dir_override;
  }
  return rojo::plugins_dir();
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
  status.quorvane_plugin_installed = is_regular(*dir / kQuorvanePlugin);
  if (!status.quorvane_plugin_installed) return;
  auto text = util::read_file(shared_->data_dir / kMarker);
  if (!text) return;
  auto marker = codec::read_json<PluginMarker>(*text);
  status.quorvane_plugin_current = marker && marker->source_hash == plugin_source_hash(shared_->plugin_core);
}

Result<void> RojoManager::install_plugins() {
  std::lock_guard serial(shared_->install_lock);
  auto found = find_executable();
  if (!found) return fail(CoreError::invalid(kNotInstalled));
  const auto dir = plugins_dir();
  if (!dir) return fail(CoreError::invalid("Could not find Roblox Studio's plugins folder on this computer."));
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail(CoreError::io(ec));
  const fs::path build = shared_->data_dir / "plugin-build";
  fs::remove_all(build, ec);
  fs::create_directories(build / "src", ec);
  if (ec) return fail(CoreError::io(ec));
  // The install key stays outside the source hash: it is this desktop's, not the plugin's.
  auto key = bridge::plugin_install_key(shared_->data_dir);
  if (!key) return fail(CoreError::io(key.error()));
  const std::string key_module = "return \"" + *key + "\"\n";
  const std::pair<fs::path, std::string_view> files[] = {
      {build / "default.project.json", kBuildProject},
      {build / "src" / "init.server.luau", plugin_loader_source()},
      {build / "src" / "Core.luau", shared_->plugin_core},
      {build / "src" / "InstallKey.luau", key_module},
  };
  for (const auto& [path, content] : files) {
    if (auto written = util::write_file_atomic(path, content); !written) return fail(CoreError::io(written.error()));
  }
  process::Command command;
  command.program = found->first;
  command.args = {"build", build.string(), "--output", (*dir / kQuorvanePlugin).string()};
  command.cwd = shared_->data_dir;
  auto built = run_command(std::move(command), "build the Quorvane plugin");
  fs::remove_all(build, ec);
  if (!built) return built;
  const PluginMarker marker{plugin_source_hash(shared_->plugin_core), util::now_rfc3339()};
  if (auto written = util::write_file_atomic(shared_->data_dir / kMarker, codec::write_json(marker)); !written)
    return fail(CoreError::io(written.error()));
  return {};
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

}  // namespace zelvador::rojo
