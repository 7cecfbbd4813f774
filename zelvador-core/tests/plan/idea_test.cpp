// Idea reading, the intent's tidy-up and the clarifying questions: the
// keyword rules with their substring quirks, the cuts, and what answers do.
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "plan/plan.hpp"
#include "support/clock.hpp"

namespace zelvador {
namespace {

namespace gp = gameplan;
using MT = gp::MultiplayerType;

gp::GameIntent read(const std::string& idea, const std::string& platform = "pc") {
  auto r = gp::read_idea(idea, platform);
  EXPECT_TRUE(r) << idea;
  return r ? *r : gp::GameIntent{};
}

TEST(ReadIdea, RefusesFewerThanTwelveCharactersAfterTrimming) {
  const std::string message(gp::kIdeaTooShort);
  for (const char* idea : {"", "   ", "12345678901", "  12345678901\n\t "}) {
    auto r = gp::read_idea(idea, "pc");
    ASSERT_FALSE(r) << idea;
    EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(r.error().message(), message);
  }
  EXPECT_TRUE(gp::read_idea("123456789012", "pc"));
  // Characters, not bytes: eleven accented letters are still too short.
  EXPECT_FALSE(gp::read_idea("ééééééééééé", "pc"));
  EXPECT_TRUE(gp::read_idea("éééééééééééé", "pc"));
}

TEST(ReadIdea, WholeIntentOfAnIdea) {
  test::FixedClock clock;
  test::SequentialIds ids;
  const gp::GameIntent intent = read("A tower defense game");
  EXPECT_EQ(codec::write_json(intent),
            R"({"id":"00000000-0000-4000-8000-000000000001","idea":"A tower defense game","projectName":"Tower Defense",)"
            R"("shortPitch":"A tower defense game","genre":"obby","coreFantasy":"Get good at defend and see how far it goes.",)"
            R"("targetAudience":"Roblox players","targetPlatform":"pc","sessionLength":"Short bursts, a few minutes at a time",)"
            R"("cameraStyle":"Third person, wide enough to judge jumps","multiplayer":"unknown","difficulty":"Approachable",)"
            R"("artDirection":"Stylised low-poly, chunky readable shapes.","monetization":null,"constraints":[],)"
            R"("unknowns":["Whether other players share the world","How the experience makes money, if at all"],)"
            R"("inferred":true,"createdAt":"2025-06-01T08:30:15.250Z"})");
}

TEST(ReadIdea, KeywordRules) {
  struct Case {
    const char* idea;
    gp::Genre genre;
    MT multiplayer;
    const char* name;
    const char* pitch;
  } cases[] = {
      // Ties go to the earlier genre; "competitive" holds "pet".
      {"A tower defense game", gp::Genre::Obby, MT::Unknown, "Tower Defense", "A tower defense game"},
      {"A competitive tower defense", gp::Genre::Simulator, MT::Competitive, "Competitive Tower",
       "A competitive tower defense"},
      {"My pirate island tycoon. Players build docks!", gp::Genre::Tycoon, MT::Unknown, "Pirate Island",
       "My pirate island tycoon."},
      {"Make a game where you run", gp::Genre::Other, MT::Unknown, "Other game", "Make a game where you run"},
      // "outdoor" holds the strategy word "td"; "standalone" holds "alone".
      {"An outdoor standalone thing", gp::Genre::Strategy, MT::Solo, "Outdoor Standalone",
       "An outdoor standalone thing"},
      {"pvp arena with friends? yes", gp::Genre::Fighting, MT::Competitive, "Pvp Arena", "pvp arena with friends?"},
      {"Coop farming with friends", gp::Genre::Simulator, MT::Cooperative, "Coop Farming",
       "Coop farming with friends"},
      // "lobby" holds "obby".
      {"a lobby of ÉTOILES filantes", gp::Genre::Obby, MT::Shared, "Lobby Étoiles", "a lobby of ÉTOILES filantes"},
  };
  for (const auto& c : cases) {
    const gp::GameIntent i = read(c.idea);
    EXPECT_EQ(i.genre, c.genre) << c.idea;
    EXPECT_EQ(i.multiplayer, c.multiplayer) << c.idea;
    EXPECT_EQ(i.project_name, c.name) << c.idea;
    EXPECT_EQ(i.short_pitch, c.pitch) << c.idea;
  }
}

TEST(ReadIdea, FantasyMoneyArtAndConstraints) {
  struct Case {
    const char* idea;
    const char* platform;
    const char* fantasy;
    std::optional<std::string> money;
    const char* art;
    std::vector<std::string> constraints;
  } cases[] = {
      // No verb but "mine" inside a word: the mining fantasy ("mine" as a whole word would be a verb).
      {"Landmines everywhere, survive", "pc", "Get good at survive and see how far it goes.", std::nullopt,
       "Stylised low-poly, dark environments with bright collectables that read at a glance.", {}},
      {"Determined landmines watch", "pc", "Dig deeper into somewhere dangerous and come back stronger.", std::nullopt,
       "Stylised low-poly, dark environments with bright collectables that read at a glance.", {}},
      {"A cute realistic gamepass robux", "Mobile", "Do the thing the game is about, and get better at it.",
       "Game passes", "Grounded and readable rather than photoreal; Roblox rewards clarity.", {}},
      {"A cute little thing here", "mobile", "Do the thing the game is about, and get better at it.", std::nullopt,
       "Stylised low-poly, soft shapes and bright colours.",
       {"Must be playable on a phone with touch controls"}},
      {"Phone game with premium perks, save it", "pc", "Do the thing the game is about, and get better at it.",
       "Premium benefits", "Stylised low-poly, chunky readable shapes.",
       {"Must be playable on a phone with touch controls", "Progress must survive leaving and rejoining"}},
  };
  for (const auto& c : cases) {
    const gp::GameIntent i = read(c.idea, c.platform);
    EXPECT_EQ(i.core_fantasy, c.fantasy) << c.idea;
    EXPECT_EQ(i.monetization, c.money) << c.idea;
    EXPECT_EQ(i.art_direction, c.art) << c.idea;
    EXPECT_EQ(i.constraints, c.constraints) << c.idea;
    EXPECT_EQ(i.target_platform, c.platform) << c.idea;
  }
}

TEST(ReadIdea, LongIdeaIsCutAndWordsAfterTheCutAreNotSeen) {
  const std::string idea = std::string(1995, 'x') + " obby tycoon";
  const gp::GameIntent i = read("  " + idea + "  ");
  EXPECT_EQ(i.idea, idea.substr(0, 2000) + "…");
  EXPECT_EQ(i.genre, gp::Genre::Obby);  // "tycoon" lies past the cut
  EXPECT_EQ(i.short_pitch, std::string(300, 'x') + "…");
}

TEST(SanitizeIntent, TrimsCutsAndCaps) {
  gp::GameIntent i;
  i.project_name = "   ";
  i.monetization = "  ";
  i.core_fantasy = "  " + std::string(305, 'f') + " ";
  for (int n = 0; n < 15; ++n) i.constraints.push_back(" c" + std::to_string(n) + " ");
  i.unknowns = {"", "  ", std::string(170, 'u')};
  i.idea = "  kept as it is  ";
  const gp::GameIntent s = gp::GameIntent::sanitize(i);
  EXPECT_EQ(s.project_name, "Untitled game");
  EXPECT_FALSE(s.monetization);
  EXPECT_EQ(s.core_fantasy, std::string(300, 'f') + "…");
  ASSERT_EQ(s.constraints.size(), 12u);
  EXPECT_EQ(s.constraints.front(), "c0");
  EXPECT_EQ(s.constraints.back(), "c11");
  EXPECT_EQ(s.unknowns, std::vector<std::string>{std::string(160, 'u') + "…"});
  EXPECT_EQ(s.idea, i.idea);
}

std::vector<std::string> asked(const std::string& idea, const gp::GameSystemPlan& systems = {}) {
  const gp::GameIntent intent = gp::GameIntent::sanitize(read(idea));
  std::vector<std::string> ids;
  for (const auto& q : gp::questions(intent, systems)) ids.push_back(q.id);
  return ids;
}

TEST(Questions, WhatIsAskedAndInWhichOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(asked("Make a game where you run"), (V{"multiplayer", "persistence", "combat"}));
  EXPECT_EQ(asked("A pvp arena where you save your progress and fight monsters"), V{});
  EXPECT_EQ(asked("Solo puzzle rooms you unlock"), V{"combat"});
  EXPECT_EQ(asked("Solo puzzle rooms with weapons"), V{"persistence"});
  gp::GameSystemPlan combat;
  combat.add(gp::SystemKind::Combat, gp::Priority::Core, "r");
  combat.add(gp::SystemKind::Saving, gp::Priority::Core, "r");
  EXPECT_EQ(asked("Solo puzzle rooms", combat), V{});

  const gp::GameIntent intent = gp::GameIntent::sanitize(read("Make a game where you run"));
  const auto qs = gp::questions(intent, {});
  EXPECT_EQ(codec::write_json(qs[2]),
            R"({"id":"combat","question":"Is there anything dangerous while playing?","options":[)"
            R"({"id":"none","label":"No, it is peaceful"},{"id":"hazards","label":"Hazards, but nothing that fights back"},)"
            R"({"id":"enemies","label":"Yes, enemies that fight back"}],"impact":"scope",)"
            R"("because":"Enemies bring combat, damage and death with them, or none of it."})");
  EXPECT_EQ(qs[0].impact, gp::QuestionImpact::Architecture);
  EXPECT_EQ(qs[0].options.size(), 4u);
}

TEST(Questions, AnswersChangeTheIntent) {
  const gp::GameIntent base = gp::GameIntent::sanitize(read("Make a game where you save things"));
  ASSERT_EQ(base.unknowns.size(), 2u);
  struct Case {
    const char* question;
    const char* option;
    MT multiplayer;
    std::vector<std::string> constraints;
    std::size_t unknowns;
  } cases[] = {
      {"multiplayer", "shared", MT::Shared, base.constraints, 1},
      {"multiplayer", "coop", MT::Cooperative, base.constraints, 1},
      {"multiplayer", "pvp", MT::Competitive, base.constraints, 1},
      {"multiplayer", "solo", MT::Solo, base.constraints, 1},
      // A second copy: appends do not look for duplicates.
      {"persistence", "yes", MT::Unknown,
       {"Progress must survive leaving and rejoining", "Progress must survive leaving and rejoining"}, 2},
      {"combat", "enemies", MT::Unknown,
       {"Progress must survive leaving and rejoining", "There are enemies that fight back"}, 2},
      {"combat", "Enemies", MT::Unknown, base.constraints, 2},
      {"Combat", "enemies", MT::Unknown, base.constraints, 2},
      {"persistence", "pvp", MT::Unknown, base.constraints, 2},
  };
  for (const auto& c : cases) {
    gp::GameIntent i = base;
    gp::apply_answer(i, c.question, c.option);
    EXPECT_EQ(i.multiplayer, c.multiplayer) << c.question << " " << c.option;
    EXPECT_EQ(i.constraints, c.constraints) << c.question << " " << c.option;
    ASSERT_EQ(i.unknowns.size(), c.unknowns) << c.question << " " << c.option;
    EXPECT_EQ(i.unknowns.back(), "How the experience makes money, if at all");
  }
}

TEST(Questions, QuickModeAsksNothing) {
  auto quick = gp::clarify_idea("Make a game where you run", "pc", gp::CreationMode::Quick);
  ASSERT_TRUE(quick);
  EXPECT_TRUE(quick->questions.empty());
  auto guided = gp::clarify_idea("Make a game where you run", "pc", gp::CreationMode::Guided);
  auto advanced = gp::clarify_idea("Make a game where you run", "pc", gp::CreationMode::Advanced);
  ASSERT_TRUE(guided && advanced);
  EXPECT_EQ(guided->questions.size(), 3u);
  EXPECT_EQ(guided->questions, advanced->questions);
  // The mining template's loop upgrades, which plans saving: no persistence question.
  auto mining = gp::clarify_idea("Solo ore smashing in caves", "pc", gp::CreationMode::Guided);
  ASSERT_TRUE(mining);
  ASSERT_EQ(mining->questions.size(), 1u);
  EXPECT_EQ(mining->questions[0].id, "combat");
}

}  // namespace
}  // namespace zelvador
