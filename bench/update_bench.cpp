// Signature checks of release manifests: 20,000 signed manifests through
// verify_manifest, beside OpenSSL's own Ed25519 verify rate measured in the
// same run (`openssl speed -seconds 3 ed25519`), as counters side by side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "production/production.hpp"
#include "support/update_signer.hpp"

namespace bench_update {

namespace production = zelvador::production;

// Sizes the fixture and the rate counter alike, so the two cannot drift apart.
constexpr int kManifests = 20000;

// Verifies per second as `openssl speed` reports them (the last column of the Ed25519 line).
double openssl_verify_rate() {
  // The deleter closes the pipe on every way out. Errors are discarded, so only the result table
  // is read; the call blocks until openssl has finished its timed runs.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen("openssl speed -seconds 3 ed25519 2>/dev/null", "r"), &pclose);
  if (!pipe) return 0;
  char line[512];
  double rate = 0;
  while (std::fgets(line, sizeof line, pipe.get())) {
    const std::string text(line);
    // Both words must be on the line, which passes over headings and other output. With no such
    // line the rate stays 0.
    if (text.find("Ed25519") == std::string::npos || text.find("EdDSA") == std::string::npos) continue;
    std::istringstream words(text);
    std::string word, last;
    while (words >> word) last = word;
    rate = std::stod(last);
  }
  return rate;
}

// The signer is declared first because the public key is taken from it, and members are
// initialized in the order of declaration.
struct SignedManifests {
  zelvador::test::UpdateSigner signer;
  std::array<std::uint8_t, 32> public_key = signer.public_key();
  std::vector<production::UpdateManifest> manifests;
  SignedManifests() {
    for (int i = 0; i < kManifests; ++i) {
      production::UpdateManifest m;
      m.version = "1.0." + std::to_string(i);
      m.channel = production::ReleaseChannel::stable;
      m.platform = "linux";
      m.architecture = "x86_64";
      m.package_url = "https://quorvane.com/downloads/quorvane-" + m.version + ".tar.gz";
      m.checksum = std::string(64, 'a');
      // The signature is set last, as the message is made from the fields filled in above. The
      // version and URL differ from one manifest to the next.
      m.signature = signer.sign(production::signed_update_message(m));
      manifests.push_back(std::move(m));
    }
  }
};

void BM_VerifyManifests(benchmark::State& state) {
  // Signing 20,000 manifests happens here, before the loop, and stays out of the measured time.
  static const SignedManifests fixture;
  production::AppVersion build;
  // 0.5.8 is below the lowest manifest version, 1.0.0, and the channel, platform and architecture
  // match the manifests, so each one is a fitting update.
  build.semantic_version = {0, 5, 8};
  build.channel = production::ReleaseChannel::stable;
  build.platform = "linux";
  build.architecture = "x86_64";
  const production::Ed25519Verifier verifier(fixture.public_key);
  std::size_t verified = 0;
  for (auto _ : state) {
    for (const auto& m : fixture.manifests)
      verified += std::holds_alternative<production::VerifiedUpdate>(production::verify_manifest(m, build, true, verifier));
  }
  // One refusal makes the sum fall short of 20,000 per pass and turns the run into an error
  // instead of a rate.
  if (verified != fixture.manifests.size() * state.iterations()) state.SkipWithError("a genuine manifest was refused");
  state.counters["manifest_verifies_per_s"] =
      benchmark::Counter(static_cast<double>(kManifests) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  // Runs after the timed loop, so its seconds do not count towards our rate.
  state.counters["openssl_verifies_per_s"] = openssl_verify_rate();
}
BENCHMARK(BM_VerifyManifests)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace bench_update

BENCHMARK_MAIN();
