// The texts made from a model job: the build report, the bank package's
// description, the tidy name and the maker's credit.
#include <gtest/gtest.h>

#include "model_workshop/model_workshop.hpp"
#include "support/temp_dir.hpp"

namespace zelvador::model_workshop {
namespace {

using Json = nlohmann::json;

// The fixed id and name come back word for word in the expected texts below. `report` must be
// valid JSON, since the parse throws on anything else; "null" gives a JSON null, which stands for
// a job without a report. A test sets the error, project and folder itself when it needs them.
ModelJob job_with(ModelJobStatus status, const char* report) {
  ModelJob job;
  job.id = "m1234567890";
  job.name = "Crate";
  job.status = status;
  job.report = Json::parse(report);
  return job;
}

// Gaps in a report must not break its text: a missing count prints as "null", a missing size as
// nothing, and a size entry that is not a number as 0.00, so [1,"x",2] reads 1.00 × 0.00 × 2.00.
// Variants without a name and warnings that are not strings are left out. An empty materials list
// drops its line, while [1,2] keeps the heading with nothing after it.
TEST(ModelBuildReport, ReadsWhatTheReportHolds) {
  struct Case {
    // A presented job is expected to read the same as a ready one.
    ModelJobStatus status;
    const char* report;
    std::optional<std::string> error;
    // Compared whole, so wording, line order and line breaks all count. The limit stays 20000 even
    // where the report gives a budget of 99.
    const char* text;
  } cases[] = {
      {ModelJobStatus::ready,
       R"({"triangles":12,"robloxParts":1,"sizeMetres":[2,2,2],"sizeStuds":[7.14,7.14,7.14],"simplified":null,
           "materials":["Wood"],"variants":[{"name":"Dark"},{"x":1},{"name":"Light"}],"warnings":["low",3]})",
       std::nullopt,
       "Model m1234567890 \"Crate\" ready.\nTriangles: 12 / 20000\n"
       "Size: 2.00 \u00d7 2.00 \u00d7 2.00 m (7.14 \u00d7 7.14 \u00d7 7.14 studs)\nParts in Roblox: 1\n"
       "Materials: Wood\nColour variants the user can pick: Dark, Light\nWarning: low\n"
       "Next: look at it with blender_preview; when it is right, show it to the user with blender_present."},
      {ModelJobStatus::ready, "null", std::nullopt,
       "Model m1234567890 \"Crate\" ready.\nTriangles: null / 20000\nSize:  m ( studs)\nParts in Roblox: null\n"
       "Next: look at it with blender_preview; when it is right, show it to the user with blender_present."},
      {ModelJobStatus::presented, R"({"simplified":true,"materials":[],"sizeStuds":[1,"x",2]})", std::nullopt,
       "Model m1234567890 \"Crate\" ready.\nTriangles: null / 20000\nSize:  m (1.00 \u00d7 0.00 \u00d7 2.00 studs)\n"
       "Parts in Roblox: null\nSimplified automatically from null triangles to fit the limit.\n"
       "Next: look at it with blender_preview; when it is right, show it to the user with blender_present."},
      {ModelJobStatus::ready, R"({"materials":[1,2]})", std::nullopt,
       "Model m1234567890 \"Crate\" ready.\nTriangles: null / 20000\nSize:  m ( studs)\nParts in Roblox: null\n"
       "Materials: \nNext: look at it with blender_preview; when it is right, show it to the user with "
       "blender_present."},
      {ModelJobStatus::failed, "null", std::nullopt,
       "Build m1234567890 failed.\nFix the script and call blender_build again."},
      {ModelJobStatus::failed, R"({"triangles":25000,"budget":99})", "Still 25000 triangles",
       "Build m1234567890 failed.\nStill 25000 triangles\nTriangles: 25000 (limit 20000).\n"
       "Fix the script and call blender_build again."},
  };
  for (const auto& c : cases) {
    ModelJob job = job_with(c.status, c.report);
    job.error = c.error;
    EXPECT_EQ(model_build_report(job), c.text) << c.report;
  }
}

// Sizes here have one decimal, not the build report's two: 3 becomes 3.0 and 7.14 becomes 7.1.
TEST(ModelSummary, DescribesTheModelAndFindsItsFiles) {
  test::TempDir dir;
  ModelJob job = job_with(ModelJobStatus::accepted, R"({"triangles":1520,"sizeStuds":[12.5,3,7.14]})");
  job.project_id = "p1";
  job.folder = dir.path();
  // The only file written: the summary still gives the path of model.glb, but no Roblox JSON path.
  dir.write("preview.png", "png");
  const auto p = model_summary(job, "maker");
  EXPECT_EQ(p.description, "Made by an AI with Blender: 1520 triangles, 12.5 \u00d7 3.0 \u00d7 7.1 studs.");
  EXPECT_EQ(p.glb_path, dir.path() / "model.glb");
  EXPECT_EQ(p.preview_path, dir.path() / "preview.png");
  EXPECT_EQ(p.roblox_json_path, std::nullopt);
  EXPECT_EQ(p.creator, "maker");
  EXPECT_EQ(p.job_id, job.id);
  // A count that is fractional (12.5) or negative (-3) reads as 0, and without usable sizes the
  // studs part is dropped.
  for (const char* report : {R"({"triangles":12.5})", R"({"triangles":-3,"sizeStuds":["a"]})"})
    EXPECT_EQ(model_summary(job_with(ModelJobStatus::accepted, report), std::nullopt).description,
              "Made by an AI with Blender: 0 triangles.");
}

TEST(ModelNames, CleanNamesAndCreditTheMaker) {
  // Punctuation turns into spaces and a run of them into one, while accented letters, dashes and
  // underscores stay. A name with nothing left becomes "Model", and the last one is cut from 43
  // characters to 40.
  const std::pair<const char*, const char*> names[] = {
      {"  Crate  ", "Crate"},           {"Château d'été #2", "Château d été 2"},
      {"a--b__c", "a--b__c"},           {"?!.,", "Model"},
      {"", "Model"},                    {"one   ,,  two", "one two"},
      {"0123456789012345678901234567890123456789XYZ", "0123456789012345678901234567890123456789"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(clean_model_name(in), out) << in;

  // Each step below fills in a name that outranks the one before: the email's part before the @,
  // the Discord name, its global name, then the display name. The blank display name here counts
  // as none.
  AccountNames account{" ", "maker@example.com", std::nullopt};
  EXPECT_EQ(model_creator_name(account), "maker");
  account.discord = AccountNames::Discord{"disc", std::nullopt};
  EXPECT_EQ(model_creator_name(account), "disc");
  account.discord->global_name = "Global";
  EXPECT_EQ(model_creator_name(account), "Global");
  // 45 characters, to show the credit is cut to 40.
  account.display_name = std::string(45, 'x');
  EXPECT_EQ(model_creator_name(account), std::string(40, 'x'));
  EXPECT_EQ(model_creator_name(AccountNames{"", "", std::nullopt}), std::nullopt);
  EXPECT_EQ(model_creator_name(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace zelvador::model_workshop
