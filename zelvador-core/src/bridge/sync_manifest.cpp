// The manifest a pull answers: the walked tree with the sources Studio lacks.
#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "bridge/sync.hpp"
#include "util.hpp"
#include "workspace/workspace.hpp"

namespace zelvador::bridge {

namespace {

// A script file's text as code sync sends it: decoded, its CRLF line ends as
// LF; none when it is not readable text.
std::optional<std::string> sent_text(const std::filesystem::path& file) {
  auto bytes = util::read_file(file);
  std::optional<std::string> text = bytes ? util::decode_text(*bytes) : std::nullopt;
  if (!text) return std::nullopt;
  std::string source;
  source.reserve(text->size());
  for (std::size_t i = 0; i < text->size(); ++i)
    if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) source += (*text)[i];
  return source;
}

}  // namespace

std::optional<SyncManifest> build_sync_manifest(const std::filesystem::path& root,
                                                const std::map<std::string, std::string>& have,
                                                const runtime::CancellationToken* stop) {
  WalkMemory memory;
  auto tree = walk_sync_tree(root, stop, &memory);
  if (!tree) return std::nullopt;
  SyncManifest m;
  m.version = tree->version();
  m.mounts = std::move(tree->mounts);
  m.skipped = std::move(tree->warnings);
  m.keep = std::move(tree->keep);
  m.truncated = tree->truncated;
  std::uint64_t carried = 0;
  for (auto& e : tree->entries) {
    if (stop && stop->is_cancelled()) {
      // The program is closing: what is left out must not look removed.
      m.truncated = m.partial = true;
      break;
    }
    if (!e.file) {
      m.entries.push_back({std::move(e.path), "Folder", "", std::nullopt});
      continue;
    }
    auto read = sent_text(*e.file);
    if (!read) {
      m.skipped.push_back(fmt::format("{}: the file is not readable text", e.path));
      m.keep.push_back(std::move(e.path));
      continue;
    }
    std::string source = std::move(*read);
    SyncEntry entry{std::move(e.path), std::move(e.class_name), util::sha256_hex(source), std::nullopt};
    auto held = have.find(entry.path);
    if (held == have.end() || held->second != entry.hash) {
      if (carried + source.size() > kSyncPullBytes) {
        m.partial = true;
      } else {
        carried += source.size();
        entry.source = std::move(source);
      }
    }
    m.entries.push_back(std::move(entry));
  }
  return m;
}

std::vector<ScriptSource> synced_sources(const SyncedScripts& held, const runtime::CancellationToken* stop) {
  std::vector<ScriptSource> out;
  if (held.hashes.empty()) return out;
  WalkMemory memory;
  auto tree = walk_sync_tree(held.root, stop, &memory);
  if (!tree) return out;
  std::uint64_t carried = 0;
  for (auto& e : tree->entries) {
    if (stop && stop->is_cancelled()) break;
    const auto sent = held.hashes.find(e.path);
    if (!e.file || sent == held.hashes.end()) continue;
    auto source = sent_text(*e.file);
    if (!source || carried + source->size() > kSyncPullBytes) continue;
    std::string hash = util::sha256_hex(*source);
    if (hash != sent->second) continue;
    carried += source->size();
    const std::size_t dot = e.path.rfind('.');
    std::string name = dot == std::string::npos ? e.path : e.path.substr(dot + 1);
    const std::uint64_t lines = studio::line_count(*source);
    out.push_back(ScriptSource{std::move(name), std::move(e.class_name), std::move(e.path), std::move(*source), false,
                               std::move(hash), lines});
  }
  return out;
}

nlohmann::json SyncManifest::to_json() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries) {
    nlohmann::json j{{"className", e.class_name}, {"hash", e.hash}, {"path", e.path}};
    if (e.source) j["source"] = *e.source;
    list.push_back(std::move(j));
  }
  return nlohmann::json{{"entries", std::move(list)}, {"keep", keep},       {"mounts", mounts},
                        {"partial", partial},         {"skipped", skipped}, {"truncated", truncated},
                        {"version", version}};
}

std::optional<std::map<std::string, std::string>> read_sync_have(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find("have");
  if (it == body.end() || !it->is_object()) return std::nullopt;
  std::map<std::string, std::string> have;
  for (const auto& [k, v] : it->items()) {
    if (!v.is_string()) return std::nullopt;
    have.emplace(k, v.get<std::string>());
  }
  return have;
}

}  // namespace zelvador::bridge
