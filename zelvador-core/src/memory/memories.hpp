// The memory operations behind the commands and the agent runs: saving,
// updating, flagging, counting use and searching, under the scope switches
// of the memory settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "memory/blueprint.hpp"
#include "memory/curator.hpp"
#include "memory/protected.hpp"
#include "memory/records.hpp"
#include "memory/search.hpp"
#include "memory/store.hpp"
#include "projects/projects.hpp"
#include "settings/settings.hpp"

namespace zelvador {
class Store;
}

namespace zelvador::memory {

// Adds one use to each referenced memory (twice for an id given twice) and
// sets its last use to now, leaving `updatedAt` alone. A memory that is gone
// or cannot be read or stored is passed over; nothing is reported.
void mark_memories_used(Store& store, std::span<const MemoryUseRef> used);

class Memories {
 public:
  // The memory section of the stored settings; the store's error.
  using SettingsOf = std::function<Result<MemorySettings>()>;

  // One line for the data folder's event log.
  using LogFn = std::function<void(std::string_view text)>;

  // `store` must outlive this object; `data_dir` holds the protected
  // features' files.
  Memories(Store& store, std::filesystem::path data_dir, SettingsOf settings, LogFn log_event = {})
      : store_(store), data_dir_(std::move(data_dir)), settings_(std::move(settings)),
        log_event_(std::move(log_event)) {}

  // Checks the scope against the settings, builds a new memory from the
  // input and stores it. `Invalid` for the task scope, a switched-off
  // scope (before any text is looked at) and the refusals of new_entry.
  Result<MemoryEntry> save_memory(MemoryInput input);
  // Replaces the content of memory `id`. The scope refusals of save_memory,
  // then `NotFound` "memory {id}", then those of new_entry; nothing changes
  // on a refusal.
  Result<MemoryEntry> update_memory(std::string_view id, MemoryInput input);
  // Sets the given flags and `updatedAt`; `NotFound` "memory {id}".
  Result<MemoryEntry> set_memory_flags(std::string_view id, std::optional<bool> pinned, std::optional<bool> archived,
                                       std::optional<bool> eligible);
  void mark_memories_used(std::span<const MemoryUseRef> used) { memory::mark_memories_used(store_, used); }
  // The query's project memories (every project's without one) and the user
  // memories, ranked by the query. The store's error.
  Result<std::vector<MemorySearchResult>> search_memories(const MemoryQuery& query);

  // ---- the blueprint ----
  // Every change below reads, changes and writes one project's blueprint
  // under that project's lock, so two edits at once never lose one.

  // The stored blueprint, or the starting one, stored now. `NotFound`
  // "project {id}" (checked also when a blueprint is stored).
  Result<Blueprint> get_blueprint(std::string_view project_id);
  // Loads (or starts) the blueprint under the project's lock, hands it to
  // `change` and stores what it leaves; `change`'s error stores nothing.
  Result<Blueprint> modify_blueprint(std::string_view project_id,
                                     const std::function<Result<void>(Blueprint&)>& change);
  // Intent and rules lines; a line that looks like a credential is refused.
  Result<Blueprint> set_blueprint_intent(std::string_view project_id, std::span<const std::string> items);
  Result<Blueprint> set_blueprint_rules(std::string_view project_id, std::span<const std::string> items);
  // The user's entry (source "user"); a blank text removes it.
  Result<Blueprint> update_blueprint_entry(std::string_view project_id, BlueprintSection section,
                                           std::string_view key, std::string_view text);
  // The user's entries (a blank text skipped), then the intent and rules
  // lines replaced, as one change: a refusal (a full section, a credential)
  // leaves the blueprint as it was.
  struct EntryText {
    BlueprintSection section;
    std::string key;
    std::string text;
  };
  Result<Blueprint> write_blueprint_entries(std::string_view project_id, std::span<const EntryText> entries,
                                            std::span<const std::string> intent, std::span<const std::string> rules);
  // The design direction recorders; a summary that cannot be written is
  // logged as a warning, the record is stored all the same.
  Result<Blueprint> set_style_tokens(std::string_view project_id, std::optional<UIStyleTokens> tokens);
  Result<Blueprint> set_visual_identity(std::string_view project_id, const VisualIdentity& identity);
  Result<Blueprint> set_three_d_direction(std::string_view project_id, const ThreeDArtDirection& direction);

  // ---- memory suggestions ----
  // The curator's proposals for an applied change set: none while project
  // memory or suggestions are off, for a task without its recorded profile,
  // or once a memory came from the change set; muted kinds and blueprint
  // updates of a key already in the blueprint dropped. The store's errors
  // (`NotFound` "ChangeSet {id}").
  Result<std::vector<MemorySuggestion>> memory_suggestions_for_changeset(std::string_view changeset_id,
                                                                         const curator::TaskLookup& tasks);
  // Saves the accepted proposal as a curator memory and returns it; a
  // blueprint proposal is written into the blueprint instead (its text
  // checked for credentials like a typed entry) and nothing is returned.
  // The refusals of save_memory, of the blueprint and the store's errors.
  Result<std::optional<MemoryEntry>> accept_memory_suggestion(const MemorySuggestion& suggestion);

  // ---- the notebook ----
  // A new note of a registered project (`NotFound` "project {id}" first).
  Result<Note> save_note(NoteInput input);
  // `NotFound` "note {id}", then the refusals of update_note.
  Result<Note> update_note(std::string_view id, NoteInput input);
  // Sets the given flags and `updatedAt`; `NotFound` "note {id}".
  Result<Note> set_note_flags(std::string_view id, std::optional<bool> pinned, std::optional<bool> archived);
  // Saves a memory made from the note (the body as summary unless one is
  // given) and links the note to it.
  Result<MemoryEntry> note_to_memory(std::string_view note_id, MemoryScope scope, MemoryCategory category,
                                     std::optional<std::string> summary);

  // ---- protected features ----
  // Each change reads, changes and rewrites one project's list under that
  // project's lock, so two changes at once never lose one. Every operation
  // first refuses (`Invalid`) a project id that names no file.

  // The list in file order (read_protected_features).
  Result<std::vector<ProtectedFeature>> list_protected_features(std::string_view project_id);
  // Replaces every feature whose name equals the input's, both trimmed and
  // ASCII case ignored, by the new one, appended last. `NotFound` "project
  // {id}", the refusal of ProtectedFeature::make, the read's errors, `Io`;
  // the file is unchanged then. The list as written.
  Result<std::vector<ProtectedFeature>> add_protected_feature(std::string_view project_id,
                                                              const ProtectedFeatureInput& input);
  // Drops the feature of `id` (none is no error) and rewrites the list, also
  // when nothing was dropped. The project is not looked up. The list as written.
  Result<std::vector<ProtectedFeature>> remove_protected_feature(std::string_view project_id, std::string_view id);

  // ---- the export ----
  // The "quorvane-memory/1" document of the project, indented. Reads only.
  Result<std::string> export_memory(std::string_view project_id);

 private:
  using LockMap = std::map<std::string, std::shared_ptr<std::mutex>, std::less<>>;
  // The project's own lock in `locks`, made on first use.
  std::shared_ptr<std::mutex> project_lock(LockMap& locks, std::string_view project_id);
  Result<Blueprint> record(std::string_view project_id, std::string_view what,
                           const std::function<bool(Blueprint&)>& recorder);

  // The settings read, and the scope refused when it is task or switched off.
  Result<void> admit(MemoryScope scope);

  Store& store_;
  std::filesystem::path data_dir_;
  SettingsOf settings_;
  LogFn log_event_;
  // The listing searched last, with its words.
  MemoryListings listings_;
  std::mutex locks_mutex_;
  // One lock per project for its blueprint, one for its protected features.
  LockMap blueprint_locks_;
  LockMap protected_locks_;
};

// The project as the export document names it: the eight keys the format
// has always had (what its folder holds now is no part of a document).
struct ExportedProject {
  std::string id;
  std::string name;
  std::string root_path;
  EngineKind engine = EngineKind::RobloxStudio;
  TargetPlatform target = TargetPlatform::Pc;
  std::string created_at;
  std::string last_opened_at;
  bool available = true;
};
constexpr auto codec_record(codec::Of<ExportedProject>) {
  using namespace codec;
  using P = ExportedProject;
  return record<P>("Project", required<&P::id>("id"), required<&P::name>("name"),
                   required<&P::root_path>("rootPath"), required<&P::engine>("engine"),
                   required<&P::target>("target"), required<&P::created_at>("createdAt"),
                   required<&P::last_opened_at>("lastOpenedAt"), required<&P::available>("available"));
}

// The export document, as written.
struct MemoryExport {
  std::string format = "quorvane-memory/1";
  std::string exported_at;
  std::optional<ExportedProject> project;
  std::vector<MemoryEntry> project_memories;
  std::vector<MemoryEntry> user_memories;
  std::vector<Note> notes;
  std::optional<Blueprint> blueprint;
};
constexpr auto codec_record(codec::Of<MemoryExport>) {
  using namespace codec;
  using E = MemoryExport;
  return record<E>("MemoryExport", required<&E::format>("format"), required<&E::exported_at>("exportedAt"),
                   optional<&E::project>("project"), required<&E::project_memories>("projectMemories"),
                   required<&E::user_memories>("userMemories"), required<&E::notes>("notes"),
                   optional<&E::blueprint>("blueprint"));
}

// Writes an export's text to `destination` through a temporary file beside
// it and a rename, so an earlier export is never left truncated; where the
// temporary goes is recorded in `data_dir` while it is written, so that one
// a kill leaves is removed by the next export or start. `Invalid` "export
// destination must end with .json" for a name without the lower-case
// extension json, a refusal for a destination inside one of `refused`
// folders, and "cannot write {destination}: {reason}"; nothing is written
// then (a temporary already made is removed). The number of bytes written.
Result<std::uint64_t> write_memory_export(std::string_view destination, std::string_view text,
                                          std::span<const std::filesystem::path> refused,
                                          const std::filesystem::path& data_dir);
// Removes the temporaries of exports that a kill cut short, as the records
// in `data_dir` name them (only this user's regular files of those names;
// an export still writing keeps its own). How many records it swept.
std::size_t sweep_export_temps(const std::filesystem::path& data_dir);

}  // namespace zelvador::memory
