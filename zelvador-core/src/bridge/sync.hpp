// Code sync: the scripts of the project's Rojo layout as the flat list of
// instances the place should hold, its version, and the manifest a pull
// answers. Everything is read from the project's files on each call, outside
// the bridge lock, and never from outside the project folder.
#pragma once

#include <memory>

#include "workspace/workspace.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"

namespace zelvador::bridge {

constexpr std::size_t kSyncEntryLimit = 2000;
constexpr std::size_t kSyncDepthLimit = 24;
constexpr std::uint64_t kSyncScriptBytes = 200000;
// The work one walk of the synced folders may do, alike in a status, a
// heartbeat and a pull: one for each folder entry listed (kept or passed
// over), eight for each folder opened, and for a link or a `$path` one for
// each lookup of a path component the kernel makes to follow it and one for
// each component of the path it leads to. Past it the walk stops, truncated.
constexpr std::size_t kSyncWalkWork = 200000;
// The most source text one pull carries; later scripts come without theirs.
constexpr std::uint64_t kSyncPullBytes = 32ull << 20;

struct SyncTreeEntry {
  std::string path;
  std::string class_name;
  std::string fingerprint;  // scripts: "{size}:{nanoseconds}"; folders: empty
  // The script file where it really is, below the project folder, with no
  // link on the way: it is read beneath the folder held.
  std::optional<std::filesystem::path> file;
};

// Why code sync makes nothing where Rojo would make something.
enum class SyncLeftOutKind : std::uint8_t {
  not_script,     // a project node of `$className` alone, or a single file Rojo makes nothing of
  // A file Rojo builds instances from (a model, a nested project, a JSON,
  // TOML or YAML module, a text or CSV file), in a synced folder or mapped on its own.
  instance_file,
  dot_name,       // a folder or script whose name holds a "." (instance paths are dot-separated)
  not_on_disk,    // a `$path` with nothing there, for which Rojo refuses the project (an optional one it passes over)
  inline_script,  // a project node of a script class with no `$path`: its source is in the project file
  meta_class,     // a folder made as a Folder whose init.meta.json or project node names another class
  // A link leading out of the project or through more than 64 path
  // components, or a link or `$path` to a folder the walk already entered
  // elsewhere: each real folder is walked once.
  link,
  // A folder, script or project node whose name holds a control or
  // invisible character (Cc, Cf, Zl, Zp, Default_Ignorable): never sent.
  control_name,
  // A project node's `$properties` (a service's lighting or gravity, a
  // script's Disabled): code sync sends scripts and folders, never properties.
  properties,
};
constexpr std::size_t kSyncLeftOutKinds = 9;
// The entries of each kind the status names, enough for the drawer to list
// every one a real project leaves out; the rest are only counted.
constexpr std::size_t kSyncLeftOutShown = 100;

// Instances of one class a left-out project node holds below it.
struct SyncHeld {
  std::string class_name;  // empty: the instances of the classes past the few named
  std::uint64_t count = 0;
  bool operator==(const SyncHeld&) const = default;
};
// The classes a left-out node's holdings name, most instances first; the
// rest are one entry without a class.
constexpr std::size_t kSyncHeldShown = 8;

// Something Rojo makes when it serves the project and code sync does not.
struct SyncLeftOut {
  std::string path;        // instance path
  std::string class_name;  // a project node's or meta file's class; empty when it names none
  SyncLeftOutKind kind = SyncLeftOutKind::not_script;
  std::optional<std::string> file;  // below the project folder, "/"-separated
  std::uint64_t scripts = 0;        // the scripts Rojo builds below a folder with a dot
  // The folders with a dot of one folder are one entry: this one, the first,
  // stands for `names` of them, and `scripts` counts below them all.
  std::uint64_t names = 1;
  // The status ran out of work before it had counted all `scripts`, or all `holds`.
  bool at_least = false;
  // The names of the `$properties` a node sets, in name order.
  std::vector<std::string> properties{};
  // What a node of the project file left out holds below it, which goes
  // with it: the nodes of each class (a Folder of 41 RemoteEvents).
  std::vector<SyncHeld> holds{};
  bool operator==(const SyncLeftOut&) const = default;
};

// How many entries of a kind there are, the named few included.
struct SyncLeftOutCount {
  SyncLeftOutKind kind = SyncLeftOutKind::not_script;
  std::uint64_t count = 0;
  // The status ran out of work before it had looked at everything of the kind.
  bool at_least = false;
  bool operator==(const SyncLeftOutCount&) const = default;
};

struct SyncTree {
  std::vector<std::string> mounts;
  std::vector<SyncTreeEntry> entries;
  std::vector<std::string> warnings;
  std::vector<std::string> keep;
  bool truncated = false;
  // The project file's nodes in its order, then what the folder walk passed
  // over; what is below a left-out node or folder goes with it. The first
  // few of each kind; `left_out_counts` has how many there are of each.
  std::vector<SyncLeftOut> left_out;
  std::vector<SyncLeftOutCount> left_out_counts;  // the kinds met, in kind order
  // The SHA-256 over the mounts and every entry's path, class and fingerprint.
  std::string version() const;
};

struct SyncEntry {
  std::string path;
  std::string class_name;
  std::string hash;
  std::optional<std::string> source;
};

struct SyncManifest {
  std::string version;
  std::vector<std::string> mounts;
  std::vector<SyncEntry> entries;
  std::vector<std::string> skipped;
  std::vector<std::string> keep;
  bool truncated = false;
  // Sources were left out to keep the answer bounded: the plugin pulls again.
  bool partial = false;
  nlohmann::json to_json() const;
};

// The scripts Studio holds as code sync sent them: the hash of each one's
// text (its file's, line ends as sent) by Studio path, with the code-sync
// root and the version of the round that put them there.
struct SyncedScripts {
  std::filesystem::path root;
  std::string version;
  std::map<std::string, std::string> hashes;
  // The folder `root` names when it was given held: this copy is read
  // beneath it, and keeps it open while it is.
  std::shared_ptr<const HeldRoot> folder;
};

// The warnings a status names; it counts them all.
constexpr std::size_t kSyncWarningsShown = 20;
// The file work one status may do to name and count what sync leaves out
// (on top of the walk a heartbeat does too): one for each folder entry
// listed, project node visited, file looked at and path component a link is
// followed through, eight for each folder opened, and one for each 32 bytes
// of a package's project or meta file read. Past it the counts say "at least".
constexpr std::size_t kSyncStatusWork = 200000;

struct CodeSyncSummary {
  // The first `kSyncWarningsShown`; `warning_count` says how many there are.
  std::vector<std::string> warnings;
  std::uint64_t warning_count = 0;
  std::optional<std::string> version;
  std::uint64_t scripts = 0;
  std::vector<SyncLeftOut> left_out;
  std::vector<SyncLeftOutCount> left_out_counts;
  // The project file's tree is not a DataModel: a model, which code sync
  // never sends into a place.
  bool model = false;
};

// Held across a walk and the use of its tree: once both are done, the heap
// memory a large walk freed goes back to the system. The allocator keeps
// what a thread freed in that thread's arena otherwise, so eight large
// statuses at once would leave the program hundreds of megabytes bigger
// while it idles.
class WalkMemory {
 public:
  WalkMemory() = default;
  WalkMemory(const WalkMemory&) = delete;
  WalkMemory& operator=(const WalkMemory&) = delete;
  ~WalkMemory();
  // The work a walk did: what a walk of a little work frees is kept for the next.
  void add(std::size_t work) { work_ += work; }

 private:
  std::size_t work_ = 0;
};

// None when the root has no usable default.project.json. The tree names what
// it leaves out, with `work` for that on top of the walk's `walk`; the
// version and the manifest do without the names, with the same walk. Every
// one of these walks beneath the project folder held as `root`, by paths
// below it, whatever stands at its path meanwhile; a link is followed only
// to a place inside it.
std::optional<SyncTree> build_sync_tree(const HeldRoot& root, const runtime::CancellationToken* stop = nullptr,
                                        std::size_t work = kSyncStatusWork, std::size_t walk = kSyncWalkWork,
                                        WalkMemory* memory = nullptr);
// The tree as a heartbeat's or a pull's walk makes it, naming nothing; none
// as for `build_sync_tree`.
std::optional<SyncTree> walk_sync_tree(const HeldRoot& root, const runtime::CancellationToken* stop = nullptr,
                                       WalkMemory* memory = nullptr);
// With `stop` (the running bridge's), stopping ends their file work at once:
// what was found is then truncated, and the stopped bridge answers none of it.
std::optional<std::string> sync_version(const HeldRoot& root, const runtime::CancellationToken* stop = nullptr);
std::optional<SyncManifest> build_sync_manifest(const HeldRoot& root, const std::map<std::string, std::string>& have,
                                                const runtime::CancellationToken* stop = nullptr);
// `stop`, once cancelled, ends the file work at once (the program is
// closing): what was found so far is answered.
CodeSyncSummary code_sync_summary(const HeldRoot& root, const runtime::CancellationToken* stop = nullptr,
                                  std::size_t work = kSyncStatusWork);
// The same of a folder given by its path (a code-sync root set as a path):
// opened once, its links followed as those of a path the user gave, and
// walked beneath as it was opened; none (an empty summary) when it cannot be.
std::optional<SyncTree> build_sync_tree(const std::filesystem::path& root, const runtime::CancellationToken* stop = nullptr,
                                        std::size_t work = kSyncStatusWork, std::size_t walk = kSyncWalkWork,
                                        WalkMemory* memory = nullptr);
std::optional<SyncTree> walk_sync_tree(const std::filesystem::path& root,
                                       const runtime::CancellationToken* stop = nullptr, WalkMemory* memory = nullptr);
std::optional<std::string> sync_version(const std::filesystem::path& root,
                                        const runtime::CancellationToken* stop = nullptr);
std::optional<SyncManifest> build_sync_manifest(const std::filesystem::path& root,
                                                const std::map<std::string, std::string>& have,
                                                const runtime::CancellationToken* stop = nullptr);
CodeSyncSummary code_sync_summary(const std::filesystem::path& root, const runtime::CancellationToken* stop = nullptr,
                                  std::size_t work = kSyncStatusWork);
// The "have" map of a pull body; none for any other shape.
std::optional<std::map<std::string, std::string>> read_sync_have(const nlohmann::json& body);

// What the gate prepares, outside the lock, for the route of a heartbeat or a pull.
struct NoSyncManifest {};
using PreparedSync = std::variant<std::monostate, std::optional<std::string>, NoSyncManifest, SyncManifest>;

}  // namespace zelvador::bridge
