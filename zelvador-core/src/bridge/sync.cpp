// The code-sync tree, version and manifest of a project folder.
#include "bridge/sync.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "engine/engine.hpp"
#include "runtime/runtime.hpp"
#include "text.hpp"
#include "util.hpp"
#include "workspace/beneath.hpp"
#include "workspace/follow.hpp"
#include "workspace/workspace.hpp"

namespace zelvador::bridge {

namespace fs = std::filesystem;

namespace {

const std::string kUnreadableFolder = "a folder could not be read just now: nothing was removed from Studio";
// The walk's work ran out (and not the entry limit): the project takes more
// reading of folders and links than one walk does.
const std::string kOutOfWork =
    "the project's folders and links take more reading than code sync does at once, so only part of them is synced";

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

// The work a walk, or a status naming what it leaves out, may still do: a
// hostile project (a folder linking to itself, a package mapping itself
// through a link) could otherwise make one take hours. Closing the program
// stops it too.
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
  // Whether the work was stopped, looked at once every few calls.
  bool stop_seen() {
    if (!stop_ || ++since_listed_ % kStopEvery != 0) return false;
    return stop_->is_cancelled();
  }

 private:
  static constexpr std::size_t kCheckEvery = 1024;
  bool spend() {
    spent_ = true;
    left_ = 0;
    return false;
  }
  std::size_t left_;
  const runtime::CancellationToken* stop_;
  std::size_t since_check_ = kCheckEvery;  // the first take looks
  std::size_t since_listed_ = 0;
  bool spent_ = false;
};

// The folders with a dot of one listing, whose scripts are counted once the
// walk and the project's nodes are named: the named entry `index` of
// `Walk::passed` and each folder where it is and where it really is.
struct DotCount {
  std::size_t index = 0;
  std::vector<std::pair<fs::path, fs::path>> folders;
  std::size_t level = 0;
};

// A folder however it is reached: the walk enters each once.
using FolderId = std::pair<dev_t, ino_t>;

// A link to a folder met in a listing: walked once every folder reached
// without one has been, so that a link never takes a folder from its own
// place in the project.
struct PendingLink {
  std::string full;  // where the project shows it
  std::string real;  // where it leads
  std::string path;
  std::size_t level = 0;
};

// The project folder walked, held: every look goes beneath it, by paths
// below it. `path` is the project's own name for it, which an absolute link
// must name to be followed.
struct Root {
  int fd = -1;
  const fs::path& path;
  uid_t user = ::geteuid();  // whose things a link may lead to
};

struct Walk {
  Root root;
  SyncTree& tree;
  // The listing's work, the same whether names are collected or not, so a
  // status, a heartbeat and a pull walk alike.
  WorkBudget walk;
  WorkBudget budget;  // the work of naming what is left out, the status's alone
  bool names = false;  // collect what is passed over, for the status
  std::set<FolderId> entered;
  std::deque<PendingLink> links;
  // The project nodes the walk named itself (a second `$path` to one
  // folder, a name it never sends): the node search passes them.
  std::set<std::string> nodes_named;
  bool stopped = false;  // a limit or the walk's work was reached: nothing more is walked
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
  bool limited = false;      // the entry limit or the deepest level
  bool out_of_work = false;  // the walk's work
  bool unreadable = false;
};

// Where `rel` leads from the folder `from` below the root (open as
// `from_fd` when one is given) when it stays inside the project, and a
// link on the way leads to something of the user's own: a link out of the
// project, or to another user's folder or file in it, is passed over,
// never read (EXDEV). `charge` gets what it costs the kernel: each lookup
// of a component made to follow it, and each component of the path it
// leads to, which the walk hands the kernel again (to open the folder, to
// read the script in a pull).
std::expected<FollowedPath, int> follow_inside(const Root& root, const fs::path& from, std::string_view rel,
                                               std::size_t* charge = nullptr, int from_fd = -1) {
  FollowCost cost;
  auto at = follow_beneath(root.fd, root.path, from_fd, from.native(), rel, kLinkSteps, &cost);
  if (charge) *charge = cost.lookups + (at ? path_lookups(at->real) : 0);
  if (at && at->linked && at->st.st_uid != root.user) return std::unexpected(EXDEV);
  return at;
}

// The folder `real` below the root opened with `flags`, beneath the root
// and with no link on the way; -1 with errno set when it cannot be.
int open_below(const Root& root, const fs::path& real, int flags) {
  if (real.empty()) return ::openat(root.fd, ".", flags | O_DIRECTORY | O_CLOEXEC);
  auto fd = workspace::open_beneath(root.fd, real.native(), flags | O_DIRECTORY);
  if (!fd) {
    errno = fd.error();
    return -1;
  }
  return fd->release();
}

std::size_t segments(std::string_view path) { return static_cast<std::size_t>(std::ranges::count(path, '.')) + 1; }

// Whether a name holds a character the typed-text rule leaves out: Studio
// would show it as a name the project chose to hide, and an agent read it.
bool unseen_in(std::string_view name) { return without_invisibles(name).size() != name.size(); }

// Whether one more entry fits below the entry limit; past it the walk stops.
bool room(Walk& w) {
  if (w.tree.entries.size() < kSyncEntryLimit) return true;
  w.limited = w.stopped = true;
  return false;
}

// The walk's work ran out: it stops where it is.
void spent(Walk& w) { w.out_of_work = w.stopped = true; }

// The link kinds that are passed over and named: a link out of the project
// or through more steps than allowed.
bool leads_away(int err) { return err == EXDEV || err == ELOOP; }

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

// A script file's size and last-write time.
struct Stamp {
  std::uint64_t size = 0;
  std::int64_t ns = 0;
};

Stamp stamp_of(const struct stat& st) {
  const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return {static_cast<std::uint64_t>(st.st_size), ns < 0 ? 0 : ns};
}

// `stamp` is none when the file's metadata could not be read.
void add_script(Walk& w, std::string path, std::string_view cls, fs::path file, std::optional<Stamp> stamp) {
  if (!room(w)) return;
  if (!stamp) {
    w.tree.keep.push_back(std::move(path));
    return;
  }
  if (stamp->size > kSyncScriptBytes) {
    w.tree.warnings.push_back(fmt::format("{}: the file is larger than Roblox allows for one script", path));
    w.tree.keep.push_back(std::move(path));
    return;
  }
  w.tree.entries.push_back(
      {std::move(path), std::string(cls), fmt::format("{}:{}", stamp->size, stamp->ns), std::move(file)});
}

struct Item {
  std::string name;
  fs::path full;  // where the project shows it, through its links
  fs::path real;  // where it really is
  bool dir = false;
  bool file = false;
};

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;

// The listing of a folder shown at `folder` and really at `real`, for
// counting its scripts, sorted by name; none when it cannot be listed or the
// work was stopped. An entry that cannot be read is passed over and sets
// `unreadable`, as a folder does. A link is followed only while it stays
// inside the project, at what it costs the kernel. Past `most` entries, or
// the work, the listing stops and sets `cut`.
std::optional<std::vector<Item>> list_folder(Walk& w, const fs::path& folder, const fs::path& real, bool& unreadable,
                                             std::size_t most, bool& cut) {
  std::vector<Item> items;
  const int fd = open_below(w.root, real, O_RDONLY);
  Dir dir(fd >= 0 ? ::fdopendir(fd) : nullptr, ::closedir);
  if (!dir) {
    if (fd >= 0) ::close(fd);
    unreadable = true;
    return std::nullopt;
  }
  for (errno = 0; const dirent* e = ::readdir(dir.get()); errno = 0) {
    const std::string_view raw(e->d_name);
    if (raw == "." || raw == "..") continue;
    if (w.budget.stop_seen()) {
      unreadable = true;
      return std::nullopt;
    }
    if (most-- == 0) {
      cut = true;
      break;
    }
    const std::string name(raw);
    Item item{name, folder / name, real / name};
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      unreadable = true;
    } else if (!S_ISLNK(st.st_mode)) {
      item.dir = S_ISDIR(st.st_mode);
      item.file = S_ISREG(st.st_mode);
      items.push_back(std::move(item));
    } else {
      std::size_t charge = 0;
      auto target = follow_inside(w.root, real, item.name, &charge, fd);
      if (!w.budget.take(charge)) {
        cut = true;
        break;
      }
      if (target) {
        item.dir = target->dir;
        item.file = target->file;
        item.real = fs::path(std::move(target->real));
        items.push_back(std::move(item));
      }
    }
  }
  if (errno != 0 && !cut) unreadable = true;
  std::ranges::sort(items, {}, &Item::name);
  return items;
}

// A small file of the project, read where it really is (`real`, below the
// root: a folder reached through a link inside the project is read at its
// own place) beneath the root without following a link on the way; none
// when it cannot be read or is too big.
std::optional<std::string> read_small(const Root& root, const fs::path& real, std::size_t cap) {
  if (real.empty()) return std::nullopt;
  auto text = workspace::read_small_beneath(root.fd, real.native(), cap);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The entry `real` below the root as it is, a link as a link; false when
// it cannot be looked at or a link lies on its way.
bool look_below(const Root& root, const fs::path& real, struct stat& st) {
  auto fd = workspace::open_beneath(root.fd, real.native(), O_PATH);
  return fd && ::fstat(fd->get(), &st) == 0;
}

// Whether a project node's `$path` is the optional form, which Rojo passes
// over when it leads to nothing it builds.
bool optional_path(const nlohmann::json& node) {
  const auto it = node.find("$path");
  return it != node.end() && it->is_object();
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
        // Each look goes from the root down to the part.
        if (!w.budget.take(path_lookups(at_real.native())) || !look_below(w.root, at_real, st) ||
            S_ISLNK(st.st_mode)) {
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
  if (!w.budget.take(path_lookups(file.native()))) return nullptr;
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
// link) is not counted again. It is opened by where it really is: the
// kernel looks up each component of that on the way.
std::uint64_t count_scripts(Walk& w, const fs::path& folder, const fs::path& real, std::size_t level) {
  if (level > kSyncDepthLimit || std::ranges::find(w.counting, real) != w.counting.end() ||
      !w.budget.take(kListingWork + path_lookups(real.native())))
    return 0;
  bool unreadable = false, cut = false;
  const auto items =
      list_folder(w, folder, real, unreadable, w.budget.left(), cut).value_or(std::vector<Item>{});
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

// True for an instance every place already holds with the class Rojo would
// give it: a service, and StarterPlayer's two script folders. Sync puts its
// scripts into the one there, so no class change is lost.
bool every_place_holds(std::string_view path, std::string_view cls) {
  if (path.find('.') == std::string_view::npos) return true;
  constexpr std::string_view parent = "StarterPlayer.";
  if (!path.starts_with(parent) || path.substr(parent.size()) != cls) return false;
  return cls == "StarterPlayerScripts" || cls == "StarterCharacterScripts";
}

// The class a synced folder's init.meta.json gives it when it is not a
// Folder; none for no meta file, one that names no class or Folder, or one
// that cannot be read. The file is the project's: bounded, and a class is a
// plain name.
std::optional<std::string> meta_class(Walk& w, const fs::path& meta) {
  if (!w.budget.take(path_lookups(meta.native()))) return std::nullopt;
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

// Where the project shows an entry: its path below the project folder.
std::string below(const fs::path& p) { return p.generic_string(); }

// An entry of a listing the walk looks at.
struct Listed {
  std::string name;
  std::string real;  // where a link leads; empty for an entry that is no link
  bool dir = false;
  bool file = false;  // a regular file
  bool away = false;  // a link leading out of the project or through too many steps
  bool stamped = false;  // looked up already, as `stamp` says
  std::optional<Stamp> stamp;  // a link's file, as it was when followed
};

// Where an entry of the folder really at `folder_real` really is.
fs::path real_of(const fs::path& folder_real, const Listed& l) {
  return l.real.empty() ? folder_real / l.name : fs::path(l.real);
}

// A file's size and time, looked up in its folder, open as `dir` (a link
// put in its place since is not followed).
std::optional<Stamp> look_up_stamp(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
  return stamp_of(st);
}

// A listed file's size and time: a link's from when it was followed, any
// other's as looked up, together with its neighbours or now.
std::optional<Stamp> stamp_in(int dir, const Listed& l) {
  if (!l.real.empty() || l.stamped) return l.stamp;
  return look_up_stamp(dir, l.name);
}

// The scripts of a large listing that the walk may still take, looked up
// on several threads before it takes them in order: looked up one at a
// time, they took most of a large folder's walk. Any past those are looked
// up as the walk comes to them.
constexpr std::size_t kStampTogetherFrom = 256;

void stamp_together(Walk& w, std::vector<Listed>& items, int dir) {
  const std::size_t room = kSyncEntryLimit - std::min(kSyncEntryLimit, w.tree.entries.size());
  std::vector<Listed*> scripts;
  for (auto& item : items) {
    if (scripts.size() == room) break;
    if (item.file && item.real.empty() && script_name(item.name)) scripts.push_back(&item);
  }
  if (scripts.size() < kStampTogetherFrom) return;
  const unsigned threads = std::clamp(runtime::usable_processors(), 1u, 8u);
  std::atomic<std::size_t> next{0};
  runtime::share_work(threads - 1, [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < scripts.size();) {
      scripts[i]->stamp = look_up_stamp(dir, scripts[i]->name);
      scripts[i]->stamped = true;
    }
  });
}

bool dot_folder(const Listed& item) {
  return item.dir && !item.name.starts_with('.') && item.name.find('.') != std::string::npos && !unseen_in(item.name);
}

// Names what the walk passes over, by its instance path and where the
// project shows it.
void name_passed(Walk& w, SyncLeftOutKind kind, std::string path, const fs::path& shown) {
  if (w.names && w.tally.take(kind)) LeftOutTally::keep(w.passed, {std::move(path), "", kind, below(shown)});
}

// The folders with a dot in one listing, named as one entry: the first
// with how many there are and the scripts below them all (Wally's _Index
// holds one per package and version).
// Their scripts are counted once the rest is named (`count_dot_folders`).
void name_dot_folders(Walk& w, const std::vector<Listed>& items, const fs::path& folder, const fs::path& real,
                      const std::string& path, std::size_t level) {
  const auto first = std::ranges::find_if(items, dot_folder);
  if (first == items.end() || !w.tally.take(SyncLeftOutKind::dot_name)) return;
  SyncLeftOut entry{
      path + "." + first->name, "", SyncLeftOutKind::dot_name, below(folder / first->name), 0, 0};
  DotCount count{w.passed.size(), {}, level + 1};
  for (const auto& item : items) {
    if (!dot_folder(item)) continue;
    ++entry.names;
    count.folders.emplace_back(folder / item.name, real_of(real, item));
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

// What the walk looks at of a listing: folders, and the files it sends or
// names; with names, the links it passes over too.
bool looked_at(const Walk& w, const Listed& l) {
  if (l.away) return w.names;
  if (l.dir) return true;
  if (!l.file) return false;
  return script_name(l.name) || (w.names && (l.name == "init.meta.json" || instance_file_name(l.name)));
}

enum class Entering : std::uint8_t { listed, entered_before, not_listed };

// The kind of a listed entry, through its link when it is one: a link is
// followed only while it stays inside the project, at what that costs the
// kernel. False when the walk's work ran out; `keep` false for an entry
// that is passed over unnamed (a link to nothing, an entry that cannot be
// read, which marks the walk unreadable).
bool read_kind(Walk& w, int dir, const fs::path& real, unsigned char type, Listed& item, bool& keep) {
  keep = true;
  if (type == DT_UNKNOWN) {
    struct stat st {};
    if (::fstatat(dir, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      w.unreadable = true;
      keep = false;
      return true;
    }
    type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
  }
  if (type != DT_LNK) {
    item.dir = type == DT_DIR;
    item.file = type == DT_REG;
    return true;
  }
  std::size_t charge = 0;
  auto target = follow_inside(w.root, real, item.name, &charge, dir);
  if (!w.walk.take(charge)) return false;
  if (target) {
    item.dir = target->dir;
    item.file = target->file;
    if (item.file) item.stamp = stamp_of(target->st);
    item.real = std::move(target->real);
  } else if (leads_away(target.error())) {
    item.away = true;
  } else {
    keep = false;
  }
  return true;
}

// The entries of the folder really at `real` that the walk looks at, sorted
// by name, with the folder left open in `dir`. A folder met in a listing is
// opened in the folder `parent` that listed it, never through a link (one
// put in its place since is refused); a mount's or a link's by where it
// really is, which following it paid for. Every entry read costs a unit of
// the walk's work, kept or passed over. `entered_before` when the walk
// already entered that folder (`claimed`: the identity a mount took for its
// own folder); `not_listed` when it cannot be listed (the walk is marked
// unreadable) or the work ran out (the walk stops). Only what the walk
// looks at is kept while it walks below.
Entering list_walked(Walk& w, int parent, const fs::path& real, std::optional<FolderId> claimed,
                     std::vector<Listed>& items, Dir& dir) {
  if (!w.walk.take(kListingWork)) return spent(w), Entering::not_listed;
  const int fd = parent >= 0 ? ::openat(parent, real.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                             : open_below(w.root, real, O_RDONLY);
  if (fd < 0) return w.unreadable = true, Entering::not_listed;
  dir.reset(::fdopendir(fd));
  if (!dir) ::close(fd);
  struct stat st {};
  if (!dir || ::fstat(fd, &st) != 0) return w.unreadable = true, Entering::not_listed;
  const FolderId id{st.st_dev, st.st_ino};
  if (id != claimed && !w.entered.insert(id).second) return Entering::entered_before;
  for (errno = 0; const dirent* e = ::readdir(dir.get()); errno = 0) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (!w.walk.take()) return spent(w), Entering::not_listed;
    if (name.starts_with('.')) continue;  // passed over, never followed
    Listed item{std::string(name)};
    bool keep = true;
    if (!read_kind(w, fd, real, e->d_type, item, keep)) return spent(w), Entering::not_listed;
    if (keep && looked_at(w, item)) items.push_back(std::move(item));
  }
  if (errno != 0) w.unreadable = true;
  std::ranges::sort(items, {}, &Listed::name);
  return Entering::listed;
}

// The folder's own entry: its init script, else a Folder (named for the
// class its meta file gives it when names are collected).
void add_own_entry(Walk& w, const std::vector<Listed>& items, const fs::path& folder, const fs::path& real,
                   const std::string& path, int dir) {
  for (const auto& item : items) {
    if (!item.file) continue;
    auto script = script_name(item.name);
    if (script && script->base == "init")
      return add_script(w, path, script->class_name, real_of(real, item), stamp_in(dir, item));
  }
  if (!room(w)) return;
  w.tree.entries.push_back({path, "Folder", "", std::nullopt});
  // Rojo makes the class the folder's meta file names; sync makes a Folder.
  // A service is in every place already.
  if (!w.names || segments(path) < 2) return;
  for (const auto& item : items) {
    if (!item.file || item.name != "init.meta.json") continue;
    auto cls = meta_class(w, real_of(real, item));
    if (w.budget.spent()) w.tally.cut(SyncLeftOutKind::meta_class);
    if (!cls || every_place_holds(path, *cls)) continue;
    w.meta_named.insert(path);
    if (w.tally.take(SyncLeftOutKind::meta_class))
      LeftOutTally::keep(w.passed, {path, *cls, SyncLeftOutKind::meta_class, below(folder / item.name)});
  }
}

// One file of a walked folder: a script is added; what sync cannot send is named.
void walk_file(Walk& w, const Listed& item, const fs::path& folder, const fs::path& real, const std::string& path,
               int dir) {
  auto script = script_name(item.name);
  if (!script) {
    if (!w.names) return;
    if (const auto made = instance_file_name(item.name); made && w.tally.take(SyncLeftOutKind::instance_file))
      LeftOutTally::keep(w.passed, {path + "." + std::string(*made), "", SyncLeftOutKind::instance_file,
                                    below(folder / item.name)});
    return;
  }
  if (script->base.empty() || script->base == "init") return;
  if (unseen_in(item.name))
    return name_passed(w, SyncLeftOutKind::control_name, path + "." + script->base, folder / item.name);
  if (script->base.find('.') != std::string::npos) {
    // A script named with a dot ("Signal.test"): its path could not be told apart.
    if (w.names && w.tally.take(SyncLeftOutKind::dot_name))
      LeftOutTally::keep(
          w.passed, {path + "." + script->base, "", SyncLeftOutKind::dot_name, below(folder / item.name), 1});
    return;
  }
  add_script(w, path + "." + script->base, script->class_name, real_of(real, item), stamp_in(dir, item));
}

// Walks the folder shown at `folder` and really at `real` as the instance
// `path`, entering each real folder once a walk; a link to a folder waits
// in `Walk::links`. The entry limit is looked at before every entry.
// `parent` is the folder that listed it, open; none for a mount's or a
// link's folder.
void walk_folder(Walk& w, const fs::path& folder, const fs::path& real, const std::string& path, std::size_t level,
                 std::optional<FolderId> claimed = std::nullopt, int parent = -1) {
  if (w.stopped) return;
  if (level > kSyncDepthLimit) {
    w.limited = true;
    return;
  }
  if (!room(w)) return;
  std::vector<Listed> items;
  Dir dir(nullptr, ::closedir);
  switch (list_walked(w, parent, real, claimed, items, dir)) {
    case Entering::listed: break;
    case Entering::entered_before:
      // Walked already, where it is or through another link.
      return name_passed(w, SyncLeftOutKind::link, path, folder);
    case Entering::not_listed: return;
  }
  const int fd = ::dirfd(dir.get());
  stamp_together(w, items, fd);
  add_own_entry(w, items, folder, real, path, fd);

  bool dot_folders_named = false;
  for (auto& item : items) {
    if (w.stopped) return;
    if (item.away) {
      const auto script = script_name(item.name);
      name_passed(w, SyncLeftOutKind::link, path + "." + (script ? script->base : item.name), folder / item.name);
    } else if (item.dir && unseen_in(item.name)) {
      name_passed(w, SyncLeftOutKind::control_name, path + "." + item.name, folder / item.name);
    } else if (item.dir && item.name.find('.') == std::string::npos) {
      if (item.real.empty())
        walk_folder(w, folder / item.name, real / item.name, path + "." + item.name, level + 1, std::nullopt, fd);
      else w.links.push_back({(folder / item.name).native(), std::move(item.real), path + "." + item.name, level + 1});
    } else if (item.dir) {
      if (w.names && !dot_folders_named) {
        dot_folders_named = true;
        name_dot_folders(w, items, folder, real, path, level);
      }
    } else if (item.file) {
      walk_file(w, item, folder, real, path, fd);
    }
  }
}

std::string node_class(const nlohmann::json& node) {
  const auto it = node.find("$className");
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct LeftOutWalk {
  const Root& root;
  const std::map<std::string, std::string>& made;  // instance path: the class sync makes, empty for a kept script
  const std::set<std::string>& meta_named;
  WorkBudget& budget;
  LeftOutTally& tally;
  std::vector<SyncLeftOut>& out;
};

bool script_class(std::string_view cls) { return cls == "Script" || cls == "LocalScript" || cls == "ModuleScript"; }

// Names the `$properties` of a node that sync makes or that every place
// holds (a service): sync sends none of them. A node sync leaves out takes
// its properties with it.
void name_properties(const nlohmann::json& node, const std::string& at, LeftOutWalk& w) {
  const auto it = node.find("$properties");
  if (it == node.end() || !it->is_object() || it->empty()) return;
  if (!w.tally.take(SyncLeftOutKind::properties)) return;
  SyncLeftOut entry{at, node_class(node), SyncLeftOutKind::properties, "default.project.json"};
  for (const auto& [name, value] : it->items()) {
    if (entry.properties.size() == kSyncLeftOutShown) break;
    entry.properties.push_back(util::truncate_chars(name, kNamedChars));
  }
  LeftOutTally::keep(w.out, std::move(entry));
}

// What the nodes below `node` are, by class, into `held`: false when the
// work ran out first. A node without a class of its own is not counted.
bool count_held(const nlohmann::json& node, int depth, WorkBudget& budget, std::map<std::string, std::uint64_t>& held) {
  if (depth > 16) return true;
  for (const auto& [key, child] : node.items()) {
    if (key.starts_with('$') || !child.is_object()) continue;
    if (!budget.take()) return false;
    if (std::string cls = node_class(child); !cls.empty()) ++held[util::truncate_chars(cls, kNamedChars)];
    if (!count_held(child, depth + 1, budget, held)) return false;
  }
  return true;
}

// A left-out node with what it holds, the most numerous classes first.
SyncLeftOut holding(const nlohmann::json& node, SyncLeftOut entry, int depth, LeftOutWalk& w) {
  std::map<std::string, std::uint64_t> held;
  entry.at_least = !count_held(node, depth, w.budget, held);
  for (auto& [cls, count] : held) entry.holds.push_back({cls, count});
  std::ranges::sort(entry.holds, [](const SyncHeld& a, const SyncHeld& b) {
    return a.count != b.count ? a.count > b.count : a.class_name < b.class_name;
  });
  if (entry.holds.size() > kSyncHeldShown) {
    std::uint64_t rest = 0;
    for (std::size_t i = kSyncHeldShown; i < entry.holds.size(); ++i) rest += entry.holds[i].count;
    entry.holds.resize(kSyncHeldShown);
    entry.holds.push_back({"", rest});
  }
  return entry;
}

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
      name_properties(child, at, w);
      // What every place holds keeps its class; a folder its meta file names
      // a class for is named for that.
      if (made->second == "Folder" && !w.meta_named.contains(at))
        if (std::string cls = node_class(child);
            other_class(cls) && !every_place_holds(at, cls) && w.tally.take(SyncLeftOutKind::meta_class))
          LeftOutTally::keep(w.out, {at, std::move(cls), SyncLeftOutKind::meta_class, "default.project.json"});
      if (!find_left_out(child, at, depth + 1, w)) return false;
      continue;
    }
    const std::string* disk = node_path(child);
    if (!disk) {
      // A service is in every place; below one, a node of its class alone.
      if (path.empty()) {
        name_properties(child, at, w);
        if (!find_left_out(child, at, depth + 1, w)) return false;
        continue;
      }
      std::string cls = node_class(child);
      const auto kind = script_class(cls) ? SyncLeftOutKind::inline_script : SyncLeftOutKind::not_script;
      if (w.tally.take(kind))
        LeftOutTally::keep(w.out, holding(child, {at, cls.empty() ? "Folder" : std::move(cls), kind}, depth + 1, w));
      continue;
    }
    const auto normal = engine::layout::normalize_path(*disk);
    if (!normal) continue;
    if (!w.budget.take()) return false;
    std::size_t charge = 0;
    const auto found = follow_inside(w.root, fs::path(), *normal, &charge);
    if (!w.budget.take(charge)) return false;
    if (!found) {
      // Nothing there, or a link out of the project or through too many
      // steps: what is below is still looked at. Rojo passes over an
      // optional `$path` with nothing there, and makes nothing of it either.
      const bool away = leads_away(found.error());
      const auto kind = away ? SyncLeftOutKind::link : SyncLeftOutKind::not_on_disk;
      if ((away || !optional_path(child)) && w.tally.take(kind))
        LeftOutTally::keep(w.out, {at, node_class(child), kind, *normal});
      if (!find_left_out(child, at, depth + 1, w)) return false;
      continue;
    }
    if (found->file) {
      const bool built = instance_file_name(fs::path(*normal).filename().string()).has_value();
      const auto kind = built ? SyncLeftOutKind::instance_file : SyncLeftOutKind::not_script;
      if ((built || !optional_path(child)) && w.tally.take(kind))
        LeftOutTally::keep(w.out, {at, node_class(child), kind, *normal});
    } else if (found->dir) {
      if (!find_left_out(child, at, depth + 1, w)) return false;
    }
  }
  return true;
}

// A ".lua"/".luau" file mapped on its own is that script, named by its
// node; its suffix is the one the project file names.
void add_file_mount(Walk& w, const engine::LayoutMapping& m, const FollowedPath& at) {
  const auto script = script_name(fs::path(m.disk).filename().string());
  if (!script || segments(m.studio) < 2) return;
  add_script(w, m.studio, script->class_name, at.real, stamp_of(at.st));
}

// The folders between a mount's service and the mount itself, up to the
// first whose name is never sent.
void add_parent_folders(Walk& w, const std::string& studio) {
  std::size_t start = 0;
  const std::size_t count = segments(studio);
  for (std::size_t k = 1; k < count; ++k) {
    const auto dot = studio.find('.', start);
    std::string parent = studio.substr(0, dot);
    if (unseen_in(parent)) return;
    if (k >= 2 && room(w)) w.tree.entries.push_back({std::move(parent), "Folder", "", std::nullopt});
    start = dot + 1;
  }
}

// What the walk does with one mapping of the project file.
enum class MountKind : std::uint8_t { file, folder, again, unseen };

struct Mount {
  const engine::LayoutMapping* mapping = nullptr;
  FollowedPath at;
  MountKind kind = MountKind::folder;
  std::optional<FolderId> id;  // a folder's, taken before any folder is walked
};

// The mappings that lead to a file or folder inside the project, each
// folder taken by the first mount of it, before any is walked: a folder
// inside another mount or behind a link is walked at its own mount.
std::vector<Mount> plan_mounts(Walk& w, const engine::LayoutTree& layout) {
  std::vector<Mount> out;
  for (const auto& m : layout.mappings) {
    // `disk` is already normalised: relative, without "..".
    std::size_t charge = 0;
    auto at = follow_inside(w.root, fs::path(), m.disk, &charge);
    if (!w.walk.take(charge)) {
      spent(w);
      break;
    }
    if (!at || (!at->file && !at->dir)) continue;
    Mount mount{&m, std::move(*at)};
    if (unseen_in(m.studio)) {
      mount.kind = MountKind::unseen;
    } else if (mount.at.file) {
      mount.kind = MountKind::file;
    } else {
      mount.id = FolderId{mount.at.st.st_dev, mount.at.st.st_ino};
      if (!w.entered.insert(*mount.id).second) mount.kind = MountKind::again;
    }
    out.push_back(std::move(mount));
  }
  return out;
}

// Walks one planned mount; a mount sync does not make is named.
void walk_mount(Walk& w, const Mount& mount) {
  const auto& m = *mount.mapping;
  const bool script = script_name(fs::path(m.disk).filename().string()).has_value();
  switch (mount.kind) {
    case MountKind::file:
      if (script && segments(m.studio) >= 2) add_parent_folders(w, m.studio);
      return add_file_mount(w, m, mount.at);
    case MountKind::folder:
      w.tree.mounts.push_back(m.studio);
      add_parent_folders(w, m.studio);
      return walk_folder(w, fs::path(m.disk), fs::path(mount.at.real), m.studio, 0, mount.id);
    case MountKind::again:
    case MountKind::unseen:
      if (mount.at.dir || (script && segments(m.studio) >= 2)) add_parent_folders(w, m.studio);
      w.nodes_named.insert(m.studio);
      name_passed(w, mount.kind == MountKind::again ? SyncLeftOutKind::link : SyncLeftOutKind::control_name, m.studio,
                  fs::path(m.disk));
      return;
  }
}

struct ProjectFile {
  std::string text;
  nlohmann::json parsed;
};

// The most of default.project.json read: a project file maps folders, and
// one far larger than any real project's is none.
constexpr std::size_t kProjectFileBytes = 16u << 20;

// default.project.json when it is an object with a "tree" object; none
// otherwise. A link to it is followed only inside the project.
std::optional<ProjectFile> read_project_file(const Root& root) {
  const auto at = follow_inside(root, fs::path(), "default.project.json");
  if (!at || !at->file) return std::nullopt;
  auto text = read_small(root, fs::path(at->real), kProjectFileBytes);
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

std::optional<SyncTree> make_tree(const HeldRoot& held, bool names, const runtime::CancellationToken* stop,
                                  std::size_t work, std::size_t walk, WalkMemory* memory) {
  const Root root{held.fd(), held.path()};
  auto project = read_project_file(root);
  if (!project || !is_place(*project)) return std::nullopt;
  auto layout = engine::layout_tree(project->text);
  if (!layout) return std::nullopt;

  SyncTree tree;
  Walk w{root, tree, WorkBudget(walk, stop), WorkBudget(work, stop), names};
  struct Done {
    Walk& w;
    std::size_t walk, work;
    WalkMemory* memory;
    ~Done() {
      if (memory) memory->add((walk - w.walk.left()) + (work - w.budget.left()));
    }
  } done{w, walk, work, memory};
  for (const auto& mount : plan_mounts(w, *layout)) walk_mount(w, mount);
  // Then the links, each to a folder not walked yet, in the order they were met.
  while (!w.links.empty() && !w.stopped) {
    const PendingLink next = std::move(w.links.front());
    w.links.pop_front();
    walk_folder(w, fs::path(next.full), fs::path(next.real), next.path, next.level);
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
  if (w.out_of_work) tree.warnings.push_back(kOutOfWork);
  if (w.unreadable) tree.warnings.push_back(kUnreadableFolder);
  tree.truncated = w.limited || w.out_of_work || w.unreadable || full;
  if (!names) return tree;
  std::map<std::string, std::string> made;
  for (const auto& e : tree.entries) made.emplace(e.path, e.class_name);
  for (const auto& k : tree.keep) made.emplace(k, "");
  for (const auto& m : tree.mounts) made.emplace(m, "Folder");
  for (const auto& n : w.nodes_named) made.emplace(n, "");
  LeftOutWalk left{root, made, w.meta_named, w.budget, w.tally, tree.left_out};
  if (!find_left_out(project->parsed["tree"], "", 0, left))
    for (auto kind : {SyncLeftOutKind::not_script, SyncLeftOutKind::instance_file, SyncLeftOutKind::not_on_disk,
                      SyncLeftOutKind::inline_script, SyncLeftOutKind::meta_class, SyncLeftOutKind::link,
                      SyncLeftOutKind::properties})
      w.tally.cut(kind);
  // Counting the scripts below folders with a dot may take what work is
  // left: everything else is named first.
  count_dot_folders(w);
  std::ranges::move(w.passed, std::back_inserter(tree.left_out));
  tree.left_out_counts = w.tally.counts();
  return tree;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator: it keeps every freed block aside (its
// quarantine, up to 256 MB) and gives nothing back by itself; malloc_trim
// does not reach it. This drains the quarantine and gives its pages back.
extern "C" void __sanitizer_purge_allocator();
#endif

WalkMemory::~WalkMemory() {
  // Past this, what the walk held (its listings, the paths links lead to)
  // is worth the trim's pass over the heap.
  constexpr std::size_t kLargeWalk = 20000;
  if (work_ < kLargeWalk) return;
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_purge_allocator();
#elif defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

std::optional<SyncTree> build_sync_tree(const HeldRoot& root, const runtime::CancellationToken* stop, std::size_t work,
                                        std::size_t walk, WalkMemory* memory) {
  return make_tree(root, true, stop, work, walk, memory);
}

std::optional<SyncTree> walk_sync_tree(const HeldRoot& root, const runtime::CancellationToken* stop,
                                       WalkMemory* memory) {
  return make_tree(root, false, stop, 0, kSyncWalkWork, memory);
}

std::optional<std::string> sync_version(const HeldRoot& root, const runtime::CancellationToken* stop) {
  // Each heartbeat asks: it needs no names.
  WalkMemory memory;
  auto tree = walk_sync_tree(root, stop, &memory);
  if (!tree) return std::nullopt;
  return tree->version();
}

CodeSyncSummary code_sync_summary(const HeldRoot& root, const runtime::CancellationToken* stop, std::size_t work) {
  WalkMemory memory;
  CodeSyncSummary out;
  auto tree = build_sync_tree(root, stop, work, kSyncWalkWork, &memory);
  if (!tree) {
    auto project = read_project_file(Root{root.fd(), root.path()});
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

namespace {

// A folder given by its path (its links followed, as a path the user gave),
// held for one walk beneath it.
std::optional<HeldRoot> open_sync_root(const fs::path& root) {
  auto held = HeldRoot::open(root, true);
  if (!held) return std::nullopt;
  return std::move(*held);
}

}  // namespace

std::optional<SyncTree> build_sync_tree(const fs::path& root, const runtime::CancellationToken* stop, std::size_t work,
                                        std::size_t walk, WalkMemory* memory) {
  auto held = open_sync_root(root);
  return held ? build_sync_tree(*held, stop, work, walk, memory) : std::nullopt;
}

std::optional<SyncTree> walk_sync_tree(const fs::path& root, const runtime::CancellationToken* stop,
                                       WalkMemory* memory) {
  auto held = open_sync_root(root);
  return held ? walk_sync_tree(*held, stop, memory) : std::nullopt;
}

std::optional<std::string> sync_version(const fs::path& root, const runtime::CancellationToken* stop) {
  auto held = open_sync_root(root);
  return held ? sync_version(*held, stop) : std::nullopt;
}

CodeSyncSummary code_sync_summary(const fs::path& root, const runtime::CancellationToken* stop, std::size_t work) {
  auto held = open_sync_root(root);
  return held ? code_sync_summary(*held, stop, work) : CodeSyncSummary{};
}

}  // namespace zelvador::bridge
