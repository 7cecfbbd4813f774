#include <gtest/gtest.h>

#include "intelligence/intelligence.hpp"

namespace zelvador::intelligence {
namespace {

TEST(RedactSecrets, KnownValuesAndMarkers) {
  const std::string sk = std::string("s") + "k-";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"token=abcdefghijk", "token=abcdefghijk"},
      {"token=abcdefghijkl", "token=[REDACTED]"},
      {"Authorization: Bearer " + sk + "ant-api03-abcdefghijklmnop", "Authorization: Bearer [REDACTED]"},
      {"key " + sk + "proj-abcdefghijklmnopqrstu end", "key [REDACTED] end"},
      {"apiKey=abcdefghijklmnop, rest", "apiKey=[REDACTED], rest"},
      {"api_key=abcdefghijklmnop;x 'token=abcdefghijklmnop'", "api_key=[REDACTED];x 'token=[REDACTED]'"},
      {"x-api-key: abcdefghijklmnop<next", "x-api-key: [REDACTED]<next"},
      {"ends with token=", "ends with token="},
      {"API_KEY=abcdefghijklmnop Token=abcdefghijklmnop BEARER abcdefghijklmnop",
       "API_KEY=abcdefghijklmnop Token=abcdefghijklmnop BEARER abcdefghijklmnop"},
      {"token=[REDACTED]", "token=[REDACTED]"},
      {"Bearer abc!defghijklmnop", "Bearer abc!defghijklmnop"},
      // Wider than the vendors' formats alone: base64 values, Gemini and xAI keys, Gemini's header.
      {"token=abc/def+ghijkl==", "token=[REDACTED]"},
      {"key=AIzaSyA1234567890abcdefghijklmnopqrstu", "key=[REDACTED]"},
      {"use xai-abcdefghijklmnopqrstuvwx now", "use [REDACTED] now"},
      {"x-goog-api-key: abcdefghijklmnop\n", "x-goog-api-key: [REDACTED]\n"},
      {"https://h/cb?token=abcdefghijklmnop&state=1", "https://h/cb?token=[REDACTED]&state=1"},
      {"short " + sk + "abc", "short " + sk + "abc"},
      // Tokens of the common hosting and payment services.
      {"push with ghp_abcdefghijklmnopqrstuvwxyz0123456789 now", "push with [REDACTED] now"},
      {"github_pat_11ABCDEFG0abcdefghijkl_mnopqrstuvwxyz", "[REDACTED]"},
      {"oauth gho_abcdefghijklmnop1234", "oauth [REDACTED]"},
      {"aws AKIAIOSFODNN7EXAMPLE,", "aws [REDACTED],"},
      {"xoxb-1234567890-abcdefghij and xoxp-12-34-abcdefgh", "[REDACTED] and [REDACTED]"},
      {"stripe sk_live_abcdefghijklmnop", "stripe [REDACTED]"},
      {"the ghp_ prefix", "the ghp_ prefix"},
      {"a\n-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nAbc==\n-----END RSA PRIVATE KEY-----\nb",
       "a\n[REDACTED]\nb"},
      {"-----BEGIN PRIVATE KEY-----\nMIIEv", "[REDACTED]"},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"},
  };
  for (const auto& c : cases) EXPECT_EQ(compiler::redact_secrets(c.in, {}), c.out) << c.in;

  const std::vector<std::string> known = {"1234567", "12345678", "pairing/token!"};
  EXPECT_EQ(compiler::redact_secrets("a 1234567 b 12345678 c 12345678 d pairing/token!", known),
            "a 1234567 b [REDACTED] c [REDACTED] d [REDACTED]");
}

}  // namespace
}  // namespace zelvador::intelligence
