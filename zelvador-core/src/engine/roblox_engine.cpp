/*
 * Adapts the engine interface to Roblox projects: it writes the starter files, labels and weighs
 * files, builds the guide texts and checks proposed changes. Much of it rests on the folder layout
 * in default.project.json, which project_tree reads and the caller then hands back to agent_guide,
 * script_class_note and path_advice. One adapter object is shared as const, and its only changing
 * state is the cached layout, guarded by a mutex. The two generators at the end, for the Rojo file
 * and the config module, feed the starter files.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <array>
#include <initializer_list>
#include <mutex>

#include <nlohmann/json.hpp>

#include "compiler.hpp"
#include "engine/engine.hpp"
#include "engine/guide_texts.hpp"
#include "engine/roblox_template.hpp"
#include "text.hpp"
#include "util.hpp"
#include "workspace/beneath.hpp"
#include "workspace/workspace.hpp"

namespace zelvador::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> kRobloxIgnore{"Packages/", "ServerPackages/", "DevPackages/",
                                                        "sourcemap.json", "*.rbxl", "*.rbxlx", "*.rbxm",
                                                        "*.rbxl.lock"};

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// The search goes on behind the inserted text, so doubling a backslash does not meet its own
// result again. `from` must not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
}

// With `exact` set, `suffix` must equal the whole file name; otherwise the name only has to end
// with it.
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

// 256 KiB, applied to the size from fstat and again as the limit of the read itself, as the file
// may grow in between.
constexpr std::uintmax_t kMaxProjectFile = 262144;

// Tells a bare global from a member or a longer name: `wait(` counts at the start of a line or
// after a space, but not in `task.wait(`, `obj:wait(` or `await(`.
bool starts_code_word(std::string_view code, std::size_t at) {
  if (at == 0) return true;
  const char c = code[at - 1];
  const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return !(alnum || c == '.' || c == ':' || c == '_');
}

// The first line (from 1) whose code part calls `name(` as a bare global.
std::optional<std::size_t> first_bare_call(std::string_view text, std::string_view name) {
  // The bracket is part of the search, so `waiting(` is no hit for "wait", and neither is `wait (`
  // with a space.
  const std::string needle = std::string(name) + "(";
  std::size_t number = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++number;
    std::string_view code = text.substr(start, end - start);
    // This is a text scan, not a Luau parser: the line counts as code up to its first "--".
    if (auto comment = code.find("--"); comment != std::string_view::npos) code = code.substr(0, comment);
    // Goes on after a rejected hit, so in `task.wait() wait()` the second call is still found.
    for (std::size_t at = code.find(needle); at != std::string_view::npos; at = code.find(needle, at + 1))
      if (starts_code_word(code, at)) return number;
    start = end + 1;
  }
  return std::nullopt;
}

// Empty entries leave no blank line, which lets agent_guide pass an empty view for a section it
// doesn't want.
std::string join_lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (auto line : lines) {
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// The layout section for when no project file was read; agent_guide shares its opening, L2a, but
// goes on with the real mappings.
std::string generic_l2() { return std::string(texts::L2a) + std::string(texts::L2b); }

class RobloxEngine final : public EngineAdapter {
 public:
  EngineKind kind() const override { return EngineKind::RobloxStudio; }
  std::string_view display_name() const override { return "Roblox Studio"; }
  std::span<const std::string_view> ignore_patterns() const override { return kRobloxIgnore; }

  std::vector<projects::TemplateFile> template_files(const HeldRoot* root,
                                                    const ProjectManifest& manifest) const override {
    // A folder that holds a Rojo project keeps its own tree: only the ignore file is added.
    if (root && projects::holds_rojo_project(*root)) return {{".zelvadorignore", std::string(kIgnoreFile)}};
    // The src/server, src/client and src/shared folders here are the ones rojo_project_file maps,
    // so both have to change together. A null root gets this full list too.
    return {
        {"default.project.json", rojo_project_file(manifest.name)},
        {"src/server/Main.server.luau", std::string(kServerEntryScript)},
        {"src/client/Main.client.luau", std::string(kClientEntryScript)},
        {"src/shared/Config.luau", config_module(manifest.name, manifest.target)},
        {".zelvadorignore", std::string(kIgnoreFile)},
    };
  }

  Result<std::vector<std::string>> scaffold(const HeldRoot& root, const ProjectManifest& manifest) const override {
    std::vector<std::string> written;
    for (auto& file : template_files(&root, manifest)) {
      // Never overwrites the user's file, and never writes through a link.
      auto wrote = write_project_file(root, file.path, file.text, true);
      // Stops at the first failure and returns only the error; files written before it stay on
      // disk.
      if (!wrote) return fail(wrote.error());
      // A file that was already there is no failure, it is just not listed, so a second run on the
      // same folder returns an empty list.
      if (*wrote) written.push_back(std::move(file.path));
    }
    return written;
  }

  FileKind file_kind(std::string_view path) const override {
    const std::string lower = util::ascii_lower(path);
    const std::size_t slash = lower.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(lower)
                                                             : std::string_view(lower).substr(slash + 1);
    for (const auto& rule : kRobloxKinds) {
      // The order of the table matters: "Main.server.luau" also ends with ".luau", "init.luau"
      // does too, and "default.project.json" ends with ".json", so each narrower rule has to come
      // first.
      if (rule.exact ? name == rule.suffix : ends_with(name, rule.suffix)) {
        std::optional<std::string> language;
        if (!rule.language.empty()) language = std::string(rule.language);
        return FileKind{std::string(rule.label), std::move(language)};
      }
    }
    return FileKind{"File", std::nullopt};
  }

  unsigned file_weight(std::string_view path) const override {
    const std::string lower = util::ascii_lower(path);
    // Compares the whole path, so only the project file in the root weighs 90;
    // "game/default.project.json" falls to 40 by its ending. The names .luaurc and wally.toml
    // likewise count only in the root.
    if (lower == "default.project.json") return 90;
    if (ends_with(lower, ".project.json") || lower == ".luaurc" || lower == "wally.toml") return 40;
    if (ends_with(lower, ".luau") || ends_with(lower, ".lua")) return 10;
    return 0;
  }

  std::string short_guide(TargetPlatform target) const override {
    const std::string l2 = generic_l2();
    // With no task profile to go by, the L5 and L6 sections are always included, while the money
    // and interface sections are left out.
    return join_lines({texts::L1, l2, texts::L3, texts::L4, texts::L5, texts::L6,
                       target == TargetPlatform::Mobile ? texts::TM : texts::TP});
  }

  std::string guide(TargetPlatform target, const intelligence::TaskProfile& profile) const override {
    return agent_guide(target, profile, std::nullopt);
  }

  std::optional<LayoutTree> project_tree(const HeldRoot& root) const override {
    // Read beneath the project's folder held, never through a link, a pipe or a device.
    auto file = workspace::open_beneath(root.fd(), "default.project.json", O_RDONLY | O_NONBLOCK | O_NOCTTY);
    // fstat on the open descriptor ties the checks to the very file that is read below, even if
    // the name is given to another file meanwhile. O_NONBLOCK keeps the open from waiting on a
    // pipe, which S_ISREG then turns away.
    struct stat st{};
    if (!file || ::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxProjectFile) return std::nullopt;
    // Every compiled request asks for the layout, and the file changes
    // seldom: a file whose identity and times are those of the last read,
    // and which had not changed for a while when it was read, is not read
    // again; otherwise the tree is kept for as long as the text is the same.
    const FileStamp stamp = stamp_of(st);
    // Held through reading and parsing, so callers that arrive together wait and then find the
    // finished layout instead of each parsing it.
    std::lock_guard lock(layout_cache_.mutex);
    // The cache has one slot. Calls that switch between two projects replace it each time, which
    // costs a new read but gives no wrong layout.
    const FolderIdentity folder = root.identity();
    if (layout_cache_.settled && layout_cache_.folder == folder && layout_cache_.stamp == stamp)
      return layout_cache_.tree;
    auto text = workspace::read_small_open(file->get(), kMaxProjectFile);
    // Leaves the cache as it was.
    if (!text || !valid_utf8(*text)) return std::nullopt;
    // A file that was only touched has a new stamp but the same text, so the parse is skipped. A
    // text that gives no layout is remembered as well, with an empty tree.
    if (layout_cache_.folder != folder || layout_cache_.text != *text) {
      layout_cache_.tree = layout_tree(*text);
      layout_cache_.folder = folder;
      layout_cache_.text = std::move(*text);
    }
    // File times are coarse: a write within the same tick keeps them, so
    // the stamp is trusted only once the file is older than a few ticks.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The stamp was taken before the text was read. A write in between leaves newer times on the
    // file, so the next call sees a different stamp and reads again.
    layout_cache_.stamp = stamp;
    // In whole seconds: a file changed at 100 is not settled when read at 102, but is at 103. The
    // change time counts too, since a program can set the modification time back. Times in the
    // future give a negative age and stay unsettled.
    layout_cache_.settled = now.tv_sec - st.st_mtim.tv_sec > 2 && now.tv_sec - st.st_ctim.tv_sec > 2;
    return layout_cache_.tree;
  }

  std::string agent_guide(TargetPlatform target, const intelligence::TaskProfile& profile,
                          const std::optional<LayoutTree>& layout) const override {
    using intelligence::TaskClass;
    // With a layout the guide names the project's real folders, in the "disk -> studio" form of
    // LayoutTree::summary.
    const std::string l2 = layout ? std::string(texts::L2a) + std::string(texts::L2c) + layout->summary() +
                                        std::string(texts::L2d)
                                  : generic_l2();
    // Relies on the order of the TaskClass values: Moderate and whatever is declared after it get
    // the L5 section even if the task touches neither side nor remotes.
    const bool boundary = profile.touches_server || profile.touches_client || profile.touches_remotes ||
                          profile.task_class >= TaskClass::Moderate;
    const bool mobile = target == TargetPlatform::Mobile;
    return join_lines({texts::L1, l2, texts::L3, texts::L4, boundary ? texts::L5 : std::string_view(),
                       profile.touches_data ? texts::L6 : std::string_view(),
                       profile.touches_monetization ? texts::L7 : std::string_view(), mobile ? texts::TM : texts::TP,
                       profile.touches_ui ? (mobile ? texts::UM : texts::UP) : std::string_view()});
  }

  std::optional<std::string> script_class_note(std::string_view path,
                                               const std::optional<LayoutTree>& layout) const override {
    // The class by the first four kind rules (the .luau ones), else the
    // legacy endings of the whole path. Run for every line of the file tree,
    // so it compares in place rather than on a lower-cased copy.
    using layout::ends_with_ascii_nocase;
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string_view cls;
    // Narrower endings first, since ".server.luau" also ends with ".luau" and would otherwise be
    // called a ModuleScript.
    if (ends_with_ascii_nocase(name, ".server.luau")) cls = "Script";
    else if (ends_with_ascii_nocase(name, ".client.luau")) cls = "LocalScript";
    else if (ends_with_ascii_nocase(name, ".luau")) cls = "ModuleScript";
    else if (ends_with_ascii_nocase(path, ".server.lua")) cls = "Script";
    else if (ends_with_ascii_nocase(path, ".client.lua")) cls = "LocalScript";
    else if (ends_with_ascii_nocase(path, ".lua")) cls = "ModuleScript";
    else return std::nullopt;
    // The size is tested first, so a shorter name is not cut and compared.
    const bool folder = name.size() >= 5 && layout::ends_with_ascii_nocase(name.substr(0, 5), "init.");
    std::optional<std::string> studio;
    // Without a layout, or for a script no mapping holds, the note simply has no Studio part.
    if (layout) studio = layout::studio_path(*layout, path);
    std::string note;
    // Room for the longest form: 16 covers ", is its folder" and 10 is the length of ", Studio: ".
    note.reserve(cls.size() + 16 + (studio ? studio->size() + 10 : 0));
    note += cls;
    if (folder) note += ", is its folder";
    if (studio) {
      note += ", Studio: ";
      note += *studio;
    }
    // For "src/shared/ui/init.luau" under the starter layout this gives "ModuleScript, is its
    // folder, Studio: ReplicatedStorage.Shared.ui".
    return note;
  }

  std::vector<PathProblem> path_advice(const ProposedFile& change) const override {
    std::vector<PathProblem> out;
    // A deletion brings no new text or path to judge.
    if (change.deleted) return out;
    const std::string_view text = change.content.value_or(std::string_view());
    const std::string lower = util::ascii_lower(change.path);
    // Captures the result list and the change by reference, so it is for use inside this call
    // only.
    const auto add = [&](AdviceSeverity severity, std::string message) {
      out.push_back({severity, std::string(change.path), std::move(message)});
    };
    // ".luau" does not end with ".lua", which is why the checks below have to name both endings.
    if (ends_with(lower, ".lua")) add(AdviceSeverity::Warning, "Use the .luau extension for Luau source files.");
    // Neither code sync nor Rojo sends a file that no mapping holds.
    if (change.layout && (ends_with(lower, ".luau") || ends_with(lower, ".lua")) &&
        !layout::studio_path(*change.layout, change.path))
      add(AdviceSeverity::Warning,
          "This script is outside the folders default.project.json maps, so it will not reach Roblox Studio.");
    // accept only tests the syntax and does not throw. Valid JSON that is no usable Rojo tree
    // passes here.
    if (ends_with(lower, ".project.json") && !nlohmann::json::accept(text))
      add(AdviceSeverity::Error, "This Rojo project file is not valid JSON.");
    // The checks below read Luau source, so other files leave here.
    if (!ends_with(lower, ".luau") && !ends_with(lower, ".lua")) return out;
    // At most one warning for each name, at its first call, however often the script repeats it.
    for (std::string_view name : {"wait", "spawn", "delay"}) {
      if (auto line = first_bare_call(text, name))
        add(AdviceSeverity::Warning,
            "Line " + std::to_string(*line) + " calls deprecated " + std::string(name) + "(); prefer task." +
                std::string(name) + "().");
    }
    // A plain text search: a service named only in a comment or string raises the warning too.
    if (ends_with(lower, ".client.luau") &&
        (text.find("ServerStorage") != std::string_view::npos ||
         text.find("ServerScriptService") != std::string_view::npos))
      add(AdviceSeverity::Warning, "LocalScripts cannot access ServerStorage or ServerScriptService.");
    return out;
  }

 private:
  // What identifies one version of a file without reading it.
  struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    // No real file has this size, so a default stamp equals none taken from disk.
    off_t size = -1;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp stamp_of(const struct stat& st) {
    // The seconds are widened to 64 bits before multiplying, so the product does not overflow
    // where time_t is narrower. 2 s and 5 ns give 2000000005.
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return {st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
  }

  // The layout of the last project file read, with the text it was read from.
  struct LayoutCache {
    // Guards all the other fields, which belong together and may be read or changed only while it
    // is held.
    std::mutex mutex;
    FolderIdentity folder;  // whose project file it is
    std::string text;
    std::optional<LayoutTree> tree;
    FileStamp stamp;
    bool settled = false;  // the stamp alone tells the file is unchanged
  };
  // Mutable because project_tree is const, as the shared adapter is.
  mutable LayoutCache layout_cache_;
};

}  // namespace

std::string rojo_project_file(std::string_view name) {
  // nlohmann::json reads a braced list whose entries are all pairs starting with a string as an
  // object, so each level needs its own outer braces even when it holds a single member. The
  // result maps "src/shared" to ReplicatedStorage.Shared, for example.
  const nlohmann::json project = {
      {"name", std::string(name)},
      {"tree",
       {{"$className", "DataModel"},
        {"ReplicatedStorage", {{"Shared", {{"$path", "src/shared"}}}}},
        {"ServerScriptService", {{"Server", {{"$path", "src/server"}}}}},
        {"StarterPlayer", {{"StarterPlayerScripts", {{"Client", {{"$path", "src/client"}}}}}}}}},
  };
  // With the `replace` handler a name that is not valid UTF-8 gets replacement characters; the
  // default handler would throw.
  return project.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string config_module(std::string_view name, TargetPlatform target) {
  std::string escaped(name);
  // Backslashes go first. The name a"b becomes a\"b; with the quotes done first, the backslash
  // just added would be doubled and the quote would end the string.
  replace_all(escaped, "\\", "\\\\");
  replace_all(escaped, "\"", "\\\"");
  // A raw line break would cut the quoted Luau string short, so each becomes a space; a CR LF pair
  // gives two.
  replace_all(escaped, "\r", " ");
  replace_all(escaped, "\n", " ");
  std::string text(kConfigModuleTemplate);
  replace_all(text, "__GAME_NAME__", escaped);
  replace_all(text, "__TARGET__", target == TargetPlatform::Pc ? "PC" : "Mobile");
  return text;
}

// Projects that share this adapter share its one layout slot as well.
std::shared_ptr<const EngineAdapter> make_roblox_engine() { return std::make_shared<RobloxEngine>(); }

}  // namespace zelvador::engine
