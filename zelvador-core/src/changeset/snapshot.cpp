// Snapshots: whole copies of the files a change set touches, taken before it
// is applied, so that undo can put them back byte for byte.
#include <algorithm>

#include <fmt/format.h>

#include "changeset/changeset.hpp"
#include "changeset/records_codec.hpp"
#include "util.hpp"

namespace zelvador::changeset {

namespace fs = std::filesystem;

namespace {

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

Result<std::optional<std::string>> current_hash(const Workspace& files, const std::string& path) {
  auto bytes = files.read_bytes(path, AccessMode::WriteIgnoringIgnoreRules);
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return std::optional<std::string>();
  return std::optional<std::string>(util::sha256_hex(**bytes));
}

Result<void> write_plain(const fs::path& target, std::string_view bytes) {
  std::FILE* f = std::fopen(target.c_str(), "wb");
  if (!f) return fail(CoreError::io(IoError::from_errno(errno)));
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int err = errno;
  if (std::fclose(f) != 0 || !ok) return fail(CoreError::io(IoError::from_errno(ok ? errno : err)));
  return {};
}

}  // namespace

Result<Snapshot> create_snapshot(const fs::path& snapshots_dir, const Workspace& files, std::string project_id,
                                 std::string changeset_id, std::span<const std::string> paths) {
  Snapshot snap{.id = util::new_uuid(),
                .project_id = std::move(project_id),
                .changeset_id = std::move(changeset_id),
                .created_at = util::now_rfc3339(),
                .status = SnapshotStatus::Active,
                .restored_at = std::nullopt,
                .entries = {}};
  auto dir = snapshot_dir(snapshots_dir, snap);
  if (!dir) return fail(dir.error());
  const fs::path blobs = *dir / "blobs";
  std::error_code ec;
  fs::create_directories(blobs, ec);
  if (ec) return fail(CoreError::io(ec));
  for (std::size_t n = 0; n < paths.size(); ++n) {
    auto bytes = files.read_bytes(paths[n], AccessMode::WriteIgnoringIgnoreRules);
    if (!bytes) return fail(bytes.error());
    if (!*bytes) {
      snap.entries.push_back({.path = paths[n], .existed_before = false});
      continue;
    }
    const std::string blob = fmt::format("{}.bin", n);
    if (auto w = write_plain(blobs / blob, **bytes); !w) return fail(w.error());
    const std::string hash = util::sha256_hex(**bytes);
    snap.entries.push_back(
        {.path = paths[n], .existed_before = true, .blob = blob, .hash_before = hash, .hash_after = hash});
  }
  if (auto m = write_snapshot_manifest(snapshots_dir, snap); !m) return fail(m.error());
  return snap;
}

Result<void> write_snapshot_manifest(const fs::path& snapshots_dir, const Snapshot& snapshot) {
  auto dir = snapshot_dir(snapshots_dir, snapshot);
  if (!dir) return fail(dir.error());
  if (auto w = util::write_file_atomic(*dir / "manifest.json", codec::write_json_pretty(snapshot)); !w) {
    return fail(CoreError::io(w.error()));
  }
  return {};
}

Result<void> record_hashes_after(const fs::path& snapshots_dir, const Workspace& files, Snapshot& snapshot) {
  for (auto& entry : snapshot.entries) {
    auto hash = current_hash(files, entry.path);
    if (!hash) return fail(hash.error());
    entry.hash_after = std::move(*hash);
  }
  return write_snapshot_manifest(snapshots_dir, snapshot);
}

Result<std::vector<std::string>> changed_since_snapshot(const Workspace& files,
                                                        std::span<const SnapshotEntry> entries) {
  std::vector<std::string> changed;
  for (const auto& entry : entries) {
    auto hash = current_hash(files, entry.path);
    if (!hash) return fail(hash.error());
    if (*hash != entry.hash_after) changed.push_back(entry.path);
  }
  return changed;
}

Result<std::vector<std::string>> changed_since_snapshot(const Workspace& files, const Snapshot& snapshot) {
  return changed_since_snapshot(files, std::span<const SnapshotEntry>(snapshot.entries));
}

Result<void> restore_snapshot_files(const fs::path& snapshots_dir, const Workspace& files,
                                    const Snapshot& snapshot) {
  auto dir = snapshot_dir(snapshots_dir, snapshot);
  if (!dir) return fail(dir.error());
  for (auto it = snapshot.entries.rbegin(); it != snapshot.entries.rend(); ++it) {
    if (!it->blob || !it->existed_before) {
      if (auto d = files.delete_file(it->path, AccessMode::WriteIgnoringIgnoreRules); !d) return d;
      continue;
    }
    if (!is_blob_name(*it->blob)) return fail(CoreError::invalid(fmt::format("invalid snapshot blob name {}", *it->blob)));
    auto bytes = util::read_file(*dir / "blobs" / *it->blob);
    if (!bytes) return fail(CoreError::io(bytes.error()));
    if (auto w = files.write_file(it->path, *bytes, AccessMode::WriteIgnoringIgnoreRules); !w) return w;
  }
  return {};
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

}  // namespace zelvador::changeset
