// The 3D engine's search and status against fake `blender` scripts that
// print a version and count how often they are asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "blender/blender.hpp"
#include "codec/codec.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::blender {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct BlenderRuntimeTest : ::testing::Test {
  TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path system = dir.path() / "system";
  fs::path counter = dir.path() / "probes";
  BlenderRuntime runtime{data};

  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(system / "opt");
    runtime.set_search_roots({{system / "bin" / "blender"}, {system / "opt"}});
  }
  // An executable that prints `output` for --version and notes each start.
  fs::path fake(const fs::path& at, const std::string& output) {
    fs::create_directories(at.parent_path());
    {
      std::ofstream f(at);
      f << "#!/bin/sh\necho x >> '" << counter.string() << "'\nprintf '%s\\n' '" << output << "'\n";
    }
    fs::permissions(at, fs::perms::owner_all);
    return at;
  }
  int probes() {
    auto text = util::read_file(counter);
    return text ? static_cast<int>(std::count(text->begin(), text->end(), '\n')) : 0;
  }
  void settings(BlenderMode mode, std::optional<std::string> path = std::nullopt, std::uint32_t keep_warm = 4) {
    BlenderSettings s;
    s.mode = mode;
    s.existing_path = std::move(path);
    s.keep_warm_minutes = keep_warm;
    runtime.apply_settings(s);
  }
  fs::path managed() { return install::managed_executable(data, install::managed_runtime()->version); }
};

TEST(BlenderVersion, TheVersionLineAndTheMinimumAreReadAsTheEngineNeeds) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> outputs{
      {"Blender 4.5.14 LTS\n\tbuild date: x", "4.5.14"},
      {"Color management: ok\r\n  Blender 3.4.1\r\n", "3.4.1"},
      {"Blender \u00a04.2.0\u2003LTS", "4.2.0"},
      {"Blender x.1\nBlender 5.0", "5.0"},
      {"Blender", std::nullopt},
      {"blender 4.2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : outputs) EXPECT_EQ(install::parse_version_output(text), want) << text;
  // Linux takes the distribution's Blender from Debian 12's 3.4.1 on.
  for (std::string_view v : {"3.4.1", "3.4.2", "3.6", "4.2", "4.5.14", "5.0", "10.0", "4.10", "4", "4.1.9"})
    EXPECT_TRUE(install::is_supported_version(v)) << v;
  for (std::string_view v : {"3.4.0", "3.4", "3.3.9", "3", "2.93.1", "3.x", "4.x", "", "x.9", "4."})
    EXPECT_FALSE(install::is_supported_version(v)) << v;
  EXPECT_EQ(install::minimum_version_text(), "3.4.1");
}

TEST(BlenderVersion, TheManagedRuntimeOfThisPlatformLivesUnderTheDataFolder) {
  const auto* d = install::managed_runtime();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->version, "4.5.14");
  EXPECT_EQ(d->url, "https://download.blender.org/release/Blender4.5/blender-4.5.14-linux-x64.tar.xz");
  EXPECT_EQ(d->license_url, "https://www.blender.org/about/license/");
  EXPECT_EQ(install::managed_executable("/d", "4.5.14"), fs::path("/d/runtimes/blender/4.5.14/blender"));
}

TEST_F(BlenderRuntimeTest, NothingInstalledReadsNotInstalledAndIsNotSearchedAgainForTwoMinutes) {
  const auto status = runtime.status();
  // Without a trusted checksum built in, the status says that nothing will be downloaded, and why.
  const std::string refusal =
      install::managed_runtime()->sha256.empty()
          ? R"x("no trusted checksum is configured for this Blender build, so Quorvane does not download it: )x"
            R"x(install your distribution's package instead (sudo apt install blender python3-numpy)")x"
          : "null";
  EXPECT_EQ(codec::write_json(status),
            R"({"state":"not_installed","mode":"managed","version":null,"executable":null,"managedAvailable":false,)"
            R"("discovered":[],"storageMb":0,"keepWarmMinutes":4,"message":"The Quorvane 3D Engine is not installed yet.",)"
            R"("license":"Blender is licensed under the GNU GPL. Quorvane bundles no Blender source; it manages a )"
            R"(separate runtime install.","licenseUrl":"https://www.blender.org/about/license/","installRefusal":)" +
                refusal + R"(,"isManaged":false})");
  // Installed meanwhile: the fruitless search is remembered until the caches drop.
  fake(system / "bin" / "blender", "Blender 4.2.3 LTS");
  auto again = runtime.resolve();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "The Quorvane 3D Engine is not installed yet. Click \"Prepare 3D Engine\" to set it up.");
  EXPECT_EQ(probes(), 0);
  settings(BlenderMode::Managed);  // any settings change searches again
  auto found = runtime.resolve();
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->version, "4.2.3");
  EXPECT_TRUE(found->is_external);
}

TEST_F(BlenderRuntimeTest, ASupportedInstallationIsUsedAndAnOldOneIsOnlyListed) {
  fake(system / "opt" / "blender-3.3" / "blender", "Blender 3.3.1");
  fake(system / "opt" / "blender-4.2" / "blender", "Blender 4.2.3 LTS");
  fs::create_directories(system / "opt" / "empty");
  const auto status = runtime.status();
  EXPECT_EQ(status.state, EngineState::Ready);
  EXPECT_EQ(status.executable, (system / "opt" / "blender-4.2" / "blender").string());
  EXPECT_EQ(status.version, "4.2.3");
  EXPECT_EQ(status.message, std::nullopt);
  // Found on the computer: Quorvane manages no runtime of it, and says nothing of one.
  EXPECT_FALSE(status.is_managed);
  EXPECT_EQ(status.license, "Blender is licensed under the GNU GPL. Quorvane bundles no Blender source.");
  ASSERT_EQ(status.discovered.size(), 2u);  // names descending
  EXPECT_EQ(status.discovered[0], (BlenderCandidate{(system / "opt" / "blender-4.2" / "blender").string(), "4.2.3", true}));
  EXPECT_EQ(status.discovered[1], (BlenderCandidate{(system / "opt" / "blender-3.3" / "blender").string(), "3.3.1", false}));
  const int after_first = probes();
  EXPECT_EQ(after_first, 2);
  runtime.status();  // both caches answer
  EXPECT_EQ(probes(), after_first);
  runtime.invalidate();
  runtime.status();
  EXPECT_EQ(probes(), after_first + 2);
}

TEST_F(BlenderRuntimeTest, TheManagedRuntimeIsUsedWhateverItsVersionAndItsSizeIsReported) {
  fake(system / "bin" / "blender", "Blender 4.5.0");
  fake(managed(), "Blender 4.1.0");
  {
    std::ofstream big(managed().parent_path() / "data.bin", std::ios::binary);
    big << std::string(3 * 1048576 + 10, 'x');
  }
  const auto status = runtime.status();
  EXPECT_EQ(status.version, "4.1.0");
  EXPECT_EQ(status.executable, managed().string());
  EXPECT_TRUE(status.managed_available);
  EXPECT_EQ(status.storage_mb, 3u);
  EXPECT_TRUE(status.is_managed);
  EXPECT_EQ(status.license,
            "Blender is licensed under the GNU GPL. Quorvane bundles no Blender source; it manages a separate runtime "
            "install.");
  auto r = runtime.resolve();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_managed);
  EXPECT_EQ(r->runtime_dir, managed().parent_path().string());
}

TEST_F(BlenderRuntimeTest, ExistingModeFailsWithItsOwnTextsAndLeavesTheStateAlone) {
  const fs::path old = fake(dir.path() / "old" / "blender", "Blender 3.3.1");
  const fs::path silent = fake(dir.path() / "silent" / "blender", "no version here");
  const fs::path good = fake(dir.path() / "good" / "blender", "Blender 4.2.0");
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {std::nullopt, "Existing Blender mode is selected but no Blender executable is set (Settings → 3D)."},
      {"   ", "Existing Blender mode is selected but no Blender executable is set (Settings → 3D)."},
      {(dir.path() / "none").string(), "'" + (dir.path() / "none").string() + "' is not a working Blender executable."},
      {silent.string(), "'" + silent.string() + "' is not a working Blender executable."},
      {old.string(), "Blender 3.3.1 is too old; Quorvane needs 3.4.1+."},
  };
  for (const auto& [path, text] : cases) {
    settings(BlenderMode::Existing, path);
    auto r = runtime.resolve();
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(r.error().message(), text);
    EXPECT_EQ(runtime.state(), EngineState::NotInstalled);
    EXPECT_EQ(runtime.status().state, EngineState::NotInstalled);
  }
  settings(BlenderMode::Existing, good.string());
  auto r = runtime.resolve();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ResolvedBlender{good.string(), "4.2.0", std::nullopt, true, false}));
  EXPECT_EQ(runtime.state(), EngineState::Ready);
}

TEST_F(BlenderRuntimeTest, KeepWarmIsClampedAndAJobsOutcomeShowsInTheStatus) {
  settings(BlenderMode::Managed, std::nullopt, 0);
  EXPECT_EQ(runtime.status().keep_warm_minutes, 1u);
  settings(BlenderMode::Managed, std::nullopt, 45);
  EXPECT_EQ(runtime.status().keep_warm_minutes, 30u);
  fake(managed(), "Blender 4.5.14");
  runtime.invalidate();
  runtime.note_job_started(10);
  EXPECT_EQ(runtime.status().state, EngineState::Running);
  runtime.note_job_ended(11, false, "boom");
  const auto status = runtime.status();
  EXPECT_EQ(status.state, EngineState::Error);
  EXPECT_EQ(status.message, "boom");
}

TEST(BlenderNotice, TheNoticeNamesTheLicenceAndTheVersionGivenAndCallsOnlyTheManagedRuntimeManaged) {
  BlenderRuntime runtime{"/nowhere"};
  const struct {
    bool managed;
    const char* note;
  } cases[] = {
      {true,
       "Quorvane runs Blender as a separate managed runtime. It bundles no Blender source and does not claim "
       "Blender as its own technology. The 3D Engine in Quorvane is powered by Blender."},
      {false,
       "Quorvane runs Blender as a separate runtime. It bundles no Blender source and does not claim "
       "Blender as its own technology. The 3D Engine in Quorvane is powered by Blender."},
  };
  for (const auto& c : cases) {
    const auto notice = runtime.third_party_notice("3.4.1", c.managed);
    EXPECT_EQ(notice.name, "Blender");
    EXPECT_EQ(notice.version, "3.4.1");
    EXPECT_EQ(notice.license, "GNU General Public License (GPL)");
    EXPECT_EQ(notice.license_url, "https://www.blender.org/about/license/");
    EXPECT_EQ(notice.note, c.note);
    EXPECT_TRUE(notice.updated_at.ends_with("Z"));
  }
}

TEST(BlenderPresence, OnlyARunningBlenderJobCounts) {
  using resources::JobStatus;
  using resources::ResourceJobType;
  auto job = [](ResourceJobType t, JobStatus s) {
    resources::ResourceJob j;
    j.job_type = t;
    j.status = s;
    return j;
  };
  EXPECT_FALSE(engine_presence({}));
  EXPECT_FALSE(engine_presence({job(ResourceJobType::BlenderModel, JobStatus::Completed),
                                job(ResourceJobType::AiAgent, JobStatus::Running)}));
  EXPECT_TRUE(engine_presence({job(ResourceJobType::BlenderExport, JobStatus::Running)}));
  EXPECT_TRUE(engine_presence({job(ResourceJobType::BlenderModel, JobStatus::Running)}));
}

}  // namespace
}  // namespace zelvador::blender

namespace zelvador::blender {
namespace {

namespace fs = std::filesystem;

TEST(BlenderInstallSteps, OnlyHttpsFromATrustedHostIsDownloaded) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://download.blender.org/release/Blender4.5/x.tar.xz", ""},
      {"https://eu.download.blender.org/x", ""},
      {"https://https://mirror.clarkson.edu/x", ""},
      {"http://download.blender.org/x", "runtime downloads must use HTTPS"},
      {"HTTPS://download.blender.org/x", "runtime downloads must use HTTPS"},
      {"https:/", "runtime downloads must use HTTPS"},
      {"https://evil-download.blender.org/x", "download host 'evil-download.blender.org' is not in the trusted list"},
      {"https://download.blender.org.evil.com/x",
       "download host 'download.blender.org.evil.com' is not in the trusted list"},
      {"https://download.blender.org:8443/x", "download host 'download.blender.org:8443' is not in the trusted list"},
      {"https://Download.Blender.org/x", "download host 'Download.Blender.org' is not in the trusted list"},
  };
  for (const auto& [url, error] : cases) {
    const auto r = install::check_download_url(url);
    EXPECT_EQ(r ? std::string() : r.error(), error) << url;
  }
  EXPECT_TRUE(install::check_download_url(install::managed_runtime()->url).has_value());
  EXPECT_EQ(install::download_path("/r", "4.5.14"), fs::path("/r/.download-4.5.14.tmp"));
}

TEST(BlenderInstallSteps, TheProgramFolderIsFoundOneLevelDeepAndMovedInWithABackup) {
  test::TempDir dir;
  EXPECT_EQ(install::find_blender_root(dir.path() / "missing"), std::nullopt);
  dir.write("flat/blender", "#!/bin/sh\n");
  EXPECT_EQ(install::find_blender_root(dir.path() / "flat"), dir.path() / "flat");
  dir.write("nested/README", "x");
  dir.write("nested/blender-4.5.14-linux-x64/blender", "#!/bin/sh\n");
  dir.write("nested/other/readme", "x");
  EXPECT_EQ(install::find_blender_root(dir.path() / "nested"), dir.path() / "nested" / "blender-4.5.14-linux-x64");
  dir.write("deep/a/b/blender", "x");
  fs::create_directories(dir.path() / "dirprog" / "blender");
  fs::create_directories(dir.path() / "linked");
  fs::create_directory_symlink(dir.path() / "nested" / "blender-4.5.14-linux-x64", dir.path() / "linked" / "l");
  for (const char* none : {"deep", "dirprog", "linked"}) EXPECT_EQ(install::find_blender_root(dir.path() / none), std::nullopt) << none;

  const fs::path target = dir.path() / "runtimes" / "4.5.14";
  dir.write("runtimes/4.5.14/blender", "old");
  dir.write("runtimes/4.5.previous/stale", "x");
  ASSERT_TRUE(install::move_into_place(dir.path() / "flat", target));
  EXPECT_EQ(*util::read_file(target / "blender"), "#!/bin/sh\n");
  EXPECT_EQ(*util::read_file(dir.path() / "runtimes" / "4.5.previous" / "blender"), "old");
  EXPECT_FALSE(fs::exists(dir.path() / "runtimes" / "4.5.previous" / "stale"));

  // The move of the new folder fails: the runtime in place stays in place.
  auto failed = install::move_into_place(dir.path() / "gone", target);
  ASSERT_FALSE(failed);
  EXPECT_EQ(*util::read_file(target / "blender"), "#!/bin/sh\n");
  EXPECT_FALSE(fs::exists(dir.path() / "runtimes" / "4.5.previous"));
}

}  // namespace
}  // namespace zelvador::blender
