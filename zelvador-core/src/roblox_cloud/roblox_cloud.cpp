// The Open Cloud key in the credential store, the key check with Roblox, and
// the rules the agents' Open Cloud requests go through.
#include "roblox_cloud/roblox_cloud.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "platform/platform.hpp"
#include "projects/projects.hpp"
#include "store/store.hpp"
#include "workspace/workspace.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::roblox_cloud {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRefused =
    "Roblox refused this API key. Check that you copied all of it, and that it is enabled on the Creator Dashboard.";
constexpr std::string_view kNotAKey =
    "This does not look like a Roblox API key. Copy the whole key from the Creator Dashboard, right after creating "
    "it.";

// Given both when a path below the project leads out of its folder and when a file lies in none of
// the allowed folders.
constexpr std::string_view kNotAllowed =
    "Only files from the project's folder, or 3D models made in Quorvane, can be sent.";

// Tests at every byte offset, so white space in the middle of the text is found as well as at its
// ends.
bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (white_space_len(text, i) > 0) return true;
  return false;
}

// The key's name when Roblox proved it, none otherwise (refusal: an error).
Result<std::optional<std::string>> check_with_roblox(const std::string& key) {
  http::Request request = http::Request::post(http::endpoints().roblox_open_cloud + "/api-keys/v1/introspect",
                                              {{"Content-Type", "application/json"}},
                                              nlohmann::json{{"apiKey", key}}.dump());
  auto answer = client().send(request);
  // Roblox could not be asked: the key is kept unproved.
  if (!answer) return std::optional<std::string>();
  // Only these three statuses count as a verdict on the key. Any other failure, such as a 503,
  // says nothing about it, so the key passes without a name instead of being turned down.
  if (answer->status == 400 || answer->status == 401 || answer->status == 403)
    return fail(CoreError::invalid(std::string(kRefused)));
  if (answer->status != 200) return std::optional<std::string>();
  // A body that does not parse becomes a JSON null, which is no object, so it ends like an answer
  // without a name: no error, just none.
  const auto body = codec::parse_answer(answer->body).value_or(nlohmann::json());
  if (body.is_object())
    if (auto it = body.find("name"); it != body.end() && it->is_string()) return it->get<std::string>();
  return std::optional<std::string>();
}

struct ContentType {
  std::string_view extension;
  std::string_view type;
};
// Extensions stand here without the dot and in lower case, because content_type lowers the file's
// extension before it compares; a row in upper case would never match.
constexpr ContentType kContentTypes[] = {
    {"glb", "model/gltf-binary"}, {"gltf", "model/gltf+json"}, {"fbx", "model/fbx"},   {"obj", "model/obj"},
    {"png", "image/png"},         {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"}, {"bmp", "image/bmp"},
    {"tga", "image/tga"},         {"mp3", "audio/mpeg"},       {"ogg", "audio/ogg"},   {"wav", "audio/wav"},
    {"flac", "audio/flac"},       {"mp4", "video/mp4"},        {"json", "application/json"},
};

// Whether `file` lies under `folder`, both canonical, component by component.
bool inside(const fs::path& file, const fs::path& folder) {
  // Comparing whole components keeps /a/models2/x.glb out of /a/models, which a plain text prefix
  // would let in. A path equal to the folder counts as inside.
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

}  // namespace

// Each project has its own pair of entries: for project p1 the key is under
// "roblox:p1:open-cloud-key" and its name under the same text with ":name" added.
std::string key_entry(std::string_view project_id) { return fmt::format("roblox:{}:open-cloud-key", project_id); }
std::string name_entry(std::string_view project_id) { return key_entry(project_id) + ":name"; }

RobloxKeyStatus key_status(platform::SecretStore& secrets, std::string_view project_id) {
  RobloxKeyStatus status;
  auto key = secrets.get(key_entry(project_id));
  // Linked needs three things: the store answered, it holds an entry, and the entry is not empty.
  // A store that fails therefore reads as not linked, and the name is not looked up.
  status.linked = key && *key && !(*key)->empty();
  if (!status.linked) return status;
  if (auto name = secrets.get(name_entry(project_id)); name && *name) status.name = std::move(**name);
  return status;
}

bool key_put_off(Store& store, std::string_view project_id) {
  const auto list = projects::read_string_list_setting(store, kPutOffKeysKey);
  return std::ranges::find(list, project_id) != list.end();
}

Result<void> set_key_put_off(Store& store, std::string_view project_id, bool put_off) {
  auto list = projects::read_string_list_setting(store, kPutOffKeysKey);
  const auto at = std::ranges::find(list, project_id);
  // When the list already says what is asked, nothing is written. Past this line an id to be taken
  // out is known to be in the list, so the erase below never gets the end iterator.
  if ((at != list.end()) == put_off) return {};
  if (put_off) {
    list.emplace_back(project_id);
    // New ids go to the back and the surplus is cut from the front, so the longest-listed projects
    // drop out first and key_put_off then answers false for them.
    if (list.size() > projects::kStringListLimit) list.erase(list.begin(), list.end() - projects::kStringListLimit);
  } else {
    list.erase(at);
  }
  return store.put_setting(kPutOffKeysKey, projects::string_list_json(list));
}

// Only the key's removal decides the result. A name left behind does not show, since key_status
// reads it only beside a key, and link_key replaces or removes it.
Result<void> unlink_key(platform::SecretStore& secrets, std::string_view project_id) {
  (void)secrets.remove(name_entry(project_id));
  return secrets.remove(key_entry(project_id));
}

Result<std::string> key_hint(std::string_view pasted) {
  const std::string_view key = trim_white_space(pasted);
  if (key.empty()) return fail(CoreError::invalid("Paste the API key first."));
  // The length is counted in bytes after trimming, with 20 and 4096 both accepted. White space
  // left at this point lies inside the text, so it is not one unbroken key.
  if (key.size() < 20 || key.size() > 4096 || has_white_space(key)) return fail(CoreError::invalid(std::string(kNotAKey)));
  return std::string(key);
}

// The order matters: form first, then Roblox, then the store, so a refused key leaves an earlier
// stored one untouched. The name has two layers: an outer error means refused, an empty inner
// value means accepted without a name.
Result<RobloxKeyStatus> link_key(platform::SecretStore& secrets, std::string_view project_id, std::string_view pasted) {
  auto key = key_hint(pasted);
  if (!key) return fail(key.error());
  auto name = check_with_roblox(*key);
  if (!name) return fail(name.error());
  if (auto stored = secrets.set(key_entry(project_id), *key); !stored) return fail(stored.error());
  if (*name) {
    if (auto stored = secrets.set(name_entry(project_id), **name); !stored) return fail(stored.error());
  } else {
    // A name left from an earlier key must not describe this one.
    (void)secrets.remove(name_entry(project_id));
  }
  return RobloxKeyStatus{true, std::move(*name)};
}

Result<std::string> check_path(std::string_view path) {
  const std::string_view p = trim_white_space(path);
  // A path starting with "//" would name a host of its own under the URL rules, so exactly one
  // leading slash is required. Two dots are refused anywhere, even inside a name such as /a..b.
  const bool refused = p.empty() || p.front() != '/' || p.starts_with("//") || p.find("..") != p.npos ||
                       p.find('\\') != p.npos || p.find('@') != p.npos || has_white_space(p);
  if (refused) return fail(CoreError::invalid("path must be an Open Cloud path such as /cloud/v2/universes/123"));
  return std::string(p);
}

std::string content_type(const fs::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  // The last dot decides: "a.b.GLB" gives "glb". A leading dot alone, as in ".png", or a dot at
  // the end, as in "model.", counts as no extension and gets the general type.
  if (name == ".." || dot == std::string::npos || dot == 0 || dot + 1 == name.size())
    return "application/octet-stream";
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!valid_utf8(extension)) return "application/octet-stream";
  const std::string lower = util::ascii_lower(extension);
  for (const auto& c : kContentTypes)
    if (c.extension == lower) return std::string(c.type);
  return "application/octet-stream";
}

namespace {

// Where `named` (lexically normal) lies below the folder `root`, as a path
// relative to it ("" the folder itself); none when it does not.
std::optional<std::string> below(const fs::path& named, const fs::path& root) {
  // Works on the text alone, without the disk. With root /p/game, /p/game/a/b.png gives "a/b.png",
  // while /p/x.png gives "../x.png" and is turned down. An empty result means no relative path
  // exists, as between an absolute and a relative one.
  const fs::path rel = named.lexically_relative(root.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return rel == "." ? std::string() : rel.native();
}

// The project's file `rel`, opened beneath the folder held.
Result<UploadFile> project_file(const Project& project, const std::string& rel, std::string_view path) {
  auto held = projects::project_folder(project);
  if (!held) return fail(held.error());
  auto ws = Workspace::create(std::move(*held), *project.folder, {});
  if (!ws) return fail(ws.error());
  auto at = ws->follow(rel);
  // EXDEV is told apart from the other failures so that the answer says the file may not be sent,
  // not that it is missing.
  if (!at && at.error() == EXDEV) return fail(CoreError::invalid(std::string(kNotAllowed)));
  if (!at) return fail(CoreError::invalid(fmt::format("No file at {}.", path)));
  if (!at->file) return fail(CoreError::invalid(fmt::format("{} is not a file.", path)));
  // A file of the project goes out only if the project's protected list
  // lets it be read at all: the file itself, and the file a link named.
  for (const std::string& name : {at->real, rel})
    if (ws->is_protected(name)) return fail(CoreError::path_denied(name + " (protected file)"));
  // Opens from what follow found, after the protected check, instead of looking up the given path
  // again. The path returned below uses the real name, so a link is reported as its target.
  auto file = ws->open_followed(*at);
  if (!file) return fail(CoreError::invalid(fmt::format("No file at {}.", path)));
  return UploadFile{ws->root() / at->real, std::move(*file)};
}

}  // namespace

// Tries the project first and the extra folders last. Once a path is found to lie beneath the
// project, the answer of project_file is final: a protected or missing file there is not looked
// for in the extra folders.
Result<UploadFile> upload_path(Store& store, std::string_view project_id, std::string_view path,
                               std::span<const fs::path> extra) {
  auto project = projects::get_project(store, project_id);
  if (!project) return fail(project.error());
  const fs::path root = project->root_path;
  const fs::path given(std::string{path});
  const fs::path joined = given.is_absolute() ? given : root / given;
  // Beneath the project's folder there is one way: the folder held, by the
  // path the project is registered at or by the folder's canonical name.
  const fs::path named = joined.lexically_normal();
  if (auto rel = below(named, root)) return project_file(*project, *rel, path);
  std::error_code ec;
  const fs::path project_root = fs::canonical(root, ec);  // empty when it cannot be
  if (!project_root.empty())
    if (auto rel = below(named, project_root)) return project_file(*project, *rel, path);
  // Resolves the joined path, not the normalized one: after a link to a folder, ".." leads to the
  // parent of the link's target, which folding the text would miss.
  const fs::path file = fs::canonical(joined, ec);
  if (ec) return fail(CoreError::invalid(fmt::format("No file at {}.", path)));
  // A link outside the project that leads into it: the file is still
  // opened beneath the folder held.
  if (!project_root.empty())
    if (auto rel = below(file, project_root)) return project_file(*project, *rel, path);
  if (!fs::is_regular_file(file, ec) || ec) return fail(CoreError::invalid(fmt::format("{} is not a file.", path)));
  for (const auto& folder : extra) {
    const fs::path canonical = fs::canonical(folder, ec);
    // An extra folder that cannot be resolved is passed over, and the remaining ones are still
    // tried. Both sides are canonical here, so a link cannot make an outside file look inside.
    if (ec || !inside(file, canonical)) continue;
    auto opened = OpenFile::open(file);
    if (!opened) return fail(CoreError::invalid(fmt::format("No file at {}.", path)));
    return UploadFile{file, std::move(*opened)};
  }
  return fail(CoreError::invalid(std::string(kNotAllowed)));
}

// Builds a new client on each call. check_with_roblox sends through it, so these limits also bound
// how long linking a key can wait for Roblox.
http::Client client() {
  http::ClientOptions options;
  options.user_agent = "Quorvane/" QUORVANE_VERSION;
  options.connect_timeout = std::chrono::seconds(15);
  options.request_timeout = std::chrono::seconds(60);
  return http::Client(options);
}

std::string key_page_url() {
  return http::endpoints().roblox_creator_dashboard + "/dashboard/credentials?activeTab=ApiKeysTab";
}

}  // namespace zelvador::roblox_cloud
