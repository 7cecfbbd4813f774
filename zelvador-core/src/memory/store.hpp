// The table operations of memory, the notebook and the blueprint: the
// memories, notes and blueprints tables of the store.
//
// Records are stored whole as compact JSON in `data`; a row whose `data`
// does not read fails its lookup with `Json`, and a listing leaves it out
// (named in the event log) and answers the rest. Scope, category and
// section columns hold the bare enum text. Each operation is one hold of
// the store's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "error.hpp"
#include "memory/records.hpp"
#include "memory/search.hpp"
#include "store/store.hpp"

namespace zelvador::store {
class Db;
}

namespace zelvador::memory {

// Inserts the memory, or rewrites every column but its id.
Result<void> upsert_memory(Store& store, const MemoryEntry& entry);
// The memory of `id`, or nothing when there is none.
Result<std::optional<MemoryEntry>> get_memory(Store& store, std::string_view id);
// The project memories (of `project_id`, or of every project without
// one), newest first, then, when `include_user`, every user memory newest
// first; of memories updated at the same time, the one inserted later first.
// Task-scoped memories are never listed.
Result<std::vector<MemoryEntry>> list_memories(Store& store, const std::optional<std::string>& project_id,
                                               bool include_user);

// The listing of list_memories that searches read, kept decoded with each
// memory's words. While the database is unchanged a listing is handed out
// again as it is. After this program's own writes only the rows they changed
// are read again (the connection tells which), so a search after a save
// costs about what one before it did; after a commit of another connection
// every row is read, and only one whose stored text changed is decoded and
// its words found anew. One object per store; it is touched only under the
// store's lock.
class MemoryListings {
  struct Row {
    std::int64_t rowid = 0;
    int group = 0;           // 0: a project memory, 1: a user memory
    std::string updated_at;  // the column the listing is ordered by
    std::string data;        // as stored
    MemoryEntry entry;
    std::vector<search::MemoryTerms::Word> words;
  };

 public:
  struct Listing {
    std::vector<const MemoryEntry*> entries;       // list_memories' answer, in its order
    search::MemoryTerms terms;                     // of `entries`, in that order
    std::vector<std::shared_ptr<const Row>> rows;  // what `entries` point into
  };
  // As list_memories; a listing equal to the last one is the same object.
  Result<std::shared_ptr<const Listing>> list(Store& store, const std::optional<std::string>& project_id,
                                              bool include_user);

 private:
  using Rows = std::vector<std::shared_ptr<const Row>>;
  // Every row of the listing, read again.
  Result<Rows> read_all(store::Db& db);
  // The listing's rows after the rows of `rowids` changed; none when the
  // table no longer holds what that makes of them.
  Result<std::optional<Rows>> read_changed(store::Db& db, std::vector<std::int64_t> rowids);
  // Row `r` of `text`: the kept one when its text is the same.
  Result<std::shared_ptr<const Row>> row_of(std::int64_t rowid, int group, std::string_view updated_at,
                                            std::string_view text);
  void keep(Rows rows);

  Store::Stamp stamp_;
  std::optional<std::string> project_id_;
  bool include_user_ = false;
  std::shared_ptr<const Listing> listing_;
  std::unordered_map<std::int64_t, std::shared_ptr<const Row>> by_rowid_;  // the rows of `listing_`
  std::unordered_set<std::int64_t> unreadable_;  // the rows of its scope left out: they do not read
  std::shared_ptr<search::MemoryTerms::Dictionary> dictionary_ = std::make_shared<search::MemoryTerms::Dictionary>();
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

// What the memory export holds of a project, read in one hold of the lock:
// its memories then every user memory (as list_memories), its notes (as
// list_notes) and its blueprint. A row that does not read fails it whole,
// naming the row ("The memory export cannot be made: the row {id} of the
// data folder's database is damaged."): a document without it would hold
// less than the project does.
struct ExportRows {
  std::vector<MemoryEntry> memories;
  std::vector<Note> notes;
  std::optional<Blueprint> blueprint;
};
Result<ExportRows> read_for_export(Store& store, std::string_view project_id);

// Stores the project's one blueprint, replacing an earlier one.
Result<void> upsert_blueprint(Store& store, const Blueprint& blueprint);
// The project's blueprint, or nothing when it has none.
Result<std::optional<Blueprint>> get_blueprint(Store& store, std::string_view project_id);

}  // namespace zelvador::memory
