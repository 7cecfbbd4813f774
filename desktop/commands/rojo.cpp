// The Rojo commands: its status, its download, the Studio plugins (the
// system's own and Rojo's), the serve process of a project and the auto-serve
// setting. Every Rojo command answers with the status for its project.
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "projects/projects.hpp"
#include "rojo/rojo.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::Result;

namespace codec = zelvador::codec;
namespace rojo = zelvador::rojo;

namespace {

struct AutoServeArgs {
  bool enabled = false;
};
constexpr auto codec_record(codec::Of<AutoServeArgs>) {
  using namespace codec;
  return record<AutoServeArgs>("AutoServeArgs", required<&AutoServeArgs::enabled>("enabled"));
}

// An install may name the plugins folder the user chose when none was found.
struct PluginInstallArgs {
  std::string project_id;
  std::optional<std::string> plugins_dir;
};
constexpr auto codec_record(codec::Of<PluginInstallArgs>) {
  using namespace codec;
  using R = PluginInstallArgs;
  return record<R>("PluginInstallArgs", required<&R::project_id>("projectId"), optional<&R::plugins_dir>("pluginsDir"));
}
struct PluginsInstallArgs {
  std::optional<std::string> plugins_dir;
};
constexpr auto codec_record(codec::Of<PluginsInstallArgs>) {
  using namespace codec;
  using R = PluginsInstallArgs;
  return record<R>("PluginsInstallArgs", optional<&R::plugins_dir>("pluginsDir"));
}

Result<void> take_plugins_dir(rojo::RojoManager& manager, const std::optional<std::string>& dir) {
  if (!dir) return {};
  return manager.choose_plugins_dir(*dir);
}

// A project as Rojo sees it: its own folder, held while Rojo reads beneath it.
Result<std::optional<rojo::ProjectRef>> project_ref(CommandContext& c, const std::string& id) {
  auto project = zelvador::projects::get_project(core(c).store(), id);
  if (!project) return zelvador::fail(project.error());
  auto folder = zelvador::projects::project_folder(*project);
  if (!folder) return zelvador::fail(std::move(folder).error());
  return rojo::ProjectRef{project->id, std::make_shared<const zelvador::HeldRoot>(std::move(*folder))};
}

// A plugin installation with a working Rojo, answered with the project's status.
Result<rojo::RojoStatus> install_for(CommandContext& c, const std::string& project_id,
                                     const rojo::PluginOperation& install) {
  auto project = project_ref(c, project_id);
  if (!project) return zelvador::fail(project.error());
  auto& manager = core(c).rojo();
  if (auto done = manager.ensure(install); !done) return zelvador::fail(done.error());
  return manager.status(*project);
}

}  // namespace

void register_rojo_commands(Registry& registry) {
  add_command(registry, "rojo_status", [](CommandContext& c, ProjectArgs a) -> Result<rojo::RojoStatus> {
    // No project yet (the first-run guide): the status of Rojo and the plugins alone.
    if (a.project_id.empty()) return core(c).rojo().status(std::nullopt);
    auto project = project_ref(c, a.project_id);
    if (!project) return zelvador::fail(project.error());
    return core(c).rojo().status(*project);
  });
  add_command(registry, "install_rojo", [](CommandContext& c, ProjectArgs a) -> Result<rojo::RojoStatus> {
    auto project = project_ref(c, a.project_id);
    if (!project) return zelvador::fail(project.error());
    if (auto installed = core(c).rojo().install(); !installed) return zelvador::fail(installed.error());
    return core(c).rojo().status(*project);
  });
  add_command(registry, "install_rojo_studio_plugin", [](CommandContext& c, ProjectArgs a) {
    return install_for(c, a.project_id, [](rojo::RojoManager& m) { return m.install_rojo_plugin(); });
  });
  // Without Rojo, and with none to download, the plugin is written as a model file.
  add_command(registry, "install_quorvane_studio_plugin", [](CommandContext& c, PluginInstallArgs a) -> Result<rojo::RojoStatus> {
    auto project = project_ref(c, a.project_id);
    if (!project) return zelvador::fail(project.error());
    auto& manager = core(c).rojo();
    if (auto taken = take_plugins_dir(manager, a.plugins_dir); !taken) return zelvador::fail(taken.error());
    if (auto done = manager.install_system_plugin(); !done) return zelvador::fail(done.error());
    return manager.status(*project);
  });
  // Rojo's plugin is skipped when the built-in code sync stands in for Rojo.
  // A failure of Rojo's plugin leaves the system's plugin installed.
  add_command(registry, "install_studio_plugins", [](CommandContext& c, PluginsInstallArgs a) -> Result<rojo::RojoStatus> {
    auto& manager = core(c).rojo();
    if (auto taken = take_plugins_dir(manager, a.plugins_dir); !taken) return zelvador::fail(taken.error());
    if (auto done = manager.install_system_plugin(); !done) return zelvador::fail(done.error());
    auto settings = core(c).settings().read();
    if (!settings) return zelvador::fail(std::move(settings).error());
    if (!settings->studio_code_sync) {
      if (auto done = manager.ensure([](rojo::RojoManager& m) { return m.install_rojo_plugin(); }); !done)
        return zelvador::fail(done.error());
    }
    return manager.status(std::nullopt);
  });
  add_command(registry, "start_rojo", [](CommandContext& c, ProjectArgs a) -> Result<rojo::RojoStatus> {
    auto project = core(c).projects().open(a.project_id);
    if (!project) return zelvador::fail(project.error());
    if (project->engine != zelvador::EngineKind::RobloxStudio)
      return zelvador::fail(zelvador::CoreError::invalid("Rojo sync is only available for Roblox projects"));
    auto folder = zelvador::projects::project_folder(*project);
    if (!folder) return zelvador::fail(std::move(folder).error());
    // Rojo serve enters the folder held here, by its descriptor, before it runs.
    return core(c).rojo().start(project->id, std::make_shared<const zelvador::HeldRoot>(std::move(*folder)));
  });
  add_command(registry, "stop_rojo", [](CommandContext& c, ProjectArgs a) -> Result<rojo::RojoStatus> {
    auto project = project_ref(c, a.project_id);
    if (!project) return zelvador::fail(project.error());
    core(c).rojo().stop_locked((*project)->id);
    return core(c).rojo().status(*project);
  });
  add_command(registry, "set_rojo_auto_serve", [](CommandContext& c, AutoServeArgs a) {
    auto& settings = core(c).settings();
    auto loaded = settings.read();
    if (!loaded) return reply(std::move(loaded));
    loaded->rojo_auto_serve = a.enabled;
    return reply(settings.update(*loaded));
  });
}

}  // namespace quorvane
