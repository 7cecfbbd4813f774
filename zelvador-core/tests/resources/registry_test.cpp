// The registry file across restarts: recovery, the bounds, and files that do
// not read.
#include <gtest/gtest.h>

#include <functional>

#include "codec/codec.hpp"
#include "compiler.hpp"
#include "fakes.hpp"

namespace zelvador::resources {
namespace {

namespace fs = std::filesystem;
using test::ManagerTest;

std::string job_json(const std::string& id, const std::string& status, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","jobType":"blender_model","owner":"3d","title":"Job )" + id +
         R"(","priority":"background","estimatedCpu":"low","estimatedMemoryMb":1024,"isHeavy":true,)"
         R"("isRemote":false,"canPause":true,"canCancel":true,"createdAt":"2025-05-01T10:00:00.000Z",)"
         R"("startedAt":"2025-05-01T10:00:01.000Z","finishedAt":null,"status":")" +
         status + R"(","statusReason":null,"overridden":false,"pausedBy":null)" + extra + "}";
}

std::string read(const fs::path& p) { return util::read_file(p).value(); }

struct Registry : ManagerTest {
  void write(const std::string& text) { dir.write("resources/jobs.json", text); }
};

TEST_F(Registry, NoFileGivesAnEmptyRegistryAndNoFileUntilTheFirstSubmission) {
  EXPECT_TRUE(m().jobs().empty());
  EXPECT_TRUE(fs::is_directory(dir.path() / "resources"));
  EXPECT_FALSE(fs::exists(registry()));
  const auto job = m().submit(light("Preview")).job;
  EXPECT_EQ(read(registry()), R"({"jobs":[)" + codec::write_json(job) + R"(],"overrides":[]})");
}

TEST_F(Registry, OpenJobsComeBackInterruptedKeepingWhatTheyHad) {
  std::string paused = job_json("b", "paused", R"(,"acknowledged":true)");
  paused.replace(paused.find(R"("pausedBy":null)"), 15, R"("pausedBy":"user")");
  write(R"({"jobs":[)" + job_json("a", "running") + "," + paused + "," + job_json("c", "completed") +
        R"(],"overrides":["x"]})");
  const auto jobs = m().jobs();
  ASSERT_EQ(jobs.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(jobs[i].status, JobStatus::Interrupted);
    EXPECT_EQ(jobs[i].status_reason, "Quorvane closed while this job was open");
    EXPECT_EQ(jobs[i].finished_at, "2025-06-01T08:30:15.250Z");
    EXPECT_EQ(jobs[i].started_at, "2025-05-01T10:00:01.000Z");
  }
  EXPECT_EQ(jobs[1].paused_by, "user");
  EXPECT_TRUE(jobs[1].acknowledged);
  EXPECT_EQ(jobs[2].status, JobStatus::Completed);
  const auto events = m().recent_events(0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, ResourceEventKind::JobInterrupted);
  EXPECT_EQ(events[0].job_id, "a");
  EXPECT_EQ(events[0].message, "job interrupted by a previous session");
  EXPECT_FALSE(events[0].major);
  EXPECT_EQ(read(registry()), codec::write_json(PersistedJobs{jobs, {"x"}}));
}

TEST_F(Registry, AFileOfFinishedJobsIsNotRewrittenAtLoad) {
  const std::string text = "{ \"jobs\": [ " + job_json("a", "failed") + " ] }";
  write(text);
  EXPECT_EQ(m().jobs().size(), 1u);
  EXPECT_TRUE(m().recent_events(0).empty());
  EXPECT_EQ(read(registry()), text);
}

TEST_F(Registry, FormsThatReadAsEmpty) {
  for (const char* text : {"{}", "[]", "[[]]", R"({"other":1})"}) {
    write(text);
    manager.reset();
    EXPECT_TRUE(m().jobs().empty()) << text;
  }
  write("[[" + job_json("a", "completed") + R"(],["o"]])");
  manager.reset();
  EXPECT_EQ(m().jobs().size(), 1u);
}

// A file that does not read, or one entry that does not, is kept byte for
// byte until the first change, which moves it aside before writing.
TEST_F(Registry, WhatDoesNotReadIsKeptAsideNotLost) {
  std::string bad_entry = job_json("bad", "completed");
  bad_entry.erase(bad_entry.find(R"("overridden":false,)"), 19);
  struct Case {
    const char* name;
    std::string text;
    std::size_t kept;
  };
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += job_json(std::to_string(i), "completed") + ",";
  const Case cases[] = {
      {"trailing text", "{\"jobs\":[" + job_json("a", "completed") + "]} x", 0},
      {"not JSON", "{\"jobs\":[", 0},
      {"repeated top key", R"({"jobs":[],"jobs":[]})", 0},
      {"one entry lacks overridden", "{\"jobs\":[" + ten + bad_entry + "]}", 10},
      {"one entry has an unknown status", "{\"jobs\":[" + job_json("a", "done") + "," + ten.substr(0, ten.size() - 1) + "]}", 10},
  };
  for (const auto& c : cases) {
    fs::remove(dir.path() / "resources" / "jobs.json.unreadable");
    write(c.text);
    manager.reset();
    EXPECT_EQ(m().jobs().size(), c.kept) << c.name;
    EXPECT_EQ(read(registry()), c.text) << c.name;
    m().submit(light("First change"));
    EXPECT_EQ(read(dir.path() / "resources" / "jobs.json.unreadable"), c.text) << c.name;
    const auto now = codec::read_json<PersistedJobs>(read(registry()));
    ASSERT_TRUE(now) << c.name;
    EXPECT_EQ(now->jobs.size(), c.kept + 1) << c.name;
    // Only the first change moves the file aside.
    m().submit(light("Second change"));
    EXPECT_EQ(read(dir.path() / "resources" / "jobs.json.unreadable"), c.text) << c.name;
  }
}

TEST_F(Registry, TheBoundDropsFinishedJobsEarliestFirst) {
  std::string text = R"({"jobs":[)";
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 200; ++i) text += job_json("j" + std::to_string(i), i % 4 == 0 ? "interrupted" : "completed") + ",";
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  text.back() = ']';
  write(text + "}");
  const auto job = m().submit(light("One more")).job;
  const auto jobs = m().jobs();
  ASSERT_EQ(jobs.size(), 200u);
  EXPECT_EQ(jobs.front().id, "j1");
  EXPECT_EQ(jobs.back().id, job.id);

  // Open jobs are never dropped.
  std::string open = R"({"jobs":[)";
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 201; ++i) open += job_json("o" + std::to_string(i), "completed") + ",";
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  open.back() = ']';
  write(open + "}");
  manager.reset();
  for (int i = 0; i < 202; ++i) {
    JobRequest r = light("Open " + std::to_string(i));
    r.job_type = ResourceJobType::AiAgent;
    r.is_remote = true;
    m().submit(r);
  }
  const auto kept = m().jobs();
  EXPECT_EQ(kept.size(), 202u);
  EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](const ResourceJob& j) { return is_open(j.status); }));
}

TEST_F(Registry, TheRunAnywayLogKeepsItsFirstFiftyAndRecordsNoMore) {
  std::string overrides;
  for (int i = 0; i < 50; ++i) overrides += "\"old " + std::to_string(i) + "\",";
  overrides.pop_back();
  write(R"({"jobs":[],"overrides":[)" + overrides + "]}");
  probe->next = test::machine(16384, 12000);
  JobRequest r = heavy("Big", JobPriority::Background);
  PerformanceSettings p;
  p.allow_heavy_background = false;
  m().apply_performance_settings(ResourcePolicy{PerformanceMode::Balanced, std::nullopt, p});
  const auto queued = m().submit(r).job;
  ASSERT_EQ(queued.status, JobStatus::Queued);
  ASSERT_TRUE(m().run_anyway(queued.id));
  const auto stored = codec::read_json<PersistedJobs>(read(registry())).value();
  ASSERT_EQ(stored.overrides.size(), 50u);
  EXPECT_EQ(stored.overrides.front(), "old 0");
  EXPECT_EQ(stored.overrides.back(), "old 49");
  // Below the bound an override is recorded at the end.
  write(R"({"jobs":[],"overrides":["old 0"]})");
  manager.reset();
  probe->next = test::machine(16384, 12000);
  m().apply_performance_settings(ResourcePolicy{PerformanceMode::Balanced, std::nullopt, p});
  const auto again = m().submit(r).job;
  ASSERT_TRUE(m().run_anyway(again.id));
  const auto one_more = codec::read_json<PersistedJobs>(read(registry())).value();
  EXPECT_EQ(one_more.overrides, (std::vector<std::string>{"old 0", "2025-06-01T08:30:15.250Z RUN ANYWAY Big (" + again.id + ")"}));
}

// The kept texts must never stand in for a job that changed, went or came
// back under its id: each step's text is the whole lists written afresh.
TEST(RegistryTextTest, EqualsAFreshEncodingAfterEveryKindOfChange) {
  const auto job = [](const std::string& id, const std::string& status) {
    return codec::read_json<ResourceJob>(job_json(id, status)).value();
  };
  RegistryText text;
  PersistedJobs lists{{job("a", "running"), job("b", "completed"), job("c", "queued")}, {}};
  struct Step {
    const char* what;
    std::function<void(PersistedJobs&)> change;
  };
  const Step steps[] = {
      {"first", [](PersistedJobs&) {}},
      {"unchanged", [](PersistedJobs&) {}},
      {"one field", [](PersistedJobs& l) { l.jobs[0].status_reason = "Line \"one\"\nLine two"; }},
      {"removed", [](PersistedJobs& l) { l.jobs.erase(l.jobs.begin() + 1); }},
      {"added under an old id", [&](PersistedJobs& l) { l.jobs.push_back(job("b", "failed")); }},
      {"reordered", [](PersistedJobs& l) { std::swap(l.jobs.front(), l.jobs.back()); }},
      {"overrides", [](PersistedJobs& l) { l.overrides = {"ran anyway", "again"}; }},
      {"empty", [](PersistedJobs& l) { l.jobs.clear(); }},
  };
  for (const auto& step : steps) {
    step.change(lists);
    EXPECT_EQ(text.encode(lists.jobs, lists.overrides), codec::write_json(lists)) << step.what;
  }
}

}  // namespace
}  // namespace zelvador::resources
