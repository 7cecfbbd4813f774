// The embedded web UI: every built file by path, Brotli- and gzip-compressed,
// and the content-security hashes of its scripts. Nothing is read from disk.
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
  std::string_view gzip;  // the same file gzip-compressed
};

struct UiAssetTable {
  std::span<const UiAssetEntry> entries;         // sorted by path
  std::span<const std::string_view> script_hashes;  // "'sha256-...'", sorted

  // The decompressed bytes of the file at exactly `path`, or nothing.
  std::optional<std::string> get(std::string_view path) const;
  // The entry at exactly `path`, or null.
  const UiAssetEntry* find(std::string_view path) const;
  // The hashes a page's script-src needs: every script hash (the pages have
  // no inline scripts of their own).
  std::vector<std::string_view> hashes_for(std::string_view page_path) const;
};

// The table the build embedded (the UI's dist folder, or the stand-in page).
const UiAssetTable& embedded_ui();

// The content codings a client takes, from its Accept-Encoding header.
struct AcceptedCodings {
  bool br = false;
  bool gzip = false;
};
AcceptedCodings accepted_codings(std::string_view accept_encoding);

// One answer of the asset protocol.
struct ServedAsset {
  std::string path;          // the table path that was served
  std::string body;          // in `encoding`
  std::string encoding;      // "br", "gzip", or empty for the bytes as they are
  std::string content_type;
  bool html = false;
  // A file whose name carries its content's hash (the build's assets/
  // folder): the same name never names other bytes, so it may be kept.
  bool immutable = false;
};

// Serves a request path: drops one trailing "/", percent-decodes, falls back
// to path + ".html", path + "/index.html" and "index.html". A text file is sent
// compressed in a coding the client takes; other files as they are. Nothing
// only when the table has no entry page at all.
std::optional<ServedAsset> serve_asset(const UiAssetTable& table, std::string_view request_path,
                                       AcceptedCodings codings = {});

// The content security policy of an HTML page; `connect_origins` are the
// shell's own HTTP and WebSocket origins. No other page may frame it.
std::string content_security_policy(const UiAssetTable& table, std::string_view page_path,
                                    std::span<const std::string> connect_origins);

}  // namespace quorvane
