// The import check and the duplicate lookup.
#include "assetbank/import_check.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "assetbank/query.hpp"
#include "assetbank/rules.hpp"
#include "util.hpp"

namespace zelvador::assetbank {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMib = 1024 * 1024;

struct ImportFormat {
  std::string_view extension;
  AssetType type;
};
// Extensions stand here in lower case and without the dot, because the lookup compares them
// exactly; `check_import` lowers the file's extension first.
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

// Any ".." counts, even inside a name such as "a..b.png". The ":\" test catches a drive path such
// as "C:\x". Used both for the imported path and for the references inside the file.
bool is_escaping_path(std::string_view path) {
  return path.find("..") != std::string_view::npos || path.starts_with('/') || path.find(":\\") != std::string_view::npos;
}

// A reference written as a URI ("%2E%2E/x" is "../x" to every importer).
std::string percent_decoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hexadecimal (`hex` gives -1 otherwise); a broken escape such
    // as "%2" or "%zz" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      // For "%2E" this is 2 * 16 + 14 = 46, the code of ".".
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The scheme of a URI ("smb", "c" of a drive), lower-cased; empty for a relative reference.
std::string uri_scheme(std::string_view reference) {
  const auto colon = reference.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // A scheme starts with a letter and holds only letters, digits, "+", "-" and "." up to the
  // colon. So "C:tex.png" gives "c", while "textures/a:b.png" gives none because of its slash.
  if (!is_alpha(reference[0])) return {};
  for (char c : reference.substr(0, colon))
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  return util::ascii_lower(reference.substr(0, colon));
}

// Only a file beside the imported one, or data carried inside it, is safe:
// any other scheme, a rooted path and ".." reach past the import.
bool is_unsafe_reference(std::string_view reference) {
  // The text is judged as written and again decoded, so an escaped form is held to the same rules
  // as the plain one.
  for (const std::string& form : {std::string(reference), percent_decoded(reference)}) {
    const std::string lowered = util::ascii_lower(form);
    // "data:text/" is listed because the scheme test further down lets "data" through; embedded
    // text is refused while other embedded data, such as an image, may pass.
    for (const std::string_view scheme : {"http://", "https://", "file:", "data:text/"})
      if (lowered.starts_with(scheme)) return true;
    if (is_escaping_path(form) || form.starts_with('\\')) return true;
    if (const std::string scheme = uri_scheme(form); !scheme.empty() && scheme != "data") return true;
  }
  return false;
}

constexpr std::string_view kPngMagic = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpegMagic = "\xff\xd8\xff";
constexpr std::string_view kGlbMagic = "glTF";
// The length is given because the text ends in a zero byte, which a view built from a plain
// literal would leave out: 20 characters and the zero make 21.
constexpr std::string_view kFbxBinaryMagic{"Kaydara FBX Binary  \0", 21};
constexpr std::string_view kFbxTextMagic = "; FBX ";
constexpr std::string_view kUtf8Bom = "\xef\xbb\xbf";

// Reads four bytes, lowest first: 10 02 00 00 (hex) is 16 + 512 = 528. The cast to unsigned keeps
// a high byte from spreading its sign over the upper bits. The caller must make sure that `at + 4`
// lies within `bytes`.
std::uint32_t little_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

// The JSON chunk of a binary glTF: the header's magic, then a first chunk of
// type "JSON" that lies inside the file.
std::optional<std::string_view> glb_json_chunk(std::string_view bytes) {
  // 20 bytes are the 12-byte file header and the first chunk's 8-byte header: its length at 12,
  // its type at 16, its data from 20 on.
  if (bytes.size() < 20 || !bytes.starts_with(kGlbMagic)) return std::nullopt;
  const std::uint32_t length = little_u32(bytes, 12);
  // The size is at least 20 here, so the subtraction cannot wrap. A file of 100 bytes may declare
  // a chunk of up to 80.
  if (bytes.substr(16, 4) != "JSON" || length > bytes.size() - 20) return std::nullopt;
  return bytes.substr(20, length);
}

std::optional<nlohmann::json> parsed_json(std::string_view text) {
  // A leading byte order mark is dropped before parsing, so a file saved with one is read like any
  // other.
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  auto value = codec::parse_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The glTF document of a .gltf or .glb file, when it reads.
std::optional<nlohmann::json> gltf_document(std::string_view extension, std::string_view bytes) {
  if (extension == "gltf") return parsed_json(bytes);
  if (extension == "glb")
    if (const auto chunk = glb_json_chunk(bytes)) return parsed_json(*chunk);
  return std::nullopt;
}

// Whether the bytes are what the extension promises, for the formats whose
// first bytes say so; the others are taken on their name.
bool content_matches(std::string_view extension, std::string_view bytes) {
  if (extension == "png") return bytes.starts_with(kPngMagic);
  if (extension == "jpg" || extension == "jpeg") return bytes.starts_with(kJpegMagic);
  if (extension == "fbx") return bytes.starts_with(kFbxBinaryMagic) || bytes.starts_with(kFbxTextMagic);
  // For glTF the test is that its JSON document can be read, which for a .glb also covers the
  // magic and the chunk bounds.
  if (extension == "glb" || extension == "gltf") return gltf_document(extension, bytes).has_value();
  if (extension == "json") return parsed_json(bytes).has_value();
  return true;
}

// Walks the whole document instead of the known places for buffers and images, so a "uri" nested
// in an extension is found too. A "uri" that is not a string is searched like any other member.
void collect_uris(const nlohmann::json& value, std::vector<std::string>& out) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key == "uri" && member.is_string()) out.push_back(member.get<std::string>());
      else collect_uris(member, out);
    }
  } else if (value.is_array()) {
    for (const auto& member : value) collect_uris(member, out);
  }
}

}  // namespace

// Types not named fall to the smallest limit; among the import formats that is the template, a
// .json file.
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

namespace {

// Gathers every problem instead of stopping at the first, so the user sees them together. Without
// `bytes` the contents test is skipped and the verdict rests on path, type, size and references.
ImportCheck check_import(std::string_view path, std::uint64_t size_bytes, std::optional<std::string_view> bytes,
                         std::span<const std::string> references) {
  ImportCheck c;
  const auto slash = path.find_last_of("/\\");
  c.file_name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  const auto dot = c.file_name.rfind('.');
  // The part after the last dot counts: "sword.v2.GLB" gives "glb". A name without a dot is taken
  // whole, so "README" is reported as the unsupported format "readme".
  c.extension = util::ascii_lower(dot == std::string::npos ? c.file_name : c.file_name.substr(dot + 1));
  c.size_bytes = size_bytes;
  if (is_escaping_path(path)) c.problems.emplace_back("the file path tries to escape the import folder");
  c.asset_type = type_of_extension(c.extension);
  bool oversized = false;
  if (!c.asset_type) {
    c.problems.push_back(fmt::format("'{}' is not a supported import format", c.extension));
  } else if (const std::uint64_t limit = import_size_limit(*c.asset_type); size_bytes > limit) {
    // Both numbers are whole units rounded down: a picture of 33.9 MiB is reported as 33 MB
    // against 32.
    c.problems.push_back(fmt::format("file is {} MB; the limit for {} is {} MB", size_bytes / kMib,
                                     type_label(*c.asset_type), limit / kMib));
    oversized = true;
  }
  if (!oversized && size_bytes == 0) c.problems.emplace_back("the file is empty");
  // An oversized or empty file has its own message already, so its contents are not judged as
  // well.
  if (bytes && c.asset_type && !oversized && size_bytes > 0 && !content_matches(c.extension, *bytes))
    c.problems.push_back(fmt::format("the file's contents are not what its '{}' extension says", c.extension));
  for (const std::string& reference : references)
    if (is_unsafe_reference(reference))
      c.problems.push_back(fmt::format("unsafe embedded reference '{}'", util::truncate_chars(reference, 60)));
  // Has to follow all the checks above, since an empty problem list is what makes the import safe.
  c.safe = c.problems.empty();
  // Chosen by type alone, whether or not the file is safe; an unsupported format gets `Generic`.
  c.engine_target = c.asset_type && is_three_d(*c.asset_type) ? EngineTarget::Roblox : EngineTarget::Generic;
  return c;
}

}  // namespace

ImportCheck check_import_size(std::string_view path, std::uint64_t size_bytes,
                              std::span<const std::string> references) {
  return check_import(path, size_bytes, std::nullopt, references);
}

ImportCheck check_import_file(std::string_view path, std::string_view bytes, std::span<const std::string> references) {
  ImportCheck c = check_import(path, bytes.size(), bytes, references);
  // The hash is set only for a safe file, so a refused one carries none to look up duplicates
  // with.
  if (c.safe) c.content_hash = util::sha256_hex(bytes);
  return c;
}

// A document that cannot be read gives an empty list, as do the other formats; `check_import_file`
// reports the unreadable document through its contents test.
std::vector<std::string> find_import_references(std::string_view extension, std::string_view bytes) {
  std::vector<std::string> out;
  if (const auto document = gltf_document(extension, bytes)) collect_uris(*document, out);
  return out;
}

// An absolute path would be refused by `is_escaping_path`, so it is cut to its file name: on a
// POSIX system "/home/u/sword.glb" becomes "sword.glb". A relative path, or one with a ".." part,
// is handed back unchanged and so still meets that check.
std::string path_in_import(std::string_view path) {
  const fs::path given(path);
  if (!given.is_absolute()) return std::string(path);
  for (const fs::path& part : given)
    if (part == "..") return std::string(path);
  return util::path_utf8(given.filename());
}

// The first row with the hash wins, so the order of `rows` decides which asset is named when
// several share the same contents.
std::optional<ImportDuplicate> find_asset_by_hash(std::string_view content_hash, std::span<const AssetHash> rows) {
  for (const AssetHash& row : rows) {
    if (row.content_hash != content_hash) continue;
    return ImportDuplicate{row.id, row.name, fmt::format("“{}” already exists with identical contents.", row.name),
                           {ImportChoice::UseExisting, ImportChoice::CreateVariant, ImportChoice::ImportAnyway}};
  }
  return std::nullopt;
}

}  // namespace zelvador::assetbank
