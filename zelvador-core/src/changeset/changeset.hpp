// Change sets: the unit the user reviews and decides on. Building one from
// an agent's proposals under its write scope, the review diffs, and apply,
// reject, undo and rollback of project files through snapshots.
#pragma once

#include <set>
#include <span>
#include <string_view>

#include "agent/permissions.hpp"
#include "changeset/project_files.hpp"
#include "changeset/records.hpp"

namespace zelvador::changeset {

// ---- Diffs -------------------------------------------------------------

// The line diff of two texts, cut into hunks with three lines of context;
// path, kind and reason are left empty. Never fails.
FileDiff diff_texts(std::string_view old_text, std::string_view new_text);
// The diff of one file change: old content (or nothing) against new content
// (nothing for a delete).
FileDiff diff_file_change(const FileChange& change);
// The diff of one Studio script rewrite, labelled "{name} · {class} in
// Roblox Studio" (and " — {reason}" when it has one); always "modify".
FileDiff diff_studio_change(const StudioScriptChange& change);

// ---- Building from an agent's proposals --------------------------------

// One file block of a model reply, as the reply parser gives it.
struct ProposedFile {
  std::string path;    // as written, not yet normalised
  std::string action;  // lower-cased; "modify" when the block named none
  std::string content;
  std::optional<std::string> reason{};
};

// One proposed whole-source replacement of a Studio script.
struct ProposedStudioChange {
  std::string path;
  std::string content;
  std::optional<std::string> reason{};
};

// A Studio script whose source was shared with the model in this task.
struct ScriptSource {
  std::string name;
  std::string class_name;
  std::string path;
  std::string source;
  std::string sha256;
  bool truncated = false;
};

struct WriteScopeOutcome {
  std::vector<FileChange> changes;
  std::vector<Problem> problems;
};

// The file changes the agent may make, reading each target for its old
// content and hash; every refusal or skip is a problem, never an error.
WriteScopeOutcome check_write_scope(const ProjectFiles& files, const agent::AgentPermissions& permissions,
                                    const std::set<std::string>& context_paths, std::vector<ProposedFile> proposed);

// The Studio script changes against the shared sources (at most five);
// refusals are appended to `problems`. A task with file changes gets none.
std::vector<StudioScriptChange> build_studio_changes(std::span<const ScriptSource> shared,
                                                     std::vector<ProposedStudioChange> proposed,
                                                     bool has_file_changes, std::vector<Problem>& problems);

// "{first plan line} (N files)", the line cut to 100 characters.
std::string plan_summary_line(std::string_view plan, std::size_t count);
// "{first plan line} (N scripts changed in Roblox Studio)".
std::string changeset_summary(std::string_view plan, std::size_t script_count);

}  // namespace zelvador::changeset
