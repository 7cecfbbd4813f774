// `read_asset_file` of a 30 MiB GLB that the project's 3D session lists,
// through the real dispatcher up to the reply's wire text (the session's
// view, the file read, base64 and the JSON string), beside coreutils'
// `base64 -w0` of the same file written to /dev/null.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "app.hpp"
#include "asset3d/asset3d.hpp"
#include "dispatcher.hpp"
#include "platform/platform.hpp"
#include "service.hpp"
#include "side_by_side.hpp"
#include "state.hpp"
#include "support/asset3d_sessions.hpp"
#include "temp_folder.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::size_t kGlbBytes = 30u << 20;

// A GLB header and chunk heading, then random bytes: base64 does the same work on any content.
void write_glb(const fs::path& path) {
  std::string bytes(kGlbBytes, '\0');
  std::mt19937_64 random(61);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const auto word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  std::memcpy(bytes.data(), "glTF\x02\0\0\0", 8);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void BM_ReadAssetFile30MiB(benchmark::State& state) {
  bench::TempFolder dir("asset-file");
  auto service = zelvador::Service::open(dir.path / "data", std::make_shared<zelvador::platform::MemorySecretStore>());
  if (!service) {
    state.SkipWithError("the core did not open");
    return;
  }
  quorvane::AppState app(std::move(*service), dir.path / "data" / "graph", dir.path / "data");
  const auto registry = quorvane::build_registry();
  const auto call = [&](const std::string& name, Json args) {
    quorvane::Dispatcher d(registry, &app, [](std::function<void()> fn) { fn(); });
    quorvane::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.text_answer = true;
    std::promise<quorvane::Answer> p;
    d.dispatch(std::move(c), [&](quorvane::Answer a) { p.set_value(std::move(a)); });
    return p.get_future().get();
  };
  const auto created = call("create_project", {{"input", {{"name", "Dragons"},
                                                          {"rootPath", (dir.path / "Dragons").string()},
                                                          {"engine", "roblox_studio"},
                                                          {"target", "pc"}}}});
  const std::string project = Json::parse(created.text.value_or(created.value.dump()))["id"];

  const fs::path glb = dir.path / "v1" / "Low-poly Dragon.glb";
  fs::create_directories(glb.parent_path());
  write_glb(glb);
  auto session = zelvador::test::stored_dragon_session(project);
  zelvador::asset3d::AssetVersion v;
  v.asset_id = session.asset_id;
  v.version = 1;
  v.export_paths = {glb.string()};
  session.versions = {v};
  session.current_version = 1;
  if (!app.service()->asset_files().save_asset_session(session)) {
    state.SkipWithError("the session was not stored");
    return;
  }

  std::size_t ours_chars = 0;
  const Json args{{"projectId", project}, {"path", glb.string()}};
  auto ours = [&] {
    const auto a = call("read_asset_file", args);
    ours_chars = a.ok && a.text ? a.text->size() : 0;
  };
  // Spawned and waited for directly, so that the reference is coreutils' own time.
  auto reference = [&] {
    std::string program = "base64", wrap = "-w0", file = glb.string();
    char* argv[] = {program.data(), wrap.data(), file.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "base64", &fa, nullptr, argv, environ) == 0) ::waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&fa);
  };
  zelvador::bench::side_by_side(state, 7, 3, ours, reference);
  // The base64 text in quotes.
  if (ours_chars != (kGlbBytes + 2) / 3 * 4 + 2) state.SkipWithError("the reply is not the whole file");
}
BENCHMARK(BM_ReadAssetFile30MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
