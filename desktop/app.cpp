#include "app.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "agent/agent.hpp"
#include "agent_tools/agent_tools.hpp"
#include "agent_window/agent_window.hpp"
#include "assets.hpp"
#include "blender/blender.hpp"
#include "bridge/bridge.hpp"
#include "changeset/changeset.hpp"
#include "commands/community.hpp"
#include "commands/place_backups.hpp"
#include "commands/read_only.hpp"
#include "commands/table.hpp"
#include "commands/shell.hpp"
#include "commands/studio_place.hpp"
#include "command_error.hpp"
#include "core_link.hpp"
#include "folders.hpp"
#include "helpers.hpp"
#include "http/http.hpp"
#include "json_limit.hpp"
#include "memory/memory.hpp"
#include "animation_workshop/animation_workshop.hpp"
#include "paths.hpp"
#include "repairs.hpp"
#include "rojo/rojo.hpp"
#include "runtime.hpp"
#include "server.hpp"
#include "single_instance.hpp"
#include "store/store.hpp"
#include "util.hpp"
#include "voice/voice.hpp"
#include "service.hpp"
#include "state.hpp"
#include "updater.hpp"
#include "window.hpp"
#include "wipe.hpp"

namespace quorvane {

std::shared_ptr<Registry> build_registry() {
  auto registry = std::make_shared<Registry>();
  register_shell_commands(*registry);
  register_core_commands(*registry);
  register_info_commands(*registry);
  register_provider_commands(*registry);
  register_health_commands(*registry);
  register_support_commands(*registry);
  register_account_commands(*registry);
  register_session_commands(*registry);
  register_changeset_commands(*registry);
  register_agent_commands(*registry);
  register_bridge_commands(*registry);
  register_studio_commands(*registry);
  register_runtime_log_commands(*registry);
  register_studio_graph_commands(*registry);
  register_rojo_commands(*registry);
  register_memory_commands(*registry);
  register_doctor_commands(*registry);
  register_resource_commands(*registry);
  register_studio_write_commands(*registry);
  register_ui_commands(*registry);
  register_asset3d_commands(*registry);
  register_plan_commands(*registry);
  register_plan_pass_commands(*registry);
  register_team_commands(*registry);
  register_team_integration_commands(*registry);
  register_agent_window_commands(*registry);
  register_testlab_commands(*registry);
  register_place_backup_commands(*registry);
  register_roblox_cloud_commands(*registry);
  register_workshop_commands(*registry);
  register_animation_commands(*registry);
  register_assetbank_commands(*registry);
  register_community_commands(*registry);
  register_voice_commands(*registry);
  register_library_commands(*registry);
  return registry;
}

namespace {

using zelvador::Service;

zelvador::Result<std::shared_ptr<Service>> open_core(const std::filesystem::path& data_dir) {
  // Secrets go to the desktop's Secret Service. The process that holds the
  // data folder is the store's writer, whatever else has the store open.
  return Service::open(data_dir, nullptr, nullptr,
                       holds_folder(data_dir) ? zelvador::Store::Opener::Writer : zelvador::Store::Opener::Unknown);
}

// `studioAutoConnect` of the settings. Settings that cannot be read leave
// automatic pairing off: pairing without the code must be asked for.
bool studio_auto_connect(AppState& state) {
  if (!state.service()) return false;
  auto settings = state.service()->settings().read();
  return settings ? settings->studio_auto_connect : false;
}

// The safekeeping scan with the given extra roots; answer and errors dropped.
void reconcile_projects(AppState& state, const std::vector<std::filesystem::path>& extra_roots) {
  if (state.service()) (void)state.service()->projects().reconcile(extra_roots);
}

void recover_interrupted_applies(AppState& state) {
  auto projects = state.service()->projects().list_recent();
  if (!projects) return;
  // One project's failure must not keep the others from being recovered.
  for (const auto& p : *projects) (void)state.service()->change_sets().recover_interrupted(p.id);
}

// What a run killed mid-write left: the temporary files of the atomic writes
// in the data folder, the 3D sessions' and the teams' folders, and the
// half-written place backups. Only the shell sweeps, holding the data folder's
// lock, and before anything of this start can write there.
void sweep_crash_debris(const AppState& state) {
  const std::filesystem::path& data = state.data_dir();
  for (const auto& folder : {data, data / "3d", data / "teams"}) (void)zelvador::util::remove_atomic_write_temps(folder);
  (void)zelvador::place_backup::remove_partial_backups(place_backups::folder(state));
  (void)zelvador::memory::sweep_export_temps(data);
}

// Holds every registered project and the creations a kill interrupted
// until the start has repaired them; nothing is read but the register.
void hold_start_repairs(AppState& state) {
  std::vector<std::string> ids;
  if (state.service()) {
    if (auto listed = state.service()->projects().list_recent())
      for (const auto& p : *listed) ids.push_back(p.id);
  }
  state.start_repairs().hold(ids);
}

// What runs a killed process left going end before any command can start
// one: the stored agent tasks, the teams' plans and tasks, and the 3D
// builds. Only the process that holds the data folder knows that none of
// them still runs.
void end_interrupted_runs(AppState& state) {
  if (!state.service()) return;
  zelvador::agent::end_interrupted_runs(state.service()->runner(), state.service()->teams());
  // A 3D build a kill cut short recorded no version: its files go.
  (void)state.service()->asset_jobs().remove_unrecorded_builds();
}

// Marks the session as ended cleanly; a failure is dropped.
void end_session(AppState& state) {
  if (state.service()) (void)state.service()->session().end_session();
}

}  // namespace

void startup_housekeeping(AppState& state, const zelvador::runtime::CancellationToken& closing) {
  if (!state.service()) return;
  // A day without its copy is said on the page too: the event log is read by few.
  if (auto made = state.service()->projects().backup_database([&closing] { return closing.is_cancelled(); }); !made)
    state.emit_notice("backup-skipped", OJson{{"message", made.error().message()}});
  std::error_code ec;
  if (const auto temp = std::filesystem::temp_directory_path(ec); !ec) {
    zelvador::agent::cleanup_temp(temp);
    zelvador::agent_window::cleanup_private_files(temp);
  }
  recover_interrupted_applies(state);
  model_housekeeping(state);
  state.animation_jobs().prune(30);
}

std::string Shell::served_address() {
  std::lock_guard lock(page_mutex);
  return page_address;
}

namespace {

// A later start of a program without a window: the address once more on the
// console, and in the desktop's browser when there is a desktop.
void announce_again(Shell& shell) {
  const std::string url = shell.served_address();
  if (url.empty()) return;
  std::printf("Quorvane is running. Open %s\n", url.c_str());
  std::fflush(stdout);
  if (!desktop_present()) return;
  if (auto socket = instance_socket_path()) (void)open_page_privately(url, socket->parent_path());
}

}  // namespace

Shell::~Shell() {
  closing.cancel();
  community_relay = std::jthread();
  // A pending exit request would reach the window and the server below.
  if (state) state->stop_exit_task();
  // Events from tasks still running go nowhere once the server stops.
  if (state) state->set_event_emitter({});
  // The single-instance listener reaches the window: it stops before anything
  // goes, so that a start during shut-down finds no half-destroyed shell.
  instance_listener = std::jthread();
  // The server stops first so that no page call arrives while the workers
  // wind down; the workers finish before the state they use goes. A command
  // still queued holds its page's connection, whose last release needs the
  // server's I/O context: the server itself goes only after the workers.
  if (server) server->stop();
  // A status still reading the synced project's files stops with the
  // bridge, so the workers are not waited for on its account.
  if (state) (void)state->bridge().stop();
  runtime.reset();
  server.reset();
}

zelvador::Result<void> setup_app(Shell& shell, std::optional<Listener> listener, bool background) {
  const auto data = data_dir();
  if (!data) return zelvador::fail(zelvador::CoreError::not_found("the application data folder"));
  const auto graph = *data / "graph";
  auto service = open_core(*data);
  if (!service) return zelvador::fail(std::move(service).error());  // the listener closes with this frame

  if (!shell.runtime) shell.runtime = std::make_unique<Runtime>();
  // The account and community site may be configured; every use checks it
  // is an https site address. A configured site's certificate authority may
  // come from the standard variable.
  if (const char* site = std::getenv("QUORVANE_ACCOUNT_URL"); site && *site) {
    zelvador::http::Endpoints table = zelvador::http::endpoints();
    table.account_site = site;
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) table.account_ca_file = ca;
    zelvador::http::set_endpoints(std::move(table));
  }
  shell.state = std::make_unique<AppState>(std::move(*service), graph, *data);
  // Every agent edit through the MCP server is preceded by a place backup.
  place_backups::install_backup_hook(*shell.state);
  if (!shell.registry) shell.registry = build_registry();
  if (!background) {
    shell.dispatcher = std::make_unique<Dispatcher>(shell.registry, shell.state.get(), shell.runtime->spawner());
    return {};
  }

  sweep_crash_debris(*shell.state);
  end_interrupted_runs(*shell.state);

  // An end-to-end test points the Open Cloud at its fake; only an origin on
  // this machine is taken, so the variable cannot send a key elsewhere.
  if (const char* origin = std::getenv("QUORVANE_TEST_ROBLOX_ORIGIN");
      origin && !zelvador::http::point_roblox_at(origin)) {
    const std::string line = fmt::format(
        "ignored QUORVANE_TEST_ROBLOX_ORIGIN \"{}\": only http://127.0.0.1:<port> or http://[::1]:<port> is taken",
        zelvador::util::escape_control(origin));
    std::fprintf(stderr, "%s\n", line.c_str());
    shell.state->service()->projects().log_event(line);
  }

  install_place_project_lookup(*shell.state);
  // The Studio bridge opens for no project; the outcome is in its status.
  // The usage thread and the Rojo task belong to parts not in this build and
  // are not started.
  shell.runtime->spawn_blocking([state = shell.state.get(), flag = studio_auto_connect(*shell.state)] {
    (void)state->bridge().start("", "", zelvador::bridge::bridge_port(), flag);
  });
  // The desktop's agent tools: the model and animation workshops.
  install_tool_host(*shell.state);
  // Serves the files of one's shared models while the app runs, signed in.
  shell.community_relay = start_community_relay(shell.state->service());
  std::vector<std::filesystem::path> extra_roots;
  if (auto docs = documents_dir()) extra_roots.push_back(*docs / "Quorvane");
  // The scan reads folders the user does not control (a slow disk, a hostile
  // project): it runs on the blocking pool so that it never holds up the
  // server, and before the recovery so that recovered projects are covered.
  // The repairs come first, and what they repair is held from here on.
  hold_start_repairs(*shell.state);
  // What the start found of the store that the user must know (two lines
  // of one store, or a store that holds less than the last session left) is
  // said on the page, as well as in the event log.
  if (shell.state->service()) {
    if (const std::string& said = shell.state->service()->projects().found_store_notice(); !said.empty())
      shell.state->emit_notice("store-found", OJson{{"message", said}});
  }
  shell.runtime->spawn_blocking([state = shell.state.get(), extra_roots = std::move(extra_roots),
                                 started = std::chrono::system_clock::now(), closing = shell.closing] {
    repair_at_start(*state, started);
    reconcile_projects(*state, extra_roots);
    startup_housekeeping(*state, closing);
    // A kill while the plugin was written leaves its temporary in Studio's folder, where Studio would see it.
    if (state->service()) (void)state->service()->rojo().remove_plugin_write_temps(started);
  });

  if (listener) {
    shell.instance_listener = std::jthread([l = std::move(*listener), &shell](std::stop_token stop) mutable {
      single_instance_listener(
          std::move(l), [&shell] { return shell.served_address(); },
          [&shell] {
            if (shell.window) shell.window->bring_forward();
            else announce_again(shell);
          },
          std::move(stop));
    });
  }
  // Registering the state: from here on commands reach it.
  shell.dispatcher = std::make_unique<Dispatcher>(shell.registry, shell.state.get(), shell.runtime->spawner());
  // Last, whatever the settings say: the upkeep of the system's Studio plugin.
  shell.state->service()->rojo().start_upkeep();
  return {};
}

void on_close_requested(Shell& shell) {
  shell.closing.cancel();
  if (!shell.state) return;
  // The temporary recordings are discarded, a running Rojo serve process
  // tree is ended and waited for, every agent window is closed, then the
  // session is marked as ended cleanly.
  if (shell.state->service()) {
    (void)shell.state->service()->dictation().discard_voice_recordings();
    shell.state->service()->rojo().stop_upkeep();
    shell.state->service()->rojo().stop();
  }
  zelvador::agent_window::close_all(*shell.state->agent_windows());
  end_session(*shell.state);
}

namespace {

std::atomic<bool> stop_requested{false};

void on_signal(int) { stop_requested = true; }

// The folder of the webview's directory number, joined with `path` when given.
Answer resolve_directory(const Json& args) {
  const Json directory = args.value("directory", Json());
  auto folder = directory.is_number_integer() ? base_directory(directory.get<long long>()) : std::nullopt;
  if (!folder) return Answer::refused(fmt::format("unknown directory {}", directory.dump()));
  const Json path = args.value("path", Json());
  if (path.is_string() && !path.get<std::string>().empty()) *folder /= path.get<std::string>();
  return Answer::of(folder->string());
}

// The file kinds a chooser of files asks for (`files`: extensions without
// the dot), lower-cased; none when it chooses a folder. What is no short
// extension is passed over.
std::optional<std::vector<std::string>> file_kinds(const Json& args) {
  const Json files = args.value("files", Json());
  if (!files.is_array()) return std::nullopt;
  constexpr std::size_t kMaxKinds = 64, kMaxKindBytes = 16;
  std::vector<std::string> kinds;
  for (const Json& kind : files) {
    if (!kind.is_string() || kinds.size() == kMaxKinds) continue;
    const std::string& k = kind.get_ref<const std::string&>();
    if (k.empty() || k.size() > kMaxKindBytes || k.find_first_of("./\\") != std::string::npos) continue;
    kinds.push_back(zelvador::util::ascii_lower(k));
  }
  return kinds;
}

OJson entries_json(const std::vector<FolderEntry>& entries) {
  OJson out = OJson::array();
  for (const auto& e : entries) out.push_back(OJson{{"name", e.name}, {"path", e.path}});
  return out;
}

// The folders of the page's own chooser: {path, parent, home, folders:
// [{name, path}], truncated}, with `files` too when asked for, or the
// command error value.
Answer folder_listing(const Json& args, const zelvador::runtime::CancellationToken& stop, zelvador::Service* core) {
  const auto home = home_dir();
  if (!home) return Answer::rejected(into_command_error(zelvador::CoreError::not_found("your home folder")));
  const Json path = args.value("path", Json());
  const Json hidden = args.value("hidden", Json(false));
  const auto kinds = file_kinds(args);
  const auto listing = list_folders(*home, path.is_string() ? std::optional(path.get<std::string>()) : std::nullopt,
                                    hidden.is_boolean() && hidden.get<bool>(), &stop, kinds);
  if (!listing) return Answer::rejected(into_command_error(listing.error()));
  if (core)
    for (const auto& name : listing->not_utf8)
      core->projects().log_event(fmt::format("left out of the folder listing of {} a name that is not UTF-8: {}",
                                             zelvador::util::bytes_shown(listing->path),
                                             zelvador::util::bytes_shown(name)));
  OJson out;
  out["path"] = listing->path;
  out["parent"] = listing->parent ? OJson(*listing->parent) : OJson(nullptr);
  out["home"] = listing->home;
  out["folders"] = entries_json(listing->folders);
  if (kinds) out["files"] = entries_json(listing->files);
  out["truncated"] = listing->truncated;
  return Answer::of(std::move(out));
}

// Replaces the process with a new start of the same executable in the same
// mode. The page's port, its connections and the data folder's lock are not
// handed on: the new start takes its own.
[[noreturn]] void restart_process(bool browser) {
  std::fflush(nullptr);
  (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    if (browser) ::execl(self.c_str(), self.c_str(), "--browser", static_cast<char*>(nullptr));
    else ::execl(self.c_str(), self.c_str(), static_cast<char*>(nullptr));
  }
  std::_Exit(0);
}

PluginHandler make_plugins(Shell& shell, bool browser) {
  return [&shell, browser](std::string_view name, const Json& args, ReplyFn reply) {
    if (name == "plugin:app|version") return reply(Answer::of(QUORVANE_VERSION));
    if (name == "plugin:app|name") return reply(Answer::of("Quorvane"));
    if (name == "plugin:app|identifier") return reply(Answer::of(kAppIdentifier));
    if (name == "plugin:event|listen") return reply(Answer::of(args.value("handler", Json(0))));
    if (name == "plugin:event|unlisten") return reply(Answer::of(nullptr));
    if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
      if (shell.server) shell.server->emit(args.value("event", ""), OJson(args.value("payload", Json())));
      return reply(Answer::of(nullptr));
    }
    if (name == "plugin:path|resolve_directory") return reply(resolve_directory(args));
    if (name == "plugin:dialog|list_folders") {
      // A folder of many links takes a while: off the server's thread, and
      // it ends when the program closes.
      std::shared_ptr<zelvador::Service> core = shell.state ? shell.state->service() : nullptr;
      if (!shell.runtime) return reply(folder_listing(args, shell.closing, core.get()));
      shell.runtime->spawn_blocking([args, reply = std::move(reply), stop = shell.closing, core] {
        reply(folder_listing(args, stop, core.get()));
      });
      return;
    }
    if (name == "plugin:updater|check") {
      // The request may take seconds: it runs off the server's thread.
      if (!shell.runtime) return reply(updater_check());
      shell.runtime->spawn_blocking([reply = std::move(reply)] { reply(updater_check()); });
      return;
    }
    if (name == "plugin:updater|download" || name == "plugin:updater|install" ||
        name == "plugin:updater|download_and_install")
      return reply(updater_install_refused());
    if (name == "plugin:process|restart") {
      // The clean-up of a close runs here, before the answer: the thread
      // below touches nothing of the shell, which may be gone by then.
      on_close_requested(shell);
      reply(Answer::of(nullptr));
      std::thread([browser] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        restart_process(browser);
      }).detach();
      return;
    }
    if (shell.window) return shell.window->plugin(name, args, std::move(reply));
    reply(Answer::refused(fmt::format("{} is not available in browser mode", name)));
  };
}

// Counts the time the program is open: every 30 seconds the whole seconds
// since the previous report go to the usage record; errors are dropped.
void start_usage_thread(std::weak_ptr<zelvador::Service> service) {
  std::thread([service = std::move(service)] {
    constexpr std::chrono::seconds kReportEvery{30};
    auto previous = std::chrono::steady_clock::now();
    for (;;) {
      std::this_thread::sleep_for(kReportEvery);
      const auto now = std::chrono::steady_clock::now();
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - previous);
      previous = now;
      auto core = service.lock();
      if (!core) return;
      (void)core->support().add_usage_time(static_cast<std::uint64_t>(elapsed.count()));
    }
  }).detach();
}

}  // namespace

// Serves the page on a start whose store did not open: the window would
// otherwise close without a word, and the error names the backup that puts
// the store back. Every command answers it; nothing else runs.
int serve_start_failure(Shell& shell, bool browser, const zelvador::CoreError& error) {
  shell.dispatcher = std::make_unique<Dispatcher>(into_command_error(error));
  ServerOptions opts;
  opts.dispatcher = shell.dispatcher.get();
  opts.assets = &embedded_ui();
  opts.plugins = make_plugins(shell, browser);
  auto server = Server::start(std::move(opts));
  if (!server) return 101;
  shell.server = std::move(*server);
  if (shell.window) {
    shell.window->load(shell.server->start_url());
    shell.window->run([&shell] { on_close_requested(shell); });
    return 101;
  }
  std::printf("Quorvane could not open its data. Open %s to see why.\n", shell.server->start_url().c_str());
  std::fflush(stdout);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 101;
}

int run_shell(bool browser, std::optional<Listener> listener) {
  Shell shell;
  // The window exists before the setup hook runs; its page loads after.
  if (!browser) shell.window = create_main_window();
  if (auto r = setup_app(shell, std::move(listener), true); !r) {
    std::fprintf(stderr, "failed to start Quorvane: %s\n", r.error().message().c_str());
    std::fflush(stderr);
    if (r.error().kind() == zelvador::ErrorKind::Db) return serve_start_failure(shell, browser, r.error());
    return 101;
  }
  start_usage_thread(shell.state->service());
  ServerOptions opts;
  opts.dispatcher = shell.dispatcher.get();
  opts.assets = &embedded_ui();
  opts.plugins = make_plugins(shell, browser);
  auto server = Server::start(std::move(opts));
  if (!server) {
    std::fprintf(stderr, "failed to start Quorvane: %s\n", server.error().message().c_str());
    return 101;
  }
  shell.server = std::move(*server);
  shell.state->set_event_emitter([server = shell.server.get()](std::string_view event, const OJson& payload) {
    server->emit(event, payload);
  });

  if (shell.window) {
    shell.state->set_exit_request([window = shell.window.get()] { window->close(); });
    // The page decides which AI window, if any, is under the drop point.
    shell.window->on_files_dropped([state = shell.state.get()](std::vector<std::string> paths, double x, double y) {
      state->emit_event("drag-drop", OJson{{"paths", std::move(paths)}, {"position", OJson{{"x", x}, {"y", y}}}});
    });
    shell.window->load(shell.server->start_url());
    shell.window->run([&shell] { on_close_requested(shell); });
    return 0;
  }
  {
    std::lock_guard lock(shell.page_mutex);
    shell.page_address = shell.server->start_url();
  }
  shell.state->set_exit_request([] { stop_requested = true; });
  std::printf("Quorvane is running. Open %s\n", shell.server->start_url().c_str());
  std::fflush(stdout);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Stopping the page-only mode is its close request.
  on_close_requested(shell);
  return 0;
}

namespace {

// Channel deliveries of the headless driver: one JSON line each on stderr.
class StderrSink final : public ChannelSink {
 public:
  bool deliver(std::uint64_t, std::uint64_t index, std::string_view json_text) override {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "{\"index\":%llu,\"message\":%.*s}\n", static_cast<unsigned long long>(index),
                 int(json_text.size()), json_text.data());
    return true;
  }
  void end(std::uint64_t, std::uint64_t index) override {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "{\"index\":%llu,\"end\":true}\n", static_cast<unsigned long long>(index));
  }

 private:
  std::mutex mutex_;
};

}  // namespace

constexpr std::string_view kRunningBeside =
    "Quorvane is running on this data folder: close it to run a command that changes something "
    "(commands that only read work beside it).";

int run_invoke(const std::string& name, const std::string& args_text) {
  Json args = Json::object();
  if (!args_text.empty() && parse_json_bounded(args_text, args) != JsonRead::ok) {
    std::printf("%s\n", OJson(fmt::format("invalid JSON arguments for command {}", name)).dump().c_str());
    return 1;
  }
  // The data folder is a running Quorvane's alone: beside one, the command
  // may read but not write (and a Quorvane started meanwhile waits for us).
  std::optional<FolderLock> folder_lock;
  bool beside_running = false;
  if (const auto data = data_dir()) {
    auto lock = lock_folder(*data);
    if (lock) folder_lock.emplace(std::move(*lock));
    else beside_running = lock.error() == EWOULDBLOCK;
  }
  // Refused before it runs: a command's file work may come before its first
  // database write, which the read-only store would refuse too late.
  if (beside_running && commands::find(name) && !commands::only_reads(name)) {
    std::printf("%s\n", zelvador::CoreError::invalid(std::string(kRunningBeside)).to_json().c_str());
    return 1;
  }
  if (!beside_running) run_pending_wipe();
  Shell shell;
  if (auto r = setup_app(shell, std::nullopt, false); !r) {
    std::printf("%s\n", r.error().to_json().c_str());
    return 1;
  }
  if (beside_running) {
    if (!shell.state->service() || !shell.state->service()->store().refuse_writes()) {
      std::printf("%s\n", zelvador::CoreError::invalid(std::string(kRunningBeside)).to_json().c_str());
      return 1;
    }
  } else {
    end_interrupted_runs(*shell.state);
  }
  CommandCall call;
  call.name = name;
  call.args = std::move(args);
  call.channels = std::make_shared<StderrSink>();
  if (!beside_running) repair_before_command(*shell.state, call);
  std::promise<Answer> done;
  shell.dispatcher->dispatch(std::move(call), [&done](Answer a) { done.set_value(std::move(a)); });
  Answer a = written_out(done.get_future().get());
  std::string reply = *a.text;
  // A write the read-only database refused: say why, in the command's own words.
  if (beside_running && !a.ok && reply.find("readonly database") != std::string::npos)
    reply = zelvador::CoreError::invalid(std::string(kRunningBeside)).to_json();
  std::printf("%s\n", reply.c_str());
  return a.ok ? 0 : 1;
}

}  // namespace quorvane
