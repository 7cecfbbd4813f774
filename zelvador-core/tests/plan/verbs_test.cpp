// The verb lexicon's search: whole words with Unicode boundaries, overlapping
// tries, scores and order, and the step labels the evidence gives.
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "plan/plan.hpp"

namespace zelvador {
namespace {

namespace gp = gameplan;
namespace verbs = gameplan::verbs;
using K = gp::Verb::Kind;

TEST(ContainsWord, Boundaries) {
  struct Case {
    const char* text;
    const char* word;
    bool found;
  } cases[] = {
      {"mine", "mine", true},
      {"undermine", "mine", false},
      {"mine-cart", "mine", true},
      {"the mine.", "mine", true},
      {"mines", "mine", false},
      {"2mine", "mine", false},          // digits are word characters
      {"émine", "mine", false},          // so are letters of any script
      {"日本mine", "mine", false},
      {"—mine—", "mine", true},          // punctuation is not
      {"mine\u00a0ore", "mine", true},
      {"minemine mine", "mine", true},   // the search goes on past an occurrence that does not count
      {"aaa", "aa", false},              // overlapping tries, none whole
      {"steal a car", "steal a", true},
      {"steal an apple", "steal a", false},
      {"anything", "", false},
      {"", "mine", false},
      {"tower defense", "tower defense", true},
  };
  for (const auto& c : cases) EXPECT_EQ(verbs::contains_word(c.text, c.word), c.found) << c.text << " / " << c.word;
}

std::string found(const std::string& text) {
  std::string out;
  for (const auto& s : verbs::lookup(text)) out += codec::write_json(s) + ";";
  return out;
}

TEST(Lookup, ScoresEvidenceAndOrder) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"A mining game where you dig for ore", R"({"verb":"mine","score":3,"evidence":["dig","mining","ore"]};)"},
      {"steal a car", R"({"verb":"steal","score":2,"evidence":["steal","steal a"]};)"},
      {"steal an apple", R"({"verb":"steal","score":1,"evidence":["steal"]};)"},
      {"a secret recipe", R"({"verb":"craft","score":1,"evidence":["recipe"]};{"verb":"cook","score":1,"evidence":["recipe"]};)"},
      {"Fight, then build", R"({"verb":"fight","score":1,"evidence":["fight"]};{"verb":"build","score":1,"evidence":["build"]};)"},
      {"la pêche", ""},
      {"la peche", R"({"verb":"fish","score":1,"evidence":["peche"]};)"},
      // Upper case is read in lower case; the higher score comes first whatever the lexicon order.
      {"EXPLORE, then SELL and sell and vend", R"({"verb":"sell","score":2,"evidence":["sell","vend"]};{"verb":"explore","score":1,"evidence":["explore"]};)"},
      {"nothing to see", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.text), c.expected) << c.text;
}

TEST(VerbTexts, LabelsDetailsAndEvidence) {
  const gp::Verb ride = gp::Verb::custom("ride dragons");
  EXPECT_EQ(ride.label(), "Ride dragons");
  EXPECT_EQ(ride.step_detail(), "The player ride dragons.");
  const gp::Verb unlock{K::Unlock, {}};
  EXPECT_EQ(unlock.evidence_label({"tier", "deeper"}), "Go deeper");  // the table's order decides
  EXPECT_EQ(unlock.evidence_label({}), "Unlock");
  EXPECT_EQ(unlock.evidence_label({"unlock"}), "Unlock");
  EXPECT_EQ(ride.evidence_label({"heist"}), "Pull the heist");

  gp::GameConceptModel concept_of;
  concept_of.verb_evidence = {{unlock, 2, {"biome", "unlock"}}, {gp::Verb{K::Unlock, {}}, 1, {"tier"}}};
  EXPECT_EQ(unlock.step_label(concept_of), "Open a new biome");  // the first entry of the verb
  EXPECT_EQ((gp::Verb{K::Mine, {}}).step_label(concept_of), "Mine");
}

}  // namespace
}  // namespace zelvador
