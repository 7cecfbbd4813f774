// The plan's own design review: ranked concerns, strengths, a disclaimer.
#include <algorithm>

#include <fmt/format.h>

#include "plan/planning.hpp"
#include "plan/reading.hpp"
#include "text.hpp"

namespace zelvador::gameplan::loopgen {

namespace {

using K = SystemKind;

std::string_view constraint_label(DesignConstraint c) {
  static constexpr std::string_view labels[] = {"Has to work on a phone",    "Playable alone",
                                                "Short sessions",            "Simple controls",
                                                "Understandable in seconds", "Stylised, low-poly",
                                                "Built by one or two people", "Other players are present"};
  return labels[static_cast<std::size_t>(c)];
}

std::string_view pressure_label(ScopePressure p) {
  static constexpr std::string_view labels[] = {"Comfortable", "Manageable", "Heavy", "Too big"};
  return labels[static_cast<std::size_t>(p)];
}

bool holds(const std::vector<HeldConstraint>& held, DesignConstraint c) {
  return std::ranges::any_of(held, [&](const HeldConstraint& h) { return h.constraint == c; });
}

struct Candidate {
  CriticNote note;
  std::uint32_t weight;
};

}  // namespace

std::vector<ControlNote> control_notes(const std::vector<HeldConstraint>& held, const GameSystemPlan& systems) {
  std::vector<ControlNote> out;
  for (const PlannedSystem& s : systems.systems) {
    if (holds(held, DesignConstraint::MobileFirst)) {
      if (s.kind == K::Trading)
        out.push_back({"A trading window needs two inventories and a confirm step on a screen the size of a hand.",
                       "One item at a time, confirmed twice, rather than a drag-and-drop grid.",
                       DesignConstraint::MobileFirst, s.kind});
      else if (s.kind == K::Building)
        out.push_back({"Free placement needs precision a thumb does not have.",
                       "Snap to a grid, and place on tap rather than on drag.", DesignConstraint::MobileFirst, s.kind});
      else if (s.kind == K::Crafting)
        out.push_back({"Crafting grids assume a mouse.", "A recipe list with one tap to make, not a grid to arrange.",
                       DesignConstraint::MobileFirst, s.kind});
    }
    if (holds(held, DesignConstraint::SoloFriendly) && (s.kind == K::Trading || s.kind == K::Matchmaking))
      out.push_back({fmt::format("{} needs other players, and you said this is played alone.", s.label),
                     "Either drop it, or accept that the game needs a population to work.",
                     DesignConstraint::SoloFriendly, s.kind});
    if (holds(held, DesignConstraint::ShortSessions) && s.kind == K::Saving)
      out.push_back(
          {"Short sessions mean the player leaves often, so a save that only happens on exit will lose progress.",
           "Save on every meaningful change, not on a timer.", DesignConstraint::ShortSessions, s.kind});
  }
  if (out.size() > 12) out.resize(12);
  return out;
}

GameDesignCritique critique_loop(const CritiqueInputs& in) {
  std::vector<Candidate> concerns;
  GameDesignCritique c;
  const auto concern = [&](CriticVerdict v, std::uint32_t w, std::string title, std::string evidence,
                           std::string suggestion, std::string area) {
    concerns.push_back({{v, std::move(title), std::move(evidence), std::move(suggestion), std::move(area)}, w});
  };
  const LoopValidation& val = in.validation;
  switch (val.strength) {
    case LoopStrength::Strong:
      c.strengths.push_back({CriticVerdict::Good, "The loop holds together", val.summary,
                             "Protect this. Every new feature should make one of these steps better rather than "
                             "adding a sixth.",
                             "Core loop"});
      break;
    case LoopStrength::Workable:
      concern(CriticVerdict::Concern, 40, "The loop works but is thin in one place", val.summary,
              "Worth filling that gap before adding anything else to the plan.", "Core loop");
      break;
    case LoopStrength::Weak:
      concern(CriticVerdict::SignificantConcern, 80, "Little reason to do it a second time", val.summary,
              "Add one thing that lasts between attempts — a tool that stays better, or somewhere that stays open.",
              "Core loop");
      break;
    case LoopStrength::Incomplete: {
      std::string evidence;
      for (const LoopCheck& check : val.checks)
        if (!check.present)
          evidence += (evidence.empty() ? "" : " ") + to_lower(check.what) + ": " + to_lower(check.detail);
      concern(CriticVerdict::SignificantConcern, 100, "The loop does not close yet", evidence,
              "Decide what the player does with what they earn. Until something consumes it, there is no reason to "
              "earn it.",
              "Core loop");
      break;
    }
  }
  if (reading::planned(in.systems, K::Progression)) {
    const auto closure = dependency_closure(in.dependencies, K::Progression);
    if (closure.size() >= 3) {
      std::string names;
      for (SystemKind k : closure) names += (names.empty() ? "" : ", ") + to_lower(plain_label(k));
      concern(CriticVerdict::SignificantConcern, 70, "The first permanent upgrade is a long way in",
              fmt::format("{} other systems have to work before an upgrade can happen: {}.", closure.size(), names),
              "Give the player one cheap upgrade in the first two minutes, before the full chain is built.", "Pacing");
    }
  }
  const RewardRhythm& r = in.rhythm;
  if (int(r.micro.has_value()) + int(r.small.has_value()) + int(r.medium.has_value()) + int(r.major.has_value()) < 2)
    concern(CriticVerdict::Concern, 60, "Long stretches where nothing good happens", r.note,
            "Decide what the player gets every thirty seconds. It does not have to be currency — knowing more about "
            "the map counts.",
            "Pacing");
  if (!std::ranges::any_of(in.first_minutes.beats, [](const FirstMinuteBeat& b) {
        return b.window.starts_with("30–90") || b.window.starts_with("2–5");
      }))
    concern(CriticVerdict::Concern, 55, "The first minute has nothing in it", in.first_minutes.note,
            "Put the main action in the first thirty seconds, before any explanation.", "Onboarding");
  const ScopeAssessment& s = in.scope;
  if (s.pressure == ScopePressure::High || s.pressure == ScopePressure::Extreme) {
    const std::string evidence =
        s.drivers.empty() ? s.summary : to_lower(s.drivers[0].what) + ": " + to_lower(s.drivers[0].detail);
    const std::string suggestion =
        s.cuts.empty() ? std::string("Pick the two systems the loop cannot work without and build only those.")
                       : fmt::format("Start by moving {} to later.", to_lower(s.cuts[0].what));
    const bool extreme = s.pressure == ScopePressure::Extreme;
    concern(extreme ? CriticVerdict::SignificantConcern : CriticVerdict::Concern, extreme ? 90 : 50,
            fmt::format("More in the first version than one person finishes — {}", to_lower(pressure_label(s.pressure))),
            evidence, suggestion, "Scope");
  }
  std::vector<std::string> loose;
  for (const PlannedSystem& p : in.systems.systems) {
    if (p.priority != Priority::Core && p.priority != Priority::Important) continue;
    if (p.kind == K::PlayerMovement || p.kind == K::Interaction || p.kind == K::Ui || p.kind == K::Tutorial) continue;
    const bool named = std::ranges::any_of(in.dependencies.edges, [&](const SystemDependency& e) {
      return e.system == p.kind || e.depends_on == p.kind;
    });
    if (!named) loose.push_back(p.label);
  }
  if (loose.size() >= 2) {
    std::string names;
    for (const std::string& l : loose) names += (names.empty() ? "" : " and ") + l;
    concern(CriticVerdict::Concern, 45, "Some systems do not touch the rest of the game",
            fmt::format("{} connect to nothing else in the plan.", names),
            "Either wire them into the loop or move them out of the first version.", "Systems");
  }
  for (const std::string& w : in.responsibilities.warnings)
    concern(CriticVerdict::Concern, 35, "One script would own too much", w,
            "Split it by what it owns, one service per system.", "Architecture");
  const auto controls = control_notes(in.constraints.held, in.systems);
  if (!controls.empty()) {
    const ControlNote& n = controls[0];
    concern(CriticVerdict::Concern, 42,
            fmt::format("{} sits badly with {}", label(n.kind), to_lower(constraint_label(n.constraint))), n.evidence,
            n.suggestion, "Constraints");
  }
  // Praise for leaving them out only when the idea did not ask for one of them either.
  const bool asked = reading::says_any(to_lower(in.idea), {"pet", "pets", "rebirth", "rebirths", "trade", "trading",
                                                           "trades", "robux", "gamepass", "gamepasses"});
  if (!asked && !std::ranges::any_of(in.systems.systems, [](const PlannedSystem& p) {
        return p.kind == K::Pets || p.kind == K::Rebirth || p.kind == K::Trading || p.kind == K::Monetization;
      }))
    c.strengths.push_back({CriticVerdict::Good, "Nothing in the plan is there out of habit",
                           fmt::format("No pets, rebirths, trading or paid extras — {} systems, each asked for by "
                                       "something in your idea.",
                                       in.systems.systems.size()),
                           "Keep it that way — every addition should name the thing in the game that needs it.",
                           "Scope"});
  if (!in.concept_model.novelty.points.empty())
    c.strengths.push_back({CriticVerdict::Good, "The idea has something of its own", in.concept_model.novelty.points[0],
                           "This is what the first playable should show. Build it early, not last.", "Identity"});

  std::ranges::stable_sort(concerns, std::ranges::greater{}, &Candidate::weight);
  for (std::size_t i = 0; i < concerns.size() && i < 3; ++i) c.notes.push_back(std::move(concerns[i].note));
  if (c.strengths.size() > 3) c.strengths.resize(3);
  c.disclaimer = "A second opinion, not a verdict. Quorvane has not played your game and you know things it does not.";
  return c;
}

}  // namespace zelvador::gameplan::loopgen
