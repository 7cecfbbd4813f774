// The community of shared models: the signed-in client of the maker's
// community service, its answers turned into values or sentences, the
// catalogue (list, like, report, delete), downloads, sharing a banked model,
// and the relay that serves the files of one's own shared models on request.
//
// Nothing of the community is kept locally: every operation builds its own
// client from the account session in the credential store, and the bearer
// token goes nowhere but into the Authorization header of requests to the
// checked https address.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account.hpp"
#include "assetbank/assetbank.hpp"
#include "codec/codec.hpp"
#include "error.hpp"
#include "http/http.hpp"
#include "runtime/runtime.hpp"

namespace zelvador {
class Store;
}  // namespace zelvador

namespace zelvador::community {

inline constexpr std::string_view kSignIn = "Sign in to Quorvane to use the community.";
inline constexpr std::string_view kCommunityAssets = "/api/app/community/assets";
inline constexpr std::string_view kCommunityRelay = "/api/app/community/relay";

struct CommunityClient {
  account::AccountClient account;
  std::string token;
};
// A request to the service at `path` with the version header and the bearer.
http::Request community_request(const CommunityClient& client, std::string_view method, std::string_view path);

// The id when it is 1 to 64 ASCII letters, digits or "-"; else Invalid
// "unknown community asset".
Result<std::string> check_community_id(std::string_view id);

using Outcome = std::expected<http::Response, http::Failure>;
// The service's answer as a value (null for 204 or a body that is not
// JSON), or the sentence of its refusal; `url` is hidden from transport
// wording.
Result<nlohmann::ordered_json> community_error_text(const Outcome& outcome, std::string_view url);

// One file the service may ask the relay for.
struct RelayRequest {
  std::string request_id;
  std::string client_id;
  std::string kind;
  std::string sha256;
  std::uint64_t size = 0;
};
constexpr auto codec_record(codec::Of<RelayRequest>) {
  using namespace codec;
  using R = RelayRequest;
  return record<R>("RelayRequest", required<&R::request_id>("requestId"), required<&R::client_id>("clientId"),
                   required<&R::kind>("kind"), required<&R::sha256>("sha256"), required<&R::size>("size"));
}

// A model file as a share declares it.
struct DeclaredFile {
  std::uint64_t size = 0;
  std::string sha256;
};
DeclaredFile declare_file(std::string_view bytes);

// The share's metadata, keys in ascending byte order, as compact text.
std::string share_metadata(const assetbank::AssetRecord& asset, const DeclaredFile& model,
                           const DeclaredFile& roblox);

// The bytes of the first file whose path ends with `name`; Invalid "This
// asset has no {name} to share." when none does, Io when it cannot be read.
Result<std::string> read_share_file(const std::vector<std::string>& files, std::string_view name);

// A downloaded file, kept on the disk with its name already gone (nothing
// is left behind when the program ends) until this is destroyed: read in
// pieces, so the download is never held whole.
class DownloadedFile {
 public:
  explicit DownloadedFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  DownloadedFile(DownloadedFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
  DownloadedFile& operator=(DownloadedFile&&) = delete;
  ~DownloadedFile();
  std::uint64_t size() const { return size_; }
  // Hands on the bytes in order, `chunk` at a time (the last piece may be
  // shorter); Io when the file cannot be read.
  Result<void> read_pieces(std::size_t chunk, const std::function<void(std::string_view)>& piece) const;
  // All the bytes (for the small files only); Io when they cannot be read.
  Result<std::string> read_all() const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The community area; the Service owns one, commands and the relay reach it.
// Downloads go through files in `downloads_dir` (the data folder).
class Community {
 public:
  Community(account::Accounts& accounts, Store& store, std::filesystem::path downloads_dir)
      : accounts_(accounts), store_(store), downloads_dir_(std::move(downloads_dir)) {}
  Community(const Community&) = delete;
  Community& operator=(const Community&) = delete;

  // Whether a session token is stored.
  bool signed_in();
  // The client of the signed-in user; Invalid "Sign in…" without a session.
  Result<CommunityClient> community_client();

  // The catalogue, as the service answers it; `sort` is "likes" or "recent",
  // the query trimmed and cut to 80 characters, page 0 asks for page 1.
  Result<nlohmann::ordered_json> community_list(std::string_view sort, std::string_view query, std::uint32_t page);
  Result<nlohmann::ordered_json> community_like(std::string_view id, bool liked);
  Result<void> community_report(std::string_view id, std::string_view reason, std::string_view details);
  Result<void> community_delete(std::string_view id);

  // One file ("model", "roblox" or "preview") of a shared model, streamed
  // to the disk under its kind's size limit (model 128 MB, others 32 MB).
  Result<DownloadedFile> community_download(std::string_view id, std::string_view file);
  // The part description of a shared model as the plugin's insert_model
  // takes it: only its parts, with the name (cut to 60 characters) and the
  // creator (trimmed, cut to 40) given, uploaded.
  Result<nlohmann::json> community_insert_payload(std::string_view id, std::string_view name,
                                                  std::string_view creator);

  // Shares the asset's newest version; the community id ("" when the
  // service names none).
  Result<std::string> community_share(const assetbank::AssetRecord& asset);

  // The bytes of the newest version's file that still matches what the
  // request declares; none otherwise.
  std::optional<std::string> relay_file(const RelayRequest& request);
  // One relay cycle: a poll (waiting up to `wait_seconds`, at most 25), then
  // each request served or declined in turn. Fails when the poll does.
  Result<void> relay_cycle(const runtime::CancellationToken& cancel, std::uint32_t wait_seconds = 25);

 private:
  account::Accounts& accounts_;
  Store& store_;
  std::filesystem::path downloads_dir_;
};

}  // namespace zelvador::community
