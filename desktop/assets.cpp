/*
 * Answers page requests from the embedded table and builds the policy text for its pages.
 * serve_asset normalises the path, tries a fixed list of table paths through find, unpacks the hit
 * to learn its type, then sends stored or unpacked bytes according to the flags accepted_codings
 * read from the client's header. content_security_policy joins the table's script hashes with the
 * origins it is given. Nothing here keeps state between calls, but lookups depend on the entries
 * being sorted by path.
 */
#include "assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

#include "text.hpp"
#include "util.hpp"

namespace quorvane {

namespace {

// The whole input is offered at once, so a decoder still asking for more means the data was cut
// short. That, like corrupt or empty data, yields nothing instead of the partial output.
std::optional<std::string> brotli_decode(std::string_view in) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  size_t avail_in = in.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(in.data());
  BrotliDecoderResult r;
  do {
    uint8_t buf[65536];
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder lowers avail_out by what it wrote: with 536 of 65536 bytes left over, 65000 are
    // appended.
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "%41" becomes "A" but "%2541" becomes "%41". A malformed or cut-off
// escape such as "%zz" or "%4" is kept as written, and "+" is not turned into a space.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) { return s.ends_with(tail); }

// The leading bytes win over the extension, so a PNG stored under another name is still sent as
// image/png.
std::string content_type_of(std::string_view path, std::string_view body) {
  if (body.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (body.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (body.starts_with("GIF8")) return "image/gif";
  // RIFF also wraps other formats such as WAV, so the form name at offset 8, after the four-byte
  // length, decides.
  if (body.size() > 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP") return "image/webp";
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".json")) return "application/json";
  if (ends_with(path, ".woff2")) return "font/woff2";
  if (ends_with(path, ".wasm")) return "application/wasm";
  if (ends_with(path, ".ico")) return "image/x-icon";
  return "application/octet-stream";
}

}  // namespace

const UiAssetEntry* UiAssetTable::find(std::string_view path) const {
  // The search yields the first path not less than the one sought, which may belong to another
  // file, hence the equality check below.
  const auto it = std::lower_bound(entries.begin(), entries.end(), path,
                                   [](const UiAssetEntry& e, std::string_view p) { return e.path < p; });
  return it == entries.end() || it->path != path ? nullptr : &*it;
}

std::optional<std::string> UiAssetTable::get(std::string_view path) const {
  const UiAssetEntry* e = find(path);
  if (!e) return std::nullopt;
  return brotli_decode(e->data);
}

// Weights other than zero are not ranked: "gzip, br;q=0.1" sets both flags, and serve_asset then
// prefers br. Other codings, "*" included, are ignored.
AcceptedCodings accepted_codings(std::string_view header) {
  AcceptedCodings out;
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    const auto semi = item.find(';');
    const std::string_view coding = zelvador::trim_ows(item.substr(0, semi));
    if (semi != std::string_view::npos) {
      // "q=0" (with any zeros after a point) refuses the coding.
      std::string_view q = zelvador::trim_ows(item.substr(semi + 1));
      if (q.starts_with("q=") || q.starts_with("Q=")) {
        q.remove_prefix(2);
        if (q.find_first_not_of("0.") == std::string_view::npos) continue;
      }
    }
    if (zelvador::util::ascii_iequal(coding, "br")) out.br = true;
    else if (zelvador::util::ascii_iequal(coding, "gzip")) out.gzip = true;
  }
  return out;
}

std::vector<std::string_view> UiAssetTable::hashes_for(std::string_view) const {
  std::vector<std::string_view> out;
  for (auto h : script_hashes)
    if (!h.empty()) out.push_back(h);
  return out;
}

std::optional<ServedAsset> serve_asset(const UiAssetTable& table, std::string_view request_path,
                                       AcceptedCodings codings) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  // For "/help" this tries "/help", "/help.html", "/help/index.html" and then the entry page, so
  // an unknown path gets the entry page and not a failure.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& c : candidates) {
    const UiAssetEntry* e = table.find(c);
    if (!e) continue;
    // Unpacked even when the compressed bytes are sent, because the content type is judged from
    // the real body. An entry that does not unpack is passed over for the next candidate.
    auto body = brotli_decode(e->data);
    if (!body) continue;
    ServedAsset a;
    a.path = c;
    a.content_type = content_type_of(c, *body);
    a.html = c.ends_with(".html");
    // Judged on the path found, not the one requested: a missing "/assets/x.js" that falls back to
    // the entry page is not marked as keepable.
    a.immutable = c.starts_with("/assets/");
    // Pictures and fonts are compressed already; text is what shrinks.
    const bool text = a.content_type.starts_with("text/") || a.content_type == "application/json" ||
                      a.content_type == "image/svg+xml" || a.content_type == "application/wasm";
    if (text && codings.br) {
      a.encoding = "br";
      a.body.assign(e->data);
    } else if (text && codings.gzip && !e->gzip.empty()) {
      a.encoding = "gzip";
      a.body.assign(e->gzip);
    } else {
      // Also reached by text when the client takes neither coding, or takes only gzip and the
      // entry has no gzip copy; encoding then stays empty.
      a.body = std::move(*body);
    }
    return a;
  }
  return std::nullopt;
}

std::string content_security_policy(const UiAssetTable& table, std::string_view page_path,
                                    std::span<const std::string> connect_origins) {
  std::string script_src = "'self'";
  for (auto h : table.hashes_for(page_path)) {
    script_src += ' ';
    script_src += h;
  }
  // Each origin is preceded by a space, so one origin O gives "ipc: O blob:" and an empty list
  // gives "ipc: blob:". Origins go in unchanged.
  std::string connect = "ipc:";
  for (const auto& o : connect_origins) connect += " " + o;
  connect += " blob:";
  return "default-src 'self'; script-src " + script_src +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src " +
         connect + "; frame-ancestors 'none'";
}

}  // namespace quorvane
