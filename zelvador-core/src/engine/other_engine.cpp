/*
 * Answers the engine questions for Unity and Unreal projects through one adapter, whose kind is
 * fixed at construction and picks the display name and the ignore list. File labels and weights
 * come from the path's ending alone and are the same for both engines. The guides all lead to one
 * short text filled in with engine and platform. Scaffolding, layout, script notes and path advice
 * give empty answers, so a caller needs no special case for these engines.
 */
#include <array>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/guide_texts.hpp"
#include "util.hpp"

namespace zelvador::engine {

namespace {

constexpr std::array<std::string_view, 9> kUnityIgnore{"Library/", "Temp/",         "Obj/",      "Build/", "Builds/",
                                                       "Logs/",    "UserSettings/", "*.csproj", "*.sln"};
constexpr std::array<std::string_view, 8> kUnrealIgnore{"Binaries/", "Build/", "DerivedDataCache/", "Intermediate/",
                                                        "Saved/",    "*.sln",  "*.uasset",          "*.umap"};

// Extensions are written in lower case and without the dot, because file_kind compares them with a
// lower-cased extension for equality.
struct ExtensionKind {
  std::string_view extension;
  std::string_view label;
  std::string_view language;  // empty: none
};

constexpr ExtensionKind kKinds[] = {
    {"h", "C++ Header", "cpp"},       {"hpp", "C++ Header", "cpp"},   {"cc", "C++ Source", "cpp"},
    {"cpp", "C++ Source", "cpp"},     {"cs", "C# Script", "csharp"},  {"md", "Markdown", "markdown"},
    {"yml", "YAML", "yaml"},          {"yaml", "YAML", "yaml"},       {"json", "JSON", "json"},
    {"asmdef", "Assembly Definition", "json"}, {"uproject", "Unreal Project", "json"},
    {"meta", "Meta", ""},             {"cs_meta", "Meta", ""},
};

class OtherEngine final : public EngineAdapter {
 public:
  explicit OtherEngine(EngineKind kind) : kind_(kind) {}
  EngineKind kind() const override { return kind_; }
  std::string_view display_name() const override { return kind_ == EngineKind::Unity ? "Unity" : "Unreal Engine"; }
  std::span<const std::string_view> ignore_patterns() const override {
    // Every kind other than Unity is treated as Unreal, here and in display_name.
    if (kind_ == EngineKind::Unity) return kUnityIgnore;
    return kUnrealIgnore;
  }
  Result<std::vector<std::string>> scaffold(const HeldRoot&, const ProjectManifest&) const override {
    // An empty list is a success with nothing written, not an error.
    return std::vector<std::string>{};
  }
  FileKind file_kind(std::string_view path) const override {
    const std::string lower = util::ascii_lower(path);
    const std::size_t dot = lower.rfind('.');
    // A view into `lower`, which must stay in scope while the table is searched.
    // "Assets/Player.CS" gives "cs" and so "C# Script"; a path with no dot is compared whole.
    const std::string_view extension =
        dot == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(dot + 1);
    for (const auto& k : kKinds) {
      if (k.extension != extension) continue;
      std::optional<std::string> language;
      // An empty language in the table becomes no language at all, so callers don't get an empty
      // name.
      if (!k.language.empty()) language = std::string(k.language);
      return FileKind{std::string(k.label), std::move(language)};
    }
    return FileKind{"File", std::nullopt};
  }
  unsigned file_weight(std::string_view path) const override {
    const std::string lower = util::ascii_lower(path);
    // These endings carry their dot, unlike those in kKinds. Source weighs 60, documents and
    // project descriptions 40, everything else 10.
    for (std::string_view ext : {".cs", ".h", ".cpp", ".hpp"})
      if (lower.ends_with(ext)) return 60;
    for (std::string_view ext : {".md", ".uproject", ".asmdef"})
      if (lower.ends_with(ext)) return 40;
    return 10;
  }

  std::string short_guide(TargetPlatform target) const override {
    // fmt::runtime turns off the compile-time check of the template, so its placeholders must fit
    // these two arguments, engine name first and platform second; a mismatch shows only when the
    // guide is built.
    return fmt::format(fmt::runtime(texts::kOtherGuide), display_name(), target == TargetPlatform::Pc ? "PC" : "Mobile");
  }
  std::string guide(TargetPlatform target, const intelligence::TaskProfile&) const override {
    return short_guide(target);
  }
  std::optional<LayoutTree> project_tree(const HeldRoot&) const override { return std::nullopt; }
  std::string agent_guide(TargetPlatform target, const intelligence::TaskProfile&,
                          const std::optional<LayoutTree>&) const override {
    // Task profile and layout are ignored, so every task on a platform gets the same text.
    return short_guide(target);
  }
  std::optional<std::string> script_class_note(std::string_view, const std::optional<LayoutTree>&) const override {
    return std::nullopt;
  }
  std::vector<PathProblem> path_advice(const ProposedFile&) const override { return {}; }

 private:
  EngineKind kind_;
};

}  // namespace

// The object has no state that changes after construction, so one instance can be shared.
std::shared_ptr<const EngineAdapter> make_other_engine(EngineKind kind) { return std::make_shared<OtherEngine>(kind); }

}  // namespace zelvador::engine
