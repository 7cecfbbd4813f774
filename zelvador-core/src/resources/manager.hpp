// The one bookkeeper of the machine's memory and CPU: it holds the job
// registry, reads the machine at a bounded rate into a pressure level and an
// agent-worker budget, admits, queues, defers, rejects and pauses jobs, and
// carries out the user's job actions. One lock guards all of it, held for
// each whole operation (the probe reading and the file write included).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "platform/platform.hpp"
#include "resources/records.hpp"
#include "resources/registry.hpp"
#include "settings/settings.hpp"

namespace zelvador::resources {

using platform::SystemSample;

// What the manager reads the machine and the time with; tests give fakes.
struct ManagerSeams {
  std::unique_ptr<platform::SystemProbe> probe;                       // none: the /proc probe of this process
  std::function<std::chrono::steady_clock::time_point()> monotonic;  // none: the steady clock
};

class ResourceManager {
 public:
  // The manager of `data_dir`: creates its `resources` folder, reads
  // `resources/jobs.json` and interrupts the jobs the previous run left
  // open. Never fails: every problem with the folder or file leaves an
  // empty registry.
  static std::unique_ptr<ResourceManager> load(const std::filesystem::path& data_dir, ManagerSeams seams = {});
  ~ResourceManager();

  // ---- policy
  // Replaces the policy; a set reserve is clamped into 512..65536. Nothing
  // is sampled, admitted again or saved.
  void apply_performance_settings(ResourcePolicy policy);
  // The policy the settings give: the team's mode and maxConcurrent, the
  // performance section.
  static ResourcePolicy policy_from(const AppSettings& settings);
  ResourcePolicy policy() const;

  // ---- readings
  // A reading (when due), then the measurement with the manager's policy.
  ResourceSnapshot snapshot();
  // The team scheduler's tick: records the running workers and the Studio
  // state, samples, and measures with `max_concurrent` in place of the policy's.
  TeamAllowance team_budget(std::uint64_t running_workers, bool studio_connected,
                            std::optional<std::uint64_t> max_concurrent);
  // The shell's activity: running agents, whether Studio is connected and
  // busy; raises the peak of agent workers. No reading is taken.
  void record_activity(std::uint64_t running_agents, bool studio_connected, bool studio_busy);
  // AI requests in flight: one more when a request starts, one fewer when it
  // ends (never below zero).
  void count_ai_request();
  void release_ai_request();
  std::uint64_t provider_requests() const;
  // A copy of the whole registry, oldest first.
  std::vector<ResourceJob> jobs() const;
  // jobs() without waiting: nothing while a change (and its file write) runs.
  std::optional<std::vector<ResourceJob>> jobs_now() const;
  // Everything the Performance panel shows; takes a reading when due.
  ResourceOverview overview();

  // ---- lifecycle
  struct Submitted {
    ResourceJob job;
    Admission admission;
  };
  // Registers the job, admits it and saves the registry. Cannot fail: a
  // decision other than RunNow is an answer.
  Submitted submit(JobRequest request);
  // Ends an open job with `status` (completed, failed, cancelled or
  // interrupted) and `reason`; a finished job comes back unchanged (only the
  // first report counts); none when no job has the id.
  std::optional<ResourceJob> finish(std::string_view job_id, JobStatus status, std::optional<std::string> reason);
  // Starts the waiting jobs that admission now lets run, most urgent first;
  // returns them.
  std::vector<ResourceJob> start_waiting();
  // The events after `seq`, oldest first.
  std::vector<ResourceEvent> recent_events(std::uint64_t seq) const;
  // The number of the newest event (0 before the first).
  std::uint64_t event_seq() const;

  // ---- job actions: the job as it now stands, or an Invalid refusal.
  Result<ResourceJob> pause(std::string_view job_id, std::string_view who);
  Result<ResourceJob> resume(std::string_view job_id);
  Result<ResourceJob> run_anyway(std::string_view job_id);
  // Ends the job as cancelled and fires the token it was submitted with.
  Result<ResourceJob> cancel(std::string_view job_id);
  // Submits a new job like the finished one; answers the new job.
  Result<ResourceJob> retry(std::string_view job_id);
  Result<ResourceJob> dismiss(std::string_view job_id);

 private:
  using Instant = std::chrono::steady_clock::time_point;
  ResourceManager(std::filesystem::path registry_path, PersistedJobs content, bool unreadable, ManagerSeams seams);

  // All of these run with the lock held.
  std::size_t recover_interrupted();
  void sample();
  ResourceSnapshot measure(const ResourcePolicy& policy) const;
  Admission admit(const ResourceJob& job) const;
  void apply_decision(ResourceJob& job, const Admission& decision);
  void pause_for_interactive(const ResourceJob& interactive);
  std::optional<ResourceJob> finish_locked(std::string_view job_id, JobStatus status, std::optional<std::string> reason);
  void push_event(ResourceEventKind kind, std::optional<std::string> job_id, std::string_view message, bool major);
  void save();
  ResourceJob* find(std::string_view job_id);
  Instant now() const;

  mutable std::mutex mutex_;
  ResourcePolicy policy_;
  ResourcePeak peak_;
  std::optional<SystemSample> last_sample_;
  std::vector<ResourceJob> jobs_;
  std::deque<ResourceEvent> events_;
  std::deque<PressureSample> samples_;
  std::vector<RuntimeStatus> runtimes_;
  std::vector<std::string> overrides_;
  std::filesystem::path registry_path_;
  bool unreadable_ = false;  // the file on disk did not read; moved aside at the first save
  RegistryText registry_text_;
  std::optional<Instant> last_sample_at_;
  std::optional<Instant> last_studio_check_at_;
  std::unique_ptr<platform::SystemProbe> probe_;
  std::function<Instant()> monotonic_;
  std::unordered_map<std::string, runtime::CancellationToken> tokens_;  // open jobs' cancellation
  std::uint64_t event_seq_ = 0;
  std::uint64_t active_agent_workers_ = 0;
  std::uint64_t active_provider_requests_ = 0;
  bool studio_connected_ = false;
  bool studio_busy_ = false;
  ResourcePressure last_pressure_ = ResourcePressure::Low;
};

}  // namespace zelvador::resources
