// The concept model: what the player does in an idea, read from its words
// alone, and how sure that reading is.
#include <unicode/unistr.h>

#include <algorithm>

#include "plan/planning.hpp"
#include "plan/reading.hpp"
#include "text.hpp"

namespace zelvador::gameplan {

namespace reading {

Lowered::Lowered(std::string_view original) : lower_(to_lower(original)), original_size_(original.size()) {
  const bool ascii = std::ranges::all_of(original, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii && lower_.size() == original.size()) return;
  std::size_t o = 0, l = 0;
  while (o < original.size()) {
    const std::size_t len = decode_utf8(original, o).length;
    lower_starts_.push_back(l);
    original_starts_.push_back(o);
    l += to_lower(original.substr(o, len)).size();
    o += len;
  }
}

std::size_t Lowered::original_at(std::size_t lower_pos) const {
  if (lower_starts_.empty()) return std::min(lower_pos, original_size_);
  const auto it = std::ranges::lower_bound(lower_starts_, lower_pos);
  if (it == lower_starts_.end()) return original_size_;
  return original_starts_[static_cast<std::size_t>(it - lower_starts_.begin())];
}

}  // namespace reading

namespace concept_model {

namespace {

using reading::has;
using reading::has_any;
using reading::says_any;
using K = Verb::Kind;

constexpr std::string_view kStops = "!,.;?";

bool contains(const std::vector<Verb>& verbs, std::initializer_list<K> kinds) {
  return std::ranges::any_of(verbs, [&](const Verb& v) {
    return !v.is_custom() && std::ranges::find(kinds, v.kind) != kinds.end();
  });
}

// The effects a verb consumes.
std::vector<Effect> needs(const Verb& v) {
  using E = Effect;
  if (v.is_custom()) return {};
  switch (v.kind) {
    case K::Explore: case K::Navigate: case K::Steal: return {E::Access, E::Knowledge};
    case K::Mine: case K::Gather: case K::Farm: case K::Fish: return {E::Power, E::Access};
    case K::Hunt: case K::Fight: case K::Defend: return {E::Power};
    case K::Escape: return {E::Resource, E::Safety};
    case K::Build: return {E::Resource, E::Currency};
    case K::Craft: case K::Cook: case K::Trade: case K::Sell: case K::Collect: case K::Deliver: case K::Raise:
    case K::Tame: case K::Merge: return {E::Resource};
    case K::Repair: return {E::Resource, E::Knowledge};
    case K::Diagnose: return {E::Access};
    case K::Buy: case K::Upgrade: return {E::Currency};
    case K::Unlock: return {E::Resource, E::Currency, E::Power};
    default: return {};
  }
}

bool needs_effect(const Verb& v, Effect e) {
  const std::vector<Effect> n = needs(v);
  return std::ranges::find(n, e) != n.end();
}

// The text of the idea as written from `from` to the first stop mark, trimmed.
std::string_view up_to_stop(std::string_view text, std::size_t from) {
  std::string_view rest = text.substr(std::min(from, text.size()));
  return trim_white_space(rest.substr(0, std::min(rest.find_first_of(kStops), rest.size())));
}

std::optional<Verb> fallback_verb(const reading::Lowered& lower, std::string_view idea) {
  for (std::string_view pattern : {"where you ", "where players ", "you get to ", "players ", "you "}) {
    const std::size_t at = lower.text().find(pattern);
    if (at == std::string::npos) continue;
    auto words = split_white_space(trim_white_space(idea.substr(lower.original_at(at + pattern.size()))));
    if (words.size() < 2) continue;
    if (words.size() > 3) words.resize(3);
    std::string text(words[0]);
    for (std::size_t i = 1; i < words.size(); ++i) text.append(" ").append(words[i]);
    return Verb::custom(std::move(text));
  }
  return std::nullopt;
}

WorldStructure world_structure(std::string_view lower, const std::vector<Verb>& primary) {
  if (says_any(lower, {"procedural", "randomly generated", "generated"})) return WorldStructure::Generated;
  if (contains(primary, {K::Build}) || says_any(lower, {"base", "plot"})) return WorldStructure::PlayerOwned;
  if (says_any(lower, {"deeper", "layer", "layers", "floor", "tier"})) return WorldStructure::Layered;
  if (says_any(lower, {"biome", "zone", "zones", "island", "islands"})) return WorldStructure::Zoned;
  if (says_any(lower, {"one map"})) return WorldStructure::SinglePlace;
  if (says_any(lower, {"map"})) return WorldStructure::Zoned;
  if (says_any(lower, {"arena", "lobby"})) return WorldStructure::SinglePlace;
  return WorldStructure::Unknown;
}

SessionShape session_structure(std::string_view lower, const std::vector<Verb>& primary) {
  if (says_any(lower, {"round", "rounds", "match", "matches"})) return SessionShape::Round;
  // A player who says progress is kept has said how a session ends, whatever "run" means in the idea.
  if (says_any(lower, {"progress", "save"})) return SessionShape::Continuous;
  if (contains(primary, {K::Escape}) || says_any(lower, {"run", "runs", "raid", "extraction"})) return SessionShape::Run;
  if (contains(primary, {K::Upgrade, K::Build})) return SessionShape::Continuous;
  return SessionShape::Unknown;
}

std::string lower_label(const Verb& v) { return to_lower(v.label()); }

DifferentiationPoints novelty(std::string_view lower, const std::vector<Verb>& primary) {
  DifferentiationPoints n;
  const auto add = [&](std::string point, std::string implication) {
    if (n.points.size() == 4) return;
    n.points.push_back(std::move(point));
    n.implications.push_back(std::move(implication));
  };
  if (has_any(lower, {"changes around you", "changing", "reacts", "reacting", "alive", "living", "evolves",
                      "grows around", "responds"})) {
    const auto setting = setting_phrase(lower);
    add(setting ? "The place the game happens " + *setting + " is not static — it changes while the player is in it"
                : std::string("The world changes on its own while the player is in it"),
        "Needs a world-events system; a static map would lose what makes the idea work");
  }
  if (contains(primary, {K::Repair}) && says_any(lower, {"organs", "living", "creature"}))
    add("Maintenance framed as caring for something alive rather than fixing machinery",
        "Feedback should read as a body recovering, not as a progress bar");
  std::vector<std::string> acts;
  for (const Verb& v : primary)
    if (loop_role(v) == LoopRole::Act && acts.size() < 5) acts.push_back(lower_label(v));
  if (acts.size() >= 2) {
    std::string point = "Two different activities in one game: " + acts[0];
    for (std::size_t i = 1; i < acts.size(); ++i) point += " and " + acts[i];
    add(std::move(point), "Each activity needs its own reason to exist; if one only feeds the other it becomes a chore");
  }
  if (says_any(lower, {"tiny", "gigantic", "giant", "enormous"}))
    add("A deliberate size contrast between the player and the world",
        "Scale has to read on a phone screen, which constrains camera and asset design");
  return n;
}

std::string_view multiplayer_words(MultiplayerType m) {
  static constexpr std::string_view words[] = {"solo", "shared server", "co-operative", "competitive", ""};
  return words[static_cast<std::size_t>(m)];
}

std::string_view world_words(WorldStructure w) {
  static constexpr std::string_view words[] = {"one place", "layers that open in order", "separate areas",
                                               "generated per run", "a place the player owns", ""};
  return words[static_cast<std::size_t>(w)];
}

PlanConfidence confidence(std::size_t count, const GameplayVerbGraph& graph, MultiplayerType m, SessionShape s,
                          WorldStructure w) {
  PlanConfidence c;
  const bool edges = !graph.edges.empty();
  if (count == 0)
    c.notes.push_back({"Core loop", Confidence::Low, "No recognisable player action was found in the idea.", true});
  else if (count >= 3 && edges)
    c.notes.push_back({"Core loop", Confidence::High, "The idea names several actions and they feed each other.", true});
  else if (edges)
    c.notes.push_back(
        {"Core loop", Confidence::Medium, "The idea names what the player does, but the loop is short.", true});
  else
    c.notes.push_back(
        {"Core loop", Confidence::Medium, "The actions are clear but nothing said what they lead to.", true});

  if (m == MultiplayerType::Unknown)
    c.notes.push_back({"Multiplayer", Confidence::Low, "Nothing said whether other players are there.", true});
  else
    c.notes.push_back(
        {"Multiplayer", Confidence::High, "The idea says " + std::string(multiplayer_words(m)) + ".", true});

  switch (s) {
    case SessionShape::Continuous:
      c.notes.push_back({"Keeping progress", Confidence::High, "Read as: ongoing, progress kept.", true});
      break;
    case SessionShape::Run:
      c.notes.push_back({"Keeping progress", Confidence::Medium, "Read as: runs with an end.", true});
      break;
    case SessionShape::Round:
      c.notes.push_back({"Keeping progress", Confidence::Medium, "Read as: rounds everyone shares.", true});
      break;
    case SessionShape::Unknown:
      c.notes.push_back({"Keeping progress", Confidence::Low, "Nothing said whether a session ends or carries on.", true});
      break;
  }
  if (w == WorldStructure::Unknown)
    c.notes.push_back({"World shape", Confidence::Low, "Nothing said how the world is laid out.", false});
  else
    c.notes.push_back({"World shape", Confidence::Medium, "Read as: " + std::string(world_words(w)) + ".", false});
  return c;
}

std::string player_role(const reading::Lowered& lower, std::string_view idea) {
  for (std::string_view marker :
       {"you're a", "you are a", "you're an", "you are an", "you play a", "you play as a", "as a", "vous etes un"}) {
    const std::size_t at = lower.text().find(marker);
    if (at == std::string::npos) continue;
    const std::string_view role = up_to_stop(idea, lower.original_at(at + marker.size()));
    if (!role.empty() && char_count(role) <= 60) return capitalize_first(role);
  }
  return "A Roblox player";
}

void add_once(std::vector<std::string>& list, std::string text) {
  if (std::ranges::find(list, text) == list.end()) list.push_back(std::move(text));
}

std::vector<std::string> reward_sources(const std::vector<Verb>& primary) {
  std::vector<std::string> out;
  for (const Verb& v : primary) {
    if (v.is_custom()) continue;
    const std::string label = v.label();
    switch (v.effect()) {
      case Effect::Resource: add_once(out, label + " produces something countable the player holds"); break;
      case Effect::Currency: add_once(out, label + " turns what was earned into money"); break;
      case Effect::Power: add_once(out, label + " makes the player lastingly better at the game"); break;
      case Effect::Access: add_once(out, label + " opens somewhere that was closed"); break;
      case Effect::Knowledge: add_once(out, label + " tells the player something they did not know"); break;
      case Effect::Safety: add_once(out, label + " removes a threat, which is its own reward"); break;
      case Effect::Standing: add_once(out, label + " is worth doing because other people can see it"); break;
      case Effect::Construction: add_once(out, label + " leaves something in the world that stays there"); break;
      case Effect::Expression: break;
    }
  }
  return out;
}

std::vector<std::string> risk_sources(std::string_view lower, const std::vector<Verb>& p) {
  std::vector<std::string> out;
  if (contains(p, {K::Hunt, K::Fight, K::Defend})) out.emplace_back("Losing a fight");
  if (contains(p, {K::Evade, K::Hide, K::Steal})) out.emplace_back("Being caught");
  if (contains(p, {K::Escape})) out.emplace_back("Failing to get out with what was collected");
  if (contains(p, {K::Survive}) || says_any(lower, {"hunger", "oxygen"}))
    out.emplace_back("Running out of what keeps the player alive");
  if (contains(p, {K::Repair}) || says_any(lower, {"breaks", "failing", "malfunction"}))
    out.emplace_back("The thing the player maintains getting worse while they are elsewhere");
  if (contains(p, {K::Race})) out.emplace_back("Someone else getting there first");
  if (out.empty()) out.emplace_back("Nothing stated — the idea has no failure in it yet");
  return out;
}

std::vector<std::string> progression_sources(const std::vector<Verb>& primary) {
  std::vector<std::string> out;
  for (const Verb& v : primary) {
    if (v.is_custom()) continue;
    switch (v.kind) {
      case K::Build: add_once(out, "A base that grows"); break;
      case K::Craft: add_once(out, "Better items made from what was gathered"); break;
      case K::Buy: case K::Upgrade: add_once(out, "Better equipment bought with what was earned"); break;
      case K::Unlock: add_once(out, "New places opening up"); break;
      case K::Raise: case K::Tame: add_once(out, "A companion that grows"); break;
      case K::Merge: add_once(out, "Combining what the player has into better versions"); break;
      default: break;
    }
  }
  if (out.empty()) out.emplace_back("Player skill — nothing in the idea gets permanently stronger");
  return out;
}

std::vector<std::string> failure_states(std::string_view lower, const std::vector<Verb>& p) {
  std::vector<std::string> out;
  if (contains(p, {K::Fight, K::Defend, K::Survive, K::Evade})) out.emplace_back("The player dies and loses the run");
  if (contains(p, {K::Escape})) out.emplace_back("Caught before reaching the exit; what was carried is lost");
  if (contains(p, {K::Repair}) && says_any(lower, {"ship"}))
    out.emplace_back("Too much breaks at once for the player to keep up");
  if (contains(p, {K::Race})) out.emplace_back("Finishing behind everyone else");
  if (out.empty()) out.emplace_back("No losing state described — the player cannot currently fail");
  return out;
}

std::vector<std::string> success_states(const std::vector<Verb>& p) {
  std::vector<std::string> out;
  if (!p.empty()) out.push_back("Doing the " + lower_label(p[0]) + " well enough to want to do it again");
  if (contains(p, {K::Unlock})) out.emplace_back("Reaching the last place the game has");
  if (contains(p, {K::Upgrade})) out.emplace_back("Owning the best equipment in the game");
  if (out.empty()) out.emplace_back("Not stated");
  return out;
}

std::vector<std::string> content_structure(std::string_view lower, const std::vector<Verb>& primary) {
  std::vector<std::string> out;
  for (const Verb& v : primary) {
    if (v.is_custom()) continue;
    switch (v.kind) {
      case K::Explore: case K::Unlock: out.emplace_back("Areas"); break;
      case K::Mine: case K::Gather: out.emplace_back("Resource types"); break;
      case K::Farm: out.emplace_back("Crop types"); break;
      case K::Fish: out.emplace_back("Fish types"); break;
      case K::Hunt: case K::Fight: case K::Defend: out.emplace_back("Enemy types"); break;
      case K::Craft: case K::Cook: out.emplace_back("Recipes"); break;
      case K::Repair: out.emplace_back("Malfunction types"); break;
      case K::Buy: case K::Upgrade: out.emplace_back("Upgrade tiers"); break;
      case K::Solve: out.emplace_back("Puzzles"); break;
      case K::Decorate: out.emplace_back("Cosmetic items"); break;
      default: break;
    }
  }
  if (says_any(lower, {"boss", "bosses"})) out.emplace_back("Bosses");
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  const std::size_t len = decode_utf8(text, 0).length;
  std::string first;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(len)))
      .toUpper()
      .toUTF8String(first);
  return first.append(text.substr(len));
}

std::optional<std::string> setting_phrase(std::string_view lowered) {
  for (std::string_view marker :
       {"inside a", "inside an", "in a", "in an", "through a", "through the", "on a", "on an"}) {
    const std::size_t at = lowered.find(marker);
    if (at == std::string_view::npos) continue;
    const std::string_view phrase = up_to_stop(lowered, at);
    if (split_white_space(phrase).size() >= 3 && char_count(phrase) <= 70) return std::string(phrase);
  }
  return std::nullopt;
}

GameplayVerbGraph verb_graph(const std::vector<Verb>& verbs) {
  GameplayVerbGraph g{verbs, {}, {}};
  for (std::size_t a = 0; a < verbs.size(); ++a) {
    const Effect out = verbs[a].effect();
    for (std::size_t b = 0; b < verbs.size(); ++b) {
      if (a == b || !needs_effect(verbs[b], out)) continue;
      g.edges.push_back({verbs[a].label(), verbs[b].label(), out,
                         verbs[a].label() + " gives " + to_lower(effect_label(out)) + ", which is what " +
                             lower_label(verbs[b]) + " needs."});
    }
  }
  for (const Verb& a : verbs) {
    const Effect out = a.effect();
    if (out == Effect::Expression || std::ranges::find(g.unused_outputs, out) != g.unused_outputs.end()) continue;
    const bool used = std::ranges::any_of(verbs, [&](const Verb& b) { return !(b == a) && needs_effect(b, out); });
    if (!used) g.unused_outputs.push_back(out);
  }
  return g;
}

GameConceptModel build(std::string_view idea, MultiplayerType multiplayer) {
  const reading::Lowered lowered(idea);
  const std::string& lower = lowered.text();
  GameConceptModel m;
  m.verb_evidence = reading::lookup_lowered(lower);
  std::vector<Verb> found;
  for (const ScoredVerb& s : m.verb_evidence) found.push_back(s.verb);
  if (found.empty()) {
    if (auto custom = fallback_verb(lowered, idea)) {
      found.push_back(*custom);
      m.verb_evidence.push_back({std::move(*custom), 1, {}});
    }
  }
  const std::size_t primary_count = std::min<std::size_t>(found.size(), 5);
  m.primary_verbs.assign(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(primary_count));
  m.secondary_verbs.assign(found.begin() + static_cast<std::ptrdiff_t>(primary_count),
                           found.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(found.size(), 17)));
  const auto& primary = m.primary_verbs;
  m.verb_graph = verb_graph(primary);
  m.world_structure = world_structure(lower, primary);
  m.session_structure = session_structure(lower, primary);
  m.novelty = novelty(lower, primary);
  if (multiplayer == MultiplayerType::Unknown) m.unknowns.emplace_back("Whether other players share the world");
  if (m.world_structure == WorldStructure::Unknown) m.unknowns.emplace_back("How the world is laid out");
  if (m.session_structure == SessionShape::Unknown) m.unknowns.emplace_back("Whether a session ends or carries on");
  m.confidence = confidence(found.size(), m.verb_graph, multiplayer, m.session_structure, m.world_structure);

  const auto setting = setting_phrase(lower);
  if (!primary.empty()) {
    const std::string verb = lower_label(primary[0]);
    m.core_fantasy = setting ? capitalize_first(verb) + " " + *setting + ", and get better at it."
                             : "Get good at " + verb + " and see how far it goes.";
  } else {
    m.core_fantasy = setting ? "Spend time " + *setting + "." : "Do the thing the game is about, and get better at it.";
  }
  m.player_role = player_role(lowered, idea);
  m.reward_sources = reward_sources(primary);
  m.risk_sources = risk_sources(lower, primary);
  m.progression_sources = progression_sources(primary);
  m.failure_states = failure_states(lower, primary);
  m.success_states = success_states(primary);
  m.content_structure = content_structure(lower, primary);
  m.social_structure = multiplayer;
  m.model_assisted = false;
  return m;
}

}  // namespace concept_model

}  // namespace zelvador::gameplan
