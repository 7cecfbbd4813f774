// 3D jobs through the service: a stand-in for the managed Blender builds
// what the plan lists, and the session gains the version, or the failure,
// with the resource job and the engine state in step.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "asset3d/asset3d.hpp"
#include "blender/blender.hpp"
#include "codec/codec.hpp"
#include "resources/resources.hpp"
#include "support/asset3d_sessions.hpp"
#include "support/service_fixture.hpp"
#include "util.hpp"

namespace zelvador::blender {
namespace {

namespace fs = std::filesystem;
using namespace asset3d;

// A stand-in for the managed Blender: answers --version, prints progress
// lines and writes the result a real build of the listed operations would.
// `extra` runs before the result is written.
constexpr std::string_view kFakeBlender = R"(#!/usr/bin/python3
import json, os, sys, time
if '--version' in sys.argv:
    print('Blender 4.5.14')
    sys.exit(0)
a = sys.argv[1:]
job = json.load(open(a[5]))
ids = [o['id'] for o in job['operations'] if o['op'] in ('create_primitive', 'create_armature')]
anims = [o['name'] for o in job['operations'] if o['op'] == 'create_animation']
tris = 12 * len(ids)
for o in job['operations']:
    if o['op'] == 'optimize':
        tris -= 6
    print('QUOR:op ' + o['op'], flush=True)
EXTRA
d = job['assetDir']
os.makedirs(os.path.join(d, 'preview'), exist_ok=True)
previews = [os.path.join(d, 'preview', v + '.png') for v in job['render']['angles']]
out = os.path.join(d, 'exports', job['export']['name'] + '.' + job['export']['format'])
json.dump({'jobId': job['jobId'], 'ok': True, 'objects': [{'qv_object_id': i, 'name': i} for i in ids],
           'animations': anims, 'warnings': [], 'stats': {'objects': len(ids) - 1, 'vertices': 8 * len(ids),
           'triangles': tris, 'materials': 2}, 'dimensions': [1.5, 2.5, 1.3],
           'blend': os.path.join(d, 'asset.blend'), 'previews': previews, 'exports': [out]}, open(a[6], 'w'))
print('QUOR:done ok=True', flush=True)
)";

// Runs against a full service, with a stored session for p1 and a script in place of Blender. The
// accessors go through the service at each call and keep no reference, because one test closes the
// service and opens another.
struct AssetJobsTest : test::ServiceTest {
  const std::string project = "p1";
  AssetFiles& files() { return service->asset_files(); }
  AssetJobs& jobs() { return service->asset_jobs(); }
  fs::path managed() { return install::managed_executable(data.app(), install::managed_runtime()->version); }

  // Puts the script where the service looks for its managed Blender. The extra code replaces the
  // marker EXTRA at the script's top level, so it must be unindented Python. It can use `job`,
  // `ids` and `tris`, and `a`, where a[5] is the job file and a[6] the result file; `d` is not set
  // until after it.
  void install_fake(const std::string& extra = "") {
    std::string script(kFakeBlender);
    script.replace(script.find("EXTRA"), 5, extra);
    fs::create_directories(managed().parent_path());
    {
      // The stream is a temporary that closes at the end of the statement. The script must be
      // fully written and no longer open for writing when it is run, as Linux refuses to execute a
      // file that is.
      std::ofstream(managed()) << script;
    }
    // A file made by a stream has no execute permission, so it is granted here.
    fs::permissions(managed(), fs::perms::owner_all);
    // Drops what the runtime remembers of its last search, so that the next job sees the script
    // just written.
    service->blender_runtime().invalidate();
  }
  void SetUp() override {
    service->blender_runtime().set_search_roots({});
    ASSERT_TRUE(files().save_asset_session(test::stored_dragon_session(project)));
  }
  // Reads the session back from disk, so the tests see what was saved and not what a call
  // returned. A failed load and an absent session both throw, since a function returning a value
  // cannot use ASSERT.
  Asset3dSession session() {
    auto s = files().load_asset_session(project);
    if (!s || !*s) throw std::runtime_error("no session");
    return **s;
  }
  // The asset id is fixed and not taken from the session, so a test can still check asset-1's
  // folders after the session has moved to another asset.
  fs::path version_dir(std::uint32_t n) { return *files().asset_job_dir(project, "asset-1") / ("v" + std::to_string(n)); }
  std::optional<resources::ResourceJob> last_resource_job() {
    auto all = service->resource_manager().jobs();
    if (all.empty()) return std::nullopt;
    return all.back();
  }
  // Builds the session's plan with a token nobody cancels, and collects the progress lines if
  // asked to.
  Result<Asset3dSessionView> generate(std::vector<std::string>* lines = nullptr) {
    return jobs().run_job(project, [&](std::string_view l) { if (lines) lines->emplace_back(l); }, {});
  }
};

TEST_F(AssetJobsTest, AGenerateRecordsTheBuiltVersionTheGateAndTheResourceJob) {
  install_fake();
  std::vector<std::string> lines;
  auto view = generate(&lines);
  ASSERT_TRUE(view) << view.error().debug();
  const auto& s = view->session;
  ASSERT_EQ(s.versions.size(), 1u);
  const auto& v = s.versions[0];
  EXPECT_EQ(v.version, 1u);
  EXPECT_EQ(v.status, AssetVersionStatus::Previewed);
  // The ids come back in the order the plan creates the objects, with the armature last; the
  // script reports those of its create_primitive and create_armature operations.
  EXPECT_EQ(v.object_ids, (std::vector<std::string>{"body", "head", "jaw", "leg_front_left", "leg_back_left",
                                                    "wing_left", "tail", "rig"}));
  EXPECT_EQ(v.animations, (std::vector<std::string>{"idle", "walk", "attack"}));
  EXPECT_EQ(v.spec_hash, spec_hash(s.spec));
  EXPECT_EQ(v.preview_paths.size(), 3u);
  // The views are written in the order of their names, so back comes first.
  EXPECT_TRUE(v.preview_paths[0].ends_with("v1/preview/back.png"));
  EXPECT_TRUE(v.export_paths[0].ends_with("v1/exports/low_poly_dragon.glb"));
  EXPECT_EQ(s.current_version, 1u);
  EXPECT_EQ(s.stage, Asset3dStage::Previewed);
  ASSERT_TRUE(s.gate);
  EXPECT_EQ(s.gate->verdict, team::GateVerdict::Pass);
  EXPECT_EQ(s.gate->checks.size(), 9u);
  // The script counts 12 triangles for each object and the plan has eight, which gives 96. The two
  // materials are a fixed number in its result.
  EXPECT_EQ(s.log.back(), "Version 1: 96 triangles, 2 material(s)");
  EXPECT_EQ(s.part_graph.parts.size(), 8u);
  ASSERT_TRUE(view->manifest);
  EXPECT_EQ(view->manifest->source_version, 1u);
  EXPECT_EQ(view->runtime.state, EngineState::Ready);
  // The script printed "QUOR:op create_scene": the listener gets the line without its prefix.
  EXPECT_EQ(lines.front(), "op create_scene");
  EXPECT_EQ(lines.back(), "done ok=True");
  // The work folder is gone once the build has been recorded.
  EXPECT_FALSE(fs::exists(version_dir(1) / ".job"));
  auto job = last_resource_job();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->title, "Generate Low-poly Dragon");
  EXPECT_EQ(job->job_type, resources::ResourceJobType::BlenderModel);
  EXPECT_EQ(job->status, resources::JobStatus::Completed);
  // What the call returned is exactly what was saved.
  EXPECT_EQ(session(), s);
}

TEST_F(AssetJobsTest, AChangeMadeWhileBlenderRunsIsKeptAndAReplacedSessionGetsNothing) {
  const fs::path file = *files().asset_session_path(project);
  // The script edits the session file in the middle of the build. Writing the path as JSON gives
  // it quotes and escapes that Python reads as a string. The finished build has to be added to the
  // session as it is on disk by then; saving the copy read at the start would bring the old
  // request back.
  install_fake("s = json.load(open(" + codec::write_json(file.string()) +
               "))\ns['request'] = 'changed meanwhile'\njson.dump(s, open(" + codec::write_json(file.string()) +
               ", 'w'))");
  ASSERT_TRUE(generate());
  EXPECT_EQ(session().request, "changed meanwhile");
  EXPECT_EQ(session().current_version, 1u);

  // Now the session names another asset when the build ends. The result belongs to asset-1, so it
  // is refused as a conflict, and the one version listed is still that of the first build.
  install_fake("s = json.load(open(" + codec::write_json(file.string()) + "))\ns['assetId'] = 'asset-2'\njson.dump(s, open(" +
               codec::write_json(file.string()) + ", 'w'))");
  auto replaced = generate();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().kind(), ErrorKind::Conflict);
  EXPECT_EQ(session().asset_id, "asset-2");
  EXPECT_EQ(session().versions.size(), 1u);

  // A session deleted during the build is not written anew by the build's end.
  install_fake("os.remove(" + codec::write_json(file.string()) + ")");
  EXPECT_FALSE(generate());
  EXPECT_FALSE(fs::exists(file));
}

// What a build a kill cut short left in its version's folder goes when the
// next build of that number starts; a build no session records leaves nothing.
TEST_F(AssetJobsTest, ABuildReplacesWhatAKilledOneLeftAndAnUnrecordedBuildLeavesNoFiles) {
  install_fake();
  // Leftovers under the number the next build will take.
  fs::create_directories(version_dir(1) / "preview");
  std::ofstream(version_dir(1) / "asset.blend") << "left by a killed build";
  std::ofstream(version_dir(1) / "preview" / "stale.png") << "left by a killed build";
  auto view = generate();
  ASSERT_TRUE(view) << view.error().debug();
  EXPECT_FALSE(fs::exists(version_dir(1) / "preview" / "stale.png"));
  EXPECT_NE(util::read_file(version_dir(1) / "asset.blend").value_or(""), "left by a killed build");

  const fs::path file = *files().asset_session_path(project);
  // The session changes asset and the build also writes a file, so version 2's folder has
  // something in it when the result is turned down. Version 1 was recorded for asset-1, and its
  // folder stays.
  install_fake("s = json.load(open(" + codec::write_json(file.string()) + "))\ns['assetId'] = 'asset-2'\njson.dump(s, open(" +
               codec::write_json(file.string()) + ", 'w'))\nopen(os.path.join(job['assetDir'], 'asset.blend'), 'w')");
  ASSERT_FALSE(generate());
  EXPECT_TRUE(fs::exists(version_dir(1)));
  EXPECT_FALSE(fs::exists(version_dir(2)));
}

// A build Blender finished but whose session the disk cannot save is not
// recorded: it leaves no version folder, as a refused one does, and the
// answer names the disk. The 3D store is a small disk of its own, which
// the stand-in fills once it has written its result.
TEST_F(AssetJobsTest, ABuildWhoseSessionSaveFailsOnAFullDiskLeavesNoVersionFolder) {
  // The new disk will be mounted over this folder and hide the session saved by SetUp, so that is
  // read first and saved again once the mount is in place.
  const fs::path store = data.app() / "3d";
  // Larger than whatever the build's clean-up frees.
  Asset3dSession before = session();
  // At 65536 characters the session file needs more room than the few small files removed after
  // the build give back, so its save cannot slip through.
  before.request = std::string(64 << 10, 'r');
  if (::geteuid() != 0 || ::mount("tmpfs", store.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root";
  // Unmounts however the test ends, even when an assertion returns early. It is a local object, so
  // it goes before the fixture's temporary folders are removed, and the lazy unmount works even if
  // something still holds the disk.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{store};
  ASSERT_TRUE(files().save_asset_session(before));
  // The script fills the disk through this file in blocks of 65536, 4096, 256 and then 1 byte, so
  // the last gaps are filled too. The file is unbuffered, so each write reports at once how much
  // fitted.
  const fs::path filler = store / "filler";
  // At its exit, once its result is written: what the build's own clean-up
  // frees after it (the work folder's script and job) goes first, so that
  // the disk stays full until the save.
  install_fake("import atexit\n"
               "def fill():\n"
               "    for name in ('quorvane_worker.py', 'job.json'):\n"
               "        os.remove(os.path.join(os.path.dirname(a[6]), name))\n"
               "    with open(" + codec::write_json(filler.string()) + ", 'wb', buffering=0) as f:\n"
               "        for size in (1 << 16, 1 << 12, 1 << 8, 1):\n"
               "            try:\n"
               "                while f.write(b'f' * size) == size: pass\n"
               "            except OSError: pass\n"
               "atexit.register(fill)");
  auto failed = generate();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().ends_with("is full: free some space on it and try again"))
      << failed.error().message();
  EXPECT_FALSE(fs::exists(version_dir(1)));
  fs::remove(filler);
  // The failed save left the earlier session whole: neither cut short nor given a version whose
  // files are gone.
  EXPECT_EQ(session(), before);
}

// The start removes the version folders no stored version claims, reached
// without following a link: numbered past the session's versions, under its
// own asset's folder. Claimed versions, other assets' folders (the bank and
// the catalogue may hold their files), names of no version and what links
// lead to stay.
TEST_F(AssetJobsTest, TheStartRemovesOnlyVersionFoldersThatNoStoredVersionClaims) {
  install_fake();
  ASSERT_TRUE(generate());
  std::ofstream(version_dir(1) / "asset.blend") << "built";  // the stand-in writes none
  const fs::path asset = *files().asset_job_dir(project, "asset-1");
  const fs::path outside = projects.path() / "outside";
  // The folders outside copy the store's own layout, with an unclaimed v4 for asset-1. If a link
  // were followed, that v4 would look like a leftover and its file would be lost.
  fs::create_directories(outside / "assets" / "asset-1" / "v4");
  std::ofstream(outside / "keep.txt") << "not ours";
  std::ofstream(outside / "assets" / "asset-1" / "v4" / "keep.txt") << "not ours";
  const auto plant = [](const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "asset.blend") << "left";
  };
  // The session has version 1 only, so both numbers lie past its last one.
  plant(asset / "v2");
  plant(asset / "v17");
  // Here the version folder is itself a link: the link may go, but what it leads to must not.
  fs::create_directory_symlink(outside, asset / "v3");
  // None of these names is one a version would be given: zero, a leading zero, a trailing letter,
  // no number, and a number too large for 32 bits.
  for (const char* name : {"v0", "v02", "v2x", "notes", "v99999999999"}) plant(asset / name);
  // This v5 lies in the same project but under an asset the session does not name.
  plant(*files().asset_job_dir(project, "asset-0") / "v5");
  // A second project's store is a link out, a third's assets folder is one,
  // and a fourth's session names no plain asset.
  for (const char* id : {"p2", "p3", "p4"}) {
    auto other = test::stored_dragon_session(id);
    // An id with path steps in it must not be joined into a path, as it would lead out of the
    // project's own assets.
    if (std::string_view(id) == "p4") other.asset_id = "../p1/assets/asset-1";
    ASSERT_TRUE(files().save_asset_session(other));
  }
  // Two links at different depths: p2's whole store is one, while p3 has a real folder whose
  // assets entry is the link. Checking only the last folder of the path would miss both.
  fs::create_directory_symlink(outside, data.app() / "3d" / "p2");
  fs::create_directories(data.app() / "3d" / "p3");
  fs::create_directory_symlink(outside / "assets", data.app() / "3d" / "p3" / "assets");
  fs::create_directories(data.app() / "3d" / "p4" / "assets");

  // The three are v2, v17 and the link v3.
  EXPECT_EQ(jobs().remove_unrecorded_builds(), 3u);
  EXPECT_TRUE(fs::exists(version_dir(1) / "asset.blend"));
  // Asking about v3 by its path would follow the link to a folder that still exists;
  // symlink_status looks at the link itself.
  for (const char* gone : {"v2", "v17", "v3"}) EXPECT_FALSE(fs::exists(fs::symlink_status(asset / gone))) << gone;
  for (const char* kept : {"v0", "v02", "v2x", "notes", "v99999999999"})
    EXPECT_TRUE(fs::exists(asset / kept / "asset.blend")) << kept;
  EXPECT_TRUE(fs::exists(*files().asset_job_dir(project, "asset-0") / "v5" / "asset.blend"));
  EXPECT_EQ(read(outside / "keep.txt"), "not ours");
  EXPECT_EQ(read(outside / "assets" / "asset-1" / "v4" / "keep.txt"), "not ours");
  EXPECT_EQ(session().versions.size(), 1u);
  // A second run finds nothing more to remove, so the start can repeat it each time.
  EXPECT_EQ(jobs().remove_unrecorded_builds(), 0u);
}

TEST_F(AssetJobsTest, FailuresAfterAdmissionLeaveAVersionAndKeepTheCurrentOne) {
  install_fake();
  ASSERT_TRUE(generate());
  // The program disappears after one good build. The runtime has to forget where it found it, or
  // it would still count on that path.
  fs::remove(managed());
  service->blender_runtime().invalidate();
  auto failed = generate();
  ASSERT_FALSE(failed);
  const std::string text = "The Quorvane 3D Engine is not installed yet. Click \"Prepare 3D Engine\" to set it up.";
  EXPECT_EQ(failed.error().message(), text);
  auto s = session();
  // The failure takes a number and is listed with its reason, while version 1 stays the current
  // one, so the user keeps a working model.
  ASSERT_EQ(s.versions.size(), 2u);
  EXPECT_EQ(s.versions[1].status, AssetVersionStatus::Failed);
  EXPECT_EQ(s.versions[1].notes, text);
  EXPECT_EQ(s.current_version, 1u);
  EXPECT_EQ(s.stage, Asset3dStage::Failed);
  EXPECT_EQ(s.log.back(), "Version 2 failed: " + text);
  EXPECT_EQ(last_resource_job()->status, resources::JobStatus::Failed);
  EXPECT_EQ(last_resource_job()->status_reason, text);
  EXPECT_EQ(service->blender_runtime().state(), EngineState::Error);
  // The failed version names no file: it leaves no folder, and one a kill
  // left before its removal goes at the next start.
  EXPECT_FALSE(fs::exists(version_dir(2)));
  EXPECT_TRUE(fs::exists(version_dir(1)));
  // Version 2 is listed in the session, but as failed. Being listed is therefore not enough to
  // keep a folder, and this one goes while version 1's stays.
  fs::create_directories(version_dir(2) / ".job");
  EXPECT_EQ(jobs().remove_unrecorded_builds(), 1u);
  EXPECT_FALSE(fs::exists(version_dir(2)));
  EXPECT_TRUE(fs::exists(version_dir(1)));
}

TEST_F(AssetJobsTest, CancellingStopsBlenderAndEndsTheResourceJobCancelled) {
  // The script announces itself and then sleeps for a minute before it would write a result, so
  // the cancel arrives while it is running.
  install_fake("print('QUOR:waiting', flush=True)\ntime.sleep(60)");
  runtime::CancellationToken cancel;
  std::vector<std::string> lines;
  auto view = jobs().run_job(project, [&](std::string_view l) {
    // Cancelling from the line's own callback makes the timing certain: the process is known to
    // have reached the sleep.
    if (l == "waiting") cancel.cancel();
  }, cancel);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().message(), "3D job cancelled");
  auto s = session();
  ASSERT_EQ(s.versions.size(), 1u);
  EXPECT_EQ(s.versions[0].status, AssetVersionStatus::Interrupted);
  // There was no earlier version to fall back on, so no current one is set.
  EXPECT_FALSE(s.current_version);
  EXPECT_EQ(last_resource_job()->status, resources::JobStatus::Cancelled);
  EXPECT_EQ(service->blender_runtime().status().message, "3D job cancelled");
  EXPECT_FALSE(fs::exists(version_dir(1))) << "an interrupted build left its version folder";

  // The Performance panel's cancel of the resource job stops Blender too.
  auto panel = jobs().run_job(project, [&](std::string_view l) {
    // The token is left alone this time; the cancel goes through the resource job, which is the
    // last one listed because this build has just been submitted.
    if (l == "waiting") (void)service->resource_manager().cancel(last_resource_job()->id);
  }, {});
  ASSERT_FALSE(panel);
  EXPECT_EQ(panel.error().message(), "3D job cancelled");
  EXPECT_EQ(session().versions.back().status, AssetVersionStatus::Interrupted);
  EXPECT_EQ(last_resource_job()->status, resources::JobStatus::Cancelled);
}

TEST_F(AssetJobsTest, ABusyEngineWritesNothingAndARefineOrOptimizeTakesItsEditOutAgain) {
  install_fake();
  ASSERT_TRUE(generate());
  const auto before = session();
  auto other = resources::JobRequest::make(resources::ResourceJobType::BlenderRender, "elsewhere", "Render");
  // This render is never finished, so it keeps the engine taken for the rest of the test. If it
  // were not admitted at once, the refusals below would prove nothing.
  ASSERT_TRUE(std::holds_alternative<resources::admission::RunNow>(service->resource_manager().submit(other).admission));
  auto busy = jobs().run_job(project, {}, {});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind(), ErrorKind::Busy);
  EXPECT_EQ(busy.error().message(), kBusyText);
  // The session is compared whole: a build refused at admission adds no version and no log line,
  // unlike one that fails after it.
  EXPECT_EQ(session(), before);
  EXPECT_FALSE(fs::exists(version_dir(2)));
  // The resource job is the one trace left: it ends as failed, with "queued" as the reason.
  EXPECT_EQ(last_resource_job()->status, resources::JobStatus::Failed);
  EXPECT_EQ(last_resource_job()->status_reason, "queued");

  // Nothing picks a refused refine up later, so the text does not say it waits.
  auto refined = jobs().refine_asset(project, "make the tail 30% smaller", {}, {});
  ASSERT_FALSE(refined);
  EXPECT_EQ(refined.error().message(),
            "The 3D engine is busy or the machine is under pressure; the job was not started. Try again in a moment.");
  // The edit must not outlive the refusal, or the next build would replay a change the user was
  // told had not started.
  EXPECT_TRUE(session().semantic_modifications.empty());
  EXPECT_EQ(last_resource_job()->status_reason, "queued");

  auto optimized = jobs().optimize_asset(project, {}, {});
  ASSERT_FALSE(optimized);
  EXPECT_EQ(optimized.error().kind(), ErrorKind::Busy);
  EXPECT_TRUE(session().semantic_modifications.empty());
  // The stage too is back at what the last good build left.
  EXPECT_EQ(session().stage, Asset3dStage::Previewed);
}

TEST_F(AssetJobsTest, AMachineShortOfMemoryQueuesTheJobAndWritesNothing) {
  // A quiet machine apart from its 600 MB of free memory, so memory is the only thing that can
  // hold the job back.
  platform::SystemSample starved = test::quiet_reading();
  starved.available_ram_mb = 600;
  // The old service is closed before the new one opens, so two never work on the same data at
  // once.
  service.reset();
  service = open(test::quiet_machine(starved));
  // The search folders belong to the runtime of the closed service, so they have to be emptied
  // again for the new one.
  service->blender_runtime().set_search_roots({});
  install_fake();
  const auto before = session();
  auto queued = generate();
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error().kind(), ErrorKind::Busy);
  EXPECT_EQ(queued.error().message(), kBusyText);
  EXPECT_EQ(session(), before);
  EXPECT_FALSE(fs::exists(version_dir(1)));
  EXPECT_EQ(last_resource_job()->status_reason, "queued");
}

TEST_F(AssetJobsTest, AnEditWhoseBuildFailsIsTakenBackSoLaterBuildsWork) {
  // The worker fails every build that replays a colour edit, as it did when
  // a colour reached the rig.
  install_fake("if any(o['op'] == 'create_material' and o['id'].startswith('mat_refined') for o in job['operations']):\n"
               "    json.dump({'jobId': job['jobId'], 'ok': False,\n"
               "               'error': \"'Armature' object has no attribute 'materials'\"}, open(a[6], 'w'))\n"
               "    sys.exit(0)");
  // The plan has no colour edit yet, so the script's condition does not hold and version 1 is
  // built.
  ASSERT_TRUE(generate());
  auto refined = jobs().refine_asset(project, "change the colour to red", {}, {});
  ASSERT_FALSE(refined);
  // The script exits with 0 and reports the failure in its result file, so the message has to come
  // from there and not from the exit status.
  EXPECT_EQ(refined.error().message(), "3D generation failed: 'Armature' object has no attribute 'materials'");
  auto s = session();
  EXPECT_TRUE(s.semantic_modifications.empty());
  // The edit is taken back, but the failed version stays in the list and keeps its number.
  ASSERT_EQ(s.versions.size(), 2u);
  EXPECT_EQ(s.versions[1].status, AssetVersionStatus::Failed);
  EXPECT_EQ(s.current_version, 1u);
  EXPECT_EQ(s.log.back(), "Edit taken back after the failed build: change the colour to red");

  auto rebuilt = generate();
  ASSERT_TRUE(rebuilt) << rebuilt.error().debug();
  // The next build is version 3: the number of the failed one is not used again.
  EXPECT_EQ(rebuilt->session.current_version, 3u);
  // An edit whose build works stays and is replayed.
  auto smaller = jobs().refine_asset(project, "make the tail 30% smaller", {}, {});
  ASSERT_TRUE(smaller) << smaller.error().debug();
  EXPECT_EQ(smaller->session.semantic_modifications.size(), 1u);
  EXPECT_EQ(smaller->session.current_version, 4u);
}

TEST_F(AssetJobsTest, AnOptimizeIsSizedToTheBudgetAndBuildsFewerTriangles) {
  install_fake();
  ASSERT_TRUE(generate());
  // The budget is lowered in the stored session, below the 96 triangles of version 1, so that the
  // optimize has something to cut.
  ASSERT_TRUE(files().edit_asset_session(project, [](std::optional<Asset3dSession>& s) -> Result<void> {
    s->profile.max_triangles = 80;  // version 1 has 96
    return {};
  }));
  auto view = jobs().optimize_asset(project, {}, {});
  ASSERT_TRUE(view) << view.error().debug();
  const auto& s = view->session;
  ASSERT_EQ(s.semantic_modifications.size(), 1u);
  const auto& edit = s.semantic_modifications[0];
  EXPECT_EQ(edit.modification_class, ModificationClass::SimplifyGeometry);
  // The edit's value is the share of triangles to keep, budget over present count: 80 / 96, about
  // 0.83.
  EXPECT_EQ(edit.value, 80.0f / 96.0f);
  EXPECT_EQ(edit.note, "optimize for Roblox Mobile");
  EXPECT_EQ(edit.targets.size(), 7u);
  EXPECT_EQ(s.current_version, 2u);
  EXPECT_EQ(s.stage, Asset3dStage::Previewed);
  // The script takes 6 triangles off for each optimize operation in the plan. The lower count
  // shows that the edit reached the plan, not that the budget was met.
  EXPECT_LT(s.versions[1].stats.triangles, s.versions[0].stats.triangles);
}

TEST(AssetJobValues, NamesSizesAndViews) {
  // Each byte that is not a plain letter or digit becomes an underscore, and those at the ends are
  // cut, so a name with nothing left falls back to "asset". The accented letters take two bytes
  // each: the first pair is trimmed away and the second leaves two underscores. The last letter is
  // written \x65 because a plain e would be read as part of the escape before it.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"My Cool Sword!", "my_cool_sword"}, {"!!!", "asset"}, {"Low-poly Dragon", "low_poly_dragon"},
      {"\xc3\x89p\xc3\xa9\x65", "p__e"}, {std::string_view("__a b__"), "a_b"}};
  for (const auto& [in, out] : names) EXPECT_EQ(export_name(in), out) << in;
  // 51 characters are cut to the limit of 40.
  EXPECT_EQ(export_name(std::string(50, 'x') + "y").size(), 40u);
  // Quick mode keeps the small size even when high quality is asked for; Guided takes its size
  // from the quality, 384 for Fast and 640 for Standard.
  EXPECT_EQ(preview_resolution(AssetGenerationMode::Quick, PreviewQuality::High), 384u);
  EXPECT_EQ(preview_resolution(AssetGenerationMode::Polished, PreviewQuality::High), 1024u);
  EXPECT_EQ(preview_resolution(AssetGenerationMode::Guided, PreviewQuality::Fast), 384u);
  EXPECT_EQ(preview_resolution(AssetGenerationMode::Guided, PreviewQuality::Standard), 640u);
  const auto render = render_settings(384);
  std::vector<std::string> views;
  for (const auto& [name, dir] : render.angles) views.push_back(name);
  // The angles come in the order of their names, the order in which a version lists its previews.
  EXPECT_EQ(views, (std::vector<std::string>{"back", "front", "side"}));
}

}  // namespace
}  // namespace zelvador::blender
