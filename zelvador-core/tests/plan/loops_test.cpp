// Loop options and validation: which candidates the concept's verbs give,
// the template fallback, the five checks and the strength they add up to.
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "plan/plan.hpp"
#include "plan/verb_of.hpp"

namespace zelvador {
namespace {

namespace gp = gameplan;
namespace lg = gameplan::loopgen;
namespace cm = gameplan::concept_model;
using K = gp::Verb::Kind;

using plan_test::verb;

gp::GameConceptModel concept_of(std::vector<gp::Verb> primary) {
  gp::GameConceptModel c;
  c.primary_verbs = primary;
  c.verb_graph = cm::verb_graph(primary);
  return c;
}

std::string names(const gp::LoopOptions& o) {
  std::string out;
  for (const auto& c : o.candidates) out += c.name + ": " + gp::summary(c.core_loop) + "; ";
  return out;
}

TEST(LoopOptions, CandidatesFromTheVerbs) {
  const gp::CoreLoop templ = lg::loop_templates("", gp::Genre::Obby);
  struct Case {
    std::vector<gp::Verb> verbs;
    const char* expected;
    bool choice;
  } cases[] = {
      {{verb(K::Mine), verb(K::Collect), verb(K::Sell)}, "The main loop: Mine → Collect → Sell; ", false},
      {{verb(K::Fight), verb(K::Mine), verb(K::Collect), verb(K::Sell)},
       "The main loop: Fight → Mine → Collect → Sell; The other half: Mine → Fight → Collect → Sell; ", true},
      // Duplicates count once: two verbs make no loop, so the template stands in.
      {{verb(K::Mine), verb(K::Mine), verb(K::Sell)},
       "Based on similar games: Attempt → Fail → Learn → Pass; ", false},
      // Seven verbs with one approach verb: it is dropped.
      {{verb(K::Explore), verb(K::Mine), verb(K::Collect), verb(K::Sell), verb(K::Upgrade), verb(K::Unlock),
        verb(K::Craft)},
       "The main loop: Mine → Collect → Sell → Craft → Upgrade → Unlock; ", false},
      // Without an approach verb the first six in loop order stay.
      {{verb(K::Mine), verb(K::Collect), verb(K::Sell), verb(K::Upgrade), verb(K::Unlock), verb(K::Craft),
        verb(K::Buy)},
       "The main loop: Mine → Collect → Sell → Craft → Upgrade → Buy; ", false},
  };
  for (const auto& c : cases) {
    const gp::LoopOptions o = lg::loop_options(concept_of(c.verbs), templ);
    EXPECT_EQ(names(o), c.expected);
    EXPECT_EQ(o.needs_a_choice, c.choice) << c.expected;
  }
  const auto o = lg::loop_options(concept_of({verb(K::Explore), verb(K::Mine), verb(K::Collect), verb(K::Sell)}), templ);
  EXPECT_EQ(o.candidates[0].implication,
            "The game is mostly about explore; everything else exists to make that worth repeating.");
  EXPECT_EQ(o.candidates[0].core_loop.primary_action, "Mine");
  EXPECT_EQ(codec::write_json(o.candidates[0].core_loop),
            R"({"steps":[{"label":"Explore","detail":"Go somewhere not yet seen."},)"
            R"({"label":"Mine","detail":"Break rock to collect ore."},)"
            R"({"label":"Collect","detail":"What was produced goes into a bag with a visible limit."},)"
            R"({"label":"Sell","detail":"Trade what was collected for money."}],"primaryAction":"Mine",)"
            R"("reward":"Resources","upgrade":"Nothing permanent yet; the player gets better, the character does not",)"
            R"("unlock":"Nothing opens up yet","longTermGoal":"Be the player who is best at mine, with everything it opens up."})");
}

TEST(ValidateLoop, ChecksAndStrength) {
  const gp::CoreLoop mining = lg::loop_templates("mine", gp::Genre::Other);
  // The template against an empty graph: act, gives and closes, nothing lasts or opens.
  const auto weak = lg::validate_loop(mining, {});
  EXPECT_EQ(weak.strength, gp::LoopStrength::Weak);
  EXPECT_EQ(weak.summary, "It runs, but there is not much reason to do it a second time.");
  EXPECT_EQ(weak.checks[0].detail, "The player mining.");

  const auto strong = lg::validate_loop(
      mining, cm::verb_graph({verb(K::Mine), verb(K::Sell), verb(K::Upgrade), verb(K::Unlock)}));
  EXPECT_EQ(strong.strength, gp::LoopStrength::Strong);

  const auto workable = lg::validate_loop(mining, cm::verb_graph({verb(K::Mine), verb(K::Sell), verb(K::Unlock)}));
  EXPECT_EQ(workable.strength, gp::LoopStrength::Workable);
  EXPECT_EQ(workable.summary, "It holds together. What is thin: something that lasts.");

  // Verbs with no edge between them: incomplete, naming what nothing uses.
  const auto open = lg::validate_loop(mining, cm::verb_graph({verb(K::Fight), verb(K::Explore)}));
  EXPECT_EQ(open.strength, gp::LoopStrength::Incomplete);
  EXPECT_EQ(open.summary, "It does not close yet — something is produced that nothing uses.");
  EXPECT_EQ(open.checks[4].detail, "Nothing uses what the loop produces: standing, knowledge.");

  // No act at all: incomplete, and the summary says it is the act that is missing.
  gp::CoreLoop short_loop = mining;
  short_loop.steps.resize(2);
  const auto no_act = lg::validate_loop(short_loop, cm::verb_graph({verb(K::Explore), verb(K::Navigate)}));
  EXPECT_EQ(no_act.strength, gp::LoopStrength::Incomplete);
  EXPECT_FALSE(no_act.checks[0].present);
  EXPECT_EQ(no_act.summary, "It does not close yet — nothing in it is the act the player repeats.");

  // No act and nothing closing: the unused output is named, as for any loop that does not close.
  const auto bare = lg::validate_loop(short_loop, cm::verb_graph({verb(K::Explore)}));
  EXPECT_EQ(bare.strength, gp::LoopStrength::Incomplete);
  EXPECT_FALSE(bare.checks[0].present);
  EXPECT_FALSE(bare.checks[4].present);
  EXPECT_EQ(bare.summary, "It does not close yet — something is produced that nothing uses.");
}

}  // namespace
}  // namespace zelvador
