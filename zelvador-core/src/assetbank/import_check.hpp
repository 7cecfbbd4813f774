// The check of a file before it becomes a banked asset: its format, its size
// against its kind's limit, emptiness, the outside resources it refers to,
// and whether the bank already holds the same contents.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assetbank/records.hpp"
#include "codec/codec.hpp"

namespace zelvador::assetbank {

struct ImportCheck {
  bool safe = false;
  std::string file_name;
  std::string extension;
  std::uint64_t size_bytes = 0;
  std::optional<AssetType> asset_type;  // none for an unsupported format
  EngineTarget engine_target = EngineTarget::Generic;
  std::vector<std::string> problems;
  std::optional<std::string> content_hash;  // only for a safe file
  bool operator==(const ImportCheck&) const = default;
};
constexpr auto codec_record(codec::Of<ImportCheck>) {
  using namespace codec;
  using C = ImportCheck;
  return record<C>("ImportCheck", required<&C::safe>("safe"), required<&C::file_name>("fileName"),
                   required<&C::extension>("extension"), required<&C::size_bytes>("sizeBytes"),
                   optional<&C::asset_type>("assetType"), required<&C::engine_target>("engineTarget"),
                   required<&C::problems>("problems"), optional<&C::content_hash>("contentHash"));
}

enum class ImportChoice : std::uint8_t { UseExisting, CreateVariant, ImportAnyway };
constexpr auto codec_enum(codec::Of<ImportChoice>) {
  return codec::enum_texts("use_existing", "create_variant", "import_anyway");
}

struct ImportDuplicate {
  std::string existing_asset_id;
  std::string existing_name;
  std::string message;
  std::vector<ImportChoice> choices;
  bool operator==(const ImportDuplicate&) const = default;
};
constexpr auto codec_record(codec::Of<ImportDuplicate>) {
  using namespace codec;
  using D = ImportDuplicate;
  return record<D>("ImportDuplicate", required<&D::existing_asset_id>("existingAssetId"),
                   required<&D::existing_name>("existingName"), required<&D::message>("message"),
                   required<&D::choices>("choices"));
}

// The check's report and the banked asset with the same contents, if any.
using ImportCheckReply = std::pair<ImportCheck, std::optional<ImportDuplicate>>;

// The largest file a kind of asset may be imported from, in bytes.
std::uint64_t import_size_limit(AssetType type);

// The check of a file of `size_bytes` from its path inside the import, its
// size and embedded references, without its contents: `content_hash` stays
// empty. The path and every reference are held to the path rule (no "..",
// nothing rooted, no drive).
ImportCheck check_import_size(std::string_view path, std::uint64_t size_bytes,
                              std::span<const std::string> references);
// The whole check of the file's `bytes`, which must also be what the
// extension says (PNG, JPEG, GLB and FBX by their first bytes, glTF and JSON
// by reading); the hash is taken only when safe.
ImportCheck check_import_file(std::string_view path, std::string_view bytes, std::span<const std::string> references);

// The outside resources a file names: every "uri" of a glTF document (a
// .gltf, or the JSON chunk of a .glb), as written; none for other formats.
std::vector<std::string> find_import_references(std::string_view extension, std::string_view bytes);

// The path of a picked file inside its import: the folder it was picked from
// is the import, so an absolute path gives the file's name; a path with a
// ".." part, or a relative one, is kept as given for the path rule to judge.
std::string path_in_import(std::string_view path);

// The first row holding `content_hash`, as the duplicate to offer.
std::optional<ImportDuplicate> find_asset_by_hash(std::string_view content_hash, std::span<const AssetHash> rows);

}  // namespace zelvador::assetbank
