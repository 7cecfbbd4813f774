// Fuzzes the ignore-rule matcher. Input: a flags byte (bit 0: case-blind),
// the ignore file's text, a NUL, then paths one a line (a trailing "/" marks
// a folder). Beside "no crash" and no blow-up on many stars:
// - the verdict with parents is the path's own, else the nearest parent's;
// - a one-line matcher of each plain line (no "!", "#" or trailing blank or
//   slash) matches exactly what the glob match of that line says, so the
//   literal, prefix, suffix and tail shortcuts agree with the full match;
// - the glob match by star splits and by reachable position sets agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/gitignore.hpp"

namespace {

namespace ws = zelvador::workspace;

// At most this many rules and paths an input: each path is matched against
// every rule once for itself and once a parent, so that more of either only
// made each run slower without reaching other code.
constexpr std::size_t kMostLines = 16;

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty() && out.size() < kMostLines) {
    const auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool plain_line(std::string_view line) {
  if (line.empty() || line.front() == '!' || line.front() == '#') return false;
  const char last = line.back();
  if (last == ' ' || last == '\r' || last == '/' || last == '\\') return false;
  return line != "/" && line.find('\n') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool icase = (data[0] & 1) != 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto nul = text.find('\0');
  const std::string_view rules = text.substr(0, nul);
  const std::string_view paths = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);

  ws::IgnoreMatcher matcher(icase);
  const auto rule_lines = lines_of(rules);
  // The file's text up to its last rule kept (a byte-order mark and CRs included).
  matcher.add_file_text(rule_lines.empty() ? rules : rules.substr(0, rule_lines.back().data() + rule_lines.back().size() - rules.data()));
  std::vector<std::pair<std::string_view, ws::IgnoreMatcher>> plain;
  for (const auto line : rule_lines) {
    if (!plain_line(line) || plain.size() >= 4) continue;
    ws::IgnoreMatcher one(icase);
    if (one.add_line(line) && one.size() == 1) plain.emplace_back(line, std::move(one));
  }

  for (auto path : lines_of(paths)) {
    const bool is_dir = path.ends_with('/');
    if (is_dir) path.remove_suffix(1);
    if (path.empty()) continue;
    const auto own = matcher.matched(path, is_dir);
    const auto with_parents = matcher.matched_path_or_parents(path, is_dir);
    if (own != ws::Verdict::None && with_parents != own) std::abort();
    if (own == ws::Verdict::None) {
      auto want = ws::Verdict::None;
      for (auto rel = path; want == ws::Verdict::None;) {
        const auto slash = rel.rfind('/');
        if (slash == std::string_view::npos) break;
        rel = rel.substr(0, slash);
        want = matcher.matched(rel, true);
      }
      if (with_parents != want) std::abort();
    }
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const auto& [line, one] : plain) {
      std::string_view glob = line;
      const bool basename = glob.find('/') == std::string_view::npos;
      if (glob.front() == '/') glob.remove_prefix(1);
      const std::string_view target = basename ? name : path;
      const bool want = ws::wildmatch(glob, target, icase);
      // On short ones only: the sets take the pattern's length times the text's.
      if (glob.size() * target.size() <= 4096) {
        if (want != ws::detail::wildmatch_by_sets(glob, target, icase, false)) std::abort();
        if (ws::wildmatch(glob, target, icase, true) != ws::detail::wildmatch_by_sets(glob, target, icase, true))
          std::abort();
      }
      if ((one.matched(path, is_dir) == ws::Verdict::Ignore) != want) std::abort();
    }
  }
  return 0;
}
