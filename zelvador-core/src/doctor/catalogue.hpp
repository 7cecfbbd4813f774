// The rule catalogue: the 29 rules the Doctor checks a project against, with
// what each reads, and the entry of one rule as the rules listing shows it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "doctor/records.hpp"

namespace zelvador::doctor {

// What a rule reads. Only script source decides whether a rule may run.
enum class RuleInput : std::uint8_t { Hierarchy, ScriptSource, GuiTree, Assets };

struct DoctorRule {
  std::string_view id;
  std::string_view description;
  std::string_view why_it_matters;
  std::uint32_t version = 1;
  Category category = Category::Architecture;
  RuleInput input = RuleInput::Hierarchy;
  DoctorSeverity severity_default = DoctorSeverity::Info;
};

inline constexpr std::size_t kRuleCount = 29;
// The catalogue, in the order the rules listing shows it.
extern const std::array<DoctorRule, kRuleCount> RULES;

// The entry whose id equals `id` byte for byte, or none.
const DoctorRule* rule(std::string_view id);
// The entry of `id`, which the caller knows is in the catalogue.
const DoctorRule& known_rule(std::string_view id);

struct DoctorRuleInfo {
  std::string id;
  Category category = Category::Architecture;
  DoctorSeverity severity_default = DoctorSeverity::Info;
  std::string description;
  std::string why_it_matters;
  std::uint32_t version = 0;
  bool needs_source = false;
  bool suppressed = false;
  bool operator==(const DoctorRuleInfo&) const = default;
};
constexpr auto codec_record(codec::Of<DoctorRuleInfo>) {
  using namespace codec;
  using R = DoctorRuleInfo;
  return record<R>("DoctorRuleInfo", required<&R::id>("id"), required<&R::category>("category"),
                   required<&R::severity_default>("severityDefault"), required<&R::description>("description"),
                   required<&R::why_it_matters>("whyItMatters"), required<&R::version>("version"),
                   required<&R::needs_source>("needsSource"), required<&R::suppressed>("suppressed"));
}

// The entry as the listing shows it; suppressed when its id is one of `suppressed`.
DoctorRuleInfo rule_info(const DoctorRule& entry, std::span<const std::string> suppressed);

}  // namespace zelvador::doctor
