// Compiling one request for a generated project of 2,000 files with a full
// context budget (100 files, 2,000 KB), the whole file tree listed.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "intelligence/intelligence.hpp"
#include "permissions/permissions.hpp"

namespace {

using namespace zelvador;
using namespace zelvador::intelligence;

// Times compiler::compile_prompt together with the task profile, model window and rule selection
// that feed it. generate() builds a synthetic project once, ahead of the timing loop; each
// iteration then joins it with fixed permissions, one earlier turn and this stub engine in a fresh
// CompileInput. The stub answers from constants and path suffixes, so the engine's side adds
// little to the measured time. Nothing in the loop changes the project, so every iteration starts
// from the same input.
class Engine : public compiler::EngineAdapter {
 public:
  std::string display_name() const override { return "Roblox Studio"; }
  std::optional<compiler::LayoutMapping> project_tree() const override {
    return compiler::LayoutMapping{{"src/server", "ServerScriptService"}, {"src/client", "StarterPlayerScripts"}};
  }
  std::string target_guide(bool, const TaskProfile&, const std::optional<compiler::LayoutMapping>&) const override {
    return "Write typed Luau. Keep authoritative state on the server.";
  }
  // A plain .luau path, as the shared modules have, matches neither suffix and gives nullopt;
  // src/server/module_0003.server.luau gives Script.
  std::optional<std::string> describe_path(std::string_view path,
                                           const std::optional<compiler::LayoutMapping>&) const override {
    if (path.ends_with(".server.luau")) return std::string("Script");
    if (path.ends_with(".client.luau")) return std::string("LocalScript");
    return std::nullopt;
  }
};

struct Project {
  std::vector<std::string> paths;
  std::vector<std::string> contents;
  std::vector<compiler::ContextFile> files;
  std::vector<std::string> rules = {"always: use typed Luau", "Validate every remote on the server"};
};

Project generate() {
  constexpr std::size_t total_files = 2000;
  constexpr std::size_t context_files = 100;
  constexpr std::size_t budget_bytes = 2000 * 1024;
  Project p;
  static constexpr const char* kinds[] = {".server.luau", ".client.luau", ".luau"};
  for (std::size_t i = 0; i < total_files; ++i) {
    // The same remainder picks folder and suffix, so the two agree: 4 % 3 is 1, which makes
    // src/client/module_0004.client.luau.
    p.paths.push_back(fmt::format("src/{}/module_{:04}{}", i % 3 == 0 ? "server" : i % 3 == 1 ? "client" : "shared",
                                  i, kinds[i % 3]));
  }
  // 2,048,000 bytes over 100 files is exactly 20,480 each, with no remainder lost.
  const std::size_t per_file = budget_bytes / context_files;
  for (std::size_t i = 0; i < context_files; ++i) {
    std::string body = fmt::format("-- module {}\nlocal M = {{}}\n", i);
    // The current size serves as the function's number; it grows with each pass, so no name
    // repeats within a module.
    while (body.size() < per_file) {
      body += fmt::format("function M.step{}(player: Player, amount: number): boolean\n  if amount < 0 then return "
                          "false end\n  return true\nend\n",
                          body.size());
    }
    // The loop runs past the target, so the text is cut to 20,479 bytes, perhaps in mid-function,
    // and the newline brings it to 20,480.
    body.resize(per_file - 1);
    body += '\n';
    // Files 24, 49, 74 and 99 repeat the one before them. The conditional yields a new string, so
    // push_back is not handed a reference into the vector it may reallocate.
    p.contents.push_back(i % 25 == 24 ? p.contents[i - 1] : std::move(body));  // a few duplicates
  }
  // Steps of 7 reach index 693 of 2,000 and still rotate through the three kinds, as 7 % 3 is 1.
  for (std::size_t i = 0; i < context_files; ++i) p.files.push_back({p.paths[i * 7], p.contents[i]});
  return p;
}

void BM_CompileRequestFullBudget(benchmark::State& state) {
  const Project project = generate();
  const Engine engine;
  const auto perms = permissions::AgentPermissions::defaults();
  const std::vector<intelligence::conversation::ConversationTurn> turns = {
      {.prompt = "Add a coin shop", .plan = "1. Add the shop UI", .files = {"src/client/Shop.client.luau"},
       .outcome = "changes applied to the project", .questions = {}}};
  const std::string prompt = "Fix the coin purchase bug: the server should validate the remote and save the data";
  const auto catalogue = models::known_models();
  for (auto _ : state) {
    // The size is written out by hand and equals what generate() makes, 100 times 20,480; change
    // both together.
    const auto profile = profile_task({.prompt = prompt, .context_files = project.files.size(),
                                       .context_chars = 2000 * 1024});
    const auto window = models::capabilities_for(catalogue, "anthropic", "claude-opus-5").context_window_tokens;
    const auto rules = profile_search_terms(project.rules, prompt, profile, false);
    const compiler::CompileInput input{
        .model_context_window = window,
        .agent = {"Builder", "Keep changes small.", perms},
        .project = {"Coin Game", false},
        .engine = engine,
        .profile = profile,
        .context = {project.files, compiler::FileTree{project.paths, project.paths.size(), false}},
        .studio_parts = {},
        .studio_scripts = {},
        .relationships = "",
        .prompt = prompt,
        .translation = std::nullopt,
        .conversation = turns,
        .memories = {},
        .rules = rules,
        .intent_items = {},
    };
    auto out = compiler::compile_prompt(input);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CompileRequestFullBudget)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
