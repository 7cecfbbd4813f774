// Internal to the store: the engine's own file system, but with the
// write-ahead log's writes and a checkpoint's or a copy's pages gathered
// into runs, so that a commit of thousands of frames costs a system call a
// run rather than two a page, and a checkpoint reads the log in large
// pieces and writes the file in runs.
#pragma once

#include <sqlite3.h>

namespace zelvador::store {

enum class Gather {
  // The log's frames, and a checkpoint's pages where no run of them can fail
  // for want of room (the engine drops the answer of the last call before it
  // records them as copied, and other connections then read them from the
  // file): on a file system whose overwrites take no new room, once the
  // room for the file's growth is taken.
  Log,
  // The database file's pages too: for a file no other connection reads.
  PagesAndLog,
};

// The name to open a connection with. A run goes to its file before
// anything else is asked of that file, and both files' runs go out before
// any lock, barrier or file control, so another connection sees only what
// it could see had every write gone out at once; a commit's last frame goes
// out in the write that completes it. A run that fails to go out is the
// failure of the call that wrote it, or of the next one the engine heeds.
const char* gathered_vfs(Gather what);

// Writes out what the database file of `db` has gathered and answers the
// first failure to write a run it ever had (SQLITE_OK for none).
int write_out_gathered(sqlite3* db);

}  // namespace zelvador::store
