// The table operations of memory, the notebook and the blueprint: the
// memories, notes and blueprints tables of the store.
//
// Records are stored whole as compact JSON in `data`; a row whose `data`
// does not read fails the call (a listing as a whole) with `Json`. Scope,
// category and section columns hold the bare enum text. Each operation is
// one hold of the store's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "memory/records.hpp"

namespace zelvador {
class Store;
}  // namespace zelvador

namespace zelvador::memory {

// Inserts the memory, or rewrites every column but its id.
Result<void> upsert_memory(Store& store, const MemoryEntry& entry);
// The memory of `id`, or nothing when there is none.
Result<std::optional<MemoryEntry>> get_memory(Store& store, std::string_view id);
// The project memories (of `project_id`, or of every project without
// one), newest first, then, when `include_user`, every user memory newest
// first. Task-scoped memories are never listed.
Result<std::vector<MemoryEntry>> list_memories(Store& store, const std::optional<std::string>& project_id,
                                               bool include_user);

// The listings of list_memories kept decoded while the database holds what
// they were read from, so a search does not decode every row again. A
// listing is read anew after any change to the database, by this program or
// another. One object per store; it is touched only under the store's lock.
class MemoryListings {
 public:
  // As list_memories, shared with later calls that find the database unchanged.
  Result<std::shared_ptr<const std::vector<MemoryEntry>>> list(Store& store,
                                                               const std::optional<std::string>& project_id,
                                                               bool include_user);

 private:
  struct Kept {
    std::int64_t changes = -1;
    std::int64_t data_version = -1;
    std::optional<std::string> project_id;
    bool include_user = false;
    std::shared_ptr<const std::vector<MemoryEntry>> entries;
  };
  Kept kept_;
};

// Loads the memory of `id`, hands it to `change` and stores what it leaves,
// in one transaction, so that two changes of one memory never lose either.
// Nothing when there is no such memory; `change`'s error (nothing stored)
// or the store's.
Result<std::optional<MemoryEntry>> modify_memory(Store& store, std::string_view id,
                                                 const std::function<Result<void>(MemoryEntry&)>& change);
// True when a row was deleted, false when none had `id`.
Result<bool> delete_memory(Store& store, std::string_view id);
// Deletes the user memories (scope user, any project id) or the memories
// of one project (scope project with an id); any other pair deletes
// nothing. The number of rows deleted.
Result<std::uint64_t> clear_memories(Store& store, MemoryScope scope, const std::optional<std::string>& project_id);

// Inserts the note, or updates it keeping its first project.
Result<void> upsert_note(Store& store, const Note& note);
// The note of `id`, or nothing when there is none.
Result<std::optional<Note>> get_note(Store& store, std::string_view id);
// The project's notes, newest update first.
Result<std::vector<Note>> list_notes(Store& store, std::string_view project_id);
// True when a row was deleted, false when none had `id`.
Result<bool> delete_note(Store& store, std::string_view id);

// Stores the project's one blueprint, replacing an earlier one.
Result<void> upsert_blueprint(Store& store, const Blueprint& blueprint);
// The project's blueprint, or nothing when it has none.
Result<std::optional<Blueprint>> get_blueprint(Store& store, std::string_view project_id);

}  // namespace zelvador::memory
