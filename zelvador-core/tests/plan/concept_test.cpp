// The concept model built from an idea's words: the mining example in full,
// the fallbacks and edge cases as one table, and texts read back from the
// idea as written when lower-casing changes their length.
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "plan/plan.hpp"
#include "plan/verb_of.hpp"

namespace zelvador {
namespace {

namespace gp = gameplan;
namespace cm = gameplan::concept_model;
using K = gp::Verb::Kind;
using MT = gp::MultiplayerType;
using V = std::vector<std::string>;

using plan_test::verb;

TEST(ConceptModel, MiningExample) {
  const gp::GameConceptModel m =
      cm::build("You mine ore deep underground, sell it and upgrade your drill.", MT::Solo);
  EXPECT_EQ(m.primary_verbs, (std::vector<gp::Verb>{verb(K::Mine), verb(K::Sell), verb(K::Upgrade)}));
  EXPECT_TRUE(m.secondary_verbs.empty());
  EXPECT_EQ(m.verb_evidence[0].score, 2u);
  EXPECT_EQ(m.verb_evidence[0].evidence, (V{"mine", "ore"}));
  ASSERT_EQ(m.verb_graph.edges.size(), 3u);
  EXPECT_EQ(m.verb_graph.edges[0].explanation, "Mine gives resources, which is what sell needs.");
  EXPECT_EQ(m.verb_graph.edges[1].explanation, "Sell gives currency, which is what upgrade needs.");
  EXPECT_EQ(m.verb_graph.edges[2].explanation, "Upgrade gives power, which is what mine needs.");
  EXPECT_EQ(m.verb_graph.edges[2].from, "Upgrade");
  EXPECT_EQ(m.verb_graph.edges[2].to, "Mine");
  EXPECT_TRUE(m.verb_graph.unused_outputs.empty());
  EXPECT_EQ(m.confidence.notes[0].level, gp::Confidence::High);
  EXPECT_EQ(m.session_structure, gp::SessionShape::Continuous);
  EXPECT_EQ(m.world_structure, gp::WorldStructure::Unknown);
  EXPECT_EQ(m.core_fantasy, "Get good at mine and see how far it goes.");
  EXPECT_EQ(m.reward_sources, (V{"Mine produces something countable the player holds",
                                 "Sell turns what was earned into money",
                                 "Upgrade makes the player lastingly better at the game"}));
  EXPECT_EQ(m.progression_sources, V{"Better equipment bought with what was earned"});
  EXPECT_EQ(m.success_states,
            (V{"Doing the mine well enough to want to do it again", "Owning the best equipment in the game"}));
  EXPECT_EQ(m.content_structure, (V{"Resource types", "Upgrade tiers"}));
  EXPECT_EQ(m.unknowns, V{"How the world is laid out"});
  EXPECT_EQ(codec::write_json(m.confidence),
            R"({"notes":[{"area":"Core loop","level":"high","why":"The idea names several actions and they feed each other.","architectural":true},)"
            R"({"area":"Multiplayer","level":"high","why":"The idea says solo.","architectural":true},)"
            R"({"area":"Keeping progress","level":"high","why":"Read as: ongoing, progress kept.","architectural":true},)"
            R"({"area":"World shape","level":"low","why":"Nothing said how the world is laid out.","architectural":false}]})");
}

TEST(ConceptModel, NoVerbAtAll) {
  for (const char* idea : {"Bright shiny lights everywhere", "A game where you wait", ""}) {
    const gp::GameConceptModel m = cm::build(idea, MT::Unknown);
    EXPECT_TRUE(m.verb_evidence.empty()) << idea;
    EXPECT_TRUE(m.primary_verbs.empty() && m.verb_graph.verbs.empty() && m.reward_sources.empty()) << idea;
    EXPECT_EQ(m.core_fantasy, "Do the thing the game is about, and get better at it.");
    EXPECT_EQ(m.player_role, "A Roblox player");
    EXPECT_EQ(m.risk_sources, V{"Nothing stated — the idea has no failure in it yet"});
    EXPECT_EQ(m.progression_sources, V{"Player skill — nothing in the idea gets permanently stronger"});
    EXPECT_EQ(m.failure_states, V{"No losing state described — the player cannot currently fail"});
    EXPECT_EQ(m.success_states, V{"Not stated"});
    EXPECT_EQ(m.confidence.notes[0].level, gp::Confidence::Low);
    EXPECT_EQ(m.unknowns, (V{"Whether other players share the world", "How the world is laid out",
                             "Whether a session ends or carries on"}));
  }
  EXPECT_EQ(cm::build("Time spent in a quiet little garden", MT::Solo).core_fantasy,
            "Spend time in a quiet little garden.");
}

TEST(ConceptModel, FallbackCustomVerb) {
  const gp::GameConceptModel m = cm::build("A game where you tend bees for honey", MT::Solo);
  const gp::Verb custom = gp::Verb::custom("tend bees for");
  ASSERT_EQ(m.verb_evidence.size(), 1u);
  EXPECT_EQ(m.verb_evidence[0], (gp::ScoredVerb{custom, 1, {}}));
  EXPECT_EQ(m.primary_verbs, std::vector<gp::Verb>{custom});
  EXPECT_TRUE(m.verb_graph.edges.empty() && m.verb_graph.unused_outputs.empty());
  EXPECT_TRUE(m.reward_sources.empty() && m.content_structure.empty());
  EXPECT_EQ(m.progression_sources, V{"Player skill — nothing in the idea gets permanently stronger"});
  EXPECT_EQ(m.confidence.notes[0].level, gp::Confidence::Medium);
  EXPECT_EQ(m.confidence.notes[0].why, "The actions are clear but nothing said what they lead to.");
  EXPECT_EQ(m.core_fantasy, "Get good at tend bees for and see how far it goes.");
}

// Where lower-casing lengthens a character ("İ" becomes two), the texts taken
// after a marker still start on the same characters of the idea as written.
TEST(ConceptModel, TextsAfterMarkersComeFromTheIdeaAsWritten) {
  const gp::GameConceptModel bees = cm::build("İİİ where you Tend BEES daily", MT::Solo);
  EXPECT_EQ(bees.primary_verbs, std::vector<gp::Verb>{gp::Verb::custom("Tend BEES daily")});
  EXPECT_EQ(cm::build("İİ you're a Brave Knight! Wow", MT::Solo).player_role, "Brave Knight");
  EXPECT_EQ(cm::build("ΣΑΣ you're a ΣΟΦΟΣ sage", MT::Solo).player_role, "ΣΟΦΟΣ sage");
}

TEST(ConceptModel, EdgeCases) {
  struct Case {
    const char* idea;
    gp::WorldStructure world;
    gp::SessionShape session;
    const char* role;
    const char* fantasy;
  } cases[] = {
      {"Explore one map of the kingdom", gp::WorldStructure::SinglePlace, gp::SessionShape::Unknown,
       "A Roblox player", "Get good at explore and see how far it goes."},
      {"Explore a map with islands", gp::WorldStructure::Zoned, gp::SessionShape::Unknown, "A Roblox player",
       "Get good at explore and see how far it goes."},
      {"Mine in a haunted mine", gp::WorldStructure::Unknown, gp::SessionShape::Unknown, "A Roblox player",
       "Mine in a haunted mine, and get better at it."},
      {"Build a base on a floating rock island", gp::WorldStructure::PlayerOwned, gp::SessionShape::Continuous,
       "A Roblox player", "Build on a floating rock island, and get better at it."},
      {"You're a lighthouse keeper, and storms roll in", gp::WorldStructure::Unknown, gp::SessionShape::Unknown,
       "Lighthouse keeper", "Do the thing the game is about, and get better at it."},
      // A role past 60 characters is skipped for the next marker; "as a" is also found inside "has a".
      {"You're a " "very very very very very very very very very very very very long role" ", the world has a cat",
       gp::WorldStructure::Unknown, gp::SessionShape::Unknown, "Cat",
       "Do the thing the game is about, and get better at it."},
      // "in a" alone, and a phrase cut to two words by a comma, give no setting.
      {"Dance in a, cave", gp::WorldStructure::Unknown, gp::SessionShape::Unknown, "A Roblox player",
       "Get good at perform and see how far it goes."},
      {"Fish in a", gp::WorldStructure::Unknown, gp::SessionShape::Unknown, "A Roblox player",
       "Get good at fish and see how far it goes."},
      // Past 70 characters the next marker is tried ("on a" after "in a").
      {"Fish in a very long and winding description of a lake that stretches far forever and ever, "
       "on a small boat",
       gp::WorldStructure::Unknown, gp::SessionShape::Unknown, "A Roblox player",
       "Fish on a small boat, and get better at it."},
      {"Escape rounds in a procedural dungeon", gp::WorldStructure::Generated, gp::SessionShape::Round,
       "A Roblox player", "Escape in a procedural dungeon, and get better at it."},
      {"Steal and escape the vault", gp::WorldStructure::Unknown, gp::SessionShape::Run, "A Roblox player",
       "Get good at steal and see how far it goes."},
  };
  for (const auto& c : cases) {
    const gp::GameConceptModel m = cm::build(c.idea, MT::Solo);
    EXPECT_EQ(m.world_structure, c.world) << c.idea;
    EXPECT_EQ(m.session_structure, c.session) << c.idea;
    EXPECT_EQ(m.player_role, c.role) << c.idea;
    EXPECT_EQ(m.core_fantasy, c.fantasy) << c.idea;
  }
}

TEST(ConceptModel, ListsFromThePrimaryVerbs) {
  // Seven verbs: the sixth and seventh (lexicon order among score-1 verbs) are secondary only.
  const gp::GameConceptModel many =
      cm::build("explore, mine, farm, fish, hunt, fight and defend against a boss", MT::Competitive);
  EXPECT_EQ(many.primary_verbs, (std::vector<gp::Verb>{verb(K::Explore), verb(K::Mine), verb(K::Farm),
                                                       verb(K::Fish), verb(K::Hunt)}));
  EXPECT_EQ(many.secondary_verbs, (std::vector<gp::Verb>{verb(K::Fight), verb(K::Defend)}));
  EXPECT_EQ(many.content_structure,
            (V{"Areas", "Bosses", "Crop types", "Enemy types", "Fish types", "Resource types"}));
  EXPECT_EQ(many.risk_sources, V{"Losing a fight"});
  EXPECT_EQ(many.failure_states, V{"No losing state described — the player cannot currently fail"});
  EXPECT_EQ(many.novelty.points.size(), many.novelty.implications.size());
  EXPECT_EQ(many.novelty.points[0], "Two different activities in one game: mine and farm and fish and hunt");
  EXPECT_EQ(many.confidence.notes[1].why, "The idea says competitive.");

  const gp::GameConceptModel shop = cm::build("Buy a sword, then upgrade it", MT::Shared);
  EXPECT_EQ(shop.progression_sources, V{"Better equipment bought with what was earned"});
  EXPECT_EQ(shop.confidence.notes[1].why, "The idea says shared server.");

  // Every novelty check at once still gives four points, paired with four implications.
  const gp::GameConceptModel novel = cm::build(
      "Repair a living creature's organs and fight tiny giants in a world that reacts to you", MT::Cooperative);
  EXPECT_EQ(novel.novelty.points.size(), 4u);
  EXPECT_EQ(novel.novelty.implications.size(), 4u);
  EXPECT_EQ(novel.novelty.points[0],
            "The place the game happens in a world that reacts to you is not static — it changes while the player "
            "is in it");
}

TEST(ConceptModel, VerbGraphUnusedOutputs) {
  const gp::GameplayVerbGraph g = cm::verb_graph({verb(K::Explore), verb(K::Fight), gp::Verb::custom("sing loud")});
  EXPECT_TRUE(g.edges.empty());
  EXPECT_EQ(g.unused_outputs, (std::vector<gp::Effect>{gp::Effect::Knowledge, gp::Effect::Standing}));
  EXPECT_EQ(g.verbs.size(), 3u);
}

TEST(ConceptModel, CapitalizeFirst) {
  EXPECT_EQ(cm::capitalize_first(""), "");
  EXPECT_EQ(cm::capitalize_first("ßcore"), "SScore");
  EXPECT_EQ(cm::capitalize_first("élan Vital"), "Élan Vital");
}

}  // namespace
}  // namespace zelvador
