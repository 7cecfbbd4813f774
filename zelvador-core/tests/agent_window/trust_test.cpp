// Pre-trusting a project in each agent's settings, byte for byte, and the
// atomic replacement of those files.
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "agent_window/agent_window.hpp"
#include "support/run_command.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::agent_window {
namespace {

namespace fs = std::filesystem;

// Checks the text trust_project leaves in three tools' settings, and how write_atomic replaces a
// file. SetUp points HOME at a fresh temporary folder and unsets the variables that could send the
// settings elsewhere, so a test can put a file there, call trust_project and compare the whole
// text through read. The tests near the end run sixteen calls at once and call write_atomic
// directly, looking for lost entries and leftover files.
class TrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", home.path().string());
    env.unset("USERPROFILE");
    env.unset("CLAUDE_CONFIG_DIR");
    env.unset("CODEX_HOME");
  }
  // A file that cannot be read gives "<missing>", so a comparison fails with a readable text
  // instead of reading an empty optional.
  std::string read(const std::string& rel) { return util::read_file(home.path() / rel).value_or("<missing>"); }
  test::ScopedEnv env;
  test::TempDir home;
};

TEST_F(TrustTest, ClaudeEntryIsAddedOnceWithSortedKeys) {
  trust_project("claude-code", "C:\\Games\\Obby");
  // There was no file before, so it is created. The backslashes of the folder have become forward
  // slashes in the key.
  EXPECT_EQ(read(".claude.json"), "{\n  \"projects\": {\n    \"C:/Games/Obby\": {\n      \"hasTrustDialogAccepted\": true\n    }\n  }\n}");
  // Starts with the flag false and the keys out of order: the flag turns true, "b" survives beside
  // it, and z, projects, a comes out as a, projects, z.
  home.write(".claude.json", R"({"z":1,"projects":{"/g":{"hasTrustDialogAccepted":false,"b":2}},"a":[1]})");
  ::chmod((home.path() / ".claude.json").c_str(), 0600);
  trust_project("claude-code", "/g");
  EXPECT_EQ(read(".claude.json"),
            "{\n  \"a\": [\n    1\n  ],\n  \"projects\": {\n    \"/g\": {\n      \"b\": 2,\n      \"hasTrustDialogAccepted\": true\n    }\n  },\n  \"z\": 1\n}");
  struct stat st {};
  ::stat((home.path() / ".claude.json").c_str(), &st);
  // The mask drops the file type bits from st_mode, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the rewrite keeps the file private";
  const std::string compact = R"({"projects":{"/g":{"hasTrustDialogAccepted":true}}})";
  home.write(".claude.json", compact);
  trust_project("claude-code", "/g");
  // A rewrite would have indented this one-line text, so equal text shows that the file was left
  // as it was.
  EXPECT_EQ(read(".claude.json"), compact) << "already trusted: not rewritten";
  // A root that is an array, text that does not parse and a "projects" of the wrong type leave no
  // place for the entry; the text must stay byte for byte.
  for (std::string bad : {"[1]", "not json", R"({"projects":[]})"}) {
    home.write(".claude.json", bad);
    trust_project("claude-code", "/g");
    EXPECT_EQ(read(".claude.json"), bad);
  }
}

TEST_F(TrustTest, CodexTableIsAppendedUnlessListed) {
  // This file system tells capitals apart: the entry names the folder as it is.
  trust_project("codex", "/Games/Super-Nostalgia-Zone");
  EXPECT_EQ(read(".codex/config.toml"), "[projects.'/Games/Super-Nostalgia-Zone']\ntrust_level = \"trusted\"\n");
  // No newline ends this line, so the append has to add one before its blank line; otherwise the
  // table header would run on after "x".
  home.write(".codex/config.toml", "model = \"x\"");
  trust_project("codex", "/Games/Obby");
  EXPECT_EQ(read(".codex/config.toml"),
            "model = \"x\"\n\n[projects.'/Games/Obby']\ntrust_level = \"trusted\"\n");
  // Listed already, in our quotes or in the double quotes Codex writes
  // itself, whatever the trust level: not changed.
  for (std::string listed : {"  [projects.'/Games/Obby']  \ntrust_level = \"untrusted\"\n",
                             "[projects.\"/Games/Obby\"]\ntrust_level = \"trusted\"\n"}) {
    home.write(".codex/config.toml", listed);
    trust_project("codex", "/Games/Obby");
    EXPECT_EQ(read(".codex/config.toml"), listed);
  }
  // Another case is another folder here, such as the lower-cased entry an
  // earlier version wrote.
  home.write(".codex/config.toml", "[projects.'/games/obby']\ntrust_level = \"trusted\"\n");
  // This text does end in a newline, so one more gives the blank line, where the unfinished line
  // above needed two.
  trust_project("codex", "/Games/Obby");
  EXPECT_EQ(read(".codex/config.toml"), "[projects.'/games/obby']\ntrust_level = \"trusted\"\n\n"
                                        "[projects.'/Games/Obby']\ntrust_level = \"trusted\"\n");
  test::TempDir codex_home;
  // With CODEX_HOME set, config.toml lies directly in that folder, with no .codex in between.
  env.set("CODEX_HOME", codex_home.path().string());
  // A single quote cannot stand inside a TOML literal string, so the header switches to double
  // quotes, where the backslash has to be doubled.
  trust_project("codex", "/it's\\here");
  EXPECT_EQ(util::read_file(codex_home.path() / "config.toml").value_or(""),
            "[projects.\"/it's\\\\here\"]\ntrust_level = \"trusted\"\n");
}

// Folder names TOML gives a meaning to are read back by a TOML 1.0 reader
// as that folder, and as nothing else.
TEST_F(TrustTest, CodexReadsEveryFolderNameAsThatFolder) {
  if (test::run_command("python3 -c 'import tomllib'") != "")
    GTEST_SKIP() << "no Python with tomllib to read the file back";
  // The last two names each close one of the two quote styles and go on with a table of their own,
  // which must stay part of the name.
  const std::string names[] = {
      "/g/it's here",  "/g/say \"hi\"",      "/g/back\\slash\\", "/g/tab\there", "/g/#not a comment",
      "/g/[x] = 1",    "/g/caf\xc3\xa9",     "/g/line\nbreak",   "/g/cr\rlf",    "/g/bell\x07\x7f",
      "/g/x']\n[mcp_servers.evil]\ncommand = 'touch'\n#",
      "/g/x\"]\n[mcp_servers.evil]\ncommand = \"touch\"\n#'",
  };
  for (const std::string& name : names) {
    test::TempDir codex_home;
    env.set("CODEX_HOME", codex_home.path().string());
    codex_home.write("config.toml", "model = \"x\"\n");
    trust_project("codex", name);
    const std::string file = (codex_home.path() / "config.toml").string();
    const std::string read_back = test::run_command(
        "python3 -c 'import json, sys, tomllib; print(json.dumps(tomllib.load(open(sys.argv[1], \"rb\"))))' '" +
        file + "'");
    // With exceptions off, unreadable output becomes a discarded value that equals no object, so
    // the check below fails and prints what was read.
    const auto doc = nlohmann::json::parse(read_back, nullptr, false);
    // Comparing the whole document also catches an extra table or a lost "model" line.
    EXPECT_EQ(doc, (nlohmann::json{{"model", "x"}, {"projects", {{name, {{"trust_level", "trusted"}}}}}}))
        << name << ": " << read_back;
    // Written once, the entry is found again.
    const std::string before = util::read_file(file).value_or("");
    trust_project("codex", name);
    EXPECT_EQ(util::read_file(file).value_or(""), before) << name;
  }
}

TEST_F(TrustTest, GeminiFolderIsAddedUnlessPresent) {
  trust_project("gemini", "/g/Obby");
  EXPECT_EQ(read(".gemini/trustedFolders.json"), "{\n  \"/g/Obby\": \"TRUST_FOLDER\"\n}");
  home.write(".gemini/trustedFolders.json", R"({"/g/Obby":"DO_NOT_TRUST"})");
  trust_project("gemini", "/g/Obby");
  EXPECT_EQ(read(".gemini/trustedFolders.json"), R"({"/g/Obby":"DO_NOT_TRUST"})");
  // A file of nothing but white space counts as an empty document, unlike the unparsable text of
  // the first test.
  home.write(".gemini/trustedFolders.json", "  \n");
  trust_project("gemini", "/b");
  EXPECT_EQ(read(".gemini/trustedFolders.json"), "{\n  \"/b\": \"TRUST_FOLDER\"\n}");
  trust_project("vim", "/b");  // outside the three: nothing
}

TEST_F(TrustTest, WindowsOpenedAtOnceKeepEveryEntry) {
  std::vector<std::jthread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([i] { trust_project("gemini", "/p" + std::to_string(i)); });
  // Destroying a jthread joins it, so the sixteen calls have finished before the file is read.
  threads.clear();
  auto doc = nlohmann::json::parse(read(".gemini/trustedFolders.json"));
  // Two calls that started from the same old text would lose one entry and leave fewer than 16.
  EXPECT_EQ(doc.size(), 16u);
  for (const auto& e : fs::directory_iterator(home.path() / ".gemini"))
    EXPECT_EQ(e.path().filename(), "trustedFolders.json") << "a temporary file was left";
}

TEST_F(TrustTest, AtomicWriteMakesFoldersAndLeavesNoTemporaryFile) {
  const fs::path target = home.path() / "a" / "b" / "config.toml";
  ASSERT_TRUE(write_atomic(target, "x = 1\n"));
  EXPECT_EQ(*util::read_file(target), "x = 1\n");
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++n;
  EXPECT_EQ(n, 1u);
  fs::create_directories(home.path() / "dir");
  EXPECT_FALSE(write_atomic(home.path() / "dir", "x"));  // a folder cannot be replaced
  n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.path())) ++n;
  // The folders "a" and "dir" make two; a temporary file left by the refused write would be a
  // third.
  EXPECT_EQ(n, 2u);
}

}  // namespace
}  // namespace zelvador::agent_window
