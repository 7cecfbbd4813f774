// The manager's state, its readings of the machine and what it shows of
// them; admission and the lifecycle of jobs are admission.cpp, the user's
// job actions actions.cpp.
#include <algorithm>

#include <fmt/format.h>

#include "resources/manager.hpp"
#include "resources/pressure.hpp"
#include "resources/registry.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::resources {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// push_event drops the oldest event past this count, so a caller of recent_events whose seq lies
// more than 200 events back gets a list that starts after a gap.
constexpr std::size_t kEventRing = 200;
constexpr std::size_t kSampleHistory = 60;
constexpr std::size_t kOverviewEvents = 30;
constexpr std::size_t kEventMessageChars = 200;
// Shortest time between two readings that ask the probe for the Studio check. Readings in between
// pass false.
constexpr auto kStudioCheckAge = 15s;

// The model entry is copied from the Blender one, so both carry the same timestamp and defaults
// and differ in kind alone.
std::vector<RuntimeStatus> initial_runtimes() {
  const std::string at = util::now_rfc3339();
  RuntimeStatus blender;
  blender.runtime = RuntimeKind::Blender;
  blender.updated_at = at;
  RuntimeStatus model = blender;
  model.runtime = RuntimeKind::LocalAiModel;
  return {blender, model};
}

// An unknown reading never erases a known peak: none and 40 give 40, 55 and none give 55, and the
// result is none while both sides are.
template <class T>
std::optional<T> higher(std::optional<T> a, std::optional<T> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

}  // namespace

std::unique_ptr<ResourceManager> ResourceManager::load(const fs::path& data_dir, ManagerSeams seams) {
  const fs::path folder = data_dir / "resources";
  (void)util::create_private_dir(folder);
  // Must come before the constructor, because sample() calls the probe without testing it for
  // null.
  if (!seams.probe) seams.probe = platform::make_system_probe();
  const fs::path path = folder / "jobs.json";
  LoadedRegistry loaded = read_registry(path);
  // The constructor is private, so std::make_unique could not reach it; the unique_ptr takes
  // ownership at once.
  std::unique_ptr<ResourceManager> manager(
      new ResourceManager(path, std::move(loaded.content), loaded.unreadable, std::move(seams)));
  {
    // Nobody else holds the manager yet, but recover_interrupted() is one of the private methods
    // that expect the lock to be held.
    std::lock_guard lock(manager->mutex_);
    manager->recover_interrupted();
  }
  return manager;
}

// The clock falls back to the steady clock here, so now() can call monotonic_ without a test. The
// probe has no such fallback at this point and must already be set.
ResourceManager::ResourceManager(fs::path registry_path, PersistedJobs content, bool unreadable, ManagerSeams seams)
    : jobs_(std::move(content.jobs)),
      runtimes_(initial_runtimes()),
      overrides_(std::move(content.overrides)),
      registry_path_(std::move(registry_path)),
      unreadable_(unreadable),
      probe_(std::move(seams.probe)),
      monotonic_(seams.monotonic ? std::move(seams.monotonic) : [] { return std::chrono::steady_clock::now(); }) {}

ResourceManager::~ResourceManager() = default;

// Runs once from load(). Queued, deferred, running and paused jobs all end here, since no work of
// the earlier session can still report on them.
std::size_t ResourceManager::recover_interrupted() {
  const std::string at = util::now_rfc3339();
  std::size_t changed = 0;
  for (auto& job : jobs_) {
    if (!is_open(job.status)) continue;
    job.status = JobStatus::Interrupted;
    job.status_reason = "Quorvane closed while this job was open";
    job.finished_at = at;
    push_event(ResourceEventKind::JobInterrupted, job.id, "job interrupted by a previous session", false);
    ++changed;
  }
  // One write covers all the changed jobs, and a registry without open jobs is not written at
  // start.
  if (changed > 0) save();
  return changed;
}

// Encodes all jobs and overrides on each call, not just the changed job. The caller holds the
// lock, so other callers wait until the write is over.
void ResourceManager::save() {
  write_registry(registry_path_, registry_text_.encode(jobs_, overrides_), unreadable_);
}

ResourceManager::Instant ResourceManager::now() const { return monotonic_(); }

// The pointer leads into jobs_: it is valid only while the lock is held and until a job is added
// or removed. Null means that no job has the id.
ResourceJob* ResourceManager::find(std::string_view job_id) {
  for (auto& job : jobs_)
    if (job.id == job_id) return &job;
  return nullptr;
}

// Numbers start at 1 because the counter is raised before use, so recent_events(0) gives
// everything still in the ring. Expects the lock to be held; taking it here would deadlock the
// callers.
void ResourceManager::push_event(ResourceEventKind kind, std::optional<std::string> job_id, std::string_view message,
                                 bool major) {
  events_.push_back(ResourceEvent{++event_seq_, util::now_rfc3339(), kind, std::move(job_id),
                                  std::string(first_chars(message, kEventMessageChars)), major});
  while (events_.size() > kEventRing) events_.pop_front();
}

// ---- policy

void ResourceManager::apply_performance_settings(ResourcePolicy policy) {
  // Only a set reserve is changed: 100 becomes 512 and 100000 becomes 65536, while none stays none
  // and keeps the automatic reserve. The argument is a private copy, so this can happen before the
  // lock.
  if (auto& reserve = policy.performance.reserve_ram_mb) reserve = std::clamp<std::uint64_t>(*reserve, 512, 65536);
  std::lock_guard lock(mutex_);
  policy_ = std::move(policy);
}

// Copies the values as they stand. The worker count is limited later, when the budget is worked
// out, and the reserve when the policy is applied.
ResourcePolicy ResourceManager::policy_from(const AppSettings& s) {
  return ResourcePolicy{s.team.performance_mode, s.team.max_concurrent, s.performance};
}

ResourcePolicy ResourceManager::policy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

// ---- readings

void ResourceManager::sample() {
  // Expects the lock to be held. One instant serves both the due checks and the stamps below, so
  // the time the probe itself takes counts towards the next interval.
  const Instant at = now();
  const bool heavy_running = std::any_of(jobs_.begin(), jobs_.end(), [](const ResourceJob& j) {
    return j.is_heavy && j.status == JobStatus::Running;
  });
  // Paused and waiting jobs count as busy too, because their chance to go on depends on fresh
  // readings.
  const bool busy = active_agent_workers_ != 0 || active_provider_requests_ != 0 ||
                    std::any_of(jobs_.begin(), jobs_.end(), [](const ResourceJob& j) { return is_open(j.status); });
  // With a heavy job running a reading is due after 1.5 s, with any other activity after 3 s, else
  // after 10 s. A call 2 s after the last reading with one queued job therefore returns early, and
  // measure() works from the stored reading.
  const auto interval = heavy_running ? std::chrono::milliseconds(1500) : busy ? 3000ms : 10000ms;
  if (last_sample_at_ && at - *last_sample_at_ < interval) return;

  bool check_studio = false;
  // The first reading while Studio is connected asks for the check, later ones once 15 s have
  // passed. At a reading every 3 s that is about every fifth one.
  if (studio_connected_ && (!last_studio_check_at_ || at - *last_studio_check_at_ >= kStudioCheckAge)) {
    check_studio = true;
    last_studio_check_at_ = at;
  }
  SystemSample reading = probe_->sample(check_studio);
  last_sample_at_ = at;

  // Uses the manager's own policy even when team_budget() asks. Its max_concurrent changes the
  // worker count alone, which plays no part in the pressure level.
  const ResourcePressure level = pressure_level(&reading, reserve_for(policy_, &reading));
  samples_.push_back(PressureSample{util::now_rfc3339(), reading.cpu_usage_percent, reading.available_ram_mb, level});
  while (samples_.size() > kSampleHistory) samples_.pop_front();

  peak_.cpu_usage_percent = higher(peak_.cpu_usage_percent, reading.cpu_usage_percent);
  peak_.quorvane_ram_mb = higher(peak_.quorvane_ram_mb, reading.quorvane_ram_mb);
  // The minimum needs its own form: value_or makes the first known reading the starting value,
  // where a default of 0 would stay the minimum for good.
  if (reading.available_ram_mb)
    peak_.min_ram_available_mb = std::min(peak_.min_ram_available_mb.value_or(*reading.available_ram_mb),
                                          *reading.available_ram_mb);

  // An event marks a change, not a reading. The level before the first reading is Low, so a quiet
  // start produces none.
  if (level != last_pressure_) {
    // Entering and leaving the upper levels both count: Medium to High and High to Low are major,
    // Low to Medium is not.
    const bool major = level >= ResourcePressure::High || last_pressure_ >= ResourcePressure::High;
    push_event(ResourceEventKind::ResourcePressureChanged, std::nullopt,
               fmt::format("resource pressure {} \u2192 {}", display_name(last_pressure_), display_name(level)), major);
    last_pressure_ = level;
  }
  last_sample_ = reading;
}

// Takes no reading; callers run sample() first. The policy is a parameter so that team_budget()
// can measure with a changed copy. Expects the lock to be held.
ResourceSnapshot ResourceManager::measure(const ResourcePolicy& policy) const {
  const SystemSample* reading = last_sample_ ? &*last_sample_ : nullptr;
  const Reserve reserve = reserve_for(policy, reading);
  ResourceSnapshot s;
  s.timestamp = util::now_rfc3339();
  if (reading) {
    s.cpu_logical_count = reading->cpu_logical_count;
    s.cpu_usage_percent = reading->cpu_usage_percent;
    s.ram_total_mb = reading->total_ram_mb;
    s.ram_available_mb = reading->available_ram_mb;
    s.quorvane_ram_mb = reading->quorvane_ram_mb;
    s.quorvane_cpu_percent = reading->quorvane_cpu_percent;
    s.studio_process_present = reading->studio_process_present;
  }
  s.active_agent_workers = active_agent_workers_;
  s.active_provider_requests = active_provider_requests_;
  s.studio_connected = studio_connected_;
  s.studio_busy = studio_busy_;
  for (const auto& job : jobs_) {
    // A paused heavy job is not counted, so pausing one gives its share of the worker budget back.
    if (job.is_heavy && job.status == JobStatus::Running) ++s.heavy_worker_count;
    if (is_waiting(job.status)) ++s.queued_jobs;
  }
  // Worked out again instead of taken from last_pressure_: after a change of the reserve the
  // snapshot shows the new level at once, while the event waits for the next reading.
  s.resource_pressure = pressure_level(reading, reserve);
  s.reserve_ram_mb = reserve.mb;
  s.reserved_runtime_mb = 0;  // no runtime is kept warm in this system
  // The pressure level and the heavy count are inputs here, so both must be filled in before this
  // call.
  s.machine_budget = worker_budget(policy, reading, s.resource_pressure, studio_connected_, s.heavy_worker_count,
                                   s.reserved_runtime_mb);
  // worker_budget() leaves this field at its default, so the limit by mode is set afterwards.
  s.machine_budget.max_heavy_workers =
      policy.mode == PerformanceMode::Eco ? 1 : policy.mode == PerformanceMode::Balanced ? 2 : 3;
  // memory_rules is true only when a reading with available memory exists, which the dereference
  // relies on. With 10000 MB available and a reserve of 3000 the headroom is 7000; with 2000
  // available it is 0, not a wrapped number.
  s.machine_budget.memory_headroom_mb =
      reserve.memory_rules ? sat_sub(sat_sub(*reading->available_ram_mb, reserve.mb), s.reserved_runtime_mb) : 0;
  s.mode = policy.mode;
  return s;
}

// The mutex is not recursive: methods that hold it use policy_ and the private helpers, never
// policy() or another locking method.
ResourceSnapshot ResourceManager::snapshot() {
  std::lock_guard lock(mutex_);
  sample();
  return measure(policy_);
}

TeamAllowance ResourceManager::team_budget(std::uint64_t running_workers, bool studio_connected,
                                           std::optional<std::uint64_t> max_concurrent) {
  std::lock_guard lock(mutex_);
  // Recorded before sample(), so that the new worker count already decides how soon a reading is
  // due.
  active_agent_workers_ = running_workers;
  studio_connected_ = studio_connected;
  sample();
  // Changed on a copy, so the caller's limit holds for this one answer and the stored policy stays
  // as it was.
  ResourcePolicy policy = policy_;
  if (max_concurrent) policy.max_agent_workers = max_concurrent;
  const ResourceSnapshot s = measure(policy);
  // Filled by position: the order must follow the fields of TeamAllowance, where several
  // neighbours share a type and a swap would still compile.
  return TeamAllowance{s.cpu_logical_count,    s.ram_available_mb,          s.machine_budget.max_agent_workers,
                       running_workers,         active_provider_requests_, studio_connected};
}

// The running count also feeds the peak here, which team_budget() does not do.
void ResourceManager::record_activity(std::uint64_t running_agents, bool studio_connected, bool studio_busy) {
  std::lock_guard lock(mutex_);
  active_agent_workers_ = running_agents;
  studio_connected_ = studio_connected;
  studio_busy_ = studio_busy;
  peak_.max_agent_workers = std::max(peak_.max_agent_workers, running_agents);
}

void ResourceManager::count_ai_request() {
  std::lock_guard lock(mutex_);
  ++active_provider_requests_;
}

void ResourceManager::release_ai_request() {
  std::lock_guard lock(mutex_);
  // The counter is unsigned: going below zero would wrap to a huge number and keep the manager in
  // its busy sampling rate.
  if (active_provider_requests_ > 0) --active_provider_requests_;
}

std::uint64_t ResourceManager::provider_requests() const {
  std::lock_guard lock(mutex_);
  return active_provider_requests_;
}

std::vector<ResourceJob> ResourceManager::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

std::optional<std::vector<ResourceJob>> ResourceManager::jobs_now() const {
  // try_lock may also fail without another holder, so no answer means "ask again later", not
  // "there are no jobs".
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return jobs_;
}

std::vector<ResourceEvent> ResourceManager::recent_events(std::uint64_t seq) const {
  std::lock_guard lock(mutex_);
  std::vector<ResourceEvent> out;
  for (const auto& e : events_)
    if (e.seq > seq) out.push_back(e);
  return out;
}

std::uint64_t ResourceManager::event_seq() const {
  std::lock_guard lock(mutex_);
  return event_seq_;
}

// Everything is gathered under one lock, so the lists, the snapshot and the events describe the
// same moment.
ResourceOverview ResourceManager::overview() {
  std::lock_guard lock(mutex_);
  sample();
  ResourceOverview o;
  o.snapshot = measure(policy_);
  for (const auto& job : jobs_) {
    // Completed, failed, cancelled and rejected jobs match none of the three tests and so appear
    // in no list.
    if (job.status == JobStatus::Running || job.status == JobStatus::Paused) o.active_jobs.push_back(job);
    if (is_waiting(job.status)) o.queued_jobs.push_back(job);
    if (job.status == JobStatus::Interrupted && !job.acknowledged) o.interrupted_jobs.push_back(job);
  }
  // Walks from the newest event back and stops at 30, which gives the reverse order of
  // recent_events().
  for (auto it = events_.rbegin(); it != events_.rend() && o.recent_events.size() < kOverviewEvents; ++it)
    o.recent_events.push_back(*it);
  o.samples.assign(samples_.begin(), samples_.end());
  o.peak = peak_;
  o.runtimes = runtimes_;
  o.policy = policy_;
  // Empty whenever the worker count was not lowered, even under pressure: one configured worker at
  // High stays one and brings no notice.
  o.notice = o.snapshot.machine_budget.reduction_reason;
  return o;
}

}  // namespace zelvador::resources
