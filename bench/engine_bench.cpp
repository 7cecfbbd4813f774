// The Roblox engine on a generated project of 2,000 files whose
// default.project.json maps 64 folders: reading the layout (from text and
// from the project folder), naming every file's class and Studio path, and
// the cost the engine's sections add to compiling one request, side by side
// with the same compilation given an engine that adds nothing: for the
// largest request the compiler could be handed, and for a typical one.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <thread>

#include "engine/engine.hpp"
#include "intelligence/intelligence.hpp"
#include "permissions/permissions.hpp"
#include "roblox_project.hpp"

namespace {

using namespace zelvador;
using namespace zelvador::intelligence;
namespace fs = std::filesystem;

using bench::kMappings;
constexpr std::size_t kFiles = 2000;

std::string project_file() { return bench::roblox_project_file(); }
std::vector<std::string> file_paths() { return bench::roblox_file_paths(kFiles); }

struct ProjectFolder {
  fs::path root;
  explicit ProjectFolder(std::string_view tag = "")
      : root(fs::temp_directory_path() / fmt::format("zv-engine-bench-{}{}", ::getpid(), tag)) {
    fs::create_directories(root);
    std::ofstream(root / "default.project.json") << project_file();
  }
  ~ProjectFolder() { fs::remove_all(root); }
};

// A project whose file was written a while before the request, as a user's
// is: the engine then knows it unchanged without reading it again.
const ProjectFolder& settled_folder() {
  static const ProjectFolder folder("-settled");
  [[maybe_unused]] static const bool waited = [] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return true;
  }();
  return folder;
}

void BM_LayoutTreeFromText(benchmark::State& state) {
  const std::string text = project_file();
  for (auto _ : state) {
    auto tree = engine::layout_tree(text);
    if (!tree || tree->mappings.size() != kMappings) state.SkipWithError("layout");
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_LayoutTreeFromText)->Unit(benchmark::kMicrosecond);

void BM_ProjectTreeFromFolder(benchmark::State& state) {
  const ProjectFolder& folder = settled_folder();
  const auto roblox = engine::make_roblox_engine();
  const auto held = HeldRoot::open(folder.root).value();
  for (auto _ : state) {
    auto tree = roblox->project_tree(held);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_ProjectTreeFromFolder)->Unit(benchmark::kMicrosecond);

// The same read by an engine that has not read the project file before.
void BM_ProjectTreeFirstRead(benchmark::State& state) {
  const ProjectFolder folder;
  const auto held = HeldRoot::open(folder.root).value();
  for (auto _ : state) {
    const auto fresh = engine::make_roblox_engine();
    auto tree = fresh->project_tree(held);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_ProjectTreeFirstRead)->Unit(benchmark::kMicrosecond);

// The layout read once, then every one of the 2,000 files named.
void BM_ProjectTreeAndEveryFileNote(benchmark::State& state) {
  const ProjectFolder& folder = settled_folder();
  const auto roblox = engine::make_roblox_engine();
  const auto paths = file_paths();
  const auto held = HeldRoot::open(folder.root).value();
  for (auto _ : state) {
    const auto tree = roblox->project_tree(held);
    std::size_t notes = 0;
    for (const auto& p : paths) notes += roblox->script_class_note(p, tree).has_value();
    benchmark::DoNotOptimize(notes);
  }
}
BENCHMARK(BM_ProjectTreeAndEveryFileNote)->Unit(benchmark::kMillisecond);

// Adds nothing: no layout, no guide, each path's kind label.
class BareEngine final : public compiler::EngineAdapter {
 public:
  explicit BareEngine(const HeldRoot&) {}
  std::string display_name() const override { return "Roblox Studio"; }
  std::optional<compiler::LayoutMapping> project_tree() const override { return std::nullopt; }
  std::string target_guide(bool, const TaskProfile&, const std::optional<compiler::LayoutMapping>&) const override {
    return {};
  }
  std::optional<std::string> describe_path(std::string_view, const std::optional<compiler::LayoutMapping>&) const override {
    return std::nullopt;
  }
};

const std::optional<engine::LayoutTree> kNoLayout;

// The Roblox engine as the agent run hands it to the compiler: the service's
// one engine, wrapped for each request.
class RobloxForCompiler final : public compiler::EngineAdapter {
 public:
  std::string display_name() const override { return std::string(engine_->display_name()); }
  explicit RobloxForCompiler(const HeldRoot& folder) : folder_(folder) {}
  std::optional<compiler::LayoutMapping> project_tree() const override {
    layout_ = engine_->project_tree(folder_);
    if (!layout_) return std::nullopt;
    compiler::LayoutMapping pairs;
    for (const auto& m : layout_->mappings) pairs.emplace_back(m.disk, m.studio);
    return pairs;
  }
  std::string target_guide(bool, const TaskProfile& profile,
                           const std::optional<compiler::LayoutMapping>& layout) const override {
    return engine_->agent_guide(TargetPlatform::Pc, profile, layout ? layout_ : kNoLayout);
  }
  std::optional<std::string> describe_path(std::string_view path,
                                           const std::optional<compiler::LayoutMapping>& layout) const override {
    return engine_->script_class_note(path, layout ? layout_ : kNoLayout);
  }

 private:
  static const std::shared_ptr<const engine::EngineAdapter>& service_engine() {
    static const auto shared = engine::make_roblox_engine();
    return shared;
  }
  const HeldRoot& folder_;
  std::shared_ptr<const engine::EngineAdapter> engine_ = service_engine();
  mutable std::optional<engine::LayoutTree> layout_;
};

// One request's inputs. The large shape lists all 2,000 paths and 40 files of
// 8 KB; a real request lists at most 400 paths (the context selection's cap)
// and at most 12 files within 120 KB (the default settings), and carries the
// project's memories, the last turns and the project rules, as `typical` does
// for a project of 300 files.
struct RequestShape {
  std::size_t tree_files;
  std::size_t context_files;
  std::size_t file_bytes;
  bool with_history;
};
constexpr RequestShape kLarge{kFiles, 40, 8000, false};
constexpr RequestShape kTypical{300, 12, 10000, true};

struct RequestInputs {
  std::vector<std::string> paths;
  std::vector<std::string> contents;
  std::vector<compiler::ContextFile> files;
  std::vector<std::string> memory_texts;
  std::vector<compiler::PromptMemory> memories;
  std::vector<conversation::ConversationTurn> turns;
  std::vector<std::string> rules;
};

RequestInputs request_inputs(const RequestShape& shape) {
  RequestInputs in;
  in.paths = file_paths();
  in.paths.resize(shape.tree_files);
  for (std::size_t i = 0; i < shape.context_files; ++i) {
    std::string body = fmt::format("-- module {}\nlocal M = {{}}\n", i);
    while (body.size() < shape.file_bytes)
      body += fmt::format("function M.step{}(amount: number): boolean\n  return true\nend\n", i);
    in.contents.push_back(std::move(body));
  }
  const std::size_t stride = shape.tree_files / shape.context_files;
  for (std::size_t i = 0; i < in.contents.size(); ++i) in.files.push_back({in.paths[i * stride], in.contents[i]});
  if (!shape.with_history) return in;
  for (int i = 0; i < 8; ++i)
    in.memory_texts.push_back(fmt::format("Coins are saved in the PlayerData store under key {}; the shop UI reads "
                                          "them through the CoinService module and never writes them itself.",
                                          i));
  for (const auto& text : in.memory_texts) in.memories.push_back({"project", "architecture", "Coin storage", text, text});
  for (int i = 0; i < 3; ++i)
    in.turns.push_back({.prompt = fmt::format("Add shop item {} with its price check on the server", i),
                        .plan = "1. Add the item to ShopItems\n2. Validate the purchase remote\n3. Update the UI",
                        .files = {in.paths[i * 7], in.paths[i * 7 + 1]},
                        .outcome = "changes applied to the project",
                        .questions = {}});
  in.rules = {"always: use typed Luau", "Validate every remote on the server"};
  return in;
}

template <class Engine>
void compile_request(benchmark::State& state, const RequestShape& shape) {
  const ProjectFolder& folder = settled_folder();
  const RequestInputs in = request_inputs(shape);
  const auto perms = permissions::AgentPermissions::defaults();
  const std::string prompt = "Fix the coin purchase bug: the server should validate the remote and save the data";
  std::size_t chars = 0;
  for (const auto& f : in.files) chars += f.content.size();
  const auto profile = profile_task({.prompt = prompt, .context_files = in.files.size(), .context_chars = chars});
  const auto held = HeldRoot::open(folder.root).value();
  for (auto _ : state) {
    const Engine engine(held);
    const compiler::CompileInput input{
        .model_context_window = 200000,
        .agent = {"Builder", "Keep changes small.", perms},
        .project = {"Big Game", false},
        .engine = engine,
        .profile = profile,
        .context = {in.files, compiler::FileTree{in.paths, in.paths.size(), false}},
        .studio_parts = {},
        .studio_scripts = {},
        .relationships = "",
        .prompt = prompt,
        .translation = std::nullopt,
        .conversation = in.turns,
        .memories = in.memories,
        .rules = in.rules,
        .intent_items = {},
    };
    auto out = compiler::compile_prompt(input);
    benchmark::DoNotOptimize(out);
  }
}
void BM_CompileRequestBareEngine(benchmark::State& state) { compile_request<BareEngine>(state, kLarge); }
void BM_CompileRequestRobloxEngine(benchmark::State& state) { compile_request<RobloxForCompiler>(state, kLarge); }
BENCHMARK(BM_CompileRequestBareEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileRequestRobloxEngine)->Unit(benchmark::kMillisecond);
void BM_CompileTypicalRequestBareEngine(benchmark::State& state) { compile_request<BareEngine>(state, kTypical); }
void BM_CompileTypicalRequestRobloxEngine(benchmark::State& state) {
  compile_request<RobloxForCompiler>(state, kTypical);
}
BENCHMARK(BM_CompileTypicalRequestBareEngine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileTypicalRequestRobloxEngine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
