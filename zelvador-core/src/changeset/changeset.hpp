// Change sets: the unit the user reviews and decides on. Building one from
// an agent's proposals under its write scope, the review diffs, and apply,
// reject, undo and rollback of project files through snapshots.
#pragma once

#include <string_view>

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

}  // namespace zelvador::changeset
