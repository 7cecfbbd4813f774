/*
 * Fetches the release manifest, decides whether the running build may take the update it
 * describes, and words the refusal when it may not. check_for_update downloads and parses the
 * manifest, has its package address checked, and passes both to verify_manifest, which runs its
 * checks in a fixed order and ends with the Ed25519 signature over the text from
 * signed_update_message. The key comes from release_public_key, whose replacement is process-wide
 * state behind a mutex. install_readiness is a separate, later question: whether work still
 * running holds up an update that is ready.
 */
#include "production/update.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "http/http.hpp"
#include "util.hpp"

namespace zelvador::production {

namespace {

// Not a secret: the public half of the key release manifests are signed with.
constexpr std::string_view kReleasePublicKeyBase64 = "wKN18bZAvuQEwMZE8OWRqpfXPe2A5l05R9dwRgsipTU=";

constexpr std::size_t kSignatureBytes = 64;
// Base64 writes 4 characters per started group of 3 bytes: 64 bytes make 22 groups, so 88
// characters with two "=" at the end.
constexpr std::size_t kSignatureBase64Chars = 88;

std::string_view refusal_reason(UpdateRefusal reason) {
  switch (reason) {
    case UpdateRefusal::NotNewer: return "That update is not newer than the version you have.";
    case UpdateRefusal::OtherPlatform: return "That update is for a different operating system.";
    case UpdateRefusal::OtherArchitecture: return "That update is for a different kind of processor.";
    case UpdateRefusal::OtherChannel: return "That update is on a different release channel.";
    case UpdateRefusal::TooOldToUpdate:
      return "This version is too old to update to that one directly. Download the latest installer from the "
             "Quorvane website instead.";
    case UpdateRefusal::NotGenuine: return "This update could not be verified as genuine, so it was not installed.";
    case UpdateRefusal::Damaged: return "The downloaded update was damaged or incomplete, so it was not installed.";
    case UpdateRefusal::BadVersion: return "That update does not have a usable version number.";
    case UpdateRefusal::UnrecognisedSource:
      return "This update came from somewhere Quorvane does not recognise, so it was not installed.";
    case UpdateRefusal::DevelopmentBuild: return "This is a development build. Updates are not installed over it.";
  }
  return "";
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// A stable build takes stable manifests only, a beta build takes stable and beta. Dev manifests
// are refused for every build, and a dev build accepts none.
bool channel_accepted(ReleaseChannel build, ReleaseChannel manifest) {
  if (manifest == ReleaseChannel::dev) return false;
  if (build == ReleaseChannel::stable) return manifest == ReleaseChannel::stable;
  return build == ReleaseChannel::beta;
}

bool is_sha256_hex(std::string_view checksum) {
  if (checksum.size() != 64) return false;
  for (char c : checksum)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string checksum_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Standard padded base64 of exactly 64 bytes, written the one canonical way.
std::optional<std::array<unsigned char, kSignatureBytes>> decode_signature(std::string_view text) {
  // The exact length also bounds the decoder's output: 88 characters fill the 66 bytes of
  // `decoded` and no more.
  if (text.size() != kSignatureBase64Chars) return std::nullopt;
  unsigned char decoded[kSignatureBase64Chars / 4 * 3];
  if (EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) < 0)
    return std::nullopt;
  std::array<unsigned char, kSignatureBytes> signature{};
  // EVP_DecodeBlock counts padding as zero bytes, so the last 2 of the 66 are not part of the
  // signature.
  std::copy_n(decoded, kSignatureBytes, signature.begin());
  // The decoder is lenient about padding and spare bits; only the text that
  // encodes these 64 bytes is accepted.
  unsigned char again[kSignatureBase64Chars + 1];
  // The extra byte in `again` holds the terminating NUL that EVP_EncodeBlock writes.
  EVP_EncodeBlock(again, signature.data(), static_cast<int>(signature.size()));
  if (std::string_view(reinterpret_cast<const char*>(again), kSignatureBase64Chars) != text) return std::nullopt;
  return signature;
}

}  // namespace

std::string update_refusal_message(UpdateRefusal reason) {
  return util::truncate_chars(refusal_reason(reason), 240) +
         " Quorvane was not changed \u2014 you are still running the version you had.";
}

// A key OpenSSL does not accept leaves `key_` null; construction still succeeds and verify then
// answers false for every message.
Ed25519Verifier::Ed25519Verifier(const std::array<std::uint8_t, 32>& public_key)
    : key_(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()),
           &EVP_PKEY_free) {}

bool Ed25519Verifier::verify(std::string_view message, std::string_view signature_text) const {
  const auto signature = decode_signature(signature_text);
  if (!signature || !key_) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 hashes internally, so the digest argument must be null, and the message has to go
  // through the one-shot EVP_DigestVerify rather than update calls.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1) return false;
  // Compared with 1 because failure may be 0 or a negative number, and a negative one would read
  // as true.
  return EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

namespace {

// Guards g_key_override; both the read and the swap below take it.
std::mutex g_key_mutex;
std::optional<std::array<std::uint8_t, 32>> g_key_override;

constexpr std::string_view kManifestPath = "/downloads/latest.json";
constexpr std::chrono::seconds kManifestTimeout{8};

}  // namespace

// The replacement is looked up on every call, before the cached built-in key, so setting or
// clearing it takes effect at the next check.
std::array<std::uint8_t, 32> release_public_key() {
  {
    const std::lock_guard lock(g_key_mutex);
    if (g_key_override) return *g_key_override;
  }
  static const std::array<std::uint8_t, 32> key = [] {
    std::array<std::uint8_t, 32> out{};
    // The key's 44 base64 characters decode to 33 bytes, the last one coming from the "=" padding;
    // only the first 32 are copied.
    unsigned char decoded[33];
    EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(kReleasePublicKeyBase64.data()),
                    static_cast<int>(kReleasePublicKeyBase64.size()));
    std::copy_n(decoded, out.size(), out.begin());
    return out;
  }();
  return key;
}

// The swap leaves the previous replacement in `key`, so a caller can restore it by passing the
// result back. An empty value brings back the built-in key.
std::optional<std::array<std::uint8_t, 32>> set_release_public_key(std::optional<std::array<std::uint8_t, 32>> key) {
  const std::lock_guard lock(g_key_mutex);
  std::swap(g_key_override, key);
  return key;
}

// Three outcomes: an update, an empty optional when the manifest is not newer, and an error for
// everything else. Network trouble gives a provider error, an unreadable manifest a json error,
// any other refusal a permission error with the user's message.
Result<std::optional<AvailableUpdate>> check_for_update(const AppVersion& build) {
  // A manifest the running build would refuse whatever it says is not fetched.
  if (build.channel == ReleaseChannel::dev)
    return fail(CoreError::permission(update_refusal_message(UpdateRefusal::DevelopmentBuild)));
  // Exactly one endpoint: when it cannot be reached the check fails, no
  // other address is tried.
  const http::Client client(http::ClientOptions{.user_agent = fmt::format("Quorvane/{}", APP_VERSION),
                                                .connect_timeout = kManifestTimeout});
  http::Request request = http::Request::get(http::endpoints().updates + std::string(kManifestPath),
                                             {{"Accept", "application/json"}});
  request.timeout = kManifestTimeout;
  auto answer = client.send(request);
  if (!answer)
    return fail(CoreError::provider(ProviderFailure::Network,
                                    fmt::format("the update service did not answer: {}", answer.error().message)));
  if (answer->status < 200 || answer->status > 299)
    return fail(CoreError::provider(ProviderFailure::Network,
                                    fmt::format("the update service answered {}", answer->status)));
  auto manifest = codec::read_json<UpdateManifest>(answer->body);
  if (!manifest) return fail(CoreError::json(manifest.error()));
  // Only whether the address passes is kept; verify_manifest turns a false into UnrecognisedSource
  // after its version and platform checks.
  const bool address_ok = std::holds_alternative<std::string>(validate_external_url(manifest->package_url));
  const Ed25519Verifier verifier(release_public_key());
  auto checked = verify_manifest(*manifest, build, address_ok, verifier);
  if (auto* refusal = std::get_if<UpdateRefusal>(&checked)) {
    // Being up to date is the normal answer, so this refusal is not reported as an error.
    if (*refusal == UpdateRefusal::NotNewer) return std::optional<AvailableUpdate>();
    return fail(CoreError::permission(update_refusal_message(*refusal)));
  }
  return std::optional<AvailableUpdate>(
      AvailableUpdate{std::get<VerifiedUpdate>(std::move(checked)), std::move(manifest->notes_url)});
}

// Builds the exact bytes the signature is checked against: six fields on separate lines, the
// channel in double quotes, no newline at the end. Fields go in as the manifest spells them, so
// changing case, order or separators here makes existing signatures fail.
std::string signed_update_message(const UpdateManifest& m) {
  std::string out = m.version;
  out += "\n\"";
  out += codec::enum_text(m.channel);
  out += "\"\n";
  out += m.platform;
  out += '\n';
  out += m.architecture;
  out += '\n';
  out += m.package_url;
  out += '\n';
  out += m.checksum;
  return out;
}

// The order decides which refusal is reported when several apply. The signature comes last, so
// NotGenuine means all other checks passed, and no VerifiedUpdate is returned without it.
std::variant<VerifiedUpdate, UpdateRefusal> verify_manifest(const UpdateManifest& m, const AppVersion& build,
                                                            bool address_accepted,
                                                            const UpdateSignatureVerifier& verifier) {
  if (build.channel == ReleaseChannel::dev) return UpdateRefusal::DevelopmentBuild;
  auto version = SemVer::parse(m.version);
  if (!version) return UpdateRefusal::BadVersion;
  if (!same_ignoring_ascii_case(m.platform, build.platform)) return UpdateRefusal::OtherPlatform;
  if (!same_ignoring_ascii_case(m.architecture, build.architecture)) return UpdateRefusal::OtherArchitecture;
  if (!channel_accepted(build.channel, m.channel)) return UpdateRefusal::OtherChannel;
  // Versions compare as numbers, major first: 1.10.0 is newer than 1.9.3. An equal version is
  // refused too.
  if (!(*version > build.semantic_version)) return UpdateRefusal::NotNewer;
  if (m.minimum_supported_version) {
    auto minimum = SemVer::parse(*m.minimum_supported_version);
    if (!minimum) return UpdateRefusal::BadVersion;
    // A build exactly at the minimum may update; without a minimum there is no lower limit.
    if (build.semantic_version < *minimum) return UpdateRefusal::TooOldToUpdate;
  }
  if (!address_accepted) return UpdateRefusal::UnrecognisedSource;
  if (!is_sha256_hex(m.checksum)) return UpdateRefusal::Damaged;
  if (!verifier.verify(signed_update_message(m), m.signature)) return UpdateRefusal::NotGenuine;
  // Lowercased only now, since the signature check needs the checksum as it was written.
  return VerifiedUpdate{*version, m.package_url, checksum_lower(m.checksum), m.size_bytes};
}

// The update's state is checked first, so running work is listed only once an update is ready.
// With two running agents, work_summary yields one phrase, which becomes the blocker, and
// can_install_now stays false; with all counts at zero the list is empty and it turns true.
InstallReadiness install_readiness(const UpdateState& update, const ActiveWorkInput& work) {
  if (update.kind != UpdateState::Kind::ReadyToInstall) return {false, {"No verified update is waiting."}};
  InstallReadiness r;
  r.blockers = work_summary(work);
  r.can_install_now = r.blockers.empty();
  return r;
}

}  // namespace zelvador::production
