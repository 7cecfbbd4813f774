// Which project files go before a model: the files chosen for a prompt and
// the answer to a model's request for more context, both read through the
// project's Workspace and only where the agent's read scope allows. A prompt's
// files are scored against its words, pinned ones first, within the budget and
// file limit, with the Luau modules the chosen scripts require.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "workspace/workspace.hpp"

namespace zelvador::context {

// Whether the agent may read a project path (its read scope's test).
using ReadScope = std::function<bool(std::string_view path)>;
// The engine adapter's importance of a project path; 80 or more is a key file.
using FileImportance = std::function<std::uint64_t(std::string_view path)>;

struct ContextOptions {
  std::string prompt;               // the prompt, plus a line feed and its English translation when translated
  std::vector<std::string> pinned;  // pinned paths as given
  std::uint64_t budget = 0;         // bytes
  std::uint64_t max_files = 0;
  bool share_file_tree = false;
};

struct SelectedContextFile {
  std::string path;
  std::string content;
  std::string reason;
  bool operator==(const SelectedContextFile&) const = default;
};

struct ContextTree {
  std::vector<std::string> paths;  // the first 400 readable paths
  std::uint64_t total_files = 0;
  bool truncated = false;
  bool operator==(const ContextTree&) const = default;
};

struct ContextSelection {
  std::vector<SelectedContextFile> files;  // in prompt order
  std::vector<std::string> notes;          // one per pinned path that could not be sent
  std::optional<ContextTree> tree;         // only when the file tree is shared
  std::uint64_t total_bytes = 0;           // never above the budget
};

struct Term {
  std::string text;  // folded
  bool generic = false;
  bool operator==(const Term&) const = default;
};

// Chooses the files for a prompt. Deterministic for the same project state,
// prompt and options. Fails only when the file listing fails; unreadable
// files become notes (pinned) or are skipped.
Result<ContextSelection> select_files(const Workspace& workspace, const FileImportance& importance,
                                      const ReadScope& readable, const ContextOptions& options);

// Appends `word` as a term (generic when it is one of the generic words)
// unless `cap` terms are held or one has the same text.
void add_term(std::vector<Term>& terms, std::string_view word, std::size_t cap);

// Whether the listed file is the Luau module `name`: Shop.luau,
// Shop.server.luau, Shop.client.lua and Shop/init.luau all answer to Shop.
bool module_matches(const WorkspaceFile& file, std::string_view name);

// The search terms of a prompt: its words' stems without stop words, then
// the English words of the French expansions.
std::vector<Term> prompt_terms(std::string_view prompt);

// The module names a Luau text requires, in order, at most 40.
std::vector<std::string> required_modules(std::string_view text);

// ---------------------------------------------------------------- needs

enum class ContextNeedKind { File, Search, Studio };

// What a request for more context resolves to.
struct NeedResolution {
  bool allowed = false;
  std::vector<std::string> resolved_paths;  // empty for Studio kinds and refusals
  std::optional<std::string> note;          // the refusal's reason; none when granted
  bool operator==(const NeedResolution&) const = default;
};

// Grants or refuses one request (`value` is the path, the query or the
// Studio context kind). Never fails: every problem is a refusal with a note.
NeedResolution resolve_context_need(ContextNeedKind kind, std::string_view value, const Workspace& workspace,
                                    const ReadScope& readable);

}  // namespace zelvador::context
