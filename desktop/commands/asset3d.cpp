// The 3D studio's commands: the 3D engine's status, licence notice and
// install, intake of a request, the session's changes that need no build,
// the session view and the Blender builds (generate, refine, optimize,
// cancel).
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <string>
#include <utility>

#include "agent_window/agent_window.hpp"
#include "asset3d/asset3d.hpp"
#include "asset_studio/asset_studio.hpp"
#include "assetbank/assetbank.hpp"
#include "blender/blender.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "helpers.hpp"
#include "memory/memory.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

namespace codec = zelvador::codec;
namespace asset3d = zelvador::asset3d;
using zelvador::Result;

namespace {

struct SetAssetSpecArgs {
  std::string project_id;
  asset3d::AssetSpec spec;
};
constexpr auto codec_record(codec::Of<SetAssetSpecArgs>) {
  using namespace codec;
  using R = SetAssetSpecArgs;
  return record<R>("SetAssetSpecArgs", required<&R::project_id>("projectId"), required<&R::spec>("spec"));
}

struct StartAssetTaskArgs {
  std::string project_id;
  std::string request;
};
constexpr auto codec_record(codec::Of<StartAssetTaskArgs>) {
  using namespace codec;
  using R = StartAssetTaskArgs;
  return record<R>("StartAssetTaskArgs", required<&R::project_id>("projectId"), required<&R::request>("request"));
}

struct GenerationModeArgs {
  std::string project_id;
  asset3d::AssetGenerationMode mode = asset3d::AssetGenerationMode::Guided;
};
constexpr auto codec_record(codec::Of<GenerationModeArgs>) {
  using namespace codec;
  using R = GenerationModeArgs;
  return record<R>("GenerationModeArgs", required<&R::project_id>("projectId"), required<&R::mode>("mode"));
}

struct RememberStyleArgs {
  std::string project_id;
  std::string summary;
  zelvador::memory::MemoryCategory category = zelvador::memory::MemoryCategory::AssetStyle;
  zelvador::memory::MemoryScope scope = zelvador::memory::MemoryScope::Project;
};
constexpr auto codec_record(codec::Of<RememberStyleArgs>) {
  using namespace codec;
  using R = RememberStyleArgs;
  return record<R>("RememberStyleArgs", required<&R::project_id>("projectId"), required<&R::summary>("summary"),
                   required<&R::category>("category"), required<&R::scope>("scope"));
}

struct AttachReferenceArgs {
  std::string project_id;
  std::string path;
  std::string note;
};
constexpr auto codec_record(codec::Of<AttachReferenceArgs>) {
  using namespace codec;
  using R = AttachReferenceArgs;
  return record<R>("AttachReferenceArgs", required<&R::project_id>("projectId"), required<&R::path>("path"),
                   defaulted<&R::note>("note"));
}

struct VisualDiffArgs {
  std::string project_id;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};
constexpr auto codec_record(codec::Of<VisualDiffArgs>) {
  using namespace codec;
  using R = VisualDiffArgs;
  return record<R>("VisualDiffArgs", required<&R::project_id>("projectId"), required<&R::from>("from"),
                   required<&R::to>("to"));
}

struct CatalogSearchArgs {
  std::string project_id;
  asset3d::CatalogQuery query;
};
constexpr auto codec_record(codec::Of<CatalogSearchArgs>) {
  using namespace codec;
  using R = CatalogSearchArgs;
  return record<R>("CatalogSearchArgs", required<&R::project_id>("projectId"), defaulted<&R::query>("query"));
}

struct VariantListArgs {
  std::string project_id;
  std::string base_asset_id;
};
constexpr auto codec_record(codec::Of<VariantListArgs>) {
  using namespace codec;
  using R = VariantListArgs;
  return record<R>("VariantListArgs", required<&R::project_id>("projectId"), required<&R::base_asset_id>("baseAssetId"));
}

struct VariantArgs {
  std::string project_id;
  std::string base_asset_id;
  std::string name;
  std::string tag;
};
constexpr auto codec_record(codec::Of<VariantArgs>) {
  using namespace codec;
  using R = VariantArgs;
  return record<R>("VariantArgs", required<&R::project_id>("projectId"), required<&R::base_asset_id>("baseAssetId"),
                   defaulted<&R::name>("name"), defaulted<&R::tag>("tag"));
}

// The install for an agent window that asked for Blender tells that window when done.
struct InstallBlenderArgs {
  std::optional<std::string> window_id;
  Channel on_event;
};
constexpr auto codec_record(codec::Of<InstallBlenderArgs>) {
  using namespace codec;
  using R = InstallBlenderArgs;
  return record<R>("InstallBlenderArgs", defaulted<&R::window_id>("windowId"), defaulted<&R::on_event>("onEvent"));
}

// The job commands: the project and the page channel for progress lines.
struct AssetJobArgs {
  std::string project_id;
  Channel on_progress;
};
constexpr auto codec_record(codec::Of<AssetJobArgs>) {
  using namespace codec;
  using R = AssetJobArgs;
  return record<R>("AssetJobArgs", required<&R::project_id>("projectId"), required<&R::on_progress>("onProgress"));
}

struct RefineArgs {
  std::string project_id;
  std::string instruction;
  Channel on_progress;
};
constexpr auto codec_record(codec::Of<RefineArgs>) {
  using namespace codec;
  using R = RefineArgs;
  return record<R>("RefineArgs", required<&R::project_id>("projectId"), required<&R::instruction>("instruction"),
                   required<&R::on_progress>("onProgress"));
}

using JobRun = std::function<zelvador::Result<asset3d::Asset3dSessionView>(
    zelvador::blender::AssetJobs&, const zelvador::blender::worker::Progress&,
    const zelvador::runtime::CancellationToken&)>;

// One 3D job per project: the claim is held from before the session is
// touched until the job has ended, whatever it gave.
zelvador::Result<asset3d::Asset3dSessionView> run_asset_job(CommandContext& c, const std::string& project_id,
                                                            const Channel& on_progress, const JobRun& body) {
  auto token = c.state->begin_asset_job(project_id);
  if (!token) return zelvador::fail(token.error());
  struct Claim {
    AppState& state;
    const std::string& project;
    ~Claim() { state.end_asset_job(project); }
  } claim{*c.state, project_id};
  const Channel progress = on_progress;
  const auto send = [progress](std::string_view line) { (void)progress.send(nlohmann::json(line).dump()); };
  return body(core(c).asset_jobs(), send, *token);
}

struct AssetFileArgs {
  std::string project_id;
  std::string path;
};
constexpr auto codec_record(codec::Of<AssetFileArgs>) {
  using namespace codec;
  using R = AssetFileArgs;
  return record<R>("AssetFileArgs", required<&R::project_id>("projectId"), required<&R::path>("path"));
}

constexpr std::uintmax_t kMaxPreviewBytes = 33'554'432;
constexpr std::string_view kNotPartOfAsset = "that file is not part of this asset";

// A preview or export that the project's session lists, byte for byte.
Result<void> listed_in_session(CommandContext& c, const AssetFileArgs& a) {
  auto view = core(c).asset_jobs().asset_session(a.project_id);
  if (!view) return zelvador::fail(view.error());
  if (*view)
    for (const auto& v : (*view)->session.versions)
      if (std::ranges::find(v.preview_paths, a.path) != v.preview_paths.end() ||
          std::ranges::find(v.export_paths, a.path) != v.export_paths.end())
        return {};
  return zelvador::fail(zelvador::CoreError::permission(std::string(kNotPartOfAsset)));
}

// The size is looked at before anything is read, so a huge file is never held.
Result<std::string> read_asset_bytes(CommandContext& c, const AssetFileArgs& a) {
  // The bank's own folder test follows links, so a link placed there reads nothing outside.
  if (!core(c).asset_bank().is_in_asset_bank(a.path))
    if (auto listed = listed_in_session(c, a); !listed) return zelvador::fail(listed.error());
  const auto unreadable = [&] { return zelvador::fail(zelvador::CoreError::not_found("file " + a.path)); };
  std::ifstream in(a.path, std::ios::binary | std::ios::ate);
  if (!in) return unreadable();
  const std::streamoff size = in.tellg();
  if (size < 0) return unreadable();
  if (static_cast<std::uintmax_t>(size) > kMaxPreviewBytes)
    return zelvador::fail(zelvador::CoreError::invalid("file too large to preview"));
  in.seekg(0);
  std::string bytes;
  bool read = false;
  bytes.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* buffer, std::size_t n) {
    read = static_cast<bool>(in.read(buffer, size));
    return read ? n : 0;
  });
  if (!read) return unreadable();
  return bytes;
}

// The file as base64 in a JSON string. A page's call gets the text written
// straight into its reply (base64 needs no escaping), so that a model of
// tens of megabytes is encoded once and never copied or scanned again.
Answer read_asset_file(CommandContext& c, const AssetFileArgs& a) {
  auto bytes = read_asset_bytes(c, a);
  if (!bytes) return Answer::rejected(into_command_error(std::move(bytes).error()));
  if (!c.call.text_answer) return Answer::of(OJson(base64_encode(*bytes)));
  std::string text;
  text.reserve((bytes->size() + 2) / 3 * 4 + 2);
  text += '"';
  append_base64(text, *bytes);
  text += '"';
  return Answer::written(std::move(text));
}

// Shows the current version's export in its folder (xdg-open of the folder,
// the path handed over as one argument); a launcher that fails is ignored.
Result<std::string> reveal_asset_export(CommandContext& c, const std::string& project_id) {
  auto view = core(c).asset_jobs().asset_session(project_id);
  if (!view) return zelvador::fail(view.error());
  if (!*view) return zelvador::fail(zelvador::CoreError::not_found("no 3D session"));
  const auto& manifest = (*view)->manifest;
  if (!manifest || manifest->export_path.empty())
    return zelvador::fail(zelvador::CoreError::invalid("export the asset first"));
  desktop_launcher()->open_url(std::filesystem::path(manifest->export_path).parent_path().string());
  return manifest->export_path;
}

constexpr std::string_view kBlenderInstalledNote = "[Quorvane] Blender is installed: call blender_build again.";

}  // namespace

void register_asset3d_commands(Registry& registry) {
  add_command(registry, "start_asset_task", [](CommandContext& c, StartAssetTaskArgs a) {
    return reply(core(c).asset_studio().start_asset_task(a.project_id, a.request));
  });
  add_command(registry, "set_asset_spec", [](CommandContext& c, SetAssetSpecArgs a) {
    return reply(core(c).asset_studio().set_asset_spec(a.project_id, std::move(a.spec)));
  });
  add_command(registry, "set_asset_generation_mode", [](CommandContext& c, GenerationModeArgs a) {
    return reply(core(c).asset_studio().set_asset_generation_mode(a.project_id, a.mode));
  });
  add_command(registry, "remember_3d_style", [](CommandContext& c, RememberStyleArgs a) {
    return reply(core(c).asset_studio().remember_3d_style(a.project_id, a.summary, a.category, a.scope));
  });
  add_command(registry, "attach_asset_reference", [](CommandContext& c, AttachReferenceArgs a) {
    return reply(core(c).asset_studio().attach_asset_reference(a.project_id, a.path, a.note));
  });
  add_command(registry, "asset_visual_diff", [](CommandContext& c, VisualDiffArgs a) {
    return reply(core(c).asset_studio().asset_visual_diff(a.project_id, a.from, a.to));
  });
  add_command(registry, "critique_asset", [](CommandContext& c, ProjectArgs a) {
    return reply(core(c).asset_studio().critique_asset(a.project_id));
  });
  add_command(registry, "roblox_ready_check", [](CommandContext& c, ProjectArgs a) {
    return reply(core(c).asset_studio().roblox_ready_check(a.project_id));
  });
  add_command(registry, "approve_asset", [](CommandContext& c, ProjectArgs a) {
    return reply(core(c).asset_studio().approve_asset(a.project_id));
  });
  add_command(registry, "finalize_asset_export", [](CommandContext& c, ProjectArgs a) {
    return reply(core(c).asset_studio().finalize_asset_export(a.project_id));
  });
  // A catalogue that cannot be read lists nothing; one whose file is there but
  // does not read is told instead.
  add_command(registry, "asset_catalog_search", [](CommandContext& c, CatalogSearchArgs a) {
    if (auto notice = core(c).asset_files().catalog_file_notice(a.project_id))
      return reply(Result<std::vector<asset3d::CatalogEntry>>(zelvador::fail(zelvador::CoreError::conflict(*notice))));
    auto catalog = core(c).asset_files().load_asset_catalog(a.project_id);
    return reply(Result<std::vector<asset3d::CatalogEntry>>(
        catalog ? asset3d::search_catalog(*catalog, a.query) : std::vector<asset3d::CatalogEntry>{}));
  });
  add_command(registry, "asset_variants", [](CommandContext& c, VariantListArgs a) {
    if (auto notice = core(c).asset_files().catalog_file_notice(a.project_id))
      return reply(Result<std::vector<asset3d::CatalogEntry>>(zelvador::fail(zelvador::CoreError::conflict(*notice))));
    auto catalog = core(c).asset_files().load_asset_catalog(a.project_id);
    return reply(Result<std::vector<asset3d::CatalogEntry>>(
        catalog ? asset3d::catalog_variants(*catalog, a.base_asset_id) : std::vector<asset3d::CatalogEntry>{}));
  });
  add_command(registry, "create_asset_variant", [](CommandContext& c, VariantArgs a) -> Result<asset3d::CatalogEntry> {
    std::optional<asset3d::CatalogEntry> made;
    auto saved = core(c).asset_files().edit_asset_catalog(a.project_id, [&](asset3d::AssetCatalog& catalog) -> Result<void> {
      auto v = asset3d::add_variant(catalog, a.base_asset_id, a.name, a.tag);
      if (!v) return zelvador::fail(v.error());
      made = std::move(*v);
      return {};
    });
    if (!saved) return zelvador::fail(saved.error());
    return std::move(*made);
  });
  add_command(registry, "read_asset_file", [](CommandContext& c, AssetFileArgs a) { return read_asset_file(c, a); });
  add_command(registry, "reveal_asset_export",
              [](CommandContext& c, ProjectArgs a) { return reveal_asset_export(c, a.project_id); });
  // The running job stops first; its own end then finds no session to write into.
  add_command(registry, "cancel_asset_session", [](CommandContext& c, ProjectArgs a) -> Result<void> {
    (void)c.state->cancel_asset_job(a.project_id);
    core(c).asset_studio().cancel_asset_session(a.project_id);
    return {};
  });
  add_command(registry, "get_asset_session",
              [](CommandContext& c, ProjectArgs a) { return reply(core(c).asset_jobs().asset_session(a.project_id)); });
  add_command(registry, "generate_asset", [](CommandContext& c, AssetJobArgs a) {
    return run_asset_job(c, a.project_id, a.on_progress, [&](auto& jobs, const auto& progress, const auto& cancel) {
      return jobs.run_job(a.project_id, progress, cancel);
    });
  });
  add_command(registry, "refine_asset", [](CommandContext& c, RefineArgs a) {
    return run_asset_job(c, a.project_id, a.on_progress, [&](auto& jobs, const auto& progress, const auto& cancel) {
      return jobs.refine_asset(a.project_id, a.instruction, progress, cancel);
    });
  });
  add_command(registry, "optimize_asset", [](CommandContext& c, AssetJobArgs a) {
    return run_asset_job(c, a.project_id, a.on_progress, [&](auto& jobs, const auto& progress, const auto& cancel) {
      return jobs.optimize_asset(a.project_id, progress, cancel);
    });
  });
  add_command(registry, "cancel_asset_job", [](CommandContext& c, ProjectArgs a) -> Result<bool> {
    return c.state->cancel_asset_job(a.project_id);
  });
  add_command(registry, "get_blender_status",
              [](CommandContext& c) -> Result<asset3d::BlenderStatus> { return core(c).blender_runtime().status(); });
  add_command(registry, "blender_third_party_notice", [](CommandContext& c) -> Result<asset3d::ThirdPartyNotice> {
    auto& runtime = core(c).blender_runtime();
    const auto status = runtime.status();
    return runtime.third_party_notice(status.version, status.is_managed);
  });
  add_command(registry, "install_blender", [](CommandContext& c, InstallBlenderArgs a) -> Result<std::string> {
    const Channel events = a.on_event;
    auto done = core(c).blender_runtime().install([&](const nlohmann::ordered_json& e) { (void)events.send(e.dump()); });
    if (done && a.window_id)
      (void)zelvador::agent_window::post_note(*c.state->agent_windows(), *a.window_id, kBlenderInstalledNote);
    return done;
  });
}

}  // namespace quorvane
