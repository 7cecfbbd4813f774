// A registered project: the folder the system works on, its engine and
// target, as kept in the `projects` table and shown in the recent list; the
// manifest `.zelvador/project.json` that makes a folder a project; the
// records project creation and opening take and give; and a project's file list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {

enum class EngineKind : std::uint8_t { RobloxStudio, Unity, Unreal };
constexpr auto codec_enum(codec::Of<EngineKind>) { return codec::enum_texts("roblox_studio", "unity", "unreal"); }

enum class TargetPlatform : std::uint8_t { Mobile, Pc };
constexpr auto codec_enum(codec::Of<TargetPlatform>) { return codec::enum_texts("mobile", "pc"); }

// The stored name of a value, and the value whose name equals `text` exactly.
inline std::string_view engine_name(EngineKind engine) { return codec::enum_text(engine); }
inline std::string_view target_name(TargetPlatform target) { return codec::enum_text(target); }
std::optional<EngineKind> parse_engine(std::string_view text);
std::optional<TargetPlatform> parse_target(std::string_view text);

// What stands at a project's folder: the folder registered for it
// (present), nothing (missing), something that is not that folder
// (replaced: another folder, another user's, a link), a path the user
// cannot look at (unreadable); or the project is kept without a folder
// (kept_aside), its folder another project's now.
enum class FolderState : std::uint8_t { Present, Missing, Replaced, KeptAside, Unreadable };
constexpr auto codec_enum(codec::Of<FolderState>) {
  return codec::enum_texts("present", "missing", "replaced", "kept_aside", "unreadable");
}

// The project a folder's manifest names, where that is not the project
// registered at the folder: its id, and its name as Quorvane knows it (the
// register's, else the manifest's).
struct OtherManifest {
  std::string id;
  std::string name;
  bool operator==(const OtherManifest&) const = default;
};
constexpr auto codec_record(codec::Of<OtherManifest>) {
  using namespace codec;
  return record<OtherManifest>("OtherManifest", required<&OtherManifest::id>("id"),
                               required<&OtherManifest::name>("name"));
}

struct Project {
  std::string id;
  std::string name;
  std::string root_path;  // the folder the user chose, display form; kept aside, the folder it had
  EngineKind engine = EngineKind::RobloxStudio;
  TargetPlatform target = TargetPlatform::Pc;
  std::string created_at;
  std::string last_opened_at;
  bool available = true;  // never stored: folder_state is present
  // Worked out when a row is read, but that a project is kept aside.
  FolderState folder_state = FolderState::Present;
  // Kept aside: the project registered at the folder it had, if any.
  std::optional<std::string> folder_now_holds;
  // What the registered folder is, read from the folder itself when it was
  // chosen; none when it could not be, and then no folder is the project's.
  // Stored, never shown.
  std::optional<FolderIdentity> folder;
  // In a listing, a present folder whose manifest names another project.
  std::optional<OtherManifest> other_manifest;
  // The registered folder's generation beside its identity, where its file
  // system gives one (its file handle): a folder made later under the same
  // inode has another. Stored, never shown.
  std::optional<std::string> folder_generation;

  bool operator==(const Project&) const = default;
};
constexpr auto codec_record(codec::Of<Project>) {
  using namespace codec;
  return record<Project>("Project", required<&Project::id>("id"), required<&Project::name>("name"),
                         required<&Project::root_path>("rootPath"), required<&Project::engine>("engine"),
                         required<&Project::target>("target"), required<&Project::created_at>("createdAt"),
                         required<&Project::last_opened_at>("lastOpenedAt"),
                         required<&Project::available>("available"),
                         defaulted<&Project::folder_state>("folderState"),
                         defaulted<&Project::folder_now_holds>("folderNowHolds"),
                         defaulted<&Project::other_manifest>("otherManifest"));
}

// The identity of a project as `.zelvador/project.json` holds it.
struct ProjectManifest {
  std::uint32_t schema_version = 1;
  std::string id;
  std::string name;
  EngineKind engine = EngineKind::RobloxStudio;
  TargetPlatform target = TargetPlatform::Pc;
  std::string created_at;
  bool operator==(const ProjectManifest&) const = default;
};
constexpr auto codec_record(codec::Of<ProjectManifest>) {
  using namespace codec;
  return record<ProjectManifest>(
      "ProjectManifest", required<&ProjectManifest::schema_version>("schemaVersion"),
      required<&ProjectManifest::id>("id"), required<&ProjectManifest::name>("name"),
      required<&ProjectManifest::engine>("engine"), required<&ProjectManifest::target>("target"),
      required<&ProjectManifest::created_at>("createdAt"));
}

// The argument of project creation, as the command reads it.
struct CreateProjectInput {
  std::string name;
  std::string root_path;
  EngineKind engine = EngineKind::RobloxStudio;
  TargetPlatform target = TargetPlatform::Pc;
};
constexpr auto codec_record(codec::Of<CreateProjectInput>) {
  using namespace codec;
  return record<CreateProjectInput>("CreateProjectInput", required<&CreateProjectInput::name>("name"),
                                    required<&CreateProjectInput::root_path>("rootPath"),
                                    required<&CreateProjectInput::engine>("engine"),
                                    required<&CreateProjectInput::target>("target"));
}

// The user's answer where a folder's manifest and the register disagree:
// the folder stays the project registered there (its id written back into
// the manifest), it opens as its manifest's project (the one registered
// there then kept without a folder, one registered elsewhere moved here),
// or it becomes a project of its own (a new id in its manifest, the project
// the manifest named left as it is).
enum class FolderChoice : std::uint8_t { KeepRegistered, FollowManifest, NewProject };
constexpr auto codec_enum(codec::Of<FolderChoice>) {
  return codec::enum_texts("keep_registered", "follow_manifest", "new_project");
}

// What opening a folder found: a registered project, a folder to set up, or
// a manifest the register disagrees with, which waits for the user's choice.
// Written as an object tagged by `status` ("opened", "needs_setup" or
// "conflict").
struct OpenFolderOutcome {
  enum class Status : std::uint8_t { Opened, NeedsSetup, Conflict } status = Status::NeedsSetup;
  // The folder is registered to another project than its manifest names
  // (another_project), or its manifest's project is registered at another
  // folder that still holds its manifest (registered_elsewhere).
  enum class Reason : std::uint8_t { AnotherProject, RegisteredElsewhere } reason = Reason::AnotherProject;
  Project project;             // when opened; in a conflict, the registered project the choice is about
  std::string root_path;       // when it needs setup or in a conflict: the canonical folder, display form
  // When it needs setup: the folder's last component; in a conflict where
  // the folder may become a project of its own, the name it takes.
  std::string suggested_name;
  std::string message;  // in a conflict: what was found, said to the user
  // In a conflict: the project the folder's manifest names, the project
  // registered at the folder if any, and the choices that answer it.
  std::string manifest_id;
  std::string manifest_name;
  std::optional<Project> registered_here;
  std::vector<FolderChoice> choices;
  // In a conflict of another_project: the project the manifest names, where
  // it is registered at another folder still its own (following the
  // manifest moves it from there).
  std::optional<Project> manifest_project;
  // In a conflict: whether git tracks the folder's manifest (true where git
  // cannot say), which keeping the folder or making it a project of its own
  // rewrites.
  bool manifest_tracked = false;
};
constexpr auto codec_enum(codec::Of<OpenFolderOutcome::Reason>) {
  return codec::enum_texts("another_project", "registered_elsewhere");
}
namespace outcome_json {
bool read_text(codec::TextReader& r, OpenFolderOutcome& o);
bool read_tree(const nlohmann::json& v, OpenFolderOutcome& o, std::string& err);
void write(codec::Writer& w, const OpenFolderOutcome& o);
void to_value(const OpenFolderOutcome& o, nlohmann::ordered_json& out);
}  // namespace outcome_json
constexpr codec::CustomCodec<OpenFolderOutcome> codec_custom(codec::Of<OpenFolderOutcome>) {
  return {&outcome_json::read_text, &outcome_json::read_tree, &outcome_json::write, &outcome_json::to_value};
}

// A choice as the user made it, with what they were shown: the project the
// folder's manifest named and the conflict answered. It acts only while the
// folder's manifest names that project; where it names another, or where a
// move the user was not asked about would follow, the conflict is answered
// again.
struct FolderAnswer {
  FolderChoice choice = FolderChoice::KeepRegistered;
  std::string expected_id;
  OpenFolderOutcome::Reason answers = OpenFolderOutcome::Reason::AnotherProject;
};

namespace projects {
// What an engine calls a file, shown beside it in the project's file list.
struct FileKind {
  std::string label;                   // shown to people and models, e.g. "Server Script"
  std::optional<std::string> language;  // e.g. "luau", "json"; none when unknown
  bool operator==(const FileKind&) const = default;
};
constexpr auto codec_record(codec::Of<FileKind>) {
  using namespace codec;
  return record<FileKind>("FileKind", required<&FileKind::label>("label"), optional<&FileKind::language>("language"));
}
}  // namespace projects

// One entry of a project's file list.
struct ProjectFileEntry {
  std::string path;
  std::uint64_t size = 0;
  projects::FileKind kind;
  bool operator==(const ProjectFileEntry&) const = default;
};
constexpr auto codec_record(codec::Of<ProjectFileEntry>) {
  using namespace codec;
  return record<ProjectFileEntry>("ProjectFileEntry", required<&ProjectFileEntry::path>("path"),
                                  required<&ProjectFileEntry::size>("size"), required<&ProjectFileEntry::kind>("kind"));
}

}  // namespace zelvador
