/*
 * Exercises the step from a manifest to a verified update: signature, the order of the checks, the
 * JSON readers and the question whether an install may start. Signature tests use real Ed25519
 * keys made for each test, while the tests of the other checks use a verifier that agrees to
 * everything, so that one rule at a time decides. Both start from the same pair, a 0.5.8 build and
 * a 0.6.0 manifest that passes, and change single fields. Results are mostly compared as text,
 * which pins the wording and the JSON shape together.
 */
#include "production/update.hpp"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>

#include "compiler.hpp"
#include "codec/codec.hpp"
#include "support/update_signer.hpp"

namespace zelvador::production {
namespace {

using test::UpdateSigner;

// The running build the manifests are checked against; only the channel varies between tests. Its
// platform and architecture match good_manifest, so neither check fails unless a test changes a
// field.
AppVersion build_of(ReleaseChannel channel) {
  AppVersion v;
  v.semantic_version = {0, 5, 8};
  v.channel = channel;
  v.platform = "windows";
  v.architecture = "x86_64";
  return v;
}

// Passes every check except the signature, which is left unset: a test signs it or uses AcceptAll.
// The checksum is in capitals so that a test can tell the text as written from the lower-case form
// in the verified result.
UpdateManifest good_manifest() {
  UpdateManifest m;
  m.version = "0.6.0";
  m.channel = ReleaseChannel::stable;
  m.platform = "windows";
  m.architecture = "x86_64";
  m.package_url = "https://quorvane.com/downloads/quorvane-0.6.0.msi";
  m.checksum = std::string(64, 'A');
  return m;
}

// Takes the signature out of the picture, so a refusal must come from one of the other checks.
class AcceptAll final : public UpdateSignatureVerifier {
 public:
  bool verify(std::string_view, std::string_view) const override { return true; }
};

// Turns either alternative into text, so one string comparison covers success and refusal, and a
// failure prints something readable.
std::string outcome(const std::variant<VerifiedUpdate, UpdateRefusal>& r) {
  if (auto* refusal = std::get_if<UpdateRefusal>(&r)) return update_refusal_message(*refusal);
  return codec::write_json(std::get<VerifiedUpdate>(r));
}

TEST(UpdateSignature, GenuineManifestVerifiesAndAnyChangeDoesNot) {
  const UpdateSigner signer;
  const Ed25519Verifier verifier(signer.public_key());
  UpdateManifest m = good_manifest();
  m.size_bytes = 1234;
  // Signed after the fields above are set, since the message is built from the manifest as it
  // stands at that moment. The signature itself is not part of the message.
  m.signature = signer.sign(signed_update_message(m));
  // The manifest's 64 capital A digits come out as lower-case a, so later comparisons of the
  // checksum need not care about case.
  EXPECT_EQ(outcome(verify_manifest(m, build_of(ReleaseChannel::stable), true, verifier)),
            R"({"version":{"major":0,"minor":6,"patch":0},"packageUrl":"https://quorvane.com/downloads/)"
            R"(quorvane-0.6.0.msi","checksum":")" + std::string(64, 'a') + R"(","sizeBytes":1234})");

  const std::string not_genuine = update_refusal_message(UpdateRefusal::NotGenuine);
  std::string flipped = m.signature;
  // Swaps one character for another valid one, so the text still decodes and the signature check
  // itself has to fail.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  // 64 bytes give 86 data characters and two padding signs. Cutting at 86 removes just the
  // padding, and the signature is refused all the same.
  const std::string unpadded = m.signature.substr(0, 86);
  std::string spare_bits = m.signature;  // the last data character carries unused bits
  spare_bits[85] = static_cast<char>(spare_bits[85] ^ 1);
  // The other rows are an empty text, 88 characters outside the base64 alphabet, and a blank in
  // place of the first character. All must give the same refusal as a wrong signature, so a badly
  // encoded one neither passes nor gets a message of its own.
  for (const std::string& signature : {flipped, unpadded, spare_bits, std::string(), std::string(88, '!'),
                                       " " + m.signature.substr(1)}) {
    UpdateManifest bad = m;
    bad.signature = signature;
    EXPECT_EQ(outcome(verify_manifest(bad, build_of(ReleaseChannel::stable), true, verifier)), not_genuine)
        << signature;
  }
  // The message covers the checksum as written, and the channel.
  UpdateManifest other = m;
  // The same checksum in lower case, equal as a number but different as text, which is enough to
  // break the signature.
  other.checksum = std::string(64, 'a');
  EXPECT_EQ(outcome(verify_manifest(other, build_of(ReleaseChannel::stable), true, verifier)), not_genuine);
  other = m;
  other.channel = ReleaseChannel::beta;
  // The build is a beta one here so that the channel check lets the manifest through and the
  // signature decides.
  EXPECT_EQ(outcome(verify_manifest(other, build_of(ReleaseChannel::beta), true, verifier)), not_genuine);
  // Another key does not vouch for it.
  const UpdateSigner stranger;
  // The manifest is untouched and correctly signed, but by the first key; the verifier holds the
  // second.
  EXPECT_EQ(outcome(verify_manifest(m, build_of(ReleaseChannel::stable), true, Ed25519Verifier(stranger.public_key()))),
            not_genuine);
}

// The signer and the verifier must build this text byte for byte alike. The version is used as
// written, with its v, the channel keeps its JSON quotes, and no line break follows the checksum.
TEST(UpdateSignature, SignedMessageHasSixLinesAndTheQuotedChannel) {
  UpdateManifest m = good_manifest();
  m.version = "v0.6.0";
  m.channel = ReleaseChannel::beta;
  EXPECT_EQ(signed_update_message(m), "v0.6.0\n\"beta\"\nwindows\nx86_64\nhttps://quorvane.com/downloads/"
                                      "quorvane-0.6.0.msi\n" + std::string(64, 'A'));
}

TEST(UpdateChecks, FirstFailingCheckDecides) {
  // One row is one change to a good manifest. The name is printed on failure, and address_ok is
  // handed to verify_manifest as the answer to whether the download came from a recognised source.
  struct Case {
    const char* name;
    ReleaseChannel build;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(UpdateManifest&);
    bool address_ok;
    std::optional<UpdateRefusal> want;  // none: verified
  };
  using R = UpdateRefusal;
  // Some rows break two rules to show which is asked first: the dev build wins over an unusable
  // version, and an older version wins over a bad address. 0.5.8-beta.1 parses to 0.5.8, equals
  // the build and is not newer. A minimum of v0.5.8 lets the 0.5.8 build through, 0.5.9 does not.
  // The last checksum has 62 letters and one two-byte character: 64 bytes in all, so the length is
  // right and only the test for hex digits refuses it.
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  const Case cases[] = {
      {"dev build ignores the manifest", ReleaseChannel::dev, [](UpdateManifest& m) { m.version = "x"; }, true,
       R::DevelopmentBuild},
      {"unusable version", ReleaseChannel::stable, [](UpdateManifest& m) { m.version = "0.6"; }, true, R::BadVersion},
      {"platform in capitals", ReleaseChannel::stable, [](UpdateManifest& m) { m.platform = "WINDOWS"; }, true, {}},
      {"abbreviated platform", ReleaseChannel::stable, [](UpdateManifest& m) { m.platform = "win"; }, true,
       R::OtherPlatform},
      {"x64 is not x86_64", ReleaseChannel::stable, [](UpdateManifest& m) { m.architecture = "x64"; }, true,
       R::OtherArchitecture},
      {"stable refuses beta", ReleaseChannel::stable, [](UpdateManifest& m) { m.channel = ReleaseChannel::beta; },
       true, R::OtherChannel},
      {"beta takes stable", ReleaseChannel::beta, [](UpdateManifest&) {}, true, {}},
      {"beta takes beta", ReleaseChannel::beta, [](UpdateManifest& m) { m.channel = ReleaseChannel::beta; }, true, {}},
      {"dev manifest never", ReleaseChannel::beta, [](UpdateManifest& m) { m.channel = ReleaseChannel::dev; }, true,
       R::OtherChannel},
      {"same version", ReleaseChannel::stable, [](UpdateManifest& m) { m.version = "0.5.8"; }, true, R::NotNewer},
      {"pre-release compares as release", ReleaseChannel::stable, [](UpdateManifest& m) { m.version = "0.5.8-beta.1"; },
       true, R::NotNewer},
      {"not newer beats address", ReleaseChannel::stable, [](UpdateManifest& m) { m.version = "0.5.7"; }, false,
       R::NotNewer},
      {"minimum with v passes at equal", ReleaseChannel::stable,
       [](UpdateManifest& m) { m.minimum_supported_version = "v0.5.8"; }, true, {}},
      {"minimum above build", ReleaseChannel::stable, [](UpdateManifest& m) { m.minimum_supported_version = "0.5.9"; },
       true, R::TooOldToUpdate},
      {"minimum of two numbers", ReleaseChannel::stable, [](UpdateManifest& m) { m.minimum_supported_version = "0.5"; },
       true, R::BadVersion},
      {"address only", ReleaseChannel::stable, [](UpdateManifest&) {}, false, R::UnrecognisedSource},
      {"63 digits", ReleaseChannel::stable, [](UpdateManifest& m) { m.checksum.pop_back(); }, true, R::Damaged},
      {"65 digits", ReleaseChannel::stable, [](UpdateManifest& m) { m.checksum += 'a'; }, true, R::Damaged},
      {"non-ASCII digit", ReleaseChannel::stable,
       [](UpdateManifest& m) { m.checksum = std::string(62, 'a') + "\xc3\xa9"; }, true, R::Damaged},
  };
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  const AcceptAll accept;
  for (const auto& c : cases) {
    // Made anew for each row, so one row's change cannot leak into the next.
    UpdateManifest m = good_manifest();
    c.change(m);
    auto r = verify_manifest(m, build_of(c.build), c.address_ok, accept);
    if (c.want) {
      // A row that verifies although it should not ends the test here, because std::get on the
      // next line would throw.
      ASSERT_TRUE(std::holds_alternative<UpdateRefusal>(r)) << c.name;
      EXPECT_EQ(std::get<UpdateRefusal>(r), *c.want) << c.name;
    } else {
      EXPECT_TRUE(std::holds_alternative<VerifiedUpdate>(r)) << c.name << ": " << outcome(r);
    }
  }
}

TEST(UpdateChecks, RefusalSentenceEndsWithTheReassurance) {
  // The sentence for the reason comes first and the ending about the unchanged version is joined
  // to it, as the update check also shows for a manifest that is not genuine.
  EXPECT_EQ(update_refusal_message(UpdateRefusal::DevelopmentBuild),
            "This is a development build. Updates are not installed over it. Quorvane was not changed \u2014 you are "
            "still running the version you had.");
}

TEST(UpdateManifestJson, ObjectAndArrayFormsAndTheirErrors) {
  // Unknown keys such as extra are ignored, which lets the service add fields without breaking
  // installed versions.
  auto object = codec::read_json<UpdateManifest>(
      R"({"version":"1.0.0","channel":"beta","platform":"linux","architecture":"x86_64","packageUrl":"u",)"
      R"("checksum":"c","signature":"s","extra":1})");
  ASSERT_TRUE(object) << object.error().message;
  EXPECT_EQ(object->channel, ReleaseChannel::beta);
  EXPECT_FALSE(object->size_bytes);
  // The array form goes by position: the seven required fields first, then the optional ones. Null
  // in the eighth place skips that field, and the minimum version and the size follow. Reordering
  // the fields in the reader would break this form without touching the object form.
  auto array = codec::read_json<UpdateManifest>(
      R"(["1.0.0","stable","linux","x86_64","u","c","s",null,"0.1.0",7])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->size_bytes, 7u);
  EXPECT_EQ(array->minimum_supported_version, "0.1.0");

  // An empty object lacks every field; the error names the first one in reading order.
  EXPECT_EQ(codec::read_value<UpdateManifest>(nlohmann::json::object()).error().message, "missing field `version`");
  // The channel is read strictly: an unknown name is an error listing the accepted ones and does
  // not fall back to a default.
  auto nightly = codec::read_value<UpdateManifest>(nlohmann::json::parse(
      R"({"version":"1.0.0","channel":"nightly","platform":"p","architecture":"a","packageUrl":"u",)"
      R"("checksum":"c","signature":"s"})"));
  EXPECT_EQ(nightly.error().message, "unknown variant `nightly`, expected one of `stable`, `beta`, `dev`");
}

TEST(UpdateStateJson, ReadsEachVariantAndRefusesWithTheReadersWords) {
  // As in the version table, one text covers both outcomes: a number for a value that reads, the
  // reader's message for one that does not.
  struct Case {
    const char* json;
    std::string want;  // the kind's index, or the error
  };
  // The tag may stand after the other keys, and fields a state does not use are ignored, as with
  // the version of idle. Percent is an unsigned 8-bit number: 255 reads, 256 is refused and not
  // wrapped to 0.
  const Case cases[] = {
      {R"({"state":"idle","version":"ignored"})", "0"},
      {R"({"state":"up_to_date"})", "2"},
      {R"({"notesUrl":"n","version":{"major":1,"minor":0,"patch":0},"state":"update_available"})", "3"},
      {R"({"state":"downloading","version":{"major":1,"minor":0,"patch":0},"percent":255})", "4"},
      {R"({"state":"ready_to_install","version":{"major":1,"minor":0,"patch":0}})", "6"},
      {R"({"state":"error","message":"m","currentVersionIntact":true})", "8"},
      {R"({})", "missing field `state`"},
      {R"({"state":"ready_to_install"})", "missing field `version`"},
      {R"({"state":"error","message":"m"})", "missing field `currentVersionIntact`"},
      {R"({"state":"downloading","version":{"major":1,"minor":0,"patch":0},"percent":256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"state":"verifying","version":"1.0.0"})",
       "invalid type: string \"1.0.0\", expected struct SemVer"},
      {R"({"state":"installing","version":7})", "invalid type: integer `7`, expected struct SemVer"},
      {R"({"state":"paused"})",
       "unknown variant `paused`, expected one of `idle`, `checking`, `up_to_date`, `update_available`, "
       "`downloading`, `verifying`, `ready_to_install`, `installing`, `error`"},
      {R"("idle")", "invalid type: string \"idle\", expected internally tagged enum UpdateState"},
  };
  for (const auto& c : cases) {
    auto r = codec::read_value<UpdateState>(nlohmann::json::parse(c.json));
    // The number is the position in the Kind enum, counted from idle at 0 to error at 8. Inserting
    // or moving an enumerator shifts the expected values in the table.
    if (r) EXPECT_EQ(std::to_string(static_cast<int>(r->kind)), c.want) << c.json;
    else EXPECT_EQ(r.error().message, c.want) << c.json;
  }
  // The table compares just the kind, so this reads one state in full and looks at its fields,
  // again with the tag last.
  auto downloading = codec::read_json<UpdateState>(R"({"percent":40,"version":{"major":1,"minor":2,"patch":3},"state":"downloading"})");
  ASSERT_TRUE(downloading) << downloading.error().message;
  EXPECT_EQ(downloading->percent, 40);
  EXPECT_EQ(downloading->version->fmt(), "1.2.3");
}

// Two conditions are asked in turn: is a verified update ready, and is any work running. The
// second matters only when the first holds.
TEST(InstallReadiness, OnlyAReadyUpdateLooksAtTheWork) {
  UpdateState ready;
  ready.kind = UpdateState::Kind::ReadyToInstall;
  ready.version = SemVer{9, 9, 9};
  EXPECT_EQ(codec::write_json(install_readiness(ready, {})), R"({"canInstallNow":true,"blockers":[]})");
  ActiveWorkInput two_agents;
  // The blockers carry the same phrases as work_summary, so the update prompt and the closing
  // prompt speak alike.
  two_agents.running_agents = 2;
  EXPECT_EQ(codec::write_json(install_readiness(ready, two_agents)),
            R"({"canInstallNow":false,"blockers":["2 agents working"]})");
  UpdateState error;
  error.kind = UpdateState::Kind::Error;
  EXPECT_EQ(codec::write_json(install_readiness(error, {})),
            R"({"canInstallNow":false,"blockers":["No verified update is waiting."]})");
  // The running agents are not mentioned: with no update waiting, finishing the work would not
  // make an install possible.
  EXPECT_EQ(codec::write_json(install_readiness(error, two_agents)),
            R"({"canInstallNow":false,"blockers":["No verified update is waiting."]})");
}

TEST(UpdateSignature, ReleaseKeyIsAValidEd25519Key) {
  const auto& key = release_public_key();
  // The call returns a null pointer when it cannot make a key from these bytes. The smart pointer
  // frees the key with OpenSSL's own function, also when an expectation fails.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  EXPECT_TRUE(pkey);
  EXPECT_NE(key, (std::array<std::uint8_t, 32>{}));
}

}  // namespace
}  // namespace zelvador::production
