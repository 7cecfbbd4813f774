#include <array>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "engine/roblox_template.hpp"
#include "util.hpp"
#include "workspace/workspace.hpp"

namespace zelvador::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> kRobloxIgnore{"Packages/", "ServerPackages/", "DevPackages/",
                                                        "sourcemap.json", "*.rbxl", "*.rbxlx", "*.rbxm",
                                                        "*.rbxl.lock"};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

struct FileRule {
  std::string_view suffix;  // matched against the end of the lower-cased file name
  bool exact;
  std::string_view label;
  std::string_view language;  // empty: none
};

// First match wins.
constexpr FileRule kRobloxKinds[] = {
    {".server.luau", false, "Server Script", "luau"},
    {".client.luau", false, "LocalScript", "luau"},
    {"init.luau", true, "ModuleScript (folder)", "luau"},
    {".luau", false, "ModuleScript", "luau"},
    {".lua", false, "Luau (legacy .lua extension)", "luau"},
    {".project.json", false, "Rojo project", "json"},
    {".model.json", false, "Rojo instance file", "json"},
    {".meta.json", false, "Rojo instance file", "json"},
    {"aftman.toml", true, "Tooling config", ""},
    {"selene.toml", true, "Tooling config", ""},
    {"stylua.toml", true, "Tooling config", ""},
    {"wally.toml", true, "Tooling config", ""},
    {"rokit.toml", true, "Tooling config", ""},
    {".luaurc", true, "Tooling config", ""},
    {".rbxmx", false, "Roblox model", ""},
    {".rbxm", false, "Roblox model", ""},
    {".json", false, "JSON", "json"},
    {".md", false, "Markdown", "markdown"},
};

class RobloxEngine final : public EngineAdapter {
 public:
  EngineKind kind() const override { return EngineKind::RobloxStudio; }
  std::string_view display_name() const override { return "Roblox Studio"; }
  std::span<const std::string_view> ignore_patterns() const override { return kRobloxIgnore; }

  Result<std::vector<std::string>> scaffold(const fs::path& root, const ProjectManifest& manifest) const override {
    const std::pair<std::string_view, std::string> files[] = {
        {"default.project.json", rojo_project_file(manifest.name)},
        {"src/server/Main.server.luau", std::string(kServerEntryScript)},
        {"src/client/Main.client.luau", std::string(kClientEntryScript)},
        {"src/shared/Config.luau", config_module(manifest.name, manifest.target)},
        {".zelvadorignore", std::string(kIgnoreFile)},
    };
    std::vector<std::string> written;
    for (const auto& [relative, content] : files) {
      // Never overwrites the user's file, and never writes through a link.
      auto wrote = write_project_file(root, relative, content, true);
      if (!wrote) return fail(wrote.error());
      if (*wrote) written.emplace_back(relative);
    }
    return written;
  }

  FileKind file_kind(std::string_view path) const override {
    const std::string lower = lower_ascii(path);
    const std::size_t slash = lower.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(lower)
                                                             : std::string_view(lower).substr(slash + 1);
    for (const auto& rule : kRobloxKinds) {
      if (rule.exact ? name == rule.suffix : ends_with(name, rule.suffix)) {
        std::optional<std::string> language;
        if (!rule.language.empty()) language = std::string(rule.language);
        return FileKind{std::string(rule.label), std::move(language)};
      }
    }
    return FileKind{"File", std::nullopt};
  }

  unsigned file_weight(std::string_view path) const override {
    const std::string lower = lower_ascii(path);
    if (lower == "default.project.json") return 90;
    if (ends_with(lower, ".project.json") || lower == ".luaurc" || lower == "wally.toml") return 40;
    if (ends_with(lower, ".luau") || ends_with(lower, ".lua")) return 10;
    return 0;
  }
};

}  // namespace

std::string rojo_project_file(std::string_view name) {
  const nlohmann::json project = {
      {"name", std::string(name)},
      {"tree",
       {{"$className", "DataModel"},
        {"ReplicatedStorage", {{"Shared", {{"$path", "src/shared"}}}}},
        {"ServerScriptService", {{"Server", {{"$path", "src/server"}}}}},
        {"StarterPlayer", {{"StarterPlayerScripts", {{"Client", {{"$path", "src/client"}}}}}}}}},
  };
  return project.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string config_module(std::string_view name, TargetPlatform target) {
  std::string escaped(name);
  replace_all(escaped, "\\", "\\\\");
  replace_all(escaped, "\"", "\\\"");
  replace_all(escaped, "\r", " ");
  replace_all(escaped, "\n", " ");
  std::string text(kConfigModuleTemplate);
  replace_all(text, "__GAME_NAME__", escaped);
  replace_all(text, "__TARGET__", target == TargetPlatform::Pc ? "PC" : "Mobile");
  return text;
}

std::shared_ptr<const EngineAdapter> make_roblox_engine() { return std::make_shared<RobloxEngine>(); }

}  // namespace zelvador::engine
