// The managed guide block in the project's agent instruction files and the
// batch agent definition beside them.
#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/guide_texts.hpp"
#include "text.hpp"
#include "util.hpp"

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

// The file's text, or none when it cannot be read as UTF-8 text.
std::optional<std::string> read_text(const fs::path& path) {
  auto text = util::read_file(path);
  if (!text || !valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// One file a window's opening writes or removes; no content: removed.
struct Write {
  fs::path file;
  std::string path;  // as the page names it
  GuideChange change;
  std::optional<std::string> content;
};

// The three guide files' writes. A file that is there but cannot be read as
// UTF-8 text is the user's in a form the block cannot join: it stays.
std::vector<Write> guide_writes(const fs::path& root, EngineKind engine) {
  const std::string body = block_body(engine);
  std::vector<Write> out;
  for (std::string_view name : kGuideFiles) {
    const fs::path file = root / name;
    auto bytes = util::read_file(file);
    const bool missing = !bytes && bytes.error().code == std::errc::no_such_file_or_directory;
    if (!missing && (!bytes || !valid_utf8(*bytes))) continue;
    const std::string text = missing ? std::string() : std::move(*bytes);
    std::string merged = merge_block(text, body);
    if (merged == text) continue;
    const std::size_t begin = text.find(kBlockBegin);
    const std::size_t end = text.find(kBlockEnd);
    const GuideChange change = missing                                                        ? GuideChange::created
                               : begin != std::string::npos && end != std::string::npos && begin < end
                                   ? GuideChange::block_updated
                                   : GuideChange::block_added;
    out.push_back({file, std::string(name), change, std::move(merged)});
  }
  return out;
}

std::vector<Write> agent_writes(const fs::path& root, EngineKind engine) {
  const fs::path folder = root / ".claude" / "agents";
  const std::string shown = ".claude/agents/";
  std::vector<Write> out;
  for (std::string_view name : kLegacyAgents) {
    const fs::path file = folder / name;
    auto text = read_text(file);
    if (text && text->find(texts::kManagedMark) != std::string::npos)
      out.push_back({file, shown + std::string(name), GuideChange::removed, std::nullopt});
  }
  const BatchRow row = batch_row(engine);
  std::string content =
      fmt::format(fmt::runtime(texts::kBatchAgent), row.scope, texts::kManagedHeader, row.find, row.change);
  const fs::path batch = folder / "quorvane-batch.md";
  auto current = read_text(batch);
  if (current && (current->find(texts::kManagedMark) == std::string::npos || *current == content)) return out;
  const bool there = current || fs::symlink_status(batch).type() != fs::file_type::not_found;
  out.push_back({batch, shown + "quorvane-batch.md", there ? GuideChange::updated : GuideChange::created,
                 std::move(content)});
  return out;
}

void apply(const Write& w) {
  std::error_code ec;
  if (!w.content) {
    fs::remove(w.file, ec);
    return;
  }
  fs::create_directories(w.file.parent_path(), ec);
  // Atomic, so a crash mid-write never leaves the user's own text half gone.
  (void)util::write_file_atomic(w.file, *w.content);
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

void write_managed_block(const fs::path& root, EngineKind engine) {
  for (const Write& w : guide_writes(root, engine)) apply(w);
  write_agent_files(root, engine);
}

void write_agent_files(const fs::path& root, EngineKind engine) {
  for (const Write& w : agent_writes(root, engine)) apply(w);
}

std::vector<GuideFileChange> planned_changes(const fs::path& root, EngineKind engine) {
  std::vector<GuideFileChange> out;
  for (auto* writes : {&guide_writes, &agent_writes})
    for (Write& w : (*writes)(root, engine)) out.push_back({std::move(w.path), w.change, false});
  return out;
}

}  // namespace zelvador::engine::engine_guide
