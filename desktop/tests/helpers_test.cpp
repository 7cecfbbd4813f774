// Shared helpers of the command bodies.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "helpers.hpp"
#include "platform/platform.hpp"
#include "state.hpp"
#include "support/temp_dir.hpp"

namespace quorvane {
namespace {

// Compares helper output with fixed expected text, then follows a page address into the file
// handed to the browser. The first three tests are plain calls; the last swaps the desktop
// launcher for a recording one and must put the system launcher back before its first fatal
// assertion.
TEST(Helpers, Base64) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out);
}

TEST(Helpers, PercentDecodeHeader) {
  // A broken escape stays as it stands, and a plus sign is not a space. Decoding runs once:
  // "%2541" gives "%41", not "A". The lone byte FF is not UTF-8, so it comes out as U+FFFD.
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
  // The description is trimmed before use, which is also why the three spaces above count as not
  // described.
  EXPECT_NE(problem_report_text("d", "  it broke \n", "t").find("\nit broke\n"), std::string::npos);
}

TEST(Helpers, APageAddressReachesTheBrowserThroughAPrivateFileNotACommandLine) {
  zelvador::test::TempDir dir;
  auto launcher = std::make_shared<zelvador::platform::RecordingLauncher>();
  set_desktop_launcher(launcher);
  const std::string url = "http://127.0.0.1:4321/#token=0123abcd";
  const bool written = open_page_privately(url, dir.path());
  // Restored before the ASSERT, since a failed ASSERT returns from the test and would leave the
  // recorder in place.
  set_desktop_launcher(zelvador::platform::make_system_launcher());
  ASSERT_TRUE(written);
  const auto opened = launcher->opened();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (dir.path() / "quorvane-open.html").string());
  EXPECT_EQ(opened[0].find("token"), std::string::npos) << "the secret stays off the launcher's command line";
  std::ifstream in(opened[0]);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("content=\"0;url=" + url + "\""), std::string::npos) << text.str();
  struct stat st{};
  ASSERT_EQ(::stat(opened[0].c_str(), &st), 0);
  // The mask drops the file type bits; 0600 leaves the token readable by the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace quorvane
