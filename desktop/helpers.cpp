/*
 * Converts bytes and text between the forms that commands exchange, and hands a page to the
 * desktop's browser. The functions keep no state between calls. Base64 has one encoder, which
 * appends to a string; the returning form starts it on an empty one. Opening a page escapes the
 * address, writes it into a file and only then calls the launcher, so a failed write opens
 * nothing.
 */
#include "helpers.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "state.hpp"
#include "text.hpp"
#include "util.hpp"

namespace quorvane {

// `bytes` must not view into `out`: growing the string can move its storage.
void append_base64(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Written through a pointer, with no filling first: models of tens of
  // megabytes go to the page this way.
  const std::size_t at = out.size();
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8, and
  // none give 0.
  const std::size_t size = at + (bytes.size() + 2) / 3 * 4;
  // The text before `at` is kept by the resize; everything from `at` to `size` has to be written
  // below, as it starts out indeterminate.
  out.resize_and_overwrite(size, [&](char* buffer, std::size_t) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* o = buffer + at;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, o += 4) {
      // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22,
      // 5, 46, so "TWFu".
      const std::uint32_t n = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
      o[0] = kAlphabet[(n >> 18) & 63];
      o[1] = kAlphabet[(n >> 12) & 63];
      o[2] = kAlphabet[(n >> 6) & 63];
      o[3] = kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
      // The missing low bits stay zero: "M" becomes "TQ==" and "Ma" becomes "TWE=".
      std::uint32_t n = std::uint32_t(in[i]) << 16;
      if (rest == 2) n |= std::uint32_t(in[i + 1]) << 8;
      o[0] = kAlphabet[(n >> 18) & 63];
      o[1] = kAlphabet[(n >> 12) & 63];
      o[2] = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
      o[3] = '=';
    }
    return size;
  });
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode_header(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      const int hi = hex_digit(raw[i + 1]), lo = hex_digit(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // With the loop's own step this passes the whole escape. A decoded byte is not read again:
        // "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    out += raw[i];
  }
  // Repaired only once all bytes are joined, since one character can span several escapes, as in
  // "%C3%A9".
  return zelvador::util::lossy_utf8(out);
}

namespace {

// Single quotes are left alone, so the result belongs only in double-quoted attributes, as in the
// page below.
std::string html_attribute(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

bool open_page_privately(const std::string& url, const std::filesystem::path& private_folder) {
  const auto file = private_folder / "quorvane-open.html";
  const std::string href = html_attribute(url);
  const std::string page = fmt::format(
      "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url={0}\">"
      "<title>Quorvane</title><a href=\"{0}\">Open Quorvane</a>\n",
      href);
  if (!zelvador::util::write_file_atomic(file, page)) return false;
  std::error_code ec;
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  desktop_launcher()->open_url(file.string());
  // Tells that the file was written, not that a browser came up.
  return true;
}

bool desktop_present() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset.
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

std::string problem_report_text(std::string_view date, std::string_view description, std::string_view report) {
  // Trimmed before the emptiness test, so a description of blanks alone also reads "(not
  // described)".
  std::string_view what = zelvador::trim_ascii(description);
  return fmt::format(
      "Quorvane problem report\nDate: {}\nQuorvane {} on linux ({})\n\nWhat happened:\n{}\n\n"
      "--- Technical report (no API keys, no game code, no asset files) ---\n{}\n",
      date, QUORVANE_VERSION,
#if defined(__x86_64__)
      "x86_64",
#elif defined(__aarch64__)
      "aarch64",
#else
      "unknown",
#endif
      what.empty() ? std::string_view("(not described)") : what, report);
}

}  // namespace quorvane
