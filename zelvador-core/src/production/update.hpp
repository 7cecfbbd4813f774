// The checks a release manifest passes before an update may be offered, the
// signature check against the release key, and whether an update may be
// installed now given the work that is running.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/codec.hpp"
#include "production/release.hpp"

struct evp_pkey_st;

namespace zelvador::production {

// A release manifest as the web UI passes it.
struct UpdateManifest {
  std::string version;
  ReleaseChannel channel = ReleaseChannel::stable;
  std::string platform;
  std::string architecture;
  std::string package_url;
  std::string checksum;
  std::string signature;
  std::optional<std::string> notes_url;
  std::optional<std::string> minimum_supported_version;
  std::optional<std::uint64_t> size_bytes;
};
constexpr auto codec_record(codec::Of<UpdateManifest>) {
  using namespace codec;
  using M = UpdateManifest;
  return record<M>("UpdateManifest", required<&M::version>("version"), required<&M::channel>("channel"),
                   required<&M::platform>("platform"), required<&M::architecture>("architecture"),
                   required<&M::package_url>("packageUrl"), required<&M::checksum>("checksum"),
                   required<&M::signature>("signature"), optional<&M::notes_url>("notesUrl"),
                   optional<&M::minimum_supported_version>("minimumSupportedVersion"),
                   optional<&M::size_bytes>("sizeBytes"));
}

// What an installer needs of a manifest that passed every check.
struct VerifiedUpdate {
  SemVer version;
  std::string package_url;
  std::string checksum;  // lower case
  std::optional<std::uint64_t> size_bytes;
};
constexpr auto codec_record(codec::Of<VerifiedUpdate>) {
  using namespace codec;
  using V = VerifiedUpdate;
  return record<V>("VerifiedUpdate", required<&V::version>("version"), required<&V::package_url>("packageUrl"),
                   required<&V::checksum>("checksum"), optional<&V::size_bytes>("sizeBytes"));
}

enum class UpdateRefusal {
  NotNewer, OtherPlatform, OtherArchitecture, OtherChannel, TooOldToUpdate, NotGenuine, Damaged, BadVersion,
  UnrecognisedSource, DevelopmentBuild
};
// The reason's sentence followed by the reassurance that nothing changed.
std::string update_refusal_message(UpdateRefusal reason);

class UpdateSignatureVerifier {
 public:
  virtual ~UpdateSignatureVerifier() = default;
  virtual bool verify(std::string_view message, std::string_view signature) const = 0;
};

// Ed25519 against one public key; the signature is the standard padded
// base64 of its 64 bytes, any other text is not genuine.
class Ed25519Verifier final : public UpdateSignatureVerifier {
 public:
  // The key is prepared once; a key OpenSSL refuses verifies nothing.
  explicit Ed25519Verifier(const std::array<std::uint8_t, 32>& public_key);
  bool verify(std::string_view message, std::string_view signature) const override;

 private:
  std::shared_ptr<evp_pkey_st> key_;
};

// The key releases are signed with, fixed when the program is built.
std::array<std::uint8_t, 32> release_public_key();
// Tests only: the key manifests are checked against in place of the release
// key (none: the release key again). Returns the previous replacement.
std::optional<std::array<std::uint8_t, 32>> set_release_public_key(std::optional<std::array<std::uint8_t, 32>> key);

// The six lines whose signature is checked: version, the channel as its
// JSON text, platform, architecture, package address and checksum.
std::string signed_update_message(const UpdateManifest& manifest);

// The checks in their fixed order; the first that fails decides.
std::variant<VerifiedUpdate, UpdateRefusal> verify_manifest(const UpdateManifest& manifest, const AppVersion& build,
                                                            bool address_accepted,
                                                            const UpdateSignatureVerifier& verifier);

// What the self-updater's check found: a newer release whose manifest passed
// every check, signature included.
struct AvailableUpdate {
  VerifiedUpdate update;
  std::optional<std::string> notes_url;
};

// The self-updater's check: fetches the one manifest endpoint of the update
// service, reads it and verifies it against `build` and the release key.
// Answers the update, or none when the release is not newer than the build;
// fails with Network when the endpoint cannot be reached or answers other
// than 2xx, Json when the manifest does not read, and Permission with the
// refusal sentence for any other refusal (a signature that does not verify,
// a development build).
Result<std::optional<AvailableUpdate>> check_for_update(const AppVersion& build);

// The update status as the web UI describes it; only ever read.
struct UpdateState {
  enum class Kind { Idle, Checking, UpToDate, UpdateAvailable, Downloading, Verifying, ReadyToInstall, Installing, Error };
  Kind kind = Kind::Idle;
  std::optional<SemVer> version;
  std::optional<std::string> notes_url;
  std::optional<std::uint8_t> percent;
  std::optional<std::string> message;
  std::optional<bool> current_version_intact;
};
namespace update_state_json {
bool read_text(codec::TextReader& r, UpdateState& out);
bool read_tree(const nlohmann::json& v, UpdateState& out, std::string& err);
void write(codec::Writer& w, const UpdateState& state);
void to_value(const UpdateState& state, nlohmann::ordered_json& out);
}  // namespace update_state_json
constexpr codec::CustomCodec<UpdateState> codec_custom(codec::Of<UpdateState>) {
  return {&update_state_json::read_text, &update_state_json::read_tree, &update_state_json::write,
          &update_state_json::to_value};
}

struct InstallReadiness {
  bool can_install_now = false;
  std::vector<std::string> blockers;
};
constexpr auto codec_record(codec::Of<InstallReadiness>) {
  using namespace codec;
  using R = InstallReadiness;
  return record<R>("InstallReadiness", required<&R::can_install_now>("canInstallNow"),
                   required<&R::blockers>("blockers"));
}

InstallReadiness install_readiness(const UpdateState& update, const ActiveWorkInput& work);

}  // namespace zelvador::production
