// The build around Blender, with a stand-in Blender (a shell script) that
// answers as the case asks: refusals before any job, how each way Blender
// can end is read back, the time limit that ends the whole process group,
// and one build at a time. The builder itself runs in the desktop's tests.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "compiler.hpp"
#include "model_workshop/model_workshop.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::model_workshop {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFakeBlender = R"sh(#!/bin/sh
for a; do job=$result; result=$a; done
dir=$(dirname "$result")
echo "$@" > "$dir/args.txt"
env | grep -c BLENDER_USER_SCRIPTS > "$dir/env.txt"
echo "start $(basename "$dir")" >> "$FAKE_LOG"
case "$FAKE_BLENDER" in
  ok) printf '{"ok":true,"report":{"triangles":12},"error":7}' > "$result" ;;
  only_ok) printf '{"ok":true}' > "$result" ;;
  failed) printf '{"ok":false,"status":"over_budget","error":"Still 25000","report":{"triangles":25000}}' > "$result"; exit 3 ;;
  none) exit 1 ;;
  garbage) printf 'not json' > "$result" ;;
  slow) until [ -e "$FAKE_GO" ]; do sleep 0.01; done; printf '{"ok":true}' > "$result" ;;
  given) cat "$FAKE_RESULT" > "$result" ;;
  big) head -c 1572864 /dev/zero > "$dir/model.glb"; printf '{"ok":true}' > "$result" ;;
  over) head -c 1572864 /dev/zero > "$dir/model.glb"; printf blend > "$dir/source.blend"
    printf '{"ok":false,"status":"over_budget","error":"Still 25000","report":{"triangles":25000}}' > "$result" ;;
  hang) (sleep 1.5; touch "$dir/late") & sleep 30 ;;
esac
echo "end $(basename "$dir")" >> "$FAKE_LOG"
)sh";

struct ModelBuildTest : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv env;
  std::shared_ptr<ModelJobStore> store = ModelJobStore::load(dir.path() / "models");
  fs::path blender = dir.write("bin/blender", kFakeBlender);

  void SetUp() override {
    ::chmod(blender.c_str(), 0755);
    env.set("FAKE_LOG", (dir.path() / "log.txt").string());
    env.set("BLENDER_USER_SCRIPTS", "/should/not/reach/blender");
  }
  BuildRequest request(std::string script = "import bpy\n") const {
    BuildRequest r;
    r.blender = blender;
    r.project_id = "p1";
    r.window_id = "w1";
    r.name = "  Old crate! ";
    r.script = std::move(script);
    r.sandbox = false;  // the stand-in is a shell script, and the sandbox has no shell
    return r;
  }
  Result<ModelJob> build(const char* mode, BuildRequest r, std::chrono::milliseconds limit = kBuildLimit) {
    env.set("FAKE_BLENDER", mode);
    return build_model(*store, r, nullptr, limit);
  }
};

// A models folder whose path is not UTF-8 cannot be named to Blender: the
// build is refused with what to set, records no job and runs nothing.
TEST_F(ModelBuildTest, AModelsFolderWhosePathIsNotUtf8IsRefusedWithWhatToSet) {
  auto odd = ModelJobStore::load(dir.path() / "h\xFF" / "models");
  env.set("FAKE_BLENDER", "ok");
  auto job = build_model(*odd, request(), nullptr, kBuildLimit);
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().kind(), ErrorKind::Invalid);
  EXPECT_NE(job.error().message().find("set APPDATA (or XDG_DATA_HOME)"), std::string::npos) << job.error().message();
  EXPECT_FALSE(fs::exists(dir.path() / "h\xFF" / "models" / "p1"));
  EXPECT_FALSE(fs::exists(dir.path() / "log.txt"));
}

TEST_F(ModelBuildTest, RefusalsRecordNoJob) {
  const auto refused = [&](BuildRequest r) {
    auto job = build("ok", std::move(r));
    EXPECT_FALSE(job);
    return job ? std::string() : job.error().message();
  };
  EXPECT_EQ(refused(request(" \n\t ")), "The script is empty.");
  EXPECT_EQ(refused(request(std::string(kMaxScriptBytes + 1, '#'))), "The script is too long for a model.");
  auto r = request();
  r.base_job_id = "m0000000000";
  EXPECT_EQ(refused(r), "No model m0000000000: use the job id a previous blender_build returned.");
  auto other = build("ok", request());
  ASSERT_TRUE(other);
  r.base_job_id = other->id;
  r.project_id = "p2";
  EXPECT_EQ(refused(r), "That model belongs to another project.");
  EXPECT_FALSE(fs::exists(dir.path() / "models" / "p2"));
  // The longest script there may be is built.
  EXPECT_TRUE(build("ok", request(std::string(kMaxScriptBytes, '#'))));
}

TEST_F(ModelBuildTest, EachWayBlenderEndsIsReadBack) {
  auto ok = build("ok", request());
  ASSERT_TRUE(ok) << ok.error().debug();
  EXPECT_EQ(ok->status, ModelJobStatus::ready);
  EXPECT_EQ(ok->name, "Old crate");
  EXPECT_EQ(ok->report, nlohmann::json::parse(R"({"triangles":12})"));
  EXPECT_EQ(ok->error, std::nullopt);  // not a string
  EXPECT_EQ(ok->id.size(), 11u);
  EXPECT_EQ(ok->id[0], 'm');
  EXPECT_EQ(store->get(ok->id)->status, ModelJobStatus::ready);
  const fs::path folder = dir.path() / "models" / "p1" / ok->id;
  EXPECT_EQ(*util::read_file(folder / "model.py"), "import bpy\n");
  EXPECT_EQ(*util::read_file(folder / "env.txt"), "0\n");
  EXPECT_EQ(*util::read_file(folder / "args.txt"),
            "--background --factory-startup --python " + (folder / "quorvane_model_builder.py").string() + " -- " +
                (folder / "job.json").string() + " " + (folder / "result.json").string() + "\n");
  const auto builder = *util::read_file(folder / "quorvane_model_builder.py");
  EXPECT_EQ(builder, builder_script());
  const auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (auto at = builder.find(what); at != std::string::npos; at = builder.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_GT(count("\r\n"), 100u);
  EXPECT_EQ(count("\r\n"), count("\n"));
  EXPECT_EQ(*util::read_file(folder / "job.json"),
            R"({"script_path":")" + (folder / "model.py").string() + R"(","out_dir":")" + folder.string() +
                R"(","max_triangles":20000,"name":"Old crate","base_blend":null})");

  // A revision: the base's name, and its scene when it has one.
  util::write_file_atomic(folder / "source.blend", "blend").value();
  auto r = request();
  r.name = "";
  r.base_job_id = ok->id;
  auto revised = build("only_ok", r);
  ASSERT_TRUE(revised);
  EXPECT_EQ(revised->name, "Old crate");
  EXPECT_EQ(revised->base_job_id, ok->id);
  EXPECT_EQ(revised->report, nullptr);
  // The builder opens a copy in its own folder, never the earlier job's file.
  EXPECT_NE(util::read_file(revised->file("job.json"))->find(R"("base_blend":")" + revised->file("base.blend").string()),
            std::string::npos);
  EXPECT_EQ(*util::read_file(revised->file("base.blend")), "blend");

  struct Case {
    const char* mode;
    const char* error;
  } failures[] = {
      {"failed", "Still 25000"},
      {"none", "Blender stopped without a result."},
      {"garbage", "Unreadable build result: "},
  };
  for (const auto& c : failures) {
    auto job = build(c.mode, request());
    ASSERT_TRUE(job) << c.mode;
    EXPECT_EQ(job->status, ModelJobStatus::failed) << c.mode;
    ASSERT_TRUE(job->error) << c.mode;
    EXPECT_TRUE(job->error->starts_with(c.error)) << *job->error;
  }
  auto r2 = request();
  r2.blender = dir.path() / "no-blender";
  auto missing = build("ok", r2);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->error->starts_with("Could not start Blender: ")) << *missing->error;
}

TEST_F(ModelBuildTest, TheTimeLimitEndsBlenderAndEverythingItStarted) {
  auto job = build("hang", request(), std::chrono::milliseconds(500));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->status, ModelJobStatus::failed);
  EXPECT_EQ(job->error, "The build took longer than 240 seconds and was stopped: make the model simpler.");
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  EXPECT_FALSE(fs::exists(job->file("late")));

  runtime::CancellationToken cancel;
  env.set("FAKE_BLENDER", "hang");
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.cancel();
  });
  auto dropped = build_model(*store, request(), &cancel);
  later.join();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->error, "The build was interrupted before it finished.");
  EXPECT_EQ(store->get(dropped->id)->status, ModelJobStatus::failed);
}

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// A project's models stay within their disk cap: a build that would pass it
// first removes failed jobs, then is failed with only its result kept; a
// project already past it is refused before anything is recorded. Each time
// the user is told what to do.
TEST_F(ModelBuildTest, AProjectsModelsStayWithinTheirDiskCap) {
  constexpr std::uintmax_t kMB = 1u << 20;
  auto r = request();
  r.disk_cap = 3 * kMB;
  const fs::path project = dir.path() / "models" / "p1";
  const std::string tail = " MB on the disk, more than the 3 MB Quorvane keeps for one project. Ask the user to "
                           "decline the models they do not want, or to delete the folders of models they no longer "
                           "need from " + project.string() + "; then build again.";
  auto failed = build("failed", r);
  ASSERT_TRUE(failed);
  util::write_file_atomic(failed->file("views.png"), std::string(kMB, 'x')).value();

  // 1.5 MB beside the failed job's 1 MB: kept.
  auto first = build("big", r);
  ASSERT_TRUE(first) << first.error().debug();
  EXPECT_EQ(first->status, ModelJobStatus::ready) << first->error.value_or("");
  EXPECT_TRUE(store->get(failed->id));
  // 1.5 MB more: the failed job goes, and still it does not fit.
  auto second = build("big", r);
  ASSERT_TRUE(second) << second.error().debug();
  EXPECT_EQ(second->status, ModelJobStatus::failed);
  EXPECT_EQ(second->error, "The model was built but not kept: with it, this project's models would take 4" + tail);
  EXPECT_EQ(listing(second->folder), (std::vector<std::string>{"job-state.json", "result.json"}));
  EXPECT_FALSE(store->get(failed->id));
  EXPECT_FALSE(fs::exists(failed->folder));
  EXPECT_EQ(store->get(first->id)->status, ModelJobStatus::ready);
  EXPECT_TRUE(fs::exists(first->file("model.glb")));
  EXPECT_LE(store->project_bytes("p1"), 3 * kMB);

  // Past the cap once the failed job is gone too: refused, nothing recorded.
  util::write_file_atomic(first->file("views.png"), std::string(2 * kMB, 'x')).value();
  auto refused = build("ok", r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "The model was not built: this project's models take 4" + tail);
  EXPECT_FALSE(store->get(second->id));
  EXPECT_EQ(listing(project), std::vector<std::string>{first->id});
}

// An over-budget model keeps its files to be looked at and revised, and
// counts as a failed job: it makes room first, oldest first, but never for a
// build about to start from it, and its files go, with its error saying so,
// where they would take the project past its cap.
TEST_F(ModelBuildTest, AnOverBudgetModelIsKeptAndMakesRoomAsAFailedOne) {
  constexpr std::uintmax_t kMB = 1u << 20;
  auto r = request();
  r.disk_cap = 3 * kMB;
  auto over = build("over", r);
  ASSERT_TRUE(over) << over.error().debug();
  EXPECT_EQ(over->status, ModelJobStatus::failed);
  auto other = build("failed", r);
  ASSERT_TRUE(other);
  util::write_file_atomic(other->file("views.png"), std::string(kMB, 'x')).value();
  // 3.5 MB: one of the two failed jobs goes before the revision of the older.
  util::write_file_atomic(over->file("views.png"), std::string(kMB, 'x')).value();
  auto revised = r;
  revised.base_job_id = over->id;
  auto revision = build("ok", revised);
  ASSERT_TRUE(revision) << revision.error().debug();
  EXPECT_TRUE(store->get(over->id));
  EXPECT_FALSE(store->get(other->id));
  const auto spec = nlohmann::json::parse(*util::read_file(revision->file("job.json")));
  EXPECT_EQ(spec["base_blend"], revision->file("base.blend").string());
  EXPECT_EQ(*util::read_file(revision->file("base.blend")), "blend");

  r.disk_cap = kMB;
  auto past = build("over", r);
  ASSERT_TRUE(past) << past.error().debug();
  EXPECT_EQ(past->status, ModelJobStatus::failed);
  EXPECT_FALSE(store->get(over->id));
  EXPECT_EQ(past->error, "Still 25000 Its files were not kept: with them, this project's models would take 2 MB on "
                         "the disk, more than the 1 MB Quorvane keeps for one project. Ask the user to decline the "
                         "models they do not want, or to delete the folders of models they no longer need from " +
                             (dir.path() / "models" / "p1").string() + "; then build again.");
  EXPECT_EQ(past->report["triangles"], 25000);
  EXPECT_EQ(listing(past->folder), (std::vector<std::string>{"job-state.json", "result.json"}));
}

// Laid out on lines, as job-state.json is, a report nested deep takes many
// times its size in result.json: one that would take the job's record past
// what loading reads back is refused, and the record stays small and loads.
TEST_F(ModelBuildTest, AReportTooLargeForTheJobsRecordIsRefused) {
  std::string deep, flat, wide;
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  while (deep.size() < (1u << 18)) deep += std::string(120, '[') + "0" + std::string(120, ']') + ",";
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  while (flat.size() < (5u << 19)) flat += "0,";
  while (wide.size() < (1u << 20)) wide += R"({"name":"Plank.0001","triangles":12},)";
  const struct {
    const char* name;
    std::string report;
    bool kept;
  } cases[] = {
      {"nested deep", "[" + deep + "0]", false},
      {"a long list four levels down", "[[[[" + flat + "0]]]]", false},
      {"many objects", R"({"triangles":12,"objects":[)" + wide + R"({"name":"Last","triangles":1}]})", true},
  };
  for (const auto& c : cases) {
    const fs::path given = dir.write("given.json", R"({"ok":true,"report":)" + c.report + "}");
    env.set("FAKE_RESULT", given.string());
    auto job = build("given", request());
    ASSERT_TRUE(job) << c.name;
    const auto state = fs::file_size(job->file("job-state.json"));
    EXPECT_LE(state, kJobStateBytes) << c.name;
    EXPECT_TRUE(ModelJobStore::load(dir.path() / "models")->get(job->id)) << c.name;
    if (c.kept) {
      EXPECT_EQ(job->status, ModelJobStatus::ready) << c.name;
      EXPECT_GT(state, 1u << 20) << c.name;
      continue;
    }
    EXPECT_EQ(job->status, ModelJobStatus::failed) << c.name;
    EXPECT_EQ(job->error, "The build's result.json was refused: what it reports would take more than 16 MB in the "
                          "job's record.")
        << c.name;
    EXPECT_EQ(job->report, nullptr) << c.name;
  }
}

TEST_F(ModelBuildTest, TwoBuildsRunOneAfterTheOther) {
  // The first Blender waits for the go, given once both jobs are building.
  env.set("FAKE_BLENDER", "slow");
  env.set("FAKE_GO", (dir.path() / "go").string());
  std::vector<std::string> ids(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      auto job = build_model(*store, request());
      if (job) ids[i] = job->id;
    });
  const auto building = [&] {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir.path() / "models" / "p1", ec))
      if (auto j = store->get(entry.path().filename().string()); j && j->status == ModelJobStatus::building) ++count;
    return count;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (building() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(building(), 2u);
  std::ofstream(dir.path() / "go") << "go";
  for (auto& t : threads) t.join();
  const std::string log = *util::read_file(dir.path() / "log.txt");
  std::istringstream lines(log);
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  ASSERT_EQ(seen.size(), 4u) << log;
  EXPECT_EQ(seen[0].substr(6), seen[1].substr(4)) << log;  // start X, end X, start Y, end Y
  EXPECT_EQ(seen[2].substr(6), seen[3].substr(4)) << log;
}

}  // namespace
}  // namespace zelvador::model_workshop
