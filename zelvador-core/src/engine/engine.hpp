// What the system knows about the game engine behind a project: the files that
// are noise, the layout of a new project, the kind, weight and Studio place of
// each file, what a model must be told about the engine, and what is wrong
// with a proposed file. The service owns one adapter per engine and shares
// them; they hold no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"
#include "intelligence/intelligence.hpp"
#include "projects/projects.hpp"

namespace zelvador {
class Store;
}

namespace zelvador::engine {

// The kind the project's file list shows, kept with the project records.
using FileKind = projects::FileKind;

// ---------------------------------------------------------------- layout

// One folder (or file) of the project and the Studio instance it becomes.
struct LayoutMapping {
  std::string disk;    // normalised, "/" separators, never leaving the root
  std::string studio;  // dotted Studio path, e.g. "ReplicatedStorage.Shared"
  bool operator==(const LayoutMapping&) const = default;
};

// The folder mappings of a project's default.project.json: 1 to 64, in walk order.
struct LayoutTree {
  std::vector<LayoutMapping> mappings;
  // "disk -> studio" of each mapping, joined with "; ".
  std::string summary() const;

  // The position of the last mapping of each disk path, made by `layout_tree`
  // so that a file's mapping is found by its few prefixes rather than by
  // comparing it with every mapping (the file tree asks for thousands).
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> by_disk;
  // The lengths of the disk paths in `by_disk`, longest first: only a prefix
  // of one of these lengths can name a mapping.
  std::vector<std::size_t> disk_lengths;
};

// The layout of a Rojo project file's text; none on any problem (bad JSON,
// no `tree`, no mapping).
std::optional<LayoutTree> layout_tree(std::string_view project_file_text);

namespace layout {
// The relative path split at "/" and "\", without empty and "." parts,
// joined with "/"; none when a ".." part is left or nothing remains.
std::optional<std::string> normalize_path(std::string_view path);
// The Studio path of a project file by the longest mapping that holds it;
// none outside every mapping or for a file that makes no instance.
std::optional<std::string> studio_path(const LayoutTree& layout, std::string_view path);
// Whether `text` ends with `lower_suffix`, ASCII letters compared without case.
bool ends_with_ascii_nocase(std::string_view text, std::string_view lower_suffix);
}  // namespace layout

// ---------------------------------------------------------------- advice

enum class AdviceSeverity { Info, Warning, Error };

// A problem with a proposed file; the agent run keeps it with the task.
struct PathProblem {
  AdviceSeverity severity = AdviceSeverity::Info;
  std::string path;
  std::string message;
  bool operator==(const PathProblem&) const = default;
};

// The parts of a proposed file change that the advice reads; with the
// project's folder mappings, a script outside them is said not to reach Studio.
struct ProposedFile {
  std::string_view path;
  bool deleted = false;
  std::optional<std::string_view> content;
  const LayoutTree* layout = nullptr;
};

// ---------------------------------------------------------------- adapter

// Adds to what the project operations use (template files, ignore rules,
// file kinds) what the agent's requests and reviews need.
class EngineAdapter : public projects::EngineFiles {
 public:
  virtual EngineKind kind() const = 0;
  virtual std::string_view display_name() const = 0;
  // Weight added to a file's context score; 80 or more marks a key file.
  virtual unsigned file_weight(std::string_view path) const = 0;
  // The engine's guide lines for a model, by target only.
  virtual std::string short_guide(TargetPlatform target) const = 0;
  // The guide lines for a task, without the project's own layout.
  virtual std::string guide(TargetPlatform target, const intelligence::TaskProfile& profile) const = 0;
  // The project's folder mappings, read beneath its folder held; none when
  // the engine has none or the project file cannot be read.
  virtual std::optional<LayoutTree> project_tree(const HeldRoot& root) const = 0;
  // The guide lines a compiled request carries, naming the layout when given.
  virtual std::string agent_guide(TargetPlatform target, const intelligence::TaskProfile& profile,
                                  const std::optional<LayoutTree>& layout) const = 0;
  // The class a source file becomes and, with a layout, its Studio path.
  virtual std::optional<std::string> script_class_note(std::string_view path,
                                                       const std::optional<LayoutTree>& layout) const = 0;
  // What is wrong with one proposed change, in a fixed order; never fails.
  virtual std::vector<PathProblem> path_advice(const ProposedFile& change) const = 0;
};

// The Roblox adapter: Rojo template and layout, Luau file kinds and advice.
std::shared_ptr<const EngineAdapter> make_roblox_engine();
// The adapter for Unity or Unreal projects: file kinds, ignore patterns and a
// short guide, nothing else.
std::shared_ptr<const EngineAdapter> make_other_engine(EngineKind kind);

// ---------------------------------------------------------------- guide files

namespace engine_guide {

inline constexpr std::string_view kBlockBegin =
    "<!-- quorvane:engine-guide:begin (written by Quorvane, edits here are replaced) -->";
inline constexpr std::string_view kBlockEnd = "<!-- quorvane:engine-guide:end -->";

// `existing` with the managed block holding `body`: replaced in place when
// both markers are there in order, otherwise put at the top.
std::string merge_block(std::string_view existing, std::string_view body);
// The block body for an engine: its section, then the efficiency section.
std::string block_body(EngineKind engine);
// Keeps the managed block in CLAUDE.md, AGENTS.md and GEMINI.md of the
// project's folder held as `root` (each read and written atomically beneath
// it, never through a link, only when it changes), then the agent files.
// Never fails: unreadable files count as empty, failed writes are skipped.
void write_managed_block(const HeldRoot& root, EngineKind engine);
// Keeps `.claude/agents/quorvane-batch.md` and removes the managed legacy
// agent files; a file without the managed mark is the user's and stays.
void write_agent_files(const HeldRoot& root, EngineKind engine);

// What `write_managed_block` does to one file.
enum class GuideChange : std::uint8_t {
  created,        // a file that was not there
  block_added,    // the guide block put at the top, the file's own text kept below it
  block_updated,  // the guide block brought up to date where it stands
  updated,        // a file Quorvane keeps, written again
  removed,        // an older file Quorvane wrote, deleted
};

struct GuideFileChange {
  std::string path;  // below the project folder, "/"-separated
  GuideChange change = GuideChange::created;
  // Git tracks the file in the project (or git could not say).
  bool tracked = false;
  bool operator==(const GuideFileChange&) const = default;
};

// The files `write_managed_block` would write at `root` now, in the order
// it writes them, each with what it would do; none when all are up to date.
// Reads only; `tracked` is left false.
std::vector<GuideFileChange> planned_changes(const HeldRoot& root, EngineKind engine);
// Sets `tracked` by git's own answer for the folder (git started in the
// folder held): nothing is tracked in a folder that is no git repository;
// where git cannot say (not installed, refused, too slow), every file that
// is there counts as tracked.
void mark_tracked(const HeldRoot& root, std::vector<GuideFileChange>& changes);
// Whether git tracks the file `rel` of the folder held, asked of git run in
// that folder; true where git cannot say.
bool tracked_by_git(const HeldRoot& root, std::string_view rel);

constexpr auto codec_enum(codec::Of<GuideChange>) {
  return codec::enum_texts("created", "block_added", "block_updated", "updated", "removed");
}
constexpr auto codec_record(codec::Of<GuideFileChange>) {
  using namespace codec;
  using R = GuideFileChange;
  return record<R>("GuideFileChange", required<&R::path>("path"), required<&R::change>("change"),
                   required<&R::tracked>("tracked"));
}

}  // namespace engine_guide

// ---------------------------------------------------------------- presence

enum class PresenceTarget { RobloxStudio, Unity, Unreal, Quorvane3d };
enum class PresenceState { Disconnected, Connecting, Connected, Syncing, Ready, Error };
constexpr auto codec_enum(codec::Of<PresenceTarget>) {
  return codec::enum_texts("roblox_studio", "unity", "unreal", "quorvane_3d");
}
constexpr auto codec_enum(codec::Of<PresenceState>) {
  return codec::enum_texts("disconnected", "connecting", "connected", "syncing", "ready", "error");
}

struct PresenceActions {
  bool can_reconnect = false;
  bool can_focus = false;
  bool can_sync = false;
  bool operator==(const PresenceActions&) const = default;
};
constexpr auto codec_record(codec::Of<PresenceActions>) {
  using namespace codec;
  using R = PresenceActions;
  return record<R>("PresenceActions", required<&R::can_reconnect>("canReconnect"),
                   required<&R::can_focus>("canFocus"), required<&R::can_sync>("canSync"));
}

struct EnginePresence {
  PresenceTarget target = PresenceTarget::RobloxStudio;
  PresenceState state = PresenceState::Disconnected;
  std::string headline;
  std::string detail;
  std::optional<std::string> session_name;
  std::optional<std::string> last_heartbeat;
  std::optional<std::string> last_sync;
  std::optional<std::string> error;
  bool supported = false;
  PresenceActions actions;
  bool operator==(const EnginePresence&) const = default;
};
constexpr auto codec_record(codec::Of<EnginePresence>) {
  using namespace codec;
  using R = EnginePresence;
  return record<R>("EnginePresence", required<&R::target>("target"), required<&R::state>("state"),
                   required<&R::headline>("headline"), required<&R::detail>("detail"),
                   optional<&R::session_name>("sessionName"), optional<&R::last_heartbeat>("lastHeartbeat"),
                   optional<&R::last_sync>("lastSync"), optional<&R::error>("error"),
                   required<&R::supported>("supported"), required<&R::actions>("actions"));
}

// What the presence texts read of the Studio bridge's status.
struct BridgeView {
  enum class State { Disconnected, Connecting, Connected, Error };
  State state = State::Disconnected;
  std::optional<std::string> project_id;
  bool plugin_compatible = true;
  std::string required_plugin_version;
  bool hierarchy_pending = false;
  bool source_pending = false;
  bool apply_pending = false;
  bool has_studio = false;
  // What a Studio plugin that said hello asks the user, in Studio, to let it
  // pair: to accept, or the pairing code (the caller settles a plugin whose
  // hello did not say which); or that its user refused its prompt.
  enum class Ask { Nothing, Accept, Code, Refused };
  Ask asks = Ask::Nothing;
  // The paired Studio stopped answering (its session is not over yet).
  bool studio_gone = false;
  std::optional<std::string> place_name;
  // The name of another of the user's projects whose place the paired
  // Studio has open (by its stamp or its stored link), when it is not this one's.
  std::optional<std::string> place_project;
  std::optional<std::string> connected_since;
  std::optional<std::string> source_captured_at;
  std::optional<std::string> hierarchy_captured_at;
  std::optional<std::string> error;
};

// What the presence texts read of the 3D engine's status.
struct ThreeDView {
  enum class State { NotInstalled, Downloading, Verifying, Ready, Starting, Running, Busy, Stopping, Error, UpdateAvailable };
  State state = State::NotInstalled;
  std::optional<std::string> version;
  std::optional<std::string> message;
};

namespace engine_presence {
EnginePresence studio(const std::optional<BridgeView>& bridge);
EnginePresence three_d(const ThreeDView& status, bool busy);
}  // namespace engine_presence

// The project engine's presence, then the 3D engine's. Never fails.
std::vector<EnginePresence> engine_presence_text(std::string_view project_id, EngineKind engine,
                                                 const std::optional<BridgeView>& bridge, const ThreeDView& three_d,
                                                 bool busy);

// ---------------------------------------------------------------- Studio links

// The connected place as its links read it.
struct StudioPlace {
  std::string place_name;
  std::int64_t place_id = 0;
  std::string project_marker;
};

// Which project the place open in Studio belongs to.
struct StudioAttachment {
  bool attached = false;
  bool studio_running = false;
  std::string place_name;
  std::int64_t place_id = 0;
  std::string place_key;
  std::optional<Project> linked_project;
  std::optional<std::string> bound_project_id;
};
constexpr auto codec_record(codec::Of<StudioAttachment>) {
  using namespace codec;
  using R = StudioAttachment;
  return record<R>("StudioAttachment", required<&R::attached>("attached"),
                   required<&R::studio_running>("studioRunning"), required<&R::place_name>("placeName"),
                   required<&R::place_id>("placeId"), required<&R::place_key>("placeKey"),
                   optional<&R::linked_project>("linkedProject"), optional<&R::bound_project_id>("boundProjectId"));
}

// "place:{id}" for a published place, else "marker:{marker}", else "name:{name}".
std::string place_key(const StudioPlace& place);
// The stored map from "place:{id}" to project id; empty on any failure.
std::map<std::string, std::string> studio_links(Store& store);
// The attachment of the place (none: no plugin session). The marker wins over
// the stored link; `studio_running` is asked only without a place. Never fails.
StudioAttachment detect_studio_project(Store& store, const std::optional<StudioPlace>& place,
                                       std::optional<std::string> bound_project_id,
                                       const std::function<bool()>& studio_running);
// Links a published place to a Roblox project (an unpublished one is linked
// by its marker alone, so nothing is stored for it).
Result<void> link_studio(Store& store, const StudioPlace& place, std::string_view project_id);

}  // namespace zelvador::engine
