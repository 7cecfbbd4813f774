/*
 * Turns the counts of work in progress into short phrases and asks for confirmation before closing
 * when there is at least one.
 */
#include <array>

#include <fmt/format.h>

#include "production/release.hpp"

namespace zelvador::production {

std::vector<std::string> work_summary(const ActiveWorkInput& w) {
  struct Phrase {
    std::uint64_t count;
    std::string_view one;
    std::string_view many;
  };
  // Playtests come third, whatever the order of the input's keys.
  const std::array<Phrase, 5> phrases{{
      {w.running_agents, "agent working", "agents working"},
      {w.blender_jobs, "3D job running", "3D jobs running"},
      {w.active_playtests, "playtest in progress", "playtests in progress"},
      {w.pending_changesets, "change waiting for review", "changes waiting for review"},
      {w.unsent_drafts, "unsent prompt", "unsent prompts"},
  }};
  std::vector<std::string> items;
  for (const auto& p : phrases)
    if (p.count) items.push_back(fmt::format("{} {}", p.count, p.count == 1 ? p.one : p.many));
  return items;
}

CloseGuard close_guard(const ActiveWorkInput& work) {
  CloseGuard g;
  g.items = work_summary(work);
  // The phrases alone decide, so a new kind of work added to work_summary also holds up closing.
  // The headline is set only when there is something to confirm.
  g.confirm = !g.items.empty();
  if (g.confirm) g.headline = "Quorvane is still working. Close anyway?";
  return g;
}

}  // namespace zelvador::production
