// The managed runtime's installation against a local download server: a
// small tar.xz holding a stand-in `blender` that prints its version.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "blender/blender.hpp"
#include "process/process.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::blender {
namespace {

namespace fs = std::filesystem;

// This is both the path the local server answers on and the end of the address in the descriptor,
// so the two have to stay the same.
constexpr const char* kPath = "/release/Blender4.5/blender-4.5.14-linux-x64.tar.xz";

// A tar.xz made by Python's tarfile; `extra` adds members (Python code on `t`).
std::string make_archive(const test::TempDir& dir, const std::string& extra = "") {
  // Each call in a test writes to this same file, so the archive is returned as bytes and an
  // earlier one stays usable after the next is made. The extra code runs after the two standard
  // members are added and before the archive is closed.
  const fs::path out = dir.path() / "made.tar.xz";
  const std::string script =
      "import io, tarfile, sys\n"
      "t = tarfile.open(sys.argv[1], 'w:xz')\n"
      "def add(name, data, mode=0o755):\n"
      "    i = tarfile.TarInfo(name); i.size = len(data); i.mode = mode; t.addfile(i, io.BytesIO(data))\n"
      "add('blender-4.5.14-linux-x64/blender', b'#!/bin/sh\\necho Blender 4.5.14\\n')\n"
      "add('blender-4.5.14-linux-x64/4.5/readme.txt', b'x' * 5000, 0o644)\n" +
      extra + "t.close()\n";
  const fs::path py = dir.write("make.py", script);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot stand
  // in a function that returns a string.
  EXPECT_EQ(std::system(("/usr/bin/python3 " + py.string() + " " + out.string()).c_str()), 0);
  return *util::read_file(out);
}

// The order of the members matters: the data path is built from the temporary folder and the
// runtime from the data path, so each must be declared after what it uses.
struct BlenderInstall : ::testing::Test {
  test::TempDir dir;
  test::FakeHttpServer server;
  fs::path data = dir.path() / "data";
  BlenderRuntime runtime{data};
  std::vector<nlohmann::ordered_json> events;

  // Starts from the built-in descriptor and replaces its digest, address and size. The address
  // keeps its public host, so the rules on scheme and host still apply to it, while the bytes come
  // from the local server. The default size of 999 fits no archive here; it matters only when the
  // server sends no length.
  void source(const std::string& sha256, std::string url = std::string("https://download.blender.org") + kPath,
              std::uint64_t size = 999) {
    install::ManagedRuntimeDescriptor d = *install::managed_runtime();
    d.sha256 = sha256;
    d.url = std::move(url);
    d.size_bytes = size;
    runtime.set_install_source(d, server.origin());
  }
  // Runs the install and keeps its events in the order they came. The list is not cleared between
  // calls, so a test that installs twice sees both runs in it.
  Result<std::string> install() {
    return runtime.install([&](const nlohmann::ordered_json& e) { events.push_back(e); });
  }
  fs::path runtimes() { return data / "runtimes" / "blender"; }
  // No Blender of the system is found: only the installed one.
  void SetUp() override { runtime.set_search_roots({}); }
};

TEST_F(BlenderInstall, TheCheckedDownloadIsUnpackedIntoPlaceAndFoundByTheNextSearch) {
  const std::string archive = make_archive(dir);
  server.route("GET", kPath, test::FakeResponse::text(200, archive, "application/x-xz"));
  std::string upper = util::sha256_hex(archive);
  // The cast to unsigned char is needed because toupper is undefined for a negative char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  source(upper);  // the digest's case does not matter
  // Asked before the install on purpose: it makes the runtime search once and find nothing, so the
  // later status shows whether that answer is dropped.
  ASSERT_EQ(runtime.status().state, asset3d::BlenderEngineState::NotInstalled);
  // With a digest configured there is nothing to refuse beforehand; an empty digest is the case
  // that fills this field.
  EXPECT_EQ(runtime.status().install_refusal, std::nullopt);
  auto done = install();
  ASSERT_TRUE(done) << done.error().message();
  // The archive's own top folder, blender-4.5.14-linux-x64, does not appear in the path: its
  // contents land directly in a folder named after the version.
  EXPECT_EQ(*done, (runtimes() / "4.5.14" / "blender").string());
  EXPECT_TRUE(fs::exists(runtimes() / "4.5.14" / "4.5" / "readme.txt"));
  ASSERT_FALSE(events.empty());
  // Unpacking is the last event; the end of the install is told by the result and not by an event
  // of its own.
  EXPECT_EQ(events.back().dump(), R"({"type":"unpacking"})");
  // Only the archive and the version folder were there; both temporary ones are gone.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(runtimes())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"4.5.14"});
  const auto status = runtime.status();  // the fruitless search before is forgotten
  EXPECT_EQ(status.state, asset3d::BlenderEngineState::Ready);
  EXPECT_EQ(status.version, "4.5.14");
  EXPECT_TRUE(status.managed_available);

  // Installed already: nothing is downloaded.
  const auto asked = server.requests().size();
  ASSERT_TRUE(install());
  EXPECT_EQ(server.requests().size(), asked);
}

TEST_F(BlenderInstall, WithoutALengthTheBuiltInSizeIsTheTotalAndProgressComesPerMiB) {
  // Random bytes do not compress, so the archive stays above 3200000 bytes. That is past three MiB
  // (3145728) and short of four (4194304), which fixes the number of progress reports at three.
  const std::string archive =
      make_archive(dir, "import os\nadd('blender-4.5.14-linux-x64/big.bin', os.urandom(3200000), 0o644)\n");
  test::FakeResponse chunked;
  chunked.status = 200;
  // Pieces of 700000 bytes do not end on a MiB boundary, so a report cannot depend on landing
  // exactly on one.
  for (std::size_t at = 0; at < archive.size(); at += 700000) chunked.chunks.push_back(archive.substr(at, 700000));
  // A chunked answer carries no Content-Length, so the total can only come from the descriptor,
  // which is why the archive's real size is handed to it below.
  chunked.chunked = true;
  server.route("GET", kPath, chunked);
  source(util::sha256_hex(archive), std::string("https://download.blender.org") + kPath, archive.size());
  ASSERT_TRUE(install());
  // One report per MiB received, then "unpacking" when the whole file is in.
  ASSERT_EQ(events.size(), 4u) << nlohmann::ordered_json(events).dump();
  for (std::size_t i = 0; i < 3; ++i) {
    // Written with `type` first, then the received and the expected bytes.
    EXPECT_TRUE(events[i].dump().starts_with(R"({"type":"progress","received":)")) << events[i].dump();
    EXPECT_TRUE(events[i].dump().ends_with(R"(,"total":)" + std::to_string(archive.size()) + "}")) << events[i].dump();
    EXPECT_EQ(events[i]["type"], "progress");
    EXPECT_EQ(events[i]["total"], archive.size());
    // For the first report this asks for more than 1048575 bytes, which is at least one full MiB;
    // the bound grows by as much for each later one.
    EXPECT_GT(events[i]["received"].get<std::uint64_t>(), (i + 1) * 1048575);
  }
  EXPECT_EQ(events.back().dump(), R"({"type":"unpacking"})");
}

TEST_F(BlenderInstall, EachFailureSaysWhatWentWrongAndLeavesNothingBehind) {
  const std::string archive = make_archive(dir);
  // The link points four folders up. From data/runtimes/blender/4.5.14 that is the test's own
  // temporary folder, outside everything the install may write to.
  const std::string climbing = make_archive(dir, "l = tarfile.TarInfo('blender-4.5.14-linux-x64/out'); l.type = "
                                                 "tarfile.SYMTYPE; l.linkname = '../../../../outside'; t.addfile(l)\n");
  // This archive is valid and will carry its right digest, so it gets as far as the search for the
  // program. It does hold a file named blender, but one folder too deep: a/b/blender and not
  // a/blender.
  const std::string no_program = [&] {
    const fs::path py = dir.write("empty.py",
                                  "import io, tarfile, sys\nt = tarfile.open(sys.argv[1], 'w:xz')\n"
                                  "i = tarfile.TarInfo('a/b/blender'); i.size = 1; t.addfile(i, io.BytesIO(b'x'))\nt.close()\n");
    EXPECT_EQ(std::system(("/usr/bin/python3 " + py.string() + " " + (dir.path() / "e.tar.xz").string()).c_str()), 0);
    return *util::read_file(dir.path() / "e.tar.xz");
  }();
  // The headers promise the whole archive while the body stops at half of it, so the loss shows as
  // a broken transfer and not as a wrong digest.
  test::FakeResponse cut = test::FakeResponse::text(200, archive.substr(0, archive.size() / 2));
  cut.headers.push_back({"Content-Length", std::to_string(archive.size())});
  cut.cut_after_chunks = true;
  // An empty address stands for the usual one. The cases without an answer must fail before any
  // request is made. The two bad addresses carry the digest "ab" to get past the check for a
  // missing one; the first fails on its scheme and the second on its host.
  const struct {
    const char* name;
    std::optional<test::FakeResponse> answer;
    std::string sha256;
    std::string url;
    std::string error;
  } cases[] = {
      {"no digest", std::nullopt, "", "",
       "no trusted checksum is configured for this Blender build, so Quorvane does not download it: install your "
       "distribution's package instead (sudo apt install blender python3-numpy)"},
      {"plain http", std::nullopt, "ab", "http://download.blender.org/x.tar.xz", "runtime downloads must use HTTPS"},
      {"untrusted", std::nullopt, "ab", "https://blender.example.com/x.tar.xz",
       "download host 'blender.example.com' is not in the trusted list"},
      {"missing", test::FakeResponse::text(404, "gone"), util::sha256_hex(archive), "",
       "download.blender.org answered 404 for the download."},
      {"wrong digest", test::FakeResponse::text(200, archive), util::sha256_hex("other"), "",
       "The Blender download did not match download.blender.org's checksum and was discarded. Try again."},
      {"no program", test::FakeResponse::text(200, no_program), util::sha256_hex(no_program), "",
       "The Blender archive did not hold blender."},
      {"link out", test::FakeResponse::text(200, climbing), util::sha256_hex(climbing), "",
       "Could not unpack Blender: the archive holds an unsafe link: blender-4.5.14-linux-x64/out"},
  };
  for (const auto& c : cases) {
    // The cases share one path, so each answer takes the place of the one before it.
    if (c.answer) server.route("GET", kPath, *c.answer);
    source(c.sha256, c.url.empty() ? std::string("https://download.blender.org") + kPath : c.url);
    // The status says beforehand the one refusal that comes before any download, in the same words.
    const auto refusal = runtime.status().install_refusal;
    auto r = install();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    // Only the missing digest is announced by the status. A bad address, a bad answer or a bad
    // archive shows when the install is run.
    EXPECT_EQ(refusal, c.sha256.empty() ? std::optional(c.error) : std::nullopt) << c.name;
    EXPECT_FALSE(fs::exists(runtimes() / "4.5.14")) << c.name;
    // A refusal that comes before the download may leave the folder unmade; once it exists it must
    // hold no partial file and no half-unpacked folder.
    if (fs::exists(runtimes())) {
      EXPECT_TRUE(fs::is_empty(runtimes())) << c.name;
    }
  }
  // This is where the link of the last case would have led.
  EXPECT_FALSE(fs::exists(dir.path() / "outside"));
  server.route("GET", kPath, cut);
  // The digest is the whole archive's, so the cut transfer is the only thing wrong. Only the start
  // of the message is compared, as the rest gives the transport's own reason.
  source(util::sha256_hex(archive));
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("The download was interrupted: ")) << r.error().message();
  EXPECT_TRUE(fs::is_empty(runtimes()));
}

// Run by root, an agent's script runs Blender as a user of its own: the
// runtime's files go where that user can reach them, out of a data folder
// closed to other users (linked from it), and every folder the install
// makes lets them in whatever the umask.
TEST_F(BlenderInstall, RunByRootTheRuntimeIsInstalledWhereEveryUserCanReachIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root runs the script as another user";
  const fs::path closed = dir.path() / "root";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all);  // as the data folder always is
  fs::create_directories(closed);
  fs::permissions(closed, fs::perms::owner_all);
  // The data folder asked about lies under a folder only its owner can enter, so the runtime's
  // place must lie outside that folder: its path relative to it begins with "..".
  const fs::path system = install::runtime_files_dir(closed / "data");
  EXPECT_TRUE(system.lexically_relative(closed).string().starts_with("..")) << system;
  // Climbs from the chosen folder to the root. Another user needs the execute bit on every folder
  // along the way to pass through, so one closed parent would be enough to shut the program off.
  for (fs::path at = system; at.has_relative_path(); at = at.parent_path())
    if (fs::exists(at)) {
      EXPECT_NE(fs::status(at).permissions() & fs::perms::others_exec, fs::perms::none) << at;
    }
  // For a data folder not under the closed one, the runtimes stay inside it.
  EXPECT_EQ(install::runtime_files_dir(dir.path() / "open"), dir.path() / "open" / "runtimes" / "blender");

  // The archive's folders come with their own modes, as a release's do.
  const fs::path shared = dir.path() / "var" / "quorvane" / "blender";
  // The data folder was closed above, so the files are to go to this shared place, with the path
  // under the data folder leading there.
  runtime.set_shared_runtimes(shared);
  const std::string archive = make_archive(
      dir, "for d in ('blender-4.5.14-linux-x64', 'blender-4.5.14-linux-x64/4.5'):\n"
           "    i = tarfile.TarInfo(d); i.type = tarfile.DIRTYPE; i.mode = 0o755; t.addfile(i)\n");
  server.route("GET", kPath, test::FakeResponse::text(200, archive, "application/x-xz"));
  source(util::sha256_hex(archive));
  // With this mask new folders would come out as 0700 unless the install sets their modes itself.
  // The mask belongs to the whole process, so it is put back before the first assertion, which
  // could leave the test early.
  const mode_t umask = ::umask(077);
  auto done = install();
  ::umask(umask);
  ASSERT_TRUE(done) << done.error().message();
  // The caller still gets the path under the data folder; resolving its links gives the real place
  // in the shared folder.
  EXPECT_EQ(*done, (runtimes() / "4.5.14" / "blender").string());
  EXPECT_EQ(fs::canonical(*done), shared / "4.5.14" / "blender");
  EXPECT_TRUE(process::reachable_by_anyone(fs::canonical(*done)));
  // The parents made on the way count too: an exact 0755 on all three shows that none kept the
  // mode the mask would give.
  for (const fs::path& made : {dir.path() / "var", dir.path() / "var" / "quorvane", shared})
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms(0755)) << made;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(shared)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"4.5.14"});
  EXPECT_EQ(runtime.status().state, asset3d::BlenderEngineState::Ready);
}

}  // namespace
}  // namespace zelvador::blender
