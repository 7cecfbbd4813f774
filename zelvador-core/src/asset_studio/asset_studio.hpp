// The 3D Studio's operations that need no Blender job: intake of a request
// in plain words into a new session, the small changes to a session (its
// asset description, generation mode, references), the remembered 3D styles and the
// difference between versions. Each change reads the session file, changes
// it and writes it back whole, and answers with the session as the UI sees it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "asset3d/asset3d.hpp"
#include "error.hpp"
#include "memory/memory.hpp"

namespace zelvador {
class Store;
namespace settings {
class Settings;
}
namespace blender {
class AssetJobs;
}
}  // namespace zelvador

namespace zelvador::asset_studio {

inline constexpr std::size_t kMaxReferences = 8;
inline constexpr std::string_view kTooManyReferencesText = "a 3D session holds at most 8 references";
inline constexpr std::string_view kReferenceTypeText = "only PNG or JPEG references are accepted";

class AssetStudio {
 public:
  // Saves the project's approved version to the asset bank (promote false);
  // what it gives is the caller's to ignore.
  using BankApproved = std::function<Result<void>(const std::string& project_id)>;

  AssetStudio(Store& store, settings::Settings& settings, memory::Memories& memories, asset3d::AssetFiles& files,
              blender::AssetJobs& jobs, BankApproved bank_approved = {})
      : store_(store),
        settings_(settings),
        memories_(memories),
        files_(files),
        jobs_(jobs),
        bank_approved_(std::move(bank_approved)) {}

  // A new session at `spec_ready` for the request, replacing the project's
  // session; `Invalid` for a request that names no 3D asset (nothing written).
  Result<asset3d::Asset3dSessionView> start_asset_task(const std::string& project_id, std::string_view request);

  // The asset description normalised, the stage back to `spec_ready`.
  Result<asset3d::Asset3dSessionView> set_asset_spec(const std::string& project_id, asset3d::AssetSpec spec);
  Result<asset3d::Asset3dSessionView> set_asset_generation_mode(const std::string& project_id,
                                                                asset3d::AssetGenerationMode mode);
  // A pinned memory "3D style: {asset name}" tagged "3d".
  Result<memory::MemoryEntry> remember_3d_style(const std::string& project_id, std::string_view summary,
                                                memory::MemoryCategory category, memory::MemoryScope scope);
  // A PNG or JPEG file appended to the session's references; a ninth is
  // refused and the session left as it was.
  Result<asset3d::Asset3dSessionView> attach_asset_reference(const std::string& project_id, const std::string& path,
                                                             std::string_view note);
  // The difference between two of the session's versions; writes nothing.
  Result<asset3d::VisualDiff> asset_visual_diff(const std::string& project_id, std::uint32_t from, std::uint32_t to);
  // Critiques the current version from its numbers; the stage becomes `critiqued`.
  Result<asset3d::Asset3dSessionView> critique_asset(const std::string& project_id);
  // Gates the current version again and judges it for Roblox; a ready
  // version is marked and pinned, and the catalogue follows.
  Result<asset3d::Asset3dSessionView> roblox_ready_check(const std::string& project_id);
  // Accepts the current version once its gate did not fail, and pins it;
  // with the bank's `autoSaveGenerated` on, the version goes to the asset
  // bank too, and a save that fails leaves the approval standing.
  Result<asset3d::Asset3dSessionView> approve_asset(const std::string& project_id);
  // Verifies the current version's export files and says what was exported
  // and where it belongs; a failed verification names its first failed check.
  Result<asset3d::ExportSummary> finalize_asset_export(const std::string& project_id);
  // Deletes the session; never fails.
  void cancel_asset_session(const std::string& project_id);

 private:
  using Change = std::function<Result<void>(asset3d::Asset3dSession&)>;
  // Loads the session (none is `NotFound`), changes it, stamps and saves it,
  // records its catalogue entry when asked, and answers with its view.
  Result<asset3d::Asset3dSessionView> change_session(const std::string& project_id, const Change& change,
                                                     bool catalogue = false);
  Result<asset3d::Asset3dSessionView> view_of(const std::string& project_id);
  // The catalogue entry of the session's current version; a failure is the caller's to ignore.
  Result<void> record_catalog_entry(const asset3d::Asset3dSession& session);

  Store& store_;
  settings::Settings& settings_;
  memory::Memories& memories_;
  asset3d::AssetFiles& files_;
  blender::AssetJobs& jobs_;
  BankApproved bank_approved_;
};

}  // namespace zelvador::asset_studio
