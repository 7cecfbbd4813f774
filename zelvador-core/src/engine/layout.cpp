// The Rojo project file read into folder mappings, and the Studio path of a
// project file by those mappings.
#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "util.hpp"

namespace zelvador::engine {

namespace {

// walk drops any mapping past the 64th without a word and goes on with the tree.
constexpr std::size_t kMaxMappings = 64;
// The root tree node is depth 0, so nodes down to depth 16 are read and a node at depth 17 is left
// out with all below it. This bounds the recursion on a hand-written file.
constexpr int kMaxDepth = 16;

// Both members are references to locals of layout_tree, so a Walk must not outlive that call.
struct Walk {
  const std::string& project_name;
  std::vector<LayoutMapping>& out;
};

// Gives "ReplicatedStorage.Shared" for the parts "ReplicatedStorage" and "Shared", and an empty
// string for no parts.
std::string join_dotted(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

// `studio` is one stack shared by the whole recursion: each child's key is pushed before its call
// and popped after, so the caller gets it back as it was. A node's own mapping is added before
// those of its children.
void walk(const nlohmann::json& node, std::vector<std::string>& studio, int depth, Walk& w) {
  if (depth > kMaxDepth) return;
  const std::string* disk = nullptr;
  if (auto it = node.find("$path"); it != node.end()) {
    if (it->is_string()) {
      // Points into the parsed JSON instead of copying, which holds because layout_tree keeps the
      // document alive through the walk.
      disk = it->get_ptr<const std::string*>();
    } else if (it->is_object()) {
      // Rojo also writes a path as {"optional": "src/extra"}; it is mapped like a plain one,
      // whether or not the folder exists.
      if (auto opt = it->find("optional"); opt != it->end() && opt->is_string())
        disk = opt->get_ptr<const std::string*>();
    }
  }
  if (disk) {
    // A path that normalize_path refuses gives no mapping, but the children below are still
    // walked. The stack is empty only at a DataModel root with a $path of its own, where the
    // project's name stands in.
    if (auto normal = layout::normalize_path(*disk); normal && w.out.size() < kMaxMappings)
      w.out.push_back({std::move(*normal), studio.empty() ? w.project_name : join_dotted(studio)});
  }
  // nlohmann::json keeps object members sorted by key, the order the walk needs.
  for (const auto& [key, child] : node.items()) {
    // Keys with a leading $ are Rojo's own settings, not instances.
    if (key.starts_with('$') || !child.is_object()) continue;
    studio.push_back(key);
    walk(child, studio, depth + 1, w);
    studio.pop_back();
  }
}

// The stem of a file name that makes an instance, cut from the name as
// written; none for names that make none.
std::optional<std::string_view> instance_stem(std::string_view name) {
  // Must come before the cuts: "Button.meta.json" would otherwise match ".json" and give the stem
  // "Button.meta".
  if (layout::ends_with_ascii_nocase(name, ".meta.json") || layout::ends_with_ascii_nocase(name, ".project.json"))
    return std::nullopt;
  // Longer endings stand before the shorter ones they contain. "Main.server.luau" is cut to
  // "Main"; with ".luau" tried first it would give "Main.server".
  static constexpr std::string_view kCuts[] = {
      ".server.luau", ".client.luau", ".server.lua", ".client.lua", ".luau", ".lua",
      ".model.json",  ".json",        ".txt",        ".csv",        ".rbxmx", ".rbxm",
  };
  for (const std::string_view cut : kCuts) {
    if (!layout::ends_with_ascii_nocase(name, cut)) continue;
    const std::string_view stem = name.substr(0, name.size() - cut.size());
    // Stops here rather than trying a shorter cut, so ".server.luau" gives none and not ".server".
    if (stem.empty()) return std::nullopt;
    return stem;
  }
  return std::nullopt;
}

// True when normalize_path would give `path` back unchanged: the common case
// of the file tree's own paths, which then need no copy.
bool is_normal(std::string_view path) {
  if (path.empty()) return false;
  // One pass, part by part: the file tree asks this of thousands of paths.
  std::size_t start = 0;
  // Runs one step past the end, where a made-up '/' closes the last part. "src/" then ends in an
  // empty part and is not normal.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    const char c = i < path.size() ? path[i] : '/';
    if (c == '\\') return false;
    if (c != '/') continue;
    const std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = i + 1;
  }
  return true;
}

}  // namespace

std::string LayoutTree::summary() const {
  std::string out;
  for (const auto& m : mappings) {
    if (!out.empty()) out += "; ";
    out += m.disk;
    out += " -> ";
    out += m.studio;
  }
  return out;
}

std::optional<LayoutTree> layout_tree(std::string_view text) {
  auto parsed = codec::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto tree = parsed->find("tree");
  if (tree == parsed->end() || !tree->is_object()) return std::nullopt;
  std::string name = "game";
  if (auto n = parsed->find("name"); n != parsed->end() && n->is_string()) name = n->get<std::string>();
  std::vector<std::string> studio;
  // A DataModel root is the game itself and adds no name to the paths; any other root becomes
  // their first part, under the project's name.
  if (auto cls = tree->find("$className"); cls == tree->end() || !cls->is_string() || *cls != "DataModel")
    studio.push_back(name);
  LayoutTree out;
  Walk w{name, out.mappings};
  walk(*tree, studio, 0, w);
  if (out.mappings.empty()) return std::nullopt;
  // A folder mapped twice keeps the index of its later mapping, which leaves by_disk smaller than
  // mappings; studio_path reads that difference as the sign of duplicates.
  for (std::size_t i = 0; i < out.mappings.size(); ++i) out.by_disk[out.mappings[i].disk] = i;
  for (const auto& [disk, at] : out.by_disk) out.disk_lengths.push_back(disk.size());
  // Longest first, since studio_path stops at its first hit. Sorting also puts equal lengths side
  // by side, as unique needs.
  std::ranges::sort(out.disk_lengths, std::greater<>());
  const auto [first, last] = std::ranges::unique(out.disk_lengths);
  out.disk_lengths.erase(first, last);
  return out;
}

namespace layout {

// Turns "./src\shared//ui" into "src/shared/ui". A ".." is refused rather than resolved, and so is
// a path with no real part.
std::optional<std::string> normalize_path(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  bool any = false;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    if (any) out += '/';
    out += part;
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

// Only `text` is folded, so `lower_suffix` must be given in lower case.
bool ends_with_ascii_nocase(std::string_view text, std::string_view lower_suffix) {
  if (text.size() < lower_suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - lower_suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_suffix[i]) return false;
  }
  return true;
}

// With "src/shared" mapped to "ReplicatedStorage.Shared", "src/shared/ui/Button.luau" gives
// "ReplicatedStorage.Shared.ui.Button". None comes back for a path outside the mappings or a file
// that makes no instance.
std::optional<std::string> studio_path(const LayoutTree& layout, std::string_view path) {
  // Owns the text that `p` may view, so it has to live as long as `p`.
  std::optional<std::string> normalized;
  if (!is_normal(path)) {
    normalized = normalize_path(path);
    if (!normalized) return std::nullopt;
  }
  const std::string_view p = normalized ? std::string_view(*normalized) : path;
  const LayoutMapping* chosen = nullptr;
  if (layout.by_disk.size() == layout.mappings.size()) {
    // The path itself, then each folder above it whose length a mapping has:
    // the first held is the longest.
    for (const std::size_t n : layout.disk_lengths) {
      // p[n] is read only when n is below the size. The slash test keeps "src/sharedx" out of
      // "src/shared".
      if (n > p.size() || (n < p.size() && p[n] != '/')) continue;
      if (auto it = layout.by_disk.find(p.substr(0, n)); it != layout.by_disk.end()) {
        chosen = &layout.mappings[it->second];
        break;
      }
    }
  } else {
    for (const auto& m : layout.mappings) {
      const bool holds = p == m.disk || (p.size() > m.disk.size() && p.starts_with(m.disk) && p[m.disk.size()] == '/');
      // Between equally long candidates the later one wins.
      if (holds && (!chosen || m.disk.size() >= chosen->disk.size())) chosen = &m;
    }
  }
  if (!chosen) return std::nullopt;
  // The mapped path itself takes the mapping's name whole, with no ending cut.
  if (p == chosen->disk) return chosen->studio;
  const std::string_view rest = p.substr(chosen->disk.size() + 1);
  const std::size_t slash = rest.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
  const std::string_view file = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  const auto stem = instance_stem(file);
  if (!stem) return std::nullopt;
  std::string out;
  out.reserve(chosen->studio.size() + folder.size() + stem->size() + 2);
  out += chosen->studio;
  if (!folder.empty()) {
    out += '.';
    for (char c : folder) out += c == '/' ? '.' : c;
  }
  // An init file stands for its folder, so "src/shared/ui/init.luau" gives
  // "ReplicatedStorage.Shared.ui".
  if (*stem != "init") {
    out += '.';
    out += *stem;
  }
  return out;
}

}  // namespace layout

}  // namespace zelvador::engine
