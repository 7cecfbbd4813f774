// Runs of Claude Code and Codex: one child per request in a fresh folder,
// the conversation on standard input, JSON event lines on standard output.
#include "provider/cli.hpp"

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "provider/http.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::provider {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Turns a chat request into one run of a command-line tool, and the tool's output lines back into
// a ChatResponse. CliProvider::stream finds the program, checks the model id, makes the run's
// folder, spawns the child and hands each JSON line to the parser for that tool. The parsers
// gather text, usage, stop reason and error in a CliRunState and return only the text to show at
// once. When the output has ended, a recorded error wins over text, and text wins over whatever
// standard error held. The sign-in check is a separate, shorter run of the tool's status command.
const std::string* string_member(const json& object, const char* key) {
  const json* v = member(object, key);
  // The pointer reaches into the JSON value itself, so it must not outlive the parsed line. A
  // missing key and a value of another type both give null, and callers treat the two alike.
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Letters, digits and . - _ : / @ only: the model id goes to the tool as an argument.
bool valid_model_id(std::string_view id) {
  // An empty id passes, since there is no character to reject; for Codex, cli_arguments then
  // leaves out --model. The ranges are spelled out so that the answer does not depend on the
  // locale.
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == ':' || c == '/' || c == '@';
    if (!ok) return false;
  }
  return true;
}

// A count that is absent or that token_count cannot read leaves the earlier value in place, so a
// later, poorer usage object does not erase what is known. Both parsers share this.
void read_cli_usage(CliRunState& s, const json* usage) {
  if (!usage || !usage->is_object()) return;
  auto take = [&](const char* key) -> std::optional<std::uint64_t> {
    const json* v = member(*usage, key);
    return v ? token_count(*v) : std::nullopt;
  };
  if (auto n = take("input_tokens")) s.response.input_tokens = n;
  if (auto n = take("output_tokens")) s.response.output_tokens = n;
  // The cached count goes by two names. The first is preferred and the second is read only when
  // the first gives nothing, so the two are never added together.
  if (auto n = take("cache_read_input_tokens")) {
    s.response.cache_read_tokens = n;
  } else if (auto m = take("cached_input_tokens")) {
    s.response.cache_read_tokens = m;
  }
}

// Folds "stop_sequence" into "end_turn", while another reason such as "max_tokens" passes through
// unchanged. Nothing is returned for a missing or non-string value, which lets callers keep the
// reason they already have.
std::optional<std::string> claude_stop(const json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const auto& s = v->get_ref<const std::string&>();
  if (s == "end_turn" || s == "stop_sequence") return std::string("end_turn");
  return s;
}

// Removes the run's folder on every way out of stream, early returns included. The error_code
// overload is used because a failed removal must not throw from a destructor.
struct FolderGuard {
  fs::path path;
  ~FolderGuard() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

process::Command status_command(const fs::path& program, CliTool tool) {
  process::Command c;
  c.program = program;
  c.args = cli_tool_info(tool).status_args;
  if (auto path = cli_child_env()) c.set_env["PATH"] = *path;
  c.in = process::Stdio::Null;
  return c;
}

}  // namespace

// The entries are function-local statics, so the returned reference stays valid for the whole run
// of the program. Every tool other than ClaudeCode gets the Codex entry, so a further tool needs
// its own branch here.
const CliToolInfo& cli_tool_info(CliTool tool) {
  static const CliToolInfo claude{"claude-code", "Claude Code", "Claude account", "claude", {"auth", "status"},
                                  {"auth", "login"}};
  static const CliToolInfo codex{"codex", "Codex", "ChatGPT account", "codex", {"login", "status"}, {"login"}};
  return tool == CliTool::ClaudeCode ? claude : codex;
}

std::string cli_not_installed_message(CliTool tool) {
  if (tool == CliTool::ClaudeCode)
    return "Claude Code is not installed on this computer. Install it from claude.com/product/claude-code (or the "
           "Claude Code extension for VS Code), then click Connect again.";
  return "Codex is not installed on this computer. Install it with `npm install -g @openai/codex` (or the Codex "
         "extension for VS Code), then click Connect again.";
}

ProviderDescriptor CliProvider::descriptor() const {
  // The id must match the provider_id in cli_tool_info and the strings account_tool accepts.
  // requires_api_key is true although no key is used: use_account_provider reads it, together with
  // the connected flag, to decide whether the current choice may stay.
  if (tool_ == CliTool::ClaudeCode)
    return ProviderDescriptor{
        .id = "claude-code",
        .display_name = "Claude account",
        .requires_api_key = true,
        .api_key_hint = std::nullopt,
        .privacy_note = "Quorvane runs Claude Code, Anthropic's own tool installed on this computer, signed in with "
                        "your Claude account. Your password and token never reach Quorvane. Your prompt and the "
                        "selected context files are sent to Anthropic, and usage counts against your Claude plan.",
        .models = {{"sonnet", "Claude Sonnet", "", true}, {"opus", "Claude Opus", "", false},
                   {"haiku", "Claude Haiku", "", false}},
        .supports_model_discovery = false,
        .accepts_custom_models = true,
    };
  return ProviderDescriptor{
      .id = "codex",
      .display_name = "ChatGPT account",
      .requires_api_key = true,
      .api_key_hint = std::nullopt,
      .privacy_note = "Quorvane runs Codex, OpenAI's own tool installed on this computer, signed in with your ChatGPT "
                      "account. Your password and token never reach Quorvane. Your prompt and the selected context "
                      "files are sent to OpenAI, and usage counts against your ChatGPT plan.",
      .models = {{"default", "Your account's default model", "", true}},
      .supports_model_discovery = false,
      .accepts_custom_models = true,
  };
}

Result<fs::path> CliProvider::require_program() const {
  if (auto p = program_path()) return *p;
  return fail(CoreError::invalid(cli_not_installed_message(tool_)));
}

std::string cli_transcript(const std::vector<ChatMessage>& messages) {
  // A lone message goes out without a label, exactly as written. With more, each gets a role line
  // and a blank line between: "Hi" then "Hello" gives "[User]\nHi\n\n[Assistant]\nHello". An empty
  // list gives an empty string.
  if (messages.size() == 1) return messages.front().content;
  std::string out;
  for (const auto& m : messages) {
    if (!out.empty()) out += "\n\n";
    out += m.role == ChatRole::User ? "[User]\n" : "[Assistant]\n";
    out += m.content;
  }
  return out;
}

std::vector<std::string> cli_arguments(CliTool tool, const ChatRequest& request, const fs::path& folder) {
  // Trimmed in the same way as in stream, so the value checked by valid_model_id is the value that
  // reaches the command line.
  const std::string model(trim_white_space(request.model));
  // Claude Code takes the system prompt from system.txt, which this function only names; stream
  // has to write it before the child starts. Codex has no such argument here and gets the system
  // text at the head of its standard input.
  if (tool == CliTool::ClaudeCode)
    return {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--tools", "",
            "--setting-sources", "", "--strict-mcp-config", "--disable-slash-commands", "--model", model,
            "--system-prompt-file", (folder / "system.txt").string()};
  std::vector<std::string> args{"exec",          "--skip-git-repo-check", "--ephemeral", "--sandbox",
                                "read-only",     "--json",                "--ignore-user-config",
                                "--ignore-rules", "--cd",                 folder.string()};
  // "default" is this program's own entry in the model list, not a model name, so it is left out
  // and Codex picks the account's model.
  if (!model.empty() && model != "default") {
    args.push_back("--model");
    args.push_back(model);
  }
  // The dash makes codex exec read its prompt from standard input, which keeps the conversation
  // off the command line.
  args.push_back("-");
  return args;
}

// Text arrives as many small deltas and once more, whole, in the closing "result" line. Deltas are
// appended to the response and returned for display; lines of other kinds change the state at most
// and return nothing.
std::optional<std::string> parse_claude_code_event(CliRunState& s, const json& line) {
  const std::string* type = string_member(line, "type");
  if (!type) return std::nullopt;
  if (*type == "system") {
    if (const std::string* model = string_member(line, "model")) s.response.model = *model;
  } else if (*type == "stream_event") {
    const json* event = member(line, "event");
    const std::string* et = event ? string_member(*event, "type") : nullptr;
    if (!et) return std::nullopt;
    const json* delta = member(*event, "delta");
    if (*et == "content_block_delta" && delta) {
      const std::string* dt = string_member(*delta, "type");
      const std::string* text = string_member(*delta, "text");
      if (dt && *dt == "text_delta" && text) {
        s.response.text += *text;
        s.delta_seen = true;
        return *text;
      }
    } else if (*et == "message_delta") {
      if (auto stop = claude_stop(delta ? member(*delta, "stop_reason") : nullptr)) s.response.stop_reason = stop;
    }
  } else if (*type == "result") {
    read_cli_usage(s, member(line, "usage"));
    const std::string* result = string_member(line, "result");
    const std::string text = result ? *result : std::string();
    const json* is_error = member(line, "is_error");
    // The error is only recorded here and the line loop goes on. Because stream looks at the error
    // before the text, deltas that came earlier do not turn a failed run into a reply.
    if (is_error && is_error->is_boolean() && is_error->get<bool>()) {
      s.error = text.empty() ? std::string("Claude Code reported an error.") : text;
      return std::nullopt;
    }
    if (auto stop = claude_stop(member(line, "stop_reason"))) s.response.stop_reason = stop;
    // The whole text counts only when no delta was seen; otherwise the user would get the answer
    // twice. After deltas "Hel" and "lo", a result of "Hello" is passed over, while with no deltas
    // it becomes both the response and the single delta.
    if (!text.empty() && !s.delta_seen) {
      s.response.text = text;
      return text;
    }
  }
  return std::nullopt;
}

std::optional<std::string> parse_codex_event(CliRunState& s, const json& line) {
  const std::string* type = string_member(line, "type");
  if (!type) return std::nullopt;
  if (*type == "item.completed") {
    const json* item = member(line, "item");
    const std::string* it = item ? string_member(*item, "type") : nullptr;
    const std::string* text = item ? string_member(*item, "text") : nullptr;
    if (it && *it == "agent_message" && text) {
      // Each completed message replaces the response text, so the response ends up holding the
      // last one, while the event sink receives them all. Messages "A" and "B" are shown as
      // "A\n\nB", but the response text is "B".
      const bool had_text = !s.response.text.empty();
      s.response.text = *text;
      return had_text ? "\n\n" + *text : *text;
    }
  } else if (*type == "turn.completed") {
    read_cli_usage(s, member(line, "usage"));
    s.response.stop_reason = "end_turn";
  } else if (*type == "error" || *type == "turn.failed") {
    if (const std::string* m = string_member(line, "message")) {
      s.error = *m;
    } else if (const json* e = member(line, "error"); e && string_member(*e, "message")) {
      s.error = *string_member(*e, "message");
    } else {
      s.error = "Codex reported an error.";
    }
  }
  return std::nullopt;
}

// The tests run in order and the first match decides: a text with both "login" and "429" is an
// Authentication failure. Matching uses the full lowercased text; only the message shown is cut to
// 400 characters.
CoreError classify_cli_failure(CliTool tool, std::string_view text) {
  const std::string low = util::ascii_lower(text);
  auto any = [&](std::initializer_list<std::string_view> parts) {
    for (auto p : parts)
      if (low.find(p) != std::string::npos) return true;
    return false;
  };
  ProviderFailure kind = ProviderFailure::Other;
  if (any({"login", "logged", "auth", "401"})) kind = ProviderFailure::Authentication;
  else if (any({"rate limit", "usage limit", "429"})) kind = ProviderFailure::RateLimited;
  return CoreError::provider(kind, fmt::format("{}: {}", cli_tool_info(tool).tool_name, util::truncate_chars(text, 400)));
}

bool cli_logged_in(CliTool tool, bool exit_ok, std::string_view output) {
  if (tool == CliTool::ClaudeCode) {
    // Output that is not JSON becomes a null value, so the flag is simply not found. When loggedIn
    // is a boolean it decides alone, whatever the exit code was; otherwise the check below
    // applies, as it does for Codex.
    const json parsed = codec::parse_answer(trim_white_space(output)).value_or(json());
    if (const json* flag = member(parsed, "loggedIn"); flag && flag->is_boolean()) return flag->get<bool>();
  }
  return exit_ok && util::ascii_lower(output).find("not logged in") == std::string::npos;
}

Result<bool> cli_login_status(const CliProvider& provider) {
  auto program = provider.require_program();
  if (!program) return fail(program.error());
  const auto& info = cli_tool_info(provider.tool());
  auto run = process::run_capture(status_command(*program, provider.tool()), 20s);
  if (!run) {
    if (run.error().kind == process::RunFailure::Kind::Start)
      return fail(CoreError::invalid(fmt::format("Could not run {}: {}", info.tool_name, run.error().message)));
    return fail(CoreError::invalid(fmt::format("{} did not answer.", info.tool_name)));
  }
  // A nonzero exit is not an error of the check itself. It goes to cli_logged_in as a sign, since
  // a tool may answer "not signed in" that way.
  return cli_logged_in(provider.tool(), run->code == 0, run->out);
}

Result<void> CliProvider::test_connection(const ApiKey&) const {
  auto signed_in = cli_login_status(*this);
  if (!signed_in) return fail(signed_in.error());
  if (!*signed_in)
    return fail(CoreError::provider(
        ProviderFailure::Authentication,
        fmt::format("{} is not signed in on this computer. Click Connect to sign in.", cli_tool_info(tool_).tool_name)));
  return {};
}

Result<ChatResponse> CliProvider::stream(const ApiKey&, ChatRequest request, const EventSink& on_event,
                                         const runtime::CancellationToken& cancel) const {
  const auto& info = cli_tool_info(tool_);
  auto program = require_program();
  if (!program) return fail(program.error());
  // Checked before the folder is made or a child started, so a bad name costs nothing and leaves
  // nothing behind.
  if (const std::string model(trim_white_space(request.model)); !valid_model_id(model))
    return fail(CoreError::provider(
        ProviderFailure::InvalidRequest,
        fmt::format("The model name \"{}\" cannot be passed to {}: use only letters, digits and . - _ : / @.", model,
                    info.tool_name)));
  if (!request.images.empty() && on_event)
    on_event(ProviderEvent::notice(fmt::format("{} cannot receive the attached image; it was left out.", info.account_name)));

  // The run's folder holds the system prompt: private to the user, and gone
  // with the run.
  FolderGuard folder{fs::temp_directory_path() / ("quorvane-cli-" + util::new_uuid())};
  // The guard already holds the path, so a folder that was only partly set up is removed too. If
  // nothing was created, the failed removal is ignored.
  if (auto made = util::create_private_dir(folder.path); !made) return fail(CoreError::io(made.error()));

  const std::string conversation = cli_transcript(request.messages);
  process::Command command;
  command.program = *program;
  command.args = cli_arguments(tool_, request, folder.path);
  command.cwd = folder.path;
  command.in = command.out = command.err = process::Stdio::Pipe;
  if (auto path = cli_child_env()) command.set_env["PATH"] = *path;
  std::string input;
  // The inherited key variables are taken out of the child's environment so that the run goes by
  // the account sign-in and not by an API key the user happens to have set.
  if (tool_ == CliTool::ClaudeCode) {
    if (auto written = util::write_file_atomic(folder.path / "system.txt", request.system, util::kPrivateFileMode); !written)
      return fail(CoreError::io(written.error()));
    command.set_env["CLAUDE_CODE_MAX_OUTPUT_TOKENS"] = std::to_string(request.max_output_tokens);
    command.remove_env = {"ANTHROPIC_API_KEY", "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT"};
    input = conversation;
  } else {
    command.remove_env = {"OPENAI_API_KEY"};
    input = request.system + "\n\n" + conversation;
  }

  // Declared after the folder guard and so destroyed before it: the child object goes first, then
  // the folder that is its working directory.
  auto child = process::Child::spawn(command);
  if (!child)
    return fail(CoreError::provider(ProviderFailure::Other, fmt::format("Could not start {}: {}", info.tool_name, child.error())));
  child->write_stdin(std::move(input));
  child->read_stderr();

  CliRunState state;
  state.response.model = request.model;
  std::string line;
  for (;;) {
    const auto read = child->read_line(line, cancel);
    if (read == process::Child::Read::Cancelled) {
      // The whole group is killed, as the tool may have started processes of its own. The wait
      // that follows gets no token, because this one is already cancelled, and is held to 5 s
      // instead.
      child->kill_group();
      process::Child::Exit exit;
      child->wait(exit, nullptr, 5s);
      return fail(CoreError::cancelled());
    }
    if (read != process::Child::Read::Line) break;
    // A line that does not read (not JSON, or nested past the reader's limit) is passed over.
    auto parsed = codec::parse_answer(line);
    if (!parsed) continue;
    const json& event = *parsed;
    auto delta = tool_ == CliTool::ClaudeCode ? parse_claude_code_event(state, event) : parse_codex_event(state, event);
    if (delta && on_event) on_event(ProviderEvent::delta(std::move(*delta)));
  }

  // The output has ended; a child that lingers is still bounded by the token and a limit.
  process::Child::Exit exit;
  const auto waited = child->wait(exit, &cancel, exit_wait_);
  if (waited == process::Child::Wait::Cancelled) {
    child->kill_group();
    return fail(CoreError::cancelled());
  }
  // A time-out is not a failure in itself: an answer already read in full is still returned below.
  // Only with no error and no text does the run end in the stderr message.
  if (waited == process::Child::Wait::TimedOut) child->kill_group();
  const std::string err = child->take_stderr();

  if (state.error) return fail(classify_cli_failure(tool_, *state.error));
  if (!trim_white_space(state.response.text).empty()) return state.response;
  std::string detail = "no answer";
  std::string_view rest = err;
  // Takes the first line of standard error that is not blank, without a trailing carriage return.
  // "\r\nNot logged in\r\n" with exit code 1 gives "Not logged in (exit code 1)", which is then
  // classified as an Authentication failure.
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view l = rest.substr(0, nl);
    if (l.ends_with('\r')) l.remove_suffix(1);
    if (std::string t(trim_white_space(l)); !t.empty()) {
      detail = t;
      break;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const std::string code = exit.code ? std::to_string(*exit.code) : "unknown";
  return fail(classify_cli_failure(tool_, fmt::format("{} (exit code {})", detail, code)));
}

}  // namespace zelvador::provider
