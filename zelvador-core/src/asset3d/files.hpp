// A project's 3D session and asset catalogue, each one JSON file in the data
// folder's `3d` folder, and the job folders of its assets. Nothing is kept in
// memory: every operation reads the file and writes the whole record back.
//
// Each project file has its own lock. A plain load or save holds it for its
// own read or write; edit_asset_session and edit_asset_catalog hold it from
// the read to the write, so changes that overlap on one project are applied
// one after the other instead of the later write undoing the earlier one.
// Every change to a session or catalogue goes through the two edits.
//
// A file that is there but does not read as its record counts as no session
// (an empty catalogue); before a save replaces it, it is moved aside as
// `<file name>.unreadable-<UTC time>` and the move is logged.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "asset3d/records.hpp"
#include "error.hpp"

namespace zelvador::asset3d {

class AssetFiles {
 public:
  using Log = std::function<void(std::string_view)>;
  // The session, or none to leave no session file. A failed change writes nothing.
  using SessionChange = std::function<Result<void>(std::optional<Asset3dSession>&)>;
  using CatalogChange = std::function<Result<void>(AssetCatalog&)>;

  AssetFiles(std::filesystem::path data_dir, Log log);

  // `3d/<projectId>.session.json` and `3d/<projectId>.catalog.json`; `Invalid`
  // when the id is not one plain file name (nothing is touched then).
  Result<std::filesystem::path> asset_session_path(std::string_view project_id) const;
  Result<std::filesystem::path> asset_catalog_path(std::string_view project_id) const;
  // `3d/<projectId>/assets/<assetId>`, neither made nor looked at.
  Result<std::filesystem::path> asset_job_dir(std::string_view project_id, std::string_view asset_id) const;

  // No file, or one that is no session: none. Bytes that cannot be read: `Io`.
  Result<std::optional<Asset3dSession>> load_asset_session(std::string_view project_id);
  // Writes to the file of the session's own project, pretty and atomically.
  Result<void> save_asset_session(const Asset3dSession& session);
  // Missing, unreadable or invalid: an empty catalogue. Fails only on an id
  // that is no file name.
  Result<AssetCatalog> load_asset_catalog(std::string_view project_id);
  Result<void> save_asset_catalog(std::string_view project_id, const AssetCatalog& catalog);

  // Load, change and save under the project file's lock; the result is what
  // was saved. A change that leaves no session deletes the file. A change may
  // not move the session to another project (`Invalid`).
  Result<std::optional<Asset3dSession>> edit_asset_session(std::string_view project_id, const SessionChange& change);
  Result<AssetCatalog> edit_asset_catalog(std::string_view project_id, const CatalogChange& change);

  // The one-line notice for a session or catalogue file that is there but does
  // not read, naming it and when it is set aside; none when the file reads,
  // is missing or the id is no file name.
  std::optional<std::string> session_file_notice(std::string_view project_id);
  std::optional<std::string> catalog_file_notice(std::string_view project_id);

 private:
  struct Loaded;
  std::mutex& lock_for(const std::filesystem::path& file);
  Result<void> write_over(const std::filesystem::path& file, const std::string& text, bool known_readable,
                          bool (*readable)(std::string_view));
  void set_aside(const std::filesystem::path& file);

  std::filesystem::path data_dir_;
  Log log_;
  std::mutex locks_mutex_;
  std::map<std::filesystem::path, std::unique_ptr<std::mutex>> locks_;
};

}  // namespace zelvador::asset3d
