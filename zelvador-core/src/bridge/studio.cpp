// Studio helpers: the text cleaning applied to whatever the plugin reports,
// the plugin version rules, and the plugin sources the program carries.
#include "bridge/bridge.hpp"
#include "plugin_sources.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::bridge {

namespace {

// Decodes one UTF-8 sequence at s[i]; an invalid byte counts as one character.
std::size_t sequence_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) n = 1;
  cp = n == 1 ? c : c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return n;
}

std::uint32_t leading_number(std::string_view piece) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
    v = v * 10 + static_cast<std::uint64_t>(piece[i] - '0');
    if (v > UINT32_MAX) return 0;
  }
  return i == 0 ? 0 : static_cast<std::uint32_t>(v);
}

}  // namespace

std::string clean_text(std::string_view text, std::size_t max) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < max;) {
    char32_t cp = 0;
    const std::size_t n = sequence_at(text, i, cp);
    if (!(cp < 32 || (cp >= 127 && cp <= 159))) {
      out.append(text, i, n);
      ++kept;
    }
    i += n;
  }
  return out;
}

PluginVersion parse_plugin_version(std::string_view text) {
  std::string_view rest = trim_white_space(text);
  std::uint32_t parts[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    const std::size_t dot = rest.find('.');
    parts[k] = leading_number(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return {parts[0], parts[1], parts[2]};
}

bool plugin_supports_script_writes(std::string_view version) {
  return parse_plugin_version(version) >= PluginVersion{0, 7, 0};
}

std::string_view carried_plugin_core() { return plugin::kCore; }
std::string_view carried_plugin_loader() { return plugin::kLoader; }

std::string carried_plugin_version() {
  constexpr std::string_view marker = "local PLUGIN_VERSION = \"";
  const std::string_view core = plugin::kCore;
  const std::size_t at = core.find(marker);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = core.substr(at + marker.size());
  return std::string(rest.substr(0, rest.find('"')));
}

}  // namespace zelvador::bridge
