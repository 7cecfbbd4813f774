// The model job store on real folders: which job-state.json files load and
// how, what a save writes, pruning by age and status, room made under a
// project's disk cap, and the listings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "model_workshop/model_workshop.hpp"
#include "support/clock.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::model_workshop {
namespace {

namespace fs = std::filesystem;

std::string state_text(const std::string& id, const std::string& status, const std::string& created,
                       const std::string& extra = "", const std::string& project = "p1") {
  return R"({"id":")" + id + R"(","projectId":")" + project + R"(","name":"Crate","status":")" + status +
         R"(","report":null,"createdAt":")" + created + "\"" + extra + "}";
}

struct ModelJobStoreTest : ::testing::Test {
  test::TempDir dir;
  fs::path root() const { return dir.path() / "models"; }
  void put(const std::string& relative, const std::string& text) { dir.write("models/" + relative, text); }
};

TEST_F(ModelJobStoreTest, LoadsOnlyWholeJobRecordsInJobFolders) {
  put("p1/m1/job-state.json", state_text("m1", "presented", "2025-01-01T00:00:00.000Z", R"(,"extra":[1,2])"));
  put("p1/m2/job-state.json", state_text("m2", "building", "2025-01-01T00:00:00.000Z", R"(,"error":"old")"));
  put("p1/m3/job-state.json", state_text("m3", "ready", "2025-01-01T00:00:00.000Z") + "\n\r\t ");
  put("p1/m4/job-state.json", state_text("m4", "ready", "2025-01-01T00:00:00.000Z") + "{}");
  put("p1/m5/job-state.json", state_text("m5", "finished", "2025-01-01T00:00:00.000Z"));
  put("p1/m6/job-state.json",
      R"({"id":"m6","projectId":"p1","name":"Crate","status":"ready","createdAt":"2025-01-01T00:00:00.000Z"})");
  put("p1/m7/job-state.json", state_text("m7", "ready", "x", R"(,"id":"m7")"));
  put("p1/job-state.json", state_text("m8", "ready", "2025-01-01T00:00:00.000Z"));
  put("p1/stray.txt", "not a folder");
  // A script's leftovers in place of the record: skipped, never waited on.
  put("p1/m9/model.py", "");
  ASSERT_EQ(::mkfifo((root() / "p1/m9/job-state.json").c_str(), 0600), 0);
  put("p1/m10/job-state.json.real", state_text("m10", "ready", "2025-01-01T00:00:00.000Z"));
  std::filesystem::create_symlink("job-state.json.real", root() / "p1/m10/job-state.json");
  const auto store = ModelJobStore::load(root());

  const auto m1 = store->get("m1");
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->folder, root() / "p1" / "m1");
  EXPECT_FALSE(m1->banked);
  EXPECT_EQ(m1->window_id, std::nullopt);
  EXPECT_EQ(m1->base_job_id, std::nullopt);
  EXPECT_TRUE(store->get("m3"));
  for (const char* gone : {"m4", "m5", "m6", "m7", "m8", "m9", "m10"}) EXPECT_FALSE(store->get(gone)) << gone;
  EXPECT_FALSE(store->get("M1"));

  // Building when Quorvane closed: failed in memory, the file untouched
  // until the next save.
  const auto m2 = store->get("m2");
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->status, ModelJobStatus::failed);
  EXPECT_EQ(m2->error, "The build was interrupted when Quorvane closed.");
  EXPECT_NE(util::read_file(root() / "p1/m2/job-state.json")->find("\"building\""), std::string::npos);
  store->save(*m2);
  EXPECT_NE(util::read_file(root() / "p1/m2/job-state.json")->find("\"failed\""), std::string::npos);
}

TEST_F(ModelJobStoreTest, SavesPrettyInFieldOrderWithEveryKey) {
  const auto store = ModelJobStore::load(root());
  ModelJob job;
  job.id = "m0123456789";
  job.project_id = "p1";
  job.name = "Crate";
  job.status = ModelJobStatus::changes_requested;
  job.report = nlohmann::json::parse(R"({"b":1,"a":[1,2]})");
  job.created_at = "2025-01-01T00:00:00.000Z";
  job.folder = root() / "p1" / job.id;
  fs::create_directories(job.folder);
  store->save(job);
  EXPECT_EQ(*util::read_file(job.file("job-state.json")),
            "{\n  \"id\": \"m0123456789\",\n  \"projectId\": \"p1\",\n  \"windowId\": null,\n  \"name\": \"Crate\",\n"
            "  \"status\": \"changes_requested\",\n  \"report\": {\n    \"a\": [\n      1,\n      2\n    ],\n"
            "    \"b\": 1\n  },\n  \"error\": null,\n  \"baseJobId\": null,\n"
            "  \"createdAt\": \"2025-01-01T00:00:00.000Z\",\n  \"banked\": false\n}");
  // Nothing but the file is left in the folder: the write went through a rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(job.folder), fs::directory_iterator()), 1);
  EXPECT_EQ(ModelJobStore::load(root())->get(job.id)->report, job.report);

  // A job whose folder is gone still lands in the table.
  job.id = "m9";
  job.folder = root() / "p1" / "gone";
  store->save(job);
  EXPECT_TRUE(store->get("m9"));
  EXPECT_FALSE(fs::exists(job.folder));
}

TEST_F(ModelJobStoreTest, PrunesOnlyOldFinishedJobsAndListsInTimeOrder) {
  test::FixedClock clock;  // 2025-06-01T08:30:15.250Z
  struct Case {
    const char* id;
    const char* status;
    const char* created;
    bool stays;
  } cases[] = {
      {"old_declined", "declined", "2025-04-30T08:30:15.250Z", false},
      {"old_ready", "ready", "2025-04-30 08:30:15.250Z", false},
      {"young_declined", "declined", "2025-05-03T08:30:15.250Z", true},
      {"old_presented", "presented", "2024-06-01T00:00:00.000Z", true},
      {"old_accepted", "accepted", "2024-06-01T00:00:00.000Z", true},
      {"not_a_time", "ready", "yesterday", true},
  };
  for (const auto& c : cases) put(std::string("p1/") + c.id + "/job-state.json", state_text(c.id, c.status, c.created));
  put("p2/other/job-state.json", state_text("other", "presented", "2020-01-01T00:00:00.000Z", "", "p2"));
  put("p1/later/job-state.json", state_text("later", "presented", "2025-01-01T00:00:00.000Z"));
  put("p1/acc2/job-state.json",
      state_text("acc2", "accepted", "2023-01-01T00:00:00.000Z", R"(,"banked":true)"));
  // Shaders of windows: one unused since before the cutoff, one renewed since.
  put("p1/.shaders-gone/index", "x");
  put("p1/.shaders-open/index", "x");
  const timespec times[2] = {{1'743'465'600, 0}, {1'743'465'600, 0}};  // 2025-04-01
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "p1/.shaders-gone").c_str(), times, 0), 0);
  const auto store = ModelJobStore::load(root());
  store->prune(30);
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<bool>(store->get(c.id)), c.stays) << c.id;
    EXPECT_EQ(fs::exists(root() / "p1" / c.id), c.stays) << c.id;
  }
  EXPECT_FALSE(fs::exists(root() / "p1/.shaders-gone"));
  EXPECT_TRUE(fs::exists(root() / "p1/.shaders-open/index"));

  std::vector<std::string> pending;
  for (const auto& j : store->pending("p1")) pending.push_back(j.id);
  EXPECT_EQ(pending, (std::vector<std::string>{"old_presented", "later"}));
  EXPECT_TRUE(store->pending("p3").empty());
  auto to_bank = store->jobs_to_bank();
  ASSERT_EQ(to_bank.size(), 1u);
  EXPECT_EQ(to_bank[0].id, "old_accepted");
  to_bank[0].banked = true;
  store->save(to_bank[0]);
  EXPECT_TRUE(store->jobs_to_bank().empty());
}

// Over its cap, a project's folder loses its failed jobs, then its declined
// ones, oldest first, and only until it fits; no other job, no other
// project's, and nothing behind a link, which counts only as a link.
TEST_F(ModelJobStoreTest, RoomIsMadeFromFailedThenDeclinedJobsOldestFirst) {
  constexpr std::uintmax_t kMB = 1u << 20;
  const struct {
    const char* id;
    const char* status;
    const char* created;
  } jobs[] = {
      {"failed_old", "failed", "2025-01-01T00:00:00.000Z"},   {"declined_old", "declined", "2025-01-02T00:00:00.000Z"},
      {"failed_new", "failed", "2025-03-01T00:00:00.000Z"},   {"ready_old", "ready", "2024-01-01T00:00:00.000Z"},
      {"presented", "presented", "2024-01-01T00:00:00.000Z"}, {"accepted", "accepted", "2024-01-01T00:00:00.000Z"},
      {"changes", "changes_requested", "2024-01-01T00:00:00.000Z"},
  };
  for (const auto& j : jobs) {
    put(std::string("p1/") + j.id + "/job-state.json", state_text(j.id, j.status, j.created));
    put(std::string("p1/") + j.id + "/model.glb", std::string(kMB, 'x'));
  }
  put("p2/elsewhere/job-state.json", state_text("elsewhere", "failed", "2020-01-01T00:00:00.000Z", "", "p2"));
  put("p2/elsewhere/model.glb", std::string(kMB, 'x'));
  const fs::path big = dir.write("home/big.bin", std::string(20 * kMB, 'x'));
  fs::create_symlink(big, root() / "p1" / "link.bin");
  const auto store = ModelJobStore::load(root());
  const std::uintmax_t full = store->project_bytes("p1");
  EXPECT_GE(full, 7 * kMB);
  EXPECT_LT(full, 7 * kMB + kMB / 2);
  EXPECT_EQ(store->make_room("p1", 8 * kMB), full);

  const struct {
    std::uintmax_t cap;
    const char* gone;  // the job this cap removes, after those above
  } steps[] = {{6 * kMB + kMB / 2, "failed_old"},
               {5 * kMB + kMB / 2, "failed_new"},
               {4 * kMB + kMB / 2, "declined_old"}};
  std::vector<std::string> gone;
  for (const auto& step : steps) {
    gone.push_back(step.gone);
    const std::uintmax_t left = store->make_room("p1", step.cap);
    EXPECT_LE(left, step.cap) << step.gone;
    EXPECT_EQ(left, store->project_bytes("p1")) << step.gone;
    for (const auto& j : jobs) {
      const bool stays = std::ranges::find(gone, j.id) == gone.end();
      EXPECT_EQ(static_cast<bool>(store->get(j.id)), stays) << step.gone << ": " << j.id;
      EXPECT_EQ(fs::exists(root() / "p1" / j.id), stays) << step.gone << ": " << j.id;
    }
  }
  // Nothing else goes, however small the cap.
  EXPECT_GT(store->make_room("p1", kMB), 4 * kMB);
  for (const char* id : {"ready_old", "presented", "accepted", "changes"}) EXPECT_TRUE(store->get(id)) << id;
  EXPECT_TRUE(store->get("elsewhere"));
  EXPECT_TRUE(fs::exists(root() / "p2" / "elsewhere" / "model.glb"));
  EXPECT_EQ(fs::file_size(big), 20 * kMB);
}

}  // namespace
}  // namespace zelvador::model_workshop
