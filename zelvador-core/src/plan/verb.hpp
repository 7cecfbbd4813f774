// Gameplay verbs: the 38 verbs of the lexicon and the custom verb, what a verb
// yields (`Effect`), and the one constant lexicon table that every reading of
// a verb's label, trigger words, system needs, step detail, effect and place in
// a loop goes through.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"

namespace zelvador::gameplan {

enum class Effect : std::uint8_t { Resource, Currency, Power, Access, Knowledge, Safety, Standing, Construction, Expression };
constexpr auto codec_enum(codec::Of<Effect>) {
  return codec::enum_texts("resource", "currency", "power", "access", "knowledge", "safety", "standing",
                           "construction", "expression");
}

enum class Priority : std::uint8_t { Core, Important, Later, Optional };
constexpr auto codec_enum(codec::Of<Priority>) { return codec::enum_texts("core", "important", "later", "optional"); }

enum class SystemKind : std::uint8_t {
  PlayerMovement, Interaction, Combat, Inventory, Equipment, Progression, Currency, Saving, Quests, NpcAi, Enemies,
  Bosses, Ui, Shop, Crafting, Matchmaking, World, Rewards, Monetization, Tutorial, CoreMechanic, Navigation,
  WorldEvents, Objectives, Stealth, Building, Trading, Pets, Rebirth, Feedback
};
constexpr auto codec_enum(codec::Of<SystemKind>) {
  return codec::enum_texts("player_movement", "interaction", "combat", "inventory", "equipment", "progression",
                           "currency", "saving", "quests", "npc_ai", "enemies", "bosses", "ui", "shop", "crafting",
                           "matchmaking", "world", "rewards", "monetization", "tutorial", "core_mechanic",
                           "navigation", "world_events", "objectives", "stealth", "building", "trading", "pets",
                           "rebirth", "feedback");
}

// The JSON names of the verbs, lexicon order, then "custom".
inline constexpr std::array<std::string_view, 39> kVerbNames = {
    "explore", "navigate", "mine",   "gather",  "farm",    "fish",     "hunt",      "fight",   "defend",   "survive",
    "evade",   "hide",     "steal",  "escape",  "race",    "build",    "craft",     "cook",    "repair",   "diagnose",
    "accept",  "manage",   "trade",  "sell",    "buy",     "upgrade",  "unlock",    "collect", "deliver",  "rescue",
    "raise",   "tame",     "merge",  "solve",   "negotiate", "perform", "decorate", "click",   "custom"};

struct GameConceptModel;
struct SystemNeed;

// A lexicon verb, or a custom verb carrying its own text (`text` is used only then).
struct Verb {
  enum class Kind : std::uint8_t {
    Explore, Navigate, Mine, Gather, Farm, Fish, Hunt, Fight, Defend, Survive, Evade, Hide, Steal, Escape, Race,
    Build, Craft, Cook, Repair, Diagnose, Accept, Manage, Trade, Sell, Buy, Upgrade, Unlock, Collect, Deliver,
    Rescue, Raise, Tame, Merge, Solve, Negotiate, Perform, Decorate, Click, Custom
  };
  Kind kind = Kind::Explore;
  std::string text;

  static Verb custom(std::string text) { return {Kind::Custom, std::move(text)}; }
  bool is_custom() const { return kind == Kind::Custom; }
  std::string_view name() const { return kVerbNames[static_cast<std::size_t>(kind)]; }

  // The lexicon label; a custom verb's text trimmed with its first character in upper case.
  std::string label() const;
  // The lexicon's step detail; "The player {text}." for a custom verb, lower-cased.
  std::string step_detail() const;
  Effect effect() const;  // a custom verb yields expression
  // The step label for these evidence words: the first evidence phrase whose
  // word is among them, else the label.
  std::string evidence_label(const std::vector<std::string>& evidence) const;
  // The step label from the concept's evidence for this verb, else the label.
  std::string step_label(const GameConceptModel& model) const;
  // The systems a verb asks for; a custom verb asks for its core mechanic.
  std::vector<SystemNeed> system_needs() const;

  bool operator==(const Verb&) const = default;
};

namespace verb_json {
bool read_text(codec::TextReader& r, Verb& v);
bool read_tree(const nlohmann::json& j, Verb& v, std::string& err);
void write(codec::Writer& w, const Verb& v);
void to_value(const Verb& v, nlohmann::ordered_json& out);
}  // namespace verb_json
constexpr codec::CustomCodec<Verb> codec_custom(codec::Of<Verb>) {
  return {&verb_json::read_text, &verb_json::read_tree, &verb_json::write, &verb_json::to_value};
}

// A verb's place in a loop: finding what to do, the repeated act, holding what it
// produced, turning that into something else, lasting improvement, opening what
// was closed. A custom verb acts.
enum class LoopRole : std::uint8_t { Approach, Act, Collect, Convert, Upgrade, Unlock };

struct SystemNeed {
  Priority priority;
  SystemKind kind;
  std::string reason;
  bool operator==(const SystemNeed&) const = default;
};

struct LexiconEntry {
  std::string_view label;
  std::vector<std::string_view> words;  // lower case, no accents
  std::vector<SystemNeed> system_needs;
  std::string_view step_detail;
  Effect effect;
  LoopRole role;
};

// The 38 lexicon verbs in `Verb::Kind` order.
const std::vector<LexiconEntry>& lexicon();
// The entry of a lexicon verb; a custom verb has none.
const LexiconEntry* lexicon_entry(const Verb& v);
// How an effect is named in texts ("Resources", "Something built").
std::string_view effect_label(Effect e);

// A verb's place in a loop; a custom verb acts.
LoopRole loop_role(const Verb& v);

// The evidence words that name a step better than the verb's label, in the
// order they are tried.
struct EvidencePhrase {
  std::string_view word;
  std::string_view phrase;
};
const std::vector<EvidencePhrase>& evidence_phrases();

// Labels joined with " → ", the form loops and system lists are shown in.
std::string join_arrow(const std::vector<std::string>& labels);

}  // namespace zelvador::gameplan
