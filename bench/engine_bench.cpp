// The Roblox engine on a generated project of 2,000 files whose
// default.project.json maps 64 folders: reading the layout (from text and
// from the project folder), naming every file's class and Studio path, and
// the cost the engine's sections add to compiling one request, side by side
// with the same compilation given an engine that adds nothing.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/engine.hpp"
#include "intelligence/intelligence.hpp"
#include "permissions/permissions.hpp"

namespace {

using namespace zelvador;
using namespace zelvador::intelligence;
namespace fs = std::filesystem;

constexpr int kMappings = 64;
constexpr std::size_t kFiles = 2000;

std::string project_file() {
  std::string services;
  for (int s = 0; s < 8; ++s) {
    std::string children;
    for (int m = 0; m < kMappings / 8; ++m)
      children += fmt::format("{}\"Part{}\": {{\"$path\": \"src/service{}/part{}\"}}", m ? ", " : "", m, s, m);
    services += fmt::format(", \"Service{}\": {{\"$className\": \"Folder\", {}}}", s, children);
  }
  return fmt::format(R"({{"name": "Big Game", "tree": {{"$className": "DataModel"{}}}}})", services);
}

std::vector<std::string> file_paths() {
  static constexpr const char* kinds[] = {".server.luau", ".client.luau", ".luau", ".lua", ".md"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kFiles; ++i)
    out.push_back(fmt::format("src/service{}/part{}/sub{}/module_{:04}{}", i % 8, (i / 8) % 8, i % 5, i, kinds[i % 5]));
  return out;
}

struct ProjectFolder {
  fs::path root = fs::temp_directory_path() / fmt::format("zv-engine-bench-{}", ::getpid());
  ProjectFolder() {
    fs::create_directories(root);
    std::ofstream(root / "default.project.json") << project_file();
  }
  ~ProjectFolder() { fs::remove_all(root); }
};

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
  const ProjectFolder folder;
  const auto roblox = engine::make_roblox_engine();
  for (auto _ : state) {
    auto tree = roblox->project_tree(folder.root);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_ProjectTreeFromFolder)->Unit(benchmark::kMicrosecond);

// The layout read once, then every one of the 2,000 files named.
void BM_ProjectTreeAndEveryFileNote(benchmark::State& state) {
  const ProjectFolder folder;
  const auto roblox = engine::make_roblox_engine();
  const auto paths = file_paths();
  for (auto _ : state) {
    const auto tree = roblox->project_tree(folder.root);
    std::size_t notes = 0;
    for (const auto& p : paths) notes += roblox->script_class_note(p, tree).has_value();
    benchmark::DoNotOptimize(notes);
  }
}
BENCHMARK(BM_ProjectTreeAndEveryFileNote)->Unit(benchmark::kMillisecond);

// Adds nothing: no layout, no guide, each path's kind label.
class BareEngine final : public compiler::EngineAdapter {
 public:
  std::string display_name() const override { return "Roblox Studio"; }
  std::optional<compiler::LayoutMapping> project_tree(const fs::path&) const override { return std::nullopt; }
  std::string target_guide(bool, const TaskProfile&, const std::optional<compiler::LayoutMapping>&) const override {
    return {};
  }
  std::optional<std::string> describe_path(std::string_view, const std::optional<compiler::LayoutMapping>&) const override {
    return std::nullopt;
  }
};

const std::optional<engine::LayoutTree> kNoLayout;

// The Roblox engine as the agent run hands it to the compiler.
class RobloxForCompiler final : public compiler::EngineAdapter {
 public:
  std::string display_name() const override { return std::string(engine_->display_name()); }
  std::optional<compiler::LayoutMapping> project_tree(const fs::path& root) const override {
    layout_ = engine_->project_tree(root);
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
  std::shared_ptr<const engine::EngineAdapter> engine_ = engine::make_roblox_engine();
  mutable std::optional<engine::LayoutTree> layout_;
};

template <class Engine>
void compile_request(benchmark::State& state) {
  const ProjectFolder folder;
  const auto paths = file_paths();
  std::vector<std::string> contents;
  std::vector<compiler::ContextFile> files;
  for (std::size_t i = 0; i < 40; ++i) {
    std::string body = fmt::format("-- module {}\nlocal M = {{}}\n", i);
    while (body.size() < 8000) body += fmt::format("function M.step{}(amount: number): boolean\n  return true\nend\n", i);
    contents.push_back(std::move(body));
  }
  for (std::size_t i = 0; i < contents.size(); ++i) files.push_back({paths[i * 13], contents[i]});
  const auto perms = permissions::AgentPermissions::defaults();
  const std::string prompt = "Fix the coin purchase bug: the server should validate the remote and save the data";
  const auto profile = profile_task({.prompt = prompt, .context_files = files.size(), .context_chars = 320000});
  for (auto _ : state) {
    const Engine engine;
    const compiler::CompileInput input{
        .model_context_window = 200000,
        .agent = {"Builder", "Keep changes small.", perms},
        .project = {"Big Game", false, folder.root},
        .engine = engine,
        .profile = profile,
        .context = {files, compiler::FileTree{paths, paths.size(), false}},
        .studio_parts = {},
        .studio_scripts = {},
        .relationships = "",
        .prompt = prompt,
        .translation = std::nullopt,
        .conversation = {},
        .memories = {},
        .rules = {},
        .intent_items = {},
    };
    auto out = compiler::compile_prompt(input);
    benchmark::DoNotOptimize(out);
  }
}
void BM_CompileRequestBareEngine(benchmark::State& state) { compile_request<BareEngine>(state); }
void BM_CompileRequestRobloxEngine(benchmark::State& state) { compile_request<RobloxForCompiler>(state); }
BENCHMARK(BM_CompileRequestBareEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileRequestRobloxEngine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
