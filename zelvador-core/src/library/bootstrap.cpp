// The foundation of a new game from its plan and the library.
#include "library/bootstrap.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "library/catalogue.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::library {

namespace {

using gameplan::SystemKind;

// In the order of SystemType; `other` answers no planned kind.
constexpr std::array<std::optional<SystemKind>, 21> kPlannedKinds{
    SystemKind::Inventory,   SystemKind::Saving,         SystemKind::Quests,      SystemKind::Shop,
    SystemKind::Combat,      SystemKind::NpcAi,          SystemKind::Interaction, SystemKind::PlayerMovement,
    SystemKind::PlayerMovement, SystemKind::Crafting,    SystemKind::Equipment,   SystemKind::NpcAi,
    SystemKind::Rewards,     SystemKind::Rewards,        SystemKind::Progression, SystemKind::Matchmaking,
    SystemKind::Matchmaking, SystemKind::Saving,         SystemKind::Ui,          SystemKind::Ui,
    std::nullopt,
};

// Only statuses that fail is_proven reach this from decide, so the default branch words every
// unproven status other than deprecated and broken.
std::string_view unproven_word(SystemStatus s) {
  switch (s) {
    case SystemStatus::Deprecated: return "superseded";
    case SystemStatus::Broken: return "known broken";
    default: return "never validated";
  }
}

// The display order differs from the declaration order of Disposition, where Reuse comes first, so
// sorting by the enum itself would put reused systems ahead of the adaptations and new builds.
int disposition_rank(Disposition d) {
  switch (d) {
    case Disposition::Adapt: return 0;
    case Disposition::CreateNew: return 1;
    case Disposition::Reuse: return 2;
    case Disposition::Defer: return 3;
  }
  // Reached only by a value outside the enumerators; such an item sorts last, with the deferred
  // ones.
  return 3;
}


// A candidate that passed the compatibility check. The pointer refers into the caller's library
// span, so a Kept must not outlive it; decide copies out what it needs before returning.
struct Kept {
  const ReusableSystem* system;
  SystemAdaptation adaptation;
};

// Settles one planned system in three stages: defer it if the first playable does not list its
// kind, otherwise gather proven and compatible library systems, then take the best one or fall
// back to building new. Candidates that drop out leave a line in `rejected`, even when another
// system is chosen.
FoundationItem decide(const gameplan::PlannedSystem& planned, const gameplan::GamePlan& plan,
                      std::span<const ReusableSystem> all, const ProjectSystemContext& context) {
  FoundationItem item;
  item.kind = planned.kind;
  item.label = planned.label;
  const auto& first = plan.first_playable.systems;
  // This test runs before the library is looked at, so a deferred item carries no system, no
  // adaptations and no rejections.
  if (std::ranges::find(first, planned.kind) == first.end()) {
    item.disposition = Disposition::Defer;
    item.reason = fmt::format("The first playable does not need {} yet.", to_lower(planned.label));
    return item;
  }
  std::vector<Kept> kept;
  for (const auto& s : all) {
    // planned_kind returns an optional, and an empty one never equals a kind, so a system of type
    // `other` is skipped here without being listed as rejected.
    if (planned_kind(s.system_type) != planned.kind) continue;
    // Unproven systems are turned away before the adaptation is worked out, so their rejection
    // names the status and not a compatibility problem.
    if (!is_proven(s.status)) {
      item.rejected.push_back(fmt::format("{} — {}", s.name, unproven_word(s.status)));
      continue;
    }
    auto a = system_adaptation_text(s, context);
    if (a.result == CompatibilityResult::Compatible || a.result == CompatibilityResult::CompatibleWithChanges)
      kept.push_back({&s, std::move(a)});
    else
      item.rejected.push_back(fmt::format("{} — {}", s.name, a.summary));
  }
  // Compatibility outweighs use, and use outweighs version: with equal results, a system used 5
  // times at version 1 beats one used 3 times at version 4. Results compare by enumerator order,
  // so reordering CompatibilityResult would change the winner. Full ties keep the order of `all`.
  std::ranges::stable_sort(kept, [](const Kept& x, const Kept& y) {
    if (x.adaptation.result != y.adaptation.result) return x.adaptation.result < y.adaptation.result;
    if (x.system->usage_count != y.system->usage_count) return x.system->usage_count > y.system->usage_count;
    return x.system->version > y.system->version;
  });
  if (kept.empty()) {
    item.disposition = Disposition::CreateNew;
    // Two different cases end here: no library system of this kind at all, or some that were all
    // turned down. The reason quotes just the first rejection; the full list stays in the item.
    item.reason = item.rejected.empty()
                      ? fmt::format("Nothing in your library does {}.", to_lower(planned.label))
                      : fmt::format("Nothing in your library fits: {}.", item.rejected.front());
    return item;
  }
  // Both references point into the front of `kept`, so the vector must not change from here on.
  // The adaptation is moved into the item at the end, after its result and issues have been read.
  const ReusableSystem& s = *kept.front().system;
  SystemAdaptation& a = kept.front().adaptation;
  std::vector<std::string> parts{fmt::format("{} is validated", s.name)};
  // A count of 1 gives "used in 1 project", 3 gives "used in 3 projects", and 0 leaves the phrase
  // out.
  if (s.usage_count > 0) parts.push_back(fmt::format("used in {} project{}", s.usage_count, s.usage_count == 1 ? "" : "s"));
  if (is_server_authoritative(s)) parts.emplace_back("server-authoritative like this project");
  const auto& targets = s.recipe.supported_targets;
  // An empty target list means the recipe is not limited to particular targets, so it counts as
  // supporting this one.
  if (targets.empty() || std::ranges::find(targets, context.target) != targets.end())
    parts.push_back(fmt::format("supports {}", context.target));
  std::vector<std::string> areas;
  // Each adaptation issue feeds two places: its area goes into the sentence of the reason, its
  // resolution, cut to 200 characters, into the item's list. Other kinds of issue remain visible
  // only through `compatibility`.
  for (const auto& issue : a.issues) {
    if (issue.kind != IssueKind::Adaptation) continue;
    areas.push_back(to_lower(issue.area));
    item.adaptations.push_back(util::truncate_chars(issue.resolution, 200));
  }
  if (a.result == CompatibilityResult::Compatible) {
    item.disposition = Disposition::Reuse;
    item.reason = fmt::format("{}. Nothing conflicts.", fmt::join(parts, ", "));
  } else {
    item.disposition = Disposition::Adapt;
    item.reason = fmt::format("{}. Needs: {}.", fmt::join(parts, ", "), fmt::join(areas, ", "));
  }
  item.system_id = s.id;
  item.system_name = s.name;
  item.system_version = s.version;
  item.compatibility = std::move(a);
  return item;
}

// Starts from zero, so it can run again after an item changes, as apply_override does. With 2
// reused, 1 adapted and 3 new, the headline reads "3 system(s) from your library, 3 to build.";
// deferred systems are counted but not mentioned.
void count(FoundationPlan& p) {
  p.reused = p.adapted = p.created = p.deferred = 0;
  for (const auto& i : p.items) {
    switch (i.disposition) {
      case Disposition::Reuse: ++p.reused; break;
      case Disposition::Adapt: ++p.adapted; break;
      case Disposition::CreateNew: ++p.created; break;
      case Disposition::Defer: ++p.deferred; break;
    }
  }
  p.headline = p.reused + p.adapted > 0
                   ? fmt::format("{} system(s) from your library, {} to build.", p.reused + p.adapted, p.created)
                   : fmt::format("Nothing in your library fits this game yet — {} system(s) to build.", p.created);
}

// Matches whole dotted segments: "StarterGui" covers "StarterGui" and "StarterGui.Menu" but not
// "StarterGuiOld". The size comparison must come before the index, which reads the character just
// past the prefix.
bool starts_with_segment(std::string_view path, std::string_view prefix) {
  return path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '.');
}

}  // namespace

// The enumerator is used directly as the index, without a bounds check, so a new SystemType needs
// its entry in the table at the same position.
std::optional<SystemKind> planned_kind(SystemType type) { return kPlannedKinds[static_cast<std::size_t>(type)]; }

namespace bootstrap {

FoundationPlan first_playable_scope(std::string_view project_id, const gameplan::GamePlan& plan,
                                    std::span<const ReusableSystem> all, const ProjectSystemProfile& profile) {
  // Built once and shared by every decision, so all items are judged against the same platform,
  // rules, contracts and scripts.
  const ProjectSystemContext context{"roblox_studio",  plan.intent.target_platform, plan.project_rules,
                                     profile.contracts, profile.scripts,            profile.system_types};
  FoundationPlan out;
  out.project_id = std::string(project_id);
  for (const auto& planned : plan.systems.systems) out.items.push_back(decide(planned, plan, all, context));
  // The sort is stable, so systems with the same disposition stay in the order of the plan.
  std::ranges::stable_sort(out.items, {}, [](const FoundationItem& i) { return disposition_rank(i.disposition); });
  count(out);
  return out;
}

// The paths are dotted from the top-level service down, the form assemble compares with the paths
// of the place.
StarterStructure layout() {
  return {{
              {"ReplicatedStorage.Shared", "Modules both sides use. Nothing that decides anything on its own.", true},
              {"ReplicatedStorage.Config", "Values a designer changes without touching code.", true},
              {"ReplicatedStorage.Remotes", "Every remote, in one place, so the trust boundary is visible.", true},
              {"ServerScriptService.Services", "The server's own systems. One service per thing it owns.", true},
              {"StarterPlayer.StarterPlayerScripts.Controllers",
               "What the player's own client runs: input and presentation.", true},
              {"StarterGui", "Screens.", false},
          },
          "A suggestion for a new project. Quorvane does not reorganise a project you already have."};
}

// Each template receives its own copy of the same layout. The ids are also spelled out in
// foundation_for_plan, which dereferences its lookup without testing it, so an id must be changed
// in both places.
std::vector<FoundationTemplate> foundation_templates() {
  using enum SystemType;
  const StarterStructure s = layout();
  return {
      {"roblox_rpg", "RPG foundation", "Player data, saving and an interface shell. The quests and the combat are yours.",
       {PlayerData, Saving, UiFramework}, s, {"Combat, quests and dialogue — those are what makes it your RPG"}},
      {"roblox_simulator", "Simulator foundation",
       "Player data, saving and an inventory. The thing the player repeats is yours.", {PlayerData, Saving, Inventory},
       s, {"The core mechanic — that is the game"}},
      {"roblox_round", "Round game foundation", "Rounds, player data and an interface shell.",
       {RoundSystem, PlayerData, UiFramework}, s, {"What happens during a round"}},
      {"roblox_tycoon", "Tycoon foundation", "Player data, saving and currency handling.", {PlayerData, Saving}, s,
       {"The base itself, and what it produces"}},
      {"roblox_horror", "Horror foundation", "Player data and an interface shell. Deliberately thin.",
       {PlayerData, UiFramework}, s, {"Anything that would make it feel like a simulator"}},
  };
}

std::optional<FoundationTemplate> foundation_for_plan(const gameplan::GamePlan& plan) {
  using gameplan::Genre;
  std::string_view id;
  switch (plan.intent.genre) {
    case Genre::Rpg: id = "roblox_rpg"; break;
    case Genre::Simulator: id = "roblox_simulator"; break;
    case Genre::Tycoon: id = "roblox_tycoon"; break;
    case Genre::Horror: id = "roblox_horror"; break;
    case Genre::Fighting:
    case Genre::Strategy: id = "roblox_round"; break;
    default: return std::nullopt;
  }
  auto templates = foundation_templates();
  auto t = std::ranges::find(templates, id, &FoundationTemplate::id);
  // Several types can answer one kind: player data and saving both map to Saving. An RPG plan with
  // Saving but no Ui therefore keeps both of them and loses only the interface framework.
  std::erase_if(t->baseline_systems, [&](SystemType type) {
    const auto kind = planned_kind(type);
    return std::ranges::none_of(plan.systems.systems, [&](const gameplan::PlannedSystem& p) { return kind == p.kind; });
  });
  if (t->baseline_systems.empty()) return std::nullopt;
  // The templates are a local list about to be discarded, so the chosen one is moved out instead
  // of copied.
  return std::move(*t);
}

BootstrapPlan assemble(std::string_view project_id, const gameplan::GamePlan& plan, std::span<const ReusableSystem> all,
                       const ProjectSystemProfile& profile, std::span<const std::string> place_paths) {
  BootstrapPlan out;
  out.plan = first_playable_scope(project_id, plan, all, profile);
  out.structure = layout();
  out.starter = foundation_for_plan(plan);
  // An entry counts as present when some path lies at or below it. With no place paths, every
  // entry of the layout is reported missing.
  for (const auto& entry : out.structure.entries)
    if (std::ranges::none_of(place_paths, [&](const std::string& p) { return starts_with_segment(p, entry.path); }))
      out.missing_structure.push_back(entry.path);
  const auto any_starts = [&](std::string_view prefix) {
    return std::ranges::any_of(place_paths, [&](const std::string& p) { return p.starts_with(prefix); });
  };
  // Needs scripts' server side and at least one client-side container to appear; an empty place
  // therefore gives false.
  out.already_organised = any_starts("ServerScriptService") && (any_starts("StarterPlayer") || any_starts("StarterGui"));
  return out;
}

// Edits the plan in place. The items are not sorted again, so the changed one keeps its position
// even though its disposition now ranks elsewhere.
void apply_override(BootstrapPlan& plan, gameplan::SystemKind kind, Disposition disposition) {
  auto it = std::ranges::find(plan.plan.items, kind, &FoundationItem::kind);
  // An unknown kind or an unchanged disposition leaves the plan untouched, and choosing what was
  // already proposed does not mark the item as overridden.
  if (it == plan.plan.items.end() || it->disposition == disposition) return;
  it->disposition = disposition;
  it->overridden = true;
  // Building new no longer refers to a library system, so its id, name, version and adaptations
  // go. The other dispositions keep these fields and the earlier reason.
  if (disposition == Disposition::CreateNew) {
    it->system_id.reset();
    it->system_name.reset();
    it->system_version.reset();
    it->adaptations.clear();
    it->reason = "You chose to build this rather than reuse.";
  }
  // The headline follows the new counts, so it never contradicts them.
  count(plan.plan);
}

}  // namespace bootstrap

}  // namespace zelvador::library
