// The installation's health report and the diagnostic bundle with its export:
// the facts are gathered here, the checks and the bundle's parts are built by
// the support builders.
#include "http/http.hpp"
#include "production/production.hpp"

#include <algorithm>

#include "projects/projects.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace zelvador::production {

namespace fs = std::filesystem;

Support::Support(Store& store, fs::path data_dir, provider::ProviderContext providers,
                 std::function<bool()> machine_readings, std::function<std::optional<std::string>()> blender_version)
    : store_(store), data_dir_(std::move(data_dir)), providers_(providers),
      machine_readings_(std::move(machine_readings)), blender_version_(std::move(blender_version)) {}

HealthReport Support::health(bool bridge_running, bool studio_connected) {
  HealthInputs in;
  if (auto version = store_.schema_version()) {
    in.database_ok = true;
    in.schema_version = *version;
  } else {
    in.database_error = version.error().message();
  }
  if (blender_version_) in.blender_version = blender_version_();
  in.blender_found = in.blender_version.has_value();
  // Named in a sentence only, its bytes that are not UTF-8 as \xHH.
  in.data_folder = util::bytes_shown(data_dir_.native());
  in.data_folder_writable = write_probe(data_dir_);
  in.free_bytes = free_bytes(data_dir_);
  const auto entries = provider::provider_entries(providers_);
  in.connected_providers =
      static_cast<std::uint32_t>(std::ranges::count_if(entries, [](const auto& e) { return e.connected; }));
  in.bridge_running = bridge_running;
  in.studio_connected = studio_connected;
  in.update_service_configured = !http::endpoints().updates.empty();
  in.machine_readings = machine_readings_ && machine_readings_();
  return build_health_report(AppVersion::current(), in);
}

Result<DiagnosticBundle> Support::diagnostic_bundle(const BundleOptions& options, bool bridge_running,
                                                    bool studio_connected, std::vector<LogEntry> logs,
                                                    std::vector<std::string> recent_errors) {
  BundleSources sources;
  sources.health = health(bridge_running, studio_connected);
  auto listed = projects::list_projects(store_);
  if (!listed) return fail(listed.error());
  for (const auto& p : *listed) sources.project_names.push_back(p.name);
  sources.logs = std::move(logs);
  sources.recent_errors = std::move(recent_errors);
  return data_inventory(AppVersion::current(), options, std::move(sources));
}

Result<std::string> Support::export_diagnostic_bundle(const DiagnosticBundle& bundle) {
  const fs::path folder = data_dir_ / "diagnostics";
  const fs::path file = folder / diagnostic_file_name(util::now_rfc3339());
  // The answer names the file: a path it cannot name is refused before anything is written.
  auto shown = util::data_folder_text(file);
  if (!shown) return fail(shown.error());
  if (auto made = util::create_private_dir(folder); !made) return fail(CoreError::io(made.error()));
  if (auto written = util::write_file_atomic(file, diagnostic_bundle_text(bundle), util::kPrivateFileMode); !written)
    return fail(CoreError::io(written.error()));
  return shown;
}

}  // namespace zelvador::production
