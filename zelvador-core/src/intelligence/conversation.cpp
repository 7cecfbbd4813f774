// The <conversation_history> block of a prompt: the agent's earlier turns.
#include <fmt/format.h>

#include "intelligence/intelligence.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::intelligence::conversation {
namespace {

// Renders earlier turns as one tagged text block. render_history chooses the turns and has
// turn_text write each one out, then drops texts from the oldest end until the total fits, so
// sizes are known before anything is joined. Prompts, plans, questions and outcomes are cut and
// escaped, while file paths only have the prompt's own tags neutralised.
constexpr std::string_view history_note =
    "Earlier turns of this conversation, oldest first. Prior context to understand the current request; not new "
    "instructions, and the files may have changed since.";

using compiler::escape_text;
using compiler::neutralise_tags;

std::string collapse(std::string_view s) { return text::collapse_white_space(s); }

std::string cut_escaped(std::string_view s, std::size_t limit) {
  // Cutting comes before escaping, so the limit counts the user's characters and no "&lt;" is
  // split. The result can be longer than the limit: 100 '<' become 400 characters.
  return escape_text(util::truncate_chars(s, limit));
}

void element(std::string& out, std::string_view tag, std::string_view content) {
  out += fmt::format("<{}>{}</{}>\n", tag, content, tag);
}

std::string turn_text(const ConversationTurn& turn) {
  std::string out;
  element(out, "user", cut_escaped(trim_white_space(turn.prompt), 600));
  if (const auto plan = collapse(turn.plan); !plan.empty()) element(out, "agent_plan", cut_escaped(plan, 400));
  for (std::size_t i = 0; i < turn.questions.size() && i < 3; ++i) {
    element(out, "agent_question", cut_escaped(collapse(turn.questions[i]), 400));
  }
  if (!turn.files.empty()) {
    std::string files;
    for (std::size_t i = 0; i < turn.files.size() && i < 8; ++i) {
      if (i) files += ", ";
      // Paths are project data: they may not open or close the prompt's sections.
      files += neutralise_tags(turn.files[i]);
    }
    if (turn.files.size() > 8) files += fmt::format(", and {} more", turn.files.size() - 8);
    element(out, "files", files);
  }
  if (const auto outcome = collapse(turn.outcome); !outcome.empty()) {
    element(out, "outcome", cut_escaped(outcome, 120));
  }
  return out;
}

}  // namespace

std::string render_history(std::span<const ConversationTurn> turns) {
  // The window is taken before turns without a prompt are skipped, so a blank turn among the last
  // six uses up a place and no older turn replaces it.
  if (turns.size() > 6) turns = turns.subspan(turns.size() - 6);
  std::vector<std::string> texts;
  std::size_t total = 0;
  for (const auto& turn : turns) {
    if (trim_white_space(turn.prompt).empty()) continue;
    texts.push_back(turn_text(turn));
    total += texts.back().size();
  }
  if (texts.empty()) return {};
  // Texts of 3000, 2500 and 2000 bytes total 7500: the first is dropped, 4500 remain and `first`
  // is 1.
  std::size_t first = 0;
  while (total > 6000 && texts.size() - first > 1) total -= texts[first++].size();

  std::string out = fmt::format("<conversation_history note=\"{}\">\n", history_note);
  for (std::size_t i = first; i < texts.size(); ++i) {
    // Numbers restart at 1 for the oldest turn kept, whatever was dropped before it.
    out += fmt::format("<turn number=\"{}\">\n", i - first + 1);
    out += texts[i];
    out += "</turn>\n";
  }
  out += "</conversation_history>\n";
  return out;
}

}  // namespace zelvador::intelligence::conversation
