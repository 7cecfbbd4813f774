/*
 * Keeps the work budget, the list of jobs and a count of running AI requests in memory, all behind
 * one mutex. A job enters through submit as Running and leaves that state through finish, while
 * its record stays in the list. Getters hand out copies, so a caller reads them without the lock
 * and sees no later change.
 */
#include "resources/resource_manager.hpp"

#include <algorithm>

#include "util.hpp"

namespace zelvador::resources {

std::unique_ptr<ResourceManager> ResourceManager::load(const std::filesystem::path& data_dir) {
  const auto folder = data_dir / "resources";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The constructor is private and out of reach for std::make_unique, so the object is built with
  // new inside this member.
  return std::unique_ptr<ResourceManager>(new ResourceManager(folder));
}

void ResourceManager::apply_performance_settings(const BudgetSettings& values) {
  BudgetSettings copy = values;
  // An unset reserve stays unset; a set one is pulled into range, so 100 becomes 512 and 100000
  // becomes 65536.
  if (copy.reserve_ram_mb) copy.reserve_ram_mb = std::clamp<std::uint64_t>(*copy.reserve_ram_mb, 512, 65536);
  std::lock_guard lock(mutex_);
  budget_ = copy;
}

BudgetSettings ResourceManager::budget() const {
  std::lock_guard lock(mutex_);
  return budget_;
}

BudgetSettings ResourceManager::from_settings(const AppSettings& s) {
  // Values match the fields of BudgetSettings by position, so reordering the fields there means
  // reordering them here.
  return BudgetSettings{s.team.max_concurrent, s.performance.reserve_ram_mb, s.performance.allow_heavy_background,
                        s.performance.pause_heavy_when_studio_busy, s.team.performance_mode};
}

ResourceJob ResourceManager::submit(const JobRequest& request) {
  ResourceJob job{util::new_uuid(), request.job_type, request.owner, request.title, JobStatus::Running,
                  std::nullopt, util::now_rfc3339(), std::nullopt};
  std::lock_guard lock(mutex_);
  jobs_.push_back(job);
  return job;
}

std::optional<ResourceJob> ResourceManager::finish(std::string_view job_id, JobStatus status,
                                                   std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  for (auto& job : jobs_) {
    if (job.id != job_id || job.status != JobStatus::Running) continue;
    job.status = status;
    job.reason = std::move(reason);
    job.finished_at = util::now_rfc3339();
    return job;
  }
  return std::nullopt;
}

std::optional<ResourceJob> ResourceManager::job(std::string_view job_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& job : jobs_)
    if (job.id == job_id) return job;
  return std::nullopt;
}

std::vector<ResourceJob> ResourceManager::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

void ResourceManager::count_ai_request() {
  std::lock_guard lock(mutex_);
  ++ai_requests_;
}

void ResourceManager::release_ai_request() {
  std::lock_guard lock(mutex_);
  // The count is unsigned: lowering it at 0 would wrap to the largest 64-bit value.
  if (ai_requests_ > 0) --ai_requests_;
}

std::uint64_t ResourceManager::running_ai_requests() const {
  std::lock_guard lock(mutex_);
  return ai_requests_;
}

}  // namespace zelvador::resources
