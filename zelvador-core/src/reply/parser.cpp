/*
 * Turns an agent's reply into a proposal of context needs, Studio changes, a plan, questions and
 * file changes. parse_reply works on its own copy and cuts blocks out in a fixed order:
 * need-context, Studio changes, then the plan. Tags inside a block already taken out are therefore
 * not seen by later steps. What is left is split into the text before the file blocks, the blocks,
 * and the text after them. Malformed input does not fail the parse; a broken Studio or file block
 * is reported in the proposal's warnings.
 */
#include "compiler.hpp"
#include "reply/reply.hpp"

#include <map>

#include <fmt/format.h>

#include "text.hpp"
#include "util.hpp"

namespace zelvador::reply::parser {

namespace {

using parser_detail::collect_questions;
using parser_detail::rfind_nocase;
using parser_detail::is_tag_blank;

// Makes an empty attribute the same as a missing one.
std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

// Takes the first need-context block out of the text.
std::optional<std::string> take_need_context(std::string& text) {
  const auto open = find_nocase(text, "<need_context>");
  if (!open) return std::nullopt;
  // 14 and 15 are the lengths of the opening and closing tags. Without a closing tag the body runs
  // to the end of the reply, and the text is cut at the opening tag.
  const std::size_t start = *open + 14;
  const auto close = find_nocase(text, "</need_context>", start);
  std::string body = text.substr(start, (close ? *close : text.size()) - start);
  text = text.substr(0, *open) + (close ? text.substr(*close + 15) : std::string());
  return body;
}

// Takes every studio_change block out of the text.
void take_studio_changes(std::string& text, AgentProposal& out) {
  constexpr std::string_view kOpen = "<studio_change";
  constexpr std::string_view kClose = "</studio_change>";
  // A reply without the block is left as it is, uncopied.
  auto hit = find_nocase(text, kOpen);
  if (!hit) return;
  // Collects the text outside the blocks; it replaces the reply text at the end.
  std::string kept;
  std::size_t pos = 0;
  bool stopped = false;
  for (; hit; hit = find_nocase(text, kOpen, pos)) {
    kept.append(text, pos, *hit - pos);
    const std::size_t after = *hit + kOpen.size();
    // The name must be followed by white space, so a longer tag name that merely starts the same
    // is no block. Only the matched name is copied here, and the scan resumes right behind it.
    if (after >= text.size() || white_space_len(text, after) == 0) {
      kept.append(kOpen);
      pos = after;
      continue;
    }
    const std::string_view rest = std::string_view(text).substr(after);
    const auto end = find_tag_end(rest);
    if (!end) {
      ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
      out.warnings.push_back("A studio_change block has an unterminated opening tag; no Studio change was created.");
      ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
      stopped = true;
      break;
    }
    const Attributes attrs = decode_entities(trim_white_space(rest.substr(0, *end)));
    // end counts from after, where rest begins; the 1 steps over the tag's last character.
    const std::size_t body_start = after + *end + 1;
    const auto close = find_nocase(text, kClose, body_start);
    if (!close) {
      ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
      out.warnings.push_back("A studio_change block is incomplete (response cut off?); no Studio change was created.");
      ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
      stopped = true;
      break;
    }
    std::string body = normalize_block_body(std::string_view(text).substr(body_start, *close - body_start));
    const auto kind = attribute(attrs, "kind");
    const std::string path(trim_white_space(attribute(attrs, "path").value_or("")));
    if (kind && *kind == "script_source") {
      ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
      if (path.empty())
        out.warnings.push_back("A studio_change block has no path attribute; no Studio change was created.");
      else if (trim_white_space(body).empty())
        out.warnings.push_back(fmt::format("The studio_change for {} is empty; no Studio change was created.", path));
      else
        out.studio_changes.push_back({path, std::move(body), non_empty(attribute(attrs, "reason"))});
      ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
    } else {
      out.warnings.push_back(fmt::format(
          "Unsupported studio_change kind \"{}\"; only script_source is allowed. No Studio change was created.",
          kind.value_or("")));
    }
    // A refused block is skipped as well, so its body does not turn up in the plan or among the
    // file blocks.
    pos = *close + kClose.size();
  }
  // After a stop, everything from the broken block on is left out, so a half-received script is
  // not read as prose or as file blocks.
  if (!stopped) kept.append(text, pos);
  text = std::move(kept);
}

// Steps 4 and 5: duplicate paths and the limit.
void check_studio_changes(AgentProposal& out) {
  std::map<std::string, int> count;
  std::vector<std::string> order;
  for (const auto& c : out.studio_changes)
    if (count[c.path]++ == 1) order.push_back(c.path);
  if (!order.empty()) {
    // Every proposal for a repeated path goes, the first one included.
    std::erase_if(out.studio_changes, [&](const ProposedStudioChange& c) { return count[c.path] > 1; });
    for (const auto& p : order)
      out.warnings.push_back(fmt::format("The Studio path {} was proposed more than once; those proposals were ignored.", p));
  }
  // Counted after duplicates are gone. Beyond the limit nothing is kept, not even the first few.
  if (out.studio_changes.size() > MAX_STUDIO_CHANGES) {
    out.warnings.push_back(fmt::format(
        "The agent proposed {} Studio script changes; at most {} are allowed, so no Studio change was created.",
        out.studio_changes.size(), MAX_STUDIO_CHANGES));
    out.studio_changes.clear();
  }
}

// The items of the need-context block.
void read_context_needs(std::string_view body, AgentProposal& out) {
  struct Item {
    std::string_view marker;
    ContextNeedKind kind;
    std::string_view key;
  };
  constexpr Item kItems[] = {{"<file ", ContextNeedKind::file, "path"},
                             {"<search ", ContextNeedKind::search, "query"},
                             {"<studio ", ContextNeedKind::studio, "kind"}};
  std::size_t pos = 0;
  for (;;) {
    const Item* best = nullptr;
    std::size_t best_at = 0;
    // The earliest of the three markers wins each round, which keeps the needs in the order of the
    // reply.
    for (const auto& item : kItems)
      if (auto at = find_nocase(body, item.marker, pos); at && (!best || *at < best_at)) {
        best = &item;
        best_at = *at;
      }
    if (!best) return;
    const std::size_t after = best_at + best->marker.size();
    const auto end = find_tag_end(body.substr(after));
    // An unterminated item ends the reading without a warning; the needs found so far stay.
    if (!end) return;
    std::string_view attr_text = trim_white_space_end(body.substr(after, *end));
    while (!attr_text.empty() && attr_text.back() == '/') attr_text.remove_suffix(1);
    const Attributes attrs = decode_entities(attr_text);
    const std::string value(trim_white_space(attribute(attrs, best->key).value_or("")));
    if (!value.empty()) out.context_needs.push_back({best->kind, value, non_empty(attribute(attrs, "reason"))});
    pos = after + *end + 1;
  }
}

// The start of the next line that opens a file block, after `from`.
std::optional<std::size_t> next_file_line(std::string_view text, std::size_t from) {
  std::size_t pos = from;
  while (auto hit = find_nocase(text, "\n<file", pos)) {
    // The match is 6 characters long, line feed included, and the next one must be blank, so a
    // longer tag name does not count. The result skips the line feed and points at the tag itself.
    if (*hit + 6 < text.size() && is_tag_blank(text[*hit + 6])) return *hit + 1;
    pos = *hit + 1;
  }
  return std::nullopt;
}

// The file blocks. Returns where the scan of blocks ended, or none
// when an incomplete last block stopped it.
std::optional<std::size_t> read_file_blocks(std::string_view text, AgentProposal& out) {
  std::size_t pos = 0;
  while (auto tag = find_file_tag(text, pos)) {
    // Past the five characters of the tag's name and the one after it.
    const std::size_t attrs_start = *tag + 6;
    const auto end = find_tag_end(text.substr(attrs_start));
    if (!end) {
      ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
      out.warnings.push_back("A file block has an unterminated opening tag and was ignored.");
      ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
      pos = attrs_start;
      continue;
    }
    std::string_view attr_text = trim_white_space_end(text.substr(attrs_start, *end));
    // Noted before the slashes are stripped. Such a block has no body, and the scan goes on right
    // after the tag.
    const bool self_closing = attr_text.ends_with('/');
    while (!attr_text.empty() && attr_text.back() == '/') attr_text.remove_suffix(1);
    const Attributes attrs = decode_entities(attr_text);
    auto path = attribute(attrs, "path");
    const std::size_t body_start = attrs_start + *end + 1;

    std::string body;
    if (self_closing) {
      pos = body_start;
    } else {
      const auto next = next_file_line(text, body_start);
      // The closing tag is searched only up to the next line that opens a file block, so an
      // unclosed block cannot swallow its successor.
      const std::size_t region_end = next ? *next : text.size();
      const std::string_view region = text.substr(body_start, region_end - body_start);
      std::optional<std::size_t> body_end;
      std::size_t close_len = 7;
      // The last closing tag that starts a line wins, so a file whose own text has such a line is
      // kept whole. Failing that, the first one anywhere in the region is taken.
      if (auto last = rfind_nocase(region, "\n</file>")) {
        body_end = *last + 1;
      } else if (auto first = find_nocase(region, "</file>")) {
        body_end = *first;
      }
      if (!body_end) {
        if (next) {
          out.warnings.push_back(fmt::format(
              "The file block for {} has no closing tag and was ignored; the blocks after it were kept.", path.value_or("?")));
          pos = *next;
          continue;
        }
        out.warnings.push_back(
            fmt::format("The file block for {} is incomplete (response cut off?) and was ignored.", path.value_or("?")));
        // None tells parse_reply not to look for questions after the blocks, where only the
        // cut-off file remains.
        return std::nullopt;
      }
      body = normalize_block_body(region.substr(0, *body_end));
      pos = body_start + *body_end + close_len;
    }
    // Checked after pos has moved on, so the body of a block without a path is skipped too.
    if (!path) {
      ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
      out.warnings.push_back("A file block without a path attribute was ignored.");
      ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
      continue;
    }
    // A missing action means "modify".
    const std::string* action = parser_detail::find_attribute(attrs, "action");
    out.files.push_back({std::move(*path), util::ascii_lower(action ? std::string_view(*action) : "modify"),
                         std::move(body), non_empty(attribute(attrs, "reason"))});
  }
  return pos;
}

}  // namespace

AgentProposal parse_reply(std::string_view reply) {
  AgentProposal out;
  std::string text(reply);

  const auto need_context = take_need_context(text);
  // Only the wrapper tags go; the changes between them stay for the next step.
  for (const std::string_view marker : {"<studio_changeset>", "</studio_changeset>"})
    if (find_nocase(text, marker)) text = remove_all_nocase(text, marker);
  take_studio_changes(text, out);
  check_studio_changes(out);

  std::optional<std::string> raw_plan;
  if (auto open = find_nocase(text, "<plan>")) {
    // Without a closing tag the plan is not taken out, and its text stays in the reply.
    if (auto close = find_nocase(text, "</plan>", *open + 6)) {
      raw_plan = text.substr(*open + 6, *close - *open - 6);
      text = text.substr(0, *open) + text.substr(*close + 7);
    }
  }

  // Where the prose ends: at the changes tag or the first file tag, whichever comes first, or at
  // the end of the text.
  std::size_t cut = text.size();
  if (auto changes = find_nocase(text, "<changes>")) cut = std::min(cut, *changes);
  if (auto file = find_file_tag(text)) cut = std::min(cut, *file);
  const auto last_changes = rfind_nocase(text, "</changes>");

  std::string head = extract_questions(std::string_view(text).substr(0, cut), out.questions);
  bool tail_read = false;
  // 10 is the closing tag's length. The tail must start at or after the cut, or text already read
  // as the head would give its questions twice.
  if (last_changes && *last_changes + 10 >= cut) {
    collect_questions(std::string_view(text).substr(*last_changes + 10), out.questions);
    tail_read = true;
  }
  // The plan is its text trimmed in place.
  out.plan = raw_plan ? extract_questions(*raw_plan, out.questions) : std::move(head);
  const std::string_view trimmed = trim_white_space(out.plan);
  // The end is cut first, while trimmed still describes the text; erasing the front moves it. For
  // "  ab " the offset is 2 and the size 2: erase from 4, then the first 2.
  out.plan.erase(static_cast<std::size_t>(trimmed.data() - out.plan.data()) + trimmed.size());
  out.plan.erase(0, static_cast<std::size_t>(trimmed.data() - out.plan.data()));

  if (need_context) read_context_needs(*need_context, out);

  if (auto end = read_file_blocks(text, out); end && !tail_read)
    collect_questions(std::string_view(text).substr(std::min(*end, text.size())), out.questions);

  // Questions beyond the limit are dropped without a warning; the earliest collected stay.
  if (out.questions.size() > MAX_QUESTIONS) out.questions.resize(MAX_QUESTIONS);
  return out;
}

}  // namespace zelvador::reply::parser
