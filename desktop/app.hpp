// The assembled application: the setup hook that opens the core and starts
// the background work in its fixed order, the exit clean-up, and the two
// ways of running (the native window, or the page served to a browser).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "dispatcher.hpp"
#include "error.hpp"
#include "runtime/runtime.hpp"
#include "single_instance.hpp"

namespace quorvane {

class AppState;
class MainWindow;
class Runtime;
class Server;

// Every command body of this build, by name.
std::shared_ptr<Registry> build_registry();

struct Shell {
  std::unique_ptr<Runtime> runtime;
  std::shared_ptr<Registry> registry;
  std::unique_ptr<AppState> state;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<Server> server;
  std::unique_ptr<MainWindow> window;
  std::jthread instance_listener;  // answers later starts; uses `window` and `page_address`
  // The page's address while it is served without a window, for later starts.
  std::mutex page_mutex;
  std::string page_address;
  std::string served_address();
  // The community relay; it holds the service, so it ends first.
  std::jthread community_relay;
  // Cancelled when the program closes: the page's folder listings end with it.
  zelvador::runtime::CancellationToken closing;
  ~Shell();
};

// Opens the core on the data folder and builds the state; with `background`
// it also starts the background work (the running program does, the
// headless driver does not). Fails when the data folder is unknown or the
// core cannot open; the listener is then closed.
zelvador::Result<void> setup_app(Shell& shell, std::optional<Listener> listener, bool background);

// The start-up housekeeping that exists in this build: the database backup,
// the sweep of our old temporary files, then, for every registered project,
// the rollback of a change-set apply cut off by the last exit. Failures are
// dropped. Once `closing` is cancelled, the backup's reading of its copies ends.
void startup_housekeeping(AppState& state, const zelvador::runtime::CancellationToken& closing = {});

// What runs when the main window is asked to close.
void on_close_requested(Shell& shell);

// Starts the program: the window when one can be shown and `browser` is
// false, otherwise the page alone with its address printed. Returns the
// process's exit status.
int run_shell(bool browser, std::optional<Listener> listener);

// `quorvane invoke NAME JSON-ARGS`: one command on the data folder.
int run_invoke(const std::string& name, const std::string& args_text);

}  // namespace quorvane
