// The user's job actions from the Performance panel. Each checks its
// preconditions in a fixed order and refuses with a fixed text.
#include <fmt/format.h>

#include "resources/manager.hpp"
#include "resources/pressure.hpp"
#include "resources/registry.hpp"
#include "util.hpp"

namespace zelvador::resources {

namespace {

// Changes one job on the user's request, or returns a refusal and leaves the job as it was. Each
// action looks the job up under mutex_, and those that edit it in place push any event, copy it
// for the caller and save before releasing the lock. cancel and retry work differently: they copy
// what they need, release the lock and go through finish or submit, which take it themselves.
// resume asks admission again, while run_anyway replaces it with two memory checks of its own.
CoreError refusal(std::string text) { return CoreError::invalid(std::move(text)); }
CoreError unknown_job() { return refusal("unknown job"); }

}  // namespace

Result<ResourceJob> ResourceManager::pause(std::string_view job_id, std::string_view who) {
  std::lock_guard lock(mutex_);
  ResourceJob* job = find(job_id);
  if (!job) return fail(unknown_job());
  // Only a running job can be paused; a waiting one is refused with its present status in the
  // text.
  if (job->status != JobStatus::Running)
    return fail(refusal(fmt::format("job is {}, not running", display_name(job->status))));
  if (!job->can_pause) return fail(refusal("this job cannot be paused"));
  job->status = JobStatus::Paused;
  job->paused_by = std::string(who);
  push_event(ResourceEventKind::JobPaused, job->id, fmt::format("{} paused by {}", job->title, who), true);
  ResourceJob copy = *job;
  save();
  return copy;
}

Result<ResourceJob> ResourceManager::resume(std::string_view job_id) {
  std::lock_guard lock(mutex_);
  sample();
  ResourceJob* job = find(job_id);
  if (!job) return fail(unknown_job());
  if (job->status != JobStatus::Paused)
    return fail(refusal(fmt::format("job is {}, not paused", display_name(job->status))));
  // Conditions may have changed during the pause, so the job must pass admission again. While
  // paused it does not count as a running job against itself. With any answer but RunNow it stays
  // paused.
  if (const Admission decision = admit(*job); !std::holds_alternative<admission::RunNow>(decision))
    return fail(refusal("cannot resume yet: " + debug_text(decision)));
  job->status = JobStatus::Running;
  job->paused_by.reset();
  push_event(ResourceEventKind::JobResumed, job->id, fmt::format("{} resumed", job->title), false);
  ResourceJob copy = *job;
  save();
  return copy;
}

Result<ResourceJob> ResourceManager::run_anyway(std::string_view job_id) {
  std::lock_guard lock(mutex_);
  sample();
  ResourceJob* job = find(job_id);
  if (!job) return fail(unknown_job());
  if (!is_waiting(job->status)) return fail(refusal(fmt::format("job is {}", display_name(job->status))));
  // Worker slots, a busy Studio and the background setting are not consulted here. With 16384 MB
  // in total and a reserve of 4096, admission rejects above 12288 MB, this action above 14336. An
  // unknown total skips that check.
  const ResourceSnapshot s = measure(policy_);
  if (s.resource_pressure == ResourcePressure::Critical)
    return fail(refusal("memory pressure is CRITICAL: running this now would destabilize Quorvane"));
  // Half the margin of admission's rejection: the user asked for it.
  if (s.ram_total_mb && job->estimated_memory_mb > sat_sub(*s.ram_total_mb, s.reserve_ram_mb / 2))
    return fail(refusal("this job needs more memory than the machine can safely provide"));
  const std::string at = util::now_rfc3339();
  job->status = JobStatus::Running;
  job->started_at = at;
  // admit returns RunNow at once for an overridden job, so a later pause and resume is not held
  // back by the rules skipped here.
  job->overridden = true;
  job->status_reason = "started by user override";
  append_override(overrides_, fmt::format("{} RUN ANYWAY {} ({})", at, job->title, job->id));
  push_event(ResourceEventKind::OverrideUsed, job->id, fmt::format("{} started by user override", job->title), true);
  push_event(ResourceEventKind::JobStarted, job->id, job->title, false);
  ResourceJob copy = *job;
  save();
  return copy;
}

Result<ResourceJob> ResourceManager::cancel(std::string_view job_id) {
  ResourceJob job;
  std::optional<runtime::CancellationToken> token;
  {
    std::lock_guard lock(mutex_);
    const ResourceJob* found = find(job_id);
    if (!found) return fail(unknown_job());
    job = *found;
    // The token is copied now because finish removes it from tokens_ before it is fired below.
    if (auto it = tokens_.find(job.id); it != tokens_.end()) token = it->second;
  }
  if (!is_open(job.status)) return fail(refusal(fmt::format("job is already {}", display_name(job.status))));
  if (!job.can_cancel) return fail(refusal("this job cannot be cancelled"));
  // The job may have ended since the lock was released. finish then returns it unchanged, so the
  // result can carry another end status than Cancelled.
  auto ended = finish(job.id, JobStatus::Cancelled, "cancelled");
  if (!ended) return fail(unknown_job());
  // Outside the lock: the work's own end reports back through finish.
  if (token) token->cancel();
  return *ended;
}

Result<ResourceJob> ResourceManager::retry(std::string_view job_id) {
  ResourceJob old;
  {
    std::lock_guard lock(mutex_);
    const ResourceJob* found = find(job_id);
    if (!found) return fail(unknown_job());
    old = *found;
  }
  if (is_open(old.status)) return fail(refusal(fmt::format("job is still {}", display_name(old.status))));
  JobRequest request = JobRequest::make(old.job_type, old.owner, old.title);
  request.priority = old.priority;
  request.estimated_cpu = old.estimated_cpu;
  request.is_remote = old.is_remote;
  request.can_pause = old.can_pause;
  request.can_cancel = old.can_cancel;
  // The old job holds resolved values. Passing them on keeps build_job from falling back to the
  // defaults of the job type.
  request.estimated_memory_mb = old.estimated_memory_mb;
  request.is_heavy = old.is_heavy;
  // The retry is a new job with its own id, and the old entry is left alone. Admission may queue
  // or even reject it; that is still returned as a job, not as an error.
  return submit(std::move(request)).job;
}

Result<ResourceJob> ResourceManager::dismiss(std::string_view job_id) {
  std::lock_guard lock(mutex_);
  ResourceJob* job = find(job_id);
  if (!job) return fail(unknown_job());
  // Accepted in any status, and repeating it changes nothing more.
  job->acknowledged = true;
  ResourceJob copy = *job;
  save();
  return copy;
}

}  // namespace zelvador::resources
