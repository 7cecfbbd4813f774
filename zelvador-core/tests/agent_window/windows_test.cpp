// Agent windows on a real terminal: the fake agents of support/fake_agents
// (and bash) run on a private PATH; output, input, resizing, closing and
// the exit are seen through the sinks exactly as the commands see them.
#include <signal.h>

#include <condition_variable>
#include <functional>
#include <string>
#include <variant>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "agent_window/agent_window.hpp"
#include "codec/codec.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::agent_window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opens real child processes on a terminal and checks what comes back through the two sinks. SetUp
// puts fake tools in a private folder at the front of PATH; a test builds an OpenRequest whose
// sinks record into a Seen, opens it in the fixture's registry, types with write or post_note, and
// waits on the Seen for text or for the exit. A Seen has to outlive its window, so a test that
// opened one waits for the exit before leaving. The tests at the end need no window: they check
// utf8_chunk, which holds back split characters, and the JSON text of the events.
const fs::path kFakeAgents = fs::path(ZV_TEST_SUPPORT_DIR) / "fake_agents";

// What a window sent, as the page would see it.
struct Seen {
  // Guards the fields below. The sinks and the two waits take it themselves, so a test that holds
  // it must let go before it calls wait_text or wait_exit, or it would block on itself.
  std::mutex mutex;
  std::condition_variable cv;
  std::string text;
  std::vector<std::string> chunks;
  bool exited = false;
  // Empty before the exit, but also after an exit that carries no code, which is why exited is a
  // flag of its own.
  std::optional<std::uint32_t> code;
  // Once set it stays set, so a test can look at it after the fact and still learn of output that
  // came too late.
  bool output_after_exit = false;

  // The callback holds a bare pointer to this Seen, so the Seen must not move or go away while a
  // window can still send.
  OutputSink output() {
    return [this](std::string t) {
      std::lock_guard lock(mutex);
      if (exited) output_after_exit = true;
      text += t;
      chunks.push_back(std::move(t));
      cv.notify_all();
    };
  }
  ExitSink exit() {
    return [this](std::optional<std::uint32_t> c) {
      std::lock_guard lock(mutex);
      exited = true;
      code = c;
      cv.notify_all();
    };
  }
  // Searches everything gathered so far, so a needle that came before the call, or was split over
  // two chunks, is found too. Gives false once the limit has passed.
  bool wait_text(std::string_view needle, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return text.find(needle) != std::string::npos; });
  }
  bool wait_exit(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return exited; });
  }
};

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The private folder comes first, so a fake hides an installed tool of the same name; the
    // system folders supply sh, bash, stty and sleep.
    env.set("PATH", (bin.path()).string() + ":/usr/bin:/bin");
    env.set("HOME", home.path().string());
    env.unset("USERPROFILE");
    env.unset("APPDATA");
    // Set here so that the first test can see it reported as <unset> inside the agent.
    env.set("ANTHROPIC_API_KEY", "sk-should-not-reach-the-agent");
    // One program under three names. The test looks for "TOOL claude" to learn which name was
    // started.
    for (auto name : {"claude", "codex", "gemini"}) fs::copy_file(kFakeAgents / "agent", bin.path() / name);
  }

  OpenRequest request(std::string tool, Seen& seen) {
    OpenRequest r;
    r.tool_id = std::move(tool);
    r.project_id = "p1";
    r.project_root = project.path();
    r.on_output = seen.output();
    r.on_exit = seen.exit();
    return r;
  }

  // A "gemini" that is an interactive bash.
  void use_bash() {
    fs::remove(bin.path() / "gemini");
    // The exec makes bash take over the script's process instead of running as its child. The two
    // --no options keep start-up files out, so that prompts and aliases of the machine do not
    // change the output.
    bin.write("gemini", "#!/bin/sh\nexec bash --norc --noprofile -i\n");
    fs::permissions(bin.path() / "gemini", fs::perms::owner_all);
  }

  test::ScopedEnv env;
  test::TempDir bin, home, project;
  std::shared_ptr<AgentWindowRegistry> registry = std::make_shared<AgentWindowRegistry>();
};

TEST_F(WindowsTest, AgentStartsInTheProjectWithItsEnvironmentAndEchoesInput) {
  Seen seen;
  auto r = request("claude-code", seen);
  // Expected back as two separate arguments, --session-id and the id.
  r.session_id = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  auto id = open(registry, std::move(r));
  ASSERT_TRUE(id) << id.error().message();
  // The length of a UUID in text form: 32 digits and 4 hyphens.
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ(project_of(*registry, *id), "p1");
  // READY has to be seen before the text is searched, since the checks below look once and do not
  // wait.
  ASSERT_TRUE(seen.wait_text("READY"));
  {
    // The block ends the lock before the writes below, whose waits take the same mutex.
    std::lock_guard lock(seen.mutex);
    EXPECT_NE(seen.text.find("TOOL claude\r\n"), std::string::npos);
    EXPECT_NE(seen.text.find("ARG [--session-id]\r\nARG [1b4e28ba-2fa1-41d2-883f-0016d3cca427]"), std::string::npos);
    EXPECT_NE(seen.text.find("CWD " + project.path().string()), std::string::npos);
    EXPECT_NE(seen.text.find("ENV TERM=xterm-256color"), std::string::npos);
    EXPECT_NE(seen.text.find("ENV COLORTERM=truecolor"), std::string::npos);
    EXPECT_NE(seen.text.find("ENV MCP_TOOL_TIMEOUT=600000"), std::string::npos);
    EXPECT_NE(seen.text.find("ENV DISABLE_AUTOUPDATER=1"), std::string::npos);
    EXPECT_NE(seen.text.find("ENV ANTHROPIC_API_KEY=<unset>"), std::string::npos);
    // The two halves of "é" were written apart; no event holds half of it.
    EXPECT_NE(seen.text.find("SPLIT \xC3\xA9"), std::string::npos);
    for (const auto& c : seen.chunks) {
      std::string pending;
      // Passing a chunk through utf8_chunk again with nothing pending must change nothing. A chunk
      // that ended in half a character would come back shorter and leave bytes in pending.
      EXPECT_EQ(utf8_chunk(pending, c), c);
      EXPECT_TRUE(pending.empty());
    }
    // The minimum size holds for a request of 0 x 0.
    EXPECT_NE(seen.text.find("SIZE 24 80"), std::string::npos);
  }
  // The carriage return is what the Enter key sends; the terminal hands it to the reader as the
  // end of a line.
  ASSERT_TRUE(write(*registry, *id, "hello wörld\r"));
  ASSERT_TRUE(seen.wait_text("GOT [hello wörld]"));
  ASSERT_TRUE(write(*registry, *id, "quit\r"));
  ASSERT_TRUE(seen.wait_exit());
  EXPECT_EQ(seen.code, 0u);
  // By the time the exit has been seen the window is out of the registry, so its id has no
  // project, and write and resize fail.
  EXPECT_FALSE(project_of(*registry, *id));
  auto late = write(*registry, *id, "x");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(late.error().message(), "not found: this window has closed");
  EXPECT_FALSE(resize(*registry, *id, 80, 24));
  close(*registry, *id);  // gone already: nothing happens
}

TEST_F(WindowsTest, ExitCodeAndLastOutputArriveBeforeTheExitEvent) {
  // The child inherits these from the test's own environment, so they have to be set before open.
  env.set("FAKE_AGENT", "exit_now");
  env.set("FAKE_AGENT_CODE", "7");
  Seen seen;
  auto id = open(registry, request("codex", seen));
  ASSERT_TRUE(id);
  ASSERT_TRUE(seen.wait_exit());
  // Taken after wait_exit has returned, because wait_exit locks the same mutex.
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.code, 7u);
  EXPECT_NE(seen.text.find("SIZE"), std::string::npos);
  EXPECT_FALSE(seen.output_after_exit);
  EXPECT_EQ(registry->size(), 0u);
}

TEST_F(WindowsTest, FastOutputArrivesWholeAndInOrder) {
  // Megabytes at the terminal's full speed, so that reads take several of
  // its buffers at once and split characters and escapes anywhere.
  std::string content;
  // Counts up to at least 3 MiB. The growing number changes the length of the lines, so characters
  // and escapes fall at shifting offsets, and a lost or swapped line shows.
  for (int i = 0; content.size() < (3u << 20); ++i)
    content += std::to_string(i) + " \x1b[32m\xe2\x9c\x93\x1b[0m h\xc3\xa9llo \xf0\x9f\x8e\xae\n";
  const fs::path file = bin.write("output.txt", content);
  fs::remove(bin.path() / "gemini");
  // Raw mode stops the terminal from turning each newline into a carriage return and a newline,
  // which would make the text longer than the file.
  bin.write("gemini", "#!/bin/sh\nstty raw -echo\nexec cat '" + file.string() + "'\n");
  fs::permissions(bin.path() / "gemini", fs::perms::owner_all);
  Seen seen;
  ASSERT_TRUE(open(registry, request("gemini", seen)));
  ASSERT_TRUE(seen.wait_exit(20s));
  std::lock_guard lock(seen.mutex);
  ASSERT_EQ(seen.text.size(), content.size());
  // A plain comparison keeps a failure from printing megabytes of text; the size was compared
  // first.
  EXPECT_TRUE(seen.text == content);
  EXPECT_FALSE(seen.output_after_exit);
}

TEST_F(WindowsTest, BashRunsInteractivelyAndSeesResizes) {
  use_bash();
  Seen seen;
  auto r = request("gemini", seen);
  // 5 columns by 1 row is under the minimum, so the window opens with 10 columns and 2 rows, which
  // tput reports as 2x10.
  r.cols = 5;
  r.rows = 1;
  auto id = open(registry, std::move(r));
  ASSERT_TRUE(id);
  // The terminal echoes the typed line too, but the echo holds "size=$(tput", so "size=2x10" can
  // come only from the command's result.
  ASSERT_TRUE(write(*registry, *id, "echo \"size=$(tput lines)x$(tput cols)\"\r"));
  ASSERT_TRUE(seen.wait_text("size=2x10"));
  // resize takes the columns first and then the rows, while stty size below prints the rows first.
  ASSERT_TRUE(resize(*registry, *id, 132, 40));
  ASSERT_TRUE(write(*registry, *id, "echo \"now=$(tput cols)\"\r"));
  ASSERT_TRUE(seen.wait_text("now=132"));
  // The minimum applies to a later resize as well: 5 by 1 becomes 10 by 2, printed as "2 10".
  ASSERT_TRUE(resize(*registry, *id, 5, 1));
  ASSERT_TRUE(write(*registry, *id, "echo \"min=$(stty size)\"\r"));
  ASSERT_TRUE(seen.wait_text("min=2 10"));
  close(*registry, *id);
  ASSERT_TRUE(seen.wait_exit());
  // The shell's way of writing death by a signal: 128 plus 9 for SIGKILL, so 137.
  EXPECT_EQ(seen.code, 128u + 9u);  // killed with its group
}

TEST_F(WindowsTest, CloseKillsTheWholeGroupAndCloseProjectKeepsOthers) {
  use_bash();
  Seen a, b, c;
  auto ra = request("gemini", a), rb = request("gemini", b), rc = request("gemini", c);
  // a and b stay in "p1", so closing that project ends two windows and has to leave this one.
  rc.project_id = "p2";
  auto ia = open(registry, std::move(ra)), ib = open(registry, std::move(rb)), ic = open(registry, std::move(rc));
  ASSERT_TRUE(ia && ib && ic);
  const fs::path marker = project.path() / "grandchild.pid";
  // The shell joins sta''rted into "started", but the echo of the typed line keeps the quotes. So
  // the wait below ends when the command has run, and the pid file, written earlier in the line,
  // is there.
  ASSERT_TRUE(write(*registry, *ia, "sleep 600 & echo $! > " + marker.string() + "; echo sta''rted\r"));
  ASSERT_TRUE(a.wait_text("started"));
  close_project(*registry, "p1");
  ASSERT_TRUE(a.wait_exit() && b.wait_exit());
  EXPECT_EQ(project_of(*registry, *ic), "p2");
  const auto pid = std::stoi(*util::read_file(marker));
  // Gone, or a zombie nobody has reaped yet.
  const auto alive = [&] {
    // In /proc/<pid>/stat the state letter follows the closing bracket of the command name, so a
    // zombie reads "(sleep) Z". A process that is gone has no such file, and counts as not alive.
    auto stat = util::read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    return stat && stat->find(") Z") == std::string::npos;
  };
  // The window's exit speaks for its own child, so the background process gets a little longer: 50
  // rounds of 20 ms, about one second.
  for (int i = 0; i < 50 && alive(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive()) << "the agent's background child outlived its window";
  close_all(*registry);
  ASSERT_TRUE(c.wait_exit());
  EXPECT_EQ(registry->size(), 0u);
  close_all(*registry);  // empty: nothing to do
}

TEST_F(WindowsTest, AWindowThatDoesNotReadBlocksNobodyElse) {
  // A "codex" that never reads its input.
  fs::remove(bin.path() / "codex");
  // sleep does not read its input, so what is typed into this window piles up in the terminal.
  bin.write("codex", "#!/bin/sh\necho deaf; exec sleep 600\n");
  fs::permissions(bin.path() / "codex", fs::perms::owner_all);
  use_bash();
  Seen deaf, live;
  auto d = open(registry, request("codex", deaf));
  auto l = open(registry, request("gemini", live));
  ASSERT_TRUE(d && l);
  ASSERT_TRUE(deaf.wait_text("deaf"));
  const std::string lots(256 * 1024, 'x');
  // Eight writes of 256 KiB make 2 MiB, far more than a terminal holds for a reader. Each has to
  // be accepted without waiting for the tool to read.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(write(*registry, *d, lots));
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(write(*registry, *l, "echo alive\r"));
  ASSERT_TRUE(live.wait_text("alive"));
  // The unread input has not cost the window its place in the registry.
  EXPECT_EQ(project_of(*registry, *d), "p1");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  close_all(*registry);
  EXPECT_TRUE(deaf.wait_exit() && live.wait_exit());
}

TEST_F(WindowsTest, PostNoteTypesOneLineAndSubmitsIt) {
  Seen seen;
  auto id = open(registry, request("codex", seen));
  ASSERT_TRUE(id);
  ASSERT_TRUE(seen.wait_text("READY"));
  // The line break and the carriage return each become a space. "installed\r now" thus ends up
  // with two spaces, as the carriage return stood next to one.
  ASSERT_TRUE(post_note(*registry, *id, "[Quorvane] Blender is\ninstalled\r now"));
  ASSERT_TRUE(seen.wait_text("GOT [[Quorvane] Blender is installed  now]"));
  // An empty line is received as well, so the tool gets an Enter beyond the one that ended the
  // note.
  ASSERT_TRUE(seen.wait_text("GOT []"));
  close(*registry, *id);
  ASSERT_TRUE(seen.wait_exit());
  const auto t0 = std::chrono::steady_clock::now();
  auto gone = post_note(*registry, *id, "hello");
  EXPECT_FALSE(gone);
  // A closed window is refused at once, without first spending the time a note to an open one may
  // take.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms);
}

// The first message is typed once the tool's screen is up, never passed as
// an argument; Enter follows only where the folder was trusted beforehand,
// so that it cannot answer the tool's own trust question.
TEST_F(WindowsTest, TheFirstMessageIsTypedOnceTheToolIsUp) {
  for (const bool trusted : {true, false}) {
    Seen seen;
    auto r = request("codex", seen);
    // The "&" is dropped together with one of the spaces around it, and the value after "token="
    // is masked, which gives "Add a coin shop with token=[REDACTED]".
    r.first_message = "Add a coin & shop with token=abcdefghijklmnop";
    r.pre_trust = trusted;
    auto id = open(registry, std::move(r));
    ASSERT_TRUE(id) << id.error().message();
    ASSERT_TRUE(seen.wait_text("READY"));
    if (trusted) {
      ASSERT_TRUE(seen.wait_text("GOT [Add a coin shop with token=[REDACTED]]", 10s)) << seen.text;
    } else {
      ASSERT_TRUE(seen.wait_text("Add a coin shop with token=[REDACTED]", 10s)) << seen.text;  // the echo of the typing
      // Leaves time for a late Enter to arrive; looking right after the text appeared would miss
      // it.
      std::this_thread::sleep_for(600ms);
      std::lock_guard lock(seen.mutex);
      EXPECT_EQ(seen.text.find("GOT ["), std::string::npos) << "submitted without the user";
    }
    {
      std::lock_guard lock(seen.mutex);
      EXPECT_EQ(seen.text.find("ARG [Add"), std::string::npos) << seen.text;
    }
    close(*registry, *id);
    ASSERT_TRUE(seen.wait_exit());
  }
}

// A private folder someone else prepared, one others may enter, or a link
// in its place: the window does not open without the Studio tools, and the
// refusal names the folder. Codex, which needs no file, still opens.
TEST_F(WindowsTest, AFolderThatIsNotOursRefusesTheWindowAndIsNamed) {
  test::TempDir runtime, elsewhere;
  ::chmod(runtime.path().c_str(), 0700);
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  const fs::path taken = runtime.path() / ("quorvane-agents-" + std::to_string(::getuid()));
  // Two ways to spoil the folder: one that anybody may enter, and a link to a folder whose own
  // mode, 0700, would pass. The second shows that the link itself is the reason for the refusal.
  const std::function<void()> squats[] = {
      [&] {
        fs::create_directories(taken);
        ::chmod(taken.c_str(), 0777);
      },
      [&] {
        ::chmod(elsewhere.path().c_str(), 0700);
        fs::create_directory_symlink(elsewhere.path(), taken);
      },
  };
  for (const auto& squat : squats) {
    squat();
    Seen seen;
    auto r = request("claude-code", seen);
    // With this address set, "claude-code" needs the private folder; the "codex" request below
    // carries the same address and opens.
    r.mcp_base_url = "http://127.0.0.1:9/mcp/" + std::string(64, 'a');
    auto id = open(registry, std::move(r));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind_name(), "permission");
    EXPECT_EQ(id.error().message(), std::string(kUnlinked) + " " + util::display_path(taken) +
                                        " is not yours alone (its owner, its permissions or a link).");
    EXPECT_EQ(registry->size(), 0u);
    // is_empty follows a link, so in the second round this looks into the folder the link points
    // to.
    EXPECT_TRUE(fs::is_empty(taken)) << "nothing written in it";

    Seen codex_seen;
    auto c = request("codex", codex_seen);
    c.mcp_base_url = "http://127.0.0.1:9/mcp/" + std::string(64, 'a');
    auto codex = open(registry, std::move(c));
    ASSERT_TRUE(codex) << codex.error().message();
    close(*registry, *codex);
    ASSERT_TRUE(codex_seen.wait_exit());
    // Frees the path for the next round. For a link, remove_all takes away the link and leaves its
    // target.
    fs::remove_all(taken);
  }
}

TEST_F(WindowsTest, MissingAndUnknownToolsStartNothing) {
  fs::remove(bin.path() / "gemini");
  Seen seen;
  auto missing = open(registry, request("gemini", seen));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), tool_info("gemini")->install_hint);
  // Tool ids are matched with their capitals, so "Gemini" is unknown even though "gemini" is a
  // tool.
  auto unknown = open(registry, request("Gemini", seen));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Unknown tool: Gemini");
  EXPECT_EQ(registry->size(), 0u);
}

TEST(Utf8Chunk, KeepsCharactersWholeAcrossReads) {
  // The reads go in one after another with the same pending; texts holds what each call gives
  // back, and left what still waits after the last.
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> texts;
    std::string left;
  };
  const Case cases[] = {
      {{"abc"}, {"abc"}, ""},
      {{"a\xC3", "\xA9z"}, {"a", "\xC3\xA9z"}, ""},
      {{"\xE2\x82", "\xAC"}, {"", "\xE2\x82\xAC"}, ""},           // only the start of a character: nothing
      {{"\xF0\x9F", "\x98", "\x80!"}, {"", "", "\xF0\x9F\x98\x80!"}, ""},
      {{"a\xFF" "b"}, {"a\xEF\xBF\xBD" "b"}, ""},                 // a lone invalid byte
      {{"\xE2\x28\xA1"}, {"\xEF\xBF\xBD(\xEF\xBF\xBD"}, ""},      // invalid second byte, then a stray one
      {{"\xED\xA0\x80"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, ""},  // a surrogate
      {{"ok\xE2\x82"}, {"ok"}, "\xE2\x82"},                       // left pending when the output ends
  };
  for (const auto& c : cases) {
    // Carries the unfinished bytes from one read to the next. "\xE2\x82" gives nothing and stays
    // here until "\xAC" completes the character.
    std::string pending;
    std::vector<std::string> got;
    for (const auto& r : c.reads) got.push_back(utf8_chunk(pending, r));
    EXPECT_EQ(got, c.texts);
    EXPECT_EQ(pending, c.left);
  }
}

// Reads are looked at many bytes at a time: a character or an invalid byte
// is found wherever it falls in a long run of plain text, and a read split
// anywhere into two gives the same text as the whole.
TEST(Utf8Chunk, FindsEveryCharacterWhereverItFalls) {
  struct Case {
    std::string in;   // placed inside plain text, with some after it
    std::string out;  // what the text holds in its place
  };
  // U+FFFD, the replacement character, as its three UTF-8 bytes.
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x9C\x93", "\xE2\x9C\x93"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC3\xA9\xE2\x9C\x93", "\xC3\xA9\xE2\x9C\x93"},
      {"\xFF", fffd},
      {"\x80", fffd},
      {"\xC3", fffd},                      // a lead byte with plain text after it
      {"\xE2\x28", fffd + "("},
      {"\xED\xA0\x80", fffd + fffd + fffd},  // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"\xC3\xA9\xFF\xE2\x9C\x93", "\xC3\xA9" + fffd + "\xE2\x9C\x93"},
  };
  for (const auto& c : cases)
    for (std::size_t at = 0; at <= 40; ++at) {
      // The plain text around the case is 41 characters for each position, and at least one "z"
      // follows. That next byte settles an unfinished character, so nothing can stay pending.
      const std::string in = std::string(at, 'a') + c.in + std::string(41 - at, 'z');
      const std::string want = std::string(at, 'a') + c.out + std::string(41 - at, 'z');
      std::string pending;
      ASSERT_EQ(utf8_chunk(pending, in), want) << at;
      ASSERT_TRUE(pending.empty());
      // The first and last splits pass an empty read, which must neither give text nor disturb
      // pending.
      for (std::size_t split = 0; split <= in.size(); ++split) {
        std::string text = utf8_chunk(pending, std::string_view(in).substr(0, split));
        text += utf8_chunk(pending, std::string_view(in).substr(split));
        // For "\xE2\x28" split in the middle, the first call holds the lead byte back and the
        // second sees "(", so the replacement character comes out with the second read and the
        // joined text is the same.
        ASSERT_EQ(text, want) << at << " split at " << split;
        ASSERT_TRUE(pending.empty());
      }
    }
}

TEST(AgentWindowEvents, WriteTheChannelShapes) {
  EXPECT_EQ(ipc_body({AgentWindowEvent::Output{"a\"\x1b[0m"}}), R"({"type":"output","data":"a\"\u001b[0m"})");
  EXPECT_EQ(ipc_body({AgentWindowEvent::Exit{3}}), R"({"type":"exit","code":3})");
  // An exit without a code is written as null, which keeps it apart from the code 0.
  EXPECT_EQ(ipc_body({AgentWindowEvent::Exit{}}), R"({"type":"exit","code":null})");
}

// The text the channel shapes had as a tree written by the codec.
std::string tree_body(const AgentWindowEvent& event) {
  // The ordered kind keeps the keys as inserted, with "type" first; plain json would sort "data"
  // before it, and the texts could not match.
  nlohmann::ordered_json body;
  if (const auto* o = std::get_if<AgentWindowEvent::Output>(&event.value)) {
    body = {{"type", "output"}, {"data", o->data}};
  } else if (const auto* w = std::get_if<AgentWindowEvent::Opened>(&event.value)) {
    body = {{"type", "opened"}, {"windowId", w->window_id}};
  } else {
    const auto& e = std::get<AgentWindowEvent::Exit>(event.value);
    // Both arms are wrapped because a conditional expression needs one common type, and a number
    // and nullptr have none.
    body = {{"type", "exit"}, {"code", e.code ? nlohmann::ordered_json(*e.code) : nlohmann::ordered_json(nullptr)}};
  }
  return codec::write_value(body);
}

TEST(AgentWindowEvents, WrittenTextIsTheTreesTextOnHostileOutput) {
  std::string every_byte;
  // The counter is an int, since a char could not reach 256 and the loop would not end. In rising
  // order no lead byte is followed by a continuation byte, so the upper half holds no valid
  // character.
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  std::string split_a, split_b;  // "é€😀" read in two pieces inside the euro sign
  {
    std::string pending;
    // "é" is whole and comes out; the two bytes of the euro sign wait in pending until the next
    // read brings the third.
    split_a = utf8_chunk(pending, "\xC3\xA9\xE2\x82");
    split_b = utf8_chunk(pending, "\xAC\xF0\x9F\x98\x80");
  }
  ASSERT_EQ(split_a, "\xC3\xA9");
  ASSERT_EQ(split_b, "\xE2\x82\xAC\xF0\x9F\x98\x80");
  // The string that begins with a zero byte is given its length, because it would otherwise end
  // there.
  const std::vector<std::string> outputs = {
      "",
      "plain text",
      "\"quoted\" and \\back\\slashed\\\"",
      std::string("\0\x01\x07\b\t\n\v\f\r\x1b[31mred\x1b[0m\x7f", 23),
      "bad \xFF\xFE bytes \xC3 alone \xED\xA0\x80 surrogate \xF4\x90\x80\x80 past the end \xC0\xAF overlong",
      "cut at the end \xE2\x82",
      split_a,
      split_b,
      every_byte,
      "</script><!-- \u2028\u2029 -->",
  };
  for (const auto& o : outputs) {
    const AgentWindowEvent e{AgentWindowEvent::Output{o}};
    EXPECT_EQ(ipc_body(e), tree_body(e)) << o;
    // Starting from existing text shows that append_ipc_body adds to the string and does not
    // replace it.
    std::string appended = "head:";
    append_ipc_body(appended, e);
    EXPECT_EQ(appended, "head:" + tree_body(e)) << o;
  }
  // 4294967295 is the largest 32-bit code and must not turn into -1; the window id holds a quote
  // and a newline, which need escaping.
  for (const AgentWindowEvent& e : {AgentWindowEvent{AgentWindowEvent::Exit{0}},
                                    AgentWindowEvent{AgentWindowEvent::Exit{4294967295u}},
                                    AgentWindowEvent{AgentWindowEvent::Exit{}},
                                    AgentWindowEvent{AgentWindowEvent::Opened{"w-\"1\"\n"}}})
    EXPECT_EQ(ipc_body(e), tree_body(e));
}

}  // namespace
}  // namespace zelvador::agent_window
