// The core's façade: opened once on the data folder and shared by every
// command for the life of the process. It owns the store, the agent runner
// (with the provider registry), the voice registry, the resource manager, the
// 3D engine state and the engine adapters, each serialising itself; there is
// no lock over the whole Service.
// It keeps no copy of the settings: they are read from the store when needed.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine.hpp"
#include "error.hpp"
#include "project.hpp"
#include "platform/platform.hpp"
#include "provider/provider.hpp"
#include "service_onboarding.hpp"
#include "service_session.hpp"
#include "settings/settings.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {

class Store;

namespace agent {
class Runner;
struct RunnerSeams;
}  // namespace agent

namespace resources {
class ResourceManager;
}
namespace changeset {
class ChangeSets;
}
namespace blender {
class BlenderEngineState;
}
namespace team {
class TeamRegistry;
}
namespace voice {
class VoiceRegistry;
}
namespace production {
struct HealthReport;
struct BundleOptions;
struct LogEntry;
struct DiagnosticBundle;
}

// One entry of a project's file list.
struct ProjectFileEntry {
  std::string path;
  std::uint64_t size = 0;
  engine::FileKind kind;
  bool operator==(const ProjectFileEntry&) const = default;
};
constexpr auto codec_record(codec::Of<ProjectFileEntry>) {
  using namespace codec;
  return record<ProjectFileEntry>("ProjectFileEntry", required<&ProjectFileEntry::path>("path"),
                                  required<&ProjectFileEntry::size>("size"), required<&ProjectFileEntry::kind>("kind"));
}

// The manifest under `root`, or nothing when `.zelvador/project.json` does not
// exist. `Io` when it cannot be read, `Json` when it does not parse.
Result<std::optional<ProjectManifest>> read_manifest(const std::filesystem::path& root);
// Writes the manifest (pretty JSON) under `root`, creating `.zelvador`. `Io` on failure.
Result<void> write_manifest(const std::filesystem::path& root, const ProjectManifest& manifest);

// Writes the marker that asks the next start to delete the application's
// folders; its content is the current time. `Io` on failure.
Result<void> mark_delete_all_data(const std::filesystem::path& folder);

class Service {
 public:
  // Opens the service on `data_dir`: creates the folder (`Io`), opens and
  // migrates `zelvador.db` (`Db`), loads the resource manager and applies the
  // stored settings (an unreadable settings text applies the defaults).
  // `secrets` is the credential store every secret goes through; none gives
  // the desktop's own (Secret Service).
  static Result<std::shared_ptr<Service>> open(const std::filesystem::path& data_dir,
                                               std::shared_ptr<platform::SecretStore> secrets);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& snapshots_dir() const { return snapshots_dir_; }
  Store& store() { return *store_; }
  // Agent runs, the projects' agents and tasks, and the provider registry.
  agent::Runner& runner() { return *runner_; }
  const provider::ProviderRegistry& providers() const;
  resources::ResourceManager& resource_manager() { return *resources_; }
  blender::BlenderEngineState& blender_state() { return *blender_; }
  const std::shared_ptr<platform::SecretStore>& secret_store() const { return secrets_; }
  // Apply, reject, undo and rollback of the projects' change sets.
  changeset::ChangeSets& change_sets() { return *change_sets_; }

  // The registry and the credential store, as the provider operations take them.
  provider::ProviderContext provider_context() const;

  // ---- application settings ----------------------------------------------

  // The stored settings, normalised; the defaults when none are stored or the
  // stored text does not read. Fails only with the store's error.
  Result<AppSettings> settings();
  // Normalises, validates and stores the whole record, then hands its budget
  // and 3D parts to the resource manager and the 3D engine state. Fails with
  // `NotFound` "AI provider {id}", `Invalid` "choose a default model" or
  // "choose a model for the fallback provider", or the store's error; nothing
  // is stored then. Returns the record as stored.
  Result<AppSettings> update_settings(const AppSettings& settings);
  // Reads the settings, applies `change` and stores them as update_settings
  // does, with no other settings change in between.
  Result<AppSettings> modify_settings(const std::function<Result<void>(AppSettings&)>& change);

  // ---- projects ------------------------------------------------------------

  std::shared_ptr<const engine::EngineAdapter> engine_adapter(EngineKind engine) const;
  // Creates a project in a folder (made when missing) with the engine's
  // template files and the manifest, and registers it.
  Result<Project> create_project(const CreateProjectInput& input);
  // Registers the project of `manifest` at `root` (normally canonical).
  Result<Project> register_project(const std::filesystem::path& root, const ProjectManifest& manifest);
  // Registers the stored project again from its folder's manifest.
  Result<Project> open_project(std::string_view project_id);
  // Registers the folder's project, or reports that the folder needs setup.
  Result<OpenFolderOutcome> open_project_folder(std::string_view folder);
  // Every registered project, most recently opened first.
  Result<std::vector<Project>> list_recent_projects();
  // The project's workspace with the engine adapter it was built with.
  Result<std::pair<Workspace, std::shared_ptr<const engine::EngineAdapter>>> workspace(const Project& project);

  // ---- project files ---------------------------------------------------------

  Result<std::vector<ProjectFileEntry>> list_project_files(std::string_view project_id);
  // At most 200 hits.
  Result<std::vector<SearchHit>> search_project_files(std::string_view project_id, std::string_view query);
  Result<std::string> read_project_file(std::string_view project_id, std::string_view path);

  // ---- UI session state ------------------------------------------------------
  // Each runs load, change, save under the session lock; a missing or
  // unreadable file counts as the default state. Fail only with the write's `Io`.

  Result<void> set_open_project(std::optional<std::string> project_id);
  Result<void> save_composer_draft(std::string_view project_id, std::string_view text);
  Result<void> clear_composer_draft(std::string_view project_id);
  Result<void> remember_agent_window(const SavedAgentWindow& window);
  Result<void> close_agent_window(std::string_view window_id);
  Result<void> close_project_agent_windows(std::string_view project_id);
  Result<void> end_session();

  // ---- first-run guide and session start --------------------------------------

  // The guide's stored state; the default (welcome, nothing done) when
  // `onboarding.json` is missing or does not read. Never fails.
  OnboardingState onboarding_state();
  // Stores the state exactly as given and returns it. `Json` when it cannot be
  // written as JSON, `Io` when the write fails (the file keeps its content).
  Result<OnboardingState> save_onboarding_state(const OnboardingState& state);
  // Marks a new UI session as running and returns what the last one left when
  // it did not end cleanly (a crash record is then kept in `crashes`, its
  // failures dropped). Fails only with the session file's `Io`.
  Result<SessionRecovery> begin_session();

  // ---- safekeeping -----------------------------------------------------------

  // Removes a registered project (its row, the rows hanging on it and its
  // snapshots) without touching its folder; logs it and remembers the id as
  // forgotten. An id that is not registered is logged and remembered, and
  // nothing is removed.
  Result<void> forget_project(std::string_view project_id);
  // Registers the projects found under the seen roots and the subfolders of
  // `roots` whose rows are missing; returns their names in order.
  Result<std::vector<std::string>> reconcile_projects(const std::vector<std::filesystem::path>& roots);
  // Today's copy of the database in `backups`, keeping the newest seven;
  // nothing when today's copy exists.
  Result<std::optional<std::filesystem::path>> backup_database();
  // Deletes every secret the core keeps (provider keys, project cloud keys,
  // the account session). Never fails.
  void wipe_all_data();
  // Appends a line to the data folder's event log. Never fails.
  void log_event(std::string_view text);

  // ---- health and diagnostics (production/support.hpp has the records) --------

  // The health report; the two Studio bridge facts come from the caller. Never fails.
  production::HealthReport health(bool bridge_running, bool studio_connected);
  // The bundle for `options` with the caller's log entries and every project's
  // name; fails only with the store's error when the projects cannot be listed.
  Result<production::DiagnosticBundle> diagnostic_bundle(const production::BundleOptions& options,
                                                         bool bridge_running, bool studio_connected,
                                                         std::vector<production::LogEntry> logs);
  // Writes the bundle's redacted text to diagnostics/quorvane-diagnostics-{now}.json
  // (atomically) and returns the file's display path; `Io` on failure.
  Result<std::string> export_diagnostic_bundle(const production::DiagnosticBundle& bundle);

 private:
  Service(std::filesystem::path data_dir, std::unique_ptr<Store> store, std::shared_ptr<platform::SecretStore> secrets,
          provider::ProviderRegistry providers, std::unique_ptr<voice::VoiceRegistry> voices,
          std::unique_ptr<resources::ResourceManager> resources);

  // What the agent runner reads from the settings and the projects.
  agent::RunnerSeams runner_seams();
  // Stores `settings` (already normalised) after the checks of an update.
  Result<AppSettings> store_settings(const AppSettings& settings);
  // Runs `change` on the session state under the session lock and saves it.
  Result<void> change_session(const std::function<void(SessionState&)>& change);
  // The same, telling `change` whether the state was read from the file
  // (false: the file was missing or unreadable and `state` is the default).
  Result<void> change_session(const std::function<void(SessionState& state, bool was_read)>& change);

  std::filesystem::path data_dir_;
  std::filesystem::path snapshots_dir_;
  std::unique_ptr<Store> store_;
  std::shared_ptr<platform::SecretStore> secrets_;
  std::unique_ptr<voice::VoiceRegistry> voices_;
  std::unique_ptr<resources::ResourceManager> resources_;
  std::unique_ptr<blender::BlenderEngineState> blender_;
  std::shared_ptr<const engine::EngineAdapter> roblox_, unity_, unreal_;
  std::unique_ptr<team::TeamRegistry> teams_;
  std::unique_ptr<agent::Runner> runner_;
  std::unique_ptr<changeset::ChangeSets> change_sets_;
  std::filesystem::path voice_tmp_, voice_recordings_;
  // Read-modify-write of the settings record, one caller at a time.
  std::mutex settings_mutex_;
  // Read-modify-write of session.json, one caller at a time; guards no data,
  // so a failed holder leaves nothing for the next to repair.
  std::mutex session_mutex_;
};

}  // namespace zelvador
