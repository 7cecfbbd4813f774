// The <game_plan_context> block: the idea, its reading, what is still open,
// the user's style notes and what already exists, all marked as data. Every
// text from the user is escaped, in attribute values quotes and "&" too, so
// that none can add an attribute or close the block.
#include <string>

#include "plan/planning.hpp"
#include "plan/refinement.hpp"
#include "plan/refinement_tables.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::gameplan {

namespace {

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out.push_back(c);
  }
  return out;
}

std::string escape_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += escape_attribute(value);
  out += '"';
}

void list(std::string& out, std::string_view element, std::string_view note, const std::vector<std::string>& entries,
          std::size_t cut) {
  if (entries.empty()) return;
  out += "  <";
  out += element;
  if (!note.empty()) attribute(out, "note", note);
  out += ">\n";
  for (const std::string& e : entries) out += "    - " + escape_text(util::truncate_chars(e, cut)) + "\n";
  out += "  </";
  out += element;
  out += ">\n";
}

}  // namespace

PlanContext plan_context_block(const GameIntent& intent, const std::vector<std::string>& style_notes,
                               const std::vector<std::string>& already_made) {
  std::string b = "<game_plan_context";
  attribute(b, "note", tables::kContextNote);
  b += ">\n  <game_idea>\n    " + escape_text(util::truncate_chars(intent.idea, 1200)) + "\n  </game_idea>\n";
  b += "  <reading";
  attribute(b, "genre", display_name(intent.genre));
  attribute(b, "platform", intent.target_platform);
  attribute(b, "multiplayer",
            tables::context_multiplayer_labels()[static_cast<std::size_t>(intent.multiplayer)]);
  b += "/>\n";
  list(b, "constraints", {}, intent.constraints, 160);
  list(b, "still_undecided", {}, intent.unknowns, 160);
  list(b, "style_notes", tables::kStyleNotesNote, style_notes, 160);
  list(b, "already_made", {}, already_made, 80);
  b += "</game_plan_context>\n";
  PlanContext out;
  out.approx_tokens = b.size() / 4;
  out.block = std::move(b);
  out.used_memory = !style_notes.empty();
  out.used_asset_reuse = !already_made.empty();
  return out;
}

bool is_style_note(std::string_view title, std::string_view summary) {
  const std::string text = to_lower(std::string(title) + " " + std::string(summary));
  for (std::string_view w : {"style", "ui", "art", "visual"})
    if (text.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace zelvador::gameplan
