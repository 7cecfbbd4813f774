// Verbs: their JSON forms on both reading paths and their texts.
#include "plan/verb.hpp"

#include "plan/planning.hpp"
#include "text.hpp"

namespace zelvador::gameplan {

namespace {

// Also the index of "custom" in `kVerbNames`, which must stay last there and in `Verb::Kind`.
constexpr std::size_t kCustom = static_cast<std::size_t>(Verb::Kind::Custom);
constexpr std::string_view kUnitNotNewtype = "invalid type: unit variant, expected newtype variant";

// `ctx` is the `Verb` handed over by `read_text`, and the custom text is written straight into it.
// A false `value` means the name came without a payload, which a custom verb can't do without; the
// other verbs go to the unit handler.
bool payload_text(codec::TextReader& r, void* ctx, std::size_t ordinal, bool value) {
  if (ordinal != kCustom) return codec::unit_payload_text(r, ctx, ordinal, value);
  if (!value) return r.fail(std::string(kUnitNotNewtype));
  return codec::read_string_text(r, static_cast<Verb*>(ctx)->text);
}

// The tree counterpart: here a null `value` marks the missing payload, so it is tested before it
// is dereferenced.
bool payload_tree(const nlohmann::json* value, void* ctx, std::size_t ordinal, std::string& err) {
  if (ordinal != kCustom) return codec::unit_payload_tree(value, ctx, ordinal, err);
  if (!value) {
    err = kUnitNotNewtype;
    return false;
  }
  return codec::read_string_tree(*value, static_cast<Verb*>(ctx)->text, err);
}

}  // namespace

namespace verb_json {

bool read_text(codec::TextReader& r, Verb& v) {
  // Clears text left from an earlier read. Equality compares `text` as well, so a leftover would
  // make two equal lexicon verbs differ.
  v = Verb{};
  std::size_t ordinal = 0;
  if (!codec::read_variant_text(r, kVerbNames, ordinal, &v, &payload_text)) return false;
  // The cast holds because `kVerbNames` and `Verb::Kind` have the same order. The kind is set only
  // after a successful read.
  v.kind = static_cast<Verb::Kind>(ordinal);
  return true;
}

bool read_tree(const nlohmann::json& j, Verb& v, std::string& err) {
  v = Verb{};
  std::size_t ordinal = 0;
  if (!codec::read_variant_tree(j, kVerbNames, ordinal, &v, &payload_tree, err)) return false;
  v.kind = static_cast<Verb::Kind>(ordinal);
  return true;
}

// A lexicon verb is a bare string, "mine"; a custom one is an object, {"custom": "juggle"}.
// `to_value` must keep the same two forms.
void write(codec::Writer& w, const Verb& v) {
  if (!v.is_custom()) return w.string(v.name());
  w.begin_object();
  w.key("custom");
  w.string(v.text);
  w.end_object();
}

void to_value(const Verb& v, nlohmann::ordered_json& out) {
  if (!v.is_custom()) return codec::tree::set_string(out, v.name());
  out = nlohmann::ordered_json::object();
  codec::tree::set_string(out["custom"], v.text);
}

}  // namespace verb_json

// Null for a custom verb is what the functions below branch on. The index is unchecked, so the
// lexicon needs an entry for every other kind, in enum order.
const LexiconEntry* lexicon_entry(const Verb& v) {
  return v.is_custom() ? nullptr : &lexicon()[static_cast<std::size_t>(v.kind)];
}

std::string Verb::label() const {
  if (const LexiconEntry* e = lexicon_entry(*this)) return std::string(e->label);
  std::string_view trimmed = zelvador::trim_white_space(text);
  return trimmed.empty() ? std::string() : concept_model::capitalize_first(trimmed);
}

std::string Verb::step_detail() const {
  if (const LexiconEntry* e = lexicon_entry(*this)) return std::string(e->step_detail);
  return "The player " + zelvador::to_lower(text) + ".";
}

Effect Verb::effect() const {
  const LexiconEntry* e = lexicon_entry(*this);
  return e ? e->effect : Effect::Expression;
}

std::vector<SystemNeed> Verb::system_needs() const {
  if (const LexiconEntry* e = lexicon_entry(*this)) return e->system_needs;
  return {{Priority::Core, SystemKind::CoreMechanic,
           "The game is about " + zelvador::to_lower(text) + ", so that mechanic has to exist."}};
}

std::string_view effect_label(Effect e) {
  static constexpr std::string_view labels[] = {"Resources", "Currency", "Power",           "Access",        "Knowledge",
                                                "Safety",    "Standing", "Something built", "The act itself"};
  // The labels must stay in `Effect` order, one for each value.
  return labels[static_cast<std::size_t>(e)];
}

LoopRole loop_role(const Verb& v) {
  const LexiconEntry* e = lexicon_entry(v);
  return e ? e->role : LoopRole::Act;
}

std::string Verb::evidence_label(const std::vector<std::string>& evidence) const {
  if (!evidence.empty()) {
    // The phrase table is the outer loop, so its order decides and not that of the evidence: if
    // the table has "a" before "b", evidence {b, a} gives the phrase of "a".
    for (const EvidencePhrase& row : evidence_phrases())
      for (const std::string& w : evidence)
        if (w == row.word) return std::string(row.phrase);
  }
  return label();
}

std::string Verb::step_label(const GameConceptModel& model) const {
  // The first entry for this verb ends the search, even if its evidence matches no phrase. Custom
  // verbs match only when their texts are equal.
  for (const ScoredVerb& s : model.verb_evidence)
    if (s.verb == *this) return evidence_label(s.evidence);
  return label();
}

std::string join_arrow(const std::vector<std::string>& labels) {
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += " \u2192 ";
    out += labels[i];
  }
  return out;
}

}  // namespace zelvador::gameplan
