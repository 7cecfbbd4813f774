#include "blender/jobs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ranges>
#include <system_error>

#include "codec/codec.hpp"
#include "process/process.hpp"
#include "resources/resources.hpp"
#include "settings/settings.hpp"
#include "util.hpp"

namespace zelvador::blender {

namespace fs = std::filesystem;
using namespace asset3d;

std::string export_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    else if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else out += '_';
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "asset";
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  if (out.size() > 40) out.resize(40);
  return out;
}

std::uint32_t preview_resolution(AssetGenerationMode mode, PreviewQuality quality) {
  static constexpr std::uint32_t sizes[] = {384, 640, 1024};
  return sizes[std::min(static_cast<std::size_t>(mode), static_cast<std::size_t>(quality))];
}

WorkerRender render_settings(std::uint32_t resolution) {
  return {resolution, {{"back", {-1.0f, 1.0f, 0.6f}}, {"front", {1.1f, -1.1f, 0.7f}}, {"side", {1.5f, 0.0f, 0.4f}}}};
}

std::string spec_hash(const AssetSpec& spec) { return util::sha256_hex(codec::write_json(spec)); }

namespace {

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

bool says_cancelled(std::string_view text) { return text.find("cancelled") != std::string_view::npos; }

// The least room a build needs on the disk that holds its folder: below
// it, a build that failed failed for the disk, whatever Blender said.
constexpr std::uint64_t kBuildRoom = 16ull << 20;

// Whether the disk that holds `folder` (or its nearest folder that exists)
// has less room or fewer free entries than a build needs.
bool disk_nearly_full(const fs::path& folder) {
  struct statvfs st {};
  for (fs::path at = folder; ::statvfs(at.c_str(), &st) != 0; at = at.parent_path())
    if (!at.has_relative_path()) return false;
  return st.f_favail == 0 || static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize < kBuildRoom;
}

// A failed step of a build that the disk could not hold, in the words every
// full-disk write uses: its kind and prefix kept, the data folder named.
CoreError named_full_disk(const CoreError& error, const fs::path& data_dir) {
  if (util::is_full_disk(error)) return util::name_full_disk(error, "the data folder", data_dir);
  return CoreError::invalid("3D generation failed: " + util::full_disk_text("the data folder", data_dir));
}

CoreError not_recorded() {
  return CoreError::conflict("the 3D session was closed or replaced while the job ran; this build was not recorded");
}

// The number of a version folder's name ("v12"); none for any other name.
std::optional<std::uint32_t> version_number(std::string_view name) {
  if (name.size() < 2 || name.size() > 11 || name[0] != 'v' || name[1] == '0') return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The folder `name` of the folder open as `dir`, opened only when it is a
// folder itself, never through a link.
int open_folder_in(int dir, const std::string& name) {
  if (dir < 0) return -1;
  return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in the folder open as `dir` (which stays open).
std::vector<std::string> names_in(int dir) {
  std::vector<std::string> out;
  const int listed = ::dup(dir);
  if (listed < 0) return out;
  DIR* d = ::fdopendir(listed);
  if (!d) {
    ::close(listed);
    return out;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name != "." && name != "..") out.emplace_back(name);
  }
  ::closedir(d);
  return out;
}

}  // namespace

Result<std::optional<Asset3dSessionView>> AssetJobs::asset_session(std::string_view project_id) {
  auto loaded = files_.load_asset_session(project_id);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) {
    // A session file that does not read is told, not shown as no session.
    if (auto notice = files_.session_file_notice(project_id)) return fail(CoreError::conflict(std::move(*notice)));
    return std::optional<Asset3dSessionView>();
  }
  auto manifest = export_summary(**loaded);
  return std::optional<Asset3dSessionView>(Asset3dSessionView{std::move(**loaded), runtime_.status(), std::move(manifest)});
}

Result<Asset3dSessionView> AssetJobs::view_after_save(const std::string& project_id) {
  auto view = asset_session(project_id);
  if (!view) return fail(view.error());
  if (!*view) return fail(CoreError::not_found(std::string(kNoSessionText)));  // deleted right after the save
  return std::move(**view);
}

AssetJobs::Outcome AssetJobs::run(const std::string& project_id, const worker::Progress& progress,
                                  const runtime::CancellationToken& cancel) {
  auto loaded = files_.load_asset_session(project_id);
  if (!loaded) return {fail(loaded.error())};
  if (!*loaded) return {fail(CoreError::not_found(std::string(kNoSessionText)))};
  auto settings = settings_.read();
  if (!settings) return {fail(settings.error())};

  Asset3dSession planned = std::move(**loaded);
  auto plan = plan_operations(planned);
  if (auto* errors = std::get_if<std::vector<PlanError>>(&plan)) return {fail(CoreError::invalid(rejection_text(*errors)))};
  const auto& operations = std::get<ValidatedPlan>(plan).operations;

  const std::uint32_t number = next_version_number(planned);
  auto job_dir = files_.asset_job_dir(project_id, planned.asset_id);
  if (!job_dir) return {fail(job_dir.error())};
  const fs::path version_dir = *job_dir / fmt::format("v{}", number);
  AssetVersion version = new_asset_version(planned.asset_id, number, spec_hash(planned.spec), planned.task_id);
  const std::string kind(asset_type_label(planned.spec.asset_type));
  const WorkerRender render =
      render_settings(preview_resolution(planned.generation_mode, settings->blender.preview_quality));
  const WorkerExport export_settings{planned.spec.export_format, export_name(planned.spec.name)};

  auto request = resources::JobRequest::make(resources::ResourceJobType::BlenderModel, "3d",
                                             "Generate " + planned.spec.name);
  request.estimated_memory_mb = 2048;
  request.is_heavy = true;
  request.can_cancel = true;
  request.estimated_cpu = resources::CpuEstimate::Medium;
  request.cancel = cancel;  // the Performance panel's cancel stops Blender
  const auto submitted = resources_.submit(std::move(request));
  if (!std::holds_alternative<resources::admission::RunNow>(submitted.admission)) {
    resources_.finish(submitted.job.id, resources::JobStatus::Failed, "queued");
    return {fail(CoreError::busy(std::string(kBusyText)))};
  }
  runtime_.note_job_started(unix_now());

  bool resolved = false;
  auto built = [&]() -> Result<WorkerResult> {
    // No stored version has this number: what is there was left by a build
    // a kill cut short, and this build's files take its place.
    process::remove_tree(version_dir);
    std::error_code ec;
    fs::create_directories(version_dir, ec);
    if (ec) return fail(CoreError::io(ec));
    auto blender = runtime_.resolve();
    if (!blender) return fail(blender.error());
    resolved = true;
    return worker::execute_job(fs::path(blender->executable), version_dir, kind, operations, render,
                               export_settings, progress, cancel, install::runs_dir(runtime_.data_dir()));
  }();
  // A full disk is named whichever step met it. Blender says it in words of
  // its own ("No such file or directory"), or writes no result at all, so a
  // run of its that failed on a disk without a build's room met it too.
  if (!built && !cancel.is_cancelled() && !says_cancelled(built.error().message()) &&
      (util::is_full_disk(built.error()) ||
       (resolved && built.error().kind() != ErrorKind::Io && disk_nearly_full(version_dir))))
    built = fail(named_full_disk(built.error(), runtime_.data_dir()));

  const std::optional<std::string> error_text =
      built ? std::nullopt : std::optional<std::string>(built.error().message());
  if (!error_text)
    resources_.finish(submitted.job.id, resources::JobStatus::Completed, std::nullopt);
  else if (says_cancelled(*error_text) || cancel.is_cancelled())
    resources_.finish(submitted.job.id, resources::JobStatus::Cancelled, *error_text);
  else
    resources_.finish(submitted.job.id, resources::JobStatus::Failed, *error_text);
  runtime_.note_job_ended(unix_now(), !error_text, error_text);

  if (built) {
    apply_worker_result(version, *built, AssetVersionStatus::Previewed);
  } else {
    version.status = says_cancelled(*error_text) ? AssetVersionStatus::Interrupted : AssetVersionStatus::Failed;
    version.notes = *error_text;
  }
  // Recorded into the session as it is now, so that changes made while
  // Blender ran are kept; a session closed or replaced meanwhile gets nothing.
  const std::string asset_id = planned.asset_id;
  bool refused = false;
  auto saved = files_.edit_asset_session(project_id, [&](std::optional<Asset3dSession>& s) -> Result<void> {
    if (!s || s->asset_id != asset_id) {
      refused = true;
      return fail(not_recorded());
    }
    s->part_graph = planned.part_graph;
    if (built) s->gate = verify_export(version, s->spec, s->profile, false);
    s->versions.push_back(version);
    if (built) {
      s->current_version = number;
      s->stage = Asset3dStage::Previewed;
      s->log.push_back(fmt::format("Version {}: {} triangles, {} material(s)", number, version.stats.triangles,
                                   version.stats.materials));
    } else {
      s->stage = Asset3dStage::Failed;
      s->log.push_back(fmt::format("Version {} failed: {}", number, *error_text));
    }
    prune_versions(*s);
    s->updated_at = util::now_rfc3339();
    return {};
  });
  // A build that no session recorded leaves no files either: refused, or
  // its save failed (a full disk among other reasons); nor does one recorded
  // failed or interrupted, whose version names no file of its folder.
  if (!saved || !built) process::remove_tree(version_dir);
  if (!saved && !refused) saved = fail(util::name_full_disk(saved.error(), "the data folder", runtime_.data_dir()));
  if (!built) {
    if (!saved && !refused) return {fail(saved.error()), true};
    return {fail(built.error()), true};
  }
  if (!saved) return {fail(saved.error()), true};
  return {view_after_save(project_id), true};
}

std::size_t AssetJobs::remove_unrecorded_builds() {
  constexpr std::string_view kSuffix = ".session.json";
  const Fd store(::open((runtime_.data_dir() / "3d").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (store.fd < 0) return 0;
  std::size_t removed = 0;
  for (const auto& file : names_in(store.fd)) {
    if (!file.ends_with(kSuffix)) continue;
    const std::string project_id = file.substr(0, file.size() - kSuffix.size());
    struct stat st {};
    if (::fstatat(store.fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    auto loaded = files_.load_asset_session(project_id);
    if (!loaded || !*loaded || (**loaded).project_id != project_id) continue;
    const Asset3dSession& session = **loaded;
    if (!util::is_plain_file_name(session.asset_id)) continue;
    const std::uint32_t stored = next_version_number(session) - 1;
    const auto without_files = [&](std::uint32_t n) {
      const auto it = std::ranges::find(session.versions, n, &AssetVersion::version);
      return it != session.versions.end() &&
             (it->status == AssetVersionStatus::Failed || it->status == AssetVersionStatus::Interrupted);
    };
    const Fd project(open_folder_in(store.fd, project_id));
    const Fd assets(open_folder_in(project.fd, "assets"));
    const Fd asset(open_folder_in(assets.fd, session.asset_id));
    if (asset.fd < 0) continue;
    for (const auto& name : names_in(asset.fd)) {
      const auto number = version_number(name);
      if (!number || (*number <= stored && !without_files(*number))) continue;
      process::remove_tree(asset.fd, name);
      ++removed;
    }
  }
  return removed;
}

Result<Asset3dSessionView> AssetJobs::run_job(const std::string& project_id, const worker::Progress& progress,
                                              const runtime::CancellationToken& cancel) {
  return run(project_id, progress, cancel).view;
}

Result<Asset3dSessionView> AssetJobs::optimize_asset(const std::string& project_id, const worker::Progress& progress,
                                                     const runtime::CancellationToken& cancel) {
  Modification edit;
  Asset3dStage before = Asset3dStage::Previewed;
  auto stored = files_.edit_asset_session(project_id, [&](std::optional<Asset3dSession>& s) -> Result<void> {
    if (!s) return fail(CoreError::not_found(std::string(kNoSessionText)));
    float ratio = 0.6f;
    if (s->current_version) {
      const auto it = std::ranges::find(s->versions, *s->current_version, &AssetVersion::version);
      if (it != s->versions.end() && it->stats.triangles > s->profile.max_triangles)
        ratio = std::clamp(static_cast<float>(s->profile.max_triangles) / static_cast<float>(it->stats.triangles),
                           0.2f, 0.9f);
    }
    edit.modification_class = ModificationClass::SimplifyGeometry;
    for (const auto& p : s->part_graph.parts)
      if (!p.rig_bone && !p.qv_object_id.contains("rig")) edit.targets.push_back(p.qv_object_id);
    edit.value = ratio;
    edit.note = "optimize for " + s->profile.name;
    s->semantic_modifications.push_back(edit);
    before = s->stage;
    s->stage = Asset3dStage::Optimized;
    s->updated_at = util::now_rfc3339();
    return {};
  });
  if (!stored) return fail(stored.error());
  return run_with_edits(project_id, {edit}, before, progress, cancel);
}

Result<Asset3dSessionView> AssetJobs::refine_asset(const std::string& project_id, std::string_view instruction,
                                                   const worker::Progress& progress,
                                                   const runtime::CancellationToken& cancel) {
  std::vector<Modification> edits;
  auto stored = files_.edit_asset_session(project_id, [&](std::optional<Asset3dSession>& s) -> Result<void> {
    if (!s) return fail(CoreError::not_found(std::string(kNoSessionText)));
    auto reading = interpret_edit(instruction, s->part_graph.parts);
    if (reading.modifications.empty()) return fail(CoreError::invalid(no_edit_text(reading)));
    edits = std::move(reading.modifications);
    std::ranges::copy(edits, std::back_inserter(s->semantic_modifications));
    s->updated_at = util::now_rfc3339();
    return {};
  });
  if (!stored) return fail(stored.error());
  return run_with_edits(project_id, edits, std::nullopt, progress, cancel);
}

Result<Asset3dSessionView> AssetJobs::run_with_edits(const std::string& project_id,
                                                     const std::vector<Modification>& added,
                                                     std::optional<Asset3dStage> stage_before,
                                                     const worker::Progress& progress,
                                                     const runtime::CancellationToken& cancel) {
  auto outcome = run(project_id, progress, cancel);
  // Not admitted, nothing was built: the edits come out again, so that trying
  // once more does not apply them twice. Built and failed: they come out too,
  // because every later job replays every stored edit and would fail the same
  // way; the failed version and a log line keep what was tried.
  const bool failed = outcome.admitted && !outcome.view;
  if (!outcome.admitted || failed) {
    (void)files_.edit_asset_session(project_id, [&](std::optional<Asset3dSession>& s) -> Result<void> {
      if (!s) return fail(CoreError::not_found(std::string(kNoSessionText)));
      auto& mods = s->semantic_modifications;
      for (const auto& edit : std::views::reverse(added)) {
        const auto it = std::ranges::find(mods.rbegin(), mods.rend(), edit);
        if (it == mods.rend()) return fail(CoreError::conflict("nothing to take out"));
        mods.erase(std::next(it).base());
      }
      if (failed) {
        std::vector<std::string> notes;
        for (const auto& edit : added)
          if (std::ranges::find(notes, edit.note) == notes.end()) notes.push_back(edit.note);
        for (const auto& note : notes) s->log.push_back("Edit taken back after the failed build: " + note);
        s->updated_at = util::now_rfc3339();
      } else if (stage_before && s->stage == Asset3dStage::Optimized) {
        s->stage = *stage_before;
      }
      return {};
    });
  }
  return std::move(outcome.view);
}

}  // namespace zelvador::blender
