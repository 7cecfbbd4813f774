// Shared helpers of the command bodies.
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace quorvane {
namespace {

TEST(Helpers, Base64) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out);
}

TEST(Helpers, PercentDecodeHeader) {
  const std::pair<std::string, std::string> cases[] = {
      {"caf%C3%A9", "café"},  {"100%2", "100%2"},   {"100%", "100%"},       {"%zz%4", "%zz%4"},
      {"a+b", "a+b"},         {"%41%62", "Ab"},     {"%ff", "\xef\xbf\xbd"}, {"%2541", "%41"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode_header(in), out) << in;
}

TEST(Helpers, ProblemReportText) {
  const std::string text = problem_report_text("2026-01-02T03:04:05.000Z", "   ", "tech");
  EXPECT_TRUE(text.starts_with("Quorvane problem report\nDate: 2026-01-02T03:04:05.000Z\nQuorvane " QUORVANE_VERSION
                               " on linux ("))
      << text;
  EXPECT_TRUE(text.ends_with(
      ")\n\nWhat happened:\n(not described)\n\n--- Technical report (no API keys, no game code, no asset files) ---\ntech\n"))
      << text;
  EXPECT_NE(problem_report_text("d", "  it broke \n", "t").find("\nit broke\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
