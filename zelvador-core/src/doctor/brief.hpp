// The fix brief: the prompt that hands exactly one finding to an agent, with
// what the project contributed fenced off as untrusted.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "doctor/records.hpp"

namespace zelvador::doctor {

struct FixBrief {
  std::string finding_id;
  std::string title;
  std::string prompt;
  std::vector<std::string> scope;
  bool operator==(const FixBrief&) const = default;
};
constexpr auto codec_record(codec::Of<FixBrief>) {
  using namespace codec;
  using R = FixBrief;
  return record<R>("FixBrief", required<&R::finding_id>("findingId"), required<&R::title>("title"),
                   required<&R::prompt>("prompt"), required<&R::scope>("scope"));
}

// How many of the blueprint's rules a brief carries, and how long each may be.
inline constexpr std::size_t kBriefRules = 8;
inline constexpr std::size_t kBriefRuleChars = 200;

// The brief of the finding. Evidence and resource names come from the
// project, so they sit inside <project_content> blocks opened by the
// UNTRUSTED line, with markup neutralised so that nothing in them can close
// a block; the rule texts around them are the Doctor's own. The rules
// section appears only when `rules` is given and not empty.
FixBrief fix_brief_of(const DoctorFinding& finding, std::span<const std::string> rules);

}  // namespace zelvador::doctor
