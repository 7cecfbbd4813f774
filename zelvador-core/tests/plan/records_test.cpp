#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "codec/codec.hpp"
#include "plan/plan.hpp"

namespace zelvador {
namespace {

namespace gp = gameplan;
namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
  std::ifstream in(fs::path(ZV_CORE_TESTS_DIR) / "fixtures" / "plans" / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a reader made of a text: the record written back, or the message.
struct Outcome {
  bool ok;
  std::string text;
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) { return os << (o.ok ? "ok " : "error ") << o.text; }

Outcome ok(std::string written) { return {true, std::move(written)}; }
Outcome refused(std::string message) { return {false, std::move(message)}; }

template <class T>
Outcome via_tree(const std::string& json) {
  auto v = codec::read_value<T>(nlohmann::json::parse(json));
  if (!v) return refused(v.error().message);
  return ok(codec::write_json(*v));
}

// Stored text: the message without its position.
template <class T>
Outcome via_text(const std::string& json) {
  auto v = codec::read_json<T>(json);
  if (!v) {
    std::string m = v.error().message;
    return refused(m.substr(0, m.rfind(" at line ")));
  }
  return ok(codec::write_json(*v));
}

enum Path { Both, Tree, Text };

struct Case {
  const char* what;
  Path path;
  Outcome (*tree)(const std::string&);
  Outcome (*text)(const std::string&);
  std::string input;
  Outcome expected;
};

template <class T>
Case row(const char* what, std::string input, Outcome expected, Path path = Both) {
  return {what, path, &via_tree<T>, &via_text<T>, std::move(input), std::move(expected)};
}

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    if (c.path != Text) {
      EXPECT_EQ(c.tree(c.input), c.expected) << c.what << " (value tree)";
    }
    if (c.path != Tree) {
      EXPECT_EQ(c.text(c.input), c.expected) << c.what << " (stored text)";
    }
  }
}

constexpr const char* kAllSystemKinds =
    "one of `player_movement`, `interaction`, `combat`, `inventory`, `equipment`, `progression`, `currency`, "
    "`saving`, `quests`, `npc_ai`, `enemies`, `bosses`, `ui`, `shop`, `crafting`, `matchmaking`, `world`, "
    "`rewards`, `monetization`, `tutorial`, `core_mechanic`, `navigation`, `world_events`, `objectives`, "
    "`stealth`, `building`, `trading`, `pets`, `rebirth`, `feedback`";

TEST(PlanPartReaders, FollowTheMemberTable) {
  run({
      row<gp::LoopCheck>("empty check", "{}", refused("missing field `what`")),
      row<gp::DataFlow>("empty flow", "{}", refused("missing field `name`")),
      row<gp::LoopCheck>("key order decides", R"({"what":1,"detail":2})",
                         refused("invalid type: integer `2`, expected a string"), Tree),
      row<gp::LoopCheck>("text order decides", R"({"what":1,"detail":2})",
                         refused("invalid type: integer `1`, expected a string"), Text),
      row<gp::LoopCheck>("present as a string", R"({"what":"a","present":"yes","detail":"b"})",
                         refused("invalid type: string \"yes\", expected a boolean")),
      row<gp::LoopCheck>("present as 0", R"({"what":"a","present":0,"detail":"b"})",
                         refused("invalid type: integer `0`, expected a boolean")),
      row<gp::PressureDriver>("u32 top", R"({"what":"a","detail":"b","weight":4294967295})",
                              ok(R"({"what":"a","detail":"b","weight":4294967295})")),
      row<gp::PressureDriver>("u32 over", R"({"what":"a","detail":"b","weight":4294967296})",
                              refused("invalid value: integer `4294967296`, expected u32")),
      row<gp::PressureDriver>("u32 negative", R"({"what":"a","detail":"b","weight":-1})",
                              refused("invalid value: integer `-1`, expected u32")),
      row<gp::PressureDriver>("u32 float", R"({"what":"a","detail":"b","weight":2.0})",
                              refused("invalid type: floating point `2.0`, expected u32")),
      row<gp::PressureDriver>("array too long", R"(["a","b",1,2])",
                              refused("invalid length 4, expected fewer elements in array"), Tree),
      row<gp::LoopValidation>("short array", R"(["weak",[]])",
                              refused("invalid length 2, expected struct LoopValidation with 3 elements")),
      row<gp::GameSystemPlan>("one-field array", "[]",
                              refused("invalid length 0, expected struct GameSystemPlan with 1 element")),
      row<gp::TimeToFun>("seconds as text", R"({"firstActionSeconds":"30","firstRewardSeconds":60,)"
                                            R"("firstUpgradeSeconds":180,"firstUnlockSeconds":480,"note":""})",
                         refused("invalid type: string \"30\", expected u32")),
  });
}

constexpr const char* kLine = R"({"kind":"zone","label":"L","burden":"low","authoring":"authored","because":"b",)";

TEST(PlanPartReaders, PairsAndOptionalStrings) {
  const std::string line = kLine;
  run({
      row<gp::ContentLine>("pair", line + R"("firstVersion":[3,5]})",
                           ok(R"({"kind":"zone","label":"L","firstVersion":[3,5],"burden":"low",)"
                              R"("authoring":"authored","because":"b","dataDrivenAs":null})")),
      row<gp::ContentLine>("pair of one", line + R"("firstVersion":[3]})",
                           refused("invalid length 1, expected a tuple of size 2")),
      row<gp::ContentLine>("empty pair", line + R"("firstVersion":[]})",
                           refused("invalid length 0, expected a tuple of size 2")),
      row<gp::ContentLine>("pair of three", line + R"("firstVersion":[1,2,3]})",
                           refused("invalid length 3, expected fewer elements in array"), Tree),
      row<gp::ContentLine>("pair as a map", line + R"("firstVersion":{"a":1,"b":2}})",
                           refused("invalid type: map, expected a tuple of size 2")),
      row<gp::ContentLine>("negative in pair", line + R"("firstVersion":[-1,2]})",
                           refused("invalid value: integer `-1`, expected u32")),
      row<gp::ContentLine>("data as a number", line + R"("firstVersion":[1,2],"dataDrivenAs":5})",
                           refused("invalid type: integer `5`, expected a string")),
      row<gp::DataFlow>("boundary null", R"({"name":"n","steps":[],"trustBoundary":null})",
                        ok(R"({"name":"n","steps":[],"trustBoundary":null})")),
      row<gp::DataFlow>("array form needs the optional element", R"(["n",[]])",
                        refused("invalid length 2, expected struct DataFlow with 3 elements")),
      row<gp::PlannedAsset>("reuse absent", R"({"kind":"vfx","name":"Spark","inMvp":false})",
                            ok(R"({"kind":"vfx","name":"Spark","inMvp":false,"reuseAssetId":null,"reuseNote":null})")),
      row<gp::SessionModel>("typical minutes absent", R"({"shape":"unknown","label":"?","implications":[]})",
                            ok(R"({"shape":"unknown","label":"?","typicalMinutes":null,"implications":[]})")),
      row<gp::RewardRhythm>("only a note", R"({"note":""})",
                            ok(R"({"micro":null,"small":null,"medium":null,"major":null,"note":""})")),
      row<gp::RewardRhythm>("no note", R"({"micro":null})", refused("missing field `note`")),
  });
}

TEST(PlanPartReaders, DefaultsAndEnums) {
  const std::string system = R"({"label":"L","priority":"core","authority":"server","reason":"r",)";
  run({
      row<gp::PlannedSystem>("drivenBy absent", system + R"("kind":"ui"})",
                             ok(R"({"kind":"ui","label":"L","priority":"core","authority":"server",)"
                                R"("reason":"r","drivenBy":[]})")),
      row<gp::PlannedSystem>("drivenBy null", system + R"("kind":"ui","drivenBy":null})",
                             refused("invalid type: null, expected a sequence")),
      row<gp::PlannedSystem>("array of five", R"(["ui","L","core","server","r"])",
                             ok(R"({"kind":"ui","label":"L","priority":"core","authority":"server",)"
                                R"("reason":"r","drivenBy":[]})")),
      row<gp::PlannedSystem>("array of four", R"(["ui","L","core","server"])",
                             refused("invalid length 4, expected struct PlannedSystem with 6 elements")),
      row<gp::PlannedSystem>("unknown kind", system + R"("kind":"UI"})",
                             refused(std::string("unknown variant `UI`, expected ") + kAllSystemKinds)),
      row<gp::Milestone>("milestone systems are text",
                         R"({"id":"m1","title":"t","goal":"g","systems":["anything"],"assets":[],"ui":[],)"
                         R"("definitionOfDone":[],"dependencies":[]})",
                         ok(R"({"id":"m1","title":"t","goal":"g","systems":["anything"],"assets":[],"ui":[],)"
                            R"("definitionOfDone":[],"dependencies":[]})")),
      row<gp::FirstPlayable>("first playable systems are kinds",
                             R"({"summary":"s","steps":[],"systems":["anything"],"ui":[],"assets":[],)"
                             R"("complexity":"small","definitionOfDone":[],"playtestFeatures":[]})",
                             refused(std::string("unknown variant `anything`, expected ") + kAllSystemKinds)),
      row<gp::FirstPlayable>("first playable as a string", R"("x")",
                             refused("invalid type: string \"x\", expected struct FirstPlayable")),
      row<gp::Complexity>("one-key form", R"({"medium":null})", ok(R"("medium")")),
      row<gp::Complexity>("one-key form with a value", R"({"medium":1})",
                          refused("invalid type: integer `1`, expected unit")),
      row<gp::Complexity>("empty map", "{}", refused("invalid value: map, expected map with a single key"), Tree),
      row<gp::Complexity>("two keys", R"({"small":null,"large":null})",
                          refused("invalid value: map, expected map with a single key"), Tree),
      row<gp::Complexity>("unknown", R"("huge")",
                          refused("unknown variant `huge`, expected one of `small`, `medium`, `large`")),
      row<gp::Complexity>("number", "5", refused("invalid type: integer `5`, expected string or map"), Tree),
      row<gp::DesignConstraint>("case matters", R"("Low_Poly")",
                                refused("unknown variant `Low_Poly`, expected one of `mobile_first`, "
                                        "`solo_friendly`, `short_sessions`, `simple_controls`, "
                                        "`fast_onboarding`, `low_poly`, `small_team`, `shared_world`")),
      row<gp::HeldConstraint>("held constraint needs both", R"(["low_poly"])",
                              refused("invalid length 1, expected struct HeldConstraint with 2 elements")),
      row<gp::SuggestionStatus>("status case", R"("Applied")",
                                refused("unknown variant `Applied`, expected one of `open`, `applied`, `ignored`")),
      row<gp::ResponsibilityMap>("warnings missing", R"({"entries":[]})", refused("missing field `warnings`")),
      row<gp::ContentPlan>("a string among lines", R"({"lines":["x"],"systems":[],"totalBurden":"low","note":""})",
                           refused("invalid type: string \"x\", expected struct ContentLine")),
      row<gp::LoopCandidate>("nested error passes up unchanged",
                             R"({"name":"n","coreLoop":null,"validation":{},"implication":"","verbs":[]})",
                             refused("invalid type: null, expected struct CoreLoop")),
      row<gp::LoopCandidate>("nested summary",
                             R"({"name":"n","validation":{"strength":"weak","checks":[],"summary":5}})",
                             refused("invalid type: integer `5`, expected a string")),
  });
}

TEST(Verbs, JsonForms) {
  run({
      row<gp::Verb>("lexicon verb", R"("mine")", ok(R"("mine")")),
      row<gp::Verb>("one-key form", R"({"mine":null})", ok(R"("mine")")),
      row<gp::Verb>("custom", R"({"custom":"ride dragons"})", ok(R"({"custom":"ride dragons"})")),
      row<gp::Verb>("custom escaped", R"({"custom":"say \"hi\"\n"})", ok(R"({"custom":"say \"hi\"\n"})")),
      row<gp::Verb>("bare custom", R"("custom")",
                    refused("invalid type: unit variant, expected newtype variant")),
      row<gp::Verb>("custom null", R"({"custom":null})", refused("invalid type: null, expected a string")),
      row<gp::Verb>("lexicon verb with a value", R"({"fight":1})",
                    refused("invalid type: integer `1`, expected unit")),
      row<gp::Verb>("capitalised", R"("Explore")",
                    refused("unknown variant `Explore`, expected one of `explore`, `navigate`, `mine`, `gather`, "
                            "`farm`, `fish`, `hunt`, `fight`, `defend`, `survive`, `evade`, `hide`, `steal`, "
                            "`escape`, `race`, `build`, `craft`, `cook`, `repair`, `diagnose`, `accept`, `manage`, "
                            "`trade`, `sell`, `buy`, `upgrade`, `unlock`, `collect`, `deliver`, `rescue`, `raise`, "
                            "`tame`, `merge`, `solve`, `negotiate`, `perform`, `decorate`, `click`, `custom`")),
      row<gp::Verb>("number", "3", refused("invalid type: integer `3`, expected string or map"), Tree),
      row<gp::Effect>("effect one-key", R"({"power":null})", ok(R"("power")")),
      row<gp::ScoredVerb>("negative score", R"({"verb":"mine","score":-1,"evidence":[]})",
                          refused("invalid value: integer `-1`, expected u64")),
      row<gp::ScoredVerb>("fractional score", R"({"verb":"mine","score":1.5,"evidence":[]})",
                          refused("invalid type: floating point `1.5`, expected u64")),
      row<gp::GameplayVerbGraph>("unused outputs are effects", R"({"verbs":[],"edges":[],"unusedOutputs":["gold"]})",
                                 refused("unknown variant `gold`, expected one of `resource`, `currency`, `power`, "
                                         "`access`, `knowledge`, `safety`, `standing`, `construction`, "
                                         "`expression`")),
  });
}

TEST(Verbs, TextsComeFromTheOneLexicon) {
  ASSERT_EQ(gp::lexicon().size(), 38u);
  for (std::size_t i = 0; i < gp::lexicon().size(); ++i) {
    const gp::Verb v{static_cast<gp::Verb::Kind>(i), {}};
    EXPECT_FALSE(gp::lexicon()[i].words.empty()) << v.name();
    EXPECT_FALSE(gp::lexicon()[i].system_needs.empty()) << v.name();
  }
  EXPECT_EQ(gp::Verb{gp::Verb::Kind::Accept}.label(), "Take a quest");
  EXPECT_EQ(gp::Verb{gp::Verb::Kind::Click}.label(), "Tap");
  EXPECT_EQ(gp::Verb{gp::Verb::Kind::Click}.name(), "click");
  EXPECT_EQ(gp::Verb{gp::Verb::Kind::Mine}.step_detail(), "Break rock to collect ore.");
  EXPECT_EQ(gp::Verb{gp::Verb::Kind::Build}.effect(), gp::Effect::Construction);
  EXPECT_EQ(gp::lexicon_entry(gp::Verb{gp::Verb::Kind::Unlock})->role, gp::LoopRole::Unlock);
  EXPECT_EQ(gp::lexicon_entry(gp::Verb{gp::Verb::Kind::Defend})->words[4], "tower defense");
  EXPECT_EQ(gp::Verb{gp::Verb::Kind::Farm}.system_needs().size(), 2u);

  // A custom verb: label trimmed with its first character upper-cased, description lower-cased as stored.
  const gp::Verb custom = gp::Verb::custom("  élever Dragons ");
  EXPECT_EQ(custom.label(), "Élever Dragons");
  EXPECT_EQ(custom.step_detail(), "The player   élever dragons .");
  EXPECT_EQ(custom.effect(), gp::Effect::Expression);
  EXPECT_EQ(gp::Verb::custom("ßcore").label(), "SScore");
  EXPECT_EQ(gp::Verb::custom("   ").label(), "");
  const auto needs = gp::Verb::custom("Ride Dragons").system_needs();
  ASSERT_EQ(needs.size(), 1u);
  EXPECT_EQ(needs[0], (gp::SystemNeed{gp::Priority::Core, gp::SystemKind::CoreMechanic,
                                      "The game is about ride dragons, so that mechanic has to exist."}));

  gp::CoreLoop loop;
  loop.steps = {{"Mine", ""}, {"Sell", ""}, {"Upgrade", ""}};
  EXPECT_EQ(gp::summary(loop), "Mine \u2192 Sell \u2192 Upgrade");
  EXPECT_EQ(gp::summary(gp::CoreLoop{}), "");
}

TEST(CritiqueWriters, MatchTheExamples) {
  gp::GameDesignCritique c;
  c.notes.push_back({gp::CriticVerdict::SignificantConcern, "No sink", "Money piles up.", "Add a shop.", "economy"});
  c.disclaimer = "A first reading.";
  EXPECT_EQ(codec::write_json(c),
            R"({"notes":[{"verdict":"significant_concern","title":"No sink","evidence":"Money piles up.",)"
            R"("suggestion":"Add a shop.","area":"economy"}],"strengths":[],"disclaimer":"A first reading."})");
  gp::DesignSuggestion s{"s1", "Add a sink", "Money piles up.", "Add a shop.", gp::Weight::Warning,
                         gp::SuggestionStatus::Open};
  EXPECT_EQ(codec::write_json(s), R"({"id":"s1","headline":"Add a sink","why":"Money piles up.",)"
                                  R"("suggestion":"Add a shop.","weight":"warning","status":"open"})");
  gp::LoopValidation weak{gp::LoopStrength::Weak, {}, ""};
  EXPECT_EQ(codec::write_json(weak), R"({"strength":"weak","checks":[],"summary":""})");
  EXPECT_EQ(*codec::read_json<gp::LoopValidation>(codec::write_json(weak)), weak);
}

// --- whole plans ---------------------------------------------------------

nlohmann::ordered_json required_only() { return nlohmann::ordered_json::parse(fixture("required_only_input.json")); }

std::string with(const char* key, const nlohmann::ordered_json& value) {
  auto p = required_only();
  p[key] = value;
  return p.dump();
}
std::string without(std::initializer_list<const char*> keys) {
  auto p = required_only();
  for (const char* k : keys) p.erase(k);
  return p.dump();
}
std::string as_array(std::size_t n) {
  auto full = nlohmann::ordered_json::parse(fixture("required_only_written.json"));
  auto arr = nlohmann::ordered_json::array();
  for (const auto& [k, v] : full.items())
    if (arr.size() < n) arr.push_back(v);
  while (arr.size() < n) arr.push_back(nullptr);
  return arr.dump();
}

TEST(GamePlanReading, RequiredKeysAloneGiveEveryKeyBack) {
  const std::string written = fixture("required_only_written.json");
  run({row<gp::GamePlan>("20 required keys", required_only().dump(), ok(written))});
  // Positions past modelAssisted may be left off only up to the two times at the end.
  auto arr = nlohmann::ordered_json::parse(as_array(35));
  run({row<gp::GamePlan>("array of 35", arr.dump(), ok(written))});
}

TEST(GamePlanReading, FollowsThePlanTable) {
  const std::string modes = "one of `semantic`, `model_assisted`, `basic`";
  auto intent_without_monetization = required_only()["intent"];
  intent_without_monetization.erase("monetization");
  run({
      row<gp::GamePlan>("concept null", with("concept", nullptr), ok(fixture("required_only_written.json"))),
      row<gp::GamePlan>("dependencies null", with("dependencies", nullptr),
                        refused("invalid type: null, expected struct GameSystemDependencyGraph")),
      row<gp::GamePlan>("content null", with("content", nullptr),
                        refused("invalid type: null, expected struct ContentPlan")),
      row<gp::GamePlan>("intent null", with("intent", nullptr),
                        refused("invalid type: null, expected struct GameIntent")),
      row<gp::GamePlan>("no suggestions", without({"suggestions"}), refused("missing field `suggestions`")),
      row<gp::GamePlan>("no modelAssisted", without({"modelAssisted"}), refused("missing field `modelAssisted`")),
      row<gp::GamePlan>("modelAssisted as text", with("modelAssisted", "true"),
                        refused("invalid type: string \"true\", expected a boolean")),
      row<gp::GamePlan>("first missing in table order", without({"createdAt", "projectId"}),
                        refused("missing field `projectId`")),
      row<gp::GamePlan>("field errors before missing keys", [] {
        auto p = required_only();
        p.erase("createdAt");
        p["version"] = "3";
        return p.dump();
      }(), refused("invalid type: string \"3\", expected u32")),
      row<gp::GamePlan>("version top", with("version", 4294967295u), ok([] {
                          auto w = nlohmann::ordered_json::parse(fixture("required_only_written.json"));
                          w["version"] = 4294967295u;
                          return w.dump();
                        }())),
      row<gp::GamePlan>("version over", with("version", 4294967296u),
                        refused("invalid value: integer `4294967296`, expected u32")),
      row<gp::GamePlan>("version negative", with("version", -1), refused("invalid value: integer `-1`, expected u32")),
      row<gp::GamePlan>("version fraction", with("version", 1.5),
                        refused("invalid type: floating point `1.5`, expected u32")),
      row<gp::GamePlan>("planningMode case", with("planningMode", "Basic"),
                        refused("unknown variant `Basic`, expected " + modes)),
      row<gp::GamePlan>("planningMode one-key", with("planningMode", {{"model_assisted", nullptr}}), ok([] {
                          auto w = nlohmann::ordered_json::parse(fixture("required_only_written.json"));
                          w["planningMode"] = "model_assisted";
                          return w.dump();
                        }())),
      row<gp::GamePlan>("id in capitals is another key", [] {
        auto p = required_only();
        p["ID"] = p["id"];
        p.erase("id");
        p["created_at"] = {{"x", 1}};
        return p.dump();
      }(), refused("missing field `id`")),
      row<gp::GamePlan>("intent without monetization", with("intent", intent_without_monetization),
                        ok(fixture("required_only_written.json"))),
      row<gp::GamePlan>("drivenBy null inside", with("systems", {{"systems", {{{"kind", "ui"}, {"label", "L"},
                        {"priority", "core"}, {"authority", "server"}, {"reason", "r"}, {"drivenBy", nullptr}}}}}),
                        refused("invalid type: null, expected a sequence")),
      row<gp::GamePlan>("a string", R"("plan")", refused("invalid type: string \"plan\", expected struct GamePlan")),
      row<gp::GamePlan>("array of 17", as_array(17),
                        refused("invalid length 17, expected struct GamePlan with 35 elements")),
      row<gp::GamePlan>("array of 25", as_array(25),
                        refused("invalid length 33, expected struct GamePlan with 35 elements")),
      row<gp::GamePlan>("array of 34", as_array(34),
                        refused("invalid length 34, expected struct GamePlan with 35 elements")),
      row<gp::GamePlan>("array of 36", as_array(36), refused("invalid length 36, expected fewer elements in array"),
                        Tree),
      row<gp::GamePlan>("array of 36 in text", as_array(36), refused("trailing characters"), Text),
  });
}

TEST(GamePlanReading, StoredTextRules) {
  const std::string base = fixture("required_only_written.json");
  auto err = [](const std::string& text) { return codec::read_json<gp::GamePlan>(text).error().message; };
  EXPECT_EQ(err(base.substr(0, base.size() - 1) + R"(,"critique":{"notes":[],"strengths":[],"disclaimer":""}})"),
            "duplicate field `critique` at line 1 column " + std::to_string(base.size() - 1 + 11));
  EXPECT_EQ(err(base + " x"), "trailing characters at line 1 column " + std::to_string(base.size() + 2));
}

TEST(GamePlanReading, FullPlanRoundTripsByteForByte) {
  const std::string full = fixture("full_plan.json");
  auto from_text = codec::read_json<gp::GamePlan>(full);
  ASSERT_TRUE(from_text) << from_text.error().message;
  EXPECT_EQ(codec::write_json(*from_text), full);
  auto from_tree = codec::read_value<gp::GamePlan>(nlohmann::json::parse(full));
  ASSERT_TRUE(from_tree) << from_tree.error().message;
  EXPECT_EQ(*from_tree, *from_text);
  EXPECT_EQ(nlohmann::ordered_json(codec::to_value(*from_text)).dump(), full);
  ASSERT_TRUE(from_text->game_concept);
  EXPECT_EQ(from_text->game_concept->primary_verbs[1], gp::Verb::custom("ride dragons"));
  EXPECT_EQ(from_text->content.lines[1].first_version, (std::pair<std::uint32_t, std::uint32_t>{0, 4294967295u}));
  EXPECT_EQ(gp::labels(from_text->systems), "Mining \u2192 Saving");
}

}  // namespace
}  // namespace zelvador
