/*
 * Pins the JSON form of the profile, settings, budget and task records, and of the model
 * catalogue. Records are read through the codec and then compared as values, written back to text,
 * or given broken input to see the error. The shared text fragments are joined to build valid
 * input, and the order of their keys is also the order expected when writing. Where a message is
 * checked, only its start is compared, so the codec may add more after it.
 */
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "intelligence/intelligence.hpp"

namespace zelvador::intelligence {
namespace {

// Has no braces, so a test can append more fields before the object is closed.
const char* profile_head =
    R"("class":"complex","classNumber":3,"classLabel":"Complex","category":"feature","risk":"medium",)"
    R"("requiredCapability":"advanced","explanation":"e","evidence":["a"],"intent":"i","touchesServer":true,)"
    R"("touchesClient":false,"touchesUi":false,"touchesRemotes":false,"touchesData":false,)"
    R"("touchesMonetization":false,"expectsChanges":true)";

const char* default_ui =
    R"({"isUiTask":false,"screenType":null,"uiRequirement":"none","uiComplexity":0,"visualRequirement":"none",)"
    R"("responsiveRequirement":"none","interactionRequirement":"none","animationRequirement":"none",)"
    R"("matchedTerms":[],"mixedWithGameplay":false})";

const char* default_three_d =
    R"({"requires3d":false,"assetType":"generic","visualComplexity":"none","geometryComplexity":"none",)"
    R"("rigRequirement":"none","animationRequirement":"none","textureRequirement":"none","engineTarget":"",)"
    R"("performanceTarget":"","matchedTerms":[]})";

// extra must be empty or start with a comma, as it lands straight after the last field.
std::string profile_json(std::string extra = "") { return std::string("{") + profile_head + extra + "}"; }

// Gives "(read)" on success, so a check against an error text fails with a visible reason, and
// EXPECT_NE against "(read)" means that reading must fail.
template <class T>
std::string error_of(std::string_view text) {
  auto r = codec::read_json<T>(text);
  return r ? std::string("(read)") : r.error().message;
}

TEST(ProfileRecords, DefaultsAndWrittenForm) {
  EXPECT_EQ(codec::write_json(*codec::read_json<UiProfile>("{}")), default_ui);
  // An explicit null reads the same as a field left out.
  EXPECT_EQ(*codec::read_json<UiProfile>(R"({"screenType":null})"), UiProfile{});
  const auto p = codec::read_json<TaskProfile>(profile_json());
  ASSERT_TRUE(p);
  // The input had neither nested profile, yet both are written out in full with their defaults.
  EXPECT_EQ(codec::write_json(*p), profile_json(std::string(",\"ui\":") + default_ui + ",\"threeD\":" + default_three_d));
  EXPECT_EQ(p->task_class, TaskClass::Complex);
}

TEST(ProfileRecords, ReadingFailures) {
  struct Case {
    std::string text;
    std::string error_start;
  };
  std::string without_label = profile_json();
  without_label.replace(without_label.find(R"("classLabel":"Complex",)"), 23, "");
  // threeD may be left out altogether, but once given it must have its assetType. Variants are
  // matched by case, so "HUD" is not "hud". A repeated key is an error and does not override the
  // first value.
  const Case cases[] = {
      {without_label, "missing field `classLabel`"},
      {profile_json(R"(,"threeD":{"requires3d":false})"), "missing field `assetType`"},
      {profile_json(R"(,"ui":{"screenType":"HUD"})"),
       "unknown variant `HUD`, expected one of `hud`, `inventory`, `shop`, `settings`, `quest_log`, "
       "`daily_rewards`, `leaderboard`, `character_screen`, `equipment`, `battle_pass`, `modal`, `notification`, "
       "`game_over`, `loading_screen`, `generic`"},
      {profile_json(R"(,"class":"simple")"), "duplicate field `class`"},
  };
  for (const auto& c : cases) EXPECT_TRUE(error_of<TaskProfile>(c.text).starts_with(c.error_start)) << error_of<TaskProfile>(c.text);

  std::string big = profile_json();
  // 256 is one more than 8 bits can hold and must be refused, not wrapped to 0. For uiComplexity
  // the top value 255 is still accepted.
  big.replace(big.find("\"classNumber\":3"), 15, "\"classNumber\":256");
  EXPECT_NE(error_of<TaskProfile>(big), "(read)");
  EXPECT_EQ(codec::read_json<UiProfile>(R"({"uiComplexity":255})")->ui_complexity, 255);
  EXPECT_NE(error_of<UiProfile>(R"({"uiComplexity":-1})"), "(read)");

  // In array form values go by position. The 16 here end with expectsChanges, and the two nested
  // profiles after it may be left off. With 15 values reading fails, and the message counts all 18
  // elements.
  const std::string sixteen =
      R"(["trivial",0,"Trivial","edit","low","basic","e",[],"",false,false,false,false,false,false,true)";
  EXPECT_TRUE(codec::read_json<TaskProfile>(sixteen + "]"));
  EXPECT_TRUE(error_of<TaskProfile>(R"(["trivial",0,"Trivial","edit","low","basic","e",[],"",false,false,false,false,false,false])")
                  .starts_with("invalid length 15, expected struct TaskProfile with 18 elements"));
}

TEST(IntelligenceRecords, SettingsModelRefsAndBudgets) {
  EXPECT_EQ(codec::write_json(*codec::read_json<SmartModelSettings>("{}")),
            R"({"mode":"recommend","optimization":"balanced","maxCostIncrease":"fifty","allowCrossProvider":false,"showCostTiers":true})");
  EXPECT_EQ(codec::read_json<SmartModelSettings>(R"({"mode":"auto"})")->mode, SmartModelMode::Auto);
  EXPECT_TRUE(error_of<SmartModelSettings>(R"({"maxCostIncrease":"twenty-five"})")
                  .starts_with("unknown variant `twenty-five`, expected one of `zero`, `twenty_five`, `fifty`, "
                               "`hundred`, `unlimited`"));
  EXPECT_TRUE(error_of<ModelRef>(R"({"providerId":"a"})").starts_with("missing field `modelId`"));

  // Leaves out the two window fields and the warning, which are optional and come back as null,
  // whereas deduplicated is required even when empty.
  const std::string budget =
      R"({"files":1,"studioScripts":0,"contextChars":2,"overheadChars":3,"approxContextTokens":1,)"
      R"("approxOverheadTokens":1,"approxTotalTokens":2,"large":false,"deduplicated":[]})";
  const auto b = codec::read_json<ContextBudget>(budget);
  ASSERT_TRUE(b);
  EXPECT_EQ(codec::write_json(*b),
            R"({"files":1,"studioScripts":0,"contextChars":2,"overheadChars":3,"approxContextTokens":1,)"
            R"("approxOverheadTokens":1,"approxTotalTokens":2,"modelContextWindow":null,"windowUsagePercent":null,)"
            R"("large":false,"deduplicated":[],"warning":null})");
  std::string no_dedup = budget;
  no_dedup.replace(no_dedup.find(R"(,"deduplicated":[])"), 18, "");
  EXPECT_TRUE(error_of<ContextBudget>(no_dedup).starts_with("missing field `deduplicated`"));
  EXPECT_NE(error_of<ContextBudget>(R"({"files":1.5})"), "(read)");

  const std::string ref = R"({"providerId":"anthropic","modelId":"m"})";
  // Left open at the end so that the budget can be added or omitted.
  const std::string head = "{\"profile\":" + profile_json() +
                           R"(,"recommendationKind":"keep_current","recommendationReason":"r","selection":"auto",)"
                           R"("configuredModel":)" + ref + R"(,"requestedModel":)" + ref;
  const auto ti = codec::read_json<TaskIntelligence>(head + ",\"budget\":" + budget + "}");
  ASSERT_TRUE(ti);
  EXPECT_EQ(ti->recommended_model, std::nullopt);
  EXPECT_EQ(ti->selection, ModelSelection::Auto);
  const auto written = codec::write_json(*ti);
  // An absent recommendation is written as null in its usual place, and the three absent lists as
  // empty arrays.
  EXPECT_NE(written.find(R"("recommendedModel":null,"recommendationReason")"), std::string::npos);
  EXPECT_TRUE(written.ends_with(R"("memoriesUsed":[],"intentUsed":[],"rulesUsed":[]})"));
  EXPECT_TRUE(error_of<TaskIntelligence>(head + "}").starts_with("missing field `budget`"));
  // The object also lacks both model references and the budget, so this shows that a bad variant
  // is reported ahead of missing fields.
  EXPECT_TRUE(error_of<TaskIntelligence>(
                  std::string(R"({"profile":)") + profile_json() +
                  R"(,"recommendationKind":"keep_current","recommendationReason":"r","selection":"Auto"})")
                  .starts_with("unknown variant `Auto`"));

  // Eight of the 11 elements are enough, since the three lists at the end may be left off;
  // dropping the eighth, the budget, makes reading fail. A variant may also be given as an object
  // with a null value, as {"temporary":null} is here.
  const std::string eight = "[" + profile_json() + R"(,"keep_current",null,"r",{"temporary":null},)" + ref + "," +
                            ref + "," + budget + "]";
  const auto from_array = codec::read_json<TaskIntelligence>(eight);
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->selection, ModelSelection::Temporary);
  const std::string seven = "[" + profile_json() + R"(,"keep_current",null,"r","auto",)" + ref + "," + ref + "]";
  EXPECT_TRUE(error_of<TaskIntelligence>(seven).starts_with(
      "invalid length 7, expected struct TaskIntelligence with 11 elements"));
}

TEST(ListModelCapabilities, CatalogueInTableOrder) {
  const auto v = models::list_model_capabilities();
  ASSERT_EQ(v.size(), 5u);
  // Compares the whole text, so the key order and the spelling of each variant are fixed as well.
  EXPECT_EQ(v[0].dump(),
            R"({"providerId":"anthropic","modelId":"claude-haiku-4-5","displayName":"Claude Haiku 4.5",)"
            R"("capability":"standard","cost":"very_low","speed":"fast","relativeCostIndex":1,)"
            R"("contextWindowTokens":200000,"source":"builtin","note":"Fast and cheap; good for small edits, fixes )"
            R"(and explanations.","vision":true})");
  EXPECT_TRUE(v[4]["contextWindowTokens"].is_null());
}

}  // namespace
}  // namespace zelvador::intelligence
