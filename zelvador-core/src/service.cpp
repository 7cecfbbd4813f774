#include "service.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "account/account.hpp"
#include "agent/agent.hpp"
#include "asset3d/asset3d.hpp"
#include "assetbank/assetbank.hpp"
#include "asset_studio/asset_studio.hpp"
#include "blender/blender.hpp"
#include "changeset/changeset.hpp"
#include "community/community.hpp"
#include "memory/memory.hpp"
#include "doctor/doctor.hpp"
#include "library/library.hpp"
#include "resources/resources.hpp"
#include "bridge/bridge.hpp"
#include "rojo/rojo.hpp"
#include "store/store.hpp"
#include "team/team.hpp"
#include "testlab/testlab.hpp"
#include "ui/ui.hpp"
#include "util.hpp"
#include "voice/voice.hpp"

namespace zelvador {

namespace fs = std::filesystem;

Result<std::shared_ptr<Service>> Service::open(const fs::path& data_dir,
                                               std::shared_ptr<platform::SecretStore> secrets,
                                               std::unique_ptr<platform::SystemProbe> probe, Store::Opener opener) {
  const fs::path database = data_dir / "zelvador.db";
  // A start that fails on the store says so in the event log too: the
  // page and the console are gone once it closes.
  const auto refuse = [&](CoreError error) {
    projects::append_event_line(data_dir, util::escape_control("failed to start Quorvane: " + error.message()));
    return fail(std::move(error));
  };
  // A store found gone beside copies of projects is not made anew: no day's
  // copy of an empty store may push those copies out.
  if (auto lost = projects::lost_store(data_dir)) return refuse(std::move(*lost));
  // Another user's store, or one others may read or change, is not opened,
  // and nothing about the data folder is changed.
  if (auto theirs = Store::not_the_users(database)) return refuse(std::move(*theirs));
  if (auto made = util::create_private_dir(data_dir); !made)
    return fail(util::name_full_disk(CoreError::io(made.error()), "the data folder", data_dir));
  // A command beside a running Quorvane reads the store that one checked;
  // the folder's holder is no such command, whatever reads the store.
  const bool beside_running = opener != Store::Opener::Writer && Store::held_open(database);
  projects::FoundStore judged;
  if (!beside_running) {
    // A store that is not the one the copies were made from, or an older
    // one, is not taken without the user: nothing is played into it or written.
    judged = projects::judge_found_store(data_dir);
    if (judged.refused) return refuse(std::move(*judged.refused));
    if (!judged.said.empty()) projects::append_event_line(data_dir, util::escape_control(judged.said));
    projects::keep_found_store_records(data_dir, judged);
  }
  // A log found beside the store is looked at, and said, before the engine plays it back.
  Store::FoundLog found;
  auto store = Store::open_beside_found_log(database, found, opener);
  if (const std::string said = Store::found_log_text(found); !said.empty())
    projects::append_event_line(data_dir, util::escape_control(said));
  // A store that does not open points to the copy that puts it back.
  if (!store) return refuse(projects::with_way_back(store.error(), data_dir));
  // Each start is a new generation of the store, past every one its copies
  // know. A store that takes no write (a full disk) still opens to be read.
  if (!beside_running) {
    if (auto begun = (*store)->begin_generation(judged.past); !begun)
      projects::append_event_line(
          data_dir, util::escape_control("the store's generation could not be moved on: " + begun.error().message()));
  }
  auto resources = resources::ResourceManager::load(data_dir, resources::ManagerSeams{std::move(probe), {}});
  auto voices = std::make_unique<voice::VoiceRegistry>(voice::VoiceRegistry::build(data_dir));
  auto providers = provider::ProviderRegistry::builtin();
  // Without a store given, secrets go to the desktop's own credential store.
  if (!secrets) secrets = platform::make_system_secret_store();
  // The account providers' entry only says "signed in through the tool": it works without a keyring too.
  secrets = platform::keep_markers_without_keyring(
      std::move(secrets), data_dir / "account-markers",
      {provider::api_key_entry("claude-code"), provider::api_key_entry("codex")}, "account");
  std::shared_ptr<Service> service(new Service(data_dir, std::move(*store), std::move(secrets), std::move(providers),
                                               std::move(voices), std::move(resources)));
  if (!beside_running) {
    service->projects_->keep_store_records();
    service->projects_->set_found_store_notice(std::move(judged.notice));
  }
  return service;
}

Service::Service(fs::path data_dir, std::unique_ptr<Store> store, std::shared_ptr<platform::SecretStore> secrets,
                 provider::ProviderRegistry providers, std::unique_ptr<voice::VoiceRegistry> voices,
                 std::unique_ptr<resources::ResourceManager> resources)
    : data_dir_(std::move(data_dir)),
      snapshots_dir_(data_dir_ / "snapshots"),
      write_log_(std::make_unique<WriteLog>(data_dir_ / kWriteLogFolder)),
      store_(std::move(store)),
      secrets_(std::move(secrets)),
      voices_(std::move(voices)),
      resources_(std::move(resources)) {
  blender_ = std::make_unique<blender::BlenderRuntime>(data_dir_);
  // A Blender left running by a killed run of this program is ended, and
  // what its job left is removed, before any new job starts.
  blender::end_runs_left_behind(data_dir_);
  roblox_ = engine::make_roblox_engine();
  unity_ = engine::make_other_engine(EngineKind::Unity);
  unreal_ = engine::make_other_engine(EngineKind::Unreal);
  runner_ = std::make_unique<agent::Runner>(*store_, std::move(providers), *secrets_, *resources_, runner_seams());
  auto change_set_hooks = runner_->change_set_hooks();
  // By the time a task's status follows its change set, the change set's own
  // record says what happened to the files: a status that cannot be stored
  // is logged, and the apply or rejection still answers as it went.
  change_set_hooks.set_task_status = [this, set = std::move(change_set_hooks.set_task_status)](
                                         const std::string& task_id, changeset::TaskDecision decision) -> Result<void> {
    if (auto r = set(task_id, decision); !r)
      projects_->log_event(fmt::format("task {} could not be marked {}: {}", task_id,
                                       decision == changeset::TaskDecision::Applied ? "applied" : "rejected",
                                       r.error().message()));
    return {};
  };
  change_set_hooks.note_team_changeset_applied = [this](const changeset::ChangeSet& cs) {
    teams_->note_team_changeset_applied(cs);
  };
  change_sets_ = std::make_unique<changeset::ChangeSets>(*store_, snapshots_dir_, std::move(change_set_hooks));
  const auto apply_settings = [this](const AppSettings& s) {
    resources_->apply_performance_settings(resources::ResourceManager::policy_from(s));
    blender_->apply_settings(s.blender);
  };
  settings_ = std::make_unique<settings::Settings>(
      *store_, settings::Settings::Hooks{[this](std::string_view provider_id) -> Result<void> {
                                           if (auto known = runner_->providers().get(provider_id); !known)
                                             return fail(known.error());
                                           return {};
                                         },
                                         apply_settings,
                                         [this](std::string_view text) { projects_->log_event(text); }});
  projects_ = std::make_unique<projects::Projects>(
      *store_, data_dir_, snapshots_dir_, projects::Engines{roblox_, unity_, unreal_}, *secrets_,
      projects::Projects::Hooks{[this](const std::string& project_id) -> Result<void> {
                                  if (auto agent = runner_->get_agent(project_id); !agent) return fail(agent.error());
                                  return {};
                                },
                                [this] {
                                  std::vector<std::string> entries;
                                  for (const auto& [id, provider] : runner_->providers().entries())
                                    entries.push_back(provider::api_key_entry(id));
                                  return entries;
                                },
                                engine::engine_guide::tracked_by_git});
  store_->set_event_log([this](std::string_view text) { projects_->log_event(text); });
  // Before anything uses a project's folder, each project stored before
  // folders were known by their identity gets its folder's, where it is the
  // user's own.
  projects_->read_unread_folders();
  session_ = std::make_unique<session::Session>(data_dir_);
  // Health claims machine readings once the resource manager's probe reads the memory.
  // The 3D engine counts as found when its status names a version.
  support_ = std::make_unique<production::Support>(
      *store_, data_dir_, provider_context(), [this] { return resources_->snapshot().ram_total_mb.has_value(); },
      [this] { return blender_->status().version; });
  accounts_ = std::make_unique<account::Accounts>(secrets_);
  // The system's Studio plugin is built from the core module the bridge carries.
  rojo_ = std::make_unique<rojo::RojoManager>(data_dir_, bridge::carried_plugin_modules());
  memories_ = std::make_unique<memory::Memories>(
      *store_, data_dir_,
      [this]() -> Result<MemorySettings> {
        auto s = settings_->read();
        if (!s) return fail(s.error());
        return std::move(s->memory);
      },
      [this](std::string_view text) { projects_->log_event(text); });
  doctor_ = std::make_unique<doctor::Doctor>(*store_, data_dir_);
  asset_files_ = std::make_unique<asset3d::AssetFiles>(data_dir_,
                                                       [this](std::string_view text) { projects_->log_event(text); });
  asset_jobs_ = std::make_unique<blender::AssetJobs>(*asset_files_, *settings_, *resources_, *blender_);
  asset_studio_ =
      std::make_unique<asset_studio::AssetStudio>(*store_, *settings_, *memories_, *asset_files_, *asset_jobs_,
                                                  [this](const std::string& project_id) -> Result<void> {
                                                    auto saved = asset_bank_->asset_bank_save_3d(project_id, false);
                                                    if (!saved) return fail(saved.error());
                                                    return {};
                                                  });
  teams_ = std::make_unique<team::Teams>(
      *store_, data_dir_, *settings_, *projects_, *memories_, *resources_,
      team::Teams::Hooks{
          .check_provider = [this](std::string_view provider_id) -> Result<void> {
            if (auto known = runner_->providers().get(provider_id); !known) return fail(known.error());
            return {};
          },
          .engine = [this](EngineKind engine) { return engine_adapter(engine); },
          .save_integration_task = [this](const team::IntegrationTask& task, const AppSettings& settings) {
            return runner_->save_task(agent::integration_task(task), settings);
          },
          .reject_task = [this](const std::string& task_id) {
            (void)runner_->set_task_status(task_id, agent::AgentTaskStatus::Rejected);
          },
      });
  test_lab_ = std::make_unique<testlab::TestLab>(*store_);
  library_ = std::make_unique<library::Library>(
      *store_, memories_.get(), [this](std::string_view need, std::string_view project_id) {
        assetbank::AssetQuery query;
        query.text = std::string(need);
        query.project_id = std::string(project_id);
        std::vector<std::string> ids;
        if (auto hits = asset_bank_->asset_bank_search(query))
          for (const auto& hit : *hits) ids.push_back(hit.asset.id);
        return ids;
      });
  asset_bank_ = std::make_unique<assetbank::AssetBank>(
      *store_, data_dir_, [this](std::string_view project_id) { return asset_files_->load_asset_session(project_id); });
  community_ = std::make_unique<community::Community>(*accounts_, *store_, data_dir_);
  ui_studio_ = std::make_unique<ui::Studio>(
      *store_, data_dir_, *settings_, *memories_, *resources_, *runner_,
      [this](std::string_view project_id) -> Result<std::optional<intelligence::ModelRecommendation>> {
        auto agent = runner_->get_agent(project_id);
        if (!agent) return fail(agent.error());
        auto settings = settings_->read();
        if (!settings) return fail(settings.error());
        const auto catalogue = intelligence::models::known_models();
        const auto connected = agent::connected_providers(runner_->provider_context());
        return intelligence::advisor::recommend_vision_model(settings->smart_model.allow_cross_provider, catalogue,
                                                             intelligence::ModelRef::make(agent->provider_id, agent->model),
                                                             connected);
      },
      [this](const changeset::ChangeSet& cs) { teams_->note_team_changeset_applied(cs); });
  dictation_ = std::make_unique<voice::Dictation>(
      data_dir_, std::move(*voices_), *secrets_, *resources_,
      voice::Dictation::Hooks{
          .settings = [this] { return settings_->read(); },
          .project_names = [this](std::string_view project_id) {
            std::vector<std::string> names;
            if (auto project = projects::get_project(*store_, project_id)) names.push_back(project->name);
            if (auto team = teams_->get_team_state(project_id))
              for (const auto& contract : team->coordinator.contracts) names.push_back(contract.name);
            if (auto features = memories_->list_protected_features(project_id)) {
              for (const auto& f : *features) names.push_back(f.name);
              for (const auto& f : *features) names.insert(names.end(), f.scripts.begin(), f.scripts.end());
            }
            return names;
          },
      });
  voices_.reset();
  // A database failure here leaves both at their initial values.
  if (auto loaded = settings_->read()) apply_settings(*loaded);
}

Service::~Service() = default;

// The runner's one link to the settings and the projects: everything it
// reads of them goes through these.
agent::RunnerSeams Service::runner_seams() {
  return agent::RunnerSeams{
      .settings = [this] { return settings_->read(); },
      .project = [this](std::string_view project_id) { return projects::get_project(*store_, project_id); },
      .workspace = [this](const Project& project)
          -> Result<std::pair<Workspace, std::shared_ptr<const engine::EngineAdapter>>> {
        auto ws = projects_->workspace(project);
        if (!ws) return fail(ws.error());
        return std::pair{std::move(*ws), engine_adapter(project.engine)};
      },
      .team_run_finished = [this](const agent::AgentTaskRequest& request, const agent::AgentTask& task,
                                  const std::optional<changeset::ChangeSet>& changeset) {
        agent::record_team_agent_run(*teams_, request, task, changeset);
      },
      .team_run_refused = [this](const agent::AgentTaskRequest& request, const CoreError& error) {
        agent::record_refused_team_run(*teams_, request, error);
      },
      .read_ui_changes = [](std::string_view answer, const agent::UiChangeContext& context) {
        auto parsed = ui::changes::parse_ui_changes(answer);
        agent::GuiChangesRead out;
        out.warnings = std::move(parsed.warnings);
        out.changes = ui::changes::validate_ui_changes(std::move(parsed.changes), context.scope_roots,
                                                       context.snapshot ? &*context.snapshot : nullptr,
                                                       context.task_id, out.warnings);
        return out;
      },
  };
}

const provider::ProviderRegistry& Service::providers() const { return runner_->providers(); }

provider::ProviderContext Service::provider_context() const { return runner_->provider_context(); }

std::shared_ptr<const engine::EngineAdapter> Service::engine_adapter(EngineKind engine) const {
  switch (engine) {
    case EngineKind::Unity: return unity_;
    case EngineKind::Unreal: return unreal_;
    default: return roblox_;
  }
}

}  // namespace zelvador
