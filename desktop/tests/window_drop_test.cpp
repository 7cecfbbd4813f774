// Files dragged from another program onto the native window, on a private
// Xvfb display: the real window and page, an AI window reopened after a
// crash whose stand-in agent keeps every byte that reaches its terminal, and
// a drag source that speaks XDND as a file manager does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "dispatcher.hpp"
#include "process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Waits until `f` holds, checking every 100 ms; false when `limit` passed.
template <class F>
bool eventually(F f, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

struct NativeWindow : ::testing::Test {
  zelvador::test::TempDir root;
  std::optional<zelvador::test::XvfbDisplay> x;
  std::map<std::string, std::string> env;
  fs::path typed;    // what reached the stand-in agent's terminal
  fs::path started;  // there once the agent runs

  void SetUp() override {
#ifndef QUORVANE_WINDOW_MODULE
    GTEST_SKIP() << "this build has no native window";
#endif
    if (!zelvador::test::xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed: run scripts/setup.sh";
    x.emplace("1600x1000x24");
    ASSERT_FALSE(x->name.empty()) << "Xvfb did not start";

    const fs::path home = root.path() / "home", bin = root.path() / "bin";
    typed = root.path() / "agent" / "typed";
    started = root.path() / "agent" / "started";
    fs::create_directories(typed.parent_path());
    // Raw, so that a line without its Enter arrives as it is.
    write_file(bin / "codex", "#!/bin/sh\nstty raw -echo\n: > '" + started.string() + "'\nprintf 'READY\\n'\nexec cat > '" +
                                  typed.string() + "'\n");
    ::chmod((bin / "codex").c_str(), 0755);
    env = test::headless_env(root.path());
    env["HOME"] = home.string();
    env["PATH"] = bin.string() + ":/usr/bin:/bin";
  }

  // A project whose Codex window was open when the program died: the page
  // reopens it at once, with nothing to click.
  void seed_crashed_session() {
    const auto made = test::run_invoke(
        env, "create_project",
        Json{{"input", {{"name", "Drop Zone"}, {"rootPath", (root.path() / "Drop Zone").string()}, {"engine", "unity"}, {"target", "pc"}}}}
            .dump());
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string project = Json::parse(made.out).at("id");
    auto settings = Json::parse(test::run_invoke(env, "get_settings", "{}").out);
    settings["aiNoticeAccepted"] = true;
    ASSERT_EQ(test::run_invoke(env, "update_settings", Json{{"settings", settings}}.dump()).status, 0);
    const fs::path data = fs::path(env["APPDATA"]) / "app.zelvador.desktop";
    write_file(data / "onboarding.json",
               R"({"step":"done","completed":true,"skippedIntro":true,"connectedProvider":false,"setUpRoblox":false,"completedAt":null})");
    write_file(data / "session.json",
               Json{{"openProjectId", project}, {"activePage", "workspace"}, {"drafts", Json::array()},
                    {"runningTaskIds", Json::array()}, {"runningBlenderJobIds", Json::array()},
                    {"activePlaytestSessionId", nullptr}, {"pendingChangesetIds", Json::array()},
                    {"windowWidth", nullptr}, {"windowHeight", nullptr}, {"windowMaximized", nullptr},
                    {"agentWindows", Json::array({{{"windowId", "w-before"}, {"projectId", project}, {"toolId", "codex"}, {"sessionId", nullptr}}})},
                    {"closedCleanly", false}, {"savedAt", "2025-03-01T14:05:09.042Z"}}
                   .dump());
  }

  // A local file's URI as a file manager writes it: every byte but the unreserved ones and "/" escaped.
  static std::string file_uri(const fs::path& p) {
    std::string uri = "file://";
    for (const unsigned char b : p.string()) {
      if (std::isalnum(b) || std::strchr("/-._~", b) != nullptr) uri += char(b);
      else uri += {'%', "0123456789ABCDEF"[b >> 4], "0123456789ABCDEF"[b & 15]};
    }
    return uri;
  }

  // Drags `uris` from another program and drops them at (x, y) of the window.
  std::string drop(int px, int py, const std::vector<std::string>& uris) {
    std::vector<std::string> argv{XDND_SOURCE, x->name, "Quorvane", std::to_string(px), std::to_string(py)};
    argv.insert(argv.end(), uris.begin(), uris.end());
    auto source = test::spawn_program(argv);
    source.wait_for_output("\n", 90s);
    source.wait(5s);
    return source.read_so_far;
  }
};

// The one card fills the centre of the 1440 x 900 window, so its middle is
// inside the terminal. Only local files are typed, each one shell word; the
// other URIs of the list are left out.
TEST_F(NativeWindow, FilesDroppedOnAnAiWindowAreTypedIntoItsTerminal) {
  seed_crashed_session();
  auto env_shown = env;
  env_shown["DISPLAY"] = x->name;
  auto app = test::spawn_quorvane({}, env_shown);
  ASSERT_TRUE(eventually([&] { return fs::exists(started); }, 90s)) << "the reopened AI window's agent never started";

  const fs::path notes = root.path() / "my files" / "level notes.txt";
  const fs::path script = root.path() / "Main.lua";
  EXPECT_EQ(drop(720, 520, {"file://" + root.path().string() + "/my%20files/level%20notes.txt",
                            "https://example.com/not-a-file.png", "file://" + script.string()}),
            "accepted\n");
  std::string expected = "\"" + notes.string() + "\" " + script.string() + " ";
  EXPECT_TRUE(eventually([&] { return read_file(typed) == expected; }, 30s))
      << "the terminal got [" << read_file(typed) << "], not [" << expected << "]";

  // Dropped before the window had the list: it is typed once the list comes.
  EXPECT_EQ(drop(720, 520, {"--at-once", "file://" + root.path().string() + "/shot%201.png"}), "accepted\n");
  expected += "\"" + (root.path() / "shot 1.png").string() + "\" ";
  EXPECT_TRUE(eventually([&] { return read_file(typed) == expected; }, 30s))
      << "the terminal got [" << read_file(typed) << "], not [" << expected << "]";

  // A name from a downloaded pack that would end the paste and press Enter:
  // only the plain file beside it is typed, and not one control byte arrives.
  const fs::path hostile = root.path() / "pack" / "notes\x1b[201~;touch${IFS}PWNED\r.txt";
  const fs::path plain = root.path() / "pack" / "tree.png";
  write_file(hostile, "");
  write_file(plain, "");
  ASSERT_TRUE(fs::exists(hostile));
  EXPECT_EQ(drop(720, 520, {file_uri(hostile), file_uri(plain)}), "accepted\n");
  expected += plain.string() + " ";
  EXPECT_TRUE(eventually([&] { return read_file(typed) == expected; }, 30s))
      << "the terminal got [" << read_file(typed) << "], not [" << expected << "]";
  const std::string got = read_file(typed);
  EXPECT_EQ(std::ranges::count_if(got, [](unsigned char b) { return b < 0x20 || b == 0x7f; }), 0) << got;

  // A name that would close its quotes and run commands once the user
  // presses Enter is typed as one shell word.
  const fs::path quoting = root.path() / "pack" / "q\" ; touch PWNED ; \"it's $(touch PWNED) `touch PWNED`.txt";
  write_file(quoting, "");
  EXPECT_EQ(drop(720, 520, {file_uri(quoting)}), "accepted\n");
  expected += "'" + root.path().string() + "/pack/q\" ; touch PWNED ; \"it'\\''s $(touch PWNED) `touch PWNED`.txt' ";
  EXPECT_TRUE(eventually([&] { return read_file(typed) == expected; }, 30s))
      << "the terminal got [" << read_file(typed) << "], not [" << expected << "]";

  // A shell reading all that was typed gets back each dropped path and runs nothing.
  const fs::path shell_dir = root.path() / "shell";
  fs::create_directories(shell_dir);
  auto shell = test::spawn_program({"/bin/sh", "-c", "cd '" + shell_dir.string() + "' && printf '%s\\n' " + read_file(typed)});
  shell.wait_for_output("\n" + quoting.string() + "\n", 10s);
  EXPECT_EQ(shell.wait(10s), 0);
  EXPECT_EQ(shell.read_so_far, notes.string() + "\n" + script.string() + "\n" + (root.path() / "shot 1.png").string() + "\n" +
                                   plain.string() + "\n" + quoting.string() + "\n");
  EXPECT_TRUE(fs::is_empty(shell_dir));
}

}  // namespace
}  // namespace quorvane
