// A project's creation is whole or gone: before its first write it records
// in the data folder what it will make (the folders, and each file with the
// hash of its text), and removes the record once the project is registered.
// A record that a kill left behind tells the next start what to undo; only
// what the creation made and still holds its text goes, never anything of
// the user's. A record is trusted for its own project folder alone, and
// only where that folder shows it is the record's: its manifest names the
// record's project, or it holds the manifest's folder of that creation
// still on its way (made by Quorvane's user), or no file and nothing but
// the folders the record names (or that manifest on its way). Nothing is
// removed across a mount.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"
#include "projects/records.hpp"

namespace zelvador::projects {

struct TemplateFile;

// The data folder's folder of creations under way, one record each.
inline constexpr std::string_view kCreationsFolder = "creating";

struct CreatedFile {
  std::string path;    // relative to the project folder
  std::string sha256;  // of the text the creation writes
};
constexpr auto codec_record(codec::Of<CreatedFile>) {
  using namespace codec;
  return record<CreatedFile>("CreatedFile", required<&CreatedFile::path>("path"),
                             required<&CreatedFile::sha256>("sha256"));
}

struct CreationRecord {
  std::string root;  // the project folder, canonical once made
  ProjectManifest manifest;
  bool made_folder = false;          // whether the creation made the project folder itself
  std::vector<std::string> folders;  // folders made inside it, relative, deepest first
  std::vector<CreatedFile> files;    // files that did not exist, relative, the manifest first
  // A folder made a project of its own: the manifest it held, which the new
  // one replaces, and which an unfinished choice puts back.
  std::optional<ProjectManifest> replaced;
};
constexpr auto codec_record(codec::Of<CreationRecord>) {
  using namespace codec;
  return record<CreationRecord>(
      "CreationRecord", required<&CreationRecord::root>("root"), required<&CreationRecord::manifest>("manifest"),
      required<&CreationRecord::made_folder>("madeFolder"), required<&CreationRecord::folders>("folders"),
      required<&CreationRecord::files>("files"), optional<&CreationRecord::replaced>("replaced").skip_if_none());
}

// Where a project keeps its manifest, relative to its folder.
inline constexpr std::string_view kManifestRel = ".zelvador/project.json";
// A record larger than this is none of ours: it is set aside unread.
inline constexpr std::size_t kCreationRecordLimit = 1u << 20;

// Where a creation writes its manifest first, in the project folder: a
// folder named by the project's id, so that the creation's first entry
// there already says whose it is. The manifest then moves to its place.
std::string manifest_staging_folder(std::string_view project_id);
// The manifest's path there, relative to the project folder.
std::string staged_manifest(std::string_view project_id);
// What creating the project of `manifest` in `root` makes there: the
// manifest and the template's files, those that do not exist yet, and the
// folders they need that do not exist yet; looked at beneath `held` (the
// folder at `root`, held) when it is given.
CreationRecord plan_creation(const std::filesystem::path& root, const ProjectManifest& manifest,
                             std::vector<TemplateFile> files, bool made_folder, const HeldRoot* held = nullptr);
// Writes the record into the data folder's `creating` (made, or narrowed,
// to its owner alone). `Io` on failure.
Result<void> write_creation_record(const std::filesystem::path& data_dir, const CreationRecord& record);
void remove_creation_record(const std::filesystem::path& data_dir, std::string_view project_id);
// Removes what the creation made, beneath its project folder: its files
// that still hold its text, then its folders that are empty, then the
// project folder itself when it made it and left it empty; with
// `temps_before`, the temporary files of atomic writes older than it in the
// folders it wrote into too. With `check`, only where the folder shows it
// is the record's (see above). Returns whether it undid, or why not: the
// folder is not the record's, or the kernel tells no mount id of it, so
// that no removal could tell a bind mount inside from the folder's own.
enum class CreationUndo { undone, not_its_folder, mount_unknown };
CreationUndo undo_creation(const CreationRecord& record,
                           std::optional<std::chrono::system_clock::time_point> temps_before, bool check);
// Removes only those temporary files (a creation that ended), where the
// folder shows it is the record's.
void remove_creation_temps(const CreationRecord& record, std::chrono::system_clock::time_point before);

}  // namespace zelvador::projects
