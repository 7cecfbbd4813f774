// The memories, notes and blueprints tables, through the store's lock and
// its statement helpers.
#include "memory/store.hpp"

#include <algorithm>
#include <span>

#include "store/statement.hpp"
#include "store/store.hpp"

namespace zelvador::memory {

using store::Db;
using store::read_data;

namespace {

// A conflict on id updates the row in place, so it keeps its rowid, where a REPLACE would delete
// it and insert a new one. The rowid breaks ties in the listing order and is the key of the kept
// rows.
constexpr std::string_view kUpsertMemory =
    "INSERT INTO memories (id, scope, project_id, category, archived, updated_at, data) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7)\n"
    "                 ON CONFLICT(id) DO UPDATE SET scope = excluded.scope, project_id = excluded.project_id, "
    "category = excluded.category,\n"
    "                 archived = excluded.archived, updated_at = excluded.updated_at, data = excluded.data";
// Newest update first; rows updated at the same time by rowid, newest first,
// so that a kept listing ordered by the same columns is the same. The id
// names a row that does not read.
constexpr std::string_view kProjectMemories =
    "SELECT data, id FROM memories WHERE scope = 'project' AND project_id = ?1 ORDER BY updated_at DESC, rowid DESC";
constexpr std::string_view kAllProjectMemories =
    "SELECT data, id FROM memories WHERE scope = 'project' ORDER BY updated_at DESC, rowid DESC";
constexpr std::string_view kUserMemories =
    "SELECT data, id FROM memories WHERE scope = 'user' ORDER BY updated_at DESC, rowid DESC";
// The number is the position of the id column in the listing's own SELECT: 1 in "data, id", 3 in
// the kept rows' "rowid, updated_at, data, id". Changing a column list means changing it too.
constexpr store::Listing kMemoryListing{"the memory listing", 1};
constexpr store::Listing kExportListing{"the memory export", 1, store::Unreadable::Fail, "cannot be made"};
// The same rows for a kept listing, which orders them itself.
constexpr std::string_view kProjectRows =
    "SELECT rowid, updated_at, data, id FROM memories WHERE scope = 'project' AND project_id = ?1";
constexpr std::string_view kAllProjectRows =
    "SELECT rowid, updated_at, data, id FROM memories WHERE scope = 'project'";
constexpr std::string_view kUserRows = "SELECT rowid, updated_at, data, id FROM memories WHERE scope = 'user'";
constexpr store::Listing kKeptListing{"the memory listing", 3};
// There is no scope or project condition here, because a changed row may have left the listing:
// the reader needs its present scope and project to tell. Those two columns in front put the id at
// position 4.
constexpr std::string_view kRowById =
    "SELECT scope, project_id, updated_at, data, id FROM memories WHERE rowid = ?1";
constexpr int kRowByIdKey = 4;
// The three counts use the same conditions as the kept listing's row queries. They must stay in
// step, since read_changed compares a count with the rows it holds.
constexpr std::string_view kCountProject = "SELECT count(*) FROM memories WHERE scope = 'project' AND project_id = ?1";
constexpr std::string_view kCountAllProject = "SELECT count(*) FROM memories WHERE scope = 'project'";
constexpr std::string_view kCountUser = "SELECT count(*) FROM memories WHERE scope = 'user'";

// A conflict leaves project_id as first inserted, so a note written again stays listed under that
// project.
constexpr std::string_view kUpsertNote =
    "INSERT INTO notes (id, project_id, section, archived, updated_at, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "                 ON CONFLICT(id) DO UPDATE SET section = excluded.section, archived = excluded.archived, "
    "updated_at = excluded.updated_at, data = excluded.data";
// The conflict key is the project, so a project has one blueprint and a second write replaces its
// data.
constexpr std::string_view kUpsertBlueprint =
    "INSERT INTO blueprints (project_id, updated_at, data) VALUES (?1, ?2, ?3)\n"
    "                 ON CONFLICT(project_id) DO UPDATE SET updated_at = excluded.updated_at, data = excluded.data";

// Runs a DELETE and answers how many rows went.
Result<std::uint64_t> delete_rows(Db& db, std::string_view sql, std::initializer_list<store::Param> params) {
  // The change count is that of the connection's latest finished statement, so it is read right
  // after the DELETE, before another statement can run. A DELETE that matches no row succeeds with
  // 0.
  if (auto done = store::execute(db, sql, params); !done) return fail(done.error());
  return static_cast<std::uint64_t>(sqlite3_changes64(db.handle()));
}

// The columns repeat fields of the record so that SQL can filter and order by them, while reading
// decodes `data` alone. The JSON comes ready made, so the caller chooses whether to encode outside
// the lock or inside it.
Result<void> write_memory(Db& db, const MemoryEntry& m, const std::string& json) {
  return store::execute(db, kUpsertMemory,
                        {m.id, codec::enum_text(m.scope), store::optional_text(m.project_id),
                         codec::enum_text(m.category), store::flag(m.archived), m.updated_at, json});
}

// An error means the read failed; an empty optional means no row has the id.
Result<std::optional<MemoryEntry>> read_memory(Db& db, std::string_view id) {
  return store::query_one(db, "SELECT data FROM memories WHERE id = ?1", {id}, read_data<MemoryEntry>);
}

}  // namespace

// The record is written before the lock is taken: encoding needs no table.
Result<void> upsert_memory(Store& store, const MemoryEntry& m) {
  const std::string json = codec::write_json(m);
  return store.locked([&](Db& db) { return write_memory(db, m, json); });
}

Result<std::optional<MemoryEntry>> get_memory(Store& store, std::string_view id) {
  return store.locked([&](Db& db) { return read_memory(db, id); });
}

// Read, change and write share one lock and one transaction, so no other write comes between them.
// `change` runs with the lock held and should be short. It must leave the id alone: the write goes
// by m.id, and another id would land on another row.
Result<std::optional<MemoryEntry>> modify_memory(Store& store, std::string_view id,
                                                 const std::function<Result<void>(MemoryEntry&)>& change) {
  return store.locked([&](Db& db) {
    return store::transaction(db, [&]() -> Result<std::optional<MemoryEntry>> {
      auto loaded = read_memory(db, id);
      // Passes on a failed read and a missing row alike, without calling `change`.
      if (!loaded || !*loaded) return loaded;
      // A reference into `loaded`, so the caller gets back the memory as changed and written.
      MemoryEntry& m = **loaded;
      if (auto changed = change(m); !changed) return fail(changed.error());
      if (auto written = write_memory(db, m, codec::write_json(m)); !written) return fail(written.error());
      return loaded;
    });
  });
}

namespace {

// Without a project id it lists the memories of all projects. User memories are appended as a
// block of their own, so the newest update comes first within each block, not over the whole list.
Result<std::vector<MemoryEntry>> listed_memories(Db& db, const std::optional<std::string>& project_id,
                                                 bool include_user, const store::Listing& listing = kMemoryListing) {
  const auto list = [&](std::string_view sql, std::initializer_list<store::Param> params) {
    return store::query_listing(db, listing, sql, params, read_data<MemoryEntry>);
  };
  auto listed = project_id ? list(kProjectMemories, {*project_id}) : list(kAllProjectMemories, {});
  if (!listed || !include_user) return listed;
  auto users = list(kUserMemories, {});
  if (!users) return fail(users.error());
  listed->insert(listed->end(), std::make_move_iterator(users->begin()), std::make_move_iterator(users->end()));
  return listed;
}

// Past this many numbered words for each word a listing holds, the
// dictionary is mostly words of rows long gone, and is made anew.
constexpr std::size_t kDictionaryGrowth = 4;
// Up to 65536 numbered words the dictionary stays however little the listing holds, so a small
// listing is not numbered anew again and again.
constexpr std::size_t kDictionaryFloor = 1 << 16;

Result<std::int64_t> count(Db& db, std::string_view sql, std::initializer_list<store::Param> params) {
  auto n = store::query_one(db, sql, params, [](const store::Row& row) { return row.integer(0); });
  if (!n) return fail(n.error());
  return n->value_or(0);
}

}  // namespace

// Reads and decodes every row on each call; MemoryListings::list is the way that keeps rows
// between calls.
Result<std::vector<MemoryEntry>> list_memories(Store& store, const std::optional<std::string>& project_id,
                                               bool include_user) {
  return store.locked([&](Db& db) { return listed_memories(db, project_id, include_user); });
}

// This connection's row changes count its own writes (rolled back ones
// too), and the connection names the rows they touched; `data_version`
// moves when another connection commits, which names none.
Result<std::shared_ptr<const MemoryListings::Listing>> MemoryListings::list(
    Store& store, const std::optional<std::string>& project_id, bool include_user) {
  return store.locked([&](Db& db) -> Result<std::shared_ptr<const Listing>> {
    // Taken before any row is read. If another connection commits after this point, the next call
    // sees a different stamp and reads again, rather than taking older rows for current ones.
    const auto stamp = store::stamp(db);
    if (!stamp) return fail(stamp.error());
    // A kept listing answers only the question it was made for. After a failed read listing_ is
    // null, so this is false and everything is read.
    const bool same = listing_ && project_id_ == project_id && include_user_ == include_user;
    if (same && stamp_ == *stamp) return listing_;
    // Watching is asked for before the rows are read, so that later writes are named for the next
    // call. Taking the changes uses them up, so they must be applied now or be made good by a full
    // read.
    db.watch("memories");
    auto changed = db.take_changed("memories");
    // Set before reading, because read_all and read_changed choose their queries by these members.
    project_id_ = project_id;
    include_user_ = include_user;
    auto rows = [&]() -> Result<Rows> {
      // Rereading only the named rows is enough when the question is the same, no other connection
      // has committed, and the list of changed rows did not overflow. Otherwise some change may
      // have no name.
      if (same && stamp_.data_version == stamp->data_version && !changed.overflowed) {
        auto updated = read_changed(db, std::move(changed.rowids));
        if (!updated) return fail(updated.error());
        // An empty optional means the row count did not add up, and control falls through to the
        // full read.
        if (*updated) return std::move(**updated);
      }
      return read_all(db);
    }();
    if (!rows) {
      // What was taken of the connection's changes is gone: the next listing reads every row.
      listing_.reset();
      // read_changed may have replaced some of these rows before it failed, so they go together
      // with the listing.
      by_rowid_.clear();
      return fail(rows.error());
    }
    keep(std::move(*rows));
    stamp_ = *stamp;
    return listing_;
  });
}

namespace {

// The listing's order: project memories, then user memories, each as the
// listing's queries order them.
bool listed_before(const auto& a, const auto& b) {
  // No two rows of a listing share a rowid, so the order is total and does not depend on the sort
  // being stable. With equal group and update, rowid 12 stands before rowid 9.
  if (a->group != b->group) return a->group < b->group;
  if (const int c = a->updated_at.compare(b->updated_at); c != 0) return c > 0;
  return a->rowid > b->rowid;
}

// The words of one memory, numbered in `dictionary`.
std::vector<search::MemoryTerms::Word> entry_words(const MemoryEntry& m, search::MemoryTerms::Dictionary& dictionary) {
  const MemoryEntry* of[] = {&m};
  return std::move(search::MemoryTerms::words_of(of, dictionary).front());
}

}  // namespace

Result<std::shared_ptr<const MemoryListings::Row>> MemoryListings::row_of(std::int64_t rowid, int group,
                                                                          std::string_view updated_at,
                                                                          std::string_view text) {
  // An unchanged row is handed back as the same object, which saves decoding it and splitting its
  // words again. It also lets `keep` see by pointer alone that nothing changed.
  if (const auto kept = by_rowid_.find(rowid); kept != by_rowid_.end()) {
    const Row& row = *kept->second;
    if (row.data == text && row.updated_at == updated_at && row.group == group) return kept->second;
  }
  auto entry = codec::read_json<MemoryEntry>(text);
  if (!entry) return fail(CoreError::json(entry.error()));
  // The words are numbers from dictionary_, so a row can be reused only while that dictionary is
  // the current one; `keep` drops the kept rows when it replaces it.
  auto row = std::make_shared<Row>(Row{rowid, group, std::string(updated_at), std::string(text), std::move(*entry), {}});
  row->words = entry_words(row->entry, *dictionary_);
  return row;
}

Result<MemoryListings::Rows> MemoryListings::read_all(Db& db) {
  unreadable_.clear();
  const auto read_in = [&](int group) {
    return [this, group](const store::Row& r) -> Result<std::shared_ptr<const Row>> {
      auto rowid = r.integer(0);
      if (!rowid) return fail(rowid.error());
      auto row = [&]() -> Result<std::shared_ptr<const Row>> {
        auto updated_at = r.text_view(1);
        auto text = r.text_view(2);
        if (!updated_at || !text) return fail(!updated_at ? updated_at.error() : text.error());
        return row_of(*rowid, group, *updated_at, *text);
      }();
      // Remembered so that the count in read_changed can include rows the table has but the
      // listing leaves out.
      if (!row) unreadable_.insert(*rowid);
      return row;
    };
  };
  const auto list = [&](std::string_view sql, std::initializer_list<store::Param> params, int group,
                        std::size_t expected) {
    return store::query_listing(db, kKeptListing, sql, params, read_in(group), expected);
  };
  auto rows = project_id_ ? list(kProjectRows, {*project_id_}, 0, by_rowid_.size())
                          : list(kAllProjectRows, {}, 0, by_rowid_.size());
  if (rows && include_user_) {
    auto users = list(kUserRows, {}, 1, 0);
    if (!users) return fail(users.error());
    rows->insert(rows->end(), std::make_move_iterator(users->begin()), std::make_move_iterator(users->end()));
  }
  if (!rows) return fail(rows.error());
  // The row queries have no ORDER BY, and project and user rows were read apart, so the order is
  // made here.
  std::ranges::sort(*rows, [](const auto& a, const auto& b) { return listed_before(a, b); });
  // Cleared only now: row_of looked up the old rows while the queries ran. Rebuilding it drops
  // rows that have left the listing.
  by_rowid_.clear();
  for (const auto& row : *rows) by_rowid_.emplace(row->rowid, row);
  return rows;
}

// The kept rows with those of `rowids` read again: each goes, or takes its
// place anew. A count of the listing's rows (those left out as unreadable
// too) then shows whether a change was not named (a row a REPLACE conflict
// deleted).
Result<std::optional<MemoryListings::Rows>> MemoryListings::read_changed(Db& db, std::vector<std::int64_t> rowids) {
  // Sorted for the binary search below, and each rowid once: 7, 3, 7 becomes 3, 7. A repeated
  // rowid would put its row into the list twice.
  std::ranges::sort(rowids);
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
  // Copies the pointers, not the memories. The published listing may still be in use by a search
  // and must not change.
  Rows rows = listing_->rows;
  // All named rows go first, which leaves the rest in order for upper_bound. A deleted row is
  // simply not put back.
  std::erase_if(rows, [&](const auto& row) { return std::ranges::binary_search(rowids, row->rowid); });
  store::LeftOut left_out(db, kKeptListing.name);
  // The row at `rowid` as the listing holds it; null when it is none of the
  // listing's, or is left out as unreadable.
  const auto read = [&](std::int64_t rowid, const store::Row& r) -> Result<std::shared_ptr<const Row>> {
    auto scope = r.text_view(0);
    auto project = r.optional_text(1);
    // Without scope and project it cannot be told whether the row belongs here, so this fails the
    // whole read instead of leaving the row out.
    if (!scope || !project) return fail(!scope ? scope.error() : project.error());
    int group = -1;
    if (*scope == "project" && (!project_id_ || *project == project_id_)) group = 0;
    if (*scope == "user" && include_user_) group = 1;
    if (group < 0) return std::shared_ptr<const Row>();
    auto row = [&]() -> Result<std::shared_ptr<const Row>> {
      auto updated_at = r.text_view(2);
      auto text = r.text_view(3);
      if (!updated_at || !text) return fail(!updated_at ? updated_at.error() : text.error());
      return row_of(rowid, group, *updated_at, *text);
    }();
    if (row) return row;
    left_out.add(r.shown(kRowByIdKey), row.error());
    unreadable_.insert(rowid);
    return std::shared_ptr<const Row>();
  };
  for (const std::int64_t rowid : rowids) {
    // The row may be readable by now, or gone; `read` enters it again if it still cannot be
    // decoded.
    unreadable_.erase(rowid);
    auto found = store::query_one(db, kRowById, {rowid}, [&](const store::Row& r) { return read(rowid, r); });
    if (!found) return fail(found.error());
    // Either no row has this rowid any more, or `read` gave null for it.
    if (!*found || !**found) {
      by_rowid_.erase(rowid);
      continue;
    }
    const std::shared_ptr<const Row>& row = **found;
    by_rowid_.insert_or_assign(rowid, row);
    rows.insert(std::ranges::upper_bound(rows, row, [](const auto& a, const auto& b) { return listed_before(a, b); }),
                row);
  }
  auto listed = project_id_ ? count(db, kCountProject, {*project_id_}) : count(db, kCountAllProject, {});
  if (!listed) return fail(listed.error());
  std::int64_t expected = *listed;
  if (include_user_) {
    auto users = count(db, kCountUser, {});
    if (!users) return fail(users.error());
    expected += *users;
  }
  // With 40 rows held and 1 unreadable the table must count 41. If it counts 40, a row went
  // without being named, and the empty result makes the caller read everything.
  if (expected != static_cast<std::int64_t>(rows.size() + unreadable_.size())) return std::optional<Rows>();
  return std::optional<Rows>(std::move(rows));
}

void MemoryListings::keep(Rows rows) {
  std::size_t held_words = 0;
  for (const auto& row : rows) held_words += row->words.size();
  // With 10,000 words held the limit is 65536, as 4 times 10,000 is less; with 20,000 it is
  // 80,000.
  if (dictionary_->size() > std::max(kDictionaryFloor, kDictionaryGrowth * held_words)) {
    // Every row gets its words numbered anew, in a row of its own: the kept
    // ones are shared with listings a search may still be reading.
    dictionary_ = std::make_shared<search::MemoryTerms::Dictionary>();
    by_rowid_.clear();
    for (auto& row : rows) {
      auto fresh = std::make_shared<Row>(*row);
      fresh->words = entry_words(fresh->entry, *dictionary_);
      by_rowid_.emplace(fresh->rowid, fresh);
      row = std::move(fresh);
    }
  }
  // Compares pointers, so equal means the very same rows. The published listing then stays, and
  // callers get the object they had.
  if (listing_ && listing_->rows == rows) return;
  std::vector<const MemoryEntry*> entries;
  std::vector<std::span<const search::MemoryTerms::Word>> words;
  entries.reserve(rows.size());
  words.reserve(rows.size());
  for (const auto& row : rows) {
    entries.push_back(&row->entry);
    words.emplace_back(row->words);
  }
  // The entries and words point into the rows, so the listing takes the row pointers along to keep
  // them alive. All words are numbered by now, as MemoryTerms notes the dictionary's size when it
  // is made and ignores later numbers.
  listing_ = std::make_shared<const Listing>(
      Listing{std::move(entries), search::MemoryTerms(dictionary_, std::move(words)), std::move(rows)});
}

Result<bool> delete_memory(Store& store, std::string_view id) {
  return store.locked([&](Db& db) -> Result<bool> {
    auto deleted = delete_rows(db, "DELETE FROM memories WHERE id = ?1", {id});
    if (!deleted) return fail(deleted.error());
    return *deleted > 0;
  });
}

// Project scope without a project id deletes nothing and answers 0; it does not mean all projects.
Result<std::uint64_t> clear_memories(Store& store, MemoryScope scope, const std::optional<std::string>& project_id) {
  return store.locked([&](Db& db) -> Result<std::uint64_t> {
    if (scope == MemoryScope::User) return delete_rows(db, "DELETE FROM memories WHERE scope = 'user'", {});
    if (scope == MemoryScope::Project && project_id)
      return delete_rows(db, "DELETE FROM memories WHERE scope = 'project' AND project_id = ?1", {*project_id});
    return std::uint64_t{0};
  });
}

Result<void> upsert_note(Store& store, const Note& n) {
  const std::string json = codec::write_json(n);
  return store.locked([&](Db& db) {
    return store::execute(db, kUpsertNote,
                          {n.id, n.project_id, codec::enum_text(n.section), store::flag(n.archived), n.updated_at,
                           json});
  });
}

Result<std::optional<Note>> get_note(Store& store, std::string_view id) {
  return store.locked(
      [&](Db& db) { return store::query_one(db, "SELECT data FROM notes WHERE id = ?1", {id}, read_data<Note>); });
}

namespace {

constexpr std::string_view kProjectNotes = "SELECT data, id FROM notes WHERE project_id = ?1 ORDER BY updated_at DESC";

}  // namespace

Result<std::vector<Note>> list_notes(Store& store, std::string_view project_id) {
  return store.locked(
      [&](Db& db) { return store::query_listing(db, {"the notebook", 1}, kProjectNotes, {project_id}, read_data<Note>); });
}

// One lock spans all three reads, so no write through this store falls between them. The first
// failure ends the export, and no partial result is returned.
Result<ExportRows> read_for_export(Store& store, std::string_view project_id) {
  return store.locked([&](Db& db) -> Result<ExportRows> {
    ExportRows rows;
    // User memories are exported along with the project's own.
    auto memories = listed_memories(db, std::string(project_id), true, kExportListing);
    if (!memories) return fail(memories.error());
    rows.memories = std::move(*memories);
    auto notes = store::query_listing(db, kExportListing, kProjectNotes, {project_id}, read_data<Note>);
    if (!notes) return fail(notes.error());
    rows.notes = std::move(*notes);
    // Read as a listing, though at most one row can match, so that the export's rule for
    // unreadable rows holds here too. No row leaves the blueprint unset.
    auto blueprint = store::query_listing(db, kExportListing, "SELECT data, project_id FROM blueprints WHERE project_id = ?1",
                                          {project_id}, read_data<Blueprint>);
    if (!blueprint) return fail(blueprint.error());
    if (!blueprint->empty()) rows.blueprint = std::move(blueprint->front());
    return rows;
  });
}

Result<bool> delete_note(Store& store, std::string_view id) {
  return store.locked([&](Db& db) -> Result<bool> {
    auto deleted = delete_rows(db, "DELETE FROM notes WHERE id = ?1", {id});
    if (!deleted) return fail(deleted.error());
    return *deleted > 0;
  });
}

Result<void> upsert_blueprint(Store& store, const Blueprint& b) {
  const std::string json = codec::write_json(b);
  return store.locked([&](Db& db) { return store::execute(db, kUpsertBlueprint, {b.project_id, b.updated_at, json}); });
}

Result<std::optional<Blueprint>> get_blueprint(Store& store, std::string_view project_id) {
  return store.locked([&](Db& db) {
    return store::query_one(db, "SELECT data FROM blueprints WHERE project_id = ?1", {project_id},
                            read_data<Blueprint>);
  });
}

}  // namespace zelvador::memory
