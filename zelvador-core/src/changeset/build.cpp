// Turning a parsed reply into the contents of a change set. Pure functions
// over values; the only effect is reading the current project files.
#include <algorithm>

#include <fmt/format.h>

#include "changeset/changeset.hpp"
#include "permissions/permissions.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::changeset {

namespace {

// Turns proposed edits into records of file and Studio script changes, and words the one-line
// summary of a plan. Each proposal passes a chain of checks in which the first failure ends its
// handling and leaves a Problem, so one refused item does not stop the others. File proposals are
// judged against permissions, scopes, context and the file's current bytes, then merged so that a
// path has at most one change. Script proposals are compared with the sources shared earlier
// rather than with files. Nothing is written to the project here.
constexpr std::size_t kMaxStudioChanges = 5;
// Limits the plan line alone; the count in parentheses is added after the cut.
constexpr std::size_t kSummaryChars = 100;

Problem error(std::string path, std::string message) {
  return Problem::make(ProblemSeverity::Error, std::move(path), std::move(message));
}


std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Scans left to right and never rescans inserted text, so a `to` that contains `from` cannot loop.
// `from` must not be empty: `pos` would then stop advancing.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  out.append(s, pos);
  return out;
}

// The new content takes the old file's CRLF endings when it has any.
std::string match_line_endings(const std::string& old_text, std::string content) {
  if (old_text.find("\r\n") == std::string::npos) return content;
  // CRLF is first reduced to LF because replacing LF directly would turn "a\r\nb" into "a\r\r\nb".
  // One CRLF in the old text is enough to convert every line ending of the new one.
  return replace_all(replace_all(std::move(content), "\r\n", "\n"), "\n", "\r\n");
}

// Later proposals for a path replace earlier ones.
void append_change(WriteScopeOutcome& out, FileChange change) {
  auto same = std::find_if(out.changes.begin(), out.changes.end(), [&](const FileChange& c) { return c.path == change.path; });
  if (same != out.changes.end()) {
    out.problems.push_back(Problem::make(ProblemSeverity::Warning, change.path,
                                         "Proposed several times; only the last version is kept."));
    // The replacement goes to the end, so proposals a, b, a leave the order b, a. Because each
    // addition passes through here, there is never more than one earlier entry to remove.
    out.changes.erase(same);
  }
  out.changes.push_back(std::move(change));
}

// Appends at most one change to `out`, and moves the content and reason out of `proposal` when it
// is used. The order of the checks decides which message a proposal with several faults receives.
void check_one(const Workspace& files, const permissions::AgentPermissions& permissions,
               const std::set<std::string>& context_paths, std::span<const std::string> task_scope,
               ProposedFile& proposal, WriteScopeOutcome& out) {
  auto normalised = normalize_rel_path(proposal.path);
  if (!normalised) {
    out.problems.push_back(error(proposal.path, "Rejected: " + normalised.error().message()));
    return;
  }
  // From here on the normalised spelling is used for scopes, the context lookup, the read and
  // duplicate detection, so two spellings that normalise alike count as one file.
  const std::string path = *normalised;
  if (!permissions::scope::matches_any(permissions.write_scope, path)) {
    out.problems.push_back(error(path, "Rejected: outside the agent's write scope."));
    return;
  }
  // An empty task scope sets no bound; a non-empty one narrows the agent's write scope and cannot
  // widen it.
  if (!task_scope.empty() && outside_task_scope(task_scope, path)) {
    out.problems.push_back(error(path, "Rejected: outside the task's scope."));
    return;
  }
  auto current = files.read_bytes(path, AccessMode::Write);
  if (!current) {
    out.problems.push_back(error(path, "Rejected: " + current.error().message()));
    return;
  }
  const std::string action = ascii_lower(proposal.action);
  if (action != "create" && action != "modify" && action != "delete") {
    out.problems.push_back(error(path, fmt::format("Rejected: unknown action \"{}\".", action)));
    return;
  }
  // Two layers: a failed read was handled above, while an empty optional means the file is absent.
  // A "modify" of an absent file therefore becomes a Create and needs `allow_create`.
  if (!*current) {
    if (action == "delete") {
      out.problems.push_back(
          Problem::make(ProblemSeverity::Warning, path, "Asked to delete a file that does not exist; ignored."));
    } else if (!permissions.allow_create) {
      out.problems.push_back(error(path, "Rejected: this agent is not allowed to create files."));
    } else {
      append_change(out, FileChange{.kind = FileChangeKind::Create,
                                    .path = path,
                                    .new_content = std::move(proposal.content),
                                    .reason = std::move(proposal.reason)});
    }
    return;
  }
  // The file exists, so "create" is treated as "modify": it needs the file in the context and
  // `allow_modify`, not `allow_create`.
  const std::string verb = action == "delete" ? "delete" : "modify";
  if (!context_paths.contains(path)) {
    out.problems.push_back(error(path, fmt::format("Rejected: the agent tried to {} a file it was not given as context. "
                                                   "Pin the file and ask again.",
                                                   verb)));
    return;
  }
  if (!(action == "delete" ? permissions.allow_delete : permissions.allow_modify)) {
    out.problems.push_back(error(path, fmt::format("Rejected: this agent is not allowed to {} files.", verb)));
    return;
  }
  const std::string& old_text = **current;
  // Applies to deletions too, as the old content is kept as text in the change.
  if (!valid_utf8(old_text)) {
    out.problems.push_back(error(path, "Rejected: binary files cannot be changed by an agent."));
    return;
  }
  // Starts as a Delete with no new content; the block below turns it into a Modify. The hash is
  // taken from the bytes as read, before any line ending conversion.
  FileChange change{.kind = FileChangeKind::Delete,
                    .path = path,
                    .old_content = old_text,
                    .old_hash = util::sha256_hex(old_text),
                    .reason = std::move(proposal.reason)};
  if (action != "delete") {
    std::string content = match_line_endings(old_text, std::move(proposal.content));
    // Compared after the conversion, so old "a\r\n" against proposed "a\n" counts as identical.
    if (content == old_text) {
      out.problems.push_back(
          Problem::make(ProblemSeverity::Info, path, "Proposed content is identical to the current file; skipped."));
      return;
    }
    change.kind = FileChangeKind::Modify;
    change.new_content = std::move(content);
  }
  append_change(out, std::move(change));
}

// Returns the first line with something left after its leading digits, spaces, hyphens and dots
// are dropped: "---\n1. Add menu" gives "Add menu".
std::string summary_line(std::string_view plan) {
  std::size_t pos = 0;
  // `<=` lets an empty plan make one pass; after the last line `pos` is size + 1, which ends the
  // loop.
  while (pos <= plan.size()) {
    std::size_t end = plan.find('\n', pos);
    if (end == std::string_view::npos) end = plan.size();
    std::string_view line = plan.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    const std::size_t skip = line.find_first_not_of("0123456789 -.");
    if (skip != std::string_view::npos) return util::truncate_chars(line.substr(skip), kSummaryChars);
    pos = end + 1;
  }
  return "Proposed changes";
}

}  // namespace

WriteScopeOutcome check_write_scope(const Workspace& files, const permissions::AgentPermissions& permissions,
                                    const std::set<std::string>& context_paths, std::vector<ProposedFile> proposed,
                                    std::span<const std::string> task_scope) {
  WriteScopeOutcome out;
  for (auto& proposal : proposed) check_one(files, permissions, context_paths, task_scope, proposal, out);
  return out;
}

std::vector<StudioScriptChange> build_studio_changes(std::span<const ScriptSource> shared,
                                                     std::vector<ProposedStudioChange> proposed,
                                                     bool has_file_changes, std::vector<Problem>& problems) {
  std::vector<StudioScriptChange> out;
  for (auto& p : proposed) {
    if (has_file_changes) {
      problems.push_back(error(p.path, "Rejected: a task cannot change project files and a Studio script at once."));
      continue;
    }
    // Paths must match exactly; no normalisation is done for scripts.
    auto source = std::find_if(shared.begin(), shared.end(), [&](const ScriptSource& s) { return s.path == p.path; });
    if (source == shared.end()) {
      problems.push_back(error(p.path, "Rejected: the agent tried to change a Studio script whose source was not shared."));
      continue;
    }
    if (source->truncated) {
      problems.push_back(error(p.path, "Rejected: the shared source was truncated, so a full replacement is unsafe."));
      continue;
    }
    if (p.content == source->source) {
      problems.push_back(
          Problem::make(ProblemSeverity::Info, p.path, "Proposed Studio source is identical to the current one; skipped."));
      continue;
    }
    // Counts accepted changes only, so skipped or refused proposals use up no place: six proposals
    // of which one is identical can still yield five changes.
    if (out.size() >= kMaxStudioChanges) {
      problems.push_back(error(p.path, "Rejected: too many Studio scripts in one task."));
      continue;
    }
    // Identity and original text come from the shared source, not from the reply. `p.content` is
    // copied rather than moved because its hash is computed further down.
    out.push_back(StudioScriptChange{.name = source->name,
                                     .class_name = source->class_name,
                                     .path = source->path,
                                     .original_source = source->source,
                                     .proposed_source = p.content,
                                     .original_sha256 = source->sha256,
                                     .proposed_sha256 = util::sha256_hex(p.content),
                                     .applied_sha256 = std::nullopt,
                                     .reason = std::move(p.reason)});
  }
  return out;
}

std::string plan_summary_line(std::string_view plan, std::size_t count) {
  return fmt::format("{} ({})", summary_line(plan), count == 1 ? std::string("1 file") : fmt::format("{} files", count));
}

std::string changeset_summary(std::string_view plan, std::size_t script_count) {
  return fmt::format("{} ({} script{} changed in Roblox Studio)", summary_line(plan), script_count,
                     script_count == 1 ? "" : "s");
}

}  // namespace zelvador::changeset
