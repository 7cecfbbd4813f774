/*
 * Finds the Blender executable that 3D jobs run and keeps the engine state shown to the user.
 * resolve() answers from its cache or searches by mode, status() builds on discovered() and
 * resolve(), and status_now() reads only what those have already stored. The shared record is
 * guarded by mutex_, which is not recursive: methods lock it themselves, so none that does may be
 * called while it is held. The slow scans and version probes run between two short locks, on
 * copies of the settings or search roots. The job notes move the state between running, ready and
 * error.
 */
#include "blender/runtime.hpp"

#include <fmt/format.h>

#include <system_error>

#include "process/process.hpp"
#include "util.hpp"

namespace zelvador::blender {

namespace fs = std::filesystem;

namespace {

// How long a discovery list and a fruitless managed search are remembered.
constexpr std::chrono::seconds kSearchMemory{120};

// Given both when a managed search finds nothing and when that failure is merely remembered, so
// the caller sees the same answer either way.
constexpr std::string_view kPrepareText =
    "The Quorvane 3D Engine is not installed yet. Click \"Prepare 3D Engine\" to set it up.";

// The bound is strict: a list stored at second 0 still counts at 119 s and is stale at exactly 120
// s. A stamp later than now counts as recent.
bool recent(BlenderRuntime::Clock::time_point at) {
  const auto now = BlenderRuntime::Clock::now();
  return now < at || now - at < kSearchMemory;
}

// Bytes of every file below the folder; links are not followed.
std::uint64_t folder_bytes(const fs::path& folder) {
  // A folder that is missing or can't be opened gives 0, and a walk that breaks off midway gives
  // the sum so far, so the result is a lower bound rather than an error.
  std::uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) return 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // An error code of its own per entry: one unreadable file is skipped without ending the walk,
    // which stops on `ec` alone.
    std::error_code entry_ec;
    const auto st = it->symlink_status(entry_ec);
    if (entry_ec) continue;
    if (fs::is_regular_file(st)) {
      const auto size = it->file_size(entry_ec);
      if (!entry_ec) total += size;
    }
  }
  return total;
}

}  // namespace

void BlenderRuntime::apply_settings(const BlenderSettings& settings) {
  BlenderSettings copy = normalize_blender_settings(settings);
  std::lock_guard lock(mutex_);
  settings_ = std::move(copy);
  // What was found under the former mode or path may not fit the new one. The engine state and
  // last message are about jobs, so they stay.
  resolved_.reset();
  discovered_.reset();
  failed_at_.reset();
}

// Returns a copy, because a reference would be read after the lock is gone.
BlenderSettings BlenderRuntime::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void BlenderRuntime::invalidate() {
  std::lock_guard lock(mutex_);
  resolved_.reset();
  discovered_.reset();
  failed_at_.reset();
}

void BlenderRuntime::set_search_roots(install::SearchRoots roots) {
  std::lock_guard lock(mutex_);
  roots_ = std::move(roots);
  discovered_.reset();
}

// The lock is dropped during the scan so that other callers needn't wait for the probes. Two
// callers arriving together may therefore both scan, and the later one's list is kept. An empty
// list is remembered like any other.
std::vector<BlenderCandidate> BlenderRuntime::discovered() {
  install::SearchRoots roots;
  {
    std::lock_guard lock(mutex_);
    if (discovered_ && recent(discovered_->second)) return discovered_->first;
    roots = roots_;
  }
  std::vector<BlenderCandidate> list;
  for (const auto& candidate : install::scan_program_files(roots)) {
    BlenderCandidate c;
    c.executable = util::path_utf8(candidate);
    c.version = install::probe_version(candidate);
    // A candidate whose version can't be read stays in the list, without a version and marked
    // unsupported; resolve() passes over it.
    c.supported = c.version && install::is_supported_version(*c.version);
    list.push_back(std::move(c));
  }
  std::lock_guard lock(mutex_);
  discovered_.emplace(list, Clock::now());
  return list;
}

Result<ResolvedBlender> BlenderRuntime::resolve() {
  BlenderMode mode;
  std::optional<std::string> existing;
  {
    std::lock_guard lock(mutex_);
    if (resolved_) return *resolved_;
    // Comes after the cache check, so a known executable wins over a remembered failure.
    if (failed_at_ && recent(*failed_at_)) return fail(CoreError::invalid(std::string(kPrepareText)));
    mode = settings_.mode;
    existing = settings_.existing_path;
  }
  ResolvedBlender found;
  if (mode == BlenderMode::Existing) {
    if (!existing)
      return fail(CoreError::invalid(
          "Existing Blender mode is selected but no Blender executable is set (Settings → 3D)."));
    // The path the user set is probed anew at each call until it succeeds: failures in this mode
    // don't stamp failed_at_, so a repaired path works at once.
    const auto version = install::probe_version(fs::path(*existing));
    if (!version) return fail(CoreError::invalid(fmt::format("'{}' is not a working Blender executable.", *existing)));
    if (!install::is_supported_version(*version))
      return fail(CoreError::invalid(
          fmt::format("Blender {} is too old; Quorvane needs {}+.", *version, install::minimum_version_text())));
    found = {*existing, *version, std::nullopt, true, false};
  } else {
    const auto* descriptor = install::managed_runtime();
    if (!descriptor) return fail(CoreError::invalid("no managed Blender is available for this platform yet."));
    const fs::path managed = install::managed_executable(data_dir_, descriptor->version);
    // The managed runtime comes first; the computer's own installations are looked at only when it
    // doesn't answer the probe.
    if (const auto version = install::probe_version(managed)) {
      found = {util::path_utf8(managed), *version, util::path_utf8(managed.parent_path()), false, true};
    } else {
      bool any = false;
      // discovered() takes the lock itself, so it must not be held here. The first supported
      // candidate in scan order is used, even if a later one is newer.
      for (const auto& c : discovered()) {
        if (!c.version || !c.supported) continue;
        found = {c.executable, *c.version, std::nullopt, true, false};
        any = true;
        break;
      }
      if (!any) {
        std::lock_guard lock(mutex_);
        failed_at_ = Clock::now();
        return fail(CoreError::invalid(std::string(kPrepareText)));
      }
    }
  }
  std::lock_guard lock(mutex_);
  resolved_ = found;
  // Only the initial state is lifted. Running or Error came from a job, and finding an executable
  // says nothing about that.
  if (state_ == EngineState::NotInstalled) state_ = EngineState::Ready;
  return found;
}

BlenderStatus BlenderRuntime::status() {
  BlenderStatus out;
  out.install_refusal = install_refusal();
  const auto* descriptor = install::managed_runtime();
  {
    std::lock_guard lock(mutex_);
    if (descriptor) {
      const fs::path managed = install::managed_executable(data_dir_, descriptor->version);
      std::error_code ec;
      // The link itself is looked at, not its target, so a dangling link still counts as present.
      out.managed_available = fs::exists(fs::symlink_status(managed, ec)) && !ec;
      // Whole MiB, rounded down: 1,572,864 bytes shows as 1, and anything under 1,048,576 as 0.
      out.storage_mb = folder_bytes(managed.parent_path()) / 1048576;
    }
  }
  out.discovered = discovered();
  // Must run unlocked, as resolve() locks for itself. Its own error text is not passed on; the
  // status carries the general sentence instead.
  auto resolved = resolve();
  std::lock_guard lock(mutex_);
  if (resolved) {
    out.version = resolved->version;
    out.executable = resolved->executable;
    out.is_managed = resolved->is_managed;
    out.message = message_;
    out.state = state_ == EngineState::NotInstalled && !message_ ? EngineState::Ready : state_;
  } else {
    out.state = EngineState::NotInstalled;
    out.message = std::string(kNotInstalledText);
  }
  out.mode = settings_.mode;
  out.keep_warm_minutes = settings_.keep_warm_minutes;
  if (descriptor) {
    // A Blender found on the computer is not a runtime Quorvane manages.
    out.license = resolved && !resolved->is_managed ? std::string(install::kUnmanagedLicenseNote)
                                                    : descriptor->license_note;
    out.license_url = descriptor->license_url;
  }
  return out;
}

std::optional<BlenderRuntime::Snapshot> BlenderRuntime::status_now() {
  // Gives up at once when another thread holds the record, so none can also mean "busy", not just
  // "not searched yet".
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  if (resolved_)
    return Snapshot{state_ == EngineState::NotInstalled && !message_ ? EngineState::Ready : state_, resolved_->version,
                    message_};
  if (failed_at_ && recent(*failed_at_)) return Snapshot{EngineState::NotInstalled, std::nullopt, std::string(kNotInstalledText)};
  return std::nullopt;
}

ThirdPartyNotice BlenderRuntime::third_party_notice(std::optional<std::string> version, bool managed) const {
  const auto* descriptor = install::managed_runtime();
  return ThirdPartyNotice{
      "Blender", std::move(version), "GNU General Public License (GPL)",
      descriptor ? descriptor->license_url : std::string(install::kLicenseUrl),
      fmt::format("Quorvane runs Blender as a separate {}runtime. It bundles no Blender source and does not claim "
                  "Blender as its own technology. The 3D Engine in Quorvane is powered by Blender.",
                  managed ? "managed " : ""),
      util::now_rfc3339()};
}

void BlenderRuntime::note_job_started(std::uint64_t at_unix_seconds) {
  std::lock_guard lock(mutex_);
  last_activity_at_ = at_unix_seconds;
  state_ = EngineState::Running;
}

// The message is replaced even by none, so a job that ends without one clears what an earlier
// failure left.
void BlenderRuntime::note_job_ended(std::uint64_t at_unix_seconds, bool ok, std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  last_activity_at_ = at_unix_seconds;
  state_ = ok ? EngineState::Ready : EngineState::Error;
  message_ = std::move(message);
}

EngineState BlenderRuntime::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// `.job` and `job.json` are the names worker::execute_job writes under; renaming them there means
// changing this list too.
void end_runs_left_behind(const fs::path& data_dir) {
  // The job stores of the 3D tab, the model and the animation workshops, and
  // what their runs leave in a job's folder.
  const process::RunRecords::Places places{
      .folders = {data_dir / "3d", data_dir / "models", data_dir / "animations"},
      .names = {".job", "job.json", "quorvane_model_builder.py", ".tmp", ".python", "quorvane_anim_preview.py",
                "render-job.json"}};
  process::RunRecords(install::runs_dir(data_dir)).end_orphans(places);
}

bool engine_presence(const std::vector<resources::ResourceJob>& jobs) {
  for (const auto& job : jobs)
    if (resources::is_blender(job.job_type) && job.status == resources::JobStatus::Running) return true;
  return false;
}

}  // namespace zelvador::blender
