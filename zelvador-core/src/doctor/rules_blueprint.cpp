// Project-rule and intent rules: the blueprint's server-authority rule and
// its mobile intent, checked against the findings this scan has made.
#include <fmt/format.h>

#include "doctor/rules.hpp"
#include "util.hpp"

namespace zelvador::doctor::scan {

namespace {

constexpr std::string_view kRuleTitle = "A project rule is contradicted by what the Doctor found";
constexpr std::string_view kRuleSummary = "Your rule: \"{}\"";
constexpr std::string_view kRuleAction =
    "Either move this state to the server, or revise the rule if it no longer reflects the design.";
constexpr std::size_t kQuotedRuleChars = 160;

constexpr std::string_view kIntentTitle = "Mobile-first intent, with mobile problems open";
constexpr std::string_view kIntentSummary =
    "The project states a mobile-first intent and the Doctor found mobile issues.";
constexpr std::string_view kIntentAction = "Work through the mobile findings, or note the exception in the Blueprint.";

// The pointers lead into the caller's list, so they hold only until that list grows or is
// reordered. The same goes for findings_in_category.
std::vector<const DoctorFinding*> findings_of_rules(std::span<const DoctorFinding> findings) {
  std::vector<const DoctorFinding*> out;
  for (const auto& f : findings)
    if (f.rule_id == "ROBLOX_REMOTE_001" || f.rule_id == "ROBLOX_SEC_001") out.push_back(&f);
  return out;
}

std::vector<const DoctorFinding*> findings_in_category(std::span<const DoctorFinding> findings) {
  std::vector<const DoctorFinding*> out;
  for (const auto& f : findings)
    if (f.category == Category::Mobile) out.push_back(&f);
  return out;
}

// Adds one evidence entry per matched finding, placed at its first resource and worded with its
// title, while all its resources join the draft's. Two findings on one script add that script
// twice to the draft.
void cite(FindingDraft& d, std::span<const DoctorFinding* const> matched) {
  for (const DoctorFinding* f : matched) {
    // Taking the front needs every cited finding to have at least one affected resource.
    d.evidence.push_back(Evidence::make(f->affected_resources.front(), f->title));
    d.affected_resources.insert(d.affected_resources.end(), f->affected_resources.begin(),
                                f->affected_resources.end());
  }
}

}  // namespace

void blueprint_rules(ScanContext& ctx, const memory::Blueprint& blueprint) {
  if (ctx.active("ROBLOX_RULES_001")) {
    const std::string* chosen = nullptr;
    for (const auto& r : blueprint.rules) {
      const std::string lower = lower_case(r);
      // These are substring tests on the lowered text, so "The server owns all coins" and
      // "Server-authoritative combat" both qualify. The first rule that fits is the one quoted.
      if (contains(lower, "server") && (contains(lower, "own") || contains(lower, "authorit"))) {
        chosen = &r;
        break;
      }
    }
    // Reads only ctx.findings, so lists still held in ctx.earlier have to be joined into it before
    // this step, or their findings go unnoticed.
    auto matched = findings_of_rules(ctx.findings);
    if (chosen != nullptr && !matched.empty()) {
      FindingDraft d = ctx.draft("ROBLOX_RULES_001", 0.8f);
      d.title = constant(kRuleTitle);
      // The rule's text goes in as an argument, not as part of the format, so braces written in it
      // are shown as they stand.
      d.summary = ctx.text(kRuleSummary, util::truncate_chars(*chosen, kQuotedRuleChars));
      cite(d, matched);
      d.suggested_action = constant(kRuleAction);
      ctx.push(std::move(d));
    }
  }
  // The scan's target must be Mobile as well: a mobile intent alone gives no finding when another
  // platform is scanned.
  if (ctx.active("ROBLOX_INTENT_001") && ctx.input.target == TargetPlatform::Mobile) {
    bool mobile_intent = false;
    for (const auto& i : blueprint.intent)
      if (contains(lower_case(i), "mobile")) mobile_intent = true;
    // Collected afresh here, since the push above may have moved the findings that earlier
    // pointers led to.
    auto matched = findings_in_category(ctx.findings);
    if (mobile_intent && !matched.empty()) {
      FindingDraft d = ctx.draft("ROBLOX_INTENT_001", 0.9f);
      d.title = constant(kIntentTitle);
      d.summary = constant(kIntentSummary);
      cite(d, matched);
      d.suggested_action = constant(kIntentAction);
      ctx.push(std::move(d));
    }
  }
}

}  // namespace zelvador::doctor::scan
