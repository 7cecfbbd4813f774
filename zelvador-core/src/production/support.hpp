// What the installation tells the user and support staff: the health
// report, the diagnostic bundle, the sanitiser every bundle passes through,
// the data folder check and the About information.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "production/release.hpp"

namespace zelvador::production {

// --- redaction ---------------------------------------------------------------

// Judges one word by its shape: a known credential prefix, or 32+ bytes of
// letters, digits, "-" and "_" holding both a letter and a digit.
bool looks_like_secret(std::string_view word);
// The text with every credential-shaped word or key=value value replaced by
// "[redacted]"; layout and every other character unchanged.
std::string redact_error_text(std::string_view text);

// --- health report -------------------------------------------------------------

enum class HealthLevel { healthy, warning, error };
constexpr auto codec_enum(codec::Of<HealthLevel>) { return codec::enum_texts("healthy", "warning", "error"); }
enum class HealthArea {
  app, database, storage, providers, roblox_bridge, blender_runtime, network, permissions, updater, resource_manager
};
constexpr auto codec_enum(codec::Of<HealthArea>) {
  return codec::enum_texts("app", "database", "storage", "providers", "roblox_bridge", "blender_runtime", "network",
                           "permissions", "updater", "resource_manager");
}

struct HealthCheck {
  HealthArea area = HealthArea::app;
  HealthLevel state = HealthLevel::healthy;
  std::string detail;
  std::optional<std::string> fix;
};
constexpr auto codec_record(codec::Of<HealthCheck>) {
  using namespace codec;
  return record<HealthCheck>("HealthCheck", required<&HealthCheck::area>("area"),
                             required<&HealthCheck::state>("state"), required<&HealthCheck::detail>("detail"),
                             optional<&HealthCheck::fix>("fix"));
}

struct HealthReport {
  AppVersion version;
  std::vector<HealthCheck> checks;
  HealthLevel overall = HealthLevel::healthy;
  std::string headline;
  std::string checked_at;
};
constexpr auto codec_record(codec::Of<HealthReport>) {
  using namespace codec;
  return record<HealthReport>("HealthReport", required<&HealthReport::version>("version"),
                              required<&HealthReport::checks>("checks"), required<&HealthReport::overall>("overall"),
                              required<&HealthReport::headline>("headline"),
                              required<&HealthReport::checked_at>("checkedAt"));
}

struct HealthInputs {
  std::optional<std::uint64_t> free_bytes;
  std::string data_folder;
  std::optional<std::string> database_error;
  std::optional<std::uint32_t> schema_version;
  std::uint32_t connected_providers = 0;
  bool database_ok = false;
  bool data_folder_writable = false;
  bool bridge_running = false;
  bool studio_connected = false;
  bool blender_found = false;
  std::optional<std::string> blender_version;
  bool update_service_configured = false;
  bool machine_readings = false;
};

HealthReport build_health_report(const AppVersion& version, const HealthInputs& inputs);
// Adds overall, headline and the time of the check to the checks.
HealthReport health_headline(const AppVersion& version, std::vector<HealthCheck> checks);

// --- diagnostic bundle ---------------------------------------------------------

struct BundleOptions {
  bool include_logs = false;
  bool include_health = false;
  bool include_recent_errors = false;
  bool include_memory = false;
  bool include_project_list = false;
};
constexpr auto codec_record(codec::Of<BundleOptions>) {
  using namespace codec;
  return record<BundleOptions>("BundleOptions", required<&BundleOptions::include_logs>("includeLogs"),
                               required<&BundleOptions::include_health>("includeHealth"),
                               required<&BundleOptions::include_recent_errors>("includeRecentErrors"),
                               required<&BundleOptions::include_memory>("includeMemory"),
                               required<&BundleOptions::include_project_list>("includeProjectList"));
}

enum class LogLevel { error, warn, info, debug };
constexpr auto codec_enum(codec::Of<LogLevel>) { return codec::enum_texts("error", "warn", "info", "debug"); }

struct LogEntry {
  std::string at;
  LogLevel level = LogLevel::info;
  std::string scope;
  std::string message;
};
constexpr auto codec_record(codec::Of<LogEntry>) {
  using namespace codec;
  return record<LogEntry>("LogEntry", required<&LogEntry::at>("at"), required<&LogEntry::level>("level"),
                          required<&LogEntry::scope>("scope"), required<&LogEntry::message>("message"));
}

struct DiagnosticBundle {
  AppVersion version;
  std::string created_at;
  std::optional<HealthReport> health;
  std::vector<LogEntry> logs;
  std::vector<std::string> recent_errors;
  std::vector<std::string> project_names;
  std::vector<std::string> memory_titles;
  std::vector<std::string> excluded;
};
constexpr auto codec_record(codec::Of<DiagnosticBundle>) {
  using namespace codec;
  return record<DiagnosticBundle>(
      "DiagnosticBundle", required<&DiagnosticBundle::version>("version"),
      required<&DiagnosticBundle::created_at>("createdAt"), optional<&DiagnosticBundle::health>("health"),
      required<&DiagnosticBundle::logs>("logs"), required<&DiagnosticBundle::recent_errors>("recentErrors"),
      required<&DiagnosticBundle::project_names>("projectNames"),
      required<&DiagnosticBundle::memory_titles>("memoryTitles"), required<&DiagnosticBundle::excluded>("excluded"));
}
// The exported file's text: pretty-printed, then passed through the sanitiser.
std::string diagnostic_bundle_text(const DiagnosticBundle& bundle);

struct BundleSources {
  std::vector<LogEntry> logs;
  std::vector<std::string> recent_errors;
  std::vector<std::string> project_names;
  std::vector<std::string> memory_titles;
  HealthReport health;
};

// Keeps or drops each part by the options; never fails.
DiagnosticBundle data_inventory(const AppVersion& version, const BundleOptions& options, BundleSources sources);

// The file name of an export made at `created_at` (RFC 3339 text).
std::string diagnostic_file_name(std::string_view created_at);

// --- data folder -------------------------------------------------------------

// True when the folder exists or could be created and a probe file could be
// written into it (the probe is removed at once).
bool write_probe(const std::filesystem::path& folder);
// Bytes free to the current user on the folder's volume; none when unknown.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder);

struct StorageCheck {
  std::string path;
  bool writable = false;
  std::optional<std::uint64_t> free_bytes;
  std::vector<std::string> contents;
  std::string note;
};
constexpr auto codec_record(codec::Of<StorageCheck>) {
  using namespace codec;
  return record<StorageCheck>("StorageCheck", required<&StorageCheck::path>("path"),
                              required<&StorageCheck::writable>("writable"),
                              optional<&StorageCheck::free_bytes>("freeBytes"),
                              required<&StorageCheck::contents>("contents"), required<&StorageCheck::note>("note"));
}
// The data folder's check, made by its path's bytes; `Invalid` saying what
// to set when that path is not UTF-8 (util::data_folder_text).
Result<StorageCheck> storage_check(const std::filesystem::path& data_dir);

// --- about -------------------------------------------------------------------

struct OfficialUrls {
  std::optional<std::string> website, account, docs, downloads, support, privacy, terms, release_notes;
};
constexpr auto codec_record(codec::Of<OfficialUrls>) {
  using namespace codec;
  using U = OfficialUrls;
  return record<U>("OfficialUrls", optional<&U::website>("website"), optional<&U::account>("account"),
                   optional<&U::docs>("docs"), optional<&U::downloads>("downloads"),
                   optional<&U::support>("support"), optional<&U::privacy>("privacy"), optional<&U::terms>("terms"),
                   optional<&U::release_notes>("releaseNotes"));
}

struct SoftwareNotice {
  std::string name;
  std::string license;
  std::string note;
  std::string url;
};
constexpr auto codec_record(codec::Of<SoftwareNotice>) {
  using namespace codec;
  return record<SoftwareNotice>("SoftwareNotice", required<&SoftwareNotice::name>("name"),
                                required<&SoftwareNotice::license>("license"),
                                required<&SoftwareNotice::note>("note"), required<&SoftwareNotice::url>("url"));
}

struct AboutInfo {
  AppVersion version;
  std::string title;
  std::string detail;
  OfficialUrls urls;
  std::vector<SoftwareNotice> third_party;
};
constexpr auto codec_record(codec::Of<AboutInfo>) {
  using namespace codec;
  return record<AboutInfo>("AboutInfo", required<&AboutInfo::version>("version"), required<&AboutInfo::title>("title"),
                           required<&AboutInfo::detail>("detail"), required<&AboutInfo::urls>("urls"),
                           required<&AboutInfo::third_party>("thirdParty"));
}
AboutInfo about_info();

// The application version text and the data folder as shown to the user.
struct AppInfo {
  std::string version;
  std::string data_dir;
};
constexpr auto codec_record(codec::Of<AppInfo>) {
  using namespace codec;
  return record<AppInfo>("AppInfo", required<&AppInfo::version>("version"), required<&AppInfo::data_dir>("dataDir"));
}

}  // namespace zelvador::production
