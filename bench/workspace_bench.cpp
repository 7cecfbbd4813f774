// The project file walk, the list_project_files command as the page calls it
// (over the WebSocket of the page's server, until the answer's frame is
// read) and the search against ripgrep on the same generated tree of 20,000
// listed files (plus an ignored node_modules that neither side should read),
// in alternating rounds of one run. The tree is a git repository, so that rg
// honours its ignore file, and both sides' listing sizes are printed. Run
// the release build; the rg rows are skipped when ripgrep is not installed.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "assets.hpp"
#include "codec/codec.hpp"
#include "core_link.hpp"
#include "dispatcher.hpp"
#include "engine/engine.hpp"
#include "platform/platform.hpp"
#include "projects/projects.hpp"
#include "rg.hpp"
#include "runtime.hpp"
#include "server.hpp"
#include "service.hpp"
#include "page_server.hpp"
#include "side_by_side.hpp"
#include "state.hpp"
#include "util.hpp"
#include "workspace/workspace.hpp"

namespace {

using zelvador::bench::rg_path;
using zelvador::bench::run_rg;
using zelvador::bench::side_by_side;
namespace fs = std::filesystem;
using zelvador::Workspace;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;  // 200 x 100 = 20,000 listed files
constexpr const char* kQuery = "RareNeedle";

// A tree shaped like a big Roblox project: nested folders of Luau scripts of
// a few KiB, one in 400 holding the rare query word.
struct Tree {
  fs::path root;
  Tree() {
    root = fs::temp_directory_path() / ("zv-bench-" + zelvador::util::hex(zelvador::util::random_bytes(6)));
    std::string body;
    for (int i = 0; i < 60; ++i) body += fmt::format("local value{} = game:GetService(\"Players\") -- line {}\n", i, i);
    int n = 0;
    for (int d = 0; d < kFolders; ++d) {
      const fs::path dir = root / "src" / fmt::format("area{}", d % 10) / fmt::format("module{}", d);
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerFolder; ++f, ++n) {
        std::ofstream out(dir / fmt::format("Script{}.server.luau", f), std::ios::binary);
        out << body;
        if (n % 400 == 0) out << "local RareNeedle = true\n";
      }
    }
    fs::create_directories(root / "node_modules" / "pkg");
    for (int f = 0; f < 2000; ++f) std::ofstream(root / "node_modules" / "pkg" / fmt::format("f{}.js", f)) << "x";
    // Our side leaves node_modules out by its built-in rules; rg by the
    // repository's own exclude file, which, unlike a .gitignore, is no file
    // of the listing itself.
    const std::string init = fmt::format("git init -q '{}'", root.string());
    if (std::system(init.c_str()) != 0) std::fprintf(stderr, "git init failed\n");
    std::ofstream(root / ".git" / "info" / "exclude") << "node_modules/\n*.log\n";
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

std::span<const std::string_view> ignore_patterns() {
  static const auto engine = zelvador::engine::make_roblox_engine();
  return engine->ignore_patterns();
}

std::size_t our_listing() {
  auto ws = Workspace::create(tree().root, *zelvador::HeldRoot::identity_at(tree().root), ignore_patterns());
  return ws->list_files()->size();
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The page's server with the core commands over a data folder of its own
// that registers the tree as a project, and a page connected to it.
struct Page {
  fs::path data = fs::temp_directory_path() / ("zv-bench-data-" + zelvador::util::hex(zelvador::util::random_bytes(6)));
  std::shared_ptr<zelvador::Service> service =
      zelvador::Service::open(data, std::make_shared<zelvador::platform::MemorySecretStore>()).value();
  // Registered as it stands, with its manifest alone written into the tree.
  std::string project_id = [this] {
    const std::string id = zelvador::util::new_uuid(), t = "2025-06-01T08:00:00.000Z";
    zelvador::Project p{id, "Bench", tree().root.string(), zelvador::EngineKind::RobloxStudio,
                        zelvador::TargetPlatform::Pc, t, t, true};
    (void)zelvador::projects::write_manifest(tree().root, {1, id, p.name, p.engine, p.target, t});
    p.folder = zelvador::HeldRoot::identity_at(tree().root);
    (void)zelvador::projects::upsert_project(service->store(), p);
    return id;
  }();
  quorvane::AppState state{service, data / "graph", data};
  quorvane::Runtime runtime{2, 1};
  std::shared_ptr<quorvane::Registry> registry = [] {
    auto r = std::make_shared<quorvane::Registry>();
    quorvane::register_core_commands(*r);
    return r;
  }();
  quorvane::Dispatcher dispatcher{registry, &state, runtime.spawner()};
  std::unique_ptr<quorvane::Server> server = zelvador::bench::start_page_server(dispatcher);
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  std::uint64_t next_id = 0;
  beast::flat_buffer answer;

  Page() {
    zelvador::bench::connect_page(ws, *server);
    ws.text(true);
  }
  ~Page() {
    server.reset();
    std::error_code ec;
    fs::remove_all(data, ec);
  }

  // The listing as the page asks for it; the answer's frame as it came.
  std::string_view list_files() {
    ws.write(asio::buffer(fmt::format(R"({{"t":"invoke","id":{},"cmd":"list_project_files","args":{{"projectId":"{}"}}}})",
                                      ++next_id, project_id)));
    answer.clear();
    ws.read(answer);
    return {static_cast<const char*>(answer.data().data()), answer.size()};
  }
};

Page& page() {
  static Page p;
  return p;
}

// The files the page's answer lists: the "path" keys of its entries.
std::size_t files_in_answer(std::string_view frame) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = frame.find(R"("path":)", at)) != std::string_view::npos; at += 7) ++n;
  return n;
}

std::size_t our_search() {
  auto ws = Workspace::create(tree().root, *zelvador::HeldRoot::identity_at(tree().root), ignore_patterns());
  return ws->search(kQuery, 200)->size();
}

std::size_t rg_listing() {
  std::size_t lines = 0;
  run_rg({"--no-config", "--files", tree().root.string()}, &lines);
  return lines;
}

std::size_t rg_search() {
  std::size_t lines = 0;
  run_rg({"--no-config", "-i", "-F", "-n", "--no-heading", kQuery, tree().root.string()}, &lines);
  return lines;
}

// Both sides' listing sizes, which must be equal for the ratios to mean anything.
void count_listings(benchmark::State& state) {
  const auto ours = our_listing();
  const auto theirs = rg_listing();
  state.counters["files_ours"] = static_cast<double>(ours);
  state.counters["files_rg"] = static_cast<double>(theirs);
  state.counters["files_differ"] = static_cast<double>(ours > theirs ? ours - theirs : theirs - ours);
}

// Target: within 1.2x of rg --files.
void BM_walk_vs_rg_files(benchmark::State& state) {
  if (rg_path() == nullptr) return state.SkipWithError("ripgrep is not installed");
  side_by_side(state, 11, 5, [] { benchmark::DoNotOptimize(our_listing()); }, [] { benchmark::DoNotOptimize(rg_listing()); });
  count_listings(state);
}

// The command to the page; target: within 1.5x of rg --files.
void BM_list_command_vs_rg_files(benchmark::State& state) {
  if (rg_path() == nullptr) return state.SkipWithError("ripgrep is not installed");
  auto& p = page();
  std::size_t bytes = 0;
  side_by_side(state, 11, 5, [&] { bytes = p.list_files().size(); }, [] { benchmark::DoNotOptimize(rg_listing()); });
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["files_answered"] = static_cast<double>(files_in_answer(p.list_files()));
  count_listings(state);
}

// Target: within 1.5x of rg -i -F.
void BM_search_vs_rg(benchmark::State& state) {
  if (rg_path() == nullptr) return state.SkipWithError("ripgrep is not installed");
  std::size_t ours = 0, theirs = 0;
  side_by_side(state, 11, 3, [&] { ours = our_search(); }, [&] { theirs = rg_search(); });
  state.counters["hits_ours"] = static_cast<double>(ours);
  state.counters["hits_rg"] = static_cast<double>(theirs);
  count_listings(state);
}

// rg on one thread, for scale against its own walker without its pool.
void BM_rg_one_thread(benchmark::State& state) {
  if (rg_path() == nullptr) return state.SkipWithError("ripgrep is not installed");
  const auto& t = tree();
  side_by_side(
      state, 5, 3, [&] { benchmark::DoNotOptimize(run_rg({"--no-config", "-j1", "--files", t.root.string()})); },
      [&] {
        benchmark::DoNotOptimize(
            run_rg({"--no-config", "-j1", "-i", "-F", "-n", "--no-heading", kQuery, t.root.string()}));
      });
}

BENCHMARK(BM_walk_vs_rg_files)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_command_vs_rg_files)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_vs_rg)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rg_one_thread)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
