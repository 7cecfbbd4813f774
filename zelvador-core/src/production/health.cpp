/*
 * Turns facts gathered elsewhere into a health report: each area is judged on its own and adds one
 * check, then the checks are counted into a headline and an overall level. Nothing here probes the
 * machine; apart from the time stamp and the version's texts, the result follows from the inputs.
 * The order of the branches within an area decides which fact wins when several hold.
 */
#include <fmt/format.h>

#include "production/support.hpp"
#include "util.hpp"

namespace zelvador::production {

namespace {

// The bound itself counts as enough: exactly 2147483648 free bytes is healthy, one byte less is a
// warning.
constexpr std::uint64_t kLowSpace = 2147483648ULL;  // 2 GiB

// Both texts are cut to 200 characters here, so callers can pass paths and error messages of any
// length. Without a `fix` the check carries none, as the healthy ones do.
HealthCheck check(HealthArea area, HealthLevel level, std::string detail, std::optional<std::string> fix = {}) {
  HealthCheck c{area, level, util::truncate_chars(detail, 200), std::nullopt};
  if (fix) c.fix = util::truncate_chars(*fix, 200);
  return c;
}

// Divides by 2^30 and keeps one decimal: 1610612736 bytes read "1.5 GB".
std::string gib(std::uint64_t bytes) { return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1073741824.0); }

// Each count's sentence whole, for one and for more: a page reads them as they are.
std::string counted(std::size_t n, std::string_view one, fmt::format_string<std::size_t> many) {
  // Zero would take the plural sentence, but the callers here ask only once their count is above
  // zero.
  return n == 1 ? std::string(one) : fmt::format(many, static_cast<std::size_t>(n));
}

}  // namespace

HealthReport build_health_report(const AppVersion& version, const HealthInputs& in) {
  using A = HealthArea;
  using L = HealthLevel;
  // Every block below pushes exactly one check whichever branch it takes, so the report has the
  // same areas in the same order each time.
  std::vector<HealthCheck> checks;
  checks.push_back(check(A::app, L::healthy,
                         fmt::format("Quorvane {} \u00b7 {}", version.semantic_version.fmt(), platform_label(version))));

  // A database that opened without a known schema version is still healthy; only a failed one is
  // an error, with a general sentence when no message came along.
  if (in.database_ok && in.schema_version)
    checks.push_back(check(A::database, L::healthy, fmt::format("Readable, schema version {}", *in.schema_version)));
  else if (in.database_ok)
    checks.push_back(check(A::database, L::healthy, "Readable"));
  else
    checks.push_back(check(A::database, L::error, in.database_error.value_or("The local database could not be opened"),
                           "Your projects on disk are not affected. Export a diagnostic bundle and restart Quorvane."));

  // Writability is judged before space, as free space is no use in a folder that refuses writes.
  // An unknown amount of free space falls to the last branch and is not held against the folder.
  if (!in.data_folder_writable)
    checks.push_back(check(A::storage, L::error, fmt::format("Cannot write to {}", in.data_folder),
                           "Check the folder still exists and that Quorvane is allowed to write to it."));
  else if (in.free_bytes && *in.free_bytes >= kLowSpace)
    checks.push_back(check(A::storage, L::healthy, fmt::format("Writable, {} free", gib(*in.free_bytes))));
  else if (in.free_bytes)
    checks.push_back(check(A::storage, L::warning, fmt::format("Writable, only {} free", gib(*in.free_bytes)),
                           "Free up space before downloading an update or rendering in 3D."));
  else
    checks.push_back(check(A::storage, L::healthy, "Writable"));

  if (in.connected_providers > 0)
    checks.push_back(check(A::providers, L::healthy,
                           counted(in.connected_providers, "1 provider connected", "{} providers connected")));
  else
    checks.push_back(check(A::providers, L::warning, "No AI provider connected",
                           "Add an API key in Settings \u2192 AI. Quorvane still opens and edits projects without one."));

  // A connected Studio settles the matter before the bridge's own state is looked at. The other
  // two cases are warnings, not errors, because the application works without Studio.
  if (in.studio_connected)
    checks.push_back(check(A::roblox_bridge, L::healthy, "Connected to Roblox Studio"));
  else if (in.bridge_running)
    checks.push_back(check(A::roblox_bridge, L::warning, "Waiting for Roblox Studio",
                           "Open Studio with the Quorvane plugin installed."));
  else
    checks.push_back(check(A::roblox_bridge, L::warning, "The local bridge is not running",
                           "Start it from the Roblox panel when you want Studio connected."));

  if (in.blender_found && in.blender_version)
    checks.push_back(check(A::blender_runtime, L::healthy, fmt::format("Blender {} available", *in.blender_version)));
  else if (in.blender_found)
    checks.push_back(check(A::blender_runtime, L::healthy, "Available"));
  else
    checks.push_back(check(A::blender_runtime, L::warning, "No 3D runtime found",
                           "Set one up from the 3D Studio when you need it. Everything else works without it."));

  if (in.update_service_configured)
    checks.push_back(check(A::updater, L::healthy, "Update service configured"));
  else
    checks.push_back(check(A::updater, L::warning, "No update service in this build",
                           "Check the Quorvane website for newer versions."));

  if (in.machine_readings)
    checks.push_back(check(A::resource_manager, L::healthy, "Watching CPU and memory"));
  else
    checks.push_back(check(A::resource_manager, L::warning, "Machine readings unavailable",
                           "Quorvane will not limit heavy work automatically on this machine."));

  return health_headline(version, std::move(checks));
}

// Takes any list of checks, not just the one built above; an empty list gives "Everything is
// working."
HealthReport health_headline(const AppVersion& version, std::vector<HealthCheck> checks) {
  HealthReport r;
  r.version = version;
  std::size_t errors = 0, warnings = 0;
  for (const auto& c : checks) {
    if (c.state == HealthLevel::error) ++errors;
    if (c.state == HealthLevel::warning) ++warnings;
    // Compares the enum's values as severity, so a new level must be placed by how serious it is.
    if (c.state > r.overall) r.overall = c.state;
  }
  // Errors hide the warnings from the headline: two errors and three warnings read "2 problems to
  // look at."
  if (errors > 0)
    r.headline = counted(errors, "1 problem to look at.", "{} problems to look at.");
  else if (warnings > 0)
    r.headline = counted(warnings, "Working. 1 thing is not set up yet.", "Working. {} things are not set up yet.");
  else
    r.headline = "Everything is working.";
  // Moved only after the loop above has read the checks.
  r.checks = std::move(checks);
  r.checked_at = util::now_rfc3339();
  return r;
}

}  // namespace zelvador::production
