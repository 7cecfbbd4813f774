// A verified Studio script write as the bridge handles it: queue the write,
// the plugin's begin (target and hash checks, the new sources handed over)
// and its result (every script re-hashed, the cached sources updated), then
// the job's take of the outcome. Five scripts of 80,000 characters each, the
// most one write may carry (400,000 in all). The requests go straight to
// Bridge::accept, so the figure is bridge time without sockets. Beside it,
// the floor of the same work: parsing both bodies and hashing the sources
// the bridge must hash (the current ones at the begin, the written ones after).
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "util.hpp"

namespace {

namespace bridge = zelvador::bridge;
using zelvador::util::sha256_hex;
using Json = nlohmann::json;

constexpr std::size_t kScripts = 5;
constexpr std::size_t kChars = 80000;

struct Write {
  std::vector<bridge::ScriptWriteTarget> targets;
  Json current = Json::array();  // what Studio holds before the write
  Json written = Json::array();  // what it reports after
};

Write make_write() {
  Write w;
  for (std::size_t i = 0; i < kScripts; ++i) {
    const std::string path = "ReplicatedStorage.Module" + std::to_string(i);
    std::string old_source(kChars, 'a' + static_cast<char>(i));
    std::string new_source(kChars, 'A' + static_cast<char>(i));
    w.targets.push_back({path, "ModuleScript", sha256_hex(old_source), new_source, sha256_hex(new_source)});
    w.current.push_back({{"path", path}, {"className", "ModuleScript"}, {"source", old_source}});
    w.written.push_back({{"path", path}, {"className", "ModuleScript"}, {"source", new_source}});
  }
  return w;
}

// A running bridge with a session paired in-process and every target selected.
class PairedBridge {
 public:
  explicit PairedBridge(const Write& w)
      : dir_(std::filesystem::temp_directory_path() / ("studio_write_bench_" + zelvador::util::new_uuid())),
        bridge_(dir_ / "graph") {
    const bridge::BridgeStatus s = bridge_.start("p1", "Bench", 0, false);
    port_ = s.port.value_or(0);
    const auto hello = post("/v1/handshake", Json{{"protocolVersion", 1},
                                                   {"token", s.pairing_token.value_or("")},
                                                   {"studio", {{"pluginVersion", "0.22.0"}}}}
                                                 .dump());
    session_ = hello.body.value("sessionId", "");
    Json items = Json::array();
    for (const auto& t : w.targets) items.push_back({{"name", "M"}, {"className", t.class_name}, {"path", t.path}});
    post("/v1/selection", Json{{"items", items}}.dump());
    (void)bridge_.set_writes_enabled(true);
  }
  ~PairedBridge() {
    bridge_.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool paired() const { return !session_.empty(); }
  bridge::BridgeResponse post(const std::string& path, std::string body) {
    bridge::BridgeRequest r;
    r.peer = bridge::PeerAddress::v4(127, 0, 0, 1);
    r.method = "POST";
    r.path = path;
    r.headers = {{"host", "127.0.0.1:" + std::to_string(port_)}, {"user-agent", "RobloxStudio/WinInet"}};
    if (!session_.empty()) r.headers.emplace_back("x-quorvane-session", session_);
    r.body = std::move(body);
    return bridge_.accept(r);
  }
  bridge::Bridge& get() { return bridge_; }

 private:
  std::filesystem::path dir_;
  bridge::Bridge bridge_;
  std::uint16_t port_ = 0;
  std::string session_;
};

void BM_VerifiedWriteOfFiveLargeScripts(benchmark::State& st) {
  const Write w = make_write();
  PairedBridge b(w);
  if (!b.paired()) {
    st.SkipWithError("the bridge did not pair");
    return;
  }
  for (auto _ : st) {
    auto id = b.get().queue_script_write(w.targets);
    if (!id) {
      st.SkipWithError(id.error().message.c_str());
      return;
    }
    // The plugin's bodies are built outside the bridge's time.
    st.PauseTiming();
    std::string begin = Json{{"requestId", *id}, {"scripts", w.current}}.dump();
    std::string result = Json{{"requestId", *id}, {"ok", true}, {"scripts", w.written}}.dump();
    st.ResumeTiming();
    const auto began = b.post("/v1/script_apply/begin", std::move(begin));
    const auto ended = b.post("/v1/script_apply/result", std::move(result));
    const auto outcome = b.get().take_script_apply_result(*id);
    if (began.status != 200 || ended.status != 200 || !outcome || !outcome->ok) {
      st.SkipWithError("the write was not verified");
      return;
    }
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_VerifiedWriteOfFiveLargeScripts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The floor: read both bodies and hash the ten sources once each.
void BM_ParseAndHashTheSameBodies(benchmark::State& st) {
  const Write w = make_write();
  const std::string begin = Json{{"requestId", "x"}, {"scripts", w.current}}.dump();
  const std::string result = Json{{"requestId", "x"}, {"ok", true}, {"scripts", w.written}}.dump();
  for (auto _ : st) {
    for (const std::string* body : {&begin, &result}) {
      const Json v = Json::parse(*body);
      for (const auto& s : v["scripts"]) benchmark::DoNotOptimize(sha256_hex(s["source"].get_ref<const std::string&>()));
    }
  }
}
BENCHMARK(BM_ParseAndHashTheSameBodies)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
