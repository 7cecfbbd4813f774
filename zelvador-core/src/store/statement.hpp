// The one statement pattern of every store operation: prepare from the SQL
// text, bind by position (?1, ?2, ...), step, read columns, finalise before
// returning. No statement outlives its call. Only .cpp files that hold table
// operations (the store's own and each area's store.cpp) include this header.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"
#include "store/store.hpp"

namespace zelvador::store {

// The open connection, with its prepared statements kept for reuse by SQL
// text: preparing costs more than most of the queries themselves.
class Db {
 public:
  explicit Db(sqlite3* handle) : handle_(handle) {}
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();  // finalises the kept statements
  sqlite3* handle() const { return handle_; }

  // A kept statement of `sql`, reset and unbound, or null.
  sqlite3_stmt* take(std::string_view sql);
  // Keeps `stmt` (reset) for the next use of `sql`, or finalises it.
  void give_back(std::string_view sql, sqlite3_stmt* stmt);

  // The rowids of `table` this connection inserted, updated or deleted
  // (changes rolled back included, and those of triggers and foreign-key
  // actions) since they were last taken, recorded from the table's first
  // watch() on. The engine tells no rowid of a row that a REPLACE conflict
  // deleted. Past kMaxChanged rowids the list is let go and `overflowed` set.
  struct Changed {
    std::vector<std::int64_t> rowids;
    bool overflowed = false;
  };
  static constexpr std::size_t kMaxChanged = 1 << 16;
  void watch(std::string_view table);
  Changed take_changed(std::string_view table);

  // Where the connection's listings name the rows they leave out (the data
  // folder's event log); none drops the lines.
  void set_event_log(std::function<void(std::string_view)> log) { log_ = std::move(log); }
  void log_event(std::string_view text) const {
    if (log_) log_(text);
  }
  // log_event, unless the same `identity` (a hash of what the line says)
  // was logged already this day of this run: a listing asked every few
  // seconds names a bad row once, not at every call.
  void log_event_once(std::size_t identity, std::string_view text);

 private:
  static void on_update(void* self, int op, const char* database, const char* table, sqlite3_int64 rowid);
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  sqlite3* handle_;
  std::unordered_map<std::string, sqlite3_stmt*, Hash, std::equal_to<>> kept_;
  std::unordered_map<std::string, Changed, Hash, std::equal_to<>> watched_;
  std::function<void(std::string_view)> log_;
  // Hashes of what log_event_once logged, and the UTC day they were logged on.
  std::unordered_set<std::size_t> logged_;
  std::string logged_day_;
};

// A parameter bound by position: text, a 64-bit integer, or NULL.
using Param = std::variant<std::nullptr_t, std::string_view, std::int64_t>;
inline Param optional_text(const std::optional<std::string>& text) {
  return text ? Param(std::string_view(*text)) : Param(nullptr);
}

inline Param flag(bool value) { return static_cast<std::int64_t>(value ? 1 : 0); }
inline Param number(std::uint32_t value) { return static_cast<std::int64_t>(value); }
inline Param optional_number(const std::optional<std::uint32_t>& value) {
  return value ? number(*value) : Param(nullptr);
}

// The connection's last engine failure as a `Db` error. A full disk is named
// by the data folder: `data_folder`, or else the folder of the connection's file.
CoreError engine_error(sqlite3* db, const std::filesystem::path& data_folder = {});

// The current row of a stepped statement. Reading a column of the wrong type
// (NULL included, where a value is required), or a text that is not UTF-8,
// fails with `Db`.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Result<std::string> text(int column) const;
  // The same text without a copy, valid until the statement steps again;
  // its bytes as stored, for a reader that checks them (the record reader).
  Result<std::string_view> text_view(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  // Whether the column holds NULL (a LEFT JOIN that found no row).
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  Result<std::int64_t> integer(int column) const;
  Result<std::optional<std::int64_t>> optional_integer(int column) const;
  // An integer column that must fit 0 to 4294967295.
  Result<std::uint32_t> u32(int column) const;
  // The column's value as UTF-8 text that names it (a key for the log):
  // any type, bytes that are not UTF-8 as \xHH.
  std::string shown(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

// A record's stored JSON text as a T; `Json` when it does not read as one.
template <class T>
Result<T> read_record(std::string_view text) {
  auto value = codec::read_json<T>(text);
  if (!value) return fail(CoreError::json(value.error()));
  return std::move(*value);
}

// The record stored as JSON text in column 0 (`data`).
template <class T>
Result<T> read_data(const Row& row) {
  auto text = row.text_view(0);
  if (!text) return fail(text.error());
  return read_record<T>(*text);
}

// One prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  static Result<Statement> prepare(Db& db, std::string_view sql, std::initializer_list<Param> params);
  Statement(Statement&& other) noexcept
      : db_(other.db_), sql_(other.sql_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  ~Statement();  // hands the statement back to its connection

  // Advances to the next row: true when there is one, false when done.
  Result<bool> step();
  Row row() const { return Row(stmt_); }

 private:
  Statement(Db& db, std::string_view sql, sqlite3_stmt* stmt) : db_(&db), sql_(sql), stmt_(stmt) {}
  Db* db_;
  std::string_view sql_;  // the caller's text, which outlives the statement
  sqlite3_stmt* stmt_;
};

// Runs a statement to its end, discarding any rows.
Result<void> execute(Db& db, std::string_view sql, std::initializer_list<Param> params = {});

// Runs a whole batch of statements without parameters (migration steps).
Result<void> execute_batch(Db& db, const std::string& sql);

// The rows a listing leaves out because they do not read (a stored text
// damaged, restored from elsewhere or edited by hand): each is named in the
// event log with its key and why, so that one such row hides nothing else.
// A listing names the first kNamed; the line it logs as it ends counts the rest.
// A row is named once a day of a run, its key and error cut to a line's length.
class LeftOut {
 public:
  static constexpr std::size_t kNamed = 20;
  // `listing` names what is left out of, as in "the memory listing".
  LeftOut(Db& db, std::string_view listing) : db_(db), listing_(listing) {}
  LeftOut(const LeftOut&) = delete;
  LeftOut& operator=(const LeftOut&) = delete;
  ~LeftOut();
  // Leaves out the row of `key`, which failed to read with `why`.
  void add(std::string_view key, const CoreError& why);

 private:
  Db& db_;
  std::string_view listing_;
  std::size_t count_ = 0;
};

// A listing of rows that are read one by one: what it is called in the log
// ("the memory listing"), the column that names a row (its id), what a row
// that does not read does, and, when it fails whole, what it says it cannot
// be ("{name} cannot be read: the row …").
struct Listing {
  std::string_view name;
  int key_column = 0;
  Unreadable unreadable = Unreadable::LeaveOut;
  std::string_view failing = "cannot be read";
};

// What a listing that fails whole answers for the row of `key` that does not
// read (with `why`): a `Db` error naming the listing and the row, which the
// event log names too, with why.
CoreError damaged_row(Db& db, const Listing& listing, std::string_view key, const CoreError& why);

namespace detail {
// The rows of `sql` read in order; one that `read` fails on fails the call
// (given `listing`, naming the row by its key column, damaged_row), or, given
// `left_out`, is left out there.
template <class F>
auto read_rows(Db& db, std::string_view sql, std::initializer_list<Param> params, F&& read, std::size_t expected_rows,
               const Listing* listing, LeftOut* left_out)
    -> Result<std::vector<typename std::invoke_result_t<F&, const Row&>::value_type>> {
  using T = typename std::invoke_result_t<F&, const Row&>::value_type;
  auto stmt = Statement::prepare(db, sql, params);
  if (!stmt) return fail(stmt.error());
  std::vector<T> out;
  out.reserve(expected_rows);
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return out;
    auto value = read(stmt->row());
    if (value) {
      out.push_back(std::move(*value));
    } else if (left_out) {
      left_out->add(stmt->row().shown(listing->key_column), value.error());
    } else if (listing) {
      return fail(damaged_row(db, *listing, stmt->row().shown(listing->key_column), value.error()));
    } else {
      return fail(value.error());
    }
  }
}
}  // namespace detail

// Runs a query and turns each row, in order, into a value with
// `read(const Row&) -> Result<T>`. The first failing row fails the whole call
// with its own error (a query of no stored records, as a pragma's; a listing
// of records, whether it leaves a row out or fails whole, is query_listing).
// `expected_rows` is room made beforehand, so that many large rows are not
// moved again and again as the answer grows.
template <class F>
auto query(Db& db, std::string_view sql, std::initializer_list<Param> params, F&& read,
           std::size_t expected_rows = 0) {
  return detail::read_rows(db, sql, params, read, expected_rows, nullptr, nullptr);
}

// query for a listing: a row that `read` fails on is left out (LeftOut,
// named by its key column) and the others are answered, unless the listing
// fails whole, naming that row (damaged_row). Only the engine's own failures
// (preparing, stepping) fail every listing.
template <class F>
auto query_listing(Db& db, const Listing& listing, std::string_view sql, std::initializer_list<Param> params, F&& read,
                   std::size_t expected_rows = 0) {
  LeftOut left_out(db, listing.name);
  return detail::read_rows(db, sql, params, read, expected_rows, &listing,
                           listing.unreadable == Unreadable::LeaveOut ? &left_out : nullptr);
}

// The first row of a query turned into a value, or nothing when there is none.
template <class F>
auto query_one(Db& db, std::string_view sql, std::initializer_list<Param> params, F&& read)
    -> Result<std::optional<typename std::invoke_result_t<F&, const Row&>::value_type>> {
  using T = typename std::invoke_result_t<F&, const Row&>::value_type;
  auto stmt = Statement::prepare(db, sql, params);
  if (!stmt) return fail(stmt.error());
  auto more = stmt->step();
  if (!more) return fail(more.error());
  if (!*more) return std::optional<T>();
  auto value = read(stmt->row());
  if (!value) return fail(value.error());
  return std::optional<T>(std::move(*value));
}

// The connection's mark of what the database holds (Store::stamp).
Result<Store::Stamp> stamp(Db& db);

// Runs `fn()` inside one transaction: committed when it succeeds, rolled back
// when it fails (or when the commit itself fails).
template <class F>
auto transaction(Db& db, F&& fn) -> std::invoke_result_t<F&> {
  if (auto begun = execute(db, "BEGIN IMMEDIATE"); !begun) return fail(begun.error());
  auto result = fn();
  if (result) {
    if (auto committed = execute(db, "COMMIT"); !committed) result = fail(committed.error());
  }
  if (!sqlite3_get_autocommit(db.handle())) sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  return result;
}

}  // namespace zelvador::store
