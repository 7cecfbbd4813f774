// The import check and the duplicate lookup.
#include "assetbank/import_check.hpp"

#include <fmt/format.h>

#include "assetbank/query.hpp"
#include "assetbank/rules.hpp"
#include "util.hpp"

namespace zelvador::assetbank {

namespace {

constexpr std::uint64_t kMib = 1024 * 1024;

struct ImportFormat {
  std::string_view extension;
  AssetType type;
};
constexpr ImportFormat kImportFormats[] = {
    {"glb", AssetType::ThreeDModel}, {"gltf", AssetType::ThreeDModel}, {"fbx", AssetType::ThreeDModel},
    {"obj", AssetType::ThreeDModel}, {"png", AssetType::Image},        {"jpg", AssetType::Image},
    {"jpeg", AssetType::Image},      {"webp", AssetType::Image},       {"wav", AssetType::Sound},
    {"mp3", AssetType::Sound},       {"ogg", AssetType::Sound},        {"json", AssetType::Template},
};

std::optional<AssetType> type_of_extension(std::string_view extension) {
  for (const auto& f : kImportFormats)
    if (f.extension == extension) return f.type;
  return std::nullopt;
}

bool is_escaping_path(std::string_view path) {
  return path.find("..") != std::string_view::npos || path.starts_with('/') || path.find(":\\") != std::string_view::npos;
}

bool is_unsafe_reference(std::string_view reference) {
  const std::string lowered = util::ascii_lower(reference);
  for (const std::string_view scheme : {"http://", "https://", "file:", "data:text/"})
    if (lowered.starts_with(scheme)) return true;
  return is_escaping_path(reference);
}

}  // namespace

std::uint64_t import_size_limit(AssetType type) {
  switch (type) {
    case AssetType::ThreeDModel:
    case AssetType::Rig:
    case AssetType::Animation: return 128 * kMib;
    case AssetType::Texture:
    case AssetType::Image:
    case AssetType::Icon: return 32 * kMib;
    case AssetType::Sound:
    case AssetType::Music: return 64 * kMib;
    default: return 2 * kMib;
  }
}

ImportCheck check_import_size(std::string_view path, std::uint64_t size_bytes,
                              std::span<const std::string> references) {
  ImportCheck c;
  const auto slash = path.find_last_of("/\\");
  c.file_name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  const auto dot = c.file_name.rfind('.');
  c.extension = util::ascii_lower(dot == std::string::npos ? c.file_name : c.file_name.substr(dot + 1));
  c.size_bytes = size_bytes;
  c.asset_type = type_of_extension(c.extension);
  bool oversized = false;
  if (!c.asset_type) {
    c.problems.push_back(fmt::format("'{}' is not a supported import format", c.extension));
  } else if (const std::uint64_t limit = import_size_limit(*c.asset_type); size_bytes > limit) {
    c.problems.push_back(fmt::format("file is {} MB; the limit for {} is {} MB", size_bytes / kMib,
                                     type_label(*c.asset_type), limit / kMib));
    oversized = true;
  }
  if (!oversized && size_bytes == 0) c.problems.emplace_back("the file is empty");
  for (const std::string& reference : references)
    if (is_unsafe_reference(reference))
      c.problems.push_back(fmt::format("unsafe embedded reference '{}'", util::truncate_chars(reference, 60)));
  c.safe = c.problems.empty();
  c.engine_target = c.asset_type && is_three_d(*c.asset_type) ? EngineTarget::Roblox : EngineTarget::Generic;
  return c;
}

ImportCheck check_import_file(std::string_view path, std::string_view bytes, std::span<const std::string> references) {
  ImportCheck c = check_import_size(path, bytes.size(), references);
  if (c.safe) c.content_hash = util::sha256_hex(bytes);
  return c;
}

std::optional<ImportDuplicate> find_asset_by_hash(std::string_view content_hash, std::span<const AssetHash> rows) {
  for (const AssetHash& row : rows) {
    if (row.content_hash != content_hash) continue;
    return ImportDuplicate{row.id, row.name, fmt::format("“{}” already exists with identical contents.", row.name),
                           {ImportChoice::UseExisting, ImportChoice::CreateVariant, ImportChoice::ImportAnyway}};
  }
  return std::nullopt;
}

}  // namespace zelvador::assetbank
