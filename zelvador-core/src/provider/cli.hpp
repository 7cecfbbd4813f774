// The command-line providers: runs of Claude Code and Codex as child
// processes, their sign-in status, the program search and the installers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process/process.hpp"
#include "provider/interface.hpp"

namespace zelvador::provider {

struct CliToolInfo {
  std::string_view provider_id;
  std::string_view tool_name;
  std::string_view account_name;
  std::string_view program;
  std::vector<std::string> status_args;
  std::vector<std::string> login_args;
};
const CliToolInfo& cli_tool_info(CliTool tool);

class CliProvider final : public Provider {
 public:
  explicit CliProvider(CliTool tool, std::chrono::milliseconds exit_wait = std::chrono::seconds(30))
      : tool_(tool), exit_wait_(exit_wait) {}
  ProviderDescriptor descriptor() const override;
  Result<void> test_connection(const ApiKey& api_key) const override;
  Result<ChatResponse> stream(const ApiKey& api_key, ChatRequest request, const EventSink& on_event,
                              const runtime::CancellationToken& cancel) const override;

  CliTool tool() const { return tool_; }
  std::optional<std::filesystem::path> program_path() const { return cli_tool_path(tool_); }
  // The program, or Invalid with the tool's not-installed message.
  Result<std::filesystem::path> require_program() const;

 private:
  CliTool tool_;
  std::chrono::milliseconds exit_wait_;  // how long a child may linger after its output ends
};

// The tool's not-installed message.
std::string cli_not_installed_message(CliTool tool);

// ---- Pieces of a run, exposed for their tests ----
std::string cli_transcript(const std::vector<ChatMessage>& messages);
std::vector<std::string> cli_arguments(CliTool tool, const ChatRequest& request, const std::filesystem::path& folder);

struct CliRunState {
  ChatResponse response;
  std::optional<std::string> error;
  bool delta_seen = false;
};
// The text delta of one event line, when it has one.
std::optional<std::string> parse_claude_code_event(CliRunState& state, const nlohmann::json& line);
std::optional<std::string> parse_codex_event(CliRunState& state, const nlohmann::json& line);
CoreError classify_cli_failure(CliTool tool, std::string_view text);
// Whether the status output says signed in.
bool cli_logged_in(CliTool tool, bool exit_ok, std::string_view output);
// One status check: true when signed in. Invalid when it cannot run or does not answer in 20 s.
Result<bool> cli_login_status(const CliProvider& provider);

// ---- Program search and installers ----
// Folders of PATH in order (unset: none).
std::vector<std::filesystem::path> path_entries();
std::optional<std::filesystem::path> node_folder();
std::optional<std::filesystem::path> npm_command_path();
// The sort key of a VS Code extension folder's version.
std::vector<std::uint64_t> extension_version_key(std::string_view name_after_prefix);
Result<process::Command> cli_install_command(CliTool tool);
// An installer's exit code (none when it has none), or Cancelled / Invalid.
Result<std::optional<int>> run_cli_installer(const process::Command& command, std::string_view name,
                                             const runtime::CancellationToken& cancel,
                                             std::chrono::milliseconds limit = std::chrono::seconds(600));
struct SignInTimings {
  std::chrono::milliseconds poll{2000};
  std::chrono::milliseconds deadline{300000};
  std::chrono::milliseconds installer{600000};
};
// Runs the account sign-in through the tool (installing it first when missing),
// in the console when one is given.
Result<void> cli_account_sign_in(const CliProvider& provider, const runtime::CancellationToken& cancel,
                                 const SignInTimings& timings = {}, const SignInConsole& console = {});
// The Node.js message for a tool that npm would install.
std::string cli_needs_node_message(CliTool tool);

}  // namespace zelvador::provider
