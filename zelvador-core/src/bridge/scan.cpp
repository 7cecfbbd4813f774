// The static reading of Luau source behind the project graph: which modules
// a script requires and which instances it waits for or looks up. Nothing is
// executed; a reference that cannot be followed keeps no target.
#include <algorithm>
#include <array>

#include "bridge/graph.hpp"
#include "text.hpp"

namespace zelvador::bridge::graph {

namespace {

using Aliases = std::map<std::string, std::string, std::less<>>;

// Names that may start a path without `game` before them. The comparison is exact, so `workspace`
// in lower case is not matched here.
constexpr std::array<std::string_view, 12> kServices = {
    "Teams",         "Players",         "Lighting",          "Workspace",          "StarterGui", "StarterPack",
    "SoundService",  "ServerStorage",   "StarterPlayer",     "ReplicatedFirst",    "ReplicatedStorage",
    "ServerScriptService"};

bool is_service(std::string_view name) {
  for (auto s : kServices)
    if (s == name) return true;
  return false;
}

// The line up to its first "--": the rest is a comment, even inside a string.
std::string_view without_comment(std::string_view line) {
  const auto cut = line.find("--");
  return cut == std::string_view::npos ? line : line.substr(0, cut);
}

// The piece after the last dot is emitted too, even when empty: "A.B" gives two segments and an
// empty path gives one empty segment, not none.
std::vector<std::string> split_dots(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto dot = path.find('.', start);
    out.emplace_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

std::string join_dots(const std::vector<std::string>& segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '.';
    out += segments[i];
  }
  return out;
}

// The receiver of a call: the run of alphanumerics, "_" and "." ending at `end`.
std::string_view receiver_before(std::string_view line, std::size_t end) {
  // Steps back by whole UTF-8 characters and stops at the first other one, a closing parenthesis
  // included. In `a:WaitForChild("X"):WaitForChild("Y")` the second call therefore has an empty
  // receiver, and its reference ends up without a target.
  std::size_t start = end;
  while (start > 0) {
    const std::size_t prev = previous_char_start(line, start);
    const Utf8Char c = decode_utf8(line, prev);
    const bool part = c.valid && (c.value == '_' || c.value == '.' || is_alphanumeric(c.value));
    if (!part) break;
    start = prev;
  }
  return line.substr(start, end - start);
}

// How much deeper in blocks the line leaves Luau code: "do", "then",
// "function" and "repeat" open one, "end", "until" and "elseif" close one
// (an elseif's own "then" opens the next). Quoted strings are passed over.
int depth_change(std::string_view line) {
  int change = 0;
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '"' || c == '\'') {
      // A backslash skips the character after it, so an escaped quote does not end the string. A
      // string left open runs to the end of the line.
      for (++i; i < line.size() && line[i] != c; ++i)
        if (line[i] == '\\') ++i;
      ++i;
      continue;
    }
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) {
      ++i;
      continue;
    }
    // Takes the whole word before comparing, so `append` or `end_time` does not count as `end`. A
    // line such as `if a then b() end` comes to +1 - 1 = 0.
    std::size_t j = i;
    while (j < line.size() && ((line[j] >= 'a' && line[j] <= 'z') || (line[j] >= 'A' && line[j] <= 'Z') ||
                               (line[j] >= '0' && line[j] <= '9') || line[j] == '_'))
      ++j;
    const std::string_view w = line.substr(i, j - i);
    if (w == "do" || w == "then" || w == "function" || w == "repeat") ++change;
    else if (w == "end" || w == "until" || w == "elseif") --change;
    i = j;
  }
  return change;
}

// A loop over what a folder holds, as loaders write it: `for _, m in
// F:GetDescendants() do`, the call also inside `ipairs(...)` or `pairs(...)`,
// GetChildren as well. The loop's value name and F's text.
struct LoopHeader {
  // Both views point into the scanned line and own nothing; OpenLoop copies the name because it
  // outlives the line's turn.
  std::string_view variable;
  std::string_view folder;
  RequiresEach each = RequiresEach::Child;
};

// Peels the header from the outside in. `for _, m in ipairs(script.Mods:GetChildren()) do` gives
// the variable `m`, then `script.Mods:GetChildren()` once the wrapper is off, then the folder
// `script.Mods` with Child. Any other shape answers nullopt, and the line is then read as ordinary
// code.
std::optional<LoopHeader> folder_loop(std::string_view line) {
  if (line.find("for ") == std::string_view::npos) return std::nullopt;
  std::string_view t = trim_white_space(line);
  if (!t.starts_with("for ")) return std::nullopt;
  const auto in = t.find(" in ");
  if (in == std::string_view::npos) return std::nullopt;
  const std::string_view names = t.substr(4, in - 4);
  // The value is the second name. A loop with one name has no comma and is refused; with three
  // names the remainder "b, c" fails the identifier test.
  const auto comma = names.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view variable = trim_white_space(names.substr(comma + 1));
  if (!is_identifier(variable)) return std::nullopt;
  std::string_view rest = t.substr(in + 4);
  const auto body = rest.find(" do");
  if (body == std::string_view::npos) return std::nullopt;
  // The character after " do" must be a blank or the end of the line, so that a longer word
  // beginning with "do" is not taken for the keyword.
  const std::size_t after = body + 3;
  if (after < rest.size() && rest[after] != ' ' && rest[after] != '\t') return std::nullopt;
  std::string_view iterated = trim_white_space(rest.substr(0, body));
  for (std::string_view wrapper : {std::string_view("ipairs("), std::string_view("pairs(")}) {
    if (iterated.starts_with(wrapper) && iterated.ends_with(')')) {
      iterated = trim_white_space(iterated.substr(wrapper.size(), iterated.size() - wrapper.size() - 1));
      break;
    }
  }
  for (auto [call, each] : {std::pair{std::string_view(":GetChildren()"), RequiresEach::Child},
                            std::pair{std::string_view(":GetDescendants()"), RequiresEach::Descendant}}) {
    if (!iterated.ends_with(call)) continue;
    const std::string_view folder = trim_white_space(iterated.substr(0, iterated.size() - call.size()));
    if (folder.empty()) return std::nullopt;
    return LoopHeader{variable, folder, each};
  }
  return std::nullopt;
}

// An open loop over a folder's modules, until the block depth falls back
// to where it began.
struct OpenLoop {
  std::string variable;
  // Empty when the folder could not be resolved. The loop is still kept, so that its variable
  // hides an alias of the same name instead of being resolved as that alias.
  std::optional<std::string> folder;
  RequiresEach each = RequiresEach::Child;
  // The depth before the loop's own line is counted; code inside its body stands deeper than this.
  int depth = 0;
};

}  // namespace

bool is_identifier(std::string_view text) {
  if (text.empty() || (text.front() >= '0' && text.front() <= '9')) return false;
  for (std::size_t i = 0; i < text.size();) {
    // Decodes whole characters, so letters outside ASCII are judged by code point. An invalid byte
    // returns before `c.length` is used to step on.
    const Utf8Char c = decode_utf8(text, i);
    if (!c.valid || !(c.value == '_' || is_alphanumeric(c.value))) return false;
    i += c.length;
  }
  return true;
}

// Expects the text just after an opening parenthesis and answers the index of the one closing it.
// For `a(b), 1) + c` the inner pair raises and lowers the depth, and the answer is 7. Parentheses
// inside quotes are not counted; nullopt means that the call does not close within this text.
std::optional<std::size_t> matching_paren(std::string_view text) {
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) return i;
      --depth;
    }
  }
  return std::nullopt;
}

std::optional<std::string> string_literal(std::string_view text) {
  text = trim_white_space(text);
  // A lone quote would otherwise pass as both the opening and the closing one.
  if (text.size() < 2) return std::nullopt;
  const char q = text.front();
  if ((q != '"' && q != '\'') || text.back() != q) return std::nullopt;
  const std::string_view inside = text.substr(1, text.size() - 2);
  // Quotes inside also rule out `"a" .. "b"`, which begins and ends like one literal. With
  // backslashes refused as well, the text can be returned without unescaping.
  if (inside.find_first_of("\"'\\{") != std::string_view::npos) return std::nullopt;
  return std::string(inside);
}

// Picks starting segments from the head, then applies each step of the rest to them. With the
// script at "ServerScriptService.Main", `script.Parent.Utils` starts as two segments, loses
// "Main", gains "Utils" and yields "ServerScriptService.Utils". One step that cannot be followed
// makes the whole result nullopt; no partial path is returned.
std::optional<std::string> resolve_reference(std::string_view expression, std::string_view script_path,
                                             const Aliases& aliases) {
  std::string_view text = trim_white_space(expression);
  if (text.empty()) return std::nullopt;
  const auto head_end = text.find_first_of(".:");
  const std::string_view head = text.substr(0, head_end);
  std::string_view rest = head_end == std::string_view::npos ? std::string_view{} : text.substr(head_end);
  std::vector<std::string> segments;

  constexpr std::string_view kGetService = ":GetService(";
  if (rest.starts_with(kGetService)) {
    if (head != "game") return std::nullopt;
    const std::string_view after = rest.substr(kGetService.size());
    const auto close = after.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    auto literal = string_literal(after.substr(0, close));
    if (!literal) return std::nullopt;
    segments.push_back(std::move(*literal));
    rest = after.substr(close + 1);
  } else if (head == "game") {
  } else if (head == "script") {
    segments = split_dots(script_path);
  } else if (auto alias = aliases.find(head); alias != aliases.end()) {
    // Aliases are looked up before services, so a local named like a service wins. The stored
    // value is already a full path and needs no further lookup.
    segments = split_dots(alias->second);
  } else if (is_service(head)) {
    segments.emplace_back(head);
  } else {
    return std::nullopt;
  }

  while (!rest.empty()) {
    const char c = rest.front();
    if (c == '.') {
      const std::string_view after = rest.substr(1);
      const auto end = after.find_first_of("(.:[");
      const std::string_view name = after.substr(0, end);
      if (!is_identifier(name)) return std::nullopt;
      // Going up drops the last segment; above the top there is nothing to drop and the reference
      // is given up.
      if (name == "Parent") {
        if (segments.empty()) return std::nullopt;
        segments.pop_back();
      } else {
        segments.emplace_back(name);
      }
      rest = end == std::string_view::npos ? std::string_view{} : after.substr(end);
    } else if (c == '[') {
      // Only a quoted key can be followed, as in `["My Module"]`; an index held in a variable
      // gives no path.
      const auto close = rest.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      auto literal = string_literal(rest.substr(1, close - 1));
      if (!literal) return std::nullopt;
      segments.push_back(std::move(*literal));
      rest = rest.substr(close + 1);
    } else if (c == ':') {
      const auto open = rest.find('(');
      if (open == std::string_view::npos) return std::nullopt;
      const std::string_view method = rest.substr(1, open - 1);
      // These two calls name a child by their first argument, so they count as one more segment.
      // Other methods give no path.
      if (method != "WaitForChild" && method != "FindFirstChild") return std::nullopt;
      const std::string_view args = rest.substr(open + 1);
      const auto close = matching_paren(args);
      if (!close) return std::nullopt;
      // Drops a second argument such as a timeout. Without a comma `find` answers npos, the
      // largest value, so `min` picks the closing parenthesis.
      const std::string_view first = args.substr(0, std::min(*close, args.find(',')));
      auto literal = string_literal(first);
      if (!literal) return std::nullopt;
      segments.push_back(std::move(*literal));
      rest = args.substr(*close + 1);
    } else {
      return std::nullopt;
    }
  }

  if (segments.empty() || segments.front() == "game") return std::nullopt;
  if (is_service(segments.front()) || !script_path.empty() || !aliases.empty()) return join_dots(segments);
  return std::nullopt;
}

// Works in two passes over the same lines: the first collects aliases from the whole source, the
// second records references with them. A reference therefore sees an alias's final value even when
// it stands above that assignment.
std::vector<Reference> scan_references(std::string_view script_path, std::string_view source) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto lf = source.find('\n', start);
    lines.push_back(source.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }

  // Local aliases, later assignments replacing earlier ones.
  Aliases aliases;
  for (std::string_view raw : lines) {
    // Most lines start, past an ASCII indent, with an ASCII byte other than "l".
    std::size_t first = 0;
    while (first < raw.size() && (raw[first] == ' ' || (raw[first] >= 0x09 && raw[first] <= 0x0D))) ++first;
    if (first == raw.size() || (static_cast<unsigned char>(raw[first]) < 0x80 && raw[first] != 'l')) continue;
    const std::string_view line = trim_white_space(without_comment(raw));
    if (!line.starts_with("local ")) continue;
    const std::string_view rest = line.substr(6);
    const auto eq = rest.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = trim_white_space(rest.substr(0, eq));
    const std::string_view expr = trim_white_space(rest.substr(eq + 1));
    // Lists such as `a, b` and annotated names fail the identifier test and make no alias. A local
    // set through `require(` holds what the module returned, not an instance, so it is left out
    // too.
    if (!is_identifier(name) || expr.find("require(") != std::string_view::npos) continue;
    // Each alias can build on those above it: after `local RS =
    // game:GetService("ReplicatedStorage")`, `local Shared = RS.Shared` is stored as
    // "ReplicatedStorage.Shared". An assignment that does not resolve leaves an earlier alias in
    // place.
    if (auto path = resolve_reference(expr, {}, aliases)) aliases.insert_or_assign(std::string(name), std::move(*path));
  }

  std::vector<Reference> out;
  std::vector<OpenLoop> loops;
  int depth = 0;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = without_comment(lines[n]);
    const std::size_t first_of_line = out.size();
    // Every reference is a call, and so is a loop over a folder: a line without a parenthesis makes none.
    const bool calls = line.find('(') != std::string_view::npos;
    if (const auto header = calls ? folder_loop(line) : std::nullopt) {
      // A loop over an outer loop's value reaches below that loop's folder.
      const auto outer = std::ranges::find(loops.rbegin(), loops.rend(), header->folder, &OpenLoop::variable);
      OpenLoop loop{std::string(header->variable), std::nullopt, header->each, depth};
      if (outer != loops.rend()) {
        // Copies the outer loop's folder, already resolved or empty. The inner loop's items lie at
        // least two levels below it, hence Descendant even for GetChildren.
        loop.folder = outer->folder;
        loop.each = RequiresEach::Descendant;
      } else {
        loop.folder = resolve_reference(header->folder, script_path, aliases);
      }
      loops.push_back(std::move(loop));
    }
    constexpr std::string_view kRequire = "require(";
    for (std::size_t at = calls ? line.find(kRequire) : std::string_view::npos; at != std::string_view::npos;
         at = line.find(kRequire, at)) {
      const std::size_t open = at + kRequire.size();
      if (open >= line.size()) break;
      const auto close = matching_paren(line.substr(open));
      // A require whose parenthesis closes on a later line is not recorded.
      if (!close) break;
      const std::string_view expr = trim_white_space(line.substr(open, *close));
      Reference r{GraphReferenceKind::Dependency, std::nullopt, std::string(expr), n + 1};
      // The loops still open where the require stands, a loop of this line too.
      auto loop = loops.rend();
      if (!loops.empty()) {
        // Counts only the text before the require. In `for _, m in F:GetChildren() do require(m)
        // end` the loop began at 0 and `do` makes this 1, so the loop applies; after the `end` it
        // would be 0 and the loop would not.
        const int here = depth + depth_change(line.substr(0, at));
        // Searches from the innermost loop outwards, so a reused variable name means the nearest
        // loop.
        loop = std::ranges::find_if(loops.rbegin(), loops.rend(),
                                    [&](const OpenLoop& l) { return l.depth < here && l.variable == expr; });
      }
      if (loop == loops.rend()) r.target = resolve_reference(expr, script_path, aliases);
      else if (loop->folder) r.loop = FolderLoop{*loop->folder, loop->each};
      out.push_back(std::move(r));
      // Continues from the closing parenthesis, so a require nested in this argument gets no entry
      // of its own.
      at = open + *close;
    }
    // Within a line the results are grouped: requires first, then WaitForChild, then
    // FindFirstChild, whatever their position in the text.
    for (std::string_view needle : {std::string_view("WaitForChild("), std::string_view("FindFirstChild(")}) {
      for (std::size_t at = calls ? line.find(needle) : std::string_view::npos; at != std::string_view::npos;
           at = line.find(needle, at)) {
        const std::size_t open = at + needle.size();
        if (open >= line.size()) break;
        const auto close = matching_paren(line.substr(open));
        if (!close) break;
        const std::string_view receiver = at == 0 ? std::string_view{} : receiver_before(line, at - 1);
        std::string expr(receiver);
        expr += ':';
        // Adds the method name, its arguments and the closing parenthesis: for `WaitForChild("A")`
        // that is 13 + 3 + 1 = 17 characters.
        expr += line.substr(at, needle.size() + *close + 1);
        bool inside = false;
        // Skips a call already contained in an expression recorded for this line.
        // `require(script:WaitForChild("A"))` thus yields the dependency alone, and an identical
        // lookup repeated on the line appears once.
        for (std::size_t k = first_of_line; k < out.size() && !inside; ++k)
          inside = out[k].expression.find(expr) != std::string::npos;
        // The target must be worked out before `expr` is moved from; the braces evaluate their
        // items from left to right, so this order matters.
        if (!inside)
          out.push_back({GraphReferenceKind::ObjectReference, resolve_reference(expr, script_path, aliases),
                         std::move(expr), n + 1});
        at = open + *close;
      }
    }
    // The depth is followed only while a loop is open, from 0 where the outermost began.
    if (loops.empty()) continue;
    // Applied after the line's requires were looked up, since those need the depth at the line's
    // start. A loop begun at 0 stays open at 1 and is dropped when its `end` brings the depth back
    // to 0; one written on a single line is dropped at once.
    depth += depth_change(line);
    while (!loops.empty() && depth <= loops.back().depth) loops.pop_back();
    // Surplus closing words can take the depth below 0, so it is reset for the next outermost
    // loop.
    if (loops.empty()) depth = 0;
  }
  return out;
}

}  // namespace zelvador::bridge::graph
