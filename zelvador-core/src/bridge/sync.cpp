// The code-sync tree, version and manifest of a project folder.
#include "bridge/sync.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "engine/engine.hpp"
#include "util.hpp"
#include "workspace/follow.hpp"
#include "workspace/workspace.hpp"

namespace zelvador::bridge {

namespace fs = std::filesystem;

namespace {

const std::string kUnreadableFolder = "a folder could not be read just now: nothing was removed from Studio";

// A meta file names a class and a few properties; a package's project file
// maps a few folders. Bigger ones are not read for the status.
constexpr std::size_t kMetaFileBytes = 64 * 1024;
constexpr std::size_t kPackageProjectBytes = 1024 * 1024;
// What a file read for the status costs of its work: parsing takes longer
// than looking at a file.
constexpr std::size_t kBytesPerWork = 32;
// What listing a folder costs beside its entries: opening and reading it.
constexpr std::size_t kListingWork = 8;
// A named path, file or class is shown, not looked up: a longer one is cut.
constexpr std::size_t kNamedChars = 300;
// The path components a link is followed through, those of the links it
// meets included: far more than a project's own links need, while one that
// leads into a folder nested thousands deep is passed over at the cost of
// reading it.
constexpr std::size_t kLinkSteps = 64;
// A listing looks at the stop every this many entries.
constexpr std::size_t kStopEvery = 64;

// The first few of each kind of what sync leaves out, and how many there
// are: a project with 100,000 text files names five of them, and an entry
// is built only once `take` says it is kept.
class LeftOutTally {
 public:
  // Counts one entry of `kind`; true while it is among the first few, which are kept.
  bool take(SyncLeftOutKind kind) { return counts_[static_cast<std::size_t>(kind)]++ < kSyncLeftOutShown; }
  // Entries of `kind` may have gone uncounted: its count is at least what it is.
  void cut(SyncLeftOutKind kind) { cut_[static_cast<std::size_t>(kind)] = true; }
  static void keep(std::vector<SyncLeftOut>& out, SyncLeftOut entry) {
    entry.path = util::truncate_chars(entry.path, kNamedChars);
    entry.class_name = util::truncate_chars(entry.class_name, kNamedChars);
    if (entry.file) entry.file = util::truncate_chars(*entry.file, kNamedChars);
    out.push_back(std::move(entry));
  }
  std::vector<SyncLeftOutCount> counts() const {
    std::vector<SyncLeftOutCount> out;
    for (std::size_t i = 0; i < counts_.size(); ++i)
      if (counts_[i] > 0) out.push_back({static_cast<SyncLeftOutKind>(i), counts_[i], cut_[i]});
    return out;
  }

 private:
  std::array<std::uint64_t, kSyncLeftOutKinds> counts_{};
  std::array<bool, kSyncLeftOutKinds> cut_{};
};

// The work one status may still do: a hostile project (a package mapping
// itself through a link, say) could otherwise make one status take hours.
// Closing the program stops it too.
class WorkBudget {
 public:
  WorkBudget(std::size_t work, const runtime::CancellationToken* stop) : left_(work), stop_(stop) {}
  // Takes `n`; false once the budget is spent or the work was stopped.
  bool take(std::size_t n = 1) {
    if (spent_) return false;
    if (stop_ && (since_check_ += n) >= kCheckEvery) {
      since_check_ = 0;
      if (stop_->is_cancelled()) return spend();
    }
    if (n > left_) return spend();
    left_ -= n;
    return true;
  }
  std::size_t left() const { return left_; }
  bool spent() const { return spent_; }
  bool stopped() const { return spent_ ? stopped_ : (stop_ && stop_->is_cancelled()); }
  // Whether the work was stopped, looked at once every few calls.
  bool stop_seen() {
    if (!stop_ || ++since_listed_ % kStopEvery != 0) return false;
    return stop_->is_cancelled();
  }

 private:
  static constexpr std::size_t kCheckEvery = 1024;
  bool spend() {
    stopped_ = stop_ && stop_->is_cancelled();
    spent_ = true;
    left_ = 0;
    return false;
  }
  std::size_t left_;
  const runtime::CancellationToken* stop_;
  std::size_t since_check_ = kCheckEvery;  // the first take looks
  std::size_t since_listed_ = 0;
  bool spent_ = false;
  bool stopped_ = false;
};

// The folders with a dot of one listing, whose scripts are counted once the
// walk and the project's nodes are named: the named entry `index` of
// `Walk::passed` and each folder where it is and where it really is.
struct DotCount {
  std::size_t index = 0;
  std::vector<std::pair<fs::path, fs::path>> folders;
  std::size_t level = 0;
};

struct Walk {
  const fs::path& root;  // canonical
  const fs::path& project;  // as given: what is named is shown below it
  SyncTree& tree;
  WorkBudget budget;
  bool names = false;  // collect what is passed over, for the status
  std::vector<SyncLeftOut> passed;
  LeftOutTally tally;
  std::vector<DotCount> dot_counts;
  // Where the folders being counted really are, from the outermost down.
  std::vector<fs::path> counting;
  // The package project files read in this status, by where they really
  // are; null for one Rojo could not build from.
  std::map<fs::path, std::shared_ptr<const nlohmann::json>> package_trees;
  // Every folder named for the class its meta file gives it.
  std::set<std::string> meta_named;
  bool limited = false;
  bool unreadable = false;
};

bool within(const fs::path& root, const fs::path& real) {
  auto r = root.begin(), x = real.begin();
  for (; r != root.end(); ++r, ++x)
    if (x == real.end() || *r != *x) return false;
  return true;
}

// Where `rel` leads from the real folder `from` when it stays inside the
// real root: a link out of the project is passed over, never read. `steps`
// gets the components walked.
std::expected<FollowedPath, int> follow_inside(const fs::path& root, const fs::path& from, std::string_view rel,
                                               std::size_t* steps = nullptr) {
  auto at = follow_path(from, rel, kLinkSteps, steps);
  if (at && !within(root, at->real)) return std::unexpected(EXDEV);
  return at;
}

std::size_t segments(std::string_view path) { return static_cast<std::size_t>(std::ranges::count(path, '.')) + 1; }

struct ScriptName {
  std::string base;
  std::string_view class_name;
};

// A ".lua" or ".luau" file's instance name and class.
std::optional<ScriptName> script_name(std::string_view name) {
  std::string_view base;
  if (name.ends_with(".luau")) base = name.substr(0, name.size() - 5);
  else if (name.ends_with(".lua")) base = name.substr(0, name.size() - 4);
  else return std::nullopt;
  std::string_view cls = "ModuleScript";
  if (base.ends_with(".server")) base.remove_suffix(7), cls = "Script";
  else if (base.ends_with(".client")) base.remove_suffix(7), cls = "LocalScript";
  return ScriptName{std::string(base), cls};
}

void add_script(Walk& w, std::string path, std::string_view cls, const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    w.tree.keep.push_back(std::move(path));
    return;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kSyncScriptBytes) {
    w.tree.warnings.push_back(fmt::format("{}: the file is larger than Roblox allows for one script", path));
    w.tree.keep.push_back(std::move(path));
    return;
  }
  const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  w.tree.entries.push_back({std::move(path), std::string(cls), fmt::format("{}:{}", st.st_size, ns < 0 ? 0 : ns), file});
}

struct Item {
  std::string name;
  fs::path full;  // where the project shows it, through its links
  fs::path real;  // where it really is
  bool dir = false;
  bool file = false;
};

// The listing of a folder shown at `folder` and really at `real`, sorted by
// name; none when it cannot be listed or the work was stopped. An entry that
// cannot be read is passed over and sets `unreadable`, as a folder does. A
// link is followed only while it stays inside the project; with `charge`,
// each component it is followed through takes a unit of the work. Past
// `most` entries, or the work, the listing stops and sets `cut`.
std::optional<std::vector<Item>> list_folder(Walk& w, const fs::path& folder, const fs::path& real, bool& unreadable,
                                             bool charge = false, std::size_t most = SIZE_MAX, bool* cut = nullptr) {
  std::vector<Item> items;
  std::error_code ec;
  fs::directory_iterator it(real, ec);
  if (ec) {
    unreadable = true;
    return std::nullopt;
  }
  for (const fs::directory_iterator end; it != end;) {
    if (w.budget.stop_seen()) {
      unreadable = true;
      return std::nullopt;
    }
    if (most-- == 0) {
      if (cut) *cut = true;
      break;
    }
    const fs::path name = it->path().filename();
    Item item{name.string(), folder / name, real / name};
    std::error_code kind_ec;
    const auto link = it->symlink_status(kind_ec);
    if (kind_ec) {
      unreadable = true;
    } else if (!fs::is_symlink(link)) {
      item.dir = fs::is_directory(link);
      item.file = fs::is_regular_file(link);
      items.push_back(std::move(item));
    } else {
      std::size_t steps = 0;
      auto target = follow_inside(w.root, real, item.name, &steps);
      if (charge && !w.budget.take(steps)) {
        if (cut) *cut = true;
        break;
      }
      if (target) {
        item.dir = target->dir;
        item.file = target->file;
        item.real = std::move(target->real);
        items.push_back(std::move(item));
      }
    }
    if (it.increment(ec); ec) {
      unreadable = true;
      break;
    }
  }
  std::ranges::sort(items, {}, &Item::name);
  return items;
}

// A small file of the project, read where it really is (`real`: a folder
// reached through a link inside the project is read at its own place)
// without following a link on the way; none when it cannot be read or is
// too big.
std::optional<std::string> read_small(const fs::path& root, const fs::path& real, std::size_t cap) {
  const fs::path rel = real.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  auto text = zelvador::read_project_file(root, rel.generic_string(), cap);
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

// The `$path` text of a project node (plain or optional); none without one.
const std::string* node_path(const nlohmann::json& node) {
  const auto it = node.find("$path");
  if (it == node.end()) return nullptr;
  if (it->is_string()) return it->get_ptr<const std::string*>();
  if (it->is_object()) {
    if (auto opt = it->find("optional"); opt != it->end() && opt->is_string()) return opt->get_ptr<const std::string*>();
  }
  return nullptr;
}

std::uint64_t count_scripts(Walk& w, const fs::path& folder, const fs::path& real, std::size_t level);

// The scripts of one project node of a package's project file and of the
// nodes below it: a folder's scripts, or 1 for a script file. A `$path` is
// followed only where no part of it is a link: `real` and what it names are
// where they really are.
std::uint64_t count_node(Walk& w, const fs::path& folder, const fs::path& real, const nlohmann::json& node,
                         std::size_t level, int depth) {
  if (depth > 16 || !w.budget.take()) return 0;
  std::uint64_t n = 0;
  if (const std::string* disk = node_path(node)) {
    if (const auto normal = engine::layout::normalize_path(*disk)) {
      fs::path at = folder, at_real = real;
      struct stat st {};
      bool plain = true;
      for (const auto& part : fs::path(*normal)) {
        at /= part;
        at_real /= part;
        if (!w.budget.take() || ::lstat(at_real.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
          plain = false;
          break;
        }
      }
      if (plain && S_ISDIR(st.st_mode)) n += count_scripts(w, at, at_real, level + 1);
      else if (plain && S_ISREG(st.st_mode) && script_name(at.filename().string())) n += 1;
    }
  }
  for (const auto& [key, child] : node.items())
    if (!key.starts_with('$') && child.is_object()) n += count_node(w, folder, real, child, level, depth + 1);
  return n;
}

// The "tree" of a package's project file, read once in a status; null when
// the file is not one Rojo could build from or the work is spent.
std::shared_ptr<const nlohmann::json> package_tree(Walk& w, const fs::path& real) {
  const fs::path file = real / "default.project.json";
  const auto [at, fresh] = w.package_trees.try_emplace(file);
  if (!fresh) return at->second;
  if (!w.budget.take()) return nullptr;
  const auto text = read_small(w.root, file, kPackageProjectBytes);
  if (!text || !w.budget.take(text->size() / kBytesPerWork)) return nullptr;
  auto parsed = codec::parse_json(*text);
  if (!parsed || !parsed->is_object()) return nullptr;
  const auto tree = parsed->find("tree");
  if (tree == parsed->end() || !tree->is_object()) return nullptr;
  at->second = std::make_shared<const nlohmann::json>(std::move(*tree));
  return at->second;
}

// The scripts Rojo builds below a folder sync does not walk, to the same
// depth. Rojo builds a folder that holds its own default.project.json (a
// Wally package mapping only its lib/) from that file: what it maps, not
// every file. A folder being counted further up (reached again through a
// link) is not counted again.
std::uint64_t count_scripts(Walk& w, const fs::path& folder, const fs::path& real, std::size_t level) {
  if (level > kSyncDepthLimit || std::ranges::find(w.counting, real) != w.counting.end() ||
      !w.budget.take(kListingWork))
    return 0;
  bool unreadable = false, cut = false;
  const auto items =
      list_folder(w, folder, real, unreadable, true, w.budget.left(), &cut).value_or(std::vector<Item>{});
  if (cut || !w.budget.take(items.size())) {
    w.budget.take(SIZE_MAX);  // a listing cut short spends the rest: the counts say "at least"
    return 0;
  }
  w.counting.push_back(real);
  std::uint64_t n = 0;
  const bool project = std::ranges::any_of(items, [](const Item& i) { return i.file && i.name == "default.project.json"; });
  const auto tree = project ? package_tree(w, real) : nullptr;
  if (tree) {
    n = count_node(w, folder, real, *tree, level, 0);
  } else {
    for (const auto& item : items) {
      if (item.name.starts_with('.')) continue;
      if (item.dir) n += count_scripts(w, item.full, item.real, level + 1);
      else if (item.file && script_name(item.name)) ++n;
    }
  }
  w.counting.pop_back();
  return n;
}

// A plain class name that is not Folder: the class Rojo would make a folder.
bool other_class(std::string_view cls) {
  const bool plain = !cls.empty() && cls.size() <= 100 && std::ranges::all_of(cls, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  return plain && cls != "Folder";
}

// The class a synced folder's init.meta.json gives it when it is not a
// Folder; none for no meta file, one that names no class or Folder, or one
// that cannot be read. The file is the project's: bounded, and a class is a
// plain name.
std::optional<std::string> meta_class(Walk& w, const fs::path& meta) {
  if (!w.budget.take()) return std::nullopt;
  const auto text = read_small(w.root, meta, kMetaFileBytes);
  if (!text || !w.budget.take(text->size() / kBytesPerWork)) return std::nullopt;
  const auto parsed = codec::parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto it = parsed->find("className");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  const auto& cls = it->get_ref<const std::string&>();
  if (!other_class(cls)) return std::nullopt;
  return cls;
}

// The name Rojo gives the instance it makes of a file that is no script,
// by the file's extension (Rojo's own rules, the longest first: a nested
// project, a JSON model, a JSON, TOML or YAML module, a string value, a
// localization table, a model); none for files it makes nothing of. A
// ".meta.json" describes its folder or script and makes nothing itself.
std::optional<std::string_view> instance_file_name(std::string_view name) {
  if (name.ends_with(".meta.json") || name.ends_with(".meta.jsonc")) return std::nullopt;
  for (std::string_view ext : {".project.jsonc", ".project.json", ".model.jsonc", ".model.json", ".jsonc", ".json",
                               ".toml", ".yaml", ".yml", ".txt", ".csv", ".rbxmx", ".rbxm"})
    if (name.ends_with(ext) && name.size() > ext.size()) return name.substr(0, name.size() - ext.size());
  return std::nullopt;
}

std::string below(const fs::path& project, const fs::path& p) { return p.lexically_relative(project).generic_string(); }

bool dot_folder(const Item& item) {
  return item.dir && !item.name.starts_with('.') && item.name.find('.') != std::string::npos;
}

// The folders with a dot in one listing, named as one entry: the first
// with how many there are and the scripts below them all (Wally's _Index
// holds one per package and version).
// Their scripts are counted once the rest is named (`count_dot_folders`).
void name_dot_folders(Walk& w, const std::vector<Item>& items, const std::string& path, std::size_t level) {
  const auto first = std::ranges::find_if(items, dot_folder);
  if (first == items.end() || !w.tally.take(SyncLeftOutKind::dot_name)) return;
  SyncLeftOut entry{path + "." + first->name, "", SyncLeftOutKind::dot_name, below(w.project, first->full), 0, 0};
  DotCount count{w.passed.size(), {}, level + 1};
  for (const auto& item : items) {
    if (!dot_folder(item)) continue;
    ++entry.names;
    count.folders.emplace_back(item.full, item.real);
  }
  LeftOutTally::keep(w.passed, std::move(entry));
  w.dot_counts.push_back(std::move(count));
}

// The scripts below the folders with a dot that are named, with what work
// is left; an entry counted when the work ran out says "at least".
void count_dot_folders(Walk& w) {
  for (const auto& c : w.dot_counts) {
    SyncLeftOut& entry = w.passed[c.index];
    for (const auto& [full, real] : c.folders) entry.scripts += count_scripts(w, full, real, c.level);
    entry.at_least = w.budget.spent();
  }
}

void walk_folder(Walk& w, const fs::path& folder, const fs::path& real, const std::string& path, std::size_t level) {
  if (level > kSyncDepthLimit || w.tree.entries.size() >= kSyncEntryLimit || w.budget.stopped()) {
    w.limited = true;
    return;
  }
  const auto listed = list_folder(w, folder, real, w.unreadable);
  if (!listed) return;
  const std::vector<Item>& items = *listed;

  bool own = false;
  for (const auto& item : items) {
    if (!item.file) continue;
    auto script = script_name(item.name);
    if (script && script->base == "init") {
      add_script(w, path, script->class_name, item.real);
      own = true;
      break;
    }
  }
  if (!own) {
    w.tree.entries.push_back({path, "Folder", "", std::nullopt});
    // Rojo makes the class the folder's meta file names; sync makes a Folder.
    // A service is in every place already.
    if (w.names && segments(path) >= 2)
      for (const auto& item : items) {
        if (!item.file || item.name != "init.meta.json") continue;
        auto cls = meta_class(w, item.real);
        if (w.budget.spent()) w.tally.cut(SyncLeftOutKind::meta_class);
        if (!cls) continue;
        w.meta_named.insert(path);
        if (w.tally.take(SyncLeftOutKind::meta_class))
          LeftOutTally::keep(w.passed, {path, *cls, SyncLeftOutKind::meta_class, below(w.project, item.full)});
      }
  }

  bool dot_folders_named = false;
  for (const auto& item : items) {
    if (item.name.starts_with('.')) continue;
    if (item.dir) {
      if (item.name.find('.') == std::string::npos) {
        walk_folder(w, item.full, item.real, path + "." + item.name, level + 1);
      } else if (w.names && !dot_folders_named) {
        dot_folders_named = true;
        name_dot_folders(w, items, path, level);
      }
      continue;
    }
    if (!item.file) continue;
    auto script = script_name(item.name);
    if (!script) {
      if (!w.names) continue;
      if (const auto made = instance_file_name(item.name); made && w.tally.take(SyncLeftOutKind::instance_file))
        LeftOutTally::keep(w.passed, {path + "." + std::string(*made), "", SyncLeftOutKind::instance_file,
                                      below(w.project, item.full)});
      continue;
    }
    if (script->base.empty() || script->base == "init") continue;
    if (script->base.find('.') != std::string::npos) {
      // A script named with a dot ("Signal.test"): its path could not be told apart.
      if (w.names && w.tally.take(SyncLeftOutKind::dot_name))
        LeftOutTally::keep(w.passed,
                           {path + "." + script->base, "", SyncLeftOutKind::dot_name, below(w.project, item.full), 1});
      continue;
    }
    add_script(w, path + "." + script->base, script->class_name, item.real);
  }
}

std::string node_class(const nlohmann::json& node) {
  const auto it = node.find("$className");
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct LeftOutWalk {
  const fs::path& root;
  const fs::path& real_root;
  const std::map<std::string, std::string>& made;  // instance path: the class sync makes, empty for a kept script
  const std::set<std::string>& meta_named;
  WorkBudget& budget;
  LeftOutTally& tally;
  std::vector<SyncLeftOut>& out;
};

bool script_class(std::string_view cls) { return cls == "Script" || cls == "LocalScript" || cls == "ModuleScript"; }

// The project nodes below the services that sync makes nothing for: nodes
// of `$className` alone (remotes, tools, values, scripts whose source the
// project file holds), single files that are no script (the files Rojo
// builds instances from told apart), and `$path`s with nothing there (what
// is below them is still looked at); and the nodes of another class that
// sync makes as Folders. False when the work ran out before the end.
bool find_left_out(const nlohmann::json& node, const std::string& path, int depth, LeftOutWalk& w) {
  if (depth > 16) return true;
  for (const auto& [key, child] : node.items()) {
    if (key.starts_with('$') || !child.is_object()) continue;
    if (!w.budget.take()) return false;
    const std::string at = path.empty() ? key : path + "." + key;
    if (const auto made = w.made.find(at); made != w.made.end()) {
      // A service is in every place already; a folder its meta file names
      // a class for is named for that.
      if (!path.empty() && made->second == "Folder" && !w.meta_named.contains(at))
        if (std::string cls = node_class(child); other_class(cls) && w.tally.take(SyncLeftOutKind::meta_class))
          LeftOutTally::keep(w.out, {at, std::move(cls), SyncLeftOutKind::meta_class, "default.project.json"});
      if (!find_left_out(child, at, depth + 1, w)) return false;
      continue;
    }
    const std::string* disk = node_path(child);
    if (!disk) {
      // A service is in every place; below one, a node of its class alone.
      if (path.empty()) {
        if (!find_left_out(child, at, depth + 1, w)) return false;
        continue;
      }
      std::string cls = node_class(child);
      const auto kind = script_class(cls) ? SyncLeftOutKind::inline_script : SyncLeftOutKind::not_script;
      if (w.tally.take(kind)) LeftOutTally::keep(w.out, {at, cls.empty() ? "Folder" : std::move(cls), kind});
      continue;
    }
    const auto normal = engine::layout::normalize_path(*disk);
    if (!normal) continue;
    if (!w.budget.take()) return false;
    std::size_t steps = 0;
    const auto found = follow_inside(w.real_root, w.real_root, *normal, &steps);
    if (!w.budget.take(steps)) return false;
    if (!found && found.error() != EXDEV) {
      if (w.tally.take(SyncLeftOutKind::not_on_disk))
        LeftOutTally::keep(w.out, {at, node_class(child), SyncLeftOutKind::not_on_disk, *normal});
      if (!find_left_out(child, at, depth + 1, w)) return false;
      continue;
    }
    if (!found) continue;
    if (found->file) {
      const auto kind = instance_file_name(fs::path(*normal).filename().string()) ? SyncLeftOutKind::instance_file
                                                                                   : SyncLeftOutKind::not_script;
      if (w.tally.take(kind)) LeftOutTally::keep(w.out, {at, node_class(child), kind, *normal});
    } else if (found->dir) {
      if (!find_left_out(child, at, depth + 1, w)) return false;
    }
  }
  return true;
}

// A ".lua"/".luau" file mapped on its own is that script, named by its
// node; its suffix is the one the project file names.
void add_file_mount(Walk& w, const engine::LayoutMapping& m, const fs::path& real) {
  const auto script = script_name(fs::path(m.disk).filename().string());
  if (!script || segments(m.studio) < 2) return;
  add_script(w, m.studio, script->class_name, real);
}

// The folders between a mount's service and the mount itself.
void add_parent_folders(SyncTree& tree, const std::string& studio) {
  std::size_t start = 0;
  const std::size_t count = segments(studio);
  for (std::size_t k = 1; k < count; ++k) {
    const auto dot = studio.find('.', start);
    if (k >= 2) tree.entries.push_back({studio.substr(0, dot), "Folder", "", std::nullopt});
    start = dot + 1;
  }
}

struct ProjectFile {
  std::string text;
  nlohmann::json parsed;
};

// default.project.json when it is an object with a "tree" object; none otherwise.
std::optional<ProjectFile> read_project_file(const fs::path& root, const fs::path& real_root) {
  if (!follow_inside(real_root, real_root, "default.project.json")) return std::nullopt;
  auto text = util::read_file(root / "default.project.json");
  if (!text) return std::nullopt;
  auto parsed = codec::parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto tree_it = parsed->find("tree");
  if (tree_it == parsed->end() || !tree_it->is_object()) return std::nullopt;
  return ProjectFile{std::move(*text), std::move(*parsed)};
}

bool is_place(const ProjectFile& project) {
  const auto& tree = project.parsed["tree"];
  const auto cls = tree.find("$className");
  return cls != tree.end() && cls->is_string() && *cls == "DataModel";
}

}  // namespace

std::string SyncTree::version() const {
  std::string text;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    if (i) text += '|';
    text += mounts[i];
  }
  for (const auto& e : entries) {
    text += '\n';
    text += e.path;
    text += '\t';
    text += e.class_name;
    text += '\t';
    text += e.fingerprint;
  }
  return util::sha256_hex(text);
}

namespace {

std::optional<SyncTree> make_tree(const fs::path& root, bool names, const runtime::CancellationToken* stop,
                                  std::size_t work = 0) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  auto project = read_project_file(root, real_root);
  if (!project || !is_place(*project)) return std::nullopt;
  auto layout = engine::layout_tree(project->text);
  if (!layout) return std::nullopt;

  SyncTree tree;
  Walk w{real_root, root, tree, WorkBudget(work, stop), names};
  for (const auto& m : layout->mappings) {
    // `disk` is already normalised: relative, without "..".
    const auto at = follow_inside(real_root, real_root, m.disk);
    if (!at) continue;
    if (at->file) {
      if (script_name(fs::path(m.disk).filename().string()) && segments(m.studio) >= 2)
        add_parent_folders(tree, m.studio);
      add_file_mount(w, m, at->real);
      continue;
    }
    if (!at->dir) continue;
    tree.mounts.push_back(m.studio);
    add_parent_folders(tree, m.studio);
    walk_folder(w, root / m.disk, at->real, m.studio, 0);
  }
  // Parents first, then by path; a script before a folder of the same path.
  std::ranges::stable_sort(tree.entries, [](const SyncTreeEntry& a, const SyncTreeEntry& b) {
    const auto da = segments(a.path), db = segments(b.path);
    if (da != db) return da < db;
    if (a.path != b.path) return a.path < b.path;
    return a.file.has_value() && !b.file.has_value();
  });
  tree.entries.erase(std::ranges::unique(tree.entries, {}, &SyncTreeEntry::path).begin(), tree.entries.end());
  const bool full = tree.entries.size() >= kSyncEntryLimit;
  if (w.limited || full)
    tree.warnings.push_back(fmt::format("only the first {} scripts and folders are synced", kSyncEntryLimit));
  if (w.unreadable) tree.warnings.push_back(kUnreadableFolder);
  tree.truncated = w.limited || w.unreadable || full;
  if (!names) return tree;
  std::map<std::string, std::string> made;
  for (const auto& e : tree.entries) made.emplace(e.path, e.class_name);
  for (const auto& k : tree.keep) made.emplace(k, "");
  for (const auto& m : tree.mounts) made.emplace(m, "Folder");
  LeftOutWalk left{root, real_root, made, w.meta_named, w.budget, w.tally, tree.left_out};
  if (!find_left_out(project->parsed["tree"], "", 0, left))
    for (auto kind : {SyncLeftOutKind::not_script, SyncLeftOutKind::instance_file, SyncLeftOutKind::not_on_disk,
                      SyncLeftOutKind::inline_script, SyncLeftOutKind::meta_class})
      w.tally.cut(kind);
  // Counting the scripts below folders with a dot may take what work is
  // left: everything else is named first.
  count_dot_folders(w);
  std::ranges::move(w.passed, std::back_inserter(tree.left_out));
  tree.left_out_counts = w.tally.counts();
  return tree;
}

}  // namespace

std::optional<SyncTree> build_sync_tree(const fs::path& root, const runtime::CancellationToken* stop, std::size_t work) {
  return make_tree(root, true, stop, work);
}

std::optional<std::string> sync_version(const fs::path& root, const runtime::CancellationToken* stop) {
  // Each heartbeat asks: it needs no names.
  auto tree = make_tree(root, false, stop);
  if (!tree) return std::nullopt;
  return tree->version();
}

std::optional<SyncManifest> build_sync_manifest(const fs::path& root, const std::map<std::string, std::string>& have,
                                                const runtime::CancellationToken* stop) {
  auto tree = make_tree(root, false, stop);
  if (!tree) return std::nullopt;
  SyncManifest m;
  m.version = tree->version();
  m.mounts = std::move(tree->mounts);
  m.skipped = std::move(tree->warnings);
  m.keep = std::move(tree->keep);
  m.truncated = tree->truncated;
  std::uint64_t carried = 0;
  for (auto& e : tree->entries) {
    if (stop && stop->is_cancelled()) {
      // The program is closing: what is left out must not look removed.
      m.truncated = m.partial = true;
      break;
    }
    if (!e.file) {
      m.entries.push_back({std::move(e.path), "Folder", "", std::nullopt});
      continue;
    }
    auto bytes = util::read_file(*e.file);
    std::optional<std::string> text = bytes ? util::decode_text(*bytes) : std::nullopt;
    if (!text) {
      m.skipped.push_back(fmt::format("{}: the file is not readable text", e.path));
      m.keep.push_back(std::move(e.path));
      continue;
    }
    std::string source;
    source.reserve(text->size());
    for (std::size_t i = 0; i < text->size(); ++i)
      if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) source += (*text)[i];
    SyncEntry entry{std::move(e.path), std::move(e.class_name), util::sha256_hex(source), std::nullopt};
    auto held = have.find(entry.path);
    if (held == have.end() || held->second != entry.hash) {
      if (carried + source.size() > kSyncPullBytes) {
        m.partial = true;
      } else {
        carried += source.size();
        entry.source = std::move(source);
      }
    }
    m.entries.push_back(std::move(entry));
  }
  return m;
}

nlohmann::json SyncManifest::to_json() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries) {
    nlohmann::json j{{"className", e.class_name}, {"hash", e.hash}, {"path", e.path}};
    if (e.source) j["source"] = *e.source;
    list.push_back(std::move(j));
  }
  return nlohmann::json{{"entries", std::move(list)}, {"keep", keep},       {"mounts", mounts},
                        {"partial", partial},         {"skipped", skipped}, {"truncated", truncated},
                        {"version", version}};
}

CodeSyncSummary code_sync_summary(const fs::path& root, const runtime::CancellationToken* stop, std::size_t work) {
  CodeSyncSummary out;
  auto tree = build_sync_tree(root, stop, work);
  if (!tree) {
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    auto project = ec ? std::nullopt : read_project_file(root, real_root);
    out.model = project && !is_place(*project);
    return out;
  }
  out.left_out = std::move(tree->left_out);
  out.left_out_counts = std::move(tree->left_out_counts);
  out.version = tree->version();
  // A project can hold any number of files too large for a script: the
  // status the page asks for every 2 s names a few and counts them.
  out.warning_count = tree->warnings.size();
  out.warnings = std::move(tree->warnings);
  if (out.warnings.size() > kSyncWarningsShown) out.warnings.resize(kSyncWarningsShown);
  out.scripts = static_cast<std::uint64_t>(std::ranges::count_if(tree->entries, [](const SyncTreeEntry& e) {
    return e.file.has_value();
  }));
  return out;
}

std::optional<std::map<std::string, std::string>> read_sync_have(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find("have");
  if (it == body.end() || !it->is_object()) return std::nullopt;
  std::map<std::string, std::string> have;
  for (const auto& [k, v] : it->items()) {
    if (!v.is_string()) return std::nullopt;
    have.emplace(k, v.get<std::string>());
  }
  return have;
}

}  // namespace zelvador::bridge
