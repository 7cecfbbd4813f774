/*
 * Runs SQL on one SQLite connection and turns its rows and failures into typed results.
 * Statement::prepare takes a kept statement from the Db or prepares a new one, binds the
 * parameters, and its destructor gives the statement back for the next use of the same text. Row
 * checks a column's stored type before reading it. Engine failures pass through engine_error,
 * while rows that do not read go through LeftOut or damaged_row to an event log that remembers
 * what it has said. Statements must end before their Db, and the Db before its connection.
 */
#include "store/statement.hpp"

#include <fmt/format.h>

#include "text.hpp"
#include "util.hpp"

namespace zelvador::store {

namespace {

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

CoreError column_type_error(sqlite3_stmt* stmt, int column) {
  const char* name = sqlite3_column_name(stmt, column);
  return CoreError::db(DbError{0, fmt::format("Invalid column type {} at index: {}, name: {}",
                                              type_name(sqlite3_column_type(stmt, column)), column,
                                              name ? name : "")});
}

std::string_view column_view(sqlite3_stmt* stmt, int column) {
  // The text call must come before the byte count: it may convert the value to UTF-8, and the
  // count is then that of the converted text.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// A plain text column as stored text must be: UTF-8, else the row does not
// read (a reply could not carry it unaltered).
Result<std::string> column_text(sqlite3_stmt* stmt, int column) {
  const std::string_view text = column_view(stmt, column);
  if (!valid_utf8(text)) {
    const char* name = sqlite3_column_name(stmt, column);
    return fail(CoreError::db(
        DbError{0, fmt::format("Text that is not UTF-8 at index: {}, name: {}", column, name ? name : "")}));
  }
  return std::string(text);
}

Result<void> bind(sqlite3* db, sqlite3_stmt* stmt, std::initializer_list<Param> params) {
  // SQLite numbers parameters from 1, so the first of the list is ?1.
  int index = 1;
  for (const Param& p : params) {
    int rc = SQLITE_OK;
    // SQLITE_TRANSIENT has SQLite copy the text, so the caller's view need not outlive this call.
    if (const auto* text = std::get_if<std::string_view>(&p))
      rc = sqlite3_bind_text64(stmt, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else if (const auto* number = std::get_if<std::int64_t>(&p))
      rc = sqlite3_bind_int64(stmt, index, *number);
    else
      rc = sqlite3_bind_null(stmt, index);
    if (rc != SQLITE_OK) return fail(engine_error(db));
    ++index;
  }
  return {};
}

}  // namespace

namespace {
// Statements kept per connection; past it, rare texts are finalised after use.
constexpr std::size_t kMaxKept = 256;
}  // namespace

Db::~Db() {
  for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
}

// The statement leaves the map while in use, so a nested use of the same text finds none and
// prepares its own instead of resetting the outer one.
sqlite3_stmt* Db::take(std::string_view sql) {
  const auto it = kept_.find(sql);
  if (it == kept_.end()) return nullptr;
  sqlite3_stmt* stmt = it->second;
  kept_.erase(it);
  return stmt;
}

void Db::give_back(std::string_view sql, sqlite3_stmt* stmt) {
  // A reset ends the statement's read, so no kept statement holds a snapshot.
  sqlite3_reset(stmt);
  // A reset keeps the bindings; clearing them frees the copied texts.
  sqlite3_clear_bindings(stmt);
  // Finalised when the map is full, or when a nested use of the same text has already put its
  // statement back.
  if (kept_.size() >= kMaxKept || !kept_.try_emplace(std::string(sql), stmt).second) sqlite3_finalize(stmt);
}

void Db::watch(std::string_view table) {
  // A connection has one update hook, so the first watch sets it for all tables. Watching a table
  // again keeps what is already recorded for it.
  if (watched_.empty()) sqlite3_update_hook(handle_, &Db::on_update, this);
  watched_.try_emplace(std::string(table));
}

Db::Changed Db::take_changed(std::string_view table) {
  const auto it = watched_.find(table);
  // A table that was never watched answers as overflowed, since an empty list would wrongly say
  // that nothing changed.
  if (it == watched_.end()) return {{}, true};
  return std::exchange(it->second, {});
}

// Called by SQLite in the middle of a step, so it only records and must not use the connection. A
// row changed twice is listed twice.
void Db::on_update(void* self, int, const char* database, const char* table, sqlite3_int64 rowid) {
  auto& watched = static_cast<Db*>(self)->watched_;
  if (std::string_view(database) != "main") return;
  const auto it = watched.find(std::string_view(table));
  if (it == watched.end() || it->second.overflowed) return;
  Changed& changed = it->second;
  // With 65536 rowids held, the next change drops them all; later ones are ignored until
  // take_changed starts a new list.
  if (changed.rowids.size() == kMaxChanged) {
    changed = {{}, true};
    return;
  }
  changed.rowids.push_back(rowid);
}

void DbClose::operator()(Db* db) const {
  if (!db) return;
  sqlite3* handle = db->handle();
  delete db;  // the kept statements first, so the connection can close
  sqlite3_close_v2(handle);
}

// Call it right after the failure: the next call on the connection may replace SQLite's error
// state.
CoreError engine_error(sqlite3* db, const std::filesystem::path& data_folder) {
  const int code = sqlite3_extended_errcode(db);
  // "database or disk is full" or "disk I/O error" say nothing of where:
  // the user is told which disk to free, by the data folder it holds.
  const char* file = sqlite3_db_filename(db, "main");
  // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE, 778, gives 10,
  // SQLITE_IOERR.
  const int primary = code & 0xff;
  // A journal or log the engine could not make on a disk with no free
  // entries left says only "unable to open database file", and the engine
  // does not always keep the system's error: the disk is asked.
  const bool no_entries = primary == SQLITE_CANTOPEN && file && *file &&
                          util::has_no_free_entries(std::filesystem::path(file).parent_path());
  const bool full = primary == SQLITE_FULL || no_entries ||
                    ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) &&
                     util::is_full_disk(sqlite3_system_errno(db)));
  if (full && !data_folder.empty()) return CoreError::db(DbError{code, util::full_disk_text("the data folder", data_folder)});
  // A database in memory has no file name, and so keeps the engine's own message.
  if (full && file && *file)
    return CoreError::db(DbError{code, util::full_disk_text("the data folder", std::filesystem::path(file).parent_path())});
  return CoreError::db(DbError{code, sqlite3_errmsg(db)});
}

Result<std::string> Row::text(int column) const {
  // Checked first because SQLite would convert silently, reading a stored 42 as the text "42".
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return fail(column_type_error(stmt_, column));
  return column_text(stmt_, column);
}

Result<std::string_view> Row::text_view(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return fail(column_type_error(stmt_, column));
  return column_view(stmt_, column);
}

Result<std::optional<std::string>> Row::optional_text(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return fail(column_type_error(stmt_, column));
  auto text = column_text(stmt_, column);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<std::int64_t> Row::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return fail(column_type_error(stmt_, column));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>> Row::optional_integer(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return fail(column_type_error(stmt_, column));
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::uint32_t> Row::u32(int column) const {
  auto value = integer(column);
  if (!value) return fail(value.error());
  // 4294967295 passes; -1 and 4294967296 fail rather than wrap.
  if (*value < 0 || *value > std::int64_t{UINT32_MAX})
    return fail(CoreError::db(DbError{0, fmt::format("Integer {} out of range at index {}", *value, column)}));
  return static_cast<std::uint32_t>(*value);
}

std::string Row::shown(int column) const { return util::bytes_shown(column_view(stmt_, column)); }

namespace {

// What a log line carries of a row's key and of its error: enough to find
// the row, never a stored text whole (a key may be a megabyte).
constexpr std::size_t kKeyShown = 80;
constexpr std::size_t kErrorShown = 240;
// Past this many lines remembered, the memory starts again.
constexpr std::size_t kMaxRemembered = 1 << 14;

// At most `max` bytes of `text`, cut at a character's start, "…" marking a cut.
std::string cut_for_log(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  // text[end] is the first byte dropped; while it continues a character, the cut moves back. With
  // max 80 and a two-byte character at bytes 79 and 80, 79 bytes are kept. The mark comes on top
  // of max.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\xE2\x80\xA6";
}

// Hashes each part by itself, so that the same letters split differently between key and error do
// not count as one line. Callers pass the uncut texts, which keeps apart long keys that look alike
// once cut.
std::size_t identity_of(std::initializer_list<std::string_view> parts) {
  std::size_t h = 0;
  for (const std::string_view part : parts) h = (h ^ std::hash<std::string_view>{}(part)) * 0x100000001b3ULL + 1;
  return h;
}

}  // namespace

void Db::log_event_once(std::size_t identity, std::string_view text) {
  // Returns before remembering anything, so a line dropped for want of a log can still be logged
  // once one is set.
  if (!log_) return;
  std::string day = util::now_rfc3339().substr(0, 10);
  // The first ten characters are the date. A new day, or 16384 remembered lines, empties the
  // memory, after which a line may be logged again.
  if (day != logged_day_ || logged_.size() >= kMaxRemembered) {
    logged_.clear();
    logged_day_ = std::move(day);
  }
  if (logged_.insert(identity).second) log_(text);
}

void LeftOut::add(std::string_view key, const CoreError& why) {
  // Rows past the twentieth are only counted, without building their message.
  if (++count_ > kNamed) return;
  const std::string error = why.message();
  db_.log_event_once(identity_of({listing_, key, error}),
                     fmt::format("left out of {} the row {} that does not read: {}", listing_,
                                 cut_for_log(key, kKeyShown), cut_for_log(error, kErrorShown)));
}

// Of 23 rows left out, 20 were named and this line counts 3. The number is part of the identity,
// so a changed count is logged anew the same day.
LeftOut::~LeftOut() {
  if (count_ <= kNamed) return;
  const std::string more = std::to_string(count_ - kNamed);
  db_.log_event_once(identity_of({listing_, "more", more}),
                     fmt::format("left out of {} {} more rows that do not read", listing_, more));
}

// The listing's name opens the sentence, so "the memory listing" becomes "The memory listing
// cannot be read: ...". The returned error leaves out the cause, which goes to the log alone.
CoreError damaged_row(Db& db, const Listing& listing, std::string_view key, const CoreError& why) {
  std::string name(listing.name);
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  std::string text = fmt::format("{} {}: the row {} of the data folder's database is damaged.", name, listing.failing,
                                 cut_for_log(key, kKeyShown));
  const std::string error = why.message();
  db.log_event_once(identity_of({listing.name, "damaged", key, error}),
                    fmt::format("{} ({})", text, cut_for_log(error, kErrorShown)));
  return CoreError::db(DbError{0, std::move(text)});
}

Result<Statement> Statement::prepare(Db& db, std::string_view sql, std::initializer_list<Param> params) {
  sqlite3_stmt* stmt = db.take(sql);
  if (!stmt && sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    return fail(engine_error(db.handle()));
  // Owned before binding, so that a failed bind still hands the statement back.
  Statement owned(db, sql, stmt);
  if (auto bound = bind(db.handle(), stmt, params); !bound) return fail(bound.error());
  return owned;
}

Statement::~Statement() {
  // Null after a move, so only the last owner gives the statement back.
  if (stmt_) db_->give_back(sql_, stmt_);
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(engine_error(db_->handle()));
}

Result<void> execute(Db& db, std::string_view sql, std::initializer_list<Param> params) {
  auto stmt = Statement::prepare(db, sql, params);
  if (!stmt) return fail(stmt.error());
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return {};
  }
}

Result<void> execute_batch(Db& db, const std::string& sql) {
  // Stops at the first statement that fails. It opens no transaction itself, so undoing the
  // earlier ones is up to the caller's.
  if (sqlite3_exec(db.handle(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(engine_error(db.handle()));
  return {};
}

Result<Store::Stamp> stamp(Db& db) {
  auto version = query_one(db, "PRAGMA data_version", {}, [](const Row& r) { return r.integer(0); });
  if (!version) return fail(version.error());
  return Store::Stamp{sqlite3_total_changes64(db.handle()), version->value_or(-1)};
}

}  // namespace zelvador::store
