// The core's composition root: opened once on the data folder and shared by
// every command for the life of the process. It owns the store, the settings,
// the projects, the UI session, the support reports, the agent runner (with
// the provider registry), the voice registry, the resource manager, the 3D
// engine state and the engine adapters, each serialising itself; there is no
// lock over the whole Service.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine.hpp"
#include "error.hpp"
#include "platform/platform.hpp"
#include "production/production.hpp"
#include "projects/projects.hpp"
#include "provider/provider.hpp"
#include "session/session.hpp"
#include "settings/settings.hpp"
#include "store/store.hpp"
#include "team/team.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {

class Store;

namespace agent {
class Runner;
struct RunnerSeams;
struct AgentTaskRequest;
struct AgentTask;
}  // namespace agent

namespace resources {
class ResourceManager;
}
namespace account {
class Accounts;
}
namespace changeset {
class ChangeSets;
}
namespace blender {
class BlenderRuntime;
class AssetJobs;
}
namespace asset3d {
class AssetFiles;
}
namespace assetbank {
class AssetBank;
}
namespace community {
class Community;
}
namespace asset_studio {
class AssetStudio;
}
namespace voice {
class VoiceRegistry;
class Dictation;
}
namespace rojo {
class RojoManager;
}
namespace memory {
class Memories;
}
namespace doctor {
class Doctor;
}
namespace testlab {
class TestLab;
}
namespace ui {
class Studio;
}
namespace library {
class Library;
}


class Service {
 public:
  // Opens the service on `data_dir`: creates the folder (`Io`), opens and
  // migrates `zelvador.db` (`Db`), loads the resource manager and applies the
  // stored settings (an unreadable settings text applies the defaults).
  // `secrets` is the credential store every secret goes through; none gives
  // the desktop's own (Secret Service). `probe` is what the resource manager
  // reads the machine with; none gives the /proc probe of this process.
  // `opener` says whether the caller holds the data folder alone (see
  // Store::Opener): a caller that does not know runs beside a running
  // Quorvane when another connection holds the store open.
  static Result<std::shared_ptr<Service>> open(const std::filesystem::path& data_dir,
                                               std::shared_ptr<platform::SecretStore> secrets,
                                               std::unique_ptr<platform::SystemProbe> probe = nullptr,
                                               Store::Opener opener = Store::Opener::Unknown);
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
  blender::BlenderRuntime& blender_runtime() { return *blender_; }
  const std::shared_ptr<platform::SecretStore>& secret_store() const { return secrets_; }
  // Apply, reject, undo and rollback of the projects' change sets.
  changeset::ChangeSets& change_sets() { return *change_sets_; }
  // The application settings; storing them hands their budget and 3D parts
  // to the resource manager and the 3D engine state.
  settings::Settings& settings() { return *settings_; }
  // The projects, their files and their safekeeping.
  projects::Projects& projects() { return *projects_; }
  // The UI session state and the first-run guide.
  session::Session& session() { return *session_; }
  // The health report and the diagnostic bundle.
  production::Support& support() { return *support_; }
  // The maker's account: the stored session, the sign-ins and sign-out.
  account::Accounts& accounts() { return *accounts_; }
  // Rojo: its program, the Studio plugins it builds and its one serve process.
  rojo::RojoManager& rojo() { return *rojo_; }
  // The memories: saving, updating, flagging, counting use and searching.
  memory::Memories& memories() { return *memories_; }
  // The Doctor: scans, stored findings, the rule catalogue and suppressions.
  doctor::Doctor& doctor() { return *doctor_; }
  // The AI teams of the projects: their state files and every team operation.
  team::Teams& teams() { return *teams_; }
  // The test lab: features, test plans and test sessions.
  testlab::TestLab& test_lab() { return *test_lab_; }
  // The projects' 3D session and catalogue files.
  asset3d::AssetFiles& asset_files() { return *asset_files_; }
  // The 3D builds of the projects' sessions, and the session views.
  blender::AssetJobs& asset_jobs() { return *asset_jobs_; }
  // The asset bank: banked assets, their versions, saves and the projects' use.
  assetbank::AssetBank& asset_bank() { return *asset_bank_; }
  // The community: shared models, sharing one's own and the relay of their files.
  community::Community& community() { return *community_; }
  // The 3D Studio: intake and the session changes that need no build.
  asset_studio::AssetStudio& asset_studio() { return *asset_studio_; }
  // UI design: a project's design session, its components and style.
  ui::Studio& ui_studio() { return *ui_studio_; }
  // Dictation: the speech providers, the voice folders and the recent history.
  voice::Dictation& dictation() { return *dictation_; }
  // The system library: reusable systems, their versions and promotion.
  library::Library& library() { return *library_; }

  // The adapter of an engine, shared.
  std::shared_ptr<const engine::EngineAdapter> engine_adapter(EngineKind engine) const;

  // The registry and the credential store, as the provider operations take them.
  provider::ProviderContext provider_context() const;

 private:
  Service(std::filesystem::path data_dir, std::unique_ptr<Store> store, std::shared_ptr<platform::SecretStore> secrets,
          provider::ProviderRegistry providers, std::unique_ptr<voice::VoiceRegistry> voices,
          std::unique_ptr<resources::ResourceManager> resources);

  // What the agent runner reads from the settings and the projects.
  agent::RunnerSeams runner_seams();

  std::filesystem::path data_dir_;
  std::filesystem::path snapshots_dir_;
  // Before anything writes in a project's folder, and gone after all else.
  std::unique_ptr<WriteLog> write_log_;
  std::unique_ptr<Store> store_;
  std::shared_ptr<platform::SecretStore> secrets_;
  std::unique_ptr<voice::VoiceRegistry> voices_;
  std::unique_ptr<resources::ResourceManager> resources_;
  std::unique_ptr<blender::BlenderRuntime> blender_;
  std::shared_ptr<const engine::EngineAdapter> roblox_, unity_, unreal_;
  std::unique_ptr<agent::Runner> runner_;
  std::unique_ptr<changeset::ChangeSets> change_sets_;
  std::unique_ptr<settings::Settings> settings_;
  std::unique_ptr<projects::Projects> projects_;
  std::unique_ptr<session::Session> session_;
  std::unique_ptr<production::Support> support_;
  std::unique_ptr<account::Accounts> accounts_;
  std::unique_ptr<rojo::RojoManager> rojo_;
  std::unique_ptr<memory::Memories> memories_;
  std::unique_ptr<doctor::Doctor> doctor_;
  std::unique_ptr<team::Teams> teams_;
  std::unique_ptr<testlab::TestLab> test_lab_;
  std::unique_ptr<asset3d::AssetFiles> asset_files_;
  std::unique_ptr<blender::AssetJobs> asset_jobs_;
  std::unique_ptr<asset_studio::AssetStudio> asset_studio_;
  std::unique_ptr<ui::Studio> ui_studio_;
  std::unique_ptr<assetbank::AssetBank> asset_bank_;
  std::unique_ptr<community::Community> community_;
  std::unique_ptr<voice::Dictation> dictation_;
  std::unique_ptr<library::Library> library_;
};

}  // namespace zelvador
