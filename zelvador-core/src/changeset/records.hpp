// The records of change sets: what an agent run proposes for review, the
// Studio script rewrites and their write ledger, the snapshots taken before
// an apply, and the line diffs the review shows. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "permissions/permissions.hpp"

namespace zelvador::changeset {

enum class ChangeSetStatus { Proposed, Applied, Rejected, Reverted, Failed };
enum class FileChangeKind { Create, Modify, Delete };
enum class ProblemSeverity { Info, Warning, Error };
enum class UiChangeKind { CreateInstance, UpdateProperty };
enum class SnapshotStatus { Active, Restored };
enum class DiffLineKind { Context, Add, Remove };
// Their JSON texts are in changeset/records_codec.hpp.


struct FileChange {
  FileChangeKind kind = FileChangeKind::Create;
  std::string path{};  // project-relative, "/" separators
  std::optional<std::string> old_content{};
  std::optional<std::string> old_hash{};  // SHA-256 of the bytes when proposed
  std::optional<std::string> new_content{};
  std::optional<std::string> reason{};
  bool operator==(const FileChange&) const = default;
};

struct Problem {
  ProblemSeverity severity = ProblemSeverity::Info;
  std::optional<std::string> path{};
  std::string message{};
  static Problem make(ProblemSeverity severity, std::optional<std::string> path, std::string message) {
    return Problem{severity, std::move(path), std::move(message)};
  }
  bool operator==(const Problem&) const = default;
};

struct AgentRef {
  std::string id{};
  std::string name{};
  permissions::AgentMode mode = permissions::AgentMode::Plan;
  bool operator==(const AgentRef&) const = default;
};

// One GUI instance or property to create or update in Studio.
struct UiChange {
  std::string id{};
  UiChangeKind kind = UiChangeKind::CreateInstance;
  std::string path{};
  std::string class_name{};
  std::string expected_parent{};
  std::optional<std::string> property{};
  std::optional<std::string> old_value{};
  std::optional<std::string> new_value{};
  std::vector<std::pair<std::string, std::string>> properties{};
  std::optional<std::string> task_id{};
  std::optional<std::string> reason{};
  bool applied = false;
  bool operator==(const UiChange&) const = default;
};

// One proposed whole-source rewrite of one Studio script.
struct StudioScriptChange {
  std::string name{};
  std::string class_name{};
  std::string path{};  // the script's Studio path, compared byte for byte
  std::string original_source{};
  std::string proposed_source{};
  std::string original_sha256{};
  std::string proposed_sha256{};
  std::optional<std::string> applied_sha256{};  // set once Studio confirmed the write
  std::optional<std::string> reason{};
  bool operator==(const StudioScriptChange&) const = default;
};

// The ledger entry of one script written into Studio.
struct StudioWriteRecord {
  std::string id{};
  std::string project_id{};
  std::string changeset_id{};
  std::string task_id{};
  std::string script_name{};
  std::string class_name{};
  std::string path{};
  std::string original_sha256{};
  std::string applied_sha256{};
  std::string agent_name{};
  std::string provider_id{};
  std::string model{};
  std::string applied_at{};
  std::string undo_state{};  // free text: "applied" or "reverted"
  std::optional<std::string> reverted_at{};
  bool operator==(const StudioWriteRecord&) const = default;
};

// The project folder a change set's files were written in: its path then,
// and what it is (its file system's device and inode).
struct AppliedFolder {
  std::string root_path{};
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const AppliedFolder&) const = default;
};

struct ChangeSet {
  std::string id{};
  std::string project_id{};
  std::string task_id{};
  ChangeSetStatus status = ChangeSetStatus::Proposed;
  std::string summary{};
  std::vector<FileChange> changes{};  // in apply order
  std::vector<Problem> problems{};
  AgentRef agent;
  std::string provider_id{};
  std::string model{};
  std::string created_at{};
  std::optional<std::string> decided_at{};
  std::optional<std::string> applied_at{};
  std::optional<std::string> reverted_at{};
  std::optional<std::string> snapshot_id{};
  std::optional<std::string> team_id{};
  std::optional<std::string> team_task_id{};
  std::vector<UiChange> ui_changes{};
  std::vector<StudioScriptChange> studio_changes{};
  // Once applied: the folder it was applied in, which alone its undo acts in.
  std::optional<AppliedFolder> applied_in{};

  // Neither Studio scripts nor the GUI: applied by writing project files.
  bool is_file_changeset() const { return studio_changes.empty() && ui_changes.empty(); }
  bool operator==(const ChangeSet&) const = default;
};

struct SnapshotEntry {
  std::string path{};  // exactly as the change set gives it
  bool existed_before = false;
  std::optional<std::string> blob{};  // "{position}.bin" in the blobs folder
  std::optional<std::string> hash_before{};
  std::optional<std::string> hash_after{};
  bool operator==(const SnapshotEntry&) const = default;
};

struct Snapshot {
  std::string id{};
  std::string project_id{};
  std::string changeset_id{};
  std::string created_at{};
  SnapshotStatus status = SnapshotStatus::Active;
  std::optional<std::string> restored_at{};
  std::vector<SnapshotEntry> entries{};
  // The folder whose files it keeps, which alone they are put back in.
  std::optional<AppliedFolder> folder{};
  bool operator==(const Snapshot&) const = default;
};

struct DiffLine {
  DiffLineKind kind = DiffLineKind::Context;
  std::optional<std::uint64_t> old_line{};  // 1-based; none for an added line
  std::optional<std::uint64_t> new_line{};  // 1-based; none for a removed line
  std::string text{};                       // without its line break
  bool operator==(const DiffLine&) const = default;
};

struct DiffHunk {
  std::string header{};  // "@@ -a,b +c,d @@"
  std::vector<DiffLine> lines{};
  bool operator==(const DiffHunk&) const = default;
};

struct FileDiff {
  std::string path{};
  FileChangeKind kind = FileChangeKind::Modify;
  std::optional<std::string> reason{};
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
  std::vector<DiffHunk> hunks{};
  bool operator==(const FileDiff&) const = default;
};

}  // namespace zelvador::changeset
