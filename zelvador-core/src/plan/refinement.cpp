// Reading a model's <game_concept> and <game_plan> blocks, folding them into
// the concept and the plan, and judging a change of scope.
#include "plan/refinement.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "plan/planning.hpp"
#include "plan/reading.hpp"
#include "plan/refinement_tables.hpp"
#include "reply/reply.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::gameplan {

namespace {

using reading::has;

// Turns the marked blocks of a model's answer into typed replies, then folds those replies into a
// concept or a plan. An answer passes through block_of, which cuts out the block, and block_lines,
// which splits it into keys and values; the two parsers then sort the lines by key. A line that
// cannot be used leaves a sentence in `rejected` and does not stop the rest. Parsing changes no
// plan: merge_reply and apply_reply do that, touching the fields a reply holds. The
// change-of-scope check at the end works on the plan alone and leaves it unchanged.
constexpr std::size_t kLongestValue = 200;

struct BlockLine {
  std::string key;  // lower case
  std::string value;
};

// The key-colon-value lines of a block: trimmed, a carriage return before the
// line feed dropped, lines without a colon or a value skipped.
std::vector<BlockLine> block_lines(std::string_view block) {
  std::vector<BlockLine> out;
  while (!block.empty()) {
    const std::size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    // The first colon splits the line, so a value may hold more: "pitch: Dig: the game" gives the
    // key "pitch" and the value "Dig: the game".
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    std::string_view value = trim_white_space(line.substr(colon + 1));
    if (value.empty()) continue;
    // Keys are lower-cased because the parsers compare them with lower-case names; the value keeps
    // its case.
    out.push_back({to_lower(trim_white_space(line.substr(0, colon))), std::string(value)});
  }
  return out;
}

// The lines of the block between the markers; none, with the refusal, when there is no block.
std::optional<std::vector<BlockLine>> block_of(std::string_view answer, std::string_view open, std::string_view close,
                                               std::vector<std::string>& rejected) {
  const auto block = reply::parser::text_between(answer, open, close);
  if (!block) {
    rejected.push_back(fmt::format("No {} block in the answer", open));
    return std::nullopt;
  }
  return block_lines(*block);
}

// Counts characters, not bytes: 200 pass, 201 do not. A line over the limit is refused whole
// rather than cut, so half a sentence never reaches the plan.
bool too_long(const BlockLine& l, std::vector<std::string>& rejected) {
  if (char_count(l.value) <= kLongestValue) return false;
  rejected.push_back(fmt::format("{}: longer than 200 characters", l.key));
  return true;
}

bool kept_in_verb(char32_t c) { return c == '-' || c == ' ' || is_alphanumeric(c); }

// The piece without the characters around it that no verb is made of.
std::string_view strip_verb_piece(std::string_view piece) {
  // Walks in from the front and then from the back by whole characters, so a multi-byte character
  // is not split. "**mine**" becomes "mine"; a piece made of symbols alone becomes empty.
  std::size_t begin = 0;
  while (begin < piece.size()) {
    std::size_t next = begin;
    if (kept_in_verb(next_char(piece, next))) break;
    begin = next;
  }
  std::size_t end = piece.size();
  while (end > begin) {
    const std::size_t start = previous_char_start(piece, end);
    // next_char moves the position it is given, so it gets a copy; `start` must stay at the
    // character's first byte to become the new end.
    std::size_t at = start;
    if (kept_in_verb(next_char(piece, at))) break;
    end = start;
  }
  // Spaces count as kept characters, so "* mine" still has its leading space here.
  return trim_white_space(piece.substr(begin, end - begin));
}

enum class VerbLine { Verbs, Prose, Nothing };

// Reads a comma-separated list into at most six distinct verbs. `out` is written on success alone,
// so a bad second "verbs" line leaves the verbs of an earlier good one in place.
VerbLine read_verbs(std::string_view value, std::vector<Verb>& out) {
  std::vector<Verb> taken;
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view piece = strip_verb_piece(trim_white_space(value.substr(0, comma)));
    if (!piece.empty()) {
      // One piece that reads like a sentence refuses the whole line: in "dig, sell, a long tale of
      // miners" the last piece has five words, so "dig" and "sell" are not taken either.
      if (split_white_space(piece).size() > 3 || char_count(piece) > 40) return VerbLine::Prose;
      const auto found = verbs::lookup(piece);
      // The lexicon's best match wins; an unknown word becomes a custom verb. Duplicates are
      // checked after this step, so two words for the same lexicon verb count once.
      Verb v = found.empty() ? Verb::custom(to_lower(piece)) : found.front().verb;
      if (std::ranges::find(taken, v) == taken.end()) taken.push_back(std::move(v));
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  if (taken.empty()) return VerbLine::Nothing;
  if (taken.size() > 6) taken.resize(6);
  out = std::move(taken);
  return VerbLine::Verbs;
}

// Cut at every "→" and ">", so "->" reads as well; trailing hyphens dropped.
std::vector<std::string> loop_beats(std::string_view value) {
  static constexpr std::string_view kArrow = "\u2192";
  std::vector<std::string> beats;
  std::size_t start = 0;
  // Reads `start` by reference, so it has to run before `start` moves past the arrow. In "Dig ->
  // Sell" the cut at ">" leaves "Dig -", which loses its hyphen and then its space to become
  // "Dig".
  auto take = [&](std::size_t end) {
    std::string_view piece = trim_white_space(value.substr(start, end - start));
    while (piece.ends_with('-')) piece.remove_suffix(1);
    piece = trim_white_space(piece);
    if (!piece.empty()) beats.push_back(util::truncate_chars(piece, 24));
  };
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] == '>') {
      take(i);
      start = ++i;
    } else if (value.substr(i).starts_with(kArrow)) {
      take(i);
      start = i += kArrow.size();
    } else {
      ++i;
    }
  }
  // The last beat has no arrow after it and would be lost without this call.
  take(value.size());
  return beats;
}

}  // namespace

namespace concept_model {

// True when there are fewer than two primary verbs, none included, or when one of them is not from
// the lexicon.
bool worth_a_model_pass(const GameConceptModel& concept_model) {
  const auto& primary = concept_model.primary_verbs;
  return primary.size() < 2 || std::ranges::any_of(primary, &Verb::is_custom);
}

// Without a block the reply is empty apart from its refusal. When a key is repeated, the last
// usable line wins.
ConceptReply parse_reply(std::string_view answer) {
  ConceptReply reply;
  const auto lines = block_of(answer, "<game_concept>", "</game_concept>", reply.rejected);
  if (!lines) return reply;
  for (const BlockLine& l : *lines) {
    if (too_long(l, reply.rejected)) continue;
    if (l.key == "role") {
      reply.player_role = util::truncate_chars(l.value, 160);
    } else if (l.key == "fantasy") {
      reply.core_fantasy = util::truncate_chars(l.value, 300);
    } else if (l.key == "novelty") {
      reply.novelty = util::truncate_chars(l.value, 160);
    } else if (l.key == "verbs") {
      switch (read_verbs(l.value, reply.verbs)) {
        case VerbLine::Verbs: break;
        case VerbLine::Prose: reply.rejected.emplace_back("verbs: the verbs look like prose rather than actions"); break;
        case VerbLine::Nothing: reply.rejected.emplace_back("verbs: no usable verb in the list"); break;
      }
    } else {
      reply.rejected.push_back(fmt::format("{}: not a field anybody asked for", l.key));
    }
  }
  return reply;
}

// Returns how many of the four parts the reply supplied, from 0 to 4. A novelty the concept
// already lists is not inserted again but still counts.
std::size_t merge_reply(GameConceptModel& m, const ConceptReply& reply) {
  std::size_t applied = 0;
  if (reply.player_role) {
    m.player_role = *reply.player_role;
    ++applied;
  }
  if (reply.core_fantasy) {
    m.core_fantasy = *reply.core_fantasy;
    ++applied;
  }
  if (reply.novelty) {
    auto& n = m.novelty;
    if (std::ranges::find(n.points, *reply.novelty) == n.points.end()) {
      // The implication goes in at the same place, so each point keeps its own.
      n.points.insert(n.points.begin(), *reply.novelty);
      n.implications.insert(n.implications.begin(), std::string());
      if (n.points.size() > 12) n.points.resize(12);
      if (n.implications.size() > 12) n.implications.resize(12);
    }
    ++applied;
  }
  if (!reply.verbs.empty()) {
    // The reply's verbs go first and the old ones fill up behind them: {dig, sell} over {sell,
    // trade} gives {dig, sell, trade}. The cut to six therefore drops old verbs first.
    std::vector<Verb> merged = reply.verbs;
    for (const Verb& v : m.primary_verbs)
      if (std::ranges::find(merged, v) == merged.end()) merged.push_back(v);
    if (merged.size() > 6) merged.resize(6);
    for (const Verb& v : merged)
      if (std::ranges::find(m.verb_evidence, v, &ScoredVerb::verb) == m.verb_evidence.end())
        m.verb_evidence.push_back({v, 1, {"read from your description"}});
    // The graph is built before `merged` is moved away on the next line.
    m.verb_graph = verb_graph(merged);
    m.primary_verbs = std::move(merged);
    m.secondary_verbs.clear();
    ++applied;
  }
  if (applied > 0) m.model_assisted = true;
  return applied;
}

}  // namespace concept_model

std::optional<ConceptRequest> concept_request(const GameConceptModel& concept_model, PlanContext context) {
  if (!concept_model::worth_a_model_pass(concept_model)) return std::nullopt;
  // Read before the context is moved into the request.
  const std::uint64_t tokens = context.approx_tokens;
  return ConceptRequest{std::string(kConceptPrompt), std::move(context), tokens, std::string(kConceptWhy)};
}

GamePlanReply parse_plan_reply(std::string_view answer) {
  GamePlanReply reply;
  const auto lines = block_of(answer, "<game_plan>", "</game_plan>", reply.rejected);
  if (!lines) return reply;
  for (const BlockLine& l : *lines) {
    if (too_long(l, reply.rejected)) continue;
    if (l.key == "name") {
      reply.name = util::truncate_chars(l.value, 80);
    } else if (l.key == "pitch") {
      reply.pitch = l.value;
    } else if (l.key == "fantasy") {
      reply.fantasy = l.value;
    } else if (l.key == "goal") {
      reply.long_term_goal = l.value;
    } else if (l.key == "style") {
      reply.style = l.value;
    } else if (l.key == "loop") {
      auto beats = loop_beats(l.value);
      // Counted after empty pieces are dropped. "dig > sell" has two beats and is refused; seven
      // would be refused too, not cut to six.
      if (beats.size() >= 3 && beats.size() <= 6) reply.loop_labels = std::move(beats);
      else reply.rejected.emplace_back("loop: needs between three and six beats separated by arrows");
    } else {
      reply.rejected.push_back(fmt::format("{}: not a field of the plan", l.key));
    }
  }
  return reply;
}

// Returns the number of fields the reply supplied, even where the new text equals the old. With
// none, the plan and its updated_at stay as they were.
std::size_t apply_reply(GamePlan& plan, const GamePlanReply& reply, std::string_view now) {
  std::size_t changed = 0;
  auto set = [&](const std::optional<std::string>& value, std::string& field) {
    if (!value) return;
    field = *value;
    ++changed;
  };
  set(reply.name, plan.intent.project_name);
  set(reply.pitch, plan.intent.short_pitch);
  set(reply.fantasy, plan.intent.core_fantasy);
  set(reply.long_term_goal, plan.core_loop.long_term_goal);
  // The style lives in two places that must agree, yet counts as one change.
  if (reply.style) {
    plan.intent.art_direction = *reply.style;
    plan.art_direction.visual_style = *reply.style;
    ++changed;
  }
  if (reply.loop_labels) {
    std::vector<LoopStep> steps;
    // A reference into the plan, so the new steps are built apart and assigned last. With three
    // old steps and four new labels, the first three keep their details and the fourth gets an
    // empty one.
    const auto& old = plan.core_loop.steps;
    for (std::size_t i = 0; i < reply.loop_labels->size(); ++i)
      steps.push_back({util::truncate_chars(trim_white_space((*reply.loop_labels)[i]), 24),
                       i < old.size() ? util::truncate_chars(trim_white_space(old[i].detail), 160) : std::string()});
    plan.core_loop.steps = std::move(steps);
    ++changed;
  }
  if (changed > 0) {
    plan.model_assisted = true;
    plan.updated_at = std::string(now);
  }
  return changed;
}

// Matches by substring on the lower-cased request, while the request it returns keeps its case.
ScopeChangeAssessment assess_change(const GamePlan& plan, std::string_view request) {
  const std::string r = to_lower(request);
  ScopeChangeAssessment out;
  out.request = util::truncate_chars(trim_white_space(request), 300);
  for (const tables::ScopeArea& area : tables::scope_areas()) {
    if (area.needs_player && !has(r, "player")) continue;
    // One matching word is enough, and an area adds its sentences once however many of its words
    // occur.
    if (std::ranges::none_of(area.words, [&](std::string_view w) { return has(r, w); })) continue;
    out.affects.insert(out.affects.end(), area.sentences.begin(), area.sentences.end());
  }
  const bool touches_loop = std::ranges::any_of(plan.core_loop.steps, [&](const LoopStep& s) {
    const std::string label = to_lower(s.label);
    // An empty label is skipped because an empty text is found in every string, which would make
    // any request touch the loop.
    return !label.empty() && has(r, label);
  });
  // Counts sentences, not areas: one matching area with two sentences already makes the change
  // major.
  out.is_major = out.affects.size() >= 2;
  const auto& v = tables::scope_verdicts();
  const tables::ScopeVerdict& verdict = out.is_major ? (touches_loop ? v.changes_plan : v.after_first_version)
                                                     : (touches_loop ? v.fits_touching_loop : v.fits);
  out.recommendation = std::string(verdict.recommendation);
  out.reason = std::string(verdict.reason);
  return out;
}

}  // namespace zelvador::gameplan
