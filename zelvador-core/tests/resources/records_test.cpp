#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "resources/resources.hpp"

namespace zelvador::resources {
namespace {

const std::string kJob =
    R"({"id":"00000000-0000-4000-8000-000000000001","jobType":"blender_model","owner":"3d","title":"Generate Tree",)"
    R"("priority":"normal","estimatedCpu":"medium","estimatedMemoryMb":2048,"isHeavy":true,"isRemote":false,)"
    R"("canPause":false,"canCancel":true,"createdAt":"2025-06-01T08:30:15.250Z","startedAt":null,)"
    R"("finishedAt":null,"status":"queued","statusReason":null,"overridden":false,"pausedBy":null,)"
    R"("acknowledged":false})";

TEST(ResourceJobRecord, WritesItsNineteenKeysAndReadsItsAbsentAcknowledgedAsFalse) {
  auto job = codec::read_json<ResourceJob>(kJob);
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_EQ(codec::write_json(*job), kJob);

  std::string without = kJob;
  without.erase(without.find(R"(,"acknowledged":false)"), std::string(R"(,"acknowledged":false)").size());
  for (const char* key : {R"(,"startedAt":null)", R"(,"finishedAt":null)", R"(,"statusReason":null)",
                          R"(,"pausedBy":null)"})
    without.erase(without.find(key), std::string(key).size());
  auto read = codec::read_json<ResourceJob>(without);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(codec::write_json(*read), kJob);
}

TEST(ResourceJobRecord, RefusesWhatIsNotAJob) {
  auto replaced = [](std::string from, std::string to) {
    std::string t = kJob;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {replaced(R"("overridden":false,)", ""), "missing field `overridden`"},
      {replaced(R"("jobType":"blender_model")", R"("jobType":"blender")"),
       "unknown variant `blender`, expected one of `ai_agent`, `vision_analysis`, `ui_preview`, "
       "`local_transcription`, `studio_operation`, `background_indexing`, `blender_model`, `blender_material`, "
       "`blender_render`, `blender_rig`, `blender_animation`, `blender_optimize`, `blender_export`, `local_model`"},
      {replaced(R"("status":"queued")", R"("status":"Queued")"), "unknown variant `Queued`"},
      {replaced(R"("status":"queued")", R"("status":"canceled")"), "unknown variant `canceled`"},
      {replaced(R"("estimatedMemoryMb":2048)", R"("estimatedMemoryMb":-1)"), "invalid value"},
      {replaced(R"("estimatedMemoryMb":2048)", R"("estimatedMemoryMb":1.5)"), "invalid type"},
      {replaced(R"("owner":"3d")", R"("owner":"3d","owner":"ui")"), "duplicate field `owner`"},
      {"5", "invalid type: integer `5`, expected struct ResourceJob"},
  };
  for (const auto& c : cases) {
    auto r = codec::read_json<ResourceJob>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
  }
}

TEST(ResourceJobRecord, ReadsTheArrayFormWithOrWithoutItsLastElement) {
  const std::string eighteen =
      R"(["id1","ai_agent","a","t","high","low",64,false,true,false,true,"2025-01-01T00:00:00.000Z",null,null,)"
      R"("running",null,false,null])";
  auto job = codec::read_json<ResourceJob>(eighteen);
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_FALSE(job->acknowledged);
  EXPECT_EQ(job->priority, JobPriority::High);
  EXPECT_EQ(job->status, JobStatus::Running);

  std::string nineteen = eighteen;
  nineteen.insert(nineteen.size() - 1, ",true");
  EXPECT_TRUE(codec::read_json<ResourceJob>(nineteen)->acknowledged);

  const std::string seventeen = eighteen.substr(0, eighteen.rfind(",null]")) + "]";
  auto short_form = codec::read_json<ResourceJob>(seventeen);
  ASSERT_FALSE(short_form);
  EXPECT_NE(short_form.error().message.find("invalid length 17, expected struct ResourceJob with 19 elements"),
            std::string::npos)
      << short_form.error().message;
}

TEST(ResourceJobRecord, EnumsReadTheOneKeyObjectForm) {
  auto job = codec::read_json<ResourceJob>(
      std::string(kJob).replace(kJob.find(R"("status":"queued")"), 17, R"("status":{"rejected":null})"));
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_EQ(job->status, JobStatus::Rejected);
}

TEST(PerformanceSettingsRecord, EveryKeyTakesItsDefault) {
  auto empty = codec::read_json<PerformanceSettings>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (PerformanceSettings{std::nullopt, true, true}));
  auto some = codec::read_json<PerformanceSettings>(R"({"reserveRamMb":null,"allowHeavyBackground":false})");
  ASSERT_TRUE(some);
  EXPECT_EQ(*some, (PerformanceSettings{std::nullopt, false, true}));
  EXPECT_EQ(codec::write_json(*some), R"({"reserveRamMb":null,"allowHeavyBackground":false,"pauseHeavyWhenStudioBusy":true})");
  EXPECT_EQ(*codec::read_json<PerformanceSettings>("[1024]"), (PerformanceSettings{1024, true, true}));
  EXPECT_FALSE(codec::read_json<PerformanceSettings>(R"({"reserveRamMb":-5})"));
}

TEST(StatusNames, ShowEachStatusAndLevelAsMessagesDo) {
  EXPECT_EQ(display_name(JobStatus::Queued), "Queued");
  EXPECT_EQ(display_name(JobStatus::Interrupted), "Interrupted");
  EXPECT_EQ(display_name(JobStatus::Rejected), "Rejected");
  EXPECT_EQ(display_name(ResourcePressure::Critical), "CRITICAL");
  EXPECT_EQ(display_name(PerformanceMode::Balanced), "BALANCED");
}

TEST(AdmissionDebugText, WritesTheVariantAndItsFields) {
  EXPECT_EQ(debug_text(admission::RunNow{}), "RunNow");
  EXPECT_EQ(debug_text(admission::Queue{"Roblox Studio is busy; heavy work waits"}),
            R"(Queue { reason: "Roblox Studio is busy; heavy work waits" })");
  EXPECT_EQ(debug_text(admission::Defer{"HIGH resource pressure", 15}),
            R"(Defer { reason: "HIGH resource pressure", retry_after_secs: 15 })");
  EXPECT_EQ(debug_text(admission::RejectResourceLimit{R"(a "b" \c)"}),
            R"(RejectResourceLimit { reason: "a \"b\" \\c" })");
}

}  // namespace
}  // namespace zelvador::resources
