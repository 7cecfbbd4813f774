/*
 * Turns the change-set enums into fixed lowercase words, as views of string literals that stay
 * valid for the whole run of the program.
 */
#include "changeset/records.hpp"

namespace zelvador::changeset {

std::string_view to_text(ChangeSetStatus s) {
  switch (s) {
    case ChangeSetStatus::Proposed: return "proposed";
    case ChangeSetStatus::Applied: return "applied";
    case ChangeSetStatus::Rejected: return "rejected";
    case ChangeSetStatus::Reverted: return "reverted";
    case ChangeSetStatus::Failed: return "failed";
  }
  // Reached only by a value outside the enumerators, such as a cast number; each switch here then
  // falls back to its first enumerator's word.
  return "proposed";
}

std::string_view to_text(FileChangeKind k) {
  switch (k) {
    case FileChangeKind::Create: return "create";
    case FileChangeKind::Modify: return "modify";
    case FileChangeKind::Delete: return "delete";
  }
  return "create";
}

std::string_view to_text(ProblemSeverity s) {
  switch (s) {
    case ProblemSeverity::Info: return "info";
    case ProblemSeverity::Warning: return "warning";
    case ProblemSeverity::Error: return "error";
  }
  return "info";
}

// Whatever is not Active reads as restored, so a third status would need its own branch.
std::string_view to_text(SnapshotStatus s) { return s == SnapshotStatus::Active ? "active" : "restored"; }

std::string_view to_text(DiffLineKind k) {
  switch (k) {
    case DiffLineKind::Context: return "context";
    case DiffLineKind::Add: return "add";
    case DiffLineKind::Remove: return "remove";
  }
  return "context";
}

}  // namespace zelvador::changeset
