// The embedded web UI: every built file by path, Brotli-compressed, and the
// content-security hashes of its scripts. Nothing is read from disk.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct UiAssetEntry {
  std::string_view path;  // "/index.html", "/assets/..."
  std::string_view data;  // Brotli-compressed bytes
};

struct UiAssetTable {
  std::span<const UiAssetEntry> entries;         // sorted by path
  std::span<const std::string_view> script_hashes;  // "'sha256-...'", sorted

  // The decompressed bytes of the file at exactly `path`, or nothing.
  std::optional<std::string> get(std::string_view path) const;
  // The hashes a page's script-src needs: every script hash (the pages have
  // no inline scripts of their own).
  std::vector<std::string_view> hashes_for(std::string_view page_path) const;
};

// The table the build embedded (the UI's dist folder, or the stand-in page).
const UiAssetTable& embedded_ui();

// One answer of the asset protocol.
struct ServedAsset {
  std::string path;          // the table path that was served
  std::string body;          // decompressed
  std::string content_type;
  bool html = false;
};

// Serves a request path: drops one trailing "/", percent-decodes, falls back
// to path + ".html", path + "/index.html" and "index.html". Nothing only when
// the table has no entry page at all.
std::optional<ServedAsset> serve_asset(const UiAssetTable& table, std::string_view request_path);

// The content security policy of an HTML page; `connect_origins` are the
// shell's own HTTP and WebSocket origins. No other page may frame it.
std::string content_security_policy(const UiAssetTable& table, std::string_view page_path,
                                    std::span<const std::string> connect_origins);

}  // namespace quorvane
