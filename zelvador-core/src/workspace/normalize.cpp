// Normalisation of project-relative paths and the text test of file bytes.
#include <climits>

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "text.hpp"
#include "util.hpp"
#include "workspace/state.hpp"

namespace zelvador {

namespace {

constexpr std::array<std::string_view, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Looks at one byte, plus the next when it is 0xC2, so C2 85 is refused while C2 B7 passes.
bool forbidden_char(std::string_view comp, std::size_t i) {
  const auto c = static_cast<unsigned char>(comp[i]);
  if (c < 0x20 || c == 0x7F) return true;
  if (c == '"' || c == '*' || c == '<' || c == '>' || c == '?' || c == '|') return true;
  // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
  return c == 0xC2 && i + 1 < comp.size() && static_cast<unsigned char>(comp[i + 1]) <= 0x9F &&
         static_cast<unsigned char>(comp[i + 1]) >= 0x80;
}

// Needs a non-empty component, since it reads comp.back(); normalize_rel_path drops empty ones
// before calling.
bool valid_file_name(std::string_view comp) {
  for (std::size_t i = 0; i < comp.size(); ++i)
    if (forbidden_char(comp, i)) return false;
  if (comp.back() == ' ' || comp.back() == '.') return false;
  // Only the part before the first dot is compared, in upper case: "nul.tar.gz" gives "NUL" and is
  // refused, "console.txt" gives "CONSOLE" and passes. Without a dot the whole name is the stem.
  std::string stem(comp.substr(0, comp.find('.')));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  for (const auto name : kReservedNames)
    if (stem == name) return false;
  return true;
}

// A refused path as its message shows it: long ones are cut.
std::string shown(std::string_view given) { return util::truncate_chars(util::lossy_utf8(given), 80); }

}  // namespace

// Trims, turns backslashes into slashes, refuses what cannot name a file inside the project, then
// rebuilds the path from its kept components. The result has no leading, trailing or doubled
// slash.
Result<std::string> normalize_rel_path(std::string_view given) {
  const std::string_view trimmed = trim_white_space(given);
  if (trimmed.empty()) return fail(CoreError::invalid("empty path"));
  std::string text(trimmed);
  for (char& c : text)
    if (c == '\\') c = '/';
  // A NUL would cut the path short wherever it reaches the system.
  if (text.find('\0') != std::string::npos)
    return fail(CoreError::path_denied(util::escape_control(shown(given)) + " (contains a NUL character)"));
  // PATH_MAX counts the terminating NUL, so a text of exactly PATH_MAX bytes is already too long.
  if (text.size() >= PATH_MAX)
    return fail(CoreError::path_denied(
        fmt::format("{} (longer than the system's limit of {} bytes for a path)", shown(given), PATH_MAX - 1)));
  // Runs after the backslashes are replaced, so "\x" is caught as absolute too; a colon anywhere
  // refuses the path.
  if (text.front() == '/' || text.find(':') != std::string::npos)
    return fail(CoreError::path_outside_workspace(std::string(given)));

  // These views point into `text`, which must stay unchanged until `out` is built.
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view comp = rest.substr(0, slash);
    // Refused wherever it stands, even in "a/../b", which would stay inside the root.
    if (comp == "..") return fail(CoreError::path_outside_workspace(std::string(given)));
    // "a//./b/" splits into "a", "", ".", "b" and "", of which "a" and "b" are kept, giving "a/b".
    if (!comp.empty() && comp != ".") parts.push_back(comp);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (const auto comp : parts) {
    if (comp.size() > NAME_MAX)
      return fail(CoreError::path_denied(fmt::format("{} (a name longer than the system's limit of {} bytes)",
                                                     shown(given), NAME_MAX)));
    if (!valid_file_name(comp)) return fail(CoreError::path_denied(std::string(given) + " (invalid file name)"));
  }
  // Reached by input such as "." or "./", which is not empty but names nothing.
  if (parts.empty()) return fail(CoreError::invalid("empty path"));

  std::string out;
  out.reserve(text.size());
  for (const auto comp : parts) {
    if (!out.empty()) out += '/';
    out += comp;
  }
  return out;
}

// May answer false for a path normalize_rel_path accepts, but must not answer true for one it
// would change or refuse: the walk skips normalisation on true. A rule added there has to be
// matched here.
bool workspace::already_normalized(std::string_view rel) {
  // Ends that are ASCII and not white space are trimmed of nothing.
  if (rel.empty() || rel.size() >= PATH_MAX) return false;
  const auto first = static_cast<unsigned char>(rel.front());
  if (first >= 0x80 || first == '/' || first == ' ' || (first >= 0x09 && first <= 0x0D)) return false;
  // ASCII white space at the end needs no test here: the loop refuses bytes below 0x20 and a
  // component ending in a space.
  if (static_cast<unsigned char>(rel.back()) >= 0x80) return false;
  std::size_t start = 0;
  // Runs one step past the last byte so that the final component is checked as well; "a/" ends in
  // an empty one and returns false.
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i < rel.size() && rel[i] != '/') {
      const auto c = static_cast<unsigned char>(rel[i]);
      // Control bytes, the refused characters, a drive's colon, a
      // backslash; 0xC2 may lead a C1 control.
      if (c < 0x20 || c == 0x7F || c == 0xC2 || c == '"' || c == '*' || c == '<' || c == '>' || c == '?' ||
          c == '|' || c == ':' || c == '\\')
        return false;
      continue;
    }
    const std::string_view comp = rel.substr(start, i - start);
    // Empty, "." and ".." components, and names past the limit, change or refuse the path.
    if (comp.empty() || comp.size() > NAME_MAX || comp.back() == ' ' || comp.back() == '.') return false;
    const std::string_view stem = comp.substr(0, comp.find('.'));
    // Every reserved name has three or four bytes, so other stems skip the copy and the lookup.
    if (stem.size() == 3 || stem.size() == 4) {
      std::string upper(stem);
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (std::ranges::find(kReservedNames, upper) != kReservedNames.end()) return false;
    }
    start = i + 1;
  }
  return true;
}

namespace util {

// A NUL is valid UTF-8, so it needs its own test; it also rules out UTF-16 files holding ASCII
// characters, whose every second byte is zero.
bool is_text(std::string_view bytes) {
  if (bytes.size() > 2 && bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return bytes.find('\0') == std::string_view::npos && valid_utf8(bytes);
}

std::optional<std::string> decode_text(std::string_view bytes) {
  if (!is_text(bytes)) return std::nullopt;
  // The mark is left out of the result, so offsets in the returned text lie three bytes before
  // those in such a file.
  if (bytes.size() > 2 && bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return std::string(bytes);
}

}  // namespace util

}  // namespace zelvador
