// The account, update and usage commands through the dispatcher, on a fresh
// data folder with the credential store in memory.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "command_fixture.hpp"
#include "support/scoped_env.hpp"

namespace quorvane {
namespace {

struct AccountCommands : test::CommandTest {
  AccountCommands() { open(); }
};

TEST_F(AccountCommands, SignedOutAnswersWithoutTheService) {
  EXPECT_EQ(call("account_current").value, nullptr);
  // No request goes out: the built-in site is not this machine.
  EXPECT_EQ(call("account_sign_in", {{"email", "  "}, {"password", "pw"}}).value.dump(),
            R"({"state":"invalid_credentials"})");
  EXPECT_EQ(call("account_sign_in", {{"email", "a@b.c"}, {"password", ""}}).value.dump(),
            R"({"state":"invalid_credentials"})");
  EXPECT_EQ(call("account_sign_out").value.dump(), R"({"state":"signed_out","reason":"signed_out"})");
  EXPECT_EQ(call("account_poll_sign_in").value.dump(), R"({"state":"expired"})");
  EXPECT_EQ(call("account_cancel_sign_in").value, nullptr);
  EXPECT_TRUE(launcher->opened().empty());
}

TEST_F(AccountCommands, OpensOnlyPagesOfTheAccountSite) {
  const Answer home = call("account_open_page", {{"page", "home"}});
  ASSERT_TRUE(home.ok) << home.value.dump();
  EXPECT_EQ(home.value, "https://quorvane.com/");
  EXPECT_EQ(call("account_open_page", {{"page", "forgot_password"}}).value, "https://quorvane.com/forgot-password");
  EXPECT_EQ(launcher->opened(), (std::vector<std::string>{"https://quorvane.com/", "https://quorvane.com/forgot-password"}));

  EXPECT_EQ(error_of("account_open_url", {{"url", "mailto:help@quorvane.com"}}),
            R"({"kind":"permission","message":"Quorvane only opens secure web links."})");
  EXPECT_EQ(error_of("account_open_url", {{"url", "https://elsewhere.example/"}}),
            R"({"kind":"permission","message":"Quorvane only opens links to its own official pages."})");
  EXPECT_EQ(error_of("account_open_url", {{"url", "https://quorvane.com/a b"}}),
            R"({"kind":"permission","message":"That does not look like a web address."})");
  EXPECT_EQ(launcher->opened().size(), 2u);
}

Json manifest() {
  return {{"version", "9.0.0"},     {"channel", "stable"},
          {"platform", "linux"},    {"architecture", "x86_64"},
          {"packageUrl", "https://quorvane.com/downloads/q.tar.gz"},
          {"checksum", std::string(64, 'a')},
          {"signature", std::string(88, 'A')}};
}

TEST_F(AccountCommands, UpdateChecksOfADevelopmentBuild) {
  EXPECT_EQ(error_of("verify_update", {{"manifest", manifest()}}),
            R"({"kind":"permission","message":"This is a development build. Updates are not installed over it. )"
            "Quorvane was not changed \u2014 you are still running the version you had.\"}");
  EXPECT_NE(error_of("verify_update", {{"manifest", Json::object()}}).find("missing field `version`"),
            std::string::npos);
  Json nightly = manifest();
  nightly["channel"] = "nightly";
  EXPECT_NE(error_of("verify_update", {{"manifest", nightly}}).find("unknown variant `nightly`"), std::string::npos);

  const Json ready = {{"state", "ready_to_install"}, {"version", {{"major", 1}, {"minor", 0}, {"patch", 0}}}};
  EXPECT_EQ(call("update_install_readiness", {{"update", ready}, {"work", Json::object()}}).value.dump(),
            R"({"canInstallNow":true,"blockers":[]})");
  EXPECT_EQ(call("update_install_readiness", {{"update", ready}, {"work", {{"runningAgents", 2}}}}).value.dump(),
            R"({"canInstallNow":false,"blockers":["2 agents working"]})");
  const Json error = {{"state", "error"}, {"message", "m"}, {"currentVersionIntact", true}};
  EXPECT_EQ(call("update_install_readiness", {{"update", error}, {"work", Json::object()}}).value.dump(),
            R"({"canInstallNow":false,"blockers":["No verified update is waiting."]})");
  EXPECT_NE(error_of("update_install_readiness", {{"update", Json::object()}, {"work", Json::object()}})
                .find("missing field `state`"),
            std::string::npos);
}

TEST_F(AccountCommands, UsageSummaryOfAFreshFolderAndOfAStoredRecord) {
  const Answer fresh = call("usage_summary");
  ASSERT_TRUE(fresh.ok) << fresh.value.dump();
  EXPECT_EQ(fresh.value["totalSeconds"], 0);
  EXPECT_EQ(fresh.value["since"], nullptr);
  const std::string started = fresh.value["weekStartedAt"];
  EXPECT_TRUE(started.ends_with(":00:00+00:00")) << started;

  ASSERT_TRUE(service().support().add_usage_time(30));
  ASSERT_TRUE(service().support().add_usage_time(30));
  const Answer counted = call("usage_summary");
  EXPECT_EQ(counted.value["totalSeconds"], 60);
  EXPECT_EQ(counted.value["weekSeconds"], 60);
  EXPECT_NE(counted.value["since"], nullptr);
}

TEST_F(AccountCommands, ProblemReportGoesToDocumentsWithoutProjectNames) {
  zelvador::test::ScopedEnv env;
  env.set("HOME", dir.path().string());
  env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
  create_roblox_project("Secret Game");
  const Answer a = call("report_problem", {{"description", "  "}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  const std::filesystem::path file = a.value.get<std::string>();
  EXPECT_EQ(file.parent_path(), dir.path() / "Documents" / "Quorvane" / "Reports");
  EXPECT_TRUE(file.filename().string().starts_with("quorvane-report-")) << file;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("What happened:\n(not described)\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\"projectNames\": []"), std::string::npos);
  EXPECT_NE(text.str().find("Project names"), std::string::npos);
  EXPECT_EQ(text.str().find("Secret Game"), std::string::npos);
  EXPECT_FALSE(std::filesystem::is_empty(data_dir() / "diagnostics"));
  EXPECT_EQ(launcher->opened().back(), file.parent_path().string());

  const Answer longer = call("report_problem", {{"description", std::string(6000, 'x')}});
  ASSERT_TRUE(longer.ok);
  std::ifstream again(longer.value.get<std::string>());
  std::stringstream long_text;
  long_text << again.rdbuf();
  EXPECT_NE(long_text.str().find(std::string(5000, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(long_text.str().find(std::string(5001, 'x')), std::string::npos);
}

// The answer is the report's path, which a Documents folder that is not
// UTF-8 would alter: it is refused, naming what to set, and nothing is written.
TEST_F(AccountCommands, ProblemReportRefusesADocumentsFolderThatIsNotUtf8) {
  zelvador::test::ScopedEnv env;
  const std::filesystem::path home = dir.path() / "h\xFF";
  std::filesystem::create_directories(home);
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
  env.unset("XDG_DOCUMENTS_DIR");
  const std::string shown = (dir.path() / "h\\xFF" / "Documents" / "Quorvane" / "Reports").string();
  EXPECT_EQ(error_of("report_problem", {{"description", "it broke"}}),
            Json({{"kind", "invalid"},
                  {"message", "The path " + shown +
                                  " is not UTF-8 text, so Quorvane cannot show it or hand it on: set XDG_DOCUMENTS_DIR "
                                  "(in user-dirs.dirs or the environment) to a folder whose path is UTF-8 text to keep "
                                  "Quorvane's reports there, and start Quorvane again."}})
                .dump());
  EXPECT_FALSE(std::filesystem::exists(home / "Documents"));
  EXPECT_TRUE(launcher->opened().empty());
}

}  // namespace
}  // namespace quorvane
