#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "compiler.hpp"
#include "http/http.hpp"
#include "rojo/rojo.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_rojo.hpp"
#include "support/other_user.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using rojo::RojoManager;
using rojo::RojoState;
using test::eventually;
using test::FakeRojoEnv;

constexpr std::string_view kCore = "return function(host) end\n";

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string msgpack_str(std::string_view s) { return std::string(1, static_cast<char>(0xa0 | s.size())) + std::string(s); }

TEST(RojoServerInfo, ReadsJsonOrMessagePackWithAVersion) {
  const std::string key = "serverVersion";
  const std::string name_key = "projectName";
  struct Case {
    std::string body;
    std::optional<rojo::RojoServerInfo> expected;
  };
  const Case cases[] = {
      {R"({"serverVersion": "7.7.0", "projectName": "Arena", "extra": 1})", rojo::RojoServerInfo{"7.7.0", "Arena"}},
      {R"({"serverVersion": "7.7.0"})", rojo::RojoServerInfo{"7.7.0", ""}},
      // Any server may answer on the port: one with no version is no Rojo.
      {"{}", std::nullopt},
      {R"({"projectName": "Arena"})", std::nullopt},
      {"not json", std::nullopt},
      {"\x82" + msgpack_str(key) + msgpack_str("7.6.1") + msgpack_str(name_key) + msgpack_str("Lib"),
       rojo::RojoServerInfo{"7.6.1", "Lib"}},
      {"\x81" + msgpack_str(key) + "\xd9\x03" + "7.0", rojo::RojoServerInfo{"7.0", ""}},
      {"\x81" + msgpack_str(key) + std::string("\xda\x00\x02", 3) + "v1", rojo::RojoServerInfo{"v1", ""}},
      {"\x81" + msgpack_str(key) + std::string("\xdb\x00\x00\x00\x02", 5) + "v1", std::nullopt},
      {"\x81" + msgpack_str(key) + "\xa5" + "7.7", std::nullopt},         // cut short
      {"\x81" + msgpack_str(key) + "\xa2" + "\xff\xfe", std::nullopt},    // not UTF-8
      {"\x81" + msgpack_str(key) + "\x07", std::nullopt},                 // not a string
  };
  for (const auto& c : cases) EXPECT_EQ(rojo::RojoServerInfo::parse(c.body), c.expected) << c.body;
  EXPECT_EQ(rojo::scan_msgpack_string("a\xa1xa\xa1y", "a"), "x");  // the first occurrence only
}

TEST(RojoStatus, IsWrittenWithItsThirteenKeysInOrder) {
  rojo::RojoStatus s;
  s.state = RojoState::NotInstalled;
  EXPECT_EQ(codec::write_json(s),
            "{\"state\":\"not_installed\",\"executable\":null,\"version\":null,\"port\":34872,\"projectId\":null,"
            "\"servedProjectName\":null,\"servesThisProject\":false,\"error\":null,\"logTail\":[],"
            "\"rojoPluginInstalled\":false,\"quorvanePluginInstalled\":false,\"quorvanePluginCurrent\":false,"
            "\"pluginsDir\":null}");
  EXPECT_EQ(codec::write_json(rojo::PluginMarker{"ab", "2026-01-01T00:00:00.000Z"}),
            R"({"sourceHash":"ab","installedAt":"2026-01-01T00:00:00.000Z"})");
}

TEST(RojoDiscovery, SearchesPathThenHomeThenTheManagedFolder) {
  FakeRojoEnv env(false);
  RojoManager manager(env.data(), std::string(kCore));
  EXPECT_FALSE(manager.find_executable());

  // A folder of that name is no program; the search goes on.
  fs::create_directories(env.bin() / "rojo");
  const fs::path other = env.dir.path() / "other";
  FakeRojoEnv::install_into(other);
  FakeRojoEnv::install_into(env.home() / ".foreman/bin");
  FakeRojoEnv::install_into(manager.managed_dir());
  env.env.set("PATH", env.bin().string() + ":" + other.string());
  auto found = manager.find_executable();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, other / "rojo");
  EXPECT_EQ(found->second, "7.7.0");
  EXPECT_FALSE(manager.is_managed());

  // The cached program is deleted: the next call searches again.
  fs::remove(other / "rojo");
  EXPECT_EQ(manager.find_executable()->first, env.home() / ".foreman/bin/rojo");
  env.env.unset("HOME");
  fs::remove(env.home() / ".foreman/bin/rojo");
  EXPECT_EQ(manager.find_executable()->first, manager.managed_dir() / "rojo");
  EXPECT_TRUE(manager.is_managed());

  manager.set_executable_override({rojo::ExecutableOverride::Kind::None, {}});
  fs::remove(manager.managed_dir() / "rojo");
  EXPECT_FALSE(manager.find_executable());
}

TEST(RojoDiscovery, LearnsTheVersionFromTheFirstRojoLine) {
  struct Case {
    std::string output;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"Rojo 7.7.0", "7.7.0"},
      {"Rojo  7.7.0", "7.7.0"},
      {"  Rojo 7.4.1 (abc)", "7.4.1"},
      {"Rojo v7.7.0", std::nullopt},
      {"Rojo v7\nRojo 8.0.0-rc1", "8.0.0-rc1"},
      {"rojo 7.7.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    FakeRojoEnv env;
    env.env.set("FAKE_ROJO_VERSION", c.output);
    RojoManager manager(env.data(), std::string(kCore));
    auto found = manager.find_executable();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->second, c.version) << c.output;
    // Known once: no second run of --version while the program is there.
    (void)manager.find_executable();
    EXPECT_EQ(*util::read_file(env.log_file()), "--version\n");
  }
}

TEST(RojoDiscovery, AHangingVersionRunIsCutOff) {
  FakeRojoEnv env;
  env.env.set("FAKE_ROJO_VERSION", "hang");
  RojoManager manager(env.data(), std::string(kCore));
  const auto started = std::chrono::steady_clock::now();
  auto found = manager.find_executable();
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->second);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// The fake rojo, zipped as the release archive holds the program.
std::string release_zip(const FakeRojoEnv& env, std::string entries = "z.write(sys.argv[2],'rojo')\n") {
  const fs::path zip = env.dir.path() / "release.zip";
  const std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n" + entries + "z.close()\n";
  const fs::path py = env.dir.write("zip.py", script);
  const std::string cmd = "/usr/bin/python3 " + py.string() + " " + zip.string() + " " + test::kFakeRojo.string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return *util::read_file(zip);
}

struct RojoDownload : ::testing::Test {
  FakeRojoEnv env{false};
  test::FakeHttpServer server;
  http::Endpoints saved = http::set_endpoints(http::Endpoints::all_at(server.origin()));
  ~RojoDownload() override { http::set_endpoints(saved); }
};

TEST_F(RojoDownload, ChecksTheDigestBeforeUnpacking) {
  RojoManager manager(env.data(), std::string(kCore));
  const std::string zip = release_zip(env);
  const std::string path = rojo::Release::pinned().path;
  EXPECT_EQ(path, "/rojo-rbx/rojo/releases/download/v7.7.0/rojo-7.7.0-linux-x86_64.zip");
  server.route("GET", path, test::FakeResponse::text(200, zip, "application/zip"));

  // The built-in digest is that of the real release: these bytes fail it
  // and nothing reaches the disk.
  auto wrong = manager.install();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "The downloaded Rojo did not match the expected file, so it was discarded. Try again, or install Rojo "
            "from https://rojo.space.");
  EXPECT_TRUE(fs::is_empty(manager.managed_dir()));

  // An upper-case digest still matches.
  manager.set_release({path, upper(util::sha256_hex(zip))});
  ASSERT_TRUE(manager.install()) << "";
  EXPECT_TRUE(fs::is_regular_file(manager.managed_dir() / "rojo"));
  EXPECT_FALSE(fs::exists(manager.managed_dir() / ".download.zip"));
  auto found = manager.find_executable();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->second, "7.7.0");
  EXPECT_TRUE(manager.is_managed());
  EXPECT_EQ(server.requests().back().header("user-agent").value_or(""), "");
}

TEST_F(RojoDownload, ReportsEachFailure) {
  RojoManager manager(env.data(), std::string(kCore));
  const std::string path = rojo::Release::pinned().path;
  server.route("GET", path, test::FakeResponse::text(404, "gone"));
  auto missing = manager.install();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Could not download Rojo (HTTP 404).");
  EXPECT_EQ(missing.error().kind(), ErrorKind::Invalid);

  const std::string empty = release_zip(env, "z.writestr('README','x')\n");
  server.route("GET", path, test::FakeResponse::text(200, empty));
  manager.set_release({path, util::sha256_hex(empty)});
  auto no_program = manager.install();
  ASSERT_FALSE(no_program);
  EXPECT_EQ(no_program.error().message(), "The Rojo download did not contain the program.");

  // A name that climbs out of the managed folder is refused before anything is written.
  const std::string climbing = release_zip(env, "z.writestr('../../escaped','x')\n");
  server.route("GET", path, test::FakeResponse::text(200, climbing));
  manager.set_release({path, util::sha256_hex(climbing)});
  auto unsafe = manager.install();
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().message(), "Could not unpack Rojo: the archive holds an unsafe name: ../../escaped");
  EXPECT_FALSE(fs::exists(env.data() / "escaped"));

  // The program and more entries than a release holds: a bomb, not Rojo.
  const std::string crowded = release_zip(env, "z.write(sys.argv[2],'rojo')\nfor i in range(64): z.writestr(f'x/{i}','')\n");
  server.route("GET", path, test::FakeResponse::text(200, crowded));
  manager.set_release({path, util::sha256_hex(crowded)});
  auto bomb = manager.install();
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().message(), "Could not unpack Rojo: the archive holds more than 64 entries");

  const std::string junk = "not an archive";
  server.route("GET", path, test::FakeResponse::text(200, junk));
  manager.set_release({path, util::sha256_hex(junk)});
  auto broken = manager.install();
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("Could not unpack Rojo: ")) << broken.error().message();
  EXPECT_FALSE(fs::exists(manager.managed_dir() / ".download.zip"));
}

TEST(RojoCommands, FailWithTheLastLineOfStandardError) {
  FakeRojoEnv env;
  RojoManager manager(env.data(), std::string(kCore));
  env.env.set("FAKE_ROJO_FAIL", "plugin");
  struct Case {
    std::string stderr_text;
    std::string message;
  };
  const Case cases[] = {
      {"warning: old\n  error: no plugins folder  \n\n \n", "Could not install the Rojo plugin: error: no plugins folder"},
      {"", "Could not install the Rojo plugin: no details from Rojo"},
      {"\n\t\n", "Could not install the Rojo plugin: no details from Rojo"},
  };
  for (const auto& c : cases) {
    env.env.set("FAKE_ROJO_STDERR", c.stderr_text);
    auto r = manager.install_rojo_plugin();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  manager.set_executable_override({rojo::ExecutableOverride::Kind::Fixed, env.dir.path() / "absent"});
  auto r = manager.install_rojo_plugin();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Could not install the Rojo plugin: ")) << r.error().message();
}

TEST(StudioPlugins, BuildsTheSystemsPluginWithItsMarker) {
  FakeRojoEnv env;
  RojoManager manager(env.data(), std::string(kCore));
  auto before = manager.status(std::nullopt);
  EXPECT_EQ(before.plugins_dir, util::display_path(env.plugins()));
  EXPECT_FALSE(before.quorvane_plugin_installed);

  ASSERT_TRUE(manager.install_plugins());
  const std::string built = *util::read_file(env.plugins() / "QuorvaneBridge.rbxm");
  // The install key is made once, kept in the data folder and shipped beside Core.
  const auto key = bridge::read_plugin_key(bridge::plugin_key_path(env.data()));
  ASSERT_TRUE(key);
  EXPECT_EQ(built, "fake rbxm\n{ \"name\": \"QuorvaneBridge\", \"tree\": { \"$path\": \"src\" } }\n" +
                       std::to_string(rojo::plugin_loader_source().size()) + "\nreturn \"" + *key + "\"\n");
  EXPECT_FALSE(fs::exists(env.data() / "plugin-build"));
  const std::string marker = *util::read_file(env.data() / "studio-plugin.json");
  const std::string hash = rojo::plugin_source_hash(kCore);
  EXPECT_EQ(hash, util::sha256_hex(std::string(rojo::plugin_loader_source()) + "\n\n--core--\n" + std::string(kCore)));
  ASSERT_TRUE(marker.starts_with("{\"sourceHash\":\"" + hash + "\",\"installedAt\":\"")) << marker;
  EXPECT_EQ(marker.size(), std::string("{\"sourceHash\":\"\",\"installedAt\":\"2026-01-01T00:00:00.000Z\"}").size() + 64);
  EXPECT_TRUE(marker.ends_with("Z\"}"));
  EXPECT_EQ(marker[marker.size() - 7], '.');
  EXPECT_NE(util::read_file(env.log_file())->find("build " + (env.data() / "plugin-build").string() + " --output " +
                                                  (env.data() / "plugin-build" / "QuorvaneBridge.rbxm").string()),
            std::string::npos);
  auto after = manager.status(std::nullopt);
  EXPECT_TRUE(after.quorvane_plugin_installed);
  EXPECT_TRUE(after.quorvane_plugin_current);

  // A failed build keeps the previous marker.
  env.env.set("FAKE_ROJO_FAIL", "build");
  env.env.set("FAKE_ROJO_STDERR", "[ERROR] Could not parse src\n");
  auto failed = manager.install_plugins();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Could not build the Quorvane plugin: [ERROR] Could not parse src");
  EXPECT_EQ(*util::read_file(env.data() / "studio-plugin.json"), marker);
  EXPECT_FALSE(fs::exists(env.data() / "plugin-build"));

  // Another carried core makes the installed plugin stale.
  RojoManager newer(env.data(), "return function() end -- newer\n");
  auto stale = newer.status(std::nullopt);
  EXPECT_TRUE(stale.quorvane_plugin_installed);
  EXPECT_FALSE(stale.quorvane_plugin_current);

  // A new install keeps the key, and the key is no part of the source hash.
  env.env.set("FAKE_ROJO_FAIL", "");
  ASSERT_TRUE(manager.install_plugins());
  EXPECT_EQ(bridge::read_plugin_key(bridge::plugin_key_path(env.data())), key);
  // The new plugin file carries that key, so the reinstalled plugin still pairs automatically.
  EXPECT_TRUE(util::read_file(env.plugins() / "QuorvaneBridge.rbxm")->ends_with("\nreturn \"" + *key + "\"\n"));
  EXPECT_EQ(fs::status(bridge::plugin_key_path(env.data())).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(util::read_file(env.data() / "studio-plugin.json")->starts_with("{\"sourceHash\":\"" + hash + "\""));
}

// The carried core goes to Rojo as a folder: Core's own source as its init
// and every child module beside it, byte for byte; the marker covers them all.
TEST(StudioPlugins, TheBuildCarriesEveryModuleOfTheCore) {
  FakeRojoEnv env;
  const auto modules = bridge::carried_plugin_modules();
  ASSERT_GT(modules.size(), 1u);
  RojoManager manager(env.data(), modules);
  ASSERT_TRUE(manager.install_plugins());
  std::vector<std::pair<std::string, std::string>> files{{"init.luau", modules.front().source}};
  for (std::size_t i = 1; i < modules.size(); ++i) files.emplace_back(modules[i].name + ".luau", modules[i].source);
  std::sort(files.begin(), files.end());
  std::string listed;
  for (const auto& [name, source] : files) listed += "Core/" + name + " " + util::sha256_hex(source) + "\n";
  EXPECT_TRUE(util::read_file(env.plugins() / "QuorvaneBridge.rbxm")->ends_with("\"\n" + listed));
  EXPECT_TRUE(manager.status(std::nullopt).quorvane_plugin_current);
  RojoManager core_alone(env.data(), modules.front().source);
  EXPECT_FALSE(core_alone.status(std::nullopt).quorvane_plugin_current) << "the children are part of the plugin";
}

// The model file written without Rojo, read back by a real XML parser: the
// loader Script holds Core and InstallKey, Core holds every other module,
// and each source comes back byte for byte.
TEST(StudioPlugins, TheModelFileHoldsEveryModuleWithItsExactSource) {
  test::TempDir dir;
  auto modules = bridge::carried_plugin_modules();
  ASSERT_GT(modules.size(), 1u);
  modules.push_back({"Zz", "print('<&>]]>')\r\n\tlocal s = \"é…\"\r"});
  const auto xml = rojo::plugin_model_xml(rojo::plugin_loader_source(), modules, "return \"k\"\n");
  ASSERT_TRUE(xml) << xml.error().message();
  const fs::path model = dir.write("QuorvaneBridge.rbxmx", *xml);
  const fs::path reader = dir.write("read.py", R"(import json, sys
import xml.etree.ElementTree as ET
def walk(item, parent, out):
    props = item.find("Properties")
    name = props.find("string[@name='Name']").text
    source = props.find("ProtectedString[@name='Source']").text or ""
    out.append([parent, item.get("class"), name, source])
    for child in item.findall("Item"):
        walk(child, name, out)
out = []
for item in ET.parse(sys.argv[1]).getroot().findall("Item"):
    walk(item, "", out)
json.dump(out, open(sys.argv[2], "w"))
)");
  const fs::path read = dir.path() / "read.json";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + reader.string() + " " + model.string() + " " + read.string()).c_str()), 0);
  nlohmann::json want = nlohmann::json::array();
  want.push_back({"", "Script", "QuorvaneBridge", std::string(rojo::plugin_loader_source())});
  want.push_back({"QuorvaneBridge", "ModuleScript", "Core", modules.front().source});
  for (std::size_t i = 1; i < modules.size(); ++i) want.push_back({"Core", "ModuleScript", modules[i].name, modules[i].source});
  want.push_back({"QuorvaneBridge", "ModuleScript", "InstallKey", "return \"k\"\n"});
  EXPECT_EQ(nlohmann::json::parse(*util::read_file(read)), want);
}

TEST(StudioPlugins, TellWhichPluginsAreThere) {
  FakeRojoEnv env;
  RojoManager manager(env.data(), std::string(kCore));
  fs::create_directories(env.plugins());
  struct Case {
    std::string file;
    bool rojo;
  };
  const Case cases[] = {{"rojo.rbxmx", true}, {"Rojo-7.7.rbxm", true}, {"rojo.rbxm.bak", false}, {"other.rbxm", false}};
  for (const auto& c : cases) {
    test::TempDir local;
    env.env.set("LOCALAPPDATA", local.path().string());
    local.write("Roblox/Plugins/" + c.file, "x");
    EXPECT_EQ(manager.status(std::nullopt).rojo_plugin_installed, c.rojo) << c.file;
  }
  env.env.set("LOCALAPPDATA", (env.dir.path() / "local").string());
  env.dir.write("local/Roblox/Plugins/QuorvaneBridge.rbxm", "x");
  EXPECT_FALSE(manager.status(std::nullopt).quorvane_plugin_current);  // no marker
  const std::string hash = rojo::plugin_source_hash(kCore);
  env.dir.write("data/studio-plugin.json", codec::write_json(rojo::PluginMarker{upper(hash), "t"}));
  EXPECT_FALSE(manager.status(std::nullopt).quorvane_plugin_current);  // letter case counts
  env.dir.write("data/studio-plugin.json", codec::write_json(rojo::PluginMarker{hash, "t"}));
  EXPECT_TRUE(manager.status(std::nullopt).quorvane_plugin_current);

  env.env.unset("LOCALAPPDATA");
  auto none = manager.status(std::nullopt);
  EXPECT_FALSE(none.plugins_dir);
  EXPECT_FALSE(none.quorvane_plugin_installed || none.rojo_plugin_installed || none.quorvane_plugin_current);
  auto refused = manager.install_plugins();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Could not find Roblox Studio's plugins folder on this computer.");
}

// The plugin file holds the install key: it and the folders made for it are
// the user's alone, whichever way it is written.
TEST(StudioPlugins, ThePluginFileAndTheFoldersMadeForItAreTheUsersAlone) {
  FakeRojoEnv env;
  RojoManager manager(env.data(), std::string(kCore));
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  const auto file_only = fs::perms::owner_read | fs::perms::owner_write;
  ASSERT_TRUE(manager.write_plugin_model());
  EXPECT_EQ(mode(env.plugins() / "QuorvaneBridge.rbxmx"), file_only);
  EXPECT_EQ(mode(env.plugins()), fs::perms::owner_all);
  EXPECT_EQ(mode(env.plugins().parent_path()), fs::perms::owner_all);
  ASSERT_TRUE(manager.install_plugins());
  EXPECT_EQ(mode(env.plugins() / "QuorvaneBridge.rbxm"), file_only);

  // A plugins folder the user already had keeps its own rights.
  test::TempDir local;
  fs::create_directories(local.path() / "Roblox" / "Plugins");
  fs::permissions(local.path() / "Roblox" / "Plugins", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  env.env.set("LOCALAPPDATA", local.path().string());
  ASSERT_TRUE(manager.write_plugin_model());
  EXPECT_EQ(mode(local.path() / "Roblox" / "Plugins"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(mode(local.path() / "Roblox" / "Plugins" / "QuorvaneBridge.rbxmx"), file_only);
}

// On Linux Studio runs under Wine: without LOCALAPPDATA the plugins folder
// is the one beside Studio's AppData/Local/Roblox in the prefix that has it.
TEST(StudioPlugins, WithoutLocalAppDataStudiosWinePrefixIsUsed) {
  struct Case {
    const char* prefix;  // below the home folder
    const char* user;
    const char* env_name = nullptr;  // set to the prefix
  };
  const Case cases[] = {
      {".wine", "me"},
      {"games/studio-prefix", "me", "WINEPREFIX"},
      {".local/share/vinegar/prefixes/studio", "me"},
      {".var/app/org.vinegarhq.Vinegar/data/vinegar/prefixes/studio", "steamuser"},
      {".local/share/grapejuice/prefixes/studio", "me"},
      {"xdg/vinegar/prefixes/studio", "me", "XDG_DATA_HOME"},
  };
  for (const auto& c : cases) {
    FakeRojoEnv env;
    env.env.unset("LOCALAPPDATA");
    env.env.set("USER", "me");
    RojoManager manager(env.data(), std::string(kCore));
    const fs::path prefix = env.home() / c.prefix;
    if (c.env_name) env.env.set(c.env_name, std::string(c.env_name) == "XDG_DATA_HOME" ? (env.home() / "xdg").string() : prefix.string());
    // A prefix without Studio, and a Public user, are passed over.
    fs::create_directories(env.home() / ".wine" / "drive_c" / "users" / "Public" / "AppData" / "Local");
    fs::create_directories(prefix / "drive_c" / "users" / "Public" / "AppData" / "Local" / "Roblox");
    EXPECT_FALSE(manager.status(std::nullopt).plugins_dir) << c.prefix;
    const fs::path roblox = prefix / "drive_c" / "users" / c.user / "AppData" / "Local" / "Roblox";
    fs::create_directories(roblox);
    EXPECT_EQ(manager.status(std::nullopt).plugins_dir, util::display_path(roblox / "Plugins")) << c.prefix;
    ASSERT_TRUE(manager.write_plugin_model()) << c.prefix;
    EXPECT_TRUE(fs::is_regular_file(roblox / "Plugins" / "QuorvaneBridge.rbxmx")) << c.prefix;
    EXPECT_TRUE(manager.status(std::nullopt).quorvane_plugin_installed) << c.prefix;
  }
}

// A plugins folder whose path is not UTF-8 (a Wine prefix made under such a
// name, say) is where Studio looks: every install writes there by its bytes,
// and the status shows no folder rather than an altered one.
TEST(StudioPlugins, AFolderWhosePathIsNotUtf8IsWrittenByItsBytesAndNotShown) {
  struct Source {
    const char* name;
    bool wine;  // found in a Wine prefix, else LOCALAPPDATA
  };
  for (const Source source : {Source{"a Wine prefix", true}, Source{"LOCALAPPDATA", false}}) {
    FakeRojoEnv env;
    env.env.set("USER", "me");
    fs::path plugins;
    if (source.wine) {
      env.env.unset("LOCALAPPDATA");
      const fs::path prefix = env.home() / "pfx\xFF";
      env.env.set("WINEPREFIX", prefix.string());
      plugins = prefix / "drive_c" / "users" / "me" / "AppData" / "Local" / "Roblox" / "Plugins";
      fs::create_directories(plugins.parent_path());
    } else {
      env.env.set("LOCALAPPDATA", (env.dir.path() / "l\xFF").string());
      plugins = env.dir.path() / "l\xFF" / "Roblox" / "Plugins";
    }
    RojoManager manager(env.data(), std::string(kCore));
    const std::pair<const char*, std::function<Result<void>()>> installs[] = {
        {"install_plugins", [&] { return manager.install_plugins(); }},
        {"write_plugin_model", [&] { return manager.write_plugin_model(); }},
        {"install_system_plugin", [&] { return manager.install_system_plugin(); }},
    };
    for (const auto& [name, install] : installs) {
      fs::remove(plugins / "QuorvaneBridge.rbxm");
      fs::remove(plugins / "QuorvaneBridge.rbxmx");
      ASSERT_TRUE(install()) << source.name << ": " << name;
      const auto status = manager.status(std::nullopt);
      EXPECT_TRUE(status.quorvane_plugin_installed && status.quorvane_plugin_current) << source.name << ": " << name;
      EXPECT_FALSE(status.plugins_dir) << source.name << ": " << name;
    }
    // Rojo built it beside its sources; the folder got it whole, the user's alone.
    EXPECT_EQ(fs::status(plugins / "QuorvaneBridge.rbxm").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << source.name;
    EXPECT_EQ(util::read_file(env.log_file())->find(plugins.string()), std::string::npos) << source.name;
  }
}

// Another user who can write the Wine prefix's Roblox folder puts a link at
// Plugins, to a folder of theirs or to one of the user's, or makes Plugins a
// folder of theirs: no install writes through it, the start's sweep removes
// nothing there, and each install names the step it refused. The user's own
// link, and the user's own layout, still take the plugin.
TEST(StudioPlugins, NothingIsWrittenThroughAnotherUsersLinkOrFolderOnTheWay) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing a second user needs root (setpriv to another uid)";
  if (!fs::exists("/usr/bin/setpriv") || !test::as_other_user("true")) GTEST_SKIP() << "setpriv cannot switch to uid 65533 here";
  const auto open_to_all = [](const fs::path& p, fs::perms extra = fs::perms::none) {
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec | extra);
  };
  const auto entries = [](const fs::path& p) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(p)) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
  };
  const std::string temp = ".QuorvaneBridge.rbxmx.zelvador-0b5c9a4e-7f1d-4c2a-9e3b-5d6f7a8b9c0d.tmp";
  const struct {
    const char* name;
    const char* made;  // by the other user, in the Roblox folder ($R) and a folder open to all ($O)
    const char* refused;
    const char* target;  // what the link leads to: "theirs", "mine" or none
  } cases[] = {
      {"their link to their folder", "mkdir \"$O/theirs\" && ln -s \"$O/theirs\" \"$R/Plugins\"",
       "is a link another user made", "theirs"},
      {"their link to a folder of the user's", "ln -s \"$M\" \"$R/Plugins\"", "is a link another user made", "mine"},
      {"their folder at Plugins", "mkdir -m 777 \"$R/Plugins\"", "belongs to another user", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRojoEnv env;
    env.env.unset("LOCALAPPDATA");
    env.env.set("USER", "me");
    const fs::path prefix = env.home() / ".wine";
    const fs::path roblox = prefix / "drive_c" / "users" / "me" / "AppData" / "Local" / "Roblox";
    fs::create_directories(roblox);
    for (fs::path p = roblox; p != env.dir.path().parent_path(); p = p.parent_path()) open_to_all(p);
    open_to_all(roblox, fs::perms::others_write | fs::perms::group_write);
    const fs::path open = env.dir.path() / "open", mine = env.home() / "Documents";
    fs::create_directories(open);
    open_to_all(open, fs::perms::others_write | fs::perms::group_write | fs::perms::sticky_bit);
    fs::create_directories(mine);
    env.dir.write("home/Documents/" + temp, "the user's");
    const std::string vars = "R=" + roblox.string() + " O=" + open.string() + " M=" + mine.string() + "; ";
    ASSERT_TRUE(test::as_other_user(vars + c.made));
    if (c.target && std::string(c.target) == "theirs") {
      ASSERT_TRUE(test::as_other_user(vars + "echo theirs > \"$O/theirs/" + temp + "\""));
    }
    const fs::path plugins = roblox / "Plugins";
    const fs::path reached = !c.target ? plugins : std::string(c.target) == "mine" ? mine : open / "theirs";
    const auto before = entries(reached);

    RojoManager manager(env.data(), std::string(kCore));
    const std::pair<const char*, std::function<Result<void>()>> installs[] = {
        {"install_plugins", [&] { return manager.install_plugins(); }},
        {"write_plugin_model", [&] { return manager.write_plugin_model(); }},
        {"install_system_plugin", [&] { return manager.install_system_plugin(); }},
    };
    for (const auto& [name, install] : installs) {
      const auto refused = install();
      ASSERT_FALSE(refused) << name;
      EXPECT_EQ(refused.error().kind(), ErrorKind::Permission) << name;
      EXPECT_EQ(refused.error().message(),
                plugins.string() + " " + c.refused +
                    ": Quorvane writes Studio's plugin only through folders of your own (or the system's), so it "
                    "wrote nothing there.")
          << name;
    }
    EXPECT_EQ(manager.remove_plugin_write_temps(std::chrono::system_clock::now() + std::chrono::hours(1)), 0u);
    EXPECT_EQ(entries(reached), before);
    EXPECT_FALSE(fs::exists(env.data() / "studio-plugin.json"));

    // The user's own link, to a folder of their own, is theirs to make.
    fs::remove(plugins);
    fs::create_directories(env.home() / "Studio plugins");
    fs::create_directory_symlink(env.home() / "Studio plugins", plugins);
    ASSERT_TRUE(manager.install_plugins());
    EXPECT_TRUE(fs::is_regular_file(env.home() / "Studio plugins" / "QuorvaneBridge.rbxm"));
    // And the folder as Studio makes it.
    fs::remove(plugins);
    ASSERT_TRUE(manager.write_plugin_model());
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(plugins)));
    EXPECT_TRUE(fs::is_regular_file(plugins / "QuorvaneBridge.rbxmx"));
    EXPECT_EQ(fs::symlink_status(plugins).permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

// A kill while the plugin was written leaves its temporary in Studio's
// folder: the start removes those of the system's plugin written before it
// began, and nothing else there.
TEST(StudioPlugins, TheStartRemovesThePluginsWriteTemporariesAndNothingElse) {
  FakeRojoEnv env;
  RojoManager manager(env.data(), std::string(kCore));
  const std::string uuid = "0b5c9a4e-7f1d-4c2a-9e3b-5d6f7a8b9c0d";
  const std::string ours[] = {".QuorvaneBridge.rbxmx.zelvador-" + uuid + ".tmp",
                              ".QuorvaneBridge.rbxm.zelvador-" + uuid + ".tmp"};
  const std::string kept[] = {"QuorvaneBridge.rbxmx", "Other.rbxmx", ".Other.rbxmx.zelvador-" + uuid + ".tmp",
                              ".QuorvaneBridge.rbxmx.zelvador-" + uuid + ".tmp.bak",
                              ".QuorvaneBridge.rbxmx.zelvador-0B5C9A4E-7F1D-4C2A-9E3B-5D6F7A8B9C0D.tmp"};
  for (const auto& name : ours) env.dir.write("local/Roblox/Plugins/" + name, "half");
  for (const auto& name : kept) env.dir.write("local/Roblox/Plugins/" + name, "x");
  // A link of our name is not ours, nor is the file it points at.
  env.dir.write("outside.txt", "theirs");
  const std::string linked = ".QuorvaneBridge.rbxmx.zelvador-1b5c9a4e-7f1d-4c2a-9e3b-5d6f7a8b9c0d.tmp";
  fs::create_symlink(env.dir.path() / "outside.txt", env.plugins() / linked);
  const auto now = std::chrono::system_clock::now();
  // What was written since the start may be another install's, still at work.
  EXPECT_EQ(manager.remove_plugin_write_temps(now - std::chrono::hours(1)), 0u);
  EXPECT_EQ(manager.remove_plugin_write_temps(now + std::chrono::seconds(5)), 2u);
  for (const auto& name : ours) EXPECT_FALSE(fs::exists(env.plugins() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(env.plugins() / name)) << name;
  EXPECT_TRUE(fs::is_symlink(env.plugins() / linked));
  EXPECT_EQ(*util::read_file(env.dir.path() / "outside.txt"), "theirs");
}

// Where no folder is found the user names one; it is kept and stands over
// what is found later.
TEST(StudioPlugins, TheFolderTheUserChoseIsKept) {
  FakeRojoEnv env;
  env.env.unset("LOCALAPPDATA");
  RojoManager manager(env.data(), std::string(kCore));
  for (const fs::path& bad : {fs::path("relative/Plugins"), env.home() / "missing"}) {
    auto refused = manager.choose_plugins_dir(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(), "This folder does not exist: " + bad.string());
  }
  EXPECT_FALSE(manager.status(std::nullopt).plugins_dir);
  const fs::path chosen = env.home() / "Studio plugins";
  fs::create_directories(chosen);
  ASSERT_TRUE(manager.choose_plugins_dir(chosen));
  ASSERT_TRUE(manager.write_plugin_model());
  EXPECT_TRUE(fs::is_regular_file(chosen / "QuorvaneBridge.rbxmx"));
  fs::create_directories(env.home() / ".wine" / "drive_c" / "users" / "me" / "AppData" / "Local" / "Roblox");
  RojoManager later(env.data(), std::string(kCore));
  const auto status = later.status(std::nullopt);
  EXPECT_EQ(status.plugins_dir, util::display_path(chosen));
  EXPECT_TRUE(status.quorvane_plugin_installed && status.quorvane_plugin_current);
}

TEST(StudioPlugins, InstallsRunOneAtATime) {
  // Without one lock, parallel builds delete each other's build folder.
  FakeRojoEnv env;
  RojoManager manager(env.data(), std::string(kCore));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      if (manager.install_plugins()) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_TRUE(manager.status(std::nullopt).quorvane_plugin_current);
}

TEST_F(RojoDownload, EnsureFallsBackToTheManagedRojo) {
  // A Rojo on PATH whose builds always fail.
  env.dir.write("bin/rojo", "#!/bin/sh\n[ \"$1\" = --version ] && echo 'Rojo 7.0.0' && exit 0\necho broken >&2\nexit 1\n");
  fs::permissions(env.bin() / "rojo", fs::perms::owner_all);
  RojoManager manager(env.data(), std::string(kCore));
  const std::string zip = release_zip(env);
  server.route("GET", rojo::Release::pinned().path, test::FakeResponse::text(200, zip));
  manager.set_release({rojo::Release::pinned().path, util::sha256_hex(zip)});
  auto done = manager.ensure([](RojoManager& m) { return m.install_plugins(); });
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(manager.is_managed());
  EXPECT_EQ(manager.status(std::nullopt).version, "7.7.0");
  EXPECT_TRUE(manager.status(std::nullopt).quorvane_plugin_current);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(RojoDownload, AFailedFallbackTellsBothCauses) {
  env.dir.write("bin/rojo", "#!/bin/sh\n[ \"$1\" = --version ] && echo 'Rojo 7.0.0' && exit 0\necho 'bad project' >&2\nexit 1\n");
  fs::permissions(env.bin() / "rojo", fs::perms::owner_all);
  RojoManager manager(env.data(), std::string(kCore));
  // The download is refused, then the managed copy downloads but cannot build either.
  server.route("GET", rojo::Release::pinned().path, test::FakeResponse::text(503, "down"));
  auto refused = manager.ensure([](RojoManager& m) { return m.install_plugins(); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Could not build the Quorvane plugin: bad project (with the Rojo found on this computer). "
            "Could not download Rojo (HTTP 503).");
}

TEST(RojoUpkeep, RebuildsAStalePluginOnItsFirstPass) {
  FakeRojoEnv env;
  env.dir.write("local/Roblox/Plugins/QuorvaneBridge.rbxm", "old");
  env.dir.write("data/studio-plugin.json", codec::write_json(rojo::PluginMarker{"old", "t"}));
  RojoManager manager(env.data(), std::string(kCore));
  manager.start_upkeep();
  EXPECT_TRUE(eventually([&] { return manager.status(std::nullopt).quorvane_plugin_current; }));
  manager.stop_upkeep();

  // A machine without the plugin never gets one from the upkeep.
  FakeRojoEnv bare;
  RojoManager fresh(bare.data(), std::string(kCore));
  fresh.start_upkeep();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  fresh.stop_upkeep();
  EXPECT_FALSE(fs::exists(bare.plugins() / "QuorvaneBridge.rbxm"));
}

// ------------------------------------------------------------------ serve

struct RojoServe : ::testing::Test {
  FakeRojoEnv env;
  fs::path arena = env.project("arena", "Arena");
  fs::path lib = env.project("lib", "Lib");
  std::unique_ptr<RojoManager> manager = std::make_unique<RojoManager>(env.data(), std::string(kCore));
  // Each project's folder held, as the commands hold it.
  static std::shared_ptr<const HeldRoot> held(const fs::path& folder) {
    return std::make_shared<const HeldRoot>(HeldRoot::open(folder).value());
  }
  rojo::ProjectRef a{"A", held(arena)};
  rojo::ProjectRef b{"B", held(lib)};

  bool running() { return manager->status(a).state == RojoState::Running; }
  std::size_t serves() {
    auto log = util::read_file(env.log_file()).value_or("");
    std::size_t n = 0;
    for (std::size_t at = log.find("serve "); at != std::string::npos; at = log.find("serve ", at + 1)) ++n;
    return n;
  }
};

TEST_F(RojoServe, StartsOnceServesAndStops) {
  auto idle = manager->status(a);
  EXPECT_EQ(idle.state, RojoState::Stopped);
  EXPECT_EQ(idle.port, env.port);
  auto started = manager->start("A", a.folder);
  EXPECT_TRUE(started.state == RojoState::Starting || started.state == RojoState::Running);
  EXPECT_EQ(started.project_id, "A");
  ASSERT_TRUE(eventually([&] { return running(); }));
  auto serving = manager->status(a);
  EXPECT_TRUE(serving.serves_this_project);
  EXPECT_EQ(serving.served_project_name, "Arena");
  EXPECT_EQ(serving.log_tail.front(), "Rojo server listening:");
  auto for_b = manager->status(b);
  EXPECT_FALSE(for_b.serves_this_project);
  EXPECT_FALSE(for_b.served_project_name);
  EXPECT_TRUE(manager->status(std::nullopt).serves_this_project);
  EXPECT_NE(util::read_file(env.log_file())->find("serve default.project.json --port " + std::to_string(env.port) +
                                                  " --color never"),
            std::string::npos);

  // The same project again: no second process.
  EXPECT_EQ(manager->start("A", a.folder).state, RojoState::Running);
  EXPECT_EQ(serves(), 1u);

  manager->stop_locked("B");  // another project: the run goes on
  EXPECT_TRUE(running());
  manager->stop_locked("A");
  auto stopped = manager->status(a);
  EXPECT_EQ(stopped.state, RojoState::Stopped);
  EXPECT_FALSE(stopped.error);
  EXPECT_FALSE(stopped.log_tail.empty());  // the last run's tail stays readable
  // The stopped server's closed connections do not keep the port busy.
  EXPECT_TRUE(rojo::port_free(env.port));
  EXPECT_NE(manager->start("A", a.folder).state, RojoState::Error);
  EXPECT_TRUE(eventually([&] { return running(); }));
}

TEST_F(RojoServe, StopEndsTheWholeProcessGroup) {
  const fs::path pid_file = env.dir.path() / "child.pid";
  env.env.set("FAKE_ROJO_CHILD_PID", pid_file.string());
  manager->start("A", a.folder);
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
  const pid_t child = std::stoi(*util::read_file(pid_file));
  ASSERT_EQ(::kill(child, 0), 0);
  manager->stop();
  // Gone when stop returns, grandchild included (a zombie at most until its
  // parent's group is reaped by init).
  EXPECT_TRUE(eventually([&] { return ::kill(child, 0) != 0 || [&] {
                                 std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
                                 std::string s;
                                 std::getline(stat, s);
                                 return s.find(") Z ") != std::string::npos;
                               }(); },
                         std::chrono::seconds(2)));
  EXPECT_EQ(manager->status(a).state, RojoState::Stopped);
}

TEST_F(RojoServe, SwitchingProjectsEndsTheFirstRun) {
  manager->start("A", a.folder);
  ASSERT_TRUE(eventually([&] { return running(); }));
  auto other = manager->start("B", b.folder);
  EXPECT_EQ(other.project_id, "B");
  ASSERT_TRUE(eventually([&] { return manager->status(b).state == RojoState::Running; }));
  auto s = manager->status(b);
  EXPECT_EQ(s.served_project_name, "Lib");
  EXPECT_EQ(std::count(s.log_tail.begin(), s.log_tail.end(), "Rojo server listening:"), 1);
  EXPECT_EQ(serves(), 2u);
}

TEST_F(RojoServe, AnUnexpectedEndIsToldOnce) {
  struct Case {
    std::string lines;
    std::string error;
  };
  const Case cases[] = {
      {"starting|  boom here\r| ", "Rojo stopped:   boom here"},
      {"| |\t", "Rojo stopped unexpectedly (exit code 1)."},
  };
  for (const auto& c : cases) {
    env.env.set("FAKE_ROJO_LINES", c.lines);
    env.env.set("FAKE_ROJO_EXIT", "1");
    manager->start("A", a.folder);
    ASSERT_TRUE(eventually([&] { return manager->status(a).state == RojoState::Error; })) << c.lines;
    EXPECT_EQ(manager->status(a).error, c.error);
  }
  // A stop after the end finds no run and clears the message.
  manager->stop_locked("A");
  EXPECT_EQ(manager->status(a).state, RojoState::Stopped);
}

TEST_F(RojoServe, KeepsTheLastFortyLines) {
  std::string lines;
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 1; i <= 50; ++i) lines += (i > 1 ? "|" : "") + std::string("line ") + std::to_string(i);
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  env.env.set("FAKE_ROJO_LINES", lines);
  env.env.set("FAKE_ROJO_EXIT", "0");
  manager->start("A", a.folder);
  ASSERT_TRUE(eventually([&] { return manager->status(a).state == RojoState::Error; }));
  auto s = manager->status(a);
  ASSERT_EQ(s.log_tail.size(), 40u);
  EXPECT_EQ(s.log_tail.front(), "line 11");
  EXPECT_EQ(s.log_tail.back(), "line 50");
  EXPECT_EQ(s.error, "Rojo stopped: line 50");
}

TEST_F(RojoServe, RefusesWhatItCannotServe) {
  test::TempDir empty;
  EXPECT_EQ(manager->start("C", held(empty.path())).error, "This project has no default.project.json, so Rojo has nothing to sync.");
  fs::create_directories(empty.path() / "default.project.json");
  EXPECT_EQ(manager->start("C", held(empty.path())).state, RojoState::Error);

  // A program holding the port that is no Rojo server (it answers `{}`).
  test::FakeHttpServer squatter;
  squatter.route("GET", "/api/rojo", test::FakeResponse::json(200, "{}"));
  env.env.set("QUORVANE_ROJO_PORT", std::to_string(squatter.port()));
  RojoManager blocked(env.data(), std::string(kCore));
  auto busy = blocked.start("A", a.folder);
  EXPECT_EQ(busy.state, RojoState::Error);
  EXPECT_EQ(busy.error, "Port " + std::to_string(squatter.port()) +
                            " is used by another program, so Rojo cannot start. Close that program and try again.");

  // A Rojo server started elsewhere is reported and left alone.
  squatter.route("GET", "/api/rojo", test::FakeResponse::json(200, R"({"serverVersion":"7.7.0","projectName":"Arena"})"));
  auto external = blocked.start("A", a.folder);
  EXPECT_EQ(external.state, RojoState::External);
  EXPECT_TRUE(external.serves_this_project);
  EXPECT_EQ(external.served_project_name, "Arena");
  EXPECT_FALSE(external.error);
  EXPECT_FALSE(blocked.status(b).serves_this_project);
  EXPECT_EQ(serves(), 0u);

  // No Rojo program: an earlier error is cleared and nothing is recorded.
  env.env.set("QUORVANE_ROJO_PORT", std::to_string(env.port));
  RojoManager none(env.data(), std::string(kCore));
  none.set_executable_override({rojo::ExecutableOverride::Kind::None, {}});
  none.record_error("old", a);
  auto missing = none.start("A", a.folder);
  EXPECT_EQ(missing.state, RojoState::NotInstalled);
  EXPECT_FALSE(missing.error);
}

TEST_F(RojoServe, AnswersInMessagePackToo) {
  env.env.set("FAKE_ROJO_MSGPACK", "1");
  manager->start("A", a.folder);
  EXPECT_TRUE(eventually([&] { return running(); }));
  EXPECT_EQ(rojo::probe_server(env.port), (rojo::RojoServerInfo{"7.7.0", "Arena"}));
}

TEST_F(RojoServe, TheManagerEndsItsRunWhenItGoes) {
  manager->start("A", a.folder);
  ASSERT_TRUE(eventually([&] { return running(); }));
  manager.reset();
  EXPECT_TRUE(rojo::port_free(env.port));
}

}  // namespace
}  // namespace zelvador
