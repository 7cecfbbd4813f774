// The records of the resource budget: the job every heavy or user-visible
// piece of work registers, the request it is made from, and what the manager
// measures and shows (readings, peaks, the worker budget, events, the overview).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/codec.hpp"
#include "runtime/runtime.hpp"
#include "settings/settings.hpp"

namespace zelvador::resources {

// Whether a job is heavy by default is decided by position: from BlenderModel on.
enum class ResourceJobType : std::uint8_t {
  AiAgent,
  VisionAnalysis,
  UiPreview,
  LocalTranscription,
  StudioOperation,
  BackgroundIndexing,
  // The heavy types start here: a light type belongs above this line, a heavy one at or below it.
  BlenderModel,
  BlenderMaterial,
  BlenderRender,
  BlenderRig,
  BlenderAnimation,
  BlenderOptimize,
  BlenderExport,
  // Heavy but outside the Blender range, so the rule for 3D jobs does not cover it.
  LocalModel,
};
// The texts carry no enumerator names, so they match by position: a type added in the middle needs
// its text at the same place. These words are also what the registry file holds.
constexpr auto codec_enum(codec::Of<ResourceJobType>) {
  return codec::enum_texts("ai_agent", "vision_analysis", "ui_preview", "local_transcription", "studio_operation",
                           "background_indexing", "blender_model", "blender_material", "blender_render", "blender_rig",
                           "blender_animation", "blender_optimize", "blender_export", "local_model");
}
// The seven types that share the one-3D-job-at-a-time rule.
constexpr bool is_blender(ResourceJobType t) {
  // A range test: a type placed between these two joins the rule without a change here.
  return t >= ResourceJobType::BlenderModel && t <= ResourceJobType::BlenderExport;
}
constexpr bool heavy_by_default(ResourceJobType t) { return t >= ResourceJobType::BlenderModel; }

// Most urgent first.
enum class JobPriority : std::uint8_t { Interactive, High, Normal, Background };
constexpr auto codec_enum(codec::Of<JobPriority>) {
  return codec::enum_texts("interactive", "high", "normal", "background");
}

// The order carries meaning: is_open() takes everything up to Paused as open, and display_name()
// uses the number as an index. A new status must be placed with both in mind and needs a text in
// each list.
enum class JobStatus : std::uint8_t { Queued, Deferred, Running, Paused, Completed, Failed, Cancelled, Interrupted, Rejected };
constexpr auto codec_enum(codec::Of<JobStatus>) {
  return codec::enum_texts("queued", "deferred", "running", "paused", "completed", "failed", "cancelled", "interrupted",
                           "rejected");
}
// The job still waits or runs.
constexpr bool is_open(JobStatus s) { return s <= JobStatus::Paused; }
// Narrower than is_open(): a paused job is open but not waiting, so it is missing from the queue
// counts.
constexpr bool is_waiting(JobStatus s) { return s == JobStatus::Queued || s == JobStatus::Deferred; }
// "Queued", "Deferred", ... as messages show a status.
std::string_view display_name(JobStatus s);

enum class CpuEstimate : std::uint8_t { Low, Medium, High };
constexpr auto codec_enum(codec::Of<CpuEstimate>) { return codec::enum_texts("low", "medium", "high"); }

// The one job record for memory, the registry file and the overview. A job is never changed in a
// copy that callers receive from jobs(); changes go through the manager, which then saves.
struct ResourceJob {
  std::string id;
  ResourceJobType job_type = ResourceJobType::AiAgent;
  std::string owner;
  std::string title;
  JobPriority priority = JobPriority::Normal;
  CpuEstimate estimated_cpu = CpuEstimate::Low;
  std::uint64_t estimated_memory_mb = 0;
  // Decides the sampling rate, the heavy count and with it the worker budget, but only while the
  // status is Running.
  bool is_heavy = false;
  bool is_remote = false;
  bool can_pause = false;
  bool can_cancel = false;
  // Times are stored as text from the wall clock; the sampling intervals use the steady clock
  // instead.
  std::string created_at;
  std::optional<std::string> started_at;
  // Also set for a job that recovery marks as interrupted, where it is the time of the new start,
  // not of the moment the work stopped.
  std::optional<std::string> finished_at;
  JobStatus status = JobStatus::Queued;
  // Text for the user, such as the note that recovery leaves on an interrupted job.
  std::optional<std::string> status_reason;
  bool overridden = false;
  std::optional<std::string> paused_by;
  // Keeps an interrupted job in the overview's list until it becomes true.
  bool acknowledged = false;
  bool operator==(const ResourceJob&) const = default;
};
// Defines the job's form in jobs.json. The keys are written out, so a member can be renamed
// freely, while a changed key no longer matches files already on disk.
constexpr auto codec_record(codec::Of<ResourceJob>) {
  using namespace codec;
  using R = ResourceJob;
  // The members that may be none are listed as optional and the rest as required, except
  // acknowledged, which has a default.
  return record<R>("ResourceJob", required<&R::id>("id"), required<&R::job_type>("jobType"),
                   required<&R::owner>("owner"), required<&R::title>("title"), required<&R::priority>("priority"),
                   required<&R::estimated_cpu>("estimatedCpu"), required<&R::estimated_memory_mb>("estimatedMemoryMb"),
                   required<&R::is_heavy>("isHeavy"), required<&R::is_remote>("isRemote"),
                   required<&R::can_pause>("canPause"), required<&R::can_cancel>("canCancel"),
                   required<&R::created_at>("createdAt"), optional<&R::started_at>("startedAt"),
                   optional<&R::finished_at>("finishedAt"), required<&R::status>("status"),
                   optional<&R::status_reason>("statusReason"), required<&R::overridden>("overridden"),
                   optional<&R::paused_by>("pausedBy"), defaulted<&R::acknowledged>("acknowledged"));
}

// What a component hands to ResourceManager::submit; memory only.
struct JobRequest {
  // The defaults describe a light, local agent job of normal priority, so a caller sets only what
  // differs.
  ResourceJobType job_type = ResourceJobType::AiAgent;
  std::string owner;
  std::string title;
  std::optional<std::uint64_t> estimated_memory_mb;  // none: 1024 for a heavy job, else 64
  std::optional<bool> is_heavy;                      // none: by the job type
  bool is_remote = false;
  bool can_pause = false;
  // True here but false in ResourceJob, so the stored value must be set from the request and not
  // left to the record's default.
  bool can_cancel = true;
  CpuEstimate estimated_cpu = CpuEstimate::Low;
  JobPriority priority = JobPriority::Normal;
  // Admitted at once, before any other rule, and never deferred or rejected;
  // the stored job says so in its `overridden`.
  bool overridden = false;
  // Fired by the cancel action, so that cancelling stops the work; a job
  // submitted without one cannot be cancelled.
  std::optional<runtime::CancellationToken> cancel;

  // Fills in the three values that have no useful default. A request made for BlenderRender leaves
  // is_heavy at none and so counts as heavy by its type, unless the caller sets it afterwards.
  static JobRequest make(ResourceJobType type, std::string owner, std::string title) {
    JobRequest r;
    r.job_type = type;
    r.owner = std::move(owner);
    r.title = std::move(title);
    return r;
  }
};

// The registry file's content: jobs oldest first, the run-anyway log.
struct PersistedJobs {
  // Becomes the manager's jobs_ unchanged, so the order in the file is the order that jobs()
  // returns.
  std::vector<ResourceJob> jobs;
  std::vector<std::string> overrides;
};
constexpr auto codec_record(codec::Of<PersistedJobs>) {
  using namespace codec;
  // Both lists have a default, unlike the fields inside a job.
  return record<PersistedJobs>("PersistedJobs", defaulted<&PersistedJobs::jobs>("jobs"),
                               defaulted<&PersistedJobs::overrides>("overrides"));
}

// Ordered from calm to worst, because the manager compares levels with >= to decide whether a
// change is major, and display_name() uses the number as an index.
enum class ResourcePressure : std::uint8_t { Low, Medium, High, Critical };
constexpr auto codec_enum(codec::Of<ResourcePressure>) { return codec::enum_texts("low", "medium", "high", "critical"); }
// "LOW", "MEDIUM", ... as messages show a level.
std::string_view display_name(ResourcePressure p);
// "ECO", "BALANCED", "PERFORMANCE".
std::string_view display_name(PerformanceMode m);

// The kinds are told apart by listeners through the texts below, which follow this order.
enum class ResourceEventKind : std::uint8_t {
  // Concerns the machine and not a job, so the manager pushes it without a job id.
  ResourcePressureChanged,
  JobQueued,
  JobDeferred,
  JobStarted,
  JobPaused,
  JobResumed,
  JobCancelled,
  JobCompleted,
  JobFailed,
  JobRejected,
  JobInterrupted,
  OverrideUsed,
  RuntimeReserved,
};
// Matched by position like the other enum texts; a kind added above needs its word at the same
// place.
constexpr auto codec_enum(codec::Of<ResourceEventKind>) {
  return codec::enum_texts("resource_pressure_changed", "job_queued", "job_deferred", "job_started", "job_paused",
                           "job_resumed", "job_cancelled", "job_completed", "job_failed", "job_rejected",
                           "job_interrupted", "override_used", "runtime_reserved");
}

// Events live in memory only: the registry file holds jobs and overrides, so a new session starts
// with an empty ring.
struct ResourceEvent {
  // Rises by one with each event and starts again at 1 in a new session, so a number remembered
  // from an earlier one must not be used as a starting point.
  std::uint64_t seq = 0;
  std::string at;
  ResourceEventKind kind = ResourceEventKind::JobStarted;
  // None for events about the machine as a whole.
  std::optional<std::string> job_id;
  // Cut to 200 characters when the event is pushed.
  std::string message;
  // Set by whoever pushes the event; for pressure it is true when the old or the new level is High
  // or worse.
  bool major = false;
  bool operator==(const ResourceEvent&) const = default;
};
constexpr auto codec_record(codec::Of<ResourceEvent>) {
  using namespace codec;
  using R = ResourceEvent;
  return record<R>("ResourceEvent", required<&R::seq>("seq"), required<&R::at>("at"), required<&R::kind>("kind"),
                   optional<&R::job_id>("jobId"), required<&R::message>("message"), required<&R::major>("major"));
}

// One probe reading as the history keeps it.
struct PressureSample {
  // Readings come 1.5 to 10 s apart or later, depending on activity and calls, so a chart must
  // place them by this time and not by their index.
  std::string at;
  std::optional<float> cpu_usage_percent;
  std::optional<std::uint64_t> ram_available_mb;
  // The level by the reserve in force at the reading; a later policy change does not judge old
  // samples again.
  ResourcePressure pressure = ResourcePressure::Low;
  bool operator==(const PressureSample&) const = default;
};
constexpr auto codec_record(codec::Of<PressureSample>) {
  using namespace codec;
  using R = PressureSample;
  return record<R>("PressureSample", required<&R::at>("at"), optional<&R::cpu_usage_percent>("cpuUsagePercent"),
                   optional<&R::ram_available_mb>("ramAvailableMb"), required<&R::pressure>("pressure"));
}

// Extremes seen since the start.
struct ResourcePeak {
  // Stays none until a reading brings a value, so none means "not known" and not 0.
  std::optional<float> cpu_usage_percent;
  std::optional<std::uint64_t> quorvane_ram_mb;
  // The one extreme that runs downwards: the least memory seen available.
  std::optional<std::uint64_t> min_ram_available_mb;
  // Raised by record_activity(), so a count that only team_budget() reported is not included.
  std::uint64_t max_agent_workers = 0;
  bool operator==(const ResourcePeak&) const = default;
};
constexpr auto codec_record(codec::Of<ResourcePeak>) {
  using namespace codec;
  using R = ResourcePeak;
  return record<R>("ResourcePeak", optional<&R::cpu_usage_percent>("cpuUsagePercent"),
                   optional<&R::quorvane_ram_mb>("quorvaneRamMb"),
                   optional<&R::min_ram_available_mb>("minRamAvailableMb"),
                   required<&R::max_agent_workers>("maxAgentWorkers"));
}

// Filled in two steps: worker_budget() sets the agent counts and the reason, then measure() adds
// the heavy limit and the headroom.
struct WorkerBudget {
  // Between 1 and the configured count, so agents can go on under any pressure.
  std::uint64_t max_agent_workers = 1;
  // The count before pressure and heavy jobs are taken off, but already after the limits for free
  // memory and Studio.
  std::uint64_t configured_agent_workers = 1;
  std::uint64_t max_heavy_workers = 2;
  // 0 both when nothing is left above the reserve and when the memory values are unknown.
  std::uint64_t memory_headroom_mb = 0;
  // Set only together with a lowered agent count, and shown as the overview's notice.
  std::optional<std::string> reduction_reason;
  bool operator==(const WorkerBudget&) const = default;
};
constexpr auto codec_record(codec::Of<WorkerBudget>) {
  using namespace codec;
  using R = WorkerBudget;
  return record<R>("WorkerBudget", required<&R::max_agent_workers>("maxAgentWorkers"),
                   required<&R::configured_agent_workers>("configuredAgentWorkers"),
                   required<&R::max_heavy_workers>("maxHeavyWorkers"),
                   required<&R::memory_headroom_mb>("memoryHeadroomMb"),
                   optional<&R::reduction_reason>("reductionReason"));
}

// The settings that steer admission and the worker budget.
struct ResourcePolicy {
  // Sets the automatic worker count and the heavy limit: 1 for Eco, 2 for Balanced, 3 for
  // Performance.
  PerformanceMode mode = PerformanceMode::Balanced;
  // Stored as given and brought into 1..6 on use.
  std::optional<std::uint64_t> max_agent_workers;  // none: automatic
  // Its reserve_ram_mb replaces the automatic reserve in the pressure level and the headroom.
  PerformanceSettings performance;
  bool operator==(const ResourcePolicy&) const = default;
};
constexpr auto codec_record(codec::Of<ResourcePolicy>) {
  using namespace codec;
  using R = ResourcePolicy;
  // max_agent_workers is listed as defaulted like its neighbours, although it is an optional
  // member.
  return record<R>("ResourcePolicy", defaulted<&R::mode>("mode"), defaulted<&R::max_agent_workers>("maxAgentWorkers"),
                   defaulted<&R::performance>("performance"));
}

// Joins three sources: the last probe reading, the manager's own counters and values derived from
// both.
struct ResourceSnapshot {
  // The time of measuring, not of the reading: between two readings the figures can be several
  // seconds older than this.
  std::string timestamp;
  // At least 1 before a reading exists, which the automatic worker count also assumes.
  std::uint64_t cpu_logical_count = 1;
  // None means that the probe gave no value; the pressure rules then count the load as 0.
  std::optional<float> cpu_usage_percent;
  std::optional<std::uint64_t> ram_total_mb;
  std::optional<std::uint64_t> ram_available_mb;
  std::optional<std::uint64_t> quorvane_ram_mb;
  std::optional<float> quorvane_cpu_percent;
  std::uint64_t active_agent_workers = 0;
  std::uint64_t active_provider_requests = 0;
  bool studio_connected = false;
  // Three answers: present, absent, or none when it is not known. It is separate from
  // studio_connected, which callers report.
  std::optional<bool> studio_process_present;
  bool studio_busy = false;
  // Running heavy jobs alone, not paused or waiting ones.
  std::uint64_t heavy_worker_count = 0;
  // Queued and deferred jobs together.
  std::uint64_t queued_jobs = 0;
  ResourcePressure resource_pressure = ResourcePressure::Low;
  // The reserve the pressure level was judged by, set or automatic; 2048 when neither a set value
  // nor the total is known.
  std::uint64_t reserve_ram_mb = 0;
  std::uint64_t reserved_runtime_mb = 0;
  // Depends on the pressure, the heavy count and the mode in this same snapshot, so the parts
  // agree with each other.
  WorkerBudget machine_budget;
  PerformanceMode mode = PerformanceMode::Balanced;
  bool operator==(const ResourceSnapshot&) const = default;
};
constexpr auto codec_record(codec::Of<ResourceSnapshot>) {
  using namespace codec;
  using R = ResourceSnapshot;
  return record<R>("ResourceSnapshot", required<&R::timestamp>("timestamp"),
                   required<&R::cpu_logical_count>("cpuLogicalCount"),
                   optional<&R::cpu_usage_percent>("cpuUsagePercent"), optional<&R::ram_total_mb>("ramTotalMb"),
                   optional<&R::ram_available_mb>("ramAvailableMb"), optional<&R::quorvane_ram_mb>("quorvaneRamMb"),
                   optional<&R::quorvane_cpu_percent>("quorvaneCpuPercent"),
                   required<&R::active_agent_workers>("activeAgentWorkers"),
                   required<&R::active_provider_requests>("activeProviderRequests"),
                   required<&R::studio_connected>("studioConnected"),
                   optional<&R::studio_process_present>("studioProcessPresent"),
                   required<&R::studio_busy>("studioBusy"), required<&R::heavy_worker_count>("heavyWorkerCount"),
                   required<&R::queued_jobs>("queuedJobs"), required<&R::resource_pressure>("resourcePressure"),
                   required<&R::reserve_ram_mb>("reserveRamMb"),
                   required<&R::reserved_runtime_mb>("reservedRuntimeMb"),
                   required<&R::machine_budget>("machineBudget"), required<&R::mode>("mode"));
}

// The team scheduler's share of the budget (memory only).
struct TeamAllowance {
  // team_budget() fills this struct by position, so moving a field here means changing the call
  // there too.
  std::uint64_t cpu_logical_count = 1;
  std::optional<std::uint64_t> ram_available_mb;
  // The budget after all reductions and in total, not the number of workers that may still be
  // added: with 3 here and 2 running, one more fits.
  std::uint64_t max_agent_workers = 1;
  std::uint64_t running_workers = 0;
  std::uint64_t provider_requests = 0;
  bool studio_connected = false;
};

enum class RuntimeKind : std::uint8_t { Blender, LocalAiModel };
constexpr auto codec_enum(codec::Of<RuntimeKind>) { return codec::enum_texts("blender", "local_ai_model"); }
// Texts follow by position below, so a new state needs its word at the same place.
enum class RuntimeState : std::uint8_t { NotInstalled, Ready, Starting, Running, Stopping, Error };
constexpr auto codec_enum(codec::Of<RuntimeState>) {
  return codec::enum_texts("not_installed", "ready", "starting", "running", "stopping", "error");
}

// A local runtime as the overview shows it; this system installs none.
struct RuntimeStatus {
  RuntimeKind runtime = RuntimeKind::Blender;
  bool installed = false;
  bool running = false;
  std::optional<std::string> version;
  std::optional<std::uint32_t> pid;
  std::optional<std::uint64_t> memory_usage_mb;
  std::optional<std::int64_t> last_used;
  // Both entries that the manager creates start in this state with installed and running false.
  RuntimeState state = RuntimeState::NotInstalled;
  std::uint32_t keep_warm_minutes = 10;
  std::optional<std::string> error;
  // Set when the manager is built, so at first both runtimes show the time of the start.
  std::string updated_at;
  bool operator==(const RuntimeStatus&) const = default;
};
constexpr auto codec_record(codec::Of<RuntimeStatus>) {
  using namespace codec;
  using R = RuntimeStatus;
  return record<R>("RuntimeStatus", required<&R::runtime>("runtime"), required<&R::installed>("installed"),
                   required<&R::running>("running"), optional<&R::version>("version"), optional<&R::pid>("pid"),
                   optional<&R::memory_usage_mb>("memoryUsageMb"), optional<&R::last_used>("lastUsed"),
                   required<&R::state>("state"), required<&R::keep_warm_minutes>("keepWarmMinutes"),
                   optional<&R::error>("error"), required<&R::updated_at>("updatedAt"));
}

// Everything the Performance panel shows, read in one step.
struct ResourceOverview {
  ResourceSnapshot snapshot;
  // Running and paused jobs, in registry order.
  std::vector<ResourceJob> active_jobs;
  // Queued and deferred jobs in registry order, which need not be the order in which they start.
  std::vector<ResourceJob> queued_jobs;
  std::vector<ResourceEvent> recent_events;  // newest first, at most 30
  // At most 60, copied from the manager's history.
  std::vector<PressureSample> samples;       // oldest first
  ResourcePeak peak;
  std::vector<RuntimeStatus> runtimes;
  ResourcePolicy policy;
  // Repeats the reduction reason of the snapshot's budget; none when the worker count was not
  // lowered.
  std::optional<std::string> notice;
  // Only those not yet acknowledged, so the list shrinks while the jobs themselves stay in the
  // registry.
  std::vector<ResourceJob> interrupted_jobs;
};
constexpr auto codec_record(codec::Of<ResourceOverview>) {
  using namespace codec;
  using R = ResourceOverview;
  return record<R>("ResourceOverview", required<&R::snapshot>("snapshot"), required<&R::active_jobs>("activeJobs"),
                   required<&R::queued_jobs>("queuedJobs"), required<&R::recent_events>("recentEvents"),
                   required<&R::samples>("samples"), required<&R::peak>("peak"), required<&R::runtimes>("runtimes"),
                   required<&R::policy>("policy"), optional<&R::notice>("notice"),
                   required<&R::interrupted_jobs>("interruptedJobs"));
}

// The answer of the admission rules.
namespace admission {
// Carries no reason, since nothing holds the job back. As the first alternative it is also what a
// default-built Admission holds. The comparison in each of these types lets whole admissions be
// compared.
struct RunNow {
  bool operator==(const RunNow&) const = default;
};
struct Queue {
  std::string reason;
  bool operator==(const Queue&) const = default;
};
// Differs from Queue by a suggested wait in seconds, which debug_text() prints next to the reason.
struct Defer {
  std::string reason;
  std::uint64_t retry_after_secs = 0;
  bool operator==(const Defer&) const = default;
};
// A refusal is an ordinary answer that carries its reason, not an error.
struct RejectResourceLimit {
  std::string reason;
  bool operator==(const RejectResourceLimit&) const = default;
};
}  // namespace admission
using Admission = std::variant<admission::RunNow, admission::Queue, admission::Defer, admission::RejectResourceLimit>;

// The debug form messages show: `Queue { reason: "…" }`, `RunNow`.
std::string debug_text(const Admission& a);

}  // namespace zelvador::resources
