// The core's only way into `zelvador.db`: one SQLite connection behind one
// poison-marking lock, the schema brought forward by numbered migration steps,
// and one method per statement for every table.
//
// Every operation holds the lock for all of its own statements and never
// between two operations; a caller that reads, changes and writes back gets no
// atomicity from the store. Once a holder left by an exception, every later
// call answers `Invalid` "database lock poisoned".
//
// Adding a table group: declare its operations in a block of its own below and
// define them in src/store/<group>_store.cpp through `locked` and the statement
// helpers of store/statement.hpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "error.hpp"
#include "guarded.hpp"

namespace zelvador {


namespace store {
class Db;  // the open connection; its helpers live in store/statement.hpp
struct DbClose {
  void operator()(Db* db) const;
};

// What a listing does with a row that does not read (its stored text
// damaged, restored from elsewhere or edited by hand): leave it out, named
// in the event log, and answer the rest; or fail whole, for a caller whose
// verdict an answer without that row would make wrong.
enum class Unreadable { LeaveOut, Fail };
}  // namespace store

class Store {
 public:
  // Number of the last migration step; a fully migrated database has this version.
  static constexpr std::uint32_t kSchemaVersion = 9;

  // Opens or creates the database at `path` (WAL, 5 s busy time-out, foreign
  // keys on) and migrates it. Fails with `Db` when the file cannot be opened,
  // a setting cannot be applied or a migration step fails (that step is rolled
  // back; the steps before it stay).
  static Result<std::unique_ptr<Store>> open(const std::filesystem::path& path);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Writes a copy of the whole database, as it stood when the copy began, to
  // `destination`, whole or not at all: made as ".{name}.zelvador-{uuid}.tmp"
  // (with that name's "-journal", "-wal" and "-shm" while it is written)
  // beside it, in the rollback journal's mode, checked, flushed, then
  // renamed. The pages are read by a connection of the copy's own: the copy
  // never waits for the store's lock, and the store's other operations go on
  // meanwhile. Fails with `Db` when the destination exists and is not empty,
  // or the copy fails or does not pass its check; `Io` when the temporary
  // file cannot be made.
  Result<void> backup(const std::filesystem::path& destination);
  // Whether the database file at `path`, read as it stands (its journal
  // ignored), passes `PRAGMA integrity_check`: `Db` saying why not.
  static Result<void> check_copy(const std::filesystem::path& path);
  // The number the query `sql` answers first in the database file at
  // `path`, read as it stands (its journal ignored, nothing written); none
  // when it answers no row. `Db` when the file or the query fails.
  static Result<std::optional<std::int64_t>> number_in_copy(const std::filesystem::path& path, std::string_view sql);
  // Whether `error` says the database file's own bytes do not read (no
  // database, or a damaged one), not that the disk or the lock refused.
  static bool unreadable(const CoreError& error);

  // What was done with a write-ahead log found beside the database before
  // it opens. The engine plays back any log beside a database, and nothing
  // ties a log to its database: a log that no connection holds open and
  // that holds whole transactions is copied aside first ("{log}.{time}.replayed",
  // the newest seven kept), unless it cannot be the database's (its pages of
  // another size, or no database beside it, which the engine would drop it
  // for): then it is moved aside ("{log}.{time}.set-aside") and nothing is
  // played back.
  struct FoundLog {
    enum class Kind { None, Replayed, SetAside };
    Kind kind = Kind::None;
    std::uint64_t frames = 0;           // the log's pages the engine plays back
    std::uint32_t page_size = 0;        // the log's
    std::uint32_t store_page_size = 0;  // the database's; 0 when there is none
    std::filesystem::path kept;         // where the log, or its copy, now is; empty when no copy could be made
    std::string not_kept;               // why not
  };
  // Looks at `database`'s "-wal", as above. `Io` when a log that cannot be
  // the database's could not be moved aside.
  static Result<FoundLog> look_at_found_log(const std::filesystem::path& database);
  // The event-log line that says what was done with a found log; empty when nothing was.
  static std::string found_log_text(const FoundLog& found);
  // From now on every write through this connection fails: a second process
  // that may only read the database a running one holds.
  Result<void> refuse_writes();

  // The database's `user_version` (0 for a value of 0 or less).
  Result<std::uint32_t> schema_version();

  // A mark that moves on with every change to the database: this
  // connection's writes (rolled back ones too) and other connections'
  // commits. What is read after a stamp still holds while the stamp is the same.
  struct Stamp {
    std::int64_t changes = -1;
    std::int64_t data_version = -1;
    bool operator==(const Stamp&) const = default;
  };
  Result<Stamp> stamp();

  // Where the listings write the rows they leave out because those do not
  // read (one line each, for the data folder's event log); none drops them.
  void set_event_log(std::function<void(std::string_view text)> log);

  // ---- settings: key/value JSON texts -------------------------------------

  // The value text stored under `key`, or nothing when the key has no row.
  Result<std::optional<std::string>> get_setting(std::string_view key);
  // Stores `value` under `key`, replacing an earlier value.
  Result<void> put_setting(std::string_view key, std::string_view value);
  // get_setting for a caller that must not wait: nothing while the store is busy.
  std::optional<Result<std::optional<std::string>>> try_get_setting(std::string_view key);
  // A count that put_setting moves on once its write is done, so that a value
  // read when it showed the same count is still the stored one. Nothing
  // after refuse_writes(): the process that writes is then another one.
  std::optional<std::uint64_t> settings_version() const {
    if (writes_refused_.load(std::memory_order_acquire)) return std::nullopt;
    return settings_version_.load(std::memory_order_acquire);
  }

  // ---- the common pattern -------------------------------------------------

  // Runs `fn(store::Db&)` as one store operation under the lock. `fn` returns
  // a Result; a poisoned lock answers `Invalid` "database lock poisoned"
  // without running it, and an exception leaving `fn` poisons the lock.
  template <class F>
  auto locked(F&& fn) -> std::invoke_result_t<F&, store::Db&> {
    auto lock = conn_.lock();
    if (!lock) return fail(CoreError::invalid("database lock poisoned"));
    return fn(***lock);
  }

  // `locked` for a caller that must not wait: nothing, and `fn` not run,
  // while another operation holds the lock.
  template <class F>
  auto try_locked(F&& fn) -> std::optional<std::invoke_result_t<F&, store::Db&>> {
    auto attempt = conn_.try_lock();
    if (attempt.busy) return std::nullopt;
    if (!attempt.lock) return fail(CoreError::invalid("database lock poisoned"));
    return fn(***attempt.lock);
  }

 private:
  Store(std::unique_ptr<store::Db, store::DbClose> db, std::string file) : conn_(std::move(db)), file_(std::move(file)) {}
  Guarded<std::unique_ptr<store::Db, store::DbClose>> conn_;
  std::string file_;  // the database file, as the engine names it; empty in memory
  std::atomic<std::uint64_t> settings_version_{0};
  std::atomic<bool> writes_refused_{false};
};

}  // namespace zelvador
