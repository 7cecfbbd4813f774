// A project's Roblox Open Cloud API key, kept only in the credential store,
// and what the agents' Open Cloud requests rely on: the path rule, the
// upload guard, the content type of an upload and the HTTP client.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codec/codec.hpp"
#include "error.hpp"
#include "http/http.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {
class Store;
}

namespace zelvador::platform {
class SecretStore;
}

namespace zelvador::roblox_cloud {

// Whether a non-empty key is stored for the project, and the name Roblox
// gave it; and whether the user put the key off ("Later") since the last
// key was linked, so that its dialog no longer opens by itself. The key
// itself is never part of it.
struct RobloxKeyStatus {
  bool linked = false;
  std::optional<std::string> name;
  bool put_off = false;
  bool operator==(const RobloxKeyStatus&) const = default;
};
constexpr auto codec_record(codec::Of<RobloxKeyStatus>) {
  using namespace codec;
  using R = RobloxKeyStatus;
  return record<R>("RobloxKeyStatus", required<&R::linked>("linked"), required<&R::name>("name"),
                   defaulted<&R::put_off>("putOff"));
}

// "roblox:{projectId}:open-cloud-key", and that name followed by ":name".
std::string key_entry(std::string_view project_id);
std::string name_entry(std::string_view project_id);

// Read afresh from the store; a failed read counts as not linked / no name.
RobloxKeyStatus key_status(platform::SecretStore& secrets, std::string_view project_id);

// The projects whose key the user put off, a list setting of their ids.
inline constexpr std::string_view kPutOffKeysKey = "roblox_cloud.put_off_keys";
// Whether the project is in that list; a list that cannot be read holds none.
bool key_put_off(Store& store, std::string_view project_id);
// Puts the project in the list, or takes it out; the newest 500 are kept.
Result<void> set_key_put_off(Store& store, std::string_view project_id, bool put_off);
// Deletes the name entry (a failure ignored), then the key entry.
Result<void> unlink_key(platform::SecretStore& secrets, std::string_view project_id);
// The pasted text trimmed, when it has the shape of a key (20 to 4,096
// bytes, no white space); Invalid with the text the user sees otherwise.
Result<std::string> key_hint(std::string_view pasted);
// Checks the key with Roblox (the key in the body only) and stores it with
// the name Roblox gives. 400/401/403 refuse and store nothing; any other
// status or a transport failure stores the key unproved, without a name.
Result<RobloxKeyStatus> link_key(platform::SecretStore& secrets, std::string_view project_id, std::string_view pasted);

// The trimmed path of an Open Cloud request; Invalid "path must be an Open
// Cloud path such as /cloud/v2/universes/123" otherwise.
Result<std::string> check_path(std::string_view path);
// The content type of an upload by the file's extension (ASCII case ignored).
std::string content_type(const std::filesystem::path& file);
// A file that may be uploaded, held open: what was checked is what is sent.
struct UploadFile {
  // Where it was found: the project's folder joined with its place there,
  // or its canonical path in one of the further folders.
  std::filesystem::path path;
  OpenFile file;
};
// The file an agent names for upload: inside the project's folder, opened
// beneath the folder held (its links followed only as the workspace's guard
// follows them, and no protected file), or inside one of `extra` (compared
// component by component); Invalid with the user's text otherwise, the
// lookup's error for an unknown project.
Result<UploadFile> upload_path(Store& store, std::string_view project_id, std::string_view path,
                               std::span<const std::filesystem::path> extra);
// A new client: 15 s to connect, 60 s per request, "Quorvane/{version}".
http::Client client();

// Where Roblox's Creator Dashboard lists the API keys.
std::string key_page_url();

}  // namespace zelvador::roblox_cloud
