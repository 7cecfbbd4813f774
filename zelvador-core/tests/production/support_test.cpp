/*
 * Checks what users are shown or may pass on when something goes wrong: redacted error text, the
 * health report, the diagnostic bundle, the storage probe, the about box and the JSON these
 * records are written as. Health tests start from one set of good readings and spoil single
 * fields. Bundle tests fill the sources first and then let the options decide what is copied from
 * them. Time is fixed by a clock object where a record carries a timestamp, and the storage test
 * works on real folders in a temporary directory.
 */
#include "production/support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/clock.hpp"
#include "support/temp_dir.hpp"

namespace zelvador::production {
namespace {

// Forty characters mixing letters and digits. Length alone does not trigger redaction: forty times
// a, or forty times 7, passes unchanged in the table below.
const std::string kKey40 = "a1b2c3d4e5f6g7h8i9j0a1b2c3d4e5f6g7h8i9j0";

TEST(RedactErrorText, ReplacesCredentialShapesAndKeepsLayout) {
  // A key is replaced without the quotes, brackets, equals sign or colon around it, so the text
  // keeps its layout, down to tabs and trailing blanks. For the known prefixes the limit lies
  // between six and seven characters: sk-abc and Bearer stay, sk-abcd and Bearerx go. The web
  // address shows that separators inside a plain link do not cause a match.
  const std::pair<std::string, std::string> cases[] = {
      {"plain\ttext  with\nbreaks ", "plain\ttext  with\nbreaks "},
      {"key " + kKey40 + " leaked", "key [redacted] leaked"},
      {"    \"token\": \"" + kKey40 + "\",", "    \"token\": \"[redacted]\","},
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(40, '7'), std::string(40, '7')},
      {"apiKey=" + kKey40, "apiKey=[redacted]"},
      {"apiKey=\"" + kKey40 + "\"", "apiKey=\"[redacted]\""},
      {"auth:" + kKey40, "auth:[redacted]"},
      {"sk-abcd", "[redacted]"},
      {"sk-abc", "sk-abc"},
      {"Bearer", "Bearer"},
      {"Bearerx", "[redacted]"},
      {"(ghp_0123456789)", "([redacted])"},
      {"https://example.com/a:b/c?d=e.f", "https://example.com/a:b/c?d=e.f"},
      {"trailing= and: ", "trailing= and: "},
      {"\"(),;", "\"(),;"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_error_text(in), out) << in;
}

// Gives each health test a complete set of good readings, so a test has to change only the fields
// it is about.
HealthInputs healthy_inputs() {
  HealthInputs in;
  // 1073741824 is 2 to the power of 30, so the report's GB is a binary one and this reads as 50.0
  // GB.
  in.free_bytes = 50ULL * 1073741824ULL;
  in.data_folder = "/data";
  in.schema_version = 12;
  in.database_ok = true;
  in.connected_providers = 2;
  in.data_folder_writable = true;
  in.bridge_running = true;
  in.studio_connected = true;
  in.blender_found = true;
  in.blender_version = "4.5";
  in.machine_readings = true;
  return in;
}

TEST(HealthReport, ChecksInOrderWithHeadline) {
  // The clock is not handed to build_health_report, yet it fixes the time the report records as
  // checked_at. It must therefore exist before the report is built.
  test::FixedClock clock;
  const auto r = build_health_report(AppVersion::current(), healthy_inputs());
  // Asserted, because the lines below index into the list and rely on its order.
  ASSERT_EQ(r.checks.size(), 8u);
  EXPECT_EQ(r.checks[1].detail, "Readable, schema version 12");
  EXPECT_EQ(r.checks[2].detail, "Writable, 50.0 GB free");
  EXPECT_EQ(r.checks[3].detail, "2 providers connected");
  EXPECT_EQ(r.checks[5].detail, "Blender 4.5 available");
  EXPECT_EQ(r.checks[6].area, HealthArea::updater);
  // Even with all these readings good, one of the eight checks is not ok, which makes the overall
  // level a warning and the headline count 1 thing.
  EXPECT_EQ(r.overall, HealthLevel::warning);
  EXPECT_EQ(r.headline, "Working. 1 thing is not set up yet.");
  EXPECT_EQ(r.checked_at, "2025-06-01T08:30:15.250Z");
  // Both areas exist in the enum but have no check in the report.
  for (const auto& c : r.checks) {
    EXPECT_NE(c.area, HealthArea::network);
    EXPECT_NE(c.area, HealthArea::permissions);
  }
}

TEST(HealthReport, ThresholdsBridgeAndErrors) {
  auto in = healthy_inputs();
  // Exactly 2 times 2 to the power of 30 bytes, the smallest amount still reported as enough. One
  // byte less changes the wording to "only" although both round to 2.0 GB.
  in.free_bytes = 2147483648ULL;
  EXPECT_EQ(build_health_report(AppVersion::current(), in).checks[2].detail, "Writable, 2.0 GB free");
  in.free_bytes = 2147483647ULL;
  EXPECT_EQ(build_health_report(AppVersion::current(), in).checks[2].detail, "Writable, only 2.0 GB free");

  in.studio_connected = false;  // a bridge in its error state still counts as running
  EXPECT_EQ(build_health_report(AppVersion::current(), in).checks[4].detail, "Waiting for Roblox Studio");

  in.database_ok = false;
  // A database error longer than 200 characters is cut there and given an ellipsis, so 250 become
  // 200 plus one sign.
  in.database_error = std::string(250, 'x');
  in.connected_providers = 1;
  in.blender_found = false;
  const auto r = build_health_report(AppVersion::current(), in);
  EXPECT_EQ(r.checks[1].detail, std::string(200, 'x') + "\u2026");
  EXPECT_EQ(r.checks[3].detail, "1 provider connected");
  // One error outranks the warnings, and the headline then counts problems alone: Blender is
  // missing too, but the number stays 1.
  EXPECT_EQ(r.overall, HealthLevel::error);
  EXPECT_EQ(r.headline, "1 problem to look at.");
}

TEST(DiagnosticBundle, OptionsDecideWhatIsKept) {
  BundleSources src;
  src.project_names = {"Obby"};
  src.recent_errors = {std::string(1500, 'e')};
  src.memory_titles = {"title " + kKey40};
  // Empty options mean that all are off. The sources are filled, so the empty lists prove that the
  // options hold the data back. Names and logs that were left out are then listed under excluded.
  auto off = data_inventory(AppVersion::current(), {}, src);
  EXPECT_FALSE(off.health);
  EXPECT_TRUE(off.project_names.empty() && off.recent_errors.empty() && off.logs.empty() && off.memory_titles.empty());
  EXPECT_EQ(off.excluded,
            (std::vector<std::string>{"API keys and provider credentials", "Project source code",
                                      "Asset and model files", "Memory and notebook content", "Project names", "Logs"}));
  auto on = data_inventory(AppVersion::current(), {true, true, true, true, true}, src);
  EXPECT_TRUE(on.health);
  // Switching everything on removes three of the six excluded lines; the other three stay whatever
  // the user chooses.
  EXPECT_EQ(on.excluded.size(), 3u);
  // Error texts have their own limit of 1000 characters, and titles are redacted even when the
  // user asked for them.
  EXPECT_EQ(on.recent_errors[0], std::string(1000, 'e') + "\u2026");
  EXPECT_EQ(on.memory_titles[0], "title [redacted]");
  // The colons and the dot of the time become hyphens, since Windows does not allow a colon in a
  // file name.
  EXPECT_EQ(diagnostic_file_name("2026-01-31T09:15:02.431Z"), "quorvane-diagnostics-2026-01-31T09-15-02-431Z.json");
}

TEST(StorageCheck, ProbesAndRecreatesTheFolder) {
  test::TempDir dir;
  // Neither of the two levels exists yet, so the check has to create both before it can probe.
  const auto data = dir.path() / "gone" / "data";
  const auto c = storage_check(data);
  ASSERT_TRUE(c) << c.error().debug();
  EXPECT_EQ(c->path, data.string());
  EXPECT_TRUE(c->writable);
  EXPECT_TRUE(std::filesystem::is_directory(data));
  // The probe file must be gone afterwards, or each check would leave it in the user's data
  // folder.
  EXPECT_FALSE(std::filesystem::exists(data / ".quorvane-write-probe"));
  EXPECT_TRUE(c->free_bytes.has_value());
  EXPECT_EQ(c->contents.size(), 4u);
  if (::geteuid() != 0) {  // root writes through permissions
    ::chmod(data.c_str(), 0500);
    // A folder that cannot be written to is a normal result with writable set to false, not an
    // error, which is why the result is dereferenced directly.
    EXPECT_FALSE(storage_check(data)->writable);
    ::chmod(data.c_str(), 0700);
  }
}

TEST(AboutInfo, EightNoticesAndNoUrls) {
  const auto a = about_info();
  EXPECT_EQ(a.title, "Quorvane 0.5.8");
  EXPECT_EQ(a.detail, "Development \u00b7 Linux x64");
  ASSERT_EQ(a.third_party.size(), 8u);
  EXPECT_EQ(a.third_party[0].name, "Blender");
  EXPECT_EQ(a.third_party[7].name, "Lucide");
  EXPECT_FALSE(a.urls.website || a.urls.release_notes);
}

}  // namespace
}  // namespace zelvador::production

namespace zelvador::production {
namespace {

TEST(ProductionRecords, WriteInTheirShapes) {
  test::FixedClock clock;
  EXPECT_EQ(codec::write_json(AppVersion::current()),
            R"({"semanticVersion":{"major":0,"minor":5,"patch":8},"buildNumber":null,"channel":"dev",)"
            R"("buildId":null,"buildDate":null,"platform":"linux","architecture":"x86_64"})");
  // The value is written under a key named after the action, here asset_id, in snake case unlike
  // the camel case of the other records.
  EXPECT_EQ(codec::write_json(std::get<DeepLinkAction>(parse_deep_link_url("quorvane://open-asset?id=a1"))),
            R"({"action":"open_asset","asset_id":"a1"})");
  EXPECT_EQ(codec::write_json(close_guard({})), R"({"confirm":false,"items":[],"headline":""})");
  // A partial object is accepted here and the counts it lacks take their defaults. BundleOptions,
  // at the end of this test, refuses one.
  auto work = codec::read_json<ActiveWorkInput>(R"({"runningAgents":2})");
  ASSERT_TRUE(work);
  EXPECT_EQ(work->running_agents, 2u);

  BundleSources src;
  // The name has the shape of a key on purpose. The bundle record still holds it as written, and
  // redaction happens when diagnostic_bundle_text turns the record into text.
  src.project_names = {"sk-live-secret-name"};
  // The options are given by position; the fifth one lets the project names through.
  const auto bundle = data_inventory(AppVersion::current(), {false, false, false, false, true}, src);
  EXPECT_EQ(codec::to_value(bundle)["projectNames"][0], "sk-live-secret-name");
  const std::string text = diagnostic_bundle_text(bundle);
  EXPECT_NE(text.find("\"[redacted]\""), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // With the health option off the key is written as null instead of being left out. The line
  // break and two blanks also pin the indented layout.
  EXPECT_NE(text.find("\n  \"health\": null"), std::string::npos);
  EXPECT_FALSE(codec::read_json<BundleOptions>(R"({"includeLogs":true})"));
}

}  // namespace
}  // namespace zelvador::production
