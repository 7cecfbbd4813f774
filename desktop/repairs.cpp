#include "repairs.hpp"

#include <fmt/format.h>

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

std::vector<zelvador::Project> registered(AppState& state) {
  auto listed = state.service()->projects().list_recent();
  return listed ? std::move(*listed) : std::vector<zelvador::Project>{};
}

}  // namespace

void repair_at_start(AppState& state, std::chrono::system_clock::time_point started) {
  StartRepairs& repairs = state.start_repairs();
  if (!state.service()) return repairs.release_all();
  zelvador::Service& core = *state.service();
  (void)core.projects().recover_creations(started);
  repairs.release_creations();
  // Most projects have nothing to finish, which their records tell at once:
  // they are released before any project's files are touched.
  std::vector<std::string> unfinished;
  for (const auto& p : registered(state)) {
    if (auto has = core.change_sets().has_unfinished(p.id); has && !*has) repairs.release(p.id);
    else unfinished.push_back(p.id);
  }
  for (const auto& id : unfinished) {
    // A failure leaves the rest as it is for the next try; the project's
    // own change-set operations try again first.
    (void)core.change_sets().recover_interrupted(id);
    repairs.release(id);
  }
  repairs.release_all();
}

void sweep_project_temps(AppState& state, std::chrono::system_clock::time_point started) {
  if (!state.service()) return;
  zelvador::Service& core = *state.service();
  for (const auto& p : registered(state)) {
    // The staged texts of an apply or undo still unfinished are its own.
    if (auto has = core.change_sets().has_unfinished(p.id); !has || *has) continue;
    // Only in the project's own folder: another's at its path is never swept.
    auto folder = zelvador::projects::project_folder(p);
    if (!folder) continue;
    std::size_t unknown = 0;
    (void)zelvador::remove_write_temps_below(*folder, started, zelvador::kWriteTempSweepUnits, &unknown);
    if (unknown > 0)
      core.projects().log_event(fmt::format(
          "left the write temporaries of {} folder(s) of {} as they are: the system tells no mount id of them, so "
          "the sweep could not tell a bind mount from the project's own",
          unknown, p.root_path));
  }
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
