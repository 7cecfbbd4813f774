// Installing a missing coding tool and signing the account in through the
// tool's own sign-in. On Linux the installers are npm packages named here,
// never a script downloaded and run.
#include <fmt/format.h>

#include "platform/platform.hpp"
#include "provider/cli.hpp"

namespace zelvador::provider {

using namespace std::chrono_literals;

namespace {

// Takes an account from nothing to connected: installs the tool when it is missing, starts the
// tool's own login, and polls its status command until it reports a sign-in.
// connect_provider_account drives this, then records the connection and may make the provider the
// default choice. The steps build on each other, since the status check needs an installed program
// and the connection is recorded only after a confirmed sign-in. Whether the account is signed in
// is judged by the status command, not by how the login process ended. One cancellation token runs
// through installing and waiting.
std::string_view npm_package(CliTool tool) {
  return tool == CliTool::ClaudeCode ? "@anthropic-ai/claude-code" : "@openai/codex";
}

// Used for both npm and the login. Standard input is null so that a prompt reads end of file and
// does not hang, while output goes to wherever this program's own output goes.
process::Command tool_child(const std::filesystem::path& program, std::vector<std::string> args) {
  process::Command c;
  c.program = program;
  c.args = std::move(args);
  if (auto path = cli_child_env()) c.set_env["PATH"] = *path;
  c.in = process::Stdio::Null;
  c.out = process::Stdio::Inherit;
  c.err = process::Stdio::Inherit;
  return c;
}

std::optional<CliTool> account_tool(std::string_view id) {
  if (id == "claude-code") return CliTool::ClaudeCode;
  if (id == "codex") return CliTool::Codex;
  return std::nullopt;
}

Result<void> install_tool(const CliProvider& provider, const runtime::CancellationToken& cancel,
                          const SignInTimings& timings) {
  const auto& info = cli_tool_info(provider.tool());
  auto command = cli_install_command(provider.tool());
  if (!command) return fail(command.error());
  auto status = run_cli_installer(*command, info.tool_name, cancel, timings.installer);
  if (!status) return fail(status.error());
  // Success means that the program can now be found, not that npm exited with 0. An installer that
  // reports 0 but puts the tool outside the searched folders still fails here, with the exit code
  // in the message.
  if (!provider.program_path())
    return fail(CoreError::invalid(fmt::format("{} could not be installed (exit code {}). {}", info.tool_name,
                                               *status ? std::to_string(**status) : std::string("unknown"),
                                               cli_not_installed_message(provider.tool()))));
  return {};
}

// The sign-in without a console of the user's: a child of ours with its input closed.
class ChildSignIn final : public SignInRun {
 public:
  explicit ChildSignIn(process::Child child) : child_(std::move(child)) {}
  bool exited() override {
    // The answer is kept once it is true, so a child that has been waited for is not waited for
    // again.
    if (!exited_) exited_ = child_.try_wait().has_value();
    return exited_;
  }
  void end() override { child_.kill_group(); }

 private:
  process::Child child_;
  bool exited_ = false;
};

std::expected<std::unique_ptr<SignInRun>, std::string> start_sign_in(const process::Command& command,
                                                                      const SignInConsole& console) {
  // A console given by the caller takes over the start entirely, and only the program, its
  // arguments and the set variables are passed on. On success it must return a non-null run, as
  // the guard in cli_account_sign_in uses it without a check.
  if (console) return console(SignInProgram{command.program, command.args, command.set_env});
  auto child = process::Child::spawn(command);
  if (!child) return std::unexpected(child.error());
  return std::make_unique<ChildSignIn>(std::move(*child));
}

}  // namespace

std::string cli_needs_node_message(CliTool tool) {
  return fmt::format("{} needs Node.js, and Quorvane could not install it by itself. Install Node.js from nodejs.org, "
                     "then click Connect again.",
                     cli_tool_info(tool).tool_name);
}

Result<process::Command> cli_install_command(CliTool tool) {
  auto npm = npm_command_path();
  if (!npm) return fail(CoreError::invalid(cli_needs_node_message(tool)));
  return tool_child(*npm, {"install", "-g", std::string(npm_package(tool))});
}

Result<std::optional<int>> run_cli_installer(const process::Command& command, std::string_view name,
                                             const runtime::CancellationToken& cancel, std::chrono::milliseconds limit) {
  auto child = process::Child::spawn(command);
  if (!child) return fail(CoreError::invalid(fmt::format("Could not start the {} installer: {}", name, child.error())));
  process::Child::Exit exit;
  // Cancellation and time-out both kill the group, since npm starts processes of its own that
  // would otherwise go on installing. A normal exit returns its code whatever it is; install_tool
  // judges the outcome.
  switch (child->wait(exit, &cancel, limit)) {
    case process::Child::Wait::Exited: return exit.code;
    case process::Child::Wait::Cancelled: child->kill_group(); return fail(CoreError::cancelled());
    case process::Child::Wait::TimedOut:
      child->kill_group();
      return fail(CoreError::invalid(fmt::format("Installing {} took too long. Click Connect to try again.", name)));
  }
  // Every listed result returns above; this satisfies the compiler, which does not take the switch
  // as covering all values.
  return fail(CoreError::cancelled());
}

Result<void> cli_account_sign_in(const CliProvider& provider, const runtime::CancellationToken& cancel,
                                 const SignInTimings& timings, const SignInConsole& console) {
  const auto& info = cli_tool_info(provider.tool());
  if (!provider.program_path())
    if (auto installed = install_tool(provider, cancel, timings); !installed) return installed;

  // An account that is already signed in ends here, without opening a login. Unlike in the loop
  // below, a status check that cannot run is a final error at this point.
  auto status = cli_login_status(provider);
  if (!status) return fail(status.error());
  if (*status) return {};

  auto program = provider.require_program();
  if (!program) return fail(program.error());
  auto started = start_sign_in(tool_child(*program, info.login_args), console);
  if (!started)
    return fail(CoreError::invalid(fmt::format("Could not start the {} sign-in: {}", info.tool_name, started.error())));
  // However the wait ends, a sign-in still running is ended with it.
  struct Ending {
    std::unique_ptr<SignInRun> run;
    ~Ending() {
      if (!run->exited()) run->end();
    }
  } login{std::move(*started)};

  // The limit is looked at only after a status check, so the real wait can run over it by a poll
  // interval and the time the checks take, each up to 20 s.
  const auto deadline = std::chrono::steady_clock::now() + timings.deadline;
  for (;;) {
    // This is both the pause between checks and the place where cancellation is noticed; it
    // returns true as soon as the token is cancelled.
    if (cancel.wait_for(timings.poll)) return fail(CoreError::cancelled());
    // A failed check is passed over here and tried again at the next poll, so one slow answer does
    // not end a sign-in in progress.
    if (auto now = cli_login_status(provider); now && *now) return {};
    if (login.run->exited()) {
      // Asked once more because the login may have finished and exited just after the check above.
      // Without it, a sign-in completed in that gap would be reported as closed.
      if (auto last = cli_login_status(provider); last && *last) return {};
      return fail(CoreError::invalid(
          fmt::format("The {} sign-in was closed before it finished. Click Connect to try again.", info.tool_name)));
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(CoreError::invalid("The sign-in was not finished in time. Click Connect to try again."));
  }
}

Result<ProviderEntry> connect_provider_account(const ProviderContext& ctx, std::string_view provider_id,
                                               const SettingsAccess& settings,
                                               const runtime::CancellationToken& cancel,
                                               const SignInConsole& console) {
  const auto tool = account_tool(provider_id);
  if (!tool) {
    cancel.cancel();
    return fail(CoreError::invalid("This provider is not connected through an account."));
  }
  if (auto signed_in = cli_account_sign_in(CliProvider(*tool), cancel, {}, console); !signed_in)
    return fail(signed_in.error());
  // "account" stands where an API key would go. CliProvider's test_connection and stream leave
  // their key argument unread, so the tool's own sign-in is what counts.
  auto entry = connect_with_api_key(ctx, provider_id, "account");
  if (!entry) return fail(entry.error());
  // Runs last, so the default choice is not touched unless the connection was recorded. It returns
  // nothing, and the connection stands even if no choice could be saved.
  use_account_provider(ctx, settings, provider_id);
  return entry;
}

void use_account_provider(const ProviderContext& ctx, const SettingsAccess& settings, std::string_view provider_id) {
  if (!settings.load || !settings.save) return;
  auto current = settings.load();
  if (!current) return;
  // The user's choice stays when its provider needs a key and is connected. A choice whose
  // provider is unconnected, needs no key or is not in the list is replaced.
  for (const auto& entry : provider_entries(ctx))
    if (entry.descriptor.id == current->provider_id && entry.descriptor.requires_api_key && entry.connected) return;
  auto provider = ctx.registry.get(provider_id);
  if (!provider) return;
  for (const auto& model : (*provider)->descriptor().models) {
    // Saves the first model marked as default and stops: "sonnet" for claude-code, "default" for
    // codex. A provider with no marked model leaves the settings as they were.
    if (!model.is_default) continue;
    (void)settings.save(DefaultProviderChoice{std::string(provider_id), model.id});
    return;
  }
}

}  // namespace zelvador::provider
