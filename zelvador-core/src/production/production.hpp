// What the installation tells the user and support staff: the running build,
// the checks on outside links, the health report and the diagnostic bundle
// with its export, and the summary of work still running.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "production/release.hpp"
#include "production/support.hpp"
#include "production/update.hpp"
#include "production/usage.hpp"
#include "provider/provider.hpp"

namespace zelvador {
class Store;
}

namespace zelvador::production {

// Gathers the installation's facts for the health report and the bundle.
class Support {
 public:
  // The database's state comes from `store`, the data folder's from
  // `data_dir`, the connected providers from `providers`, and whether CPU and
  // memory are read from `machine_readings` (none: nothing is read), and
  // the 3D engine's version from `blender_version` (none: not found).
  Support(Store& store, std::filesystem::path data_dir, provider::ProviderContext providers,
          std::function<bool()> machine_readings = {},
          std::function<std::optional<std::string>()> blender_version = {});
  Support(const Support&) = delete;
  Support& operator=(const Support&) = delete;

  // The health report; the two Studio bridge facts come from the caller. Never fails.
  HealthReport health(bool bridge_running, bool studio_connected);
  // The bundle for `options` with the caller's log entries and recent errors
  // and every project's name; fails only with the store's error when the
  // projects cannot be listed.
  Result<DiagnosticBundle> diagnostic_bundle(const BundleOptions& options, bool bridge_running, bool studio_connected,
                                             std::vector<LogEntry> logs, std::vector<std::string> recent_errors = {});
  // Writes the bundle's redacted text to diagnostics/quorvane-diagnostics-{now}.json
  // (atomically) and returns the file's display path; `Io` on failure.
  Result<std::string> export_diagnostic_bundle(const DiagnosticBundle& bundle);

  // Adds one report of the usage thread to the stored usage record.
  Result<void> add_usage_time(std::uint64_t seconds);
  // The stored record; the default one when none or an unreadable one is stored.
  Result<UsageRecord> usage_record();
  // The counts for now, with the week rolled but nothing written.
  Result<UsageSummary> usage_summary();

 private:
  Store& store_;
  std::filesystem::path data_dir_;
  provider::ProviderContext providers_;
  std::function<bool()> machine_readings_;
  std::function<std::optional<std::string>()> blender_version_;
};

}  // namespace zelvador::production
