// What apply and undo need to keep their promise across a crash: one flush
// of a file system for a batch of writes, the mark of a restore under way,
// and the clean-up of what a killed process leaves behind.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "changeset/changeset.hpp"

namespace zelvador::changeset {

// The file system that holds a folder, flushed as a whole (syncfs) once a
// batch of writes is done, instead of one flush per file in turn. Opened
// before the batch: write-back errors met after opening are reported.
class FsFlush {
 public:
  static Result<FsFlush> open(const std::filesystem::path& folder);
  // The file system of a folder held, through a descriptor of its own.
  static Result<FsFlush> open(const HeldRoot& folder);
  FsFlush(FsFlush&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FsFlush(const FsFlush&) = delete;
  FsFlush& operator=(const FsFlush&) = delete;
  FsFlush& operator=(FsFlush&&) = delete;
  ~FsFlush();
  Result<void> flush() const;
  // Whether the two folders are on one file system, which one flush covers.
  bool same_file_system(const FsFlush& other) const;

 private:
  explicit FsFlush(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// For each path of a batch, whether its new text may be staged before the
// batch's first write: a path written twice, or in the folder chain of
// another, is not, since its turn may find what an earlier step made.
std::vector<bool> stageable(std::span<const std::string_view> paths);
// The new texts of a batch written beside their files under temporary names
// and flushed together before the first replaces its file: the renames then
// find the blocks written and cost no write-back each (ext4 and btrfs write a
// file renamed over another at once). `texts[i]`, when given, is the text of
// `paths[i]`, a path `stageable` allows. One that cannot be staged is left
// out, to be written at its turn as alone and fail there if it must, and so
// is every text of a batch of fewer than four. Fails only with the flush's
// error.
Result<std::vector<std::optional<StagedWrite>>> stage_writes(const Workspace& files, const FsFlush& flush,
                                                             std::span<const std::string_view> paths,
                                                             std::span<const std::optional<std::string_view>> texts,
                                                             AccessMode mode, const WriteProbe& probe,
                                                             FileBatch* batch = nullptr);

// The same staging without the flush, for a caller whose own flush follows
// before the first commit; nothing is left out for a failure to flush.
std::vector<std::optional<StagedWrite>> stage_unflushed(const Workspace& files, std::span<const std::string_view> paths,
                                                        std::span<const std::optional<std::string_view>> texts,
                                                        AccessMode mode, FileBatch* batch = nullptr);

// create_snapshot without its flush: the caller flushes the snapshot's
// folder before the first project file is replaced. Given the batch of acts
// on the project's files and `linked`, a file that the apply replaces whole
// is linked into the snapshot rather than copied (`linked[n]` says so for
// `paths[n]`); the caller then calls keep_linked_blobs once every file is
// replaced.
Result<Snapshot> write_snapshot(const std::filesystem::path& snapshots_dir, std::string project_id,
                                std::string changeset_id, std::span<const std::string> paths,
                                std::span<const FileNow> now, const WriteProbe& probe,
                                FileBatch* batch = nullptr, std::vector<bool>* linked = nullptr);
// Every linked blob still holds the bytes read, or is replaced by a copy of them.
Result<void> keep_linked_blobs(const std::filesystem::path& snapshots_dir, const Snapshot& snapshot,
                               const std::vector<bool>& linked, std::span<const FileNow> now);
// write_snapshot_manifest, flushed at once or left to a flush that follows.
Result<void> write_snapshot_manifest(const std::filesystem::path& snapshots_dir, const Snapshot& snapshot,
                                     bool flush_now);

// The mark, in the snapshot's folder, that an undo or rollback of its change
// set has been decided and may have begun writing. On the disk before the
// first write, removed once the rows say the change set is reverted. `order` is the snapshot's place in its
// rollback (0 first), since snapshots made in one millisecond do not sort.
Result<void> write_restore_mark(const std::filesystem::path& snapshots_dir, const Snapshot& snapshot,
                                std::size_t order);
// The mark's order, or nothing when there is no mark.
std::optional<std::size_t> restore_mark(const std::filesystem::path& snapshots_dir, const Snapshot& snapshot);
bool has_restore_mark(const std::filesystem::path& snapshots_dir, const Snapshot& snapshot);
void remove_restore_mark(const std::filesystem::path& snapshots_dir, const Snapshot& snapshot);

// Removes the folders under snapshots/<project> that no stored snapshot
// names (a snapshot whose apply was cut off before its row was stored),
// and, given the project's files, the staged texts beside the files each
// one's manifest names.
void remove_orphan_snapshot_dirs(const std::filesystem::path& snapshots_dir, std::string_view project_id,
                                 const std::set<std::string, std::less<>>& stored_ids,
                                 const Workspace* files = nullptr);
// Whether snapshots/<project> holds such a folder.
bool has_orphan_snapshot_dirs(const std::filesystem::path& snapshots_dir, std::string_view project_id,
                              const std::set<std::string, std::less<>>& stored_ids);
// Removes the temporary siblings a killed atomic write leaves: beside each of
// the snapshot's project files, and beside its manifest.
void remove_leftover_temp_files(const std::filesystem::path& snapshots_dir, const Workspace& files,
                                const Snapshot& snapshot);
// Removes the staged texts that killed applies and undos left beside the
// files of `snapshots` (regular files only, reached without following a
// link), but not those beside a file of a snapshot in `owned_ids`, whose
// apply or undo is not finished yet.
void remove_unowned_staged_files(const Workspace& files, const std::vector<Snapshot>& snapshots,
                                 const std::set<std::string, std::less<>>& owned_ids);

}  // namespace zelvador::changeset
