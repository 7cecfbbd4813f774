// The test planner: scenario and step constructors, the risk rating of a
// feature, the fixed scenario tables and the instrumentation snippet that
// prints the values the scenarios watch. No model is involved: the same
// feature and project state give the same plan apart from ids and times.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"
#include "testlab/records.hpp"

namespace zelvador::testlab {

struct RiskFactor {
  std::string what;
  std::string detail;
  std::uint32_t weight = 0;
  bool operator==(const RiskFactor&) const = default;
};
constexpr auto codec_record(codec::Of<RiskFactor>) {
  using namespace codec;
  using R = RiskFactor;
  return record<R>("RiskFactor", required<&R::what>("what"), required<&R::detail>("detail"),
                   required<&R::weight>("weight"));
}

struct RiskAssessment {
  std::vector<RiskFactor> factors;
  std::uint32_t score = 0;
  bool operator==(const RiskAssessment&) const = default;
};
constexpr auto codec_record(codec::Of<RiskAssessment>) {
  using namespace codec;
  using R = RiskAssessment;
  return record<R>("PlanRisk", required<&R::factors>("factors"), required<&R::score>("score"));
}

enum class TestRiskLevel : std::uint8_t { Low, Medium, High };
constexpr auto codec_enum(codec::Of<TestRiskLevel>) { return codec::enum_texts("low", "medium", "high"); }

struct TestPlan {
  std::string feature_id;
  std::string feature_name;
  std::vector<TestScenario> scenarios;
  RiskAssessment risk;
  TestRiskLevel risk_level = TestRiskLevel::Low;
  std::string rationale;
  std::vector<ObservationPoint> observation_points;
  bool operator==(const TestPlan&) const = default;
};
constexpr auto codec_record(codec::Of<TestPlan>) {
  using namespace codec;
  using P = TestPlan;
  return record<P>("TestPlan", required<&P::feature_id>("featureId"), required<&P::feature_name>("featureName"),
                   required<&P::scenarios>("scenarios"), required<&P::risk>("risk"),
                   required<&P::risk_level>("riskLevel"), required<&P::rationale>("rationale"),
                   required<&P::observation_points>("observationPoints"));
}

struct TestPlanInput {
  FeatureSpec feature;
  std::string target;
  std::vector<std::string> changed;
  std::vector<std::string> plan_contracts;
};

// A step before it is built: an action, what should happen, and perhaps
// one assertion.
struct StepTemplate {
  std::string action;
  std::string expected;
  std::optional<RuntimeAssertion> assertion;
};

// ---- construction ------------------------------------------------------------

Result<TestStep> new_step(std::string_view action, std::string_view expected);
// Keeps the first ten steps; studio_assisted when one of those asserts.
Result<TestScenario> new_scenario(std::string feature_id, std::string feature_name, std::string_view title,
                                  ScenarioKind kind, std::vector<TestStep> steps, std::string_view expected_result);
TestScenario with_required_context(TestScenario scenario, std::span<const std::string> context);
TestScenario with_target_platform(TestScenario scenario, std::string_view target);
TestScenario with_preconditions(TestScenario scenario, std::span<const std::string> preconditions);
ObservationPoint new_observation_point(std::string_view key, std::string_view label);
RuntimeAssertion new_assertion(const ObservationPoint& point, AssertionKind kind,
                               std::optional<std::string_view> expected = std::nullopt);
std::vector<TestStep> steps_from_templates(std::span<const StepTemplate> templates);

// A key as a Luau double-quoted string literal, quotes included.
std::string luau_string(std::string_view text);
// A text on one line: every line break becomes a space.
std::string one_line(std::string_view text);

// ---- planning ------------------------------------------------------------------

bool changed_recently(const FeatureSpec& feature, std::span<const std::string> changed);
RiskAssessment assess_risk(const FeatureSpec& feature, bool changed_recently);
TestPlan build_plan(const TestPlanInput& input);

// The points the scenarios watch, by key in byte order, each key once with
// its first label; then the snippet text of the first twelve.
std::vector<ObservationPoint> watched_points(std::span<const TestScenario> scenarios, std::string_view feature_id);
std::string instrumentation_snippet_text(std::span<const ObservationPoint> points);

}  // namespace zelvador::testlab
