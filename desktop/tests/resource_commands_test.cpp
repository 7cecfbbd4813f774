// The resource commands through the real dispatcher on a fresh data folder
// with the machine's own /proc: the overview and snapshot replies, recovery
// from a registry file, and every refusal of the job actions.
#include <fstream>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "command_fixture.hpp"
#include "compiler.hpp"
#include "resources/resources.hpp"
#include "settings/settings.hpp"
#include "util.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
namespace res = zelvador::resources;

std::vector<std::string> keys_of(const OJson& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

std::uint64_t mem_total_mib() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kb = 0;
  meminfo >> key >> kb;
  return kb >> 10;
}

std::string stored_job(const std::string& id, const std::string& status, const std::string& paused_by = "null",
                       bool acknowledged = false) {
  return R"({"id":")" + id + R"(","jobType":"blender_render","owner":"3d","title":"Render )" + id +
         R"(","priority":"background","estimatedCpu":"high","estimatedMemoryMb":2048,"isHeavy":true,)"
         R"("isRemote":false,"canPause":true,"canCancel":true,"createdAt":"2026-01-02T10:00:00.000Z",)"
         R"("startedAt":"2026-01-02T10:00:01.000Z","finishedAt":null,"status":")" +
         status + R"(","statusReason":null,"overridden":false,"pausedBy":)" + paused_by +
         R"(,"acknowledged":)" + (acknowledged ? "true" : "false") + "}";
}

struct ResourceCommands : test::CommandTest {
  void open() { CommandTest::open(zelvador::platform::make_system_probe()); }
  // The registry file a previous run left, then the program starts.
  void open_with(const std::string& jobs_json) {
    fs::create_directories(data_dir() / "resources");
    std::ofstream(data_dir() / "resources" / "jobs.json") << jobs_json;
    open();
  }
  OJson ok(const std::string& name, Json args = Json::object()) {
    const Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << " " << a.value.dump();
    return a.value;
  }
  OJson action(const std::string& id, const std::string& what) {
    return ok("resource_job_action", {{"jobId", id}, {"action", what}});
  }
};

TEST_F(ResourceCommands, AFreshStartShowsTheMachineAndNoJobs) {
  open();
  const OJson o = ok("get_resource_overview");
  EXPECT_EQ(keys_of(o), (std::vector<std::string>{"snapshot", "activeJobs", "queuedJobs", "recentEvents", "samples",
                                                   "peak", "runtimes", "policy", "notice", "interruptedJobs"}));
  const OJson& s = o["snapshot"];
  EXPECT_EQ(keys_of(s),
            (std::vector<std::string>{"timestamp", "cpuLogicalCount", "cpuUsagePercent", "ramTotalMb", "ramAvailableMb",
                                      "quorvaneRamMb", "quorvaneCpuPercent", "activeAgentWorkers",
                                      "activeProviderRequests", "studioConnected", "studioProcessPresent", "studioBusy",
                                      "heavyWorkerCount", "queuedJobs", "resourcePressure", "reserveRamMb",
                                      "reservedRuntimeMb", "machineBudget", "mode"}));
  EXPECT_EQ(s["cpuUsagePercent"], nullptr) << "the first reading has no CPU baseline";
  EXPECT_EQ(s["ramTotalMb"], mem_total_mib());
  EXPECT_EQ(s["reserveRamMb"], std::clamp<std::uint64_t>(mem_total_mib() * 15 / 100, 1536, 6144));
  EXPECT_EQ(s["reservedRuntimeMb"], 0);
  EXPECT_EQ(s["mode"], "balanced");
  EXPECT_EQ(keys_of(s["machineBudget"]), (std::vector<std::string>{"maxAgentWorkers", "configuredAgentWorkers",
                                                                    "maxHeavyWorkers", "memoryHeadroomMb",
                                                                    "reductionReason"}));
  ASSERT_EQ(o["runtimes"].size(), 2u);
  for (const auto& [i, kind] : {std::pair{0, "blender"}, std::pair{1, "local_ai_model"}}) {
    EXPECT_EQ(o["runtimes"][i]["runtime"], kind);
    EXPECT_EQ(o["runtimes"][i]["installed"], false);
    EXPECT_EQ(o["runtimes"][i]["state"], "not_installed");
    EXPECT_EQ(o["runtimes"][i]["keepWarmMinutes"], 10);
  }
  EXPECT_EQ(o["policy"].dump(),
            R"({"mode":"balanced","maxAgentWorkers":null,"performance":{"reserveRamMb":null,)"
            R"("allowHeavyBackground":true,"pauseHeavyWhenStudioBusy":true}})");
  EXPECT_EQ(o["samples"].size(), 1u);
  EXPECT_EQ(o["activeJobs"], OJson::array());
  EXPECT_EQ(o["interruptedJobs"], OJson::array());
  EXPECT_FALSE(fs::exists(data_dir() / "resources" / "jobs.json"));

  const OJson snap = ok("get_resource_snapshot");
  EXPECT_EQ(keys_of(snap), keys_of(s));
}

TEST_F(ResourceCommands, TheSettingsShapeThePolicyAndTheBudget) {
  open();
  auto input = zelvador::codec::read_value<zelvador::AppSettings>(Json::parse(
      R"({"team":{"maxConcurrent":4,"performanceMode":"eco"},"performance":{"reserveRamMb":100}})"));
  ASSERT_TRUE(input);
  ASSERT_TRUE(service().settings().update(*input));
  const OJson o = ok("get_resource_overview");
  EXPECT_EQ(o["policy"]["performance"]["reserveRamMb"], 512);
  EXPECT_EQ(o["policy"]["maxAgentWorkers"], 4);
  EXPECT_EQ(o["snapshot"]["reserveRamMb"], 512);
  EXPECT_EQ(o["snapshot"]["mode"], "eco");
  EXPECT_EQ(o["snapshot"]["machineBudget"]["maxHeavyWorkers"], 1);
  EXPECT_EQ(o["snapshot"]["machineBudget"]["configuredAgentWorkers"], 4);
}

TEST_F(ResourceCommands, InterruptedJobsCanBeDismissedOrRetried) {
  open_with(R"({"jobs":[)" + stored_job("a", "running") + "," + stored_job("b", "paused", R"("user")") + "," +
            stored_job("c", "queued", "null", true) + "," + stored_job("d", "completed") + R"(],"overrides":[]})");
  OJson o = ok("get_resource_overview");
  ASSERT_EQ(o["interruptedJobs"].size(), 2u) << "the acknowledged one is not listed";
  const OJson& a = o["interruptedJobs"][0];
  EXPECT_EQ(a["status"], "interrupted");
  EXPECT_EQ(a["statusReason"], "Quorvane closed while this job was open");
  EXPECT_EQ(a["startedAt"], "2026-01-02T10:00:01.000Z");
  EXPECT_TRUE(a["finishedAt"].is_string());
  EXPECT_EQ(o["interruptedJobs"][1]["pausedBy"], "user");
  EXPECT_EQ(o["recentEvents"][0]["kind"], "job_interrupted");

  const OJson dismissed = action("a", "dismiss");
  EXPECT_EQ(dismissed["acknowledged"], true);
  const OJson retried = action("b", "retry");
  EXPECT_NE(retried["id"], "b");
  EXPECT_EQ(retried["title"], "Render b");
  EXPECT_EQ(retried["estimatedMemoryMb"], 2048);
  o = ok("get_resource_overview");
  ASSERT_EQ(o["interruptedJobs"].size(), 1u);
  EXPECT_EQ(o["interruptedJobs"][0]["id"], "b");
}

TEST_F(ResourceCommands, ARetryOnAFullRegistryDropsTheEarliestFinishedJob) {
  std::string jobs;
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 200; ++i) jobs += stored_job("j" + std::to_string(i), "failed") + ",";
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  jobs.pop_back();
  open_with(R"({"jobs":[)" + jobs + "]}");
  action("j5", "retry");
  const auto stored = service().resource_manager().jobs();
  ASSERT_EQ(stored.size(), 200u);
  EXPECT_EQ(stored.front().id, "j1");
}

// The jobs are light, or refused by size, so the machine's load cannot
// change what admission decides.
TEST_F(ResourceCommands, EveryRefusalIsInvalidWithItsText) {
  open_with(R"({"jobs":[)" + stored_job("done", "completed") + "]}");
  auto& m = service().resource_manager();
  auto request = [](const char* title, bool heavy) {
    auto r = res::JobRequest::make(res::ResourceJobType::UiPreview, "test", title);
    r.is_heavy = heavy;
    r.priority = res::JobPriority::High;
    return r;
  };
  auto pausable = request("Pausable", false);
  pausable.can_pause = true;
  pausable.cancel = zelvador::runtime::CancellationToken();
  const std::string run = m.submit(pausable).job.id;
  const std::string fixed = m.submit(request("Fixed", false)).job.id;  // no token: cannot be cancelled
  auto giant = request("Giant", true);
  giant.estimated_memory_mb = std::uint64_t{1} << 40;
  const std::string rejected = m.submit(giant).job.id;
  zelvador::PerformanceSettings no_background;
  no_background.allow_heavy_background = false;
  m.apply_performance_settings(res::ResourcePolicy{zelvador::PerformanceMode::Balanced, std::nullopt, no_background});
  auto waits = request("Waits", true);
  waits.priority = res::JobPriority::Background;
  const std::string queued = m.submit(waits).job.id;
  ASSERT_EQ(m.jobs().back().status, res::JobStatus::Queued);

  struct Case {
    std::string id, action, message;
  };
  const Case cases[] = {
      {"nope", "pause", "unknown job"},
      {"nope", "resume", "unknown job"},
      {"nope", "retry", "unknown job"},
      {"nope", "cancel", "unknown job"},
      {"nope", "dismiss", "unknown job"},
      {"nope", "run_anyway", "unknown job"},
      {queued, "pause", "job is Queued, not running"},
      {fixed, "pause", "this job cannot be paused"},
      {run, "resume", "job is Running, not paused"},
      {run, "run_anyway", "job is Running"},
      {"done", "cancel", "job is already Completed"},
      {rejected, "cancel", "job is already Rejected"},
      {fixed, "cancel", "this job cannot be cancelled"},
      {run, "retry", "job is still Running"},
      {run, "Pause", "unknown action Pause"},
      {run, "", "unknown action "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("resource_job_action", {{"jobId", c.id}, {"action", c.action}}),
              Json({{"kind", "invalid"}, {"message", c.message}}).dump())
        << c.id << " " << c.action;
  }
  EXPECT_EQ(error_of("resource_job_action", {{"jobId", 5}, {"action", "pause"}}),
            R"("invalid args `jobId` for command `resource_job_action`: invalid type: integer `5`, expected a string")");
}

TEST_F(ResourceCommands, ActionsAnswerTheJobAsItNowStands) {
  open();
  auto& m = service().resource_manager();
  auto r = res::JobRequest::make(res::ResourceJobType::UiPreview, "test", "Preview");
  r.can_pause = true;
  zelvador::runtime::CancellationToken token;
  r.cancel = token;
  const std::string id = m.submit(r).job.id;
  EXPECT_EQ(action(id, "pause")["pausedBy"], "user");
  const OJson resumed = action(id, "resume");
  EXPECT_EQ(resumed["status"], "running");
  EXPECT_EQ(resumed["pausedBy"], nullptr);
  EXPECT_EQ(action(id, "dismiss")["acknowledged"], true);
  const OJson cancelled = action(id, "cancel");
  EXPECT_EQ(cancelled["status"], "cancelled");
  EXPECT_EQ(cancelled["statusReason"], "cancelled");
  EXPECT_TRUE(token.is_cancelled()) << "cancelling stops the work";
  const OJson o = ok("get_resource_overview");
  EXPECT_EQ(o["recentEvents"][0]["message"], "Preview cancelled");
}

TEST_F(ResourceCommands, TheReadingsCountTheRunningAgentsAndKeepTheirPeak) {
  open();
  for (const char* project : {"p1", "p2", "p3"}) ASSERT_TRUE(state->begin_task(project));
  EXPECT_EQ(ok("get_resource_snapshot")["activeAgentWorkers"], 3);
  state->end_task("p1");
  state->end_task("p2");
  const OJson o = ok("get_resource_overview");
  EXPECT_EQ(o["snapshot"]["activeAgentWorkers"], 1);
  EXPECT_EQ(o["peak"]["maxAgentWorkers"], 3);
  EXPECT_EQ(o["snapshot"]["studioConnected"], false);
  EXPECT_EQ(o["snapshot"]["studioBusy"], false);
}

}  // namespace
}  // namespace quorvane
