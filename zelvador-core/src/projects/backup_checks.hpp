// Which kept copies of the database can be restored. The SHA-256 of a copy's
// bytes, taken when it was made and checked, is its truth: Quorvane never
// rewrites a copy, so bytes that no longer match it are broken whatever the
// file's size, time or inode say. The digest is kept beside each copy
// ("{name}.sha256") and in the folder's record `checked.json`, which also
// holds each file's stamp (size, modification time, inode) and the pass that
// last read its bytes. A start reads again the copy read longest ago among
// those it keeps, and any whose stamp changed or that the record no longer
// knows; the others stand on their stamp until their turn. A digest file
// that parts from bytes the record vouches for is what changed: it is
// written again. The record also keeps the day each broken copy was set
// aside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

namespace zelvador::projects {

// Where the digest of the copy at `copy` is kept beside it.
std::filesystem::path digest_file(const std::filesystem::path& copy);

// Whether the entry at `p` is named as a kept copy: "zelvador-*.db", UTF-8.
bool is_backup_file(const std::filesystem::path& p);

// The newest copy in `folder` (by name, as the prune orders them) that can be
// restored: a regular file with no journal beside it whose bytes match the
// digests recorded for it (the record's where it has one, else the digest
// file's), or, with none recorded, that passes Store::check_copy; given
// `fits`, the newest such copy it also says yes to. None when no copy is
// whole. Writes nothing.
std::optional<std::filesystem::path> newest_whole_copy(
    const std::filesystem::path& folder, const std::function<bool(const std::filesystem::path&)>& fits = {});

// The kept copies of `folder` and the store they were made from: each copy
// (named as one, a regular file) with the identity of the store it holds,
// as the folder's record says where it knows the file unchanged and as the
// copy itself says otherwise; the newest first. The known store is the one
// the record names (the store the last pass found open), else the newest
// copy's that has an identity; `generation` the last of its generations the
// record or its copies know. Reads no copy's bytes through; writes nothing.
// What a store held, as the record keeps it at each copy and each clean
// close: how many projects and memories, and the newest of each (the last
// one written), by id and by the name the user knows it by.
struct HeldSummary {
  std::uint64_t generation = 0;  // the store's when it was read
  std::uint64_t projects = 0, memories = 0;
  std::optional<std::string> newest_project, newest_project_name;
  std::optional<std::string> newest_memory, newest_memory_title;
  bool operator==(const HeldSummary&) const = default;
};
// What the database at `path` holds, read as `reading` says; none when it
// does not read.
std::optional<HeldSummary> summary_of(const std::filesystem::path& path, Store::Reading reading,
                                      std::uint64_t generation);

struct KeptCopies {
  struct Copy {
    std::filesystem::path path;
    std::optional<Store::Identity> identity;
  };
  std::vector<Copy> copies;
  std::optional<std::string> store_id;
  std::uint64_t generation = 0;
  // The mark of the generation the last pass found open: a store whose
  // lineage holds it has gone on from there.
  std::optional<std::string> mark;
  // What the store held at the last copy or clean close, the later.
  std::optional<HeldSummary> held;
  // Copies kept as the newest of another line of the store, until the user
  // removes them.
  std::set<std::string> lines;
};
KeptCopies kept_copies(const std::filesystem::path& folder);

// Records in the folder's record that the copy named `name` is the newest
// of another line of the store, which retention keeps. A failure is dropped.
void keep_as_line(const std::filesystem::path& folder, const std::string& name);
// Records what the store held at a clean close. A failure is dropped.
void record_held(const std::filesystem::path& folder, const HeldSummary& held);

// Why a copy is set aside when its bytes and its digest part.
inline constexpr std::string_view kDigestMismatch = "its bytes no longer match the digest recorded when it was made";
// Why a copy's digest file is written again: it parted from the bytes and
// the digest recorded when the copy was made, which agree.
inline constexpr std::string_view kDigestFileMended =
    "it no longer matched the copy's bytes and the digest recorded when the copy was made";
// How long a copy set aside is kept at least, in days.
inline constexpr int kBrokenKeptDays = 7;

class BackupChecks {
 public:
  // Reads what the folder's record says; a missing or unreadable record
  // remembers nothing. Once `stopping` says so, reading a copy's bytes ends.
  // The copies named in `pruned` go at the end of this pass: none of them
  // is read again for its turn, which goes to a copy that stays.
  explicit BackupChecks(std::filesystem::path folder, std::function<bool()> stopping = {},
                        const std::set<std::string>& pruned = {});

  // A copy's verdict; when it is not whole, `why` says so in a phrase for the
  // event log (empty when the check was stopped, which judges nothing). A
  // whole copy whose digest file was written again says so in `mended`.
  struct Verdict {
    bool whole = false;
    std::string why;
    std::string mended;
  };
  // Whether the backup file at `path` can be restored: a regular file, no
  // journal beside it, and holding the bytes of every digest recorded for
  // it. Its bytes are read when its turn has come, its stamp changed or the
  // record does not know it; with no digest anywhere it is whole by
  // Store::check_copy, and then recorded.
  Verdict check(const std::filesystem::path& path);
  // Whether a check was cut short by `stopping`: what it answered says nothing.
  bool stopped() const { return stopped_; }
  // Remembers the file at `path` as whole, as it stands now (a copy just
  // made and checked, whose bytes have `digest`): its digest beside it and
  // in the record, with the identity of the store it holds.
  void found_whole(const std::filesystem::path& path, const std::string& digest);
  // Remembers the store the copies are made from now, its generation and
  // that generation's mark.
  void set_store(const Store::Identity& identity, std::optional<std::string> mark = std::nullopt);
  // Remembers what the store held as the day's copy was made.
  void set_held(const HeldSummary& held);
  // Whether the copy named `name` is kept as the newest of another line.
  bool kept_as_line(const std::string& name) const { return lines_.contains(name); }
  // The identity of the store held by the copy named `name` that this pass
  // found whole; none when it holds none or was not found whole.
  std::optional<Store::Identity> store_of(const std::string& name) const;
  // Remembers that the broken copy now at `broken` was set aside today.
  void set_aside(const std::filesystem::path& broken);
  // Whether the broken copy at `broken` was set aside kBrokenKeptDays or more
  // ago; one the record does not know counts from today, and is remembered so.
  bool aside_long_enough(const std::filesystem::path& broken);
  // Writes the record of the files found whole and the broken copies that are
  // still there, when it changed; a failure is dropped (the copies are read
  // again next time, and the broken ones count their days anew).
  void save();

  // Bytes of kept copies this process has read to check them, through a
  // digest or a full check.
  static std::uint64_t bytes_read();

  // A file as the record knows it. A record of an older build has no digest
  // and no pass.
  struct Stamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t inode = 0;
    std::optional<std::string> digest;
    // The pass that last read its bytes; passes count up from 1.
    std::optional<std::uint64_t> read_in;
    // The store the copy holds: its id and generation. A record of an
    // older build, or a copy of a store with none, has neither.
    std::optional<std::string> store_id;
    std::optional<std::uint64_t> generation;
    bool operator==(const Stamp&) const = default;
    // The same file, unchanged as far as its metadata tells.
    bool same_file(const Stamp& other) const {
      return size == other.size && modified_ns == other.modified_ns && inode == other.inode;
    }
  };

 private:
  std::filesystem::path folder_;
  std::function<bool()> stopping_;
  bool stopped_ = false;
  std::map<std::string, Stamp> read_;   // as the record stood
  std::map<std::string, Stamp> found_;  // found whole by this pass
  std::set<std::string> looked_at_;     // by this pass, whole or not
  std::map<std::string, std::string> read_aside_;  // broken copies' days set aside, as the record stood
  std::map<std::string, std::string> aside_;       // the same, as this pass leaves them
  std::uint64_t pass_ = 1;
  std::string due_;  // the unchanged copy read longest ago, read again now
  std::optional<Store::Identity> read_store_, store_;  // the store the copies are made from, as recorded and now
  std::optional<std::string> read_mark_, mark_;
  std::optional<HeldSummary> read_held_, held_;
  std::set<std::string> lines_;
};

}  // namespace zelvador::projects
