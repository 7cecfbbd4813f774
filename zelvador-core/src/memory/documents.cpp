// The blueprint, notebook and export operations of Memories.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "memory/blueprint.hpp"
#include "memory/memories.hpp"
#include "memory/notebook.hpp"
#include "memory/rules.hpp"
#include "memory/store.hpp"
#include "projects/projects.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::memory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBlueprintSecret =
    "this text looks like it contains an API key or token; the blueprint never stores credentials";

CoreError no_note(std::string_view id) { return CoreError::not_found(fmt::format("note {}", id)); }

// Folds both ways of having no note, a store error and an empty optional, into one failed Result,
// so callers work on a plain Note; an id with no row becomes not_found.
Result<Note> stored_note(Store& store, std::string_view id) {
  auto note = get_note(store, id);
  if (!note) return fail(note.error());
  if (!*note) return fail(no_note(id));
  return std::move(**note);
}

// The request compiler sends blueprint lines to the model: a credential
// typed into one must never be stored.
Result<void> refuse_secrets(std::span<const std::string> lines) {
  // One matching line refuses the whole list; an empty list passes.
  if (std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return looks_like_secret(l); }))
    return fail(CoreError::invalid(std::string(kBlueprintSecret)));
  return {};
}

}  // namespace

// Gives each project its own mutex, made on first use, so edits of different projects don't wait
// for each other. locks_mutex_ guards only the map and is released on return, before the caller
// locks the project's mutex.
std::shared_ptr<std::mutex> Memories::project_lock(LockMap& locks, std::string_view project_id) {
  std::lock_guard guard(locks_mutex_);
  auto it = locks.find(project_id);
  if (it == locks.end()) it = locks.emplace(std::string(project_id), std::make_shared<std::mutex>()).first;
  return it->second;
}

// Reads, changes and writes a blueprint as one step under the project's lock; the blueprint
// methods below all come through here. `change` edits a local copy, so when it fails nothing is
// stored, even if it had already altered part of the copy. It must not call back into this method
// for the same project: the mutex is not recursive.
Result<Blueprint> Memories::modify_blueprint(std::string_view project_id,
                                             const std::function<Result<void>(Blueprint&)>& change) {
  auto project = projects::get_project(store_, project_id);
  if (!project) return fail(project.error());
  // `lock` is declared before `guard` and so destroyed after it: the mutex is still alive when the
  // guard unlocks it.
  const auto lock = project_lock(blueprint_locks_, project_id);
  std::lock_guard guard(*lock);
  // Read only once the lock is held. Otherwise two edits could start from the same stored
  // blueprint, and the second upsert would drop what the first had added.
  auto stored = memory::get_blueprint(store_, project_id);
  if (!stored) return fail(stored.error());
  // Taken before `stored` is moved from, because the branch below still has to tell a new
  // blueprint from a stored one.
  const bool fresh = !*stored;
  Blueprint blueprint = fresh ? blueprint_for_project(project->id, project->name,
                                                      project->target == TargetPlatform::Mobile)
                              : std::move(**stored);
  // An empty function means a plain read: a stored blueprint is returned without a write, while a
  // fresh one falls through to the upsert, so the next read finds it in the store.
  if (change) {
    if (auto changed = change(blueprint); !changed) return fail(changed.error());
  } else if (!fresh) {
    return blueprint;
  }
  if (auto saved = upsert_blueprint(store_, blueprint); !saved) return fail(saved.error());
  return blueprint;
}

// Not purely a read: the first call for a project without a blueprint stores the starting one.
Result<Blueprint> Memories::get_blueprint(std::string_view project_id) { return modify_blueprint(project_id, {}); }

Result<Blueprint> Memories::set_blueprint_intent(std::string_view project_id, std::span<const std::string> items) {
  return modify_blueprint(project_id, [&](Blueprint& b) -> Result<void> {
    // The check runs on the normalised lines, while set_intent gets the caller's items as they
    // came. A refusal leaves modify_blueprint before its upsert, so the stored intent stays as it
    // was.
    const auto lines = normalize_items(items, std::size_t(-1));
    if (auto ok = refuse_secrets(lines); !ok) return ok;
    set_intent(b, items);
    return {};
  });
}

Result<Blueprint> Memories::set_blueprint_rules(std::string_view project_id, std::span<const std::string> items) {
  return modify_blueprint(project_id, [&](Blueprint& b) -> Result<void> {
    const auto lines = normalize_items(items, std::size_t(-1));
    if (auto ok = refuse_secrets(lines); !ok) return ok;
    set_rules(b, items);
    return {};
  });
}

Result<Blueprint> Memories::update_blueprint_entry(std::string_view project_id, BlueprintSection section,
                                                   std::string_view key, std::string_view text) {
  return modify_blueprint(project_id, [&](Blueprint& b) -> Result<void> {
    // The key is checked along with the text, since both are handed to set_entry.
    const std::string lines[] = {std::string(key), std::string(text)};
    if (auto ok = refuse_secrets(lines); !ok) return ok;
    auto set = set_entry(b, section, key, text, BlueprintEntrySource::User, std::nullopt);
    if (!set) return fail(set.error());
    return {};
  });
}

// All or nothing: the entries, intent and rules share one modify_blueprint call and so one upsert.
// If the first entry is set and the third is refused, the first is dropped with the local copy.
Result<Blueprint> Memories::write_blueprint_entries(std::string_view project_id, std::span<const EntryText> entries,
                                                    std::span<const std::string> intent,
                                                    std::span<const std::string> rules) {
  return modify_blueprint(project_id, [&](Blueprint& b) -> Result<void> {
    for (const EntryText& e : entries) {
      // A blank text means "nothing given for this key": the entry is passed over and whatever the
      // blueprint holds there stays.
      if (trim_white_space(e.text).empty()) continue;
      const std::string lines[] = {e.key, e.text};
      if (auto ok = refuse_secrets(lines); !ok) return ok;
      auto set = set_entry(b, e.section, e.key, e.text, BlueprintEntrySource::User, std::nullopt);
      if (!set) return fail(set.error());
    }
    // Both lists are checked before either is set. An empty list passes the check and still
    // reaches its setter below.
    for (auto items : {intent, rules})
      if (auto ok = refuse_secrets(normalize_items(items, std::size_t(-1))); !ok) return ok;
    set_intent(b, intent);
    set_rules(b, rules);
    return {};
  });
}

// Saves a suggestion in one of two places: as a memory, or as a blueprint entry when it carries a
// proposal. An empty optional is therefore a success that made no memory, not a failure.
Result<std::optional<MemoryEntry>> Memories::accept_memory_suggestion(const MemorySuggestion& suggestion) {
  if (!suggestion.blueprint) {
    MemoryInput input;
    input.scope = suggestion.scope;
    input.project_id = suggestion.project_id;
    input.category = suggestion.category;
    input.title = suggestion.title;
    input.summary = suggestion.summary;
    input.tags = suggestion.tags;
    input.source_type = MemorySourceType::Curator;
    input.source_reference = suggestion.source_reference;
    // Going through save_memory applies the scope settings too, so a project suggestion is refused
    // while Project Memory is off.
    auto saved = save_memory(std::move(input));
    if (!saved) return fail(saved.error());
    return std::optional<MemoryEntry>(std::move(*saved));
  }
  const auto& proposal = *suggestion.blueprint;
  auto changed = modify_blueprint(suggestion.project_id, [&](Blueprint& b) -> Result<void> {
    const std::string lines[] = {proposal.key, proposal.text};
    if (auto ok = refuse_secrets(lines); !ok) return ok;
    return curator::apply_blueprint_proposal(b, proposal, suggestion.source_reference);
  });
  if (!changed) return fail(changed.error());
  return std::optional<MemoryEntry>();
}

// Runs a recorder whose false result is not an error: the lambda still returns success, so the
// blueprint is stored and the caller gets it, with only a warning logged.
Result<Blueprint> Memories::record(std::string_view project_id, std::string_view what,
                                   const std::function<bool(Blueprint&)>& recorder) {
  // Starts true so that a recorder that never ran, as when the project lookup fails, is not taken
  // for one without room.
  bool written = true;
  auto out = modify_blueprint(project_id, [&](Blueprint& b) -> Result<void> {
    written = recorder(b);
    return {};
  });
  // Logged only after a successful save, because the message says the record is stored; by then
  // the project's lock is released. log_event_ may be unset.
  if (out && !written && log_event_)
    log_event_(fmt::format("warning: the blueprint of project {} has no room in Art direction for the {} entry; "
                           "the record is stored without it",
                           project_id, what));
  return out;
}

Result<Blueprint> Memories::set_style_tokens(std::string_view project_id, std::optional<UIStyleTokens> tokens) {
  // Moving the tokens out of the capture is fine because modify_blueprint calls its change at most
  // once.
  return record(project_id, "UI style tokens",
                [&](Blueprint& b) { return record_style_tokens(b, std::move(tokens)); });
}

Result<Blueprint> Memories::set_visual_identity(std::string_view project_id, const VisualIdentity& identity) {
  return record(project_id, "Visual identity", [&](Blueprint& b) { return record_visual_identity(b, identity); });
}

Result<Blueprint> Memories::set_three_d_direction(std::string_view project_id, const ThreeDArtDirection& direction) {
  return record(project_id, "3D art direction", [&](Blueprint& b) { return record_3d_direction(b, direction); });
}

// ---- the notebook ----------------------------------------------------------

Result<Note> Memories::save_note(NoteInput input) {
  // Looked up only for its error: a note is not created for a project that can't be read.
  if (auto project = projects::get_project(store_, input.project_id); !project) return fail(project.error());
  auto note = new_note(std::move(input));
  if (!note) return fail(note.error());
  if (auto saved = upsert_note(store_, *note); !saved) return fail(saved.error());
  return note;
}

Result<Note> Memories::update_note(std::string_view id, NoteInput input) {
  auto note = stored_note(store_, id);
  if (!note) return note;
  // The qualifier is needed: inside the class, plain update_note would name this method and not
  // the namespace's function.
  if (auto changed = memory::update_note(*note, std::move(input)); !changed) return fail(changed.error());
  if (auto saved = upsert_note(store_, *note); !saved) return fail(saved.error());
  return note;
}

Result<Note> Memories::set_note_flags(std::string_view id, std::optional<bool> pinned, std::optional<bool> archived) {
  auto note = stored_note(store_, id);
  if (!note) return note;
  // An absent flag keeps its stored value: pinned = true with no archived pins the note and leaves
  // its archive state alone. updated_at moves in either case.
  if (pinned) note->pinned = *pinned;
  if (archived) note->archived = *archived;
  note->updated_at = util::now_rfc3339();
  if (auto saved = upsert_note(store_, *note); !saved) return fail(saved.error());
  return note;
}

// Copies a note into a memory and links the note to it. The memory is saved first because the link
// needs its id; if save_memory refuses, the note is left untouched.
Result<MemoryEntry> Memories::note_to_memory(std::string_view note_id, MemoryScope scope, MemoryCategory category,
                                             std::optional<std::string> summary) {
  auto note = stored_note(store_, note_id);
  if (!note) return fail(note.error());
  MemoryInput input;
  input.scope = scope;
  input.project_id = note->project_id;
  input.category = category;
  input.title = note->title;
  // Only an absent summary falls back to the note's body; an empty string counts as given and is
  // passed on.
  input.summary = summary ? std::move(*summary) : note->body;
  input.tags = note->tags;
  input.source_type = MemorySourceType::Notebook;
  input.source_reference = note->id;
  input.user_pinned = note->pinned;
  input.eligible_for_ai_context = true;
  auto saved = save_memory(std::move(input));
  if (!saved) return saved;
  note->links.memory_id = saved->id;
  note->updated_at = util::now_rfc3339();
  if (auto linked = upsert_note(store_, *note); !linked) return fail(linked.error());
  return saved;
}

// ---- the export ------------------------------------------------------------

Result<std::string> Memories::export_memory(std::string_view project_id) {
  auto project = projects::get_project(store_, project_id);
  if (!project) return fail(project.error());
  auto rows = read_for_export(store_, project_id);
  if (!rows) return fail(rows.error());
  MemoryExport doc;
  // Splits the rows by scope, keeping their order within each list: User, Project, User gives two
  // user memories and one project memory. The entries are moved, so rows->memories must not be
  // read afterwards.
  for (auto& m : rows->memories)
    (m.scope == MemoryScope::User ? doc.user_memories : doc.project_memories).push_back(std::move(m));
  doc.exported_at = util::now_rfc3339();
  doc.notes = std::move(rows->notes);
  doc.blueprint = std::move(rows->blueprint);
  // Filled by position, so the values must follow the order in which ExportedProject declares its
  // fields.
  doc.project = ExportedProject{project->id,         project->name,           project->root_path,
                                project->engine,     project->target,         project->created_at,
                                project->last_opened_at, project->available};
  return codec::write_json_pretty(doc);
}

}  // namespace zelvador::memory
