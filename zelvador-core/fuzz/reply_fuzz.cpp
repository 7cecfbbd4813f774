// Fuzzes the readers of a model's tagged answers: the agent reply, the AI
// team's reply and the game planner's two blocks; the first byte picks the
// reader. Beside "no crash" (an exception escaping is one: the readers never
// fail), two properties hold: a proposed file's path, once the workspace
// guard admits it, stays inside the project; and text appended after a
// reply's last closing tag, with no tag in it, changes none of what the
// reply alone gave.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plan/refinement.hpp"
#include "reply/reply.hpp"
#include "team/lead.hpp"
#include "workspace/workspace.hpp"

namespace {

namespace reply = zelvador::reply;

void check_guarded_path(std::string_view path) {
  const auto rel = zelvador::normalize_rel_path(path);
  if (!rel) return;
  const std::string& p = *rel;
  if (p.empty() || p.front() == '/' || p.find('\\') != std::string::npos || p.find(':') != std::string::npos ||
      p.find('\0') != std::string::npos)
    std::abort();
  std::string_view rest = p;
  for (;;) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") std::abort();
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
}

bool same_files(const reply::AgentProposal& a, const reply::AgentProposal& b) {
  if (a.files.size() != b.files.size() || a.studio_changes.size() != b.studio_changes.size() ||
      a.context_needs.size() != b.context_needs.size())
    return false;
  for (std::size_t i = 0; i < a.files.size(); ++i) {
    const auto &x = a.files[i], &y = b.files[i];
    if (x.path != y.path || x.action != y.action || x.content != y.content || x.reason != y.reason) return false;
  }
  for (std::size_t i = 0; i < a.studio_changes.size(); ++i) {
    const auto &x = a.studio_changes[i], &y = b.studio_changes[i];
    if (x.path != y.path || x.content != y.content || x.reason != y.reason) return false;
  }
  for (std::size_t i = 0; i < a.context_needs.size(); ++i) {
    const auto &x = a.context_needs[i], &y = b.context_needs[i];
    if (x.kind != y.kind || x.value != y.value || x.reason != y.reason) return false;
  }
  return true;
}

bool same_team(const zelvador::team::TeamReply& a, const zelvador::team::TeamReply& b) {
  return a.plan == b.plan && a.contract_proposals == b.contract_proposals && a.messages == b.messages &&
         a.handoff == b.handoff && a.review == b.review;
}

bool same_game_plan(const zelvador::gameplan::GamePlanReply& a, const zelvador::gameplan::GamePlanReply& b) {
  return a.name == b.name && a.pitch == b.pitch && a.fantasy == b.fantasy && a.long_term_goal == b.long_term_goal &&
         a.style == b.style && a.loop_labels == b.loop_labels;
}

bool same_concept(const zelvador::gameplan::ConceptReply& a, const zelvador::gameplan::ConceptReply& b) {
  return a.player_role == b.player_role && a.core_fantasy == b.core_fantasy && a.verbs == b.verbs &&
         a.novelty == b.novelty;
}

// The reply's text and the junk after it: the junk starts at the last byte
// that is `|` (none: no junk); the property applies when the reply ends with
// a closing tag and the junk holds no `<` or `>`.
struct Split {
  std::string_view reply;
  std::string_view junk;
  bool applies = false;
};

Split split(std::string_view text) {
  const auto bar = text.rfind('|');
  if (bar == std::string_view::npos) return {text, {}, false};
  Split s{text.substr(0, bar), text.substr(bar + 1)};
  const auto open = s.reply.rfind("</");
  s.applies = s.reply.ends_with('>') && open != std::string_view::npos &&
              s.reply.find('>', open) == s.reply.size() - 1 && s.junk.find_first_of("<>") == std::string_view::npos;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const Split s = split(text);
  // The reply with its junk, for the inputs the property applies to.
  std::string whole;
  if (s.applies) whole.append(s.reply).append(s.junk);
  switch (data[0] % 4) {
    case 0: {
      const auto alone = reply::parser::parse_reply(s.reply);
      for (const auto& f : alone.files) check_guarded_path(f.path);
      if (s.applies && !same_files(alone, reply::parser::parse_reply(whole))) std::abort();
      break;
    }
    case 1: {
      const auto alone = zelvador::team::lead::parse_team_reply(s.reply);
      if (s.applies && !same_team(alone, zelvador::team::lead::parse_team_reply(whole))) std::abort();
      break;
    }
    case 2: {
      const auto alone = zelvador::gameplan::parse_plan_reply(s.reply);
      if (s.applies && !same_game_plan(alone, zelvador::gameplan::parse_plan_reply(whole))) std::abort();
      break;
    }
    default: {
      const auto alone = zelvador::gameplan::concept_model::parse_reply(s.reply);
      if (s.applies && !same_concept(alone, zelvador::gameplan::concept_model::parse_reply(whole))) std::abort();
      break;
    }
  }
  return 0;
}
