// The resource budget of background work: the performance settings the job
// scheduler obeys, kept under the manager's own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.hpp"

namespace zelvador::resources {

// The five settings values the budget uses.
struct BudgetSettings {
  std::optional<std::uint64_t> max_concurrent;
  std::optional<std::uint64_t> reserve_ram_mb;  // clamped to 512..65536 when set
  bool allow_heavy_background = true;
  bool pause_heavy_when_studio_busy = true;
  PerformanceMode performance_mode = PerformanceMode::Balanced;
  bool operator==(const BudgetSettings&) const = default;
};

// A heavy job as its maker asks for it.
struct JobRequest {
  std::string job_type;  // "ai_agent", "vision_analysis", ...
  std::string owner;
  std::string title;
  // Admitted at once, before every other rule, never deferred or rejected.
  bool overridden = false;
  static JobRequest make(std::string job_type, std::string owner, std::string title) {
    return JobRequest{std::move(job_type), std::move(owner), std::move(title)};
  }
};

enum class JobStatus { Running, Completed, Failed, Cancelled };

struct ResourceJob {
  std::string id;
  std::string job_type;
  std::string owner;
  std::string title;
  JobStatus status = JobStatus::Running;
  std::optional<std::string> reason;
  std::string created_at;
  std::optional<std::string> finished_at;
};

class ResourceManager {
 public:
  // The manager for `data_dir`: creates its `resources` folder (a failure is
  // ignored: the budget then works from memory alone). Never fails.
  static std::unique_ptr<ResourceManager> load(const std::filesystem::path& data_dir);

  // Stores the budget values taken from the settings. Never fails.
  void apply_performance_settings(const BudgetSettings& values);
  // The values in force.
  BudgetSettings budget() const;

  // The five values of `settings` that the budget takes.
  static BudgetSettings from_settings(const AppSettings& settings);

  // ---- jobs: kept in memory in this build; admission only knows overridden
  // jobs, which run at once, and jobs are admitted the same way otherwise.

  // Registers the job as running and returns it.
  ResourceJob submit(const JobRequest& request);
  // Ends a running job with its final status, reason and time; a job that
  // already ended or is unknown is left as it is (nothing is returned).
  std::optional<ResourceJob> finish(std::string_view job_id, JobStatus status, std::optional<std::string> reason);
  std::optional<ResourceJob> job(std::string_view job_id) const;
  // Every job registered since the start, oldest first.
  std::vector<ResourceJob> jobs() const;
  // The count of running AI requests: one more, one fewer (never below zero).
  void count_ai_request();
  void release_ai_request();
  std::uint64_t running_ai_requests() const;

 private:
  explicit ResourceManager(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  BudgetSettings budget_;
  std::vector<ResourceJob> jobs_;
  std::uint64_t ai_requests_ = 0;
};

}  // namespace zelvador::resources
