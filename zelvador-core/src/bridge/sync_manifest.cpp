// The manifest a pull answers: the walked tree with the sources Studio lacks.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "bridge/sync.hpp"
#include "runtime/runtime.hpp"
#include "util.hpp"
#include "workspace/beneath.hpp"
#include "workspace/workspace.hpp"

namespace zelvador::bridge {

namespace {

// A script file's text as code sync sends it, read beneath the project
// folder open as `root` with no link on the way (`file` is where the walk
// found it really is, below the folder): decoded, its CRLF line ends as LF;
// none when it is not readable text. What a pull carries at most is read at
// most, and never from a pipe or a device put in its place.
std::optional<std::string> sent_text(int root, const std::filesystem::path& file) {
  auto bytes = workspace::read_small_beneath(root, file.native(), kSyncPullBytes);
  std::optional<std::string> text = bytes ? util::decode_text(*bytes) : std::nullopt;
  if (!text) return std::nullopt;
  // Most files have no CR: their text is sent as it was read.
  std::string& source = *text;
  std::size_t to = source.find('\r');
  if (to == std::string::npos) return text;
  for (std::size_t from = to; from < source.size(); ++from)
    if (!(source[from] == '\r' && from + 1 < source.size() && source[from + 1] == '\n')) source[to++] = source[from];
  source.resize(to);
  return text;
}

// The size a walk's fingerprint ("{size}:{nanoseconds}") gives a script
// file; the largest a script may be when it gives none.
std::uint64_t stamped_size(std::string_view fingerprint) {
  std::uint64_t size = 0;
  const auto [end, ec] = std::from_chars(fingerprint.data(), fingerprint.data() + fingerprint.size(), size);
  return ec == std::errc() && end != fingerprint.data() ? size : kSyncScriptBytes;
}

// The files synced_sources reads at once: their texts are held together
// until the ones sent are taken, about a quarter of a pull at most.
constexpr std::uint64_t kReadAtOnceBytes = kSyncPullBytes / 4;
constexpr std::size_t kReadThreadsFrom = 16;

}  // namespace

std::optional<SyncManifest> build_sync_manifest(const HeldRoot& root, const std::map<std::string, std::string>& have,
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
    auto read = sent_text(root.fd(), *e.file);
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

std::optional<SyncManifest> build_sync_manifest(const std::filesystem::path& root,
                                                const std::map<std::string, std::string>& have,
                                                const runtime::CancellationToken* stop) {
  auto held = HeldRoot::open(root, true);
  if (!held) return std::nullopt;
  return build_sync_manifest(*held, have, stop);
}

std::vector<ScriptSource> synced_sources(const SyncedScripts& held, const runtime::CancellationToken* stop) {
  std::vector<ScriptSource> out;
  if (held.hashes.empty()) return out;
  // The folder held, else the root by its path, opened once for the walk
  // and the reads.
  std::optional<HeldRoot> opened;
  if (!held.folder) {
    auto at = HeldRoot::open(held.root, true);
    if (!at) return out;
    opened.emplace(std::move(*at));
  }
  const HeldRoot& root = held.folder ? *held.folder : *opened;
  WalkMemory memory;
  auto tree = walk_sync_tree(root, stop, &memory);
  if (!tree) return out;
  // The files of the scripts Studio was sent, in walk order.
  struct Sent {
    SyncTreeEntry* entry;
    const std::string* hash;
    std::optional<std::string> text;
    std::string sha256;
    std::uint64_t lines = 0;
  };
  std::vector<Sent> sent;
  for (auto& e : tree->entries) {
    const auto h = held.hashes.find(e.path);
    if (e.file && h != held.hashes.end()) sent.push_back({&e, &h->second, std::nullopt, {}});
  }
  // Each file is read, hashed and its lines counted once, on several
  // threads, a batch of about kReadAtOnceBytes at a time; then, in walk
  // order, the ones that still hold the text Studio was sent are taken
  // while a pull's worth of text allows.
  const unsigned threads = sent.size() < kReadThreadsFrom ? 1 : std::clamp(runtime::usable_processors(), 1u, 12u);
  std::uint64_t carried = 0;
  for (std::size_t begin = 0; begin < sent.size();) {
    if (stop && stop->is_cancelled()) break;
    std::size_t end = begin;
    for (std::uint64_t bytes = 0; end < sent.size() && (end == begin || bytes < kReadAtOnceBytes); ++end)
      bytes += stamped_size(sent[end].entry->fingerprint);
    std::atomic<std::size_t> next{begin};
    const auto read = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < end;) {
        if (stop && stop->is_cancelled()) return;
        Sent& f = sent[i];
        f.text = sent_text(root.fd(), *f.entry->file);
        if (f.text && f.text->size() <= kSyncPullBytes) {
          f.sha256 = util::sha256_hex(*f.text);
          f.lines = studio::line_count(*f.text);
        }
      }
    };
    runtime::share_work(static_cast<unsigned>(std::min<std::size_t>(threads, end - begin)) - 1, read);
    if (stop && stop->is_cancelled()) break;
    for (std::size_t i = begin; i < end; ++i) {
      Sent& f = sent[i];
      std::optional<std::string> source = std::move(f.text);
      if (!source || carried + source->size() > kSyncPullBytes || f.sha256 != *f.hash) continue;
      carried += source->size();
      SyncTreeEntry& e = *f.entry;
      const std::size_t dot = e.path.rfind('.');
      std::string name = dot == std::string::npos ? e.path : e.path.substr(dot + 1);
      out.push_back(ScriptSource{std::move(name), std::move(e.class_name), std::move(e.path), std::move(*source), false,
                                 std::move(f.sha256), f.lines});
    }
    begin = end;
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
