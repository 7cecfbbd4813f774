// A project's creation is whole or gone: before its first write it records
// in the data folder what it will make (the folders, and each file with the
// hash of its text), and removes the record once the project is registered.
// A record that a kill left behind tells the next start what to undo; only
// what the creation made and still holds its text goes, never anything of
// the user's.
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
  std::vector<std::string> made;     // folders made for the project folder itself, deepest first
  std::vector<std::string> folders;  // folders made inside it, relative, deepest first
  std::vector<CreatedFile> files;    // files that did not exist, the manifest last
};
constexpr auto codec_record(codec::Of<CreationRecord>) {
  using namespace codec;
  return record<CreationRecord>(
      "CreationRecord", required<&CreationRecord::root>("root"), required<&CreationRecord::manifest>("manifest"),
      required<&CreationRecord::made>("made"), required<&CreationRecord::folders>("folders"),
      required<&CreationRecord::files>("files"));
}

// The folders that making `folder` (and its missing parents) creates,
// deepest first.
std::vector<std::string> folders_to_make(const std::filesystem::path& folder);
// What creating the project of `manifest` in `root` makes there: the
// template's files and the manifest, those that do not exist yet, and the
// folders they need that do not exist yet.
CreationRecord plan_creation(const std::filesystem::path& root, const ProjectManifest& manifest,
                             std::vector<TemplateFile> files, std::vector<std::string> made);
// Writes the record into the data folder's `creating` (made when missing). `Io` on failure.
Result<void> write_creation_record(const std::filesystem::path& data_dir, const CreationRecord& record);
void remove_creation_record(const std::filesystem::path& data_dir, std::string_view project_id);
// Removes what the creation made: its files that still hold its text, then
// its folders that are empty; with `temps_before`, the temporary files of
// atomic writes older than it in the folders it wrote into too.
void undo_creation(const CreationRecord& record, std::optional<std::chrono::system_clock::time_point> temps_before);
// Removes only those temporary files (a creation that ended).
void remove_creation_temps(const CreationRecord& record, std::chrono::system_clock::time_point before);

}  // namespace zelvador::projects
