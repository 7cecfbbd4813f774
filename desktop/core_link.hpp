// The command bodies of this build, one registration function per area of
// desktop/commands/.
#pragma once

namespace quorvane {

class Registry;

// The command bodies of the core service.
void register_core_commands(Registry& registry);
// The UI session, the unsent prompts, the first-run guide and its Studio step.
void register_session_commands(Registry& registry);
// The change-set and history commands.
void register_changeset_commands(Registry& registry);
// Agent runs, their tasks and the work session's drafts and pasted images.
void register_agent_commands(Registry& registry);
// About, the data folder and the link commands.
void register_info_commands(Registry& registry);
// The provider connections and their sign-ins.
void register_provider_commands(Registry& registry);
// The health report, the diagnostic bundle and opening the data folder.
void register_health_commands(Registry& registry);
// verify_update, update_install_readiness and usage_summary (commands/support.cpp).
void register_support_commands(Registry& registry);
// The maker's account: sign-in, the stored account, sign-out, its pages.
void register_account_commands(Registry& registry);
// The Studio bridge's life: its status, start, stop and release.
void register_bridge_commands(Registry& registry);
// The Studio connection: engine presence, place detection and linking.
void register_studio_commands(Registry& registry);
// The runtime log: capture on and off, its state, the captured lines.
void register_runtime_log_commands(Registry& registry);
// The project graph's relations and impact, and the code-sync switch.
void register_studio_graph_commands(Registry& registry);
// Rojo: its status, its download, its serve process and Rojo's Studio plugin.
void register_rojo_commands(Registry& registry);
// The memories of a project and the user's own.
void register_memory_commands(Registry& registry);
// The Doctor: scans, stored findings and the rule catalogue.
void register_doctor_commands(Registry& registry);
// The resource budget: the snapshot, the overview and the job actions.
void register_resource_commands(Registry& registry);
// Studio writes: applying and undoing Studio change sets, the write records.
void register_studio_write_commands(Registry& registry);
// UI design: a screen's edited UISpec.
void register_ui_commands(Registry& registry);
// 3D assets: an asset's edited AssetSpec.
void register_asset3d_commands(Registry& registry);
// Game plans: the latest plan, its versions and saving an edited plan.
void register_plan_commands(Registry& registry);
// Game plans after the plan: model answers and the model pass, the concept
// request, the plan context, the work plan, starting the team, scope checks
// and reading an open Studio place.
void register_plan_pass_commands(Registry& registry);
// The AI team: its state, creation and deletion, and the team roles.
void register_team_commands(Registry& registry);
// prepare_team_integration (commands/team_integration.cpp).
void register_team_integration_commands(Registry& registry);

// The test lab: saving a feature, the features and the scenarios.
void register_testlab_commands(Registry& registry);
// Place backups of the Studio place: the list, taking, restoring, the folder.
void register_place_backup_commands(Registry& registry);
// The project's Roblox Open Cloud key and its page.
void register_roblox_cloud_commands(Registry& registry);
// The model workshop: pending proposals, their files and the user's decision.
void register_workshop_commands(Registry& registry);

// The asset bank: banked assets, their edits, versions, storage, 3D saves,
// the projects' use of them and their insertion into Studio.
void register_assetbank_commands(Registry& registry);
// The community: shared models, likes, reports, downloads, Studio inserts and shares.
void register_community_commands(Registry& registry);

// The system library: the catalogue, versions, forks and promotion.
void register_library_commands(Registry& registry);

// The agent terminal windows and the coding agents' tool list.
void register_agent_window_commands(Registry& registry);

// Dictation: the voice status, transcriptions and the temporary recordings.
void register_voice_commands(Registry& registry);

}  // namespace quorvane
