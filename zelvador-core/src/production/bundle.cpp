/*
 * Builds the diagnostic bundle from sources the caller has already gathered, taking over only the
 * parts the options allow and listing what was left out. The same unit names the export file and
 * turns the bundle into its text.
 */
#include "production/support.hpp"
#include "util.hpp"

namespace zelvador::production {

DiagnosticBundle data_inventory(const AppVersion& version, const BundleOptions& o, BundleSources src) {
  DiagnosticBundle b;
  b.version = version;
  b.created_at = util::now_rfc3339();
  if (o.include_health) b.health = std::move(src.health);
  if (o.include_logs) b.logs = std::move(src.logs);
  if (o.include_recent_errors)
    for (const auto& e : src.recent_errors) b.recent_errors.push_back(redact_error_text(util::truncate_chars(e, 1000)));
  if (o.include_project_list) b.project_names = std::move(src.project_names);
  if (o.include_memory)
    for (const auto& t : src.memory_titles) b.memory_titles.push_back(redact_error_text(util::truncate_chars(t, 200)));
  b.excluded = {"API keys and provider credentials", "Project source code", "Asset and model files"};
  if (!o.include_memory) b.excluded.push_back("Memory and notebook content");
  if (!o.include_project_list) b.excluded.push_back("Project names");
  if (!o.include_logs) b.excluded.push_back("Logs");
  return b;
}

// Colons and dots become dashes, so a time of "10:20:30.5" ends up as "10-20-30-5" in the name.
std::string diagnostic_file_name(std::string_view created_at) {
  std::string stamp(created_at);
  for (char& c : stamp)
    if (c == ':' || c == '.') c = '-';
  return "quorvane-diagnostics-" + stamp + ".json";
}

}  // namespace zelvador::production

namespace zelvador::production {

std::string diagnostic_bundle_text(const DiagnosticBundle& bundle) {
  // Redaction runs over the finished JSON, so it also reaches the logs and project names, which
  // data_inventory moves in unchanged.
  return redact_error_text(codec::write_json_pretty(bundle));
}

}  // namespace zelvador::production
