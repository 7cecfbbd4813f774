// Saving finished 3D work into the bank: accepted workshop models, banked
// once per content, and the newest approved version of a 3D studio session.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "assetbank/bank.hpp"
#include "assetbank/rules.hpp"
#include "assetbank/store.hpp"
#include "process/process.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::assetbank {

namespace fs = std::filesystem;
using model_workshop::ModelPackage;
using nlohmann::json;

namespace {

// Finished work enters the bank by three routes: a workshop model, a checked picture, and a
// version of a 3D session. Each builds an asset and a version and hands both to add_version_to
// while holding lock_, so a lookup and the store that follows it act as one step. The model and
// picture routes also keep files: they write them to a staged folder, store the records, and then
// rename the folder to its version name. That order lets finish_interrupted_saves decide from the
// records alone whether a leftover folder is completed or dropped. The session route stores the
// paths the session already has.
constexpr std::string_view kModelLicence = "Made with Quorvane";

// The report's value under `key`, or null.
json report_value(const json& report, const char* key) {
  if (!report.is_object()) return nullptr;
  const auto it = report.find(key);
  return it == report.end() ? json(nullptr) : *it;
}

// Used for the asset and again for its version. A key the report lacks is stored as null, so
// readers find the same keys whatever the report held.
json model_metadata(const ModelPackage& p) {
  json m = json::object();
  for (const char* key : {"triangles", "sizeStuds", "robloxParts", "materials", "surfaces", "variants"})
    m[key] = report_value(p.report, key);
  m["workshopJob"] = p.job_id;
  m["madeBy"] = "ai-window";
  m["creator"] = p.creator ? json(*p.creator) : json(nullptr);
  return m;
}

// The name's words of three characters or more and the surface materials,
// lower-cased, with "ai"; sorted, each once, at most 24.
std::vector<std::string> model_tags(const ModelPackage& p) {
  std::vector<std::string> tags;
  std::string word;
  // Closes the current word. Length is counted in characters, not bytes, so a short word in a
  // non-Latin script is judged like a Latin one. "Old Oak v2" gives "old" and "oak"; "v2" has two
  // characters and is dropped.
  const auto end_word = [&] {
    if (char_count(word) >= 3) tags.push_back(to_lower(word));
    word.clear();
  };
  for (std::size_t i = 0; i < p.name.size();) {
    const std::size_t start = i;
    const char32_t c = next_char(p.name, i);
    // next_char has moved i past the character, so start to i covers all its bytes and a
    // multi-byte character is copied whole.
    if (is_alphanumeric(c)) word.append(p.name, start, i - start);
    else end_word();
  }
  // The last word has no separator after it, so it is closed here.
  end_word();
  if (const json surfaces = report_value(p.report, "surfaces"); surfaces.is_object())
    for (const auto& [material, surface] : surfaces.items())
      if (surface.is_string()) tags.push_back(to_lower(surface.get<std::string>()));
  tags.emplace_back("ai");
  // std::unique removes neighbouring repeats alone, hence the sort first. The cut afterwards
  // therefore drops the tags latest in sort order, not the ones found last.
  std::ranges::sort(tags);
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  if (tags.size() > kMaxAssetTags) tags.resize(kMaxAssetTags);
  return tags;
}

// An empty result means the version may not be banked. asset_bank_save_3d uses this both to pick a
// version and to translate its status.
std::optional<AssetStatus> banked_status(asset3d::AssetVersionStatus s) {
  switch (s) {
    case asset3d::AssetVersionStatus::Approved: return AssetStatus::Approved;
    case asset3d::AssetVersionStatus::RobloxReady: return AssetStatus::Ready;
    case asset3d::AssetVersionStatus::Exported: return AssetStatus::Exported;
    default: return std::nullopt;
  }
}

json three_d_metadata(const asset3d::Asset3dSession& session, const asset3d::AssetVersion& v, bool rigged) {
  json m = json::object();
  m["triangles"] = v.stats.triangles;
  m["materials"] = v.stats.materials;
  m["objects"] = v.stats.objects;
  // A float such as 0.1 widened to double would be stored as 0.10000000149011612; going through
  // the codec's text keeps the short form. JSON has no infinity or NaN, so those become null. With
  // no dimensions the key is still written, as null.
  if (v.dimensions) {
    json d = json::array();
    // Written as the session writes them, not widened digit by digit.
    for (const float x : *v.dimensions) d.push_back(std::isfinite(x) ? json::parse(codec::write_json(x)) : json(nullptr));
    m["dimensions"] = std::move(d);
  } else {
    m["dimensions"] = nullptr;
  }
  m["rigged"] = rigged;
  m["animations"] = v.animations;
  m["style"] = session.spec.style;
  m["surface"] = session.spec.surface;
  m["target"] = session.spec.target_platform == TargetPlatform::Mobile ? "Mobile" : "Pc";
  m["objectIds"] = v.object_ids;
  m["sourceVersion"] = v.version;
  return m;
}

// Replaces what the file held. The flush comes before the final test because a full disk may show
// up only when buffered bytes are written out; an earlier failure skips the later steps and
// reaches the same test.
std::expected<void, IoError> write_bytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) out.flush();
  if (!out) return std::unexpected(IoError::from_errno(errno));
  return {};
}

}  // namespace

// Takes no lock itself: both callers hold lock_ already and keep it until the version is stored.
// The first match in list order wins, an absent source project matches no project_id, and finding
// nothing is an empty value, not an error.
Result<std::optional<AssetRecord>> AssetBank::find_saved_asset(const std::string& name, std::string_view project_id) {
  auto assets = list_assets(store_, true);
  if (!assets) return fail(assets.error());
  for (auto& a : *assets)
    if (a.name == name && a.asset_type == AssetType::ThreeDModel && a.source_type == SourceType::QuorvaneGenerated &&
        a.source_project_id == project_id)
      return std::optional<AssetRecord>(std::move(a));
  return std::optional<AssetRecord>();
}

// Banks a package as a new asset, or as the next version of the asset already saved under its name
// and source project. Content that asset already holds changes nothing.
Result<AssetRecord> AssetBank::asset_bank_save_model(const ModelPackage& p) {
  // The package's files are what a build's script left: taken through the
  // checks for such files, never through a link.
  auto bytes = process::read_left_file(p.glb_path, model_workshop::output_cap("model.glb"));
  if (!bytes) {
    const std::string why = fmt::format("The model's model.glb cannot be used: {}.", bytes.error().why);
    // A file that is gone or unreadable stays an I/O failure; only a refused one is the package's fault.
    if (bytes.error().kind == process::LeftFileError::Kind::Refused) return fail(CoreError::invalid(why));
    const auto code = bytes.error().kind == process::LeftFileError::Kind::Missing ? std::errc::no_such_file_or_directory
                                                                                  : std::errc::io_error;
    return fail(CoreError::io(IoError{std::make_error_code(code), why}));
  }
  // Hashing the bytes in memory, the same ones written below, ties the stored hash to the stored
  // file even if the package's file changes meanwhile. It touches no bank state, so it needs no
  // lock.
  const std::string hash = util::sha256_hex(*bytes);

  // From finding the asset to adding its version: an accept and the start-up
  // banking of the same job must not make two assets.
  std::lock_guard lock(lock_);
  auto found = find_saved_asset(p.name, p.project_id);
  if (!found) return fail(found.error());
  AssetRecord asset;
  if (*found) {
    auto versions = list_asset_versions(store_, (*found)->id);
    if (!versions) return fail(versions.error());
    // One match among all versions is enough, not just the newest: going back to an older model
    // adds nothing and returns the asset as it stands.
    if (std::ranges::any_of(*versions, [&](const BankVersion& v) { return v.content_hash == hash; }))
      return std::move(**found);
    asset = std::move(**found);
  } else {
    NewAsset input;
    input.name = p.name;
    input.description = p.description;
    input.tags = model_tags(p);
    input.engine_targets = {EngineTarget::Roblox};
    // Just the source project is set, so the asset is not tied to one project, yet
    // find_saved_asset can match it on a later save.
    input.source_project_id = p.project_id;
    input.license = LicenseInfo{std::string(kModelLicence), std::nullopt, p.creator, std::nullopt, false};
    input.metadata = model_metadata(p);
    input.source_type = SourceType::QuorvaneGenerated;
    input.status = AssetStatus::Ready;
    input.asset_type = AssetType::ThreeDModel;
    auto made = new_asset_record(input);
    if (!made) return made;
    asset = std::move(*made);  // stored with its first version
  }

  // Listed for new assets too, where the empty list leaves the number at 1. A failed listing ends
  // the save, since a guessed number could clash with a stored one.
  auto versions = list_asset_versions(store_, asset.id);
  if (!versions) return fail(versions.error());
  std::uint32_t number = 1;
  // One above the highest, not the count: versions 1, 2 and 5 give 6, so a gap does not lead to a
  // reused number.
  for (const auto& v : *versions) number = std::max(number, v.version + 1);

  // The files are made aside and put in place after the records are stored
  // (finish_interrupted_saves completes a save a kill cut short in between).
  const std::string name = "v" + std::to_string(number);
  const fs::path folder = dir_ / asset.id / name;
  // The version records its files by their path's text.
  if (auto shown = util::data_folder_text(folder); !shown) return fail(shown.error());
  // Kept beside the final folder, so the closing rename stays within one directory. The name must
  // keep the ".v" start and the ".zelvador-" part, which finish_interrupted_saves parses; the uuid
  // keeps two attempts at one number apart.
  const fs::path staged = dir_ / asset.id / fmt::format(".{}.zelvador-{}.tmp", name, util::new_uuid());
  std::error_code ec;
  fs::create_directories(staged, ec);
  if (ec) return fail(CoreError::io(ec));
  // Cleans up after failures that come before the records are stored. Its own errors are ignored
  // so that the caller sees the first one.
  const auto drop_staged = [&] {
    std::error_code ignored;
    fs::remove_all(staged, ignored);
  };
  if (auto written = write_bytes(staged / "model.glb", *bytes); !written) {
    drop_staged();
    return fail(CoreError::io(written.error()));
  }
  // Paths are recorded under the final folder, not the staged one, because they must hold after
  // the rename.
  std::vector<std::string> files{util::path_utf8(folder / "model.glb")};
  // A copy that fails leaves the version without that file.
  const auto copy = [&](const std::optional<fs::path>& from, const char* file) {
    if (!from) return;
    if (process::copy_left_file(from->parent_path(), from->filename().string(), model_workshop::output_cap(file),
                                staged / file))
      files.push_back(util::path_utf8(folder / file));
  };
  copy(p.roblox_json_path, "roblox.json");
  copy(p.preview_path, "preview.png");
  std::optional<std::string> preview;
  // Looks at what was staged rather than at p.preview_path, so a preview whose copy failed is not
  // recorded.
  if (fs::is_regular_file(staged / "preview.png", ec)) preview = util::path_utf8(folder / "preview.png");
  // No version has this number: what is there was left by a save a kill cut short.
  if (fs::exists(fs::symlink_status(folder, ec))) fs::remove_all(folder, ec);

  BankVersion version;
  version.version = number;
  version.status = AssetStatus::Ready;
  version.created_at = util::now_rfc3339();
  version.source_task = p.job_id;
  version.preview_path = preview;
  version.files = std::move(files);
  version.metadata = model_metadata(p);
  version.content_hash = hash;
  // Without a new preview the asset keeps its earlier thumbnail.
  if (preview) asset.thumbnail_path = preview;
  // The records go in before the files are in place. A kill before this leaves a staged folder
  // with no version, which is later removed; a kill after it leaves one with a version, which is
  // later renamed.
  auto added = add_version_to(std::move(asset), std::move(version));
  if (!added) {
    drop_staged();
    return added;
  }
  fs::rename(staged, folder, ec);
  // The staged folder is not dropped here: the version is already stored, and
  // finish_interrupted_saves can still move its files into place.
  if (ec) return fail(CoreError::io(ec));
  return added;
}

// Stores a picture as the first version of the asset passed in, which must already have its id,
// status and creation time.
Result<AssetRecord> AssetBank::bank_picture(AssetRecord asset, std::string_view path) {
  auto read = read_import(path);
  if (!read) return fail(read.error());
  // The check and the bytes come from one read, so what is written below is what was checked and
  // the path is not opened again.
  const ImportCheck& check = read->first.first;
  if (!check.safe)
    return fail(CoreError::invalid(fmt::format("Cannot import {}: {}", check.file_name, fmt::join(check.problems, "; "))));
  // Passing the import check is not enough, since it covers other asset types too.
  if (check.asset_type != AssetType::Image && check.asset_type != AssetType::Icon)
    return fail(CoreError::invalid(fmt::format("Cannot import {} as a picture: it is not one", check.file_name)));
  const std::string& bytes = read->second;

  // Staged as a save is, and put in place once the asset and its version
  // are stored (finish_interrupted_saves completes one a kill cut short).
  std::lock_guard lock(lock_);
  // The picture gets a fixed name with the checked extension, such as "picture.png", so nothing of
  // the imported file's name reaches the bank's folder.
  const std::string file = "picture." + check.extension;
  const fs::path folder = dir_ / asset.id / "v1";
  if (auto shown = util::data_folder_text(folder); !shown) return fail(shown.error());
  const fs::path staged = dir_ / asset.id / fmt::format(".v1.zelvador-{}.tmp", util::new_uuid());
  std::error_code ec;
  fs::create_directories(staged, ec);
  if (ec) return fail(CoreError::io(ec));
  const auto drop_staged = [&] {
    std::error_code ignored;
    fs::remove_all(staged, ignored);
    fs::remove(staged.parent_path(), ignored);  // the asset's folder, when nothing else is in it
  };
  if (auto written = write_bytes(staged / file, bytes); !written) {
    drop_staged();
    return fail(CoreError::io(written.error()));
  }
  const std::string shown = util::path_utf8(folder / file);
  // Set before the asset is moved into add_version_to, so the thumbnail is stored with it.
  asset.thumbnail_path = shown;
  BankVersion version;
  version.version = 1;
  // Status, time and metadata are taken from the asset, so the first version agrees with it. They
  // must be read before asset is moved from.
  version.status = asset.status;
  version.created_at = asset.created_at;
  version.preview_path = shown;
  version.files = {shown};
  version.metadata = asset.metadata;
  auto added = add_version_to(std::move(asset), std::move(version));
  if (!added) {
    drop_staged();
    return added;
  }
  // As for models, a failed rename leaves the staged folder for finish_interrupted_saves, because
  // the version is stored by now.
  fs::rename(staged, folder, ec);
  if (ec) return fail(CoreError::io(ec));
  return added;
}

// Banks the session's latest bankable version. With promote, the asset is kept apart from the
// project instead of belonging to it.
Result<AssetRecord> AssetBank::asset_bank_save_3d(std::string_view project_id, bool promote) {
  auto session = asset_session_(project_id);
  if (!session) return fail(session.error());
  if (!*session) return fail(CoreError::not_found("no 3D asset session for this project"));
  const asset3d::Asset3dSession& s = **session;
  // Searches from the back, so the last listed version with a bankable status wins. With versions
  // 1 approved, 2 exported and 3 in any other state, version 2 is saved.
  const auto newest = std::find_if(s.versions.rbegin(), s.versions.rend(),
                                   [](const asset3d::AssetVersion& v) { return banked_status(v.status).has_value(); });
  if (newest == s.versions.rend())
    return fail(CoreError::invalid("approve the asset before saving it to the Asset Bank"));
  const asset3d::AssetVersion& v = *newest;
  // The search above accepted this status, so the optional holds a value.
  const AssetStatus status = *banked_status(v.status);
  // Animations count as proof of a rig; without them, one part with a non-empty bone name is
  // enough.
  const bool rigged = !v.animations.empty() || std::ranges::any_of(s.part_graph.parts, [](const auto& part) {
                        return part.rig_bone && !part.rig_bone->empty();
                      });
  const std::optional<std::string> preview =
      v.preview_paths.empty() ? std::nullopt : std::optional<std::string>(v.preview_paths.front());

  std::lock_guard lock(lock_);
  auto found = find_saved_asset(s.spec.name, project_id);
  if (!found) return fail(found.error());
  // The asset, a new one or a promotion included, is stored with the version.
  AssetRecord asset;
  if (!*found) {
    NewAsset input;
    input.name = s.spec.name;
    input.description = s.spec.description;
    input.tags = s.spec.visual_features;
    input.engine_targets = {EngineTarget::Roblox};
    // A promoted asset gets no project of its own, but the source project below is set either way,
    // so later saves can match it.
    if (!promote) input.project_id = std::string(project_id);
    input.source_project_id = std::string(project_id);
    input.thumbnail_path = preview;
    input.preview_path = preview;
    input.metadata = three_d_metadata(s, v, rigged);
    input.source_type = SourceType::QuorvaneGenerated;
    input.status = status;
    input.asset_type = AssetType::ThreeDModel;
    auto made = new_asset_record(input);
    if (!made) return made;
    asset = std::move(*made);
  } else {
    asset = std::move(**found);
    // Nothing else of an existing asset is changed here; the session's current description and
    // tags are used for new assets alone.
    if (promote) move_to_my_assets(asset);
  }

  BankVersion version;
  version.id = util::new_uuid();
  // The session's own number is kept here, unlike for workshop models, which are numbered from the
  // bank's list.
  version.version = v.version;
  version.status = status;
  version.created_at = util::now_rfc3339();
  version.source_task = s.task_id;
  version.source_version = v.version;
  version.preview_path = preview;
  // No files are copied, so there is no staged folder and no rename after the store.
  version.files = v.export_paths;
  version.metadata = json{{"warnings", v.warnings}};
  return add_version_to(std::move(asset), std::move(version));
}

// Completes or discards the staged folders that killed saves left behind, and returns how many it
// handled. Holding lock_ keeps it from taking the staged folder of a save still running in this
// bank.
std::size_t AssetBank::finish_interrupted_saves() {
  std::lock_guard lock(lock_);
  // What is to be handled is listed first: the folders change as it is.
  std::vector<std::pair<fs::path, std::vector<std::string>>> staged;
  std::error_code ec;
  // The error code forms end the loop instead of throwing, so a bank folder that does not exist
  // yet gives a result of 0.
  for (fs::directory_iterator asset(dir_, ec), end; !ec && asset != end; asset.increment(ec)) {
    std::error_code one;
    // symlink_status does not follow links, so a link to a folder elsewhere is passed over.
    if (!fs::is_directory(asset->symlink_status(one)) || one) continue;
    std::vector<std::string> names;
    for (fs::directory_iterator it(asset->path(), one); !one && it != end; it.increment(one)) {
      const std::string name = util::path_utf8(it->path().filename());
      std::error_code entry;
      // All three tests are needed: other temporary files share the name pattern, and only folders
      // staged for a version start with ".v".
      if (util::is_atomic_write_temp(name) && name.starts_with(".v") && fs::is_directory(it->symlink_status(entry)))
        names.push_back(name);
    }
    if (!names.empty()) staged.emplace_back(asset->path(), std::move(names));
  }
  std::size_t handled = 0;
  for (const auto& [folder, names] : staged) {
    const std::string id = util::path_utf8(folder.filename());
    auto listed = list_asset_versions(store_, id);
    const std::vector<BankVersion> versions = listed ? std::move(*listed) : std::vector<BankVersion>{};
    for (const std::string& name : names) {
      // ".v{n}.zelvador-{uuid}.tmp" stages the folder "v{n}".
      const std::string target = name.substr(1, name.find(".zelvador-") - 1);
      std::uint32_t number = 0;
      // For ".v12.zelvador-x.tmp" the target is "v12" and the digits start after the "v", giving
      // 12. Names always start with ".v", so there is a letter to step over.
      const char* digits = target.data() + 1;
      const auto [end, bad] = std::from_chars(digits, target.data() + target.size(), number);
      // The number must fill the rest of the name: "v" has no digits, "v12x" stops early, and a
      // value too large for 32 bits reports an error. None of these can match a version.
      const bool named = target.size() > 1 && bad == std::errc() && end == target.data() + target.size();
      const bool stored =
          named && std::ranges::any_of(versions, [&](const BankVersion& v) { return v.version == number; });
      std::error_code one;
      // Renames when the version is stored and its place is free. If the folder already exists,
      // the staged one is a leftover and is removed; of two staged for one number, the second is
      // removed once the first is in place.
      if (stored && !fs::exists(fs::symlink_status(folder / target, one))) fs::rename(folder / name, folder / target, one);
      else fs::remove_all(folder / name, one);
      // Counts each staged folder dealt with, whether it was renamed or removed.
      ++handled;
    }
    // The folder of a new asset whose first save was never stored.
    std::error_code one;
    // Removal needs an empty folder and a lookup that succeeded and found no asset. If the lookup
    // itself fails, the folder stays.
    if (fs::is_empty(folder, one) && !one)
      if (auto stored = get_asset(store_, id); stored && !*stored) fs::remove(folder, one);
  }
  return handled;
}

}  // namespace zelvador::assetbank
