#include "repairs.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "changeset/changeset.hpp"
#include "dispatcher.hpp"
#include "projects/projects.hpp"
#include "service.hpp"
#include "state.hpp"
#include "workspace/workspace.hpp"

namespace quorvane {

StartRepairs::Touches StartRepairs::touched_by(const CommandCall& call) {
  if (call.name == "create_project" || call.name == "open_project_folder") return {Touches::Kind::Creations, {}};
  if (!call.args.is_object()) return {};
  if (const auto it = call.args.find("projectId"); it != call.args.end() && it->is_string())
    return {Touches::Kind::Project, it->get<std::string>()};
  // A change set's project is known from its record only.
  if (call.args.contains("changesetId")) return {Touches::Kind::AnyProject, {}};
  return {};
}

void StartRepairs::hold(const std::vector<std::string>& project_ids) {
  std::lock_guard lock(mutex_);
  creations_ = true;
  projects_.insert(project_ids.begin(), project_ids.end());
  holding_ = true;
}

bool StartRepairs::held_locked(const Touches& t) const {
  switch (t.kind) {
    case Touches::Kind::Creations: return creations_;
    case Touches::Kind::Project: return projects_.contains(t.project_id);
    case Touches::Kind::AnyProject: return !projects_.empty();
    case Touches::Kind::Nothing: break;
  }
  return false;
}

std::vector<std::function<void()>> StartRepairs::ready_locked() {
  std::vector<std::function<void()>> ready;
  std::erase_if(waiting_, [&](Waiting& w) {
    if (held_locked(w.touches)) return false;
    ready.push_back(std::move(w.run));
    return true;
  });
  holding_ = creations_ || !projects_.empty();
  return ready;
}

void StartRepairs::release_creations() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(mutex_);
    creations_ = false;
    ready = ready_locked();
  }
  for (auto& run : ready) run();
}

void StartRepairs::release(std::string_view project_id) {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = projects_.find(project_id); it != projects_.end()) projects_.erase(it);
    ready = ready_locked();
  }
  for (auto& run : ready) run();
}

void StartRepairs::release_all() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(mutex_);
    creations_ = false;
    projects_.clear();
    ready = ready_locked();
  }
  for (auto& run : ready) run();
}

void StartRepairs::run_when_repaired(const Touches& touches, std::function<void()> run) {
  // Once the start's repairs are over, every call goes straight on.
  if (holding_ && touches.kind != Touches::Kind::Nothing) {
    std::lock_guard lock(mutex_);
    if (held_locked(touches)) {
      waiting_.push_back({touches, std::move(run)});
      return;
    }
  }
  run();
}

namespace {

// Removes what the killed writes of `cut` left in the project's folder,
// unless its apply or undo is still unfinished (the staged texts are that
// one's own) or its folder cannot be reached now: their places are then
// kept, for a later start.
void sweep_cut_writes(zelvador::Service& core, const zelvador::Project& p, bool was_unfinished,
                      std::span<const zelvador::CutWrite> cut, std::chrono::system_clock::time_point started,
                      std::vector<zelvador::CutWrite>& kept) {
  std::vector<zelvador::CutWrite> places;
  for (const auto& c : cut) {
    if (p.folder && c.root == *p.folder) places.push_back(c);
  }
  if (places.empty()) return;
  const auto keep = [&] { kept.insert(kept.end(), places.begin(), places.end()); };
  // Asked again only where the recovery has just tried to finish it.
  if (was_unfinished) {
    if (auto has = core.change_sets().has_unfinished(p.id); !has || *has) return keep();
  }
  // Only in the project's own folder: another's at its path is never swept.
  auto folder = zelvador::projects::project_folder(p);
  if (!folder) return keep();
  (void)zelvador::remove_cut_write_temps(*folder, places, started);
}

}  // namespace

void repair_at_start(AppState& state, std::chrono::system_clock::time_point started) {
  StartRepairs& repairs = state.start_repairs();
  if (!state.service()) return repairs.release_all();
  zelvador::Service& core = *state.service();
  (void)core.projects().recover_creations(started);
  repairs.release_creations();
  // Where the writes a kill cut short had begun, as they said it before
  // their first temporary: only there is anything of theirs to remove.
  const std::filesystem::path writes = core.data_dir() / zelvador::kWriteLogFolder;
  const zelvador::CutWrites cut = zelvador::read_cut_writes(writes);
  const auto cut_in = [&](const zelvador::Project& p) {
    return p.folder && std::any_of(cut.writes.begin(), cut.writes.end(),
                                   [&](const zelvador::CutWrite& c) { return c.root == *p.folder; });
  };
  // Most projects have nothing to finish, which their records tell at once:
  // they are released before any project's files are touched.
  auto listed = core.projects().list_recent();
  std::vector<std::pair<zelvador::Project, bool>> to_repair;  // with whether an apply or undo is unfinished
  for (auto& p : listed ? *listed : std::vector<zelvador::Project>{}) {
    const auto has = core.change_sets().has_unfinished(p.id);
    const bool unfinished = !has || *has;
    if (!unfinished && !cut_in(p)) repairs.release(p.id);
    else to_repair.emplace_back(std::move(p), unfinished);
  }
  std::vector<zelvador::CutWrite> kept;
  for (const auto& [p, unfinished] : to_repair) {
    // A failure leaves the rest as it is for the next try; the project's
    // own change-set operations try again first.
    if (unfinished) (void)core.change_sets().recover_interrupted(p.id);
    sweep_cut_writes(core, p, unfinished, cut.writes, started, kept);
    repairs.release(p.id);
  }
  // The places of projects no longer listed go with their records; with
  // no listing, every record stays for the next start.
  if (listed) zelvador::settle_cut_writes(writes, cut, kept);
  repairs.release_all();
}

void repair_before_command(AppState& state, const CommandCall& call) {
  if (!state.service()) return;
  zelvador::Service& core = *state.service();
  (void)core.projects().recover_creations(std::chrono::system_clock::now());
  const StartRepairs::Touches touches = StartRepairs::touched_by(call);
  if (touches.kind == StartRepairs::Touches::Kind::Project)
    (void)core.change_sets().recover_interrupted(touches.project_id);
}

}  // namespace quorvane
