// Scans through the service: the project, its assets, blueprint and
// suppressions read from the store, findings merged and saved by fingerprint.
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "doctor/scan_fixture.hpp"
#include "store/raw_db.hpp"
#include "support/service_fixture.hpp"

namespace zelvador::doctor {
namespace {

using St = FindingStatus;

struct DoctorService : zelvador::test::ServiceTest {
  Doctor& doctor() { return service->doctor(); }

  void add_project(const std::string& id, TargetPlatform target) {
    auto added = projects::upsert_project(service->store(), Project{id, "Obby", "/games/" + id, EngineKind::RobloxStudio,
                                                                    target, "2025-06-01T08:00:00.000Z",
                                                                    "2025-06-01T08:00:00.000Z", true});
    ASSERT_TRUE(added) << added.error().debug();
  }
  void put_model(const std::string& project_id, std::uint64_t triangles) {
    assetbank::AssetRecord a;
    a.id = "model-1";
    a.name = "Castle";
    a.asset_type = assetbank::AssetType::ThreeDModel;
    a.project_id = project_id;
    a.created_at = a.updated_at = "2025-06-01T08:00:00.000Z";
    a.usage_count = 1;
    a.status = assetbank::AssetStatus::Draft;
    a.metadata = {{"triangles", triangles}};
    auto saved = assetbank::upsert_asset(service->store(), a, std::nullopt);
    ASSERT_TRUE(saved) << saved.error().debug();
  }
  DoctorScanResult scan(const std::string& project, ScanMode mode, std::vector<Category> categories = {},
                        StudioSnapshots snapshots = {}) {
    auto r = doctor().scan(project, mode, std::move(categories), std::move(snapshots));
    if (!r) throw std::runtime_error(r.error().debug());
    return std::move(*r);
  }
  std::vector<DoctorFinding> stored(const std::string& project) {
    return *list_doctor_findings(service->store(), project);
  }
  std::optional<DoctorFinding> stored_of(const std::vector<DoctorFinding>& fs, std::string_view rule) {
    for (const auto& f : fs)
      if (f.rule_id == rule) return f;
    return std::nullopt;
  }
};

TEST_F(DoctorService, QuickScanOfAFreshProject) {
  add_project("p1", TargetPlatform::Pc);
  auto r = scan("p1", ScanMode::Quick);
  EXPECT_EQ(r.health.state, HealthState::IncompleteAnalysis);
  EXPECT_EQ(r.health.coverage_gaps,
            (std::vector<std::string>{
                "Quick scan: 15 rules that need script source did not run. Run a Full scan to include them.",
                "No GUI snapshot, so UI and mobile layout rules did not run.",
                "No Asset Bank records for this project, so asset budget rules did not run."}));
  EXPECT_TRUE(r.findings.empty());
  EXPECT_EQ(codec::write_json(r.remotes), R"({"sites":[],"declared":[],"unresolved":[]})");
  EXPECT_EQ(codec::write_json(r.suppressions), "[]");

  auto full = scan("p1", ScanMode::Full);
  EXPECT_EQ(full.health.coverage_gaps.at(0),
            "No script source was available, so security, performance and data rules did not run.");
}

TEST_F(DoctorService, UnknownProjectIsRefusedBeforeAnythingIsRead) {
  auto r = doctor().scan("nope", ScanMode::Full, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(r.error().message(), "not found: project nope");
}

TEST_F(DoctorService, RulesMarkTheProjectsSuppressions) {
  add_project("p1", TargetPlatform::Pc);
  add_project("p2", TargetPlatform::Pc);
  ASSERT_TRUE(upsert_doctor_suppression(service->store(), "p1", "ROBLOX_PERF_003", std::nullopt));
  auto rules = *doctor().rules("p1");
  ASSERT_EQ(rules.size(), 29u);
  for (const auto& r : rules) EXPECT_EQ(r.suppressed, r.id == "ROBLOX_PERF_003") << r.id;
  const auto other = *doctor().rules("p2");
  for (const auto& r : other) EXPECT_FALSE(r.suppressed);
  EXPECT_EQ(doctor().rules("unknown")->size(), 29u);
}

TEST_F(DoctorService, HeavyModelResolvesAndReopensByFingerprint) {
  add_project("p1", TargetPlatform::Mobile);
  put_model("p1", 50000);
  auto first = scan("p1", ScanMode::Quick);
  EXPECT_EQ(first.health.state, HealthState::NeedsAttention);
  ASSERT_EQ(first.findings.size(), 2u);
  const DoctorFinding heavy = first.findings[0];
  EXPECT_EQ(heavy.rule_id, "ROBLOX_ASSET_001");
  EXPECT_EQ(heavy.fingerprint, "ROBLOX_ASSET_001::model-1");
  EXPECT_EQ(heavy.title, "Castle is heavier than this project's budget");
  EXPECT_EQ(heavy.evidence.at(0).detail, "50000 triangles; Quorvane suggests at most 10000 for a Mobile project");
  EXPECT_EQ(first.findings[1].rule_id, "ROBLOX_ASSET_002");
  EXPECT_EQ(first.findings[1].title, "Castle is in use but has not passed the Roblox Ready check");

  clock.advance(std::chrono::seconds(1));
  put_model("p1", 100);
  scan("p1", ScanMode::Quick);
  auto light = stored("p1");
  EXPECT_EQ(stored_of(light, "ROBLOX_ASSET_001")->status, St::Resolved);
  EXPECT_EQ(stored_of(light, "ROBLOX_ASSET_002")->status, St::Open);

  // A scan of another category judges neither.
  clock.advance(std::chrono::seconds(1));
  put_model("p1", 50000);
  scan("p1", ScanMode::Targeted, {Category::UiUx});
  auto untouched = stored("p1");
  EXPECT_EQ(stored_of(untouched, "ROBLOX_ASSET_001")->status, St::Resolved);
  EXPECT_EQ(stored_of(untouched, "ROBLOX_ASSET_002")->status, St::Open);

  clock.advance(std::chrono::seconds(1));
  scan("p1", ScanMode::Quick);
  auto heavy_again = stored_of(stored("p1"), "ROBLOX_ASSET_001");
  EXPECT_EQ(heavy_again->status, St::Open);
  EXPECT_EQ(heavy_again->id, heavy.id);
  EXPECT_EQ(heavy_again->created_at, heavy.created_at);
  EXPECT_FALSE(heavy_again->resolved_at);
}

const char* kTrusting =
    "local remote = game.ReplicatedStorage.Remotes.Buy\n"
    "remote.OnServerEvent:Connect(function(player, amount)\n"
    "  player.leaderstats.Coins.Value -= amount\n"
    "end)\n";
const char* kChecked =
    "local remote = game.ReplicatedStorage.Remotes.Buy\n"
    "remote.OnServerEvent:Connect(function(player, amount)\n"
    "  if typeof(amount) ~= \"number\" then return end\n"
    "  player.leaderstats.Coins.Value -= amount\n"
    "end)\n";

StudioSnapshots sources(const char* source) {
  StudioSnapshots s;
  s.sources = std::vector<bridge::ScriptSource>{{"Shop", "Script", "ServerScriptService.Shop", source, false, "", 0}};
  return s;
}

TEST_F(DoctorService, SourceFindingsSurviveQuickScansAndReopenWithTheirId) {
  add_project("p1", TargetPlatform::Pc);
  auto full = scan("p1", ScanMode::Full, {}, sources(kTrusting));
  EXPECT_EQ(full.health.state, HealthState::HighRisk);
  ASSERT_EQ(full.findings.size(), 2u);
  const DoctorFinding trust = full.findings[0];
  EXPECT_EQ(trust.rule_id, "ROBLOX_REMOTE_001");
  EXPECT_EQ(trust.evidence.at(1).line, 3u);
  EXPECT_EQ(full.findings[1].rule_id, "ROBLOX_REMOTE_003");
  ASSERT_EQ(full.remotes.sites.size(), 1u);
  EXPECT_EQ(full.remotes.sites[0].call, RemoteCallKind::OnServerEvent);

  // A quick scan did not look at the source: both stay open.
  auto quick = scan("p1", ScanMode::Quick);
  EXPECT_EQ(quick.findings.size(), 2u);
  for (const auto& f : quick.findings) EXPECT_EQ(f.status, St::Open);

  scan("p1", ScanMode::Full, {}, sources(kChecked));
  auto fixed = stored("p1");
  EXPECT_EQ(stored_of(fixed, "ROBLOX_REMOTE_001")->status, St::Resolved);
  EXPECT_EQ(stored_of(fixed, "ROBLOX_REMOTE_003")->status, St::Open);

  auto back = scan("p1", ScanMode::Full, {}, sources(kTrusting));
  EXPECT_EQ(back.findings[0].id, trust.id);
  EXPECT_EQ(back.findings[0].status, St::Open);

  // A full scan of another script does not judge this one.
  StudioSnapshots other;
  other.sources = std::vector<bridge::ScriptSource>{{"X", "Script", "ServerScriptService.X", "print(1)", false, "", 0}};
  scan("p1", ScanMode::Full, {}, other);
  EXPECT_EQ(stored_of(stored("p1"), "ROBLOX_REMOTE_001")->status, St::Open);
}

TEST_F(DoctorService, IgnoredFindingStaysIgnoredAndUncounted) {
  add_project("p1", TargetPlatform::Pc);
  auto first = scan("p1", ScanMode::Full, {}, sources(kTrusting));
  DoctorFinding f = first.findings[0];
  f.ignore(std::string("known"));
  ASSERT_TRUE(upsert_doctor_finding(service->store(), f));
  auto second = scan("p1", ScanMode::Full, {}, sources(kTrusting));
  auto kept = stored_of(stored("p1"), "ROBLOX_REMOTE_001");
  EXPECT_EQ(kept->status, St::Ignored);
  EXPECT_EQ(kept->note, "known");
  EXPECT_EQ(second.health.errors, 0u);
  EXPECT_EQ(second.findings.back().id, f.id);  // ignored findings come after the open ones
}

TEST_F(DoctorService, FindingsListingLeavesSuppressedOut) {
  add_project("p1", TargetPlatform::Mobile);
  put_model("p1", 50000);
  scan("p1", ScanMode::Quick);
  auto all = stored("p1");
  DoctorFinding* ready = nullptr;
  for (auto& f : all)
    if (f.rule_id == "ROBLOX_ASSET_002") ready = &f;
  ready->status = St::Suppressed;
  ASSERT_TRUE(upsert_doctor_finding(service->store(), *ready));
  auto listed = *doctor().findings("p1");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].rule_id, "ROBLOX_ASSET_001");
}

// A listing read whole from the store, as "{title} {status}" lines.
std::vector<std::string> listed_doctor_findings(Store& store, const std::string& project) {
  std::vector<std::string> out;
  const auto read = list_doctor_findings(store, project);
  for (const auto& f : display_order(*read)) out.push_back(fmt::format("{} {}", f.title.view(), codec::enum_text(f.status)));
  return out;
}

// Scripts code sync put in Studio: each one a handler that trusts its value
// (two findings) and fires its clients (two remote sites).
StudioSnapshots synced_handlers(int count, const std::function<std::string(int)>& extra = {}) {
  StudioSnapshots s;
  s.graph = bridge::ProjectGraph{};
  for (int i = 0; i < count; ++i) {
    std::string source = std::string(kTrusting) + "remote:FireAllClients(1)\n" + (extra ? extra(i) : "");
    const std::string sha = util::sha256_hex(source);
    s.synced.push_back({fmt::format("S{}", i), "Script", fmt::format("ServerScriptService.S{}", i), std::move(source),
                        false, sha, 0});
  }
  return s;
}

// The answer holds what the page draws first; what the whole list holds is
// counted, and doctor_findings lists it all in the same order.
TEST_F(DoctorService, AScanAnswersWithTheFirstPageAndCountsTheWholeList) {
  add_project("p1", TargetPlatform::Pc);
  auto r = scan("p1", ScanMode::Full, {}, synced_handlers(70));
  const auto all = *doctor().findings("p1");
  ASSERT_EQ(all.size(), 140u);
  ASSERT_EQ(r.findings.size(), kScanAnswerPage);
  for (std::size_t i = 0; i < r.findings.size(); ++i) EXPECT_EQ(r.findings[i].id, all[i].id) << i;
  EXPECT_EQ(r.listed, (ListedFindings{140, 70, 70, 0, {{Category::Security, 70}, {Category::Networking, 70}}}));
  EXPECT_EQ(r.sites_total, 140u);
  EXPECT_EQ(r.remotes.sites.size(), kScanAnswerPage);
  EXPECT_EQ(r.health.errors, 70u);
  // An ignored finding is listed and counted apart from the open ones; a suppressed one is neither.
  DoctorFinding ignored = all.front();
  ignored.ignore(std::string("fine"));
  ASSERT_TRUE(upsert_doctor_finding(service->store(), ignored));
  ASSERT_TRUE(doctor().suppress_rule("p1", "ROBLOX_REMOTE_003", std::nullopt));
  r = scan("p1", ScanMode::Full, {}, synced_handlers(70));
  EXPECT_EQ(r.listed, (ListedFindings{70, 69, 0, 0, {{Category::Security, 70}}}));
  ASSERT_EQ(r.findings.size(), 70u);
  EXPECT_EQ(r.findings.back().id, ignored.id);
}

// A scan that finds again what is stored writes nothing; one that changes a
// finding writes that one, and a listing after either reads what the store holds.
TEST_F(DoctorService, AScanWritesOnlyTheFindingsItChanges) {
  add_project("p1", TargetPlatform::Pc);
  scan("p1", ScanMode::Full, {}, synced_handlers(3));
  const auto before = *service->store().stamp();
  scan("p1", ScanMode::Full, {}, synced_handlers(3));
  EXPECT_EQ(*service->store().stamp(), before) << "nothing was found that is not stored";
  // One script's value is now checked: its finding is resolved, the others stay as they were.
  auto changed = synced_handlers(3);
  changed.synced[1].source = kChecked;
  changed.synced[1].sha256 = util::sha256_hex(kChecked);
  scan("p1", ScanMode::Full, {}, changed);
  EXPECT_NE(*service->store().stamp(), before);
  const auto listed = *doctor().findings("p1");
  const auto read = display_order(stored("p1"));
  ASSERT_EQ(listed.size(), read.size());
  std::size_t resolved = 0;
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(codec::write_json(listed[i]), codec::write_json(read[i])) << i;
    resolved += read[i].status == St::Resolved;
  }
  EXPECT_EQ(resolved, 1u);
}

// The Doctor keeps its listing between calls; every way the stored findings
// change reaches the next listing: this connection's writes (a row changed,
// the rows its project takes with it) and another connection's commits.
TEST_F(DoctorService, TheKeptListingFollowsEveryChangeOfTheStore) {
  add_project("p1", TargetPlatform::Pc);
  add_project("p2", TargetPlatform::Pc);
  scan("p1", ScanMode::Full, {}, synced_handlers(2));
  scan("p2", ScanMode::Full, {}, synced_handlers(1));
  const auto listed = [&](const std::string& project) {
    std::vector<std::string> out;
    const auto findings = doctor().findings(project);
    for (const auto& f : *findings) out.push_back(fmt::format("{} {}", f.title.view(), codec::enum_text(f.status)));
    return out;
  };
  const auto first = *doctor().findings("p1");
  ASSERT_EQ(first.size(), 4u);
  DoctorFinding f = first[0];
  f.ignore(std::string("this connection"));
  ASSERT_TRUE(upsert_doctor_finding(service->store(), f));
  EXPECT_EQ(listed("p1"), listed_doctor_findings(service->store(), "p1"));

  zelvador::test::RawDb raw(data.app() / "zelvador.db");
  raw.exec("UPDATE doctor_findings SET data = replace(data, 'trust boundary', 'TRUST') WHERE project_id = 'p1'");
  EXPECT_EQ(listed("p1"), listed_doctor_findings(service->store(), "p1")) << "another connection's write";
  EXPECT_NE(listed("p1").front().find("TRUST"), std::string::npos);
  // Another project's listing, then this one's again: each its own.
  EXPECT_EQ(listed("p2").size(), 2u);
  EXPECT_EQ(listed("p1").size(), 4u);
  raw.exec("DELETE FROM doctor_findings WHERE project_id = 'p1' AND rule_id = 'ROBLOX_REMOTE_003'");
  EXPECT_EQ(listed("p1").size(), 2u);
  raw.exec("UPDATE doctor_findings SET data = 'not a record' WHERE project_id = 'p1'");
  EXPECT_TRUE(listed("p1").empty()) << "a row that does not read is left out";
  ASSERT_TRUE(projects::delete_project(service->store(), "p2"));
  EXPECT_TRUE(listed("p2").empty()) << "the rows a deleted project takes with it";
}

// A listing read whole after another connection's write, of enough rows to
// be read on several threads, answers what the store's own listing does: in
// its order, with only the rows that do not read left out.
TEST_F(DoctorService, AWholeListingOfManyRowsLeavesOutOnlyThoseThatDoNotRead) {
  add_project("p1", TargetPlatform::Pc);
  scan("p1", ScanMode::Full, {}, synced_handlers(40));
  ASSERT_EQ(doctor().findings("p1")->size(), 80u);
  zelvador::test::RawDb raw(data.app() / "zelvador.db");
  raw.exec("UPDATE doctor_findings SET data = 'not a record' WHERE rowid % 9 = 4");
  raw.exec("UPDATE doctor_findings SET data = replace(data, 'trust boundary', 'TRUST') WHERE rowid % 9 = 7");
  const auto read = doctor().findings("p1");
  ASSERT_TRUE(read);
  std::vector<std::string> listed;
  for (const auto& f : *read)
    listed.push_back(fmt::format("{} {}", f.title.view(), codec::enum_text(f.status)));
  const auto stored = listed_doctor_findings(service->store(), "p1");
  EXPECT_EQ(listed, stored);
  EXPECT_EQ(listed.size(), 80u - 9u);
  EXPECT_TRUE(std::ranges::any_of(listed, [](const std::string& t) { return t.find("TRUST") != std::string::npos; }));
}

// A scan of p1 through the Doctor's memos, which keeps its unchanged scripts'
// findings from the scan before, stores and answers what a scan of p2 by a
// Doctor that never scanned does (every script judged), ids and times aside,
// after each change below, the store's own among them.
TEST_F(DoctorService, ScansThroughTheMemoStoreAndAnswerWhatAWholeScanDoes) {
  add_project("p1", TargetPlatform::Pc);
  add_project("p2", TargetPlatform::Pc);
  StudioSnapshots synced = synced_handlers(9, [](int i) -> std::string {
    if (i % 3 == 0) return "RunService.Heartbeat:Connect(function()\n  for _, p in workspace:GetChildren() do end\nend)\n";
    if (i % 3 == 1) return "while true do\n  local x = 1\nend\n";
    return "";
  });
  zelvador::test::RawDb raw(data.app() / "zelvador.db");
  // Another connection's change of one unchanged script's finding, in both projects.
  const std::string s1 = " WHERE fingerprint = 'ROBLOX_REMOTE_001::ServerScriptService.S1'";
  const auto of_s1 = [&](const std::string& set) { raw.exec("UPDATE doctor_findings SET " + set + s1); };
  const auto suppress = [&](const char* rule) {
    for (const char* p : {"p1", "p2"}) ASSERT_TRUE(doctor().suppress_rule(p, rule, std::nullopt));
  };
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"first", [] {}},
      {"again, unchanged", [] {}},
      {"ignored", [&] { of_s1("status = 'ignored', data = json_set(data, '$.status', 'ignored', '$.note', 'seen')"); }},
      {"one text changed",
       [&] {
         synced.synced[2].source = kChecked;
         synced.synced[2].sha256 = util::sha256_hex(kChecked);
       }},
      {"resolved elsewhere", [&] { of_s1("status = 'resolved', data = json_set(data, '$.status', 'resolved')"); }},
      {"its row gone", [&] { raw.exec("DELETE FROM doctor_findings" + s1); }},
      {"its row unreadable", [&] { of_s1("data = 'not a record'"); }},
      {"stored by an older rule",
       [&] { of_s1("rule_version = 0, data = json_set(data, '$.ruleVersion', 0, '$.title', 'old')"); }},
      {"a script gone", [&] { synced.synced.erase(synced.synced.begin() + 4); }},
      {"a rule suppressed", [&] { suppress("ROBLOX_PERF_003"); }},
  };
  const auto plain = [](std::vector<DoctorFinding> findings) {
    std::vector<std::string> lines;
    for (DoctorFinding& f : findings) {
      f.id = f.project_id = f.created_at = f.updated_at = {};
      if (f.resolved_at) f.resolved_at = "";
      lines.push_back(codec::write_json(f));
    }
    std::ranges::sort(lines);
    return lines;
  };
  const auto health = [](DoctorHealth h) {
    h.project_id = h.scanned_at = "";
    return codec::write_json(h);
  };
  for (const auto& step : steps) {
    step.change();
    const auto kept = scan("p1", ScanMode::Full, {}, synced);
    Doctor whole(service->store(), data.app());
    auto judged = whole.scan("p2", ScanMode::Full, {}, synced);
    ASSERT_TRUE(judged) << judged.error().debug();
    EXPECT_EQ(plain(stored("p1")), plain(stored("p2"))) << step.name;
    EXPECT_EQ(plain(kept.findings), plain(judged->findings)) << step.name;
    EXPECT_EQ(kept.listed, judged->listed) << step.name;
    EXPECT_EQ(health(kept.health), health(judged->health)) << step.name;
    EXPECT_EQ(codec::write_json(kept.remotes), codec::write_json(judged->remotes)) << step.name;
    // The Doctor's listing, which takes what the scan saved as saved, is what the store holds.
    EXPECT_EQ(codec::write_json(*doctor().findings("p1")), codec::write_json(display_order(stored("p1"))))
        << step.name;
  }
  EXPECT_EQ(stored_of(stored("p1"), "ROBLOX_PERF_003")->status, St::Suppressed);
}

// What a synced script refers to is read again when its text changed, not
// kept from the scan before.
TEST_F(DoctorService, ASyncedScriptIsJudgedByItsTextOfThisScan) {
  add_project("p1", TargetPlatform::Pc);
  StudioSnapshots s;
  s.graph = bridge::ProjectGraph{};
  const auto script = [](std::string name, std::string cls, std::string source) {
    std::string sha = util::sha256_hex(source);
    return bridge::ScriptSource{name, cls, "ReplicatedStorage." + name, std::move(source), false, std::move(sha), 0};
  };
  s.synced = {script("Main", "Script", "local Util = require(script.Parent.Util)\n"),
              script("Util", "ModuleScript", "return {}\n")};
  const auto unused = [&](StudioSnapshots snapshots) {
    std::vector<std::string> titles;
    for (const auto& f : scan("p1", ScanMode::Full, {}, std::move(snapshots)).findings)
      if (f.rule_id == "ROBLOX_ARCH_002" && f.status == St::Open) titles.emplace_back(f.title);
    return titles;
  };
  EXPECT_TRUE(unused(s).empty());
  EXPECT_TRUE(unused(s).empty());
  s.synced[0] = script("Main", "Script", "print('no longer requires it')\n");
  EXPECT_EQ(unused(s), std::vector<std::string>{"Util is possibly unused"});
}

// A judgement made while a scan waits for the project's lock is what the
// scan reads and merges: it is not overwritten by the scan's save.
TEST_F(DoctorService, AJudgementUnderTheLockIsNotOverwritten) {
  add_project("p1", TargetPlatform::Mobile);
  put_model("p1", 50000);
  scan("p1", ScanMode::Quick);
  DoctorFinding heavy = *stored_of(stored("p1"), "ROBLOX_ASSET_001");
  {
    auto hold = doctor().lock_project("p1");
    std::thread scanning([&] { scan("p1", ScanMode::Quick); });
    heavy.ignore(std::string("later"));
    ASSERT_TRUE(upsert_doctor_finding(service->store(), heavy));
    hold.unlock();
    scanning.join();
  }
  EXPECT_EQ(stored_of(stored("p1"), "ROBLOX_ASSET_001")->status, St::Ignored);
}

}  // namespace
}  // namespace zelvador::doctor
