// Admission and the lifecycle of jobs: submission, the admission rules in
// their order, pausing background work for an interactive job, the end of a
// job and the later start of waiting jobs.
#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "resources/manager.hpp"
#include "resources/pressure.hpp"
#include "resources/registry.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::resources {

namespace {

// Decides whether a job may run now and records what follows from the decision. submit builds a
// job, asks admit, lets apply_decision write the result into it and only then adds it to jobs_;
// start_waiting repeats the question for jobs already there. admit changes nothing, and
// apply_decision does not save, so its callers do. finish_locked ends a job and drops its
// cancellation token. jobs_ and tokens_ are shared state, used here with mutex_ held.
constexpr std::size_t kOwnerChars = 80;
constexpr std::size_t kTitleChars = 120;

// The job a request becomes before admission decides.
ResourceJob build_job(const JobRequest& r) {
  ResourceJob job;
  job.id = util::new_uuid();
  job.job_type = r.job_type;
  job.owner = std::string(first_chars(r.owner, kOwnerChars));
  job.title = std::string(first_chars(r.title, kTitleChars));
  job.priority = r.priority;
  job.estimated_cpu = r.estimated_cpu;
  job.is_heavy = r.is_heavy.value_or(heavy_by_default(r.job_type));
  // Depends on is_heavy, which must be settled first: without an estimate a heavy job counts as
  // 1024 MB and a light one as 64.
  job.estimated_memory_mb = r.estimated_memory_mb.value_or(job.is_heavy ? 1024 : 64);
  job.is_remote = r.is_remote;
  job.overridden = r.overridden;
  job.can_pause = r.can_pause;
  // Cancelling must stop the work: without a token to fire there is nothing to stop.
  job.can_cancel = r.can_cancel && r.cancel.has_value();
  job.created_at = util::now_rfc3339();
  job.status = JobStatus::Queued;
  return job;
}

ResourceEventKind end_event(JobStatus status) {
  switch (status) {
    case JobStatus::Completed: return ResourceEventKind::JobCompleted;
    case JobStatus::Failed: return ResourceEventKind::JobFailed;
    case JobStatus::Cancelled: return ResourceEventKind::JobCancelled;
    // Any status other than the three above is reported as an interruption.
    default: return ResourceEventKind::JobInterrupted;
  }
}

}  // namespace

ResourceManager::Submitted ResourceManager::submit(JobRequest request) {
  std::lock_guard lock(mutex_);
  sample();
  ResourceJob job = build_job(request);
  // The job is not yet in jobs_, so admission compares it only with earlier ones.
  const Admission decision = admit(job);
  apply_decision(job, decision);
  if (std::holds_alternative<admission::RunNow>(decision) && job.priority == JobPriority::Interactive)
    pause_for_interactive(job);
  // Only an open job gets a token entry. finish_locked returns before its erase for a job that is
  // not open, so such an entry would stay behind.
  if (request.cancel && is_open(job.status)) tokens_.emplace(job.id, *request.cancel);
  jobs_.push_back(job);
  trim_registry(jobs_);
  save();
  return Submitted{std::move(job), decision};
}

// The first matching rule wins, so the order decides both the outcome and the reason shown.
// Overridden and remote jobs pass before any local limit is looked at.
Admission ResourceManager::admit(const ResourceJob& job) const {
  using namespace admission;
  const ResourceSnapshot s = measure(policy_);
  const ResourcePressure level = s.resource_pressure;
  if (job.overridden) return RunNow{};
  if (job.is_remote) return RunNow{};
  // A light job waits only when it is background work under critical pressure; none of the limits
  // below apply to it.
  if (!job.is_heavy) {
    if (level == ResourcePressure::Critical && job.priority == JobPriority::Background)
      return Queue{"memory pressure is CRITICAL; background work waits"};
    return RunNow{};
  }
  // Tested before the rules that queue, because waiting does not add memory to the machine. With
  // 8192 MB in total and a reserve of 2048, a job of 6144 MB goes on and one of 6145 is rejected.
  // An unknown total skips the rule.
  if (s.ram_total_mb && job.estimated_memory_mb > sat_sub(*s.ram_total_mb, s.reserve_ram_mb))
    return RejectResourceLimit{
        fmt::format("{} needs {} MB; this machine cannot provide it safely", job.title, job.estimated_memory_mb)};
  if (level == ResourcePressure::Critical)
    return Queue{"memory pressure is CRITICAL; heavy local tasks are paused until memory becomes available"};
  // Only running jobs block here. A paused one does not, which is why resuming it has to go
  // through this check again.
  if (is_blender(job.job_type) && std::any_of(jobs_.begin(), jobs_.end(), [](const ResourceJob& j) {
        return is_blender(j.job_type) && j.status == JobStatus::Running;
      }))
    return Queue{"the 3D engine is busy with another job (one at a time)"};
  if (job.priority == JobPriority::Background && !policy_.performance.allow_heavy_background)
    return Queue{"heavy background work is disabled in Settings \u2192 General \u2192 Performance"};
  if (policy_.performance.pause_heavy_when_studio_busy && studio_busy_)
    return Queue{"Roblox Studio is busy; heavy work waits"};
  // With a maximum of two, a third heavy job waits while two are counted.
  if (s.heavy_worker_count >= s.machine_budget.max_heavy_workers)
    return Queue{fmt::format("{} heavy worker(s) already running ({} mode)", s.heavy_worker_count,
                             display_name(s.mode))};
  // Unlike the total above, free memory can come back, so the job is queued rather than rejected.
  // Without a reading of available memory the rule is skipped.
  if (s.ram_available_mb && job.estimated_memory_mb > s.machine_budget.memory_headroom_mb)
    return Queue{fmt::format("needs {} MB, only {} MB free above the system reserve", job.estimated_memory_mb,
                             s.machine_budget.memory_headroom_mb)};
  // Reached only by heavy local jobs that passed everything above. Interactive ones still start
  // under high pressure.
  if (level == ResourcePressure::High &&
      (job.priority == JobPriority::Normal || job.priority == JobPriority::Background))
    return Defer{"HIGH resource pressure", 15};
  return RunNow{};
}

// Writes status, reason and times into the job and pushes the matching event. The job need not be
// in jobs_ yet: submit passes a local one.
void ResourceManager::apply_decision(ResourceJob& job, const Admission& decision) {
  struct Apply {
    ResourceManager& m;
    ResourceJob& job;
    void operator()(const admission::RunNow&) const {
      job.status = JobStatus::Running;
      job.started_at = util::now_rfc3339();
      // A job that waited still carries the reason for waiting, which no longer holds once it
      // runs.
      job.status_reason.reset();
      m.push_event(ResourceEventKind::JobStarted, job.id, job.title, false);
    }
    void operator()(const admission::Queue& q) const {
      job.status = JobStatus::Queued;
      job.status_reason = q.reason;
      m.push_event(ResourceEventKind::JobQueued, job.id, fmt::format("{} queued: {}", job.title, q.reason),
                   job.is_heavy);
    }
    void operator()(const admission::Defer& d) const {
      job.status = JobStatus::Deferred;
      job.status_reason = d.reason;
      m.push_event(ResourceEventKind::JobDeferred, job.id, fmt::format("{} deferred: {}", job.title, d.reason), false);
    }
    void operator()(const admission::RejectResourceLimit& r) const {
      job.status = JobStatus::Rejected;
      job.status_reason = r.reason;
      // Rejection ends the job without passing through finish_locked, so the end time is set here.
      job.finished_at = util::now_rfc3339();
      m.push_event(ResourceEventKind::JobRejected, job.id, fmt::format("{} rejected: {}", job.title, r.reason), true);
    }
  };
  std::visit(Apply{*this, job}, decision);
}

// Pauses running heavy background jobs that allow it. The caller must hold mutex_ and save
// afterwards, as submit does.
void ResourceManager::pause_for_interactive(const ResourceJob& interactive) {
  for (auto& job : jobs_) {
    if (job.status != JobStatus::Running || !job.is_heavy || !job.can_pause || job.priority != JobPriority::Background)
      continue;
    job.status = JobStatus::Paused;
    // The prefix tells this pause from one made by the pause action, which stores the name it was
    // given.
    job.paused_by = "interactive:" + interactive.id;
    push_event(ResourceEventKind::JobPaused, job.id, fmt::format("{} paused for {}", job.title, interactive.title),
               true);
  }
}

std::optional<ResourceJob> ResourceManager::finish(std::string_view job_id, JobStatus status,
                                                   std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  return finish_locked(job_id, status, std::move(reason));
}

// The caller must hold mutex_; finish is the variant that takes it.
std::optional<ResourceJob> ResourceManager::finish_locked(std::string_view job_id, JobStatus status,
                                                          std::optional<std::string> reason) {
  const std::string at = util::now_rfc3339();
  ResourceJob* job = find(job_id);
  if (!job) return std::nullopt;
  // The first end wins. When work reports back after a cancel, the job is returned as it stands,
  // with no second event and no new end time.
  if (!is_open(job->status)) return *job;
  job->status = status;
  job->status_reason = std::move(reason);
  job->finished_at = at;
  // Reads the reason from the job, since the parameter has been moved from.
  push_event(end_event(status), job->id,
             fmt::format("{} {}", job->title, job->status_reason ? *job->status_reason : "finished"),
             status == JobStatus::Failed && job->is_heavy);
  tokens_.erase(job->id);
  ResourceJob copy = *job;
  save();
  return copy;
}

std::vector<ResourceJob> ResourceManager::start_waiting() {
  std::lock_guard lock(mutex_);
  sample();
  std::vector<ResourceJob*> waiting;
  for (auto& job : jobs_)
    if (is_waiting(job.status)) waiting.push_back(&job);
  // Lower priority values go first, then the earlier creation text; the id settles ties so that
  // the order is fixed. The pointers stay valid because nothing is added to or removed from jobs_
  // in this method.
  std::sort(waiting.begin(), waiting.end(), [](const ResourceJob* a, const ResourceJob* b) {
    return std::tie(a->priority, a->created_at, a->id) < std::tie(b->priority, b->created_at, b->id);
  });
  std::vector<ResourceJob> started;
  for (ResourceJob* job : waiting) {
    // Asked anew for each job, because those started earlier in this loop now count as running. Of
    // two waiting Blender jobs the first can start and the second then finds the engine busy.
    const Admission decision = admit(*job);
    // A job that still may not run keeps its status and earlier reason, even if the answer is now
    // a rejection, and no event is pushed for it.
    if (!std::holds_alternative<admission::RunNow>(decision)) continue;
    apply_decision(*job, decision);
    started.push_back(*job);
  }
  // One save covers the whole pass; without a start no job has changed.
  if (!started.empty()) save();
  return started;
}

}  // namespace zelvador::resources
