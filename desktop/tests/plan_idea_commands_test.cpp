// Reading an idea through the real dispatcher: the refusal floor, the whole
// reply of a preview, the questions of each mode, answers, and a project's
// own target.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "support/clock.hpp"

namespace quorvane {
namespace {

struct PlanIdeaCommands : test::CommandTest {
  zelvador::test::FixedClock clock;
  zelvador::test::SequentialIds ids;
  void SetUp() override { open(); }
  Answer preview(const std::string& idea, const std::string& mode = "guided", const std::string& target = "pc") {
    return call("preview_game_idea", {{"idea", idea}, {"targetPlatform", target}, {"mode", mode}});
  }
  std::vector<std::string> asked(const std::string& idea, const std::string& mode) {
    const Answer a = preview(idea, mode);
    EXPECT_TRUE(a.ok) << a.value.dump();
    std::vector<std::string> out;
    for (const auto& q : a.value["questions"]) out.push_back(q["id"].get<std::string>());
    return out;
  }
};

TEST_F(PlanIdeaCommands, PreviewRefusesElevenCharactersAndAnswersInOrder) {
  EXPECT_EQ(error_of("preview_game_idea", {{"idea", "12345678901"}, {"targetPlatform", "pc"}, {"mode", "guided"}}),
            R"({"kind":"invalid","message":"describe the game in a sentence or two so Quorvane has something to work from"})");
  const Answer a = preview("123456789012");
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::vector<std::string> keys;
  for (auto it = a.value.begin(); it != a.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"intent", "questions", "mode"}));
  EXPECT_EQ(a.value["mode"], "guided");
}

TEST_F(PlanIdeaCommands, ThePartsExamples) {
  const Answer tower = preview("A tower defense game", "quick");
  ASSERT_TRUE(tower.ok);
  EXPECT_EQ(tower.value.dump(),
            R"({"intent":{"id":"00000000-0000-4000-8000-000000000001","idea":"A tower defense game",)"
            R"("projectName":"Tower Defense","shortPitch":"A tower defense game","genre":"obby",)"
            R"("coreFantasy":"Get good at defend and see how far it goes.","targetAudience":"Roblox players",)"
            R"("targetPlatform":"pc","sessionLength":"Short bursts, a few minutes at a time",)"
            R"("cameraStyle":"Third person, wide enough to judge jumps","multiplayer":"unknown",)"
            R"("difficulty":"Approachable","artDirection":"Stylised low-poly, chunky readable shapes.",)"
            R"("monetization":null,"constraints":[],"unknowns":["Whether other players share the world",)"
            R"("How the experience makes money, if at all"],"inferred":true,"createdAt":"2025-06-01T08:30:15.250Z"},)"
            R"("questions":[],"mode":"quick"})");
  const Answer pirate = preview("My pirate island tycoon. Players build docks!");
  EXPECT_EQ(pirate.value["intent"]["genre"], "tycoon");
  EXPECT_EQ(pirate.value["intent"]["projectName"], "Pirate Island");
  EXPECT_EQ(preview("Make a game where you run").value["intent"]["projectName"], "Other game");
}

TEST_F(PlanIdeaCommands, QuestionsByMode) {
  using V = std::vector<std::string>;
  EXPECT_EQ(asked("Make a game where you run", "guided"), (V{"multiplayer", "persistence", "combat"}));
  EXPECT_EQ(asked("Make a game where you run", "advanced"), (V{"multiplayer", "persistence", "combat"}));
  EXPECT_EQ(asked("Make a game where you run", "quick"), V{});
  EXPECT_EQ(asked("A pvp arena where you save your progress and fight monsters", "guided"), V{});

  const Answer a = preview("Make a game where you run");
  EXPECT_EQ(a.value["questions"][0].dump(),
            R"({"id":"multiplayer","question":"Do players share the world with each other?","options":[)"
            R"({"id":"solo","label":"Each player has their own space"},)"
            R"({"id":"shared","label":"Same server, mostly doing their own thing"},)"
            R"({"id":"coop","label":"Playing together on purpose"},{"id":"pvp","label":"Competing against each other"}],)"
            R"("impact":"architecture","because":"This decides how much the server has to referee, and it is the )"
            R"(hardest thing to change later."})");
  EXPECT_EQ(a.value["questions"][1]["impact"], "architecture");
  EXPECT_EQ(a.value["questions"][2]["impact"], "scope");

  // A mode outside the three is the shell's argument error.
  const std::string refused = error_of("preview_game_idea", {{"idea", "Make a game where you run"},
                                                             {"targetPlatform", "pc"}, {"mode", "Guided"}});
  EXPECT_NE(refused.find("invalid args `mode` for command `preview_game_idea`"), std::string::npos) << refused;
}

TEST_F(PlanIdeaCommands, AnswersChangeTheIntent) {
  const Json intent = preview("Make a game where you run").value["intent"];
  const auto answer = [&](const Json& i, const char* q, const char* o) {
    const Answer a = call("answer_plan_question", {{"intent", i}, {"questionId", q}, {"optionId", o}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value;
  };
  const Json shared = answer(intent, "multiplayer", "shared");
  EXPECT_EQ(shared["multiplayer"], "shared");
  EXPECT_EQ(shared["unknowns"].dump(), R"(["How the experience makes money, if at all"])");
  const Json enemies = answer(shared, "combat", "enemies");
  EXPECT_EQ(enemies["constraints"].dump(), R"(["There are enemies that fight back"])");
  // Other capitals change nothing; the intent comes back sanitised.
  Json padded = intent;
  padded["projectName"] = "   ";
  const Json unchanged = answer(padded, "combat", "Enemies");
  Json expected = intent;
  expected["projectName"] = "Untitled game";
  EXPECT_EQ(unchanged.dump(), expected.dump());
}

TEST_F(PlanIdeaCommands, StartReadsTheIdeaForTheProjectsTarget) {
  const auto pc = service().projects().create({"Pc", (dir.path() / "pc").string()}).value();
  zelvador::CreateProjectInput phone{"Phone", (dir.path() / "phone").string()};
  phone.target = zelvador::TargetPlatform::Mobile;
  const auto mobile = service().projects().create(phone).value();
  const auto start = [&](const std::string& id) {
    return call("start_game_plan", {{"projectId", id}, {"idea", "Make a game where you run"}, {"mode", "quick"}});
  };
  EXPECT_EQ(start(pc.id).value["intent"]["targetPlatform"], "pc");
  const Answer m = start(mobile.id);
  EXPECT_EQ(m.value["intent"]["targetPlatform"], "mobile");
  EXPECT_EQ(m.value["intent"]["constraints"].dump(), R"(["Must be playable on a phone with touch controls"])");
  EXPECT_EQ(error_of("start_game_plan", {{"projectId", "nope"}, {"idea", "Make a game where you run"}, {"mode", "quick"}}),
            R"({"kind":"not_found","message":"not found: project nope"})");
}

}  // namespace
}  // namespace quorvane
