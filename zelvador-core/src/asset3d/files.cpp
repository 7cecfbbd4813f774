/*
 * Stores a project's session and catalogue as JSON files and guards each file with its own mutex.
 * An operation builds the path from a checked id, takes that path's lock, and then reads through
 * Loaded, writes through write_over, or does both with the caller's change in between. The flag
 * that Loaded sets tells write_over whether the old file must be examined and set aside before it
 * is replaced. The locks belong to the AssetFiles object, so they order only the callers that
 * share that object.
 */
#include "asset3d/files.hpp"

#include <fmt/format.h>

#include <system_error>

#include "util.hpp"

namespace zelvador::asset3d {
namespace fs = std::filesystem;

namespace {

// The ids become parts of a path, so each has to be a single name before it is joined to the data
// folder. The second argument only words the error.
Result<void> check_component(std::string_view id, std::string_view what) {
  if (util::is_plain_file_name(id)) return {};
  return fail(CoreError::invalid(fmt::format("a {} must be one plain file name: \"{}\"", what, id)));
}

// These two parse the whole record and discard it. They are plain functions so that write_over and
// the notices can take either one as a pointer.
bool session_text_reads(std::string_view text) { return codec::read_json<Asset3dSession>(text).has_value(); }
bool catalog_text_reads(std::string_view text) { return codec::read_json<AssetCatalog>(text).has_value(); }

// What a file holds: nothing (no file, or no metadata), bytes that could not be
// read, or its text.
struct FileText {
  // When present is true, either unreadable is set and text is empty, or text holds the file's
  // content, which may itself be empty.
  bool present = false;
  std::optional<IoError> unreadable;
  std::string text;
};
FileText read_if_present(const fs::path& file) {
  std::error_code ec;
  const auto st = fs::status(file, ec);
  if (ec || !fs::exists(st)) return {};
  auto text = util::read_file(file);
  if (!text) return {true, std::move(text.error()), {}};
  return {true, std::nullopt, std::move(*text)};
}

}  // namespace

AssetFiles::AssetFiles(fs::path data_dir, Log log) : data_dir_(std::move(data_dir)), log_(std::move(log)) {}

Result<fs::path> AssetFiles::asset_session_path(std::string_view project_id) const {
  if (auto ok = check_component(project_id, "project id"); !ok) return fail(ok.error());
  return data_dir_ / "3d" / (std::string(project_id) + ".session.json");
}

Result<fs::path> AssetFiles::asset_catalog_path(std::string_view project_id) const {
  if (auto ok = check_component(project_id, "project id"); !ok) return fail(ok.error());
  return data_dir_ / "3d" / (std::string(project_id) + ".catalog.json");
}

Result<fs::path> AssetFiles::asset_job_dir(std::string_view project_id, std::string_view asset_id) const {
  // Both ids are checked, since each becomes a folder name of its own.
  if (auto ok = check_component(project_id, "project id"); !ok) return fail(ok.error());
  if (auto ok = check_component(asset_id, "asset id"); !ok) return fail(ok.error());
  return data_dir_ / "3d" / std::string(project_id) / "assets" / std::string(asset_id);
}

// Creates a path's mutex on first use and never removes it, so the reference stays valid as long
// as this object lives. locks_mutex_ is held only for the lookup; the caller locks the returned
// mutex afterwards, so slow work on one project does not hold up another.
std::mutex& AssetFiles::lock_for(const fs::path& file) {
  std::lock_guard guard(locks_mutex_);
  auto& slot = locks_[file];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The caller must hold the file's lock. A failed rename is logged but not returned.
void AssetFiles::set_aside(const fs::path& file) {
  std::string stamp = util::now_rfc3339();
  for (char& c : stamp)
    if (c == ':') c = '-';  // no colon in a file name
  fs::path aside = file;
  // The += operator extends the file name itself, whereas / would start a new path component.
  aside += ".unreadable-" + stamp;
  std::error_code ec;
  fs::rename(file, aside, ec);
  // The rename has already been tried here; only the report is skipped, as calling an empty
  // std::function throws.
  if (!log_) return;
  if (ec)
    log_(fmt::format("3D file {} does not read and could not be kept aside: {}", util::path_utf8(file), ec.message()));
  else
    log_(fmt::format("3D file {} does not read; kept aside as {}", util::path_utf8(file), util::path_utf8(aside)));
}

// The caller holds the file's lock. An existing file that does not read as its
// record is moved aside first, so the save destroys nothing the user had.
Result<void> AssetFiles::write_over(const fs::path& file, const std::string& text, bool known_readable,
                                    bool (*readable)(std::string_view)) {
  std::error_code ec;
  // Succeeds when the folder already exists, so it can run before every write.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(CoreError::io(ec));
  // True when the caller has just read the file under the same lock, or found none, which saves a
  // second read and parse.
  if (!known_readable) {
    FileText old = read_if_present(file);
    if (old.present && (old.unreadable || !readable(old.text))) set_aside(file);
  }
  if (auto w = util::write_file_atomic(file, text); !w) return fail(CoreError::io(std::move(w.error())));
  return {};
}

// ---- sessions ---------------------------------------------------------------

struct AssetFiles::Loaded {
  // Reads the session file; `readable` is false when a file is there that
  // does not read as a session.
  static Result<std::optional<Asset3dSession>> session(const fs::path& file, bool& readable) {
    // Three outcomes must stay apart. No file gives an empty optional with readable true, text
    // that does not parse gives an empty optional with readable false, and a read error is
    // returned as a failure, so an edit stops before it changes anything.
    readable = true;
    FileText f = read_if_present(file);
    if (!f.present) return std::optional<Asset3dSession>();
    if (f.unreadable) return fail(CoreError::io(std::move(*f.unreadable)));
    auto parsed = codec::read_json<Asset3dSession>(f.text);
    if (!parsed) {
      readable = false;
      return std::optional<Asset3dSession>();
    }
    return std::optional<Asset3dSession>(std::move(*parsed));
  }
  static AssetCatalog catalog(const fs::path& file, bool& readable) {
    readable = true;
    FileText f = read_if_present(file);
    if (!f.present) return {};
    // There are two layers: the outer optional is empty when the bytes could not be read, the
    // inner result fails when the text does not parse. Unlike for a session, both end as an empty
    // catalogue with readable false.
    auto parsed = f.unreadable ? std::nullopt : std::optional(codec::read_json<AssetCatalog>(f.text));
    if (!parsed || !*parsed) {
      readable = false;
      return {};
    }
    return std::move(**parsed);
  }
};

Result<std::optional<Asset3dSession>> AssetFiles::load_asset_session(std::string_view project_id) {
  auto file = asset_session_path(project_id);
  if (!file) return fail(file.error());
  std::lock_guard guard(lock_for(*file));
  bool readable = true;
  return Loaded::session(*file, readable);
}

Result<void> AssetFiles::save_asset_session(const Asset3dSession& session) {
  auto file = asset_session_path(session.project_id);
  if (!file) return fail(file.error());
  std::lock_guard guard(lock_for(*file));
  // Nothing was read beforehand, so false makes write_over examine the old file.
  return write_over(*file, codec::write_json_pretty(session), false, &session_text_reads);
}

Result<std::optional<Asset3dSession>> AssetFiles::edit_asset_session(std::string_view project_id,
                                                                     const SessionChange& change) {
  auto file = asset_session_path(project_id);
  if (!file) return fail(file.error());
  // Held until return, including while change runs. The mutex is not recursive, so change must not
  // call back into this object for the same project's session.
  std::lock_guard guard(lock_for(*file));
  bool readable = true;
  auto session = Loaded::session(*file, readable);
  if (!session) return fail(session.error());
  // A failed change leaves before the file is touched.
  if (auto changed = change(*session); !changed) return fail(changed.error());
  if (!*session) {
    std::error_code ec;
    // An unreadable file is moved away rather than deleted. The remove that follows then finds
    // nothing, which it does not report as an error.
    if (!readable) set_aside(*file);
    fs::remove(*file, ec);
    if (ec) return fail(CoreError::io(ec));
    return session;
  }
  // The record goes to the file named after project_id, so another id inside it would leave a
  // session stored under the wrong project.
  if ((*session)->project_id != project_id)
    return fail(CoreError::invalid("a 3D session cannot move to another project"));
  auto saved = write_over(*file, codec::write_json_pretty(**session), readable, &session_text_reads);
  if (!saved) return fail(saved.error());
  return session;
}

// ---- catalogues ---------------------------------------------------------------

Result<AssetCatalog> AssetFiles::load_asset_catalog(std::string_view project_id) {
  auto file = asset_catalog_path(project_id);
  if (!file) return fail(file.error());
  std::lock_guard guard(lock_for(*file));
  bool readable = true;
  return Loaded::catalog(*file, readable);
}

Result<void> AssetFiles::save_asset_catalog(std::string_view project_id, const AssetCatalog& catalog) {
  auto file = asset_catalog_path(project_id);
  if (!file) return fail(file.error());
  std::lock_guard guard(lock_for(*file));
  return write_over(*file, codec::write_json_pretty(catalog), false, &catalog_text_reads);
}

Result<AssetCatalog> AssetFiles::edit_asset_catalog(std::string_view project_id, const CatalogChange& change) {
  auto file = asset_catalog_path(project_id);
  if (!file) return fail(file.error());
  // As with sessions, change runs under this lock and must not use this project's catalogue
  // through the same object.
  std::lock_guard guard(lock_for(*file));
  bool readable = true;
  AssetCatalog catalog = Loaded::catalog(*file, readable);
  if (auto changed = change(catalog); !changed) return fail(changed.error());
  // If the old file did not read, readable is false here, so write_over sets it aside before the
  // new catalogue takes its place.
  auto saved = write_over(*file, codec::write_json_pretty(catalog), readable, &catalog_text_reads);
  if (!saved) return fail(saved.error());
  return catalog;
}

// ---- notices ------------------------------------------------------------------

namespace {

// True when a file is there whose bytes cannot be read or do not read as the record.
bool unreadable(const fs::path& file, bool (*reads)(std::string_view)) {
  FileText f = read_if_present(file);
  // The parser runs only when the bytes were read.
  return f.present && (f.unreadable || !reads(f.text));
}

}  // namespace

// Only looks: the file stays where it is. The lock keeps the check from falling between the moving
// aside and the write of a running save.
std::optional<std::string> AssetFiles::session_file_notice(std::string_view project_id) {
  auto file = asset_session_path(project_id);
  if (!file) return std::nullopt;
  std::lock_guard guard(lock_for(*file));
  if (!unreadable(*file, &session_text_reads)) return std::nullopt;
  return fmt::format("The 3D session file {} could not be read; it is set aside when a new asset is started.",
                     util::path_utf8(*file));
}

std::optional<std::string> AssetFiles::catalog_file_notice(std::string_view project_id) {
  auto file = asset_catalog_path(project_id);
  if (!file) return std::nullopt;
  std::lock_guard guard(lock_for(*file));
  if (!unreadable(*file, &catalog_text_reads)) return std::nullopt;
  return fmt::format("The 3D catalogue file {} could not be read; it is set aside when the catalogue is next saved.",
                     util::path_utf8(*file));
}

}  // namespace zelvador::asset3d
