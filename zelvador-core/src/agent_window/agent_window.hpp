// Coding agents (Claude Code, Codex, Gemini CLI) in terminal windows: the
// registry of open windows with their reading, writing and waiting threads,
// the catalogue and launch command of each tool, pre-trusting a project in
// the tools' own settings, and the tool list with its updates.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"

namespace zelvador::agent_window {

// ---- catalogue ---------------------------------------------------------------

struct ToolInfo {
  std::string_view id;
  std::string_view name;
  std::string_view install_hint;
  std::span<const std::string_view> resume_args;
};
// The three tools, in list order: "claude-code", "codex", "gemini".
std::span<const ToolInfo> catalogue();
// The catalogue entry of exactly this id, or null.
const ToolInfo* tool_info(std::string_view tool_id);
// The tool's program on this computer, searched anew each call; none for an
// id outside the catalogue.
std::optional<std::filesystem::path> find_tool(std::string_view tool_id);
// find_tool, or Invalid with the tool's install hint ("Unknown tool: {id}"
// outside the catalogue).
Result<std::filesystem::path> require_tool(std::string_view tool_id);

// ---- records -------------------------------------------------------------------

struct AgentTool {
  std::string id;
  std::string name;
  bool installed = false;
  std::string install_hint;
  bool can_resume = false;
};
constexpr auto codec_record(codec::Of<AgentTool>) {
  using namespace codec;
  using R = AgentTool;
  return record<R>("AgentTool", required<&R::id>("id"), required<&R::name>("name"),
                   required<&R::installed>("installed"), required<&R::install_hint>("installHint"),
                   required<&R::can_resume>("canResume"));
}

struct AgentToolUpdate {
  std::string tool_id;
  std::optional<std::string> before;
  std::optional<std::string> after;
  bool updated = false;
  std::optional<std::string> error;
};
constexpr auto codec_record(codec::Of<AgentToolUpdate>) {
  using namespace codec;
  using R = AgentToolUpdate;
  return record<R>("AgentToolUpdate", required<&R::tool_id>("toolId"), optional<&R::before>("before"),
                   optional<&R::after>("after"), required<&R::updated>("updated"), optional<&R::error>("error"));
}

// One channel event of a window: a piece of output, or the end of the agent;
// a window the page did not open itself (a sign-in) first names its id.
struct AgentWindowEvent {
  struct Output {
    std::string data;
  };
  struct Exit {
    std::optional<std::uint32_t> code;
  };
  struct Opened {
    std::string window_id;
  };
  std::variant<Output, Exit, Opened> value;
};
// {"type":"output","data":...}, {"type":"exit","code":n|null} or
// {"type":"opened","windowId":...}, compact.
std::string ipc_body(const AgentWindowEvent& event);
// The same text appended to `out`, so that a frame around it is written once.
void append_ipc_body(std::string& out, const AgentWindowEvent& event);
// The output event's text for `data`, appended to `out`.
void append_output_ipc_body(std::string& out, std::string_view data);

// ---- windows -------------------------------------------------------------------

// Called on the window's reading thread with non-empty, valid UTF-8 text.
using OutputSink = std::function<void(std::string text)>;
// Called once on the waiting thread: the exit code, none when waiting failed.
using ExitSink = std::function<void(std::optional<std::uint32_t> code)>;

struct AgentWindow;

// Every open window of the process by id, behind one mutex that stays
// usable whatever a holder did. The lock is never held across a write to a
// window, so a window that does not read blocks only its own writes.
class AgentWindowRegistry {
 public:
  AgentWindowRegistry();
  ~AgentWindowRegistry();
  AgentWindowRegistry(const AgentWindowRegistry&) = delete;
  AgentWindowRegistry& operator=(const AgentWindowRegistry&) = delete;
  std::size_t size();

 private:
  friend struct RegistryAccess;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<AgentWindow>> windows_;
};

struct OpenRequest {
  std::string tool_id;
  std::string project_id;
  std::filesystem::path project_root;
  // Where the tool starts, when not `project_root` by its name: the
  // project's folder itself, held open by the caller until open returns,
  // which the tool enters by this descriptor whatever stands at its path
  // meanwhile; -1 for none.
  int working_folder = -1;
  std::optional<std::string> mcp_base_url;
  bool resume = false;
  std::optional<std::string> session_id;
  std::optional<std::string> first_message;
  bool autonomous = false;
  // Records the project as trusted in the tool's settings first (asked of
  // the user per project).
  bool pre_trust = false;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  OutputSink on_output;
  ExitSink on_exit;
};

// Starts the tool on a terminal of at least 10 x 2 in the project folder and
// answers the new window id. Fails Invalid with the install hint (or
// "Unknown tool: {id}"), "Could not open a terminal: ..." or "Could not
// start the tool: ...".
Result<std::string> open(const std::shared_ptr<AgentWindowRegistry>& registry, OpenRequest request);
// A program of ours (a tool's sign-in) in a terminal window the user sees
// and types into; no project, no launch plan of a tool.
struct ProgramRequest {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path cwd;
  std::map<std::string, std::string> set_env;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  // The start of the failure text when it cannot start ("{text}: {reason}").
  std::string start_failure;
  OutputSink on_output;
  ExitSink on_exit;
};
// Starts the program as a window and answers its id; fails Invalid with
// "Could not open a terminal: ..." or the request's start failure.
Result<std::string> open_program(const std::shared_ptr<AgentWindowRegistry>& registry, ProgramRequest request);
// Whether the window is still open (its program has not ended).
bool is_open(AgentWindowRegistry& registry, std::string_view window_id);
// Queues the bytes for the window's input in order. NotFound "this window
// has closed"; Io when an earlier write to the window failed.
Result<void> write(AgentWindowRegistry& registry, std::string_view window_id, std::string_view bytes);
// NotFound "this window has closed"; Invalid with the system's text.
Result<void> resize(AgentWindowRegistry& registry, std::string_view window_id, std::uint16_t cols,
                    std::uint16_t rows);
// Ends the agent and its terminal; an unknown id does nothing. The exit
// event still follows from the waiting thread.
void close(AgentWindowRegistry& registry, std::string_view window_id);
void close_all(AgentWindowRegistry& registry);
void close_project(AgentWindowRegistry& registry, std::string_view project_id);
// The project of an open window, or none.
std::optional<std::string> project_of(AgentWindowRegistry& registry, std::string_view window_id);
// The open window whose program is one of `lineage` (a process, then its
// parents), the nearest first; none when the process runs in no window.
std::optional<std::string> window_of_processes(AgentWindowRegistry& registry, std::span<const int> lineage);
// Types `text` on one line and submits it (Enter after 400 ms, again after
// 1.2 s more); blocks for those waits. Fails as write does, at the first
// failed write.
Result<void> post_note(AgentWindowRegistry& registry, std::string_view window_id, std::string_view text);

// Decodes one read: `pending` (the unfinished character of the last read)
// and `bytes`; answers the complete text, each invalid sequence as U+FFFD,
// and leaves an unfinished character at the end in `pending`.
std::string utf8_chunk(std::string& pending, std::string_view bytes);

// ---- launch --------------------------------------------------------------------

struct LaunchInput {
  std::string tool_id;
  std::filesystem::path project_root;
  int working_folder = -1;  // as OpenRequest's
  std::optional<std::string> mcp_base_url;
  bool resume = false;
  std::optional<std::string> session_id;
  std::optional<std::string> first_message;
  bool autonomous = false;
  std::filesystem::path private_dir;  // where files naming the MCP link go
  std::string window_id;
};
struct LaunchPlan {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path cwd;
  int cwd_fd = -1;  // the folder held that the program starts in, instead of `cwd`
  std::map<std::string, std::string> set_env;
  std::vector<std::string> remove_env;
  std::vector<std::filesystem::path> own_files;  // removed when the window ends
  // Typed into the terminal once the tool is up, never an argument: a
  // command line is readable by every user of the computer.
  std::string first_message;
};
// The program, arguments and environment of one window. Invalid with the
// tool's install hint when it is not found, "Unknown tool: {id}" outside the
// catalogue.
Result<LaunchPlan> launch_plan(const LaunchInput& input);
// The first message as one clean line of at most 1,000 characters.
std::string clean_first_message(std::string_view message);
// The environment variable that hands Codex the MCP link's secret.
inline constexpr std::string_view kCodexTokenVariable = "QUORVANE_STUDIO_MCP_TOKEN";
// The start of the refusal of a window that would open without its link to
// the Studio tools; the reason follows.
inline constexpr std::string_view kUnlinked =
    "Quorvane did not open this window: it would have no link to Roblox Studio's tools, because";
// Whether Claude Code keeps a transcript of `session_id` for this project.
bool claude_transcript_exists(const std::filesystem::path& project_root, std::string_view session_id);
// Where that folder goes: XDG_RUNTIME_DIR when it is this user's private
// folder, else the temporary folder.
std::filesystem::path private_files_base(const std::filesystem::path& temp_dir);
// The folder (0700, this user's) under `base` for the files that carry the
// MCP link's secret; made when missing. Fails Permission when a folder of
// that name is not this user's alone (owner, permissions, a link), else with
// the system's I/O error.
Result<std::filesystem::path> private_files_dir(const std::filesystem::path& base);
// Removes this user's leftover window files older than one day there.
void cleanup_private_files(const std::filesystem::path& temp_dir);

// ---- pre-trust -----------------------------------------------------------------

// Records the project folder as trusted in the tool's own settings file;
// best effort, every failure is swallowed. Writes of all windows are
// serialised in the process.
void trust_project(std::string_view tool_id, const std::filesystem::path& project_root);
// Replaces `path` whole through a uniquely named sibling temporary file
// (mode of the old file, 0600 for a new one), creating the folders.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// ---- tools -----------------------------------------------------------------------

// One entry per catalogue tool, in catalogue order.
std::vector<AgentTool> list_agent_tools();
// Updates every installed tool, one after another (may take minutes).
std::vector<AgentToolUpdate> update_agent_tools();
// The first dotted number of a "--version" output ("2.1.4"), or none.
std::optional<std::string> parse_version(std::string_view output);
struct UpdateCommand {
  std::string program;
  std::vector<std::string> args;
};
// How the tool found at `program` is updated (npm when the path, links
// resolved, lies in an npm folder or node_modules), or none.
std::optional<UpdateCommand> update_command(std::string_view tool_id, const std::filesystem::path& program);
// The result of running a command with a limit: its standard output, or
// the failure text ("exit {code}", "took too long" or the start error).
std::expected<std::string, std::string> run_limited(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args,
                                                    std::chrono::seconds limit);

}  // namespace zelvador::agent_window
