// The files of shared models: downloads and the Studio payload, sharing a
// banked model (its two model files declared by size and digest, its preview
// uploaded), and the relay that serves those files while the app runs.
#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "assetbank/assetbank.hpp"
#include "community/community.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::community {

namespace {

using namespace std::chrono_literals;

constexpr auto kTransferLimit = std::chrono::milliseconds(120s);
constexpr std::uint32_t kLongestWait = 25;
// A download is streamed to a file and handed on as base64: each file kind
// is capped at the size the asset bank takes for its kind (3D models 128 MB,
// pictures 32 MB), the part description as a picture.
constexpr std::uint64_t kModelFileLimit = 128u << 20;
constexpr std::uint64_t kOtherFileLimit = 32u << 20;

nlohmann::json metadata_field(const nlohmann::json& metadata, const char* key) {
  if (!metadata.is_object()) return nullptr;
  const auto at = metadata.find(key);
  return at == metadata.end() ? nlohmann::json(nullptr) : *at;
}

CoreError read_error(int error) { return CoreError::io(std::error_code(error, std::generic_category())); }

}  // namespace

DownloadedFile::~DownloadedFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> DownloadedFile::read_pieces(std::size_t chunk,
                                         const std::function<void(std::string_view)>& piece) const {
  std::string buffer(std::max<std::size_t>(chunk, 1), '\0');
  std::uint64_t at = 0;
  while (at < size_) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(buffer.size(), size_ - at));
    std::size_t have = 0;
    while (have < want) {
      const ssize_t n = ::pread(fd_, buffer.data() + have, want - have, off_t(at + have));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(read_error(errno));
      if (n == 0) return fail(read_error(EIO));  // shorter than it was written
      have += std::size_t(n);
    }
    piece(std::string_view(buffer.data(), want));
    at += want;
  }
  return {};
}

Result<std::string> DownloadedFile::read_all() const {
  std::string out;
  out.reserve(std::size_t(size_));
  if (auto r = read_pieces(1 << 20, [&](std::string_view bytes) { out.append(bytes); }); !r) return fail(r.error());
  return out;
}

DeclaredFile declare_file(std::string_view bytes) { return {bytes.size(), util::sha256_hex(bytes)}; }

std::string share_metadata(const assetbank::AssetRecord& asset, const DeclaredFile& model,
                           const DeclaredFile& roblox) {
  // nlohmann::json keeps its keys sorted, which is the order the service checks.
  const auto declared = [](const DeclaredFile& f) { return nlohmann::json{{"size", f.size}, {"sha256", f.sha256}}; };
  const nlohmann::json meta = {
      {"name", asset.name},
      {"description", asset.description},
      {"tags", asset.tags},
      {"triangles", metadata_field(asset.metadata, "triangles")},
      {"sizeStuds", metadata_field(asset.metadata, "sizeStuds")},
      {"surfaces", metadata_field(asset.metadata, "surfaces")},
      {"clientId", asset.id},
      {"files", {{"model", declared(model)}, {"roblox", declared(roblox)}}},
  };
  return meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> read_share_file(const std::vector<std::string>& files, std::string_view name) {
  const auto file = std::ranges::find_if(files, [&](const std::string& f) { return f.ends_with(name); });
  if (file == files.end()) return fail(CoreError::invalid(fmt::format("This asset has no {} to share.", name)));
  auto bytes = util::read_file(*file);
  if (!bytes) return fail(CoreError::io(bytes.error()));
  return std::move(*bytes);
}

Result<DownloadedFile> Community::community_download(std::string_view id, std::string_view file) {
  auto client = community_client();
  if (!client) return fail(client.error());
  if (file != "model" && file != "roblox" && file != "preview")
    return fail(CoreError::invalid("unknown community file"));
  auto checked = check_community_id(id);
  if (!checked) return fail(checked.error());
  http::Request r = community_request(*client, "GET", fmt::format("{}/{}/{}", kCommunityAssets, *checked, file));
  r.timeout = kTransferLimit;
  r.body_limit = file == "model" ? kModelFileLimit : kOtherFileLimit;
  // Named as an atomic write's temporary file, so that the start-up sweep of
  // the data folder takes it should the program be killed before it goes.
  const std::filesystem::path part =
      downloads_dir_ / fmt::format(".community-{}.zelvador-{}.tmp", file, util::new_uuid());
  const runtime::CancellationToken never;
  auto answer = client->account.download(r, part, never);
  if (!answer) {
    if (answer.error().too_large)
      return fail(CoreError::invalid(
          fmt::format("The Quorvane community sent a file Quorvane cannot take: {}", answer.error().message)));
    if (answer.error().got_status) {
      std::string text = account::account_transport_error(answer.error(), r.url);
      return fail(CoreError::invalid(text.substr(text.find(": ") + 2)));
    }
    return fail(CoreError::invalid("Could not reach the Quorvane community: " +
                                   account::account_transport_error(answer.error(), r.url)));
  }
  if (answer->head.status == 503)
    return fail(CoreError::invalid(
        "Its creator's Quorvane is closed: this model can be downloaded when they open it again."));
  if (answer->head.status < 200 || answer->head.status > 299)
    return fail(CoreError::invalid("This asset is no longer in the community."));
  const int fd = ::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const int open_error = errno;
  ::unlink(part.c_str());
  if (fd < 0) return fail(read_error(open_error));
  return DownloadedFile(fd, answer->size);
}

Result<nlohmann::json> Community::community_insert_payload(std::string_view id, std::string_view name,
                                                           std::string_view creator) {
  auto file = community_download(id, "roblox");
  if (!file) return fail(file.error());
  auto bytes = file->read_all();
  if (!bytes) return fail(bytes.error());
  auto parsed = codec::read_json<nlohmann::json>(*bytes);
  if (!parsed) return fail(CoreError::invalid(parsed.error().message));
  if (!parsed->is_object() && !parsed->is_null())
    return fail(CoreError::invalid("This community model has no parts that Studio can use."));
  // A stranger's document: only its parts reach the plugin, never a parent
  // path or anything else it might obey.
  nlohmann::json payload = nlohmann::json::object();
  if (parsed->is_object())
    if (auto parts = parsed->find("parts"); parts != parsed->end()) payload["parts"] = std::move(*parts);
  payload["name"] = std::string(first_chars(name, 60));
  payload["upload"] = true;
  if (const std::string_view who = trim_white_space(creator); !who.empty())
    payload["creator"] = std::string(first_chars(who, 40));
  return payload;
}

Result<std::string> Community::community_share(const assetbank::AssetRecord& asset) {
  auto client = community_client();
  if (!client) return fail(client.error());
  auto versions = assetbank::list_asset_versions(store_, asset.id);
  if (!versions) return fail(versions.error());
  if (versions->empty()) return fail(CoreError::invalid("This asset has no files to share."));
  const auto newest = std::ranges::max_element(
      *versions, [](const assetbank::BankVersion& a, const assetbank::BankVersion& b) { return a.version < b.version; });
  auto model = read_share_file(newest->files, "model.glb");
  if (!model) return fail(model.error());
  auto roblox = read_share_file(newest->files, "roblox.json");
  if (!roblox) return fail(roblox.error());
  auto preview = read_share_file(newest->files, "preview.png");
  if (!preview) return fail(preview.error());

  http::Request r = community_request(*client, "POST", kCommunityAssets);
  r.timeout = kTransferLimit;
  r.form.push_back({"meta", share_metadata(asset, declare_file(*model), declare_file(*roblox)), std::nullopt,
                    std::nullopt});
  r.form.push_back({"preview", std::move(*preview), "preview.png", "image/png"});
  auto answer = community_error_text(client->account.send(r), r.url);
  if (!answer) return fail(answer.error());
  if (answer->is_object())
    if (auto at = answer->find("id"); at != answer->end() && at->is_string()) return at->get<std::string>();
  return std::string();
}

std::optional<std::string> Community::relay_file(const RelayRequest& request) {
  const std::string_view name = request.kind == "model"    ? "model.glb"
                                : request.kind == "roblox" ? "roblox.json"
                                                           : "";
  if (name.empty()) return std::nullopt;
  auto versions = assetbank::list_asset_versions(store_, request.client_id);
  if (!versions) return std::nullopt;
  std::ranges::stable_sort(*versions, std::ranges::greater{}, &assetbank::BankVersion::version);
  for (const auto& version : *versions) {
    // A version without the file, or whose file cannot be read, is passed over.
    auto bytes = read_share_file(version.files, name);
    if (bytes && bytes->size() == request.size && util::sha256_hex(*bytes) == request.sha256) return std::move(*bytes);
  }
  return std::nullopt;
}

Result<void> Community::relay_cycle(const runtime::CancellationToken& cancel, std::uint32_t wait_seconds) {
  auto client = community_client();
  if (!client) return fail(client.error());
  const std::uint32_t wait = std::min(wait_seconds, kLongestWait);
  http::Request poll = community_request(*client, "GET", kCommunityRelay);
  poll.url += fmt::format("?wait={}", wait);
  poll.timeout = std::chrono::seconds(wait + 20);
  auto answer = community_error_text(client->account.send(poll, &cancel), poll.url);
  if (!answer) return fail(answer.error());

  std::vector<RelayRequest> requests;
  if (answer->is_object())
    if (auto list = answer->find("requests"); list != answer->end())
      if (auto read = codec::read_value<std::vector<RelayRequest>>(nlohmann::json(*list))) requests = std::move(*read);
  for (const auto& request : requests) {
    if (cancel.is_cancelled()) break;
    auto file = relay_file(request);
    auto id = check_community_id(request.request_id);
    if (!id) continue;
    const std::string path = fmt::format("{}/{}", kCommunityRelay, *id);
    http::Request reply = community_request(*client, file ? "PUT" : "DELETE", path);
    if (file) {
      reply.timeout = kTransferLimit;
      reply.headers.push_back({"Content-Type", "application/octet-stream"});
      reply.body = std::move(*file);
    }
    (void)community_error_text(client->account.send(reply, &cancel), reply.url);
  }
  return {};
}

}  // namespace zelvador::community
