// Command-line provider runs against fake `claude` and `codex` scripts on a
// temporary PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/platform.hpp"
#include "provider/cli.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::provider {
namespace {

namespace fs = std::filesystem;

const fs::path kFakeTools = fs::path(ZV_TEST_SUPPORT_DIR) / "fake_tools";

using test::ScopedEnv;

std::string slurp(const fs::path& p) { return util::read_file(p).value_or(""); }

class CliRuns : public ::testing::Test {
 protected:
  CliRuns() {
    fs::create_directories(bin());
    for (auto name : {"claude", "codex"}) fs::copy_file(kFakeTools / name, bin() / name);
    env.set("PATH", bin().string() + ":/usr/bin:/bin");
    env.set("HOME", (dir.path() / "home").string());
    env.unset("USERPROFILE");
    env.unset("APPDATA");
    env.set("FAKE_LOG", log().string());
    env.set("ANTHROPIC_API_KEY", "must-not-leak");
    env.set("OPENAI_API_KEY", "must-not-leak");
  }
  fs::path bin() const { return dir.path() / "bin"; }
  fs::path log() const { return dir.path() / "log"; }
  std::string logged(const char* suffix) const { return slurp(log().string() + suffix); }

  struct Run {
    Result<ChatResponse> result;
    std::vector<ProviderEvent> events;
  };
  Run run(CliTool tool, const char* scenario, ChatRequest request,
          const runtime::CancellationToken& cancel = runtime::CancellationToken()) {
    env.set("FAKE_SCENARIO", scenario);
    Run r{fail(CoreError::invalid("not run")), {}};
    r.result = CliProvider(tool).stream(std::nullopt, std::move(request),
                                        [&](ProviderEvent e) { r.events.push_back(std::move(e)); }, cancel);
    return r;
  }
  static ChatRequest request(std::string model) {
    ChatRequest r;
    r.model = std::move(model);
    r.system = "Be brief.";
    r.messages = {{ChatRole::User, "first"}, {ChatRole::Assistant, "second"}};
    r.max_output_tokens = 321;
    return r;
  }

  test::TempDir dir;
  ScopedEnv env;
};

TEST_F(CliRuns, ClaudeCodeStreamsDeltasAndKeepsReadingPastBadBytes) {
  auto r = run(CliTool::ClaudeCode, "stream", request(" sonnet "));
  ASSERT_TRUE(r.result) << r.result.error().debug();
  EXPECT_EQ(r.events, (std::vector<ProviderEvent>{ProviderEvent::delta("Hel"), ProviderEvent::delta("lo")}));
  EXPECT_EQ(*r.result, (ChatResponse{"Hello", "claude-x", "end_turn", 5, 2, 1}));

  const std::string cwd = logged(".cwd");
  const fs::path folder = util::lossy_utf8(cwd.substr(0, cwd.size() - 1));
  EXPECT_TRUE(folder.filename().string().starts_with("quorvane-cli-"));
  EXPECT_EQ(folder.filename().string().size(), 13u + 36u);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(logged(".args"),
            "-p\n--output-format\nstream-json\n--verbose\n--include-partial-messages\n--tools\n\n--setting-sources\n\n"
            "--strict-mcp-config\n--disable-slash-commands\n--model\nsonnet\n--system-prompt-file\n" +
                (folder / "system.txt").string() + "\n");
  EXPECT_EQ(logged(".system"), "Be brief.");
  EXPECT_EQ(logged(".modes"), "700\n600\n");  // the run's folder and its prompt file, for the user alone
  EXPECT_EQ(logged(".stdin"), "[User]\nfirst\n\n[Assistant]\nsecond");
  const std::string child_env = logged(".env");
  EXPECT_NE(child_env.find("CLAUDE_CODE_MAX_OUTPUT_TOKENS=321\n"), std::string::npos);
  EXPECT_EQ(child_env.find("ANTHROPIC_API_KEY="), std::string::npos);
}

TEST_F(CliRuns, CodexSendsSystemThenConversationAndReturnsTheLastMessage) {
  ChatRequest req = request(" default ");
  req.messages.resize(1);
  auto r = run(CliTool::Codex, "two_messages", req);
  ASSERT_TRUE(r.result) << r.result.error().debug();
  EXPECT_EQ(r.events, (std::vector<ProviderEvent>{ProviderEvent::delta("A"), ProviderEvent::delta("\n\nB")}));
  EXPECT_EQ(*r.result, (ChatResponse{"B", " default ", "end_turn", 9, 3, 4}));
  EXPECT_EQ(logged(".stdin"), "Be brief.\n\nfirst");
  const std::string args = logged(".args");
  EXPECT_TRUE(args.starts_with("exec\n--skip-git-repo-check\n--ephemeral\n--sandbox\nread-only\n--json\n"
                               "--ignore-user-config\n--ignore-rules\n--cd\n"));
  EXPECT_TRUE(args.ends_with("\n-\n"));
  EXPECT_EQ(args.find("--model"), std::string::npos);
  EXPECT_EQ(logged(".env").find("OPENAI_API_KEY="), std::string::npos);
}

struct FailureCase {
  const char* name;
  CliTool tool;
  const char* scenario;
  ProviderFailure kind;
  std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CliFailures : public CliRuns, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailures, ClassifyTheToolsWords) {
  const auto& c = GetParam();
  auto r = run(c.tool, c.scenario, request("m"));
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().provider_failure(), c.kind);
  EXPECT_EQ(r.result.error().message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliFailures,
    ::testing::Values(
        FailureCase{"error_result", CliTool::ClaudeCode, "error_result", ProviderFailure::Other,
                    "Claude Code: Claude Code reported an error."},
        FailureCase{"login_on_stderr", CliTool::ClaudeCode, "login_stderr", ProviderFailure::Authentication,
                    "Claude Code: Please run /login first (exit code 1)"},
        FailureCase{"no_answer", CliTool::ClaudeCode, "silent", ProviderFailure::Other,
                    "Claude Code: no answer (exit code 0)"},
        FailureCase{"error_wins_over_text", CliTool::Codex, "failed_after_text", ProviderFailure::RateLimited,
                    "Codex: usage limit reached"},
        FailureCase{"rate_limit_on_stderr", CliTool::Codex, "rate_limited", ProviderFailure::RateLimited,
                    "Codex: error: 429 Too Many Requests (exit code 1)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliRuns, ClaudeCodeResultTextWhenNoDeltaCame) {
  auto r = run(CliTool::ClaudeCode, "result_only", request("opus"));
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.events, std::vector<ProviderEvent>{ProviderEvent::delta("Whole answer")});
  EXPECT_EQ(r.result->stop_reason, "max_tokens");
}

TEST_F(CliRuns, ImagesGiveANoticeFirst) {
  ChatRequest req = request("m");
  req.images = {{"image/png", "AAA"}};
  auto r = run(CliTool::Codex, "two_messages", req);
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.events.front(), ProviderEvent::notice("ChatGPT account cannot receive the attached image; it was left out."));
  EXPECT_NE(logged(".args").find("--model\nm\n"), std::string::npos);
}

TEST_F(CliRuns, RefusesAModelIdThatIsNotPlainText) {
  for (const char* model : {"opus --dangerously-skip-permissions", "a;b", "x\ny", "$(id)"}) {
    auto r = run(CliTool::ClaudeCode, "stream", request(model));
    ASSERT_FALSE(r.result) << model;
    EXPECT_EQ(r.result.error().provider_failure(), ProviderFailure::InvalidRequest);
  }
  EXPECT_FALSE(fs::exists(log().string() + ".args"));
  EXPECT_TRUE(run(CliTool::ClaudeCode, "stream", request("anthropic/claude-3.5@2024:x_y")).result);
}

TEST_F(CliRuns, CancelEndsTheWholeProcessGroup) {
  runtime::CancellationToken cancel;
  std::thread canceller;
  env.set("FAKE_SCENARIO", "hang");
  std::vector<ProviderEvent> events;
  auto result = CliProvider(CliTool::ClaudeCode)
                    .stream(std::nullopt, request("m"),
                            [&](ProviderEvent e) {
                              events.push_back(e);
                              canceller = std::thread([&] { cancel.cancel(); });
                            },
                            cancel);
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
  const std::string pid_text = logged(".grandchild");
  ASSERT_FALSE(pid_text.empty());
  const std::string stat_path = "/proc/" + pid_text.substr(0, pid_text.find('\n')) + "/stat";
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    const std::string stat = slurp(stat_path);
    gone = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the tool's own child survived the cancel";
  const std::string cwd = logged(".cwd");
  EXPECT_FALSE(fs::exists(cwd.substr(0, cwd.size() - 1)));
}

TEST_F(CliRuns, MissingToolGivesTheInstallHint) {
  env.set("PATH", "/usr/bin:/bin");
  auto r = run(CliTool::Codex, "two_messages", request("m"));
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().to_json(),
            R"({"kind":"invalid","message":"Codex is not installed on this computer. Install it with `npm install -g @openai/codex` (or the Codex extension for VS Code), then click Connect again."})");
  EXPECT_EQ(CliProvider(CliTool::ClaudeCode).test_connection(std::nullopt).error().kind(), ErrorKind::Invalid);
}

struct StatusCase {
  CliTool tool;
  const char* status;
  bool signed_in;
};

TEST_F(CliRuns, StatusDecidesTheConnectionTest) {
  const StatusCase cases[] = {{CliTool::ClaudeCode, "json_in", true},  {CliTool::ClaudeCode, "json_out", false},
                              {CliTool::ClaudeCode, "text_out", false}, {CliTool::ClaudeCode, "plain", true},
                              {CliTool::Codex, "out", false},           {CliTool::Codex, "in", true}};
  for (const auto& c : cases) {
    env.set("FAKE_STATUS", c.status);
    auto tested = CliProvider(c.tool).test_connection(std::nullopt);
    EXPECT_EQ(tested.has_value(), c.signed_in) << c.status;
    if (!tested) {
      EXPECT_EQ(tested.error().provider_failure(), ProviderFailure::Authentication);
      EXPECT_TRUE(tested.error().message().ends_with(" is not signed in on this computer. Click Connect to sign in."));
    }
  }
}

TEST(CliPieces, TranscriptAndCodexModelArgument) {
  EXPECT_EQ(cli_transcript({{ChatRole::User, "only"}}), "only");
  EXPECT_EQ(cli_transcript({}), "");
  for (const char* model : {"default", " default ", ""}) {
    ChatRequest r;
    r.model = model;
    const auto args = cli_arguments(CliTool::Codex, r, "/tmp/x");
    EXPECT_EQ(std::count(args.begin(), args.end(), "--model"), 0) << model;
  }
  ChatRequest empty;
  const auto claude = cli_arguments(CliTool::ClaudeCode, empty, "/tmp/x");
  EXPECT_EQ(claude[12], "");
  EXPECT_EQ(claude[11], "--model");
}

TEST(CliPieces, ExtensionVersionOrder) {
  EXPECT_EQ(extension_version_key("2.1.3-win32-x64"), (std::vector<std::uint64_t>{2, 1, 3, 32}));
  EXPECT_EQ(extension_version_key("0.4.12"), (std::vector<std::uint64_t>{0, 4, 12}));
  EXPECT_EQ(extension_version_key("99999999999999999999999.1"), (std::vector<std::uint64_t>{1}));
  EXPECT_TRUE(extension_version_key("beta").empty());
}

TEST_F(CliRuns, SearchTriesFoldersBeforeNamesAndNeedsTheRunBit) {
  const fs::path local = dir.path() / "home" / ".local" / "bin";
  fs::create_directories(local);
  fs::copy_file(bin() / "claude", local / "claude");
  EXPECT_EQ(cli_tool_path(CliTool::ClaudeCode), bin() / "claude");
  fs::permissions(bin() / "claude", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  EXPECT_EQ(cli_tool_path(CliTool::ClaudeCode), local / "claude");
  fs::remove(local / "claude");
  fs::create_directories(local / "claude");
  EXPECT_FALSE(cli_tool_path(CliTool::ClaudeCode));

  const fs::path ext = dir.path() / "home" / ".vscode" / "extensions";
  for (auto v : {"openai.chatgpt-0.4.9", "openai.chatgpt-0.4.10"}) {
    fs::create_directories(ext / v / "bin" / "linux-x86_64");
    fs::copy_file(bin() / "codex", ext / v / "bin" / "linux-x86_64" / "codex");
  }
  fs::remove(bin() / "codex");
  EXPECT_EQ(cli_tool_path(CliTool::Codex), ext / "openai.chatgpt-0.4.10" / "bin" / "linux-x86_64" / "codex");
}

TEST_F(CliRuns, ChildPathPutsNodeFirstOnlyWhenMissing) {
  env.set("PATH", bin().string());
  EXPECT_FALSE(cli_child_env());
  const fs::path node = dir.path() / "node";
  fs::create_directories(node);
  {
    std::ofstream(node / "node") << "#!/bin/sh\n";
  }
  fs::permissions(node / "node", fs::perms::owner_all);
  env.set("NVM_SYMLINK", node.string());
  EXPECT_EQ(cli_child_env(), node.string() + ":" + bin().string());
  env.set("PATH", node.string() + ":" + bin().string());
  EXPECT_FALSE(cli_child_env());
}

// ---- Account sign-in ----

class AccountSignIn : public CliRuns {
 protected:
  AccountSignIn() {
    env.set("FAKE_TOOLS", kFakeTools.string());
    env.set("FAKE_BIN", bin().string());
    settings.load = [this]() -> Result<DefaultProviderChoice> { return choice; };
    settings.save = [this](const DefaultProviderChoice& c) -> Result<void> {
      choice = c;
      return {};
    };
  }
  // PATH without the system's own node and npm: only the tools the scripts use.
  void isolate_path() {
    const fs::path tools = dir.path() / "tools";
    fs::create_directories(tools);
    for (auto name : {"cat", "env", "pwd", "cp", "touch", "sleep"}) fs::create_symlink(fs::path("/usr/bin") / name, tools / name);
    env.set("PATH", bin().string() + ":" + tools.string());
  }
  void fake_node() {
    const fs::path node = dir.path() / "node";
    fs::create_directories(node);
    fs::copy_file(kFakeTools / "npm", node / "npm");
    fs::copy_file(kFakeTools / "npm", node / "node");
    env.set("NVM_SYMLINK", node.string());
  }
  static constexpr SignInTimings fast{std::chrono::milliseconds(20), std::chrono::seconds(20), std::chrono::seconds(20)};

  ProviderRegistry registry = [] {
    ProviderRegistry r;
    r.insert(std::make_shared<CliProvider>(CliTool::ClaudeCode));
    r.insert(std::make_shared<CliProvider>(CliTool::Codex));
    return r;
  }();
  platform::MemorySecretStore secrets;
  ProviderContext ctx{registry, secrets};
  DefaultProviderChoice choice{"demo", "demo-echo"};
  SettingsAccess settings;
};

TEST_F(AccountSignIn, SignedInToolConnectsAtOnceAndBecomesTheDefault) {
  env.set("FAKE_STATUS", "in");
  auto entry = connect_provider_account(ctx, "codex", settings, runtime::CancellationToken());
  ASSERT_TRUE(entry) << entry.error().debug();
  EXPECT_TRUE(entry->connected && entry->account_login && entry->tool_installed);
  EXPECT_EQ(**secrets.get("provider:codex:api-key"), "account");
  EXPECT_EQ(choice.provider_id, "codex");
  EXPECT_EQ(choice.model, "default");
  EXPECT_FALSE(fs::exists(log().string() + ".login"));
}

TEST_F(AccountSignIn, WaitsForTheToolsOwnSignIn) {
  env.set("FAKE_STATUS", "after_login");
  EXPECT_TRUE(cli_account_sign_in(CliProvider(CliTool::ClaudeCode), runtime::CancellationToken(), fast));
  EXPECT_TRUE(fs::exists(log().string() + ".login"));
}

TEST_F(AccountSignIn, ClosedWindowTimeOutAndCancel) {
  env.set("FAKE_STATUS", "after_login");
  env.set("FAKE_LOGIN", "quits");
  EXPECT_EQ(cli_account_sign_in(CliProvider(CliTool::ClaudeCode), runtime::CancellationToken(), fast).error().message(),
            "The Claude Code sign-in was closed before it finished. Click Connect to try again.");
  env.unset("FAKE_LOGIN");
  env.set("FAKE_STATUS", "out");
  SignInTimings short_wait = fast;
  short_wait.deadline = std::chrono::milliseconds(100);
  EXPECT_EQ(cli_account_sign_in(CliProvider(CliTool::Codex), runtime::CancellationToken(), short_wait).error().message(),
            "The sign-in was not finished in time. Click Connect to try again.");
  runtime::CancellationToken cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.cancel();
  });
  auto cancelled = cli_account_sign_in(CliProvider(CliTool::Codex), cancel, fast);
  canceller.join();
  EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
}

TEST_F(AccountSignIn, OnlyAccountProvidersAndTheirTokenIsCancelled) {
  runtime::CancellationToken token;
  auto refused = connect_provider_account(ctx, "openai", settings, token);
  EXPECT_EQ(refused.error().message(), "This provider is not connected through an account.");
  EXPECT_TRUE(token.is_cancelled());
}

TEST_F(AccountSignIn, InstallsAMissingToolThroughNpmByName) {
  isolate_path();
  fs::remove(bin() / "codex");
  EXPECT_EQ(cli_account_sign_in(CliProvider(CliTool::Codex), runtime::CancellationToken(), fast).error().message(),
            "Codex needs Node.js, and Quorvane could not install it by itself. Install Node.js from nodejs.org, then "
            "click Connect again.");
  fake_node();
  env.set("FAKE_STATUS", "in");
  ASSERT_TRUE(cli_account_sign_in(CliProvider(CliTool::Codex), runtime::CancellationToken(), fast));
  EXPECT_EQ(logged(".npm"), "install -g @openai/codex\n");
  EXPECT_TRUE(fs::exists(bin() / "codex"));

  fs::remove(bin() / "claude");
  env.set("FAKE_NPM_BROKEN", "1");
  EXPECT_EQ(cli_account_sign_in(CliProvider(CliTool::ClaudeCode), runtime::CancellationToken(), fast).error().message(),
            "Claude Code could not be installed (exit code 0). " + cli_not_installed_message(CliTool::ClaudeCode));
}

TEST_F(AccountSignIn, ConnectedKeyDefaultKeepsItsPlace) {
  ProviderRegistry full = ProviderRegistry::builtin();
  ProviderContext full_ctx{full, secrets};
  ASSERT_TRUE(secrets.set("provider:anthropic:api-key", "k"));
  choice = {"anthropic", "claude-opus-5"};
  use_account_provider(full_ctx, settings, "claude-code");
  EXPECT_EQ(choice.provider_id, "anthropic");
  ASSERT_TRUE(secrets.remove("provider:anthropic:api-key"));
  use_account_provider(full_ctx, settings, "claude-code");
  EXPECT_EQ(choice.provider_id, "claude-code");
  EXPECT_EQ(choice.model, "sonnet");
}

}  // namespace
}  // namespace zelvador::provider
