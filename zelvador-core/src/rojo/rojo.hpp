// Rojo, the program that syncs a Roblox project's files into Studio: finding
// it or downloading the pinned release, building and installing the Studio
// plugins with it, reporting its state, and running at most one `serve`
// process per application with its output, readiness and unexpected end
// watched. One RojoManager serves the whole process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "workspace/workspace.hpp"
#include "codec/codec.hpp"
#include "error.hpp"

namespace zelvador::rojo {

inline constexpr std::uint16_t kDefaultPort = 34872;
inline constexpr std::size_t kLogTailLines = 40;

enum class RojoState { NotInstalled, Stopped, Starting, Running, External, Error };
constexpr auto codec_enum(codec::Of<RojoState>) {
  return codec::enum_texts("not_installed", "stopped", "starting", "running", "external", "error");
}

// The state of Rojo and of the two Studio plugins, as every Rojo command answers.
struct RojoStatus {
  RojoState state = RojoState::Stopped;
  std::optional<std::string> executable;
  std::optional<std::string> version;
  std::uint16_t port = kDefaultPort;
  std::optional<std::string> project_id;
  std::optional<std::string> served_project_name;
  bool serves_this_project = false;
  std::optional<std::string> error;
  std::vector<std::string> log_tail;
  bool rojo_plugin_installed = false;
  bool quorvane_plugin_installed = false;
  bool quorvane_plugin_current = false;
  std::optional<std::string> plugins_dir;
  bool operator==(const RojoStatus&) const = default;
};
constexpr auto codec_record(codec::Of<RojoStatus>) {
  using namespace codec;
  using R = RojoStatus;
  return record<R>("RojoStatus", required<&R::state>("state"), optional<&R::executable>("executable"),
                   optional<&R::version>("version"), required<&R::port>("port"),
                   optional<&R::project_id>("projectId"), optional<&R::served_project_name>("servedProjectName"),
                   required<&R::serves_this_project>("servesThisProject"), optional<&R::error>("error"),
                   required<&R::log_tail>("logTail"), required<&R::rojo_plugin_installed>("rojoPluginInstalled"),
                   required<&R::quorvane_plugin_installed>("quorvanePluginInstalled"),
                   required<&R::quorvane_plugin_current>("quorvanePluginCurrent"),
                   optional<&R::plugins_dir>("pluginsDir"));
}

// The marker `studio-plugin.json` left by a build of the system's plugin.
struct PluginMarker {
  std::string source_hash;
  std::string installed_at;
  bool operator==(const PluginMarker&) const = default;
};
constexpr auto codec_record(codec::Of<PluginMarker>) {
  using namespace codec;
  using R = PluginMarker;
  return record<R>("PluginMarker", required<&R::source_hash>("sourceHash"), required<&R::installed_at>("installedAt"));
}

// A Rojo server's info answer as read here.
struct RojoServerInfo {
  std::string server_version;
  std::string project_name;
  bool operator==(const RojoServerInfo&) const = default;
  // JSON, else MessagePack holding a `serverVersion` string. A server that
  // reports no version (an empty `serverVersion`) is no Rojo: none.
  static std::optional<RojoServerInfo> parse(std::string_view bytes);
};
constexpr auto codec_record(codec::Of<RojoServerInfo>) {
  using namespace codec;
  using R = RojoServerInfo;
  return record<R>("RojoServerInfo", defaulted<&R::server_version>("serverVersion"),
                   defaulted<&R::project_name>("projectName"));
}

// The string value right after the first occurrence of `key` in MessagePack
// bytes (fixstr, str 8 or str 16, valid UTF-8); none otherwise.
std::optional<std::string> scan_msgpack_string(std::string_view bytes, std::string_view key);
// The string `name` of the default.project.json of the project's folder
// held, read beneath it without following a link; none otherwise.
std::optional<std::string> project_name(const HeldRoot& root);
// Asks a Rojo server on 127.0.0.1 for its info (700 ms, no proxy); none on any failure.
std::optional<RojoServerInfo> probe_server(std::uint16_t port);
// True when a TCP listener can be bound on 127.0.0.1 at the port.
bool port_free(std::uint16_t port);
// The Roblox plugins folder under LOCALAPPDATA; without it (Linux), the one
// beside Studio's AppData/Local/Roblox in the first Wine prefix that holds
// it; none when neither is there.
std::optional<std::filesystem::path> plugins_dir();
// The plugins folder's path as a reply shows it; `Invalid` for one that is
// not UTF-8 (the installs still write there, by its bytes, and the status
// then shows no folder).
Result<std::string> plugins_dir_text(const std::filesystem::path& dir);
// The system's plugin as a Roblox XML model (`.rbxmx`), shaped as Rojo builds
// it: the loader Script "QuorvaneBridge" holding the ModuleScripts `Core`
// (with the core's other modules as its children) and `InstallKey`, each
// source kept byte for byte. `core` is the first of `modules`. `Invalid` for
// a character an XML document cannot carry.
Result<std::string> plugin_model_xml(std::string_view loader, const std::vector<bridge::PluginModule>& modules,
                                     std::string_view key_module);
Result<std::string> plugin_model_xml(std::string_view loader, std::string_view core, std::string_view key_module);
// The text of the loader script of the system's Studio plugin.
std::string_view plugin_loader_source();
// SHA-256 (lower-case hex) of the loader, "\n\n--core--\n" and the core's
// source, then for each child module "\n\n--", its name, "--\n" and its source.
std::string plugin_source_hash(const std::vector<bridge::PluginModule>& modules);
std::string plugin_source_hash(std::string_view core);

// How the Rojo program is found: searched (the application's way), never
// found, or a fixed path.
struct ExecutableOverride {
  enum class Kind { Search, None, Fixed };
  Kind kind = Kind::Search;
  std::filesystem::path path;
};

// The pinned release: its address below the release site and its digest.
struct Release {
  std::string path;
  std::string sha256;
  static Release pinned();
};

// The project a status is asked for: its id and its own folder, held,
// beneath which its project file is read.
struct ProjectRef {
  std::string id;
  std::shared_ptr<const HeldRoot> folder;
};

class RojoManager;
// A blocking plugin operation run by `RojoManager::ensure`.
using PluginOperation = std::function<Result<void>(RojoManager&)>;

class RojoManager {
 public:
  // `plugin_modules` are the carried core modules of the system's plugin,
  // `Core` first; a lone `plugin_core` is a core without children. The
  // serve port is 34872 unless QUORVANE_ROJO_PORT names another (tests).
  RojoManager(std::filesystem::path data_dir, std::vector<bridge::PluginModule> plugin_modules);
  RojoManager(std::filesystem::path data_dir, std::string plugin_core);
  // Ends a running serve process tree and waits for the manager's tasks.
  ~RojoManager();
  RojoManager(const RojoManager&) = delete;
  RojoManager& operator=(const RojoManager&) = delete;

  const std::filesystem::path& data_dir() const;
  std::uint16_t port() const;
  // Test seams; the application leaves them as built.
  void set_plugins_dir_override(std::optional<std::filesystem::path> dir);
  void set_executable_override(ExecutableOverride how);
  void set_release(Release release);

  // `tools/rojo` in the data folder.
  std::filesystem::path managed_dir() const;
  // The override, else the folder the user chose, else `rojo::plugins_dir`.
  std::optional<std::filesystem::path> plugins_dir() const;
  // Keeps `dir` as Studio's plugins folder from now on. `Invalid` when it is
  // not an existing absolute folder, `Io` when it cannot be kept.
  Result<void> choose_plugins_dir(const std::filesystem::path& dir);

  // The program and its version, from the cache while the cached path
  // exists, else searched; the version run has a time limit. Never fails.
  std::optional<std::pair<std::filesystem::path, std::optional<std::string>>> find_executable();
  // True when the program found lies in the managed folder.
  bool is_managed();
  // Downloads the pinned release, checks its digest in memory, unpacks it
  // into the managed folder and clears the cache. `Invalid` or `Io`.
  Result<void> install();

  // Sets the three plugin flags of `status`.
  void plugin_state(RojoStatus& status);
  // Builds the system's plugin with Rojo into the plugins folder and writes
  // its marker. `Invalid`, `Io` or a serialization error.
  Result<void> install_plugins();
  // Writes the system's plugin as a Roblox XML model from the carried
  // sources, for a computer without Rojo, and its marker. `Invalid` or `Io`.
  Result<void> write_plugin_model();
  // Installs the system's plugin: built with Rojo (downloaded when none is
  // found); when no Rojo is on the computer and none can be downloaded,
  // written as an XML model instead.
  Result<void> install_system_plugin();
  // Has Rojo install its own Studio plugin. `Invalid`.
  Result<void> install_rojo_plugin();
  // Removes from the plugins folder the temporaries that a killed write of
  // the system's plugin left (".QuorvaneBridge.rbxmx.zelvador-{uuid}.tmp"
  // and the same for ".rbxm"), modified before `before`: regular files of
  // those names only, never through a link. Returns how many went; never fails.
  std::size_t remove_plugin_write_temps(std::chrono::system_clock::time_point before) const;
  // Runs `operation` with a working Rojo: downloaded first when none is
  // found, retried once with the managed Rojo when another copy fails.
  Result<void> ensure(const PluginOperation& operation);

  // Everything known about Rojo, for a project or none. Never fails.
  RojoStatus status(const std::optional<ProjectRef>& project);
  // Starts serving the project (one start at a time) in its folder held
  // (Rojo enters it by its descriptor) and answers its status; refusals are
  // told in the status's `error`.
  RojoStatus start(const std::string& project_id, std::shared_ptr<const HeldRoot> folder);
  // Records a failure and answers the status.
  RojoStatus record_error(std::string message, const std::optional<ProjectRef>& project);
  // Ends the serve process tree and returns once it is gone; clears `error`.
  void stop();
  // `stop` when the project is the one served; clears `error` in any case.
  void stop_locked(const std::string& project_id);

  // The plugin upkeep: a pass now, then every 60 s (600 s after a failed
  // rebuild), rebuilding the system's plugin when it is installed but stale.
  void start_upkeep();
  void stop_upkeep();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zelvador::rojo
