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
struct LogWatch;  // what the store records of its write-ahead log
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
  static constexpr std::uint32_t kSchemaVersion = 10;

  // Who opens the store: the process that holds its data folder alone, which
  // is its one writer whatever else reads the store meanwhile; or a caller
  // that does not know, which takes a store another connection holds open
  // for a running Quorvane's and leaves the record of its log to that one.
  enum class Opener { Unknown, Writer };

  // Opens or creates the database at `path` (WAL, 5 s busy time-out, foreign
  // keys on) and migrates it. Fails with `Db` when the file cannot be opened,
  // a setting cannot be applied or a migration step fails (that step is rolled
  // back; the steps before it stay).
  static Result<std::unique_ptr<Store>> open(const std::filesystem::path& path, Opener opener = Opener::Unknown);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  // Closes the connection; a store whose log is folded in and gone leaves
  // the record of a clean close beside it.
  ~Store();

  // Writes a copy of the whole database, as it stood when the copy began, to
  // `destination`, whole or not at all: made as ".{name}.zelvador-{uuid}.tmp"
  // (with that name's "-journal", "-wal" and "-shm" while it is written)
  // beside it, in the rollback journal's mode, checked, flushed, then
  // renamed. The pages are read by a connection of the copy's own: the copy
  // never waits for the store's lock, and the store's other operations go on
  // meanwhile. Answers the SHA-256 of the copy's bytes (lower-case hex),
  // taken beside its check from the same reading of the new copy. Fails with
  // `Db` when the destination exists and is not empty, the file at the
  // database's path is no longer the one this store opened (another put in
  // its place), or the copy fails or does not pass its check; `Io` when the
  // temporary file cannot be made.
  Result<std::string> backup(const std::filesystem::path& destination);
  // How a file is read without opening it as the store: as it stands (its
  // log and journal ignored), or as the store would open it, through the
  // log beside it where that is the store's own (the one its record ties
  // to it, or one a connection holds open). Neither writes into the store.
  enum class Reading { AsItStands, WithItsOwnLog };
  // Whether the database file at `path`, read as it stands (its journal
  // ignored), passes `PRAGMA integrity_check`: `Db` saying why not.
  static Result<void> check_copy(const std::filesystem::path& path);
  // The number the query `sql` answers first in the database file at
  // `path`, read as it stands (its journal ignored, nothing written); none
  // when it answers no row. `Db` when the file or the query fails.
  static Result<std::optional<std::int64_t>> number_in_copy(const std::filesystem::path& path, std::string_view sql,
                                                            Reading reading = Reading::AsItStands);
  // The texts of the first column of the query `sql`'s rows in the database
  // file at `path`, read as it stands. `Db` when the file or the query fails.
  static Result<std::vector<std::string>> texts_in_copy(const std::filesystem::path& path, std::string_view sql,
                                                        Reading reading = Reading::AsItStands);
  // Whether `error` says the database file's own bytes do not read (no
  // database, or a damaged one), not that the disk or the lock refused.
  static bool unreadable(const CoreError& error);

  // ---- what the store is ---------------------------------------------------

  // What tells one store from another, whatever path it lies at: an id made
  // at its first run and a generation that each start moves on. A store of
  // an older build has neither until its first start.
  struct Identity {
    std::string id;
    std::uint64_t generation = 0;
    bool operator==(const Identity&) const = default;
  };
  // The identity the store holds; none when it has none yet, or its record
  // does not read.
  Result<std::optional<Identity>> identity();
  // Moves the store to a new generation, past both its own and
  // `at_least` (the last one its kept copies know), giving it an id first
  // when it has none, and a new mark among its lineage. The commit is in
  // the log the store records before it is answered, and is folded into
  // the file as far as no other program's read holds it back (never
  // waiting for one); what is held back is folded in at a later commit.
  // Answers the identity now held.
  Result<Identity> begin_generation(std::uint64_t at_least);
  // The identity held by the database file at `path`, read as `reading`
  // says (nothing written): none when it holds none. `Db` when the file
  // does not read as a database.
  static Result<std::optional<Identity>> identity_in_copy(const std::filesystem::path& path,
                                                          Reading reading = Reading::AsItStands);
  // The marks of the store's latest generations, the newest last (each
  // start adds one); empty for a store of an older build.
  Result<std::vector<std::string>> lineage();
  static Result<std::vector<std::string>> lineage_in_copy(const std::filesystem::path& path,
                                                          Reading reading = Reading::AsItStands);
  // Whether a connection, of this process or another, holds the database
  // at `path` open now (a running Quorvane beside a command).
  static bool held_open(const std::filesystem::path& path);
  // What refuses the database at `path` (or its "-wal" or "-shm") as the
  // user's: a file that another user owns, or that others may read or
  // change. A `Db` error naming the file, its owner and how to mend it;
  // none when the files are the user's alone (or absent). Opens nothing.
  static std::optional<CoreError> not_the_users(const std::filesystem::path& path);

  // ---- a write-ahead log found beside the store ------------------------------

  // What a start found beside the database before it opened, and what it
  // did with it. The engine plays back any log beside a database, and
  // nothing in a log names its database. So the store keeps a record beside
  // itself ("{name}-log.json") of the log it writes and of a clean close,
  // and a log is played only where it belongs: one of another page size,
  // beside no store, found after a clean close, or not the log the store
  // last wrote (another store's, or an older one of its own) is moved aside
  // as "{log}.{time}.set-aside" and not played. Before any other is played,
  // the store and the log are copied together into the folder
  // "{name}.{time}.before-replay" (the newest three kept); once played, the
  // store's identity is checked against what it was, and a play that made
  // it another store, or an older one, is taken back from that copy. A log
  // that holds nothing the engine would play is copied aside as
  // "{log}.{time}.unplayed".
  struct FoundLog {
    enum class Kind { None, Replayed, SetAside, Unplayed, TakenBack };
    Kind kind = Kind::None;
    std::uint64_t frames = 0;           // the log's pages the engine plays back
    std::uint32_t page_size = 0;        // the log's
    std::uint32_t store_page_size = 0;  // the database's; 0 when there is none
    std::filesystem::path kept;         // where the log, or the copy of store and log, now is
    std::string why;                    // why it was set aside, not played, or taken back
    bool tied = false;                  // the record said the log is the store's own
    // The store's own log, begun anew since its record: by another
    // connection, or by a commit whose record a kill cut.
    bool begun_anew = false;
  };
  // Opens the database at `path` as `open` does, after looking at the log
  // found beside it as above, and says what it did in `found`. `Io` when a
  // log could not be moved aside; `Db` when a log that would be played
  // cannot first be copied aside with the store, or the store does not open.
  static Result<std::unique_ptr<Store>> open_beside_found_log(const std::filesystem::path& path, FoundLog& found,
                                                              Opener opener = Opener::Unknown);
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
  Store(std::unique_ptr<store::Db, store::DbClose> db, std::string file);
  Guarded<std::unique_ptr<store::Db, store::DbClose>> conn_;
  std::string file_;  // the database file, as the engine names it; empty in memory
  // Which file that is, as it was when opened: a file put at its path later is another.
  std::uint64_t file_device_ = 0, file_inode_ = 0;
  // The record of the log this connection writes; none for a store in
  // memory or one another connection held open when it was opened.
  std::unique_ptr<store::LogWatch> watch_;
  std::atomic<std::uint64_t> settings_version_{0};
  std::atomic<bool> writes_refused_{false};
};

}  // namespace zelvador
