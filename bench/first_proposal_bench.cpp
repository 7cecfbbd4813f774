// A proposal's time on a real game: the demo provider's run from the request
// to its change set, the first on a freshly opened data folder beside the
// later ones, on a game of 347 files and on one of 25 (target: the first
// under 2 s). The games are made of the real Rojo projects' own files
// (QUORVANE_REAL_PROJECTS, or the shared folder beside the repository),
// copied and aged as a user's files are. Each first proposal runs in a
// process of its own, so that nothing an earlier run left in memory helps
// it. Demo pacing is zero: what is left is our own work. One run prints both,
// the machine's load beside each row; bench/first_proposal.page.ts times the
// same from the user's click. The linked rows time the same on the 347-file
// game linked to Studio as the page asks it: the game's place played by the
// tests' fake plugin at the bridge's wire (code sync on, every script of the
// pull mirrored into its hierarchy, three scripts selected and their sources
// read), and the run_agent_task command called from the page with all three
// shares on, so that the Studio sources, their impact and the script graph
// go with the request.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/agent.hpp"
#include "bridge/bridge.hpp"
#include "core_link.hpp"
#include "dispatcher.hpp"
#include "intelligence/intelligence.hpp"
#include "page_server.hpp"
#include "platform/platform.hpp"
#include "provider/provider.hpp"
#include "runtime.hpp"
#include "server.hpp"
#include "service.hpp"
#include "side_by_side.hpp"
#include "state.hpp"
#include "support/fake_studio_plugin.hpp"
#include "temp_folder.hpp"
#include "util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelvador;
using Clock = std::chrono::steady_clock;

// QUORVANE_REAL_PROJECTS, or the shared folder kept beside the repository.
fs::path real_projects() {
  const char* set = std::getenv("QUORVANE_REAL_PROJECTS");
  if (set != nullptr && *set != '\0') return set;
  for (fs::path at = fs::path(__FILE__).parent_path(); at != at.parent_path(); at = at.parent_path())
    if (fs::is_directory(at / "shared" / "real-projects")) return at / "shared" / "real-projects";
  return {};
}

// The real projects' source folders, each mapped under its own node of one
// place; the utility modules come twice (a game's own copy and its vendored
// one) so that 347 files can be reached with real text.
struct Source {
  const char* from;
  const char* to;
  const char* service;
};
constexpr Source kSources[] = {
    {"td-kit/src", "src/TDKit", "ReplicatedStorage"},
    {"cmdr/Cmdr", "src/Cmdr", "ReplicatedStorage"},
    {"rbxutil/modules", "src/Modules", "ReplicatedStorage"},
    {"rbxutil/ci", "src/TestRunner", "ServerScriptService"},
    {"td-kit/tests", "src/TDKitTests", "ServerScriptService"},
    {"rbxutil/modules", "src/Vendor", "ServerStorage"},
};

// Copies files of the real projects into `root` until it holds `count`
// files (its project file included), and writes the project file that maps
// the folders it used.
bool make_game(const fs::path& root, std::size_t count) {
  std::size_t files = 1;
  std::string nodes;
  for (const Source& s : kSources) {
    if (files >= count) break;
    const fs::path from = real_projects() / s.from;
    if (!fs::is_directory(from)) return false;
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(from))
      if (e.is_regular_file()) found.push_back(e.path());
    std::ranges::sort(found);
    for (const fs::path& f : found) {
      if (files >= count) break;
      const fs::path to = root / s.to / fs::relative(f, from);
      fs::create_directories(to.parent_path());
      fs::copy_file(f, to, fs::copy_options::overwrite_existing);
      fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
      ++files;
    }
    nodes += fmt::format(R"(, "{}": {{"$className": "{}", "{}": {{"$path": "{}"}}}})",
                         fs::path(s.to).filename().string() + "Root", s.service,
                         fs::path(s.to).filename().string(), s.to);
  }
  util::write_file_atomic(root / "default.project.json",
                          fmt::format(R"({{"name": "Real Game", "tree": {{"$className": "DataModel"{}}}}})", nodes))
      .value();
  // A user's files have aged since they were written: the engine trusts
  // such a file by its stamp.
  const auto aged = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) fs::last_write_time(e.path(), aged);
  std::size_t made = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) made += e.is_regular_file();
  return made == count;
}

constexpr const char* kPrompt = "Fix the coin purchase bug: the server should validate the remote and save the data";

struct Game {
  ::bench::TempFolder dir{"first-proposal"};
  std::shared_ptr<Service> service;
  std::string project_id;

  explicit Game(std::size_t files) {
    if (!make_game(dir.path / "game", files)) return;
    open();
    project_id = service->projects().create({"Real Game", (dir.path / "game").string()}).value().id;
  }
  // The data folder as the desktop opens it at its start.
  void open() {
    service.reset();
    service = Service::open(dir.path / "data", std::make_shared<platform::MemorySecretStore>()).value();
    service->runner().use_provider(std::make_shared<provider::DemoProvider>(std::chrono::milliseconds(0)));
  }
  // One proposal, from the request to its change set; its seconds, or a
  // negative number when it made none.
  double propose() {
    agent::AgentTaskRequest request;
    request.project_id = project_id;
    request.prompt = kPrompt;
    request.model_override = intelligence::ModelRef{"demo", "demo-echo"};
    const auto t0 = Clock::now();
    auto task = service->runner().start_agent_task(request, util::new_uuid(), [](const agent::AgentEvent&) {}, {});
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return task && task->changeset_id ? s : -1;
  }
};

// The seconds `run` answers, in a child process, so that nothing an earlier
// run left in memory helps it; negative when it failed.
template <class Run>
double in_child(Run run) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const double s = run();
    (void)!::write(fds[1], &s, sizeof s);
    ::_exit(0);
  }
  ::close(fds[1]);
  double s = -1;
  if (pid < 0 || ::read(fds[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) s = -1;
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return s;
}

// The first proposal's seconds on a fresh data folder (the game made before
// the clock starts); negative when it failed.
double first_in_child(std::size_t files) {
  return in_child([files] {
    Game g(files);
    if (!g.service) return -1.0;
    g.open();  // the project exists; the desktop starts afresh on it
    return g.propose();
  });
}

// The game's place in Studio, linked: the desktop's state and page server
// over the game's service, the bridge started and code sync on, and the fake
// plugin paired with the project's marker, beating as the plugin does, its
// place holding every script the pull hands it.
struct LinkedGame {
  Game game;
  std::unique_ptr<quorvane::AppState> state;
  quorvane::Runtime runtime{2, 1};
  std::shared_ptr<quorvane::Registry> registry = [] {
    auto r = std::make_shared<quorvane::Registry>();
    quorvane::register_bridge_commands(*r);
    quorvane::register_studio_graph_commands(*r);
    quorvane::register_agent_commands(*r);
    return r;
  }();
  std::unique_ptr<quorvane::Dispatcher> dispatcher;
  std::unique_ptr<quorvane::Server> server;
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};
  boost::beast::flat_buffer frame;
  std::uint64_t next_id = 0;
  std::optional<zelvador::test::FakeStudioPlugin> plugin;
  std::atomic<bool> stop_beats{false};
  std::thread beats;
  std::size_t mirrored = 0;
  std::string error;

  explicit LinkedGame(std::size_t files) : game(files) {
    if (!game.service) {
      error = "the game was not made (are the real projects there?)";
      return;
    }
    game.open();  // the desktop starts afresh on the project
    const fs::path data = game.dir.path / "data";
    state = std::make_unique<quorvane::AppState>(game.service, data / "graph", data);
    dispatcher = std::make_unique<quorvane::Dispatcher>(registry, state.get(), runtime.spawner());
    server = zelvador::bench::start_page_server(*dispatcher);
    zelvador::bench::connect_page(ws, *server);
    ws.text(true);
    link();
  }
  ~LinkedGame() {
    stop_beats = true;
    if (beats.joinable()) beats.join();
    server.reset();
  }

  nlohmann::json invoke(std::string_view cmd, const nlohmann::json& args) {
    const std::uint64_t id = ++next_id;
    ws.write(boost::asio::buffer(fmt::format(R"({{"t":"invoke","id":{},"cmd":"{}","args":{}}})", id, cmd, args.dump())));
    // The run's events come on its channel before the answer.
    const std::string head = fmt::format(R"({{"t":"result","id":{},)", id);
    for (;;) {
      frame.clear();
      ws.read(frame);
      const std::string_view text(static_cast<const char*>(frame.data().data()), frame.size());
      if (text.starts_with(head)) return nlohmann::json::parse(text);
    }
  }

  void link() {
    const auto port = zelvador::test::free_port_range();
    ::setenv("QUORVANE_BRIDGE_PORT", std::to_string(port).c_str(), 1);
    const auto started = invoke("start_roblox_bridge", {{"projectId", game.project_id}});
    if (started["ok"] != true) return void(error = "the bridge did not start: " + started.dump());
    const auto sync = invoke("set_studio_code_sync", {{"projectId", game.project_id}, {"enabled", true}});
    if (sync["ok"] != true) return void(error = "code sync did not turn on: " + sync.dump());
    plugin.emplace(started["value"]["port"].get<std::uint16_t>());
    const nlohmann::json studio{{"pluginVersion", zelvador::bridge::carried_plugin_version()},
                                {"projectMarker", game.project_id}, {"placeName", "Real Game"}};
    if (plugin->handshake(started["value"]["pairingToken"].get<std::string>(), studio).status != 200)
      return void(error = "the fake plugin did not pair");
    const auto first = plugin->heartbeat().json();
    if (!first["syncVersion"].is_string()) return void(error = "the place was offered no code sync");
    const auto pulled = plugin->post("/v1/sync/pull", "{}");
    if (pulled.status != 200) return void(error = "the pull failed: " + pulled.body.substr(0, 300));
    const auto manifest = pulled.json();
    std::size_t created = 0;
    nlohmann::json roots = nlohmann::json::array();
    std::vector<nlohmann::json> scripts;
    for (const auto& e : manifest["entries"]) {
      place(roots, e["path"].get<std::string>(), e["className"].get<std::string>());
      ++created;
      if (e.contains("source") && e["className"] != "Folder") {
        const std::string path = e["path"];
        scripts.push_back({{"name", path.substr(path.rfind('.') + 1)},
                           {"className", e["className"]},
                           {"path", path},
                           {"source", e["source"]}});
      }
    }
    mirrored = scripts.size();
    (void)plugin->post("/v1/sync/result",
                       nlohmann::json{{"version", manifest["version"]}, {"created", created}}.dump());
    if (!state->bridge().request_hierarchy()) return void(error = "no hierarchy request");
    if (plugin->answer_hierarchy(plugin->heartbeat().json(), roots).status != 200)
      return void(error = "the hierarchy was refused");
    // Three modules that require others, as a user selects the scripts a
    // request is about.
    nlohmann::json selected = nlohmann::json::array(), sources = nlohmann::json::array();
    for (const auto& s : scripts) {
      if (selected.size() == 3) break;
      if (s["source"].get<std::string>().find("require(") == std::string::npos) continue;
      selected.push_back({{"name", s["name"]}, {"className", s["className"]}, {"path", s["path"]}, {"childCount", 0}});
      sources.push_back(s);
    }
    if (plugin->selection({{"items", selected}}).status != 200) return void(error = "the selection was refused");
    if (!state->bridge().request_script_source()) return void(error = "no source request");
    if (const auto r = plugin->answer_script_source(plugin->heartbeat().json(), sources); r.status != 200)
      return void(error = "the sources were refused: " + r.body);
    beats = std::thread([this] {
      auto beat_plugin = *plugin;
      while (!stop_beats) {
        for (int i = 0; i < 20 && !stop_beats; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!stop_beats) (void)beat_plugin.heartbeat();
      }
    });
    const auto status = invoke("get_roblox_bridge_status", nlohmann::json::object());
    if (status["value"]["state"] != "connected") error = "the fake plugin is not connected";
  }

  // Puts the instance at `path` in the hierarchy's roots, its missing
  // parents made as the pull's mounts name them.
  static void place(nlohmann::json& roots, const std::string& path, const std::string& cls) {
    nlohmann::json* level = &roots;
    std::size_t from = 0;
    for (;;) {
      const auto dot = path.find('.', from);
      const std::string name = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
      nlohmann::json* found = nullptr;
      for (auto& n : *level)
        if (n["name"] == name) found = &n;
      if (found == nullptr) {
        level->push_back({{"name", name}, {"className", dot == std::string::npos ? cls : "Folder"},
                          {"children", nlohmann::json::array()}});
        found = &level->back();
      }
      if (dot == std::string::npos) {
        (*found)["className"] = cls;
        return;
      }
      level = &(*found)["children"];
      from = dot + 1;
    }
  }

  // One proposal from the page with every share on; its seconds, or a
  // negative number when it made none.
  double propose() {
    const nlohmann::json args{{"projectId", game.project_id},
                              {"prompt", kPrompt},
                              {"pinnedPaths", nlohmann::json::array()},
                              {"shareStudioSelection", true},
                              {"shareStudioHierarchy", true},
                              {"shareStudioSource", true},
                              {"modelOverride", {{"providerId", "demo"}, {"modelId", "demo-echo"}}},
                              {"onEvent", fmt::format("__CHANNEL__:{}", next_id + 1)}};
    const auto t0 = Clock::now();
    const auto answer = invoke("run_agent_task", args);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (answer["ok"] != true || !answer["value"]["changesetId"].is_string()) {
      error = "the proposal made no change set: " + answer.dump().substr(0, 400);
      return -1;
    }
    return s;
  }
};

void BM_FirstProposal(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const double load = zelvador::bench::load_average();
  for (auto _ : state) {
    const double s = first_in_child(files);
    if (s < 0) {
      state.SkipWithError("the first proposal made no change set (are the real projects there?)");
      break;
    }
    state.SetIterationTime(s);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["load"] = load;
}

void BM_LaterProposal(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  Game g(files);
  if (!g.service || g.propose() < 0) {
    state.SkipWithError("the first proposal made no change set (are the real projects there?)");
    return;
  }
  const double load = zelvador::bench::load_average();
  for (auto _ : state) {
    const double s = g.propose();
    if (s < 0) {
      state.SkipWithError("a later proposal made no change set");
      break;
    }
    state.SetIterationTime(s);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["load"] = load;
}

void BM_FirstProposalLinked(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const double load = zelvador::bench::load_average();
  for (auto _ : state) {
    const double s = in_child([files] {
      LinkedGame g(files);
      if (!g.error.empty()) {
        std::fprintf(stderr, "%s\n", g.error.c_str());
        return -1.0;
      }
      const double t = g.propose();
      if (t < 0) std::fprintf(stderr, "%s\n", g.error.c_str());
      return t;
    });
    if (s < 0) {
      state.SkipWithError("the linked first proposal failed (its reason is above)");
      break;
    }
    state.SetIterationTime(s);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["load"] = load;
}

void BM_LaterProposalLinked(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  LinkedGame g(files);
  if (!g.error.empty() || g.propose() < 0) {
    state.SkipWithError(g.error.c_str());
    return;
  }
  const double load = zelvador::bench::load_average();
  for (auto _ : state) {
    const double s = g.propose();
    if (s < 0) {
      state.SkipWithError(g.error.c_str());
      break;
    }
    state.SetIterationTime(s);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["mirrored"] = static_cast<double>(g.mirrored);
  state.counters["load"] = load;
}

// First and later on each game, one beside the other; the first ones fork
// before any benchmark here has started a thread.
BENCHMARK(BM_FirstProposal)->Arg(347)->Arg(25)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstProposalLinked)->Arg(347)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaterProposal)->Arg(347)->Arg(25)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaterProposalLinked)->Arg(347)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
