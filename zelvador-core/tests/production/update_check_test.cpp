// The self-updater's check against a fake update service whose manifests are
// signed by the OpenSSL command-line tool with a key made for the test.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "http/http.hpp"
#include "production/production.hpp"
#include "support/fake_http_server.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::production {
namespace {

namespace fs = std::filesystem;

// An Ed25519 key in a PEM file, used through `openssl` only.
struct CliKey {
  // Must stay above pem: members are initialised in the order they are declared, and pem is built
  // from this path.
  test::TempDir dir;
  fs::path pem = dir.path() / "key.pem";

  // Writes a fresh private key for each object, so no key has to be kept with the tests.
  CliKey() { test::run_command("openssl genpkey -algorithm ed25519 -out '" + pem.string() + "'"); }

  // The raw 32 bytes: the end of the public key's DER form.
  std::array<std::uint8_t, 32> public_key() const {
    const fs::path der = dir.path() / "pub.der";
    test::run_command("openssl pkey -in '" + pem.string() + "' -pubout -outform DER -out '" + der.string() + "'");
    const std::string bytes = util::read_file(der).value_or("");
    std::array<std::uint8_t, 32> key{};
    // The size check keeps the subtraction inside the text when openssl failed and the file is
    // missing or short; the key then stays filled with zeros.
    if (bytes.size() >= key.size()) std::copy(bytes.end() - key.size(), bytes.end(), key.begin());
    return key;
  }

  // Returns the signature as base64 on a single line, the form the manifest carries. The message
  // goes through a file, as the tool is given paths here.
  std::string sign(const std::string& message) const {
    const fs::path msg = dir.path() / "msg", sig = dir.path() / "sig";
    // The unnamed stream is destroyed at the end of this statement, which closes the file, so
    // openssl reads the whole message on the next line.
    std::ofstream(msg, std::ios::binary) << message;
    test::run_command("openssl pkeyutl -sign -rawin -inkey '" + pem.string() + "' -in '" + msg.string() + "' -out '" +
                      sig.string() + "'");
    // The -A option keeps the output on one line. Line breaks at the end are stripped below, as
    // they would become part of the signature.
    std::string text = test::run_command("openssl base64 -A -in '" + sig.string() + "'");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
};

// Points the process-wide endpoints and release key at a local server and a test key for the
// length of one test. The member order matters: key and server come first because the initialisers
// below them use both, and each of those setters returns the old value that the destructor needs.
struct UpdateCheck : ::testing::Test {
  CliKey key;
  test::FakeHttpServer server;
  // Copies the current table and replaces just the update address, so the other services keep
  // theirs.
  http::Endpoints previous_endpoints = [this] {
    http::Endpoints table = http::endpoints();
    table.updates = server.origin();
    return http::set_endpoints(table);
  }();
  std::optional<std::array<std::uint8_t, 32>> previous_key = set_release_public_key(key.public_key());
  // The real build is a dev build, which check_for_update refuses before it asks the server, so
  // the tests pose as stable.
  AppVersion build = [] {
    AppVersion v = AppVersion::current();
    v.channel = ReleaseChannel::stable;
    return v;
  }();

  // Puts back the global state in reverse order. The body runs before the members are destroyed,
  // so the server still exists while the endpoints point to it.
  ~UpdateCheck() override {
    set_release_public_key(previous_key);
    http::set_endpoints(previous_endpoints);
  }

  // A manifest for this machine, signed (or its signature taken from `signed_as`).
  nlohmann::json manifest(const std::string& version, const std::string& signed_as = "") {
    const auto package = [](const std::string& v) { return "https://quorvane.com/downloads/quorvane-" + v + ".tar.gz"; };
    UpdateManifest m;
    // The signature covers this version and the package address made from it, while the JSON below
    // offers the version argument. With 9.1.0 signed as 9.0.9, both fields differ from what was
    // signed; without signed_as they agree.
    m.version = signed_as.empty() ? version : signed_as;
    m.channel = ReleaseChannel::stable;
    m.platform = build.platform;
    m.architecture = build.architecture;
    m.package_url = package(m.version);
    m.checksum = std::string(64, 'c');
    const std::string signature = key.sign(signed_update_message(m));
    return {{"version", version},
            {"channel", "stable"},
            {"platform", m.platform},
            {"architecture", m.architecture},
            {"packageUrl", package(version)},
            {"checksum", m.checksum},
            {"signature", signature},
            {"notesUrl", "https://quorvane.com/notes/" + version}};
  }
  // Sets the answer for the one path the check asks for. Tests call it again to change the answer
  // midway.
  void serve(const nlohmann::json& body) {
    server.route("GET", "/downloads/latest.json", test::FakeResponse::json(200, body.dump()));
  }
};

TEST_F(UpdateCheck, ANewerSignedReleaseIsFoundAndTheSameOneIsNot) {
  // An Ed25519 signature has 64 bytes, which base64 writes as 22 groups of 4, or 88 characters.
  // Asserted first, so a missing openssl tool is reported as such and not as a manifest that fails
  // to verify.
  ASSERT_EQ(key.sign("x").size(), 88u) << "the openssl tool did not sign";
  serve(manifest("9.1.0"));
  auto found = check_for_update(build);
  ASSERT_TRUE(found) << found.error().debug();
  // The result has two layers: the outer one is empty on failure, the inner one when the check
  // worked but found nothing newer.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->update.version, (SemVer{9, 1, 0}));
  EXPECT_EQ((*found)->update.checksum, std::string(64, 'c'));
  EXPECT_EQ((*found)->notes_url, "https://quorvane.com/notes/9.1.0");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/downloads/latest.json");

  // Correctly signed but equal to the running version, so the check succeeds and the inner value
  // is empty.
  serve(manifest(std::string(APP_VERSION)));
  auto same = check_for_update(build);
  ASSERT_TRUE(same) << same.error().debug();
  EXPECT_FALSE(same->has_value());
}

TEST_F(UpdateCheck, WhatDoesNotVerifyOrCannotBeReachedIsAFailure) {
  // Signed for another version: the signature does not cover what is offered.
  serve(manifest("9.1.0", "9.0.9"));
  auto forged = check_for_update(build);
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().message(),
            "This update could not be verified as genuine, so it was not installed. Quorvane was not changed \u2014 "
            "you are still running the version you had.");

  // An error status counts as a failed check and is not taken to mean that no update exists.
  server.route("GET", "/downloads/latest.json", test::FakeResponse::json(404, "{}"));
  EXPECT_FALSE(check_for_update(build));
  // With the version alone, the reader stops at the first field it lacks, channel, and the message
  // passes that name on.
  serve({{"version", "9.1.0"}});
  auto unread = check_for_update(build);
  ASSERT_FALSE(unread);
  EXPECT_NE(unread.error().message().find("missing field `channel`"), std::string::npos) << unread.error().message();

  // A development build asks nothing of the service.
  const auto asked = server.requests().size();
  AppVersion dev = build;
  dev.channel = ReleaseChannel::dev;
  auto refused = check_for_update(dev);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("This is a development build.")) << refused.error().message();
  // The count is unchanged, so the refusal came before any request was sent.
  EXPECT_EQ(server.requests().size(), asked);
}

// set_build_channel changes what AppVersion::current() reports for the whole process and returns
// the earlier setting. Handing that back restores the built-in channel, without which later tests
// would see beta.
TEST(BuildChannel, TheBuildsChannelUnlessATestSetsOne) {
  const ReleaseChannel built = AppVersion::current().channel;
  const auto previous = set_build_channel(ReleaseChannel::beta);
  EXPECT_EQ(AppVersion::current().channel, ReleaseChannel::beta);
  set_build_channel(previous);
  EXPECT_EQ(AppVersion::current().channel, built);
}

}  // namespace
}  // namespace zelvador::production
