// Installing the local speech engine from the fake download server: the
// archive with the stand-in engine two folders deep, a test model, a 404, a
// wrong digest and a body cut short.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "support/speech_engine_zip.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"
#include "voice/voice.hpp"

namespace zelvador::voice {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) { return *util::read_file(p); }

struct Install {
  test::TempDir dir;
  test::FakeHttpServer server;
  fs::path root = dir.path() / "whisper";
  GpuSources no_gpu{{dir.path() / "lib"}, dir.path() / "drm"};
  std::string zip = test::speech_engine_zip(dir.path());
  std::string model = std::string(1'048'576, 'm');
  EngineDownloads downloads{
      .cpu = {server.origin() + "/cpu.zip", util::sha256_hex(zip), 8'388'608},
      .gpu = {server.origin() + "/gpu.zip", util::sha256_hex(zip), 21'376'971},
      .fast = {server.origin() + "/fast.bin", util::sha256_hex(model), 190'085'487},
      .accurate = {server.origin() + "/accurate.bin", util::sha256_hex(model), 574'041'195},
  };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> messages;

  Install() {
    server.route("GET", "/cpu.zip", test::FakeResponse::text(200, zip, "application/zip"));
    test::FakeResponse chunked;
    for (int i = 0; i < 4; ++i) chunked.chunks.push_back(model.substr(i * 262'144, 262'144));
    server.route("GET", "/fast.bin", chunked);
  }
  Result<VoiceEngineInfo> run(bool accurate = false) {
    messages.clear();
    return install_speech_engine(LocalWhisper(root, no_gpu), accurate, false, downloads,
                                 [&](std::uint64_t r, std::uint64_t t) { messages.emplace_back(r, t); });
  }
};

TEST(SpeechEngineInstall, InstallsTheEngineAndTheFastModelThenNothingMore) {
  Install in;
  auto info = in.run();
  ASSERT_TRUE(info) << info.error().debug();
  EXPECT_TRUE(info->engine);
  EXPECT_TRUE(info->fast);
  EXPECT_TRUE(fs::is_regular_file(in.root / "bin" / "whisper-cli"));
  EXPECT_TRUE(fs::status(in.root / "bin" / "whisper-cli").permissions() != fs::perms::none);
  EXPECT_EQ(read_all(in.root / "models" / "ggml-small-q5_1.bin"), in.model);
  EXPECT_FALSE(fs::exists(in.root / ".unpack"));
  EXPECT_FALSE(fs::exists(in.root / "bin.zip.part"));
  const std::uint64_t total = 8'388'608 + 190'085'487;
  ASSERT_FALSE(in.messages.empty());
  EXPECT_EQ(in.messages.back(), (std::pair<std::uint64_t, std::uint64_t>{total, total}));
  // Every message of the model counts the archive's estimate before it.
  for (std::size_t i = 0; i + 1 < in.messages.size(); ++i) EXPECT_EQ(in.messages[i].second, total);
  EXPECT_EQ(in.messages[in.messages.size() - 2].first, 8'388'608u + 1'048'576u);

  const auto fetched = in.server.requests().size();
  ASSERT_TRUE(in.run());
  EXPECT_EQ(in.server.requests().size(), fetched);
  EXPECT_EQ(in.messages, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}}));
}

TEST(SpeechEngineInstall, BadDownloadsLeaveNoPartialFile) {
  Install in;
  in.downloads.fast.sha256 = std::string(64, '0');
  auto wrong = in.run();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "The download did not match its published checksum and was discarded. Try again.");
  EXPECT_FALSE(fs::exists(in.root / "models" / "ggml-small-q5_1.bin.part"));
  EXPECT_TRUE(fs::is_regular_file(in.root / "bin" / "whisper-cli"));  // the engine stays

  auto missing = in.run(true);  // no route for the accurate model
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "The download answered 404 Not Found.");
  EXPECT_FALSE(fs::exists(in.root / "models" / "ggml-large-v3-turbo-q5_0.bin.part"));

  test::FakeResponse cut;
  cut.chunks = {in.model.substr(0, 1000), in.model.substr(1000, 1000)};
  cut.cut_after_chunks = true;
  in.server.route("GET", "/fast.bin", cut);
  auto broken = in.run();
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("The download was interrupted: ")) << broken.error().message();

  // A model's size is exact: a byte more ends the download, and its partial file goes.
  in.server.route("GET", "/fast.bin", test::FakeResponse::text(200, in.model, "application/octet-stream"));
  in.downloads.fast.size = in.model.size() - 1;
  auto longer = in.run();
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message(), "The download was interrupted: the answer is larger than 1048575 bytes");
  EXPECT_FALSE(fs::exists(in.root / "models" / "ggml-small-q5_1.bin.part"));
  EXPECT_FALSE(fs::exists(in.root / "models" / "ggml-small-q5_1.bin"));
}

TEST(SpeechEngineInstall, ADownloadWithoutADigestIsRefusedBeforeAnythingIsFetched) {
  const std::string refusal =
      "This build of Quorvane cannot install the local speech engine: it carries no checksum to check the download "
      "against, so nothing was downloaded.";
  struct Missing {
    const char* label;
    EngineDownload EngineDownloads::*download;
    bool accurate, recommended, refused;
  } cases[] = {
      {"engine", &EngineDownloads::cpu, false, false, true},
      {"fast model", &EngineDownloads::fast, false, false, true},
      {"fast model, accurate asked", &EngineDownloads::fast, true, false, false},
      {"fast model, recommended", &EngineDownloads::fast, true, true, true},
      {"accurate model, fast asked", &EngineDownloads::accurate, false, false, false},
      {"gpu build on a machine without one", &EngineDownloads::gpu, false, false, false},
  };
  for (const auto& c : cases) {
    Install in;
    (in.downloads.*c.download).sha256.clear();
    in.server.route("GET", "/accurate.bin", test::FakeResponse::text(200, in.model, "application/octet-stream"));
    auto got = install_speech_engine(LocalWhisper(in.root, in.no_gpu), c.accurate, c.recommended, in.downloads,
                                     [](std::uint64_t, std::uint64_t) {});
    if (c.refused) {
      ASSERT_FALSE(got) << c.label;
      EXPECT_EQ(got.error().message(), refusal) << c.label;
      EXPECT_TRUE(in.server.requests().empty()) << c.label;
      EXPECT_FALSE(fs::exists(in.root / "bin")) << c.label;
    } else {
      EXPECT_TRUE(got) << c.label << ": " << got.error().debug();
    }
  }
}

TEST(SpeechEngineInstall, ArchivesWithoutTheEngineAndTheTreeSearch) {
  Install in;
  in.server.route("GET", "/cpu.zip", test::FakeResponse::text(200, "not a zip", "application/zip"));
  in.downloads.cpu.sha256 = util::sha256_hex("not a zip");
  auto bad = in.run();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("Could not unpack the speech engine: ")) << bad.error().message();

  // More entries than an engine's archive holds: refused at its own cap.
  std::ofstream(in.dir.path() / "crowded.py") << "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                                                 "for i in range(2001): z.writestr(f'release/{i}','')\nz.close()\n";
  const fs::path crowded = in.dir.path() / "crowded.zip";
  ASSERT_EQ(std::system(("python3 " + (in.dir.path() / "crowded.py").string() + " " + crowded.string()).c_str()), 0);
  const std::string crowded_zip = read_all(crowded);
  in.server.route("GET", "/cpu.zip", test::FakeResponse::text(200, crowded_zip, "application/zip"));
  in.downloads.cpu.sha256 = util::sha256_hex(crowded_zip);
  auto bomb = in.run();
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().message(), "Could not unpack the speech engine: the archive holds more than 2000 entries");
  EXPECT_FALSE(fs::exists(in.root / ".unpack"));

  fs::create_directories(in.dir.path() / "t" / "a" / "b");
  std::ofstream(in.dir.path() / "t" / "a" / "b" / "whisper-cli") << "x";
  EXPECT_EQ(find_dir_containing(in.dir.path() / "t", "whisper-cli"), in.dir.path() / "t" / "a" / "b");
  EXPECT_FALSE(find_dir_containing(in.dir.path() / "t", "nothing"));
  EXPECT_TRUE(wants_accurate(" Accurate "));
  EXPECT_FALSE(wants_accurate("auto"));
}

}  // namespace
}  // namespace zelvador::voice
