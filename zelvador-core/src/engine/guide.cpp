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

void write_agent_file(const fs::path& folder, const fs::path& file, std::string_view content) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  (void)util::write_file_atomic(file, content);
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
  const std::string body = block_body(engine);
  for (std::string_view name : kGuideFiles) {
    const fs::path file = root / name;
    const std::string text = read_text(file).value_or(std::string());
    std::string merged = merge_block(text, body);
    // Atomic, so a crash mid-write never leaves the user's own text half gone.
    if (merged != text) (void)util::write_file_atomic(file, merged);
  }
  write_agent_files(root, engine);
}

void write_agent_files(const fs::path& root, EngineKind engine) {
  const fs::path folder = root / ".claude" / "agents";
  for (std::string_view name : kLegacyAgents) {
    const fs::path file = folder / name;
    auto text = read_text(file);
    if (text && text->find(texts::kManagedMark) != std::string::npos) {
      std::error_code ec;
      fs::remove(file, ec);
    }
  }
  const BatchRow row = batch_row(engine);
  const std::string content =
      fmt::format(fmt::runtime(texts::kBatchAgent), row.scope, texts::kManagedHeader, row.find, row.change);
  const fs::path batch = folder / "quorvane-batch.md";
  auto current = read_text(batch);
  if (!current) return write_agent_file(folder, batch, content);
  if (current->find(texts::kManagedMark) == std::string::npos) return;
  if (*current == content) return;
  write_agent_file(folder, batch, content);
}

}  // namespace zelvador::engine::engine_guide
