// Snapshots: whole copies of the files a change set touches, taken before it
// is applied, so that undo can put them back byte for byte.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "changeset/changeset.hpp"
#include "changeset/durable.hpp"
#include "changeset/records_codec.hpp"
#include "util.hpp"

namespace zelvador::changeset {

namespace fs = std::filesystem;

namespace {

// An owned descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Stored records name folders and files; only well-formed names become paths.
bool is_uuid(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !is_hex(id[i])) return false;
  }
  return true;
}

// Project ids come in the forms registration accepts.
bool is_project_id(std::string_view id) {
  if (id.size() == 32) return std::all_of(id.begin(), id.end(), is_hex);
  if (id.size() == 38 && id.front() == '{' && id.back() == '}') return is_uuid(id.substr(1, 36));
  if (id.size() == 45 && id.starts_with("urn:uuid:")) return is_uuid(id.substr(9));
  return is_uuid(id);
}

bool is_blob_name(std::string_view name) {
  if (!name.ends_with(".bin")) return false;
  const auto digits = name.substr(0, name.size() - 4);
  return !digits.empty() && digits.size() <= 10 &&
         digits.find_first_not_of("0123456789") == std::string_view::npos;
}

Result<fs::path> project_dir(const fs::path& snapshots_dir, std::string_view project_id) {
  if (!is_project_id(project_id)) return fail(CoreError::invalid(fmt::format("invalid project id {}", project_id)));
  return snapshots_dir / std::string(project_id);
}

Result<fs::path> snapshot_dir(const fs::path& snapshots_dir, const Snapshot& s) {
  auto dir = project_dir(snapshots_dir, s.project_id);
  if (!dir) return dir;
  if (!is_uuid(s.id)) return fail(CoreError::invalid(fmt::format("invalid snapshot id {}", s.id)));
  return *dir / s.id;
}

Result<std::optional<std::string>> current_hash(const Workspace& files, const std::string& path,
                                                FileBatch* batch = nullptr) {
  auto bytes = files.read_bytes(path, AccessMode::WriteIgnoringIgnoreRules, batch);
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return std::optional<std::string>();
  return std::optional<std::string>(util::sha256_hex(**bytes));
}

// Opens `name` in the folder `dir` without following a link.
int open_no_follow(int dir, const std::string& name, int flags, mode_t mode = 0) {
  return ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

CoreError errno_error(int err) { return CoreError::io(IoError::from_errno(err)); }

// The snapshot's blobs folder, reached from the snapshots folder one
// component at a time without following a link.
Result<Fd> open_blobs(const fs::path& snapshots_dir, const Snapshot& s) {
  if (auto dir = snapshot_dir(snapshots_dir, s); !dir) return fail(dir.error());
  Fd cur(::open(snapshots_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) return fail(errno_error(errno));
  for (const std::string& comp : {s.project_id, s.id, std::string("blobs")}) {
    Fd next(open_no_follow(cur.get(), comp, O_RDONLY | O_DIRECTORY));
    if (next.get() < 0) return fail(errno_error(errno));
    cur = std::move(next);
  }
  return cur;
}

Result<void> write_all(int fd, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// A plain write that creates or truncates the blob; the caller flushes.
Result<void> write_blob(int blobs, const std::string& name, std::string_view bytes) {
  Fd fd(open_no_follow(blobs, name, O_WRONLY | O_CREAT | O_TRUNC, 0600));
  if (fd.get() < 0) return fail(errno_error(errno));
  return write_all(fd.get(), bytes);
}

// The blob's bytes, only from a regular file that is no link and only when
// they hash to the recorded value.
Result<std::string> read_blob(int blobs, const SnapshotEntry& entry) {
  const std::string& name = *entry.blob;
  Fd fd(open_no_follow(blobs, name, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(errno_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(CoreError::invalid(fmt::format("snapshot blob {} is not a file", name)));
  // One byte more than the file holds: a short read that fills it to its
  // size ends the read without another call, and growth is still seen.
  const auto size = static_cast<std::size_t>(st.st_size);
  std::string out(size + 1, '\0');
  std::size_t have = 0;
  while (true) {
    if (have == out.size()) out.resize(out.size() * 2);
    const std::size_t want = out.size() - have;
    const ssize_t n = ::read(fd.get(), out.data() + have, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have == size && static_cast<std::size_t>(n) < want) break;
  }
  out.resize(have);
  if (!entry.hash_before || util::sha256_hex(out) != *entry.hash_before) {
    return fail(CoreError::invalid(fmt::format("snapshot blob {} does not match its recorded hash", name)));
  }
  return out;
}

// The project file `rel` linked into the blobs folder as `name`, instead of
// a copy of its bytes: its apply renames a new file over it, so the project
// no longer reaches it, and the rename has no blocks to free. Only a regular
// file of the `size` read, with no other name, reached beneath its folder
// held by the batch; false (nothing left) when it cannot be, for a copy.
bool link_blob(FileBatch& batch, const std::string& rel, int blobs, const std::string& name, std::size_t size) {
  const auto slash = rel.rfind('/');
  const std::string leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
  const int dir = batch.folder(slash == std::string::npos ? std::string_view() : std::string_view(rel).substr(0, slash));
  if (dir < 0 || ::linkat(dir, leaf.c_str(), blobs, name.c_str(), 0) != 0) return false;
  struct stat st {};
  if (::fstatat(blobs, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 2 &&
      static_cast<std::size_t>(st.st_size) == size) {
    return true;
  }
  ::unlinkat(blobs, name.c_str(), 0);
  return false;
}

Result<void> probe_step(const WriteProbe& probe, WriteStep step, std::string_view path) {
  if (probe) return probe(step, path);
  return {};
}

// A path under something that is now a file cannot exist: nothing to remove,
// where a plain delete would fail with "not a directory".
Result<void> remove_if_present(const Workspace& files, const std::string& path, const WriteProbe& probe,
                               FileBatch& batch) {
  auto there = files.holds(path, AccessMode::WriteIgnoringIgnoreRules, &batch);
  if (!there) return fail(there.error());
  if (!*there) {
    // Folders a cut-off write made for it may be left empty: pruned.
    (void)files.delete_file(path, AccessMode::WriteIgnoringIgnoreRules, &batch);
    return {};
  }
  if (auto p = probe_step(probe, WriteStep::ProjectDelete, path); !p) return p;
  return files.delete_file(path, AccessMode::WriteIgnoringIgnoreRules, &batch);
}

}  // namespace

Result<Snapshot> create_snapshot(const fs::path& snapshots_dir, const Workspace& files, std::string project_id,
                                 std::string changeset_id, std::span<const std::string> paths,
                                 const WriteProbe& probe) {
  std::vector<FileNow> now;
  now.reserve(paths.size());
  FileBatch batch(files);
  for (const auto& path : paths) {
    auto bytes = files.read_bytes(path, AccessMode::WriteIgnoringIgnoreRules, &batch);
    if (!bytes) return fail(bytes.error());
    std::string hash = *bytes ? util::sha256_hex(**bytes) : std::string();
    now.push_back({std::move(*bytes), std::move(hash)});
  }
  return create_snapshot(snapshots_dir, std::move(project_id), std::move(changeset_id), paths, now, probe);
}

Result<Snapshot> create_snapshot(const fs::path& snapshots_dir, std::string project_id, std::string changeset_id,
                                 std::span<const std::string> paths, std::span<const FileNow> now,
                                 const WriteProbe& probe) {
  auto snap = write_snapshot(snapshots_dir, std::move(project_id), std::move(changeset_id), paths, now, probe);
  if (!snap) return snap;
  auto dir = snapshot_dir(snapshots_dir, *snap);
  if (!dir) return fail(dir.error());
  auto flush = FsFlush::open(*dir);
  if (!flush) return fail(flush.error());
  // The blobs must be on the disk before any project file is replaced.
  if (auto p = probe_step(probe, WriteStep::Flush, {}); !p) return fail(p.error());
  if (auto f = flush->flush(); !f) return fail(f.error());
  return snap;
}

Result<Snapshot> write_snapshot(const fs::path& snapshots_dir, std::string project_id, std::string changeset_id,
                                std::span<const std::string> paths, std::span<const FileNow> now,
                                const WriteProbe& probe, FileBatch* batch, std::vector<bool>* linked) {
  Snapshot snap{.id = util::new_uuid(),
                .project_id = std::move(project_id),
                .changeset_id = std::move(changeset_id),
                .created_at = util::now_rfc3339(),
                .status = SnapshotStatus::Active,
                .restored_at = std::nullopt,
                .entries = {}};
  auto dir = snapshot_dir(snapshots_dir, snap);
  if (!dir) return fail(dir.error());
  std::error_code ec;
  fs::create_directories(*dir / "blobs", ec);
  if (ec) return fail(CoreError::io(ec));
  auto blobs = open_blobs(snapshots_dir, snap);
  if (!blobs) return fail(blobs.error());
  if (linked) linked->assign(paths.size(), false);
  // A path listed twice is written twice: only its bytes as read are kept.
  std::set<std::string, std::less<>> seen;
  for (std::size_t n = 0; n < paths.size(); ++n) {
    if (!now[n].bytes) {
      snap.entries.push_back({.path = paths[n], .existed_before = false});
      continue;
    }
    const std::string blob = fmt::format("{}.bin", n);
    if (auto p = probe_step(probe, WriteStep::Blob, paths[n]); !p) return fail(p.error());
    bool done = false;
    if (batch && linked) {
      auto rel = normalize_rel_path(paths[n]);
      if (rel && seen.insert(*rel).second) done = link_blob(*batch, *rel, blobs->get(), blob, now[n].bytes->size());
    }
    if (done) {
      (*linked)[n] = true;
    } else if (auto w = write_blob(blobs->get(), blob, *now[n].bytes); !w) {
      return fail(w.error());
    }
    snap.entries.push_back({.path = paths[n],
                            .existed_before = true,
                            .blob = blob,
                            .hash_before = now[n].hash,
                            .hash_after = now[n].hash});
  }
  if (auto m = write_snapshot_manifest(snapshots_dir, snap, false); !m) return fail(m.error());
  return snap;
}

Result<void> keep_linked_blobs(const fs::path& snapshots_dir, const Snapshot& snapshot,
                                const std::vector<bool>& linked, std::span<const FileNow> now) {
  if (std::find(linked.begin(), linked.end(), true) == linked.end()) return {};
  auto blobs = open_blobs(snapshots_dir, snapshot);
  if (!blobs) return fail(blobs.error());
  for (std::size_t n = 0; n < linked.size() && n < snapshot.entries.size(); ++n) {
    if (!linked[n]) continue;
    const SnapshotEntry& e = snapshot.entries[n];
    if (read_blob(blobs->get(), e)) continue;
    // Written to in place between the read and the rename: the bytes read
    // take its place.
    const std::string tmp = *e.blob + ".tmp";
    auto w = write_blob(blobs->get(), tmp, *now[n].bytes);
    if (w && ::renameat(blobs->get(), tmp.c_str(), blobs->get(), e.blob->c_str()) != 0) w = fail(errno_error(errno));
    if (!w) {
      ::unlinkat(blobs->get(), tmp.c_str(), 0);
      return w;
    }
  }
  return {};
}

Result<void> write_snapshot_manifest(const fs::path& snapshots_dir, const Snapshot& snapshot) {
  return write_snapshot_manifest(snapshots_dir, snapshot, true);
}

Result<void> write_snapshot_manifest(const fs::path& snapshots_dir, const Snapshot& snapshot, bool flush_now) {
  auto dir = snapshot_dir(snapshots_dir, snapshot);
  if (!dir) return fail(dir.error());
  const std::string text = codec::write_json_pretty(snapshot);
  if (flush_now) {
    if (auto w = util::write_file_atomic(*dir / "manifest.json", text); !w) return fail(CoreError::io(w.error()));
    return {};
  }
  // Named as an atomic write names its temporary file, so that a cut-off
  // one is found and removed as theirs are.
  const fs::path tmp = *dir / fmt::format(".manifest.json.zelvador-{}.tmp", util::new_uuid());
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return fail(errno_error(errno));
  auto written = write_all(fd.get(), text);
  if (written && ::rename(tmp.c_str(), (*dir / "manifest.json").c_str()) != 0) written = fail(errno_error(errno));
  if (!written) ::unlink(tmp.c_str());
  return written;
}

Result<void> record_hashes_after(const fs::path& snapshots_dir, const Workspace& files, Snapshot& snapshot,
                                 const HashesNow* known, bool flush_manifest, FileBatch* batch) {
  for (auto& entry : snapshot.entries) {
    if (known) {
      if (auto key = normalize_rel_path(entry.path))
        if (auto it = known->find(*key); it != known->end()) {
          entry.hash_after = it->second;
          continue;
        }
    }
    auto hash = current_hash(files, entry.path, batch);
    if (!hash) return fail(hash.error());
    entry.hash_after = std::move(*hash);
  }
  return write_snapshot_manifest(snapshots_dir, snapshot, flush_manifest);
}

Result<std::vector<std::string>> changed_since_snapshot(const Workspace& files,
                                                        std::span<const SnapshotEntry> entries, HashesNow& now,
                                                        FileBatch* batch) {
  std::vector<std::string> changed;
  for (const auto& entry : entries) {
    auto hash = current_hash(files, entry.path, batch);
    if (!hash) return fail(hash.error());
    if (*hash != entry.hash_after) changed.push_back(entry.path);
    if (auto key = normalize_rel_path(entry.path)) now.insert_or_assign(std::move(*key), std::move(*hash));
  }
  return changed;
}

Result<std::vector<std::string>> changed_since_snapshot(const Workspace& files,
                                                        std::span<const SnapshotEntry> entries) {
  HashesNow now;
  return changed_since_snapshot(files, entries, now);
}

Result<std::vector<std::string>> changed_since_snapshot(const Workspace& files, const Snapshot& snapshot) {
  return changed_since_snapshot(files, std::span<const SnapshotEntry>(snapshot.entries));
}

Result<std::vector<UnrestoredFile>> restore_snapshot_files(const fs::path& snapshots_dir, const Workspace& files,
                                                           const Snapshot& snapshot, const WriteProbe& probe,
                                                           HashesNow* known, FileBatch* given) {
  if (auto dir = snapshot_dir(snapshots_dir, snapshot); !dir) return fail(dir.error());
  std::optional<FileBatch> own;
  FileBatch& batch = given ? *given : own.emplace(files);
  auto flush = FsFlush::open(files.held_root());
  auto blobs = open_blobs(snapshots_dir, snapshot);
  // Every blob is read and checked before any file is written: one that is
  // damaged, missing or a link refuses the whole restore and names its file,
  // so a project is never left half put back by a bad snapshot.
  std::vector<std::string> bytes(snapshot.entries.size());
  for (std::size_t i = 0; i < snapshot.entries.size(); ++i) {
    const SnapshotEntry& e = snapshot.entries[i];
    if (!e.blob || !e.existed_before) continue;
    const auto refuse = [&](const CoreError& why) {
      return fail(CoreError::invalid(fmt::format("the snapshot copy of {} cannot be used: {}", e.path, why.message())));
    };
    if (!is_blob_name(*e.blob)) return refuse(CoreError::invalid(fmt::format("invalid snapshot blob name {}", *e.blob)));
    if (!blobs) return refuse(blobs.error());
    auto read = read_blob(blobs->get(), e);
    if (!read) return refuse(read.error());
    bytes[i] = std::move(*read);
  }
  // The hash of a file as it is now: known, until the restore touches it.
  // Paths are taken as the workspace resolves them, so that two spellings of
  // one file share what is known of it.
  const auto hash_now = [&](const std::string& path) -> Result<std::optional<std::string>> {
    if (known) {
      if (auto key = normalize_rel_path(path))
        if (auto it = known->find(*key); it != known->end()) return it->second;
    }
    return current_hash(files, path, &batch);
  };
  const auto forget = [&](const std::string& path) {
    if (!known) return;
    if (auto key = normalize_rel_path(path)) known->erase(*key);
  };
  // A file that already holds its snapshot bytes (never reached by the
  // write, or put back before) is left alone.
  const auto holds_its_bytes = [&](const SnapshotEntry& e) {
    auto now = hash_now(e.path);
    forget(e.path);
    return now && *now && *now == e.hash_before;
  };
  // The texts to put back, staged and flushed before the first is put in
  // place. A path that may be staged is judged here: no other step of the
  // restore writes it.
  const std::size_t count = snapshot.entries.size();
  std::vector<std::optional<StagedWrite>> staged(count);
  std::vector<std::optional<bool>> judged(count);
  Result<void> staging;
  // Where the texts go is on the disk before the first of them.
  if (flush) {
    std::vector<std::string_view> written;
    for (const auto& e : snapshot.entries) {
      if (e.blob && e.existed_before) written.push_back(e.path);
    }
    if (auto said = batch.record_writes(written); !said) flush = fail(said.error());
  }
  if (flush) {
    std::vector<std::string_view> paths;
    paths.reserve(count);
    for (const auto& e : snapshot.entries) paths.push_back(e.path);
    const std::vector<bool> can = stageable(paths);
    std::vector<std::optional<std::string_view>> texts(count);
    for (std::size_t i = count; i-- > 0;) {
      const SnapshotEntry& e = snapshot.entries[i];
      if (!can[i] || !e.blob || !e.existed_before) continue;
      judged[i] = holds_its_bytes(e);
      if (!*judged[i]) texts[i] = bytes[i];
    }
    auto done = stage_writes(files, *flush, paths, texts, AccessMode::WriteIgnoringIgnoreRules, probe, &batch);
    if (done) {
      staged = std::move(*done);
    } else {
      staging = fail(done.error());
    }
  }
  auto put_back = [&](std::size_t i) -> Result<void> {
    const SnapshotEntry& e = snapshot.entries[i];
    if (!flush) return fail(flush.error());
    if (!e.blob || !e.existed_before) {
      forget(e.path);
      return remove_if_present(files, e.path, probe, batch);
    }
    if (judged[i] ? *judged[i] : holds_its_bytes(e)) return {};
    if (auto p = probe_step(probe, WriteStep::ProjectWrite, e.path); !p) return p;
    if (staged[i]) return files.commit(*staged[i]);
    return files.write_file(e.path, bytes[i], AccessMode::WriteIgnoringIgnoreRules, WriteFlush::Batched, &batch);
  };
  // Walking backwards, the first entry of a path is the last one written:
  // its outcome is the path's.
  std::map<std::string, std::optional<CoreError>, std::less<>> outcome;
  for (std::size_t i = snapshot.entries.size(); i-- > 0;) {
    auto done = put_back(i);
    outcome[snapshot.entries[i].path] = done ? std::nullopt : std::optional<CoreError>(done.error());
  }
  if (flush) {
    Result<void> flushed = staging;
    if (flushed) flushed = probe_step(probe, WriteStep::Flush, {});
    if (flushed) flushed = flush->flush();
    if (!flushed) {
      for (auto& [path, error] : outcome) {
        if (!error) error = flushed.error();
      }
    }
  }
  std::vector<UnrestoredFile> unrestored;
  for (const auto& e : snapshot.entries) {
    auto found = outcome.find(e.path);
    if (found == outcome.end() || !found->second) continue;
    unrestored.push_back({e.path, std::move(*found->second)});
    outcome.erase(found);
  }
  return unrestored;
}

Result<void> remove_snapshot_dir(const fs::path& snapshots_dir, std::string_view project_id) {
  auto dir = project_dir(snapshots_dir, project_id);
  if (!dir) return fail(dir.error());
  std::error_code ec;
  const auto status = fs::symlink_status(*dir, ec);
  if (ec || !fs::exists(status)) return {};
  fs::remove_all(*dir, ec);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

// ---- what a crash leaves ------------------------------------------------

Result<FsFlush> FsFlush::open(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno_error(errno));
  return FsFlush(fd);
}

Result<FsFlush> FsFlush::open(const HeldRoot& folder) {
  // syncfs takes no O_PATH descriptor: one of the folder held, for reading.
  const int fd = folder.reopen_for_reading();
  if (fd < 0) return fail(errno_error(errno));
  return FsFlush(fd);
}

FsFlush::~FsFlush() {
  if (fd_ >= 0) ::close(fd_);
}

bool FsFlush::same_file_system(const FsFlush& other) const {
  struct stat a {}, b {};
  return ::fstat(fd_, &a) == 0 && ::fstat(other.fd_, &b) == 0 && a.st_dev == b.st_dev;
}

Result<void> FsFlush::flush() const {
  if (::syncfs(fd_) != 0) return fail(errno_error(errno));
  return {};
}

std::vector<bool> stageable(std::span<const std::string_view> paths) {
  std::vector<std::optional<std::string>> keys;
  keys.reserve(paths.size());
  for (const auto path : paths) {
    auto key = normalize_rel_path(path);
    keys.push_back(key ? std::optional<std::string>(std::move(*key)) : std::nullopt);
  }
  std::map<std::string_view, int, std::less<>> uses;
  for (const auto& key : keys) {
    if (key) ++uses[*key];
  }
  const auto alone = [&](const std::string& key) {
    if (uses.find(key)->second != 1) return false;
    const std::string folder = key + "/";
    if (auto below = uses.lower_bound(folder); below != uses.end() && below->first.starts_with(folder)) return false;
    for (auto slash = key.rfind('/'); slash != std::string::npos && slash > 0; slash = key.rfind('/', slash - 1)) {
      if (uses.contains(std::string_view(key).substr(0, slash))) return false;
    }
    return true;
  };
  std::vector<bool> out(paths.size(), false);
  for (std::size_t i = 0; i < paths.size(); ++i) out[i] = keys[i] && alone(*keys[i]);
  return out;
}

Result<std::vector<std::optional<StagedWrite>>> stage_writes(const Workspace& files, const FsFlush& flush,
                                                             std::span<const std::string_view> paths,
                                                             std::span<const std::optional<std::string_view>> texts,
                                                             AccessMode mode, const WriteProbe& probe,
                                                             FileBatch* batch) {
  auto staged = stage_unflushed(files, paths, texts, mode, batch);
  if (std::none_of(staged.begin(), staged.end(), [](const auto& s) { return s.has_value(); })) return staged;
  if (auto p = probe_step(probe, WriteStep::Flush, {}); !p) return fail(p.error());
  if (auto f = flush.flush(); !f) return fail(f.error());
  return staged;
}

std::vector<std::optional<StagedWrite>> stage_unflushed(const Workspace& files, std::span<const std::string_view> paths,
                                                        std::span<const std::optional<std::string_view>> texts,
                                                        AccessMode mode, FileBatch* batch) {
  std::vector<std::optional<StagedWrite>> staged(paths.size());
  // For a few files the flush costs more than the write-backs it saves.
  constexpr std::ptrdiff_t kFewest = 4;
  if (std::ranges::count_if(texts, [](const auto& t) { return t.has_value(); }) < kFewest) return staged;
  // Each staged text holds its folder open until its turn: past a share of
  // the descriptors the rest are written at their turn.
  const std::size_t most = util::quarter_of_open_file_limit();
  std::size_t count = 0;
  for (std::size_t i = 0; i < paths.size() && count < most; ++i) {
    if (!texts[i]) continue;
    if (auto s = files.stage_write(paths[i], *texts[i], mode, batch)) {
      staged[i].emplace(std::move(*s));
      ++count;
    }
  }
  return staged;
}

namespace {

constexpr std::string_view kRestoreMark = "restoring";

Result<Fd> open_snapshot_folder(const fs::path& snapshots_dir, const Snapshot& s) {
  if (auto dir = snapshot_dir(snapshots_dir, s); !dir) return fail(dir.error());
  Fd cur(::open(snapshots_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) return fail(errno_error(errno));
  for (const std::string& comp : {s.project_id, s.id}) {
    Fd next(open_no_follow(cur.get(), comp, O_RDONLY | O_DIRECTORY));
    if (next.get() < 0) return fail(errno_error(errno));
    cur = std::move(next);
  }
  return cur;
}

// `name` is what an atomic write of `target` leaves when it is cut off:
// ".{target, perhaps cut}.zelvador-{uuid}.tmp".
bool is_temp_of(std::string_view name, std::string_view target) {
  constexpr std::string_view kMid = ".zelvador-";
  constexpr std::size_t kTail = 36 + 4;  // the uuid and ".tmp"
  if (!name.starts_with('.') || !name.ends_with(".tmp") || name.size() < 1 + kMid.size() + kTail) return false;
  const auto stem_end = name.size() - kTail - kMid.size();
  if (name.substr(stem_end, kMid.size()) != kMid || !is_uuid(name.substr(stem_end + kMid.size(), 36))) return false;
  const auto stem = name.substr(1, stem_end - 1);
  return stem == target || (stem.size() >= 100 && target.starts_with(stem));
}

}  // namespace

Result<void> write_restore_mark(const fs::path& snapshots_dir, const Snapshot& snapshot, std::size_t order) {
  auto dir = open_snapshot_folder(snapshots_dir, snapshot);
  if (!dir) return fail(dir.error());
  Fd fd(open_no_follow(dir->get(), std::string(kRestoreMark), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  if (fd.get() < 0) return fail(errno_error(errno));
  if (auto w = write_all(fd.get(), std::to_string(order)); !w) return w;
  // The file and its name on the disk: two small flushes, not the whole file system's.
  if (::fsync(fd.get()) != 0 || ::fsync(dir->get()) != 0) return fail(errno_error(errno));
  return {};
}

std::optional<std::size_t> restore_mark(const fs::path& snapshots_dir, const Snapshot& snapshot) {
  auto dir = open_snapshot_folder(snapshots_dir, snapshot);
  if (!dir) return std::nullopt;
  Fd fd(open_no_follow(dir->get(), std::string(kRestoreMark), O_RDONLY | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  char buf[24] = {};
  const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  std::size_t order = 0;
  // A mark cut off before its number was written still marks the undo.
  for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9' && order < 1'000'000; ++i) {
    order = order * 10 + static_cast<std::size_t>(buf[i] - '0');
  }
  return order;
}

bool has_restore_mark(const fs::path& snapshots_dir, const Snapshot& snapshot) {
  return restore_mark(snapshots_dir, snapshot).has_value();
}

void remove_restore_mark(const fs::path& snapshots_dir, const Snapshot& snapshot) {
  if (auto dir = open_snapshot_folder(snapshots_dir, snapshot)) {
    (void)::unlinkat(dir->get(), std::string(kRestoreMark).c_str(), 0);
  }
}

bool has_orphan_snapshot_dirs(const fs::path& snapshots_dir, std::string_view project_id,
                              const std::set<std::string, std::less<>>& stored_ids) {
  auto dir = project_dir(snapshots_dir, project_id);
  if (!dir) return false;
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_uuid(name) && !stored_ids.contains(name)) return true;
  }
  return false;
}

void remove_orphan_snapshot_dirs(const fs::path& snapshots_dir, std::string_view project_id,
                                 const std::set<std::string, std::less<>>& stored_ids, const Workspace* files) {
  auto dir = project_dir(snapshots_dir, project_id);
  if (!dir) return;
  std::error_code ec;
  std::vector<fs::path> orphans;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_uuid(name) && !stored_ids.contains(name)) orphans.push_back(it->path());
  }
  for (const auto& p : orphans) {
    // An apply cut off before its row was stored may have staged new texts
    // beside the files its manifest names: they go with it.
    if (files) {
      const Snapshot probe{.id = p.filename().string(), .project_id = std::string(project_id)};
      if (auto folder = open_snapshot_folder(snapshots_dir, probe)) {
        Fd fd(open_no_follow(folder->get(), "manifest.json", O_RDONLY | O_NONBLOCK));
        struct stat st {};
        if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
          std::string text(static_cast<std::size_t>(st.st_size), '\0');
          const ssize_t n = ::read(fd.get(), text.data(), text.size());
          text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
          auto read = codec::read_json<Snapshot>(text);
          if (read && read->id == probe.id && read->project_id == probe.project_id) {
            remove_leftover_temp_files(snapshots_dir, *files, *read);
          }
        }
      }
    }
    // remove_all removes a link itself, never what it points to.
    fs::remove_all(p, ec);
  }
}

void remove_leftover_temp_files(const fs::path& snapshots_dir, const Workspace& files, const Snapshot& snapshot) {
  std::error_code ec;
  FileBatch batch(files);
  // Beside the project files: grouped by folder, each folder listed once.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> names_by_folder;
  for (const auto& e : snapshot.entries) {
    auto resolved = files.resolve(e.path, AccessMode::WriteIgnoringIgnoreRules, &batch);
    if (!resolved) continue;
    const auto slash = resolved->rel.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : resolved->rel.substr(0, slash);
    names_by_folder[folder].insert(slash == std::string::npos ? resolved->rel : resolved->rel.substr(slash + 1));
  }
  for (const auto& [folder, names] : names_by_folder) {
    // Listed by its descriptor, opened beneath the folder held.
    const int at = batch.folder(folder);
    Fd listed(at >= 0 ? ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    DIR* listing = listed.get() >= 0 ? ::fdopendir(::dup(listed.get())) : nullptr;
    if (!listing) continue;
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return is_temp_of(name, n); })) {
        leftovers.push_back(folder.empty() ? std::string(name) : folder + "/" + std::string(name));
      }
    }
    ::closedir(listing);
    // The removal goes through the guard, beneath the root.
    for (const auto& rel : leftovers) (void)files.delete_file(rel, AccessMode::WriteIgnoringIgnoreRules, &batch);
  }
  // Beside the manifest.
  if (auto dir = snapshot_dir(snapshots_dir, snapshot)) {
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (is_temp_of(it->path().filename().string(), "manifest.json")) leftovers.push_back(it->path());
    }
    for (const auto& p : leftovers) fs::remove(p, ec);
  }
}

void remove_unowned_staged_files(const Workspace& files, const std::vector<Snapshot>& snapshots,
                                 const std::set<std::string, std::less<>>& owned_ids) {
  // The names each folder may hold staged texts for, and those of them an
  // unfinished apply or undo still owns.
  struct Folder {
    std::set<std::string, std::less<>> names, owned;
  };
  std::map<std::string, Folder, std::less<>> folders;
  for (const auto& s : snapshots) {
    const bool owned = owned_ids.contains(s.id);
    for (const auto& e : s.entries) {
      auto resolved = files.resolve(e.path, AccessMode::WriteIgnoringIgnoreRules);
      if (!resolved) continue;
      const auto slash = resolved->rel.rfind('/');
      Folder& f = folders[slash == std::string::npos ? std::string() : resolved->rel.substr(0, slash)];
      std::string name = slash == std::string::npos ? resolved->rel : resolved->rel.substr(slash + 1);
      if (owned) f.owned.insert(name);
      f.names.insert(std::move(name));
    }
  }
  const Fd root(files.held_root().reopen_for_reading());
  if (root.get() < 0) return;
  for (const auto& [rel, folder] : folders) {
    // Down to the folder one component at a time, never through a link.
    Fd cur(::dup(root.get()));
    std::string_view rest = rel;
    while (cur.get() >= 0 && !rest.empty()) {
      const auto slash = rest.find('/');
      cur = Fd(open_no_follow(cur.get(), std::string(rest.substr(0, slash)), O_RDONLY | O_DIRECTORY));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    if (cur.get() < 0) continue;
    DIR* listing = ::fdopendir(::dup(cur.get()));
    if (!listing) continue;
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (!name.ends_with(".tmp") || name.find(".zelvador-") == std::string_view::npos) continue;
      const auto of = [&](const std::string& n) { return is_temp_of(name, n); };
      if (!std::any_of(folder.names.begin(), folder.names.end(), of) ||
          std::any_of(folder.owned.begin(), folder.owned.end(), of))
        continue;
      struct stat st {};
      // A link or a folder of that name is none of ours.
      if (::fstatat(cur.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        leftovers.emplace_back(name);
    }
    ::closedir(listing);
    for (const auto& name : leftovers) (void)::unlinkat(cur.get(), name.c_str(), 0);
  }
}

}  // namespace zelvador::changeset
