// Internal to the store: the record a store keeps beside itself of the
// write-ahead log it writes ("{name}-log.json"), so that a log found at the
// next start is played only where it belongs, and the few readings of a
// database file as it stands that the store's start-up shares.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "store/store.hpp"

namespace zelvador::store {

// A found log being played: where the store and the log were copied as
// found, and what the store must be once the log is played into it.
struct Playing {
  std::string aside;  // the folder's name, beside the store
  std::optional<std::string> store_id;
  std::uint64_t generation = 0;  // the least it may be
  bool tied = false;             // the record said the log is the store's own
  std::uint64_t frames = 0;
  bool operator==(const Playing&) const = default;
};

struct LogRecord {
  std::optional<std::string> store_id;
  std::uint64_t generation = 0;
  // The store was closed and its log folded in and removed: no log is
  // expected beside it until it opens again.
  bool closed = false;
  // The salts (hex) of the log the store last wrote; a log whose header
  // carries others is not that log.
  std::optional<std::string> salts;
  std::optional<Playing> playing;
  bool operator==(const LogRecord&) const = default;
};

// Where the record of the database at `database` is kept.
std::filesystem::path log_record_path(const std::filesystem::path& database);
// The record beside `database`; none when there is none or it does not read.
std::optional<LogRecord> read_log_record(const std::filesystem::path& database);
// Replaces the record whole. `Io` when it cannot be written.
Result<void> write_log_record(const std::filesystem::path& database, const LogRecord& record);

// The salts of the log whose header `fd` holds, as hex; none when it holds
// no log header.
std::optional<std::string> log_salts(int fd);

// Whether the log found beside `database` is the one SQLite would play into
// it as this store's own: a log some connection holds open now, or one the
// record ties to the store (not closed since) as the log it wrote, the same
// log begun anew since, or a log whose pages name the store at a later
// generation than the record's (the store's newest, whose record a kill
// cut). A store with no log beside it has none.
bool own_log_beside(const std::filesystem::path& database);

// Whether a connection, of this process or another, holds the log whose
// index is `index` open: the kernel's list of locks tells, without a file
// of it being opened here (closing one would drop this process's own locks
// on it). A list that cannot be read says no.
bool log_in_use(const std::filesystem::path& index);

// What the store records of the log it writes, kept up to date after every
// commit (the engine's write-ahead-log hook): a new log, or a new identity,
// is recorded before the commit is answered.
struct LogWatch {
  std::filesystem::path database;
  std::optional<Store::Identity> identity;
  std::optional<LogRecord> written;  // what the record holds, as this connection last wrote it
  int log_fd = -1;
  // A generation begun while another program's read kept the log from
  // being folded into the file whole: each commit tries again.
  bool fold_owed = false;
  ~LogWatch();
  // Records the log now beside the database and the identity, when either changed.
  void note_log();
  // Records the close: a clean one when no log is left beside the database.
  void note_close();
  // Records that the found log being played is checked, and done with.
  void end_playing();
};

// The engine's own read of a database file as it stands: no journal or log
// played back, nothing written; every page mapped.
Result<std::unique_ptr<Db, DbClose>> open_as_it_stands(const std::filesystem::path& path);
// A read of the database at `path` as the store would open it: through the
// log beside it where that is the store's own (own_log_beside), else as it
// stands. Writes nothing into the store or its log.
Result<std::unique_ptr<Db, DbClose>> open_to_read(const std::filesystem::path& path, Store::Reading reading);

// The identity kept in the settings of an open database; none without one.
Result<std::optional<Store::Identity>> read_identity(Db& db);
// Keeps `identity` in the settings of an open database (which has them).
Result<void> write_identity(Db& db, const Store::Identity& identity);
// The marks of the store's latest generations kept in its settings, the
// newest last; empty without any.
Result<std::vector<std::string>> read_lineage(Db& db);
// Adds a new generation's mark to them, keeping the newest.
Result<std::string> extend_lineage(Db& db);

}  // namespace zelvador::store
