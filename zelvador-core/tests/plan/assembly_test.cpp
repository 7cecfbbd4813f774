// Whole generated plans: one golden file per idea of a table (each genre,
// the mining template, a custom verb, no verb at all), the planning mode, the
// plan's fixed texts, and a rebuild's version rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "golden.hpp"
#include "plan/plan.hpp"
#include "support/clock.hpp"

namespace zelvador {
namespace {

namespace gp = gameplan;
namespace lg = gameplan::loopgen;
using V = std::vector<std::string>;

gp::GamePlan plan_for(const std::string& idea, const std::string& platform = "pc",
                      std::optional<std::string> shared = std::nullopt) {
  gp::GameIntent intent = gp::GameIntent::sanitize(gp::read_idea(idea, platform).value());
  if (shared) gp::apply_answer(intent, "multiplayer", *shared);
  intent = gp::GameIntent::sanitize(std::move(intent));
  auto concept_model = gp::GameConceptModel::sanitize(gp::concept_model::build(intent.idea, intent.multiplayer));
  return lg::generate("project-1", std::move(intent), std::move(concept_model));
}

TEST(GeneratedPlan, GoldenPlansForATableOfIdeas) {
  struct Case {
    const char* name;
    const char* idea;
    const char* platform;
  } cases[] = {
      {"rpg", "An rpg where you level up and loot dungeons with a class", "pc"},
      {"simulator", "A pet simulator: collect pets, merge them and sell the extras", "mobile"},
      {"tycoon", "Build a factory tycoon with conveyor belts and upgrade droppers", "pc"},
      {"adventure", "An adventure story where you explore islands and discover secrets", "pc"},
      {"horror", "A scary horror night where you hide from a monster and escape the house", "mobile"},
      {"survival", "Survival in the wilderness: gather wood, craft tools, survive hunger", "pc"},
      {"obby", "An obby tower with checkpoints where you jump over lava", "mobile"},
      {"fighting", "A pvp arena where you fight with swords in rounds", "pc"},
      {"strategy", "A tower defense strategy game where you defend against waves", "pc"},
      {"mining", "Smash ore in caves all day long", "pc"},
      {"custom_verb", "A game where you tend bees for honey", "pc"},
      {"no_verb", "Bright shiny lights everywhere at night", "pc"},
  };
  for (const auto& c : cases) {
    test::FixedClock clock;
    test::SequentialIds ids;
    const gp::GamePlan plan = plan_for(c.idea, c.platform);
    test::expect_golden(std::string("plan_") + c.name + ".json",
                        nlohmann::ordered_json::parse(codec::write_json(plan)).dump(2) + "\n");
  }
}

// What the plan says back must agree with the idea it was given: no praise for
// leaving out what it asks for, and kept progress read as ongoing sessions.
TEST(GeneratedPlan, ItsSentencesAgreeWithTheIdea) {
  test::FixedClock clock;
  test::SequentialIds ids;
  const gp::GamePlan p = plan_for(
      "A candy tycoon where you build a factory that runs itself, collect candy, sell it for coins and rebirth for "
      "multipliers. Progress must be kept between sessions.",
      "mobile");
  for (const auto& s : p.critique.strengths) EXPECT_NE(s.title, "Nothing in the plan is there out of habit");
  EXPECT_EQ(p.game_concept.value().session_structure, gp::SessionShape::Continuous);
  ASSERT_TRUE(p.session);
  EXPECT_NE(p.session->label, "A run with an end, and something to lose");
}

// Only an unlock among the loop's verbs is a reason to go round again: a word
// such as rebirth or prestige in the idea builds no step of the loop, so it
// makes neither the check nor the loop's strength.
TEST(GeneratedPlan, OnlyAnUnlockVerbIsAReasonToGoRoundAgain) {
  test::FixedClock clock;
  test::SequentialIds ids;
  const gp::GamePlan drill =
      plan_for("You mine ore deep underground, sell it and upgrade your drill, with rebirth for multipliers.");
  ASSERT_TRUE(drill.loop_validation);
  ASSERT_EQ(drill.loop_validation->checks.size(), 5u);
  const gp::LoopCheck& again = drill.loop_validation->checks[3];
  EXPECT_EQ(again.what, "A reason to go round again");
  EXPECT_FALSE(again.present);
  EXPECT_EQ(again.detail, "The tenth time is the same as the first.");
  EXPECT_EQ(drill.core_loop.unlock, "Nothing opens up yet");
  EXPECT_EQ(drill.loop_validation->strength, gp::LoopStrength::Workable);
  EXPECT_EQ(drill.loop_validation->summary, "It holds together. What is thin: a reason to go round again.");

  const struct {
    const char* idea;
    bool again;
  } cases[] = {
      {"Mine ore, sell it and rebirth for multipliers", false},
      {"Mine ore, sell it, then prestige for a bonus", false},
      {"Mine ore and sell it, rebirths keep a multiplier", false},
      {"A candy tycoon where you build a factory, collect candy, sell it for coins and rebirth for multipliers", false},
      {"Mine ore, sell it, unlock new caves and rebirth", true},
  };
  for (const auto& c : cases) {
    const gp::GamePlan p = plan_for(c.idea);
    for (const gp::LoopCandidate& candidate : p.loop_options->candidates) {
      const gp::LoopCheck& check = candidate.validation.checks[3];
      EXPECT_EQ(check.present, c.again) << c.idea;
      EXPECT_EQ(check.detail, c.again ? candidate.core_loop.unlock : "The tenth time is the same as the first.")
          << c.idea;
      EXPECT_NE(candidate.core_loop.unlock, "Rebirth — start again with a lasting bonus") << c.idea;
    }
  }
  EXPECT_EQ(plan_for("Mine ore, sell it, unlock new caves and rebirth").core_loop.unlock, "Unlock — somewhere new");
}

// The plan's sentences are the fixed templates with the values put in, also
// where a template reads stiffly.
TEST(GeneratedPlan, ItsFixedSentencesStandAsWritten) {
  test::FixedClock clock;
  test::SequentialIds ids;
  const gp::GamePlan p = plan_for("You mine ore deep underground, sell it and upgrade your drill.");
  EXPECT_EQ(p.game_concept->core_fantasy, "Get good at mine and see how far it goes.");
  EXPECT_EQ(p.intent.core_fantasy, "Get good at mine and see how far it goes.");
  EXPECT_EQ(p.loop_validation->checks[0].detail, "The player mine.");

  gp::HeldConstraint solo;
  solo.constraint = gp::DesignConstraint::SoloFriendly;
  gp::DesignConstraintSet held;
  held.held = {solo};
  gp::GameSystemPlan trading;
  trading.systems.push_back({gp::SystemKind::Trading, "Trading", gp::Priority::Core, gp::Authority::Server, "", {}});
  const gp::LoopValidation strong = *p.loop_validation;
  const gp::GameDesignCritique c = lg::critique_loop({*p.game_concept, trading, {}, p.responsibilities, strong,
                                                      p.reward_rhythm, p.onboarding, *p.scope_assessment, held});
  const auto note = std::ranges::find(c.notes, std::string("Constraints"), &gp::CriticNote::area);
  ASSERT_NE(note, c.notes.end());
  EXPECT_EQ(note->title, "Trading sits badly with playable alone");
  EXPECT_EQ(note->evidence, "Trading needs other players, and you said this is played alone.");
}

TEST(GeneratedPlan, AnIdeaThatNamesNoneOfTheHabitualSystemsIsPraisedForIt) {
  test::FixedClock clock;
  test::SequentialIds ids;
  const struct {
    const char* idea;
    bool praised;
  } cases[] = {
      {"Smash ore in caves all day long", true},
      {"Smash ore in caves and trade it with friends", false},
      {"Smash ore in caves with your pets", false},
      {"Smash ore in caves, then rebirth for a bonus", false},
  };
  for (const auto& c : cases) {
    const gp::GamePlan p = plan_for(c.idea);
    const bool praised = std::ranges::any_of(p.critique.strengths, [](const gp::CriticNote& n) {
      return n.title == "Nothing in the plan is there out of habit";
    });
    EXPECT_EQ(praised, c.praised) << c.idea;
  }
}

TEST(GeneratedPlan, SayingProgressIsKeptOutweighsARunInTheIdea) {
  test::FixedClock clock;
  test::SequentialIds ids;
  EXPECT_EQ(plan_for("A shop that runs itself while you save up coins").game_concept.value().session_structure,
            gp::SessionShape::Continuous);
  EXPECT_EQ(plan_for("Escape the dungeon in short runs").game_concept.value().session_structure, gp::SessionShape::Run);
}

TEST(GeneratedPlan, AnIdeaWithoutVerbsGetsABasicPlan) {
  test::FixedClock clock;
  test::SequentialIds ids;
  const gp::GamePlan p = plan_for("Make a game where you run", "pc", "shared");
  EXPECT_EQ(p.version, 1u);
  EXPECT_EQ(p.planning_mode, gp::PlanningMode::Basic);
  ASSERT_EQ(p.loop_options->candidates.size(), 1u);
  const auto& only = p.loop_options->candidates[0];
  EXPECT_EQ(only.name, "Based on similar games");
  EXPECT_EQ(only.implication,
            "Derived from games of this kind rather than from the idea itself, because the idea did not say what the "
            "player repeats.");
  EXPECT_EQ(gp::summary(p.core_loop), "Explore → Discover → Use it → Go further");
  EXPECT_EQ(p.loop_validation->strength, gp::LoopStrength::Weak);
  EXPECT_EQ(p.loop_validation->summary, "It runs, but there is not much reason to do it a second time.");
  EXPECT_EQ(gp::labels(p.systems), "Player movement → Interaction → Interface → Tutorial");
  EXPECT_EQ(codec::write_json(p.pacing),
            R"({"firstActionSeconds":30,"firstRewardSeconds":60,"firstUpgradeSeconds":180,"firstUnlockSeconds":480,)"
            R"("note":"Design targets for a new player's first session, not rules."})");
  EXPECT_EQ(p.project_rules, (V{"The server owns gameplay-critical state.",
                                "One owner per system; do not add a second controller for the same thing.",
                                "Prefer reusable ModuleScripts over copied code.",
                                "Generated interfaces follow the project's own style."}));
  V milestones;
  for (const auto& m : p.roadmap.milestones) milestones.push_back(m.id + " " + m.title);
  EXPECT_EQ(milestones, (V{"m1 Playable core", "m2 Progression", "m3 Interface polish", "m4 Content",
                           "m5 Release readiness"}));
  V notes;
  for (const auto& n : p.critique.notes) notes.push_back(n.title);
  EXPECT_EQ(notes, (V{"Little reason to do it a second time", "Long stretches where nothing good happens",
                      "The first minute has nothing in it"}));
  EXPECT_EQ(p.critique.disclaimer,
            "A second opinion, not a verdict. Quorvane has not played your game and you know things it does not.");
  ASSERT_EQ(p.suggestions.size(), 1u);
  EXPECT_EQ(p.suggestions[0].id, "open-unknowns");
  EXPECT_EQ(p.suggestions[0].why, "How the experience makes money, if at all");
  EXPECT_EQ(p.created_at, p.updated_at);
}

TEST(GeneratedPlan, MiningIdeaReadsItsVerbs) {
  test::FixedClock clock;
  test::SequentialIds ids;
  const gp::GamePlan p = plan_for("You mine ore deep underground, sell it and upgrade your drill.", "mobile");
  EXPECT_EQ(p.planning_mode, gp::PlanningMode::Semantic);
  const auto& c = *p.game_concept;
  EXPECT_EQ(c.primary_verbs.size(), 3u);
  ASSERT_EQ(c.verb_graph.edges.size(), 3u);
  EXPECT_EQ(c.core_fantasy, "Get good at mine and see how far it goes.");
  EXPECT_EQ(c.content_structure, (V{"Resource types", "Upgrade tiers"}));
  EXPECT_EQ(p.project_intent[3], "Mobile first: if it does not work with a thumb, it does not work");
  EXPECT_EQ(p.project_rules[3], "Every DataStore call is wrapped and its failure handled.");
  EXPECT_EQ(p.project_rules[4], "Mobile support is required, not optional.");
}

TEST(GeneratedPlan, RebuildIsTheNextVersion) {
  test::FixedClock clock;
  test::SequentialIds ids;
  gp::GamePlan first = plan_for("You mine ore deep underground, sell it and upgrade your drill.");
  first.model_assisted = true;
  clock.advance(std::chrono::milliseconds(5000));
  const gp::GamePlan next = lg::rebuild_loops(first, *first.game_concept);
  EXPECT_EQ(next.version, 2u);
  EXPECT_EQ(next.created_at, first.created_at);
  EXPECT_NE(next.updated_at, first.updated_at);
  EXPECT_NE(next.id, first.id);
  EXPECT_TRUE(next.model_assisted);
}

}  // namespace
}  // namespace zelvador
