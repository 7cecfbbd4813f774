#include "provider/demo_text.hpp"
#include "text.hpp"

namespace zelvador::provider::demo {

std::optional<std::string> attribute(std::string_view text, std::string_view name) {
  const std::string key = std::string(name) + "=\"";
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + key.size());
  return std::string(rest.substr(0, rest.find('"')));
}

std::optional<std::string_view> after(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + marker.size());
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string first_entry(std::string_view text) { return std::string(trim_ascii(text.substr(0, text.find(',')))); }

std::optional<std::string> line_value(std::string_view text, std::string_view prefix) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = trim_ascii(text.substr(0, nl));
    if (line.starts_with(prefix)) return std::string(trim_ascii(line.substr(prefix.size())));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

}  // namespace zelvador::provider::demo
