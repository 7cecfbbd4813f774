// The managed guide block in the project's agent instruction files and the
// batch agent definition beside them.
#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/guide_texts.hpp"
#include "text.hpp"
#include "util.hpp"
#include "workspace/workspace.hpp"

namespace zelvador::engine::engine_guide {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGuideFiles[] = {"CLAUDE.md", "AGENTS.md", "GEMINI.md"};
constexpr std::string_view kLegacyAgents[] = {"quorvane-quick.md", "quorvane-scout.md", "quorvane-builder.md"};

// `s` without its leading white space.
std::string_view trim_start(std::string_view s) {
  const std::string_view both = trim_white_space(s);
  return both.empty() ? both : s.substr(static_cast<std::size_t>(both.data() - s.data()));
}

std::string_view section(EngineKind engine) {
  switch (engine) {
    case EngineKind::Unity: return texts::kUnitySection;
    case EngineKind::Unreal: return texts::kUnrealSection;
    default: return texts::kRobloxSection;
  }
}

struct BatchRow {
  std::string_view scope, find, change;
};
BatchRow batch_row(EngineKind engine) {
  switch (engine) {
    case EngineKind::Unity:
      return {"the Unity project", "file search and targeted reads of the scripts, scenes and prefabs concerned",
              "small edits to the files concerned, keeping the project compiling"};
    case EngineKind::Unreal:
      return {"the Unreal project", "file search and targeted reads of the C++ sources and configs concerned",
              "small edits to the files concerned, keeping the project compiling"};
    default:
      return {"the Roblox game in Studio",
              "get_studio_state, find_instances, get_tree (with a path), get_properties and read_script (with line "
              "ranges)",
              "execute_luau for instance and property changes, edit_script for script fixes, then one check "
              "(get_properties, or studio_screenshot when it is visual)"};
  }
}

// What a guide file holds, read beneath the root as any project file is: a
// link (on the way or as the file), a pipe, a device or a file past the
// limit is none of ours to join, and neither is text that is not UTF-8.
constexpr std::size_t kGuideLimit = 4u << 20;
struct Found {
  bool missing = false;
  std::string text;
};
std::optional<Found> read_guide(const HeldRoot& root, std::string_view rel) {
  auto read = read_project_file(root, rel, kGuideLimit);
  if (!read) return std::nullopt;
  if (!*read) return Found{true, {}};
  if (!valid_utf8(**read)) return std::nullopt;
  return Found{false, std::move(**read)};
}

// One file a window's opening writes or removes; no content: removed.
struct Write {
  std::string path;  // beneath the root, as the page names it
  GuideChange change;
  std::optional<std::string> content;
};

// The three guide files' writes. A file that is there but cannot be read as
// UTF-8 text is the user's in a form the block cannot join: it stays.
std::vector<Write> guide_writes(const HeldRoot& root, EngineKind engine) {
  const std::string body = block_body(engine);
  std::vector<Write> out;
  for (std::string_view name : kGuideFiles) {
    auto found = read_guide(root, name);
    if (!found) continue;
    std::string merged = merge_block(found->text, body);
    if (merged == found->text) continue;
    const std::size_t begin = found->text.find(kBlockBegin);
    const std::size_t end = found->text.find(kBlockEnd);
    const GuideChange change = found->missing                                                 ? GuideChange::created
                               : begin != std::string::npos && end != std::string::npos && begin < end
                                   ? GuideChange::block_updated
                                   : GuideChange::block_added;
    out.push_back({std::string(name), change, std::move(merged)});
  }
  return out;
}

std::vector<Write> agent_writes(const HeldRoot& root, EngineKind engine) {
  const std::string folder = ".claude/agents/";
  std::vector<Write> out;
  for (std::string_view name : kLegacyAgents) {
    auto found = read_guide(root, folder + std::string(name));
    if (found && !found->missing && found->text.find(texts::kManagedMark) != std::string::npos)
      out.push_back({folder + std::string(name), GuideChange::removed, std::nullopt});
  }
  const BatchRow row = batch_row(engine);
  std::string content =
      fmt::format(fmt::runtime(texts::kBatchAgent), row.scope, texts::kManagedHeader, row.find, row.change);
  const std::string batch = folder + "quorvane-batch.md";
  // Only ours is rewritten: a file of the user's without the mark, or one
  // that is no plain text file (a link, say), stays as it is.
  auto current = read_guide(root, batch);
  if (!current) return out;
  if (!current->missing && (current->text.find(texts::kManagedMark) == std::string::npos || current->text == content))
    return out;
  out.push_back({batch, current->missing ? GuideChange::created : GuideChange::updated, std::move(content)});
  return out;
}

// Beneath the root and never through a link, so a project whose CLAUDE.md
// or .claude is a link cannot have the opening write or remove elsewhere.
void apply(const HeldRoot& root, const Write& w) {
  if (!w.content) {
    (void)remove_project_file(root, w.path);
    return;
  }
  // A file made since it was read is the user's: a new one never replaces it.
  (void)write_project_file(root, w.path, *w.content, w.change == GuideChange::created);
}

}  // namespace

std::string merge_block(std::string_view existing, std::string_view body) {
  std::string block;
  block.reserve(kBlockBegin.size() + body.size() + kBlockEnd.size() + 2);
  block += kBlockBegin;
  block += '\n';
  block += trim_white_space_end(body);
  block += '\n';
  block += kBlockEnd;

  const std::size_t begin = existing.find(kBlockBegin);
  const std::size_t end = existing.find(kBlockEnd);
  if (begin != std::string_view::npos && end != std::string_view::npos && begin < end) {
    std::string out(existing.substr(0, begin));
    out += block;
    out += existing.substr(end + kBlockEnd.size());
    return out;
  }
  if (!trim_start(existing).empty()) return block + "\n\n" + std::string(trim_start(existing));
  return block + "\n";
}

std::string block_body(EngineKind engine) {
  std::string body(section(engine));
  body += texts::kEfficiencySection;
  return body;
}

void write_managed_block(const HeldRoot& root, EngineKind engine) {
  for (const Write& w : guide_writes(root, engine)) apply(root, w);
  write_agent_files(root, engine);
}

void write_agent_files(const HeldRoot& root, EngineKind engine) {
  for (const Write& w : agent_writes(root, engine)) apply(root, w);
}

std::vector<GuideFileChange> planned_changes(const HeldRoot& root, EngineKind engine) {
  std::vector<GuideFileChange> out;
  for (auto* writes : {&guide_writes, &agent_writes})
    for (Write& w : (*writes)(root, engine)) out.push_back({std::move(w.path), w.change, false});
  return out;
}

}  // namespace zelvador::engine::engine_guide
